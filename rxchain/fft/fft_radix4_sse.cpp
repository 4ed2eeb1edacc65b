// fft_radix4_dit on SSE registers (two points each) and, where the
// processor has AVX2, on 256-bit registers (four points each).
#include <cstdint>
#include <cstring>

#include "frame/services.h"
#include "platform/cpu_features.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_sse.h"

namespace radix4_sse {

typedef float V __attribute__((vector_size(16)));
typedef int32_t VI __attribute__((vector_size(16)));
constexpr int P = 2;

inline V swap_re_im(V v)
{
#if defined(__clang__)
  return __builtin_shufflevector(v, v, 1, 0, 3, 2);
#else
  return __builtin_shuffle(v, VI{1, 0, 3, 2});
#endif
}
inline V conj(V v) { return V(VI(v) ^ VI{0, INT32_MIN, 0, INT32_MIN}); }

#include "rxchain/fft/fft_radix4_lanes.inc"

}  // namespace radix4_sse

#pragma GCC push_options
#pragma GCC target("avx2")

namespace radix4_avx2 {

typedef float V __attribute__((vector_size(32)));
typedef int32_t VI __attribute__((vector_size(32)));
constexpr int P = 4;

inline V swap_re_im(V v)
{
#if defined(__clang__)
  return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
#else
  return __builtin_shuffle(v, VI{1, 0, 3, 2, 5, 4, 7, 6});
#endif
}
inline V conj(V v) { return V(VI(v) ^ VI{0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN}); }

#include "rxchain/fft/fft_radix4_lanes.inc"

}  // namespace radix4_avx2

#pragma GCC pop_options

void fft_radix4_dit_sse(int N, int n, float* data, const float* table, int yield)
{
  if (n < 3) {
    fft_radix4_dit(N, n, data, table, yield);
  } else if (avx2_present) {
    radix4_avx2::radix4_passes(N, n, data, table, yield);
  } else {
    radix4_sse::radix4_passes(N, n, data, table, yield);
  }
}

// fft_radix4_dit on SSE registers (two points each) and, where the
// processor has AVX2, on 256-bit registers (four points each).
#include <immintrin.h>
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
// Cosine and sine lanes from table floats in (sin, cos) pairs: t holding
// the P pairs of entries k .. k + P - 1 (stride 1), or t and u those of
// entries 2k .. 2k + 2P - 1, of which the even ones are used (stride 2).
#if defined(__clang__)
inline V cos_of(V t) { return __builtin_shufflevector(t, t, 1, 1, 3, 3); }
inline V sin_of(V t) { return __builtin_shufflevector(t, t, 0, 0, 2, 2); }
inline V cos_of(V t, V u) { return __builtin_shufflevector(t, u, 1, 1, 5, 5); }
inline V sin_of(V t, V u) { return __builtin_shufflevector(t, u, 0, 0, 4, 4); }
#else
inline V cos_of(V t) { return __builtin_shuffle(t, VI{1, 1, 3, 3}); }
inline V sin_of(V t) { return __builtin_shuffle(t, VI{0, 0, 2, 2}); }
inline V cos_of(V t, V u) { return __builtin_shuffle(t, u, VI{1, 1, 5, 5}); }
inline V sin_of(V t, V u) { return __builtin_shuffle(t, u, VI{0, 0, 4, 4}); }
#endif

// The (sin, cos) pair of table entry e in the low half of a register,
// that of entry f put in its high half.
inline __m128 table_pair(const float* table, int e)
{
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 2 * e)));
}
inline __m128 with_pair(__m128 v, const float* table, int f)
{
  return _mm_loadh_pi(v, reinterpret_cast<const __m64*>(table + 2 * f));
}

// The (sin, cos) pairs of table entries e and e + stride in one register.
inline V table_pairs(const float* table, int e, int stride)
{
  return V(with_pair(table_pair(table, e), table, e + stride));
}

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
#if defined(__clang__)
inline V cos_of(V t) { return __builtin_shufflevector(t, t, 1, 1, 3, 3, 5, 5, 7, 7); }
inline V sin_of(V t) { return __builtin_shufflevector(t, t, 0, 0, 2, 2, 4, 4, 6, 6); }
inline V cos_of(V t, V u) { return __builtin_shufflevector(t, u, 1, 1, 5, 5, 9, 9, 13, 13); }
inline V sin_of(V t, V u) { return __builtin_shufflevector(t, u, 0, 0, 4, 4, 8, 8, 12, 12); }
#else
inline V cos_of(V t) { return __builtin_shuffle(t, VI{1, 1, 3, 3, 5, 5, 7, 7}); }
inline V sin_of(V t) { return __builtin_shuffle(t, VI{0, 0, 2, 2, 4, 4, 6, 6}); }
inline V cos_of(V t, V u) { return __builtin_shuffle(t, u, VI{1, 1, 5, 5, 9, 9, 13, 13}); }
inline V sin_of(V t, V u) { return __builtin_shuffle(t, u, VI{0, 0, 4, 4, 8, 8, 12, 12}); }
#endif

// The (sin, cos) pairs of table entries e, e + stride, e + 2 stride and
// e + 3 stride in one register.
inline V table_pairs(const float* table, int e, int stride)
{
  using radix4_sse::table_pair, radix4_sse::with_pair;
  __m128 lo = with_pair(table_pair(table, e), table, e + stride);
  __m128 hi = with_pair(table_pair(table, e + 2 * stride), table, e + 3 * stride);
  return V(_mm256_set_m128(hi, lo));
}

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

void fft_radix4_dit_sse_from16(int N, int n, float* data, const float* table, int yield)
{
  radix4_avx2::radix4_passes(N, n, data, table, yield, 16);
}

// SSE kernels of "Twin Radix 4 DIT SIMD": one two-channel point
// (c1 re, c1 im, c2 re, c2 im) per register, so that both channels go
// through every butterfly together.
#include "rxchain/fft/fft_sse.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "frame/services.h"
#include "rxchain/fft/fft_kernels.h"

namespace {

// XOR with (+0, -0, +0, -0) flips the signs of the imaginary lanes.
inline __m128 imag_sign() { return _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0)); }

inline __m128 swap_re_im(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

// v (c - js) = c v + (s, -s, s, -s) (im, re, im, re)
inline __m128 mul_fwd(__m128 v, __m128 c, __m128 s_signed) { return _mm_add_ps(_mm_mul_ps(v, c), _mm_mul_ps(swap_re_im(v), s_signed)); }

// -j v = (im, -re)
inline __m128 minus_j(__m128 v, __m128 sign) { return _mm_xor_ps(swap_re_im(v), sign); }

inline __m128 point16(const fft1_sse_input* in, int p)
{
  const char* base = static_cast<const char*>(in->timf1);
  __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + ((in->start + 8 * p) & in->timf1_mask)));
  // Sign-extend the four int16 to int32, then convert.
  __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
  return _mm_cvtepi32_ps(wide);
}

inline __m128 point32(const fft1_sse_input* in, int p)
{
  const char* base = static_cast<const char*>(in->timf1);
  __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + ((in->start + 16 * p) & in->timf1_mask)));
  return _mm_cvtepi32_ps(raw);
}

template <bool wide, bool window>
void sse_first(const fft1_sse_input* in)
{
  const __m128 sign = imag_sign();
  const uint16_t* perm = in->fft1_permute;
  float* out = in->out;
  for (int i = 0; i < in->fft1_size; i += 4) {
    __m128 a[4];
    for (int k = 0; k < 4; k++) {
      int p = perm[i + k];
      a[k] = wide ? point32(in, p) : point16(in, p);
      if (window) a[k] = _mm_mul_ps(a[k], _mm_set1_ps(in->fft1_window[p]));
    }
    __m128 s01 = _mm_add_ps(a[0], a[1]), d01 = _mm_sub_ps(a[0], a[1]);
    __m128 s23 = _mm_add_ps(a[2], a[3]), d23 = _mm_sub_ps(a[2], a[3]);
    __m128 mj = minus_j(d23, sign);
    _mm_storeu_ps(out + 4 * i, _mm_add_ps(s01, s23));
    _mm_storeu_ps(out + 4 * i + 4, _mm_add_ps(d01, mj));
    _mm_storeu_ps(out + 4 * i + 8, _mm_sub_ps(s01, s23));
    _mm_storeu_ps(out + 4 * i + 12, _mm_sub_ps(d01, mj));
  }
}

struct twiddle_pair {
  __m128 c, s;  // c broadcast; (s, -s, s, -s)
};

inline twiddle_pair twiddle(const float* table, int t, __m128 sign)
{
  return {_mm_set1_ps(table[2 * t + 1]), _mm_xor_ps(_mm_set1_ps(table[2 * t]), sign)};
}

// The radix-4 butterfly on twin points a, b, c, d: the middle-pass order,
// or for the final pass (last) conjugated with the halves exchanged.
template <bool last>
inline void bfly4(float* pa, float* pb, float* pc, float* pd, twiddle_pair w1, twiddle_pair w2, __m128 sign)
{
  __m128 A = _mm_loadu_ps(pa);
  __m128 B = mul_fwd(_mm_loadu_ps(pb), w2.c, w2.s);
  __m128 C = _mm_loadu_ps(pc);
  __m128 D = mul_fwd(_mm_loadu_ps(pd), w2.c, w2.s);
  __m128 P = mul_fwd(_mm_add_ps(C, D), w1.c, w1.s);
  __m128 mjM = minus_j(mul_fwd(_mm_sub_ps(C, D), w1.c, w1.s), sign);
  __m128 S = _mm_add_ps(A, B), T = _mm_sub_ps(A, B);
  if (!last) {
    _mm_storeu_ps(pa, _mm_add_ps(S, P));
    _mm_storeu_ps(pc, _mm_sub_ps(S, P));
    _mm_storeu_ps(pb, _mm_add_ps(T, mjM));
    _mm_storeu_ps(pd, _mm_sub_ps(T, mjM));
  } else {
    _mm_storeu_ps(pa, _mm_xor_ps(_mm_sub_ps(S, P), sign));
    _mm_storeu_ps(pc, _mm_xor_ps(_mm_add_ps(S, P), sign));
    _mm_storeu_ps(pb, _mm_xor_ps(_mm_sub_ps(T, mjM), sign));
    _mm_storeu_ps(pd, _mm_xor_ps(_mm_add_ps(T, mjM), sign));
  }
}

// Twiddle registers are prepared for a run of k and kept for every group
// of the pass, instead of being loaded and broadcast per butterfly.
constexpr int run_points = 64;

// One radix-4 pass of quarter span q over all groups of 4q points; the
// twiddles of point k are table entries k * stride and 2k * stride.
template <bool last>
void radix4_pass(float* x, int N, int q, int stride, const float* table, __m128 sign)
{
  int run = q < run_points ? q : run_points;
  twiddle_pair w1[run_points], w2[run_points];
  for (int k0 = 0; k0 < q; k0 += run) {
    for (int r = 0; r < run; r++) {
      w1[r] = twiddle(table, (k0 + r) * stride, sign);
      w2[r] = twiddle(table, 2 * (k0 + r) * stride, sign);
    }
    for (int g = 0; g < N; g += 4 * q) {
      float* p = x + 4 * (g + k0);
      for (int r = 0; r < run; r++, p += 4) bfly4<last>(p, p + 4 * q, p + 8 * q, p + 12 * q, w1[r], w2[r], sign);
    }
  }
}

}  // namespace

void fft1_sse_first_16(const fft1_sse_input* in) { sse_first<false, false>(in); }
void fft1_sse_first_32(const fft1_sse_input* in) { sse_first<true, false>(in); }
void fft1_sse_first_16_window(const fft1_sse_input* in) { sse_first<false, true>(in); }
void fft1_sse_first_32_window(const fft1_sse_input* in) { sse_first<true, true>(in); }

void fft_twin_radix4_dit_sse(int N, int n, float* x, const float* table, int yield)
{
  if (n < 3) {
    // Too small for the passes below; the portable member handles it.
    fft_twin_radix4_dit(N, n, x, table, yield);
    return;
  }
  const __m128 sign = imag_sign();
  int remaining = n - 2;
  int q = 4;
  // Without the yield flag the passes whose groups fit the level-1 cache
  // (32 KiB, 2048 points) run block by block, each block through all of
  // them; the same butterflies in another order.
  constexpr int B = 2048;
  if (!yield && N > B) {
    int qb = q, rb = remaining;
    for (int b0 = 0; b0 < N; b0 += B) {
      qb = q;
      rb = remaining;
      for (; rb > 2 && 4 * qb <= B; rb -= 2, qb *= 4) radix4_pass<false>(x + 4 * b0, B, qb, N / (4 * qb), table, sign);
    }
    q = qb;
    remaining = rb;
  }
  for (; remaining > 2; q *= 4, remaining -= 2) {
    if (yield) yield_cpu();
    radix4_pass<false>(x, N, q, N / (4 * q), table, sign);
  }
  if (remaining == 1) {
    for (int i = 0; i < N / 2; i++) {
      twiddle_pair w = twiddle(table, i, sign);
      float* pa = x + 4 * i;
      float* pb = x + 4 * (i + N / 2);
      __m128 a = _mm_loadu_ps(pa);
      __m128 b = mul_fwd(_mm_loadu_ps(pb), w.c, w.s);
      _mm_storeu_ps(pa, _mm_xor_ps(_mm_sub_ps(a, b), sign));
      _mm_storeu_ps(pb, _mm_xor_ps(_mm_add_ps(a, b), sign));
    }
    return;
  }
  radix4_pass<true>(x, N, N / 4, 1, table, sign);
}

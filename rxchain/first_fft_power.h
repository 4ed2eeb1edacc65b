// First-FFT corrections and power spectra, publishing each transform to
// the later stages, the wide waterfall line and the wide spectrum sum.
#pragma once

#include <immintrin.h>

#include <atomic>

#include "frame/relaxed.h"
#include "platform/cpu_features.h"

// The four power terms of a two-channel bin (r1, i1, r2, i2): |c1|^2,
// |c2|^2, Im(c1 c2*) = i1 r2 - r1 i2 and Re(c1 c2*) = r1 r2 + i1 i2, each
// with the products and sums of the plain expressions.
inline __m128 twin_bin_powers(__m128 v)
{
  // (r1 r1, r2 r2, i1 r2, r1 r2) and (i1 i1, i2 i2, r1 i2, i1 i2)
  __m128 ab = _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 0)),
                         _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 0)));
  __m128 cd = _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 1)),
                         _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 1)));
  __m128 s = _mm_add_ps(ab, cd), d = _mm_sub_ps(ab, cd);
  // (s0, s1, d2, s3)
  __m128 u = _mm_shuffle_ps(d, s, _MM_SHUFFLE(3, 3, 2, 2));
  return _mm_shuffle_ps(s, u, _MM_SHUFFLE(2, 0, 1, 0));
}

// twin_bin_powers on both 128-bit halves: the same shuffles, products and
// sums in each.
TVK_AVX2 inline __m256 twin_bin_powers_avx2(__m256 v)
{
  __m256 ab = _mm256_mul_ps(_mm256_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 0)),
                            _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 0)));
  __m256 cd = _mm256_mul_ps(_mm256_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 1)),
                            _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 1)));
  __m256 s = _mm256_add_ps(ab, cd), d = _mm256_sub_ps(ab, cd);
  __m256 u = _mm256_shuffle_ps(d, s, _MM_SHUFFLE(3, 3, 2, 2));
  return _mm256_shuffle_ps(s, u, _MM_SHUFFLE(2, 0, 1, 0));
}

// Float position of the fft1_sumsq row being summed, and the transforms
// already in it.
extern std::atomic<int> fft1_sumsq_pos;
extern int fft1_sumsq_count;
// The next fft1_sumsq row the spectrum sum takes (screen thread).
extern std::atomic<int> wide_sum_pos;
// The next fft1_sumsq row the waterfall takes, and the transforms in the
// waterfall accumulators (fft1 rows, or fft2 transforms with the second FFT).
extern int waterfall_pos;
extern int waterfall_count;
// The moving transform counter of the AFC, masked by finest_stored - 1.
extern std::atomic<int> afc_transform_index;

// Finishes transform fft1_newest_no: filter correction, power rows, spur
// cancellation and search, limiter weights at the end of an averaging
// group; then publishes it (fft1_newest_no, fft1_ready_pos).
void fft1_correct_and_power();
// Wide waterfall lines from the fft1_sumsq rows not yet taken (second FFT
// off, while the run is monitored).
void make_wide_waterfall_line();
// The waterfall line position one line back, the count restarted and the
// screen thread woken.
void advance_wide_waterfall();
// Takes one fft1_sumsq row into wide_spectrum_sum (screen thread).
void update_fft1_power_sum();

// The waterfall level of a power sum times its scale, in hundredths of a
// dB: -32767 for a power that is not above 0 (or NaN), else
// 1000 log10(p) limited to -32767..32767 before it is truncated.
float waterfall_level(float p);
// The same without the upper limit (for interpolation between bins).
float waterfall_log_level(float p);
short waterfall_point(float level);
// Power of the stronger polarization from |X1|^2, |X2|^2 and the cross
// term (I, Re): 0 when P1 + P2 is not above 0.
float combined_power(float p1, float p2, float im, float re);

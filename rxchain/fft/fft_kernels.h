// The portable FFT kernels. All work in place on power-of-two sizes;
// n is log2 N. Complex data is (re, im) float pairs, twin data holds two
// channels per point (c1 re, c1 im, c2 re, c2 im). Tables come from
// fft_tables.h. A non-zero yield gives up the processor between passes.
// No kernel allocates, fails or scales its result unless said.
#pragma once

#include <cstdint>

// Reverse-sense radix-2 DIF with a 32-bit / 16-bit permutation afterwards:
// Y[k] = sum x[m] e^(+j2pi mk/N) in natural order.
void fft_radix2_dif_perm32(int N, int n, float* data, const float* table, const int32_t* permute, int yield);
// Its passes without the permutation: the result in bit-reversed order.
void fft_radix2_dif_passes(int N, int n, float* data, const float* table, int yield);
// Two channels of 2^n complex points each into twin points, out[k] =
// (a[permute[k]], b[permute[k]]); with the bit reversal the transforms of
// fft_radix2_dif_passes come out in natural order, the values
// fft_radix2_dif_perm32 gives.
void fft_gather_twin(int n, const float* a, const float* b, const int32_t* permute, float* out);
void fft_radix2_dif_perm16(int N, int n, float* data, const float* table, const uint16_t* permute, int yield);
// Forward sense: X[k] = sum x[m] e^(-j2pi mk/N) in natural order.
void fft_radix2_dif_perm16_conj(int N, int n, float* data, const float* table, const uint16_t* permute,
                                int yield);
// Forward sense on both channels of twin data.
void fft_twin_radix2_dif(int N, int n, float* data, const float* table, const uint16_t* permute, int yield);
// Passes 1..n-2 of the reverse-sense radix-2 DIF (none when n <= 2); the
// caller does pass 0 and the last pass.
void fft_radix2_dif_noperm(int N, int n, float* data, const float* table, int yield);

// The passes after the caller's radix-4 first pass; the result is
// out[k] = conj(X[(k + N/2) mod N]) of the input the first pass read.
void fft_radix4_dit(int N, int n, float* data, const float* table, int yield);
void fft_twin_radix4_dit(int N, int n, float* data, const float* table, int yield);
// The butterfly of the radix-4 first pass on four complex inputs x0..x3
// (re r[k], im m[k]): outputs y[0], y[s], y[2s], y[3s] (s floats apart)
// = x0+x1+x2+x3, (x0-x1) - j(x2-x3), (x0+x1) - (x2+x3), (x0-x1) + j(x2-x3).
inline void radix4_first_butterfly(const float* r, const float* m, float* y, int s)
{
  float s01r = r[0] + r[1], s01i = m[0] + m[1], d01r = r[0] - r[1], d01i = m[0] - m[1];
  float s23r = r[2] + r[3], s23i = m[2] + m[3], d23r = r[2] - r[3], d23i = m[2] - m[3];
  y[0] = s01r + s23r;
  y[1] = s01i + s23i;
  y[s] = d01r + d23i;
  y[s + 1] = d01i - d23r;
  y[2 * s] = s01r - s23r;
  y[2 * s + 1] = s01i - s23i;
  y[3 * s] = d01r - d23i;
  y[3 * s + 1] = d01i + d23r;
}

// One middle pass of fft_radix4_dit of quarter span q points and twiddle
// stride (entries t = k * stride and 2t) on points of 2, 4 or 8 floats
// (1, 2 or 4 complex streams alike).
void fft_radix4_dit_pass(int N, int floats, float* data, int q, int stride, const float* table);

// Double precision: forward X[k], and reverse Y[k]/N, natural order.
void fft_double_radix2_dif(int N, int n, double* data, const double* table, const uint16_t* permute);
void fft_double_radix2_dif_inverse(int N, int n, double* data, const double* table, const uint16_t* permute);

// Split-radix transform of R = 2N real samples stored in bit-reversed
// order (through a kind-2 table); n = log2 R - 1, table of kind 2 for N.
// On exit data[k] = Re X[k] for k = 0..N and data[R-k] = Im X[k] for
// k = 1..N-1.
void fft_split_radix_real(float* data, int R, int n, const float* table);

// The same transform on AVX2 registers for R >= 64, as a complex FFT of
// R/2 points plus unpacking: the split radix's results within
// single-precision rounding. fft_split_radix_real calls it when
// avx2_present is 1.
void fft_real_halves_avx2(float* data, int R, const float* table);

// Exchanges point i with point N/2 + i.
void fft_swap_halves(int N, float* data);

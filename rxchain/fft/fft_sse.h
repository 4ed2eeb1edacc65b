// SSE kernels of the first FFT's two-channel I/Q version "Twin Radix 4 DIT
// SIMD": the first pass straight from the raw input ring and the passes
// after it. One two-channel point per register.
#pragma once

#include <cstdint>

// What the first passes read and where they write.
struct fft1_sse_input {
  const void* timf1;             // raw input ring, int16 or int32 samples, 4 per point
  int timf1_mask;                // ring size in bytes - 1
  int start;                     // byte offset in the ring of the transform's first point
  const uint16_t* fft1_permute;  // plain bit reversal of fft1_size entries
  const float* fft1_window;      // fft1_size values (window variants only)
  int fft1_size;
  float* out;  // the transform's place in the fft1 ring (16-byte aligned)
};

void fft1_sse_first_16(const fft1_sse_input* in);
void fft1_sse_first_32(const fft1_sse_input* in);
void fft1_sse_first_16_window(const fft1_sse_input* in);
void fft1_sse_first_32_window(const fft1_sse_input* in);

// The first pass of the one-channel radix-4 version (one point of
// (re, im) per input point, written as 2 floats per point): the portable
// first pass's results bit for bit. step is the bytes from one point of
// the channel to the next (4 or 8 for 16- or 32-bit one-channel input, 8
// or 16 for a channel of two-channel input, start then at the channel).
void fft1_sse_first_one(const fft1_sse_input* in, bool wide, bool window, int step);

// The whole one-channel radix-4 transform from the ring: fft1_sse_first_one
// and then fft_radix4_dit_sse (n = log2 fft1_size, table and yield theirs),
// bit for bit. On AVX2 the 16-bit one-channel first pass takes the pass
// after it along.
void fft1_sse_one(const fft1_sse_input* in, bool wide, bool window, int step, int n, const float* table,
                  int yield);

// The middle and final passes of fft_twin_radix4_dit on 16-byte aligned
// twin data. yield is the first FFT's fft1_yield.
void fft_twin_radix4_dit_sse(int N, int n, float* data, const float* table, int yield);
// The same with the final pass written to dst (N twin points, not
// overlapping data unless it is data): the passes before it stay in a
// work area the caller keeps in its cache, and the result's place, often
// cold, is written in order instead of line by line in bit-reversed order.
void fft_twin_radix4_dit_sse_to(int N, int n, float* data, float* dst, const float* table, int yield);

// fft_radix4_dit on SSE registers, or AVX2 ones when avx2_present is 1:
// the portable kernel's results bit for bit, on any alignment.
void fft_radix4_dit_sse(int N, int n, float* data, const float* table, int yield);
// The same after its first pass of quarter span 4 (AVX2 processors, n >= 6).
void fft_radix4_dit_sse_from16(int N, int n, float* data, const float* table, int yield);

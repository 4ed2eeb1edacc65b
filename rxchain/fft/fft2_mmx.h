// The 16-bit fixed-point kernels of the second FFT's versions "Radix 4 DIT
// MMX" (one RF channel) and "Twin Radix 4 DIT MMX" (two), and their plain
// C++ models, which compute the same values bit for bit.
//
// Every add and subtract saturates to -32768..32767; twiddle products are
// 32-bit multiply-adds with the (c, s, -s, c) quadruples, shifted right
// arithmetically by 15 (unscaled) or 16 (halved) and packed with
// saturation; negation is XOR -1 then a saturating +1.
#pragma once

#include <cstdint>

// The second FFT's state the kernels read. The pass kernels multiply
// fft2_quarter_span and fft2_group_span by 4 and divide
// fft2_twiddle_stride by 4 for the following pass.
struct fft2_mmx_state {
  const int16_t* timf2;  // 16-bit timf2: weak re, im, strong re, im per channel
  int timf2_read_pos;    // element position of the transform's first point
  int timf2_mask;        // element mask of timf2
  int fft2_size;
  int fft2_n;
  int16_t* slot;                   // slot fft2_newest_no of the 16-bit fft2 ring
  const int32_t* fft2_permute;     // byte offsets: 8 or 16 x bitrev(i)
  const int16_t* fft2_window16;    // Q15 window in bit-reversed order
  const int16_t* fft2_twiddles16;  // fft2_size/2 quadruples
  int fft2_quarter_span;           // ring elements
  int fft2_group_span;             // ring elements
  int fft2_twiddle_stride;
  // fft2_permute is a plain bit reversal (kind 0): the AVX2 two-channel
  // first pass then forms its entries itself and leaves the table unread.
  bool permute_plain = false;
};

// A pass's geometry in bytes: quarter and group spans, the groups, the
// 8-byte units in a quarter span, the distance of a unit's high twiddle
// quadruple (0 with two channels) and the W1 step per unit.
struct fft2_pass_geometry {
  long qb, gb, groups, units, s8, wstep;
};
fft2_pass_geometry fft2_geometry(int channels, int N, int quarter_span, int group_span, int stride);

// First passes: one channel, and two channels; window products
// floor(w x / 32768) (one channel) and floor(w x / 16384) (two).
void fft2_mmx_first(fft2_mmx_state* s);
void fft2_mmx_first_window(fft2_mmx_state* s);
void fft2_mmx_twin_first(fft2_mmx_state* s);
void fft2_mmx_twin_first_window(fft2_mmx_state* s);
// Middle passes: unscaled, second stage halved, both stages halved.
void fft2_mmx_pass(fft2_mmx_state* s);
void fft2_mmx_pass_half(fft2_mmx_state* s);
void fft2_mmx_pass_quarter(fft2_mmx_state* s);
void fft2_mmx_twin_pass(fft2_mmx_state* s);
void fft2_mmx_twin_pass_half(fft2_mmx_state* s);
void fft2_mmx_twin_pass_quarter(fft2_mmx_state* s);
// Final pass, radix 2 or 4 by the parity of fft2_n, every stage halved,
// the result negated: bin k = -conj(...).
void fft2_mmx_last(fft2_mmx_state* s);
void fft2_mmx_twin_last(fft2_mmx_state* s);

// The same kernels on SSE2 registers, equal to the MMX ones bit for bit
// (rxchain/fft/fft2_sse2.cpp); their radix-4 passes on AVX2 registers
// while avx2_present is set.
void fft2_sse2_twin_first(fft2_mmx_state* s);
void fft2_sse2_twin_first_window(fft2_mmx_state* s);
void fft2_sse2_pass(fft2_mmx_state* s);
void fft2_sse2_pass_half(fft2_mmx_state* s);
void fft2_sse2_pass_quarter(fft2_mmx_state* s);
void fft2_sse2_twin_pass(fft2_mmx_state* s);
void fft2_sse2_twin_pass_half(fft2_mmx_state* s);
void fft2_sse2_twin_pass_quarter(fft2_mmx_state* s);
void fft2_sse2_last(fft2_mmx_state* s);
void fft2_sse2_twin_last(fft2_mmx_state* s);

// The models. channels 1 or 2; scaling of a middle pass 0 unscaled,
// 1 half, 2 quarter.
void fft2_model_first(fft2_mmx_state* s, int channels, int window);
void fft2_model_pass(fft2_mmx_state* s, int channels, int scaling);
void fft2_model_last(fft2_mmx_state* s, int channels);

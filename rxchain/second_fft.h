// The second FFT stage: a resumable state machine, one bounded piece of a
// transform per call.
#pragma once

#include <atomic>
#include <cstdint>

// 0 start a transform; 10, 11 float passes; 20, 21 16-bit passes; 104
// completion; 1001 waterfall line; -1 the transform is complete.
extern std::atomic<int> fft2_state;
// Bits of the transform done, and the spans (in ring elements) and the
// twiddle stride of the next radix-4 pass.
extern int fft2_passes_done;
extern int fft2_group_span;
extern int fft2_quarter_span;
extern int fft2_twiddle_stride;
// Largest |re| or |im| per channel of the 16-bit transforms since the
// margins screen cleared it.
extern std::atomic<int> fft2_peak[2];
// Transforms since the last request to redraw the high-resolution spectrum.
extern int hires_update_count;

void fft2_step();

// The power row of a 16-bit two-channel transform x of N bins (|c1|^2,
// |c2|^2, Im(c1 c2*), Re(c1 c2*) per bin) into row, added into sum (or
// copied there when first): the plain form and the SSE2 form, equal to it
// bit for bit.
void twin_powers16_plain(const int16_t* x, int N, float* row, float* sum, bool first);
void twin_powers16(const int16_t* x, int N, float* row, float* sum, bool first);
// The widest form the processor has: AVX2 (two bins per register, the
// same results bit for bit), SSE2 or plain.
void twin_powers16_fastest(const int16_t* x, int N, float* row, float* sum, bool first);
// The same for the float two-channel transform.
void twin_powers_float_plain(const float* x, int N, float* row, float* sum, bool first);
void twin_powers_float(const float* x, int N, float* row, float* sum, bool first);
// The power row of a one-channel transform (|bin|^2), added into sum or
// copied there when first: bin by bin as the plain form, and in one loop
// the compiler vectorises, equal to it bit for bit.
void one_channel_powers_plain(const float* x, int N, float* row, float* sum, bool first);
void one_channel_powers_plain(const int16_t* x, int N, float* row, float* sum, bool first);
void one_channel_powers(const float* x, int N, float* row, float* sum, bool first);
void one_channel_powers(const int16_t* x, int N, float* row, float* sum, bool first);

// The second FFT stage: a resumable state machine, one bounded piece of a
// transform per call.
#pragma once

#include <atomic>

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

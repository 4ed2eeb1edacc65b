// The first FFT stage: one transform of new timf1 input into the fft1
// ring per call.
#pragma once

#include <atomic>

// fft1_write_pos / fft1_step, and the transforms written since the run
// started, held at fft1_no_mask.
extern std::atomic<int> fft1_write_no;
extern std::atomic<int> fft1_filled;

// Reads the next transform's input from timf1_read_pos (the caller has
// made sure it is there and that the fft1 ring has room), windows and
// transforms it into the slot at fft1_write_pos: I/Q bin m holds
// conj(X((m + N/2) mod N)); real input bin j holds (Im X(j), Re X(j)) for
// the positive direction. Then the I/Q image correction and the mirroring
// for a negative passband direction, the FFT1 network copy, and the write
// side advances. Not yet visible to the later stages:
// fft1_correct_and_power publishes it.
void fft1_transform_block();

// The four readers by input format; each leaves the transform in the slot.
void fft1_iq_1ch();
void fft1_iq_2ch();
void fft1_real_1ch();
void fft1_real_2ch();
// In place on the transform x: the I/Q image correction of the bin pairs
// (i, N - i), and the exchange of the pairs with re and im swapped.
void fft1_iq_correction(float* x);
void fft1_mirror(float* x);

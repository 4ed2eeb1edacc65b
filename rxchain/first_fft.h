// The first FFT stage: one transform of new timf1 input into the fft1
// ring per call.
#pragma once

#include <atomic>

// fft1_write_pos / fft1_step, and the transforms written since the run
// started, held at fft1_no_mask.
extern std::atomic<int> fft1_write_no;
extern std::atomic<int> fft1_filled;

// Reads the next transform's input from timf1_read_pos (the caller has
// made sure it is there and that the fft1 ring has room), advances
// timf1_read_pos and the fft1 write side. Not yet visible to the later
// stages: fft1_correct_and_power publishes it.
void fft1_transform_block();

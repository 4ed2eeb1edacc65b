// The second FFT stage: a resumable state machine, one bounded piece of a
// transform per call.
#pragma once

#include <atomic>

// 0 start a transform; -1 the transform is complete.
extern std::atomic<int> fft2_state;

void fft2_step();

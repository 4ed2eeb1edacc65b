// First-FFT corrections and power spectra, publishing each transform to
// the later stages, and the wide waterfall line.
#pragma once

#include <atomic>

// Float position of the fft1_sumsq row being summed, and the transforms
// already in it.
extern std::atomic<int> fft1_sumsq_pos;
extern int fft1_sumsq_count;

// Finishes the newest transform and publishes it (fft1_newest_no,
// fft1_ready_pos).
void fft1_correct_and_power();
// Wide waterfall lines from the fft1_sumsq rows not yet taken (second FFT
// off, while the run is monitored).
void make_wide_waterfall_line();

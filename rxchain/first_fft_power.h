// First-FFT corrections and power spectra, publishing each transform to
// the later stages, and the wide waterfall line.
#pragma once

#include <atomic>

// Float position of the fft1_sumsq row being summed, and the transforms
// already in it.
extern std::atomic<int> fft1_sumsq_pos;
extern int fft1_sumsq_count;

// The newest fft1_sumsq row already in wide_spectrum_sum (Scre's).
extern std::atomic<int> wide_sum_pos;
// Takes one new fft1_sumsq row into wide_spectrum_sum (screen thread).
void update_fft1_power_sum();

// Finishes the newest transform and publishes it (fft1_newest_no,
// fft1_ready_pos).
void fft1_correct_and_power();
// Wide waterfall lines from the fft1_sumsq rows not yet taken (second FFT
// off, while the run is monitored).
void make_wide_waterfall_line();

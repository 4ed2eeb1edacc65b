// First-FFT corrections and power spectra, publishing each transform to
// the later stages, the wide waterfall line and the wide spectrum sum.
#pragma once

#include <atomic>

// Arrays shared between running threads without a lock hold floats read
// and written as relaxed atomics.
inline float load_relaxed(const float* p)
{
  return std::atomic_ref<float>(*const_cast<float*>(p)).load(std::memory_order_relaxed);
}
inline void store_relaxed(float* p, float v)
{
  std::atomic_ref<float>(*p).store(v, std::memory_order_relaxed);
}

// Float position of the fft1_sumsq row being summed, and the transforms
// already in it.
extern std::atomic<int> fft1_sumsq_pos;
extern int fft1_sumsq_count;
// The next fft1_sumsq row the spectrum sum takes (screen thread).
extern std::atomic<int> wide_sum_pos;
// The next fft1_sumsq row the waterfall takes, and the transforms in the
// waterfall accumulators (fft1 rows, or fft2 transforms with the second FFT).
extern int waterfall_pos;
extern int waterfall_count;
// The moving transform counter of the AFC, masked by finest_stored - 1.
extern std::atomic<int> afc_transform_index;

// Finishes transform fft1_newest_no: filter correction, power rows, spur
// cancellation and search, limiter weights at the end of an averaging
// group; then publishes it (fft1_newest_no, fft1_ready_pos).
void fft1_correct_and_power();
// Wide waterfall lines from the fft1_sumsq rows not yet taken (second FFT
// off, while the run is monitored).
void make_wide_waterfall_line();
// The waterfall line position one line back, the count restarted and the
// screen thread woken.
void advance_wide_waterfall();
// Takes one fft1_sumsq row into wide_spectrum_sum (screen thread).
void update_fft1_power_sum();

// The waterfall level of a power sum times its scale, in hundredths of a
// dB: -32767 for a power that is not above 0 (or NaN), else
// 1000 log10(p) limited to -32767..32767 before it is truncated.
float waterfall_level(float p);
// The same without the upper limit (for interpolation between bins).
float waterfall_log_level(float p);
short waterfall_point(float level);
// Power of the stronger polarization from |X1|^2, |X2|^2 and the cross
// term (I, Re): 0 when P1 + P2 is not above 0.
float combined_power(float p1, float p2, float im, float re);

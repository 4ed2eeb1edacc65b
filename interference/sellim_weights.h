// The selective limiter's per-bin weights (sellim_weight, 2 x fft1_size
// floats, relaxed atomic cells: Wdsp or fft2 writes while Tf2 reads):
// 0 noise bin (weak part), -1 signal bin, 0 < w < 1 a clipped bin. The
// second half holds the weights as the previous update left them.
#pragma once

#include <atomic>
#include <mutex>

// From the completed fft1_sumsq row at fft1_sumsq_pos and the wide
// spectrum sum; called at the end of each averaging group with the second
// FFT on.
void sellim_weights_fft1();
// From fft2_power_sum after each wide-waterfall line made from fft2.
void sellim_weights_fft2();

// Bins of the usable range over its weak (weight 0) bins, 0 above 2; the
// blanker scales its reference pulses by it.
extern std::atomic<float> sellim_weak_gain;

// Taken by the two updates alone, so that the hold marks, the hold count
// and the copy of the weights of one are not lost to the other. The
// readers of the weights stay lock-free.
extern std::mutex sellim_update_lock;

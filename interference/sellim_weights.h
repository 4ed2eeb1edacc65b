// The selective limiter's per-bin weights (sellim_weight, 2 x fft1_size
// floats, relaxed atomic cells: Wdsp or fft2 writes while Tf2 reads):
// 0 noise bin (weak part), -1 signal bin, 0 < w < 1 a clipped bin.
#pragma once

// From the completed fft1_sumsq row at fft1_sumsq_pos and the wide
// spectrum sum; called at the end of each averaging group with the second
// FFT on.
void sellim_weights_fft1();
// From fft2_power_sum after each wide-waterfall line made from fft2.
void sellim_weights_fft2();

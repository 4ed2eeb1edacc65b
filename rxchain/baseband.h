// The baseband stage: filtering, polarization, S-meter and detection of
// each new fft3 transform into the baseband-rate rings.
#pragma once

#include <atomic>

// Sizes set by the baseband graph's buffer set-up; the write position is
// the stage's, the read position the output resampler's.
extern int baseband_size;
extern int baseband_mask;
extern float baseband_sampling_speed;
extern int baseband_block_points;   // new baseband points per fft3 step
extern std::atomic<int> baseband_write_pos;
extern std::atomic<int> baseband_read_pos;

// The peak output level since the output bar or the baseband graph last
// cleared it (the output resampler raises it).
extern std::atomic<float> output_peak;

// One fft3 transform from fft3_read_pos into baseband points.
void baseband_process();

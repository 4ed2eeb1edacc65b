// The third FFT: spectra of every selected signal from timf3 into the
// fft3 ring, and the baseband waterfall line.
#pragma once

#include <atomic>

// Sizes set by the baseband graph's buffer set-up at every narrowband
// restart; the positions are the stages' own.
extern int fft3_size;
extern int fft3_n;
extern int fft3_new_points;
extern int fft3_step;          // floats per fft3 step (all channels)
extern int fft3_ring_size;     // floats
extern int fft3_mask;
extern std::atomic<int> fft3_write_pos;
extern std::atomic<int> fft3_read_pos;

// One step for all channels: the caller has checked that timf3 holds a
// whole transform behind timf3_read_pos and that the fft3 ring has room.
void fft3_transform_and_power();
void make_baseband_waterfall_line();

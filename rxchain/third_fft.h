// The third FFT: spectra of every selected signal from timf3 into the
// fft3 ring, the averaged power spectrum of the main signal, and the
// baseband waterfall line.
#pragma once

#include <atomic>
#include <cstdint>

// Sizes set by the baseband graph's buffer set-up at every narrowband
// restart; the positions are the stages' own.
extern int fft3_size;
extern int fft3_n;
extern int fft3_new_points;
extern int fft3_slot_size;  // floats per fft3 step (all channels)
extern int fft3_stored;     // transforms in the ring
extern int fft3_ring_size;  // floats
extern int fft3_mask;
extern std::atomic<int> fft3_write_pos;
extern std::atomic<int> fft3_read_pos;
extern float fft3_bin_width;  // Hz
extern float fft3_interval;   // seconds between transforms
// The shown bins: bg_points of them from fft3_first_bin.
extern int fft3_first_bin;
extern int bg_points;

// The ring and the transform's tables. fft3_window holds the pairs
// (w(k), w(k + N/2)); the permutation is the plain bit reversal (the
// halves are exchanged after the transform, zero frequency at N/2).
extern float* fft3;
extern float* fft3_window;
extern float* fft3_table;
extern uint16_t* fft3_permute;
extern float* bb_work;            // 2 * fft3_size * (rf + 1) floats
extern float* fft3_power_weight;  // per-bin power factor
extern float* fft3_power_ring;    // rows of bg_points * rf
extern float* fft3_power_avg;     // bg_points * rf, the running sum
extern float* fft3_power_acc;     // bg_points, since the last waterfall line
extern int fft3_power_row;        // float offset of the row written next
extern int fft3_power_rows;       // rows in the ring ("fft3 avgnum")
extern int fft3_recompute_pos;
extern int fft3_avg_count;
extern int fft3_spectrum_count;

// The baseband waterfall: lines of bg_x_width 16-bit values (tenths of a
// dB), wf_size values in all (whole lines); wf_write_index is the offset
// of the newest line. wf_line_y is -1 while the waterfall is not shown.
extern int16_t* wf_picture;
extern int wf_size;
extern int wf_write_index;
extern int bg_x_width;
extern float bbwf_scale;
extern int bbwf_line_y;
extern int bbwf_count;

// One step for all channels: the caller has checked that timf3 holds a
// whole transform behind timf3_read_pos and that the fft3 ring has room.
void fft3_transform_and_power();
void make_baseband_waterfall_line();

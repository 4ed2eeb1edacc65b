// The narrowband buffers: the "fft3" block (the third FFT's ring, tables,
// averages, waterfall and filter arrays), sized from the baseband graph's
// settings at every layout, and the "baseband" block (the baseband-rate
// rings, the mix2 tables and the output ring), sized whenever the
// baseband mixer's size changes.
#pragma once

#include <atomic>
#include <cstdint>

// 0.5 * mix2 size / (flat + 2 curved + k): Morse dot length in samples.
extern float dot_samples_estimate;
extern float peak_decay;
extern int mix2_yield;
extern int force_baseband_reallocation;
extern int coherent_scope_delay;
extern int level_blocks;
extern int iq_map_size;       // P of the density map
extern int iq_map_interval;   // blocks between density-map redraws
extern int block_power_mask;  // of block_peak_power / block_mean_power
// The output level values the resampler and status screens read.
extern std::atomic<float> output_peak;

// Drawing arrays of the "fft3" block: the spectrum row per screen column
// and channel, the grid colour per screen row, the rows of the two drawn
// filter responses per screen column (-1 none), the gain bar's save area
// and the waterfall's time stamps.
extern int16_t* fft3_spectrum_y;
extern uint8_t* fft3_grid_colour;
extern int16_t* filter_curve_y;
extern int16_t* carrier_curve_y;
extern uint8_t* gain_bar_save;
struct wf_stamp {
  int32_t y;  // 10000 when unused
  char text[12];
};
extern wf_stamp* wf_stamps;
extern int wf_rows;
extern int wf_stamp_slots;

// bg_points, bg_x_width and the waterfall rows from the record.
void layout_baseband_points();
// The graph's "LIMIT" line with the reason a size was reduced.
void show_limit_message(const char* text);
// Sizes and allocates "fft3" from bg and starts it; 0 when it failed.
int size_and_allocate_fft3();
// The "baseband" block from the mix2 size; parks the output first.
void baseband_buffer_sizes();
// Parks RxDA (status 11) before the baseband buffers change.
void restart_output_for_baseband();
// Zeroes elements first .. first + n - 1 of the baseband-rate rings.
void clear_baseband_rings(int first, int n, bool keep_agc_gain = false);
void set_agc_factors();
void limit_fft3_average();
// Bins of a width in Hz, at least least and at most fft3_size.
int bins_of(float hz, int least);
// Frees both blocks (end of run).
void free_baseband_buffers();

// State of the selective limiter and the pulse blanker that the receive
// set-up starts: the statistics start values and the limiter's group sizes.
#pragma once

#include <atomic>
#include <cstdint>

// Limiter groups: the count is the fft1 bins in 500 Hz raised to a power
// of two (at least 16), the size fft1_size divided by it; 0 without the
// second FFT.
extern int sellim_group_count;
extern int sellim_group_size;
extern std::atomic<int> sellim_average_count;
extern std::atomic<float> sellim_noise_floor;

// Blanker statistics, started by the receive sizing with the second FFT.
extern int blanker_transform_rate;  // fft1 transforms per second, >= 1
extern int blanker_stat_period;     // blocks, >= 1
extern int timf2_display_period;    // >= 2
extern std::atomic<float> weak_bin_share;
extern int blanker_stat_count;
// Period counters: points processed, removed pulses, blanked points.
extern int blanker_block_count;
extern int blanker_pulse_count;
extern int blanker_blanked_count;
// The span of the current call, in points; the fit and the marking stop
// at them.
extern int blanker_span_start, blanker_span_end;
// Read by the screen thread, written by Tf2: relaxed atomic_ref access.
extern int blanker_noise_level;
extern float blanker_channel_level[2];
extern float blanker_noise_sum[2];
extern std::atomic<int> blanker_percent[2];
extern int timf2_peak_point;
extern float timf2_peak_amplitude;
extern std::atomic<int> blanker_read_pos;

// The start values above for rf RF channels and the fft1 transform rate f
// (round(ui.rx_ad_speed / fft1_new_points)).
void init_blanker_statistics(int rf, int f);

// The timf2 display's trackers: the strongest weak power of the current
// display interval, the intervals' count, and the published strongest-pulse
// point (-1 when none, negated when it did not change).
extern std::atomic<float> timf2_peak_power;
extern std::atomic<int> timf2_display_count;
extern std::atomic<int> timf2_pulse_position;
// A new display or blanker mode starts the trackers afresh.
void clear_timf2_display_trackers();

// ---- the pulse blanker's tables (block "blanker", set up at each start) ----
// A pulse-width class: widths 4 .. 256 (log2 2 .. 8), the power share
// outside the width and the largest share a pulse of the class may have.
struct blanker_pulse_class_record {
  int log2_width;
  int width;
  float leakage;
  float limit;
};
extern blanker_pulse_class_record blanker_pulse_class[7];
extern int blanker_last_class;   // widest class in use
extern int blanker_pulse_size;   // W, the widest class's width; 0 without pulse tables
extern int blanker_pulse_log2;   // log2 W
extern int blanker_pulsewidth;   // points of one pulse after the receive filter
extern int blanker_margin;       // look-ahead of the clever blanker, points
extern int blanker_range;
extern float blanker_phase_step;  // phase advance per point of the filter's centre
// 256 reference pulses of W complex samples, pulse p shifted by
// 1/2 - p/256 point and 1 + 0i at its centre sample W/2.
extern float* blanker_reference_pulses;
extern float* blanker_phase_table;       // W complex
extern int32_t* blanker_position_index;  // 256: measured position -> pulse
extern float* blanker_work;              // W complex per RF channel
extern uint8_t* blanker_flags;           // one per timf2 point

// Start values of the selective limiter and the pulse blanker.
#include "interference/blanker_state.h"

int sellim_group_count;
int sellim_group_size;
std::atomic<int> sellim_average_count;
std::atomic<float> sellim_noise_floor;

int blanker_transform_rate;
int blanker_stat_period;
int timf2_display_period;
std::atomic<float> weak_bin_share;
int blanker_stat_count;
int blanker_block_count;
int blanker_pulse_count;
int blanker_blanked_count;
int blanker_span_start, blanker_span_end;
int blanker_noise_level;
float blanker_channel_level[2];
float blanker_noise_sum[2];
std::atomic<int> blanker_percent[2];
int timf2_peak_point;
float timf2_peak_amplitude;
std::atomic<int> blanker_read_pos;

// Both periods count blanker calls or blocks and have lower bounds, so statistics() and
// publish_display() can rely on them: f = 93 gives 11 and 9, f = 10 gives 1 and 2, and f = 0
// counts as 1.
void init_blanker_statistics(int rf, int f)
{
  blanker_transform_rate = f < 1 ? 1 : f;
  blanker_stat_period = blanker_transform_rate / 8 > 1 ? blanker_transform_rate / 8 : 1;
  timf2_display_period = blanker_transform_rate / 10 > 2 ? blanker_transform_rate / 10 : 2;
  weak_bin_share = 0.75f;
  blanker_stat_count = 0;
  blanker_block_count = 0;
  blanker_pulse_count = 0;
  blanker_blanked_count = 0;
  blanker_noise_level = 200 * (rf == 2 ? 2 : 1);
  for (int c = 0; c < 2; c++) {
    blanker_channel_level[c] = 200.0f;
    // The sums start at 1, as statistics() restarts them after each period, so a channel that adds
    // nothing still has a small positive level.
    blanker_noise_sum[c] = 1.0f;
    blanker_percent[c] = 0;
  }
  timf2_peak_point = 0;
  timf2_peak_amplitude = 0;
  blanker_read_pos = 0;
}

std::atomic<float> timf2_peak_power{0.0f};
std::atomic<int> timf2_display_count{0};
std::atomic<int> timf2_pulse_position{-1};

// Leaves timf2_pulse_position alone, so the last published point stands until publish_display()
// ends a new interval.
void clear_timf2_display_trackers()
{
  timf2_peak_power.store(0.0f, std::memory_order_relaxed);
  timf2_display_count.store(0, std::memory_order_relaxed);
  std::atomic_ref<int>(timf2_peak_point).store(0, std::memory_order_relaxed);
  std::atomic_ref<float>(timf2_peak_amplitude).store(0.0f, std::memory_order_relaxed);
}
blanker_pulse_class_record blanker_pulse_class[7];
int blanker_last_class;
int blanker_pulse_size;
int blanker_pulse_log2;
int blanker_pulsewidth;
// The margin and range init_blanker() also sets before it looks at the filter; they stay in force
// when no usable pulse shape is found.
int blanker_margin = 48;
int blanker_range = 32;
float blanker_phase_step;
float* blanker_reference_pulses;
float* blanker_phase_table;
int32_t* blanker_position_index;
float* blanker_work;
uint8_t* blanker_flags;

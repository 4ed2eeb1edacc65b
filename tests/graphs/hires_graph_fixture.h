// A receive run with the second FFT for the high-resolution graph's tests:
// the wide graph's small run (640 x 480, 8 x 8 font) with a second FFT of
// 1024 bins of 2 Hz (timf1 at 2048 Hz), 16 stored transforms and the
// arrays the graph reads.
#pragma once

#include <cmath>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/graph_window.h"
#include "graphs/hires_graph.h"
#include "graphs/hires_graph_draw.h"
#include "graphs/timf2_display.h"
#include "interference/blanker_state.h"
#include "wide_graph_fixture.h"

struct HiresGraphRun : WideGraphRun {
  std::vector<float> power, sums, pol_sums, fft2_values, timf2_values;
  hires_graph_record saved_hg{};
  int saved_flags = 0;
  float saved_freq_min = 0, saved_freq_max = 0;
  int saved_rf_floats = 0, saved_fft2_block = 0, saved_fft2_mmx = 0, saved_back_float = 0;

  void SetUp() override
  {
    WideGraphRun::SetUp();
    saved_hg = hg;
    saved_flags = correction_flags.load();
    saved_rf_floats = rf_floats;
    saved_fft2_block = fft2_block;
    saved_fft2_mmx = fft2_mmx;
    saved_back_float = fft1back_float;
    saved_freq_min = signal_freq_min.load();
    saved_freq_max = signal_freq_max.load();
    correction_flags = 0;
    genparm.enable_second_fft = 1;
    init_wide_graph();
    fft2_size = 1024;
    fft2_stored = 16;
    fft2_no_mask = 15;
    timf1_sampling_speed = 2048;
    fft2_mmx = 0;
    fft1back_float = 1;
    rf_floats = 2;
    fft2_block = fft2_size * rf_floats;
    fft1_new_points = 512;
    fft2_newest_no = 0;
    power.assign(size_t(fft2_size) * fft2_stored, 1.0f);
    fft2_power = power.data();
    sums.assign(size_t(screen_width) * 2, 1.0f);
    hires_sum = sums.data();
    pol_sums.assign(size_t(fft2_stored) * screen_width * 2, 0.0f);
    hires_pol_sum = pol_sums.data();
    fft2_values.assign(size_t(fft2_size) * 4 * fft2_stored, 0.0f);
    fft2 = fft2_values.data();
    timf2_points = 4096;
    timf2_point_mask = timf2_points - 1;
    timf2_values.assign(size_t(timf2_points) * 8, 0.0f);
    timf2 = timf2_values.data();
    blanker_noise_level = 200;
    blanker_channel_level[0] = blanker_channel_level[1] = 0;
    blanker_percent[0] = blanker_percent[1] = 0;
    blanker_overflow_count = 0;
    timf2_pulse_position = -1;
    narrowband_state = 0;
    hg = hires_graph_record{};
    hg.spek_avgnum = 4;
  }
  void TearDown() override
  {
    hires_block.handle = free_if_allocated(hires_block.handle);
    hires_block.table = nullptr;
    hires_row_colour = nullptr;
    hires_y = nullptr;
    sellim_bar_buffer = nullptr;
    hires_graph_shown = 0;
    hires_sum = hires_pol_sum = fft2_power = fft2 = timf2 = nullptr;
    fft2_size = fft2_stored = fft2_no_mask = 0;
    timf2_points = 0;
    timf2_display_y = nullptr;
    correction_flags = saved_flags;
    rf_floats = saved_rf_floats;
    fft2_block = saved_fft2_block;
    fft2_mmx = saved_fft2_mmx;
    fft1back_float = saved_back_float;
    signal_freq_min = saved_freq_min;
    signal_freq_max = saved_freq_max;
    hg = saved_hg;
    WideGraphRun::TearDown();
  }

  static int area_x(int index) { return (hires_graph_buttons[index].x1 + hires_graph_buttons[index].x2) / 2; }
  static int area_y(int index) { return (hires_graph_buttons[index].y1 + hires_graph_buttons[index].y2) / 2; }
  // A press at (x, y), one poll while held and the release, as Wdsp
  // runs them.
  static void hires_click(int x, int y, int held_x = -1, int held_y = -1)
  {
    put_mouse(x, y);
    left_button_state = 1;
    hires_graph_press();
    ASSERT_NE(current_mouse_area.load(), 0);
    if (held_x >= 0) put_mouse(held_x, held_y);
    mouse_callback();
    left_button_state = 2;
    if (current_mouse_area.load() != 0) mouse_callback();
  }
  // Publishes one more transform whose power row holds a carrier of
  // power p at bin b over a floor of 1.
  void publish_transform(int b, float p)
  {
    int t = fft2_newest_no.load();
    float* row = power.data() + size_t(fft2_size) * t;
    for (int i = 0; i < fft2_size; i++) row[i] = 1.0f;
    row[b] = p;
    fft2_newest_no.store((t + 1) & fft2_no_mask);
  }
  // The spectrum's highest point: its column, -1 when all lie on the
  // bottom line.
  static int peak_column()
  {
    int best = -1, best_y = hires_ybottom;
    for (int x = hires_x0; x < hires_x1; x++)
      if (hires_y[x] < best_y) {
        best_y = hires_y[x];
        best = x;
      }
    return best;
  }
};

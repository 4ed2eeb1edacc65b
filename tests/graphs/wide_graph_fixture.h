// A small run for the wide graph's tests: a 640 x 480 picture with the
// 8 x 8 font, a first FFT of 1024 bins of 10 Hz, four mixer channels and
// the spectrum arrays the graph reads, in a scratch folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_mixer.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Gives a wide graph test a known state and puts the shared state back afterwards. SetUp enters a
// fresh folder, saves genparm and ui, then sets the globals that the graph's layout reads; a test
// calls init_wide_graph itself once it has made its own changes. TearDown restores the two saved
// records and resets other globals to fixed idle values. The static helpers play the mouse and
// turn areas, frequencies and pixels into positions, so they hold only after a layout.
struct WideGraphRun : ::testing::Test {
  std::filesystem::path dir, old;
  std::vector<float> sum, scale;
  std::vector<int16_t> prev;
  genparm_record saved_genparm{};
  user_interface saved_ui{};

  void SetUp() override
  {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("tvk_wg_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    old = std::filesystem::current_path();
    // Files opened by relative name now land in the scratch folder, so no test reads a layout
    // saved by another.
    std::filesystem::current_path(dir);
    saved_genparm = genparm;
    saved_ui = ui;
    genparm = genparm_record{};
    genparm.first_mixer_no_of_channels = 4;
    ui.rx_rf_channels = 1;
    ui.rx_ad_channels = 1;
    mode_index = mode_normal_cw;
    wg = wide_graph_record{};
    mode_end_code = 0;
    recording_par_name[0] = 0;
    kill_flag = 0;
    error_number = 0;
    // Must come before size_spectrum_arrays, which takes the length of prev from screen_width.
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    fft1_size = 1024;
    fft1_bin_width = 10;
    fft1_transform_time = 0.1f;
    max_fft1_sumsq = 16;
    size_spectrum_arrays();
    fft1_desired = nullptr;
    sellim_weight = nullptr;
    fft1_sumsq = nullptr;
    clear_screen_objects();
    clear_screen_requests();
    reset_mouse();
    // A negative frequency marks a channel as free, so each test starts with nothing selected.
    for (int c = 0; c < max_mix1_channels; c++) {
      mix1_channel_freq[c] = -1.0f;
      mix1_bin[c] = -1;
      mix1_pixel[c] = -1;
    }
    for (int n = 0; n < thread_count; n++) {
      thread_command[n] = 0;
      thread_status[n] = 0;
    }
  }
  void TearDown() override
  {
    waterfall_memory = free_if_allocated(waterfall_memory);
    waterfall_lines = -1;
    // These point into the fixture's own vectors, which are destroyed after TearDown.
    wide_spectrum_sum = nullptr;
    wide_spectrum_scale = nullptr;
    wide_prev_y = nullptr;
    wide_graph_shown = 0;
    scale_mode = 0;
    clear_screen_objects();
    clear_screen_requests();
    reset_mouse();
    current_mouse_area = 0;
    mouse_callback = nullptr;
    genparm = saved_genparm;
    ui = saved_ui;
    mode_index = 0;
    mode_end_code = 0;
    kill_flag = 0;
    error_number = 0;
    for (int c = 0; c < max_mix1_channels; c++) mix1_channel_freq[c] = -1.0f;
    // Leave the folder before it is removed; the error_code overload keeps a failed removal from
    // throwing.
    std::filesystem::current_path(old);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The spectrum arrays the graph reads, for fft1_size bins on the screen.
  void size_spectrum_arrays()
  {
    // The pointers are taken after assign, since assign may move the storage.
    sum.assign(fft1_size, 1.0f);
    scale.assign(fft1_size, 1.0f);
    prev.assign(screen_width, 0);
    wide_spectrum_sum = sum.data();
    wide_spectrum_scale = scale.data();
    wide_prev_y = prev.data();
  }
  // The latched mouse at (x, y).
  static void put_mouse(int x, int y)
  {
    mouse_x = x;
    mouse_y = y;
    new_mouse_x = x;
    new_mouse_y = y;
  }
  static int centre_x(int area)
  {
    // Areas count from 1 and the button array from 0: area 7 is element 6.
    return (wide_graph_buttons[area - 1].x1 + wide_graph_buttons[area - 1].x2) / 2;
  }
  static int centre_y(int area)
  {
    return (wide_graph_buttons[area - 1].y1 + wide_graph_buttons[area - 1].y2) / 2;
  }
  // A left press at (x, y) and its release, as Wdsp runs them.
  static void left_click(int x, int y)
  {
    put_mouse(x, y);
    left_button_state = 1;
    wide_graph_press();
    // The press has to claim an area, because mouse_callback is called next. A failure here ends
    // only this helper, not the test.
    ASSERT_NE(current_mouse_area.load(), 0);
    mouse_callback();
    left_button_state = 2;
    // The first callback may already have ended the press, so the release is passed on only while
    // an area is still held.
    if (current_mouse_area.load() != 0) mouse_callback();
  }
  // The column of frequency f.
  static int column_of(float f)
  {
    // Adding 0.5 rounds to the nearest column: with first pixel 32, 1440 Hz and 10 Hz per pixel,
    // 3000 Hz gives 188.
    return int(wide_first_pixel + (f - wide_first_freq) / wide_hz_per_pixel + 0.5f);
  }
  // Rows are stored from the highest y down: at height 480, y = 480 is row 0 and y = 1 is row 479.
  static uint8_t pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
};

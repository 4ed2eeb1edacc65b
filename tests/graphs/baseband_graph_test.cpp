// The baseband graph in a receive run on a 640 x 480 picture: its buttons,
// drags and entries change the settings they name at the next narrowband
// restart and its file keeps them; damaged files start cleanly; the
// spectrum, waterfall, info row and markers of a synthetic tone are drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/memory.h"
#include "frame/run_cells.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/baseband_graph_draw.h"
#include "graphs/screen_thread.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/third_fft.h"
#include "tests/rxchain/rx_settings.h"
#include "tests/graphs/gif_check.h"
#include "tests/scratch_dir.h"

namespace {

constexpr double two_pi = 6.283185307179586;

struct BasebandGraph : ::testing::Test {
  scratch_dir scratch;
  genparm_record saved_genparm{};
  user_interface saved_ui{};
  void SetUp() override
  {
    saved_genparm = genparm;
    saved_ui = ui;
    scratch.enter("tvk_bgraph");
    kill_flag = 0;
    set_rx_test_settings();
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_bytes = 2;
    ui.rx_min_da_bytes = 1;
    genparm.first_fft_storage_time = 5;
    mode_index = mode_ssb;
    bfo_mode = 1;
    // The picture first: the run's start writes its warnings on it.
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    lay_out_wide_graph();
    clear_screen_requests();
    reset_mouse();
    for (int n = 0; n < thread_count; n++) {
      thread_command[n] = 0;
      thread_status[n] = 0;
    }
    narrowband_state = -1;
    bg = baseband_graph_record{};
    start();
  }
  void TearDown() override
  {
    free_receive_buffers();
    free_baseband_buffers();
    mode_index = 0;
    bfo_mode = 1;
    coherent_mode = 0;
    det_channels = 1;
    output_shaping = 0;
    delayed_output = xy_output = 0;
    output_bytes = 2;
    output_channels = 1;
    notch_count = notch_selected = 0;
    bg = baseband_graph_record{};
    bg_shown = 0;
    bg_slot = -1;
    narrowband_state = -1;
    narrowband_restarts = 0;
    numeric_entry_box.state = numeric_entry_closed;
    numeric_entry_box.on_done = nullptr;
    current_mouse_area = 0;
    mouse_callback = nullptr;
    reset_mouse();
    clear_screen_objects();
    clear_screen_requests();
    for (int c = 0; c < max_mix1_channels; c++) mix1_channel_freq[c] = -1.0f;
    for (int n = 0; n < thread_count; n++) {
      thread_command[n] = 0;
      thread_status[n] = 0;
    }
    // The wide graph and the run's sizes as a test without a run finds them.
    waterfall_memory = free_if_allocated(waterfall_memory);
    waterfall_lines = -1;
    wide_graph_shown = 0;
    wide_spectrum_sum = nullptr;
    wide_spectrum_scale = nullptr;
    wide_prev_y = nullptr;
    wg = wide_graph_record{};
    timf3_sampling_speed = 0;
    signal_freq_min = 0.0f;
    signal_freq_max = 0.0f;
    genparm = saved_genparm;
    ui = saved_ui;
    error_number = 0;
    kill_flag = 0;
    scratch.leave();
  }
  // The run's start of the graph: the file if there is one, the layout.
  static void start()
  {
    clear_screen_objects();
    init_baseband_graph();
    ASSERT_EQ(error_number.load(), 0);
    ASSERT_EQ(bg_shown, 1);
  }
  // What Ndsp does at a narrowband restart.
  static void restart()
  {
    apply_baseband_settings();
    make_baseband_graph(1);
    ASSERT_EQ(error_number.load(), 0);
  }
  // The record as the next start reads it from the file.
  static baseband_graph_record from_file()
  {
    baseband_graph_record now = bg;
    bg = baseband_graph_record{};
    EXPECT_EQ(load_graph_parameters(graph_bg), 1);
    baseband_graph_record read = bg;
    bg = now;
    return read;
  }
  static const button_rect& area(int a) { return baseband_graph_buttons[a - 1]; }
  static void put_mouse(int x, int y)
  {
    mouse_x = x;
    mouse_y = y;
    new_mouse_x = x;
    new_mouse_y = y;
  }
  // A press at (x, y), moves through the points given, the release there.
  static void drag(int x, int y, std::initializer_list<std::pair<int, int>> path)
  {
    put_mouse(x, y);
    left_button_state = 1;
    baseband_graph_press();
    ASSERT_NE(current_mouse_area.load(), 0);
    mouse_callback();
    for (auto [px, py] : path) {
      put_mouse(px, py);
      mouse_callback();
    }
    left_button_state = 2;
    if (current_mouse_area.load() != 0) mouse_callback();
  }
  static void click(int a)
  {
    ASSERT_GE(area(a).x1, 0) << "area " << a;
    int x = (area(a).x1 + area(a).x2) / 2, y = (area(a).y1 + area(a).y2) / 2;
    drag(x, y, {});
  }
  static uint8_t pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
  static void check_fft3()
  {
    memcheck(1, fft3_block.table, fft3_block.handle);
    EXPECT_EQ(error_number.load(), 0) << "the fft3 block's guards";
  }

  // A tone hz above the selected signal in timf3, through the third FFT
  // for n transforms.
  double phase = 0;
  void run_tone(double hz, double amplitude, int n, bool draw_lines = false)
  {
    mix1_channel_freq[0] = 1000.0f;
    timf3_read_pos = 0;
    int w = 0;
    auto write = [&](int points) {
      for (int i = 0; i < points; i++) {
        timf3[w] = float(amplitude * std::cos(-phase));
        timf3[w + 1] = float(amplitude * std::sin(-phase));
        w = (w + rf_floats) & timf3_mask;
        phase += two_pi * hz / timf3_sampling_speed;
      }
      timf3_write_pos = w;
    };
    write(fft3_size);
    for (int b = 0; b < n; b++) {
      fft3_transform_and_power();
      if (draw_lines)
        while (baseband_waterfall_line_pending()) draw_baseband_waterfall_line();
      write(fft3_new_points);
    }
  }
};

// Each button of the graph: the record key or requested setting it names
// changes at its release, the running chain sees it only after the next
// restart, and the file the restart saves keeps it.
TEST_F(BasebandGraph, EachButtonChangesItsSettingAtTheNextRestartAndTheFileKeepsIt)
{
  struct button_case {
    const char* what;
    int area;
    void (*check)(const baseband_graph_record& before, const baseband_graph_record& after);
  };
  const button_case cases[] = {
      {"spectrum range down", 5, [](auto& b, auto& a) { EXPECT_FLOAT_EQ(a.yrange, b.yrange * 2 / 3); }},
      {"spectrum range up", 6, [](auto& b, auto& a) { EXPECT_FLOAT_EQ(a.yrange, b.yrange * 1.5f); }},
      {"level down", 7, [](auto& b, auto& a) { EXPECT_FLOAT_EQ(a.yzero, b.yzero * 2 / 3); }},
      {"level up", 8, [](auto& b, auto& a) { EXPECT_FLOAT_EQ(a.yzero, b.yzero * 1.5f); }},
      // Half the bandwidth is a transform twice as long: 1.9 bins again.
      {"finer", 9, [](auto& b, auto& a) { EXPECT_FLOAT_EQ(a.bandwidth, b.bandwidth / 2); }},
      {"coarser", 10, [](auto& b, auto& a) { EXPECT_FLOAT_EQ(a.bandwidth, b.bandwidth * 2); }},
      {"oscilloscope", 11, [](auto& b, auto& a) { EXPECT_EQ(a.oscill_on, 1 - b.oscill_on); }},
      {"zoom in", 14, [](auto& b, auto& a) { EXPECT_EQ(a.pixels_per_point, b.pixels_per_point + 1); }},
      {"arrow mode", 32, [](auto& b, auto& a) { EXPECT_EQ(a.arrow_mode, (b.arrow_mode + 1) % 3); }},
      {"filter kind", 33, [](auto& b, auto& a) { EXPECT_EQ(a.filter_fir_fft, 3 - b.filter_fir_fft); }},
      {"AGC", 25, [](auto& b, auto& a) { EXPECT_EQ(a.agc_flag, (b.agc_flag + 1) & 1); }},
  };
  for (const button_case& c : cases) {
    SCOPED_TRACE(c.what);
    narrowband_state = 0;  // a signal runs: the change waits for the restart
    const baseband_graph_record before = bg;
    const int fft3_before = fft3_size, restarts = narrowband_restarts.load();
    click(c.area);
    EXPECT_EQ(current_mouse_area.load(), 0);
    EXPECT_EQ(left_button_state.load(), 0);
    EXPECT_EQ(narrowband_restarts.load(), restarts + 1);
    EXPECT_EQ(fft3_size, fft3_before) << "nothing rebuilt under the running chain";
    restart();
    c.check(before, bg);
    c.check(before, from_file());
  }
  // The finer resolution doubled the transform.
  bg.bandwidth = 2 * timf3_sampling_speed / 1024;
  restart();
  int n = fft3_size;
  narrowband_state = 0;
  click(9);
  restart();
  EXPECT_EQ(fft3_size, 2 * n);
}

// Output buttons request; the restart makes them the running settings.
TEST_F(BasebandGraph, OutputButtonsTakeEffectAtTheRestart)
{
  narrowband_state = 0;
  ASSERT_EQ(output_bytes, 1) << "output mode 0 is 8 bits";
  click(20);
  EXPECT_EQ(output_bytes, 1) << "still the running setting";
  restart();
  EXPECT_EQ(output_bytes, 2);
  EXPECT_FLOAT_EQ(output_max, 32000.0f);
  click(20);  // above the device's 2 bytes: its least, 8 bits
  restart();
  EXPECT_EQ(output_bytes, 1);
  EXPECT_FLOAT_EQ(output_max, 126.0f);
  click(17);
  EXPECT_EQ(coherent_mode, 0);
  restart();
  EXPECT_EQ(coherent_mode, 1);
  EXPECT_EQ(det_channels, 2) << "coherent mode 1 needs two channels";
  EXPECT_EQ(output_channels, 2);
  // Coherent mode 1 on a one-channel device falls back to off.
  ui.rx_max_da_channels = 1;
  restart();
  EXPECT_EQ(coherent_mode, 0);
  // The shaping box only where there is a BFO; three presses come round.
  ASSERT_GE(area(16).x1, 0);
  for (int k : {1, 2, 0}) {
    click(16);
    EXPECT_EQ(output_shaping, k);
    restart();
  }
}

// Without a signal the change is applied and laid out at once.
TEST_F(BasebandGraph, WithoutASignalAChangeIsLaidOutAtOnce)
{
  ASSERT_EQ(narrowband_state.load(), -1);
  int n = fft3_size;
  click(9);
  EXPECT_EQ(fft3_size, 2 * n);
  EXPECT_EQ(from_file().bandwidth, bg.bandwidth);
}

TEST_F(BasebandGraph, DraggingAnEdgeMovesItAndTheLayoutKeepsItsLimits)
{
  const int L = text_grid.line_height;
  bg.ybottom = 470;
  restart();
  int y = area(2).y1 + 1, x = (bg.xleft + bg.xright) / 2;
  // The edge goes to the pointer's row.
  drag(x, y, {{x, y - 20}});
  EXPECT_EQ(bg.ybottom, y - 20);
  EXPECT_EQ(from_file().ybottom, y - 20);
  // The bottom can't come nearer than 8 lines to the border.
  drag(x, area(2).y1 + 1, {{x, bg.yborder}});
  EXPECT_EQ(bg.ybottom, bg.yborder + 8 * L);
  EXPECT_EQ(error_number.load(), 0);
}

// Each edge and the divider go to the pointer and stay there after the
// layout and in the file.
TEST_F(BasebandGraph, EachEdgeAndTheDividerFollowTheirDrag)
{
  struct edge_case {
    const char* what;
    int area, dx, dy;
    int32_t baseband_graph_record::*field;
    bool vertical;
  };
  const edge_case cases[] = {
      {"top", 1, 0, 10, &baseband_graph_record::ytop, true},
      {"left", 3, 10, 0, &baseband_graph_record::xleft, false},
      {"right", 4, -10, 0, &baseband_graph_record::xright, false},
      {"divider", 28, 0, 5, &baseband_graph_record::yborder, true},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.what);
    const button_rect& r = area(c.area);
    int x = c.vertical ? (bg.xleft + bg.xright) / 2 : (r.x1 + r.x2) / 2;
    int y = c.vertical ? (r.y1 + r.y2) / 2 : (bg.ytop + bg.ybottom) / 2;
    int to = c.vertical ? y + c.dy : x + c.dx;
    drag(x, y, {{x + c.dx, y + c.dy}});
    EXPECT_EQ(bg.*(c.field), to);
    EXPECT_EQ(from_file().*(c.field), to);
    EXPECT_EQ(error_number.load(), 0);
  }
}

// The filter markers follow their drag; a flat marker dragged to or past
// the left edge leaves one bin, never a wider filter.
TEST_F(BasebandGraph, DraggingTheFlatMarkerToTheLeftEdgeLeavesOneBin)
{
  struct edge_case {
    const char* what;
    int x;
  };
  const int first = bg_x_first;
  const edge_case cases[] = {{"the first column", first}, {"left of the graph", 0}, {"just left", first - 3}};
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.what);
    bg.filter_flat = 1200;
    restart();
    ASSERT_GT(flat_bins, 1);
    int y = (bg_graph_top + bg_bands[0]) / 2;
    drag(flat_marker_x, y, {{c.x, y}});
    EXPECT_EQ(flat_bins, 1);
    EXPECT_FLOAT_EQ(bg.filter_flat, fft3_bin_width);
    EXPECT_FLOAT_EQ(from_file().filter_flat, fft3_bin_width) << "saved at the release";
  }
}

// The BFO marker at scale 1 sits at the column of its frequency above
// the signal's; dragged k columns right of the centre, it is k bins.
TEST_F(BasebandGraph, DraggingTheBfoMarkerSetsTheBfoFrequency)
{
  ASSERT_EQ(bg.pixels_per_point, 1);
  const int centre = bg_x_first + fft3_size / 2 - fft3_first_bin;
  const int y1 = (bg_bands[1] + bg_bands[2]) / 2, y2 = (bg_bands[2] + bg_bands[3]) / 2;
  int x = bfo_marker_x[0].load();
  ASSERT_GE(x, bg_x_first);
  drag(x, y1, {{centre + 40, y1}});
  EXPECT_FLOAT_EQ(bg.bfo_freq, 40 * fft3_bin_width);
  EXPECT_EQ(bfo_marker_x[0].load(), centre + 40);
  EXPECT_EQ(pixel(centre + 40, y1), 12);
  EXPECT_EQ(pixel(x, y1), 0) << "the old marker erased";
  // The 0.1 marker moves the BFO ten times as far.
  drag(bfo_marker_x[1].load(), y2, {{centre + 3, y2}});
  EXPECT_FLOAT_EQ(bg.bfo_freq, 30 * fft3_bin_width);
  EXPECT_FLOAT_EQ(from_file().bfo_freq, bg.bfo_freq);
}

// The gain bar dragged far above and below the spectrum stays inside it:
// 10^4 at the top, 10^-4 at the bottom, and its save area holds.
TEST_F(BasebandGraph, TheGainBarStaysInsideTheSpectrumArea)
{
  const int x = bg.xleft + text_grid.advance + 2;
  int y = (bg_graph_top + bg_graph_bottom) / 2;
  drag(x, y, {{x, 0}});
  EXPECT_EQ(gain_bar_y, bg_graph_top);
  double mid = (bg_graph_top + bg_graph_bottom) / 2;
  double top_gain = std::pow(10.0, 8 * (mid - bg_graph_top) / (bg_graph_bottom - bg_graph_top));
  EXPECT_NEAR(std::log10(bg.output_gain), std::log10(top_gain), 1e-5);
  EXPECT_NEAR(std::log10(bg.output_gain), 4, 0.1);
  check_fft3();
  drag(x, gain_bar_y + 1, {{x, screen_height - 1}});
  EXPECT_EQ(gain_bar_y, bg_graph_bottom);
  EXPECT_NEAR(std::log10(bg.output_gain), -4, 0.1);
  check_fft3();
  // A file gain far off the bar is drawn at its end too.
  bg.output_gain = 1e30f;
  restart();
  EXPECT_EQ(gain_bar_y, bg_graph_top);
  check_fft3();
}

// The S-meter's power scale is the baseband stage's, of which the
// waterfall's is 20 / "Waterfall avgnum" times.
TEST_F(BasebandGraph, TheSMeterTakesTheBasebandPowerScale)
{
  ASSERT_GT(bg.waterfall_avgnum, 0);
  EXPECT_FLOAT_EQ(smeter_scale * 20 / float(bg.waterfall_avgnum), bbwf_scale);
  EXPECT_LT(smeter_scale, 1e-3f) << "the transforms' sizes divide it";
}

// The entries: limits of typed values, and values a start would reject.
TEST_F(BasebandGraph, EntriesLimitWhatIsTyped)
{
  struct entry_case {
    const char* what;
    int area;
    int typed;
    bool (*holds)();
  };
  const entry_case cases[] = {
      {"waterfall average 0", 31, 0, [] { return bg.waterfall_avgnum == 1; }},
      {"waterfall average -5", 31, -5, [] { return bg.waterfall_avgnum == 1; }},
      {"delay 0", 23, 0, [] { return bg.delay_points == 1; }},
      {"delay 5000", 23, 5000, [] { return bg.delay_points == 999; }},
      {"attack 12", 26, 12, [] { return bg.agc_attack == 9; }},
      {"release -3", 27, -3, [] { return bg.agc_release == 0; }},
  };
  bg.agc_flag = requested_output.agc = 1;
  restart();
  for (const entry_case& c : cases) {
    SCOPED_TRACE(c.what);
    click(c.area);
    ASSERT_NE(numeric_entry_box.on_done, nullptr);
    numeric_entry_box.integer_result = c.typed;
    numeric_entry_box.on_done();
    numeric_entry_box.state = numeric_entry_closed;
    current_mouse_area = 0;
    EXPECT_TRUE(c.holds());
  }
  // The next start keeps what was saved, and the other keys with it.
  bg.delay_points = 77;
  bg.waterfall_avgnum = 0;
  click(31);
  numeric_entry_box.integer_result = 0;
  numeric_entry_box.on_done();
  numeric_entry_box.state = numeric_entry_closed;
  current_mouse_area = 0;
  start();
  EXPECT_EQ(bg.waterfall_avgnum, 1);
  EXPECT_EQ(bg.delay_points, 77) << "the file was not thrown away";
}

// Typed into an area's entry and completed, as the entry box does it.
static void type_into(int a, int value)
{
  const button_rect& r = baseband_graph_buttons[a - 1];
  ASSERT_GE(r.x1, 0) << "area " << a;
  mouse_x = new_mouse_x = (r.x1 + r.x2) / 2;
  mouse_y = new_mouse_y = (r.y1 + r.y2) / 2;
  left_button_state = 1;
  baseband_graph_press();
  left_button_state = 2;
  mouse_callback();
  ASSERT_NE(numeric_entry_box.on_done, nullptr);
  numeric_entry_box.integer_result = value;
  numeric_entry_box.on_done();
  numeric_entry_box.on_done = nullptr;
  numeric_entry_box.state = numeric_entry_closed;
  current_mouse_area = 0;
}

// A notch's position is at most 999 and a negative width deletes it, the
// later notches moving down; in AM "Filter shift" -5000 is stored as -999.
TEST_F(BasebandGraph, NotchEntriesAndTheAmFilterShift)
{
  ASSERT_EQ(bg.filter_fir_fft, 1);
  notch_count = 2;
  notch_pos[1] = 100;
  notch_pos[2] = 200;
  notch_width[2] = 7;
  notch_selected = 1;
  type_into(36, 5000);
  EXPECT_EQ(notch_pos[1], 999);
  type_into(37, -1);
  EXPECT_EQ(notch_count, 1);
  EXPECT_EQ(notch_pos[1], 200);
  EXPECT_EQ(notch_width[1], 7);
  EXPECT_LE(notch_selected, notch_count);
  mode_index = mode_am;
  bfo_mode = 0;
  restart();
  type_into(34, -5000);
  EXPECT_EQ(bg.filter_shift, -999);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(BasebandGraph, NotchNumberAddsSelectsAndRemoves)
{
  struct notch_case {
    int count, typed, count_after, selected;
  };
  const notch_case cases[] = {
      {0, 0, 0, 0},  // 0 removes every notch
      {3, 0, 0, 0},  {3, 2, 3, 2},  // an existing one is selected
      {3, 7, 4, 4},                 // a new one, the last
      {9, 10, 9, 9},                // no tenth notch: the ninth is selected
  };
  for (const notch_case& c : cases) {
    SCOPED_TRACE(c.typed);
    notch_count = c.count;
    numeric_entry_box.integer_result = c.typed;
    notch_number_entered();
    EXPECT_EQ(notch_count, c.count_after);
    EXPECT_EQ(notch_selected, c.selected);
  }
}

// A file with values that reach logarithms, divisions and int casts
// starts and draws (the sanitizers stop at undefined behaviour), and the
// other keys of the file are kept.
TEST_F(BasebandGraph, ADamagedFileStartsAndDraws)
{
  struct file_case {
    const char* what;
    void (*spoil)();
    void (*check)();
  };
  const file_case cases[] = {
      {"yzero 0", [] { bg.yzero = 0; }, [] { EXPECT_FLOAT_EQ(bg.yzero, 1.0f); }},
      // The default, as near as the gain bar's rows come to it.
      {"output gain 0", [] { bg.output_gain = 0; },
       [] { EXPECT_NEAR(std::log10(bg.output_gain), std::log10(5000.0), 0.2); }},
      {"tiny bandwidth", [] { bg.bandwidth = 1e-30f; },
       [] {
         EXPECT_LE(fft3_size, 65536);
         EXPECT_TRUE(std::isfinite(bg.bandwidth));
       }},
      {"pixels/point 32", [] { bg.pixels_per_point = 32; }, [] { EXPECT_LE(bg.pixels_per_point, 16); }},
      {"huge filter", [] { bg.filter_flat = 1e30f; }, [] { EXPECT_LE(flat_bins, fft3_size / 2); }},
      {"huge BFO", [] { bg.bfo_freq = 1e30f; },
       [] { EXPECT_EQ(bfo_marker_x[0].load(), bg_x_last); }},
      {"huge waterfall gain", [] { bg.waterfall_gain = 1e30f; }, [] { EXPECT_FLOAT_EQ(bg.waterfall_gain, 1e30f); }},
      {"AGC attack 99", [] { bg.agc_attack = 99; }, [] { EXPECT_EQ(bg.agc_attack, 9); }},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_bg_defaults();
    bg.delay_points = 55;
    c.spoil();
    ASSERT_EQ(save_graph_parameters(graph_bg), 1);
    start();
    EXPECT_EQ(bg.delay_points, 55) << "the other keys are kept";
    c.check();
    // Draw a tone through everything.
    run_tone(200, 100, 4);
    restart_baseband_waterfall();
    make_baseband_waterfall_line();
    while (baseband_waterfall_line_pending()) draw_baseband_waterfall_line();
    draw_baseband_spectrum();
    redraw_baseband_waterfall();
    show_baseband_info(1);
    EXPECT_EQ(error_number.load(), 0);
    check_fft3();
  }
}

// The picture of a tone 40 bins above the signal: the spectrum peaks in
// its column, the waterfall shows it, and a GIF dump holds the picture
// with the info row, gain bar, level marker, wheel step, stamps, scale,
// oscilloscope, BFO markers and a LIMIT line.
TEST_F(BasebandGraph, ASyntheticToneIsDrawnAndDumped)
{
  // A bandwidth that asks for more than 65536 points draws a LIMIT line.
  screen_clear();
  bg.bandwidth = 2 * timf3_sampling_speed / 200000;
  bg.oscill_on = 1;
  bg.arrow_mode = 2;
  bg.waterfall_avgnum = 1;
  bg.ytop = 250;
  bg.yborder = 340;
  bg.ybottom = 470;
  restart();
  EXPECT_LE(fft3_size, 65536);
  const int cw = text_grid.advance;
  int limit_pixels = 0;
  for (int x = bg.xleft + 5 * cw; x < bg.xleft + 10 * cw; x++)
    for (int y = bg.yborder; y < bg.yborder + text_grid.line_height; y++) limit_pixels += pixel(x, y) == 15;
  EXPECT_GT(limit_pixels, 10) << "LIMIT";
  // Back to a small transform for the picture.
  bg.bandwidth = 2 * timf3_sampling_speed / 1024;
  restart();
  const int L = text_grid.line_height;
  const double hz = 40 * fft3_bin_width;
  restart_baseband_waterfall();
  // One waterfall line per transform, drawn as it comes.
  run_tone(hz, 100, 2 * L + 4, true);
  draw_baseband_spectrum();
  show_baseband_info(1);
  show_wheel_step();
  output_peak = output_max / 2;
  draw_output_level();
  draw_baseband_scale();
  // Half a second of tone and more since the oscilloscope's position.
  bg_scope_pos = 0;
  ASSERT_TRUE(bg_scope_due());
  draw_bg_oscilloscope();
  EXPECT_EQ(bg_scope_pos.load(), bg_scope_offset) << "advanced by the stretch";
  // The spectrum's highest point is the tone's column.
  const int tone_x = bg_x_first + fft3_size / 2 + 40 - fft3_first_bin;
  int best_x = -1, best_y = screen_height;
  for (int x = bg_x_first; x < bg_x_last - 1; x++)
    if (fft3_spectrum_y[x] < best_y) {
      best_y = fft3_spectrum_y[x];
      best_x = x;
    }
  EXPECT_NEAR(best_x, tone_x, 1);
  EXPECT_EQ(pixel(best_x, best_y), 15);
  // The waterfall's row above the restart row is brighter at the tone.
  int row = wf_line_row + 1;
  int far = tone_x - 60;
  EXPECT_GT(pixel(tone_x, row), pixel(far, row)) << "tone colour vs. noise colour";
  // The first stamp came with line 2 lh + 1.
  EXPECT_LT(wf_stamps[0].y, 10000);
  EXPECT_EQ(wf_stamps[0].text[2], '.');
  // Arrow mode 2: an arrow key moves the BFO and its markers.
  mix1_channel_freq[0] = 1000.0f;
  signal_freq_min = 0.0f;
  signal_freq_max = 1e6f;
  float bfo = bg.bfo_freq;
  bg.mouse_wheel_step = 0;
  step_signal_frequency(1);
  // One step is a 32nd of a first-FFT bin; the BFO goes the other way.
  EXPECT_FLOAT_EQ(bg.bfo_freq, bfo - fft1_bin_width / 32);
  int y1 = (bg_bands[1] + bg_bands[2]) / 2;
  EXPECT_EQ(pixel(bfo_marker_x[0].load(), y1), 12);
  EXPECT_EQ(error_number.load(), 0);
  check_fft3();
  expect_screen_gif("baseband.gif");
  // TARVIK_KEEP_GIF names a copy to look at.
  if (const char* keep = std::getenv("TARVIK_KEEP_GIF")) expect_screen_gif(keep);
}

// A zero power sum draws at the bottom, and after a layout (no sums yet)
// the spectrum draws nothing.
TEST_F(BasebandGraph, AZeroPointDrawsAtTheBottomAndAnEmptyAverageNothing)
{
  std::fill(fft3_power_avg, fft3_power_avg + bg_points, 1e6f);
  screen_clear();
  draw_baseband_spectrum();
  EXPECT_EQ(fft3_spectrum_y[bg_x_first + 10], bg_graph_bottom) << "no transform yet: nothing drawn";
  fft3_avg_count = 1;
  fft3_power_avg[10] = 0;
  draw_baseband_spectrum();
  // With one column per point, column i shows point i + 1.
  const int x = bg_x_first + 9;
  EXPECT_EQ(fft3_spectrum_y[x], bg_graph_bottom);
  EXPECT_LT(fft3_spectrum_y[x - 5], bg_graph_bottom);
}

// A relayout that narrows and lowers the waterfall while lines arrive:
// the screen thread restarts it before the next line, and the picture
// holds only the new line.
TEST_F(BasebandGraph, ARelayoutRestartsTheWaterfallBeforeTheNextLine)
{
  bg.ytop = 100;
  bg.yborder = 300;
  bg.ybottom = 470;
  restart();
  for (int i = 0; i < bg_points; i++) fft3_power_acc[i] = 1e9f;
  for (int k = 0; k < 150; k++) {
    make_baseband_waterfall_line();
    while (baseband_waterfall_line_pending()) draw_baseband_waterfall_line();
  }
  ASSERT_GT(wf_show_index, 0);
  // Narrower and lower.
  bg.xright = bg.xleft + 300;
  bg.yborder = bg.ytop + 60;
  restart();
  for (int i = 0; i < bg_points; i++) fft3_power_acc[i] = 1e9f;
  make_baseband_waterfall_line();
  for (int pass = 0; pass < 4; pass++) screen_pass();
  EXPECT_EQ(wf_line_row, wf_restart_row - 1) << "the new line went to the restart row";
  EXPECT_FALSE(baseband_waterfall_line_pending());
  int lines = 0;
  for (int i = 0; i < wf_size; i += bg_x_width) lines += wf_picture[i] != -32768;
  EXPECT_EQ(lines, 1);
  check_fft3();
}

// A layout made while the item-6 redraw waits in a pause ends the redraw:
// no rows of the old layout are drawn after it.
TEST_F(BasebandGraph, ARedrawPausedByALayoutEnds)
{
  struct pause_case {
    bool layout_meanwhile;
    bool low_rows_drawn;
  };
  const pause_case cases[] = {{true, false}, {false, true}};
  for (const pause_case& c : cases) {
    SCOPED_TRACE(c.layout_meanwhile);
    bg.ytop = 100;
    bg.yborder = 400;
    bg.ybottom = 470;
    bg.waterfall_gain = 1;
    bg.waterfall_zero = 20;
    restart();
    restart_baseband_waterfall();
    for (int i = 0; i < wf_size; i++) wf_picture[i] = 400;  // 20 dB above the zero: a colour
    screen_clear();
    thread_command[THREAD_SCRE] = THRCMD_PAUSE;
    thread_status[THREAD_SCRE] = THRSTAT_RUNNING;
    bool layout = c.layout_meanwhile;
    std::thread pauser([layout] {
      while (thread_status[THREAD_SCRE].load() != THRSTAT_PAUSED) std::this_thread::yield();
      if (layout) bg_layouts.fetch_add(1);
      thread_command[THREAD_SCRE] = THRCMD_RUN;
    });
    redraw_baseband_waterfall();
    pauser.join();
    const int x = bg_x_first + 50;
    EXPECT_NE(pixel(x, wf_line_row + 10), 0) << "drawn before the pause";
    EXPECT_EQ(pixel(x, bg.yborder - 2) != 0, c.low_rows_drawn);
    thread_command[THREAD_SCRE] = 0;
    thread_status[THREAD_SCRE] = 0;
  }
}

// A waterfall lower than 2.5 lines shows none of its boxes; the help of a
// spot is the page of its area.
TEST_F(BasebandGraph, ALowWaterfallShowsNoBoxesAndHelpFindsTheAreas)
{
  struct help_case {
    int area, page;
  };
  for (help_case h : {help_case{5, 35}, {9, 39}, {24, 63}, {32, 319}, {33, 88}, {29, 64}}) {
    const button_rect& a = area(h.area);
    EXPECT_EQ(baseband_graph_help_number((a.x1 + a.x2) / 2, (a.y1 + a.y2) / 2), h.page) << h.area;
  }
  EXPECT_EQ(baseband_graph_help_number(bg_x_first + 20, bg_graph_top + 5), 34);
  const int L = text_grid.line_height;
  bg.yborder = bg.ytop + 2 * L + 2;
  restart();
  ASSERT_LE(bg.yborder - bg.ytop, 2.5 * L + 2);
  screen_clear();
  show_baseband_info(1);
  const button_rect& r = area(29);
  int lit = 0;
  for (int x = r.x1; x <= r.x2; x++) lit += pixel(x, r.y2) != 0;
  EXPECT_EQ(lit, 0) << "no waterfall zero box";
}

}  // namespace

namespace {

// 16-bit output has full scale 32000 where 8-bit output has 126: the
// output gain is 256 times larger for it, so that a detected signal plays
// at the same share of full scale whatever the sample width. That holds
// for the FM detector's phase output as for the amplitude detectors; with
// it missing an FM carrier played 48 dB below the other modes.
TEST(OutputGain, SixteenBitOutputHas256TimesTheGainInEveryDetectorMode)
{
  const genparm_record saved_genparm = genparm;
  const user_interface saved_ui = ui;
  set_rx_test_settings();
  const int saved_mode = mode_index.load(), saved_coherent = coherent_mode, saved_bytes = output_bytes;
  const int saved_fft3 = fft3_size;
  const float saved_gain = bg.output_gain, saved_factor = output_gain_factor.load();
  fft3_size = 256;
  bg.output_gain = 5;
  struct detector_case {
    const char* name;
    int mode;
    int coherent;
  } cases[] = {
      {"CW", 1, 0}, {"SSB", 3, 0}, {"FM", mode_fm, 0}, {"FM coherent", mode_fm, 2}, {"AM", mode_am, 0}};
  for (const detector_case& c : cases) {
    SCOPED_TRACE(c.name);
    mode_index = c.mode;
    coherent_mode = c.coherent;
    output_bytes = 1;
    set_output_gain_factor();
    const float eight = output_gain_factor.load();
    output_bytes = 2;
    set_output_gain_factor();
    const float sixteen = output_gain_factor.load();
    ASSERT_GT(eight, 0);
    EXPECT_FLOAT_EQ(sixteen / eight, 256.0f);
  }
  mode_index = saved_mode;
  coherent_mode = saved_coherent;
  output_bytes = saved_bytes;
  fft3_size = saved_fft3;
  bg.output_gain = saved_gain;
  output_gain_factor = saved_factor;
  genparm = saved_genparm;
  ui = saved_ui;
}

}  // namespace

// The wide graph's file and layout, its zoom and buttons, and the mouse
// selection of signals within the selectable range.
#include "tests/graphs/wide_graph_fixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "graphs/baseband_filter.h"
#include "interference/afc_graph.h"
#include "tests/eventually.h"

namespace {

using WideGraphLayout = WideGraphRun;

TEST_F(WideGraphLayout, NoFileGivesTheFullSpanAndTheSelectableRange)
{
  init_wide_graph();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(wg.check, wg_check_stamp);
  // 592 columns of one bin each from bin (1024 - 592) / 3.
  EXPECT_EQ(wg.xleft, 0);
  EXPECT_EQ(wg.xright, 639);
  EXPECT_EQ(wg.pixels_per_xpoint, 1);
  EXPECT_EQ(wg.xpoints, 592);
  EXPECT_EQ(wg.first_xpoint, 144);
  EXPECT_EQ(wide_pixels.load(), 592);
  EXPECT_EQ(wide_first_pixel.load(), 32);
  EXPECT_EQ(wide_last_pixel.load(), 623);
  EXPECT_FLOAT_EQ(wide_hz_per_pixel.load(), 10.0f);
  EXPECT_FLOAT_EQ(wide_first_freq.load(), 1440.0f);
  // One bin inside the shown and the processed range.
  EXPECT_FLOAT_EQ(signal_freq_min.load(), 1450.0f);
  EXPECT_FLOAT_EQ(signal_freq_max.load(), 7350.0f);
  EXPECT_EQ(screen_object_count.load(), 1);
  EXPECT_EQ(screen_objects[0].type.load(), screen_type_wide_graph);
  // The axis the network markers are placed on.
  wide_graph_axis axis{};
  ASSERT_EQ(wide_graph_frequency_axis(&axis), 1);
  EXPECT_EQ(axis.left, 32);
  EXPECT_EQ(axis.right, 623);
  EXPECT_DOUBLE_EQ(axis.left_hz, 1440.0);
  EXPECT_DOUBLE_EQ(axis.hz_per_pixel, 10.0);
  // The layout saved the file: a second start reads the same record.
  wide_graph_record first = wg;
  wg = wide_graph_record{};
  clear_screen_objects();
  init_wide_graph();
  EXPECT_EQ(wg.first_xpoint, first.first_xpoint);
  EXPECT_EQ(wg.spek_avgnum, first.spek_avgnum);
  EXPECT_EQ(wg.yborder, first.yborder);
}

TEST_F(WideGraphLayout, TooSmallFirstFftGivesNoGraph)
{
  fft1_size = 16;
  init_wide_graph();
  EXPECT_EQ(mode_end_code.load(), -3);
  EXPECT_EQ(screen_object_count.load(), 0);
}

// Values a damaged or hand-edited file may hold: the layout must neither
// hang nor divide by zero, and each bad level takes its default.
TEST_F(WideGraphLayout, FileValuesOutOfRangeAreReplaced)
{
  struct bad_case {
    const char* name;
    void (*spoil)();
    void (*check)();
  };
  const bad_case cases[] = {
      {"yrange huge", [] { wg.yrange = 1e20f; }, [] { EXPECT_FLOAT_EQ(wg.yrange, 32768.0f); }},
      {"yrange 1", [] { wg.yrange = 1.0f; }, [] { EXPECT_FLOAT_EQ(wg.yrange, 32768.0f); }},
      {"yzero 0", [] { wg.yzero = 0.0f; }, [] { EXPECT_FLOAT_EQ(wg.yzero, 1.0f); }},
      {"yzero tiny", [] { wg.yzero = 1e-30f; }, [] { EXPECT_FLOAT_EQ(wg.yzero, 1.0f); }},
      {"gain 0", [] { wg.wat_db_gain = 0.0f; }, [] { EXPECT_FLOAT_EQ(wg.wat_db_gain, 0.01f); }},
      {"avg1num 9", [] { wg.avg1num = 9; }, [] { EXPECT_EQ(wg.avg1num, 5); }},
      {"waterfall avgnum 0", [] { wg.waterfall_avgnum = 0; },
       [] { EXPECT_GE(wg.waterfall_avgnum, wg.avg1num); }},
      {"spek avgnum huge", [] { wg.spek_avgnum = 100000; },
       [] { EXPECT_LE(wg.spek_avgnum / wg.avg1num, max_fft1_sumsq - 1); }},
      {"first xpoint past the end", [] { wg.first_xpoint = 5000; }, [] { EXPECT_EQ(wg.first_xpoint, 144); }},
      {"border outside", [] { wg.yborder = wg.ybottom + 5; },
       [] { EXPECT_EQ(wg.yborder, int(0.2 * screen_height)); }},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_screen_objects();
    wg = wide_graph_record{};
    init_wide_graph();
    c.spoil();
    ASSERT_EQ(save_graph_parameters(graph_wg), 1);
    wg = wide_graph_record{};
    clear_screen_objects();
    init_wide_graph();
    EXPECT_EQ(error_number.load(), 0);
    c.check();
    EXPECT_TRUE(std::isfinite(db_per_pixel));
    EXPECT_TRUE(std::isfinite(spectrum_scale) && spectrum_scale > 0);
  }
}

// Each press of a level button acts once, at its release; many presses
// keep yrange and yzero finite and the layout ends.
TEST_F(WideGraphLayout, LevelButtonsStayWithinTheirLimits)
{
  init_wide_graph();
  for (int i = 0; i < 40; i++) left_click(centre_x(7), centre_y(7));
  EXPECT_TRUE(std::isfinite(wg.yrange));
  EXPECT_LE(wg.yrange, 1e10f);
  for (int i = 0; i < 60; i++) left_click(centre_x(6), centre_y(6));
  EXPECT_GE(wg.yrange, 1.01f);
  for (int i = 0; i < 60; i++) left_click(centre_x(9), centre_y(9));
  EXPECT_LE(wg.yzero, 1e10f);
  for (int i = 0; i < 60; i++) left_click(centre_x(8), centre_y(8));
  EXPECT_GE(wg.yzero, 1e-10f);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(current_mouse_area.load(), 0);
}

// The spectrum's bottom row stands for the level yzero: the up arrow
// (area 8) lowers that level by a fifth of the dB range shown, so every
// signal is drawn higher and weaker levels come into view at the bottom;
// the down arrow (area 9) raises it by 0.18 of the range. Each one's help
// page says which way the spectrum goes.
TEST_F(WideGraphLayout, TheLevelArrowsMoveTheSpectrumTheWayTheirHelpSays)
{
  init_wide_graph();
  const std::string help = std::string(TARVIK_SOURCE_DIR) + "/data/help.tvk";
  struct arrow_case {
    int area;
    double range_part;  // of the dB range, added to the bottom level
    const char* words;
  } cases[] = {{8, -0.2, "moves the spectrum up"}, {9, 0.18, "moves the spectrum down"}};
  for (const arrow_case& c : cases) {
    SCOPED_TRACE(c.area);
    const double bottom_db = 20 * std::log10(double(wg.yzero));
    const double range_db = 20 * std::log10(double(wg.yrange));
    left_click(centre_x(c.area), centre_y(c.area));
    EXPECT_NEAR(20 * std::log10(double(wg.yzero)) - bottom_db, c.range_part * range_db, 1e-3 * range_db);
    numbered_text t;
    read_numbered_text(help.c_str(), wide_graph_help_number(c.area, 0), help_file_version, &t);
    std::string all;
    for (const std::string& line : t.lines) all += line + " ";
    EXPECT_NE(all.find(c.words), std::string::npos) << all;
  }
}

TEST_F(WideGraphLayout, ZoomKeepsTheChosenEndOfTheSpan)
{
  init_wide_graph();
  int upper = wg.first_xpoint + wg.xpoints;
  left_click(centre_x(11), centre_y(11));  // zoom in, upper end kept
  EXPECT_EQ(wg.pixels_per_xpoint, 2);
  EXPECT_FLOAT_EQ(wide_hz_per_pixel.load(), 5.0f);
  EXPECT_EQ(wg.first_xpoint + wg.xpoints, upper);
  left_click(centre_x(10), centre_y(10));  // zoom out, upper end kept
  EXPECT_EQ(wg.pixels_per_xpoint, 1);
  EXPECT_EQ(wg.first_xpoint + wg.xpoints, upper);
  int lower = wg.first_xpoint;
  left_click(centre_x(13), centre_y(13));  // zoom out, lower end kept
  EXPECT_EQ(wg.xpoints_per_pixel, 2);
  EXPECT_EQ(wg.xpoints, 2 * wide_pixels.load());
  EXPECT_LE(wg.first_xpoint + wg.xpoints, fft1_size);
  lower = wg.first_xpoint;
  left_click(centre_x(12), centre_y(12));  // zoom in, lower end kept
  EXPECT_EQ(wg.first_xpoint, lower);
  EXPECT_EQ(wg.xpoints_per_pixel, 0);
  EXPECT_EQ(wg.pixels_per_xpoint, 1);
  EXPECT_EQ(wg.xpoints, wide_pixels.load());
  // A narrow graph does not zoom out.
  wide_pixels = 100;
  wg.pixels_per_xpoint = 0;
  wg.xpoints_per_pixel = 3;
  wide_zoom_out();
  EXPECT_EQ(wg.xpoints_per_pixel, 3);
}

// With the second FFT (four points per first-FFT bin) each zoom step in
// maps second-FFT points to the same 592 columns.
TEST_F(WideGraphLayout, SecondFftZoomMapsItsPointsToTheColumns)
{
  genparm.enable_second_fft = 1;
  fft2_fft1_ratio = 4;
  fft2_size = 4096;
  fft2_transform_time = 0.4f;
  init_wide_graph();
  struct step_case {
    int xpoints, pixels_per_xpoint, points_per_pixel, pixels_per_point;
    float hz;
  };
  const step_case steps[] = {
      {592, 1, 4, 0, 10.0f}, {296, 2, 2, 0, 5.0f}, {148, 4, 0, 1, 2.5f}, {74, 8, 0, 2, 1.25f}};
  for (const step_case& c : steps) {
    SCOPED_TRACE(c.xpoints);
    EXPECT_EQ(wg.xpoints, c.xpoints);
    EXPECT_EQ(wg.pixels_per_xpoint, c.pixels_per_xpoint);
    EXPECT_EQ(fft2_bins_per_pixel, c.points_per_pixel);
    EXPECT_EQ(fft2_pixels_per_bin, c.pixels_per_point);
    EXPECT_EQ(wide_pixels.load(), 592);
    EXPECT_FLOAT_EQ(wide_hz_per_pixel.load(), c.hz);
    EXPECT_EQ(fft2_first_bin, 4 * wg.first_xpoint);
    left_click(centre_x(12), centre_y(12));
  }
  fft2_fft1_ratio = 0;
  fft2_size = 0;
}

// A span whose pixels per point do not divide (16 second-FFT points per
// first-FFT point, 118 points over 592 columns, as a typed range gives):
// the scale and the mouse use the pixels per point the spectrum and the
// waterfall draw with, a power of two, and the next layout keeps the zoom.
TEST_F(WideGraphLayout, SecondFftScaleFollowsThePixelsThatDraw)
{
  genparm.enable_second_fft = 1;
  fft2_fft1_ratio = 16;
  fft2_size = 16384;
  fft2_transform_time = 0.4f;
  init_wide_graph();
  wg.pixels_per_xpoint = 5;
  wg.xpoints_per_pixel = 0;
  for (int layout = 0; layout < 2; layout++) {
    SCOPED_TRACE(layout);
    if (layout == 0) {
      make_wide_graph(0);
    } else {
      const int xp = wg.xpoints, ppx = wg.pixels_per_xpoint;
      make_wide_graph(0);
      EXPECT_EQ(wg.xpoints, xp) << "the zoom changed by itself";
      EXPECT_EQ(wg.pixels_per_xpoint, ppx);
    }
    const int ppx = wg.pixels_per_xpoint;
    ASSERT_GT(ppx, 1);
    EXPECT_EQ(ppx & (ppx - 1), 0) << ppx;
    EXPECT_EQ(wide_pixels.load(), wg.xpoints * ppx);
    EXPECT_FLOAT_EQ(wide_hz_per_pixel.load(), 10.0f / float(ppx));
    EXPECT_EQ(fft2_bins_per_pixel * ppx, 16) << "second-FFT points per column";
  }
  fft2_fft1_ratio = 0;
  fft2_size = 0;
}

// A zoom that narrows the range frees every channel outside it before the
// new limits are published.
TEST_F(WideGraphLayout, ZoomClearsChannelsOutsideTheNewRange)
{
  init_wide_graph();
  set_mix1_channel(0, 2000.0f);
  set_mix1_channel(1, 7000.0f);
  mix1_bin[0] = 200;
  mix1_bin[1] = 700;
  left_click(centre_x(12), centre_y(12));  // zoom in, lower end kept: about 1440..4400 Hz
  EXPECT_LT(signal_freq_max.load(), 7000.0f);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), 2000.0f);
  EXPECT_EQ(mix1_bin[0], 200);
  EXPECT_EQ(mix1_pixel[0].load(), column_of(2000.0f));
  EXPECT_LT(mix1_channel_freq[1].load(), 0.0f);
  EXPECT_EQ(mix1_bin[1], -1);
  EXPECT_EQ(mix1_pixel[1].load(), -1);
}

// The screen thread (and with the second FFT, fft2, which writes the
// waterfall) draw from the zoom and level fields while Wdsp serves a
// button: each must be paused before the field changes. Stand-in bodies
// keep the thread protocol and note the fields as they stand when the
// first pause reaches them.
struct WideGraphReaders : WideGraphRun {
  struct fields {
    int xpoints, pixels_per_xpoint, xpoints_per_pixel, first_xpoint;
    float yrange, yzero;
    bool operator==(const fields&) const = default;
  };
  static fields now()
  {
    return {wg.xpoints, wg.pixels_per_xpoint, wg.xpoints_per_pixel, wg.first_xpoint, wg.yrange, wg.yzero};
  }
  static inline std::atomic<int> pauses[thread_count];
  static inline fields at_first_pause[thread_count];
  thread_entry saved[thread_count];

  static void note_and_hold(int n)
  {
    // Read before the paused status is published: a field changed only
    // after the pause is seen here with its old value.
    if (pauses[n].fetch_add(1) == 0) at_first_pause[n] = now();
    hold_while_paused(n);
  }
  static void watching_body()
  {
    const int n = calling_worker_thread();
    set_thread_status(n, THRSTAT_RUNNING);
    while (next_pass(n, note_and_hold)) sleep_microseconds(1000);
    end_thread(n);
  }
  void SetUp() override
  {
    WideGraphRun::SetUp();
    for (int n = 0; n < thread_count; n++) saved[n] = thread_table[n];
  }
  void TearDown() override
  {
    for (int n : {THREAD_SCRE, THREAD_FFT2}) {
      if (thread_command_of(n) != THRCMD_IDLE) stop_thread(n);
      os_thread_join(&thread_handle[n]);
    }
    for (int n = 0; n < thread_count; n++) thread_table[n] = saved[n];
    fft2_fft1_ratio = 0;
    fft2_size = 0;
    WideGraphRun::TearDown();
  }
  void watch(int n)
  {
    pauses[n] = 0;
    thread_table[n].body = watching_body;
    launch_worker_thread(n);
    ASSERT_TRUE(eventually([n] { return thread_status_of(n) == THRSTAT_RUNNING; }));
  }
};

TEST_F(WideGraphReaders, ZoomAndLevelButtonsChangeTheFieldsOnlyWhileTheReadersArePaused)
{
  struct button_case {
    const char* name;
    int area;
    bool second_fft;
  };
  const button_case cases[] = {
      {"range smaller", 6, false},
      {"zero higher", 9, false},
      {"zoom out, upper end kept", 10, false},
      {"zoom in, upper end kept", 11, false},
      {"zoom in, lower end kept", 12, false},
      {"zoom out, lower end kept", 13, false},
      {"zoom in, second FFT", 12, true},
      {"zoom out, second FFT", 13, true},
  };
  for (const button_case& c : cases) {
    SCOPED_TRACE(c.name);
    genparm.enable_second_fft = c.second_fft ? 1 : 0;
    fft2_fft1_ratio = c.second_fft ? 4 : 0;
    fft2_size = c.second_fft ? 4096 : 0;
    fft2_transform_time = 0.4f;
    // Each case lays out from the defaults, not from the last one's file.
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    wg = wide_graph_record{};
    clear_screen_objects();
    init_wide_graph();
    std::vector<int> readers = {THREAD_SCRE};
    if (c.second_fft) readers.push_back(THREAD_FFT2);
    for (int n : readers) watch(n);
    const fields before = now();
    left_click(centre_x(c.area), centre_y(c.area));
    EXPECT_FALSE(now() == before) << "the button changed nothing";
    for (int n : readers) {
      SCOPED_TRACE(thread_table[n].name);
      ASSERT_GE(pauses[n].load(), 1);
      EXPECT_TRUE(at_first_pause[n] == before) << "a field changed before the thread was paused";
      EXPECT_EQ(thread_command_of(n), THRCMD_RUN);
    }
    EXPECT_EQ(screen_pause_count(), 0);
    EXPECT_EQ(error_number.load(), 0);
    for (int n : readers) {
      stop_thread(n);
      os_thread_join(&thread_handle[n]);
    }
  }
}

// A button served while the screen thread is being stopped neither waits
// for a pause the stop has taken the place of nor writes over the stop.
TEST_F(WideGraphReaders, AZoomDuringAStopOfTheScreenThreadEndsAndLeavesTheStop)
{
  init_wide_graph();
  watch(THREAD_SCRE);
  set_thread_command(THREAD_SCRE, THRCMD_STOP);
  const int xpoints = wg.xpoints;
  left_click(centre_x(13), centre_y(13));
  EXPECT_NE(wg.xpoints, xpoints);
  EXPECT_EQ(thread_command_of(THREAD_SCRE), THRCMD_STOP);
  EXPECT_EQ(screen_pause_count(), 0);
  stop_thread(THREAD_SCRE);
}

using WideGraphSelection = WideGraphRun;

TEST_F(WideGraphSelection, LeftClickSelectsTheFrequencyUnderTheMouse)
{
  init_wide_graph();
  int y = (wg.ytop + wg.yborder) / 2;  // in the waterfall
  struct click_case {
    int x;
    float expected;
  };
  const click_case cases[] = {
      {wide_first_pixel + 300, 1440.0f + 3000.0f},  // inside
      {wide_first_pixel + 0, 1450.0f},              // below the range: its lowest
      {wide_last_pixel, 7350.0f},                   // above: its highest
      {wg.xleft + 5, 1450.0f},                      // left of the spectrum
  };
  int restarts = narrowband_restarts.load();
  for (const click_case& c : cases) {
    SCOPED_TRACE(c.x);
    left_click(c.x, y);
    EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), c.expected);
    EXPECT_EQ(mix1_bin[0], -1);
    EXPECT_EQ(current_mouse_area.load(), 0);
    EXPECT_EQ(left_button_state.load(), 0);
  }
  EXPECT_EQ(narrowband_restarts.load(), restarts + 4);
}

TEST_F(WideGraphSelection, ClickNearASignalRemovesIt)
{
  init_wide_graph();
  set_mix1_channel(3, 3000.0f);
  int y = (wg.ytop + wg.yborder) / 2;
  left_click(column_of(3000.0f) + 2, y);
  EXPECT_LT(mix1_channel_freq[3].load(), 0.0f);
  EXPECT_NEAR(mix1_channel_freq[0].load(), 3020.0f, 10.0f);
}

// The right button acts once per press, at its release.
TEST_F(WideGraphSelection, RightClickAddsOnceAndRemovesTheSignalHit)
{
  init_wide_graph();
  set_mix1_channel(0, 3000.0f);
  int y = (wg.yborder + wg.ybottom) / 2;
  put_mouse(column_of(5000.0f), y);
  right_button_state = 1;
  for (int poll = 0; poll < 3; poll++) wide_graph_right_button();  // held over three polls
  EXPECT_LT(mix1_channel_freq[1].load(), 0.0f);
  right_button_state = 2;
  wide_graph_right_button();
  EXPECT_FLOAT_EQ(mix1_channel_freq[1].load(), 5000.0f);
  EXPECT_LT(mix1_channel_freq[2].load(), 0.0f);
  EXPECT_EQ(right_button_state.load(), 0);
  EXPECT_EQ(mouse_window_type.load(), -1);
  // On channel 0: it is removed and the chain restarts; nothing is added.
  int restarts = narrowband_restarts.load();
  put_mouse(column_of(3000.0f), y);
  right_button_state = 2;
  wide_graph_right_button();
  EXPECT_LT(mix1_channel_freq[0].load(), 0.0f);
  EXPECT_FLOAT_EQ(mix1_channel_freq[1].load(), 5000.0f);
  EXPECT_LT(mix1_channel_freq[2].load(), 0.0f);
  EXPECT_EQ(narrowband_restarts.load(), restarts + 1);
}

TEST_F(WideGraphSelection, SpurButtonActsOnceAndEndsThePress)
{
  genparm.enable_afc_spur_decode = 2;
  init_wide_graph();
  ASSERT_GE(wide_graph_buttons[18].x1, 0);
  int inhibit = wg.spur_inhibit;
  put_mouse(centre_x(19), centre_y(19));
  left_button_state = 1;
  wide_graph_press();
  ASSERT_EQ(current_mouse_area.load(), 19);
  left_button_state = 2;
  for (int poll = 0; poll < 3 && current_mouse_area.load() != 0; poll++) mouse_callback();
  EXPECT_EQ(wg.spur_inhibit, inhibit ^ 1);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_EQ(left_button_state.load(), 0);
}

TEST_F(WideGraphSelection, StepStaysInsideTheRange)
{
  init_wide_graph();
  bg.mouse_wheel_step = 5;  // 32 x 10 Hz / 32 = 10 Hz per step
  bg.arrow_mode = 0;
  set_mix1_channel(0, 7345.0f);
  step_signal_frequency(-1);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), 7335.0f);
  step_signal_frequency(1);
  step_signal_frequency(1);  // would cross the highest selectable frequency
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), 7345.0f);
  bg.mouse_wheel_step = 0;
}

// Wheel and arrow steps leave a signal alone while the AFC holds it: the
// AFC graph in a mode other than "hold", or the AFC on in a CW mode.
TEST_F(WideGraphSelection, StepIsRefusedWhileTheAfcHoldsTheSignal)
{
  struct afc_case {
    int afc_enabled, mode, afc_graph_mode;
    bool moves;
  };
  const afc_case cases[] = {
      {0, mode_normal_cw, 0, true}, {0, mode_normal_cw, 2, false}, {1, mode_normal_cw, 0, false},
      {1, mode_am, 0, true},        {1, mode_am, 1, false},
  };
  init_wide_graph();
  const baseband_graph_record saved_bg = bg;
  bg.mouse_wheel_step = 5;  // 10 Hz per step
  bg.arrow_mode = 0;
  for (const afc_case& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.afc_enabled * 10 + c.afc_graph_mode);
    genparm.enable_afc_spur_decode = c.afc_enabled;
    mode_index = c.mode;
    ag.mode = c.afc_graph_mode;
    set_mix1_channel(0, 3000.0f);
    step_signal_frequency(1);
    EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), c.moves ? 3010.0f : 3000.0f);
  }
  ag.mode = 0;
  bg = saved_bg;
}

// "Arrow mode" 0 moves the signal, 1 the signal and the BFO the other way,
// 2 the BFO alone; the new BFO frequency reaches the output's BFO step.
TEST_F(WideGraphSelection, ArrowModesMoveTheSignalTheBfoOrBoth)
{
  struct arrow_case {
    int arrow_mode;
    float signal, bfo;
  };
  const arrow_case cases[] = {{0, 3010, 700}, {1, 3010, 690}, {2, 3000, 690}, {3, 3000, 700}};
  init_wide_graph();
  const baseband_graph_record saved_bg = bg;
  const int saved_divisor = output_divisor, saved_speed = genparm.output_sampling_speed;
  const int saved_bfo_mode = bfo_mode.load();
  bfo_mode = 1;
  output_divisor = 1;
  genparm.output_sampling_speed = 8000;
  bg.mouse_wheel_step = 5;
  for (const arrow_case& c : cases) {
    SCOPED_TRACE(c.arrow_mode);
    bg.arrow_mode = c.arrow_mode;
    bg.bfo_freq = 700;
    publish_bfo_step({1.0, 0.0});
    set_mix1_channel(0, 3000.0f);
    step_signal_frequency(1);
    EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), c.signal);
    EXPECT_FLOAT_EQ(bg.bfo_freq, c.bfo);
    double a = c.bfo == 700 ? 0.0 : 2 * M_PI * c.bfo / 8000;
    EXPECT_NEAR(read_bfo_step().s, std::sin(a), 1e-9);
    EXPECT_NEAR(read_bfo_step().c, std::cos(a), 1e-9);
  }
  publish_bfo_step({1.0, 0.0});
  bfo_mode = saved_bfo_mode;
  output_divisor = saved_divisor;
  genparm.output_sampling_speed = saved_speed;
  bg = saved_bg;
}

TEST_F(WideGraphSelection, TypedGainHasItsFloor)
{
  init_wide_graph();
  numeric_entry_box.float_result = 0.0f;
  enter_wat_gain();
  EXPECT_FLOAT_EQ(wg.wat_db_gain, 0.01f);
}

}  // namespace

namespace {

// F1 over any spot of the window finds its page in the shipped help file.
TEST(WideGraphHelp, EveryAreaHasItsPage)
{
  const std::string help = std::string(TARVIK_SOURCE_DIR) + "/data/help.tvk";
  for (int second = 0; second <= 1; second++)
    for (int area = 0; area <= wide_graph_area_count; area++) {
      int n = wide_graph_help_number(area, second);
      SCOPED_TRACE(n);
      numbered_text t;
      read_numbered_text(help.c_str(), n, help_file_version, &t);
      EXPECT_EQ(t.found, 1) << t.message;
    }
}

// The typed range's areas and the sound-card set-up's two questions each
// show their own page, and the help file holds every number once.
TEST(WideGraphHelp, TypedRangePagesAreNotTheSoundSetUpsPages)
{
  const std::string help = std::string(TARVIK_SOURCE_DIR) + "/data/help.tvk";
  auto page = [&](int n) {
    numbered_text t;
    read_numbered_text(help.c_str(), n, help_file_version, &t);
    std::string all;
    for (const std::string& line : t.lines) all += line + "\n";
    return all;
  };
  struct page_case {
    int number;
    const char* words;
  };
  const page_case cases[] = {
      {wide_graph_help_number(20, 0), "Typed frequency range"},
      {wide_graph_help_number(21, 0), "lower end of the typed frequency range"},
      {wide_graph_help_number(22, 0), "upper end of the typed frequency range"},
      {wide_graph_help_number(20, 1), "Typed frequency range"},
      {323, "More channels from the same sound card"},  // asked by the sound-card set-up
      {324, "Extended capture format"},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_NE(page(c.number).find(c.words), std::string::npos) << page(c.number);
  }
  std::ifstream in(help);
  std::string line;
  std::set<int> seen;
  while (std::getline(in, line)) {
    int n = 0;
    char close = 0;
    if (std::sscanf(line.c_str(), "[%d%c", &n, &close) == 2 && close == ']') {
      EXPECT_TRUE(seen.insert(n).second) << "page " << n << " twice";
    }
  }
  EXPECT_TRUE(seen.count(1) == 1);  // the file was read
}

}  // namespace

namespace {

// Colours in the cells of a text at (column, row).
std::set<int> colours_at(int column, int row, int length)
{
  std::set<int> seen;
  const int h = font_metrics.glyph_height;
  std::vector<uint8_t> box(size_t(length * text_grid.advance) * size_t(h));
  get_box(column * text_grid.advance, row * text_grid.line_height + 1, length * text_grid.advance, h, box.data());
  for (uint8_t b : box) seen.insert(b);
  return seen;
}

// A message of any thread is drawn in colour 15 without changing the
// colour other text is drawn in, and a shorter message leaves nothing of
// a longer one before it.
TEST_F(WideGraphLayout, MessagesKeepTheTextColourAndClearTheOlderMessage)
{
  init_wide_graph();
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_EQ(wide_graph_shown, 1);
  const int row = wg.ybottom / text_grid.line_height - 2 - 3;
  const int right = wg.xright / text_grid.advance - 4;
  wide_graph_message("RX OVERRUN_ERROR 1234567", 3);
  EXPECT_EQ(colours_at(right - 24, row, 24), (std::set<int>{0, 15}));
  set_text_color(12);
  wide_graph_message("RX OVERRUN_ERROR", 3);
  // What another thread draws now is still in its colour.
  show_text_at_cell(1, 1, "XX");
  EXPECT_EQ(colours_at(1, 1, 2), (std::set<int>{0, 12}));
  EXPECT_EQ(colours_at(right - 16, row, 16), (std::set<int>{0, 15}));
  EXPECT_EQ(colours_at(right - 24, row, 8).count(15), 0u) << "the older message is gone";
  set_text_color(7);
}

}  // namespace

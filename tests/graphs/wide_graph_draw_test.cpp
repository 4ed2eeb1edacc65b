// What the wide graph draws: waterfall colours and saturated lines, the
// scroll with its full redraw, time stamps, the spectrum of a known power
// sum with its markers, and the scales.
#include "tests/graphs/wide_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>

#include "frame/graph_window.h"
#include "graphs/hires_graph.h"
#include "graphs/hires_graph_draw.h"
#include "io/file_playback.h"
#include "io/network_control.h"
#include "io/raw_file.h"
#include "tests/graphs/gif_check.h"

namespace {

using WideGraphDrawing = WideGraphRun;

// Writes one waterfall line of value v at the writer's position, as the
// wideband stages do.
static void write_line(int16_t v)
{
  int w = wide_pixels.load();
  int pos = waterfall_line_pos.load();
  for (int i = 0; i < w; i++) waterfall_cells()[pos + i] = v;
  pos -= w;
  if (pos < 0) pos = waterfall_size - w;
  waterfall_line_pos.store(pos, std::memory_order_release);
}

TEST_F(WideGraphDrawing, CellLevelsPickTheirColours)
{
  init_wide_graph();
  ASSERT_NE(waterfall_memory, nullptr);
  wg.wat_db_gain = 0.25f;
  wg.wat_db_zero = 20;
  set_waterfall_scale();
  struct level_case {
    int16_t cell;
    int colour;
  };
  // 31 dB: trunc((3100 - 2100) x 0.0025) = 2, palette colour 37.
  const level_case cases[] = {{3100, 37},           {2100, 0},   {-32767, 0},
                              {waterfall_empty, 0}, {10000, 54}, {11000, 15}};
  waterfall_saturate_limit = wide_pixels.load();
  for (const level_case& c : cases) {
    SCOPED_TRACE(c.cell);
    int row = wide_drawing_row;
    write_line(c.cell);
    ASSERT_TRUE(wide_waterfall_line_pending());
    draw_wide_waterfall_line();
    EXPECT_EQ(pixel(wide_first_pixel, row), c.colour);
    EXPECT_EQ(pixel(wide_last_pixel, row), c.colour);
    EXPECT_FALSE(wide_waterfall_line_pending());
  }
}

TEST_F(WideGraphDrawing, SaturatedLineIsDrawnEmpty)
{
  genparm.main_waterfall_saturate_limit = 10;  // 10 % of the columns
  init_wide_graph();
  set_waterfall_scale();
  int row = wide_drawing_row;
  int pos = waterfall_line_pos.load();
  write_line(20000);
  draw_wide_waterfall_line();
  EXPECT_EQ(pixel(wide_first_pixel + 5, row), 0);
  EXPECT_EQ(waterfall_cells()[pos + 5], 0);
}

// Lines scroll in the strip; once it is full the whole picture is drawn
// again from the memory, newest line just below the strip.
TEST_F(WideGraphDrawing, FullStripRedrawsTheWaterfall)
{
  init_wide_graph();
  wg.wat_db_gain = 0.25f;
  wg.wat_db_zero = 20;
  set_waterfall_scale();
  waterfall_saturate_limit = wide_pixels.load();
  ASSERT_GT(wide_wf.strip, 1);
  for (int i = 0; i < wide_wf.strip - 1; i++) {
    write_line(3100);
    draw_wide_waterfall_line();
  }
  write_line(5100);  // the newest line fills the strip
  draw_wide_waterfall_line();
  EXPECT_EQ(wide_drawing_row, wide_wf.restart);
  int newest_colour = graph_colour(int((5100 - 2100) * 0.0025f));
  EXPECT_EQ(pixel(wide_first_pixel + 10, wide_wf.restart + 1), newest_colour);
  EXPECT_EQ(pixel(wide_first_pixel + 10, wide_wf.restart + 2), 37);
  // The strip itself is blank for the next lines.
  EXPECT_EQ(pixel(wide_first_pixel + 10, wide_wf.top), 0);
}

TEST_F(WideGraphDrawing, TimeStampsAreTheTimeOfDay)
{
  init_wide_graph();
  set_waterfall_scale();
  int t = wide_stamp_seconds();
  EXPECT_GE(t, 0);
  EXPECT_LT(t, 86400);
  for (int i = 0; i <= 2 * text_grid.line_height; i++) {
    write_line(3100);
    draw_wide_waterfall_line();
  }
  ASSERT_GT(wide_stamp_slot_count(), 0);
  const wide_stamp_slot& s = wide_stamp_slots()[0];
  ASSERT_EQ(std::strlen(s.text), 8u);
  int h, m, sec;
  ASSERT_EQ(std::sscanf(s.text, "%d.%d.%d", &h, &m, &sec), 3);
  EXPECT_LT(h, 24);
  EXPECT_LT(m, 60);
  EXPECT_LT(sec, 60);
}

// While a recording plays, the stamp is the recording's start time of day
// plus the input blocks read: 13:47:29 three days after the epoch's start
// and 615 blocks of 0.1 s make 13:48:30.5, shown as its whole seconds.
TEST_F(WideGraphDrawing, APlayedRecordingsStampsCountFromItsStart)
{
  const int saved_state = file_input_state.load(), saved_frames = snd[RXAD].block_frames;
  const int saved_speed = ui.rx_ad_speed;
  const double saved_start = recording_start, saved_count = playback_block_count.load();
  init_wide_graph();
  set_waterfall_scale();
  file_input_state = 2;
  recording_start = 3 * 86400 + 13 * 3600 + 47 * 60 + 29;
  ui.rx_ad_speed = 48000;
  snd[RXAD].block_frames = 4800;
  playback_block_count = 615;
  for (int i = 0; i <= 2 * text_grid.line_height; i++) {
    write_line(3100);
    draw_wide_waterfall_line();
  }
  ASSERT_GT(wide_stamp_slot_count(), 0);
  EXPECT_STREQ(wide_stamp_slots()[0].text, "13.48.30");
  file_input_state = saved_state;
  snd[RXAD].block_frames = saved_frames;
  ui.rx_ad_speed = saved_speed;
  recording_start = saved_start;
  playback_block_count = saved_count;
}

// The highest row a column's dot reaches (smallest y), -1 when none.
static int dot_row(int x)
{
  for (int y = wg.yborder + 1; y < wg.ybottom; y++) {
    uint8_t c = WideGraphRun::pixel(x, y);
    if (c == 15 || c == 12) return y;
  }
  return -1;
}

TEST_F(WideGraphDrawing, SpectrumShowsAKnownPeakAndMarker)
{
  init_wide_graph();
  for (int i = 0; i < fft1_size; i++) sum[i] = 1e6f;
  int peak_bin = wg.first_xpoint + 200;
  sum[peak_bin] = 1e9f;               // 30 dB above the rest
  sum[wg.first_xpoint + 400] = 0.0f;  // a silent bin gives the base line
  set_mix1_channel(0, peak_bin * 10.0f + 50.0f);
  draw_wide_spectrum();
  int x_peak = wide_first_pixel + 200;
  int floor_row = dot_row(x_peak - 20);
  int peak_row = dot_row(x_peak);
  ASSERT_GT(floor_row, 0);
  EXPECT_NEAR(floor_row - peak_row, 30 / db_per_pixel, 1.5);
  EXPECT_EQ(dot_row(wide_first_pixel + 400), wg.ybottom - 1);
  // Channel 0's marker, one column right of the bin's centre.
  EXPECT_EQ(pixel(mix1_pixel[0].load(), wg.yborder + 2), 32);
  // A dump of the screen holds the picture drawn.
  expect_screen_gif("spectrum.gif");
}

// With network operation a listener's marker moves: the new column is
// drawn in colour 6 and the old one gets its background back.
TEST_F(WideGraphDrawing, NetworkListenerMarkersMove)
{
  ui.network_flag = network_raw16_send;
  init_wide_graph();
  int a = wide_first_pixel + 50, b = wide_first_pixel + 90, y = wg.yborder + 3;
  net_freq_markers[3] = a;
  draw_wide_spectrum();
  EXPECT_EQ(pixel(a, y), 6);
  net_freq_markers[3] = b;
  draw_wide_spectrum();
  EXPECT_EQ(pixel(b, y), 6);
  EXPECT_NE(pixel(a, y), 6);
  net_freq_markers[3] = -1;
  ui.network_flag = 0;
}

// Zoomed out with three bins per column from bin 0, and zoomed in to the
// last bin: every bin read lies inside the arrays (the sanitizer watches).
TEST_F(WideGraphDrawing, SpectrumAtTheEdgesStaysInsideTheBins)
{
  struct zoom_case {
    int xpp, ppx, first;
  };
  const zoom_case cases[] = {{3, 0, 0}, {0, 4, 1024 - 148}, {1, 0, 0}};
  for (const zoom_case& c : cases) {
    SCOPED_TRACE(c.xpp * 100 + c.ppx);
    wg = wide_graph_record{};
    clear_screen_objects();
    init_wide_graph();
    wg.xpoints_per_pixel = c.xpp;
    wg.pixels_per_xpoint = c.ppx;
    wg.first_xpoint = c.first;
    make_wide_graph(0);
    std::vector<float> exact(fft1_size, 1e5f);
    wide_spectrum_sum = exact.data();
    draw_wide_spectrum();
    EXPECT_GT(dot_row(wide_first_pixel + 1), 0);
    wide_spectrum_sum = sum.data();
  }
  EXPECT_EQ(error_number.load(), 0);
}

// Zoomed in to 4 columns a bin, the columns between two bins are
// interpolated; the first half of them (2) takes the colour of the left
// bin, the rest that of the right one.
TEST_F(WideGraphDrawing, ColumnsBetweenBinsTakeTheColourOfTheirNearerHalf)
{
  init_wide_graph();
  wg.pixels_per_xpoint = 4;
  wg.xpoints_per_pixel = 0;
  wg.first_xpoint = 100;
  std::vector<float> weight(fft1_size, 0.0f);
  weight[100] = 1.0f;  // a bin the selectivity passes, its neighbour not
  sellim_weight = weight.data();
  const int want[4] = {12, 12, 15, 15};
  for (int k = 0; k < 4; k++) {
    int colour = -1;
    wide_spectrum_height(k, &colour);
    EXPECT_EQ(colour, want[k]) << "column " << k;
  }
  sellim_weight = nullptr;
}

// Zoomed out to 3 bins a column, each column sums the bins around its
// own with triangular weights 1, 2, 3, 2, 1: one strong bin at the
// column's centre, one bin off and two bins off reads 3 : 2 : 1 in power.
TEST_F(WideGraphDrawing, ZoomedOutColumnsWeighTheirBinsTriangularly)
{
  init_wide_graph();
  draw_wide_db_scale();
  wg.pixels_per_xpoint = 0;
  wg.xpoints_per_pixel = 3;
  wg.first_xpoint = 0;
  const int column = 20, centre = 3 * column;
  std::vector<float> level(fft1_size);
  int height[4];
  for (int off = 0; off < 4; off++) {
    std::fill(level.begin(), level.end(), 1e2f);
    level[centre + off] = 1e9f;
    wide_spectrum_sum = level.data();
    int colour;
    height[off] = wide_spectrum_height(column, &colour);
  }
  wide_spectrum_sum = sum.data();
  EXPECT_NEAR(height[0] - height[1], 10 * std::log10(3.0 / 2.0) / db_per_pixel, 1.0);
  EXPECT_NEAR(height[0] - height[2], 10 * std::log10(3.0) / db_per_pixel, 1.0);
  EXPECT_GT(height[2] - height[3], 30 / db_per_pixel) << "three bins off is outside the column";
}

// Waterfall lines times columns odd or even: the time stamps' slots
// after the cells and the grid rows are aligned for their numbers.
TEST_F(WideGraphDrawing, StampSlotsAreAlignedWhateverTheWaterfallSize)
{
  init_wide_graph();
  std::set<int> parities;
  for (int dx = 0; dx < 2; dx++)
    for (int dy = 0; dy < 2; dy++) {
      wg.pixels_per_xpoint = 1;
      wg.xpoints_per_pixel = 0;
      wg.xright = 638 - dx;
      wg.yborder = (wg.ytop + wg.ybottom) / 2 + dy;
      make_wide_graph(0);
      ASSERT_NE(wide_stamp_slots(), nullptr);
      parities.insert((wide_wf.lines * wide_pixels.load()) & 1);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(wide_stamp_slots()) % alignof(wide_stamp_slot), 0u)
          << wide_wf.lines << " lines x " << wide_pixels.load();
      wide_stamp_slots()[0].row = 10000;
    }
  EXPECT_EQ(parities.size(), 2u) << "both an odd and an even size were tried";
}

TEST_F(WideGraphDrawing, DbScaleOfTheDefaults)
{
  select_font(3);  // 8 x 13
  init_wide_graph();
  wg.yrange = 32768;
  wg.ybottom = wg.yborder + 97;
  // Only this scale's rows: the layout's own marks go.
  for (int y = wg.yborder + 1; y < wg.ybottom; y++) waterfall_grid_rows()[y] = 0;
  draw_wide_db_scale();
  EXPECT_NEAR(db_per_pixel, 0.9407, 0.0001);
  double step = db_per_pixel * 1.3 * text_grid.line_height;
  EXPECT_EQ(adjust_scale_step(&step), 2);
  EXPECT_DOUBLE_EQ(step, 20.0);
  // Grid rows every 20 dB lie on rows the spectrum uses as background.
  int grid = 0;
  for (int y = wg.yborder + 1; y < wg.ybottom; y++) grid += waterfall_grid_rows()[y];
  EXPECT_GE(grid, 3);
  // 90.3 dB over 96 rows with labels 1.3 lines (16.9 rows) apart at least:
  // a 20 dB step, 21.26 rows. The bottom row is 0 dB (yzero 1); 20, 40 and
  // 60 dB lie 21.26, 42.52 and 63.78 rows above it, and 80 dB is too
  // close to the top for its label.
  std::set<int> rows;
  for (int y = wg.yborder + 1; y < wg.ybottom; y++)
    if (waterfall_grid_rows()[y]) rows.insert(y - wg.yborder);
  EXPECT_EQ(rows, (std::set<int>{33, 54, 75}));
}

// The first label's text would start left of the strip: it is skipped,
// and the first one written has no minor ticks before it.
TEST_F(WideGraphDrawing, FrequencyScaleSkipsALabelThatDoesNotFit)
{
  screen_clear();
  int y = 100, x1 = 100, x2 = 500;
  // 10 Hz per pixel: labels every 720 Hz -> a 1000 Hz step, 100 pixels.
  draw_frequency_scale(x1, x2, y, x1, 0.0, 10.0);
  int l = text_grid.line_height;
  // Label 0 at column 100 does not fit; 1000 Hz at 200 has its ticks.
  EXPECT_EQ(pixel(x1, y + l), 0);
  EXPECT_EQ(pixel(200, y + l), 15);
  EXPECT_EQ(pixel(150, y + l), 0);   // no minor tick before the first label
  EXPECT_EQ(pixel(250, y + l), 14);  // one between the next two
  EXPECT_EQ(pixel(300, y + l), 15);
  EXPECT_EQ(pixel(x1 + 5, y + l + 3), 7);  // the scale's line
}

// The first run of a 48 kHz I/Q recording on a screen 1152 wide: 4096 bins
// of 11.71875 Hz do not fit 1104 columns, so the full span takes two bins a
// column (0.5 x 4096 / 1104 = 1.86, rounded) from bin (4096 - 2208) / 3 =
// 629: the graph shows 7371.09 Hz to 33246.09 Hz at 23.4375 Hz a column,
// and its scale labels that part, every 2000 Hz (9 advances are 1687.5 Hz).
TEST_F(WideGraphDrawing, TheFirstRunOfA48kHzIqRecordingLabelsThePartItShows)
{
  ASSERT_TRUE(set_screen_size(1152, 864));
  build_palette();
  select_font(1);
  ASSERT_EQ(text_grid.advance, 8);
  ui.rx_ad_channels = 2;
  ui.rx_input_mode = 4;
  fft1_size = 4096;
  fft1_bin_width = 48000.0f / 4096;
  size_spectrum_arrays();
  init_wide_graph();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(wg.xpoints_per_pixel, 2);
  EXPECT_EQ(wg.xpoints, 2208);
  EXPECT_EQ(wg.first_xpoint, 629);
  EXPECT_EQ(wide_pixels.load(), 1104);
  EXPECT_EQ(wide_first_pixel.load(), 32);
  EXPECT_FLOAT_EQ(wide_hz_per_pixel.load(), 23.4375f);
  EXPECT_FLOAT_EQ(wide_first_freq.load(), 7371.09375f);
  EXPECT_NEAR(scale_high_mhz - scale_low_mhz, 0.025875, 1e-9);
  screen_clear();
  draw_wide_scale();
  const int y = wg.ytop + text_grid.line_height;
  auto column_of = [](double hz) { return 32 + int((hz - 7371.09375) / 23.4375); };
  // Labels 8000 ... 32000 with their major ticks, one minor tick between.
  for (double hz : {10000.0, 20000.0, 32000.0}) {
    SCOPED_TRACE(hz);
    EXPECT_EQ(pixel(column_of(hz), y), 15);
    EXPECT_EQ(pixel((column_of(hz - 2000) + column_of(hz)) / 2, y), 14) << "half-way from the label before";
  }
  EXPECT_EQ(pixel(column_of(11000) + 20, y), 0) << "nothing between the minor tick and the next label";
}

}  // namespace

namespace {

// A full redraw paused part-way: after a layout made meanwhile it stops
// (its positions belong to the old memory); after a plain pause it goes
// on to the last row.
TEST_F(WideGraphDrawing, RedrawPausedByALayoutEnds)
{
  ASSERT_TRUE(set_screen_size(640, 1000));
  select_font(1);
  prev.assign(screen_width, 0);
  wide_prev_y = prev.data();
  struct pause_case {
    bool layout_meanwhile;
    int colour_low_rows;
  };
  const pause_case cases[] = {{true, 0}, {false, 37}};
  for (const pause_case& c : cases) {
    SCOPED_TRACE(c.layout_meanwhile);
    wg = wide_graph_record{};
    clear_screen_objects();
    init_wide_graph();
    wg.ytop = 0;
    wg.yborder = 800;
    wg.ybottom = 990;
    make_wide_graph(0);
    ASSERT_GT(wg.yborder - wide_drawing_row, 400);
    wg.wat_db_gain = 0.25f;
    wg.wat_db_zero = 20;
    for (int i = 0; i < waterfall_size; i++) waterfall_cells()[i] = 3100;
    screen_clear();
    thread_command[THREAD_SCRE] = THRCMD_PAUSE;
    thread_status[THREAD_SCRE] = THRSTAT_RUNNING;
    bool layout = c.layout_meanwhile;
    std::thread pauser([layout] {
      while (thread_status[THREAD_SCRE].load() != THRSTAT_PAUSED) std::this_thread::yield();
      if (layout) wide_graph_layouts.fetch_add(1);
      thread_command[THREAD_SCRE] = THRCMD_RUN;
    });
    redraw_wide_waterfall();
    pauser.join();
    int x = wide_first_pixel + 100;
    EXPECT_EQ(pixel(x, wide_drawing_row + 100), 37);
    EXPECT_EQ(pixel(x, wg.yborder - 2), c.colour_low_rows);
    thread_command[THREAD_SCRE] = 0;
    thread_status[THREAD_SCRE] = 0;
  }
}

// A laid-out high-resolution graph: spectrum columns 300..499 from 2000 Hz
// at 1.25 Hz per column, marker rows 400..419, a grid line on row 410.
struct HiresSignalMarker : WideGraphRun {
  std::vector<uint8_t> rows;
  void SetUp() override
  {
    WideGraphRun::SetUp();
    rows.assign(size_t(screen_height) + 1, 0);
    rows[410] = 4;
    hires_x0 = 300;
    hires_x1 = 500;
    hires_f0 = 2000;
    hires_hz_per_pixel = 1.25f;
    marker_ytop = 400;
    marker_ybottom = 420;
    hires_row_colour = rows.data();
    hires_marker_x = -1;
  }
  void TearDown() override
  {
    hires_x0 = hires_x1 = marker_ytop = marker_ybottom = hires_f0 = 0;
    hires_hz_per_pixel = 0.0f;
    hires_row_colour = nullptr;
    hires_marker_x = -1;
    WideGraphRun::TearDown();
  }
  // Rows of column x in colour c over the marker rows.
  static int rows_in(int x, int c)
  {
    int n = 0;
    for (int y = 400; y < 420; y++) n += pixel(x, y) == c;
    return n;
  }
};

TEST_F(HiresSignalMarker, FollowsChannelZeroAndRestoresTheRows)
{
  screen_clear();
  mix1_channel_freq[0] = 2100.0f;  // 80 columns in
  draw_hires_signal_marker();
  EXPECT_EQ(hires_marker_x, 380);
  EXPECT_EQ(rows_in(380, 8), 20);
  EXPECT_EQ(pixel(380, 399), 0);
  EXPECT_EQ(pixel(380, 420), 0);
  mix1_channel_freq[0] = 2200.0f;
  draw_hires_signal_marker();
  EXPECT_EQ(hires_marker_x, 460);
  EXPECT_EQ(rows_in(460, 8), 20);
  EXPECT_EQ(rows_in(380, 0), 19);
  EXPECT_EQ(pixel(380, 410), 4);
  // No signal: the marker stays where it is.
  mix1_channel_freq[0] = -1.0f;
  draw_hires_signal_marker();
  EXPECT_EQ(hires_marker_x, 460);
  EXPECT_EQ(rows_in(460, 8), 20);
}

// A signal the wheel took beyond the bins shown is marked at the graph's
// edge, never outside it: on the last spectrum column, hires_x1 - 1.
TEST_F(HiresSignalMarker, SignalBeyondTheShownBinsIsMarkedAtTheEdge)
{
  const struct {
    float f;
    int x;
  } cases[] = {{1e9f, 499}, {0.0f, 300}, {2000.0f, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f);
    mix1_channel_freq[0] = c.f;
    draw_hires_signal_marker();
    EXPECT_EQ(hires_marker_x, c.x);
    EXPECT_EQ(rows_in(c.x, 8), 20);
  }
  EXPECT_EQ(error_number.load(), 0);
}

// Before the graph is laid out nothing is drawn.
TEST_F(HiresSignalMarker, NothingWithoutALayout)
{
  hires_row_colour = nullptr;
  hires_hz_per_pixel = 0.0f;
  screen_clear();
  mix1_channel_freq[0] = 2100.0f;
  draw_hires_signal_marker();
  EXPECT_EQ(hires_marker_x, -1);
  EXPECT_EQ(rows_in(380, 8), 0);
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

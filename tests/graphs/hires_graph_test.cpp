// The high-resolution graph: its record and file, layout, mouse, spectrum
// and scales, the limiter's S/N bars and the blanker's level bars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "frame/errors.h"
#include "hires_graph_fixture.h"
#include "interference/spur_afc_state.h"

namespace {

// ---- record and file -----------------------------------------------------------------

TEST_F(HiresGraphRun, DefaultsAreSavedAndReadBack)
{
  init_hires_graph();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(hg.check, 7770050);
  EXPECT_EQ(hg.ytop, wg.ybottom + 2);
  EXPECT_EQ(hg.xright, int(0.4 * screen_width));
  EXPECT_EQ(hg.mode_dumb, 1);
  EXPECT_EQ(hg.mode_clever, 0) << "no filter correction: the clever blanker is off";
  EXPECT_EQ(hg.limit_dumb, 1000);
  EXPECT_EQ(hg.limit_clever, 2000);
  const hires_graph_record made = hg;
  hg = hires_graph_record{};
  init_hires_graph();
  EXPECT_EQ(std::memcmp(&made, &hg, sizeof hg), 0) << "the record reads back as saved";
  // Later layouts keep the run's block: Ndsp checks it while they run.
  const void* block = hires_block.handle;
  const uint8_t* rows = hires_row_colour;
  make_hires_graph(1);
  EXPECT_EQ(hires_block.handle, block);
  EXPECT_EQ(hires_row_colour, rows);
}

// After edge and limit drags the next start reads the record back with
// the dragged values, not the defaults.
TEST_F(HiresGraphRun, DraggedRecordIsReadBackByTheNextStart)
{
  init_hires_graph();
  const int L = text_grid.line_height;
  // The top edge dragged far down: the window keeps its least height.
  hires_click(area_x(0), hg.ytop + 1, area_x(0), hg.ybottom);
  EXPECT_GE(hg.ybottom - hg.ytop, 4 * L + 5);
  // A dumb limit dragged to the bar's right end in automatic mode with a
  // low noise level: the factor stays within the file's range.
  blanker_noise_level = 1;
  draw_blanker_levels();
  const int x = bar_x0 + bar_dumb_x;
  hires_click(x, bar_y + 1, bar_x1, bar_y + 1);
  EXPECT_GT(hg.limit_dumb, 100000000);
  EXPECT_FLOAT_EQ(hg.factor_dumb, 1000.0f);
  const hires_graph_record dragged = hg;
  hg = hires_graph_record{};
  init_hires_graph();
  EXPECT_EQ(hg.ytop, dragged.ytop);
  EXPECT_EQ(hg.ybottom, dragged.ybottom);
  EXPECT_EQ(hg.limit_dumb, dragged.limit_dumb);
  EXPECT_FLOAT_EQ(hg.factor_dumb, 1000.0f);
}

TEST_F(HiresGraphRun, LoadRejectsOrCorrectsEachKey)
{
  struct load_case {
    const char* what;
    void (*damage)(hires_graph_record&);
    bool defaults;  // the whole record replaced
    void (*expect)(const hires_graph_record&);
  };
  const load_case cases[] = {
      {"wrong check", [](hires_graph_record& r) { r.check = 7770051; }, true, nullptr},
      {"factor below 0.7", [](hires_graph_record& r) { r.factor_dumb = 0.5f; }, true, nullptr},
      {"factor above 1000", [](hires_graph_record& r) { r.factor_clever = 1001; }, true, nullptr},
      {"mode 3", [](hires_graph_record& r) { r.mode_dumb = 3; }, true, nullptr},
      {"too low", [](hires_graph_record& r) { r.ybottom = r.ytop + 4 * text_grid.line_height + 4; }, true,
       nullptr},
      {"fft1 S/N below 1.5", [](hires_graph_record& r) { r.sellim_fft1_sn = 1.4f; }, false,
       [](const hires_graph_record& r) {
         EXPECT_NEAR(std::log10(r.sellim_fft1_sn), std::log10(20.0), 6.0 / sn_range);
       }},
      {"fft2 S/N below 5", [](hires_graph_record& r) { r.sellim_fft2_sn = 4.9f; }, false,
       [](const hires_graph_record& r) {
         EXPECT_NEAR(std::log10(r.sellim_fft2_sn), std::log10(30.0), 6.0 / sn_range);
       }},
      {"avgnum 0", [](hires_graph_record& r) { r.spek_avgnum = 0; }, false,
       [](const hires_graph_record& r) { EXPECT_EQ(r.spek_avgnum, 1); }},
      {"avgnum above the mask", [](hires_graph_record& r) { r.spek_avgnum = 99; }, false,
       [](const hires_graph_record& r) { EXPECT_EQ(r.spek_avgnum, 15); }},
      {"negative limit", [](hires_graph_record& r) { r.limit_dumb = -8; }, false,
       [](const hires_graph_record& r) { EXPECT_EQ(r.limit_dumb, 1000); }},
      {"clever mode without correction", [](hires_graph_record& r) { r.mode_clever = 1; }, false,
       [](const hires_graph_record& r) { EXPECT_EQ(r.mode_clever, 0); }},
      {"display bits", [](hires_graph_record& r) { r.timf2_display_hold = 3; }, false,
       [](const hires_graph_record& r) { EXPECT_EQ(r.timf2_display_hold, 1); }},
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.what);
    hg = hires_graph_record{};
    init_hires_graph();
    hg.spek_gain = 321;  // a mark that only a kept record holds
    c.damage(hg);
    ASSERT_EQ(save_graph_parameters(graph_hg), 1);
    hg = hires_graph_record{};
    hg.spek_avgnum = 4;
    init_hires_graph();
    EXPECT_EQ(hg.spek_gain, c.defaults ? 500 : 321);
    if (c.expect) c.expect(hg);
  }
}

// ---- layout and buttons ----------------------------------------------------------------

TEST_F(HiresGraphRun, WideWindowShowsExactlyTheSecondFftsBins)
{
  fft2_size = 128;
  init_hires_graph();
  EXPECT_EQ(hires_x1 - hires_x0, 128);
  EXPECT_EQ(hg.xleft, hires_x0 - 2 * text_grid.advance - 2);
}

TEST_F(HiresGraphRun, ButtonsStepWithinTheirLimits)
{
  init_hires_graph();
  hg.timf2_display = 1;
  make_hires_graph(0);
  ASSERT_GE(hires_graph_buttons[7].x1, 0) << "the display's buttons exist";
  hg.timf2_display_gain_wk = 256;
  hires_click(area_x(7), area_y(7));
  EXPECT_FLOAT_EQ(hg.timf2_display_gain_wk, 256);
  hg.timf2_display_gain_wk = 0.00003f;
  hires_click(area_x(8), area_y(8));
  EXPECT_FLOAT_EQ(hg.timf2_display_gain_wk, 1.0f / 32768);
  // The clever blanker's button does nothing without the filter correction.
  hires_click(area_x(5), area_y(5));
  EXPECT_EQ(hg.mode_clever, 0);
  hires_click(area_x(4), area_y(4));
  EXPECT_EQ(hg.mode_dumb, 2);
  hires_click(area_x(6), area_y(6));
  EXPECT_EQ(hg.timf2_display, 0);
  EXPECT_EQ(hires_graph_buttons[7].x1, -1) << "the display's buttons go with it";
  EXPECT_EQ(timf2_pulse_position.load(), -1);
}

TEST_F(HiresGraphRun, GainTextKeepsOneDecimal)
{
  struct text_case {
    float v;
    const char* text;
  };
  for (const text_case& c : {text_case{1, "1.0"}, text_case{256, "256.0"}, text_case{0.5f, "0.5"},
                             text_case{1.0f / 32768, "0.000031"}}) {
    char t[16];
    gain_text(c.v, t);
    EXPECT_STREQ(t, c.text);
  }
}

// ---- spectrum ------------------------------------------------------------------------------

// A carrier at bin 300 of a 2 Hz second FFT lies at 600 Hz: the trace
// peaks in the column of 600 Hz, one bin per column.
TEST_F(HiresGraphRun, CarrierIsShownAtItsFrequency)
{
  init_hires_graph();
  set_mix1_channel(0, 600.0f);
  draw_hires_scale();
  draw_hires_db_scale();
  EXPECT_FLOAT_EQ(hires_hz_per_pixel, 2.0f);
  for (int k = 0; k < fft2_stored; k++) publish_transform(300, 1e14f);
  draw_hires_spectrum();
  ASSERT_EQ(error_number.load(), 0);
  int x = peak_column();
  ASSERT_GE(x, 0);
  double f = hires_f0.load() + (x - hires_x0) * double(hires_hz_per_pixel);
  EXPECT_NEAR(f, 600.0, 2.0);
  EXPECT_EQ(pixel(x, hires_y[x]), 15);
  // The floor's scaled power is below 1: on the bottom line.
  EXPECT_EQ(hires_y[hires_x0 + 3], hires_ybottom);
}

// The average is the newest "spek avgnum" transforms: a steady carrier
// stays level while the ring wraps.
TEST_F(HiresGraphRun, SteadyCarrierStaysLevelAsTheRingWraps)
{
  init_hires_graph();
  set_mix1_channel(0, 600.0f);
  draw_hires_scale();
  draw_hires_db_scale();
  for (int k = 0; k < fft2_stored; k++) publish_transform(300, 1e14f);
  draw_hires_spectrum();
  const int x = peak_column();
  ASSERT_GE(x, 0);
  const int level = hires_y[x];
  for (int k = 0; k < 3 * fft2_stored; k++) {
    SCOPED_TRACE(k);
    publish_transform(300, 1e14f);
    draw_hires_spectrum();
    ASSERT_EQ(hires_y[x], level);
  }
}

TEST_F(HiresGraphRun, DbPerPixelFollowsSpekZero)
{
  // 0.5 dB per pixel at "wat. db gain" 1 and "spek zero" 500; the square
  // root of 501 - z below, of 1 / (z - 500) above.
  EXPECT_DOUBLE_EQ(hires_db_per_pixel_of(500, 1), 0.5);
  EXPECT_DOUBLE_EQ(hires_db_per_pixel_of(500, 0.25), 2.0);
  EXPECT_DOUBLE_EQ(hires_db_per_pixel_of(497, 1), 1.0);
  EXPECT_DOUBLE_EQ(hires_db_per_pixel_of(504, 1), 0.25);
}

// A wide-graph file with "wat. db gain" 0 leaves the dB scale finite.
TEST_F(HiresGraphRun, ZeroWaterfallGainKeepsTheDbScaleFinite)
{
  wg.wat_db_gain = 0;
  ASSERT_EQ(save_graph_parameters(graph_wg), 1);
  init_wide_graph();
  init_hires_graph();
  draw_hires_db_scale();
  EXPECT_TRUE(std::isfinite(hires_db_per_pixel));
  EXPECT_GT(hires_pixels_per_decade, 0);
  EXPECT_EQ(error_number.load(), 0);
}

// ---- limiter S/N bars ------------------------------------------------------------------------

TEST_F(HiresGraphRun, SnLinesStayInsideTheirBars)
{
  init_hires_graph();
  hg.sellim_fft1_sn = 1e30f;  // far above the bar's top
  hg.sellim_fft2_sn = 30;
  ASSERT_EQ(save_graph_parameters(graph_hg), 1);
  init_hires_graph();
  EXPECT_EQ(sn_line_y[0].load(), sn_ytop);
  EXPECT_FLOAT_EQ(hg.sellim_fft1_sn, float(std::pow(10.0, 6.0 * (sn_ybottom - sn_ytop) / sn_range)));
  // The factor follows the whole-pixel line: 30 comes back within a pixel.
  EXPECT_NEAR(std::log10(hg.sellim_fft2_sn), std::log10(30.0), 6.0 / sn_range);
  update_sellim_bars();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(pixel(hg.xleft + 2, sn_ytop + 1), 34);
  // A drag below the bar's foot keeps two pixels of bar.
  const int x = hg.xleft + text_grid.advance / 2;
  hires_click(x, sn_ytop + 5, x, hg.ybottom - 1);
  EXPECT_EQ(sn_line_y[0].load(), sn_ybottom - 2);
  EXPECT_FLOAT_EQ(hg.sellim_fft1_sn, float(std::pow(10.0, 12.0 / sn_range)));
}

// ---- blanker level bars ------------------------------------------------------------------------

TEST_F(HiresGraphRun, BlankerBarsSpanTheirScale)
{
  init_hires_graph();
  const int w = bar_x1 - bar_x0;
  // Level m at offset 0, 1073676288 at w + 0.5: about nine decades.
  EXPECT_NEAR(bar_k * std::log(bar_s * 1073676288.0), w + 0.5, 0.01);
  EXPECT_EQ(bar_column_of_level(1 / bar_s), 0);
  EXPECT_EQ(bar_column_of_level(2e9), w - 1);
  EXPECT_EQ(bar_column_of_level(NAN), 0);
  EXPECT_EQ(limit_line_column(-8), w - 1) << "halved as unsigned, still on the bar";
  blanker_channel_level[0] = 1e12f;
  draw_blanker_levels();
  EXPECT_EQ(pixel(bar_x0 + w / 2, bar_y + 1), 2);
  blanker_channel_level[0] = 0;
  draw_blanker_levels();
  EXPECT_EQ(pixel(bar_x0 + w / 2, bar_y + 1), 8);
}

TEST_F(HiresGraphRun, LimitLinesAndPercentages)
{
  correction_flags = 1;
  init_hires_graph();
  ASSERT_EQ(hg.mode_clever, 1);
  hg.limit_dumb = hg.limit_clever = 4000;
  blanker_percent[0] = 7;
  draw_blanker_levels();
  EXPECT_EQ(bar_dumb_x, bar_clever_x + 1) << "equal limits: the dumb line right of the clever one";
  EXPECT_EQ(pixel(bar_x0 + bar_clever_x, bar_y + 1), 11);
  EXPECT_EQ(pixel(bar_x0 + bar_dumb_x, bar_y + 1), 14);
  // With both modes off: no lines, no percentages.
  hg.mode_dumb = hg.mode_clever = 0;
  make_hires_graph(0);
  draw_hires_db_scale();
  draw_blanker_levels();
  EXPECT_EQ(bar_dumb_x, -1);
  EXPECT_EQ(bar_clever_x, -1);
  // The percentages' row.
  for (int x = hg.xleft; x <= hg.xright; x++)
    for (int y = hires_ytop; y < hires_ytop + text_grid.line_height; y++) {
      ASSERT_NE(pixel(x, y), 14) << x << "," << y;
      ASSERT_NE(pixel(x, y), 11) << x << "," << y;
    }
}

}  // namespace

namespace {

// ---- timf2 display -------------------------------------------------------------------------------

struct Timf2DisplayRun : HiresGraphRun {
  std::vector<int16_t> display;
  std::vector<int16_t> samples16;
  void SetUp() override
  {
    HiresGraphRun::SetUp();
    init_hires_graph();
    hg.timf2_display = 1;
    make_hires_graph(0);
    display.assign(size_t(2 * 1 + 1) * (screen_width + 1), 0);
    timf2_display_y = display.data();
    layout_timf2_display();
  }
  void TearDown() override
  {
    timf2_int16 = nullptr;
    HiresGraphRun::TearDown();
  }
  // Point p's weak and strong re and im (one RF channel).
  void put_point(int p, float weak_re, float weak_im, float strong_re, float strong_im)
  {
    float* v = timf2_values.data() + size_t(p) * 4;
    v[0] = weak_re;
    v[1] = weak_im;
    v[2] = strong_re;
    v[3] = strong_im;
  }
};

// The strongest pulse sits an eighth of the screen width from the left:
// weak re on row 4, weak im on row 3, strong re and im on rows 2 and 1,
// the weak amplitude on row 5.
TEST_F(Timf2DisplayRun, PulseIsDrawnOnItsRows)
{
  const int p = 1000, x = screen_width / 8;
  put_point(p, 20, -10, 30, 5);
  timf2_pulse_position = p;
  draw_timf2_display();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(pixel(x, trace_y[4] - 20), 14);
  EXPECT_EQ(pixel(x, trace_y[3] + 10), 13);
  EXPECT_EQ(pixel(x, trace_y[2] - 30), 12);
  EXPECT_EQ(pixel(x, trace_y[1] - 5), 11);
  EXPECT_EQ(pixel(x, int(trace_y[5] - std::sqrt(500.0))), 15);
  EXPECT_EQ(pixel(x + 5, trace_y[4]), 14) << "a quiet point on the zero line";
  // Values beyond a row's band stay on its edge.
  put_point(p, 1e9f, NAN, 0, 0);
  draw_timf2_display();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(pixel(x, trace_top[4]), 14);
  EXPECT_EQ(pixel(x, trace_y[4] - 20), 0) << "the old point is erased";
}

TEST_F(Timf2DisplayRun, HoldKeepsOldTracesAndNoPulseKeepsAll)
{
  const int p = 1000, x = screen_width / 8;
  put_point(p, 20, 0, 0, 0);
  timf2_pulse_position = p;
  hg.timf2_display_hold = 1;
  draw_timf2_display();
  put_point(p, 40, 0, 0, 0);
  draw_timf2_display();
  EXPECT_EQ(pixel(x, trace_y[4] - 20), 14);
  EXPECT_EQ(pixel(x, trace_y[4] - 40), 14);
  hg.timf2_display_hold = 0;
  timf2_pulse_position = -p;  // the same pulse again
  put_point(p, 60, 0, 0, 0);
  draw_timf2_display();
  EXPECT_EQ(pixel(x, trace_y[4] - 40), 14) << "nothing new: the traces stay";
  EXPECT_EQ(pixel(x, trace_y[4] - 60), 0);
}

// The 16-bit form counts a weak part at full scale; "OVFL" shows the count.
TEST_F(Timf2DisplayRun, FullScaleIsCountedInTheIntegerForm)
{
  timf2_pulse_position = 10;
  timf2_peak_amplitude = 32767;
  draw_timf2_display();
  EXPECT_EQ(blanker_overflow_count.load(), 0) << "the float form does not overflow";
  samples16.assign(size_t(timf2_points) * 4, 0);
  timf2_int16 = samples16.data();
  fft1back_float = 0;
  draw_timf2_display();
  EXPECT_EQ(blanker_overflow_count.load(), 1);
  draw_blanker_levels();
  int lit = 0;
  for (int x = bar_x0; x <= bar_x1; x++)
    for (int y = bar_y - text_grid.line_height - 1; y < bar_y - 1; y++) lit += pixel(x, y) == 7;
  EXPECT_GT(lit, 10) << "OVFL is written above the bars";
  fft1back_float = 1;
}

}  // namespace

namespace {

// A signal beyond the bins shown is marked on the last spectrum column,
// never on the frame's side.
TEST_F(HiresGraphRun, SignalMarkerStaysOnTheSpectrum)
{
  init_hires_graph();
  set_mix1_channel(0, 600.0f);
  draw_hires_scale();
  set_mix1_channel(0, 5000.0f);  // moved by the wheel, the scale not yet redrawn
  draw_hires_signal_marker();
  EXPECT_EQ(hires_marker_x, hires_x1 - 1);
  EXPECT_EQ(pixel(hires_x1 - 1, marker_ytop), 8);
  set_mix1_channel(0, 1.0f);
  draw_hires_signal_marker();
  EXPECT_EQ(hires_marker_x, hires_x0);
}

}  // namespace

namespace {

// A press picks its action by where it lands: a limit line, an S/N bar or
// the spectrum, where the release selects the frequency under the pointer.
TEST_F(HiresGraphRun, PressesPickTheirAction)
{
  init_hires_graph();
  signal_freq_min = 0;  // the whole second FFT is selectable
  signal_freq_max = 2048;
  set_mix1_channel(0, 600.0f);
  draw_hires_scale();
  draw_blanker_levels();
  struct press_case {
    const char* what;
    int x, y;
    void (*callback)();
  };
  const int mid_y = (sn_ytop + sn_ybottom) / 2;
  const press_case cases[] = {
      {"dumb limit line", bar_x0 + bar_dumb_x, bar_y + 1, drag_dumb_limit},
      {"bar away from the lines", bar_x1 - 1, bar_y + 1, default_mouse_callback},
      {"fft1 S/N bar", hg.xleft + 3, mid_y, drag_fft1_sn_line},
      {"fft2 S/N bar", hires_x0 - 2, mid_y, drag_fft2_sn_line},
      {"spectrum", hires_x0 + 50, mid_y, select_signal_in_hires},
  };
  for (const press_case& c : cases) {
    SCOPED_TRACE(c.what);
    put_mouse(c.x, c.y);
    left_button_state = 1;
    hires_graph_press();
    EXPECT_EQ(current_mouse_area.load(), 1);
    EXPECT_EQ(mouse_callback, c.callback);
  }
  left_button_state = 2;
  mouse_callback();
  EXPECT_EQ(current_mouse_area.load(), 0);
  // Column 50 shows 100 Hz above the first column's frequency.
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), float(hires_f0.load() + 100));
}

// Every help page the graph can show is in the help file.
TEST_F(HiresGraphRun, HelpPagesExist)
{
  hg.timf2_display = 1;
  init_hires_graph();
  hg.timf2_display = 1;
  make_hires_graph(0);
  std::set<int> pages;
  for (int x = hg.xleft; x <= hg.xright; x++)
    for (int y = hg.ytop; y <= hg.ybottom; y++) pages.insert(hires_graph_help_number(x, y));
  for (int n : {13, 14, 15, 16, 17, 19, 62, 73, 74, 75, 76, 77, 78, 100, 317, 318})
    EXPECT_TRUE(pages.count(n)) << n << " is shown somewhere";
  pages.erase(-1);
  const std::string help = std::string(TARVIK_SOURCE_DIR) + "/data/help.tvk";
  for (int n : pages) {
    numbered_text t;
    read_numbered_text(help.c_str(), n, help_file_version, &t);
    EXPECT_EQ(t.found, 1) << n;
  }
}

}  // namespace

namespace {

// Two RF channels: a carrier in channel 2 alone is the selected
// polarization when the vector weights channel 2, the orthogonal one when
// it weights channel 1.
TEST_F(HiresGraphRun, TwoChannelsShowTheSelectedAndTheOrthogonalPolarization)
{
  ui.rx_rf_channels = 2;
  rf_floats = 4;
  fft2_block = fft2_size * rf_floats;
  pol_graph_record keep = pg;
  init_hires_graph();
  set_mix1_channel(0, 600.0f);
  draw_hires_scale();
  const int b = 300;
  for (int t = 0; t < fft2_stored; t++) fft2_values[size_t(fft2_block) * t + 4 * b + 2] = 1e7f;
  fft2_newest_no = 5;
  struct pol_case {
    float c1, c2;
    int colour;   // of the carrier's trace
    int carrier;  // trace index holding it
  };
  for (const pol_case& c : {pol_case{0, 1, 10, 0}, pol_case{1, 0, 13, 1}}) {
    SCOPED_TRACE(c.colour);
    publish_pol_vector(c.c1, c.c2, 0);
    draw_hires_db_scale();
    draw_hires_spectrum();
    ASSERT_EQ(error_number.load(), 0);
    int best = -1, best_y = hires_ybottom;
    for (int x = hires_x0; x < hires_x1; x++)
      if (hires_y[2 * x + c.carrier] < best_y) {
        best_y = hires_y[2 * x + c.carrier];
        best = x;
      }
    ASSERT_GE(best, 0);
    EXPECT_NEAR(hires_f0.load() + (best - hires_x0) * double(hires_hz_per_pixel), 600.0, 2.0);
    EXPECT_EQ(hires_y[2 * best + 1 - c.carrier], hires_ybottom) << "nothing in the other polarization";
    EXPECT_EQ(pixel(best, best_y), c.colour);
    // The transform's own row of the two powers.
    const int t = (fft2_newest_no.load() + fft2_stored - 1) & fft2_no_mask;
    const int i = b - hires_first_bin.load();
    EXPECT_FLOAT_EQ(pol_sums[size_t(2) * screen_width * t + 2 * i + c.carrier], 1e14f);
  }
  publish_pol_vector(keep.c1, keep.c2, keep.c3);
}

}  // namespace

namespace {

// The AFC marker stands in the column of the frequency the first mixer
// takes next, in the AFC's colour, and never off the spectrum.
TEST_F(HiresGraphRun, AfcMarkerFollowsTheTrack)
{
  init_hires_graph();
  set_mix1_channel(0, 600.0f);
  draw_hires_scale();
  // 621 Hz is the frequency of a column: f0 + i x 2 Hz.
  std::vector<float> track(16, 621.0f);
  afc_track = track.data();
  finest_stored = 16;
  fft2_read_no = 3;
  afc_status_colour = 14;  // searching
  update_hires_marker();
  const int x = hires_x0 + (621 - hires_f0.load()) / 2;
  EXPECT_EQ(hires_afc_x, x);
  EXPECT_EQ(pixel(x, marker_ytop), 14);
  track[3] = 1e6f;
  afc_status_colour = 9;
  update_hires_marker();
  EXPECT_EQ(hires_afc_x, hires_x1 - 1);
  EXPECT_EQ(pixel(hires_x1 - 1, marker_ytop), 9);
  EXPECT_EQ(pixel(x, marker_ytop), 0) << "the old column is restored";
  afc_status_colour = 14;
  afc_track = nullptr;
  finest_stored = 0;
  fft2_read_no = 0;
}

}  // namespace

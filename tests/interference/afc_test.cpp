// The AFC on synthetic transforms: bins of 1 Hz, a transform every 0.1 s,
// a carrier drifting in noise; the first mixer's read number lags the
// newest transform by the AFC's delay.
#include <gtest/gtest.h>

#include <cmath>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/fonts/fonts.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "interference/afc.h"
#include "interference/afc_graph.h"
#include "interference/blanker_afc_setup.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/first_mixer.h"
#include "afc_fixture.h"

namespace {

// A carrier drifting 0.05 Hz per transform, 30 dB above the noise per
// bin, selected 0.7 Hz off: after the lock the track the mixer reads
// follows the carrier within a tenth of a bin.
TEST_F(AfcRun, TrackFollowsADriftingCarrier)
{
  const carrier c{400.3, 0.05, 1};
  for (int i = 0; i < 60; i++) stage({c}, 1.0, false);
  mix1_channel_freq[0] = 401.0f;
  restart();
  double worst = 0;
  for (int i = 0; i < 300; i++) {
    afc_stage({c});
    if (i < 100) continue;
    int r = fft1_read_no.load();
    // Transform r was made as transform number t - afc_delay - 1.
    double truth = c.bin + c.drift * (t - afc_delay - 1);
    worst = std::max(worst, std::fabs(track_at(0, r) - truth));
  }
  std::printf("largest track error after the lock: %.3f bins\n", worst);
  EXPECT_GE(afc_state[0], 3);
  EXPECT_LT(worst, 0.1);
}

// Two channels, the second added later while the first is tracked: every
// value the mixer reads of channel 1 lies in the signal range, and it is
// held where its search found it, without the jump back by (n - 1) x drift
// that a single ramp over the store would give every n transforms.
TEST_F(AfcRun, SecondChannelGetsAUsableTrack)
{
  const std::vector<carrier> cs = {{300.3, 0.02, 1}, {700.6, -0.03, 1}};
  for (int i = 0; i < 60; i++) stage(cs, 1.0, false);
  mix1_channel_freq[0] = 300.0f;
  restart();
  for (int i = 0; i < 50; i++) afc_stage(cs);
  mix1_channel_freq[1] = 701.0f;  // added with the right button: no restart
  float previous = -1, largest_step = 0, first = -1;
  for (int i = 0; i < 2 * n; i++) {
    afc_stage(cs);
    float v = track_at(1, fft1_read_no.load());
    ASSERT_GE(v, signal_freq_min.load()) << i;
    ASSERT_LE(v, signal_freq_max.load()) << i;
    if (i == afc_delay + 2) first = v;
    if (i > afc_delay + 2) largest_step = std::max(largest_step, std::fabs(v - previous));
    previous = v;
  }
  EXPECT_EQ(afc_state[1], 2);  // found, held while channel 0 tracks
  EXPECT_GE(afc_state[0], 3);
  EXPECT_LT(largest_step, 0.01f);
  // Where the carrier was when the channel was searched.
  EXPECT_NEAR(first, 700.6 - 0.03 * (60 + 50), 0.5);
}

// The averaging length: odd, changed only by more than 15 %, and cut at
// 3/4 of the plot width and at the store's limit.
TEST_F(AfcRun, AveragingLength)
{
  struct Case {
    int from, request, expected;  // from: the length asked for before, 0 none
  };
  const Case cases[] = {{0, 2, 3}, {11, 12, 11}, {11, 16, 17}, {0, 5000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    afc_avg_len = 0;
    if (c.from > 0) set_afc_average(c.from);
    set_afc_average(c.request);
    int expected = c.expected;
    if (expected == 0) {
      int q = std::min(int(0.75 * afc_history_len), afc_max_avg);
      expected = (q & ~1) + 1;
    }
    EXPECT_EQ(afc_avg_len.load(), expected);
    double sum = 0;
    for (int i = 0; i < afc_avg_len.load(); i++) sum += afc_avg_weights[i];
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
}

// With the AFC graph's mode 0 every channel in use gets a constant track
// at its frequency.
TEST_F(AfcRun, ModeZeroHoldsEveryChannel)
{
  ag.mode = 0;
  mix1_channel_freq[0] = 250.0f;
  mix1_channel_freq[1] = 600.0f;
  for (int i = 0; i < 3; i++) afc_stage({});
  for (int k = 0; k < n; k++) {
    ASSERT_EQ(track_at(0, k), 250.0f);
    ASSERT_EQ(track_at(1, k), 600.0f);
  }
  EXPECT_EQ(afc_state[0], 1000);
  EXPECT_EQ(afc_state[1], 1000);
}

// A graph file's "min S/N" below 1.1 (the fit's threshold on the mean
// S/N squared) becomes 1.1 when the file is read.
TEST_F(AfcRun, LowSnThresholdFromTheFileIsRaised)
{
  ag.min_sn = 0.5f;
  ASSERT_EQ(save_graph_parameters(graph_ag), 1);
  ag.min_sn = 3.0f;
  init_afc();
  EXPECT_FLOAT_EQ(ag.min_sn, 1.1f);
  EXPECT_EQ(ag.check, 5550024);
}

// Two RF channels, the second receiving the carrier 0.6 e^(0.64 j) times
// the first, the polarization not yet known: the search estimates it and
// the channels combined are tracked.
struct TwoChannelAfc : AfcRun {
  TwoChannelAfc() { R = 2; }
  pol_graph_record saved_pg{};
  void SetUp() override
  {
    saved_pg = pg;
    pg.adapt = 0;
    pg.c1 = 1, pg.c2 = 0, pg.c3 = 0;
    AfcRun::SetUp();
  }
  void TearDown() override
  {
    AfcRun::TearDown();
    pg = saved_pg;
  }
};

TEST_F(TwoChannelAfc, PolarizationIsFoundAndTheCarrierTracked)
{
  const carrier c{400.3, 0.05, 1};
  for (int i = 0; i < 60; i++) stage({c}, 1.0, false);
  mix1_channel_freq[0] = 401.0f;
  restart();
  double worst = 0;
  for (int i = 0; i < 200; i++) {
    afc_stage({c});
    if (i < 100) continue;
    double truth = c.bin + c.drift * (t - afc_delay - 1);
    worst = std::max(worst, std::fabs(track_at(0, fft1_read_no.load()) - truth));
  }
  // (1, 0.48 + 0.36 j) made a unit vector.
  EXPECT_NEAR(pg.c1, 1 / std::sqrt(1.36), 0.05);
  EXPECT_NEAR(std::hypot(pg.c2, pg.c3), 0.6 / std::sqrt(1.36), 0.05);
  EXPECT_GE(afc_state[0], 3);
  EXPECT_LT(worst, 0.1);
}

// ---- the AFC graph window ----

// Grid labels: "freq range" 10 Hz keeps 4 digits before the point, 0.5 Hz
// 2; a sound-card frequency with fewer digits is padded with blanks, so
// the label never starts before its text.
TEST(AfcGraphLabels, DigitsBeforeThePointAndBlanksForMissingOnes)
{
  struct Case {
    double hz;
    int n;
    const char* text;
  } cases[] = {
      {144123456.789, 4, "3456.7"}, {700.5, 4, " 700.5"}, {50.25, 4, "  50.2"},
      {700.5, 7, "    70"},         {144123456.789, 2, "56.789"}, {3.125, 2, " 3.125"},
  };
  for (const Case& c : cases) {
    char out[8];
    afc_grid_label(c.hz, c.n, out);
    EXPECT_STREQ(out, c.text) << c.hz << " with " << c.n << " digits";
  }
}

// A window on a 640 x 480 picture in the weak-signal CW run.
struct AfcWindow : AfcRun {
  int saved_width = 0, saved_height = 0;
  void SetUp() override
  {
    saved_width = screen_width;
    saved_height = screen_height;
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(1);
    clear_screen_objects();
    AfcRun::SetUp();
    ASSERT_EQ(ag_shown, 1);
    ASSERT_NE(afc_plot_rows, nullptr);
  }
  void TearDown() override
  {
    left_button_state = 0;
    current_mouse_area = 0;
    numeric_entry_box.state.store(numeric_entry_closed);
    AfcRun::TearDown();
    ag_shown = 0;
    afc_plot_rows = nullptr;
    afc_row_colour = nullptr;
    for (auto*& b : afc_bar_save) b = nullptr;
    afc_mode_request = 0;
    clear_screen_objects();
    screen_width = saved_width;
    screen_height = saved_height;
  }
  // A click released on area a.
  void click(int area)
  {
    const button_rect& b = afc_graph_buttons[area - 1];
    mouse_x = (b.x1 + b.x2) / 2;
    mouse_y = (b.y1 + b.y2) / 2;
    left_button_state = 1;
    afc_graph_press();
    ASSERT_EQ(mouse_callback, afc_graph_area_action) << "area " << area;
    left_button_state = 2;
    mouse_callback();
  }
};

// The two buttons halve and widen the plot's span within 0.01 .. 5000 Hz;
// the mode box cycles "-" and "M" (the automatic mode asked for becomes
// manual at the layout); the number boxes open an entry in mode M only.
TEST_F(AfcWindow, ButtonsModeCycleAndEntries)
{
  struct Span {
    float from, to;
    int area;
  } spans[] = {{0.015f, 0.01f, 5}, {0.03f, 0.015f, 5}, {4000, 5000, 6}, {100, 160, 6}};
  for (const Span& s : spans) {
    ag.freq_range = s.from;
    click(s.area);
    EXPECT_FLOAT_EQ(ag.freq_range, s.to) << s.from;
  }
  ASSERT_EQ(ag.mode, 2);
  const int modes[] = {0, 2, 0};
  for (int m : modes) {
    click(7);
    EXPECT_EQ(ag.mode, m);
  }
  ASSERT_EQ(ag.mode, 0);
  for (int area = 9; area <= 11; area++) {
    click(area);
    EXPECT_EQ(numeric_entry_box.state.load(), numeric_entry_closed) << "area " << area;
  }
  click(7);
  ASSERT_EQ(ag.mode, 2);
  click(10);
  EXPECT_EQ(numeric_entry_box.state.load(), numeric_entry_integer);
  numeric_entry_box.integer_result = 9;
  numeric_entry_box.on_done();
  EXPECT_EQ(ag.fit_points, 9);
  // The averaging length is odd: 12 asked gives 13, and the record keeps
  // the length in force.
  click(9);
  ASSERT_EQ(numeric_entry_box.state.load(), numeric_entry_integer);
  numeric_entry_box.integer_result = 12;
  numeric_entry_box.on_done();
  EXPECT_EQ(afc_avg_len.load(), 13);
  EXPECT_EQ(ag.avgnum, 13);
  EXPECT_EQ(error_number.load(), 0);
}

// A new averaging length shows in the "Avg" box at once, whoever sets it:
// the box then looks as the info row draws it for that length, and not as
// it did for the old one.
TEST_F(AfcWindow, NewAveragingLengthShowsInItsBox)
{
  const button_rect b = afc_graph_buttons[8];
  const int w = b.x2 - b.x1 + 1, h = b.y2 - b.y1 + 1;
  auto box = [&] {
    std::vector<uint8_t> p(size_t(w) * h);
    get_box(b.x1, b.y1, w, h, p.data());
    return p;
  };
  // The info row's box for 21 and for 11 (mode 2 sets the length asked for).
  std::vector<uint8_t> shown[2];
  const int lengths[2] = {21, 11};
  for (int i = 0; i < 2; i++) {
    ag.avgnum = lengths[i];
    show_afc_info();
    ASSERT_EQ(afc_avg_len.load(), lengths[i]);
    shown[i] = box();
  }
  ASSERT_NE(shown[0], shown[1]);
  set_afc_average(21);
  ASSERT_EQ(afc_avg_len.load(), 21);
  EXPECT_EQ(box(), shown[0]) << "the box still shows the old length";
  // A request within 15 % changes nothing, the box neither.
  set_afc_average(23);
  EXPECT_EQ(afc_avg_len.load(), 21);
  EXPECT_EQ(box(), shown[0]);
  EXPECT_EQ(error_number.load(), 0);
}

// The top edge follows the pointer alone; the other edges stay.
TEST_F(AfcWindow, TopEdgeMovesAlone)
{
  const afc_graph_record before = ag;
  const button_rect& top = afc_graph_buttons[0];
  mouse_x = (top.x1 + top.x2) / 2;
  mouse_y = top.y1 + 1;
  left_button_state = 1;
  afc_graph_press();
  ASSERT_EQ(mouse_callback, afc_graph_area_action);
  mouse_y = before.ytop - 50;
  mouse_callback();
  left_button_state = 2;
  mouse_callback();
  EXPECT_EQ(ag.ytop, before.ytop - 50);
  EXPECT_EQ(ag.ybottom, before.ybottom);
  EXPECT_EQ(ag.xleft, before.xleft);
  EXPECT_EQ(ag.xright, before.xright);
  EXPECT_EQ(error_number.load(), 0);
}

// The bars: min S/N is 10^(1.5 d / s) for a bar d pixels high (at least
// 1.1), the lock range half the span times d / s, the search range d / s.
TEST_F(AfcWindow, BarsConvertRowsToThresholds)
{
  const double s = afc_bar_scale;
  const int row = afc_bar_bottom - int(s / 2);
  const double d = afc_bar_bottom - row;
  ag.freq_range = 10;
  afc_snr_from_bar(row);
  EXPECT_NEAR(ag.min_sn, std::pow(10.0, 1.5 * d / s), 1e-4);
  afc_lock_from_bar(row);
  EXPECT_NEAR(ag.lock_range, 5.0 * d / s, 1e-5);
  afc_search_from_bar(row);
  EXPECT_NEAR(ag.search_range, d / s, 1e-6);
  // Two pixels give 10^(3 / s), below 1.1: the threshold stays 1.1.
  afc_snr_from_bar(afc_bar_bottom);
  EXPECT_FLOAT_EQ(ag.min_sn, 1.1f);
  EXPECT_LT(afc_bar_row[0], afc_bar_bottom);
  // The values read back give the rows they came from.
  afc_lock_from_bar(row);
  EXPECT_EQ(afc_lock_bar_position(), row);
}

// Plot rows: a frequency half the span above the low edge lies half-way up;
// values on the edges or far outside (the -1 "no value" entries with a
// 0.01 Hz span) are not plotted.
TEST_F(AfcWindow, PlotRowsStayStrictlyInside)
{
  afc_low_freq = 400;
  afc_hz_per_row = 0.01f / float(afc_bar_bottom - afc_plot_top);
  const int mid = afc_freq_row(400.005);
  EXPECT_NEAR(mid, (afc_bar_bottom + afc_plot_top) / 2.0, 1.0);
  for (double far : {-1.0, 1.0e9, 400.0, 400.01, -1.0e30})
    EXPECT_EQ(afc_freq_row(far), -1) << far;
  EXPECT_EQ(afc_snr_row(1.0e12), -1);
}

// A long averaging (L / 2 beyond two character advances) erases the
// columns after the drawn slots only up to the plot's last column.
TEST_F(AfcWindow, LongAveragingErasesOnlyInsideThePlot)
{
  const int half = 2 * text_grid.advance + 24;
  afc_graph_start = 5;
  afc_avg_half = half;
  draw_afc_curve();
  const int limit = afc_history_len - 2 * text_grid.advance;
  // The drawn slots end exactly at the limit column: no scroll.
  afc_transform_index = (5 + limit - 1 + afc_graph_len) % afc_graph_len;
  int mask = afc_graph_len - 1;
  for (int k = 0; k <= mask; k++) {
    afc_graph_track[k] = afc_graph_peak[k] = afc_graph_fit[k] = 400.005f;
    afc_graph_snr[k] = 1;
  }
  draw_afc_track();
  EXPECT_EQ(error_number.load(), 0);
  // Nothing beyond the plot rows was written: the block's guards hold.
  memcheck(1, afc_block.table, afc_block.handle);
  EXPECT_EQ(error_number.load(), 0);
  afc_avg_half = 0;
}

}  // namespace

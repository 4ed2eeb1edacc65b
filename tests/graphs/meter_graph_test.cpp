// The S-meter graph: its file and limits, the scale's labels in its three
// units, the buttons, the trace of a stepped carrier level, the bar form,
// the history restart and its opening by the coherent graph's switch.
#include "graphs/baseband_buffers.h"
#include "graphs/meter_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "morse/coherent_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/scratch_dir.h"

namespace {

constexpr int ring = 1024;

struct MeterGraph : ::testing::Test {
  scratch_dir dir;
  meter_graph_record saved_mg;
  graph_table_entry saved_mg_entry, saved_cg_entry;
  int saved_mode = 0, saved_rf = 0, saved_mask = 0, saved_index = 0, saved_gain = 0, saved_avgnum = 0;
  float saved_speed = 0;
  float *saved_mean = nullptr, *saved_peak = nullptr;
  uint8_t *saved_flags = nullptr, *saved_area = nullptr;
  std::vector<float> mean, peak;
  std::vector<uint8_t> flags, area;

  void SetUp() override
  {
    dir.enter("tarvik_mg");
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(1);
    saved_mg = mg;
    saved_mg_entry = graph_table[graph_mg];
    saved_cg_entry = graph_table[graph_cg];
    saved_mode = mode_index.load();
    saved_rf = rf_floats;
    saved_mask = meter_mask;
    saved_index = meter_index;
    saved_gain = fg.gain;
    saved_avgnum = meter_avgnum;
    saved_speed = baseband_sampling_speed;
    saved_mean = meter_mean;
    saved_peak = meter_peak;
    saved_flags = meter_flags;
    saved_area = meter_text_area;
    mode_index.store(1);
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    clear_screen_objects();
    error_number.store(0);
    kill_flag.store(0);
    rf_floats = 2;
    fg.gain = 0;
    baseband_sampling_speed = 1000;
    mean.assign(2 * ring, 0);
    peak.assign(2 * ring, 0);
    flags.assign(size_t(screen_height), 0);
    area.assign(size_t(screen_height) * size_t(text_grid.advance) * 3, 0);
    meter_mean = mean.data();
    meter_peak = peak.data();
    meter_flags = flags.data();
    meter_text_area = area.data();
    meter_mask = ring - 1;
    meter_index = 0;
    meter_graph_open.store(0);
    smeter_history_reset.store(0);
    clear_screen_requests();
    reset_mouse();
    numeric_entry_box.state.store(numeric_entry_closed);
    wg.ybottom = 100;
  }
  void TearDown() override
  {
    numeric_entry_box.state.store(numeric_entry_closed);
    numeric_entry_box.on_done = nullptr;
    reset_mouse();
    clear_screen_objects();
    mg = saved_mg;
    graph_table[graph_mg] = saved_mg_entry;
    graph_table[graph_cg] = saved_cg_entry;
    mode_index.store(saved_mode);
    rf_floats = saved_rf;
    meter_mask = saved_mask;
    meter_index = saved_index;
    fg.gain = saved_gain;
    meter_avgnum = saved_avgnum;
    baseband_sampling_speed = saved_speed;
    meter_mean = saved_mean;
    meter_peak = saved_peak;
    meter_flags = saved_flags;
    meter_text_area = saved_area;
    meter_graph_open.store(0);
    smeter_history_reset.store(0);
    clear_screen_requests();
    error_number.store(0);
    dir.leave();
  }

  int W() const { return text_grid.advance; }
  int L() const { return text_grid.line_height; }
  static int pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
  static const button_rect& button(int n) { return meter_graph_buttons[n - 1]; }
  static void click(int n)
  {
    const button_rect& r = button(n);
    mouse_x.store((r.x1 + r.x2) / 2);
    mouse_y.store((r.y1 + r.y2) / 2);
    left_button_state.store(1);
    meter_graph_press();
    left_button_state.store(2);
    meter_graph_drag();
  }
  // n new level points of one channel's mean and peak (bels), one float
  // per point.
  void add_points(int n, float mean_bels, float peak_bels)
  {
    for (int k = 0; k < n; k++) {
      const int i = meter_index & meter_mask;
      mean[i] = mean_bels;
      peak[i] = peak_bels;
      meter_index = (meter_index + 1) & meter_mask;
    }
  }
  // The rows of a colour in one column (first from the top), -1 when none.
  static int row_of_colour(int x, int colour)
  {
    const meter_layout lay = meter_graph_layout();
    for (int y = lay.top_limit; y <= lay.base_row; y++)
      if (pixel(x, y) == colour) return y;
    return -1;
  }
  // The scale's reading (dB of its unit) at a row, between its labels.
  static double reading_at(int row)
  {
    meter_label labels[64];
    const int n = meter_graph_labels(labels, 64);
    for (int i = 0; i + 1 < n; i++) {
      const meter_label &a = labels[i], &b = labels[i + 1];
      // The step past S9 is not the one below it: interpolate below 54 dB.
      if (row <= a.row && row >= b.row && b.value - a.value <= 10)
        return a.value + (b.value - a.value) * double(a.row - row) / double(a.row - b.row);
    }
    return NAN;
  }
  void write_mg(const std::string& ints, const std::string& floats)
  {
    std::ofstream("par_cw_mg") << ints << floats;
  }
};

std::string mg_ints(int scale, int avgnum, int tracks, int check)
{
  return "ytop [101]\nybottom [331]\nxleft [505]\nxright [639]\nScale type [" + std::to_string(scale) +
         "]\nAvgnum [" + std::to_string(avgnum) + "]\nTracks [" + std::to_string(tracks) + "]\nCheck [" +
         std::to_string(check) + "]\n";
}
std::string mg_floats(double ygain, double yzero, double dbm, double s)
{
  return "ygain [" + std::to_string(ygain) + "]\nyzero [" + std::to_string(yzero) + "]\nCal dBm [" +
         std::to_string(dbm) + "]\nCal S-units [" + std::to_string(s) + "]\n";
}

TEST_F(MeterGraph, ReadFileIsCheckedAndAnInvalidOneGivesTheDefaults)
{
  const struct {
    std::string ints, floats;
    bool kept;
  } cases[] = {
      {mg_ints(2, 128, 1, 1290024), mg_floats(30, -20, 5, 3), true},
      {mg_ints(3, 128, 1, 1290024), mg_floats(30, -20, 5, 3), false},
      {mg_ints(2, 0, 1, 1290024), mg_floats(30, -20, 5, 3), false},
      {mg_ints(2, 3600001, 1, 1290024), mg_floats(30, -20, 5, 3), false},
      {mg_ints(2, 128, 4, 1290024), mg_floats(30, -20, 5, 3), false},
      {mg_ints(2, 128, 1, 1290023), mg_floats(30, -20, 5, 3), false},
      {mg_ints(2, 128, 1, 1290024), mg_floats(0.001, -20, 5, 3), false},
      {mg_ints(2, 128, 1, 1290024), mg_floats(30, -20, 1001, 3), false},
      {mg_ints(2, 128, 1, 1290024), mg_floats(30, -20, 5, 101), false},
  };
  for (const auto& c : cases) {
    write_mg(c.ints, c.floats);
    init_meter_graph();
    ASSERT_EQ(error_number.load(), 0);
    if (c.kept) {
      EXPECT_EQ(mg.scale_type, 2);
      EXPECT_EQ(mg.avgnum, 128);
      EXPECT_EQ(mg.tracks, 1);
      EXPECT_FLOAT_EQ(mg.ygain, 30);
      EXPECT_FLOAT_EQ(mg.cal_dbm, 5);
    } else {
      // 0.05 s of baseband samples, rounded up to a power of two.
      EXPECT_EQ(mg.avgnum, 64) << c.ints << c.floats;
      EXPECT_EQ(mg.scale_type, 0);
      EXPECT_FLOAT_EQ(mg.ygain, 2.21f * L());
      EXPECT_FLOAT_EQ(mg.yzero, -26);
      EXPECT_EQ(mg.xright, screen_width - 1);
      EXPECT_EQ(mg.ytop, wg.ybottom + 1);
    }
    // The baseband stage takes its group size from the file.
    EXPECT_EQ(meter_avgnum, mg.avgnum);
    meter_graph_open.store(0);
  }
  // A scale offset past a million pixels alone goes back to its default.
  write_mg(mg_ints(1, 128, 0, 1290024), mg_floats(30, 2e6, 0, 0));
  init_meter_graph();
  EXPECT_EQ(mg.scale_type, 1);
  EXPECT_FLOAT_EQ(mg.ygain, 30);
  EXPECT_FLOAT_EQ(mg.yzero, -26);
}

TEST_F(MeterGraph, LabelStepIsOneSUnitOrAOneTwoFiveStep)
{
  init_meter_graph();
  // 5.43 dB raw step: 12 line heights over ygain.
  mg.ygain = float(12.0 * L() / 5.43);
  const struct {
    int scale;
    double step, offset;
  } cases[] = {{0, 6, 6}, {1, 10, 0}, {2, 10, 106}};
  for (const auto& c : cases) {
    mg.scale_type = c.scale;
    make_meter_graph(0);
    EXPECT_DOUBLE_EQ(meter_graph_layout().label_step, c.step) << c.scale;
    EXPECT_DOUBLE_EQ(meter_graph_layout().level_offset, c.offset) << c.scale;
  }
}

TEST_F(MeterGraph, SUnitLabelsGoOnInTensOfDecibelsOverS9)
{
  init_meter_graph();
  mg.scale_type = 0;
  mg.ygain = float(12.0 * L() / 5.43);
  mg.yzero = -26;
  make_meter_graph(0);
  meter_label labels[64];
  const int n = meter_graph_labels(labels, 64);
  std::vector<double> values;
  for (int i = 0; i < n; i++) values.push_back(labels[i].value);
  const struct {
    double value;
    const char* text;
  } cases[] = {{48, "   S8"}, {54, "   S9"}, {64, "S9+10"}, {74, "S9+20"}};
  for (const auto& c : cases) {
    bool found = false;
    for (int i = 0; i < n; i++)
      if (std::fabs(labels[i].value - c.value) < 1e-9) {
        found = true;
        EXPECT_STREQ(labels[i].text, c.text);
      }
    EXPECT_TRUE(found) << c.value;
  }
  // 54 is followed by 64: there is no label at 60.
  for (double v : values) EXPECT_GT(std::fabs(v - 60), 1e-9);
  // Rows rise with the values.
  for (int i = 1; i < n; i++) EXPECT_LT(labels[i].row, labels[i - 1].row);

  mg.scale_type = 1;
  make_meter_graph(0);
  const int m = meter_graph_labels(labels, 64);
  ASSERT_GT(m, 1);
  char want[16];
  snprintf(want, sizeof want, "%.6s", std::to_string(labels[1].value + 0.00001).c_str());
  EXPECT_STREQ(labels[1].text, want);
  EXPECT_EQ(strlen(labels[1].text), 6u);
}

TEST_F(MeterGraph, TraceFollowsACarrierSteppedByKnownLevelsInEachUnit)
{
  const struct {
    int scale;
    double offset;  // reading = 10 log10 P - offset
  } cases[] = {{0, 6}, {1, 0}, {2, 106}};
  for (const auto& c : cases) {
    write_mg(mg_ints(c.scale, 64, 0, 1290024), mg_floats(2.21 * L(), -26, 0, 0));
    init_meter_graph();
    ASSERT_EQ(meter_graph_open.load(), 1);
    smeter_history_reset.store(1);
    draw_meter_scale();
    const meter_layout lay = meter_graph_layout();
    ASSERT_EQ(lay.bar_form, 0);
    // A carrier 30 dB over the unit, then 20 dB stronger, then 6 dB weaker.
    const double levels[3] = {30, 50, 44};
    for (double db : levels) add_points(20, float(db / 10), float(db / 10 + 0.3));
    draw_meter_trace();
    int rows[3];
    for (int k = 0; k < 3; k++) {
      rows[k] = row_of_colour(lay.trace_start + 20 * k + 10, 14);
      ASSERT_GE(rows[k], lay.top_limit) << c.scale;
      // The peak trace lies 3 dB above.
      EXPECT_NEAR(row_of_colour(lay.trace_start + 20 * k + 10, 15), rows[k] - 0.3 * mg.ygain, 1.0);
      const double reading = reading_at(rows[k]);
      EXPECT_NEAR(reading, levels[k] - c.offset, 0.6) << c.scale << " " << k;
    }
    // The steps move the trace by the pixels of their decibels.
    EXPECT_NEAR(rows[0] - rows[1], 2.0 * mg.ygain, 1.0) << c.scale;
    EXPECT_NEAR(rows[2] - rows[1], 0.6 * mg.ygain, 1.0) << c.scale;
    meter_graph_open.store(0);
  }
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(MeterGraph, TracksButtonHidesATraceAndTheTraceWrapsAtTheRightEdge)
{
  init_meter_graph();
  smeter_history_reset.store(1);
  draw_meter_scale();
  click(13);
  EXPECT_EQ(mg.tracks, 1);
  const meter_layout lay = meter_graph_layout();
  add_points(10, 3, 3.5);
  draw_meter_scale();  // what the layout's request redraws
  draw_meter_trace();
  EXPECT_EQ(row_of_colour(lay.trace_start + 5, 14), -1);
  EXPECT_NE(row_of_colour(lay.trace_start + 5, 15), -1);
  // More points than columns: the trace starts again at the left with the
  // newest points, never past its last column.
  const int width = lay.trace_end - lay.trace_start + 1;
  add_points(width + 7, 3, 4);
  draw_meter_trace();
  EXPECT_EQ(error_number.load(), 0);
  for (int x = lay.trace_end + 1; x < screen_width; x++)
    for (int y = lay.top_limit; y <= lay.base_row; y++) EXPECT_NE(pixel(x, y), 15) << x;
  EXPECT_NE(row_of_colour(lay.trace_start + 1, 15), -1);
}

TEST_F(MeterGraph, HistoryRestartDropsTheStoredPointsFromTheRedraw)
{
  init_meter_graph();
  smeter_history_reset.store(1);
  draw_meter_scale();
  const meter_layout lay = meter_graph_layout();
  add_points(30, 3, 3.3);
  draw_meter_trace();
  // A scale redraw without a restart draws the stored points again.
  draw_meter_scale();
  EXPECT_NE(row_of_colour(lay.trace_start + 10, 14), -1);
  // The filter keys ask for a restart: the redraw starts with nothing.
  smeter_history_reset.store(1);
  draw_meter_scale();
  EXPECT_EQ(smeter_history_reset.load(), 0);
  EXPECT_EQ(row_of_colour(lay.trace_start + 10, 14), -1);
  add_points(5, 3, 3.3);
  draw_meter_trace();
  EXPECT_NE(row_of_colour(lay.trace_start + 2, 14), -1);
  EXPECT_EQ(row_of_colour(lay.trace_start + 10, 14), -1);
}

TEST_F(MeterGraph, ButtonsKeepTheValuesTheNextStartAccepts)
{
  init_meter_graph();
  const meter_layout before = meter_graph_layout();
  const int middle_row = (before.base_row + before.top_limit) / 2;
  const float middle = (before.base_row - middle_row - mg.yzero) / mg.ygain;
  click(7);
  // A gain change keeps the level at the middle of the scale on its row.
  EXPECT_NEAR(meter_row_of(middle), middle_row, 1);
  for (int i = 0; i < 40; i++) click(5);
  EXPECT_EQ(mg.avgnum, 3600 * 1000);
  for (int i = 0; i < 80; i++) click(7);
  EXPECT_FLOAT_EQ(mg.ygain, 100000);
  for (int i = 0; i < 120; i++) click(8);
  EXPECT_FLOAT_EQ(mg.ygain, 0.01f);
  mg.yzero = 999990;
  click(10);
  EXPECT_FLOAT_EQ(mg.yzero, 1e6f);
  mg.yzero = -999990;
  click(9);
  EXPECT_FLOAT_EQ(mg.yzero, -1e6f);
  // The offset box takes a typed value within its limits.
  mg.scale_type = 2;
  make_meter_graph(1);
  click(11);
  ASSERT_EQ(numeric_entry_box.state.load(), numeric_entry_float);
  numeric_entry_box.float_result = 5000;
  enter_meter_offset();
  EXPECT_FLOAT_EQ(mg.cal_dbm, 1000);
  mg.scale_type = 0;
  numeric_entry_box.float_result = -500;
  enter_meter_offset();
  EXPECT_FLOAT_EQ(mg.cal_s_units, -100);
  EXPECT_EQ(error_number.load(), 0);
  // The next start keeps what the buttons left.
  const meter_graph_record left = mg;
  mg = meter_graph_record{};
  meter_graph_open.store(0);
  init_meter_graph();
  EXPECT_EQ(mg.avgnum, left.avgnum);
  EXPECT_FLOAT_EQ(mg.ygain, left.ygain);
  EXPECT_FLOAT_EQ(mg.yzero, left.yzero);
  EXPECT_FLOAT_EQ(mg.cal_s_units, left.cal_s_units);
  EXPECT_FLOAT_EQ(mg.cal_dbm, left.cal_dbm);
  // Unit and trace buttons walk round.
  const int scale = mg.scale_type;
  click(12);
  EXPECT_EQ(mg.scale_type, (scale + 1) % 3);
}

TEST_F(MeterGraph, EdgeDragMovesTheWindowWithinThePicture)
{
  init_meter_graph();
  const meter_graph_record start = mg;
  const button_rect left = button(3);
  mouse_x.store(left.x1 + 1);
  mouse_y.store((left.y1 + left.y2) / 2);
  left_button_state.store(1);
  meter_graph_press();
  ASSERT_EQ(current_mouse_area.load(), 3);
  meter_graph_drag();  // the anchor
  // Far past the right and bottom edges: the window stops at them.
  mouse_x.store(mouse_x.load() + 2000);
  mouse_y.store(mouse_y.load() + 2000);
  meter_graph_drag();
  left_button_state.store(2);
  meter_graph_drag();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_EQ(mg.xright, screen_width - 1);
  EXPECT_EQ(mg.ybottom, screen_height - 1);
  EXPECT_EQ(mg.xright - mg.xleft, start.xright - start.xleft);
  EXPECT_EQ(mg.ybottom - mg.ytop, start.ybottom - start.ytop);
  std::ifstream in("par_cw_mg");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ybottom [" + std::to_string(screen_height - 1) + "]"), std::string::npos) << text;
}

TEST_F(MeterGraph, NarrowWindowDrawsALevelBar)
{
  write_mg("ytop [101]\nybottom [331]\nxleft [580]\nxright [" + std::to_string(580 + 6 * W()) +
               "]\nScale type [0]\nAvgnum [64]\nTracks [0]\nCheck [1290024]\n",
           mg_floats(2.21 * L(), -26, 0, 0));
  init_meter_graph();
  ASSERT_EQ(meter_graph_layout().bar_form, 1);
  EXPECT_EQ(button(5).x1, -1);
  smeter_history_reset.store(1);
  draw_meter_scale();
  add_points(4, 4, 4.5);
  draw_meter_trace();
  const int top = meter_row_of(4);
  const int x = mg.xleft + 3 * W();
  EXPECT_EQ(pixel(x, top + 2), 52);
  EXPECT_EQ(pixel(x, mg.ybottom - 2), 52);
  EXPECT_NE(pixel(x, top - 3), 52);
  // A weaker level lowers the bar.
  add_points(4, 2, 2.5);
  draw_meter_trace();
  EXPECT_NE(pixel(x, top + 2), 52);
  EXPECT_EQ(pixel(x, mg.ybottom - 2), 52);
}

TEST_F(MeterGraph, CoherentGraphSwitchOpensAndClosesIt)
{
  // No coherent file: the switch's default opens the graph.
  screen_request[redraw_meter_trace].store(5);
  init_coherent_graph();
  EXPECT_EQ(meter_graph_open.load(), 1);
  EXPECT_EQ(screen_request[redraw_meter_trace].load(), screen_done[redraw_meter_trace].load());
  EXPECT_EQ(smeter_history_reset.load(), 1);
  EXPECT_EQ(screen_objects[screen_object_count.load() - 1].type.load(), screen_type_meter_graph);
  EXPECT_NE(button(5).x1, -1);
  show_or_hide_meter_graph(0);
  EXPECT_EQ(meter_graph_open.load(), 0);
  EXPECT_EQ(button(1).x1, -1);
  // Opened again in the same run it keeps its slot.
  const int count = screen_object_count.load();
  show_or_hide_meter_graph(1);
  EXPECT_EQ(screen_object_count.load(), count);
  EXPECT_EQ(meter_graph_open.load(), 1);
  show_or_hide_meter_graph(0);
  // A new run's objects: the old slot belongs to another window now.
  clear_screen_objects();
  register_screen_object(screen_type_wide_graph, 0, 100, 0, 100);
  register_screen_object(screen_type_freq_window, 0, 100, 200, 230);
  show_or_hide_meter_graph(1);
  EXPECT_EQ(screen_objects[0].type.load(), screen_type_wide_graph);
  EXPECT_EQ(screen_objects[1].type.load(), screen_type_freq_window);
  EXPECT_EQ(screen_objects[2].type.load(), screen_type_meter_graph);
  show_or_hide_meter_graph(0);
  // A file of the coherent graph's size (any other size means defaults).
  const int w = 3 * iq_map_size + 2, h = 5 * text_grid.line_height + 3 * iq_map_size + 6;
  std::ofstream("par_cw_cg") << "ytop [0]\nybottom [" << h << "]\nxleft [0]\nxright [" << w
                             << "]\nMeter graph on [0]\nOscill on [0]\n";
  init_coherent_graph();
  EXPECT_EQ(meter_graph_open.load(), 0);
}

}  // namespace

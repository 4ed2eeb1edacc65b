// The coherent graph: its file and place, its buttons and drags, the
// oscilloscope strip and its review, the density map with its level lines
// and the keying-spectrum strip.
#include <fstream>
#include <sstream>

#include "frame/graph_window.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "graphs/wide_graph_draw.h"
#include "morse_fixture.h"

namespace {

// A coherent-graph window on an 800 by 600 screen, on top of the receive run of MorseFixture. The
// tests change global tables, so the fixture keeps copies of the mouse routines and the graph
// table and writes them back after each test.
struct CoherentGraph : MorseFixture {
  window_mouse_routines saved_routines[screen_type_count];
  graph_table_entry saved_table[graph_count];
  // The screen size, the font and the table copies come before the base SetUp, which already lays
  // out the wide graph and makes the baseband graph.
  void SetUp() override
  {
    ASSERT_TRUE(set_screen_size(800, 600));
    select_font(1);
    for (int t = 0; t < screen_type_count; t++) saved_routines[t] = window_mouse_table[t];
    for (int g = 0; g < graph_count; g++) saved_table[g] = graph_table[g];
    MorseFixture::SetUp();
    // The window alone on the screen: nothing pushes it off its place.
    for (int g = 0; g < graph_count; g++)
      if (g != graph_bg) graph_table[g].shown = nullptr;
    // Starts each test with an empty object list, so that the slots and counts found later come
    // from init_coherent_graph.
    clear_screen_objects();
    coherent_scope_flags = 0;
  }
  // Returns the globals to their idle values: -1 for a slot not taken and for an average not
  // running, 0 for the rest. The base TearDown comes last, as it frees the buffers.
  void TearDown() override
  {
    for (int t = 0; t < screen_type_count; t++) window_mouse_table[t] = saved_routines[t];
    for (int g = 0; g < graph_count; g++) graph_table[g] = saved_table[g];
    clear_screen_objects();
    cg_shown = 0;
    meter_graph_open = 0;
    coherent_scope_flags = 0;
    coherent_graph_slot = meter_graph_slot = -1;
    level_average_count = -1;
    left_button_state = 0;
    current_mouse_area = 0;
    reset_coherent_scope_view();
    bg_x_first = bg_x_last = bg_graph_top = 0;
    MorseFixture::TearDown();
  }
  // Asks the program for the name, so the tests read and write the same file as the graph. The
  // check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
  std::string cg_file()
  {
    char name[256];
    EXPECT_NE(graph_parameter_file_name(graph_cg, name, sizeof name), 0);
    return name;
  }
  // Replaces the whole file; the stream closes on return, so the text is on disk before
  // init_coherent_graph reads it.
  void write_cg(int ytop, int ybottom, int xleft, int xright, int meter, int oscill)
  {
    std::ofstream f(cg_file());
    f << "ytop [" << ytop << "]\nybottom [" << ybottom << "]\nxleft [" << xleft << "]\nxright [" << xright
      << "]\nMeter graph on [" << meter << "]\nOscill on [" << oscill << "]\n";
  }
  std::string read_cg()
  {
    std::ifstream f(cg_file());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Presses in the middle of a button and releases there. Areas count from 1 and the button table
  // from 0; left_button_state 2 is the release, on which the drag routine carries out the button's
  // action.
  void click(int area)
  {
    const button_rect& r = coherent_graph_buttons[area - 1];
    mouse_x = (r.x1 + r.x2) / 2;
    mouse_y = (r.y1 + r.y2) / 2;
    coherent_graph_press();
    ASSERT_EQ(current_mouse_area.load(), area);
    left_button_state = 2;
    coherent_graph_drag();
  }
  // The buffer's rows run against y: on the 800 by 600 screen, y = 590 lies in row 10, so x = 3
  // there is entry 8003.
  static int pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
  // Three pixels for each map cell and a border pixel on either side. The stored size must match
  // this exactly, or the file is dropped.
  int width() const { return 3 * iq_map_size + 2; }
  int height() const { return 5 * text_grid.line_height + 3 * iq_map_size + 6; }
};

TEST_F(CoherentGraph, AFileOfTheWrongSizeGivesTheDefaultsAndOnlyTheSwitchBitIsKept)
{
  // Each file says meter 0. With the right width that is kept, and Oscill 7 (binary 111) is read
  // as 1. One pixel too wide or too narrow, and the stored values give way to the defaults, meter
  // 1 and oscilloscope 0.
  struct {
    int width_off, oscill;
    int meter_read, oscill_read;
    bool placed_as_stored;
  } cases[] = {{0, 7, 0, 1, true}, {1, 1, 1, 0, false}, {-1, 0, 1, 0, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.width_off);
    clear_screen_objects();
    write_cg(100, 100 + height(), 200, 200 + width() + c.width_off, 0, c.oscill);
    init_coherent_graph();
    EXPECT_EQ(cg.meter_graph_on, c.meter_read);
    EXPECT_EQ(coherent_scope_flags.load(), c.oscill_read);
    EXPECT_EQ(cg.xright - cg.xleft, width());
    EXPECT_EQ(cg.ybottom - cg.ytop, height());
    if (c.placed_as_stored) {
      EXPECT_EQ(cg.xleft, 200);
      EXPECT_EQ(cg.ytop, 100);
    } else {
      EXPECT_EQ(cg.xright, screen_width - 1);
    }
    // The window and the S-meter graph's slot after it.
    EXPECT_EQ(screen_object_count.load(), 2);
    EXPECT_EQ(screen_objects[coherent_graph_slot].type.load(), screen_type_coherent_graph);
    EXPECT_EQ(meter_graph_slot, coherent_graph_slot + 1);
    EXPECT_EQ(meter_graph_open.load(), c.meter_read);
  }
}

TEST_F(CoherentGraph, TheOscilloscopeButtonSwitchesAndClearsTheRunStatesAndTheFileKeepsIt)
{
  write_cg(100, 100 + height(), 200, 200 + width(), 1, 0);
  init_coherent_graph();
  click(5);
  EXPECT_EQ(coherent_scope_flags.load(), 1);
  EXPECT_NE(read_cg().find("Oscill on [1]"), std::string::npos);
  // The flags are now 7. The next click must give 0; flipping the lowest bit alone would leave 6.
  coherent_scope_flags |= 6;  // the screen thread's run states
  click(5);
  EXPECT_EQ(coherent_scope_flags.load(), 0);
  EXPECT_NE(read_cg().find("Oscill on [0]"), std::string::npos);
  EXPECT_EQ(current_mouse_area.load(), 0);
  // The meter switch.
  click(6);
  EXPECT_EQ(cg.meter_graph_on, 0);
  EXPECT_EQ(meter_graph_open.load(), 0);
  click(6);
  EXPECT_EQ(meter_graph_open.load(), 1);
}

TEST_F(CoherentGraph, TheFirstDragStepTakesTheAnchorAndLaterStepsMoveTheWindow)
{
  write_cg(100, 100 + height(), 200, 200 + width(), 1, 0);
  init_coherent_graph();
  const int left = cg.xleft, top = cg.ytop;
  // A point on the left border at half height, which the press takes as area 3, the window drag.
  mouse_x = cg.xleft + 1;
  mouse_y = (cg.ytop + cg.ybottom) / 2;
  coherent_graph_press();
  ASSERT_EQ(current_mouse_area.load(), 3);
  left_button_state = 1;
  mouse_x = mouse_x - 5;
  coherent_graph_drag();
  // The 5 pixels moved before this step are not made up later: the anchor is taken here, so the
  // next step shifts the window by 20 and not by 25.
  EXPECT_EQ(cg.xleft, left);
  mouse_x = mouse_x - 20;
  mouse_y = mouse_y + 10;
  coherent_graph_drag();
  EXPECT_EQ(cg.xleft, left - 20);
  EXPECT_EQ(cg.ytop, top + 10);
  EXPECT_EQ(cg.xright - cg.xleft, width());
  // The release ends the drag and writes the new place to the file.
  left_button_state = 2;
  coherent_graph_drag();
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_NE(read_cg().find("xleft [" + std::to_string(left - 20) + "]"), std::string::npos);
}

// ---- the oscilloscope --------------------------------------------------------

TEST_F(CoherentGraph, SwitchedOnTheOscilloscopeMeasuresThenFillsThenDraws)
{
  init_coherent_graph();
  key({1, -1}, 10, 30, 3 * mix2.size / mix2.new_points);
  coherent_scope_flags = 1;
  coherent_scope_update();
  EXPECT_EQ(coherent_scope_rows, 9) << "rows 0 to 9 with decoding";
  // Bit 4 joins the switch bit 1 once the rows are measured; the second update adds bit 2, which
  // makes 7, and the third one draws.
  EXPECT_EQ(coherent_scope_flags.load(), 5);
  // With 400 columns on a screen 800 wide, x0 is 399 and the count covers x = 400 to 799.
  const int x0 = screen_width - 1 - coherent_scope_columns;
  auto strip_pixels = [&] {
    int n = 0;
    for (int y = 0; y < screen_height - 2 * text_grid.line_height; y++)
      for (int x = x0 + 1; x < screen_width; x++) n += pixel(x, y) != 0;
    return n;
  };
  // Counted after the measuring update, so pixels already lit by then don't pass for the trace.
  const int before = strip_pixels();
  coherent_scope_update();
  EXPECT_EQ(coherent_scope_flags.load(), 7);
  coherent_scope_update();
  EXPECT_GT(strip_pixels(), before);
  EXPECT_EQ(coherent_scope_columns, std::min(screen_width / 2, 512));
}

TEST_F(CoherentGraph, ReviewKeysMoveOnlyTheDelayAndNeverTheLiveStart)
{
  init_coherent_graph();
  key({1, -1}, 10, 30, 3 * mix2.size / mix2.new_points);
  coherent_scope_flags = 1;
  for (int i = 0; i < 3; i++) coherent_scope_update();
  ASSERT_EQ(coherent_scope_flags.load(), 7);
  const int start = coherent_scope_start, delay = coherent_scope_delay;
  for (int i = 0; i < 10; i++) coherent_scope_scroll(+5);
  EXPECT_EQ(coherent_scope_start, start);
  EXPECT_EQ(coherent_scope_delay, delay + 50);
  for (int i = 0; i < 10; i++) coherent_scope_scroll(-5);
  EXPECT_EQ(coherent_scope_start, start);
  EXPECT_EQ(coherent_scope_delay, delay);
  // The delay stays inside the stored baseband.
  coherent_scope_scroll(-10 * baseband_size);
  // A step far beyond the ring stops at one block; at the other end, a full strip and one block
  // still fit behind the delay.
  EXPECT_EQ(coherent_scope_delay, mix2.new_points);
  coherent_scope_scroll(10 * baseband_size);
  EXPECT_EQ(coherent_scope_delay, baseband_size - coherent_scope_columns - mix2.new_points);
}

// ---- density map and level lines --------------------------------------------------

TEST_F(CoherentGraph, ACellDrawsItsLevelAndDecaysByAFifth)
{
  init_coherent_graph();
  const int P = iq_map_size;
  for (int i = 0; i < P * P; i++) iq_density_map[i] = 0;
  // Row 2, column 3. Its centre pixel is 1 + 3 * 3 + 1 = 11 right of xleft and 1 + 3 * 2 + 1 = 8
  // below ytop, and the drawing leaves 0.8 * 21.5 = 17.2 in the cell.
  iq_density_map[2 * P + 3] = 21.5f;
  iq_density_map[1] = 4.2f;
  draw_iq_density_map();
  EXPECT_FLOAT_EQ(iq_density_map[2 * P + 3], 17.2f);
  EXPECT_EQ(pixel(cg.xleft + 1 + 3 * 3 + 1, cg.ytop + 1 + 3 * 2 + 1), 15);
  EXPECT_EQ(pixel(cg.xleft + 1 + 3 * 1 + 1, cg.ytop + 1 + 1), graph_colour_table[5]);
}

TEST_F(CoherentGraph, TheLevelLinesLeaveOutTheEntryAboutToBeOverwritten)
{
  init_coherent_graph();
  for (int i = 0; i <= block_power_mask; i++) block_peak_power[i] = block_mean_power[i] = 1.0f;
  block_peak_power[bb_block_index] = 1e6f;  // an old peak at the entry written next
  // The newest entry; the mask wraps index 0 to the end of the ring. Its 4 must be the maximum,
  // since the 1e6 after it is the oldest entry.
  const int before = (bb_block_index - 1) & block_power_mask;
  block_peak_power[before] = 4.0f;
  draw_iq_density_map();
  EXPECT_FLOAT_EQ(level_peak_max, 4.0f * power_scale);
  // The reset clears the n entries the lines add up.
  reset_coherent_processing();
  for (int i = 1; i <= level_blocks; i++) EXPECT_EQ(block_peak_power[(bb_block_index - i) & block_power_mask], 0.0f);
  EXPECT_EQ(level_peak_max, 0.0f);
}

TEST_F(CoherentGraph, TheAverageCountsDrawingsFromAnF2PressUntilTheNext)
{
  init_coherent_graph();
  for (int i = 0; i <= block_power_mask; i++) block_peak_power[i] = block_mean_power[i] = 2.0f;
  // Zero starts the average and a negative count keeps it off. The sum takes the power as stored,
  // without the power_scale that level_peak_max carries.
  level_average_count = 0;
  level_average_sum = 0;
  draw_iq_density_map();
  EXPECT_EQ(level_average_count.load(), 1);
  EXPECT_FLOAT_EQ(level_average_sum.load(), 2.0f);
  draw_iq_density_map();
  EXPECT_EQ(level_average_count.load(), 2);
  level_average_count = -1;
  draw_iq_density_map();
  EXPECT_EQ(level_average_count.load(), -1);
}

// ---- the keying-spectrum strip ------------------------------------------------------

TEST_F(CoherentGraph, TheStripLevelsSpanAHundredAndEqualBinsDrawNothing)
{
  // The level is 22 ln(v / mn) / D, cut to a whole number and held within 0 to 22: 1e6 would give
  // 66 and is held at 22, while 0.5 has a negative logarithm and gives 0.
  struct {
    float v, mn, D;
    int level;
  } cases[] = {
      {1.0f, 1.0f, 0.0f, 0},                          // all bins equal: D = 0
      {100.0f, 1.0f, std::log(100.0f), 22},           // the top of the range
      {12.0f, 1.0f, std::log(100.0f), 11},            // 22 ln 12 / ln 100 = 11.9
      {0.5f, 1.0f, std::log(100.0f), 0},              // below the floor
      {1e6f, 1.0f, std::log(100.0f), 22},             // the zero-frequency lobe
      {std::nanf(""), 1.0f, std::log(100.0f), 0},     // nothing finite to show
  };
  for (auto c : cases) EXPECT_EQ(colour_strip_level(c.v, c.mn, c.D), c.level) << c.v;
}

TEST_F(CoherentGraph, EveryStripBoxStaysInsideTheSpectrumArea)
{
  bg_x_first = 100;
  bg_x_last = 301;
  bg_graph_top = 50;
  bg.pixels_per_point = 40;
  // Twelve bins at 40 pixels each need 480 pixels, but the area has 202, so boxes must be clipped
  // at its right edge.
  std::vector<float> s(12, 1.0f);
  s[0] = 1e6f;
  s[2] = 100.0f;
  // The global pointer is lent the local vector and must be put back before the test ends, when
  // the vector goes and TearDown frees the receive buffers. The checks in between are EXPECTs,
  // which don't return early.
  float* kept = keying_spectrum;
  const int kept_size = keying_spectrum_size;
  keying_spectrum = s.data();
  keying_spectrum_size = int(s.size());
  // Blanks the twelve rows scanned below, so that each lit pixel counted comes from the strip.
  fill_box(0, 45, screen_width, 12, 0);
  draw_colour_strip();
  int inside = 0, outside = 0;
  for (int y = 45; y < 57; y++)
    for (int x = 0; x < screen_width; x++) {
      if (pixel(x, y) == 0) continue;
      if (y >= 50 && y < 53 && x >= bg_x_first && x <= bg_x_last)
        inside++;
      else
        outside++;
    }
  // Without this, a strip that drew nothing would pass the check on the outside pixels.
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  keying_spectrum = kept;
  keying_spectrum_size = kept_size;
}

}  // namespace

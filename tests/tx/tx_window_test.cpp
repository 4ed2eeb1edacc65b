// The TX control window: its file, fields, entries, mouse areas and help.
#include <fstream>
#include <string>

#include "frame/graph_window.h"
#include "frame/mouse.h"
#include "tests/scratch_dir.h"
#include "tests/tx/tx_fixture.h"
#include "tx/tx_window.h"

namespace {

struct TxWindow : TxFixture {
  scratch_dir dir;
  int saved_network;
  void SetUp() override
  {
    TxFixture::SetUp();
    dir.enter("tvk_txwin");
    clear_screen_objects();
    saved_network = ui.network_flag;
    ui.network_flag = 0;
    tg = {0, 0, 0, 0, 0, 1, 0.0, 144.2, 0.001, 0.0};
  }
  void TearDown() override
  {
    clear_screen_objects();
    current_mouse_area.store(0);
    left_button_state.store(0);
    mouse_callback = nullptr;
    ui.network_flag = saved_network;
    dir.leave();
    TxFixture::TearDown();
  }
  static void write_tg(const std::string& text) { std::ofstream("par_cw_tg") << text; }
  static void click(int rect)
  {
    const button_rect& r = tx_window_areas[rect];
    mouse_x.store((r.x1 + r.x2) / 2);
    mouse_y.store((r.y1 + r.y2) / 2);
    tx_window_press();
    left_button_state.store(2);
    mouse_callback();
  }
};

TEST_F(TxWindow, OpenClampsTheStoredNumberAndLevel)
{
  struct stored_case {
    const char* ssbproc;
    const char* level;
    int want_proc;
    double want_level;
  } cases[] = {{"20", "-40.0", 15, 0}, {"3", "130.5", 3, 120}, {"-2", "nan", 0, 120}, {"7", "12.5", 7, 12.5}};
  for (const stored_case& c : cases) {
    clear_screen_objects();
    write_tg(std::string("ytop [400]\nybottom [450]\nxleft [500]\nxright [640]\nssbproc no [") + c.ssbproc +
             "]\ndirection [1]\nlevel dB [" + c.level + "]\nfreq [144.2]\nfq inc [0.001]\nband fq [0]\n");
    tx_output_on.store(1);
    open_tx_window();
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_EQ(tg.ssbproc_no, c.want_proc) << c.level;
    EXPECT_EQ(tg.level_db, c.want_level) << c.level;
    EXPECT_EQ(tx_output_on.load(), 0);
    EXPECT_EQ(screen_objects[0].type.load(), screen_type_tx_window);
    // The level in use is the clamped one.
    init_tx_common(0.002f);
    EXPECT_NEAR(tx_output_amplitude.load(), std::pow(10.0, -c.want_level / 20), 1e-6);
    release_tx_resources();
  }
}

TEST_F(TxWindow, WithoutAFileItSitsAtTheLowerRight)
{
  open_tx_window();
  const int cw = text_grid.advance, lh = text_grid.line_height;
  EXPECT_EQ(tg.xright, screen_width - cw);
  EXPECT_EQ(tg.xright - tg.xleft, 16 * cw);
  EXPECT_EQ(tg.ybottom, screen_height - 4 * lh);
  EXPECT_EQ(tg.ybottom - tg.ytop, 3 * lh + 12);
}

TEST_F(TxWindow, FrequencyTextHasThreeIntegerDigitsAndSixDecimals)
{
  struct freq_case {
    double mhz;
    const char* text;
  } cases[] = {{144.12345678, "144.123457"}, {10368.1, "368.100000"}, {7.0, "  7.000000"}};
  for (const freq_case& c : cases) {
    char t[40];
    format_tx_frequency(c.mhz, t, sizeof t);
    EXPECT_STREQ(t, c.text);
  }
}

TEST_F(TxWindow, LevelEntryIsKeptWithin0To120)
{
  struct level_case {
    float typed;
    double kept;
  } cases[] = {{130, 120}, {-5, 0}, {20, 20}};
  for (const level_case& c : cases) {
    numeric_entry_box.float_result = c.typed;
    enter_tx_level();
    EXPECT_EQ(tg.level_db, c.kept);
    EXPECT_NEAR(tx_output_amplitude.load(), std::pow(10.0, -c.kept / 20), 1e-6);
  }
}

TEST_F(TxWindow, ButtonsAndFieldsActAtTheRelease)
{
  open_tx_window();
  click(4);  // frequency up
  EXPECT_NEAR(tg.freq, 144.201, 1e-9);
  click(5);
  click(5);
  EXPECT_NEAR(tg.freq, 144.199, 1e-9);
  click(9);
  EXPECT_EQ(tx_output_on.load(), 1);
  click(9);
  EXPECT_EQ(tx_output_on.load(), 0);
  EXPECT_EQ(current_mouse_area.load(), 0);
  // With "network flag" 2 nothing changes.
  ui.network_flag = 2;
  click(4);
  click(9);
  EXPECT_NEAR(tg.freq, 144.199, 1e-9);
  EXPECT_EQ(tx_output_on.load(), 0);
  // Inside the window but on no area: the default callback.
  mouse_x.store(tg.xright - 2);
  mouse_y.store(tg.ytop + 1);
  tx_window_press();
  EXPECT_EQ(mouse_callback, &default_mouse_callback);
}

TEST_F(TxWindow, DraggingAnEdgeMovesTheWindowByThePointersSteps)
{
  open_tx_window();
  const tx_window_record before = tg;
  const button_rect& top = tx_window_areas[0];
  mouse_x.store((top.x1 + top.x2) / 2);
  mouse_y.store((top.y1 + top.y2) / 2);
  tx_window_press();
  ASSERT_EQ(current_mouse_area.load(), 1);
  left_button_state.store(1);
  mouse_y.store(mouse_y.load() + 1);  // off the edge: the first step takes the anchor
  mouse_callback();
  EXPECT_EQ(tg.xleft, before.xleft);
  mouse_x.store(mouse_x.load() - 30);
  mouse_y.store(mouse_y.load() - 20);
  mouse_callback();
  EXPECT_EQ(tg.xleft, before.xleft - 30);
  EXPECT_EQ(tg.xright, before.xright - 30);
  EXPECT_EQ(tg.ytop, before.ytop - 20);
  EXPECT_EQ(tg.ybottom, before.ybottom - 20);
  left_button_state.store(2);
  mouse_callback();
  EXPECT_EQ(current_mouse_area.load(), 0);
}

TEST_F(TxWindow, ReleaseOnTheRadarFieldOnlyRedraws)
{
  mode_index.store(mode_radar);
  open_tx_window();
  ASSERT_GE(tx_window_areas[10].x1, 0);
  click(10);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_EQ(left_button_state.load(), 0);
}

TEST_F(TxWindow, HelpPageOfEachArea)
{
  open_tx_window();
  struct help_case {
    int rect, page;
  } cases[] = {{0, 101}, {3, 101}, {4, 104}, {5, 103}, {6, 106}, {7, 105}, {8, 107}, {9, 101}};
  for (const help_case& c : cases) {
    const button_rect& r = tx_window_areas[c.rect];
    EXPECT_EQ(tx_window_help_number((r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2), c.page) << c.rect;
  }
  EXPECT_EQ(tx_window_help_number(tg.xright - 2, tg.ytop + 1), 101);
}

TEST_F(TxWindow, FileNumberThatDoesNotReadKeepsTheOldOne)
{
  std::ofstream("par_cwproc02") << "Rise time [10000]\nHand key [0]\nTone key [1]\nASCII input [0]\n"
                                   "Radar interval [250]\nRadar pulse [10]\nCheck [3600251]\n";
  tg.ssbproc_no = 2;
  numeric_entry_box.integer_result = 5;
  enter_tx_file_number();
  EXPECT_EQ(tg.ssbproc_no, 2);
  numeric_entry_box.integer_result = 2;
  tg.ssbproc_no = 0;
  enter_tx_file_number();
  EXPECT_EQ(tg.ssbproc_no, 2);
}

}  // namespace

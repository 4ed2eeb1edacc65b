// The TX control window: its file, fields, entries, mouse areas and help.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/mouse.h"
#include "tests/eventually.h"
#include "tests/frame/semaphore_util.h"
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

// The window served as a run serves it: presses through Wdsp's mouse
// dispatch, its place through its file, F1 through the help at the
// pointer. A run that opens this window also opens the transmit output,
// which on this platform ends the run, so the window is checked here.
struct TxWindowInARun : TxWindow {
  test_semaphores own_semaphores;
  window_mouse_routines saved_routines;
  void SetUp() override
  {
    TxWindow::SetUp();
    own_semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    saved_routines = window_mouse_table[screen_type_tx_window];
    register_tx_window_mouse_routines();
    left_button.store(0);
    left_button_seen.store(0);
    reset_mouse();
  }
  void TearDown() override
  {
    left_button.store(0);
    left_button_seen.store(0);
    reset_mouse();
    window_mouse_table[screen_type_tx_window] = saved_routines;
    own_semaphores.restore();
    TxWindow::TearDown();
  }
  // Wdsp's poll, not held back by the spacing of polls.
  static void poll()
  {
    wdsp_mouse_poll_time.store(-1e9);
    poll_mouse_press(THREAD_WDSP);
  }
  // The left button pressed at (x, y) and held while the pointer goes
  // through `moves`, then released there; a poll after each step.
  static void drag(int x, int y, const std::vector<std::pair<int, int>>& moves)
  {
    mouse_x.store(x);
    mouse_y.store(y);
    left_button.store(1);
    find_mouse_window();
    ASSERT_EQ(mouse_window_type.load(), screen_type_tx_window) << x << "," << y;
    poll();
    for (const auto& m : moves) {
      mouse_x.store(m.first);
      mouse_y.store(m.second);
      poll();
    }
    left_button.store(0);
    for (int i = 0; i < 3 && mouse_window_type.load() != -1; i++) poll();
    EXPECT_EQ(mouse_window_type.load(), -1) << "the press never ended";
  }
  // The place kept in the window's file.
  static std::vector<int> place_in_file()
  {
    std::ifstream in("par_cw_tg");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<int> place;
    for (const char* key : {"xleft [", "ytop [", "xright [", "ybottom ["}) {
      const std::string t = text.str();
      const size_t at = t.find(key);
      place.push_back(at == std::string::npos ? -1 : std::atoi(t.c_str() + at + strlen(key)));
    }
    return place;
  }
};

// Each edge grabbed and the pointer moved: the window follows the pointer
// from the first step off the edge on, keeps its size, is kept in its file
// at the release, and the next run's window opens there (and is found
// there by the mouse).
TEST_F(TxWindowInARun, ADragMovesTheWindowAndTheNextRunOpensItThere)
{
  struct edge_case {
    const char* edge;
    int rect;
    int off_x, off_y;  // the first step off the edge
  } cases[] = {{"top", 0, 0, 1}, {"bottom", 1, 0, -1}, {"left", 2, 1, 0}, {"right", 3, -1, 0}};
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.edge);
    clear_screen_objects();
    std::remove("par_cw_tg");
    open_tx_window();
    const tx_window_record before = tg;
    const button_rect r = tx_window_areas[c.rect];
    const int x = (r.x1 + r.x2) / 2, y = (r.y1 + r.y2) / 2;
    // Up and to the left, in two steps, well inside the screen.
    drag(x, y, {{x + c.off_x, y + c.off_y}, {x + c.off_x - 90, y + c.off_y - 60},
                {x + c.off_x - 200, y + c.off_y - 150}});
    EXPECT_EQ(tg.xleft, before.xleft - 200);
    EXPECT_EQ(tg.xright, before.xright - 200);
    EXPECT_EQ(tg.ytop, before.ytop - 150);
    EXPECT_EQ(tg.ybottom, before.ybottom - 150);
    EXPECT_EQ(current_mouse_area.load(), 0);
    const std::vector<int> moved = {tg.xleft, tg.ytop, tg.xright, tg.ybottom};
    EXPECT_EQ(place_in_file(), moved);
    // A press at the moved window's middle is the window's; at the old
    // place's middle nothing is there.
    auto expect_found_where_moved = [&] {
      for (const auto& [px, py, type] :
           {std::tuple{(moved[0] + moved[2]) / 2, (moved[1] + moved[3]) / 2, int(screen_type_tx_window)},
            std::tuple{(before.xleft + before.xright) / 2, (before.ytop + before.ybottom) / 2, -1}}) {
        mouse_x.store(px);
        mouse_y.store(py);
        left_button.store(1);
        find_mouse_window();
        EXPECT_EQ(mouse_window_type.load(), type) << px << "," << py;
        left_button.store(0);
        reset_mouse();
      }
    };
    expect_found_where_moved();

    // The next run: a fresh record, the window opened from its file.
    clear_screen_objects();
    tg = {0, 0, 0, 0, 0, 1, 0.0, 144.2, 0.001, 0.0};
    open_tx_window();
    EXPECT_EQ((std::vector<int>{tg.xleft, tg.ytop, tg.xright, tg.ybottom}), moved);
    EXPECT_EQ(place_in_file(), moved);
    expect_found_where_moved();
  }
}

// F1 with the pointer over each area shows that area's page of the help
// file at the top of the screen; a key puts the picture back as it was.
TEST_F(TxWindowInARun, F1OverEachAreaShowsItsHelpPage)
{
  {
    std::ifstream in(std::string(TARVIK_SOURCE_DIR) + "/data/help.tvk", std::ios::binary);
    std::ofstream("help.tvk", std::ios::binary) << in.rdbuf();
  }
  // The line after an entry's tag.
  auto first_line = [](int n) {
    std::ifstream in("help.tvk");
    const std::string tag = "[" + std::to_string(n) + "]";
    std::string line;
    while (std::getline(in, line))
      if (line == tag || line == tag + "\r") {
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
    return std::string();
  };
  open_tx_window();
  const int W = screen_width, H = screen_height, top_rows = 2 * text_grid.line_height;
  std::vector<uint8_t> before(size_t(W) * H), shown(size_t(W) * top_rows), page(size_t(W) * top_rows);
  get_box(0, 0, W, H, before.data());
  const int edge_x = (tg.xleft + tg.xright) / 2, edge_y = (tg.ytop + tg.ybottom) / 2;
  struct spot_case {
    const char* what;
    int x, y, page;
  };
  std::vector<spot_case> cases = {{"top edge", edge_x, tg.ytop, 101},       {"bottom edge", edge_x, tg.ybottom, 101},
                                  {"left edge", tg.xleft, edge_y, 101},     {"right edge", tg.xright, edge_y, 101}};
  const struct {
    const char* what;
    int rect, page;
  } fields[] = {{"frequency up", 4, 104}, {"frequency down", 5, 103}, {"file number", 6, 106},
                {"frequency", 7, 105},    {"level", 8, 107}};
  for (const auto& f : fields) {
    const button_rect& r = tx_window_areas[f.rect];
    cases.push_back({f.what, (r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2, f.page});
  }
  for (const spot_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = first_line(c.page);
    ASSERT_FALSE(text.empty()) << "help entry " << c.page;
    // The top of the page in the program's font: its tag, then its first line.
    set_text_color(15);
    screen_clear();
    show_text_at_cell(0, 0, ("[" + std::to_string(c.page) + "]").c_str());
    show_text_at_cell(0, 1, text.c_str());
    get_box(0, 0, W, top_rows, page.data());
    put_box(0, 0, W, H, before.data());

    mouse_x.store(c.x);
    mouse_y.store(c.y);
    tvk_inkey.store(key_f1);
    std::thread cmds(show_help_at_mouse);
    const bool seen = eventually([&] {
      get_box(0, 0, W, top_rows, shown.data());
      return shown == page;
    });
    key_ring_put(' ');
    cmds.join();
    EXPECT_TRUE(seen) << "page " << c.page << " not shown";
    EXPECT_EQ(help_at_mouse_active.load(), 0);
    std::vector<uint8_t> after(before.size());
    get_box(0, 0, W, H, after.data());
    EXPECT_TRUE(after == before) << "the picture was not put back";
  }
}

}  // namespace

// The screen thread: it serves every redraw request, pauses and resumes on
// its command byte, draws the load line when asked, and stops.
#include <gtest/gtest.h>

#include "tests/eventually.h"
#include "tests/installed_start_up.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "conductor/main_menu.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/screen_requests.h"
#include "graphs/screen_thread.h"

namespace {

struct RunControlScreenThread : ::testing::Test {
  void SetUp() override
  {
    kill_flag.store(0);
    error_number.store(0);
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    ASSERT_TRUE(set_screen_size(320, 200));
    build_palette();
    select_font(1);
    clear_screen_requests();
    if (!os_semaphore_is_open(&semaphore_table[SEM_SCREEN])) create_semaphore(SEM_SCREEN);
  }
  void TearDown() override
  {
    if (thread_command[THREAD_SCRE].load() != 0) stop_thread(THREAD_SCRE);
    os_thread_join(&thread_handle[THREAD_SCRE]);
    if (os_semaphore_is_open(&semaphore_table[SEM_SCREEN])) close_semaphore(SEM_SCREEN);
    kill_flag.store(0);
    error_number.store(0);
  }
  // Any lit pixel on the last text row, columns 0..6, read as the
  // window's copy reads them: the screen thread may be drawing.
  static bool load_line_drawn()
  {
    int y0 = text_grid.last_row * text_grid.line_height + 1;
    std::vector<uint8_t> row(size_t(7 * text_grid.advance) * size_t(text_grid.line_height));
    get_box(0, y0, 7 * text_grid.advance, text_grid.line_height, row.data());
    return std::any_of(row.begin(), row.end(), [](uint8_t b) { return b != 0; });
  }
};

TEST_F(RunControlScreenThread, ServesRequestsPausesAndStops)
{
  launch_worker_thread(THREAD_SCRE);
  ASSERT_TRUE(eventually([] {
    uint8_t s = thread_status[THREAD_SCRE].load();
    return s == THRSTAT_RUNNING || s == THRSTAT_SEM_WAIT;
  }));
  screen_request[redraw_wide_spectrum].fetch_add(3);
  screen_request[redraw_meter_trace].fetch_add(1);  // a request made without posting
  post_semaphore(SEM_SCREEN);
  EXPECT_TRUE(eventually([] {
    return screen_done[redraw_wide_spectrum].load() == 3 && screen_done[redraw_meter_trace].load() == 1;
  }));

  pause_thread(THREAD_SCRE);
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_PAUSED);
  // While paused nothing is served.
  screen_request[redraw_wide_spectrum].fetch_add(1);
  post_semaphore(SEM_SCREEN);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(screen_done[redraw_wide_spectrum].load(), 3);
  resume_thread(THREAD_SCRE);
  EXPECT_TRUE(eventually([] { return screen_done[redraw_wide_spectrum].load() == 4; }));

  stop_thread(THREAD_SCRE);
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_IDLE);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_IDLE);
}

TEST_F(RunControlScreenThread, DrawsTheLoadLineWhenTheMonitorAsks)
{
  screen_clear();
  launch_worker_thread(THREAD_SCRE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_SCRE].load() == THRSTAT_SEM_WAIT; }));
  EXPECT_FALSE(load_line_drawn());
  process_cpu_load.store(12.5f);
  cpu_load_request.fetch_add(1);
  post_semaphore(SEM_SCREEN);
  EXPECT_TRUE(eventually(load_line_drawn));
}

// The load line is white after a statistics restart and grey after that,
// and the text colour other threads draw with is left as it was.
TEST_F(RunControlScreenThread, TheLoadLineKeepsItsColourToItself)
{
  auto colours_on_load_line = [] {
    std::vector<int> seen;
    int y0 = text_grid.last_row * text_grid.line_height + 1;
    for (int y = y0; y < y0 + text_grid.line_height; y++)
      for (int x = 0; x < 7 * text_grid.advance; x++) {
        int c = screen_buffer[(screen_height - y) * screen_width + x];
        if (c != 0 && std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
      }
    return seen;
  };
  process_cpu_load.store(12.5f);
  set_text_color(11);
  statistics_reset_count.fetch_add(1);
  screen_clear();
  draw_cpu_load_line();
  EXPECT_EQ(colours_on_load_line(), std::vector<int>{15}) << "fresh statistics";
  screen_clear();
  draw_cpu_load_line();
  EXPECT_EQ(colours_on_load_line(), std::vector<int>{7}) << "statistics shown before";
  // A text drawn next comes out in the colour its thread chose.
  screen_clear();
  draw_text(0, 1, "A");
  bool eleven = false;
  for (int y = 1; y < 1 + font_metrics.glyph_height; y++)
    for (int x = 0; x < font_metrics.glyph_width; x++) {
      int c = screen_buffer[(screen_height - y) * screen_width + x];
      EXPECT_TRUE(c == 0 || c == 11) << c;
      eleven = eleven || c == 11;
    }
  EXPECT_TRUE(eleven);
  set_text_color(7);
}

// The kill flag ends it without a stop command; it then waits for the
// close-down's command 0.
TEST_F(RunControlScreenThread, KillFlagEndsIt)
{
  launch_worker_thread(THREAD_SCRE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_SCRE].load() == THRSTAT_SEM_WAIT; }));
  kill_flag.store(1);
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_SCRE].load() == THRSTAT_RETURNED; }));
  thread_command[THREAD_SCRE].store(THRCMD_IDLE);
  os_thread_join(&thread_handle[THREAD_SCRE]);
}

}  // namespace

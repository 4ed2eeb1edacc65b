// The screen thread's serving order, its backlog check and the nesting of
// its pauses by several drawing threads.
#include "tests/graphs/wide_graph_fixture.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "graphs/screen_thread.h"

namespace {

// Every item's routine records its number.
std::vector<int> calls;
template <int I>
void record()
{
  calls.push_back(I);
}
template <int... I>
constexpr auto recorders(std::integer_sequence<int, I...>)
{
  return std::array<void (*)(), sizeof...(I)>{record<I>...};
}

struct ScreenServing : WideGraphRun {
  void (*saved[screen_request_count])();
  void SetUp() override
  {
    WideGraphRun::SetUp();
    auto r = recorders(std::make_integer_sequence<int, screen_request_count>{});
    for (int i = 0; i < screen_request_count; i++) {
      saved[i] = screen_item_routine[i];
      screen_item_routine[i] = r[i];
    }
    calls.clear();
    start_screen_loop();
  }
  void TearDown() override
  {
    for (int i = 0; i < screen_request_count; i++) screen_item_routine[i] = saved[i];
    wide_graph_message_text[2][0] = 0;
    WideGraphRun::TearDown();
  }
  static void ask(int item, int times = 1) { screen_request[item].fetch_add(times); }
  static int count(int item)
  {
    int n = 0;
    for (int c : calls) n += c == item;
    return n;
  }
};

TEST_F(ScreenServing, RepeatedRequestsCostOneRedrawExceptTheScope)
{
  ask(redraw_wide_graph_info, 5);
  ask(redraw_coherent_scope, 5);
  for (int pass = 0; pass < 8; pass++) screen_pass();
  EXPECT_EQ(count(redraw_wide_graph_info), 1);
  EXPECT_EQ(count(redraw_coherent_scope), 5);
  EXPECT_EQ(screen_backlog(), 0);
}

TEST_F(ScreenServing, GroupAServesOnePerPassAndHoldsGroupB)
{
  ask(redraw_wide_spectrum);
  ask(redraw_baseband_spectrum);
  ask(redraw_wide_scale);
  EXPECT_TRUE(screen_pass());
  EXPECT_EQ(calls, std::vector<int>{redraw_wide_spectrum});
  EXPECT_TRUE(screen_pass());
  EXPECT_EQ(calls.back(), redraw_baseband_spectrum);
  EXPECT_FALSE(screen_pass());
  EXPECT_EQ(calls.back(), redraw_wide_scale);
  // The high-resolution spectrum waits for its dB scale, which is group B.
  calls.clear();
  ask(redraw_hires_spectrum);
  ask(redraw_hires_db_scale);
  EXPECT_FALSE(screen_pass());
  EXPECT_EQ(calls, std::vector<int>{redraw_hires_db_scale});
  EXPECT_TRUE(screen_pass());
  EXPECT_EQ(calls.back(), redraw_hires_spectrum);
}

// Asked in the order of their numbers, the group B items are drawn in
// the screen thread's own order: colour strip, wide waterfall, limiter
// bars, the scales, the baseband waterfall, scope, info rows, AFC, marker,
// ellipse and frequencies; then, after the timed lines, the oscilloscope,
// blanker, density map, S-meter, moon, TX fields, wheel step and radar.
TEST_F(ScreenServing, GroupBRunsInItsFixedOrder)
{
  const std::vector<int> expected = {25, 5,  29, 13, 15, 16, 14, 6,  7,  8,  17, 9,  10,
                                     22, 18, 19, 20, 11, 12, 21, 24, 23, 26, 27, 28, 30};
  std::vector<int> by_number = expected;
  std::sort(by_number.begin(), by_number.end());
  for (int i : by_number) ask(i);
  bg.ytop = 0;
  bg.yborder = 200;  // room for the wheel step
  screen_pass();
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(screen_backlog(), 0);
  bg.yborder = 0;
}

TEST_F(ScreenServing, WaterfallLinesHoldEverythingElse)
{
  for (int i = 0; i < screen_request_count; i++) screen_item_routine[i] = saved[i];
  init_wide_graph();
  auto r = recorders(std::make_integer_sequence<int, screen_request_count>{});
  screen_item_routine[redraw_wide_scale] = r[redraw_wide_scale];
  screen_item_routine[redraw_wide_spectrum] = r[redraw_wide_spectrum];
  calls.clear();
  screen_done[redraw_wide_waterfall_restart] = screen_request[redraw_wide_waterfall_restart].load();
  screen_done[redraw_wide_scale] = screen_request[redraw_wide_scale].load();
  int w = wide_pixels.load();
  waterfall_line_pos = waterfall_size - 3 * w;  // three lines written
  ask(redraw_wide_scale);
  ask(redraw_wide_spectrum);
  for (int pass = 0; pass < 3; pass++) EXPECT_TRUE(screen_pass());
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(screen_pass());
  EXPECT_EQ(calls, std::vector<int>{redraw_wide_spectrum});
  EXPECT_FALSE(screen_pass());
  EXPECT_EQ(calls.back(), redraw_wide_scale);
}

TEST_F(ScreenServing, OverloadIsCountedUntilTheBacklogClears)
{
  wide_graph_message_text[2][0] = 0;
  struct check_case {
    int backlog;
    int count_after;
    const char* message;  // null: unchanged
  };
  const check_case cases[] = {
      {150, 0, nullptr},
      {0, 0, nullptr},
      {201, 1, "SCREEN OVERLOAD 1"},
      {150, 1, nullptr},
      {201, 2, "SCREEN OVERLOAD 2"},
      {0, 0, nullptr},
      {250, 1, "SCREEN OVERLOAD 1"},
  };
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.backlog);
    std::string before = wide_graph_message_text[2];
    clear_screen_requests();
    ask(redraw_meter_trace, c.backlog);
    check_screen_backlog();
    EXPECT_EQ(scre.overload_count, c.count_after);
    EXPECT_EQ(std::string(wide_graph_message_text[2]), c.message ? std::string(c.message) : before);
  }
}

TEST_F(ScreenServing, MarginLineStampsItsLowestValue)
{
  mode_index = mode_radar;
  start_screen_loop();
  EXPECT_FLOAT_EQ(ad_margin_stamp_level.load(), 3e38f);
  ad_peak[0] = 32767;  // a clipping input
  show_ad_margin();
  EXPECT_LT(ad_margin_stamp_level.load(), 0.1f);
  float stamped = ad_margin_stamp_level.load();
  ad_peak[0] = 1000;
  show_ad_margin();
  EXPECT_EQ(ad_margin_stamp_level.load(), stamped);
  ad_peak[0] = 0;
  show_margins = 0;
}

// Two drawing threads that pause the screen thread at once: it runs again
// only at the last resume; one thread pausing twice is still an error.
struct ScreenPauses : ScreenServing {
  void SetUp() override
  {
    ScreenServing::SetUp();
    for (int i = 0; i < screen_request_count; i++) screen_item_routine[i] = saved[i];
    if (!os_semaphore_is_open(&semaphore_table[SEM_SCREEN])) create_semaphore(SEM_SCREEN);
    launch_worker_thread(THREAD_SCRE);
    for (int i = 0; i < 300 && thread_status[THREAD_SCRE] != THRSTAT_SEM_WAIT; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void TearDown() override
  {
    if (thread_command[THREAD_SCRE].load() != 0) stop_thread(THREAD_SCRE);
    os_thread_join(&thread_handle[THREAD_SCRE]);
    if (os_semaphore_is_open(&semaphore_table[SEM_SCREEN])) close_semaphore(SEM_SCREEN);
    ScreenServing::TearDown();
  }
};

TEST_F(ScreenPauses, OverlappingPausesNest)
{
  pause_screen_thread();
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_PAUSED);
  std::thread other([] {
    pause_screen_thread();
    EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_PAUSED);
    EXPECT_EQ(screen_pause_count(), 2);
    resume_thread(THREAD_SCRE);
  });
  other.join();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_PAUSE);
  // A resume from a thread holding no pause changes nothing.
  std::thread stray([] { resume_thread(THREAD_SCRE); });
  stray.join();
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_PAUSE);
  resume_thread(THREAD_SCRE);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_RUN);
  EXPECT_EQ(screen_pause_count(), 0);
  resume_thread(THREAD_SCRE);  // a second resume does nothing
  EXPECT_EQ(screen_pause_count(), 0);
}

TEST_F(ScreenPauses, PausingTwiceWithoutResumeIsAnError)
{
  pause_screen_thread();
  pause_screen_thread();
  EXPECT_EQ(error_number.load(), 1224);
  resume_thread(THREAD_SCRE);
  EXPECT_EQ(screen_pause_count(), 0);
}

}  // namespace

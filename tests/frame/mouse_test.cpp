// Screen objects, mouse messages, press dispatch, wheel, numeric entry
// boxes and F1 help at the pointer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "platform/window.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"

namespace {

// The last valid pixel is (319, 239), so the clamp tests expect W - 1 and H - 1 and not W and H.
constexpr int W = 320, H = 240;

// Packs a pointer position as a mouse message carries it, x in the low 16 bits and y in the high
// 16. The cast through uint16_t keeps a negative x from spreading its sign into y: xy(-5, 300) is
// 0x012CFFFB.
uint32_t xy(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16); }
void move_to(int x, int y) { mouse_message(os_msg_mousemove, 0, xy(x, y)); }
void wheel(int delta)
{
  // The wheel movement sits in the signed high half of the second argument: -120 becomes 0xFF88
  // and is sent as 0xFF880000.
  mouse_message(os_msg_mousewheel, uint32_t(uint16_t(int16_t(delta))) << 16, xy(5, 5));
}

int mouse_posts()
{
  // Counting takes the posts, so each call reports only what was posted since the one before. A
  // test that skips a call finds the older posts added to its next count.
  int n = 0;
  while (try_wait_semaphore(SEM_MOUSE)) n++;
  return n;
}

void open_semaphore(int i)
{
  if (!os_semaphore_is_open(&semaphore_table[i])) create_semaphore(i);
}

// A poll that is not held back by the 50 ms spacing.
int poll_now(int thread_no)
{
  // Both times are moved far into the past because the caller may name either thread. Tests use
  // this to make one poll happen exactly where they need it, without sleeping.
  wdsp_mouse_poll_time.store(-1e9);
  ndsp_mouse_poll_time.store(-1e9);
  return poll_mouse_press(thread_no);
}

// The mouse code keeps its state in globals that outlive a test, so SetUp puts them all back to a
// known start. Most tests run without the mouse thread: the test itself plays that part through
// press_at() and then plays the window's owner through poll_now().
class MouseFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    init_clock();
    // The clock starts again at 0: a poll time of an earlier test would
    // hold every poll back.
    wdsp_mouse_poll_time.store(-1e9);
    ndsp_mouse_poll_time.store(-1e9);
    ASSERT_TRUE(set_screen_size(W, H));
    select_font(1);
    // This comes before the two opens below, so that what is remembered is the state before the
    // test and not the semaphores it opens itself.
    own_semaphores.remember();
    open_semaphore(SEM_MOUSE);
    open_semaphore(SEM_KEYBOARD);
    // Drops posts left from earlier, so that a test's first count starts at zero.
    mouse_posts();
    own_keys.install();
    error_number.store(0);
    for (auto& r : window_mouse_table) r = window_mouse_routines{};
    clear_screen_objects();
    reset_mouse();
    left_button = right_button = 0;
    middle_button = 0;
    mouse_x = mouse_y = new_mouse_x = new_mouse_y = 0;
    mouse_callback = nullptr;
    numeric_entry_box.state.store(0);
    numeric_entry_box.on_done = nullptr;
    mouse_thread_state.store(0);  // every test stops the thread it starts
    // Zero stands for no mode screen running. Tests that need the mouse thread to latch, or the
    // wheel to act, store another status themselves.
    thread_status[THREAD_SCRE].store(0);
    run_state.store(0);
    mode_index.store(0);
    tvk_inkey = 0;
  }
  void TearDown() override
  {
    thread_status[THREAD_SCRE].store(0);
    // The table may hold routines and pointers belonging to the finished test, so its rows are
    // blanked before the next one.
    for (auto& r : window_mouse_table) r = window_mouse_routines{};
    own_keys.restore();
    own_semaphores.restore();
  }
  test_key_ring own_keys;
  test_semaphores own_semaphores;

  // A new press of a button with the pointer at (x, y), as the mouse
  // thread sees it.
  void press_at(int x, int y, bool right)
  {
    // The position is written straight into mouse_x and mouse_y, past the message path that fills
    // new_mouse_x and new_mouse_y. Position and button must both be set before find_mouse_window()
    // looks at them. The button stays down until the test clears it.
    mouse_x = x;
    mouse_y = y;
    (right ? right_button : left_button) = 1;
    find_mouse_window();
  }
};

// ---- screen objects and mouse messages ----------------------------------

using MouseObjects = MouseFixture;

TEST_F(MouseObjects, FortyNineRegisterTheFiftiethIsError89)
{
  // The returned value is the entry's index, 0 to 48 here. The refused call returns -1 and leaves
  // the count at 49.
  for (int i = 0; i < 49; i++) ASSERT_EQ(register_screen_object(1, i, i, 0, 0), i);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(register_screen_object(1, 0, 0, 0, 0), -1);
  EXPECT_EQ(error_number.load(), 89);
  EXPECT_EQ(screen_object_count.load(), 49);
  error_number.store(0);
}

TEST_F(MouseObjects, MovesAreClampedAndEdgeMovesPostNothing)
{
  // ox and oy are the position before the move. No post is expected when the position stays the
  // same or when both ends lie on the same screen edge, as in (10, 0) to (20, 0). Arriving at an
  // edge from inside still posts: (100, 100) to (0, 100) gives 1.
  struct {
    int ox, oy, x, y, want_x, want_y, posts;
    const char* what;
  } cases[] = {
      {100, 100, -5, 300, 0, H - 1, 1, "outside while held: clamped, both changed"},
      {100, 100, -3, 100, 0, 100, 1, "negative x is 0, not 65533"},
      {100, 100, 40000, 50, 0, 50, 1, "a 16-bit value above 32767 is negative"},
      {10, 0, 20, 0, 20, 0, 0, "along the top row"},
      {10, 5, 20, 5, 20, 5, 1, "along an inner row"},
      {W - 1, 50, W - 1, 60, W - 1, 60, 0, "along the right edge"},
      {W - 1, 50, W + 30, 60, W - 1, 60, 0, "beyond the right edge, clamped onto it"},
      {30, 50, 30, 60, 30, 60, 1, "along an inner column"},
      {30, 50, 30, 50, 30, 50, 0, "no move"},
  };
  for (auto& c : cases) {
    // The old position is stored directly, because reaching it with a message could add a post of
    // its own to the count.
    new_mouse_x = c.ox;
    new_mouse_y = c.oy;
    move_to(c.x, c.y);
    EXPECT_EQ(new_mouse_x.load(), c.want_x) << c.what;
    EXPECT_EQ(new_mouse_y.load(), c.want_y) << c.what;
    EXPECT_EQ(mouse_posts(), c.posts) << c.what;
  }
}

TEST_F(MouseObjects, ButtonsPostButTheMiddleButtonDoesNot)
{
  struct {
    int msg;
    std::atomic<uint8_t>* cell;
    int value;
    int posts;
  } cases[] = {
      {os_msg_lbuttondown, &left_button, 1, 1},
      {os_msg_lbuttonup, &left_button, 0, 1},
      {os_msg_rbuttondown, &right_button, 1, 1},
      {os_msg_rbuttonup, &right_button, 0, 1},
  };
  for (auto& c : cases) {
    mouse_message(c.msg, 0, xy(1, 1));
    EXPECT_EQ(c.cell->load(), c.value) << c.msg;
    EXPECT_EQ(mouse_posts(), c.posts) << c.msg;
  }
  // The one count at the end covers both middle button messages, since posts add up until they are
  // taken.
  mouse_message(os_msg_mbuttondown, 0, xy(1, 1));
  EXPECT_EQ(middle_button.load(), 1);
  mouse_message(os_msg_mbuttonup, 0, xy(1, 1));
  EXPECT_EQ(middle_button.load(), 0);
  EXPECT_EQ(mouse_posts(), 0);
}

TEST_F(MouseObjects, PressFindsTheWindowUnderThePointer)
{
  // The table row points at this variable, so the loop can close and open the meter graph between
  // presses just by storing 0 or 1 in it.
  std::atomic<int> meter_open{0};
  window_mouse_table[screen_type_meter_graph].open = &meter_open;
  // After the type come the x range and then the y range, both ends included: (99, 99) still hits
  // this window and (150, 150) hits the next. The two overlap from 50 to 99 in both directions.
  register_screen_object(screen_type_wide_graph, 0, 99, 0, 99);
  register_screen_object(screen_type_baseband_graph, 50, 150, 50, 150);
  register_screen_object(screen_type_meter_graph, 200, 250, 0, 50);
  // A left press is reported as the window's type and a right press as the type plus 128. The
  // baseband graph is 12, so a right press there gives 12 + 128 = 140; the meter graph gives 16 +
  // 128 = 144.
  struct {
    int x, y;
    bool right;
    int meter;
    int want;
    const char* what;
  } cases[] = {
      {10, 10, false, 0, 1, "left in the wide graph"},
      {99, 99, false, 0, 12, "overlap: the last entry wins"},
      {150, 150, true, 0, 140, "right on the baseband graph's corner"},
      {300, 200, false, 0, -1, "outside every window"},
      {210, 10, false, 0, -1, "S-meter graph closed"},
      {210, 10, true, 1, 144, "S-meter graph open"},
  };
  for (auto& c : cases) {
    // Without this the press of the previous row would still be pending and would keep the new one
    // from being found.
    reset_mouse();
    left_button = right_button = 0;
    meter_open = c.meter;
    press_at(c.x, c.y, c.right);
    EXPECT_EQ(mouse_window_type.load(), c.want) << c.what;
  }
  // A pending press is not replaced, and F1's help blocks new ones.
  reset_mouse();
  left_button = right_button = 0;
  press_at(10, 10, false);
  press_at(60, 60, true);
  EXPECT_EQ(mouse_window_type.load(), 1);
  reset_mouse();
  help_at_mouse_active = 1;
  press_at(10, 10, false);
  EXPECT_EQ(mouse_window_type.load(), -1);
}

// ---- the press reaches the owning thread -----------------------------------

std::atomic<int> press_calls{0}, callback_calls{0}, done_calls{0};
// These are plain variables written by the polling thread. The test reads them only after the
// atomics have shown that the press is over, when no further callback writes them.
std::thread::id press_thread, callback_thread;

void counting_callback()
{
  // Counts the call and then hands over to the default callback, which ends the press once the
  // button is released.
  callback_calls++;
  callback_thread = std::this_thread::get_id();
  default_mouse_callback();
}
void test_press()
{
  press_calls++;
  press_thread = std::this_thread::get_id();
  // A press routine must leave a nonzero area and a callback behind; later polls then run the
  // callback until the press ends. The 7 is just a value the test can recognise.
  current_mouse_area = 7;
  mouse_callback = counting_callback;
}
void area_less_press() { press_calls++; }
void default_press()
{
  press_calls++;
  current_mouse_area = 1;
  mouse_callback = default_mouse_callback;
}

using MouseDispatch = MouseFixture;

TEST_F(MouseDispatch, PressReachesThePressRoutineInTheOwningThread)
{
  press_calls = callback_calls = 0;
  window_mouse_table[screen_type_baseband_graph].press = test_press;
  register_screen_object(screen_type_baseband_graph, 20, 120, 30, 130);
  // The mouse thread looks for presses only while a mode's screen runs, so the status has to be
  // set or the button message below would lead to nothing.
  thread_status[THREAD_SCRE].store(THRSTAT_SEM_WAIT);  // a mode's screen runs
  ASSERT_EQ(start_mouse_thread(), 0);

  std::atomic<bool> stop{false};
  std::thread::id ndsp_id;
  // Stands in for the thread that owns the baseband graph. It calls poll_mouse_press() directly,
  // so the normal spacing between polls applies here.
  std::thread ndsp([&] {
    while (!stop) {
      poll_mouse_press(THREAD_NDSP);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ndsp_id = ndsp.get_id();
  // Tries for up to 400 x 5 ms = 2 s and then tests the condition a last time, so a slow machine
  // gets its time and a failure still ends.
  auto wait_for = [](auto cond) {
    for (int i = 0; i < 400 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cond();
  };

  move_to(60, 70);
  mouse_message(os_msg_lbuttondown, 0, xy(60, 70));
  // Waiting for a callback as well as the press shows that the callback already runs while the
  // button is held, since the release is sent only afterwards.
  EXPECT_TRUE(wait_for([] { return press_calls.load() == 1 && callback_calls.load() > 0; }));
  EXPECT_EQ(mouse_x.load(), 60);
  EXPECT_EQ(mouse_y.load(), 70);
  EXPECT_EQ(current_mouse_area.load(), 7);
  mouse_message(os_msg_lbuttonup, 0, xy(60, 70));
  EXPECT_TRUE(wait_for([] { return mouse_window_type.load() == -1 && current_mouse_area.load() == 0; }));
  EXPECT_EQ(press_thread, ndsp_id);
  EXPECT_EQ(callback_thread, ndsp_id);

  // A second press works as the first.
  mouse_message(os_msg_lbuttondown, 0, xy(60, 70));
  EXPECT_TRUE(wait_for([] { return press_calls.load() == 2; }));
  mouse_message(os_msg_lbuttonup, 0, xy(60, 70));
  EXPECT_TRUE(wait_for([] { return mouse_window_type.load() == -1; }));

  // The polling thread uses stop by reference, so it must be joined before this function returns.
  stop = true;
  ndsp.join();
  stop_mouse_thread();
  EXPECT_EQ(mouse_thread_state.load(), 12);
}

// A click whose release arrives before the mouse thread looks (a quick
// click) is served as a press and then a release, like a long one.
TEST_F(MouseDispatch, AClickOverBeforeTheMouseThreadLooksStillCounts)
{
  press_calls = callback_calls = 0;
  window_mouse_table[screen_type_baseband_graph].press = test_press;
  register_screen_object(screen_type_baseband_graph, 0, 100, 0, 100);
  move_to(60, 70);
  mouse_message(os_msg_lbuttondown, 0, xy(60, 70));
  // By now left_button is back at 0, so the press can be found only if the button-down message was
  // remembered apart from the button's present state.
  mouse_message(os_msg_lbuttonup, 0, xy(60, 70));
  // The test does the mouse thread's two steps itself and in its order: first take over the
  // position set by move_to(), then search for the window under it. Both button messages are thus
  // certain to come before the first look.
  update_mouse_position();
  find_mouse_window();
  ASSERT_EQ(mouse_window_type.load(), screen_type_baseband_graph);
  poll_now(THREAD_NDSP);
  EXPECT_EQ(press_calls.load(), 1);
  // Press and release are served in separate polls. The limit of three keeps a press that never
  // ends from hanging the test.
  for (int i = 0; i < 3 && mouse_window_type.load() != -1; i++) poll_now(THREAD_NDSP);
  EXPECT_GE(callback_calls.load(), 1) << "the release reached the window";
  EXPECT_EQ(left_button_state.load(), 0);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_EQ(mouse_window_type.load(), -1);
  // The next look finds no press left over.
  find_mouse_window();
  EXPECT_EQ(mouse_window_type.load(), -1);
}

TEST_F(MouseDispatch, OnlyTheOwnerServesAPress)
{
  press_calls = 0;
  window_mouse_table[screen_type_freq_window].press = test_press;
  register_screen_object(screen_type_freq_window, 0, 50, 0, 50);
  press_at(10, 10, false);
  ASSERT_EQ(mouse_window_type.load(), screen_type_freq_window);
  // The frequency window belongs to the WDSP thread. A poll from NDSP must leave the press pending
  // rather than take or drop it, so that the owner's next poll can still serve it.
  poll_now(THREAD_NDSP);
  EXPECT_EQ(press_calls.load(), 0);
  poll_now(THREAD_WDSP);
  EXPECT_EQ(press_calls.load(), 1);
}

TEST_F(MouseDispatch, PressRoutineWithoutAreaIsAnInternalError)
{
  // Each row pairs a window with the thread that owns it. The last four digits of the error are
  // the same and the part above them tells the thread: 0 for NDSP, 10000 for TXTE and 20000 for
  // WDSP.
  struct {
    int thread_no, type, error;
  } cases[] = {
      {THREAD_WDSP, screen_type_hires_graph, 28877},
      {THREAD_NDSP, screen_type_pol_graph, 8877},
      {THREAD_TXTE, screen_type_afc_graph, 18877},
  };
  for (auto& c : cases) {
    reset_mouse();
    clear_screen_objects();
    left_button = 0;
    error_number.store(0);
    window_mouse_table[c.type].press = area_less_press;
    register_screen_object(c.type, 0, 50, 0, 50);
    press_at(10, 10, false);
    EXPECT_EQ(poll_now(c.thread_no), -1);
    EXPECT_EQ(error_number.load(), c.error);
  }
  error_number.store(0);
}

// A dropped right press used to leave right_button_seen set, and every
// later right press went unseen.
TEST_F(MouseDispatch, RightPressDroppedByNdspLeavesTheButtonAlive)
{
  // No routine is entered for this window, so the NDSP poll drops the right press at once instead
  // of holding it until the release.
  register_screen_object(screen_type_baseband_graph, 0, 100, 0, 100);
  for (int round = 0; round < 3; round++) {
    press_at(50, 50, true);
    ASSERT_EQ(mouse_window_type.load(), 140) << round;
    poll_now(THREAD_NDSP);
    EXPECT_EQ(mouse_window_type.load(), -1);
    EXPECT_EQ(right_button_state.load(), 0);
    // The button goes up and is looked at once, as the mouse thread would do, so that the next
    // round's press counts as a new one.
    right_button = 0;  // release
    find_mouse_window();
  }
}

// A run that ends while the button is held must not leave it dead.
TEST_F(MouseDispatch, ButtonHeldAtTheEndOfARunWorksInTheNext)
{
  window_mouse_table[screen_type_wide_graph].press = default_press;
  register_screen_object(screen_type_wide_graph, 0, 100, 0, 100);
  press_at(50, 50, false);
  poll_now(THREAD_WDSP);
  ASSERT_EQ(left_button_seen.load(), 1);
  reset_mouse();  // run ends, button still held
  // The release happens between the runs, when nothing looks at the button. Only reset_mouse() can
  // therefore have cleared the seen flag checked below.
  left_button = 0;
  // Next run: the seen flag is gone even before any poll.
  EXPECT_EQ(left_button_seen.load(), 0);
  press_at(50, 50, false);
  EXPECT_EQ(mouse_window_type.load(), 1);
}

// A right press handled by the default callback ends at the right
// button's release; before, the mouse froze for the rest of the run.
TEST_F(MouseDispatch, RightPressWithDefaultCallbackEndsAtRelease)
{
  press_calls = 0;
  struct {
    void (*press)();
  } cases[] = {{default_press}, {nullptr}};
  // The second row has no press routine at all. For this window the poll then supplies area 1 and
  // the default handling itself, so both rows must behave alike.
  for (auto& c : cases) {
    reset_mouse();
    clear_screen_objects();
    left_button = right_button = 0;
    window_mouse_table[screen_type_hires_graph].press = c.press;
    register_screen_object(screen_type_hires_graph, 0, 100, 0, 100);
    press_at(50, 50, true);
    ASSERT_EQ(mouse_window_type.load(), 130);
    poll_now(THREAD_WDSP);
    EXPECT_EQ(current_mouse_area.load(), 1);
    EXPECT_EQ(mouse_window_type.load(), 130);  // held
    // No look by find_mouse_window() is needed for the release: the owner's next poll sees the
    // button up and ends the press.
    right_button = 0;
    poll_now(THREAD_WDSP);
    EXPECT_EQ(current_mouse_area.load(), 0);
    EXPECT_EQ(mouse_window_type.load(), -1);
    EXPECT_EQ(right_button_state.load(), 0);
    find_mouse_window();
    press_at(50, 50, false);
    EXPECT_EQ(mouse_window_type.load(), 2);
  }
}

std::atomic<int> right_calls{0};
void wide_right()
{
  right_calls++;
  // State 2 means that the button has been released. This routine has no callback to finish for
  // it, so it must clear the state and the window type itself, or the press would stay pending.
  if (right_button_state == 2) {
    right_button_state = 0;
    mouse_window_type = -1;
  }
}

TEST_F(MouseDispatch, WideGraphRightButtonRunsEachPollUntilRelease)
{
  right_calls = 0;
  // The wide graph has its own right button routine, which runs on every poll and sets no area.
  // Two polls while held and one after the release make the three calls expected below.
  window_mouse_table[screen_type_wide_graph].right_press = wide_right;
  register_screen_object(screen_type_wide_graph, 0, 100, 0, 100);
  press_at(50, 50, true);
  ASSERT_EQ(mouse_window_type.load(), 129);
  poll_now(THREAD_WDSP);
  poll_now(THREAD_WDSP);
  EXPECT_EQ(right_calls.load(), 2);
  right_button = 0;
  poll_now(THREAD_WDSP);
  EXPECT_EQ(right_calls.load(), 3);
  EXPECT_EQ(mouse_window_type.load(), -1);
}

void finish_entry() { done_calls++; }
void entry_press()
{
  // Plays a press routine that opens an entry box. The box's fields are filled in before
  // open_numeric_entry(), which draws from them. A limit of 6 leaves room for five characters,
  // because the cursor takes one place.
  current_mouse_area = 3;
  mouse_callback = default_mouse_callback;
  numeric_entry_box.limit = 6;
  numeric_entry_box.x = 10;
  numeric_entry_box.y = 10;
  numeric_entry_box.on_done = finish_entry;
  numeric_entry_box.state = numeric_entry_integer;
  open_numeric_entry();
}

TEST_F(MouseDispatch, FinishedEntryRunsOnDoneInTheOwnerAndClosesTheBox)
{
  done_calls = 0;
  window_mouse_table[screen_type_freq_window].press = entry_press;
  register_screen_object(screen_type_freq_window, 0, 100, 0, 100);
  press_at(50, 50, false);
  poll_now(THREAD_WDSP);
  ASSERT_EQ(numeric_entry_box.state.load(), numeric_entry_integer);
  // Code 10 is Enter. It converts the text and marks the box as finished, but on_done does not run
  // here: it waits for the owner's poll, which is why done_calls is still 0 afterwards.
  for (int k : {int('4'), int('2'), 10}) {
    tvk_inkey = k;
    numeric_entry_key();
  }
  // With the button already up, the single poll below both runs on_done and ends the press.
  left_button = 0;
  EXPECT_EQ(done_calls.load(), 0);
  poll_now(THREAD_WDSP);
  EXPECT_EQ(done_calls.load(), 1);
  EXPECT_EQ(numeric_entry_box.integer_result, 42);
  EXPECT_EQ(numeric_entry_box.state.load(), 0);
  EXPECT_EQ(numeric_entry_box.on_done, nullptr);
  EXPECT_EQ(mouse_window_type.load(), -1);
  EXPECT_EQ(current_mouse_area.load(), 0);
}

// ---- mouse thread ----------------------------------------------------------

using MouseThread = MouseFixture;

TEST_F(MouseThread, StopWithoutStartAndStopRightAfterStart)
{
  stop_mouse_thread();  // never started: returns at once
  EXPECT_EQ(mouse_thread_state.load(), 0);
  // State 12 means that the thread has ended, and a new start is possible from there. The rounds
  // follow each other without a pause, to catch a stop that overtakes the starting thread.
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(start_mouse_thread(), 0);
    stop_mouse_thread();  // may come before the thread's first instruction
    EXPECT_EQ(mouse_thread_state.load(), 12);
  }
  stop_mouse_thread();  // already ended
  EXPECT_EQ(mouse_thread_state.load(), 12);
}

TEST_F(MouseThread, LatchesOnlyWhileAModeScreenRuns)
{
  register_screen_object(screen_type_wide_graph, 0, 100, 0, 100);
  ASSERT_EQ(start_mouse_thread(), 0);
  move_to(40, 40);
  mouse_message(os_msg_lbuttondown, 0, xy(40, 40));
  // Nothing signals that a press was ignored, so the test gives the running thread a quarter of a
  // second in which it could wrongly latch.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(mouse_x.load(), 0);
  EXPECT_EQ(mouse_window_type.load(), -1);
  // The move and the press sent earlier are not lost: once the screen runs they are latched
  // without any new message.
  thread_status[THREAD_SCRE].store(THRSTAT_RUNNING);
  for (int i = 0; i < 100 && mouse_window_type.load() == -1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(mouse_x.load(), 40);
  EXPECT_EQ(mouse_window_type.load(), 1);
  stop_mouse_thread();
}

// ---- wheel ---------------------------------------------------------------------

std::vector<int> signal_steps;
void record_step(int d) { signal_steps.push_back(d); }
std::vector<int> redraw_requests;
void record_redraw(int item) { redraw_requests.push_back(item); }

// A change of the wheel step is written to a parameter file in the current directory, so each test
// works in a temporary directory of its own. The background graph's table entry is pointed at a
// record and key names held by the fixture, and the two hooks record what the wheel asks for.
class MouseWheel : public MouseFixture {
 protected:
  std::string dir, old_cwd;
  int32_t record[64] = {};
  std::vector<std::string> names;
  std::vector<const char*> int_keys, float_keys;
  // Index of the step in the record. The key name with the same index must be the wheel step's,
  // and both are taken from this one value.
  int step_index = 5;
  void SetUp() override
  {
    MouseFixture::SetUp();
    char tmpl[] = "/tmp/mouse_wheel_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    graph_table_entry& e = graph_table[graph_bg];
    const char* head[] = {"ytop", "ybottom", "xleft", "xright"};
    for (int i = 0; i < e.int_count; i++)
      names.push_back(i < 4             ? head[i]
                      : i == step_index ? "Mouse wheel step"
                                        : "int key " + std::to_string(i));
    // The float count may be stored as a negative number; its size is the number of keys, so -3
    // still needs three names.
    int fc = e.float_count < 0 ? -e.float_count : e.float_count;
    for (int i = 0; i < fc; i++) names.push_back("float key " + std::to_string(i));
    // The pointers are taken only after all names are in place. Adding another string could move
    // the earlier ones and leave these pointers dangling.
    for (int i = 0; i < e.int_count; i++) int_keys.push_back(names[size_t(i)].c_str());
    for (int i = 0; i < fc; i++) float_keys.push_back(names[size_t(e.int_count + i)].c_str());
    e.record = record;
    e.int_keys = int_keys.data();
    e.float_keys = float_keys.data();
    signal_steps.clear();
    redraw_requests.clear();
    step_signal_frequency_hook = record_step;
    screen_request_hook = record_redraw;
    genparm.enable_afc_spur_decode = 0;
  }
  void TearDown() override
  {
    // The table outlives the fixture, whose record and key lists are about to be destroyed, so the
    // pointers to them are taken out.
    graph_table[graph_bg].record = nullptr;
    graph_table[graph_bg].int_keys = nullptr;
    graph_table[graph_bg].float_keys = nullptr;
    step_signal_frequency_hook = nullptr;
    screen_request_hook = nullptr;
    // Leaves the temporary directory before it is removed, so that later tests do not run in a
    // directory that no longer exists.
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
    MouseFixture::TearDown();
  }
  bool bg_file_exists() { return access("par_wcw_bg", F_OK) == 0; }
};

TEST_F(MouseWheel, StepChangesAndIsSavedDuringAReceiveRun)
{
  thread_status[THREAD_SCRE].store(THRSTAT_RUNNING);
  mouse_message(os_msg_mbuttondown, 0, xy(5, 5));
  // Each notch towards the user adds 1. The 31st finds the step at its upper limit and leaves it
  // at 30.
  for (int i = 0; i < 31; i++) wheel(-120);  // towards the user
  EXPECT_EQ(record[step_index], 30);
  EXPECT_TRUE(bg_file_exists());
  record[step_index] = 0;
  wheel(120);  // away, AFC off: not below 0
  EXPECT_EQ(record[step_index], 0);
  genparm.enable_afc_spur_decode = 1;
  // With AFC on the step may go down to -30: the first 30 notches get there and the other ten
  // change nothing, though they still ask for a redraw.
  for (int i = 0; i < 40; i++) wheel(120);
  EXPECT_EQ(record[step_index], -30);
  wheel(0);  // horizontal or sub-notch: nothing
  EXPECT_EQ(record[step_index], -30);
  EXPECT_TRUE(signal_steps.empty());
  // Every notch with the middle button asks for the step display's redraw.
  EXPECT_EQ(redraw_requests, std::vector<int>(31 + 1 + 40, 28));
  mouse_message(os_msg_mbuttonup, 0, xy(5, 5));
  // With the middle button up the wheel tunes the signal instead: a notch towards the user steps
  // by 1, one away by -1, and the stored step stays as it is.
  wheel(-120);
  wheel(120);
  EXPECT_EQ(signal_steps, (std::vector<int>{1, -1}));
  EXPECT_EQ(record[step_index], -30);
  EXPECT_EQ(redraw_requests.size(), size_t(72));
  EXPECT_EQ(error_number.load(), 0);
}

// Outside a receive run the bg record may be empty; writing it would put
// a record the next run rejects over the user's file.
TEST_F(MouseWheel, NothingHappensOutsideAReceiveRun)
{
  // The last three rows have a screen status that is not idle, so the status alone cannot decide:
  // run_state and mode_index must also belong to a receive run.
  struct {
    int scre_status, run, mode;
    const char* what;
  } cases[] = {
      {0, 0, 0, "in a menu"}, {12, 0, 0, "screen thread returned"},
      {2, 1, 7, "TX TEST"},   {2, 3, 8, "sound-card test"},
      {2, 0, 10, "radar"},
  };
  for (auto& c : cases) {
    thread_status[THREAD_SCRE].store(uint8_t(c.scre_status));
    run_state = c.run;
    mode_index = c.mode;
    // Both uses of the wheel are tried: with the middle button down for the step, then with it up
    // for the signal frequency.
    mouse_message(os_msg_mbuttondown, 0, xy(5, 5));
    wheel(-120);
    EXPECT_EQ(record[step_index], 0) << c.what;
    EXPECT_FALSE(bg_file_exists()) << c.what;
    mouse_message(os_msg_mbuttonup, 0, xy(5, 5));
    wheel(-120);
    EXPECT_TRUE(signal_steps.empty()) << c.what;
    EXPECT_TRUE(redraw_requests.empty()) << c.what;
  }
}

// ---- numeric entry box ----------------------------------------------------------

using MouseEntry = MouseFixture;

TEST_F(MouseEntry, KeysMakeTheTextAndEnterTheResult)
{
  struct {
    // State 3 is an integer box, 4 a text box and 5 a float box. Codes 10 and 13 both finish the
    // entry. In the deleting row the text goes "12", "1", "13", "1", "" and at last "7".
    int state, limit;
    std::vector<int> keys;
    const char* text;
    bool finished;
    int int_result;
    float float_result;
    const char* what;
  } cases[] = {
      {3, 6, {'1', '2', '.', '3', 10}, "123", true, 123, 0, "integer box ignores ."},
      {3, 6, {'5', '-', 10}, "5", true, 5, 0, "- only first"},
      {3, 6, {'-', '5', 13}, "-5", true, -5, 0, "negative"},
      {3, 4, {'1', '2', '3', '4', '5', 10}, "123", true, 123, 0, "full box keeps limit - 1"},
      {3, 6, {'1', '2', 8, '3', 127, 259, '7', 10}, "7", true, 7, 0, "backspace, DEL, Left"},
      {5, 10, {'1', 'E', '-', '5', 10}, "1E-5", true, 0, 1e-5f, "exponent"},
      {5, 10, {'1', 'E', 'E', '2', 10}, "1E2", true, 0, 100.0f, "second E ignored"},
      {5, 10, {'1', '.', '2', '.', '3', 10}, "1.23", true, 0, 1.23f, "second . ignored"},
      {5, 10, {'-', '.', '5', 10}, "-.5", true, 0, -0.5f, "leading - and ."},
      {5, 10, {'1', '-', 10}, "1", true, 0, 1.0f, "- not after a digit"},
      {4,
       8,
       {'a', 256, 9, 1, 267, '!', 233, 'G', 10},
       "a!\xe9G",
       true,
       0,
       0,
       "text box takes only characters"},
  };
  for (auto& c : cases) {
    numeric_entry_box.state = c.state;
    numeric_entry_box.limit = c.limit;
    numeric_entry_box.x = 8;
    numeric_entry_box.y = 20;
    open_numeric_entry();
    for (int k : c.keys) {
      tvk_inkey = k;
      numeric_entry_key();
    }
    // The cursor is the length of the typed text and "_" stands right behind it. With a limit of
    // 4, "123" and the cursor fill the box, so the 4 and the 5 are refused.
    int cur = numeric_entry_box.cursor;
    EXPECT_EQ(std::string(numeric_entry_box.text, size_t(cur)), c.text) << c.what;
    EXPECT_EQ(numeric_entry_box.text[cur], '_') << c.what;
    EXPECT_LE(int(strlen(numeric_entry_box.text)), c.limit) << c.what;
    // Finishing adds 128 to the state, so the kind of box can still be told: an integer box goes
    // from 3 to 131.
    EXPECT_EQ(numeric_entry_box.state.load(), c.state + (c.finished ? 128 : 0)) << c.what;
    EXPECT_EQ(tvk_inkey.load(), 0) << c.what;
    if (c.state == 3) {
      EXPECT_EQ(numeric_entry_box.integer_result, c.int_result) << c.what;
    }
    if (c.state == 5) {
      EXPECT_FLOAT_EQ(numeric_entry_box.float_result, c.float_result) << c.what;
    }
  }
}

// Enter on text that holds no number used to finish with the previous
// result.
TEST_F(MouseEntry, EnterWithoutANumberIsIgnored)
{
  // Keys that hold no number, then keys that make one.
  struct {
    int state;
    std::vector<int> keys, then;
  } cases[] = {
      {3, {}, {'3'}},       {3, {'-'}, {'3'}}, {5, {}, {'3'}},         {5, {'-'}, {'3'}},
      {5, {'E'}, {8, '3'}}, {5, {'.'}, {'3'}}, {5, {'-', '.'}, {'3'}},
  };
  for (auto& c : cases) {
    numeric_entry_box.state = c.state;
    numeric_entry_box.limit = 8;
    // Recognisable old results: an Enter that is ignored must leave both as they are.
    numeric_entry_box.integer_result = 77;
    numeric_entry_box.float_result = 7.5f;
    open_numeric_entry();
    for (int k : c.keys) {
      tvk_inkey = k;
      numeric_entry_key();
    }
    tvk_inkey = 10;
    numeric_entry_key();
    EXPECT_EQ(numeric_entry_box.state.load(), c.state) << c.state << " " << c.keys.size();
    // A key that is taken sets tvk_inkey to 0; an ignored Enter leaves its 10 there.
    EXPECT_EQ(tvk_inkey.load(), 10);
    EXPECT_EQ(numeric_entry_box.integer_result, 77);
    EXPECT_EQ(numeric_entry_box.float_result, 7.5f);
    // The box must still be open for typing. After "E" the extra keys start with a backspace,
    // because "E3" would be no number either, while "-" and "." can simply be continued.
    for (int k : c.then) {
      tvk_inkey = k;
      numeric_entry_key();
    }
    tvk_inkey = 10;
    numeric_entry_key();
    EXPECT_EQ(numeric_entry_box.state.load(), c.state + 128);
  }
}

// Keys typed before the owner's poll used to change a finished box, and
// a second Enter added 128 again.
TEST_F(MouseEntry, FinishedBoxTakesNoKeys)
{
  for (int st : {3, 4, 5}) {
    numeric_entry_box.state = st;
    numeric_entry_box.limit = 8;
    open_numeric_entry();
    // Only the 4 and the first Enter count. The 9, the backspace and two more Enters come after
    // the box is finished and must change neither text nor state.
    for (int k : {int('4'), 10, int('9'), 8, 10, 10}) {
      tvk_inkey = k;
      numeric_entry_key();
    }
    EXPECT_EQ(numeric_entry_box.state.load(), st + 128);
    EXPECT_STREQ(numeric_entry_box.text, "4_");
    if (st == 3) {
      EXPECT_EQ(numeric_entry_box.integer_result, 4);
    }
  }
}

TEST_F(MouseEntry, OpeningDrawsTheCursorField)
{
  // The screen is cleared to colour 0, so a pixel of colour 15 found later can only come from the
  // box.
  fill_box(0, 0, W, H, 0);
  numeric_entry_box.state = numeric_entry_integer;
  numeric_entry_box.limit = 5;
  numeric_entry_box.x = 16;
  numeric_entry_box.y = 40;
  open_numeric_entry();
  // The text fills the whole limit of 5: the cursor and four blanks.
  EXPECT_STREQ(numeric_entry_box.text, "_    ");
  EXPECT_EQ(numeric_entry_box.cursor, 0);
  std::vector<uint8_t> box(size_t(text_grid.advance * text_grid.line_height));
  // Reads one character cell at the box's origin, which is where the cursor stands while the text
  // is empty.
  get_box(16, 40, text_grid.advance, text_grid.line_height, box.data());
  int lit = 0;
  for (uint8_t b : box) lit += b == 15;
  EXPECT_GT(lit, 0);  // the "_" in colour 15
}

// ---- F1 help ------------------------------------------------------------------

std::vector<std::pair<int, int>> help_spots;
std::atomic<int> outline_calls{0};
void test_help()
{
  // Records where the pointer was when the help was asked for, so the test can check that the
  // right spot was passed on.
  help_spots.push_back({mouse_x.load(), mouse_y.load()});
  fill_box(0, 0, 50, 50, 9);  // a help page over the screen
  tvk_inkey = 0;
}
void test_outlines() { outline_calls++; }

class MouseHelp : public MouseFixture {
 protected:
  std::vector<uint8_t> before;
  void SetUp() override
  {
    MouseFixture::SetUp();
    help_spots.clear();
    outline_calls = 0;
    // The pattern gives neighbouring pixels different colours, so a saved area that is put back
    // shifted or only in part shows up in the comparison.
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) set_pixel(x, y, (x * 7 + y) & 63);
    before.assign(size_t(W) * H, 0);
    get_box(0, 0, W, H, before.data());
    window_mouse_table[screen_type_baseband_graph].help = test_help;
    window_mouse_table[screen_type_baseband_graph].outline_areas = test_outlines;
    register_screen_object(screen_type_baseband_graph, 100, 200, 100, 200);
  }
  std::vector<uint8_t> picture()
  {
    std::vector<uint8_t> p(size_t(W) * H);
    get_box(0, 0, W, H, p.data());
    return p;
  }
};

TEST_F(MouseHelp, F1ShowsTheHelpOfTheSpotUnderThePointer)
{
  mouse_x = 150;
  mouse_y = 120;
  // Code 267 is the F1 key, stored as the key just read before the help is called.
  tvk_inkey = 267;
  show_help_at_mouse();
  ASSERT_EQ(help_spots.size(), 1u);
  EXPECT_EQ(help_spots[0], std::make_pair(150, 120));
  EXPECT_EQ(outline_calls.load(), 0);
  EXPECT_EQ(help_at_mouse_active.load(), 0);
  EXPECT_EQ(picture(), before);  // the screen as it was
}

TEST_F(MouseHelp, F1OverEmptySpaceOutlinesUntilAKey)
{
  mouse_x = 10;
  mouse_y = 220;
  flush_keyboard();
  // The key that ends the outlines is queued beforehand, since the call waits for one and nobody
  // could type it later. The flush makes sure that no older key is taken in its place.
  key_ring_put('x');
  tvk_inkey = 267;
  show_help_at_mouse();
  EXPECT_TRUE(help_spots.empty());
  EXPECT_GE(outline_calls.load(), 1);
  EXPECT_EQ(frame_phase.load(), 1);
  // The key that ended the outlines is handed on in upper case, so the "x" put in above comes out
  // as "X".
  EXPECT_EQ(tvk_inkey.load(), 'X');
  EXPECT_EQ(help_at_mouse_active.load(), 0);
  EXPECT_EQ(picture(), before);
}

TEST_F(MouseHelp, F1DoesNothingWhileAPressIsPending)
{
  mouse_x = 150;
  mouse_y = 120;
  // The pointer is over a window that has help, so only this pending press can hold it back.
  mouse_window_type = 12;
  tvk_inkey = 267;
  show_help_at_mouse();
  EXPECT_TRUE(help_spots.empty());
  EXPECT_EQ(help_at_mouse_active.load(), 0);
}

}  // namespace

/*
 * Drives the platform window layer on an offscreen SDL display and checks what it reports back.
 * Tests push hand-made SDL events into the global queue, pump the window, and then read the
 * messages its callback stored in one shared vector. The fixture must create the window and empty
 * that vector before a test pushes anything, since creation itself sends messages. Picture tests
 * read pixels back from the window's frame instead, and the headless case runs without the
 * fixture, in a child process.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct message {
  int id;
  uint32_t wparam;
  uint32_t lparam;
};
std::vector<message> seen;

// Stores each message in arrival order. A destroy message also asks the loop to end with code 3,
// an arbitrary value that the close test expects back from os_window_run_loop.
int record(int id, uint32_t wparam, uint32_t lparam)
{
  seen.push_back({id, wparam, lparam});
  if (id == os_msg_destroy) os_window_quit(3);
  return 0;
}

// An offscreen window for each test; the events of real keys are pushed
// into SDL's queue as a keyboard would deliver them.
class window : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Must be set before SDL's video starts, as SDL picks its driver then.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // Leftovers of an earlier test would otherwise stand before this window's create message,
    // which has to be the first one.
    seen.clear();
    int w = 0, h = 0;
    ASSERT_TRUE(os_desktop_size(&w, &h));
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_TRUE(os_window_create("Tarvik test", 64, 48, record));
    drain();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().id, os_msg_create);
    seen.clear();
    // SDL keeps the modifier state for the whole process, and the text test leaves right Alt set.
    SDL_SetModState(KMOD_NONE);
  }
  void TearDown() override { os_window_destroy(); }

  // Pumps a fixed number of times and ignores the result, so a test expecting no message finishes
  // just like one expecting several.
  static void drain()
  {
    for (int i = 0; i < 5; i++) os_window_pump(10);
  }
  // Pushing an event leaves SDL's own keyboard state alone, so the modifiers reach the window only
  // through mod. The keysym's sym stays 0: the expected virtual keys must be derived from the
  // scancode.
  static void key(SDL_Scancode sc, uint16_t mod, bool down = true)
  {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  static void text(const char* t)
  {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    // Copies at most one byte less than the array holds; the zeroed event supplies the terminator.
    strncpy(e.text.text, t, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
  }
  // Returns copies in arrival order, which stay valid after seen is cleared.
  static std::vector<message> of(int id)
  {
    std::vector<message> r;
    for (auto& m : seen)
      if (m.id == id) r.push_back(m);
    return r;
  }
};

TEST_F(window, present_converts_rows_through_the_palette)
{
  // 4 x 3 picture stored bottom-up: memory row 0 is window row 2.
  uint8_t pixels[12] = {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1};
  // Three bytes per colour in the order red, green, blue: index 1 starts at byte 3 and gives
  // 0x102030, while index 0 stays black.
  uint8_t palette[768] = {};
  palette[3] = 0x10;
  palette[4] = 0x20;
  palette[5] = 0x30;
  palette[6] = 0xff;
  palette[9] = 0x01;
  palette[10] = 0x02;
  palette[11] = 0x03;
  os_window_present(pixels, 4, 3, true, 0, 3, palette);
  EXPECT_EQ(os_window_frame_pixel(0, 0), 0x102030);
  EXPECT_EQ(os_window_frame_pixel(3, 1), 0xff0000);
  EXPECT_EQ(os_window_frame_pixel(2, 2), 0x010203);
  // Column 4 lies just outside a picture 4 wide, which reads as -1 rather than as a colour.
  EXPECT_EQ(os_window_frame_pixel(4, 0), -1);
  // Only the given rows change; a range past the picture is clipped.
  uint8_t other[12] = {};
  os_window_present(other, 4, 3, true, 2, 10, palette);
  EXPECT_EQ(os_window_frame_pixel(0, 0), 0x102030);
  EXPECT_EQ(os_window_frame_pixel(0, 2), 0);
  drain();
  // Passing false takes the rows top-down; all rows are given this time, so the old colour at the
  // top goes too.
  os_window_present(other, 4, 3, false, 0, 3, palette);
  drain();
  EXPECT_EQ(os_window_frame_pixel(0, 0), 0);
}

TEST_F(window, destroy_and_quit_end_the_loop)
{
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  // The close event leads to a destroy message, record then quits with 3, and the loop returns
  // that code.
  EXPECT_EQ(os_window_run_loop(), 3);
  EXPECT_EQ(of(os_msg_destroy).size(), 1u);
  EXPECT_FALSE(os_window_pump(0));
}

struct key_case {
  const char* what;
  SDL_Scancode sc;
  uint16_t mod;
  uint32_t vk;     // expected key-down virtual key, 0 for none
  uint32_t flags;  // its extended/context flags
  int ch;          // expected character, 0 for none
};

// No text events are pushed here, so the expected characters are just those made from the key
// itself. Ctrl with a letter gives its place in the alphabet, A being 1 and Z 26; a plain Q or
// keypad 8 gives none.
TEST_F(window, key_presses_become_key_and_character_messages)
{
  const key_case cases[] = {
      {"grey up", SDL_SCANCODE_UP, KMOD_NONE, os_vk_up, os_key_extended, 0},
      {"grey up, numlock", SDL_SCANCODE_UP, KMOD_NUM, os_vk_up, os_key_extended, 0},
      {"keypad 8, numlock off", SDL_SCANCODE_KP_8, KMOD_NONE, os_vk_up, 0, 0},
      {"keypad 5, numlock off", SDL_SCANCODE_KP_5, KMOD_NONE, os_vk_clear, 0, 0},
      {"keypad 8, numlock on", SDL_SCANCODE_KP_8, KMOD_NUM, os_vk_numpad(8), 0, 0},
      {"grey delete", SDL_SCANCODE_DELETE, KMOD_NONE, os_vk_delete, os_key_extended, 0},
      {"enter", SDL_SCANCODE_RETURN, KMOD_NONE, os_vk_return, 0, 13},
      {"keypad enter", SDL_SCANCODE_KP_ENTER, KMOD_NUM, os_vk_return, os_key_extended, 13},
      {"backspace", SDL_SCANCODE_BACKSPACE, KMOD_NONE, os_vk_back, 0, 8},
      {"tab", SDL_SCANCODE_TAB, KMOD_NONE, os_vk_tab, 0, 9},
      {"escape", SDL_SCANCODE_ESCAPE, KMOD_NONE, os_vk_escape, 0, 27},
      {"ctrl+a", SDL_SCANCODE_A, KMOD_LCTRL, 'A', 0, 1},
      {"ctrl+z", SDL_SCANCODE_Z, KMOD_RCTRL, 'Z', 0, 26},
      {"f1", SDL_SCANCODE_F1, KMOD_NONE, os_vk_f(1), 0, 0},
      {"f12", SDL_SCANCODE_F12, KMOD_NONE, os_vk_f(12), 0, 0},
      {"letter", SDL_SCANCODE_Q, KMOD_NONE, 'Q', 0, 0},
      {"left alt + f1", SDL_SCANCODE_F1, KMOD_LALT, 0, 0, 0},
      {"left alt + up", SDL_SCANCODE_UP, KMOD_LALT, 0, 0, 0},
      {"altgr + q", SDL_SCANCODE_Q, KMOD_RALT, 'Q', os_key_context, 0},
  };
  for (const auto& c : cases) {
    seen.clear();
    key(c.sc, c.mod);
    key(c.sc, c.mod, false);
    drain();
    auto downs = of(os_msg_keydown);
    auto ups = of(os_msg_keyup);
    auto chars = of(os_msg_char);
    // A count other than one ends the test before downs[0] is read, so an empty result cannot be
    // indexed.
    if (c.vk) {
      ASSERT_EQ(downs.size(), 1u) << c.what;
      EXPECT_EQ(downs[0].wparam, c.vk) << c.what;
      EXPECT_EQ(downs[0].lparam, c.flags) << c.what;
      ASSERT_EQ(ups.size(), 1u) << c.what;
      EXPECT_EQ(ups[0].lparam, c.flags | os_key_released) << c.what;
    } else {
      EXPECT_TRUE(downs.empty() && ups.empty()) << c.what;
    }
    if (c.ch) {
      ASSERT_EQ(chars.size(), 1u) << c.what;
      EXPECT_EQ(chars[0].wparam, uint32_t(c.ch)) << c.what;
    } else {
      EXPECT_TRUE(chars.empty()) << c.what;
    }
  }
}

TEST_F(window, shift_follows_each_events_modifiers)
{
  key(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
  key(SDL_SCANCODE_F3, KMOD_LSHIFT);
  // The Shift release never arrived (focus went elsewhere): the next key's
  // modifiers end it.
  key(SDL_SCANCODE_F3, KMOD_NONE);
  drain();
  // The checks below index the first four messages: Shift down, F3 down, a Shift release made up
  // by the window, F3 down.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].id, os_msg_keydown);
  EXPECT_EQ(seen[0].wparam, os_vk_shift);
  EXPECT_EQ(seen[1].id, os_msg_keydown);
  EXPECT_EQ(seen[1].wparam, os_vk_f(3));
  EXPECT_EQ(seen[2].id, os_msg_keyup);
  EXPECT_EQ(seen[2].wparam, os_vk_shift);
  EXPECT_EQ(seen[2].lparam & os_key_released, os_key_released);
  EXPECT_EQ(seen[3].id, os_msg_keydown);
  EXPECT_EQ(seen[3].wparam, os_vk_f(3));
  // Shift once and F3 twice; the made-up release must not bring another press with it.
  EXPECT_EQ(of(os_msg_keydown).size(), 3u);
}

TEST_F(window, text_becomes_latin1_characters)
{
  text("a\xc3\xa4@");  // a, a-umlaut, @
  // The literal is split because a hex escape takes in every hex digit that follows, so the b
  // would become part of \xac.
  text(
      "\xe2\x82\xac"
      "b");  // the euro sign has no Latin-1 code
  drain();
  auto chars = of(os_msg_char);
  ASSERT_EQ(chars.size(), 4u);
  EXPECT_EQ(chars[0].wparam, uint32_t('a'));
  // The bytes c3 a4 decode to 3 * 64 + 36 = 228, a single character instead of two.
  EXPECT_EQ(chars[1].wparam, 228u);
  EXPECT_EQ(chars[2].wparam, uint32_t('@'));
  EXPECT_EQ(chars[3].wparam, uint32_t('b'));

  seen.clear();
  // A text event carries no modifiers, so Alt is set in SDL's state. Text under left Alt is
  // dropped, while right Alt lets it through, as AltGr is needed to type characters such as @.
  SDL_SetModState(KMOD_LALT);
  text("x");
  drain();
  EXPECT_TRUE(of(os_msg_char).empty());
  SDL_SetModState(KMOD_RALT);
  text("@");
  drain();
  EXPECT_EQ(of(os_msg_char).size(), 1u);
}

TEST_F(window, mouse_messages_carry_position_and_buttons)
{
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 17;
  e.button.y = 33;
  SDL_PushEvent(&e);
  // The event is a union, so the button's fields are wiped before it is reused for motion; SDL has
  // already copied the first event into its queue.
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 20;
  e.motion.y = 40;
  SDL_PushEvent(&e);
  drain();
  auto down = of(os_msg_lbuttondown);
  ASSERT_EQ(down.size(), 1u);
  // x sits in the low 16 bits and y in the high 16: 17 + 33 * 65536 = 2162705.
  EXPECT_EQ(down[0].lparam, 17u | (33u << 16));
  auto move = of(os_msg_mousemove);
  ASSERT_EQ(move.size(), 1u);
  EXPECT_EQ(move[0].lparam, 20u | (40u << 16));
}

// With no display the desktop size is a failure. The check runs in a
// fresh copy of this program, whose video system has never started.
TEST(window_headless, no_display_is_reported)
{
  // The variable marks the child, which makes the check and returns instead of forking again.
  if (getenv("TARVIK_HEADLESS_CHILD")) {
    int w, h;
    EXPECT_FALSE(os_desktop_size(&w, &h));
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The fixture may have set the offscreen driver in this process, and the child would inherit
    // it and find a desktop.
    unsetenv("SDL_VIDEODRIVER");
    setenv("TARVIK_HEADLESS_CHILD", "1", 1);
    execl("/proc/self/exe", "test_platform", "--gtest_filter=window_headless.no_display_is_reported",
          (char*)nullptr);
    // Reached only if execl fails; the nonzero code then fails the parent's check, and _exit skips
    // the exit handlers inherited from the parent.
    _exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

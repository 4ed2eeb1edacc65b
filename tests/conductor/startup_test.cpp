// Key translation from window messages to key codes, and the key ring.
#include <gtest/gtest.h>

#include "tests/installed_start_up.h"

#include "conductor/startup.h"
#include "frame/threads.h"
#include "platform/window.h"

namespace {

// Checks the two steps a key press takes: translate_key_message turns a window message into a key
// code or -1, and key_ring_put stores a code in a ring and posts the keyboard semaphore. The
// translation is driven by a table and keeps its Shift state in a local variable, while the ring
// tests work on global indices and a semaphore that their fixture sets up. The ring tests check
// that stored keys and posts stay equal in number, also when a key is dropped.
struct key_case {
  const char* what;
  int message;
  uint32_t vk;
  uint32_t flags;
  int shift_before;
  int expected_code;  // -1: no key stored
  int shift_after;
};

// The extended flag separates the grey keys from the keypad: os_vk_up gives 256 with it and '8'
// without. The function key codes have gaps, so no single offset fits: F1 and F9 match 266 + n,
// F11 and F12 match 267 + n, and with Shift the offset grows by one between F2 (281) and F3 (283).
const key_case key_cases[] = {
    {"grey Up", os_msg_keydown, os_vk_up, os_key_extended, 0, 256, 0},
    {"grey Down", os_msg_keydown, os_vk_down, os_key_extended, 0, 257, 0},
    {"grey Right", os_msg_keydown, os_vk_right, os_key_extended, 0, 258, 0},
    {"grey Left", os_msg_keydown, os_vk_left, os_key_extended, 0, 259, 0},
    {"grey Home", os_msg_keydown, os_vk_home, os_key_extended, 0, 260, 0},
    {"grey Insert", os_msg_keydown, os_vk_insert, os_key_extended, 0, 261, 0},
    {"grey Delete", os_msg_keydown, os_vk_delete, os_key_extended, 0, 262, 0},
    {"grey End", os_msg_keydown, os_vk_end, os_key_extended, 0, 263, 0},
    {"grey Page Up", os_msg_keydown, os_vk_prior, os_key_extended, 0, 264, 0},
    {"grey Page Down", os_msg_keydown, os_vk_next, os_key_extended, 0, 265, 0},
    {"other extended key", os_msg_keydown, os_vk_other, os_key_extended, 0, -1, 0},
    {"keypad 8, NumLock off", os_msg_keydown, os_vk_up, 0, 0, '8', 0},
    {"keypad 2, NumLock off", os_msg_keydown, os_vk_down, 0, 0, '2', 0},
    {"keypad 6, NumLock off", os_msg_keydown, os_vk_right, 0, 0, '6', 0},
    {"keypad 4, NumLock off", os_msg_keydown, os_vk_left, 0, 0, '4', 0},
    {"keypad 7, NumLock off", os_msg_keydown, os_vk_home, 0, 0, '7', 0},
    {"keypad 0, NumLock off", os_msg_keydown, os_vk_insert, 0, 0, '0', 0},
    {"keypad 1, NumLock off", os_msg_keydown, os_vk_end, 0, 0, '1', 0},
    {"keypad 9, NumLock off", os_msg_keydown, os_vk_prior, 0, 0, '9', 0},
    {"keypad 3, NumLock off", os_msg_keydown, os_vk_next, 0, 0, '3', 0},
    {"keypad 5, NumLock off", os_msg_keydown, os_vk_clear, 0, 0, '5', 0},
    {"keypad digit, NumLock on, comes as a character", os_msg_keydown, os_vk_numpad(7), 0, 0, -1, 0},
    {"F1", os_msg_keydown, os_vk_f(1), 0, 0, 267, 0},
    {"F9", os_msg_keydown, os_vk_f(9), 0, 0, 275, 0},
    {"F10 gives nothing", os_msg_keydown, os_vk_f(10), 0, 0, -1, 0},
    {"F11", os_msg_keydown, os_vk_f(11), 0, 0, 278, 0},
    {"F12", os_msg_keydown, os_vk_f(12), 0, 0, 279, 0},
    {"Shift+F1", os_msg_keydown, os_vk_f(1), 0, 1, 280, 1},
    {"Shift+F2", os_msg_keydown, os_vk_f(2), 0, 1, 281, 1},
    {"Shift+F3 is 283, never 282", os_msg_keydown, os_vk_f(3), 0, 1, 283, 1},
    {"Shift+F8", os_msg_keydown, os_vk_f(8), 0, 1, 288, 1},
    {"Shift+F9 gives nothing", os_msg_keydown, os_vk_f(9), 0, 1, -1, 1},
    {"Shift+F12 gives nothing", os_msg_keydown, os_vk_f(12), 0, 1, -1, 1},
    {"Shift down", os_msg_keydown, os_vk_shift, 0, 0, -1, 1},
    {"Shift up", os_msg_keyup, os_vk_shift, os_key_released, 1, -1, 0},
    {"Alt held: nothing", os_msg_keydown, os_vk_f(1), os_key_context, 0, -1, 0},
    {"letter key down stores nothing (it comes as a character)", os_msg_keydown, 'A', 0, 0, -1, 0},
};

TEST(KeyTranslation, MessagesGiveTheirKeyCodes)
{
  for (const key_case& c : key_cases) {
    // A fresh copy for each row, since the call may change it through the pointer; no row depends
    // on the one before.
    int shift = c.shift_before;
    // A key-up row gets the released bit even if its flags leave it out.
    uint32_t lparam = c.flags | (c.message == os_msg_keyup ? os_key_released : 0);
    EXPECT_EQ(translate_key_message(c.message, c.vk, lparam, &shift), c.expected_code) << c.what;
    EXPECT_EQ(shift, c.shift_after) << c.what;
  }
}

class KeyRing : public ::testing::Test {
 protected:
  // Belongs to the fixture object, so each test starts with a zeroed ring, and the global pointer
  // must be put back before the object goes.
  int32_t ring[key_ring_size] = {};
  int32_t* saved_ring = nullptr;
  void SetUp() override
  {
    saved_ring = key_ring;
    key_ring = ring;
    key_ring_write.store(0);
    key_ring_read.store(0);
    // A new semaphore for each test, so the posts counted below come from that test's keys alone.
    create_semaphore(SEM_KEYBOARD);
  }
  void TearDown() override
  {
    close_semaphore(SEM_KEYBOARD);
    key_ring = saved_ring;
  }
};

TEST_F(KeyRing, EnterIsStoredAsLineFeedAndEachKeyPostsOnce)
{
  key_ring_put(13);
  key_ring_put('a');
  EXPECT_EQ(ring[0], 10);
  EXPECT_EQ(ring[1], 'a');
  EXPECT_EQ(key_ring_write.load(), 2);
  EXPECT_TRUE(try_wait_semaphore(SEM_KEYBOARD));
  EXPECT_TRUE(try_wait_semaphore(SEM_KEYBOARD));
  // Two keys gave two posts, so a third wait finds nothing.
  EXPECT_FALSE(try_wait_semaphore(SEM_KEYBOARD));
}

TEST_F(KeyRing, AKeyTypedWhile63AreUnreadIsDropped)
{
  // Fills slots 0 to 62 with the read index still at 0, which leaves one slot of the 64 free.
  for (int i = 0; i < 63; i++) key_ring_put('0' + (i % 10));
  EXPECT_EQ(key_ring_write.load(), 63);
  key_ring_put('x');
  // The ring would look empty if the index moved on.
  EXPECT_EQ(key_ring_write.load(), 63);
  // The slot still holds its initial zero, so the dropped key was not even written.
  EXPECT_NE(ring[63], 'x');
  int posts = 0;
  while (try_wait_semaphore(SEM_KEYBOARD)) posts++;
  // 63 and not 64: a post for the dropped key would wake a reader with nothing to read.
  EXPECT_EQ(posts, 63);
}

TEST_F(KeyRing, IndicesWrapAtSixtyFour)
{
  // Equal indices mean an empty ring, here at its last slot. One key fills slot 63 and moves the
  // write index to 0, not 64.
  key_ring_write.store(63);
  key_ring_read.store(63);
  key_ring_put('q');
  EXPECT_EQ(ring[63], 'q');
  EXPECT_EQ(key_ring_write.load(), 0);
}

}  // namespace

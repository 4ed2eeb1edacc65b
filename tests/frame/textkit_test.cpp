// The text kit: key readers over the key ring, buttons and level bars,
// and the entry fields fed with keys through the ring.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/key_ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"

namespace {

// The buffer starts with the row y = screen_height, and smaller y lie further on. On the 160 by 48
// screen pixel(0, 48) is byte 0 and pixel(2, 2) is byte 46 * 160 + 2 = 7362.
uint8_t pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }

// Gives a test a small screen, a key ring of its own and an open keyboard semaphore without
// counts. Keys are normally typed before the reader is called, so one thread is enough; tests
// about waiting start a second thread. The tables call SetUp() again for each case, which sets
// error_number, tvk_inkey and both ring positions back to 0.
struct textkit_fixture : ::testing::Test {
  void SetUp() override
  {
    kill_flag.store(0);
    error_number.store(0);
    tvk_inkey.store(0);
    ASSERT_TRUE(set_screen_size(160, 48));  // 8x8 font: columns 0..19, rows 0..3
    build_palette();
    select_font(1);
    own_keys.install();
    key_ring_write.store(0);
    key_ring_read.store(0);
    // Must come before the semaphore is created: remembered afterwards, it would count as open
    // beforehand and restore() would leave it open.
    own_semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    // Takes the counts left from earlier keys, so that from here on the semaphore holds one count
    // for each key typed.
    while (try_wait_semaphore(SEM_KEYBOARD)) {
    }
  }
  void TearDown() override
  {
    kill_flag.store(0);
    error_number.store(0);
    own_keys.restore();
    own_semaphores.restore();
  }
  test_key_ring own_keys;
  test_semaphores own_semaphores;
  static void type(const std::vector<int>& keys)
  {
    for (int k : keys) key_ring_put(k);
  }
  static void type(const char* text)
  {
    // The cast keeps a character above 127 from becoming a negative key code where char is signed.
    for (const char* p = text; *p; p++) key_ring_put(uint8_t(*p));
  }
  static bool ring_empty() { return key_ring_read.load() == key_ring_write.load(); }
  // Whether the field at the cell shows exactly the text: the cells are
  // compared with the same text drawn on a blank picture.
  static bool field_shows(int column, int row, const char* text)
  {
    // Only as many cells as the text has characters are compared. Blanks at the end of an expected
    // text therefore matter: "10 " also demands that the third cell was cleared.
    int w = int(strlen(text)) * text_grid.advance;
    int h = font_metrics.glyph_height;
    int x = column * text_grid.advance, y = row * text_grid.line_height + 1;
    std::vector<uint8_t> shown(size_t(w * h)), expected(size_t(w * h));
    get_box(x, y, w, h, shown.data());
    // The whole picture is kept and put back, since drawing the expected text overwrites the
    // field. The field itself has to be copied before that.
    std::vector<uint8_t> keep(screen_buffer, screen_buffer + screen_bytes);
    fill_box(x, y, w, h, 0);
    show_text_at_cell(column, row, text);
    get_box(x, y, w, h, expected.data());
    memcpy(screen_buffer, keep.data(), keep.size());
    return shown == expected;
  }
};

// ---- key readers ---------------------------------------------------------------

using textkit_keys = textkit_fixture;

TEST_F(textkit_keys, poll_takes_keys_in_order_and_their_counts)
{
  type({'a', 257, 13});
  poll_keyboard();
  EXPECT_EQ(tvk_inkey.load(), 'a');
  poll_keyboard();
  EXPECT_EQ(tvk_inkey.load(), 257);
  poll_keyboard();
  EXPECT_EQ(tvk_inkey.load(), 10);  // Enter is stored as line feed
  poll_keyboard();
  EXPECT_EQ(tvk_inkey.load(), 0);
  // Three keys brought three counts, and the polls must have taken them all. A count left over
  // would wake a later wait with nothing in the ring.
  EXPECT_FALSE(try_wait_semaphore(SEM_KEYBOARD));  // one count per key taken
}

TEST_F(textkit_keys, flush_empties_the_ring_except_after_kill)
{
  type("xyz");
  flush_keyboard();
  EXPECT_TRUE(ring_empty());
  EXPECT_EQ(tvk_inkey.load(), 0);

  // Once the close-down has begun, the exit path's key must survive.
  type("q");
  // 77 is a mark. With kill_flag set neither the flush nor the poll may replace it or take the 'q'
  // out of the ring.
  tvk_inkey.store(77);
  kill_flag.store(1);
  flush_keyboard();
  poll_keyboard();
  EXPECT_FALSE(ring_empty());
  EXPECT_EQ(tvk_inkey.load(), 77);
}

TEST_F(textkit_keys, wait_returns_a_key_typed_later)
{
  // The delay gives await_keyboard() time to start waiting, so that the key arrives during the
  // wait and not before it.
  std::thread typist([] {
    sleep_microseconds(30000);
    key_ring_put(259);
  });
  await_keyboard();
  typist.join();
  EXPECT_EQ(tvk_inkey.load(), 259);
}

TEST_F(textkit_keys, wait_finds_a_key_whose_wake_was_taken)
{
  // The key is in the ring but its count went to another reader: the
  // timed wait looks at the ring again.
  type("k");
  ASSERT_TRUE(try_wait_semaphore(SEM_KEYBOARD));
  wait_keyboard();
  EXPECT_EQ(tvk_inkey.load(), 'k');
}

TEST_F(textkit_keys, wait_ends_without_a_key_once_killed)
{
  // A mark again: if it is still there afterwards, the wait ended without storing a key.
  tvk_inkey.store(5);
  std::thread stopper([] {
    sleep_microseconds(20000);
    kill_flag.store(1);
  });
  wait_keyboard();  // no post: the timed wait sees kill_flag
  stopper.join();
  EXPECT_EQ(tvk_inkey.load(), 5);
  flush_and_await_keyboard();  // returns at once
}

TEST_F(textkit_keys, readers_that_change_the_key)
{
  type("b");
  await_upper_keyboard();
  EXPECT_EQ(tvk_inkey.load(), 'B');
  struct process_case {
    int in, out;
  } cases[] = {{13, 10}, {'q', 'Q'}, {'Q', 'Q'}, {228, 228}, {267, 267}, {'7', '7'}};
  // Enter (13) becomes line feed and small letters become capitals. Codes outside the letters,
  // such as 228 and 267, have to pass unchanged.
  for (const process_case& c : cases) {
    tvk_inkey.store(c.in);
    process_key();
    EXPECT_EQ(tvk_inkey.load(), c.out) << c.in;
  }
}

// ---- buttons and bars -------------------------------------------------------------

using textkit_bars = textkit_fixture;

TEST_F(textkit_bars, update_bar_by_position)
{
  // Bar in columns 2..4 above row 40; a scale pixel of colour 7 in it.
  struct bar_case {
    const char* what;
    // An old top of -1 stands for no earlier bar, so all rows from the new top to 40 are painted.
    // Otherwise only the rows between the tops change: 30 to 25 paints 25..30 in the bar's colour,
    // and 30 to 35 clears 30..35 to 0.
    int new_top, old_top;     // the 4th and 5th arguments
    int drawn_from;           // rows drawn_from..40 hold the bar before the call
    // The range 0..-1 of the last case is empty: no row may change.
    int first, last, colour;  // rows that change, and to what
  } cases[] = {
      {"from the bottom", 30, -1, 41, 30, 40, 52},
      {"grows", 25, 30, 30, 25, 30, 52},
      {"shrinks", 35, 30, 30, 30, 35, 0},
      {"unchanged", 30, 30, 30, 0, -1, 0},
  };
  for (const bar_case& c : cases) {
    SetUp();
    // With drawn_from at 41 the loop does not run, which leaves the first case without a bar.
    for (int y = c.drawn_from; y <= 40; y++)
      for (int x = 2; x <= 4; x++) screen_buffer[(screen_height - y) * screen_width + x] = 52;
    // Row 32 lies inside the rows painted by the first case and cleared by the third, so both have
    // to go around this pixel.
    screen_buffer[(screen_height - 32) * screen_width + 3] = 7;
    std::vector<uint8_t> before(screen_buffer, screen_buffer + screen_bytes);
    // Three columns by the full 48 rows, enough for the tallest bar this screen can hold.
    uint8_t scratch[3 * 48];
    update_bar(2, 4, 40, c.new_top, c.old_top, 52, scratch);
    EXPECT_EQ(error_number.load(), 0) << c.what;
    // The whole picture is compared, so a stray pixel beside the bar fails the test too.
    for (int y = 0; y <= screen_height; y++)
      for (int x = 0; x < screen_width; x++) {
        int i = (screen_height - y) * screen_width + x;
        uint8_t expect = before[size_t(i)];
        if (x >= 2 && x <= 4 && y >= c.first && y <= c.last && expect != 7) expect = uint8_t(c.colour);
        ASSERT_EQ(screen_buffer[i], expect) << c.what << " at " << x << "," << y;
      }
  }
}

TEST_F(textkit_bars, graph_button_rectangle_and_frame)
{
  // Only b[1] is passed by number, and the button around (20, 12) must be stored there.
  button_rect b[3];
  make_graph_button(20, 12, b, 1, 24);
  // advance 8, line height 10: a = 4, l = 5
  EXPECT_EQ(b[1].x1, 14);
  EXPECT_EQ(b[1].x2, 26);
  EXPECT_EQ(b[1].y1, 6);
  EXPECT_EQ(b[1].y2, 17);
  for (int x = 14; x <= 26; x++) {
    EXPECT_EQ(pixel(x, 6), 7);
    EXPECT_EQ(pixel(x, 17), 7);
  }
  for (int y = 6; y <= 17; y++) {
    EXPECT_EQ(pixel(14, y), 7);
    EXPECT_EQ(pixel(26, y), 7);
  }
  // The store keeps one byte for each pixel, row after row, so pixel c of row r is g[r * 8 + c].
  // The glyph starts 3 to the right of x1 and 2 beyond y1: 14 + 3 = 17 and 6 + 2 = 8.
  const uint8_t* g = font_metrics.glyph_store + 24 * font_metrics.glyph_bytes;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) EXPECT_EQ(pixel(17 + c, 8 + r), g[r * 8 + c]);
}

TEST_F(textkit_bars, labelled_button_in_button_colour_unless_off_screen)
{
  std::vector<uint8_t> blank(screen_buffer, screen_buffer + screen_bytes);
  // Each rectangle breaks one limit: x1 below 0, x beyond the 160 columns, y1 below 0, y2 equal to
  // the screen height of 48. Such a button is left out whole, with not even the fitting part
  // drawn.
  button_rect off[] = {{-1, 20, 2, 14}, {160, 170, 2, 14}, {2, 20, -1, 14}, {2, 20, 2, 48}};
  for (const button_rect& r : off) draw_labelled_button(&r, "x");
  EXPECT_EQ(memcmp(blank.data(), screen_buffer, blank.size()), 0);

  button_color.store(12);
  button_rect r = {2, 30, 2, 14};
  draw_labelled_button(&r, "Hi");
  // Put back before the checks, because button_color outlives the test and the graph button's
  // frame is expected in colour 7.
  button_color.store(7);
  EXPECT_EQ(pixel(2, 2), 12);
  EXPECT_EQ(pixel(30, 14), 12);
  EXPECT_EQ(pixel(2, 9), 12);
  const uint8_t* g = font_metrics.glyph_store + 'H' * font_metrics.glyph_bytes;
  for (int row = 0; row < 8; row++)
    for (int c = 0; c < 8; c++) EXPECT_EQ(pixel(5 + c, 4 + row), g[row * 8 + c]);
}

// ---- entry fields -------------------------------------------------------------------

using textkit_entry = textkit_fixture;

TEST_F(textkit_entry, integer_field)
{
  // Keys go in as codes: 10 is Enter, and 8 and 259 both erase the last digit. In "erase" 1 and 2
  // give 12, the 8 leaves 1, and the 3 makes 13. A value outside the range is replaced by the
  // nearer limit, and the field is redrawn to show it, so 7 with a minimum of 10 ends as "10 ".
  struct integer_case {
    const char* what;
    std::vector<int> keys;
    int length, minimum, maximum;
    int result;
    const char* shown;  // the field's cells afterwards
  } cases[] = {
      {"below minimum", {'7', 10}, 3, 10, 500, 10, "10 "},
      {"past maximum", {'9', '9', '9', 10}, 3, 10, 500, 500, "500"},
      {"minus ignored", {'-', '5', '0', 10}, 3, 10, 500, 50, "50 "},
      {"negative clamped", {'-', '9', '9', 10}, 4, -50, 50, -50, "-50 "},
      {"erase", {'1', '2', 8, '3', 10}, 3, 0, 500, 13, "13 "},
      {"left erases", {'4', 259, '6', 10}, 3, 0, 500, 6, "6  "},
      {"enter on empty ignored", {10, '8', 10}, 2, 0, 99, 8, "8 "},
      {"letters ignored", {'x', '3', 'G' + 1, 10}, 2, 0, 99, 3, "3 "},
  };
  for (const integer_case& c : cases) {
    SetUp();
    type(c.keys);
    int v = enter_integer(2, 1, c.length, c.minimum, c.maximum);
    EXPECT_EQ(v, c.result) << c.what;
    EXPECT_TRUE(field_shows(2, 1, c.shown)) << c.what;
    // The field must have taken every key up to and including Enter, and Enter must have ended it.
    EXPECT_TRUE(ring_empty()) << c.what;
  }
}

TEST_F(textkit_entry, integer_field_shows_the_maximum_while_typing)
{
  type({'9', '9'});
  std::thread finisher([] {
    // The pauses let the field take 99 first, so the third digit arrives while it waits; 999 is
    // over the maximum and becomes 500.
    sleep_microseconds(100000);
    key_ring_put('9');
    sleep_microseconds(100000);
    key_ring_put(10);
  });
  std::atomic<int> result{0};
  std::thread entry([&] { result.store(enter_integer(0, 0, 3, 10, 500)); });
  finisher.join();
  entry.join();
  EXPECT_EQ(result.load(), 500);
  EXPECT_TRUE(field_shows(0, 0, "500"));
}

TEST_F(textkit_entry, integer_field_f1_and_refusals)
{
  type({'4', 267});
  // Key 267 gives up the entry: the result is the minimum, not the 4 already typed, and the key
  // stays in tvk_inkey for the caller.
  EXPECT_EQ(enter_integer(0, 0, 3, 1, 500), 1);
  EXPECT_EQ(tvk_inkey.load(), 267);

  // A length of 16 is refused, as is a length of 0 for the float field below. Both return the
  // minimum and set error 8.
  EXPECT_EQ(enter_integer(0, 0, 16, 3, 500), 3);
  EXPECT_EQ(error_number.load(), 8);
  // Cleared so that the next 8 can only come from enter_float().
  error_number.store(0);
  EXPECT_EQ(enter_float(0, 0, 0, 2.5f, 9.0f), 2.5f);
  EXPECT_EQ(error_number.load(), 8);

  // After kill_flag the fields return at once without using the typed digits: the number fields
  // give their minimum, the name field a length of 0.
  kill_flag.store(1);
  type("12\n");
  EXPECT_EQ(enter_integer(0, 0, 3, 4, 500), 4);
  EXPECT_EQ(enter_float(0, 0, 3, 1.5f, 9.0f), 1.5f);
  char name[80];
  EXPECT_EQ(enter_file_name(0, 0, name), 0);
}

TEST_F(textkit_entry, float_field)
{
  // The limits work differently from the integer field. A value below the minimum is raised in the
  // result only: "0.2" returns 1.0 while the cells still show "0.2_". A maximum is written as text
  // and cut to the field, and the cut text is what counts: 123.456 in four cells is "123.", hence
  // 123.0, and in five cells "123.4".
  struct float_case {
    const char* what;
    const char* keys;
    int length;
    float minimum, maximum;
    float result;
    const char* shown;  // "-" and "." show with the next redraw
  } cases[] = {
      {"decimal", "12.5\n", 6, 0.0f, 100.0f, 12.5f, "12.5_ "},
      {"one point only", "1..5\n", 6, 0.0f, 100.0f, 1.5f, "1.5_  "},
      {"minus first only", "-3-\n", 4, -10.0f, 10.0f, -3.0f, "-3_ "},
      {"below minimum", "0.2\n", 4, 1.0f, 10.0f, 1.0f, "0.2_"},
      {"erase", "7\b8\n", 3, 0.0f, 10.0f, 8.0f, "8_ "},
      // "1000.000000" cut to the field
      {"maximum wider than the field", "9999\n", 4, 0.0f, 1000.0f, 1000.0f, "1000"},
      {"maximum cut before its point", "999\n", 4, 0.0f, 123.456f, 123.0f, "123_"},
      {"maximum cut in its decimals", "999\n", 5, 0.0f, 123.456f, 123.4f, "123.4"},
      {"negative maximum cut", "5\n", 4, -100.0f, -0.5f, -0.5f, "-0.5"},
      // "-0" would exceed the maximum; the field shows one it can hold
      {"negative maximum too wide", "5\n", 2, -100.0f, -0.5f, -1.0f, "-1"},
  };
  for (const float_case& c : cases) {
    SetUp();
    type(c.keys);
    float v = enter_float(1, 2, c.length, c.minimum, c.maximum);
    EXPECT_FLOAT_EQ(v, c.result) << c.what;
    // Cutting a negative maximum can make it larger, as "-0" is above -0.5, so this is checked for
    // each row on its own.
    EXPECT_LE(v, c.maximum) << c.what;
    EXPECT_TRUE(field_shows(1, 2, c.shown)) << c.what;
  }
}

TEST_F(textkit_entry, file_name_field)
{
  char name[80];
  // The two spaces and the star are dropped, which leaves 11 of the 14 characters.
  type("my *file 1.raw\n");
  EXPECT_EQ(enter_file_name(0, 0, name), 11);
  EXPECT_STREQ(name, "myfile1.raw");

  type({'a', 'b', 8, 'c', 10});
  EXPECT_EQ(enter_file_name(0, 1, name), 2);
  EXPECT_STREQ(name, "ac");
  EXPECT_TRUE(field_shows(0, 1, "ac"));

  // At most 79 characters; the rest is dropped.
  std::thread typist([] {
    // The ring counts as full when the next write position would meet the read position. The
    // typist waits for room before each key; otherwise some of the 90 letters or the final Enter
    // could be lost and the field would not end.
    for (int i = 0; i < 90; i++) {
      while (((key_ring_write.load() + 1) & key_ring_mask) == key_ring_read.load()) sleep_microseconds(1000);
      key_ring_put('a' + i % 26);
    }
    while (((key_ring_write.load() + 1) & key_ring_mask) == key_ring_read.load()) sleep_microseconds(1000);
    key_ring_put(10);
  });
  int n = enter_file_name(0, 2, name);
  typist.join();
  // 79 characters and the closing zero fill name[80] exactly.
  EXPECT_EQ(n, 79);
  EXPECT_EQ(strlen(name), 79u);
}

TEST_F(textkit_entry, log_line_is_a_fatal_error)
{
  log_line("x");
  EXPECT_EQ(error_number.load(), 1074);
}

// ---- texts shared between threads ------------------------------------------------

TEST(textkit_published_text, copies_are_cut_to_the_store_and_end_with_a_zero)
{
  // The size includes the closing zero: 8 bytes keep the seven characters "BUFFER ", and 1 byte
  // keeps the zero alone.
  struct {
    const char* text;
    int size;
    const char* kept;
  } cases[] = {
      {"RX OVERRUN_ERROR 3", 64, "RX OVERRUN_ERROR 3"},
      {"BUFFER ERROR (timf1) 12", 8, "BUFFER "},
      {"", 8, ""},
      {"x", 1, ""},
  };
  for (const auto& c : cases) {
    char store[64];
    // The filling holds no zero, so the one that ends the text must have been written by
    // publish_text().
    memset(store, '#', sizeof store);
    publish_text(store, c.text, c.size);
    EXPECT_STREQ(store, c.kept) << c.text << " in " << c.size;
    char copy[64];
    memset(copy, '#', sizeof copy);
    read_published_text(copy, store, c.size);
    EXPECT_STREQ(copy, c.kept) << c.text << " in " << c.size;
  }
}

// One thread rewrites a line while another copies it: each copied byte is
// the old or the new text's byte at its place.
TEST(textkit_published_text, a_copy_made_while_the_text_changes_holds_only_its_bytes)
{
  const char* texts[2] = {"BUFFER ERROR (timf1) 11", "RX A/D SPEED ERROR: 48720Hz"};
  char store[64] = {};
  publish_text(store, texts[0], sizeof store);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The last round is i = 19999, an odd number, so texts[1] is what must stand in the store at
    // the end.
    for (int i = 0; i < 20000; i++) publish_text(store, texts[i % 2], sizeof store);
    done.store(true);
  });
  bool only_theirs = true;
  while (!done.load()) {
    char copy[64];
    read_published_text(copy, store, sizeof copy);
    for (size_t k = 0; copy[k]; k++) {
      // The texts are 23 and 27 characters long; the length test keeps the comparison inside the
      // shorter one. A copy may mix both, for example an 'R' from the second followed by a 'U'
      // from the first, but from the 24th character on only the second can match.
      bool from_a = k < strlen(texts[0]) && copy[k] == texts[0][k];
      bool from_b = k < strlen(texts[1]) && copy[k] == texts[1][k];
      only_theirs = only_theirs && (from_a || from_b);
    }
  }
  writer.join();
  EXPECT_TRUE(only_theirs);
  char last[64];
  read_published_text(last, store, sizeof last);
  EXPECT_STREQ(last, texts[1]);
}

}  // namespace

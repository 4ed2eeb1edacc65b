// The picture's primitives, the changed-byte range, the palette, the fonts
// and text placement, on small pictures set up directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "platform/window.h"

namespace {

// Byte of window pixel (x, y).
uint8_t pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }

// Sets up a picture of 16 by 8 in a buffer with one row more than is shown, 9 * 16 = 144 bytes.
// Rows lie bottom up in memory: y = 0 starts at byte 128 and the extra row y = 8 at byte 0. A test
// draws and then asks changed() which bytes differ from the last snapshot().
struct picture_fixture : ::testing::Test {
  int width = 16;
  int height = 8;
  std::vector<uint8_t> before;

  // Tests also call this in their middle to start again, so it resets the error number, the
  // picture, the changed range and the snapshot together.
  void SetUp() override
  {
    kill_flag.store(0);
    error_number.store(0);
    ASSERT_TRUE(set_screen_size(width, height));
    build_palette();
    // A background that no primitive below writes.
    memset(screen_buffer, 1, size_t(screen_bytes));
    // Without this the range would still cover the setup, and take_dirty_range could not show what
    // the primitive under test had marked.
    mark_screen_clean();
    snapshot();
  }
  // The error number is global, so a fault provoked on purpose would otherwise be seen by tests
  // that do not use this fixture.
  void TearDown() override { error_number.store(0); }
  void snapshot() { before.assign(screen_buffer, screen_buffer + screen_bytes); }
  // Indices of the bytes that differ from the snapshot.
  std::vector<int> changed() const
  {
    std::vector<int> out;
    for (int i = 0; i < screen_bytes; i++)
      if (screen_buffer[i] != before[size_t(i)]) out.push_back(i);
    return out;
  }
  static int index_of(int x, int y) { return (screen_height - y) * screen_width + x; }
};

using screen_primitives = picture_fixture;

TEST_F(screen_primitives, set_pixel_index_tests)
{
  // What counts is the byte index (8 - y) * 16 + x, not x and y separately. (16, 8) gives 16 and
  // is drawn, while (0, -1) gives 144, one past the last byte 143, and is refused.
  struct pixel_case {
    int x, y;
    int index;  // -1: outside, fatal error 1210
  } cases[] = {
      {0, 0, 8 * 16},                 // top left
      {15, 7, 16 + 15},               // bottom right of the shown picture
      {3, 8, 3},                      // row screen_height: first row in memory
      {16, 8, 16},                    // past the right edge: next row up, no error
      {-1, 8, -1},                    // before the first byte
      {0, 9, -1},       {0, -1, -1},  // index screen_bytes
  };
  for (const pixel_case& c : cases) {
    SetUp();
    set_pixel(c.x, c.y, 9);
    std::vector<int> d = changed();
    if (c.index < 0) {
      EXPECT_TRUE(d.empty()) << c.x << "," << c.y;
      EXPECT_EQ(error_number.load(), 1210) << c.x << "," << c.y;
    } else {
      ASSERT_EQ(d.size(), 1u) << c.x << "," << c.y;
      EXPECT_EQ(d[0], c.index);
      EXPECT_EQ(screen_buffer[c.index], 9);
      EXPECT_EQ(error_number.load(), 0);
      int lo, hi;
      // Both ends of the range are inclusive, so a single pixel gives lo equal to hi.
      ASSERT_TRUE(take_dirty_range(&lo, &hi));
      EXPECT_EQ(lo, c.index);
      EXPECT_EQ(hi, c.index);
    }
  }
}

TEST_F(screen_primitives, hline_covers_both_ends_in_either_order)
{
  // The arguments are x, y, the other x and the colour. From 9 back to 4 makes six pixels, as both
  // ends are drawn.
  draw_hline(9, 2, 4, 5);
  std::vector<int> d = changed();
  ASSERT_EQ(d.size(), 6u);
  for (int x = 4; x <= 9; x++) EXPECT_EQ(pixel(x, 2), 5);
  EXPECT_EQ(error_number.load(), 0);

  SetUp();
  draw_hline(0, -1, 3, 5);  // row below the picture's last byte
  EXPECT_TRUE(changed().empty());
  EXPECT_EQ(error_number.load(), 1214);
}

TEST_F(screen_primitives, line_cases)
{
  // Horizontal equals draw_hline; a point is one pixel.
  draw_line(2, 3, 6, 3, 4);
  // Keeps the list of changed bytes, because the SetUp that follows wipes the picture before
  // draw_hline draws the same line for comparison.
  std::vector<int> line = changed();
  SetUp();
  draw_hline(2, 3, 6, 4);
  EXPECT_EQ(changed(), line);
  SetUp();
  draw_line(5, 5, 5, 5, 4);
  ASSERT_EQ(changed().size(), 1u);
  EXPECT_EQ(pixel(5, 5), 4);

  // A falling minor coordinate rounds down: (0,4) to (4,0) ends flat.
  SetUp();
  // The exact points would be (0,4), (1,3), (2,2), (3,1) and (4,0). All but the last are expected
  // one lower in y, so two pixels share y = 0.
  draw_line(0, 4, 4, 0, 4);
  std::vector<int> expect = {index_of(0, 3), index_of(1, 2), index_of(2, 1), index_of(3, 0), index_of(4, 0)};
  // changed() lists bytes by rising index, so the expected list must be in that order too. It
  // matters for the steep line below, where a rising y means a falling index.
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(changed(), expect);

  // Steep line, stepped along y.
  SetUp();
  // x grows by a third per step and goes to the nearest pixel: 1.33 at y = 1 gives 1, 1.67 at y =
  // 2 gives 2, and 2.67 at y = 5 gives 3.
  draw_line(1, 0, 3, 6, 4);
  std::vector<int> steep = {index_of(1, 0), index_of(1, 1), index_of(2, 2), index_of(2, 3),
                            index_of(2, 4), index_of(3, 5), index_of(3, 6)};
  std::sort(steep.begin(), steep.end());
  EXPECT_EQ(changed(), steep);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(screen_primitives, line_leaving_the_picture_keeps_the_pixels_before)
{
  // Along y: (0,6), (0,7), (0,8) exist, (0,9) does not.
  draw_line(0, 6, 0, 12, 4);
  EXPECT_EQ(changed().size(), 3u);
  EXPECT_EQ(error_number.load(), 10007);
  int lo, hi;
  // The pixels drawn before the fault must still be marked, or a flush would not show them. The
  // row y = 8 comes first in memory, so it gives the low end.
  ASSERT_TRUE(take_dirty_range(&lo, &hi));
  EXPECT_EQ(lo, index_of(0, 8));
  EXPECT_EQ(hi, index_of(0, 6));

  SetUp();
  // Along x, going up past the top row: byte index runs past the end.
  draw_line(0, 1, 10, -3, 4);
  // The fault number tells the stepping direction: 10008 for this line along x, 10007 for the one
  // along y above.
  EXPECT_EQ(error_number.load(), 10008);
  EXPECT_FALSE(changed().empty());
  for (int i : changed()) EXPECT_LT(i, screen_bytes);
}

TEST_F(screen_primitives, boxes_copy_exact_blocks)
{
  // The block holds the upper row first: 10, 11, 12 go to y = 3 and 20, 21, 22 to y = 4.
  uint8_t block[6] = {10, 11, 12, 20, 21, 22};
  put_box(2, 3, 3, 2, block);
  EXPECT_EQ(changed().size(), 6u);
  EXPECT_EQ(pixel(2, 3), 10);
  EXPECT_EQ(pixel(4, 3), 12);
  EXPECT_EQ(pixel(2, 4), 20);
  EXPECT_EQ(pixel(4, 4), 22);
  int lo, hi;
  ASSERT_TRUE(take_dirty_range(&lo, &hi));
  // The lower row comes first in memory, so the range runs from the box's bottom left, byte 66, to
  // its top right, byte 84. It is one span and takes in the untouched bytes between the two rows.
  EXPECT_EQ(lo, index_of(2, 4));
  EXPECT_EQ(hi, index_of(4, 3));

  uint8_t back[6] = {};
  get_box(2, 3, 3, 2, back);
  EXPECT_EQ(memcmp(back, block, 6), 0);

  // A new snapshot leaves the block out of the count, so the 32 changed bytes belong to fill_box
  // alone.
  snapshot();
  fill_box(0, 6, 16, 2, 3);  // the two last shown rows
  EXPECT_EQ(changed().size(), 32u);
  for (int x = 0; x < 16; x++) EXPECT_EQ(pixel(x, 7), 3);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(screen_primitives, box_crossing_the_right_edge_goes_on_in_the_row_above)
{
  uint8_t block[16];
  for (int i = 0; i < 16; i++) block[i] = uint8_t(100 + i);
  // The box starts 4 pixels before the edge and is 8 wide. Each of its rows therefore puts 4 bytes
  // at the right and the next 4 at the left of the row above, which follows in memory. The second
  // row's 112 to 115 thus land in y = 3, columns 0 to 3.
  put_box(screen_width - 4, 3, 8, 2, block);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(pixel(12, 3), 100);
  EXPECT_EQ(pixel(15, 3), 103);
  EXPECT_EQ(pixel(0, 2), 104);  // continues at the left of the row above
  EXPECT_EQ(pixel(3, 2), 107);
  EXPECT_EQ(pixel(12, 4), 108);
  EXPECT_EQ(pixel(3, 3), 115);
}

TEST_F(screen_primitives, boxes_outside_are_refused_and_empty_boxes_change_nothing)
{
  // inside says whether the bounds test passes. Boxes are held to the shown rows: the second case
  // is refused for touching y = 8, a row that set_pixel accepts. In the third case the row starts
  // at byte 129 and would end at 144, past the last byte 143.
  struct box_case {
    int x, y, w, h;
    bool inside;
  } cases[] = {
      {0, 0, 16, 8, true},                       // the whole shown picture
      {0, 1, 16, 8, false},                      // would reach row screen_height
      {1, 0, 16, 1, false},                      // top row past the last byte
      {0, -1, 1, 1, false}, {4, 2, 0, 3, true},  // empty: passes both tests
      {4, 2, 3, 0, true},   {4, 2, -5, 3, true}, {4, 2, 3, -2, true},
  };
  for (const box_case& c : cases) {
    // Routine 0 is put_box, 1 is get_box and 2 is fill_box. They share the same bounds but each
    // reports a fault number of its own.
    for (int routine = 0; routine < 3; routine++) {
      SetUp();
      // The largest box needs 128 bytes. The value 50 serves as the block to put and as a mark
      // showing whether get_box wrote anything.
      std::vector<uint8_t> bytes(256, 50);
      if (routine == 0) put_box(c.x, c.y, c.w, c.h, bytes.data());
      if (routine == 1) get_box(c.x, c.y, c.w, c.h, bytes.data());
      if (routine == 2) fill_box(c.x, c.y, c.w, c.h, 50);
      bool empty = c.w <= 0 || c.h <= 0;
      int fault = routine == 0 ? 1211 : routine == 1 ? 1212 : 1213;
      EXPECT_EQ(error_number.load(), c.inside ? 0 : fault)
          << c.x << "," << c.y << " " << c.w << "x" << c.h << " routine " << routine;
      // A refused or empty box, and a read in any case, must leave the range unmarked as well as
      // the picture unchanged.
      if (!c.inside || empty || routine == 1) {
        EXPECT_TRUE(changed().empty()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        int lo, hi;
        EXPECT_FALSE(take_dirty_range(&lo, &hi));
      }
      if (routine == 1 && empty) {
        EXPECT_EQ(bytes[0], 50);
      }
    }
  }
}

TEST_F(screen_primitives, clear_blackens_the_shown_rows_only)
{
  screen_clear();
  for (int y = 0; y < screen_height; y++)
    for (int x = 0; x < screen_width; x++) ASSERT_EQ(pixel(x, y), 0);
  // The extra row at the start of the buffer keeps the background value 1 from SetUp.
  EXPECT_EQ(pixel(0, screen_height), 1);
}

TEST(screen_geometry, width_rounds_down_to_a_multiple_of_four)
{
  // The last two arguments are percentages of the window size. Half of 1366 is 683, cut to 680,
  // and 75 percent of 768 is 576. The byte count includes the one row that is not shown.
  set_screen_geometry(1366, 768, 50, 75);
  EXPECT_EQ(screen_width, 680);
  EXPECT_EQ(screen_height, 576);
  EXPECT_EQ(screen_bytes, 577 * 680);
}

TEST(screen_palette, fixed_colours)
{
  build_palette();
  struct colour_case {
    int j, r, g, b;  // 6-bit
  } cases[] = {{0, 0, 0, 0},     {7, 42, 42, 42},  {12, 63, 21, 21}, {15, 63, 63, 63}, {31, 26, 24, 8},
               {52, 63, 10, 10}, {58, 63, 48, 48}, {59, 0, 0, 0},    {255, 0, 0, 0}};
  for (const colour_case& c : cases) {
    // The palette has three bytes per colour, each the 6-bit value times 4, so 63 becomes 252.
    // palette_rgb6 must give the 6-bit values back.
    EXPECT_EQ(palette[3 * c.j], c.r * 4) << c.j;
    EXPECT_EQ(palette[3 * c.j + 1], c.g * 4) << c.j;
    EXPECT_EQ(palette[3 * c.j + 2], c.b * 4) << c.j;
    int r, g, b;
    palette_rgb6(c.j, &r, &g, &b);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
  }
}

// ---- changed-byte range --------------------------------------------------------

TEST(screen_dirty_range, concurrent_widens_give_the_union)
{
  mark_screen_clean();
  constexpr int threads = 4;
  constexpr int marks = 20000;
  std::vector<std::thread> t;
  for (int k = 0; k < threads; k++)
    t.emplace_back([k] {
      for (int i = 0; i < marks; i++) {
        // These marks stay between 1000000 and 1499999. The two ends of the expected union, 17 and
        // 2000000, are marked once each by different threads, so a widen lost to another thread
        // would show in the result.
        int v = 1000000 + (i * 7919 + k * 104729) % 500000;
        widen_dirty_range(v, v);
      }
      if (k == 0) widen_dirty_range(17, 17);
      if (k == 3) widen_dirty_range(2000000, 2000000);
    });
  for (std::thread& x : t) x.join();
  int lo, hi;
  ASSERT_TRUE(take_dirty_range(&lo, &hi));
  EXPECT_EQ(lo, 17);
  EXPECT_EQ(hi, 2000000);
  // The first take emptied the range, so a second one finds nothing.
  EXPECT_FALSE(take_dirty_range(&lo, &hi));
}

TEST(screen_dirty_range, a_take_never_drops_a_widen)
{
  mark_screen_clean();
  constexpr int marks = 200000;
  std::atomic<int> done{0};
  std::vector<std::pair<int, int>> taken;
  // One writer marks 0, 1, 2 ... in turn while another thread takes the
  // range over and over: every mark must be in some range taken.
  std::thread writer([&] {
    for (int i = 0; i < marks; i++) widen_dirty_range(i, i);
    done.store(1);
  });
  std::thread flusher([&] {
    int lo, hi;
    while (!done.load())
      if (take_dirty_range(&lo, &hi)) taken.push_back({lo, hi});
    // One more take after done is seen picks up marks made after the last take in the loop. The
    // writer sets done only after its last mark, so nothing can follow this one.
    if (take_dirty_range(&lo, &hi)) taken.push_back({lo, hi});
  });
  writer.join();
  flusher.join();
  std::vector<char> seen(marks, 0);
  // A range stands for all marks between its ends, so the ranges are spread out into one flag per
  // mark. The vector is read only now, after both threads have been joined.
  for (auto [lo, hi] : taken)
    for (int v = lo; v <= hi && v < marks; v++) seen[size_t(v)] = 1;
  for (int v = 0; v < marks; v++) ASSERT_TRUE(seen[size_t(v)]) << "mark " << v << " lost";
}

TEST(screen_dirty_range, flush_copies_the_changed_rows_once)
{
  ASSERT_TRUE(set_screen_size(16, 8));
  build_palette();
  // Marks the whole picture, so that the first flush brings the window's copy to the black of the
  // new picture.
  mark_screen_dirty();
  screen_flush();
  EXPECT_EQ(os_window_frame_pixel(3, 2), 0);

  set_pixel(3, 2, 12);
  screen_flush();
  // Colour 12 is 63, 21, 21 in 6-bit values. Times 4 that is 252, 84, 84, or FC, 54, 54 in hex.
  EXPECT_EQ(os_window_frame_pixel(3, 2), 0xFC5454);
  // A flush right after a flush copies nothing.
  screen_buffer[(screen_height - 5) * screen_width + 1] = 15;
  screen_flush();
  EXPECT_EQ(os_window_frame_pixel(1, 5), 0);
  mark_screen_dirty();
  screen_flush();
  EXPECT_EQ(os_window_frame_pixel(1, 5), 0xFCFCFC);
}

// A drawing thread and the window's copy run at once, as the screen thread
// and any thread that flushes do: every copied pixel is one the drawing
// wrote (or the first black), and the last copy shows the last picture.
TEST(screen_dirty_range, a_copy_made_while_another_thread_draws_holds_only_drawn_pixels)
{
  // 20 wide: rows start off the 8-byte grid, so runs have ragged ends.
  ASSERT_TRUE(set_screen_size(20, 9));
  build_palette();
  mark_screen_dirty();
  screen_flush();
  const int red = 0xFC5454, white = 0xFCFCFC;  // colours 12 and 15
  std::atomic<bool> done{false};
  std::thread painter([&] {
    std::vector<uint8_t> row(size_t(screen_width) * 3);
    for (int i = 0; i < 400; i++) {
      // Even rounds draw 15 and odd ones 12. The last round is 399, which is why the final picture
      // is expected in red.
      int c = i % 2 ? 12 : 15;
      fill_box(0, 0, screen_width, screen_height, c);
      std::fill(row.begin(), row.end(), uint8_t(c));
      // This box is 17 wide and 3 high and needs 51 of the 60 bytes in row. It starts at column 1,
      // so its runs begin and end off the row's own bounds.
      put_box(1, 2, screen_width - 3, 3, row.data());
      draw_hline(0, 7, screen_width - 1, c);
      draw_line(0, 0, screen_width - 1, screen_height - 1, c);
      set_pixel(5, 5, c);
    }
    done.store(true);
  });
  std::vector<uint8_t> look(size_t(screen_width) * 4);
  // Results are gathered in a flag and checked after the join. An assertion that left the test
  // inside the loop would destroy a thread still running, which ends the program.
  bool only_drawn = true;
  while (!done.load()) {
    screen_flush();
    get_box(0, 0, screen_width, 4, look.data());
    for (int y = 0; y < screen_height; y++)
      for (int x = 0; x < screen_width; x++) {
        int p = os_window_frame_pixel(x, y);
        only_drawn = only_drawn && (p == 0 || p == red || p == white);
      }
    // get_box returns colour numbers, not the window's RGB values, so it is compared with 12 and
    // 15 directly.
    for (uint8_t b : look) only_drawn = only_drawn && (b == 0 || b == 12 || b == 15);
  }
  painter.join();
  EXPECT_TRUE(only_drawn);
  // Painting is over here, so this flush has to bring across whatever the flushes in the loop did
  // not yet copy.
  screen_flush();
  // The last round drew colour 12 everywhere.
  for (int y = 0; y < screen_height; y++)
    for (int x = 0; x < screen_width; x++) ASSERT_EQ(os_window_frame_pixel(x, y), red) << x << "," << y;
}

// ---- fonts and text --------------------------------------------------------------

TEST(screen_fonts, tables_hold_the_letters_and_arrows)
{
  // Each table keeps a character as one byte per row, starting at its code times the number of
  // rows. A set bit is ink.
  const uint8_t a8[8] = {0x18, 0x3C, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x00};
  const uint8_t a12[12] = {0x78, 0xCC, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0xCC, 0xCC, 0, 0, 0};
  EXPECT_EQ(memcmp(&font_8x8['A' * 8], a8, 8), 0);
  EXPECT_EQ(memcmp(&font_8x12['A' * 12], a12, 12), 0);

  auto blank = [](const uint8_t* g, int rows) {
    for (int r = 0; r < rows; r++)
      if (g[r]) return false;
    return true;
  };
  struct table_case {
    const uint8_t* t;
    int rows;
  } tables[] = {{font_8x8.data(), 8}, {font_8x12.data(), 12}, {font_8x13.data(), 13}};
  for (const table_case& tc : tables) {
    for (int c = 33; c <= 126; c++) {
      // The 12-row table has no ink for these two characters, and this is pinned down here so that
      // a change in the table is noticed.
      if (tc.rows == 12 && (c == '`' || c == '~')) {
        EXPECT_TRUE(blank(tc.t + c * tc.rows, tc.rows)) << c;
        continue;
      }
      EXPECT_FALSE(blank(tc.t + c * tc.rows, tc.rows)) << "rows " << tc.rows << " char " << c;
    }
    EXPECT_TRUE(blank(tc.t + ' ' * tc.rows, tc.rows));
    for (int c = 24; c <= 27; c++) EXPECT_FALSE(blank(tc.t + c * tc.rows, tc.rows)) << c;
    // These letters must be found under two codes, the second one 64 lower: 196 has the same glyph
    // as 132.
    for (int c : {196, 197, 214, 228, 229, 246}) {
      EXPECT_FALSE(blank(tc.t + c * tc.rows, tc.rows)) << c;
      EXPECT_EQ(memcmp(tc.t + c * tc.rows, tc.t + (c - 64) * tc.rows, size_t(tc.rows)), 0) << c;
    }
  }
  // The up and down arrows are not the same glyph, nor right and left.
  EXPECT_NE(memcmp(&font_8x12[24 * 12], &font_8x12[25 * 12], 12), 0);
  EXPECT_NE(memcmp(&font_8x13[26 * 13], &font_8x13[27 * 13], 13), 0);
}

TEST(screen_fonts, scale_selects_size_and_gaps)
{
  ASSERT_TRUE(set_screen_size(640, 480));
  // On this 640 by 480 picture scale 0 must give the same measures as scale 5. The last column and
  // row count from 0: at scale 3, 640 / 9 is 71, so the last column is 70, and 479 / 15 is 31, so
  // the last row is 30.
  struct scale_case {
    int scale, width, height, advance, line_height;
  } cases[] = {{1, 8, 8, 8, 10},    {2, 8, 12, 8, 14},   {3, 8, 13, 9, 15},
               {4, 16, 16, 16, 20}, {5, 16, 24, 16, 26}, {0, 16, 24, 16, 26}};
  for (const scale_case& c : cases) {
    error_number.store(0);
    select_font(c.scale);
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_EQ(font_metrics.glyph_width, c.width) << c.scale;
    EXPECT_EQ(font_metrics.glyph_height, c.height) << c.scale;
    EXPECT_EQ(font_metrics.glyph_bytes, c.width * c.height);
    EXPECT_EQ(text_grid.advance, c.advance) << c.scale;
    EXPECT_EQ(text_grid.line_height, c.line_height) << c.scale;
    EXPECT_EQ(text_grid.last_column, 640 / c.advance - 1);
    EXPECT_EQ(text_grid.last_row, 479 / c.line_height - 1);
    EXPECT_EQ(text_grid.last_x, 639);
  }
}

TEST(screen_fonts, glyphs_come_from_the_chosen_table)
{
  ASSERT_TRUE(set_screen_size(64, 64));
  // k is the enlargement: at scales 4 and 5 each bit of the table becomes a block of 2 by 2 pixels
  // in the glyph.
  struct source_case {
    int scale;
    const uint8_t* table;
    int rows, k;
  } cases[] = {{1, font_8x8.data(), 8, 1},
               {2, font_8x12.data(), 12, 1},
               {3, font_8x13.data(), 13, 1},
               {4, font_8x8.data(), 8, 2},
               {5, font_8x12.data(), 12, 2}};
  for (const source_case& c : cases) {
    select_font(c.scale);
    int w = font_metrics.glyph_width;
    for (int g : {int('A'), int('g'), 26, 228}) {
      const uint8_t* glyph = font_metrics.glyph_store + g * font_metrics.glyph_bytes;
      for (int r = 0; r < c.rows * c.k; r++)
        for (int col = 0; col < 8 * c.k; col++) {
          // The highest bit is the leftmost column. At k = 2, columns 14 and 15 both read bit 0,
          // and rows 0 and 1 both read the first byte. The store holds one byte per pixel, 7 for
          // ink and 0 elsewhere.
          int bit = (c.table[g * c.rows + r / c.k] >> (7 - col / c.k)) & 1;
          ASSERT_EQ(glyph[r * w + col], bit ? 7 : 0)
              << "scale " << c.scale << " glyph " << g << " at " << col << "," << r;
        }
    }
  }
}

// The colour of the pixel (x, y) of the screen.
uint8_t screen_pixel(int x, int y)
{
  uint8_t v = 0xff;
  get_box(x, y, 1, 1, &v);
  return v;
}

TEST(screen_fonts, text_colour_recolours_the_ink_only_and_can_come_back)
{
  ASSERT_TRUE(set_screen_size(64, 64));
  select_font(1);
  // Row 0 of "A" is 18: ink in columns 3 and 4 only.
  for (int c : {14, 0, 7}) {
    // The colour 5 underneath shows that the whole cell is drawn: column 0 has no ink and still
    // has to turn to 0. Drawing in 7 after 0 shows that ink can be told from background again,
    // even though both had the same value in between.
    fill_box(0, 0, 16, 16, 5);
    set_text_color(c);
    draw_text(0, 1, "A");
    EXPECT_EQ(screen_pixel(3, 1), c);
    EXPECT_EQ(screen_pixel(0, 1), 0);
  }
}

// One thread's colour never recolours another's text: a thread that
// draws in colour 12 leaves this one drawing in 14, and a thread that
// sets none draws in 7.
TEST(screen_fonts, each_thread_draws_in_its_own_text_colour)
{
  ASSERT_TRUE(set_screen_size(64, 64));
  select_font(1);
  set_text_color(14);
  std::thread other([] {
    set_text_color(12);
    draw_text(0, 1, "A");
  });
  other.join();
  EXPECT_EQ(screen_pixel(3, 1), 12);
  // The other thread has set 12 and finished, yet this text must come out in the 14 set here
  // before it started.
  draw_text(8, 1, "A");
  EXPECT_EQ(screen_pixel(8 + 3, 1), 14);
  std::thread fresh([] { draw_text(16, 1, "A"); });
  fresh.join();
  EXPECT_EQ(screen_pixel(16 + 3, 1), 7);
  // The colour belongs to the thread, and later tests run in this same one, so it goes back to 7,
  // the colour of a thread that sets none.
  set_text_color(7);
}

TEST(screen_fonts, no_memory_for_the_glyphs_is_error_1035)
{
  error_number.store(0);
  // Makes select_font behave as if memory for the glyphs had run out. It is reset right after the
  // call so that later fonts can load.
  font_store_fail_test = 1;
  select_font(2);
  font_store_fail_test = 0;
  EXPECT_EQ(error_number.load(), 1035);
  EXPECT_EQ(font_metrics.glyph_store, nullptr);
  error_number.store(0);
  ASSERT_TRUE(set_screen_size(16, 8));
  draw_text(0, 0, "A");  // no font: nothing drawn, no fault
  // Loads a font again, so that the tests after this one do not start with a null glyph store.
  select_font(1);
}

// The size has to be set before the base SetUp, which creates the picture from it. The picture is
// then made black and the snapshot taken again, because glyphs have 0 where there is no ink and
// changed() should report ink alone.
struct screen_text : picture_fixture {
  void SetUp() override
  {
    width = 80;
    height = 48;
    picture_fixture::SetUp();
    memset(screen_buffer, 0, size_t(screen_bytes));
    snapshot();
  }
  // The glyph c of the current font is at (x, y), 0 where it has no ink.
  bool glyph_at(int c, int x, int y) const
  {
    // The store holds ink as 7, so this comparison fits text drawn in colour 7. The whole glyph
    // has to lie inside the picture.
    const uint8_t* g = font_metrics.glyph_store + c * font_metrics.glyph_bytes;
    for (int r = 0; r < font_metrics.glyph_height; r++)
      for (int col = 0; col < font_metrics.glyph_width; col++)
        if (pixel(x + col, y + r) != g[r * font_metrics.glyph_width + col]) return false;
    return true;
  }
};

TEST_F(screen_text, cells_are_advance_by_line_height_plus_one)
{
  select_font(3);  // advance 9, line height 15
  // A cell's corner is column * advance and row * line height + 1: at scale 3, cell (2, 1) is at x
  // = 18 and y = 16. The second letter follows one advance further, at 27.
  show_text_at_cell(2, 1, "Ab");
  EXPECT_TRUE(glyph_at('A', 18, 16));
  EXPECT_TRUE(glyph_at('b', 27, 16));
  select_font(1);  // advance 8, line height 10
  memset(screen_buffer, 0, size_t(screen_bytes));
  show_text_at_cell(3, 2, "x");
  EXPECT_TRUE(glyph_at('x', 24, 21));
}

TEST_F(screen_text, cells_past_the_grid_are_cut_or_skipped)
{
  select_font(1);  // 80 x 48: columns 0..9, rows 0..3
  // 80 / 8 - 1 gives column 9 and 47 / 10 - 1 gives row 3. The four calls below each go one step
  // past a different side of this grid and draw nothing.
  ASSERT_EQ(text_grid.last_column, 9);
  ASSERT_EQ(text_grid.last_row, 3);
  show_text_at_cell(0, 4, "A");
  show_text_at_cell(-1, 0, "A");
  show_text_at_cell(0, -1, "A");
  show_text_at_cell(10, 0, "A");
  EXPECT_TRUE(changed().empty());

  show_text_at_cell(7, 0, "ABC");  // reaches exactly the last column
  EXPECT_TRUE(glyph_at('C', 72, 1));
  show_text_at_cell(8, 1, "MMMM");  // cut after two
  EXPECT_TRUE(glyph_at('M', 72, 11));
  // Bytes written past the right edge would go on at the left of the row above, so the rows looked
  // at are y - 1.
  for (int y = 11; y < 19; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(pixel(x, y - 1), 0);  // nothing wrapped
}

TEST_F(screen_text, draw_text_stops_at_the_right_edge)
{
  ASSERT_TRUE(set_screen_size(640, 12));
  select_font(1);
  memset(screen_buffer, 0, size_t(screen_bytes));
  // The picture has a new size, so the old snapshot no longer matches its bytes and must be
  // replaced before changed() is used.
  snapshot();
  std::string text(200, 'M');
  draw_text(0, 1, text.c_str());
  int ink = 0;
  const uint8_t* g = font_metrics.glyph_store + 'M' * font_metrics.glyph_bytes;
  for (int i = 0; i < font_metrics.glyph_bytes; i++) ink += g[i] != 0;
  // 640 / 8 leaves room for 80 of the 200 letters, the last at x = 79 * 8 = 632. On a black
  // picture each letter changes as many bytes as it has ink.
  EXPECT_EQ(changed().size(), size_t(80 * ink));
  EXPECT_TRUE(glyph_at('M', 632, 1));
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(screen_text, draw_text_refusals_and_carriage_return)
{
  select_font(1);
  draw_text(-1, 0, "A");
  draw_text(0, -1, "A");
  draw_text(0, 40, "A");  // 40 + 8 reaches screen_height
  draw_text(0, 0, "");
  EXPECT_TRUE(changed().empty());
  // 39 is the lowest start that fits, as 39 + 8 = 47 stays below 48. The carriage return takes no
  // place, but the line feed is drawn as a glyph 8 pixels wide, which puts B at 16 on the same
  // line.
  draw_text(0, 39, "A\r\nB");
  EXPECT_TRUE(glyph_at('A', 0, 39));
  EXPECT_TRUE(glyph_at('\n', 8, 39));
  EXPECT_TRUE(glyph_at('B', 16, 39));
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

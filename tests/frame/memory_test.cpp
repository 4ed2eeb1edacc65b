// Guarded memory blocks: layout, guards, and the failures of registration
// and allocation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/screen.h"
#include "frame/threads.h"

namespace {

// Each test starts with an empty table, no error pending and a null handle, and holds at most one
// block at a time, the one in handle.
class MemoryBlock : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kill_flag.store(0);
    // Cleared before each test because mem and memalloc do nothing while an error number is set.
    error_number.store(0);
    init_memalloc(table, 20);
  }
  void TearDown() override
  {
    // Also reached with a null handle, after tests whose allocation was refused. The result is
    // stored back so that handle does not keep pointing at freed memory.
    handle = free_if_allocated(handle);
    error_number.store(0);
  }

  // Runs memcheck and returns what it printed.
  std::string check(int call_number)
  {
    testing::internal::CaptureStdout();
    memcheck(call_number, table, handle);
    return testing::internal::GetCapturedStdout();
  }

  // One entry has to stay free, so 20 entries take at most 19 arrays.
  memalloc_entry table[20];
  void* handle = nullptr;
};

// A guard is 64 bytes in which byte i holds the value i, so a changed byte also tells its own
// position.
bool guard_intact(const unsigned char* p)
{
  for (int i = 0; i < 64; i++)
    if (p[i] != i) return false;
  return true;
}

TEST_F(MemoryBlock, EmptyBlockHasOnlyTheFinalGuard)
{
  // 64 bytes of guard plus 16 spare for alignment. Rounding handle up to a multiple of 16 moves
  // the start by at most 15 bytes, so the guard still fits in the 80.
  EXPECT_EQ(memalloc(&handle, "empty"), 80);
  ASSERT_NE(handle, nullptr);
  uintptr_t p = (reinterpret_cast<uintptr_t>(handle) + 15) & ~uintptr_t(15);
  EXPECT_TRUE(guard_intact(reinterpret_cast<unsigned char*>(p)));
  EXPECT_EQ(check(1), "");
  EXPECT_EQ(error_number.load(), 0);
}

// Sizes and margins are in bytes and round up to multiples of 16: 1 becomes 16, 100 becomes 112,
// 33 and 40 become 48. The margin lies in front of its array, and the guard in front of the
// margin.
TEST_F(MemoryBlock, SizesAndMarginsRoundUpAndArraysAreAlignedBetweenGuards)
{
  float* a = nullptr;
  double* b = nullptr;
  char* c = nullptr;
  mem(1, &a, 1, 1);
  mem(2, &b, 100, 0);
  mem(3, &c, 33, 40);
  EXPECT_EQ(table[0].size, 16);
  EXPECT_EQ(table[0].margin, 16);
  EXPECT_EQ(table[2].size, 48);
  EXPECT_EQ(table[2].margin, 48);
  // 80 + (16+16+64) + (112+0+64) + (48+48+64)
  EXPECT_EQ(memalloc(&handle, "three"), 80 + 96 + 176 + 160);
  ASSERT_NE(handle, nullptr);
  for (const void* p :
       {static_cast<const void*>(a), static_cast<const void*>(b), static_cast<const void*>(c)})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  auto* pa = reinterpret_cast<unsigned char*>(a);
  auto* pb = reinterpret_cast<unsigned char*>(b);
  auto* pc = reinterpret_cast<unsigned char*>(c);
  EXPECT_TRUE(guard_intact(pa - 16 - 64));
  EXPECT_TRUE(guard_intact(pb - 64));
  // The guard of the second array starts right where the first array ends, with no gap.
  EXPECT_EQ(pb - 64, pa + 16);
  EXPECT_TRUE(guard_intact(pc - 48 - 64));
  // After the last array comes the final guard, the one an empty block has too.
  EXPECT_TRUE(guard_intact(pc + 48));
  // The whole arrays are usable without touching a guard.
  for (int i = 0; i < 112; i++) pb[i] = 0xee;
  for (int i = 0; i < 48; i++) pc[i] = 0xee;
  EXPECT_EQ(check(7), "");
  EXPECT_EQ(error_number.load(), 0);
}

// A guard belongs to the array behind it, so a write past the first array is reported with the id
// of the second. The final guard has no array behind it and is reported with the id of the last
// one.
struct overwrite_case {
  const char* what;
  int array;        // which array the write is relative to
  int offset;       // bytes from its start (negative: in front of it)
  int reported_id;  // id memcheck must print
  int guard_byte;   // index of the damaged guard byte
};

TEST_F(MemoryBlock, OverwriteIsReportedWithTheArraysIdAndIsFatal)
{
  const overwrite_case cases[] = {
      {"one byte before the first array", 0, -1, 11, 63},
      {"one byte before the second array", 1, -1, 22, 63},
      {"one byte past the first array", 0, 32, 22, 0},
      {"one byte past the last array", 2, 16, 33, 0},
  };
  for (const overwrite_case& oc : cases) {
    SCOPED_TRACE(oc.what);
    // The case before left error 1240 and a filled table; without both resets the next mem calls
    // would register nothing.
    error_number.store(0);
    init_memalloc(table, 20);
    unsigned char* arr[3] = {};
    mem(11, &arr[0], 32, 0);
    mem(22, &arr[1], 64, 0);
    mem(33, &arr[2], 16, 0);
    // Stops here on failure, since the array pointers would be null and the write below would go
    // through one.
    ASSERT_GT(memalloc(&handle, "guarded"), 0);
    // 0xa5 is 165, outside the guard values 0 to 63, so the write changes whichever guard byte it
    // hits.
    unsigned char* target = arr[oc.array] + oc.offset;
    *target = 0xa5;
    std::string out = check(42);
    char want[128];
    // The guard byte's index is printed twice, as position and as expected value, since the two
    // are equal. A write just past the first array gives mm=22[0] and data is165 (0).
    snprintf(want, sizeof want, "\nMEMORY ERROR mm=%d[%d]  data is%d (%d)  Call no 42", oc.reported_id,
             oc.guard_byte, 0xa5, oc.guard_byte);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find("\nError in guarded\n"), std::string::npos) << out;
    EXPECT_EQ(error_number.load(), 1240);
    handle = free_if_allocated(handle);
  }
}

TEST_F(MemoryBlock, NineteenArraysFitATableOfTwentyButTwentyDoNot)
{
  char* p[20] = {};
  for (int i = 0; i < 19; i++) mem(i, &p[i], 16, 0);
  EXPECT_GT(memalloc(&handle, "nineteen"), 0);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(check(1), "");
  // Sets handle to null again, which the last check of this test relies on.
  handle = free_if_allocated(handle);

  init_memalloc(table, 20);
  for (int i = 0; i < 20; i++) mem(i, &p[i], 16, 0);
  EXPECT_EQ(memalloc(&handle, "twenty"), 0);
  EXPECT_EQ(error_number.load(), 1136);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(MemoryBlock, NegativeSizeIsFatalAndRegistersNothing)
{
  char* p = nullptr;
  mem(5, &p, -16, 0);
  EXPECT_EQ(error_number.load(), 1125);
  // The count of registered arrays stays 0, so the refused call used up no table entry.
  EXPECT_EQ(memalloc_no, 0);
}

TEST_F(MemoryBlock, NothingHappensWhileAnErrorIsPending)
{
  error_number.store(77);
  char* p = nullptr;
  mem(5, &p, 16, 0);
  EXPECT_EQ(memalloc_no, 0);
  EXPECT_EQ(memalloc(&handle, "late"), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(p, nullptr);
  // The first error is kept; the later calls do not replace it.
  EXPECT_EQ(error_number.load(), 77);
}

TEST_F(MemoryBlock, TotalAboveIntMaxIsRefusedLikeNoMemory)
{
  // Each size fits an int; only their sum does not.
  char* p[3] = {};
  // INT_MAX / 2 rounds up to 1073741824, so two such arrays already need 2147483648 bytes, one
  // more than INT_MAX. The result is 0 with no error set, which leaves the reaction to the caller.
  mem(1, &p[0], INT_MAX / 2, 0);
  mem(2, &p[1], INT_MAX / 2, 0);
  mem(3, &p[2], 64, 0);
  EXPECT_EQ(memalloc(&handle, "huge"), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(p[0], nullptr);
  EXPECT_EQ(error_number.load(), 0);

  init_memalloc(table, 20);
  char* q = nullptr;
  // Here a single size passes the int range as soon as it is rounded up to a multiple of 16.
  mem(1, &q, INT_MAX, INT_MAX);
  EXPECT_EQ(memalloc(&handle, "huger"), 0);
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

namespace {

// The memory line of the wide graph, drawn on a small picture and
// compared with the same text drawn directly.
class MemoryUsageLine : public ::testing::Test {
 protected:
  // Placed in the graph table as the wide graph's record, so each test chooses the graph's edges
  // and border by filling it.
  struct head {
    int32_t ytop, ybottom, xleft, xright, yborder;
  } wg{};
  void SetUp() override
  {
    kill_flag.store(0);
    error_number.store(0);
    ASSERT_TRUE(set_screen_size(640, 200));
    select_font(1);
    graph_table[graph_wg].record = &wg;
    // Shown in units of 1000000 bytes: 2.5 and 0.5, which add up to the 3.0 at the front of the
    // line.
    receive_block_bytes = 2500000;
    hires_block_bytes = 500000;
    fft3_block_bytes = afc_block_bytes = baseband_block_bytes = 0;
  }
  // The record is a member of the fixture, so the global table must let go of it before the
  // fixture is destroyed.
  void TearDown() override { graph_table[graph_wg].record = nullptr; }
  // Returns a copy, so a picture taken earlier survives the next clearing and drawing.
  std::vector<uint8_t> picture() { return std::vector<uint8_t>(screen_buffer, screen_buffer + screen_bytes); }
};

TEST_F(MemoryUsageLine, DrawsTheBlockSizesUnderTheBorderWhenThereIsRoom)
{
  wg = {0, 150, 0, 639, 100};
  screen_clear();
  show_memory_usage();
  std::vector<uint8_t> shown = picture();
  screen_clear();
  set_text_color(15);
  int line = text_grid.line_height, adv = text_grid.advance;
  std::string text = "Tarvik-03.11 3.0 Mbytes. fft1,fft2=2.5  hires 0.5  fft3=0.0  afc=0.0  bas=0.0)";
  // With characters 8 pixels wide, 639 / 8 - 6 leaves 73 of the 78 characters, so even here the
  // line ends at "bas".
  draw_text(4 * adv, 100 - 2 * line, text.substr(0, 639 / adv - 6).c_str());
  set_text_color(7);
  EXPECT_EQ(shown, picture());
}

TEST_F(MemoryUsageLine, NothingWithoutRoomOrWithoutAWideGraph)
{
  screen_clear();
  std::vector<uint8_t> empty = picture();
  wg = {90, 150, 0, 639, 100};  // border only one line below the top
  show_memory_usage();
  EXPECT_EQ(empty, picture());
  // Without a record there is no border to place the line by, and the call must leave the screen
  // as it was.
  graph_table[graph_wg].record = nullptr;
  show_memory_usage();
  EXPECT_EQ(empty, picture());
}

TEST_F(MemoryUsageLine, TextIsCutToTheGraphWidth)
{
  wg = {0, 150, 0, 20 * 8 - 1, 100};  // room for 19 - 6 = 13 characters
  screen_clear();
  show_memory_usage();
  std::vector<uint8_t> shown = picture();
  screen_clear();
  set_text_color(15);
  // The blank at the end is the 13th character that fits.
  draw_text(4 * text_grid.advance, 100 - 2 * text_grid.line_height, "Tarvik-03.11 ");
  set_text_color(7);
  EXPECT_EQ(shown, picture());
}

}  // namespace

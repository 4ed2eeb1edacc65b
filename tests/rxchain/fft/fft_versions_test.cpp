// The version table, the per-transform lists and the refusals, with the
// processor flags set as a processor without MMX or SSE would leave them.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/fft_versions.h"
#include "platform/cpu_features.h"

namespace {

// These tests hold the table of FFT versions, the lists that turn a chosen position into a table
// row, and the check that refuses a choice to fixed expected results. The check and the editor
// limits both depend on the global processor flags, so a test sets those flags by hand to imitate
// a lesser processor. The guard copies the flags when it is built and writes them back when it
// goes out of scope, even after a fatal assertion, so it must be declared before the first change.
struct flags_guard {
  int mmx = mmx_present, sse = sse_present, sse2 = sse2_present, avx2 = avx2_present;
  ~flags_guard()
  {
    mmx_present = mmx;
    sse_present = sse;
    sse2_present = sse2;
    avx2_present = avx2;
  }
};

}  // namespace

TEST(cpu_features, flags_of_this_processor)
{
  // Every x86-64 processor reports MMX, FXSR, SSE and SSE2.
  EXPECT_EQ(cpu_simd_flags(), 7);
  flags_guard keep;
  // Cleared first, so the ones expected below can only come from the detection call and not from
  // an earlier run of it.
  mmx_present = sse_present = sse2_present = 0;
  processor_feature_test();
  EXPECT_EQ(mmx_present, 1);
  EXPECT_EQ(sse_present, 1);
  EXPECT_EQ(sse2_present, 1);
}

TEST(fft_versions, table_rows)
{
  EXPECT_STREQ(fft_version_table[2].text, "Split radix DIT C");
  EXPECT_EQ(fft_version_table[2].order, 2);
  EXPECT_EQ(fft_version_table[2].max_n, 14);
  EXPECT_EQ(fft_version_table[11].simd, 1);
  // The refusal test further down relies on these three rows needing MMX.
  for (int r : {12, 14, 17}) EXPECT_EQ(fft_version_table[r].mmx, 1) << r;
  // rows 15 and 16: the texts of rows 7 and 10 with radix-4 table values
  EXPECT_STREQ(fft_version_table[15].text, fft_version_table[7].text);
  EXPECT_STREQ(fft_version_table[16].text, fft_version_table[10].text);
  EXPECT_EQ(fft_version_table[15].kind, 4);
  EXPECT_EQ(fft_version_table[15].order, 0);
  EXPECT_EQ(fft_version_table[7].kind, 1);
  EXPECT_EQ(fft_version_table[7].order, 1);
}

TEST(fft_versions, checks_in_order)
{
  flags_guard keep;
  // With both instruction sets present, a refusal below can only come from the mode, the channel
  // count or a list position.
  mmx_present = sse_present = 1;
  struct check_case {
    // p1, pb and p2 are positions in the fft1, backward and fft2 lists, not table rows.
    int fft1mode, channels, second, p1, pb, p2;
    const char* message;
  };
  const check_case cases[] = {
      {3, 2, 1, 5, 1, 2, nullptr},               // SSE fft1, MMX backward and fft2
      {0, 1, 0, 0, 9, 9, nullptr},               // second FFT off: its versions unchecked
      {0, 1, 0, 1, 0, 0, fft1_version_message},  // -1 position
      {2, 1, 0, 8, 0, 0, fft1_version_message},  // beyond the 8 entries
      {2, 1, 0, -1, 0, 0, fft1_version_message},
      {4, 1, 0, 0, 0, 0, fft1_version_message},      // no such fft1mode
      {3, 2, 1, 0, 2, 0, fft1back_version_message},  // -1
      {3, 2, 1, 0, 4, 0, fft1back_version_message},  // beyond 4
      {3, 3, 1, 0, 0, 0, fft1back_version_message},  // no such channel count
      {2, 1, 1, 0, 0, 3, fft2_version_message},
      {2, 1, 1, 0, 0, 4, fft2_version_message},
  };
  // Both sides are char pointers, so this compares addresses: the check must return the message
  // object itself, or null when it accepts.
  for (const check_case& c : cases)
    EXPECT_EQ(check_fft_versions(c.fft1mode, c.channels, c.second, c.p1, c.pb, c.p2), c.message)
        << c.fft1mode << " " << c.channels << " " << c.p1 << " " << c.pb << " " << c.p2;
  EXPECT_STREQ(fft_simd_message, "Parameters say use SIMD - not supported by computer!");
  EXPECT_STREQ(fft_mmx_message, "Parameters say use MMX - not supported by computer!");
}

TEST(fft_versions, refused_without_mmx_or_sse)
{
  flags_guard keep;
  mmx_present = 1;
  sse_present = 0;
  // In the list of mode 3, position 5 needs SSE while position 4 does not, so only the first is
  // refused.
  EXPECT_EQ(check_fft_versions(3, 2, 0, 5, 0, 0), fft_simd_message);
  EXPECT_EQ(check_fft_versions(3, 2, 0, 4, 0, 0), nullptr);
  mmx_present = 0;
  // Position 4 of fft1 passes without MMX, which leaves the backward position as the cause of the
  // refusal.
  EXPECT_EQ(check_fft_versions(3, 2, 1, 4, 1, 0), fft_mmx_message);  // backward row 14
  EXPECT_EQ(check_fft_versions(3, 1, 1, 4, 1, 0), fft_mmx_message);  // backward row 12
  EXPECT_EQ(check_fft_versions(2, 1, 1, 0, 0, 2), fft_mmx_message);  // fft2 row 17
  EXPECT_EQ(check_fft_versions(2, 2, 1, 0, 0, 2), fft_mmx_message);  // fft2 row 12
  EXPECT_EQ(check_fft_versions(2, 2, 1, 0, 0, 1), nullptr);
  // A backward failure comes before the fft2 one.
  EXPECT_EQ(check_fft_versions(2, 2, 1, 0, 3, 2), fft1back_version_message);
}

TEST(fft_versions, editor_limits_never_offer_missing_instructions)
{
  flags_guard keep;
  for (int mmx = 0; mmx <= 1; mmx++)
    for (int sse = 0; sse <= 1; sse++) {
      mmx_present = mmx;
      sse_present = sse;
      struct limit_case {
        int (*limit)(int);
        int arg;
        const int32_t* list;
      };
      // The argument is also the list index: the fft1 mode 0 to 3, or the channel count 1 or 2 for
      // the other two.
      const limit_case lists[] = {
          {fft1_version_upper_limit, 0, fft1_version_list[0]},
          {fft1_version_upper_limit, 1, fft1_version_list[1]},
          {fft1_version_upper_limit, 2, fft1_version_list[2]},
          {fft1_version_upper_limit, 3, fft1_version_list[3]},
          {fft1back_version_upper_limit, 1, fft1back_version_list[1]},
          {fft1back_version_upper_limit, 2, fft1back_version_list[2]},
          {fft2_version_upper_limit, 1, fft2_version_list[1]},
          {fft2_version_upper_limit, 2, fft2_version_list[2]},
      };
      for (const limit_case& l : lists) {
        int top = l.limit(l.arg);
        // The limit is itself a valid position, so the loop includes it.
        for (int p = 0; p <= top; p++) {
          int row = l.list[p];
          // A list can hold -1, and the row indexes the version table next, so this has to stop
          // the test.
          ASSERT_GE(row, 0);
          EXPECT_FALSE(fft_version_table[row].mmx && !mmx) << "row " << row;
          EXPECT_FALSE(fft_version_table[row].simd && !sse) << "row " << row;
        }
      }
    }
  // The loop above would also accept limits that are too low, so exact values are checked here.
  mmx_present = sse_present = 1;
  EXPECT_EQ(fft1_version_upper_limit(3), 5);
  EXPECT_EQ(fft2_version_upper_limit(1), 2);
  EXPECT_EQ(fft1back_version_upper_limit(2), 1);
  sse_present = 0;
  EXPECT_EQ(fft1_version_upper_limit(3), 4);
  // Both limits drop by one because the position above them, 2 for fft2 and 1 for backward, leads
  // to row 12, which needs MMX.
  mmx_present = 0;
  EXPECT_EQ(fft2_version_upper_limit(2), 1);
  EXPECT_EQ(fft1back_version_upper_limit(1), 0);
}

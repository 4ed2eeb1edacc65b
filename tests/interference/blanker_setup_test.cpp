// The pulse blanker's set-up from the installed receive filter.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "blanker_fixture.h"

namespace {

// A first FFT of 2^n bins with a raised-cosine passband of `width` bins
// centred in the spectrum, or none installed.
struct BlankerSetup : BlankerRun {
  void run(int n, double width, bool installed = true) { start(1, false, width, installed, n); }
};

TEST_F(BlankerSetup, WithoutTheFilterOnlyTheDisplayTableExists)
{
  run(10, 200, false);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_NE(timf2_display_y, nullptr);
  EXPECT_EQ(blanker_reference_pulses, nullptr);
  EXPECT_EQ(blanker_flags, nullptr);
  EXPECT_EQ(blanker_pulsewidth, 0);
  EXPECT_EQ(blanker_pulse_size, 0);
  EXPECT_EQ(blanker_last_class, 0);
  EXPECT_EQ(blanker_range, 32);
  EXPECT_EQ(blanker_margin, 48);
  EXPECT_EQ(timf2_pulse_position.load(), -1);
  EXPECT_FLOAT_EQ(sellim_weak_gain.load(), 1.0f);
}

// A passband of a quarter of the spectrum: the pulse is about 4 points
// wide between its first zeros on either side of the peak, it is
// symmetric, and the set-up leaves the scratch ring clear.
TEST_F(BlankerSetup, PulseTablesOfAQuarterBandFilter)
{
  run(10, 256);
  ASSERT_EQ(error_number.load(), 0);
  int W = blanker_pulse_size;
  ASSERT_GT(W, 0);
  EXPECT_EQ(W, 1 << blanker_pulse_log2);
  EXPECT_EQ(blanker_pulse_class[blanker_last_class].width, W);
  EXPECT_GE(blanker_pulsewidth, 2);
  EXPECT_LE(blanker_pulsewidth, 8);
  EXPECT_EQ(blanker_margin, W / 2 + blanker_pulsewidth);
  EXPECT_EQ(blanker_range, std::max(blanker_margin / 4, 3 * blanker_pulsewidth));
  for (int p : {0, 77, 128, 255}) {
    EXPECT_NEAR(pulse(p, W / 2).real(), 1.0f, 1e-5f) << p;
    EXPECT_NEAR(pulse(p, W / 2).imag(), 0.0f, 1e-5f) << p;
  }
  // The unshifted pulse of a symmetric passband is symmetric in size
  // about its centre; pulses shifted by +s and -s mirror each other.
  for (int i = 1; i < 6; i++) {
    EXPECT_NEAR(std::abs(pulse(128, W / 2 + i)), std::abs(pulse(128, W / 2 - i)), 1e-3f) << i;
    EXPECT_NEAR(std::abs(pulse(64, W / 2 + i)), std::abs(pulse(192, W / 2 - i)), 1e-3f) << i;
  }
  // Pulse 0 is shifted half a point: its neighbours of the centre differ.
  EXPECT_GT(std::fabs(std::abs(pulse(0, W / 2 + 1)) - std::abs(pulse(0, W / 2 - 1))), 0.05f);
  // No shift measured: the unshifted pulse; the map runs through every
  // pulse from one end to the other.
  EXPECT_EQ(blanker_position_index[128], 128);
  for (int e = 1; e < 256; e++) ASSERT_GE(blanker_position_index[e], blanker_position_index[e - 1]) << e;
  for (float v : ring) ASSERT_EQ(v, 0.0f);
}

// Small first FFTs: every class and the pulse fit half the transform.
TEST_F(BlankerSetup, SmallTransformsKeepTheClassesInside)
{
  for (int n : {6, 7, 8}) {
    SCOPED_TRACE(n);
    run(n, double(1 << n) / 16);
    ASSERT_EQ(error_number.load(), 0);
    int N = 1 << n;
    if (blanker_pulse_size > 0) {
      EXPECT_LE(blanker_pulse_size, N / 2);
      EXPECT_LE(blanker_pulsewidth, N / 2 - 1);
    } else {
      EXPECT_EQ(blanker_margin, 48);
      EXPECT_EQ(blanker_range, 32);
    }
    blanker_block.handle = free_if_allocated(blanker_block.handle);
  }
}

// A passband of a few bins: the pulse is longer than half the widest
// class. Width, margin and range stay for the dumb blanker.
TEST_F(BlankerSetup, PulseWiderThanTheClassesKeepsItsWidth)
{
  run(10, 3);
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(blanker_pulse_size, 256);
  EXPECT_GT(blanker_pulsewidth, blanker_pulse_size / 2 - 1);
  EXPECT_EQ(blanker_margin, 128 + blanker_pulsewidth);
  EXPECT_EQ(blanker_range, std::max(blanker_margin / 4, 3 * blanker_pulsewidth));
}

}  // namespace

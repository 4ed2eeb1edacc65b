// The pulse blanker on timf2: pulses shaped by the receive filter fitted
// and subtracted, points above the limit zeroed and widened, the span and
// read positions, and the statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "blanker_fixture.h"
#include "platform/cpu_features.h"

namespace {

using Blanker = BlankerRun;

struct form {
  int channels;
  bool int16;
};
const form forms[] = {{1, false}, {1, true}, {2, false}, {2, true}};

std::string name_of(const form& f) { return std::to_string(f.channels) + (f.int16 ? " ch int16" : " ch float"); }

// The largest weak power between from and to.
int peak_point(const BlankerRun& r, int from, int to)
{
  int pk = from;
  for (int p = from; p < to; p++)
    if (r.power(p) > r.power(pk)) pk = p;
  return pk;
}

// A pulse of the filter's shape at a sample, a quarter and half a sample
// after it, in both forms and with one and two RF channels (the second
// channel 0.6 e^(0.4 j) times the first): the fit takes out all but a
// millionth of its power.
TEST_F(Blanker, FilteredPulseAtSubSampleOffsetsIsRemoved)
{
  for (const form& f : forms)
    for (double offset : {0.0, 0.25, 0.5}) {
      SCOPED_TRACE(name_of(f) + " offset " + std::to_string(offset));
      start(f.channels, f.int16);
      ASSERT_EQ(blanker_pulse_size, 64);
      add_pulse(10000, 1000 + offset);
      if (R == 2) add_pulse(10000, 1000 + offset, std::polar(0.6, 0.4), 1);
      blanker_span_start = 0;
      blanker_span_end = 2048;
      int pk = peak_point(*this, 900, 1100);
      double before = energy(900, 1100);
      float ratio;
      if (R == 2) {
        ASSERT_EQ(sellim_polarization(pk), 1);
        sellim_project(pk);
        ratio = sellim_remove_dual(pk, blanker_pulse_size);
      } else {
        ratio = sellim_remove_single(pk, blanker_pulse_size);
      }
      EXPECT_GE(ratio, 0.0f);
      EXPECT_LT(ratio, 1e-5f);
      EXPECT_LT(10 * std::log10(energy(900, 1100) / before), -50.0);
      TearDown();
    }
}

// The whole call with the clever blanker: the pulse is found, classed,
// fitted and marked removed; the span is published to its end.
TEST_F(Blanker, CleverBlankerRemovesAPulseInTheSpan)
{
  for (const form& f : forms) {
    SCOPED_TRACE(name_of(f));
    start(f.channels, f.int16);
    hg.mode_clever = 2;
    hg.limit_clever = 100000;
    add_pulse(10000, 1000.25);
    if (R == 2) add_pulse(10000, 1000.25, std::polar(0.6, 0.4), 1);
    double before = energy(900, 1100);
    int pk = peak_point(*this, 900, 1100);
    written_to(2048);
    sellim_blanker();
    EXPECT_EQ(blanker_flags[pk], 66);
    EXPECT_LT(10 * std::log10(energy(900, 1100) / before), -30.0);
    EXPECT_EQ(timf2_ready_pos.load(), 2048 * 4 * R);
    // The scan ran to the span's end: the next span starts 16 points back.
    EXPECT_EQ(blanker_read_pos.load(), 2048 - 16);
    TearDown();
  }
}

// A span below the minimum, and the run's first transforms (fewer points
// written than the look-ahead): nothing moves and nothing is published.
TEST_F(Blanker, ShortSpansLeaveEverythingAsItWas)
{
  struct Case {
    const char* name;
    int read, written;  // points
  };
  start(1, false);
  int margin = blanker_margin;  // 36
  const Case cases[] = {{"below the minimum span", 400, 400 + margin + 8},
                        {"run start", 0, margin - 4},
                        {"nothing new", 400, 400 + margin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hg.mode_dumb = 2;
    hg.limit_dumb = 10;
    for (int p = 0; p < P; p++) put(p, 0, 1000);
    blanker_read_pos = c.read;
    timf2_write_pos = c.written * 4;
    timf2_ready_pos = c.read * 4;
    sellim_blanker();
    EXPECT_EQ(blanker_read_pos.load(), c.read);
    EXPECT_EQ(timf2_ready_pos.load(), c.read * 4);
    for (int p = 0; p < P; p++) ASSERT_EQ(weak(p, 0), cplx(1000)) << p;
  }
}

// The dumb blanker zeroes a run above its limit and widens it in
// proportion to the pulse: ((pw + 1) / 2) s points before, (pw + 1) s
// after, s = 0.01 sqrt(min(r, 10000)), r the peak over the noise.
TEST_F(Blanker, DumbBlankerZeroesAndWidensARun)
{
  struct Case {
    const char* name;
    bool filter;
    float peak;  // power of the 3-point run; noise level 200
    int before, after;
  };
  const Case cases[] = {
      {"pw 4, r 10000", true, 200.0f * 10000, 2, 5},  // s = 1
      {"pw 4, r 1e6 (s capped)", true, 200.0f * 1e6f, 2, 5},
      {"pw 4, r 100", true, 200.0f * 100, 0, 1},     // s = 0.1
      {"pw 4, r 4", true, 200.0f * 4, 0, 0},         // not above 4: the run alone
      {"no filter, r 10000", false, 200.0f * 10000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1, false, 256, c.filter);
    if (c.filter) {
      ASSERT_EQ(blanker_pulsewidth, 4);
    }
    hg.mode_dumb = 2;
    hg.limit_dumb = 500;
    for (int p = 0; p < P; p++) put(p, 0, cplx(10, 5), true);  // strong part
    for (int p = 900; p < 1200; p++) put(p, 0, 3);
    for (int p = 1000; p < 1003; p++) put(p, 0, std::sqrt(double(c.peak)));
    written_to(2048);
    sellim_blanker();
    for (int p = 900; p < 1200; p++) {
      bool zeroed = p >= 1000 - c.before && p < 1003 + c.after;
      ASSERT_EQ(weak(p, 0), zeroed ? cplx(0) : cplx(3)) << p;
      ASSERT_EQ(power(p), zeroed ? 0.0 : 9.0) << p;
      ASSERT_EQ(strong(p, 0), cplx(10, 5)) << p;
    }
    EXPECT_EQ(blanker_read_pos.load(), 2048);
    TearDown();
  }
}

// The dumb blanker's scan with SSE2 passing over the points below the
// limit blanks what the plain scan blanks: both forms and channel counts,
// a span round the ring's end, runs at the span's edges and across the
// ring's end, powers equal to the limit, and 16-bit powers of 2^31 (the
// largest the store makes) below and above the limit.
TEST_F(Blanker, DumbScanInSse2BlanksWhatThePlainScanBlanks)
{
  struct Case {
    int channels;
    bool int16;
    int32_t limit;
  };
  // The largest limit is 2^31 as a float.
  const Case cases[] = {{1, false, 500}, {2, false, 500}, {1, true, 500},
                        {2, true, 500},  {1, true, 2000000000}, {1, true, 2147483647}};
  const int runs[][2] = {{3000, 2}, {3004, 1}, {3333, 6}, {3500, 3}, {4093, 5}, {200, 4},
                         {611, 1},  {997, 3},  {1500, 4}, {2900, 2}, {3777, 1}, {4010, 2}};
  int sse2 = sse2_present;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch int16 " << c.int16 << " limit " << c.limit);
    std::vector<float> result_values[2], result_powers[2];
    std::vector<int16_t> result_values16[2];
    std::vector<uint32_t> result_powers16[2];
    for (int v = 0; v < 2; v++) {
      start(c.channels, c.int16);
      hg.mode_dumb = 2;
      hg.limit_dumb = c.limit;
      blanker_noise_level = 200;
      unsigned seed = 99;
      for (int p = 0; p < P; p++) {
        seed = seed * 1664525u + 1013904223u;
        for (int ch = 0; ch < c.channels; ch++) put(p, ch, cplx(int(seed >> 28), int((seed >> 24) & 15)));
      }
      for (const auto& r : runs)
        for (int i = 0; i < r[1]; i++) put(r[0] + i, 0, cplx(300.0 * (i + 1), 7));
      for (int p : {3100, 3101, 700}) put(p, 0, cplx(20, 10));  // power 500: not above
      if (c.int16)
        for (int p : {3600, 3601, 800})
          for (int ch = 0; ch < c.channels; ch++) put(p, ch, cplx(-32768, -32768));  // power 2^31
      blanker_read_pos = 3000;
      written_to(1000);
      sse2_present = v;
      sellim_blanker();
      result_values[v] = values;
      result_powers[v] = powers;
      result_values16[v] = values16;
      result_powers16[v] = powers16;
      EXPECT_EQ(blanker_read_pos.load(), 1000);
      if (v == 0) TearDown();
    }
    sse2_present = sse2;
    EXPECT_EQ(std::memcmp(result_values[0].data(), result_values[1].data(), values.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(result_powers[0].data(), result_powers[1].data(), powers.size() * sizeof(float)), 0);
    EXPECT_EQ(result_values16[0], result_values16[1]);
    EXPECT_EQ(result_powers16[0], result_powers16[1]);
    // Something was blanked, and the run outside the span stays.
    if (c.limit < 1000000000) {
      EXPECT_EQ(power(3333), 0.0);
      EXPECT_EQ(power(4095), 0.0);
    }
    EXPECT_NE(power(1500), 0.0);
    if (c.int16) {
      EXPECT_EQ(power(3600) == 0.0, c.limit < 2147483647);
    }
    TearDown();
  }
}

// A receive filter of 3 bins: its pulse outlasts half the widest class.
// The clever blanker stays off, the dumb one widens by that width.
TEST_F(Blanker, PulseWiderThanTheClassesLeavesOnlyTheDumbBlanker)
{
  start(1, false, 3);
  int pw = blanker_pulsewidth;
  ASSERT_GT(pw, blanker_pulse_size / 2 - 1);
  hg.mode_clever = 2;
  hg.limit_clever = 1000;
  for (int p = 0; p < P; p++) put(p, 0, 3);
  put(1000, 0, 1e5);
  written_to(2048);
  sellim_blanker();
  EXPECT_EQ(weak(1000, 0), cplx(1e5));
  EXPECT_EQ(blanker_read_pos.load(), 2048);

  hg.mode_clever = 0;
  hg.mode_dumb = 2;
  hg.limit_dumb = 1000;
  blanker_read_pos = 0;
  sellim_blanker();
  // r = 1e10 / 200: s = 1.
  int before = (pw + 1) / 2, after = pw + 1;
  EXPECT_EQ(weak(1000 - before, 0), cplx(0));
  EXPECT_EQ(weak(1000 - before - 1, 0), cplx(3));
  EXPECT_EQ(weak(1000 + after, 0), cplx(0));
  EXPECT_EQ(weak(1000 + after + 1, 0), cplx(3));
}

// Points above a clever limit below 10: no point qualifies as a pulse,
// the scan goes on and the pulse after them is still removed.
TEST_F(Blanker, CleverLimitBelowTenFindsNoPulseInWeakPoints)
{
  start(1, false);
  hg.mode_clever = 2;
  hg.limit_clever = 5;
  for (int p = 0; p < 2100; p++) put(p, 0, std::sqrt(8.0));
  add_pulse(10000, 1500);
  double before = energy(1400, 1600);
  written_to(2048);
  sellim_blanker();
  EXPECT_EQ(blanker_flags[1500], 66);
  EXPECT_LT(energy(1400, 1600), 0.01 * before);
  EXPECT_EQ(weak(500, 0), cplx(std::sqrt(8.0f)));
}

// The subtraction of a mis-scaled model (weak gain 2) leaves more than
// half the power: the points come back exactly as they were, also where
// the difference left the 16-bit range.
TEST_F(Blanker, FailedSubtractionIsUndoneExactly)
{
  for (bool int16 : {false, true}) {
    SCOPED_TRACE(int16 ? "int16" : "float");
    start(1, int16);
    add_pulse(20000, 1000);
    // Against the pulse two points on: the model's difference there is
    // beyond -32768.
    cplx v = weak(1002, 0);
    put(1002, 0, v - 30000.0 * v / std::abs(v));
    std::vector<float> keep = values;
    std::vector<int16_t> keep16 = values16;
    std::vector<float> keep_power = powers;
    std::vector<uint32_t> keep_power16 = powers16;
    sellim_weak_gain = 2;
    blanker_span_start = 0;
    blanker_span_end = 2048;
    EXPECT_EQ(sellim_remove_single(1000, blanker_pulse_size), -5.0f);
    EXPECT_EQ(values, keep);
    EXPECT_EQ(values16, keep16);
    EXPECT_EQ(powers, keep_power);
    EXPECT_EQ(powers16, keep_power16);
    TearDown();
  }
}

// A step on the pulse's flank that the model does not know is what the
// subtraction leaves there: beyond the 16-bit range it is stored saturated.
TEST_F(Blanker, SubtractionSaturatesTheSixteenBitValues)
{
  start(1, true);
  add_pulse(30000, 1000);
  double x = weak(1003, 0).real();
  ASSERT_GT(std::fabs(x), 1000);
  double step = x > 0 ? -35000 : 35000;
  put(1003, 0, cplx(x + step, 0));
  blanker_span_start = 0;
  blanker_span_end = 2048;
  float ratio = sellim_remove_single(1000, blanker_pulse_size);
  ASSERT_GE(ratio, 0.0f);
  EXPECT_EQ(weak(1003, 0).real(), step < 0 ? -32768 : 32767);
  // Its power from the difference before the narrowing.
  EXPECT_NEAR(power(1003), 35000.0 * 35000.0, 35000.0 * 35000.0 * 0.01);
}

// Pulses the classes or the polarization reject are marked 'A' and left
// as they were; the call ends.
TEST_F(Blanker, RejectedPulsesAreMarkedAndTheScanGoesOn)
{
  struct Case {
    const char* name;
    int channels;
    int noise_level;
    double amplitude;
    double second_channel_shift;  // 0: same pulse in both channels
  };
  // A pulse of power 1e4 below every class's leakage of a noise level
  // 2e9 / 300; two pulses 5 points apart in the two channels.
  const Case cases[] = {{"class", 1, 2000000000, 100, 0}, {"polarization", 2, 400, 10000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.channels, false);
    blanker_noise_level = c.noise_level;
    hg.mode_clever = 2;
    hg.limit_clever = 1000;
    add_pulse(c.amplitude, 1000);
    if (c.channels == 2) add_pulse(c.amplitude, 1000 + c.second_channel_shift, 1, 1);
    std::vector<float> keep = values;
    written_to(2048);
    sellim_blanker();
    EXPECT_EQ(blanker_flags[1000], 65);
    EXPECT_EQ(values, keep);
    EXPECT_EQ(blanker_read_pos.load(), 2048 - 16);
    TearDown();
  }
}

// A pulse touching one already handled whose power falls to the span's
// end: the walk past it stops there, and so does the scan.
TEST_F(Blanker, SkipWalkStopsAtTheSpanEnd)
{
  start(1, false);
  blanker_noise_level = 2000000000;  // every pulse rejected, so marked
  hg.mode_clever = 2;
  hg.limit_clever = 1000;
  int end = 2048;
  // A peak at 1000 with falling flanks, then a rise at 1010 and a slow
  // fall from there to beyond the span's end.
  for (int p = 990; p < 1010; p++) put(p, 0, 1e5 / (1 + std::abs(p - 1000)));
  for (int p = 1010; p < 2200; p++) put(p, 0, 5e4 - 10.0 * (p - 1010));
  written_to(end);
  sellim_blanker();
  EXPECT_EQ(blanker_flags[1000], 65);
  int read = blanker_read_pos.load();
  EXPECT_GE(read, 0);
  EXPECT_LE(read, end - 16);
  EXPECT_EQ(timf2_ready_pos.load(), end * 4);
}

// A span shorter than the look-ahead plus 16 with a pulse at its start:
// the scan stops within 16 points of the start, the next span starts there.
TEST_F(Blanker, ReadPositionNeverMovesBack)
{
  start(1, false);
  hg.mode_clever = 2;
  hg.limit_clever = 1000;
  blanker_read_pos = 400;
  put(402, 0, 1e4);
  written_to(420);
  sellim_blanker();
  EXPECT_EQ(blanker_read_pos.load(), 400);
  EXPECT_EQ(timf2_ready_pos.load(), 420 * 4);
  EXPECT_EQ(blanker_block_count, 0);
}

// A period's end in automatic dumb mode with half the points blanked:
// the level L (here below 30) is raised to 30 and scaled by
// 1 + min(30, (50 - 20)^2 / 100) = 10; the limit is 5 times it.
TEST_F(Blanker, AutomaticDumbLimitFollowsTheBlankedShare)
{
  start(1, false);
  blanker_stat_period = 1;
  blanker_noise_level = 300;
  hg.mode_dumb = 1;
  hg.limit_dumb = 1000;
  hg.factor_dumb = 5;
  for (int p = 0; p < 2048; p += 2) put(p, 0, std::sqrt(1001.0));  // r = 1001 / 300 <= 4: no widening
  written_to(2048);
  sellim_blanker();
  EXPECT_EQ(blanker_percent[0].load(), 50);
  EXPECT_EQ(blanker_noise_level, 300);
  EXPECT_EQ(hg.limit_dumb, 1500);
  EXPECT_EQ(blanker_stat_count, 0);
}

// With the limiter's weak share below 0.1 the period's end is put off and
// the noise level stays.
TEST_F(Blanker, LowWeakShareHoldsTheNoiseLevel)
{
  start(1, false);
  blanker_stat_period = 1;
  weak_bin_share = 0.05f;
  hg.mode_dumb = 1;
  hg.limit_dumb = 1000;
  for (int p = 0; p < 2048; p += 2) put(p, 0, std::sqrt(1001.0));
  written_to(2048);
  sellim_blanker();
  EXPECT_EQ(blanker_noise_level, 200);
  EXPECT_EQ(hg.limit_dumb, 1000);
  EXPECT_EQ(blanker_stat_count, 0);  // set back to repeat the check
  EXPECT_GT(blanker_block_count, 0);
}

// A period's end with two channels of different noise and nothing
// blanked: each channel's level is (1 + its mean weak power over every
// fourth point) / the weak share, and the noise level their mean.
TEST_F(Blanker, EachChannelGetsItsOwnNoiseLevelAtThePeriodEnd)
{
  for (bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen ? "int16" : "float");
    start(2, sixteen);
    blanker_stat_period = 1;
    for (int p = 0; p < 2100; p++) {
      put(p, 0, 30.0);         // power 900
      put(p, 1, cplx(0, 50));  // power 2500
    }
    written_to(2048);
    sellim_blanker();
    int np = blanker_read_pos.load();
    ASSERT_GT(np, 1000);
    double terms = np / 4, d = (np + 2) / 4;
    double level0 = (1 + float(900 * terms / d)) / 0.75, level1 = (1 + float(2500 * terms / d)) / 0.75;
    EXPECT_FLOAT_EQ(blanker_channel_level[0], float(level0));
    EXPECT_FLOAT_EQ(blanker_channel_level[1], float(level1));
    EXPECT_NEAR(blanker_noise_level, (level0 + level1) / 2, 1.0);
    EXPECT_EQ(blanker_stat_count, 0);
  }
}

}  // namespace

// Spur cancellation on synthetic transforms of carriers in noise: the
// automatic search finds stationary carriers at fractional bins, the
// phase-locked model follows them (a drifting one too) and every new
// transform loses them, while the bins beside them stay as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "spur_fixture.h"

namespace {

using Spurs = SpurRun;

// The search spectrum of 3 L + 2 transforms, then the candidates.
void search(SpurRun& r, const std::vector<SpurRun::carrier>& cs, double noise)
{
  for (int i = 0; i < 3 * r.L + 2; i++) {
    r.stage(cs, noise, false);
    for (int b = 0; b < r.B; b++) r.search_avg[size_t(b)] += r.bin_power(r.t - 1, b);
  }
  find_spur_candidates();
  for (int k = 0; k < 20 && spur_candidates_left.load() > 0; k++) add_spur();
}

double db(double a, double b) { return 10 * std::log10(a / b); }

// Two stationary carriers at fractional bins, 40 and 30 dB above the noise
// per bin, and one drifting 0.0005 bin per transform, 40 dB up; the same
// run without cancellation is the reference.
TEST_F(Spurs, StationaryAndDriftingCarriersAreRemovedAndTheirNeighboursKept)
{
  const std::vector<carrier> cs = {{200.3, 0, 10}, {500.75, 0, 3}, {700.2, 0.0005, 10}};
  search(*this, cs, 1.0);
  ASSERT_EQ(no_of_spurs.load(), 3);
  const double f0[3] = {200.3, 500.75, 700.2};
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(spur_freq[i], f0[i], 0.05) << i;
    EXPECT_EQ(spur_age[i], 0) << i;
  }
  for (int i = 0; i < 300; i++) stage(cs, 1.0);
  std::vector<float> cancelled = power;
  // The reference: the same carriers and noise, nothing cancelled.
  noise_gen.seed(11);
  t = 0;
  for (int i = 0; i < 3 * L + 2 + 300; i++) stage(cs, 1.0, false);
  auto mean = [&](const std::vector<float>& p, int b) {
    double s = 0;
    for (int j = 1; j <= 100; j++) s += p[size_t((t - j) % n) * B + b];
    return s / 100;
  };
  // The drifting carrier is at 700.2 + 0.0005 t by now.
  const int peak[3] = {200, 501, int(700.2 + 0.0005 * t)};
  for (int i = 0; i < 3; i++) {
    double suppression = db(mean(cancelled, peak[i]), mean(power, peak[i]));
    double beside = 0;
    for (int d : {-6, -4, 4, 6}) beside = std::max(beside, std::fabs(db(mean(cancelled, peak[i] + d), mean(power, peak[i] + d))));
    std::printf("spur at %.2f: peak bin %+.1f dB, bins 4 and 6 away at most %.2f dB\n", f0[i], suppression, beside);
    EXPECT_LT(suppression, -25.0) << i;
    EXPECT_LT(beside, 0.5) << i;
  }
  // Tracked to the end: the drift is followed.
  EXPECT_EQ(spur_age[2], 0);
  EXPECT_NEAR(spur_freq[2], 700.2 + 0.0005 * (t - 1), 0.05);
}

// A carrier that stops is no longer subtracted: the spur is lost at once.
TEST_F(Spurs, ASpurThatStopsIsLost)
{
  std::vector<carrier> cs = {{300.4, 0, 10}};
  search(*this, cs, 1.0);
  ASSERT_EQ(no_of_spurs.load(), 1);
  for (int i = 0; i < 20; i++) stage(cs, 1.0);
  EXPECT_EQ(spur_age[0], 0);
  cs.clear();
  for (int i = 0; i < L; i++) stage(cs, 1.0);
  EXPECT_GE(spur_age[0], 1);
  // Nothing taken out of the noise left in its bins.
  EXPECT_LT(mean_power(300, 4), 0.01);
  EXPECT_GT(mean_power(300, 4), 1e-4);
}

// In automatic mode a lost spur whose refits fail is removed.
TEST_F(Spurs, LostSpursAreDeletedInAutomaticMode)
{
  std::vector<carrier> cs = {{300.4, 0, 10}, {600.6, 0, 10}};
  search(*this, cs, 1.0);
  ASSERT_EQ(no_of_spurs.load(), 2);
  cs = {{600.6, 0, 10}};
  for (int i = 0; i < 4 * L; i++) stage(cs, 1.0);
  ASSERT_EQ(no_of_spurs.load(), 1);
  EXPECT_NEAR(spur_freq[0], 600.6, 0.05);
  EXPECT_EQ(spur_age[0], 0);
}

// A carrier near bin 0 drifting down: its window follows to the spectrum's
// start and the spur is then lost, parked inside it; the search near bin
// 0 reads nothing below it.
TEST_F(Spurs, SpurDriftingBelowBinZeroIsParked)
{
  std::vector<carrier> cs = {{6.4, -0.002, 10}};
  search(*this, cs, 1.0);
  ASSERT_EQ(no_of_spurs.load(), 1);
  for (int i = 0; i < 3000 && spur_age[0] == 0; i++) stage(cs, 1.0);
  EXPECT_GE(spur_age[0], 1);
  for (int i = 0; i < 50; i++) stage(cs, 1.0);
  EXPECT_GE(spur_location[0], 0);
  EXPECT_LE(spur_location[0], B - 7);
  // A peak in bin 1 of the search range.
  std::fill(search_avg.begin(), search_avg.end(), 1.0f);
  search_avg[1] = 1000;
  find_spur_candidates();
  EXPECT_LT(search_avg[1], 0.0f);  // rejected and flattened
}

// Two carriers 2 bins apart: the table keeps only the stronger one.
TEST_F(Spurs, CloseCandidatesKeepTheStronger)
{
  const std::vector<carrier> cs = {{400.3, 0, 10}, {402.5, 0, 3}};
  search(*this, cs, 1.0);
  ASSERT_LE(no_of_spurs.load(), 1);
  if (no_of_spurs.load() == 1) {
    EXPECT_NEAR(spur_freq[0], 400.3, 0.3);
  }
}

// Two RF channels, the second receiving the carrier 0.6 e^(0.64 j) times
// the first: the spur's polarization is found, and the carrier leaves the
// stronger polarization's power in both channels.
struct TwoChannelSpurs : SpurRun {
  TwoChannelSpurs() { R = 2; }
};

TEST_F(TwoChannelSpurs, CarrierOnBothChannelsIsRemoved)
{
  const std::vector<carrier> cs = {{200.3, 0, 10}};
  search(*this, cs, 1.0);
  ASSERT_EQ(no_of_spurs.load(), 1);
  // (1, 0.48 + 0.36 j) made a unit vector.
  EXPECT_NEAR(spur_pol[0], 1 / std::sqrt(1.36), 0.05);
  EXPECT_NEAR(std::hypot(spur_pol[1], spur_pol[2]), 0.6 / std::sqrt(1.36), 0.05);
  for (int i = 0; i < 200; i++) stage(cs, 1.0);
  double cancelled = mean_power(200, 100);
  noise_gen.seed(11);
  t = 0;
  for (int i = 0; i < 3 * L + 2 + 200; i++) stage(cs, 1.0, false);
  double suppression = db(cancelled, mean_power(200, 100));
  std::printf("two channels: peak bin %+.1f dB\n", suppression);
  EXPECT_EQ(spur_age[0], 0);
  EXPECT_LT(suppression, -25.0);
}

}  // namespace

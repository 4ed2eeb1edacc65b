// The selective limiter's weights on synthetic power spectra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/cpu_features.h"

#include "limiter_fixture.h"

namespace {

using SellimWeights = LimiterRun;

// A flat noise spectrum: every bin weak but the two lowest bins and the
// top bin, which are the spectrum's edges.
TEST_F(SellimWeights, PureNoiseLeavesOnlyTheEdgesStrong)
{
  sellim_weights_fft1();
  for (int k = 0; k < N; k++) {
    float expected = (k <= 1 || k == N - 1) ? -1.0f : 0.0f;
    ASSERT_EQ(w(k), expected) << "bin " << k;
  }
  // Groups all at 1: floor (1 + 2/S) over 2 x channels x scale x S, S = 1.
  EXPECT_FLOAT_EQ(sellim_noise_floor.load(), 3.0f / 2.0f);
  // 3 of 1024 bins strong.
  EXPECT_FLOAT_EQ(sellim_weak_gain.load(), 1024.0f / 1021.0f);
  // The copy for the next update.
  for (int k = 0; k < N; k++) ASSERT_EQ(w(N + k), w(k));
}

// A carrier with steep skirts, 30 dB above the floor: marked with its
// skirts, then held for one second of fft1 updates after it disappears.
TEST_F(SellimWeights, CarrierIsMarkedWithItsSkirtsAndHeldAfterItFades)
{
  // Threshold: floor 3 x S/N 30 = 90.
  const float shape[] = {1, 10, 1000, 10000, 1000, 10, 1};  // bins 97 .. 103
  for (int i = 0; i < 7; i++) sum[size_t(97 + i)] = shape[i];
  sellim_weights_fft1();
  for (int k = 94; k <= 106; k++) {
    // 99 .. 101 above the threshold; 98, 97 and 102, 103 fall to below
    // half of their inner neighbour.
    float expected = (k >= 97 && k <= 103) ? -1.0f : 0.0f;
    EXPECT_EQ(w(k), expected) << "bin " << k;
  }
  // One fft1 update per 0.125 s: hold1 = 9; the carrier is gone from the
  // next update on and its bins stay strong for 8 more updates.
  for (int i = 0; i < 7; i++) sum[size_t(97 + i)] = 1;
  for (int u = 1; u <= 8; u++) {
    sellim_weights_fft1();
    ASSERT_EQ(w(100), -1.0f) << "update " << u;
  }
  sellim_weights_fft1();
  EXPECT_EQ(w(100), 0.0f);
  EXPECT_EQ(w(97), 0.0f);
}

// Bin 1 rises steeply to a carrier at bin 3: the downward skirt walk
// reaches bin 1, where the rule would compare with a bin below 0.
TEST_F(SellimWeights, SkirtWalkStopsAtTheLowEdge)
{
  sum[2] = 3;
  sum[3] = 1000;
  sellim_weights_fft1();
  EXPECT_EQ(w(0), -1.0f);
  EXPECT_EQ(w(1), -1.0f);
  EXPECT_EQ(w(2), -1.0f);
  EXPECT_EQ(w(3), -1.0f);
  EXPECT_EQ(w(5), 0.0f);
}

// Overload: a run above the clip level o = M^2 x N / fft2_size = 5000
// gets sqrt(o / peak); as it weakens the weight rises 15 % per update.
TEST_F(SellimWeights, ClippedRunRisesAtMostFifteenPercentPerUpdate)
{
  sumsq[500] = 5000.0f * 100;  // 20 dB above the clip level
  sumsq[501] = 5000.0f * 25;
  sellim_weights_fft1();
  // 499 and 502 fall below 0.3 of the run's edges: taken into the run.
  for (int k = 499; k <= 502; k++) EXPECT_FLOAT_EQ(w(k), 0.1f) << "bin " << k;
  EXPECT_EQ(w(498), 0.0f);
  EXPECT_EQ(w(503), 0.0f);
  sumsq[500] = 5000.0f * 4;  // would give 0.5
  sellim_weights_fft1();
  EXPECT_FLOAT_EQ(w(500), 0.115f);
  sellim_weights_fft1();
  EXPECT_FLOAT_EQ(w(500), 0.13225f);
}

TEST_F(SellimWeights, NothingIsClippedAtTheLargestMaxlevel)
{
  genparm.sellim_maxlevel = 1000000;
  sumsq[500] = 1e11f;
  sellim_weights_fft1();
  EXPECT_EQ(w(500), 0.0f);
}

// The main signal inside a marked carrier goes whole to the weak part,
// unless its clipping is so deep that the 16-bit path needs it.
TEST_F(SellimWeights, MainSignalWindow)
{
  struct Case {
    const char* name;
    float peak_over_clip;  // fft1 power over the clip level, 0: not clipped
    float expected;
  };
  // 32767 / 200 = 163; (1 / e) sqrt(8) >= 163 for e <= 0.0173.
  const Case cases[] = {{"marked", 0, 0.0f}, {"clipped 0.1", 100, 0.0f}, {"clipped 0.01", 1e4f, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Bin 100 x 8 fft2 bins at 0.8 bins per Hz; half-window
    // trunc(0.7 x 16) / 8 = 1, raised to 3: bins 97 .. 103.
    mix1_channel_freq[0] = 100.0f * R / 0.8f + 0.5f;
    for (int k = 96; k <= 104; k++) sum[size_t(k)] = 10000;
    if (c.peak_over_clip > 0)
      for (int k = 99; k <= 101; k++) sumsq[size_t(k)] = 5000 * c.peak_over_clip;
    sellim_weights_fft1();
    for (int k = 97; k <= 103; k++) EXPECT_FLOAT_EQ(w(k), c.expected) << "bin " << k;
    EXPECT_NE(w(96), 0.0f);
    EXPECT_NE(w(104), 0.0f);
  }
}

TEST_F(SellimWeights, NoMainSignalLeavesTheWindowAlone)
{
  mix1_channel_freq[0] = -1.0f;
  for (int k = 0; k < 20; k++) sum[size_t(k)] = 10000;
  sellim_weights_fft1();
  for (int k = 0; k < 20; k++) EXPECT_EQ(w(k), -1.0f) << "bin " << k;
}

TEST_F(SellimWeights, EveryBinStrongGivesNoWeakGain)
{
  for (int k = 0; k < N; k++) sumsq[size_t(k)] = 1e9f;
  sellim_weights_fft1();
  EXPECT_EQ(sellim_weak_gain.load(), 0.0f);
}

// A narrow carrier seen by the second FFT alone (8 fft2 bins of one fft1
// bin, 30 dB up): marked with hold2, which outlasts the fft1 updates.
TEST_F(SellimWeights, SecondFftMarksANarrowCarrierAndHoldsIt)
{
  sellim_weights_fft1();
  for (int q = 0; q < R; q++) power_sum[size_t(300 * R + q)] = 1000;
  sellim_weights_fft2();
  EXPECT_EQ(w(300), -1.0f);
  EXPECT_EQ(w(299), 0.0f);
  EXPECT_EQ(w(301), 0.0f);
  // hold2 = trunc((10 x 0.25 + 1) / 0.125 + 1) = 29: 28 fft1 updates.
  EXPECT_EQ(holds[300], 29);
  for (int q = 0; q < R; q++) power_sum[size_t(300 * R + q)] = 1;
  for (int u = 1; u <= 28; u++) {
    sellim_weights_fft1();
    ASSERT_EQ(w(300), -1.0f) << "update " << u;
  }
  sellim_weights_fft1();
  EXPECT_EQ(w(300), 0.0f);
}

// A gap of 5 bins or fewer between two clipped bins is not examined.
TEST_F(SellimWeights, SecondFftSkipsShortSegments)
{
  for (int k = 0; k < N; k++) weights[size_t(k)] = 0.5f;
  for (int k = 401; k <= 405; k++) weights[size_t(k)] = 0;
  for (int q = 0; q < R; q++) power_sum[size_t(403 * R + q)] = 1e6f;
  sellim_weights_fft2();
  EXPECT_EQ(w(403), 0.0f);
}

// The weights' passes on AVX2 registers (quiet runs of the clip weights
// eight bins at a time, each noise group's three smallest values in eight
// lanes, the holds and the 15 % rise limit) give the bin-by-bin passes'
// weights, holds, group noise levels, noise floor and weak gain bit for
// bit: clipped runs, marked carriers, held bins about to expire, earlier
// weights of every kind (NaN too), holds of 1 to 255 updates, noise groups
// of 16 to 128 bins with the used range ending inside one, and spectra
// holding NaN and infinite bins.
TEST_F(SellimWeights, HoldsAndRiseOnAvx2MatchTheBinByBinPass)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  int saved_avx2 = avx2_present;
  struct groups_case {
    int count, first_bin, last_bin;
  };
  const groups_case groups[] = {{64, 0, N - 1}, {16, 5, N - 6}, {8, 0, N - 13}};
  // 0.125 s per transform holds 9 updates; 2 s holds 1; 1 ms holds 255.
  for (float transform_time : {0.125f, 2.0f, 0.001f})
    for (unsigned seed0 : {3u, 17u, 41u})
      for (const groups_case& g : groups) {
        SCOPED_TRACE(testing::Message()
                     << "transform time " << transform_time << " seed " << seed0 << " groups " << g.count
                     << " bins " << g.first_bin << ".." << g.last_bin);
        reset();
        fft1_transform_time = transform_time;
        sellim_group_count = g.count;
        sellim_group_size = N / g.count;
        sellim_first_bin = g.first_bin;
        sellim_last_bin = g.last_bin;
        unsigned seed = seed0;
        auto next = [&seed](int n) {
          seed = seed * 1664525u + 1013904223u;
          return int((seed >> 8) % unsigned(n));
        };
        const float nan = std::nanf("");
        for (int k = 0; k < N; k++) {
          int a = next(10);
          sumsq[size_t(k)] = a < 6 ? 1.0f : a < 9 ? float(2000 + next(1000000)) : (k % 3 ? 1.0f : nan);
          int c = next(40);
          sum[size_t(k)] = c < 2    ? float(100 + next(10000))
                           : c == 2 ? nan
                           : c == 3 ? INFINITY
                                    : 1.0f + float(next(1000)) / 1000.0f;
          holds[size_t(k)] = uint8_t(next(4) == 0 ? next(256) : next(3));
          int b = next(6);
          weights[size_t(N + k)] = b == 0   ? 0.0f
                                   : b == 1 ? -1.0f
                                   : b == 2 ? nan
                                            : float(next(1200)) / 1000.0f;
        }
        // Low bins in one lane of eight, and the lowest at the end of the
        // used range, where a group can end off the lanes' grid.
        for (int k = 3; k < N; k += 8)
          if (next(2)) sum[size_t(k)] = 0.5f + float(next(1000)) / 10000.0f;
        sum[size_t(g.last_bin)] = 0.01f;
        std::vector<float> weights0 = weights;
        std::vector<uint8_t> holds0 = holds;
        std::vector<float> got_w[2], got_noise[2];
        std::vector<uint8_t> got_h[2];
        float gain[2], floor[2];
        for (int v = 0; v < 2; v++) {
          weights = weights0;
          holds = holds0;
          sellim_weight = weights.data();
          sellim_hold = holds.data();
          sellim_average_count = 0;
          std::fill(group_noise.begin(), group_noise.end(), -2.0f);
          sellim_noise_floor = -2.0f;
          avx2_present = v;
          sellim_weights_fft1();
          avx2_present = saved_avx2;
          got_w[v] = weights;
          got_h[v] = holds;
          gain[v] = sellim_weak_gain.load();
          got_noise[v] = group_noise;
          floor[v] = sellim_noise_floor.load();
        }
        EXPECT_EQ(std::memcmp(got_w[0].data(), got_w[1].data(), got_w[0].size() * sizeof(float)), 0);
        EXPECT_EQ(got_h[0], got_h[1]);
        EXPECT_EQ(std::memcmp(&gain[0], &gain[1], sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(got_noise[0].data(), got_noise[1].data(), got_noise[0].size() * sizeof(float)),
                  0);
        EXPECT_EQ(std::memcmp(&floor[0], &floor[1], sizeof(float)), 0);
      }
  avx2_present = saved_avx2;
}

}  // namespace

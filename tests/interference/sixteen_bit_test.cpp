// Spur cancellation and the AFC on the 16-bit second FFT: the same
// synthetic carriers as the float tests, each transform scaled and stored
// as 16-bit integers, with the second FFT's transform numbers. The spur
// routines then keep their histories in 16 bits, subtract with the result
// truncated toward zero and saturated, and the AFC combines two RF
// channels from the 16-bit bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "afc_fixture.h"
#include "interference/spur_access.h"

namespace {

// The store's transforms as the 16-bit second FFT leaves them: scaled by
// `gain`, rounded, saturated; the power rows from those integers.
struct sixteen_bit_store {
  spur_store& s;
  double gain;
  std::vector<int16_t> bins, history;
  int saved_mmx = 0, saved_block = 0, saved_size = 0, saved_mask = 0, saved_fft1_size = 0;
  std::atomic<int>*saved_newest = nullptr, *saved_read = nullptr;

  sixteen_bit_store(spur_store& store, double g) : s(store), gain(g) {}

  void attach()
  {
    saved_mmx = fft2_mmx;
    saved_block = fft2_block;
    saved_size = fft2_size;
    saved_mask = fft2_no_mask;
    saved_fft1_size = fft1_size;
    saved_newest = spur_newest_no;
    saved_read = spur_read_no;
    genparm.enable_second_fft = 1;
    genparm.second_fft_window = genparm.first_fft_window;
    fft2_mmx = 1;
    fft2_block = 2 * s.R * s.B;
    fft2_size = s.B;
    fft1_size = s.B;
    fft2_no_mask = s.n - 1;
    bins.assign(size_t(s.n) * 2 * s.R * s.B, 0);
    history.assign(size_t(s.S) * s.n * 7 * 2 * s.R, 0);
    spur_fft_transforms = bins.data();
    spur_history = history.data();
    spur_newest_no = &fft2_newest_no;
    spur_read_no = &fft2_read_no;
    for (auto* a : {&fft2_newest_no, &fft2_read_no, &fft2_afc_no, &fft2_valid_count}) *a = 0;
  }
  void detach()
  {
    fft2_mmx = saved_mmx;
    fft2_block = saved_block;
    fft2_size = saved_size;
    fft2_no_mask = saved_mask;
    fft1_size = saved_fft1_size;
    spur_newest_no = saved_newest;
    spur_read_no = saved_read;
    for (auto* a : {&fft2_newest_no, &fft2_read_no, &fft2_afc_no, &fft2_valid_count}) *a = 0;
  }
  int16_t* transform(int t) { return bins.data() + size_t(t % s.n) * 2 * s.R * s.B; }
  // One transform through the second FFT's stage: made, stored in 16
  // bits, spurs cancelled, power, published.
  void stage(const std::vector<spur_store::carrier>& carriers, double noise, bool cancel = true)
  {
    s.make_transform(carriers, noise);
    const float* x = s.transforms.data() + size_t(s.t % s.n) * 2 * s.R * s.B;
    int16_t* y = transform(s.t);
    for (size_t i = 0; i < size_t(2 * s.R * s.B); i++)
      y[i] = spur::truncate16(float(std::lround(x[i] * gain)));
    if (cancel && no_of_spurs.load() > 0) {
      spur_transform_no = s.t % s.n;
      cancel_spurs();
    }
    for (int b = 0; b < s.B; b++) spur::refresh_power(s.t, b);
    s.t++;
    fft2_newest_no = s.t % s.n;
    if (fft2_valid_count.load() < s.n - 1) fft2_valid_count++;
  }
};

double db(double a, double b) { return 10 * std::log10(a / b); }

struct SixteenBitSpurs : SpurRun {
  // Noise of 0.019 per bin becomes 19 units, a carrier of 10 about 5000.
  sixteen_bit_store q{*this, 1000};
  void SetUp() override
  {
    SpurRun::SetUp();
    q.attach();
    make_spur_shape_table();
  }
  void TearDown() override
  {
    q.detach();
    SpurRun::TearDown();
  }
  // The search spectrum of 3 L + 2 transforms, then the candidates.
  void search(const std::vector<carrier>& cs)
  {
    for (int i = 0; i < 3 * L + 2; i++) {
      q.stage(cs, 1.0, false);
      for (int b = 0; b < B; b++) search_avg[size_t(b)] += bin_power(t - 1, b);
    }
    find_spur_candidates();
    for (int k = 0; k < 20 && spur_candidates_left.load() > 0; k++) add_spur();
  }
  // The mean power of bin b over the last 100 transforms of rows p.
  double mean(const std::vector<float>& p, int b) const
  {
    double sum = 0;
    for (int j = 1; j <= 100; j++) sum += p[size_t((t - j) % n) * B + b];
    return sum / 100;
  }
};

// Two stationary carriers and a drifting one in 16-bit transforms: each
// spur's bin loses as much as in float, the bins 4 and 6 away stay.
TEST_F(SixteenBitSpurs, CarriersAreRemovedFromSixteenBitTransforms)
{
  const std::vector<carrier> cs = {{200.3, 0, 10}, {500.75, 0, 3}, {700.2, 0.0005, 10}};
  search(cs);
  ASSERT_EQ(no_of_spurs.load(), 3);
  for (int i = 0; i < 300; i++) q.stage(cs, 1.0);
  std::vector<float> cancelled = power;
  noise_gen.seed(11);
  t = 0;
  for (int i = 0; i < 3 * L + 2 + 300; i++) q.stage(cs, 1.0, false);
  const double f0[3] = {200.3, 500.75, 700.2};
  const int peak[3] = {200, 501, int(700.2 + 0.0005 * t)};
  for (int i = 0; i < 3; i++) {
    double suppression = db(mean(cancelled, peak[i]), mean(power, peak[i]));
    double beside = 0;
    for (int d : {-6, -4, 4, 6})
      beside = std::max(beside, std::fabs(db(mean(cancelled, peak[i] + d), mean(power, peak[i] + d))));
    std::printf("16-bit spur at %.2f: peak bin %+.1f dB, bins 4 and 6 away at most %.2f dB\n", f0[i],
                suppression, beside);
    EXPECT_LT(suppression, -25.0) << i;
    EXPECT_LT(beside, 0.5) << i;
  }
  EXPECT_EQ(spur_age[2], 0);
}

// In automatic mode a spur that stops is deleted and the last entry, with
// its 16-bit history, takes its place and is still subtracted.
TEST_F(SixteenBitSpurs, DeletedSpurLeavesTheOtherTracked)
{
  std::vector<carrier> cs = {{300.4, 0, 10}, {600.6, 0, 10}};
  search(cs);
  ASSERT_EQ(no_of_spurs.load(), 2);
  cs = {{600.6, 0, 10}};
  for (int i = 0; i < 4 * L; i++) q.stage(cs, 1.0);
  ASSERT_EQ(no_of_spurs.load(), 1);
  EXPECT_NEAR(spur_freq[0], 600.6, 0.05);
  EXPECT_EQ(spur_age[0], 0);
  // The moved entry's history is its own: a lost and refitted spur
  // finds its carrier again from it.
  spur_age[0] = 1;
  for (int i = 0; i < 2 * L && spur_age[0] != 0; i++) q.stage(cs, 1.0);
  EXPECT_EQ(spur_age[0], 0);
  for (int i = 0; i < 100; i++) q.stage(cs, 1.0);
  std::vector<float> cancelled = power;
  noise_gen.seed(11);
  const int made = t;
  t = 0;
  for (int i = 0; i < made; i++) q.stage({{300.4, 0, 10}, {600.6, 0, 10}}, 1.0, false);
  EXPECT_LT(db(mean(cancelled, 601), mean(power, 601)), -25.0);
}

// A carrier near full scale of the 16-bit bins is followed and removed
// down to the noise beside it.
TEST_F(SixteenBitSpurs, NearFullScaleCarrierIsRemoved)
{
  q.gain = 4000;  // the carrier's bins reach about 31000
  const std::vector<carrier> cs = {{400.3, 0, 10}};
  search(cs);
  ASSERT_EQ(no_of_spurs.load(), 1);
  // The carrier's largest bin value in the search's transforms that the
  // new spur's subtraction left alone (all but the last L).
  auto largest = [&](int from, int to) {
    int m = 0;
    for (int j = from; j < to; j++) {
      const int16_t* y = q.transform(t - j);
      for (int b = 398; b <= 403; b++)
        for (int c = 0; c < 2; c++) m = std::max(m, std::abs(int(y[2 * b + c])));
    }
    return m;
  };
  const int before = largest(L + 1, 3 * L);
  ASSERT_GT(before, 25000);
  ASSERT_LT(before, 32767);
  for (int i = 0; i < 200; i++) q.stage(cs, 1.0);
  EXPECT_EQ(spur_age[0], 0);
  // What is left is the noise beside the carrier, a few hundred units.
  const int after = largest(1, 51);
  std::printf("16-bit carrier of %d units: at most %d left\n", before, after);
  EXPECT_LT(after, before / 10) << "a bin was left large (or wrapped)";
}

// ---- the AFC on two RF channels from 16-bit transforms ----

struct SixteenBitAfc : AfcRun {
  sixteen_bit_store q{*this, 1000};
  pol_graph_record saved_pg{};
  int saved_height = 0;

  SixteenBitAfc() { R = 2; }
  void SetUp() override
  {
    // The window's place on a 640 x 480 screen, so that a picture an
    // earlier test left behind is drawn on inside its bounds.
    saved_height = screen_height;
    screen_height = 480;
    saved_pg = pg;
    pg.adapt = 0;
    pg.c1 = 1, pg.c2 = 0, pg.c3 = 0;
    AfcRun::SetUp();
    // The set-up as for the first FFT of the same size; the transforms
    // from here on are the 16-bit second FFT's.
    q.attach();
  }
  void TearDown() override
  {
    q.detach();
    AfcRun::TearDown();
    pg = saved_pg;
    screen_height = saved_height;
  }
  void afc_stage(const std::vector<carrier>& cs)
  {
    q.stage(cs, 1.0, false);
    afc_transform_index.fetch_add(1);
    fft2_read_no = (t - afc_delay - 1) & (n - 1);
    for (int i = 0; i < n && fft2_newest_no.load() != fft2_afc_no.load(); i++) update_afc();
  }
};

// The carrier on both channels, the second at 0.6 e^(0.64 j) of the
// first, drifting 0.05 Hz per transform, selected 0.7 Hz off: the search
// finds the polarization from the 16-bit bins and the track follows the
// carrier within a tenth of a bin.
TEST_F(SixteenBitAfc, PolarizationIsFoundAndTheCarrierTracked)
{
  const carrier c{400.3, 0.05, 1};
  for (int i = 0; i < 60; i++) q.stage({c}, 1.0, false);
  mix1_channel_freq[0] = 401.0f;
  fft2_afc_no = (t - afc_delay - 1) & (n - 1);
  restart_afc_channels();
  double worst = 0;
  for (int i = 0; i < 200; i++) {
    afc_stage({c});
    if (i < 100) continue;
    double truth = c.bin + c.drift * (t - afc_delay - 1);
    worst = std::max(worst, std::fabs(track_at(0, fft2_read_no.load()) - truth));
  }
  std::printf("16-bit, two channels: largest track error after the lock %.3f bins\n", worst);
  // (1, 0.48 + 0.36 j) made a unit vector.
  EXPECT_NEAR(pg.c1, 1 / std::sqrt(1.36), 0.05);
  EXPECT_NEAR(std::hypot(pg.c2, pg.c3), 0.6 / std::sqrt(1.36), 0.05);
  EXPECT_GE(afc_state[0], 3);
  EXPECT_LT(worst, 0.1);
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

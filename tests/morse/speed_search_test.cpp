// The decoder's first stage: the keying-speed search on the keying
// spectrum, the key-down and key-up run count, and the reset, on a keyed
// carrier in white noise through the baseband detection at a CW mode's
// sizes, and on small hand-made spectra and rings.
#include "morse_fixture.h"

namespace {

using SpeedSearch = MorseFixture;

// ---- the speed search on the keyed carrier --------------------------------

TEST_F(SpeedSearch, ADotSpaceAlternationGivesItsDotLengthFromAStatedSnrUp)
{
  const int N = mix2.size;
  // The search looks above the low lobe (keying_spectrum_size / 6 + 3)
  // and below half the spectrum: dots from about 6 to 12 samples here.
  ASSERT_EQ(keying_spectrum_size, 42);
  for (int dot : {7, 9, 12}) {
    for (double snr : {20.0, 10.0}) {
      SCOPED_TRACE(testing::Message() << "dot " << dot << " snr " << snr);
      reset_coherent_processing();
      sample = 0;
      key({1, -1}, dot, snr, 8 * N / mix2.new_points);
      ASSERT_GT(keying_spectrum_period, 0);
      ASSERT_GT(speed_estimate_weight[0], 0.0f);
      EXPECT_NEAR(speed_estimate_bin[0], double(N) / (2.0 * dot), 1.0);
      EXPECT_NEAR(cwbit_pts, double(dot), 0.15 * dot);
    }
  }
}

TEST_F(SpeedSearch, TheRunsFollowTheKeyAndTheCountStopsOnACharacterGap)
{
  const int N = mix2.size;
  const int dot = 10;
  const std::vector<int> text = morse_key("PARIS PARIS ");
  reset_coherent_processing();
  sample = 0;
  key(text, dot, 30, 10 * N / mix2.new_points);
  ASSERT_GT(cwbit_pts, 0.0f);
  // Count up to the valid end as the next estimate would.
  track_keying_runs();
  // Every counted sample agrees with the key except near an edge.
  int wrong = 0, checked = 0;
  for (int k = region_floor; k != cw_lookback_start; k = (k + 1) & baseband_mask) {
    if (edge_distance(k, dot) < dot / 4) continue;
    checked++;
    if ((keying_runs[k] > 0) != (truth[size_t(k)] > 0)) {
      wrong++;
    }
  }
  ASSERT_GT(checked, 10 * dot);
  EXPECT_EQ(wrong, 0);
  // run_position ends a key-up run of at least 2.5 dots: a character gap.
  const int v = keying_runs[run_position];
  EXPECT_LE(v, -int(2.5f * cwbit_pts));
  EXPECT_LT(truth[size_t(run_position)], 0);
  EXPECT_GT(truth[size_t((run_position + dot / 2) & baseband_mask)], 0) << "the next mark starts there";
}

TEST_F(SpeedSearch, NoiseAloneNeverEndsTheProgramOrLeavesTheFirstStage)
{
  reset_coherent_processing();
  sample = 0;
  key({-1}, 10, -200, 6 * mix2.size / mix2.new_points);
  EXPECT_EQ(cw_state, 0);
  EXPECT_TRUE(std::isfinite(cwbit_pts));
}

// ---- the peak search on hand-made spectra ------------------------------------

TEST_F(SpeedSearch, ThePeakSearchSkipsTheLowLobeAndPrefersTheDotFrequency)
{
  float* kept = keying_spectrum;
  const int kept_size = keying_spectrum_size;
  struct spectrum_case {
    const char* name;
    std::vector<float> s;
    float expected;
  } cases[] = {
      // n 24: the search starts at bin 24/6 + 3 = 7, h = 12.
      {"a clean peak at 9", {9, 8, 7, 6, 5, 4, 3, 1, 1, 4, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
      // Two equal maxima: the first wins.
      {"equal maxima", {9, 8, 7, 6, 5, 4, 3, 1, 4, 1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      // Falling to h: the peak is h with the offset toward the larger side.
      {"still falling at h", {9, 9, 9, 9, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 11},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    keying_spectrum = c.s.data();
    keying_spectrum_size = int(c.s.size());
    const float b = find_keying_speed();
    EXPECT_NEAR(b, c.expected, 1.0f);
    EXPECT_EQ(int(std::lround(b)), int(c.expected));
  }
  // n 60: start 13, h 30; a first peak at 13, a second between 19 and 33.
  std::vector<float> s(60, 0.0f);
  s[12] = 0.5f;
  s[13] = 1.0f;
  s[14] = 0.5f;
  keying_spectrum = s.data();
  keying_spectrum_size = 60;
  struct {
    float second;
    bool wins;
  } halves[] = {{0.5f, false}, {0.51f, true}};
  for (auto h : halves) {
    SCOPED_TRACE(h.second);
    s[25] = h.second;
    EXPECT_EQ(int(std::lround(find_keying_speed())), h.wins ? 25 : 13);
  }
  keying_spectrum = kept;
  keying_spectrum_size = kept_size;
}

// ---- the run walk on hand-made rings ---------------------------------------

struct RunWalk : SpeedSearch {
  // Writes power 2 (key down) or 0 (key up) against threshold 1 from the
  // write position onward and moves the valid end past it.
  int lay(const std::vector<std::pair<int, int>>& runs)
  {
    const int agc_per = bg.agc_flag == 2 ? 2 : 1;
    int k = baseband_write_pos.load();
    for (auto [down, n] : runs)
      for (int i = 0; i < n; i++, k = (k + 1) & baseband_mask) {
        baseband_power[k] = down ? 2.0f : 1.0f;  // equal to the threshold: key up
        agc_level[agc_per * k] = 1.0f;
      }
    cw_lookback_start = k;
    return k;
  }
};

TEST_F(RunWalk, AGapOfTwoAndAHalfDotsQualifiesAndOneSampleLessDoesNot)
{
  cwbit_pts = 10;  // g = 25
  struct {
    int gap;
    bool qualifies;
  } cases[] = {{25, true}, {24, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.gap);
    reset_coherent_processing();
    const int w = baseband_write_pos.load();
    lay({{1, 30}, {0, 40}, {1, 30}, {0, c.gap}, {1, 30}, {0, 5}});
    track_keying_runs();
    const int end_of_gap = (w + 30 + 40 + 30 + c.gap - 1) & baseband_mask;
    const int end_of_first_gap = (w + 30 + 40 - 1) & baseband_mask;
    EXPECT_EQ(run_position, c.qualifies ? end_of_gap : end_of_first_gap);
    EXPECT_EQ(keying_runs[(w + 30 + 40 + 30) & baseband_mask], -1);
    EXPECT_EQ(keying_runs[(w + 29) & baseband_mask], 30);
  }
}

TEST_F(RunWalk, ASteadyCarrierLeavesTheCountAtTheRegionFloor)
{
  cwbit_pts = 10;
  reset_coherent_processing();
  const int w = baseband_write_pos.load();
  lay({{1, 3 * mix2.size}});
  track_keying_runs();
  EXPECT_EQ(run_position, w);
  EXPECT_EQ(keying_runs[(w + 3 * mix2.size - 1) & baseband_mask], 3 * mix2.size);
  // A carrier longer than a 16-bit count never wraps to a key-up count.
  reset_coherent_processing();
  if (baseband_size > 40000) {
    lay({{1, 40000}});
    track_keying_runs();
    EXPECT_EQ(keying_runs[(baseband_write_pos.load() + 39999) & baseband_mask], 40000);
  }
}

// ---- the reset --------------------------------------------------------------

TEST_F(SpeedSearch, TheResetSetsTheEstimatePeriodAndPutsEveryPositionAtTheWritePosition)
{
  std::vector<float> spectrum(700, 1.0f);
  float* kept = keying_spectrum;
  const int kept_size = keying_spectrum_size;
  keying_spectrum = spectrum.data();
  struct {
    int bins, period;
    float factor;
  } cases[] = {{18, 11, std::pow(0.25f, 1.0f / 33)}, {600, 0, 0.25f}, {601, 0, 0.0f}, {200, 1, std::pow(0.25f, 1.0f / 3)}};
  for (auto c : cases) {
    SCOPED_TRACE(c.bins);
    keying_spectrum_size = c.bins;
    cw_state = 5;
    cw_parts_count = 3;
    baseband_write_pos = 1234 & baseband_mask;
    reset_coherent_processing();
    EXPECT_EQ(keying_spectrum_period, c.period);
    EXPECT_FLOAT_EQ(keying_spectrum_factor, c.factor);
    EXPECT_EQ(cw_state, 0);
    EXPECT_EQ(cw_parts_count, 0);
    const int w = baseband_write_pos.load();
    for (int p : {region_start, region_floor, region_mark, region_origin, run_position, cw_lookback_start,
                  coherent_scope_start, meter_pos})
      EXPECT_EQ(p, w);
    EXPECT_EQ(spectrum[size_t(c.bins - 1)], 0.0f);
  }
  keying_spectrum = kept;
  keying_spectrum_size = kept_size;
}

TEST_F(SpeedSearch, AResetAskedWhileTheOutputPlaysLeavesItsReadPointAndGain)
{
  const int N = mix2.size;
  bg.agc_flag = 1;
  mix2.size = -1;
  make_baseband_graph(0);
  ASSERT_NE(agc_gain, nullptr);
  fft3_avg_count = 1;
  reset_coherent_processing();
  key({1, -1}, N / 16, 20, 4 * N / mix2.new_points);
  const int w = baseband_write_pos.load();
  const int k = (w - 10) & baseband_mask;
  agc_gain[k] = 0.5f;
  output_base = 77.0;
  baseband_sample_count.store(40.0f);
  reset_coherent_processing(true);
  EXPECT_EQ(agc_gain[k], 0.5f);
  EXPECT_EQ(output_base, 77.0);
  EXPECT_EQ(baseband_sample_count.load(), 40.0f);
  EXPECT_EQ(baseband_power[k], 0.0f) << "the shown stretch is cleared";
  // At a restart the output starts two samples behind the write position.
  rx_output_write_pos = 0;
  reset_coherent_processing();
  EXPECT_EQ(agc_gain[k], 0.0f);
  EXPECT_EQ(output_base, double((w + baseband_size - 2) & baseband_mask));
  EXPECT_EQ(baseband_sample_count.load(), 2.0f);
}

}  // namespace

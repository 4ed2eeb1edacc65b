// The decoder's acquisition on a keyed carrier: entered in state 1 on the
// rings the baseband stage filled, it finds the dashes, the speed and the
// waveforms; on noise alone it never starts decoding.
#include <string>

#include "morse/cw_characters.h"
#include "morse_fixture.h"

namespace {

struct Acquisition : MorseFixture {
  // Plays the keying until the speed search has an estimate, then enters
  // the acquisition and plays on until it ends in state 5 or the blocks
  // run out. Returns the state reached.
  int acquire(const std::vector<int>& pattern, int dot, double snr, int blocks)
  {
    reset_coherent_processing();
    sample = 0;
    const int N = mix2.size;
    key(pattern, dot, snr, 6 * N / mix2.new_points);
    cw_state = 1;
    speed_estimate_count = 0;
    for (int b = 0; b < blocks; b++) {
      key(pattern, dot, snr, 1);
      if (cw_state == 5 || error_number.load() != 0) break;
    }
    return cw_state;
  }
};

TEST_F(Acquisition, AtHighSnrItFindsTheDashesAndTheSpeed)
{
  const int dot = 10;
  const std::vector<int> text = morse_key("PARIS CQ TEST ");
  const int state = acquire(text, dot, 40, 200);
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_EQ(state, 5);
  EXPECT_NEAR(cwbit_pts, dot, 0.05 * dot);
  int dashes = 0;
  for (int i = 0; i < cw_parts_count; i++) {
    const cw_part& c = cw_parts[i];
    if (c.type != part_dash) continue;
    dashes++;
    // The true key at the centre and a dash's length either side of it.
    const int k = int(std::lround(c.mid)) & baseband_mask;
    EXPECT_GT(truth[size_t(k)], 0) << "a dash centre lies on a mark";
    int lo = k, hi = k;
    while (truth[size_t((lo - 1) & baseband_mask)] > 0) lo = (lo - 1) & baseband_mask;
    while (truth[size_t((hi + 1) & baseband_mask)] > 0) hi = (hi + 1) & baseband_mask;
    const float true_mid = float(lo) + float((hi - lo) & baseband_mask) / 2;
    EXPECT_LT(std::fabs(ring_distance(true_mid, c.mid) > baseband_size / 2
                            ? ring_distance(c.mid, true_mid)
                            : ring_distance(true_mid, c.mid)),
              0.25f * dot)
        << i;
  }
  EXPECT_GE(dashes, 5);
  // The first decoding state then runs without an internal error.
  key(text, dot, 40, 1);
  EXPECT_EQ(error_number.load(), 0);
}

// The list read as text: characters as they stand, a word separator or a
// blank as ' ', character separators left out; it ends at the first
// element not yet decoded.
std::string decoded_text()
{
  std::string s;
  for (int i = 0; i < cw_parts_count; i++) {
    const uint8_t t = cw_parts[i].type;
    if (t == part_dot || t == part_dash) break;
    if (t == part_wordsep || t == part_blank)
      s += ' ';
    else if (t != part_space)
      s += char(t);
  }
  return s;
}

// Texts whose dashes lie close enough for the gap guesses to bridge: the
// first decoding pass fills the list and the decoded characters read as
// the text sent, from the start of the region on.
struct DecodedText : Acquisition, ::testing::WithParamInterface<const char*> {};

TEST_P(DecodedText, AtHighSnrTheFirstDecodingPassGivesTheSentText)
{
  const int dot = 10;
  const std::string sent = GetParam();
  const std::vector<int> text = morse_key(sent);
  ASSERT_EQ(acquire(text, dot, 40, 200), 5);
  key(text, dot, 40, 1);  // state 5: the first decoding pass
  ASSERT_EQ(error_number.load(), 0);
  decode_all_characters();
  ASSERT_EQ(error_number.load(), 0);
  const std::string got = decoded_text();
  std::string repeated;
  while (repeated.size() < got.size() + sent.size()) repeated += sent;
  EXPECT_GE(got.size(), sent.size()) << got;
  EXPECT_EQ(got, repeated.substr(0, got.size()));
  for (int i = 0; i < cw_parts_count; i++) EXPECT_NE(cw_parts[i].type, morse_none) << i;
}

INSTANTIATE_TEST_SUITE_P(Texts, DecodedText, ::testing::Values("MOM TO OTTO ", "QRQ CQ YQ ", "TNT KM "));

TEST_F(Acquisition, OnNoiseAloneItNeverStartsDecoding)
{
  const int state = acquire({-1}, 10, -200, 80);
  EXPECT_NE(state, 5);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(Acquisition, ASteadyCarrierCollectsNothing)
{
  const int state = acquire({1}, 10, 40, 40);
  EXPECT_NE(state, 5);
  EXPECT_EQ(cw_parts_count, 0);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(Acquisition, KeyingFourTimesSlowerThanTheFilterFailsWithoutOverrunningAnArray)
{
  const int dot = int(4 * dot_samples_estimate);
  acquire(morse_key("TEST TEST "), dot, 40, 60);
  EXPECT_EQ(error_number.load(), 0);
  // Whatever it found, every waveform fits its array (the sanitizers
  // watch the writes).
  const int room = int(14 * dot_samples_estimate);
  EXPECT_LE(match_length, room);
  EXPECT_LE(dash_size, room);
  EXPECT_LE(dot_size, room / 2);
}

TEST_F(Acquisition, ASyntheticDashOfTenSamplesPerDot)
{
  cwbit_pts = 10;
  ASSERT_EQ(make_dash_waveform(), 1);
  EXPECT_EQ(keying_waveform_size, 150);
  // The waveform is symmetric and real, peaked at the centre.
  EXPECT_NEAR(cwbit_pts, 10, 1.0);
  EXPECT_GT(match_length, 30);
  EXPECT_GT(match_energy, 0);
  // Scaled to a largest point of 1 (the filter's overshoot lies at the
  // edges, so the centre is somewhat lower).
  float top = 0;
  for (int i = 0; i < match_length; i++) top = std::max(top, match_waveform[2 * i]);
  EXPECT_NEAR(top, 1.0f, 1e-5f);
  EXPECT_GT(match_waveform[2 * (match_length / 2)], 0.5f);
  for (int i = 0; i < match_length; i++) {
    EXPECT_NEAR(match_waveform[2 * i], match_waveform[2 * (match_length - 1 - i)], 1e-5f);
    EXPECT_NEAR(match_waveform[2 * i + 1], 0.0f, 1e-5f);
  }
}

}  // namespace

// CW keying and radar pulses through the test double of the transmit
// sound operations.
#include <algorithm>
#include <cmath>

#include "frame/ring.h"
#include "tests/tx/tx_fixture.h"

namespace {

// Key down (a 3 kHz tone of amplitude 8000) between two input frames.
int64_t key_from, key_to;
double keyed_tone(int64_t f, int)
{
  if (f < key_from || f >= key_to) return 0;
  return 8000 * std::sin(2 * M_PI * 3000.0 * double(f) / 48000.0);
}

// The envelope of the keyed carrier: with the oscillator at zero
// frequency the carrier is all in I, and the pilot adds p to I and -p to Q.
std::vector<double> envelope(const std::vector<std::complex<double>>& out)
{
  std::vector<double> e;
  for (auto z : out) e.push_back(z.real() + z.imag());
  return e;
}

double shape_value(int j, int R) { return 0.5 * std::erfc(3.3 - j * 6.6 / (R - 3)); }

struct CwTest : TxFixture {};

TEST_F(CwTest, EnvelopeFollowsTheErfcShapeUpAndDownAndThePilotLeadsIt)
{
  struct shape_case {
    int rise_us;
  } cases[] = {{1000}, {10000}, {100000}};
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.rise_us);
    reset_tx_double();
    txcw.rise_time = c.rise_us;
    ui.tx_pilot_tone_db = 40;
    ui.tx_pilot_microsec = 1000;
    init_cw_transmit();
    ASSERT_EQ(error_number.load(), 0);
    key_from = 20 * 128;
    key_to = key_from + 48000 * 3 / 10;
    tx_double.source = keyed_tone;
    run_blocks(int((key_to + 48000 * 3 / 10) / 128));
    const std::vector<std::complex<double>> out = output();
    const std::vector<double> e = envelope(out);
    const int R = int(48000 * (c.rise_us * 1e-6)) & ~1;
    const int P = 48;  // 1000 microseconds at 48000 Hz
    auto first_rf = std::find_if(e.begin(), e.end(), [](double v) { return v > 1e-7; });
    ASSERT_NE(first_rf, e.end());
    const size_t n0 = size_t(first_rf - e.begin());
    for (int j = 0; j <= R - 2; j++) ASSERT_NEAR(e[n0 + size_t(j)], shape_value(j, R), 2e-6) << j;
    // Full carrier until the key-up reaches the generator.
    EXPECT_NEAR(e[n0 + size_t(R) + 10], shape_value(R - 2, R), 2e-6);
    auto last_rf = std::find_if(e.rbegin(), e.rend(), [](double v) { return v > 1e-7; });
    const size_t n1 = size_t(e.rend() - last_rf) - 1;
    ASSERT_GT(n1, n0 + size_t(R));
    for (int j = 0; j <= R - 2; j++) ASSERT_NEAR(e[n1 - size_t(j)], shape_value(j, R), 2e-6) << j;
    // The pilot: half the output rate, I and Q of opposite sign, leading
    // the carrier by the pilot time.
    auto first_pilot = std::find_if(out.begin(), out.end(),
                                    [](std::complex<double> z) { return std::fabs(z.imag()) > 0.005; });
    ASSERT_NE(first_pilot, out.end());
    const size_t np = size_t(first_pilot - out.begin());
    EXPECT_NEAR(double(n0) - double(np), P, 1.0);
    for (size_t n = np; n < n0; n++) {
      EXPECT_NEAR(out[n].imag(), -out[n].real(), 1e-6);
      EXPECT_NEAR(std::fabs(out[n].imag()), 0.01, 1e-6);
      if (n > np) {
        EXPECT_LT(out[n].imag() * out[n - 1].imag(), 0);
      }
    }
    for (size_t n = n1 + 2; n < out.size(); n++) ASSERT_EQ(out[n].imag(), 0.0) << n;
    release_tx_resources();
  }
}

TEST_F(CwTest, TapShorterThanTheRiseStillReachesFullCarrierThenFalls)
{
  txcw.rise_time = 10000;
  init_cw_transmit();
  key_from = 20 * 128;
  key_to = key_from + 144;  // 3 ms
  tx_double.source = keyed_tone;
  run_blocks(60);
  const std::vector<double> e = envelope(output());
  const double top = *std::max_element(e.begin(), e.end());
  EXPECT_NEAR(top, shape_value(478, 480), 2e-6);
  const long keyed = std::count_if(e.begin(), e.end(), [](double v) { return v > 1e-7; });
  // The whole rise and the whole fall, with the top reached once.
  EXPECT_NEAR(double(keyed), 2 * 479 - 1, 2);
}

// Dots of 50 ms at 10 per second.
double dot_train(int64_t f, int)
{
  if ((f / 2400) % 2 == 1) return 0;
  return 8000 * std::sin(2 * M_PI * 3000.0 * double(f) / 48000.0);
}

TEST_F(CwTest, DotTrainSidebandsBeyondTwiceTheInverseRiseTimeAreFarDown)
{
  txcw.rise_time = 10000;
  init_cw_transmit();
  tx_double.source = dot_train;
  run_blocks(200);
  const std::vector<std::complex<double>> out = output();
  ASSERT_GT(out.size(), size_t(5000 + 16384));
  const std::vector<double> p = bin_powers(out, 5000, 16384);
  const double bin = 48000.0 / 16384;
  // An erfc edge has a Gaussian spectrum: beyond 2 / rise time the lines
  // are 35 dB below the carrier, beyond 4 / rise time 60 dB.
  double carrier = 0, beyond2 = 0, beyond4 = 0;
  for (int k = 0; k < 16384; k++) {
    double f = std::fabs((k < 8192 ? k : k - 16384) * bin);
    if (f < 20) carrier = std::max(carrier, p[size_t(k)]);
    if (f > 2 / 0.010) beyond2 = std::max(beyond2, p[size_t(k)]);
    if (f > 4 / 0.010) beyond4 = std::max(beyond4, p[size_t(k)]);
  }
  EXPECT_LT(10 * std::log10(beyond2 / carrier), -35.0);
  EXPECT_LT(10 * std::log10(beyond4 / carrier), -60.0);
}

TEST_F(CwTest, TransmitSwitchDrops16BlocksAfterTheQueueDrains)
{
  // Hand key down for blocks 30..39. The queue the switch sees: empty, or
  // four blocks of 128 frames still to play (the drain keeps pace).
  struct queue_case {
    double offset, queue;
    size_t last_on;
  } cases[] = {{1, 0, 54}, {0, 640, 58}};
  for (const queue_case& c : cases) {
    SCOPED_TRACE(c.queue);
    reset_tx_double();
    txcw.hand_key = 1;
    txcw.tone_key = 0;
    tx_double.drain_offset = c.offset;
    tx_double.queue = c.queue;
    tx_double.on_write = [](int n) { hand_key_down.store(n >= 29 && n < 39 ? 1 : 0); };
    init_cw_transmit();
    run_blocks(80);
    const std::vector<int>& on = tx_double.switch_on;
    ASSERT_GT(on.size(), size_t(70));
    EXPECT_EQ(on[29], 0);
    for (size_t n = 30; n <= c.last_on; n++) EXPECT_EQ(on[n], 1) << n;
    for (size_t n = c.last_on + 1; n < on.size(); n++) EXPECT_EQ(on[n], 0) << n;
    // The hand key also keys the carrier.
    const std::vector<double> e = envelope(output());
    EXPECT_GT(*std::max_element(e.begin(), e.end()), 0.99);
    hand_key_down.store(0);
    release_tx_resources();
  }
}

TEST_F(CwTest, RadarPulsesOf10msEvery250ms)
{
  mode_index.store(mode_radar);
  init_cw_transmit();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(key_decimation, 4);
  EXPECT_EQ(radar_interval_steps, 3000);
  EXPECT_EQ(radar_pulse_steps, 120);
  std::vector<float> entries;
  while (entries.size() < 6200) {
    input_block();
    int r = mic_key.read.load();
    const int w = mic_key.write.load();
    for (; r != w; r = (r + 1) & mic_key.mask) entries.push_back(mic_key.data[r]);
    mic_key.read.store(r);
  }
  for (size_t i = 0; i < 6200; i++) {
    const size_t in_period = (i + 3000 - 120) % 3000;
    EXPECT_EQ(entries[i], in_period < 120 ? 10.0f : 0.0f) << i;
  }
}

TEST_F(CwTest, StalledGeneratorLosesWholeBlocksNotTheKeyingRing)
{
  init_cw_transmit();
  key_from = 0;
  key_to = 1 << 30;
  tx_double.source = keyed_tone;
  // 16 entries per block, 256 in the ring: 15 blocks fit beside the
  // reader's slot.
  for (int i = 0; i < 20; i++) input_block();
  EXPECT_EQ(mic_key.drops.load(), 5);
  EXPECT_EQ(ring_fill(mic_key.write.load(), mic_key.read.load(), mic_key.mask), 15 * 16);
  generate_cw_output();
  EXPECT_EQ(mic_key.read.load(), mic_key.write.load());
  run_blocks(40);
  const std::vector<double> e = envelope(output());
  ASSERT_FALSE(e.empty());
  EXPECT_NEAR(e.back(), shape_value(478, 480), 2e-6);
}

// The same tone in 16-bit and in 32-bit containers, and with a second
// channel that keying must not look at.
int input_scale;
double scaled_tone(int64_t f, int channel)
{
  if (channel == 1) return (f % 2) ? 30000.0 * input_scale : -30000.0 * input_scale;
  return input_scale * 8000 * std::sin(2 * M_PI * 3000.0 * double(f) / 48000.0);
}

TEST_F(CwTest, KeyingLevelOfEachInputFormat)
{
  struct format_case {
    int channels, bytes;
    double relative;  // to 16-bit mono
  } cases[] = {{1, 2, 1}, {2, 2, 1}, {1, 4, 2}, {2, 4, 2}};
  double reference = 0;
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.channels * 10 + c.bytes);
    reset_tx_double();
    ui.tx_ad_channels = c.channels;
    ui.tx_ad_bytes = c.bytes;
    input_scale = c.bytes == 2 ? 1 : 65536;
    init_cw_transmit();
    tx_double.source = scaled_tone;
    for (int i = 0; i < 10; i++) input_block();
    // An entry of the last block: its group lies wholly inside the tone.
    const float level = mic_key.data[(mic_key.write.load() - 1) & mic_key.mask];
    if (reference == 0) reference = level;
    // 32-bit samples are scaled to about twice the 16-bit level.
    EXPECT_NEAR(level / reference, c.relative, 2e-3);
    // A 3 kHz tone of amplitude 8000 moves 4 x 8000 x 3000 / 48000 per
    // sample on the mean: 8 samples of it make 2.0.
    EXPECT_NEAR(level, 2.0 * c.relative, 0.1);
    release_tx_resources();
  }
}

TEST_F(CwTest, KeyingNeedsFourInputSamplesPerEntryOutsideRadar)
{
  struct rate_case {
    int mode, speed, error, decimation;
  } cases[] = {
      {mode_normal_cw, 8000, 1147, 0},
      {mode_normal_cw, 16000, 0, 4},
      {mode_normal_cw, 48000, 0, 8},
      {mode_radar, 8000, 0, 1},
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.speed);
    error_number.store(0);
    mode_index.store(c.mode);
    ui.tx_ad_speed = c.speed;
    init_cw_transmit();
    EXPECT_EQ(error_number.load(), c.error);
    EXPECT_EQ(tx_double.opens, c.error == 0 ? 1 : 0);
    if (c.error == 0) {
      EXPECT_EQ(key_decimation, c.decimation);
    }
    release_tx_resources();
    reset_tx_double();
  }
}

}  // namespace

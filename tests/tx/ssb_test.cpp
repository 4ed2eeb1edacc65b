// The SSB speech processor through the test double of the transmit sound
// operations, with a stereo D/A.
//
// Where a tone lands: the analysis stores j times the conjugate of the
// microphone's spectrum, and the chain goes back to time with transforms
// of the forward sense, so an audio tone of f Hz leaves at -f Hz in
// I + jQ: the lower sideband of the complex output (the upper one of
// Q + jI as the stereo frame carries it).
#include <algorithm>
#include <cmath>

#include "frame/ring.h"
#include "tests/tx/tx_fixture.h"

namespace {

double tone_a, tone_b, level_a, level_b;
double two_tones(int64_t f, int)
{
  const double t = double(f) / ui.tx_ad_speed;
  return level_a * std::sin(2 * M_PI * tone_a * t) + level_b * std::sin(2 * M_PI * tone_b * t);
}

// Power within +-width Hz of freq, out of a spectrum of n points.
double band_power(const std::vector<double>& p, double fs, double freq, double width)
{
  const int n = int(p.size());
  double s = 0;
  for (int k = 0; k < n; k++) {
    double f = (k < n / 2 ? k : k - n) * fs / n;
    if (std::fabs(f - freq) <= width) s += p[size_t(k)];
  }
  return s;
}

struct SsbTest : TxFixture {
  void SetUp() override
  {
    TxFixture::SetUp();
    mode_index.store(mode_ssb);
  }
  // Two tones through a fresh set-up; the spectrum of 16384 output samples
  // after the first half second.
  std::vector<double> run_tones(double a, double la, double b, double lb, int blocks)
  {
    tone_a = a, level_a = la, tone_b = b, level_b = lb;
    init_ssb_transmit();
    EXPECT_EQ(error_number.load(), 0);
    tx_double.source = two_tones;
    run_blocks(blocks);
    out = output();
    const size_t start = size_t(ui.tx_da_speed / 2);
    EXPECT_GT(out.size(), start + 16384);
    if (out.size() < start + 16384) return {};
    return bin_powers(out, start, 16384);
  }
  std::vector<std::complex<double>> out;
};

TEST_F(SsbTest, PassbandBinsAndShiftAt48000)
{
  init_ssb_transmit();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_FLOAT_EQ(mic_bin_width, 93.75f);
  EXPECT_EQ(passband_low_bin, 2);
  EXPECT_EQ(passband_high_bin, 27);
  EXPECT_EQ(speech_t, 12);
  EXPECT_EQ(speech_k0, 15);
  EXPECT_FLOAT_EQ(tx_fine_offset, 1406.25f);
}

TEST_F(SsbTest, TonesLandInTheLowerSidebandOfIPlusJQWithCarrierAndImageFarDown)
{
  struct tone_case {
    double a, b;
  } cases[] = {{1000, 0}, {700, 1900}};
  for (const tone_case& c : cases) {
    SCOPED_TRACE(c.a);
    reset_tx_double();
    const std::vector<double> p = run_tones(c.a, 8000, c.b, c.b > 0 ? 8000 : 0, 400);
    ASSERT_FALSE(p.empty());
    const double fs = ui.tx_da_speed;
    const double wanted = band_power(p, fs, -c.a, 15);
    EXPECT_LT(10 * std::log10(band_power(p, fs, c.a, 15) / wanted), -40.0);
    EXPECT_LT(10 * std::log10(band_power(p, fs, 0, 15) / wanted), -40.0);
    if (c.b > 0) {
      const double second = band_power(p, fs, -c.b, 15);
      EXPECT_NEAR(10 * std::log10(second / wanted), 0, 3.0);
      EXPECT_LT(10 * std::log10(band_power(p, fs, c.b, 15) / second), -40.0);
    }
    release_tx_resources();
  }
}

TEST_F(SsbTest, SweepFindsTheMinus6dBEdgesWithinABinOfTheSetEdges)
{
  // A probe tone beside a reference tone at mid band: the chain's level
  // controls act on both alike, so their ratio is the passband's response.
  const double reference = 1400;
  std::vector<std::pair<double, double>> response;
  init_ssb_transmit();
  ASSERT_EQ(error_number.load(), 0);
  const int segment_blocks = 48;  // 0.256 s
  std::vector<double> probes;
  for (double f = 50; f <= 500; f += 25) probes.push_back(f);
  for (double f = 2300; f <= 3000; f += 25) probes.push_back(f);
  tone_a = reference, level_a = 6000, level_b = 6000;
  tx_double.source = two_tones;
  std::vector<size_t> segment_end;
  tone_b = probes[0];
  run_blocks(100);
  for (double f : probes) {
    tone_b = f;
    run_blocks(segment_blocks);
    segment_end.push_back(output().size());
  }
  out = output();
  for (size_t i = 0; i < probes.size(); i++) {
    const size_t end = segment_end[i];
    ASSERT_GT(end, size_t(8192 + 4000));
    const std::vector<double> p = bin_powers(out, end - 8192 - 2000, 8192);
    const double wanted = band_power(p, 48000, -probes[i], 15);
    const double ratio = wanted / band_power(p, 48000, -reference, 15);
    response.emplace_back(probes[i], 10 * std::log10(ratio));
    // Inside the passband the probe, too, is in the lower sideband only.
    if (probes[i] >= 300 && probes[i] <= 2500) {
      EXPECT_LT(10 * std::log10(band_power(p, 48000, probes[i], 15) / wanted), -40.0) << probes[i];
    }
  }
  // The first probe above -6 dB from below, the last one above -6 dB.
  double low_edge = 0, high_edge = 0;
  for (auto [f, db] : response)
    if (f < 1000 && db > -6 && low_edge == 0) low_edge = f;
  for (auto [f, db] : response)
    if (f > 1000 && db > -6) high_edge = f;
  EXPECT_NEAR(low_edge, 200, 93.75) << "low edge";
  EXPECT_NEAR(high_edge, 2600, 93.75) << "high edge";
}

TEST_F(SsbTest, SteadyToneIsContinuousAcrossBlocksForEvenAndOddLowBins)
{
  // At 16000 Hz a bin is 62.5 Hz: 200 Hz is bin 3, 250 Hz bin 4.
  struct parity_case {
    int lowest, low_bin;
  } cases[] = {{200, 3}, {250, 4}};
  for (const parity_case& c : cases) {
    SCOPED_TRACE(c.lowest);
    reset_tx_double();
    ui.tx_ad_speed = 16000;
    ui.tx_da_speed = 16000;
    txssb.lowest_freq = c.lowest;
    init_ssb_transmit();
    ASSERT_EQ(passband_low_bin, c.low_bin);
    tone_a = 1000, level_a = 8000, level_b = 0;
    tx_double.source = two_tones;
    run_blocks(1000);
    out = output();
    ASSERT_GT(out.size(), size_t(8000 + 16384));
    const std::vector<double> p = bin_powers(out, 8000, 16384);
    const double tone = band_power(p, 16000, -1000, 10);
    double spur = 0;
    for (int k = 0; k < 16384; k++) {
      double f = (k < 8192 ? k : k - 16384) * 16000.0 / 16384;
      if (std::fabs(f + 1000) > 20) spur = std::max(spur, p[size_t(k)]);
    }
    // The clip gain follows each block's peak, which leaves lines at the
    // block rate near -39 dB; a block turned over would put them near 0 dB.
    EXPECT_LT(10 * std::log10(spur / tone), -30.0);
    release_tx_resources();
  }
}

TEST_F(SsbTest, OutputStaysWithinFullScaleWhenTheClipperIsDrivenHard)
{
  txssb.rf1_gain = 30;
  txssb.mic_gain = 40;
  run_tones(600, 20000, 1700, 12000, 400);
  double largest = 0;
  for (auto z : out) largest = std::max({largest, std::fabs(z.real()), std::fabs(z.imag())});
  EXPECT_GT(largest, 0.3);
  // The windows' scale, 1/1.62 for their mean of 1.633, leaves under 1 %.
  EXPECT_LE(largest, 1.01);
}

TEST_F(SsbTest, GatedSilenceAndOutputOffSendNothingNotEvenThePilot)
{
  ui.tx_pilot_tone_db = 40;
  struct quiet_case {
    double level;
    int on;
  } cases[] = {{0, 1}, {8000, 0}};
  for (const quiet_case& c : cases) {
    SCOPED_TRACE(c.on);
    reset_tx_double();
    tx_output_on.store(c.on);
    run_tones(1000, c.level, 0, 0, 200);
    ASSERT_GT(out.size(), size_t(1000));
    for (auto z : out) {
      ASSERT_EQ(z.real(), 0.0);
      ASSERT_EQ(z.imag(), 0.0);
    }
    release_tx_resources();
  }
}

TEST_F(SsbTest, RateControlHoldsTheTargetDelayWhenTheDrainIsOffByHalfAPercent)
{
  for (double offset : {-0.005, 0.005}) {
    SCOPED_TRACE(offset);
    reset_tx_double();
    tx_double.drain_offset = offset;
    tone_a = 1000, level_a = 8000, level_b = 0;
    init_ssb_transmit();
    tx_double.source = two_tones;
    // Each block the delay is measured from the rings and the queue the
    // double reports; every 200 blocks its mean is compared with the
    // target.
    // The correction is slow by design: 150 periods of 200 blocks.
    run_blocks(30000);
    EXPECT_LT(std::fabs(tx_delay_error), 0.1 * tx_target_delay);
    // The output then keeps pace with the drain.
    EXPECT_NEAR(tx_resample_ratio, 1 + offset, 0.001);
    release_tx_resources();
  }
}

// ---- mended faults ---------------------------------------------------------

TEST_F(SsbTest, TwoBinPassbandsOfEitherParityRun)
{
  // 3000 Hz is bin 32 (band end 0), 2950 Hz bin 31 (band end -1); the high
  // bin is raised to the low bin + 1. Both are valid processor files.
  for (int lowest : {3000, 2950}) {
    SCOPED_TRACE(lowest);
    reset_tx_double();
    txssb.lowest_freq = lowest;
    txssb.highest_freq = 1000;
    run_tones(3000, 8000, 0, 0, 200);
    EXPECT_EQ(passband_high_bin - passband_low_bin, 1);
    EXPECT_EQ(error_number.load(), 0);
    for (auto z : out) ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag()));
    release_tx_resources();
  }
}

TEST_F(SsbTest, MicrophoneBlockHoldsNothingOutsideThePassband)
{
  // Low bin odd, high bin even: 200 and 2500 Hz at 16000 Hz, bins 3 and 40.
  ui.tx_ad_speed = 16000;
  ui.tx_da_speed = 16000;
  txssb.lowest_freq = 200;
  txssb.highest_freq = 2500;
  tone_a = 800, level_a = 8000, tone_b = 2000, level_b = 8000;
  init_ssb_transmit();
  ASSERT_EQ(passband_low_bin, 3);
  ASSERT_EQ(passband_high_bin, 40);
  tx_double.source = two_tones;
  run_blocks(40);
  input_block();
  const float* z = tx_mic.fft + ((tx_mic.fft_write.load() - 2 * speech_size) & tx_mic.fft_mask);
  for (int j = speech_band_end + 1; j < speech_band_start; j++) {
    EXPECT_EQ(z[2 * j], 0.0f) << j;
    EXPECT_EQ(z[2 * j + 1], 0.0f) << j;
  }
}

TEST_F(SsbTest, WidePassbandWithASlowerDaKeepsTheAlcTransformWithinTheOutput)
{
  ui.tx_da_speed = 32000;
  txssb.lowest_freq = 50;
  txssb.highest_freq = 8000;
  run_tones(1000, 8000, 5000, 8000, 300);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_LE(alc_size, output_size);
  EXPECT_GT(out.size(), size_t(16000));
}

TEST_F(SsbTest, StalledConsumersLoseWholeBlocksNotTheRing)
{
  tone_a = 1000, level_a = 8000, level_b = 0;
  init_ssb_transmit();
  tx_double.source = two_tones;
  // The microphone spectrum ring: 20 blocks with no pass.
  for (int i = 0; i < 20; i++) input_block();
  EXPECT_GT(tx_mic.fft_drops.load(), 0);
  EXPECT_EQ(ring_fill(tx_mic.fft_write.load(), tx_mic.fft_read.load(), tx_mic.fft_mask),
            15 * 2 * speech_size);
  // The re-filtered ring: passes while the output queue stays full.
  {
    std::lock_guard<std::mutex> g(tx_double.lock);
    tx_double.queue = 1e9;
  }
  tx_double.drain_offset = -1;
  run_blocks(40);
  EXPECT_GT(tx_clip.fft_drops, 0);
  EXPECT_LE(ring_fill(tx_clip.fft_write, tx_clip.fft_read, tx_clip.fft_mask),
            tx_clip.fft_size - 2 * alc_size);
  // Once the queue drains the chain goes on from the newest data.
  {
    std::lock_guard<std::mutex> g(tx_double.lock);
    tx_double.queue = 0;
  }
  tx_double.drain_offset = 0;
  run_blocks(200);
  out = output();
  ASSERT_GT(out.size(), size_t(16384 + 2000));
  const std::vector<double> p = bin_powers(out, out.size() - 16384, 16384);
  EXPECT_LT(10 * std::log10(band_power(p, 48000, 1000, 15) / band_power(p, 48000, -1000, 15)), -40.0);
}

TEST_F(SsbTest, ResamplerNodeBeforeTheRingStartIsTheRingsEnd)
{
  init_ssb_transmit();
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_FLOAT_EQ(tx_resample_ratio, 1.0f);
  const int ring = alctimf_mask + 1;
  // A straight line through the ring's last sample and its first ones:
  // sample c holds (c, 2c), the last one (-1, -2).
  for (int c = 0; c < 16; c++) {
    alctimf[2 * c] = float(c);
    alctimf[2 * c + 1] = float(2 * c);
  }
  alctimf[ring - 2] = -1;
  alctimf[ring - 1] = -2;
  for (int i = 0; i < 64; i++) alc_mute[i] = 0;
  alc_apply_position = 16;
  tx_resample_position = float(ring) - 0.5f;
  tx_output_started = 1;
  tx_resample_count = 0;
  resample_tx_output();
  ASSERT_GT(tx_resample_count, 0);
  // Half a float position before sample 0: a quarter sample before it.
  EXPECT_NEAR(final_frame[alc_size], -0.25f, 1e-5);
  EXPECT_NEAR(final_frame[alc_size + 1], -0.5f, 1e-5);
}

}  // namespace

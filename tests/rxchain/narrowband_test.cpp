// The narrowband chain on a real receive block: the first mixer from
// synthetic first-FFT transforms, the third FFT and the baseband filter
// from a tone in timf3, detection by mode from baseband signals, and the
// output resampler's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/fonts/fonts.h"
#include "frame/run_cells.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_setup.h"
#include "morse/cw_acquisition.h"
#include "morse/cw_decoder.h"
#include "morse/cw_parts.h"
#include "rx_settings.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_mixer.h"
#include "rxchain/fm_detector.h"
#include "rxchain/output_resampler.h"
#include "rxchain/third_fft.h"
#include "tests/scratch_dir.h"

namespace {

constexpr double two_pi = 6.283185307179586;
using cplx = std::complex<double>;

struct NarrowbandFixture : ::testing::Test {
  scratch_dir scratch;  // the wide graph saves its file
  void SetUp() override
  {
    scratch.enter("tvk_narrow");
    kill_flag = 0;
    set_rx_test_settings();
    text_grid.advance = 8;
    text_grid.line_height = 12;
    genparm.first_fft_storage_time = 5;
    mode_index = mode_ssb;
    bfo_mode = 1;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    lay_out_wide_graph();
    set_bg_defaults();
    build();
  }
  // Two RF channels, the estimate starting at channel 1, and a noise-free
  // carrier mostly on channel 2 (0.3 of it on channel 1), `bins` third-FFT
  // bins above the centre; write_carrier adds n points of it.
  double carrier_phase = 0, carrier_bins = 0;
  void start_two_channel_carrier(double bins)
  {
    free_receive_buffers();
    set_rx_input(48000, 2, 0);
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    init_wide_graph();
    set_bg_defaults();
    build();
    pg = pol_graph_record{0, 0, 0, 0, 0, 2, pg_check_stamp, 0.0f, 1.0f, 0.0f, 0.0f};
    mix1_channel_freq[0] = 1000.0f;
    timf3_read_pos = timf3_write_pos = 0;
    bb_fir_pos = 0;
    carrier_phase = 0;
    carrier_bins = bins;
  }
  void write_carrier(int n)
  {
    int w = timf3_write_pos.load();
    for (int i = 0; i < n; i++) {
      timf3[w] = float(30 * std::cos(carrier_phase));
      timf3[w + 1] = float(-30 * std::sin(carrier_phase));
      timf3[w + 2] = float(100 * std::cos(carrier_phase));
      timf3[w + 3] = float(-100 * std::sin(carrier_phase));
      carrier_phase += two_pi * carrier_bins * fft3_bin_width / timf3_sampling_speed;
      w = (w + 4) & timf3_mask;
    }
    timf3_write_pos = w;
  }
  // Lays the chain out again from bg and genparm.
  void build()
  {
    mix2.size = -1;
    make_baseband_graph(0);
    ASSERT_EQ(error_number.load(), 0);
    ASSERT_GT(mix2.size, 0);
  }
  void TearDown() override
  {
    free_receive_buffers();
    mode_index = 0;
    bfo_mode = 1;
    coherent_mode = 0;
    det_channels = 1;
    output_shaping = 0;
    notch_count = 0;
    meter_avgnum = 0;
    bg = baseband_graph_record{};
    pg = pol_graph_record{0, 0, 0, 0, 0, 8, pg_check_stamp, 0.0f, 1.0f, 0.0f, 0.0f};
    for (int c = 0; c < max_mix1_channels; c++) mix1_channel_freq[c] = -1.0f;
    thread_command[THREAD_RXDA] = THRCMD_IDLE;
    snd[RXDA].framesize = 0;
    error_number = 0;
    scratch.leave();
  }

  // ---- timf3 and the third FFT -------------------------------------------
  // Writes n points of a tone (Hz from zero frequency, at the timf3 rate)
  // into channel 0 of timf3 from the write position; phase runs on.
  double t3_phase = 0;
  void write_timf3_tone(double hz, double amplitude, int n)
  {
    int w = timf3_write_pos.load();
    for (int i = 0; i < n; i++) {
      // The mixer's output turns negatively for a signal above the channel.
      timf3[w] = float(amplitude * std::cos(-t3_phase));
      timf3[w + 1] = float(amplitude * std::sin(-t3_phase));
      w = (w + rf_floats) & timf3_mask;
      t3_phase += two_pi * hz / timf3_sampling_speed;
    }
    timf3_write_pos = w;
  }
  // Feeds a tone through the third FFT and the baseband stage for blocks.
  void run_tone(double hz, double amplitude, int blocks)
  {
    mix1_channel_freq[0] = 1000.0f;
    timf3_read_pos = 0;
    timf3_write_pos = 0;
    bb_fir_pos = 0;  // as a narrowband restart leaves it
    t3_phase = 0;
    write_timf3_tone(hz, amplitude, fft3_size);
    for (int b = 0; b < blocks; b++) {
      fft3_transform_and_power();
      baseband_process();
      ASSERT_EQ(error_number.load(), 0);
      write_timf3_tone(hz, amplitude, fft3_new_points);
    }
  }
  // The last n samples before the baseband write position.
  std::vector<cplx> last_baseband(int n)
  {
    std::vector<cplx> v;
    int p = baseband_write_pos.load();
    for (int i = n; i > 0; i--) {
      const float* z = baseband + 2 * ((p - i) & baseband_mask);
      v.emplace_back(z[0], z[1]);
    }
    return v;
  }
};

// Mean phase step per sample of a complex signal.
double phase_step(const std::vector<cplx>& v)
{
  cplx s = 0;
  for (size_t i = 1; i < v.size(); i++) s += v[i] * std::conj(v[i - 1]);
  return std::arg(s);
}

double rms(const std::vector<cplx>& v)
{
  double s = 0;
  for (auto& z : v) s += std::norm(z);
  return std::sqrt(s / double(v.size()));
}

// Frequency of a real sequence from its zero crossings.
double crossing_frequency(const std::vector<double>& x, double rate)
{
  int n = 0, first = -1, last = -1;
  for (size_t i = 1; i < x.size(); i++)
    if ((x[i - 1] < 0) != (x[i] < 0)) {
      if (first < 0) first = int(i);
      last = int(i);
      n++;
    }
  if (n < 2) return 0;
  return 0.5 * (n - 1) * rate / double(last - first);
}

// ---- first mixer ------------------------------------------------------------

struct FirstMixer : NarrowbandFixture {
  // Transform t of the first FFT holds one bin b of a continuous tone.
  void write_fft1_tone(int t, int b)
  {
    float* tr = fft1 + fft1_read_pos.load();
    for (int i = 0; i < fft1_step; i++) tr[i] = 0;
    double ph = -two_pi * double(b) * double(t) * fft1_new_points / fft1_size;
    tr[2 * b] = float(1000 * std::cos(ph));
    tr[2 * b + 1] = float(1000 * std::sin(ph));
  }
  // Runs the fixed driver over `blocks` transforms with the tone in bin b.
  void mix_tone(int b, int blocks)
  {
    timf3_write_pos = 0;
    for (int t = 0; t < blocks; t++) {
      write_fft1_tone(t, b);
      mix1_fixed_from_fft1();
    }
  }
  std::vector<cplx> last_timf3(int ch, int n)
  {
    std::vector<cplx> v;
    const float* area = timf3 + int64_t(ch) * timf3_size;
    int p = timf3_write_pos.load();
    for (int i = n; i > 0; i--) {
      const float* z = area + ((p - rf_floats * i) & timf3_mask);
      v.emplace_back(z[0], z[1]);
    }
    return v;
  }
};

TEST_F(FirstMixer, EachChannelTakesItsOwnSignalAsAContinuousTone)
{
  genparm.first_mixer_no_of_channels = 2;
  const int b = fft1_size / 4;
  const float hz_per_bin = 1.0f / mix1_bins_per_hz;
  // Channel 0 sits 3 bins below the tone, channel 1 far away.
  mix1_channel_freq[0] = float(b - 3) * hz_per_bin;
  mix1_channel_freq[1] = float(b + mix1.size * 2) * hz_per_bin;
  mix1_bin[0] = mix1_bin[1] = -1;
  mix_tone(b, 12);
  int n = 2 * mix1.new_points;
  auto sig = last_timf3(0, n), other = last_timf3(1, n);
  // 3 bins above the channel: -2 pi 3 / N per output point.
  EXPECT_NEAR(phase_step(sig), -two_pi * 3 / mix1.size, 1e-3);
  double lo = 1e30, hi = 0;
  for (auto& z : sig) lo = std::min(lo, std::abs(z)), hi = std::max(hi, std::abs(z));
  EXPECT_GT(lo, 0.97 * hi) << "the blocks join without a step in level";
  EXPECT_LT(rms(other), 1e-3 * rms(sig));
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(FirstMixer, AChannelOutsideTheSelectableRangeGetsAZeroBlock)
{
  // Frequencies the range does not hold, NaN among them, never end the run.
  const float cases[] = {signal_freq_min.load() - 1.0f, signal_freq_max.load() + 1.0f, std::nanf("")};
  for (float f : cases) {
    SCOPED_TRACE(f);
    mix1_channel_freq[0] = float(fft1_size / 4) / mix1_bins_per_hz;
    mix1_bin[0] = -1;
    mix_tone(fft1_size / 4, 3);
    ASSERT_GT(rms(last_timf3(0, mix1.new_points)), 0.0);
    mix1_channel_freq[0] = f;
    int before = timf3_write_pos.load();
    write_fft1_tone(3, fft1_size / 4);
    mix1_fixed_from_fft1();
    EXPECT_EQ(timf3_write_pos.load(), (before + timf3_step) & timf3_mask);
    EXPECT_EQ(rms(last_timf3(0, timf3_step / rf_floats)), 0.0);
    EXPECT_EQ(error_number.load(), 0);
  }
}

TEST_F(FirstMixer, TheAfcTrackRewriteStaysInsideTheSelectableRange)
{
  // A track jumping far above the range end: the rewritten track moves
  // toward it in steps and never leaves the range, also while it slows.
  free_receive_buffers();
  genparm.enable_afc_spur_decode = 1;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_NE(afc_track, nullptr);
  lay_out_wide_graph();
  filter_bandwidth = 100;
  const int stored = fft1_stored;
  float top = signal_freq_max.load();
  for (int t = 0; t < stored; t++) {
    afc_track[t] = t < 2 ? top - 5.0f : top + 400.0f;
    afc_fq_step[t] = afc_fq_accel[t] = 0;
    afc_start_fq[t] = top - 5.0f;
  }
  fft1_read_no = 1;
  fft1_newest_no = stored - 1;
  mix1_bin[0] = -1;
  mix1_set_channel_frequency(afc_track[1], 0);
  mix1_afc_phase_step(0);
  // Every point the rewrite touched lies in the range; the rest of the
  // track is the AFC's own.
  int rewritten = 0;
  for (int t = 0; t < stored; t++) {
    if (afc_track[t] == top + 400.0f) continue;
    rewritten++;
    EXPECT_LE(afc_track[t], top) << t;
  }
  EXPECT_GT(rewritten, 4);
  EXPECT_NEAR(afc_fq_step[1], 3.0f, 1e-4) << "first step limited to 0.03 of the bandwidth";
}

TEST_F(FirstMixer, BinRoundingAndTheFirstBlockAfterANewFrequency)
{
  const float hz_per_bin = 1.0f / mix1_bins_per_hz;
  struct {
    float bins;
    int B;
  } cases[] = {{100.5f, 101}, {100.49f, 100}};
  for (auto c : cases) {
    mix1_bin[0] = 57;
    mix1_bin[0] = -1;
    ASSERT_EQ(mix1_set_channel_frequency(c.bins * hz_per_bin, 0), 1);
    EXPECT_EQ(mix1_bin[0], c.B);
    EXPECT_EQ(mix1_old_bin[0], c.B) << "no bin change seen in the first block";
    EXPECT_LE(std::fabs(mix1_phase_step[0]), float(two_pi * 0.5 / mix1.size) + 1e-6f);
  }
  EXPECT_EQ(mix1_set_channel_frequency(signal_freq_min.load(), 0), 1);
  EXPECT_EQ(mix1_set_channel_frequency(signal_freq_max.load(), 0), 1);
}

// ---- third FFT ----------------------------------------------------------------

TEST_F(NarrowbandFixture, TheThirdFftPowerPeaksAtTheTone)
{
  for (double bins : {7.0, -20.0}) {
    SCOPED_TRACE(bins);
    double hz = bins * fft3_bin_width;
    run_tone(hz, 100, 6);
    int best = 0;
    for (int i = 0; i < bg_points; i++)
      if (fft3_power_avg[i] > fft3_power_avg[best]) best = i;
    EXPECT_EQ(best + fft3_first_bin, fft3_size / 2 + int(bins));
    EXPECT_EQ(fft3_avg_count, 6);
    std::fill(fft3_power_ring, fft3_power_ring + bg.fft3_avgnum * bg_points, 0.0f);
    std::fill(fft3_power_avg, fft3_power_avg + bg_points, 0.0f);
    fft3_avg_count = 0;
  }
}

TEST_F(NarrowbandFixture, AWaterfallLineIsTenthsOfADecibelAndSilenceIsTheFloor)
{
  bg.waterfall_avgnum = 1;
  bg.pixels_per_point = 1;
  bbwf_scale = 1;
  std::fill(fft3_power_acc, fft3_power_acc + bg_points, 0.0f);
  fft3_power_acc[3] = 1000.0f;  // 30 dB
  int at = wf_write_index;
  make_baseband_waterfall_line();
  EXPECT_EQ(wf_picture[at + 3], 300);
  EXPECT_EQ(wf_picture[at + 4], -32767);
  EXPECT_EQ(fft3_power_acc[3], 0.0f);
  EXPECT_EQ(wf_write_index % bg_x_width, 0) << "lines stay whole";
}

// ---- baseband filter ------------------------------------------------------------

struct filter_case {
  const char* name;
  int fir_fft;
};

class BasebandFilter : public NarrowbandFixture, public ::testing::WithParamInterface<filter_case> {};

TEST_P(BasebandFilter, PassesInsideAndStopsOutside)
{
  bg.filter_fir_fft = GetParam().fir_fft;
  bg.filter_flat = 300;
  bg.filter_curved = 500;
  build();
  double pass_hz = 0.5 * flat_bins * fft3_bin_width;
  double stop_hz = (flat_bins + curved_bins * 2 + window_skirt + 4) * fft3_bin_width;
  ASSERT_LT(stop_hz, 0.5 * baseband_sampling_speed);
  run_tone(pass_hz, 100, 10);
  auto pass = last_baseband(mix2.new_points * 2);
  run_tone(stop_hz, 100, 10);
  auto stop = last_baseband(mix2.new_points * 2);
  EXPECT_LT(rms(stop), 0.01 * rms(pass));
  // The passed tone keeps its frequency at the baseband rate.
  EXPECT_NEAR(phase_step(pass), -two_pi * pass_hz / baseband_sampling_speed, 2e-3);
  double lo = 1e30, hi = 0;
  for (auto& z : pass) lo = std::min(lo, std::abs(z)), hi = std::max(hi, std::abs(z));
  EXPECT_GT(lo, 0.98 * hi);
}

INSTANTIATE_TEST_SUITE_P(Modes, BasebandFilter,
                         ::testing::Values(filter_case{"fft", 1}, filter_case{"fir", 2}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(NarrowbandFixture, FilterShapeAndBandwidth)
{
  bg.filter_flat = 10 * fft3_bin_width;
  bg.filter_curved = 0;
  build();
  // A rectangle of 2 flat - 1 bins.
  int ones = 0;
  for (int i = 0; i < fft3_size; i++) ones += baseband_filter[i] == 1.0f;
  EXPECT_EQ(ones, 2 * flat_bins - 1);
  EXPECT_EQ(filter_halfwidth, flat_bins);
  EXPECT_NEAR(filter_bandwidth, (2 * flat_bins) * fft3_bin_width, 3 * fft3_bin_width);
  EXPECT_LE(window_skirt_wide, fft3_size / 2 - 1);
  EXPECT_GE(window_skirt_wide, window_skirt);
}

TEST_F(NarrowbandFixture, TheThirdFftSizeFollowsTheBandwidthSetting)
{
  const float fs3 = timf3_sampling_speed;
  struct {
    int raw, want;
  } cases[] = {{1000, 1024}, {600, 512}, {5, 512}};  // 5 is doubled up to the 274 points of the graph
  for (auto c : cases) {
    SCOPED_TRACE(c.raw);
    bg.bandwidth = 2 * fs3 / (float(c.raw) + 0.5f);
    bg.fft3_avgnum = 1;
    build();
    EXPECT_EQ(fft3_size, c.want);
    EXPECT_GE(fft3_size, bg_points);
    EXPECT_FLOAT_EQ(bg.bandwidth, 1.9f * fs3 / float(fft3_size)) << "written back";
    EXPECT_GE(fft3_stored, 4);
    EXPECT_EQ(fft3_mask + 1, fft3_stored * fft3_slot_size);
  }
}

TEST_F(NarrowbandFixture, AWideFilterKeepsTheThirdFftRateAndANarrowOneDecimates)
{
  bg.filter_flat = 0.4f * timf3_sampling_speed;
  build();
  EXPECT_EQ(baseband_sampling_speed, timf3_sampling_speed);
  EXPECT_EQ(mix2.size, fft3_size);
  bg.filter_flat = 20;
  bg.filter_curved = 0;
  build();
  EXPECT_LT(baseband_sampling_speed, timf3_sampling_speed);
  EXPECT_EQ(mix2.size * timf3_sampling_speed, fft3_size * baseband_sampling_speed);
  EXPECT_GE(baseband_size, 8 * mix2.size);
}

TEST_F(NarrowbandFixture, WithTheSinSquaredWindowBlocksJoinByHalves)
{
  // The halves are added as they stand, so the baseband step must be half
  // the mixer: two points more let the noise of successive blocks add
  // out of step (about 2 dB of signal-to-noise lost).
  for (float flat : {300.0f, 100.0f}) {
    bg.filter_flat = flat;
    build();
    EXPECT_EQ(mix2.new_points, mix2.size / 2) << flat;
    EXPECT_EQ(fft3_new_points, fft3_size / 2) << flat;
  }
}

TEST_F(NarrowbandFixture, ANotchOverTheWholeFilterLeavesZerosAndABandwidth)
{
  // Position 0, width 999: every non-zero bin goes.
  notch_count = 1;
  notch_pos[1] = 0;
  notch_width[1] = 999;
  bg.filter_curved = 0;
  build();
  EXPECT_EQ(error_number.load(), 0);
  for (int i = 0; i < fft3_size; i++) ASSERT_EQ(filter_response[i], 0.0f) << i;
  EXPECT_GT(filter_bandwidth, 0.0f) << "from the filter without its notches";
  run_tone(0.2 * flat_bins * fft3_bin_width, 100, 4);
  EXPECT_EQ(rms(last_baseband(mix2.new_points)), 0.0);
}

TEST_F(NarrowbandFixture, MorseWidthLimitOnANarrowGraphKeepsTheFilterValid)
{
  genparm.enable_morse_decoding = 1;
  bg.filter_flat = 2000;
  bg.filter_curved = 3000;
  bg.xright = bg.xleft + 36 * 8;  // the narrowest graph the record accepts
  bg.pixels_per_point = 16;
  build();
  EXPECT_GE(flat_bins, 1);
  EXPECT_GE(curved_bins, 0);
  EXPECT_GT(bg.filter_flat, 0.0f);
  EXPECT_GT(filter_power_sum, 0.0f);
  EXPECT_TRUE(std::isfinite(dot_samples_estimate) && dot_samples_estimate > 0);
  EXPECT_TRUE(std::isfinite(peak_decay));
  genparm.enable_morse_decoding = 0;
}

TEST_F(NarrowbandFixture, TwoChannelsWithAFilterWiderThanTheGraphStayInsideTheSpectrum)
{
  free_receive_buffers();
  set_rx_input(48000, 2, 0);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  lay_out_wide_graph();
  set_bg_defaults();
  // A graph of few points and a filter reaching the output-rate limit.
  bg.xright = bg.xleft + 36 * 8;
  bg.filter_flat = 20000;
  build();
  ASSERT_GT(filter_halfwidth, bg_points / 2);
  // The average holds the shown bins only; bins beyond them read as 0.
  for (int i = 0; i < bg_points; i++) fft3_power_avg[2 * i] = float(i + 1);
  struct {
    int bin;
    float want;
  } bins[] = {{fft3_first_bin - 1, 0.0f},
              {fft3_first_bin, 1.0f},
              {fft3_first_bin + bg_points - 1, float(bg_points)},
              {fft3_first_bin + bg_points, 0.0f},
              {fft3_size / 2 + filter_halfwidth, 0.0f}};
  for (auto c : bins) EXPECT_EQ(averaged_power(c.bin), c.want) << c.bin;
  run_tone(0, 100, 4);  // reads every passband bin of the average
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_GT(rms(last_baseband(mix2.new_points)), 0.0);
}

TEST_F(NarrowbandFixture, ThePolarizationFollowsASignalOnTheSecondChannel)
{
  start_two_channel_carrier(3);
  write_carrier(fft3_size);
  int blocks = 0;
  for (; blocks < 5; blocks++) {
    fft3_transform_and_power();
    baseband_process();
    write_carrier(fft3_new_points);
  }
  EXPECT_EQ(pg.c1, 1.0f) << "fewer than six estimates change nothing";
  const float want = 0.3f / std::sqrt(1.09f);
  for (; blocks < 300 && std::fabs(pg.c1 - want) > 0.02f; blocks++) {
    fft3_transform_and_power();
    baseband_process();
    write_carrier(fft3_new_points);
  }
  EXPECT_NEAR(pg.c1, want, 0.02f);
  EXPECT_NEAR(pg.c1 * pg.c1 + pg.c2 * pg.c2 + pg.c3 * pg.c3, 1.0f, 1e-4f);
  EXPECT_EQ(error_number.load(), 0);
}

// In a call that moves the polarization estimate, the carrier is made from
// the same combined points as the baseband, those of the vector the call
// began with: the same call with the estimate held gives the same blocks.
TEST_F(NarrowbandFixture, ACallThatMovesThePolarizationMakesCarrierAndBasebandWithOneVector)
{
  // Half a bin off the centre: the carrier filter takes it.
  start_two_channel_carrier(0.5);
  ASSERT_EQ(bg.filter_fir_fft, 1) << "the transform form of the filter";
  const size_t ring = size_t(2 * baseband_size);
  struct snapshot {
    std::vector<float> bb, orth, carrier, amplitude;
    int write_pos, fft3_pos, fir_pos, history;
    pol_graph_record pol;
  };
  auto take = [&] {
    return snapshot{std::vector<float>(baseband, baseband + ring),
                    std::vector<float>(baseband_orth, baseband_orth + ring),
                    std::vector<float>(baseband_carrier, baseband_carrier + ring),
                    std::vector<float>(carrier_amplitude, carrier_amplitude + baseband_size),
                    baseband_write_pos.load(),
                    fft3_read_pos.load(),
                    bb_fir_pos,
                    pol_history_count,
                    pg};
  };
  auto put_back = [&](const snapshot& v) {
    std::copy(v.bb.begin(), v.bb.end(), baseband);
    std::copy(v.orth.begin(), v.orth.end(), baseband_orth);
    std::copy(v.carrier.begin(), v.carrier.end(), baseband_carrier);
    std::copy(v.amplitude.begin(), v.amplitude.end(), carrier_amplitude);
    baseband_write_pos = v.write_pos;
    fft3_read_pos = v.fft3_pos;
    bb_fir_pos = v.fir_pos;
    pol_history_count = v.history;
    pg = v.pol;
  };
  write_carrier(fft3_size);
  bool moved = false;
  for (int blocks = 0; blocks < 300 && !moved; blocks++) {
    fft3_transform_and_power();
    const snapshot before = take();
    baseband_process();
    moved = pg.c1 != before.pol.c1 || pg.c2 != before.pol.c2 || pg.c3 != before.pol.c3;
    if (moved) {
      const snapshot adapted = take();
      put_back(before);
      pg.adapt = 1;  // the same call with the estimate held
      baseband_process();
      pg.adapt = 0;
      // The detection keeps each sample's carrier amplitude.
      double carrier_diff = 0, carrier_size = 0, bb_diff = 0;
      for (int j = 0; j < mix2.new_points; j++) {
        const int k = (before.write_pos + j) & baseband_mask;
        carrier_diff = std::max(carrier_diff, double(std::fabs(adapted.amplitude[size_t(k)] - carrier_amplitude[k])));
        carrier_size = std::max(carrier_size, double(carrier_amplitude[k]));
        for (int e = 0; e < 2; e++)
          bb_diff = std::max(bb_diff, double(std::fabs(adapted.bb[size_t(2 * k + e)] - baseband[2 * k + e])));
      }
      ASSERT_GT(carrier_size, 0.0);
      EXPECT_LE(carrier_diff, 1e-5 * carrier_size) << "the carrier took the moved vector";
      EXPECT_EQ(bb_diff, 0.0);
    }
    write_carrier(fft3_new_points);
  }
  EXPECT_TRUE(moved) << "the estimate never moved";
  EXPECT_EQ(error_number.load(), 0);
}

// ---- detection --------------------------------------------------------------------

struct Detection : NarrowbandFixture {
  // Writes blocks of a baseband signal s(k) into the baseband and carrier
  // rings and runs the detection of each.
  template <typename F>
  void detect(F s, int blocks)
  {
    int k = 0;
    for (int b = 0; b < blocks; b++) {
      int p = baseband_write_pos.load();
      for (int i = 0; i < mix2.new_points; i++, k++) {
        cplx z = s(k);
        float* d = baseband + 2 * ((p + i) & baseband_mask);
        float* c = baseband_carrier + 2 * ((p + i) & baseband_mask);
        d[0] = c[0] = float(z.real());
        d[1] = c[1] = float(z.imag());
      }
      ASSERT_EQ(detect_baseband_block(), 1);
      baseband_write_pos = (p + mix2.new_points) & baseband_mask;
    }
  }
  std::vector<double> output_re(int n)
  {
    std::vector<double> v;
    int p = baseband_write_pos.load();
    for (int i = n; i > 0; i--) v.push_back(detector_output[2 * ((p - i) & baseband_mask)]);
    return v;
  }
};

TEST_F(Detection, AmGivesTheModulationAndFmTheModulatingTone)
{
  const double fs = baseband_sampling_speed, fm = fs / 40;
  struct mode_case {
    int mode;
    const char* name;
  } modes[] = {{mode_am, "AM"}, {mode_fm, "FM"}};
  for (auto m : modes) {
    SCOPED_TRACE(m.name);
    mode_index = m.mode;
    bfo_mode = 0;
    bg = baseband_graph_record{};
    set_bg_defaults();
    build();
    double dev = fs / 20, phase = 0;
    auto signal = [&](int k) {
      if (m.mode == mode_am) return std::polar(1000.0 * (1 + 0.5 * std::sin(two_pi * fm * k / fs)), 0.3);
      phase += two_pi * dev * std::sin(two_pi * fm * k / fs) / fs;
      return std::polar(1000.0, phase);
    };
    detect(signal, 60);
    auto out = output_re(8 * int(fs / fm));
    EXPECT_NEAR(crossing_frequency(out, fs), fm, 0.03 * fm);
    double peak = 0;
    for (double v : out) peak = std::max(peak, std::fabs(v));
    if (m.mode == mode_am)
      EXPECT_NEAR(peak, 500.0, 50.0) << "the envelope less its mean";
    else
      EXPECT_NEAR(peak, two_pi * dev / fs, 0.1 * two_pi * dev / fs) << "phase step per sample";
  }
}

// A carrier a steady fs/16 off the channel's centre turns its phase by
// 2 pi / 16 every sample: the FM detector gives that step whether it
// takes the phase straight (FM mode 0) or from a short transform (modes
// 1 to 3), smoothed (an FM factor other than 10) or not; below the centre
// the step is negative.
TEST_F(Detection, FmGivesTheCarriersPhaseStepInEveryModeAndSmoothing)
{
  struct fm_case {
    int fm_mode, fm_factor;
  } cases[] = {{0, 10}, {0, 50}, {1, 10}, {1, 50}, {2, 200}, {3, 999}};
  for (const fm_case& c : cases) {
    for (int sign : {1, -1}) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << c.fm_mode << " factor " << c.fm_factor << " sign " << sign);
      mode_index = mode_fm;
      bfo_mode = 0;
      bg = baseband_graph_record{};
      set_bg_defaults();
      bg.fm_mode = c.fm_mode;
      bg.fm_factor = c.fm_factor;
      build();
      ASSERT_EQ(fm_window_n, c.fm_mode == 0 ? 0 : c.fm_mode + 2);
      if (c.fm_factor != 10) {
        ASSERT_NE(fm_phase_ring, nullptr);
      }
      const double step = sign * two_pi / 16;
      detect([step](int k) { return std::polar(1000.0, step * k); }, 40);
      // The newest samples, well after the smoothing has filled.
      for (double v : output_re(64)) EXPECT_NEAR(v, step, 1e-3);
    }
  }
}

// Coherent detection of a signal A e^(i theta) against a carrier 0.5
// e^(i (theta - phi)) of the same frequency: mode 1 passes the signal and,
// on the second channel, the carrier itself; mode 2 gives the parts in
// phase (A cos phi) and in quadrature (A sin phi) with the carrier, one a
// channel; mode 3 the in-phase part where it is positive, else nothing.
TEST_F(Detection, CoherentModesGiveTheSignalRelativeToItsCarrier)
{
  const double A = 300, w = two_pi / 37;
  struct coherent_case {
    int mode, channels;
    double phi;
  } cases[] = {{1, 2, 0.6}, {2, 2, 0.6}, {2, 2, 2.5}, {3, 1, 0.6}, {3, 1, 2.5}};
  for (const coherent_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " phi " << c.phi);
    mode_index = mode_ssb;
    bfo_mode = 1;
    bg = baseband_graph_record{};
    set_bg_defaults();
    det_channels = c.channels;
    coherent_mode = c.mode;
    build();
    ASSERT_EQ(coherent_mode, c.mode);
    ASSERT_EQ(det_channels, c.channels);
    int k = 0, p = 0;
    for (int b = 0; b < 4; b++) {
      p = baseband_write_pos.load();
      for (int i = 0; i < mix2.new_points; i++, k++) {
        const cplx z = std::polar(A, w * k), carrier = std::polar(0.5, w * k - c.phi);
        float* d = baseband + 2 * ((p + i) & baseband_mask);
        float* e = baseband_carrier + 2 * ((p + i) & baseband_mask);
        d[0] = float(z.real());
        d[1] = float(z.imag());
        e[0] = float(carrier.real());
        e[1] = float(carrier.imag());
      }
      ASSERT_EQ(detect_baseband_block(), 1);
      baseband_write_pos = (p + mix2.new_points) & baseband_mask;
    }
    // The last block's samples, k0 the first of them.
    const int k0 = k - mix2.new_points;
    for (int i = 0; i < mix2.new_points; i++) {
      const float* o = detector_output + 2 * int64_t(c.channels) * ((p + i) & baseband_mask);
      const cplx z = std::polar(A, w * (k0 + i)), carrier = std::polar(0.5, w * (k0 + i) - c.phi);
      if (c.mode == 1) {
        EXPECT_NEAR(o[0], z.real(), 1e-3 * A);
        EXPECT_NEAR(o[1], z.imag(), 1e-3 * A);
        EXPECT_NEAR(o[2], carrier.real(), 1e-4);
        EXPECT_NEAR(o[3], carrier.imag(), 1e-4);
      } else if (c.mode == 2) {
        EXPECT_NEAR(o[0], A * std::cos(c.phi), 1e-3 * A);
        EXPECT_NEAR(o[2], A * std::sin(c.phi), 1e-3 * A);
      } else {
        EXPECT_NEAR(o[0], std::max(A * std::cos(c.phi), 0.0), 1e-3 * A);
      }
    }
  }
}

// The AGC on a steady carrier of amplitude A: the level it follows is a
// quarter of the carrier's power, and the gain the output divides by
// settles at the square root of that, A / 2.
TEST_F(Detection, TheAgcLevelIsAQuarterOfThePowerAndTheGainItsRoot)
{
  bg = baseband_graph_record{};
  set_bg_defaults();
  bg.agc_flag = 1;
  build();
  ASSERT_NE(agc_gain, nullptr);
  ASSERT_NE(agc_level, nullptr);
  reset_agc_state();
  for (double a : {100.0, 1000.0}) {
    SCOPED_TRACE(a);
    detect([a](int) { return cplx(a, 0); }, 200);
    const int p = baseband_write_pos.load();
    // Samples the level pass has finished with: a block back.
    const int k = (p - 2 * mix2.new_points) & baseband_mask;
    EXPECT_NEAR(agc_level[k], a * a / 4, 1e-3 * a * a);
    EXPECT_NEAR(agc_gain[k], a / 2, 1e-2 * a);
  }
  bg.agc_flag = 0;
}

TEST_F(Detection, TheSmeterFollowsTheCarrierInDecibels)
{
  meter_avgnum = 16;
  narrowband_state = 0;
  // The power itself: the layout's power scale set to 1.
  const float saved_scale = smeter_scale;
  smeter_scale = 1;
  double mean[2];
  for (int i = 0; i < 2; i++) {
    double a = i == 0 ? 10.0 : 100.0;
    detect([a](int) { return cplx(a, 0); }, 4);
    mean[i] = meter_mean[(meter_index - 1) & meter_mask];
  }
  // 20 dB of carrier: 2 in log10 of power.
  EXPECT_NEAR(mean[1] - mean[0], 2.0, 0.01);
  EXPECT_NEAR(mean[1], 4.0, 0.01);
  EXPECT_GT(meter_fill, 0);
  narrowband_state = -1;
  smeter_scale = saved_scale;
}

// With the second FFT the selectivity weight of the signal's bin is taken
// out of the meter when the backward transform has 16-bit precision
// (whatever its version): a weight of 0.5 reads 20 log10(2) dB low
// without the correction.
TEST_F(Detection, TheSmeterTakesOutTheWeightOfA16BitBackwardTransform)
{
  const struct {
    int back_float, back_mmx;
    bool corrected;
  } cases[] = {{0, 1, true}, {0, 0, true}, {1, 0, false}, {1, 1, false}};
  const int saved_second = genparm.enable_second_fft, saved_fft2 = fft2_size;
  const int saved_float = fft1back_float, saved_mmx = fft1back_mmx;
  const float saved_bins = mix1_bins_per_hz;
  float* const saved_weight = sellim_weight;
  std::vector<float> weight(size_t(fft1_size), 1.0f);
  meter_avgnum = 16;
  narrowband_state = 0;
  detect([](int) { return cplx(100.0, 0); }, 4);
  const double plain = meter_mean[(meter_index - 1) & meter_mask];
  for (const auto& c : cases) {
    genparm.enable_second_fft = 1;
    fft2_size = fft1_size;
    fft1back_float = c.back_float;
    fft1back_mmx = c.back_mmx;
    mix1_bins_per_hz = 0.01f;
    mix1_channel_freq[0] = 1000.0f;  // bin 10
    weight[10] = 0.5f;
    sellim_weight = weight.data();
    detect([](int) { return cplx(100.0, 0); }, 4);
    const double m = meter_mean[(meter_index - 1) & meter_mask];
    EXPECT_NEAR(m - plain, c.corrected ? 2 * std::log10(2.0) : 0.0, 0.01)
        << "float " << c.back_float << " mmx " << c.back_mmx;
    genparm.enable_second_fft = saved_second;
    fft2_size = saved_fft2;
    fft1back_float = saved_float;
    fft1back_mmx = saved_mmx;
    mix1_bins_per_hz = saved_bins;
    sellim_weight = saved_weight;
    mix1_channel_freq[0] = -1.0f;
  }
  narrowband_state = -1;
}

// AGC flag 2 holds the peaks of the coherent components (re less the
// carrier amplitude, im) in two floats per sample; with Morse decoding on
// too, the power hold must not write into that ring. A pure carrier
// leaves no coherent residual: both holds stay at nothing.
TEST_F(Detection, TheCoherentPeakHoldsOfAgcFlag2AreTheirOwnWithMorseDecoding)
{
  for (int morse : {0, 1}) {
    SCOPED_TRACE(morse ? "Morse decoding" : "no Morse decoding");
    genparm.enable_morse_decoding = morse;
    bg.agc_flag = 2;
    build();
    fft3_avg_count = 1;  // the decoder's stage waits for an averaged spectrum
    reset_coherent_processing();
    ASSERT_NE(agc_peak, nullptr);
    detect([](int) { return cplx(100.0, 0); }, 4);
    ASSERT_EQ(error_number.load(), 0);
    const int p = baseband_write_pos.load();
    float largest = 0;
    for (int i = 1; i <= mix2.new_points; i++) {
      const int k = (p - i) & baseband_mask;
      largest = std::max({largest, agc_peak[2 * k], agc_peak[2 * k + 1]});
    }
    EXPECT_LT(largest, 1e-3f * 100 * 100);
  }
  genparm.enable_morse_decoding = 0;
  bg.agc_flag = 0;
  fft3_avg_count = 0;
  keying_spectrum_count = 0;
  keying_spectrum_factor = 0;
  region_start = 0;
}

TEST_F(Detection, AnUnknownCoherentModeIsAnInternalError)
{
  coherent_mode = 7;
  int p = baseband_write_pos.load();
  EXPECT_EQ(detect_baseband_block(), 0);
  EXPECT_EQ(error_number.load(), 82615);
  EXPECT_EQ(baseband_write_pos.load(), p);
}

// ---- the Morse decoder's arrays and keying spectrum ------------------------------

struct MorseBaseband : NarrowbandFixture {
  void SetUp() override
  {
    NarrowbandFixture::SetUp();
    genparm.enable_morse_decoding = 1;
    build();
    fft3_avg_count = 1;  // the stage waits for an averaged spectrum
    reset_coherent_processing();
  }
  void TearDown() override
  {
    genparm.enable_morse_decoding = 0;
    fft3_avg_count = 0;
    keying_spectrum_count = 0;
    keying_spectrum_factor = 0;
    region_start = 0;
    NarrowbandFixture::TearDown();
  }
  // A carrier keyed on and off for `dot` samples each in the baseband and
  // wide rings, turned by `turn` from the steady carrier that the carrier
  // filter gives, run through the detection block by block.
  long sample = 0;
  void key(int dot, int blocks, double turn = 0)
  {
    auto put = [](float* ring, int k, cplx z) {
      float* d = ring + 2 * (k & baseband_mask);
      d[0] = float(z.real());
      d[1] = float(z.imag());
    };
    for (int b = 0; b < blocks; b++) {
      int p = baseband_write_pos.load();
      for (int i = 0; i < mix2.new_points; i++, sample++) {
        cplx z = (sample / dot) % 2 == 0 ? std::polar(1e8, 0.7 + turn) : cplx(0);
        put(baseband, p + i, z);
        put(baseband_wide, p + i, z);
        put(baseband_carrier, p + i, std::polar(1e8, 0.7));
      }
      ASSERT_EQ(detect_baseband_block(), 1);
      ASSERT_EQ(error_number.load(), 0);
      baseband_write_pos = (p + mix2.new_points) & baseband_mask;
    }
  }
  int strongest_bin_above(int first)
  {
    int m = first;
    for (int b = first; b < keying_spectrum_size; b++)
      if (keying_spectrum[b] > keying_spectrum[m]) m = b;
    return m;
  }
};

// Ids registered in the baseband block, in order.
std::vector<int> baseband_ids()
{
  std::vector<int> ids;
  for (const memalloc_entry* e = baseband_block.table; e->size != -1; e++) ids.push_back(e->id);
  return ids;
}

const memalloc_entry* baseband_entry(int id)
{
  for (const memalloc_entry* e = baseband_block.table; e->size != -1; e++)
    if (e->id == id) return e;
  return nullptr;
}

TEST_F(NarrowbandFixture, TheDecoderArraysExistOnlyWithMorseDecoding)
{
  const std::vector<int> always = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 17, 171, 172, 173};
  const std::vector<int> morse = {27, 19, 21, 215, 225, 23, 24, 25, 26, 28, 29, 281, 282, 283, 30, 31};
  struct {
    int morse, agc;
    std::vector<int> extra;
  } cases[] = {{0, 0, {}}, {0, 1, {18, 14, 15}}, {1, 0, {14, 15}}, {1, 2, {18, 14, 15}}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Morse " << c.morse << ", AGC flag " << c.agc);
    genparm.enable_morse_decoding = c.morse;
    bg.agc_flag = c.agc;
    build();
    std::vector<int> want = always;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    if (c.morse) want.insert(want.end(), morse.begin(), morse.end());
    // Registered in the block's own order, present or absent as a whole.
    EXPECT_EQ(baseband_ids(), want);
    const void* arrays[] = {keying_runs, match_waveform, dash_template,    dot_waveform, trace_det,
                            trace_env,   keying_window,  keying_transform, morse_work,   morse_ring,
                            trace_sh1,   trace_sh2,      baseband_wide,    cw_parts,     keying_spectrum};
    for (const void* a : arrays) EXPECT_EQ(a != nullptr, c.morse != 0);
    if (!c.morse) continue;
    const int B = baseband_size, M = mix2.size, W = int(14 * dot_samples_estimate);
    struct {
      int id;
      int64_t bytes;
    } sizes[] = {{27, 4 * int64_t(B)},  // 32-bit run counts
                 {21, 8 * int64_t(W)},
                 {215, 8 * int64_t(W)},
                 {225, 4 * int64_t(W)},
                 {26, 4 * int64_t(M)},
                 {28, 8 * int64_t(B)},
                 {30, 36 * int64_t(int(B * 0.25f / dot_samples_estimate))},
                 {31, 4 * int64_t(keying_spectrum_size)}};
    for (auto s : sizes) {
      const memalloc_entry* e = baseband_entry(s.id);
      ASSERT_NE(e, nullptr) << s.id;
      EXPECT_EQ(e->size, (s.bytes + 15) / 16 * 16) << s.id;
    }
    EXPECT_EQ(keying_spectrum_size, std::min(int(M / dot_samples_estimate), M / 2));
    // Cleared as the decoder expects them: parts never filled, a key-up
    // run of one dot everywhere, an empty spectrum.
    ASSERT_GT(cw_parts_capacity, 0);
    for (int i = 0; i < cw_parts_capacity; i++) {
      ASSERT_EQ(cw_parts[i].unk, 255) << i;
      ASSERT_EQ(cw_parts[i].tmp, -1.0f) << i;
    }
    for (int i = 0; i < B; i++) ASSERT_EQ(keying_runs[i], -int(dot_samples_estimate)) << i;
    // A stretch of the decoder's rings is cleared, the rest kept.
    float* rings[] = {morse_ring, trace_sh1, trace_sh2, trace_det, trace_env, baseband_wide};
    for (float* ring : rings) std::fill(ring, ring + 2 * B, 1.0f);
    std::fill(keying_runs, keying_runs + B, int32_t(7));
    clear_baseband_rings(10, 20);
    for (float* ring : rings)
      for (int i = 0; i < 2 * B; i++) ASSERT_EQ(ring[i], i >= 20 && i < 60 ? 0.0f : 1.0f) << i;
    for (int i = 0; i < B; i++) ASSERT_EQ(keying_runs[i], -int(dot_samples_estimate)) << i;
    for (int b = 0; b < keying_spectrum_size; b++) ASSERT_EQ(keying_spectrum[b], 0.0f) << b;
    EXPECT_EQ(cw_lookback_limit, B / 8 * 7);
  }
  genparm.enable_morse_decoding = 0;
}

TEST_F(MorseBaseband, TheResetAveragesOverAboutSixHundredBinsOfUpdates)
{
  std::vector<float> spectrum(700, 1.0f);
  float* kept = keying_spectrum;
  const int kept_size = keying_spectrum_size;
  keying_spectrum = spectrum.data();
  struct {
    int bins;
    float factor;
  } cases[] = {{18, std::pow(0.25f, 1.0f / 33)}, {600, 0.25f}, {601, 0.0f}};
  for (auto c : cases) {
    keying_spectrum_size = c.bins;
    keying_spectrum_count = 5;
    reset_coherent_processing();
    EXPECT_FLOAT_EQ(keying_spectrum_factor, c.factor) << c.bins;
    EXPECT_EQ(keying_spectrum_count, 0);
    EXPECT_EQ(spectrum[c.bins - 1], 0.0f) << c.bins;
    EXPECT_EQ(region_start, baseband_write_pos.load());
  }
  keying_spectrum = kept;
  keying_spectrum_size = kept_size;
}

TEST_F(MorseBaseband, AKeyedCarrierPeaksAtTheDotAlternationBin)
{
  const int N = mix2.size;
  ASSERT_GE(keying_spectrum_size, 16);
  // Two dot rates whose alternation falls on a whole bin: N / (2 dot).
  for (int bin : {4, 8}) {
    SCOPED_TRACE(bin);
    const int dot = N / (2 * bin);
    reset_coherent_processing();
    sample = 0;
    key(dot, 3 * N / mix2.new_points + 8);
    ASSERT_GT(keying_spectrum_count, 4);
    EXPECT_EQ(strongest_bin_above(2), bin);
    EXPECT_GT(keying_spectrum[bin], 10 * keying_spectrum[bin + 2]);
    // Keying in quadrature with the carrier is not keying of the carrier.
    const float in_phase = keying_spectrum[bin];
    reset_coherent_processing();
    key(dot, 3 * N / mix2.new_points + 8, two_pi / 4);
    ASSERT_GT(keying_spectrum_count, 4);
    EXPECT_LT(keying_spectrum[bin], 1e-6f * in_phase);
  }
}

TEST_F(MorseBaseband, TheSpectrumIsTakenOnlyInsideTheDecodersRegion)
{
  const int N = mix2.size, M2 = mix2.new_points, B = baseband_size;
  // Right after the reset the span reaches back before the region.
  key(N / 8, 1);
  EXPECT_EQ(keying_spectrum_count, 0);
  key(N / 8, N / M2 + 2);
  ASSERT_GT(keying_spectrum_count, 0);
  // The span of the next block starts d samples after region_start.
  struct {
    int d;
    bool taken;
  } cases[] = {{0, true}, {cw_lookback_limit - 1, true}, {cw_lookback_limit, false}, {B - 1, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.d);
    const int s0 = (baseband_write_pos.load() + M2 - N - 1) & baseband_mask;
    region_start = (s0 - c.d) & baseband_mask;
    const int count = keying_spectrum_count;
    const int requests = screen_request[redraw_colour_strip].load();
    std::vector<float> before(keying_spectrum, keying_spectrum + keying_spectrum_size);
    key(N / 8, 1);
    std::vector<float> after(keying_spectrum, keying_spectrum + keying_spectrum_size);
    EXPECT_EQ(keying_spectrum_count, count + (c.taken ? 1 : 0));
    EXPECT_EQ(screen_request[redraw_colour_strip].load(), requests + (c.taken ? 1 : 0));
    EXPECT_EQ(after != before, c.taken);
  }
}

// ---- output resampler ------------------------------------------------------------

struct Resampler : NarrowbandFixture {
  void SetUp() override
  {
    NarrowbandFixture::SetUp();
    rx_da_bytes = 2;
    rx_da_channels = 1;
    snd[RXDA].framesize = 2;
    thread_command[THREAD_RXDA] = THRCMD_RUN;
    output_base = 0;
    rx_output_write_pos = 0;
    rx_output_read_pos = 0;
    output_ratio = float(genparm.output_sampling_speed / baseband_sampling_speed);
    output_ratio_next = output_ratio.load();
    bfo_phasor_re = 1;
    bfo_phasor_im = 0;
  }
  // Fills the detector output with s(k) and resamples.
  template <typename F>
  std::vector<double> resample(F s)
  {
    for (int k = 0; k < baseband_size; k++) {
      cplx z = s(k);
      detector_output[2 * k] = float(z.real());
      detector_output[2 * k + 1] = float(z.imag());
    }
    baseband_write_pos = baseband_size - 1;
    resample_to_output();
    std::vector<double> v;
    const int16_t* r = reinterpret_cast<const int16_t*>(rx_output_ring);
    for (int i = 0; i < rx_output_write_pos.load() / 2; i++) v.push_back(r[i]);
    return v;
  }
};

TEST_F(Resampler, ACarrierAtZeroComesOutAsTheBfoTone)
{
  output_gain_factor = 1;
  bg.bfo_freq = 700;
  set_bfo();
  auto out = resample([](int) { return cplx(1000, 0); });
  ASSERT_GT(out.size(), 1000u);
  EXPECT_NEAR(crossing_frequency(out, genparm.output_sampling_speed), 700.0, 7.0);
}

// Ndsp stores a new output divisor a moment before it makes the BFO step
// for it; a call of the output thread in between keeps the pair it had,
// so the tone stays where it was instead of halving.
TEST_F(Resampler, ANewDivisorWaitsForItsBfoStep)
{
  output_gain_factor = 1;
  bg.bfo_freq = 700;
  set_bfo();
  ASSERT_EQ(read_bfo_step().divisor, 1);
  output_divisor = 2;
  auto out = resample([](int) { return cplx(1000, 0); });
  output_divisor = 1;
  ASSERT_GT(out.size(), 1000u);
  EXPECT_NEAR(crossing_frequency(out, genparm.output_sampling_speed), 700.0, 7.0);
}

TEST_F(Resampler, ABasebandToneKeepsItsFrequencyAtTheOutputRate)
{
  // At 48 kHz every second frame is interpolated between resampler steps.
  for (int rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    genparm.output_sampling_speed = rate;
    build();
    output_ratio = float(rate / baseband_sampling_speed);
    output_ratio_next = output_ratio.load();
    rx_output_write_pos = rx_output_read_pos = 0;
    output_base = 0;
    EXPECT_EQ(output_divisor, rate == 48000 ? 2 : 1);
    output_gain_factor = 1;
    bfo_mode = 0;
    set_bfo();
    const double f = baseband_sampling_speed / 16;
    auto out =
        resample([&](int k) { return cplx(1000 * std::cos(two_pi * f * k / baseband_sampling_speed), 0); });
    ASSERT_GT(out.size(), 1000u);
    EXPECT_NEAR(crossing_frequency(out, rate), f, 0.01 * f);
    // About half the ring: frames at the output rate for its duration.
    EXPECT_GE(rx_output_write_pos.load(), rx_output_size / 2 - 16);
  }
  genparm.output_sampling_speed = 8000;
}

TEST_F(Resampler, LevelShapingLimitsExpandsAndKeepsSilence)
{
  float level;
  struct shaping_case {
    const char* name;
    int shaping, exponent;
    float re, want;
  } cases[] = {
      {"silence", 0, 0, 0.4f, 0.0f},
      {"limited", 0, 0, 1e6f, 32000.0f},
      {"clipped", 2, 0, -1e6f, -32000.0f},
      {"expander_at_its_limit", 1, 5, 32000.0f, 32000.0f},
      // Exponent 0 leaves the level as it is.
      {"expander_exponent_zero", 1, 0, 1000.0f, 1000.0f},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    genparm.audio_expander_exponent = c.exponent;
    build();  // the expander values come with the filter
    output_shaping = c.shaping;
    ASSERT_TRUE(std::isfinite(expander_scale));
    float o = shape_output_level(c.re, 0, 1, 0, &level);
    EXPECT_TRUE(std::isfinite(o));
    EXPECT_NEAR(o, c.want, 0.5f);
  }
  genparm.audio_expander_exponent = 0;
}

// The keys, the mouse wheel, the output thread at a wrap and a filter
// change in Ndsp all set the BFO. Two of them at once must never leave a
// step with the cosine of one and the sine of the other: a step off unit
// length swells or fades the output over a whole resampler call.
TEST(BfoStep, TwoWritersAtOnceNeverMixTheirSteps)
{
  const bfo_step_pair a{std::cos(0.1), std::sin(0.1)}, b{std::cos(2.0), std::sin(2.0)};
  publish_bfo_step(a);
  std::atomic<bool> stop{false};
  auto writer = [&](bfo_step_pair v) {
    while (!stop.load(std::memory_order_relaxed)) publish_bfo_step(v);
  };
  std::thread w1(writer, a), w2(writer, b);
  int mixed = 0;
  for (int i = 0; i < 100000; i++) {
    bfo_step_pair v = read_bfo_step();
    bool whole = (v.c == a.c && v.s == a.s) || (v.c == b.c && v.s == b.s);
    if (!whole) mixed++;
  }
  stop = true;
  w1.join();
  w2.join();
  publish_bfo_step({1.0, 0.0});
  EXPECT_EQ(mixed, 0);
}

TEST(BasebandStream, ValuesSaturateToSixteenBits)
{
  struct {
    float v;
    int16_t want;
  } cases[] = {{1e9f, 32767}, {-1e9f, -32768}, {32767.9f, 32767}, {-0.5f, -1}, {std::nanf(""), -32768}};
  for (auto c : cases) EXPECT_EQ(baseband_stream_value(c.v), c.want) << c.v;
}

}  // namespace

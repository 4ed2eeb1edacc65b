// Receive buffer sizing: sizes, masks and rates for typical inputs, the
// network-size checks, the 64-bit caps, the first-FFT halving and a mixer
// that no reduction within its limits fits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conductor/startup.h"
#include "frame/fonts/fonts.h"
#include "frame/params.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "rx_settings.h"

namespace {

struct sizing_case {
  const char* name;
  int rate, rf, iq, second_fft;
  // expected, worked out by hand from the sizing rules
  int fft1_size, interleave_points, fft1_new_points;
  float fft1_bandwidth, fft1_bin_width;
  int mix1_size, mix1_new_points;
  int fft2_size, fft2_new_points, fft2_stored, timf2_points;
  int block_bytes, block_frames;
  float interrupt_rate;
  int64_t timf1_bytes;
  int timf1_release_bytes, timf1_blockbytes;
  int fft1_stored, fft1_mask;
  int64_t fft1_bytes;
  int max_fft1_sumsq, timf3_size, timf3_step;
  float timf3_sampling_speed;
  int bg_scope_offset, bg_scope_backlog, dsp_work_bytes;
  int sellim_group_count, sellim_group_size;
};

// Window power 2 overlaps by one half throughout. The first FFT is the
// smallest power of two above trunc(rate * 0.3536 / 50) (doubled for
// I/Q); the second grows while 8 * its bandwidth >= 1.5 * the first's.
const sizing_case sizing_cases[] = {
    // 48 kHz real: k = 339 -> 512 points; block 256 frames of 2 bytes at
    // 187.5 Hz; timf1 one second (96000 bytes) -> 131072.
    {"sound_48k_real_one_channel_fft1_only",
     48000,
     1,
     0,
     0,
     512,
     256,
     256,
     93.75f,
     46.875f,
     32,
     16,
     0,
     0,
     0,
     0,
     512,
     256,
     187.5f,
     131072,
     2048,
     1024,
     2048,
     2097151,
     8388608,
     511,
     131072,
     32,
     1500.0f,
     1500,  // half a second of timf3, as with I/Q input
     2332,
     4096,
     0,
     0},
    // 96 kHz I/Q: k = 1356 -> 2048 points; 512 frames of 4 bytes.
    {"sound_96k_iq_one_channel_fft1_only",
     96000,
     1,
     1,
     0,
     2048,
     1024,
     1024,
     93.75f,
     46.875f,
     128,
     64,
     0,
     0,
     0,
     0,
     2048,
     512,
     187.5f,
     524288,
     8192,
     4096,
     2048,
     8388607,
     33554432,
     511,
     524288,
     128,
     6000.0f,
     6000,
     6928,
     16384,
     0,
     0},
    // 192 kHz I/Q, two channels, second FFT: fft1 4096, fft2 32768; the
    // 8192-frame block is halved down to the 4096-byte sound-card limit.
    {"sound_192k_iq_two_channels_fft2",
     192000,
     2,
     1,
     1,
     4096,
     2048,
     2048,
     93.75f,
     46.875f,
     2048,
     1024,
     32768,
     16384,
     128,
     524288,
     4096,
     512,
     375.0f,
     2097152,
     32768,
     16384,
     8,
     131071,
     524288,
     511,
     1048576,
     4096,
     12000.0f,
     24000,
     29696,
     131072,
     16,
     256},
    // 48 kHz real, two channels, second FFT: fft1 512, fft2 4096; fft1
    // storage raised to 8 blocks of input (32768 points).
    {"sound_48k_real_two_channels_fft2",
     48000,
     2,
     0,
     1,
     512,
     256,
     256,
     93.75f,
     46.875f,
     256,
     128,
     4096,
     2048,
     128,
     65536,
     4096,
     1024,
     46.875f,
     262144,
     8192,
     2048,
     64,
     131071,
     524288,
     511,
     131072,
     512,
     1500.0f,
     3000,  // half a second of both channels' timf3
     5112,
     16384,
     16,
     32},
};

// Cases print as their names, so the test names stay readable and stable.
void PrintTo(const sizing_case& c, std::ostream* os) { *os << c.name; }

class ReceiveSizing : public ::testing::TestWithParam<sizing_case> {
 protected:
  void SetUp() override { set_rx_test_settings(); }
};

TEST_P(ReceiveSizing, GivesTheSizesMasksAndRates)
{
  const sizing_case& c = GetParam();
  set_rx_input(c.rate, c.rf, c.iq);
  genparm.enable_second_fft = c.second_fft;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, c.fft1_size);
  EXPECT_EQ(1 << fft1_n, fft1_size);
  EXPECT_EQ(interleave_points, c.interleave_points);
  EXPECT_EQ(fft1_new_points, c.fft1_new_points);
  EXPECT_FLOAT_EQ(fft1_bandwidth, c.fft1_bandwidth);
  EXPECT_FLOAT_EQ(fft1_bin_width, c.fft1_bin_width);
  EXPECT_EQ(fft1_step, fft1_size * 2 * c.rf);
  EXPECT_EQ(mix1.size, c.mix1_size);
  EXPECT_EQ(mix1.new_points, c.mix1_new_points);
  EXPECT_EQ(fft2_size, c.fft2_size);
  EXPECT_EQ(snd[RXAD].block_bytes, c.block_bytes);
  EXPECT_EQ(snd[RXAD].block_frames, c.block_frames);
  EXPECT_EQ(snd[RXAD].framesize * snd[RXAD].block_frames, snd[RXAD].block_bytes);
  EXPECT_FLOAT_EQ(snd[RXAD].interrupt_rate, c.interrupt_rate);
  EXPECT_EQ(timf1_bytes, c.timf1_bytes);
  EXPECT_EQ(timf1_mask, c.timf1_bytes - 1);
  EXPECT_EQ(timf1_release_bytes, c.timf1_release_bytes);
  EXPECT_EQ(timf1_blockbytes, c.timf1_blockbytes);
  EXPECT_EQ(fft1_stored, c.fft1_stored);
  EXPECT_EQ(fft1_no_mask, c.fft1_stored - 1);
  EXPECT_EQ(fft1_mask, c.fft1_mask);
  EXPECT_EQ(fft1_bytes, c.fft1_bytes);
  EXPECT_EQ(max_fft1_sumsq, c.max_fft1_sumsq);
  EXPECT_EQ(fft1_sumsq_size, (c.max_fft1_sumsq + 1) * c.fft1_size);
  EXPECT_EQ(timf3_size, c.timf3_size);
  EXPECT_EQ(timf3_mask, c.timf3_size - 1);
  EXPECT_EQ(timf3_step, c.timf3_step);
  EXPECT_FLOAT_EQ(timf3_sampling_speed, c.timf3_sampling_speed);
  EXPECT_EQ(bg_scope_offset, c.bg_scope_offset);
  EXPECT_EQ(bg_scope_backlog, c.bg_scope_backlog);
  EXPECT_EQ(dsp_work_bytes, c.dsp_work_bytes);
  EXPECT_EQ(sellim_group_count, c.sellim_group_count);
  if (c.second_fft) {
    EXPECT_EQ(fft2_new_points, c.fft2_new_points);
    EXPECT_EQ(fft2_stored, c.fft2_stored);
    EXPECT_EQ(fft2_no_mask, c.fft2_stored - 1);
    EXPECT_EQ(fft2_ring_size, int64_t(c.fft2_size) * 2 * c.rf * c.fft2_stored);
    EXPECT_EQ(timf2_points, c.timf2_points);
    EXPECT_EQ(timf2_size, int64_t(c.timf2_points) * 4 * c.rf);
    EXPECT_EQ(timf2_mask, timf2_size - 1);
    EXPECT_EQ(sellim_group_size, c.sellim_group_size);
    EXPECT_EQ(finest_size, c.fft2_size);
    EXPECT_EQ(fft2_fft1_ratio, c.fft2_size / c.fft1_size);
    EXPECT_FLOAT_EQ(finest_new_fraction, 0.5f);
    EXPECT_EQ(fft2_passes_per_step, 2);
  } else {
    EXPECT_EQ(finest_size, c.fft1_size);
    EXPECT_EQ(finest_stored, c.fft1_stored);
  }
  EXPECT_EQ(receive_sizes_too_large, 0);
}

INSTANTIATE_TEST_SUITE_P(TypicalInputs, ReceiveSizing, ::testing::ValuesIn(sizing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class ReceiveSizingRules : public ::testing::Test {
 protected:
  void SetUp() override { set_rx_test_settings(); }
};

TEST_F(ReceiveSizingRules, BandwidthZeroIsHalvedUntilThePermutationFits)
{
  // Bandwidth 0 gives k = 65536 -> 131072 points; the split-radix real
  // transform needs a 2N permutation, so it is halved to 32768.
  set_rx_input(48000, 1, 0);
  genparm.first_fft_bandwidth = 0;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, 32768);
  EXPECT_EQ(fft1_permute_size, 65536);
  EXPECT_EQ(fft1_table_size, 32768);
  EXPECT_EQ(fft1_window_size, 32768 + 16);
  // I/Q: k = 131072 -> 262144, halved to 65536 by a plain permutation.
  set_rx_input(96000, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, 65536);
  EXPECT_EQ(fft1_permute_size, 65536);
  // With the second FFT the first is limited to 2^15 ...
  genparm.enable_second_fft = 1;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, 32768);
  // ... except while the calibration menu sizes the run.
  calibration_sizing = 1;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, 65536);
}

TEST_F(ReceiveSizingRules, ExactPowerOfTwoKGivesTheNextPower)
{
  // I/Q at 72400 Hz with 100 Hz: trunc(512.01) = 512, doubled to exactly
  // 1024, gives 2048 points, not 1024.
  set_rx_input(72400, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, 2048);
  // trunc(511.99) = 511 -> 1022 -> 1024.
  set_rx_input(72398, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, 1024);
}

TEST_F(ReceiveSizingRules, HardwareTuneHalvesTheFirstFftToo)
{
  // ANALOG HARDWARE TUNE at 96 kHz I/Q with bandwidth 0 would ask for
  // 262144 points, more than the 16-bit permutation can index.
  mode_index = 9;
  set_rx_input(96000, 1, 1);
  genparm.first_fft_bandwidth = 0;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft1_size, 65536);
  EXPECT_EQ(fft1_permute_size, 65536);
  EXPECT_EQ(fft1_table_size, 65536);
  EXPECT_EQ(timf1_bytes, 2 * fft1_bytes);
}

TEST_F(ReceiveSizingRules, BlocksOfSdr14AndTheSmallestBlock)
{
  ui.rx_ad_device_no = 10000;
  set_rx_input(66666, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(snd[RXAD].block_bytes, 8192);
  EXPECT_EQ(snd[RXAD].framesize, 4);
  EXPECT_EQ(snd[RXAD].block_frames, 2048);
  EXPECT_FLOAT_EQ(snd[RXAD].interrupt_rate, 66666.0f / 2048);

  // 8 kHz real with a wide first FFT: a 16-frame block of 32 bytes is
  // raised by the target rate; at 5 kHz the minimum 32 bytes hold.
  ui.rx_ad_device_no = 0;
  set_rx_input(5000, 1, 0);
  genparm.first_fft_bandwidth = 2000;
  ui.max_dma_rate = 10000;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_GE(snd[RXAD].block_bytes, 32);
  EXPECT_EQ(snd[RXAD].block_bytes, snd[RXAD].framesize * snd[RXAD].block_frames);
  EXPECT_FLOAT_EQ(snd[RXAD].interrupt_rate, 5000.0f / snd[RXAD].block_frames);
}

TEST_F(ReceiveSizingRules, DmaRateLimitDoublesTheBlock)
{
  ui.max_dma_rate = 100;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  // 256 frames at 187.5 Hz is above 100: 512 frames at 93.75 Hz.
  EXPECT_EQ(snd[RXAD].block_frames, 512);
  EXPECT_FLOAT_EQ(snd[RXAD].interrupt_rate, 93.75f);
}

TEST_F(ReceiveSizingRules, WideMixerRaisesTheReduction)
{
  genparm.first_mixer_bandwidth_reduction = 0;
  genparm.first_fft_bandwidth = 0;  // fft1 32768 -> mixer 32768 fits
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(mix1.size, 32768);
  EXPECT_EQ(genparm.first_mixer_bandwidth_reduction, 0);
  set_rx_input(96000, 1, 1);  // fft1 65536: the reduction becomes 1
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(mix1.size, 32768);
  EXPECT_EQ(genparm.first_mixer_bandwidth_reduction, 1);
}

TEST_F(ReceiveSizingRules, TxTestMixerSpanEndsInItsWindow)
{
  mode_index = 7;
  genparm.first_mixer_bandwidth_reduction = 0;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  float span = mix1.size * fft1_bin_width;
  EXPECT_GE(span, 2550.0f);
  EXPECT_LE(span, 5300.0f);
}

TEST_F(ReceiveSizingRules, RealInputNeverKeepsAnOldScopeStretch)
{
  set_rx_input(96000, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_GT(bg_scope_offset, 0);
  set_rx_input(48000, 1, 0);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  // Half a second of this run's timf3 (two floats a point), not the last one's.
  EXPECT_EQ(bg_scope_offset, 2 * int(timf3_sampling_speed / 2));
  // Base rows: 600 - k * (600 / (2 * 3)).
  for (int k = 1; k <= 8; k++) EXPECT_EQ(bg_scope_base[k - 1], 600 - k * 100);
}

TEST_F(ReceiveSizingRules, SpursOffWithoutAfcAndCountersCleared)
{
  genparm.max_no_of_spurs_to_cancel = 50;
  screen_request[3] = 7;
  screen_done[5] = 2;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(genparm.max_no_of_spurs_to_cancel, 0);
  EXPECT_EQ(screen_request[3].load(), 0);
  EXPECT_EQ(screen_done[5].load(), 0);
}

TEST_F(ReceiveSizingRules, RefusedWhileTheBlockExists)
{
  int dummy;
  receive_block_handle = &dummy;
  fft1_size = 12345;
  EXPECT_EQ(compute_receive_sizes(), receive_sizes_block_exists);
  EXPECT_EQ(error_number.load(), 1002);
  EXPECT_EQ(fft1_size, 12345);
  receive_block_handle = nullptr;
}

// ---- 64-bit sizes at the caps -------------------------------------------------
TEST_F(ReceiveSizingRules, FirstFftRingAtTheCapIsOutOfMemory)
{
  // 192 kHz I/Q, two channels, 200 s storage: 2^27 points of 16 bytes.
  set_rx_input(192000, 2, 1);
  genparm.first_fft_bandwidth = 0;
  genparm.first_fft_storage_time = 200;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(int64_t(fft1_size) * fft1_stored, int64_t(1) << 27);
  EXPECT_EQ(fft1_bytes, int64_t(1) << 31);
  EXPECT_EQ(fft1_mask, (1 << 29) - 1);
  allocate_receive_buffers(1);
  EXPECT_EQ(mode_end_code.load(), 2);
  EXPECT_EQ(receive_block_handle, nullptr);
}

TEST_F(ReceiveSizingRules, SecondFftRingAtTheCapIsOutOfMemory)
{
  // A long second-FFT storage is held to 2^29 floats: 2^31 bytes.
  set_rx_input(192000, 2, 1);
  genparm.enable_second_fft = 1;
  genparm.second_fft_storage_time = 30000;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(fft2_ring_size, int64_t(1) << 29);
  allocate_receive_buffers(1);
  EXPECT_EQ(mode_end_code.load(), 2);
  EXPECT_EQ(receive_block_handle, nullptr);
}

TEST_F(ReceiveSizingRules, Timf2OnAnF4RestartAboveTheCap)
{
  // 1.4 MHz I/Q and 200 s: 2^29 points * 4 * 2 channels = 2^32 elements.
  set_rx_input(1400000, 2, 1);
  ui.rx_ad_device_no = 300;
  genparm.enable_second_fft = 1;
  genparm.first_fft_storage_time = 200;
  mode_end_code = -6;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  EXPECT_EQ(timf2_points, 1 << 29);
  EXPECT_EQ(timf2_size, int64_t(1) << 32);
  EXPECT_EQ(receive_sizes_too_large, 1);
  allocate_receive_buffers(1);
  EXPECT_EQ(mode_end_code.load(), 2);
  EXPECT_EQ(receive_block_handle, nullptr);
}

// ---- network sizes -----------------------------------------------------------------
struct network_case {
  const char* name;
  int rate, rf, ad_channels, input_mode, block_bytes;
  int fft1_from_net, fft1_size, fft1_n, second_fft;
  int accepted;
};

void PrintTo(const network_case& c, std::ostream* os) { *os << c.name; }

const network_case network_cases[] = {
    {"good_raw_stream", 96000, 1, 2, 4, 4096, 0, 0, 0, 0, 1},
    {"good_fft1_stream", 96000, 1, 2, 4, 4096, 1, 4096, 12, 0, 1},
    {"speed_too_low", 4999, 1, 2, 4, 4096, 0, 0, 0, 0, 0},
    {"speed_too_high", 3000001, 1, 2, 4, 4096, 0, 0, 0, 0, 0},
    {"three_rf_channels", 96000, 3, 6, 4, 4096, 0, 0, 0, 0, 0},
    {"iq_with_real_channel_count", 96000, 1, 1, 4, 4096, 0, 0, 0, 0, 0},
    {"real_with_iq_channel_count", 96000, 1, 2, 0, 4096, 0, 0, 0, 0, 0},
    {"block_not_power_of_two", 96000, 1, 2, 4, 3000, 0, 0, 0, 0, 0},
    {"block_too_small", 96000, 1, 2, 4, 8, 0, 0, 0, 0, 0},
    {"block_too_large", 96000, 1, 2, 4, 524288, 0, 0, 0, 0, 0},
    {"block_zero", 96000, 1, 2, 4, 0, 0, 0, 0, 0, 0},
    {"fft1_not_power_of_two", 96000, 1, 2, 4, 4096, 1, 3000, 12, 0, 0},
    {"fft1_too_small", 96000, 1, 2, 4, 4096, 1, 32, 5, 0, 0},
    {"fft1_too_large", 96000, 1, 2, 4, 4096, 1, 131072, 17, 0, 0},
    {"fft1_n_mismatch", 96000, 1, 2, 4, 4096, 1, 4096, 11, 0, 0},
    {"fft1_real_permutation_too_large", 48000, 1, 1, 0, 4096, 1, 65536, 16, 0, 0},
    {"fft1_too_large_for_second_fft", 96000, 1, 2, 4, 4096, 1, 65536, 16, 1, 0},
};

class NetworkSizes : public ::testing::TestWithParam<network_case> {
 protected:
  void SetUp() override { set_rx_test_settings(); }
};

TEST_P(NetworkSizes, ChecksTheSendersAnswer)
{
  const network_case& c = GetParam();
  ui.network_flag = c.fft1_from_net ? 0x80000 : 0x10000;
  ui.rx_ad_speed = c.rate;
  ui.rx_rf_channels = c.rf;
  ui.rx_ad_channels = c.ad_channels;
  ui.rx_input_mode = c.input_mode;
  genparm.enable_second_fft = c.second_fft;
  snd[RXAD].block_bytes = c.block_bytes;
  fft1_size = c.fft1_size;
  fft1_n = c.fft1_n;
  timf1_bytes = -7;  // untouched by a refusal
  int r = compute_receive_sizes();
  EXPECT_EQ(error_number.load(), 0);
  if (c.accepted) {
    ASSERT_EQ(r, receive_sizes_done);
    EXPECT_EQ(snd[RXAD].block_bytes, c.block_bytes);
    EXPECT_EQ(snd[RXAD].block_frames, c.block_bytes / snd[RXAD].framesize);
    EXPECT_FLOAT_EQ(snd[RXAD].interrupt_rate, float(c.rate) / snd[RXAD].block_frames);
    if (c.fft1_from_net) {
      EXPECT_EQ(fft1_size, c.fft1_size);
    }
  } else {
    EXPECT_EQ(r, receive_sizes_network_refused);
    EXPECT_EQ(timf1_bytes, -7);
    EXPECT_NE(strstr(receive_sizes_message, "Network data not usable"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, NetworkSizes, ::testing::ValuesIn(network_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a mixer that no reduction within its limits fits --------------------------
// Mode files that check_genparm accepts, for which the sizing would raise
// "First mixer bandwidth reduction" past 10. The sizing refuses them, the
// user is told, and what is saved afterwards still loads.
struct unfit_mixer_case {
  const char* name;
  int mode, rate, iq;
  int first_fft_bandwidth, first_fft_window, second_fft, bandwidth_factor;  // -1: the default
  const char* needs;
};

void PrintTo(const unfit_mixer_case& c, std::ostream* os) { *os << c.name; }

const unfit_mixer_case unfit_mixer_cases[] = {
    {"ssb_one_hz_first_fft_wide_second_fft", 3, 48000, 0, 1, 0, 1, 10, "= 11 "},
    {"txtest_iq_input_one_hz_first_fft", 7, 96000, 1, 1, 0, 1, 10, "= 16 "},
    // The mixer stays at 8 points, too wide for ever: 64 rounds raise it.
    {"txtest_iq_input_wide_first_fft", 7, 96000, 1, 6000, -1, -1, -1, "= 68 "},
    // Too slow an input for the TX TEST span: lowered below 1.
    {"txtest_slow_real_input", 7, 5000, 0, -1, -1, -1, -1, "= -1 "},
};

class UnfitMixer : public ::testing::TestWithParam<unfit_mixer_case> {
 protected:
  void SetUp() override
  {
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    char tmpl[] = "/tmp/tvk_unfit_mixer_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    set_rx_test_settings();
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 48000;
    genparm_file_name[0] = 0;
    recording_par_name[0] = 0;
  }
  void TearDown() override
  {
    genparm_file_name[0] = 0;
    mode_end_code = 0;
    mode_index = 0;
    ASSERT_EQ(chdir(old_dir), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }

  // The mode file read and checked as the set-up does; the reason when it
  // is refused, "" when it loads.
  std::string load_mode_file()
  {
    FILE* f = fopen(mode_file_names[GetParam().mode], "r");
    if (f == nullptr) return "missing";
    static char data[parameter_buffer_size];
    int length = read_parameter_text(f, data);
    if (length < 0) return "too long";
    char reason[320] = "";
    if (!parse_genparm_text(data, length, reason, sizeof reason)) return reason;
    if (!check_genparm(1, reason, sizeof reason)) return reason;
    return "";
  }

  char old_dir[4096];
  std::string dir;
};

TEST_P(UnfitMixer, IsRefusedAndTheSavedFileStillLoads)
{
  const unfit_mixer_case& c = GetParam();
  mode_index = c.mode;
  set_rx_input(c.rate, 1, c.iq);
  set_genparm_defaults();
  if (c.first_fft_bandwidth >= 0) genparm.first_fft_bandwidth = c.first_fft_bandwidth;
  if (c.first_fft_window >= 0) genparm.first_fft_window = c.first_fft_window;
  if (c.second_fft >= 0) genparm.enable_second_fft = c.second_fft;
  if (c.bandwidth_factor >= 0) genparm.second_fft_bandwidth_factor = c.bandwidth_factor;
  genparm.check = genparm_check_stamp;
  ASSERT_EQ(write_genparm_file(), 1);
  ASSERT_EQ(load_mode_file(), "");
  const int32_t given = genparm.first_mixer_bandwidth_reduction;

  EXPECT_EQ(compute_receive_sizes(), receive_sizes_mixer_refused);
  EXPECT_EQ(genparm.first_mixer_bandwidth_reduction, given);
  const char* key = "First mixer bandwidth reduction in powers of 2";
  EXPECT_NE(strstr(receive_sizes_message, key), nullptr) << receive_sizes_message;
  EXPECT_NE(strstr(receive_sizes_message, c.needs), nullptr) << receive_sizes_message;
  EXPECT_NE(strstr(receive_sizes_message, "(1 to 10)"), nullptr) << receive_sizes_message;

  // The parameter screens' trial shows the reason, allocates nothing and
  // sends the user back to the screens.
  ASSERT_TRUE(set_screen_size(800, 600));
  build_palette();
  select_font(1);
  compute_text_grid();
  if (!key_ring) key_ring = static_cast<int32_t*>(calloc(key_ring_size, sizeof(int32_t)));
  create_semaphore(SEM_KEYBOARD);
  memset(screen_buffer, 0, size_t(screen_bytes));
  key_ring_put(' ');
  ASSERT_NE(trial_allocation_hook, nullptr);
  trial_allocation_hook();
  close_semaphore(SEM_KEYBOARD);
  EXPECT_EQ(mode_end_code.load(), -1);
  EXPECT_EQ(receive_block_handle, nullptr);
  int lit = 0;
  for (int i = 0; i < screen_bytes; i++) lit += screen_buffer[i] != 0;
  EXPECT_GT(lit, 0) << "the reason is shown";
  EXPECT_EQ(key_ring_read.load(), key_ring_write.load());

  // What the screens then save is what was loaded, and loads again.
  ASSERT_EQ(write_genparm_file(), 1);
  EXPECT_EQ(load_mode_file(), "");
  EXPECT_EQ(genparm.first_mixer_bandwidth_reduction, given);
  EXPECT_EQ(error_number.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(ModeFiles, UnfitMixer, ::testing::ValuesIn(unfit_mixer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- sound-device records ---------------------------------------------------------
TEST_F(ReceiveSizingRules, SoundRecordDerivedFields)
{
  snd_record& r = snd[RXDA];
  r.buffer_blocks = 8;
  r.block_frames = 256;
  r.framesize = 4;
  r.block_bytes = 1024;
  r.buffer_frames = 2048;
  r.buffer_bytes = 8192;
  r.min_queued_frames = 100000;
  rx_output_state = 1;
  ui.native_alsa = 0x04;  // PortAudio: all but one block free
  update_sound_buffer_record(RXDA);
  EXPECT_EQ(r.free_frames.load(), 2048 - 256);
  EXPECT_EQ(r.queued_frames.load(), 256);
  EXPECT_EQ(r.free_bytes.load(), (2048 - 256) * 4);
  EXPECT_EQ(r.queued_bytes.load(), 1024);
  EXPECT_EQ(r.min_queued_frames.load(), 256);
  EXPECT_EQ(error_number.load(), 0);

  // waveOut with no wave headers behind it keeps what it knew (the played
  // headers themselves are counted in the wave output's tests).
  ui.native_alsa = 0;
  r.free_frames = 768;
  update_sound_buffer_record(RXDA);
  EXPECT_EQ(r.free_frames.load(), 768);
  EXPECT_EQ(r.queued_frames.load(), 2048 - 768);

  // Closed output: nothing changes.
  rx_output_state = -1;
  r.free_frames = 0;
  update_sound_buffer_record(RXDA);
  EXPECT_EQ(r.queued_frames.load(), 2048 - 768);

  // Sizes that do not multiply up are reported, the fields still written.
  rx_output_state = 0;
  snd[TXDA].buffer_blocks = 4;
  snd[TXDA].block_bytes = 100;
  snd[TXDA].buffer_bytes = 300;
  snd[TXDA].block_frames = 25;
  snd[TXDA].buffer_frames = 100;
  snd[TXDA].framesize = 4;
  snd[TXDA].free_frames = 50;
  update_sound_buffer_record(TXDA);
  EXPECT_EQ(error_number.load(), 73197);
  EXPECT_EQ(snd[TXDA].queued_frames.load(), 50);
}

}  // namespace

// The delay bookkeeping and the two status screens.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/fonts/fonts.h"
#include "frame/threads.h"
#include "graphs/wide_graph.h"
#include "io/file_playback.h"
#include "rx_settings.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_fft.h"
#include "rxchain/output_resampler.h"
#include "rxchain/output_threads.h"
#include "rxchain/third_fft.h"
#include "rxchain/status_screens.h"

namespace {

struct StatusScreens : ::testing::Test {
  void SetUp() override
  {
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    genparm.first_fft_storage_time = 2;
  }
  const int saved_size = rx_output_size, saved_mask = rx_output_mask, saved_rate = genparm.output_sampling_speed;
  const int saved_channels = rx_da_channels, saved_bytes = rx_da_bytes;
  // A ring of 16-bit stereo at 48 kHz: 0.25 s of it across the ring's end.
  void hold_quarter_second_in_output_ring()
  {
    rx_output_size = 1 << 17;
    rx_output_mask = rx_output_size - 1;
    rx_da_channels = 2;
    rx_da_bytes = 2;
    genparm.output_sampling_speed = 48000;
    rx_output_read_pos = 120000;
    rx_output_write_pos = (120000 + 48000) & rx_output_mask;
  }
  const int saved_bb_size = baseband_size, saved_bb_mask = baseband_mask;
  const float saved_bb_speed = baseband_sampling_speed;
  // Every stage before the baseband emptied.
  static void empty_stages_before_baseband()
  {
    timf1_read_pos = timf1_write_pos.load();
    fft1_read_pos = fft1_write_pos.load();
    fft1_read_no = fft1_write_no.load();
    timf3_read_pos = timf3_write_pos.load();
    fft3_read_pos = fft3_write_pos.load();
  }
  // A 48 kHz run with a signal selected, the output ring's quarter second,
  // nothing before the baseband, and a baseband ring of `size` points at
  // 8 kHz (only its positions take part: no baseband memory is needed).
  void hold_baseband_ring(int size)
  {
    set_rx_input(48000, 1, 1);
    genparm.enable_second_fft = 0;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    baseband_size = size;
    baseband_mask = size - 1;
    baseband_sampling_speed = 8000;
    hold_quarter_second_in_output_ring();
    mix1_channel_freq[0] = 1000.0f;
    empty_stages_before_baseband();
  }
  void TearDown() override
  {
    baseband_read_pos = baseband_write_pos.load();
    baseband_size = saved_bb_size;
    baseband_mask = saved_bb_mask;
    baseband_sampling_speed = saved_bb_speed;
    mix1_channel_freq[0] = -1.0f;
    rx_output_read_pos = 0;
    rx_output_write_pos = 0;
    rx_output_size = saved_size;
    rx_output_mask = saved_mask;
    rx_da_channels = saved_channels;
    rx_da_bytes = saved_bytes;
    genparm.output_sampling_speed = saved_rate;
    free_receive_buffers();
    show_delays = 0;
    show_margins = 0;
    measured_input_rate = -1.0f;
    for (auto& m : wide_graph_message_text) m[0] = 0;
  }
  int pixels_of(int colour) const
  {
    int n = 0;
    for (int i = 0; i < screen_bytes; i++) n += screen_buffer[i] == colour;
    return n;
  }
};

// With no signal selected only the raw input (and, with the second FFT,
// the fft1 backlog) counts: every later delay is 0, not the last value.
TEST_F(StatusScreens, NoSignalLeavesOnlyTheWidebandDelays)
{
  for (int second : {0, 1}) {
    SCOPED_TRACE(second);
    set_rx_input(48000, 1, 1);
    genparm.enable_second_fft = second;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    snd[RXAD].framesize = 4;
    timf1_read_pos = 0;
    timf1_write_pos = 4 * 4800;  // 0.1 s of input
    fft1_read_pos = 0;
    fft1_write_pos = 2 * fft1_step;
    timf3_delay = fft3_delay = baseband_delay = output_buffer_delay = da_delay = 7.0f;
    timf2_delay = fft2_delay = 7.0f;
    mix1_channel_freq[0] = -1.0f;
    compute_buffer_delays();
    EXPECT_FLOAT_EQ(timf1_delay.load(), 0.1f);
    float fft1_part = second ? 2 * fft1_transform_time : 0.0f;
    EXPECT_FLOAT_EQ(fft1_delay.load(), fft1_part);
    for (const std::atomic<float>* d :
         {&timf3_delay, &fft3_delay, &baseband_delay, &output_buffer_delay, &da_delay})
      EXPECT_EQ(d->load(), 0.0f);
    if (second) {
      EXPECT_EQ(timf2_delay.load(), 0.0f);
      EXPECT_EQ(fft2_delay.load(), 0.0f);
    }
    EXPECT_FLOAT_EQ(total_delay.load(), 0.1f + fft1_part);
    free_receive_buffers();
  }
}

// With a signal selected the audio resampled into the output ring and
// not yet handed to the device counts: a quarter of a second of 16-bit
// stereo at 48 kHz is 48000 bytes of the ring.
TEST_F(StatusScreens, TheOutputRingCountsInTheTotalDelayWithASignal)
{
  set_rx_input(48000, 1, 1);
  genparm.enable_second_fft = 0;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_NE(receive_block_handle, nullptr);
  snd[RXAD].framesize = 4;
  timf1_read_pos = 0;
  timf1_write_pos = 4 * 4800;  // 0.1 s of input
  fft1_read_pos = fft1_write_pos.load();
  fft1_read_no = fft1_write_no.load();
  timf3_read_pos = timf3_write_pos.load();
  fft3_read_pos = fft3_write_pos.load();
  baseband_read_pos = baseband_write_pos.load();
  hold_quarter_second_in_output_ring();
  mix1_channel_freq[0] = 1000.0f;
  compute_buffer_delays();
  EXPECT_FLOAT_EQ(output_buffer_delay.load(), 0.25f);
  EXPECT_FLOAT_EQ(total_delay.load(), 0.1f + 0.25f);
}

// RxDA's trim at a run start skips baseband samples until the whole
// delay, the output ring's quarter second included, is near the goal.
// Baseband at 8 kHz holds 4000 samples (0.5 s): 0.75 s in all. With the
// resampler's yield of 2048 output samples (a 4096-byte block at ratio 1)
// an excess under 2048 / 48000 s is left, and the trim ends once less than
// 6 x 128 baseband samples are over.
TEST_F(StatusScreens, TheDelayTrimSkipsBasebandDownToTheGoalCountingTheOutputRing)
{
  ASSERT_NO_FATAL_FAILURE(hold_baseband_ring(8192));
  const int saved_yield = resample_yield_count, saved_ahead = resample_min_ahead;
  const float saved_goal = output_delay_goal;
  resample_yield_count = 2048;
  resample_min_ahead = 128;
  set_thread_command(THREAD_RXDA, THRCMD_RUN);
  struct Case {
    float goal;
    int skipped;
  };
  const Case cases[] = {
      {0.25f, 4000},      // every waiting sample
      {0.5f, 2000},       // a quarter second too much
      {0.625f, 1000},
      {0.71875f, 0},      // 1500 output samples over: under one yield
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goal);
    empty_stages_before_baseband();
    const int start = (baseband_write_pos.load() - 4000) & baseband_mask;
    baseband_read_pos = start;
    output_delay_goal = c.goal;
    ASSERT_TRUE(trim_output_delay());
    EXPECT_EQ((baseband_read_pos.load() - start) & baseband_mask, c.skipped);
    EXPECT_FLOAT_EQ(baseband_sample_count.load(), float(4000 - c.skipped));
  }
  set_thread_command(THREAD_RXDA, THRCMD_IDLE);
  EXPECT_FALSE(trim_output_delay()) << "a changed command ends the trim";
  resample_yield_count = saved_yield;
  resample_min_ahead = saved_ahead;
  output_delay_goal = saved_goal;
}

// The D/A sync holds the delay while the input runs at its own steady
// pace: live input and a recording played in real time alike. Fifteen
// checks make the reference (0.5 s of baseband at 8 kHz plus the output
// ring's quarter second: 0.75 s); a delay 0.4 s from it is taken in, one
// 0.625 s from it (more than half a second) is a sync error that shows
// "DA SYNC ERRORS" and restarts the narrowband chain, whose delay trim
// takes the lag back. A recording paused, played as fast as possible or
// playing out after its end has no steady delay: no check is made.
TEST_F(StatusScreens, ADelayMovedMoreThanHalfASecondRestartsTheChainWhileTheInputIsSteady)
{
  ASSERT_NO_FATAL_FAILURE(hold_baseband_ring(16384));
  const int saved_state = narrowband_state.load();
  narrowband_state = 0;
  auto hold_baseband = [](int samples) {
    baseband_read_pos = (baseband_write_pos.load() - samples) & baseband_mask;
  };
  struct Case {
    const char* input;
    int file_state, fast, paused;
    bool checked;
  } cases[] = {
      {"live input", 0, 0, 0, true},
      {"recording played in real time", 2, 0, 0, true},
      {"recording paused", 2, 0, 1, false},
      {"recording played as fast as possible", 2, 1, 0, false},
      {"recording playing out after its end", 4, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    file_input_state = c.file_state;
    fast_processing = c.fast;
    playback_paused = c.paused;
    wide_graph_message_text[0][0] = 0;
    const int restarts = narrowband_restarts.load(), errors = da_sync_errors.load();
    da_sync_state s{};
    start_da_sync(&s, 0);
    double t = 0;
    hold_baseband(4000);
    for (int i = 0; i < 15; i++) ASSERT_FALSE(check_da_sync(&s, ++t, 0));
    hold_baseband(7200);
    EXPECT_FALSE(check_da_sync(&s, ++t, 0)) << "0.4 s from the reference";
    hold_baseband(9000);
    EXPECT_EQ(check_da_sync(&s, ++t, 0), c.checked) << "0.625 s from the reference";
    EXPECT_EQ(narrowband_restarts.load() - restarts, c.checked ? 1 : 0);
    EXPECT_EQ(da_sync_errors.load() - errors, c.checked ? 1 : 0);
    EXPECT_EQ(strstr(wide_graph_message_text[0], "DA SYNC ERRORS ") != nullptr, c.checked);
    if (c.checked) {
      EXPECT_NEAR(s.reference, 0.75, 1e-6);
    }
  }
  file_input_state = 0;
  fast_processing = 0;
  playback_paused = 0;
  narrowband_state = saved_state;
}

TEST_F(StatusScreens, SpeedErrorShowsWithoutEitherScreen)
{
  const struct {
    float measured;
    bool shown;
  } cases[] = {{48720.0f, true}, {47000.0f, true}, {48400.0f, false}, {-1.0f, false}};
  for (const auto& c : cases) {
    wide_graph_message_text[1][0] = 0;
    measured_input_rate = c.measured;
    show_delay_times();
    EXPECT_EQ(strstr(wide_graph_message_text[1], "RX A/D SPEED ERROR: ") != nullptr, c.shown) << c.measured;
  }
  measured_input_rate = 48720.0f;
  show_delay_times();
  EXPECT_STREQ(wide_graph_message_text[1], "RX A/D SPEED ERROR: 48720Hz (nominal 48000Hz)");
}

// One screen at a time: switching one on erases the other and clears its flag.
TEST_F(StatusScreens, EachScreenErasesTheOther)
{
  set_rx_input(48000, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  std::memset(screen_buffer, 0, size_t(screen_bytes));
  show_delays = 1;
  init_delay_screen();
  EXPECT_GT(pixels_of(38), 0);
  show_margins = 1;
  init_margin_screen();
  EXPECT_EQ(show_delays.load(), 0);
  int margin_area = pixels_of(38);
  EXPECT_GT(margin_area, 0);
  show_amplitude_margins();
  show_delays = 1;
  init_delay_screen();
  EXPECT_EQ(show_margins.load(), 0);
  show_delays = 0;
  init_delay_screen();
  EXPECT_EQ(pixels_of(38), 0);
}

}  // namespace

// The A/D input test screen on a filled raw ring: the largest and smallest
// samples of a quarter second are shown as the input has them (32-bit
// input divided by 2048 toward zero), the trace sits at the height of the
// sample, and a first FFT much smaller than the screen is no problem for
// the trace arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../rxchain/rx_settings.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "frame/fonts/fonts.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "tests/calibration/screen_text.h"
#include "tests/eventually.h"

namespace {

struct ad_case {
  const char* name;
  int input_mode;  // bit 1: 32-bit samples; bit 4: I/Q
  int rf;
  // Sample words of frame i; the extremes shown for A and B.
  int32_t (*sample)(int i, int k);
  int a_max, a_min, b_max, b_min;
};

int32_t saw16(int i, int k) { return k == 0 ? ((i % 100) - 50) * 600 : -((i % 100) - 50) * 300 - 7; }
// Extremes whose 32-bit values do not divide by 2048: -1000001 shows as
// -488 (toward zero), not -489.
int32_t wide32(int i, int)
{
  int p = i % 64;
  if (p == 3) return 2000000001;
  if (p == 40) return -1000001;
  return p * 1000;
}

void PrintTo(const ad_case& c, std::ostream* os) { *os << c.name; }

struct AdTest : ::testing::TestWithParam<ad_case> {
  void SetUp() override
  {
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(1280, 1024));
    build_palette();
    select_font(1);
    compute_text_grid();
    // A wide first-FFT bandwidth: far fewer bins than twice the screen
    // width.
    genparm.first_fft_bandwidth = 2000;
    genparm.first_fft_window = 2;
    genparm.first_fft_storage_time = 2;
    genparm.first_fft_amplitude = 1000;
    mode_index = mode_soundcard_test;
    saved_body = thread_table[THREAD_ADTE].body;
    thread_table[THREAD_ADTE].body = ad_test_loop;
  }
  void TearDown() override
  {
    if (thread_command_of(THREAD_ADTE) != THRCMD_IDLE) {
      stop_thread(THREAD_ADTE);
      join_worker_thread(THREAD_ADTE);
    }
    close_run_semaphores();
    thread_table[THREAD_ADTE].body = saved_body;
    free_receive_buffers();
    error_number = 0;
    adtest_scale.store(1.0);
    adtest_key_count.store(0);
    adtest_pause.store(0);
    adtest_line_mode.store(0);
    adtest_channel.store(0);
  }
  void start(const ad_case& c)
  {
    ui.rx_ad_speed = 48000;
    ui.rx_input_mode = c.input_mode;
    ui.rx_rf_channels = c.rf;
    ui.rx_ad_channels = (c.input_mode & 4) ? 2 * c.rf : c.rf;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    ASSERT_LT(fft1_size, 2 * screen_width);
    int fs = snd[RXAD].framesize;
    int words = ui.rx_ad_channels;
    int size = (c.input_mode & 1) ? 4 : 2;
    ASSERT_EQ(fs, words * size);
    int frames = int(timf1_bytes / fs);
    for (int i = 0; i < frames; i++)
      for (int k = 0; k < words; k++) {
        int32_t v = c.sample(i, k);
        if (size == 2) {
          int16_t s = int16_t(v);
          memcpy(timf1 + size_t(i) * fs + k * 2, &s, 2);
        } else {
          memcpy(timf1 + size_t(i) * fs + k * 4, &v, 4);
        }
      }
    timf1_write_pos.store(0);
    timf1_read_pos.store(0);
    create_run_semaphores();
    launch_worker_thread(THREAD_ADTE);
    ASSERT_TRUE(eventually([] { return thread_in_loop(THREAD_ADTE); }));
  }
  // Feeds about a third of a second of input, one screen width of frames
  // per wake-up, each taken before the next.
  void feed(int frames)
  {
    int fs = snd[RXAD].framesize;
    for (int done = 0; done < frames; done += screen_width) {
      int wp = (timf1_write_pos.load() + screen_width * fs) & timf1_mask;
      timf1_write_pos.store(wp);
      post_semaphore(SEM_TIMF1);
      ASSERT_TRUE(eventually([&] { return timf1_read_pos.load() == wp; }));
    }
  }
  void stop_adte()
  {
    stop_thread(THREAD_ADTE);
    join_worker_thread(THREAD_ADTE);
  }
  void (*saved_body)() = nullptr;
};

TEST_P(AdTest, TheExtremesOfAQuarterSecondAreShown)
{
  const ad_case& c = GetParam();
  start(c);
  feed(ui.rx_ad_speed / 3);
  stop_adte();
  char t[64];
  snprintf(t, sizeof t, "AD max = %06d   ", c.a_max);
  EXPECT_TRUE(text_shown(1, 9, t)) << t;
  snprintf(t, sizeof t, "AD min = %06d   ", c.a_min);
  EXPECT_TRUE(text_shown(41, 9, t)) << t;
  if (c.input_mode & 4) {
    snprintf(t, sizeof t, "%06d   ", c.b_max);
    EXPECT_TRUE(text_shown(22, 9, t)) << t;
    snprintf(t, sizeof t, "%06d   ", c.b_min);
    EXPECT_TRUE(text_shown(62, 9, t)) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AdTest,
    ::testing::Values(ad_case{"iq16", 4, 1, saw16, 29400, -30000, 14993, -14707},
                      ad_case{"real32", 1, 1, wide32, 976562, -488, 0, 0},
                      ad_case{"iq32_two_channels", 5, 2, wide32, 976562, -488, 976562, -488}),
    [](const ::testing::TestParamInfo<ad_case>& info) { return std::string(info.param.name); });

int32_t steady16(int, int) { return 20000; }

using AdTrace = AdTest;

// Steady I and Q samples of 20000 at scale 1 are half-way up the trace
// area (0.000025 x 20000 = 0.5 of the half height), one pixel for both.
TEST_F(AdTrace, ASteadySampleDrawsAFlatLineAtItsHeight)
{
  start(ad_case{"iq16", 4, 1, steady16, 0, 0, 0, 0});
  feed(2 * screen_width);
  stop_adte();
  int L = text_grid.line_height;
  int u = screen_height - 11 * L - L / 2;
  int h = u / 2, y0 = screen_height - h - 1;
  int y = int(y0 - 0.5 * h);
  for (int x : {0, 1, screen_width / 2, screen_width - 1})
    EXPECT_EQ(screen_buffer[size_t(screen_height - y) * screen_width + x], 15) << "column " << x;
}

}  // namespace

// The wide graph's layout values: a new layout replaces the waterfall
// memory only while the thread that writes its lines stands still, and the
// spectrum sum is rebuilt from the power rows.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "../rxchain/rx_settings.h"
#include "calibration/correction_loading.h"
#include "frame/fonts/fonts.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/first_fft_power.h"
#include "tests/graphs/waterfall_line_writer.h"
#include "tests/scratch_dir.h"

namespace {

// The second FFT's line state as the writer.
void line_writer_body() { write_waterfall_lines(THREAD_FFT2); }

struct WideGraph : ::testing::Test {
  thread_entry saved{};
  wide_graph_record saved_wg{};
  scratch_dir scratch;  // the wide graph saves its file
  void SetUp() override
  {
    scratch.enter("tvk_wgst");
    saved_wg = wg;
    set_rx_test_settings();
    genparm.first_fft_storage_time = 2;
    genparm.second_fft_storage_time = 2;
    ui.newcomer_mode = 1;
    saved = thread_table[THREAD_FFT2];
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(1);
    clear_screen_objects();
    wg = wide_graph_record{};
  }
  void TearDown() override
  {
    thread_table[THREAD_FFT2] = saved;
    wg = saved_wg;
    free_receive_buffers();
    clear_screen_objects();
    wide_graph_shown = 0;
    monitor_running = 0;
    scratch.leave();
    ui.newcomer_mode = 0;
    error_number = 0;
  }
};

// Zooms and drags lay the graph out again while the second FFT runs: its
// line writes never meet freed or shorter memory.
TEST_F(WideGraph, RelayoutPausesTheSecondFftWhileTheMemoryIsReplaced)
{
  set_rx_input(48000, 1, 1);
  genparm.enable_second_fft = 1;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_NE(receive_block_handle, nullptr);
  init_wide_graph();
  thread_table[THREAD_FFT2].body = line_writer_body;
  lines_written = 0;
  launch_worker_thread(THREAD_FFT2);
  int wide = wg.xright;
  for (int layout = 0; layout < 40; layout++) {
    // Every other layout is narrower than the one before.
    wg.xright = (layout & 1) ? wg.xleft + 160 : wide;
    make_wide_graph(0);
    EXPECT_EQ(thread_command[THREAD_FFT2].load(), THRCMD_RUN);
    int seen = lines_written.load();
    while (lines_written.load() < seen + 2) sleep_microseconds(200);
  }
  stop_thread(THREAD_FFT2);
  EXPECT_EQ(thread_status[THREAD_FFT2].load(), THRSTAT_IDLE);
  EXPECT_EQ(error_number.load(), 0);
}

// The moving slice rebuilds the sum; the other bins follow by adding the
// newest row and dropping the oldest, never below 0 or 1e-7.
TEST_F(WideGraph, SpectrumSumFollowsThePowerRows)
{
  set_rx_input(48000, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  init_wide_graph();
  show_every_bin();
  int N = fft1_size;
  wg.avg1num = 1;
  wg.spek_avgnum = 3;
  limit_wide_averaging();
  ASSERT_EQ(wide_sum_rows.load(), 3);
  // The sum is kept up while the run is monitored.
  monitor_running = 1;
  // Rows of value row number + 1 in every bin.
  for (int r = 0; r < 6; r++) {
    for (int b = 0; b < N; b++) fft1_sumsq[((r * N) & fft1_sumsq_mask) + b] = float(r + 1);
    fft1_sumsq_pos = ((r + 1) * N) & fft1_sumsq_mask;
    draw_wide_spectrum();
  }
  EXPECT_EQ(wide_sum_pos.load(), fft1_sumsq_pos.load());
  // The last three rows: 4 + 5 + 6 wherever the sum was rebuilt or kept up.
  int rebuilt = 0;
  for (int b = 0; b < N; b++) rebuilt += std::fabs(wide_spectrum_sum[b] - 15.0f) < 1e-3f;
  EXPECT_GT(rebuilt, N / 8);
  // Impossible ranges stop the run.
  sum_fft1_power_rows(-1, 3);
  EXPECT_EQ(error_number.load(), 521233);
  error_number = 0;
  sum_fft1_power_rows(5, 3);
  EXPECT_EQ(error_number.load(), 521234);
  error_number = 0;
  sum_fft1_power_rows(0, N);
  EXPECT_EQ(error_number.load(), 521235);
}

}  // namespace

// TX TEST in the wide graph: a run on a tone shows its averaged spectrum
// with the peak at the tone, TxTe takes the transforms, lays the graph out
// again while the line writer Wdsp stands still, and stops without a wake.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "tests/eventually.h"
#include "tests/rxchain/rx_settings.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/screen_requests.h"
#include "graphs/screen_thread.h"
#include "graphs/txtest_graph.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/graphs/waterfall_line_writer.h"
#include "tests/scratch_dir.h"

namespace {

// ---- test bodies ---------------------------------------------------------------------
std::atomic<double> tone_hz{0};

// The input: a steady tone of amplitude 300 through the common input path.
void tone_input_body()
{
  const int n = THREAD_RXAD;
  thread_status[n] = THRSTAT_RUNNING;
  start_rx_input_block_pacing();
  int64_t sample = 0;
  double w = 2 * M_PI * tone_hz.load() / ui.rx_ad_speed;
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    feed_input_block([&](int) { return int16_t(std::lround(300 * std::cos(w * double(sample++)))); });
    sleep_microseconds(1000);
  }
  thread_status[n] = THRSTAT_RETURNED;
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

// Stands in for Wdsp as the line writer.
void line_writer_body() { write_waterfall_lines(THREAD_WDSP); }

// Stands in for Wdsp serving a zoom: one layout from its own thread.
std::atomic<int> own_layout_done{0};
void layout_by_wdsp_body()
{
  make_wide_graph(0);
  own_layout_done = 1;
  idle_thread_protocol(THREAD_WDSP);
}

// A screen thread that starts to run only once screen_go is set, then
// follows the protocol.
std::atomic<int> screen_go{0};
void late_screen_body()
{
  const int n = THREAD_SCRE;
  while (!screen_go.load() && thread_command[n].load() == THRCMD_RUN) sleep_microseconds(1000);
  thread_status[n] = THRSTAT_RUNNING;
  while (next_pass(n, hold_while_paused)) wait_wake_semaphore(n, SEM_SCREEN);
  end_thread(n);
}

struct TxTest : ::testing::Test {
  thread_entry saved[thread_count];
  wide_graph_record saved_wg{};
  scratch_dir scratch;  // the wide graph saves its file

  void SetUp() override
  {
    scratch.enter("tvk_txtest");
    saved_wg = wg;
    for (int n = 0; n < thread_count; n++) saved[n] = thread_table[n];
    for (int n = 0; n < thread_count; n++) {
      thread_command[n] = 0;
      thread_status[n] = 0;
    }
    set_rx_test_settings();
    genparm.first_fft_storage_time = 2;
    genparm.first_fft_amplitude = 1000;
    ui.newcomer_mode = 1;
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    clear_screen_objects();
    clear_screen_requests();
    wg = wide_graph_record{};
    // The TX TEST run's own settings.
    mode_index = mode_txtest;
    run_state = 1;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    init_wide_graph();
    ASSERT_EQ(error_number.load(), 0);
    create_run_semaphores();
  }
  void TearDown() override
  {
    for (int n : {THREAD_RXAD, THREAD_WDSP, THREAD_TXTE, THREAD_SCRE})
      if (thread_command[n].load() != THRCMD_IDLE) stop_thread(n);
    for (int n = 0; n < thread_count; n++) os_thread_join(&thread_handle[n]);
    for (int n = 0; n < thread_count; n++) thread_table[n] = saved[n];
    close_run_semaphores();
    monitor_running = 0;
    free_receive_buffers();
    clear_screen_objects();
    clear_screen_requests();
    wide_graph_shown = 0;
    wg = saved_wg;
    mode_index = 0;
    run_state = 0;
    ui.newcomer_mode = 0;
    kill_flag = 0;
    error_number = 0;
    scratch.leave();
  }
  static uint8_t pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
};

// The run of the mode on a tone: the spectrum sum peaks in the tone's bin,
// the spectrum line is highest in its column and drawn in colour 15, and
// TxTe keeps the first-FFT ring from filling.
TEST_F(TxTest, RunOnAToneShowsTheAveragedSpectrumPeakAtTheTone)
{
  int k = wg.first_xpoint + wg.xpoints / 3;
  tone_hz = k * fft1_bin_width;
  thread_table[THREAD_RXAD].body = tone_input_body;
  launch_worker_thread(THREAD_RXAD);
  launch_worker_thread(THREAD_TXTE);
  launch_worker_thread(THREAD_WDSP);
  launch_worker_thread(THREAD_SCRE);
  monitor_running = 1;
  int rows = wide_sum_rows.load();
  ASSERT_TRUE(eventually([&] { return screen_done[redraw_wide_spectrum].load() > 3 * rows + 5; }));
  for (int n : {THREAD_RXAD, THREAD_WDSP, THREAD_TXTE, THREAD_SCRE}) stop_thread(n);
  EXPECT_EQ(error_number.load(), 0);

  int peak = wg.first_xpoint;
  for (int b = wg.first_xpoint; b < wg.first_xpoint + wg.xpoints; b++)
    if (wide_spectrum_sum[b] > wide_spectrum_sum[peak]) peak = b;
  EXPECT_EQ(peak, k);

  const int16_t* line = txtest_short[0];
  int x0 = wide_first_pixel.load(), last = wide_last_pixel.load();
  int expected = x0 + int((tone_hz.load() - wide_first_freq.load()) / wide_hz_per_pixel.load() + 0.5);
  int top = x0;
  for (int x = x0; x < last; x++)
    if (line[x] < line[top]) top = x;
  EXPECT_EQ(line[expected], line[top]);
  EXPECT_LT(line[top], wg.ybottom - 1 - 20);
  for (int x = x0; x < last; x++)
    if (std::abs(x - expected) > 5) { EXPECT_GT(line[x], line[top]) << x; }
  EXPECT_EQ(pixel(top, line[top]), 15);
  EXPECT_EQ(pixel(x0 + 3, line[x0 + 3]), 15);

  EXPECT_NE(fft1_read_pos.load(), 0);
  EXPECT_LE(ring_fill(fft1_ready_pos.load(), fft1_read_pos.load(), fft1_mask), 2 * fft1_step);
}

// TxTe lays the graph out at each statistics restart and after each of its
// pauses, whatever width the graph takes meanwhile; the line writer must
// never meet freed or shorter memory. While TxTe is paused Wdsp is held
// too, and runs again afterwards.
TEST_F(TxTest, LayoutsByTxTeHoldTheLineWriter)
{
  thread_table[THREAD_WDSP].body = line_writer_body;
  launch_worker_thread(THREAD_WDSP);
  launch_worker_thread(THREAD_TXTE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_TXTE].load() == THRSTAT_SEM_WAIT; }));
  int wide = wg.xright;
  for (int round = 0; round < 24; round++) {
    int layouts = wide_graph_layouts.load();
    if (round % 2 == 0) {
      statistics_reset_count.fetch_add(1);
    } else {
      pause_thread(THREAD_TXTE);
      ASSERT_EQ(thread_status[THREAD_TXTE].load(), THRSTAT_PAUSED);
      EXPECT_EQ(thread_status[THREAD_WDSP].load(), THRSTAT_PAUSED);
      // Every other width is narrower than the one before.
      wg.xright = (round % 4 == 1) ? wg.xleft + 160 : wide;
      resume_thread(THREAD_TXTE);
    }
    ASSERT_TRUE(eventually([&] { return wide_graph_layouts.load() > layouts; })) << round;
    ASSERT_TRUE(eventually([] { return thread_command[THREAD_WDSP].load() == THRCMD_RUN; })) << round;
    int seen = lines_written.load();
    ASSERT_TRUE(eventually([&] { return lines_written.load() > seen + 2; })) << round;
  }
  stop_thread(THREAD_TXTE);
  stop_thread(THREAD_WDSP);
  EXPECT_EQ(ad_margin_stamp_level.load(), 3e38f);
  EXPECT_EQ(error_number.load(), 0);
}

// In TX TEST Wdsp serves the wide graph's buttons itself: its own layout
// must not wait for itself to pause.
TEST_F(TxTest, ALayoutByWdspDoesNotWaitForItself)
{
  own_layout_done = 0;
  thread_table[THREAD_WDSP].body = layout_by_wdsp_body;
  launch_worker_thread(THREAD_WDSP);
  EXPECT_TRUE(eventually([] { return own_layout_done.load() == 1; }));
  stop_thread(THREAD_WDSP);
  EXPECT_EQ(error_number.load(), 0);
}

// TxTe's waits are timed: a stop command without any wake ends it, also
// while it is paused; a paused TxTe lets Wdsp go on when it leaves, but
// never revives a Wdsp that was stopped meanwhile.
TEST_F(TxTest, TxTeStopsWithoutAWakeAndNeverLeavesWdspHeld)
{
  thread_table[THREAD_WDSP].body = line_writer_body;
  launch_worker_thread(THREAD_WDSP);
  launch_worker_thread(THREAD_TXTE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_TXTE].load() == THRSTAT_SEM_WAIT; }));
  thread_command[THREAD_TXTE] = THRCMD_STOP;  // no post of semaphore 1
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_TXTE].load() == THRSTAT_RETURNED; }));
  stop_thread(THREAD_TXTE);

  launch_worker_thread(THREAD_TXTE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_TXTE].load() == THRSTAT_SEM_WAIT; }));
  pause_thread(THREAD_TXTE);
  ASSERT_EQ(thread_status[THREAD_WDSP].load(), THRSTAT_PAUSED);
  stop_thread(THREAD_TXTE);
  EXPECT_EQ(thread_status[THREAD_TXTE].load(), THRSTAT_IDLE);
  EXPECT_EQ(thread_command[THREAD_WDSP].load(), THRCMD_RUN);

  launch_worker_thread(THREAD_TXTE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_TXTE].load() == THRSTAT_SEM_WAIT; }));
  pause_thread(THREAD_TXTE);
  stop_thread(THREAD_WDSP);
  resume_thread(THREAD_TXTE);
  EXPECT_EQ(thread_command[THREAD_WDSP].load(), THRCMD_IDLE);
  stop_thread(THREAD_TXTE);
  EXPECT_EQ(error_number.load(), 0);
}

// A pause that comes while TxTe still waits for the screen thread to start
// is served once it runs; TxTe goes on afterwards instead of ending.
TEST_F(TxTest, APauseDuringTheStartWaitIsServed)
{
  screen_go = 0;
  thread_table[THREAD_SCRE].body = late_screen_body;
  launch_worker_thread(THREAD_SCRE);
  launch_worker_thread(THREAD_TXTE);
  std::atomic<int> paused{0};
  std::thread pauser([&] {
    pause_thread(THREAD_TXTE);
    paused = 1;
  });
  ASSERT_TRUE(eventually([] { return thread_command[THREAD_TXTE].load() == THRCMD_PAUSE; }));
  screen_go = 1;
  EXPECT_TRUE(eventually([&] { return paused.load() == 1; }));
  pauser.join();
  EXPECT_EQ(thread_status[THREAD_TXTE].load(), THRSTAT_PAUSED);
  resume_thread(THREAD_TXTE);
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_TXTE].load() == THRSTAT_SEM_WAIT; }));
  stop_thread(THREAD_TXTE);
  stop_thread(THREAD_SCRE);
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

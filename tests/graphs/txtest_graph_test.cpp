// TX TEST in the wide graph: a run on a tone shows its averaged spectrum
// with the peak at the tone, TxTe takes the transforms, lays the graph out
// again while the line writer Wdsp stands still, and stops without a wake.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "tests/eventually.h"
#include "tests/graphs/graph_run_fixture.h"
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
#include "rxchain/first_mixer.h"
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

// Two tones: amplitude two_tone_a at two_tone_hz[0] and two_tone_b at
// two_tone_hz[1]; the amplitudes may change while the input runs.
std::atomic<double> two_tone_hz[2];
std::atomic<double> two_tone_a{0}, two_tone_b{0};
void two_tone_input_body()
{
  const int n = THREAD_RXAD;
  thread_status[n] = THRSTAT_RUNNING;
  start_rx_input_block_pacing();
  int64_t sample = 0;
  const double w1 = 2 * M_PI * two_tone_hz[0].load() / ui.rx_ad_speed;
  const double w2 = 2 * M_PI * two_tone_hz[1].load() / ui.rx_ad_speed;
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    const double a = two_tone_a.load(), b = two_tone_b.load();
    feed_input_block([&](int) {
      const double t = double(sample++);
      return int16_t(std::lround(a * std::cos(w1 * t) + b * std::cos(w2 * t)));
    });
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

struct TxTest : GraphRun {
  void SetUp() override
  {
    begin("tvk_txtest");
    genparm.first_fft_storage_time = 2;
    genparm.first_fft_amplitude = 1000;
    ui.newcomer_mode = 1;
    // The TX TEST run's own settings.
    run_state = 1;
    size_for(mode_txtest);
    if (HasFatalFailure()) return;
    ASSERT_EQ(error_number.load(), 0);
    create_run_semaphores();
  }
  void TearDown() override
  {
    end({THREAD_RXAD, THREAD_WDSP, THREAD_TXTE, THREAD_SCRE});
    wide_graph_shown = 0;
    run_state = 0;
    ui.newcomer_mode = 0;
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
  // With the input stopped TxTe takes what the first FFT made (a loaded
  // machine may leave it behind while the input runs).
  for (int n : {THREAD_RXAD, THREAD_WDSP}) stop_thread(n);
  EXPECT_TRUE(eventually(
      [&] { return ring_fill(fft1_ready_pos.load(), fft1_read_pos.load(), fft1_mask) <= 2 * fft1_step; }));
  for (int n : {THREAD_TXTE, THREAD_SCRE}) stop_thread(n);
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

// A Wdsp told to run that never started (its status still 0) does not
// hold up TxTe's pause.
TEST_F(TxTest, APauseDoesNotWaitForAWdspThatNeverStarted)
{
  launch_worker_thread(THREAD_TXTE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_TXTE].load() == THRSTAT_SEM_WAIT; }));
  thread_command[THREAD_WDSP] = THRCMD_RUN;
  std::atomic<int> paused{0};
  std::thread pauser([&] {
    pause_thread(THREAD_TXTE);
    paused = 1;
  });
  bool done = eventually([&] { return paused.load() == 1; });
  if (!done) thread_command[THREAD_TXTE] = THRCMD_STOP;
  pauser.join();
  thread_command[THREAD_WDSP] = THRCMD_IDLE;
  EXPECT_TRUE(done);
  EXPECT_EQ(thread_status[THREAD_TXTE].load(), THRSTAT_PAUSED);
  resume_thread(THREAD_TXTE);
  stop_thread(THREAD_TXTE);
  EXPECT_EQ(error_number.load(), 0);
}

// ---- channel powers -----------------------------------------------------------------

struct TxTestChannels : TxTest {
  // The centre frequency of channel i.
  static double channel_hz(int i)
  {
    return (txtest_first_bin.load() + i * txtest_channel_bins.load()) * fft1_bin_width;
  }
  void run_two_tones(int i1, int i2, double a, double b)
  {
    two_tone_hz[0] = channel_hz(i1);
    two_tone_hz[1] = channel_hz(i2);
    two_tone_a = a;
    two_tone_b = b;
    thread_table[THREAD_RXAD].body = two_tone_input_body;
    launch_worker_thread(THREAD_RXAD);
    launch_worker_thread(THREAD_TXTE);
    launch_worker_thread(THREAD_WDSP);
    launch_worker_thread(THREAD_SCRE);
    monitor_running = 1;
  }
  static void wait_rounds(int rounds)
  {
    int seen = txtest_measured.load();
    ASSERT_TRUE(eventually([&] { return txtest_measured.load() >= seen + rounds; }));
  }
  static float mean(int i) { return txtest_float[0][i]; }
  static float peak(int i) { return txtest_float[1][i]; }
  static float decayed(int i) { return txtest_float[2][i]; }
};

// The channels lie 600 Hz apart, each channel's mixer block inside the
// processed bins, and every channel column inside the graph.
TEST_F(TxTestChannels, ChannelsLieSixHundredHertzApartInsideTheProcessedBins)
{
  const int n = txtest_channels.load(), b = txtest_channel_bins.load(), first = txtest_first_bin.load();
  ASSERT_GT(n, 10);
  EXPECT_NEAR(b * fft1_bin_width, 600, fft1_bin_width);
  EXPECT_GE(first - mix1.size / 2, fft1_first_bin.load());
  EXPECT_LE(first + n * b + mix1.size / 2, fft1_last_bin.load());
  const float x0 = txtest_first_column.load(), ppc = txtest_channel_pixels.load();
  EXPECT_GE(x0, wide_first_pixel.load());
  EXPECT_LT(x0 + (n - 1) * ppc, wg.xright);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), 2400.0f);
}

// Two tones 20 dB apart in channels far from each other: their channels'
// mean powers differ by 20 dB, a channel between them holds far less,
// the peak is at least the mean; the traces are drawn higher at the
// stronger tone.
TEST_F(TxTestChannels, TwoTonesShowTheChannelPowersTheyHold)
{
  const int n = txtest_channels.load();
  ASSERT_GT(n, 12);
  const int i1 = 2, i2 = n - 3, quiet = (i1 + i2) / 2;
  run_two_tones(i1, i2, 300, 30);
  wait_rounds(std::atomic_ref<int32_t>(wg.spek_avgnum).load() + 3);
  stop_thread(THREAD_TXTE);
  // The screen thread draws the same traces when TxTe asked for them: it
  // must not draw over the picture this test draws and reads.
  stop_thread(THREAD_SCRE);
  ASSERT_EQ(error_number.load(), 0);
  const double db = 10 * std::log10(double(mean(i1)) / mean(i2));
  EXPECT_NEAR(db, 20, 1.5);
  EXPECT_LT(mean(quiet), 1e-3 * mean(i2));
  EXPECT_GE(peak(i1), mean(i1));
  EXPECT_GE(peak(i2), mean(i2));
  draw_txtest_spectrum();
  const int x1 = int(txtest_first_column.load() + i1 * txtest_channel_pixels.load());
  const int x2 = int(txtest_first_column.load() + i2 * txtest_channel_pixels.load());
  const int16_t* mean_rows = txtest_short[1];
  EXPECT_LT(mean_rows[x1], mean_rows[x2]);
  EXPECT_LT(mean_rows[x2], wg.ybottom - 1);
  // The mean trace is drawn in colour 12, unless the peak trace (colour
  // 10, drawn after it, redrawn in full every eleventh column) crosses it:
  // its segment in this column joins the row of the column before.
  const int16_t* peak_rows = txtest_short[3];
  const int y = mean_rows[x1], lo = std::min(peak_rows[x1 - 1], peak_rows[x1]),
            hi = std::max(peak_rows[x1 - 1], peak_rows[x1]);
  if (y >= lo && y <= hi)
    EXPECT_TRUE(pixel(x1, y) == 12 || pixel(x1, y) == 10) << int(pixel(x1, y));
  else
    EXPECT_EQ(pixel(x1, y), 12);
}

// Lowering "spek avgnum" while TxTe runs (the entry makes no layout)
// starts the rounds again: the mean follows the signal at once instead of
// freezing on a round that is never written again.
TEST_F(TxTestChannels, LoweringTheAverageDuringARunRestartsTheRounds)
{
  wg.spek_avgnum = 40;
  limit_wide_averaging();
  const int i1 = 5;
  run_two_tones(i1, i1 + 12, 3000, 0);
  wait_rounds(45);
  const float loud = mean(i1);
  ASSERT_GT(loud, 0);
  const int restarts = txtest_rounds.load();
  std::atomic_ref<int32_t>(wg.spek_avgnum).store(1);
  ASSERT_TRUE(eventually([&] { return txtest_rounds.load() > restarts; }));
  two_tone_a = 0;
  // The ring of first-FFT data still holds the tone for a while.
  EXPECT_TRUE(eventually([&] { return mean(i1) < 1e-4 * loud; }));
  EXPECT_EQ(error_number.load(), 0);
}

// Z: the peaks move into the decayed trace at once and the graph is laid
// out again; the decayed trace alone would take many rounds to get there.
TEST_F(TxTestChannels, StatisticsRestartMovesThePeaksIntoTheDecayedTrace)
{
  ASSERT_LT(txtest_decay_weight.load(), 0.05f);
  const int i1 = 5;
  run_two_tones(i1, i1 + 12, 3000, 0);
  wait_rounds(3);
  ASSERT_LT(decayed(i1), 0.5f * peak(i1));
  int layouts = wide_graph_layouts.load();
  statistics_reset_count.fetch_add(1);
  ASSERT_TRUE(eventually([&] { return wide_graph_layouts.load() > layouts; }));
  wait_rounds(1);
  EXPECT_GT(decayed(i1), 0.5f * peak(i1));
  EXPECT_EQ(error_number.load(), 0);
}

// The decayed trace is drawn only while the decay weight is below 0.5; the
// heights of cleared and negative values are the bottom row.
TEST_F(TxTestChannels, DecayedTraceOnlyWithASmallDecayWeight)
{
  struct {
    float v;
    bool drawn;
  } cases[] = {{0.6f, false}, {0.5f, false}, {0.4f, true}};
  const int n = txtest_channels.load();
  ASSERT_GT(n, 2);
  for (auto c : cases) {
    txtest_setup();
    txtest_decay_weight = c.v;
    for (int i = 0; i < n; i++) {
      txtest_float[0][i] = 1e6f;
      txtest_float[1][i] = i == 0 ? 0.0f : 1e7f;
      txtest_float[2][i] = i == 1 ? -5.0f : 1e8f;
    }
    draw_txtest_spectrum();
    const int x = int(txtest_first_column.load() + 2 * txtest_channel_pixels.load());
    EXPECT_EQ(txtest_short[2][x] != wg.ybottom - 1, c.drawn) << c.v;
    EXPECT_LT(txtest_short[1][x], wg.ybottom - 1);
    const int x0 = int(txtest_first_column.load());
    EXPECT_EQ(txtest_short[3][x0], wg.ybottom - 1);
  }
}

}  // namespace

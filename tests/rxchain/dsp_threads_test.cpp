// The DSP threads on a real receive block, fed by a test input thread
// through the common input path: hand-offs, overload reports, the
// narrowband restart with RxDA's handshake, and clean stops.
#include <gtest/gtest.h>

#include "tests/eventually.h"
#include "tests/installed_start_up.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "conductor/startup.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/graph_setup.h"
#include "graphs/moon_window.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "io/portaudio_out.h"
#include "interference/blanker_afc_setup.h"
#include "morse/coherent_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_fft.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/input_path.h"
#include "rxchain/output_threads.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"
#include "tests/rxchain/rx_settings.h"
#include "tests/scratch_dir.h"

namespace {

// A text store the stages write while they run, copied as they publish it.
std::string published(const char* store, int size)
{
  char copy[256];
  read_published_text(copy, store, size < int(sizeof copy) ? size : int(sizeof copy));
  return copy;
}
std::string message_line(int line) { return published(wide_graph_message_text[line], wide_graph_message_size); }
std::string overload_text(const char (&store)[40]) { return published(store, 40); }

std::atomic<int> fed_blocks;
std::atomic<int> feeding{1};  // 0 holds the input (a stalled device)
// Blocks the input thread may still write; -1 without limit. The thread
// sets input_idle whenever it finds nothing to write.
std::atomic<int> feed_budget{-1};
std::atomic<int> input_idle{0};

// The test input thread: writes synthetic blocks into timf1 and hands
// each on through the common input path, as fast as the DSP threads let
// it (a short sleep per block keeps the machine usable).
void test_input_thread()
{
  const int n = THREAD_RXAD;
  thread_status[n] = THRSTAT_RUNNING;
  start_rx_input_block_pacing();
  int value = 0;
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    int budget = feed_budget.load();
    if (!feeding.load() || budget == 0) {
      input_idle = 1;
      sleep_microseconds(1000);
      continue;
    }
    if (budget > 0 && !feed_budget.compare_exchange_strong(budget, budget - 1)) continue;
    input_idle = 0;
    feed_input_block([&](int) { return int16_t((value++ % 200) - 100); });
    fed_blocks.fetch_add(1);
    sleep_microseconds(1000);
  }
  thread_status[n] = THRSTAT_RETURNED;
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

// A screen thread that reads the baseband rings all the time, as the
// drawing does, and holds through every pause (counted).
std::atomic<int> screen_pauses{0};
std::atomic<int> screen_reads{0};
void reading_screen_thread()
{
  const int n = THREAD_SCRE;
  set_thread_status(n, THRSTAT_RUNNING);
  auto hold = [](int m) {
    screen_pauses.fetch_add(1);
    hold_while_paused(m);
  };
  while (next_pass(n, hold)) {
    // The rings of this run only: an earlier run's pointers dangle. Only
    // the points Ndsp has published, as the drawing reads them.
    const float* b = baseband_block.handle != nullptr ? baseband : nullptr;
    float sum = 0;
    if (b != nullptr) {
      const int w = baseband_write_pos.load(std::memory_order_acquire);
      for (int i = 1; i <= 64 && 8 * i < baseband_size; i++)
        sum += std::atomic_ref<float>(const_cast<float*>(b)[2 * ((w - 8 * i) & baseband_mask)])
                   .load(std::memory_order_relaxed);
    }
    if (std::isfinite(sum)) screen_reads.fetch_add(1);
    sleep_microseconds(100);
  }
  end_thread(n);
}

struct DspThreadsFixture : ::testing::Test {
  thread_entry saved_input{};
  thread_entry saved_screen{};
  baseband_graph_record saved_bg{};
  scratch_dir scratch;  // entered by tests that save the graph's file
  bool in_scratch = false;
  int saved_cpu_count = 0;

  void SetUp() override
  {
    kill_flag = 0;
    error_number = 0;
    set_rx_test_settings();
    saved_input = thread_table[THREAD_RXAD];
    saved_screen = thread_table[THREAD_SCRE];
    saved_bg = bg;
    thread_table[THREAD_RXAD].body = test_input_thread;
    saved_cpu_count = cpu_count;
    fed_blocks = 0;
    feeding = 1;
    feed_budget = -1;
    timf1_overload_messages = 0;
    fft3_overload_messages = 0;
    timf2_overload_messages = 0;
    timf1_lapped_count = 0;
    output_delay_goal = 0;
    memset(wide_graph_message_text, 0, sizeof wide_graph_message_text);
  }
  void start(int second_fft, int cpus)
  {
    genparm.enable_second_fft = second_fft;
    cpu_count = cpus;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    ASSERT_EQ(mode_end_code.load(), 0);
    create_run_semaphores();
    // The stages' own counters of a run.
    fft1_filled = 0;
    fft1_write_no = 0;
    fft1_sumsq_pos = 0;
  }
  // The run's order: RxDA, Ndsp, Wdsp, then the input thread.
  void launch_run(bool with_rx_output = true)
  {
    // RxDA first, with its start handshake.
    if (with_rx_output) {
      launch_worker_thread(THREAD_RXDA);
      ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA].load() == THRSTAT_RUNNING; }));
    }
    launch_worker_thread(THREAD_NDSP);
    launch_worker_thread(THREAD_WDSP);
    launch_worker_thread(THREAD_RXAD);
  }
  // Holds the input; returns once the input thread has finished the
  // block it was writing.
  void hold_input()
  {
    feed_budget = 0;
    input_idle = 0;
    ASSERT_TRUE(eventually([] { return input_idle.load() == 1; }));
  }
  // Lets exactly n more blocks through a held input and waits for them.
  void feed(int n)
  {
    int target = fed_blocks.load() + n;
    feed_budget = n;
    ASSERT_TRUE(eventually([target] { return fed_blocks.load() >= target; }));
  }
  // Waits until Wdsp has taken every whole transform of the input.
  void wait_timf1_taken()
  {
    ASSERT_TRUE(eventually(
        [] { return ((timf1_ready_pos.load() - timf1_read_pos.load()) & timf1_mask) < timf1_blockbytes; }));
  }
  // Starts the run with the input held, to be driven by feed_in_step.
  void launch_held_run()
  {
    feed_budget = 0;
    launch_run();
  }
  static bool fft1_ring_full()
  {
    return ((fft1_write_pos.load() + fft1_step) & fft1_mask) == fft1_read_pos.load();
  }
  // Feeds a held input two blocks at a time, each time once Wdsp has
  // taken every whole transform (or, with to_full_ring, waits for room in a
  // full fft1 ring), until cond holds: however slowly the first FFT runs on
  // a loaded machine, the input never gets further ahead of Wdsp than that.
  void feed_in_step(const std::function<bool()>& cond, bool to_full_ring = false)
  {
    for (int i = 0; i < 20000 && !cond(); i++) {
      feed(2);
      ASSERT_TRUE(eventually([to_full_ring] {
        return ((timf1_ready_pos.load() - timf1_read_pos.load()) & timf1_mask) < timf1_blockbytes ||
               (to_full_ring && fft1_ring_full());
      }));
    }
    ASSERT_TRUE(cond());
  }
  // Waits until Wdsp, Tf2 and the fft2 thread all wait with nothing to do,
  // stage by stage. Each stage's ring is read before its thread's status:
  // a wait seen after its input ran dry is the one after its last pass.
  // With fft2_held the fft2 thread is paused and only Wdsp and Tf2 are
  // waited for.
  void wait_second_fft_chain_idle(bool fft2_held = false)
  {
    hold_input();
    ASSERT_TRUE(eventually([] {
      return ((timf1_ready_pos.load() - timf1_read_pos.load()) & timf1_mask) < timf1_blockbytes &&
             thread_status[THREAD_WDSP].load() == THRSTAT_SEM_WAIT;
    }));
    ASSERT_TRUE(eventually([] {
      return ((fft1_ready_pos.load() - fft1_read_pos.load()) & fft1_mask) < fft1_step &&
             thread_status[THREAD_TF2].load() == THRSTAT_SEM_WAIT;
    }));
    if (fft2_held) return;
    ASSERT_TRUE(eventually([] {
      int need = fft2_size * ui.rx_rf_channels * 4;
      return ((timf2_ready_pos.load() - timf2_read_pos.load()) & timf2_mask) < need &&
             thread_status[THREAD_FFT2].load() == THRSTAT_SEM_WAIT;
    }));
  }
  // A signal is selected with fast processing, so the output starts as
  // soon as the restarted chain has a block; returns once the baseband is
  // being written.
  void select_signal_at_full_speed()
  {
    fast_processing = 1;
    mix1_channel_freq[0] = 1000.0f;
    narrowband_restarts.fetch_add(1);
    feed_in_step([] { return narrowband_state.load() == 0 && baseband_write_pos.load() != 0; });
  }
  // Input blocks after which more than 2 x goal + 3 s of input have passed.
  static int late_blocks(float goal)
  {
    double limit = 2.0 * double(goal) + 3.0;
    return int(std::floor(limit * ui.rx_ad_speed / snd[RXAD].block_frames)) + 1;
  }
  // A signal is selected with an output delay margin so low that the goal
  // lies below the delay the chain always holds (the third FFT's span in
  // timf3 and a baseband block), so Ndsp keeps trimming (state 2) and the
  // output can never start. The input is held when this returns, Ndsp restarted.
  void start_output_that_never_starts(int blocks_before)
  {
    // A margin below what the chain always holds (the third FFT's span
    // in timf3 and a baseband block).
    genparm.output_delay_margin = -1300;
    start(0, 2);
    launch_held_run();
    feed_in_step([blocks_before] { return fft1_filled.load() >= 10 && fed_blocks.load() >= blocks_before; });
    mix1_channel_freq[0] = 1000.0f;
    narrowband_restarts.fetch_add(1);
    // The goal is set once the restart has rebuilt the buffers.
    ASSERT_TRUE(eventually([] {
      return (narrowband_state.load() == 3 || narrowband_state.load() == 2) &&
             output_delay_goal.load() > 0.0f;
    }));
  }
  void stop_if_running(int n)
  {
    if (thread_command[n].load() != THRCMD_IDLE) stop_thread(n);
  }
  // The main menu's stop: command 255 to each, no kill_flag.
  void stop_run()
  {
    for (int n : {THREAD_RXDA, THREAD_RXAD, THREAD_NDSP, THREAD_WDSP, THREAD_SCRE}) stop_if_running(n);
  }
  void TearDown() override
  {
    if (!kill_flag.load()) stop_run();
    // Every thread has returned before the run's memory goes.
    for (int n = 0; n < thread_count; n++) os_thread_join(&thread_handle[n]);
    for (int n = 0; n < thread_count; n++) {
      thread_command[n] = THRCMD_IDLE;
      thread_status[n] = THRSTAT_IDLE;
    }
    if (os_semaphore_is_open(&semaphore_table[SEM_TIMF1])) close_run_semaphores();
    free_receive_buffers();
    thread_table[THREAD_RXAD] = saved_input;
    thread_table[THREAD_SCRE] = saved_screen;
    bg = saved_bg;
    filter_change_requests = 0;
    if (in_scratch) scratch.leave();
    in_scratch = false;
    cg_shown = 0;
    coherent_scope_flags = 0;
    eg_shown = 0;
    cpu_count = saved_cpu_count;
    fast_processing = 0;
    kill_flag = 0;
    error_number = 0;
  }
};

TEST_F(DspThreadsFixture, FirstFftOnlyHandsEveryTransformToNdsp)
{
  start(0, 2);
  launch_held_run();
  // Wdsp publishes transforms; Ndsp, with no signal selected, follows the
  // newest so that the fft1 ring never fills.
  feed_in_step([] { return fft1_filled.load() >= 20; });
  ASSERT_TRUE(
      eventually([] { return fft1_read_pos.load() == fft1_ready_pos.load() && timf1_read_pos.load() != 0; }));
  EXPECT_EQ(narrowband_state.load(), -1);
  EXPECT_EQ(thread_command[THREAD_TF2].load(), THRCMD_IDLE) << "no helpers without the second FFT";
  stop_run();
  EXPECT_EQ(kill_flag.load(), 0);
  for (int n : {THREAD_RXAD, THREAD_NDSP, THREAD_WDSP}) EXPECT_EQ(thread_status[n].load(), THRSTAT_IDLE);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(timf1_overload_messages.load(), 0);
}

TEST_F(DspThreadsFixture, SecondFftRunsThroughTf2OrInsideWdsp)
{
  for (int cpus : {2, 1}) {
    SCOPED_TRACE(cpus);
    start(1, cpus);
    launch_run();
    ASSERT_TRUE(eventually([] { return fft2_valid_count.load() >= 5; }));
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_FFT2].load() != THRSTAT_IDLE; }));
    if (cpus > 1)
      EXPECT_NE(thread_command[THREAD_TF2].load(), THRCMD_IDLE);
    else
      EXPECT_EQ(thread_command[THREAD_TF2].load(), THRCMD_IDLE) << "one processor: Wdsp does it";
    // The fft2 thread consumes what the blanker published.
    ASSERT_TRUE(eventually([] { return timf2_read_pos.load() != 0; }));
    stop_run();
    // Wdsp stopped its helpers before it returned.
    EXPECT_EQ(thread_command[THREAD_FFT2].load(), THRCMD_IDLE);
    EXPECT_EQ(thread_command[THREAD_TF2].load(), THRCMD_IDLE);
    EXPECT_EQ(error_number.load(), 0);
    TearDown();
    SetUp();
  }
}

TEST_F(DspThreadsFixture, AStalledConsumerLapsTimf1AndWdspReportsIt)
{
  start(1, 2);
  launch_run();
  ASSERT_TRUE(eventually([] {
    return thread_status[THREAD_TF2].load() != THRSTAT_IDLE &&
           thread_status[THREAD_TF2].load() != THRSTAT_CREATED;
  }));
  ASSERT_TRUE(eventually([] { return fft1_filled.load() >= 2; }));
  // Tf2 held: the fft1 ring fills, Wdsp waits for room and the input
  // goes on writing over input Wdsp has not read.
  pause_thread(THREAD_TF2);
  ASSERT_TRUE(eventually([] { return timf1_lapped_count.load() >= 3; }));
  resume_thread(THREAD_TF2);
  ASSERT_TRUE(eventually([] { return timf1_overload_messages.load() >= 3; }));
  std::string text = overload_text(timf1_overload_text);
  EXPECT_EQ(text.rfind("BUFFER ERROR (timf1) ", 0), 0u) << text;
  EXPECT_EQ(message_line(3), text) << "shown on line 3";
  // Wdsp started again from fresh input and goes on handing work on.
  int done = fft2_valid_count.load();
  ASSERT_TRUE(eventually(
      [done] { return fft2_valid_count.load() > done + 3 || fft2_valid_count.load() == fft2_no_mask; }));
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, FastProcessingReleasesRxdaAfterTheRestart)
{
  start(0, 2);
  launch_held_run();
  feed_in_step([] { return fft1_filled.load() >= 10; });
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA].load() == THRSTAT_RUNNING; }));
  fast_processing = 1;
  mix1_channel_freq[0] = 1000.0f;
  narrowband_restarts.fetch_add(1);
  // RxDA is parked on its handshake, then released with semaphore 2.
  feed_in_step([] { return narrowband_state.load() == 0; });
  ASSERT_TRUE(eventually([] {
    return thread_status[THREAD_RXDA].load() == THRSTAT_RUNNING &&
           thread_command[THREAD_RXDA].load() == THRCMD_RUN;
  }));
  // The mixer and the later stages hand blocks on.
  feed_in_step([] { return baseband_write_pos.load() != 0; });
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
}

// Each narrowband restart resets the output: the played rate is measured
// again and the output counts as running (so RxDB reports underruns) only
// once that run has measured it.
TEST_F(DspThreadsFixture, EveryRestartMeasuresThePlayedRateAgain)
{
  start(0, 2);
  launch_held_run();
  feed_in_step([] { return fft1_filled.load() >= 10; });
  mix1_channel_freq[0] = 1000.0f;
  for (int restart = 1; restart <= 3; restart++) {
    narrowband_restarts.fetch_add(1);
    // Parked on the start handshake while the input is held.
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA].load() == THRSTAT_WAIT_11; })) << restart;
    rx_output_min_fill = 0;
    feed_in_step([] { return narrowband_state.load() == 0 && thread_status[THREAD_RXDA].load() == THRSTAT_RUNNING; });
    hold_input();
    ASSERT_TRUE(eventually([] { return output_running.load() == 1; })) << "restart " << restart;
    EXPECT_EQ(rx_output_min_fill.load(), baseband_size) << "restart " << restart;
  }
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, StoppingARunWhoseInputHasEndedRaisesNoError)
{
  start(0, 2);
  // A short goal: the output limit is then a few seconds of input.
  genparm.output_delay_margin = 0;
  launch_run();
  ASSERT_TRUE(eventually([] { return fft1_filled.load() >= 10; }));
  feeding = 0;  // the input has ended: no more blocks
  fast_processing = 1;
  mix1_channel_freq[0] = 1000.0f;
  narrowband_restarts.fetch_add(1);
  post_semaphore(SEM_NARROW);
  // Ndsp waits for a fresh input block that never comes.
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_NDSP].load() == THRSTAT_WAIT_13; }));
  EXPECT_EQ(thread_status[THREAD_RXDA].load(), THRSTAT_WAIT_11);
  stop_run();
  EXPECT_EQ(kill_flag.load(), 0);
  EXPECT_EQ(error_number.load(), 0) << "no 1058 on a stop";
  EXPECT_EQ(thread_status[THREAD_NDSP].load(), THRSTAT_IDLE);
}

TEST_F(DspThreadsFixture, ARestartFindingRxdaStoppedGoesBackToWork)
{
  start(0, 2);
  launch_run(false);  // RxDA gone already (status 0)
  ASSERT_TRUE(eventually([] { return fft1_filled.load() >= 5; }));
  mix1_channel_freq[0] = 1000.0f;
  narrowband_restarts.fetch_add(1);
  int filled = fft1_filled.load();
  // Ndsp keeps consuming: with RxDA not parked nothing was rebuilt.
  ASSERT_TRUE(eventually([filled] { return fft1_filled.load() > filled + 5; }));
  ASSERT_TRUE(eventually([] { return fft1_read_pos.load() == fft1_ready_pos.load(); }));
  EXPECT_EQ(narrowband_state.load(), -1);
  EXPECT_EQ(error_number.load(), 0) << "no 672954";
  stop_run();
}

TEST_F(DspThreadsFixture, StopAllThreadsEndsEveryDspThread)
{
  start(1, 2);
  launch_run();
  ASSERT_TRUE(eventually([] { return fft2_valid_count.load() >= 2; }));
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_TF2].load() != THRSTAT_CREATED; }));
  stop_all_threads();
  EXPECT_EQ(threads_running.load(), 0);
  for (int n : {THREAD_RXAD, THREAD_RXDA, THREAD_NDSP, THREAD_WDSP, THREAD_FFT2, THREAD_TF2}) {
    uint8_t s = thread_status[n].load();
    EXPECT_TRUE(s == THRSTAT_RETURNED || s == THRSTAT_IDLE) << n;
  }
}

TEST_F(DspThreadsFixture, TheOutputStartLimitCountsInputSinceTheRestart)
{
  // Far more input before the restart than the limit: none of it counts.
  start_output_that_never_starts(2000);
  int late = late_blocks(output_delay_goal.load());
  ASSERT_LT(late, 2000);
  feed(late - 8);
  ASSERT_TRUE(eventually([] { return narrowband_state.load() == 2; }));
  wait_timf1_taken();
  // Ndsp checks at every wake, at least every worker_wait_ms.
  sleep_microseconds(3000 * worker_wait_ms);
  EXPECT_EQ(error_number.load(), 0) << "below the limit of input";
  EXPECT_EQ(narrowband_state.load(), 2);
  feed(16);
  ASSERT_TRUE(eventually([] { return error_number.load() == 1058; }));
  // Processing goes on: Ndsp keeps trimming the baseband.
  int trimmed = baseband_read_pos.load();
  // Enough input for a few more third-FFT transforms.
  feed(int(3.0 * fft3_new_points / timf3_sampling_speed * ui.rx_ad_speed / snd[RXAD].block_frames) + 40);
  EXPECT_TRUE(eventually([trimmed] { return baseband_read_pos.load() != trimmed; }));
  EXPECT_EQ(error_number.load(), 1058);
}

TEST_F(DspThreadsFixture, InputThatHasStoppedNeverTripsTheOutputStartLimit)
{
  start_output_that_never_starts(0);
  double restarted = hires_seconds();
  feed(400);
  ASSERT_TRUE(eventually([] { return narrowband_state.load() == 2; }));
  float goal = output_delay_goal.load();
  // The input has stopped. Ndsp goes on waking (worker_wait_ms) and
  // checking, for longer than the limit in wall-clock time.
  double limit = 2.0 * double(goal) + 3.0;
  for (int i = 0; i < 1000 && hires_seconds() - restarted < limit + 0.5; i++) sleep_microseconds(10000);
  EXPECT_EQ(error_number.load(), 0) << "no 1058 while no input arrives";
  EXPECT_EQ(narrowband_state.load(), 2) << "still waiting to start the output";
  // Between its timed waits Ndsp runs for a moment.
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_NDSP].load() == THRSTAT_SEM_WAIT; }));
  // The input resumes: the rest of the limit is reached in input time.
  feed(late_blocks(goal) - 400 + 8);
  EXPECT_TRUE(eventually([] { return error_number.load() == 1058; }));
}

TEST_F(DspThreadsFixture, WdspFallingBehindCountsTimf1Overloads)
{
  start(1, 2);
  launch_held_run();
  ASSERT_TRUE(eventually([] {
    return thread_status[THREAD_TF2].load() != THRSTAT_IDLE &&
           thread_status[THREAD_TF2].load() != THRSTAT_CREATED;
  }));
  feed_in_step([] { return fft1_filled.load() >= 2; });
  // Tf2 held: the fft1 ring fills and Wdsp waits for room, after its
  // overload check of this pass.
  pause_thread(THREAD_TF2);
  feed_in_step(fft1_ring_full, true);
  // Wdsp now lags behind by well over two blocks and transforms, but the
  // input laps nothing.
  int per = snd[RXAD].block_bytes + timf1_blockbytes;
  int threshold = int(std::floor(snd[RXAD].interrupt_rate)) + 1;  // passes per message
  int fill = (timf1_write_pos.load() - timf1_read_pos.load()) & timf1_mask;
  int want = 2 * per + (2 * threshold + 5) * timf1_blockbytes;
  feed((want - fill) / snd[RXAD].block_bytes + 1);
  ASSERT_EQ(timf1_lapped_count.load(), 0);
  ASSERT_EQ(timf1_overload_messages.load(), 0);
  fill = (timf1_write_pos.load() - timf1_read_pos.load()) & timf1_mask;
  ASSERT_LT(fill + int(interleave_points) * snd[RXAD].framesize + snd[RXAD].block_bytes, timf1_bytes);
  // Each pass from here takes one transform: the first checks the fill
  // less this pass's transform, every one after it one transform less.
  int overloaded = 0;
  for (int f = fill - timf1_blockbytes; f > 2 * per; f -= timf1_blockbytes) overloaded++;
  int messages = overloaded / threshold;
  ASSERT_EQ(messages, 2);
  resume_thread(THREAD_TF2);
  wait_timf1_taken();
  ASSERT_TRUE(eventually([messages] { return timf1_overload_messages.load() >= messages; }));
  sleep_microseconds(3000 * worker_wait_ms);
  EXPECT_EQ(timf1_overload_messages.load(), messages);
  EXPECT_EQ(timf1_lapped_count.load(), 0);
  EXPECT_EQ(overload_text(timf1_overload_text), "BUFFER ERROR (timf1) 2");
  EXPECT_EQ(message_line(3), overload_text(timf1_overload_text)) << "shown on line 3";
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, AHeldSecondFftCountsTimf2Overloads)
{
  // A first FFT of 256 points: timf2 holds about 480 of its transforms,
  // more than the 300 overloaded passes a message needs before the
  // backlog laps.
  genparm.first_fft_bandwidth = 200;
  start(1, 2);
  launch_held_run();
  feed_in_step([] { return fft2_valid_count.load() >= 2; });
  ASSERT_GT((timf2_size - 3 * (timf2_step + timf2_fft1_step)) / timf2_fft1_step, 301);
  pause_thread(THREAD_FFT2);
  feed_in_step([] { return timf2_overload_messages.load() >= 1; });
  // Tf2 counts no more once it waits with every transform taken.
  wait_second_fft_chain_idle(true);
  int n = timf2_overload_messages.load();
  EXPECT_EQ(overload_text(timf2_overload_text), "BUFFER ERROR (timf2) " + std::to_string(n));
  EXPECT_EQ(message_line(4), overload_text(timf2_overload_text)) << "shown on line 4";
  EXPECT_EQ(timf1_overload_messages.load(), 0);
  resume_thread(THREAD_FFT2);
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, Tf2CountsAnOverloadedTimf2ByWdspsRule)
{
  // The fft2 thread is held with timf2 filled to a chosen level, then Tf2
  // takes a little over 300 transforms, the fill growing by one transform
  // each. A pass is overloaded when fill / (timf2_step + timf2_fft1_step)
  // > 2, worked out as Wdsp does for timf1 (fills between 2 and 3 times the
  // divisor included); more than 300 overloaded passes in a row give a
  // message.
  struct Case {
    int over;    // passes over twice the divisor, or -1: the first pass's fill is
    int halves;  // this many half divisors ...
    int extra;   // ... plus this many bytes
    int messages;
  };
  const Case cases[] = {
      {300, 0, 0, 0}, {301, 0, 0, 1},                  // a fill of exactly twice counts not
      {-1, 4, 1, 1},  {-1, 5, 0, 1},  {-1, 6, -1, 1},  // between twice and three times
      {-1, 6, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.over << " over, " << c.halves << " half divisors + " << c.extra);
    genparm.first_fft_bandwidth = 200;  // timf2 holds about 480 transforms
    start(1, 2);
    launch_held_run();
    feed_in_step([] { return fft2_valid_count.load() >= 2; });
    wait_second_fft_chain_idle();
    ASSERT_EQ(timf2_overload_messages.load(), 0);
    pause_thread(THREAD_FFT2);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_FFT2].load() == THRSTAT_PAUSED; }));
    // The transforms the input gives: each block adds to what Wdsp left.
    const int left = (timf1_ready_pos.load() - timf1_read_pos.load()) & timf1_mask;
    int blocks = 0;
    while ((left + blocks * snd[RXAD].block_bytes) / timf1_blockbytes < 302) blocks++;
    const int total = (left + blocks * snd[RXAD].block_bytes) / timf1_blockbytes;
    const int per = timf2_step + timf2_fft1_step;
    const int step = timf2_fft1_step;
    // The fill Tf2 checks on pass k (from 0): first + k * step.
    const int first = c.over >= 0 ? 2 * per - (total - c.over - 1) * step : c.halves * per / 2 + c.extra;
    ASSERT_LT(first + (total + 1) * step, timf2_size) << "the backlog laps nothing";
    // Tf2 checks the fill after each transform, with fft1_step more.
    const int start_pos = timf2_write_pos.load();
    timf2_read_pos = (start_pos + step + fft1_step - first) & timf2_mask;
    auto passes = [start_pos, step] { return ((timf2_write_pos.load() - start_pos) & timf2_mask) / step; };
    // Exactly the blocks counted, one at a time in step with Wdsp.
    for (int i = 0; i < blocks; i++) {
      feed(1);
      wait_timf1_taken();
    }
    // Tf2 may show its wait before it has taken the last post: wait for
    // the passes too, then check that none more came.
    ASSERT_TRUE(eventually([&] {
      return ((fft1_ready_pos.load() - fft1_read_pos.load()) & fft1_mask) < fft1_step &&
             thread_status[THREAD_TF2].load() == THRSTAT_SEM_WAIT && passes() >= total;
    }));
    ASSERT_EQ(passes(), total);
    EXPECT_EQ(timf2_overload_messages.load(), c.messages);
    stop_run();
    EXPECT_EQ(error_number.load(), 0);
    TearDown();
    SetUp();
  }
}

TEST_F(DspThreadsFixture, TheFft2ThreadSearchesForSpursOnceAsItStartsToWait)
{
  // A manual spur request is taken only by the spur search, so it shows
  // when the search runs: once as the thread starts to wait, not again at
  // each timed wait while it idles.
  const int requests = manual_spur_requests.load();
  genparm.enable_afc_spur_decode = 1;
  start(1, 2);
  launch_held_run();
  feed_in_step([] { return fft2_valid_count.load() >= 2; });
  wait_second_fft_chain_idle();
  manual_spur_requests.store(requests + 1);
  // Several timed waits go by.
  sleep_microseconds(3000 * worker_wait_ms);
  // Between two timed waits the thread shows running for a moment: it is
  // idle when it is seen waiting again.
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_FFT2].load() == THRSTAT_SEM_WAIT; }));
  EXPECT_EQ(manual_spur_seen, requests) << "searched again while idle";
  // One more pass: the search as the thread waits again takes the request.
  int read = timf2_read_pos.load();
  feed_in_step([read] { return timf2_read_pos.load() != read; });
  wait_second_fft_chain_idle();
  EXPECT_EQ(manual_spur_seen, requests + 1);
  stop_run();
  manual_spur_requests.store(requests);
  manual_spur_seen = requests;
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, AStalledOutputCountsFft3Overloads)
{
  start(0, 2);
  launch_held_run();
  feed_in_step([] { return fft1_filled.load() >= 10; });
  fast_processing = 1;
  mix1_channel_freq[0] = 1000.0f;
  narrowband_restarts.fetch_add(1);
  feed_in_step([] { return narrowband_state.load() == 0; });
  // The output runs but takes nothing: the baseband ring fills, then the
  // fft3 ring behind it.
  pause_thread(THREAD_RXDA);
  fast_processing = 0;
  feed_in_step([] { return fft3_overload_messages.load() >= 1; });
  wait_timf1_taken();
  sleep_microseconds(1000 * worker_wait_ms);
  // Ndsp goes on counting at its timed wakes while the output stands
  // still: the count and the texts are read between two of its messages.
  int n = 0;
  std::string text, shown;
  EXPECT_TRUE(eventually([&] {
    n = fft3_overload_messages.load();
    text = overload_text(fft3_overload_text);
    shown = message_line(0);
    return fft3_overload_messages.load() == n && text == "BUFFER ERROR (fft3) " + std::to_string(n) &&
           shown == text;
  }));
  EXPECT_EQ(text, "BUFFER ERROR (fft3) " + std::to_string(n));
  EXPECT_EQ(shown, text) << "shown on line 0";
  int waiting = (fft3_write_pos.load() - fft3_read_pos.load()) & fft3_mask;
  EXPECT_GT(waiting, fft3_slot_size) << "more than one transform waiting";
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, NdspAsksForTheMoonLinesOnlyInTheFullFormEveryThreeSeconds)
{
  // The update time is Ndsp's own, set at its start and read only there,
  // so the test waits the three seconds out.
  start(0, 2);
  const int before = screen_request[redraw_moon_position].load();
  launch_run();
  // In the small form none comes.
  sleep_microseconds(3500000);
  EXPECT_EQ(screen_request[redraw_moon_position].load(), before);
  // In the full form one at once, the next one three seconds later.
  moon_window_full.store(1);
  ASSERT_TRUE(eventually([before] { return screen_request[redraw_moon_position].load() == before + 1; }));
  const double first = hires_seconds();
  ASSERT_TRUE(eventually([before] { return screen_request[redraw_moon_position].load() == before + 2; }));
  EXPECT_GT(hires_seconds() - first, 2.9);
  moon_window_full.store(0);
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, AFilterChangeIsMadeBetweenBlocksWithTheScreenThreadPaused)
{
  // The screen thread reads the baseband rings all the while: the rings
  // are never replaced under it (ASan would report the read).
  start(0, 2);
  thread_table[THREAD_SCRE].body = reading_screen_thread;
  launch_worker_thread(THREAD_SCRE);
  launch_held_run();
  feed_in_step([] { return fft1_filled.load() >= 10; });
  select_signal_at_full_speed();
  struct Case {
    const char* what;
    float more_points;  // over the flat width, in baseband points
    bool new_decimation;
  };
  const Case cases[] = {
      {"one point more, as the Up key asks", 1.5f, false},
      {"four times as wide", -4.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int size = mix2.size, restarts = narrowband_restarts.load();
    const int flat = bb_filter_flat_bins.load(), pauses = screen_pauses.load();
    float points = c.more_points > 0 ? float(flat) + c.more_points : float(flat) * -c.more_points;
    // What the key leaves behind: bg set, then the request.
    bg.filter_flat = points * baseband_point_spacing.load();
    filter_change_requests.fetch_add(1, std::memory_order_release);
    feed_in_step([flat] { return bb_filter_flat_bins.load() != flat; });
    EXPECT_GT(screen_pauses.load(), pauses) << "made with Scre paused";
    if (!c.new_decimation) {
      ASSERT_EQ(mix2.size, size);
      EXPECT_EQ(narrowband_restarts.load(), restarts) << "the chain goes on without a restart";
      EXPECT_EQ(narrowband_state.load(), 0);
      EXPECT_EQ(thread_command[THREAD_RXDA].load(), THRCMD_RUN) << "RxDA never parked";
    } else {
      ASSERT_NE(mix2.size, size);
      EXPECT_GT(narrowband_restarts.load(), restarts) << "the new rings start with a restart";
    }
    // The chain runs on with the new filter, and Scre reads the rings.
    int written = baseband_write_pos.load(), reads = screen_reads.load();
    feed_in_step([written] { return narrowband_state.load() == 0 && baseband_write_pos.load() != written; });
    ASSERT_TRUE(eventually([reads] { return screen_reads.load() > reads; }));
    EXPECT_EQ(error_number.load(), 0);
  }
  stop_run();
}

TEST_F(DspThreadsFixture, TheCoherentScopeIsAskedForOnlyWhileTheOscilloscopeIsOn)
{
  start(0, 2);
  launch_held_run();
  feed_in_step([] { return fft1_filled.load() >= 10; });
  select_signal_at_full_speed();
  // The moon window's flag is not the coherent graph's.
  eg_shown = 1;
  const int asked = screen_request[redraw_coherent_scope].load();
  int blocks = 0, last = baseband_write_pos.load();
  feed_in_step([&blocks, &last] {
    int w = baseband_write_pos.load();
    if (w != last) blocks++;
    last = w;
    return blocks >= 3;
  });
  EXPECT_EQ(screen_request[redraw_coherent_scope].load(), asked);
  // The graph alone asks for nothing: only the oscilloscope's switch does.
  cg_shown = 1;
  feed_in_step([&blocks, &last] {
    int w = baseband_write_pos.load();
    if (w != last) blocks++;
    last = w;
    return blocks >= 6;
  });
  EXPECT_EQ(screen_request[redraw_coherent_scope].load(), asked);
  coherent_scope_flags = 1;
  feed_in_step([asked] { return screen_request[redraw_coherent_scope].load() > asked; });
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, AFilterChangeWithNoSignalWaitsForTheNextSignal)
{
  // The run's start makes the baseband graph and its filter, and RxDA
  // runs until the first signal parks it.
  scratch.enter("dsp_threads");
  in_scratch = true;
  start(0, 2);
  init_baseband_graph();
  ASSERT_EQ(error_number.load(), 0);
  const int flat = bb_filter_flat_bins.load();
  ASSERT_GT(flat, 0);
  launch_held_run();
  feed_in_step([] { return fft1_filled.load() >= 10; });
  // Wide enough for a new decimation, whose rings RxDA would be using.
  bg.filter_flat = 4.0f * float(flat) * baseband_point_spacing.load();
  const float wanted = bg.filter_flat;
  filter_change_requests.fetch_add(1, std::memory_order_release);
  int filled = fft1_filled.load();
  feed_in_step([filled] { return fft1_filled.load() > filled + 10; });
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(bb_filter_flat_bins.load(), flat) << "nothing to filter yet";
  EXPECT_EQ(thread_status[THREAD_RXDA].load(), THRSTAT_RUNNING);
  // The signal's restart makes the filter from bg as the key left it.
  select_signal_at_full_speed();
  EXPECT_NEAR(float(bb_filter_flat_bins.load()) * baseband_point_spacing.load(), wanted,
              baseband_point_spacing.load());
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(DspThreadsFixture, ARestartStartsTheBasebandStageAndItsStreamAfresh)
{
  // Positions a previous signal left behind: the baseband stage would
  // read timf3 from there, and the stream would send stale pairs. The
  // restart follows the baseband graph's buffers, made here as at a run's
  // start.
  scratch.enter("dsp_threads");
  in_scratch = true;
  start(0, 2);
  init_baseband_graph();
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_NE(timf3, nullptr);
  ASSERT_GT(timf3_step, 0);
  bb_fir_pos = (3 * timf3_step) & timf3_mask;
  timf3_read_pos = 2 * timf3_step;
  timf3_write_pos = 5 * timf3_step;
  baseband_net_write_pos = 3000;
  baseband_net_read_pos = 1000;
  for (int i = 0; i < timf3_step; i++) timf3[i] = 1.0f;
  restart_narrowband();
  EXPECT_EQ(bb_fir_pos, 0);
  EXPECT_EQ(timf3_read_pos.load(), 0);
  EXPECT_EQ(timf3_write_pos.load(), timf3_step);
  EXPECT_EQ(baseband_net_write_pos.load(), 0);
  EXPECT_EQ(baseband_net_read_pos.load(), 0);
  int stale = 0;
  for (int i = 0; i < timf3_step; i++) stale += timf3[i] != 0.0f;
  EXPECT_EQ(stale, 0) << "the first step is silence";
  bb_fir_pos = 0;
  timf3_read_pos = 0;
  timf3_write_pos = 0;
}

}  // namespace

namespace {

// A button of the baseband graph pressed while the chain runs with the
// real screen thread drawing the graph from the fft3 block: Ndsp serves
// the press, and the new transform size is laid out only at the restart
// it raises, with the screen thread paused (AddressSanitizer sees every
// read of the block the screen thread makes).
TEST_F(DspThreadsFixture, ABasebandButtonRebuildsTheGraphOnlyAtItsRestart)
{
  scratch.enter("dsp_threads");
  in_scratch = true;
  // The size the receive-chain tests give the screen (rx_settings.h), so
  // that the picture stays the size later tests draw on.
  ASSERT_TRUE(set_screen_size(800, 600));
  build_palette();
  select_font(1);
  start(0, 2);
  register_window_mouse_routines();
  clear_screen_objects();
  init_baseband_graph();
  ASSERT_EQ(error_number.load(), 0);
  const button_rect finer = baseband_graph_buttons[8];
  ASSERT_GE(finer.x1, 0);
  thread_table[THREAD_SCRE].body = refresh_screen_loop;
  launch_worker_thread(THREAD_SCRE);
  launch_held_run();
  feed_in_step([] { return fft1_filled.load() >= 10; });
  select_signal_at_full_speed();
  const int n = fft3_size;
  const int layouts = bg_layouts.load();
  // The press and its release, as the mouse thread reports them to Ndsp.
  reset_mouse();
  mouse_x = new_mouse_x = (finer.x1 + finer.x2) / 2;
  mouse_y = new_mouse_y = (finer.y1 + finer.y2) / 2;
  left_button = 1;
  mouse_window_type.store(screen_type_baseband_graph, std::memory_order_release);
  feed_in_step([] { return current_mouse_area.load() == 9; });
  left_button = 0;
  // The new layout is published with its sizes: read them once it shows.
  feed_in_step([layouts] { return bg_layouts.load() != layouts && narrowband_state.load() == 0; });
  EXPECT_EQ(fft3_size, 2 * n);
  EXPECT_EQ(current_mouse_area.load(), 0);
  // The chain and the screen thread go on with the new block.
  int written = baseband_write_pos.load();
  feed_in_step([written] { return baseband_write_pos.load() != written; });
  stop_run();
  EXPECT_EQ(error_number.load(), 0);
  reset_mouse();
  clear_screen_objects();
}

}  // namespace

// TxAD and TxDA started and stopped as a run does it, and the two set-up
// screens run headless with typed keys.
#include <atomic>
#include <thread>

#include "frame/key_codes.h"
#include "frame/key_ring.h"
#include "frame/ring.h"
#include "tests/eventually.h"
#include "tests/tx/tx_fixture.h"
#include "tx/tx_screens.h"
#include "tx/tx_speech_screen.h"
#include "tx/tx_threads.h"

namespace {

double steady_tone(int64_t f, int) { return 8000 * std::sin(2 * M_PI * 1000.0 * double(f) / ui.tx_ad_speed); }

struct TxThreads : TxFixture {
  thread_entry saved_ad, saved_da;
  void SetUp() override
  {
    TxFixture::SetUp();
    saved_ad = thread_table[THREAD_TXAD];
    saved_da = thread_table[THREAD_TXDA];
    thread_table[THREAD_TXAD].body = tx_input_loop;
    thread_table[THREAD_TXDA].body = tx_output_loop;
    tx_double.source = steady_tone;
  }
  void TearDown() override
  {
    for (int n : {THREAD_TXAD, THREAD_TXDA})
      if (thread_command_of(n) != THRCMD_IDLE) stop_thread(n);
    thread_table[THREAD_TXAD] = saved_ad;
    thread_table[THREAD_TXDA] = saved_da;
    TxFixture::TearDown();
  }
  static void start_both()
  {
    launch_worker_thread(THREAD_TXDA);
    ASSERT_TRUE(eventually([] { return thread_status_of(THREAD_TXDA) == THRSTAT_RUNNING; }));
    launch_worker_thread(THREAD_TXAD);
    ASSERT_TRUE(eventually([] { return thread_status_of(THREAD_TXAD) != THRSTAT_CREATED; }));
  }
  static size_t written()
  {
    std::lock_guard<std::mutex> g(tx_double.lock);
    return tx_double.blocks.size();
  }
};

TEST_F(TxThreads, OutputStartsAfterTheFirstBlocksAndBothThreadsStop)
{
  for (int mode : {mode_normal_cw, mode_ssb}) {
    SCOPED_TRACE(mode);
    reset_tx_double();
    tx_double.source = steady_tone;
    mode_index.store(mode);
    if (mode == mode_ssb)
      init_ssb_transmit();
    else
      init_cw_transmit();
    ASSERT_EQ(error_number.load(), 0);
    start_both();
    // One block at a time, each taken by the output before the next.
    for (int i = 0; i < 300; i++) {
      tx_double.blocks_allowed.fetch_add(1);
      ASSERT_TRUE(eventually([i] { return tx_double.reads_entered.load() > i + 1; }));
      // TxDA lets the first blocks pass before it takes any.
      if (i < 12) continue;
      ASSERT_TRUE(eventually([] {
        return mode_index.load() == mode_ssb
                   ? tx_mic.fft_read.load() == tx_mic.fft_write.load()
                   : ring_fill(mic_key.write.load(), mic_key.read.load(), mic_key.mask) <= 1;
      }));
    }
    EXPECT_GE(written(), size_t(250));
    stop_thread(THREAD_TXAD);
    stop_thread(THREAD_TXDA);
    // TxDA drops what came before its first 9 or 10 wake-ups.
    EXPECT_LE(written(), size_t(300 - 9));
    EXPECT_EQ(thread_status_of(THREAD_TXAD), THRSTAT_IDLE);
    EXPECT_EQ(thread_status_of(THREAD_TXDA), THRSTAT_IDLE);
    release_tx_resources();
  }
}

TEST_F(TxThreads, StopEndsThreadsThatNeverSawAnInputBlock)
{
  init_ssb_transmit();
  start_both();
  ASSERT_TRUE(eventually([] { return tx_double.reads_entered.load() > 0; }));
  stop_thread(THREAD_TXAD);
  stop_thread(THREAD_TXDA);
  EXPECT_EQ(written(), size_t(0));
}

TEST_F(TxThreads, CwScreenKeysAndLeave)
{
  tx_double.blocks_allowed.store(1 << 30);
  tg.ssbproc_no = 4;
  for (int i = 0; i < 12; i++) key_ring_put('+');
  for (int k : {'A', '0', '.', '5', '\r', 'T', 'X'}) key_ring_put(k);
  tx_output_on.store(0);
  cw_setup_screen();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(mode_index.load(), mode_normal_cw);
  EXPECT_EQ(tg.ssbproc_no, 0);
  // 0.5 ms is raised to the field's 1.0 ms.
  EXPECT_EQ(txcw.rise_time, 1000);
  EXPECT_EQ(txcw.tone_key, 0);
  EXPECT_EQ(tx_output_on.load(), 0);
  EXPECT_EQ(txmem_handle, nullptr);
  EXPECT_EQ(thread_status_of(THREAD_TXAD), THRSTAT_IDLE);
  EXPECT_FALSE(os_semaphore_is_open(&semaphore_table[SEM_TX_OUTPUT]));
}

TEST_F(TxThreads, CwScreenRefusesAPilotTooLongForTheShape)
{
  ui.tx_pilot_microsec = 100001;
  cw_setup_screen();
  EXPECT_EQ(error_number.load(), 1070);
  EXPECT_EQ(tx_double.opens, 0);
}

TEST_F(TxThreads, SpeechScreenRestartsFreeTheirTraces)
{
  tx_double.blocks_allowed.store(1 << 30);
  tg.ssbproc_no = 5;
  for (int i = 0; i < 10; i++) key_ring_put('M');
  key_ring_put(key_up);
  key_ring_put('X');
  speech_processor_screen();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(mode_index.load(), mode_ssb);
  EXPECT_EQ(tg.ssbproc_no, 5);
  EXPECT_EQ(spectrum_traces, nullptr);
  EXPECT_EQ(txmem_handle, nullptr);
  EXPECT_EQ(thread_status_of(THREAD_TXAD), THRSTAT_IDLE);
}

TEST_F(TxThreads, SpeechScreenPageKeysSetTheirValuesAndArrowsTheScale)
{
  tx_double.blocks_allowed.store(1 << 30);
  // Page 2 ('A'), its time constant ('T') of 2.5 s; page 4 ('C'), its
  // clipper gain ('B'); then five times Up on the running screen.
  for (int k : {'A', 'T', '2', '.', '5', '\r', 'C', 'B', '1', '5', '\r'}) key_ring_put(k);
  for (int i = 0; i < 5; i++) key_ring_put(key_up);
  key_ring_put('X');
  speech_processor_screen();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(txssb.mic_agc_time, 250);
  EXPECT_EQ(txssb.rf1_gain, 15);
  EXPECT_NEAR(speech_spectrum_scale, 0.1 * std::pow(1.33, 5), 1e-4);
}

TEST_F(TxThreads, ScreensWhoseOutputDoesNotOpenLeaveAtOnce)
{
  // The error reaches the close-down only later: the screens must not
  // run on the set-up that stopped.
  for (void (*screen)() : {cw_setup_screen, speech_processor_screen}) {
    reset_tx_double();
    error_number.store(0);
    tx_double.open_error = 1237;
    tx_double.blocks_allowed.store(1 << 30);
    screen();
    EXPECT_EQ(error_number.load(), 1237);
    EXPECT_EQ(txmem_handle, nullptr);
    EXPECT_FALSE(os_semaphore_is_open(&semaphore_table[SEM_TX_OUTPUT]));
    EXPECT_EQ(thread_status_of(THREAD_TXAD), THRSTAT_IDLE);
  }
}

// A retune publishes the phase step while TxDA's generator reads it: every
// snapshot is one published (cos, sin) pair, never the cosine of one
// retune with the sine of another.
TEST(TxNcoStep, ASnapshotTakenDuringRetunesIsAlwaysOnePublishedPair)
{
  double c0, s0;
  tx_nco_step_snapshot(&c0, &s0);
  publish_tx_nco_step(0.0, -0.0);
  constexpr int retunes = 200000;
  std::atomic<bool> done{false};
  std::thread tuner([&] {
    for (int k = 1; k <= retunes; k++) publish_tx_nco_step(double(k), -double(k));
    done.store(true);
  });
  int torn = 0, snapshots = 0;
  double last = 0;
  bool backwards = false;
  while (!done.load() || snapshots == 0) {
    double c, s;
    tx_nco_step_snapshot(&c, &s);
    if (s != -c) torn++;
    if (c < last) backwards = true;
    last = c;
    snapshots++;
  }
  tuner.join();
  EXPECT_EQ(torn, 0) << "of " << snapshots;
  EXPECT_FALSE(backwards) << "a snapshot older than the one before";
  double c, s;
  tx_nco_step_snapshot(&c, &s);
  EXPECT_EQ(c, double(retunes));
  EXPECT_EQ(s, -double(retunes));
  publish_tx_nco_step(c0, s0);
}

}  // namespace

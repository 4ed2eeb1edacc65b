// The output feed thread RxDB against a ring the test fills: with the
// output open but no sound wanted it leaves the ring to RxDA, at an
// underrun it plays silence of its own and leaves ring and read position
// alone, it only ever moves the read position forward, it counts RxDA's
// start delay out, and however slow the device it sees a stop at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "io/wave_audio.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/output_resampler.h"
#include "rxchain/output_threads.h"
#include "rxchain/receive_sizes.h"
#include "tests/eventually.h"

namespace {

struct OutputFeed : ::testing::Test {
  std::vector<uint8_t> ring = std::vector<uint8_t>(4096, 0x55);
  snd_record saved_fields{};
  void SetUp() override
  {
    // The output counts as open with no device behind it: no wave headers
    // exist, so the record keeps the free frames set here.
    kill_flag = 0;
    error_number = 0;
    rx_output_ring = ring.data();
    rx_output_size = 4096;
    rx_output_mask = 4095;
    rx_da_bytes = 2;
    snd_record& r = snd[RXDA];
    r.block_frames = 256;
    r.framesize = 2;
    r.block_bytes = 512;
    r.buffer_blocks = 8;
    r.buffer_frames = 2048;
    r.buffer_bytes = 4096;
    r.free_frames = 2048;  // nothing queued: the device is about to run dry
    r.interrupt_rate = 200;
    rx_output_state = 0;  // wave output open
  }
  void TearDown() override
  {
    if (thread_command_of(THREAD_RXDB) != THRCMD_IDLE) stop_thread(THREAD_RXDB);
    rx_output_state = -1;
    fast_processing = 0;
    output_running = 0;
    file_input_state = 0;
    rx_underrun_count = 0;
    rx_output_ring = nullptr;
    rx_output_write_pos = 0;
    rx_output_read_pos = 0;
    snd[RXDA].block_bytes = snd[RXDA].buffer_bytes = snd[RXDA].buffer_blocks = 0;
    snd[RXDA].buffer_frames = snd[RXDA].block_frames = snd[RXDA].framesize = 0;
    error_number = 0;
  }
  // Runs RxDB for a while over three queued blocks; returns the read
  // positions seen.
  std::vector<int> feed_for_a_while()
  {
    rx_output_read_pos = 0;
    rx_output_write_pos = 3 * 512;
    rxdb_start_count = 0;
    launch_worker_thread(THREAD_RXDB);
    std::vector<int> seen;
    for (int i = 0; i < 60; i++) {
      seen.push_back(rx_output_read_pos.load());
      sleep_microseconds(5000);
    }
    stop_thread(THREAD_RXDB);
    seen.push_back(rx_output_read_pos.load());
    return seen;
  }
};

TEST_F(OutputFeed, WithoutSoundTheRingIsLeftToTheOutputThread)
{
  fast_processing = 1;
  for (int r : feed_for_a_while()) EXPECT_EQ(r, 0);
}

TEST_F(OutputFeed, AnUnderrunPlaysSilenceOfItsOwnAndNeverStepsBack)
{
  auto seen = feed_for_a_while();
  for (size_t i = 1; i < seen.size(); i++) EXPECT_GE(seen[i], seen[i - 1]) << "forward only";
  EXPECT_EQ(seen.back(), 2 * 512) << "whole blocks up to the last one";
  for (uint8_t b : ring) ASSERT_EQ(b, 0x55) << "the ring's audio stays as it was";
  EXPECT_EQ(error_number.load(), 0);
}

// Once the output runs, a device about to run dry is an underrun, counted
// and shown; after a recording has ended and its audio has been played out
// (playback parked) nothing more comes, and the silence bridging it is no
// error.
TEST_F(OutputFeed, UnderrunsAreCountedUntilAnEndedRecordingHasPlayedOut)
{
  struct Case {
    int file_state;
    bool counted;
  };
  const Case cases[] = {{0, true}, {2, true}, {4, true}, {8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_state);
    file_input_state = c.file_state;
    output_running = 1;
    rx_underrun_count = 0;
    rx_output_read_pos = 0;
    rx_output_write_pos = 0;
    rxdb_start_count = 0;
    launch_worker_thread(THREAD_RXDB);
    if (c.counted) {
      EXPECT_TRUE(eventually([] { return rx_underrun_count.load() >= 2; }));
    } else {
      // Each pass looks at the device queue (lowering its minimum) before
      // it decides on the underrun: three looks are two whole passes.
      for (int i = 0; i < 3; i++) {
        snd[RXDA].min_queued_frames = 1 << 20;
        ASSERT_TRUE(eventually([] { return snd[RXDA].min_queued_frames.load() == 0; }));
      }
      EXPECT_EQ(rx_underrun_count.load(), 0);
    }
    stop_thread(THREAD_RXDB);
  }
}

TEST_F(OutputFeed, TheStartDelayIsCountedOutForTheOutputThread)
{
  // RxDA starts RxDB with -25 and waits until the count reaches 0, with
  // sound and without.
  for (int fast : {1, 0}) {
    SCOPED_TRACE(fast);
    fast_processing = fast;
    rxdb_start_count = -25;
    launch_worker_thread(THREAD_RXDB);
    EXPECT_TRUE(eventually([] { return rxdb_start_count.load() >= 0; }));
    stop_thread(THREAD_RXDB);
  }
}

TEST_F(OutputFeed, ASlowDeviceNeverHoldsUpAStop)
{
  // A block period of 20 s: each pacing sleep of RxDB is 8 or 16 s, far
  // beyond the 10 s the stop of all threads waits before it gives up.
  struct Case {
    const char* what;
    int fast;
    int free_frames;
  };
  const Case cases[] = {
      {"without sound", 1, 2048},
      {"device queue full", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snd[RXDA].interrupt_rate = 0.05f;
    snd[RXDA].free_frames = c.free_frames;
    fast_processing = c.fast;
    rxdb_start_count = 0;
    launch_worker_thread(THREAD_RXDB);
    ASSERT_TRUE(eventually([] { return thread_status_of(THREAD_RXDB) == THRSTAT_RUNNING; }));
    sleep_microseconds(20000);  // into its first sleep
    stop_all_threads();
    EXPECT_EQ(threads_running.load(), 0) << "RxDB returned";
    EXPECT_EQ(thread_status_of(THREAD_RXDB), THRSTAT_RETURNED);
    os_thread_join(&thread_handle[THREAD_RXDB]);
    set_thread_status(THREAD_RXDB, THRSTAT_IDLE);
    kill_flag = 0;
  }
}

}  // namespace

namespace {

// The D/A sync: 15 checks make an average; the first is the reference, the
// second the previous average, and from the third on the resampler's next
// ratio is corrected by half the drift since the previous average and a
// fifth of the distance from the reference, over the seconds between.
TEST(DaSync, AveragesOfFifteenCorrectTheRatioTowardsTheReference)
{
  const float saved_ratio = output_ratio, saved_next = output_ratio_next;
  output_ratio = 1.25f;
  output_ratio_next = 7.0f;
  da_sync_state s{};
  start_da_sync(&s, 0);
  EXPECT_EQ(s.reference, -1.5);
  double t = 0;
  auto group = [&](double delay) {
    for (int i = 0; i < 15; i++) ASSERT_TRUE(take_da_sync_delay(&s, delay, ++t));
  };
  group(5.0);  // anything goes while there is no reference yet
  EXPECT_DOUBLE_EQ(s.reference, 5.0);
  start_da_sync(&s, 0);
  t = 0;
  group(0.40);
  EXPECT_NEAR(s.reference, 0.40, 1e-12);
  EXPECT_EQ(output_ratio_next.load(), 7.0f) << "the reference alone changes nothing";
  group(0.42);
  EXPECT_NEAR(s.prev_avg, 0.42, 1e-12);
  EXPECT_EQ(output_ratio_next.load(), 7.0f);
  group(0.45);
  // 1.25 x (15 + (0.42 - 0.45) x 0.5 + 0.2 x (0.40 - 0.45)) / 15
  EXPECT_NEAR(output_ratio_next.load(), 1.25 * 14.975 / 15, 1e-6);
  EXPECT_NEAR(s.last_avg, 0.45, 1e-12);
  EXPECT_NEAR(s.prev_avg, 0.45, 1e-12);

  // More than half a second from the reference is a sync error; it still
  // counts as the first value of the next average.
  EXPECT_TRUE(take_da_sync_delay(&s, 0.85, ++t));
  EXPECT_FALSE(take_da_sync_delay(&s, 0.95, ++t));
  EXPECT_FALSE(take_da_sync_delay(&s, -0.2, ++t));
  EXPECT_EQ(s.count, 1);
  output_ratio = saved_ratio;
  output_ratio_next = saved_next;
}

}  // namespace

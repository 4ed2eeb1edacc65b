// The output feed thread RxDB against a ring the test fills: with the
// output open but no sound wanted it leaves the ring to RxDA, at an
// underrun it plays silence of its own and leaves ring and read position
// alone, and it only ever moves the read position forward.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "io/wave_audio.h"
#include "rxchain/output_resampler.h"
#include "rxchain/output_threads.h"
#include "rxchain/receive_sizes.h"

namespace {

struct OutputFeed : ::testing::Test {
  std::vector<uint8_t> ring = std::vector<uint8_t>(4096, 0x55);
  snd_record saved_fields{};
  int count_at_stop = 0;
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
    rx_output_ring = nullptr;
    rx_output_write_pos = 0;
    rx_output_read_pos = 0;
    snd[RXDA].block_bytes = snd[RXDA].buffer_bytes = snd[RXDA].buffer_blocks = 0;
    snd[RXDA].buffer_frames = snd[RXDA].block_frames = snd[RXDA].framesize = 0;
    error_number = 0;
  }
  // Runs RxDB for a while over three queued blocks; returns the read
  // positions seen.
  std::vector<int> feed_for_a_while(int start_count = 0)
  {
    rx_output_read_pos = 0;
    rx_output_write_pos = 3 * 512;
    rxdb_start_count = start_count;
    launch_worker_thread(THREAD_RXDB);
    std::vector<int> seen;
    for (int i = 0; i < 60; i++) {
      seen.push_back(rx_output_read_pos.load());
      sleep_microseconds(5000);
    }
    stop_thread(THREAD_RXDB);
    seen.push_back(rx_output_read_pos.load());
    count_at_stop = rxdb_start_count.load();
    rxdb_start_count = 0;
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

// RxDA restarts RxDB with a start delay of -25 and waits until RxDB has
// counted it up to 0: RxDB counts on by itself and then feeds the device.
TEST_F(OutputFeed, TheStartDelayRunsOutAndTheFeedBegins)
{
  auto seen = feed_for_a_while(-25);
  EXPECT_GE(count_at_stop, 0);
  EXPECT_EQ(seen.back(), 2 * 512) << "whole blocks up to the last one";
}

}  // namespace

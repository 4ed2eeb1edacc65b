// The common input path: publishing, screen pacing, block checks, the
// test truncation, the A/D peaks, the lapped-timf1 count and the raw
// recording, on a real receive block.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <vector>

#include "conductor/command_thread.h"
#include "conductor/main_menu.h"
#include "frame/errors.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "io/network_control.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/io/io_fixture.h"
#include "tests/rxchain/rx_settings.h"

namespace {

int taken(int sem)
{
  int n = 0;
  while (try_wait_semaphore(sem)) n++;
  return n;
}

// Sizes and allocates for the settings made so far.
void start_input_path()
{
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_NE(receive_block_handle, nullptr);
  ASSERT_EQ(mode_end_code.load(), 0);
  create_run_semaphores();
  start_rx_input_block_pacing();
  timf1_lapped_count = 0;
}

// Writes one block as an input thread does and hands it on. fill, when
// given, holds the block's bytes.
void feed_block(const void* fill = nullptr)
{
  int pos = timf1_write_pos.load();
  int bytes = snd[RXAD].block_bytes;
  if (fill) memcpy(timf1 + pos, fill, size_t(bytes));
  timf1_block_pos = pos;
  timf1_write_pos = (pos + bytes) & timf1_mask;
  finish_rx_input_block(timf1 + pos);
}

struct InputPathFixture : ::testing::Test {
  void SetUp() override
  {
    kill_flag = 0;
    set_rx_test_settings();
  }
  void start() { start_input_path(); }
  void TearDown() override
  {
    if (os_semaphore_is_open(&semaphore_table[SEM_TIMF1])) close_run_semaphores();
    free_receive_buffers();
    ad_resolution_mask = 0;
    show_margins = 0;
    raw_recording_on = 0;
    error_number = 0;
  }
  void feed(const void* fill = nullptr) { feed_block(fill); }
};

TEST_F(InputPathFixture, PublishesOnlyOnceATransformsWorthIsUnpublished)
{
  start();
  int bytes = snd[RXAD].block_bytes;
  ASSERT_GT(timf1_release_bytes, bytes) << "the settings must need several blocks";
  int blocks = (timf1_release_bytes + bytes - 1) / bytes;
  int semaphore_posts = 0;
  for (int i = 1; i < blocks; i++) {
    feed();
    EXPECT_EQ(timf1_ready_pos.load(), 0) << "block " << i;
    semaphore_posts += taken(SEM_TIMF1);
  }
  EXPECT_EQ(semaphore_posts, 0);
  feed();
  EXPECT_EQ(timf1_ready_pos.load(), timf1_write_pos.load());
  EXPECT_EQ(taken(SEM_TIMF1), 1);
  EXPECT_EQ(input_block_count.load() >= blocks, true);
}

TEST_F(InputPathFixture, PostsTheScreenEveryIntervalOfBlocks)
{
  start();
  struct {
    int interval, blocks, posts;
  } cases[] = {{1, 5, 5}, {3, 7, 2}, {4, 8, 2}};
  for (auto c : cases) {
    screen_block_interval = c.interval;
    screen_block_countdown = c.interval;
    taken(SEM_SCREEN);
    for (int i = 0; i < c.blocks; i++) feed();
    EXPECT_EQ(taken(SEM_SCREEN), c.posts) << "interval " << c.interval;
  }
}

TEST_F(InputPathFixture, AMisplacedBlockIsAnInternalErrorAndStillHandedOn)
{
  start();
  int pos = timf1_write_pos.load();
  int bytes = snd[RXAD].block_bytes;
  timf1_block_pos = pos;
  timf1_write_pos = (pos + bytes) & timf1_mask;
  finish_rx_input_block(timf1 + pos + 16);
  EXPECT_EQ(error_number.load(), 8888999);
  error_number = 0;
  // The write position does not follow the block.
  timf1_block_pos = timf1_write_pos.load();
  finish_rx_input_block(timf1 + timf1_block_pos.load());
  EXPECT_EQ(error_number.load(), 777999);
}

TEST_F(InputPathFixture, TruncationCutsTheLowBitsAndSaysSo)
{
  ASSERT_TRUE(set_screen_size(800, 600));
  build_palette();
  select_font(1);
  struct {
    int mode;  // rx_input_mode
    int mask;
    std::vector<int32_t> in, out;
  } cases[] = {
      {0, 7, {5, -5, 32767, -32768}, {4, -4, 32764, -32764}},
      {1, 7, {5, -5, 1 << 20, -(1 << 20) - 3}, {4, -4, (1 << 20) + 4, -(1 << 20) - 4}},
  };
  for (auto& c : cases) {
    set_rx_test_settings();
    ui.rx_input_mode = c.mode;
    start();
    std::vector<uint8_t> block(size_t(snd[RXAD].block_bytes), 0);
    for (size_t i = 0; i < c.in.size(); i++) {
      if (c.mode & 1)
        reinterpret_cast<int32_t*>(block.data())[i] = c.in[i];
      else
        reinterpret_cast<int16_t*>(block.data())[i] = int16_t(c.in[i]);
    }
    memset(screen_buffer, 0, size_t(screen_bytes));
    ad_resolution_mask = c.mask;
    int pos = timf1_write_pos.load();
    feed(block.data());
    for (size_t i = 0; i < c.out.size(); i++) {
      int32_t v = (c.mode & 1) ? reinterpret_cast<int32_t*>(timf1 + pos)[i]
                               : reinterpret_cast<int16_t*>(timf1 + pos)[i];
      EXPECT_EQ(v, c.out[i]) << "mode " << c.mode << " sample " << i;
    }
    int lit = 0;
    for (int i = 0; i < screen_bytes; i++) lit += screen_buffer[i] != 0;
    EXPECT_GT(lit, 0) << "INPUT TRUNCATED TO ... shown";
    TearDown();
  }
}

TEST_F(InputPathFixture, PeaksAreKeptWhileTheMarginsScreenIsShown)
{
  ui.rx_ad_channels = 2;
  ui.rx_input_mode = 4;  // one I/Q channel: two A/D channels
  start();
  std::vector<int16_t> block(size_t(snd[RXAD].block_bytes / 2), 0);
  block[0] = -300;
  block[1] = 20;
  block[3] = -7000;
  feed(block.data());
  EXPECT_EQ(ad_peak[0].load(), 1) << "not kept while the screen is off";
  show_margins = 1;
  statistics_reset_count.fetch_add(1);
  feed(block.data());
  EXPECT_EQ(ad_peak[0].load(), 300);
  EXPECT_EQ(ad_peak[1].load(), 7000);
  block[0] = 100;
  block[3] = 0;
  feed(block.data());
  EXPECT_EQ(ad_peak[0].load(), 300) << "the running peak stays";
  statistics_reset_count.fetch_add(1);
  feed(block.data());
  EXPECT_EQ(ad_peak[0].load(), 100) << "a statistics restart starts over";
  EXPECT_EQ(ad_peak[1].load(), 20);
}

TEST_F(InputPathFixture, BlocksWrittenOverUnreadInputAreCounted)
{
  start();
  // Nobody reads: timf1_read_pos stays at 0, so every block after a full
  // lap (less the transform overlap before the read position) lands on
  // input still to be read.
  int bytes = snd[RXAD].block_bytes;
  int64_t lap = timf1_bytes / bytes;
  int overlap = interleave_points * snd[RXAD].framesize * 2;  // real input
  int free_blocks = int((timf1_bytes - overlap) / bytes);
  for (int i = 0; i < free_blocks; i++) feed();
  EXPECT_EQ(timf1_lapped_count.load(), 0);
  for (int64_t i = free_blocks; i < lap; i++) feed();
  EXPECT_EQ(timf1_lapped_count.load(), lap - free_blocks);
  // Once the reader keeps up nothing is counted.
  timf1_lapped_count = 0;
  for (int i = 0; i < 10; i++) {
    timf1_read_pos = timf1_write_pos.load();
    feed();
  }
  EXPECT_EQ(timf1_lapped_count.load(), 0);
}

// The raw recording as key S starts it, in a scratch home.
struct InputPathRecording : IoFixture {
  void TearDown() override
  {
    close_raw_recording();
    if (os_semaphore_is_open(&semaphore_table[SEM_TIMF1])) close_run_semaphores();
    free_receive_buffers();
    IoFixture::TearDown();
  }
  static long long size_of(const std::string& path)
  {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
};

TEST_F(InputPathRecording, WritesEveryBlockAndAShortWriteStopsIt)
{
  struct {
    int mode;
    bool disk_full;
  } cases[] = {{0, false}, {1, false}, {0, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.mode);
    set_rx_test_settings();
    // The settings' screen, really made, for the run's texts.
    screen_width = screen_height = 0;
    ASSERT_TRUE(set_screen_size(800, 600));
    compute_text_grid();
    ui.rx_input_mode = c.mode;
    fg.direction = 1;
    start_input_path();
    std::string path = dir + "/rec" + std::to_string(c.mode) + (c.disk_full ? "f" : "");
    type_keys((path + "\r").c_str());
    run_answering([] { toggle_raw_recording(); });
    ASSERT_EQ(raw_recording_on.load(), 1);
    path += ".raw";
    int block = c.mode & 1 ? raw_block_bytes : snd[RXAD].block_bytes;
    struct rlimit old;
    struct sigaction ignore {
    }, kept{};
    long long header = size_of(path);
    if (c.disk_full) {
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &ignore, &kept);
      struct rlimit small = old;
      small.rlim_cur = rlim_t(header + 4 * block + block / 2);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // Keys a name box would take, were one opened after the short write.
    type_keys("again\r");
    // Blocks until the limit's cut shows through the file's buffer.
    int blocks = c.disk_full ? 64 : 3;
    for (int b = 0; b < blocks && raw_recording_on.load() == 1; b++) feed_block();
    if (c.disk_full) {
      setrlimit(RLIMIT_FSIZE, &old);
      sigaction(SIGXFSZ, &kept, nullptr);
      EXPECT_EQ(raw_recording_on.load(), 0);
      EXPECT_NE(key_ring_read.load(), key_ring_write.load()) << "the stop asked for a new name";
    } else {
      EXPECT_EQ(raw_recording_on.load(), 1);
    }
    flush_keyboard();
    close_raw_recording();
    if (!c.disk_full) { EXPECT_EQ(size_of(path), header + 3LL * block); }
    close_run_semaphores();
    free_receive_buffers();
  }
}

// The master's end of a link: what the station sends there arrives here.
struct master_link {
  int ends[2] = {-1, -1};
  master_link()
  {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    net_master_socket = ends[0];
  }
  ~master_link()
  {
    net_master_socket = -1;
    close(ends[0]);
    close(ends[1]);
  }
  // Whole 8-byte messages waiting at the master.
  int messages()
  {
    uint8_t b[256];
    ssize_t n = recv(ends[1], b, sizeof b, MSG_DONTWAIT);
    return n > 0 ? int(n / 8) : 0;
  }
};

TEST_F(InputPathFixture, ANetworkInputStationReportsItsFrequencyOnlyAfterAStampChange)
{
  start();
  ui.network_flag = 0x10000;  // network input, no stream sent
  master_link link;
  // A report gives up once its thread is told to stop.
  int input = input_thread_index.load();
  set_thread_command(input, THRCMD_RUN);
  mix1_channel_freq[0] = -1.0f;
  net_report_time = 0;
  feed();
  EXPECT_EQ(rx_block_time_stamp, 0);
  EXPECT_EQ(link.messages(), 0);
  net_report_time = 2000;
  feed();
  EXPECT_EQ(link.messages(), 1);
  EXPECT_EQ(net_report_time, 0);
  set_thread_command(input, THRCMD_IDLE);
  mix1_channel_freq[0] = 0.0f;
  ui.network_flag = 0;
}

}  // namespace

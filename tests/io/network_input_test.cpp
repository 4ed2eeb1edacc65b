// The network input: packets put together into timf1 blocks and fft1
// transforms, with the loss, offset and sender checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conductor/main_menu.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "io/network_input.h"
#include "platform/net_socket.h"
#include "rxchain/first_fft.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/io/network_util.h"
#include "tests/rxchain/rx_settings.h"

namespace {

int taken(int sem)
{
  int n = 0;
  while (try_wait_semaphore(sem)) n++;
  return n;
}

struct NetworkInput : ::testing::Test {
  network_state_keeper keep;
  freq_window_record saved_fg = fg;
  void SetUp() override
  {
    kill_flag = 0;
    set_rx_test_settings();
    net_error_count = 0;
    wide_graph_message_text[3][0] = 0;
  }
  void TearDown() override
  {
    if (os_semaphore_is_open(&semaphore_table[SEM_TIMF1])) close_run_semaphores();
    free_receive_buffers();
    ui.network_flag = 0;
    net_error_count = 0;
    error_number = 0;
    fg = saved_fg;
  }
  // A station taking the stream of the flag from a sender of these sizes.
  void start(int flag, int input_mode, int block_bytes, int format)
  {
    ui.network_flag = flag;
    ui.rx_input_mode = input_mode;
    ui.rx_ad_channels = (input_mode & 4) ? 2 : 1;
    snd[RXAD].block_bytes = block_bytes;
    if (flag == network_fft1_input) {
      fft1_size = 1024;
      fft1_n = 10;
    }
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done) << receive_sizes_message;
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    create_run_semaphores();
    start_rx_input_block_pacing();
    start_net_rx_assembly(format);
  }
  static std::string packet(uint16_t no, int32_t offset, int seed)
  {
    return make_packet(no, offset, [seed](int i) { return (seed * 131 + i * 7 + 1) & 0xFF; });
  }
  static void take(const std::string& p) { take_net_packet(reinterpret_cast<const uint8_t*>(p.data())); }
};

// What the packets' payloads become in timf1 for a raw format: RAW16 as
// is, RAW24 each 3 bytes as a 32-bit sample with a zero low byte.
std::vector<uint8_t> as_block_bytes(const std::string& payload, bool raw24)
{
  std::vector<uint8_t> out;
  for (size_t i = 0; i < payload.size(); i += raw24 ? 3 : 1) {
    if (raw24) {
      out.push_back(0);
      for (int b = 0; b < 3; b++) out.push_back(uint8_t(payload[i + size_t(b)]));
    } else {
      out.push_back(uint8_t(payload[i]));
    }
  }
  return out;
}

TEST_F(NetworkInput, PacketsLandAtTheirOffsetsAndLossesBecomeZerosOrJumps)
{
  // Packet numbers and offsets in payload order, and the packets that are
  // missing (zeros in their place) or whose data lands elsewhere.
  struct arrival {
    uint16_t no;
    int seed;
  };
  struct {
    const char* what;
    int flag, mode, format;
    std::vector<arrival> arrivals;
    int errors;
  } cases[] = {
      {"RAW16 in order", network_raw16_input, 0, NET_RAW16, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, 0},
      {"RAW16 one lost", network_raw16_input, 0, NET_RAW16, {{1, 1}, {3, 3}, {4, 4}}, 1},
      {"RAW16 wrapping counter", network_raw16_input, 0, NET_RAW16, {{65535, 1}, {0, 2}, {1, 3}}, 0},
      {"RAW24 two lost", network_raw24_input, 1, NET_RAW24, {{7, 1}, {10, 4}, {11, 5}}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    start(c.flag, c.mode, 4096, c.format);
    bool raw24 = c.format == NET_RAW24;
    int per_packet = raw24 ? net_payload_bytes / 3 * 4 : net_payload_bytes;
    uint16_t first = c.arrivals[0].no;
    std::vector<uint8_t> want;
    for (auto a : c.arrivals) {
      int index = uint16_t(a.no - first);
      std::string p = packet(a.no, int32_t(int64_t(index) * per_packet % 4096), a.seed);
      take(p);
      want.resize(size_t(index) * size_t(per_packet), 0);
      std::vector<uint8_t> data = as_block_bytes(p.substr(net_header_bytes), raw24);
      want.insert(want.end(), data.begin(), data.end());
    }
    EXPECT_EQ(net_error_count.load(), c.errors);
    EXPECT_EQ(net_rx.blocks, int(want.size() / 4096));
    EXPECT_EQ(timf1_write_pos.load(), (net_rx.blocks + 1) * 4096 & timf1_mask);
    for (size_t i = 0; i < want.size(); i++)
      if (timf1[i] != want[i]) {
        ADD_FAILURE() << "byte " << i << " is " << int(timf1[i]) << ", want " << int(want[i]);
        break;
      }
    // Below the third event nothing is shown.
    EXPECT_STREQ(wide_graph_message_text[3], "");
    TearDown();
  }
}

// Packed 18-bit blocks of an odd size (9 bytes for 16-byte blocks): a
// packet that ends one byte into a sample pair takes that byte alone and
// reads nothing past the datagram.
TEST_F(NetworkInput, Raw18TakesEveryPayloadByteOnceWhateverTheBlockSize)
{
  start(network_raw18_input, 1, 4096, NET_RAW18);
  raw_block_bytes = 9;
  int offset = 0;
  for (uint16_t no = 1; no <= 3; no++) {
    std::string p = make_packet(no, offset, [no](int i) { return (no * 31 + i) & 0xFF; });
    // Exactly the datagram's bytes, so that a read past them is caught.
    std::vector<uint8_t> exact(p.begin(), p.end());
    take_net_packet(exact.data());
    offset = (offset + net_payload_bytes) % raw_block_bytes;
    EXPECT_EQ(net_rx.blocks * raw_block_bytes + net_rx.write_pos, no * net_payload_bytes) << "packet " << no;
  }
  EXPECT_EQ(net_error_count.load(), 0);
  raw_block_bytes = 4096 * 18 / 32;
}

TEST_F(NetworkInput, OffsetsOffTheBlockOrBetweenSamplesAreDroppedAndCounted)
{
  struct {
    const char* what;
    int flag, mode, format;
    int32_t offset;
  } cases[] = {
      {"negative", network_raw16_input, 0, NET_RAW16, -2},
      {"at the block end", network_raw16_input, 0, NET_RAW16, 4096},
      {"far past", network_raw16_input, 0, NET_RAW16, 0x7FFFFFF0},
      {"odd", network_raw16_input, 0, NET_RAW16, 1391},
      {"RAW24 between samples", network_raw24_input, 1, NET_RAW24, 1394},
      {"RAW18 past the packed block", network_raw18_input, 1, NET_RAW18, 4096 * 18 / 32},
      {"baseband odd", network_baseband_input, 4, NET_BASEBAND, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    start(c.flag, c.mode, 4096, c.format);
    std::vector<uint8_t> before(timf1, timf1 + timf1_bytes);
    take(packet(1, c.offset, 9));
    EXPECT_EQ(net_rx.started, 0);
    take(packet(1, 0, 1));
    EXPECT_EQ(net_rx.started, 1);
    take(packet(2, c.offset, 9));
    EXPECT_EQ(net_error_count.load(), 2);
    EXPECT_EQ(net_rx.expected, 1) << "a dropped packet is not taken as seen";
    // Only the good packet's bytes changed.
    int changed_past = 0;
    for (int64_t i = 0; i < timf1_bytes; i++)
      if (timf1[i] != before[size_t(i)]) changed_past = int(i) + 1;
    EXPECT_LE(changed_past, 4096);
    TearDown();
  }
}

TEST_F(NetworkInput, AGapAheadIsFilledAndABackwardOrLargeOneJumps)
{
  start(network_raw16_input, 0, 4096, NET_RAW16);
  memset(timf1, 0x55, size_t(timf1_bytes));
  take(packet(1, 0, 1));
  // The expected number with an offset ahead: zeros up to it.
  take(packet(2, 1400, 2));
  EXPECT_EQ(timf1[1392], 0);
  EXPECT_EQ(timf1[1399], 0);
  EXPECT_EQ(timf1[1400], uint8_t(packet(2, 0, 2)[net_header_bytes]));
  EXPECT_EQ(net_rx.write_pos, 1400 + 1392);
  // The expected number with an offset behind: a jump, no zeros.
  take(packet(3, 100, 3));
  EXPECT_EQ(net_rx.write_pos, 100 + 1392);
  // Far ahead in number: a jump to the offset, the skipped bytes keep
  // their old contents.
  take(packet(900, 3000, 4));
  EXPECT_EQ(net_rx.write_pos, (3000 + 1392) % 4096);
  EXPECT_EQ(timf1[2800], 0x55);
  EXPECT_EQ(net_error_count.load(), 3);
  // From the third event the count less two is shown.
  EXPECT_STREQ(wide_graph_message_text[3], "Network error 1");
}

TEST_F(NetworkInput, FirstFftPacketsFillTransformsAndWakeWdsp)
{
  start(network_fft1_input, 4, 4096, NET_FFT1);
  ASSERT_GT(fft1_step, 348);
  taken(SEM_TIMF1);
  auto floats = [](uint16_t no, int32_t offset, float base) {
    std::string p = make_packet(no, offset, [](int) { return 0; });
    for (int i = 0; i < net_payload_bytes / 4; i++) {
      float v = base + float(i);
      memcpy(&p[size_t(net_header_bytes + 4 * i)], &v, 4);
    }
    return p;
  };
  // A first packet that starts inside a transform is written at its start.
  take(floats(1, 4 * 100, 1000.0f));
  EXPECT_EQ(fft1[fft1_write_pos.load()], 1000.0f);
  // The next is a loss: zeros up to its own offset.
  take(floats(2, 4 * 400, 2000.0f));
  EXPECT_EQ(net_error_count.load(), 1);
  EXPECT_EQ(fft1[fft1_write_pos.load() + 348], 0.0f);
  EXPECT_EQ(fft1[fft1_write_pos.load() + 400], 2000.0f);
  int transforms = 0;
  int pos = 400 + 348;
  for (uint16_t no = 3; transforms < 2; no++) {
    take(floats(no, 4 * pos, 0.0f));
    pos = (pos + 348) % fft1_step;
    transforms = net_rx.blocks;
  }
  EXPECT_EQ(net_error_count.load(), 1);
  EXPECT_EQ(fft1_write_pos.load(), 2 * fft1_step & fft1_mask);
  EXPECT_EQ(taken(SEM_TIMF1), 2);
  // An offset past the transform is dropped.
  take(floats(99, 4 * fft1_step, 0.0f));
  EXPECT_EQ(net_error_count.load(), 2);
}

// ---- the socket side ------------------------------------------------------------

struct NetworkReceive : ::testing::Test {
  network_state_keeper keep;
  freq_window_record saved_fg = fg;
  int saved_direction = passband_direction.load();
  udp_peer master;
  int port = 0;
  void SetUp() override
  {
    kill_flag = 0;
    net_error_count = 0;
    int s = os_udp_socket();
    ASSERT_TRUE(os_socket_bind_any(s, 0));
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    net_rx_socket = s;
    net_master_address = loopback();
  }
  void TearDown() override
  {
    os_socket_close(net_rx_socket.exchange(-1));
    set_thread_command(THREAD_RXRN, THRCMD_IDLE);
    net_error_count = 0;
    fg = saved_fg;
    passband_direction = saved_direction;
  }
};

TEST_F(NetworkReceive, OnlyWholePacketsOfTheMasterAreTaken)
{
  // Another station on this machine.
  int other = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = loopback();
  std::string good = make_packet(5, 0, [](int i) { return i; });
  sendto(other, good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::string garbage(net_packet_bytes, '\xEE');
  master.send_to(port, "abc", 3);
  master.send_to(port, std::string(2000, 'x').data(), 2000);
  master.send_to(port, std::string(net_packet_bytes + 1, 'x').data(), net_packet_bytes + 1);
  master.send_to(port, good.data(), good.size());
  close(other);

  set_thread_command(THREAD_RXRN, THRCMD_RUN);
  uint8_t p[net_packet_bytes];
  ASSERT_EQ(net_receive_packet(p, THREAD_RXRN), 1);
  EXPECT_EQ(memcmp(p, good.data(), net_packet_bytes), 0);
  // The other sender is counted; the wrong lengths are shown only.
  EXPECT_EQ(net_error_count.load(), 1);
  EXPECT_EQ(fg.freq, 14.2);
  EXPECT_EQ(fg.direction, 1);
  EXPECT_EQ(passband_direction.load(), 1);
}

TEST_F(NetworkReceive, PacketsWithAFrequencyNoReceiverHasAreDroppedAndCounted)
{
  fg.freq = 7.0;
  for (double bad : {double(NAN), double(INFINITY), 1e300, -1e300}) {
    std::string p = make_packet(5, 0, [](int i) { return i; });
    memcpy(p.data(), &bad, 8);
    master.send_to(port, p.data(), p.size());
  }
  std::string good = make_packet(6, 0, [](int i) { return i; });
  master.send_to(port, good.data(), good.size());
  set_thread_command(THREAD_RXRN, THRCMD_RUN);
  uint8_t p[net_packet_bytes];
  ASSERT_EQ(net_receive_packet(p, THREAD_RXRN), 1);
  EXPECT_EQ(memcmp(p, good.data(), net_packet_bytes), 0);
  EXPECT_EQ(net_error_count.load(), 4);
  EXPECT_EQ(fg.freq, 14.2);
}

TEST_F(NetworkReceive, AWaitWithoutPacketsEndsWhenTheThreadIsStopped)
{
  set_thread_command(THREAD_RXRN, THRCMD_RUN);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    uint8_t p[net_packet_bytes];
    result = net_receive_packet(p, THREAD_RXRN);
  });
  sleep_microseconds(150000);
  EXPECT_EQ(result.load(), -1);
  set_thread_command(THREAD_RXRN, THRCMD_STOP);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace

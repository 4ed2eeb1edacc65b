// The packet header and the raw stream senders, heard on loopback.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame/mode_params.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "io/network_send.h"
#include "platform/net_socket.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/io/network_util.h"

namespace {

// Each case lists the seven header fields and the four bytes expected at offset 12. The float is
// spelled out there because its byte order is part of the layout: -1.0f is 0xBF800000 and lies low
// byte first as 00 00 80 BF, 96000.0f is 0x47BB8000 and lies as 00 80 BB 47.
TEST(NetworkPacketHeader, FieldsLieAtTheirOffsetsAndComeBack)
{
  struct {
    net_packet_header h;
    uint8_t at12[4];  // stream_info as bytes
  } cases[] = {
      {{14.2345678, 86399999, -1.0f, 0, 1, -1, 1}, {0x00, 0x00, 0x80, 0xBF}},
      {{0.0, 0, 0.0f, 1388, 65535, 0, 0}, {0, 0, 0, 0}},
      {{1296.1, 12345, 96000.0f, -4, 0, -2, -1}, {0x00, 0x80, 0xBB, 0x47}},
  };
  for (auto& c : cases) {
    uint8_t p[net_packet_bytes] = {};
    write_net_packet_header(p, &c.h);
    EXPECT_EQ(memcmp(p + 12, c.at12, 4), 0);
    int32_t offset;
    memcpy(&offset, p + 16, 4);
    EXPECT_EQ(offset, c.h.block_offset);
    EXPECT_EQ(p[20] | (p[21] << 8), c.h.packet_no);
    EXPECT_EQ(int8_t(p[22]), c.h.stream_tag);
    EXPECT_EQ(int8_t(p[23]), c.h.direction);
    net_packet_header back{};
    read_net_packet_header(p, &back);
    EXPECT_EQ(back.freq_mhz, c.h.freq_mhz);
    EXPECT_EQ(back.time_ms, c.h.time_ms);
    EXPECT_EQ(back.stream_info, c.h.stream_info);
    EXPECT_EQ(back.packet_no, c.h.packet_no);
  }
}

// The stream table's ports and bits as the peers use them.
TEST(NetworkPacketHeader, StreamTable)
{
  // Both lists are indexed by stream number up to net_stream_count, so a new stream needs an entry
  // in each. The send bit of stream k is 1 << k; the zeros at 4 and 5 are streams with no receive
  // bit.
  const int send[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40};
  const int receive[] = {0x10000, 0x20000, 0x40000, 0x80000, 0, 0, 0x100000};
  for (int k = 0; k < net_stream_count; k++) {
    EXPECT_EQ(net_stream_table[k].port_offset, k);
    EXPECT_EQ(net_stream_table[k].send_bit, send[k]);
    EXPECT_EQ(net_stream_table[k].receive_bit, receive[k]);
  }
}

// Aims one stream at a loopback peer and puts the changed globals back. The members copy ui, fg
// and the stream state while the fixture is built, before open() changes them. TearDown closes the
// test's sockets; keep is destroyed after that and writes back the socket array it found.
struct RawSender : ::testing::Test {
  network_state_keeper keep;
  user_interface saved_ui = ui;
  snd_record saved_snd{};
  freq_window_record saved_fg = fg;
  udp_peer peer;
  int k = 0;
  void SetUp() override { saved_snd.block_bytes = snd[RXAD].block_bytes; }
  void TearDown() override
  {
    for (int& s : net_send_sockets) {
      os_socket_close(s);
      s = -1;
    }
    ui = saved_ui;
    snd[RXAD].block_bytes = saved_snd.block_bytes;
    fg = saved_fg;
    raw_block_bytes = 0;
  }
  // Opens stream k towards the peer.
  void open(int stream, int input_mode, int block_bytes)
  {
    k = stream;
    // Numbering starts over here, so a test can open a stream again and expect packet 1 first. A
    // packet number chosen by a test has to be set after open().
    reset_net_streams();
    net_send_group = loopback();
    // The stream's own offset is taken off so that base plus offset lands on the peer's port: for
    // stream 6 and peer port 40000 the base is 39994.
    net_send_base_port = peer.port - net_stream_table[k].port_offset;
    net_send_sockets[k] = os_udp_socket();
    ui.network_flag = net_stream_table[k].send_bit;
    ui.rx_input_mode = input_mode;
    snd[RXAD].block_bytes = block_bytes;
    fg.freq = 7.0125;
    fg.direction = -1;
  }
  void block(const std::vector<uint8_t>& b, int stamp, const uint8_t* packed = nullptr)
  {
    reset_net_packet_headers();
    net_send_streams(b.data(), packed, stamp);
  }
};

// Byte i is start + 7 * i modulo 256, which repeats after 256 bytes. A payload of 1392 bytes is no
// multiple of that, so data taken a value off or sent twice differ from what is expected.
std::vector<uint8_t> counting_block(int bytes, int start)
{
  std::vector<uint8_t> b(static_cast<size_t>(bytes), 0);
  for (int i = 0; i < bytes; i++) b[size_t(i)] = uint8_t(start + i * 7);
  return b;
}

// The expected payload is built beside the sender: the kept bytes of each value join one long run,
// and its block offset goes to group_offset. The run is then cut every 1392 bytes. For 16-bit
// input the second packet starts at value 696, which is value 184 of the second 512-value block,
// so its offset is 368.
TEST_F(RawSender, RawStreamsCarryTheBlocksAndTheOffsetsWhereEachPacketStarted)
{
  struct {
    const char* what;
    int stream, mode, block_bytes;
    // Source byte i of the block stream becomes payload byte j = pick(i).
    int step, take, skip;  // per value: step source bytes, take bytes after skip
    // RAW16 counts two bytes per value even when the input has four, while RAW24 counts the four
    // source bytes. The second RAW24 packet starts at value 464 and so carries offset 1856, not
    // 1392.
    int offset_unit;       // block offset per taken byte group
  } cases[] = {
      {"RAW16 of 16-bit input", NET_RAW16, 0, 1024, 2, 2, 0, 2},
      {"RAW16 of 32-bit input", NET_RAW16, 1, 2048, 4, 2, 2, 2},
      {"RAW24 of 32-bit input", NET_RAW24, 1, 2048, 4, 3, 1, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.stream, c.mode, c.block_bytes);
    std::vector<uint8_t> all;
    std::vector<int> group_offset;  // block offset of each payload group
    for (int b = 0; b < 4; b++) {
      std::vector<uint8_t> data = counting_block(c.block_bytes, b * 31);
      for (int i = 0; i < c.block_bytes; i += c.step) {
        for (int j = 0; j < c.take; j++) all.push_back(data[size_t(i + c.skip + j)]);
        group_offset.push_back(i / c.step * c.offset_unit);
      }
      block(data, 1000 + b);
    }
    int groups_per_packet = net_payload_bytes / c.take;
    size_t sent = all.size() / net_payload_bytes;
    ASSERT_GE(sent, 2u);
    for (size_t n = 0; n < sent; n++) {
      std::string p = peer.receive();
      ASSERT_EQ(p.size(), size_t(net_packet_bytes)) << "packet " << n;
      net_packet_header h;
      read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
      EXPECT_EQ(h.packet_no, n + 1);
      EXPECT_EQ(h.block_offset, group_offset[n * size_t(groups_per_packet)]) << "packet " << n;
      EXPECT_EQ(h.stream_info, -1.0f);
      EXPECT_EQ(h.stream_tag, -1);
      EXPECT_EQ(h.direction, -1);
      EXPECT_EQ(h.freq_mhz, 7.0125);
      EXPECT_GE(h.time_ms, 1000);
      EXPECT_EQ(memcmp(p.data() + net_header_bytes, all.data() + n * net_payload_bytes, net_payload_bytes), 0)
          << "packet " << n;
    }
    // The rest waits in the next packet; nothing more was sent.
    EXPECT_EQ(net_stream_packets[k].fill, int(all.size() % net_payload_bytes));
    // The next case's open() stores a new socket in a slot of this array without closing the old
    // one, so it is closed here.
    os_socket_close(net_send_sockets[k]);
    net_send_sockets[k] = -1;
  }
}

// 4096 source bytes pack into 4096 * 18 / 32 = 2304, so three blocks give 6912 bytes and four full
// packets. They start at 0, 1392, 480 and 1872 within the packed block, as 2784 - 2304 = 480. The
// same packed block is sent each time, so the offset alone finds the expected first byte.
TEST_F(RawSender, Raw18SendsThePackedBlockAndThePacketNumberWraps)
{
  open(NET_RAW18, 1, 4096);
  raw_block_bytes = 4096 * 18 / 32;
  // The number is raised before a packet goes out, so 65534 makes the first one 65535 and the next
  // wraps to 0 in 16 bits.
  net_stream_packets[k].packet_no = 65534;
  std::vector<uint8_t> packed = counting_block(raw_block_bytes, 5);
  // The source stays zero while the packed bytes at the four offsets are 5, 21, 37 and 53, so a
  // payload taken from the wrong buffer would show.
  std::vector<uint8_t> source(4096);
  for (int b = 0; b < 3; b++) block(source, 0, packed.data());
  const uint16_t want[] = {65535, 0, 1, 2};
  int offset = 0;
  for (uint16_t no : want) {
    std::string p = peer.receive();
    ASSERT_EQ(p.size(), size_t(net_packet_bytes));
    net_packet_header h;
    read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
    EXPECT_EQ(h.packet_no, no);
    EXPECT_EQ(h.block_offset, offset);
    EXPECT_EQ(uint8_t(p[net_header_bytes]), packed[size_t(offset)]);
    offset = (offset + net_payload_bytes) % raw_block_bytes;
  }
}

// 2784 bytes are exactly two payloads, so one block makes two sends and both fail. The packet
// number still reaches 2: a failed send uses up its number and does not keep the second packet
// from being tried.
TEST_F(RawSender, AFailedSendIsCountedAndShownAndTheBlockGoesOn)
{
  open(NET_RAW16, 0, 2784);
  // The counter is not among the things the fixture restores, so the test measures a difference
  // and writes the old count back at the end.
  int before = net_write_error_count.load();
  // A socket of the wrong kind refuses the datagram.
  os_socket_close(net_send_sockets[k]);
  net_send_sockets[k] = os_tcp_socket();
  block(counting_block(2784, 0), 0);
  EXPECT_EQ(net_write_error_count.load(), before + 2);
  char want[40];
  snprintf(want, sizeof want, "NET_WRITE ERROR %d", before + 2);
  EXPECT_STREQ(wide_graph_message_text[7], want);
  EXPECT_EQ(net_stream_packets[k].packet_no, 2);
  net_write_error_count = before;
}

}  // namespace

namespace {

// The ring globals point at vectors local to this body, so they are put back here; TearDown runs
// after the vectors are gone.
TEST_F(RawSender, FirstFftAndBasebandStreamsFollowTheirRingsBacklog)
{
  // The first FFT's ring: 2048-byte transforms, four of them waiting.
  std::vector<uint8_t> ring = counting_block(8192, 3);
  uint8_t* saved_ring = fft1_net_ring;
  int saved_mask = fft1_net_ring_mask, saved_bytes = fft1_blockbytes;
  float saved_ratio = interleave_ratio;
  fft1_net_ring = ring.data();
  fft1_net_ring_mask = 8191;
  fft1_blockbytes = 2048;
  interleave_ratio = 0.0f;
  open(NET_FFT1, 0, 1024);
  fft1_net_read_pos = 0;
  // 4096 bytes wait and this call takes 2048 of them: 1392 fill the first packet and 656 stay for
  // the next, which starts at offset 1392.
  fft1_net_write_pos = 4096;
  block(std::vector<uint8_t>(1024), 777);
  // 2048 bytes taken: one packet out, the rest waiting.
  EXPECT_EQ(fft1_net_read_pos.load(), 2048);
  std::string p = peer.receive();
  ASSERT_EQ(p.size(), size_t(net_packet_bytes));
  net_packet_header h;
  read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
  EXPECT_EQ(h.block_offset, 0);
  EXPECT_EQ(h.time_ms, 777);
  EXPECT_EQ(h.stream_info, 0.0f);
  EXPECT_EQ(h.stream_tag, 0);
  EXPECT_EQ(memcmp(p.data() + net_header_bytes, ring.data(), net_payload_bytes), 0);
  EXPECT_EQ(net_stream_packets[k].next_offset, 1392);
  fft1_net_ring = saved_ring;
  fft1_net_ring_mask = saved_mask;
  fft1_blockbytes = saved_bytes;
  interleave_ratio = saved_ratio;
  os_socket_close(net_send_sockets[k]);
  net_send_sockets[k] = -1;

  // The baseband ring: whole 512-byte chunks while more than a chunk and
  // 32 bytes wait; the header stays zero but for counter and offset.
  std::vector<int16_t> baseband(4096);
  for (size_t i = 0; i < baseband.size(); i++) baseband[i] = int16_t(i);
  int16_t* saved_bb = baseband_net_ring;
  int saved_bb_mask = baseband_net_ring_mask, saved_chunk = baseband_net_chunk;
  baseband_net_ring = baseband.data();
  // The ring holds 16-bit values, but mask, chunk and positions count bytes: 4096 values are 8192
  // bytes.
  baseband_net_ring_mask = 8191;
  baseband_net_chunk = 512;
  open(NET_BASEBAND, 0, 1024);
  // open() set fg and the call below passes stamp 555, so a header filled in the usual way would
  // show 7.0125, 555 and -1. Starting from zero makes each of them visible.
  net_stream_packets[k].header = net_packet_header{};
  baseband_net_read_pos = 0;
  // The backlog falls from 3000 through 2488, 1976, 1464 and 952 to 440. 952 is still above 512 +
  // 32 and is served, 440 is not, so five chunks or 2560 bytes go.
  baseband_net_write_pos = 3000;
  block(std::vector<uint8_t>(1024), 555);
  EXPECT_EQ(baseband_net_read_pos.load(), 2560);
  p = peer.receive();
  ASSERT_EQ(p.size(), size_t(net_packet_bytes));
  read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
  EXPECT_EQ(h.freq_mhz, 0.0);
  EXPECT_EQ(h.time_ms, 0);
  EXPECT_EQ(h.direction, 0);
  EXPECT_EQ(h.packet_no, 1);
  EXPECT_EQ(h.block_offset, 0);
  // The next packet starts inside the third chunk.
  EXPECT_EQ(net_stream_packets[k].next_offset, 1392 % 512);
  EXPECT_EQ(net_stream_packets[k].fill, 2560 - 1392);
  baseband_net_ring = saved_bb;
  baseband_net_ring_mask = saved_bb_mask;
  baseband_net_chunk = saved_chunk;
  baseband_net_read_pos = 0;
  baseband_net_write_pos = 0;
  fft1_net_read_pos = 0;
  fft1_net_write_pos = 0;
}

}  // namespace

namespace {

// One ring of floats, each holding its own index, serves both streams, so an expected value can be
// read off its position. A timf2 point is four floats, weak re and im, then strong re and im; the
// two sums are sent, so 500 points shrink from 8000 bytes to 4000.
TEST_F(RawSender, Timf2SumsTheWeakAndStrongPartsAndFft2AlternatesItsHeader)
{
  genparm_record saved_genparm = genparm;
  int saved_rf = rf_floats, saved_float = fft1back_float, saved_mmx = fft2_mmx, saved_mask = timf2_mask;
  float* saved_timf2 = timf2;
  float saved_speed = timf1_sampling_speed;
  genparm.enable_second_fft = 1;
  genparm.second_fft_window = 3;
  ui.rx_rf_channels = 1;
  rf_floats = 2;
  fft1back_float = 1;
  timf1_sampling_speed = 48000.0f;
  std::vector<float> ring(4096);
  for (size_t i = 0; i < ring.size(); i++) ring[i] = float(i);
  timf2 = ring.data();
  timf2_mask = 4095;
  open(NET_TIMF2, 0, 1024);
  ui.network_flag = network_timf2_send;
  timf2_net_read_pos = 0;
  int saved_ready = timf2_ready_pos.load();
  timf2_ready_pos = 2000;
  block(std::vector<uint8_t>(1024), 0);
  // A block's worth, doubled for 16-bit input and for float data, would be
  // 512 points; the 500 ready points go (two floats per point of four
  // elements).
  EXPECT_EQ(timf2_net_read_pos, 2000);
  std::string p = peer.receive();
  ASSERT_EQ(p.size(), size_t(net_packet_bytes));
  net_packet_header h;
  read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
  EXPECT_EQ(h.stream_info, 48000.0f);
  EXPECT_EQ(h.stream_tag, -1);
  float v[4];
  memcpy(v, p.data() + net_header_bytes, sizeof v);
  EXPECT_EQ(v[0], 0.0f + 2.0f);  // weak re + strong re of point 0
  EXPECT_EQ(v[1], 1.0f + 3.0f);
  EXPECT_EQ(v[2], 4.0f + 6.0f);                                // point 1
  EXPECT_EQ(peer.receive().size(), size_t(net_packet_bytes));  // 4000 bytes: two packets
  timf2_ready_pos = saved_ready;
  os_socket_close(net_send_sockets[k]);
  net_send_sockets[k] = -1;

  int saved_fft2_mask = fft2_mask, saved_block = fft2_block, saved_n = fft2_n;
  float saved_ratio = fft2_interleave_ratio;
  float* saved_fft2 = fft2;
  fft2 = ring.data();
  fft2_mask = 4095;
  fft2_block = 512;
  fft2_n = 8;
  fft2_mmx = 0;
  fft2_interleave_ratio = 0.0f;
  open(NET_FFT2, 0, 1024);
  ui.network_flag = network_fft2_send;
  fft2_net_read_pos = 0;
  int saved_write = fft2_write_pos.load();
  fft2_write_pos = 4000;
  block(std::vector<uint8_t>(1024), 0);
  EXPECT_EQ(fft2_net_read_pos, 844);
  // The two header fields take turns: the first packet carries the 3 set as second_fft_window and
  // fft2_n, the second the sampling speed and -1.
  const struct {
    float info;
    int tag;
  } want[] = {{3.0f, 8}, {48000.0f, -1}};
  for (auto w : want) {
    p = peer.receive();
    ASSERT_EQ(p.size(), size_t(net_packet_bytes));
    read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
    EXPECT_EQ(h.stream_info, w.info) << "packet " << h.packet_no;
    EXPECT_EQ(h.stream_tag, w.tag) << "packet " << h.packet_no;
  }
  fft2_write_pos = saved_write;
  fft2 = saved_fft2;
  fft2_mask = saved_fft2_mask;
  fft2_block = saved_block;
  fft2_n = saved_n;
  fft2_interleave_ratio = saved_ratio;
  genparm = saved_genparm;
  rf_floats = saved_rf;
  fft1back_float = saved_float;
  fft2_mmx = saved_mmx;
  // timf2 has pointed at the local ring through the FFT2 part as well; it must be back before the
  // body ends and the ring is freed.
  timf2 = saved_timf2;
  timf2_mask = saved_mask;
  timf1_sampling_speed = saved_speed;
  timf2_net_read_pos = 0;
  fft2_net_read_pos = 0;
}

}  // namespace

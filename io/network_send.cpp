// Filling and sending the multicast stream packets. Everything here runs
// in the input thread, once per block, through the common input path.
#include "io/network_send.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "platform/net_socket.h"
#include "rxchain/packed18.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

static_assert(std::endian::native == std::endian::little, "the packet layout is little-endian");

// Rows must stand in the order of the stream numbers, because the code indexes this table, the
// packets, the sockets and send_routines with the same k. A zero in the last column means the
// stream has no receive bit.
const net_stream net_stream_table[net_stream_count] = {
    {"RAW16", 0, network_raw16_send, network_raw16_input},
    {"RAW18", 1, network_raw18_send, network_raw18_input},
    {"RAW24", 2, network_raw24_send, network_raw24_input},
    {"FFT1", 3, network_fft1_send, network_fft1_input},
    {"timf2", 4, network_timf2_send, 0},
    {"FFT2", 5, network_fft2_send, 0},
    {"BASEBAND", 6, network_baseband_send, network_baseband_input},
};

net_stream_packet net_stream_packets[net_stream_count];
// A stream whose socket is -1 is still filled and numbered; udp_send_packet then drops its packets
// without counting an error.
int net_send_sockets[net_stream_count] = {-1, -1, -1, -1, -1, -1, -1};
uint32_t net_send_group;
// Each stream adds its port offset to this: FFT1, with offset 3, goes to port 50003 while the base
// is 50000.
int net_send_base_port = 50000;
std::atomic<int> net_write_error_count;
// This position and the next count ring values, not bytes.
int timf2_net_read_pos;
int fft2_net_read_pos;

// Copying field by field keeps struct padding off the wire and fixes the layout at 8+4+4+4+2+1+1 =
// 24 bytes. read_net_packet_header must use the same offsets.
void write_net_packet_header(uint8_t* p, const net_packet_header* h)
{
  memcpy(p + 0, &h->freq_mhz, 8);
  memcpy(p + 8, &h->time_ms, 4);
  memcpy(p + 12, &h->stream_info, 4);
  memcpy(p + 16, &h->block_offset, 4);
  memcpy(p + 20, &h->packet_no, 2);
  memcpy(p + 22, &h->stream_tag, 1);
  memcpy(p + 23, &h->direction, 1);
}

void read_net_packet_header(const uint8_t* p, net_packet_header* h)
{
  memcpy(&h->freq_mhz, p + 0, 8);
  memcpy(&h->time_ms, p + 8, 4);
  memcpy(&h->stream_info, p + 12, 4);
  memcpy(&h->block_offset, p + 16, 4);
  memcpy(&h->packet_no, p + 20, 2);
  memcpy(&h->stream_tag, p + 22, 1);
  memcpy(&h->direction, p + 23, 1);
}

// The raw fill routines never write these two fields and stamp_header leaves them alone, so the
// values set here stay in force. fill_fft1, fill_timf2 and fill_fft2 write their own.
void reset_net_packet_headers()
{
  for (int k = NET_RAW16; k <= NET_RAW24; k++) {
    net_stream_packets[k].header.stream_info = -1.0f;
    net_stream_packets[k].header.stream_tag = -1;
  }
}

void reset_net_streams()
{
  for (net_stream_packet& s : net_stream_packets) {
    s.fill = 0;
    s.packet_no = 0;
    s.next_offset = 0;
  }
  // Starting at the ready position skips whatever the ring held before the reset; the baseband
  // position below is treated the same way.
  timf2_net_read_pos = timf2_ready_pos.load(std::memory_order_relaxed);
  fft2_net_read_pos = 0;
  baseband_net_read_pos.store(baseband_net_write_pos.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
}

static void count_write_error()
{
  int n = net_write_error_count.fetch_add(1, std::memory_order_relaxed) + 1;
  char text[40];
  snprintf(text, sizeof text, "NET_WRITE ERROR %d", n);
  wide_graph_message(text, 7);
}

// Tries again every millisecond while the socket would block. At 50 blocks per second it gives up
// after 0.02 s; at 10 or fewer the limit is 0.1 s. Any other failure, or a kill request during the
// wait, ends the attempt at once and counts as a write error.
void udp_send_packet(int socket, const uint8_t* data, int length, uint32_t address, int port)
{
  if (socket < 0) return;
  // A datagram never goes out in part: would-block means the whole one
  // again, for at most one block period.
  double limit = snd[RXAD].interrupt_rate > 10.0f ? 1.0 / snd[RXAD].interrupt_rate : 0.1;
  double start = hires_seconds();
  for (;;) {
    int r = os_socket_sendto(socket, data, length, address, port);
    if (r == length) return;
    if (r != os_net_would_block || kill_requested() || hires_seconds() - start > limit) break;
    sleep_microseconds(1000);
  }
  count_write_error();
}

static void send_stream(int k)
{
  net_stream_packet& s = net_stream_packets[k];
  // The payload already lies behind the header space, so the header can be written last, with the
  // values valid at the moment of sending.
  write_net_packet_header(s.packet, &s.header);
  udp_send_packet(net_send_sockets[k], s.packet, net_packet_bytes, net_send_group,
                  net_send_base_port + net_stream_table[k].port_offset);
}

void send_raw16_packet() { send_stream(NET_RAW16); }
void send_raw18_packet() { send_stream(NET_RAW18); }
void send_raw24_packet() { send_stream(NET_RAW24); }
void send_fft1_packet() { send_stream(NET_FFT1); }
void send_timf2_packet() { send_stream(NET_TIMF2); }
void send_fft2_packet() { send_stream(NET_FFT2); }
void send_baseband_packet() { send_stream(NET_BASEBAND); }

static void (*const send_routines[net_stream_count])() = {
    send_raw16_packet, send_raw18_packet, send_raw24_packet,    send_fft1_packet,
    send_timf2_packet, send_fft2_packet,  send_baseband_packet,
};

// A packet begun in an earlier block goes out with the stamp of the block that completes it.
static void stamp_header(net_stream_packet& s, int stamp)
{
  s.header.freq_mhz = fg_freq();
  s.header.time_ms = stamp;
  s.header.direction = int8_t(fg_direction());
}

// Appends n payload bytes; when the payload is full the packet goes out
// with the offset it started at, and the next one starts at `reached`
// (the source position after these bytes, 0 at the end of the source).
static void put_payload(int k, const uint8_t* bytes, int n, int reached)
{
  net_stream_packet& s = net_stream_packets[k];
  memcpy(s.packet + net_header_bytes + s.fill, bytes, size_t(n));
  s.fill += n;
  if (s.fill < net_payload_bytes) return;
  // Counting before use gives the first packet after a reset number 1. The receiver compares
  // numbers modulo 65536, so wrapping is no gap.
  s.packet_no++;
  s.header.packet_no = s.packet_no;
  s.header.block_offset = s.next_offset;
  send_routines[k]();
  // Must follow the send: until then next_offset still describes the first byte of the packet
  // going out.
  s.next_offset = reached;
  s.fill = 0;
}

// Offsets count bytes of the 16-bit rendering, not of the source block. A 4096-byte block of
// 32-bit samples gives 1024 values and 2048 rendered bytes, and the last value passes 0 so that a
// packet starting there belongs to the next block.
static void fill_raw16(const uint8_t* block, int block_bytes)
{
  bool wide = (ui.rx_input_mode & 1) != 0;
  int step = wide ? 4 : 2;
  int values = block_bytes / step;
  int rendered = values * 2;
  for (int i = 0; i < values; i++) {
    // The upper half of a 32-bit sample is its 16-bit rendering.
    const uint8_t* v = block + i * step + (wide ? 2 : 0);
    int reached = (i + 1) * 2;
    put_payload(NET_RAW16, v, 2, reached >= rendered ? 0 : reached);
  }
}

static void fill_raw18(const uint8_t* packed)
{
  // Null means the caller has no packed copy of this block, so it is packed here and read from
  // rxad_block.
  if (packed == nullptr) {
    pack_raw18();
    packed = rxad_block;
  }
  int bytes = raw_block_bytes;
  for (int i = 0; i < bytes; i += 2) {
    int n = bytes - i < 2 ? bytes - i : 2;
    put_payload(NET_RAW18, packed + i, n, i + n >= bytes ? 0 : i + n);
  }
}

// Skips the lowest byte of each 32-bit sample, which the receiver puts back as zero. Offsets still
// advance by 4 for every 3 payload bytes, since the receiver counts positions in its 32-bit block:
// 300 payload bytes move the offset by 400.
static void fill_raw24(const uint8_t* block, int block_bytes)
{
  int samples = block_bytes / 4;
  for (int i = 0; i < samples; i++) {
    int reached = (i + 1) * 4;
    put_payload(NET_RAW24, block + i * 4 + 1, 3, reached >= block_bytes ? 0 : reached);
  }
}

// The first FFT's transforms, paced by the ring's backlog so that the
// stream follows the input rate.
static void fill_fft1(int stamp)
{
  if (fft1_net_ring == nullptr || fft1_blockbytes <= 0) return;
  int mask = fft1_net_ring_mask;
  int read = fft1_net_read_pos.load(std::memory_order_relaxed);
  int a = ring_fill(fft1_net_write_pos.load(std::memory_order_acquire), read, mask);
  int bb = snd[RXAD].block_bytes;
  // Overlapping transforms yield more data than the input. With a 4096-byte block and a ratio of
  // 0.5 this is 8192 bytes, doubled to 16384 for 16-bit input because each sample becomes a 4-byte
  // value.
  int m0 = int(bb / (1.0f - interleave_ratio));
  if ((ui.rx_input_mode & 1) == 0) m0 *= 2;
  int m = m0;
  // With those numbers and 16384-byte transforms, a backlog of 40000 raises the amount to 18432,
  // while one of 20000 lowers it to 14336.
  if (a > m0 + fft1_blockbytes) m += bb / 2;
  if (a < 1.5 * m) m -= bb / 2;
  m &= ~3;
  // Too small a backlog sends nothing; the read position stays, so the data wait for a later
  // block.
  if (a <= m || m <= 0) return;
  net_stream_packet& s = net_stream_packets[NET_FFT1];
  stamp_header(s, stamp);
  s.header.stream_info = 0;
  s.header.stream_tag = 0;
  for (int i = 0; i < m; i += 4) {
    const uint8_t* v = fft1_net_ring + read;
    read = (read + 4) & mask;
    // The mask gives the offset within the transform, 0 at its end, and needs fft1_blockbytes to
    // be a power of two.
    put_payload(NET_FFT1, v, 4, read & (fft1_blockbytes - 1));
  }
  // Released only after the bytes have been copied out, so a thread that acquires this position
  // finds that part of the ring already read.
  fft1_net_read_pos.store(read, std::memory_order_release);
}

// Whole chunks of the resampled baseband while more than a chunk waits.
static void fill_baseband()
{
  if (baseband_net_ring == nullptr || baseband_net_chunk <= 0) return;
  auto* ring = reinterpret_cast<const uint8_t*>(baseband_net_ring);
  int mask = baseband_net_ring_mask;
  int chunk = baseband_net_chunk;
  int read = baseband_net_read_pos.load(std::memory_order_relaxed);
  // The resampler starts its ring again at every narrowband restart; a
  // backlog of more than half the ring is such a restart, not data.
  int write = baseband_net_write_pos.load(std::memory_order_acquire);
  if (ring_fill(write, read, mask) > (mask + 1) / 2) read = write;
  // The write position is loaded again on each pass, so chunks completed meanwhile go out too.
  // With a 1024-byte chunk, sending needs more than 1056 bytes waiting, and more than 32 remain
  // behind.
  while (ring_fill(baseband_net_write_pos.load(std::memory_order_acquire), read, mask) > chunk + 32) {
    for (int i = 0; i < chunk; i += 4) {
      const uint8_t* v = ring + read;
      read = (read + 4) & mask;
      put_payload(NET_BASEBAND, v, 4, i + 4 >= chunk ? 0 : i + 4);
    }
    baseband_net_read_pos.store(read, std::memory_order_release);
  }
}

// The first backward FFT's output, weak and strong part summed per
// value, as far as the selective limiter has made it ready.
static void fill_timf2(int stamp)
{
  bool as_float = fft1back_float != 0;
  if ((as_float ? static_cast<void*>(timf2) : static_cast<void*>(timf2_int16)) == nullptr) return;
  if (timf2_mask <= 0 || rf_floats <= 0) return;
  int point = 2 * rf_floats;  // weak part, then strong part
  int ready = timf2_ready_pos.load(std::memory_order_acquire);
  int e = ring_fill(ready, timf2_net_read_pos, timf2_mask);
  // A backlog above half the ring is taken as none: amount becomes 0 and the read position stays
  // where it is.
  if (e > (timf2_mask + 1) / 2) e = 0;
  int bb = snd[RXAD].block_bytes;
  int amount;
  // For a 4096-byte block, up to 2048 waiting values give 0, up to 8192 give 4096 bytes and more
  // give 5120, before the doublings below.
  if (2 * e <= bb)
    amount = 0;
  else if (2 * e <= 4 * bb)
    amount = bb;
  else
    amount = int(1.25 * bb);
  if ((ui.rx_input_mode & 1) == 0) amount *= 2;
  if (as_float) amount *= 2;
  net_stream_packet& s = net_stream_packets[NET_TIMF2];
  stamp_header(s, stamp);
  s.header.stream_info = timf1_sampling_speed;
  // The sign carries the sample type: with two channels, -2 means float and 2 means 16-bit.
  s.header.stream_tag = int8_t(as_float ? -ui.rx_rf_channels : ui.rx_rf_channels);
  int produced = 0;
  int pos = timf2_net_read_pos;
  // Checked once per point, so the channels of a point are never split between calls, though the
  // last point may run past amount.
  while (produced < amount && ring_fill(ready, pos, timf2_mask) >= point) {
    for (int i = 0; i < rf_floats; i++) {
      uint8_t v[4];
      int n;
      if (as_float) {
        float x = timf2[(pos + i) & timf2_mask] + timf2[(pos + rf_floats + i) & timf2_mask];
        memcpy(v, &x, 4);
        n = 4;
      } else {
        // The sum wraps to 16 bits instead of clipping: 30000 + 10000 becomes -25536.
        auto x = int16_t(uint16_t(timf2_int16[(pos + i) & timf2_mask]) +
                         uint16_t(timf2_int16[(pos + rf_floats + i) & timf2_mask]));
        memcpy(v, &x, 2);
        n = 2;
      }
      produced += n;
      int offset = as_float ? produced / 2 : produced;
      put_payload(NET_TIMF2, v, n, produced >= bb ? 0 : offset);
    }
    pos = (pos + point) & timf2_mask;
  }
  timf2_net_read_pos = pos;
}

// The second FFT's transforms as the stage stores them.
static void fill_fft2(int stamp)
{
  bool as_float = fft2_mmx == 0;
  if ((as_float ? static_cast<void*>(fft2) : static_cast<void*>(fft2_int16)) == nullptr) return;
  if (fft2_mask <= 0 || fft2_block <= 0) return;
  int write = fft2_write_pos.load(std::memory_order_acquire);
  int a = ring_fill(write, fft2_net_read_pos, fft2_mask);
  // k counts two per value sent. A 4096-byte block of 16-bit input at ratio 0.5 gives 9011, cut to
  // 9008 below, hence 4504 values where the input produces about 4096. The surplus of a tenth lets
  // the stream work off a backlog.
  int k0 = int(snd[RXAD].block_bytes * 1.1 / (1.0 - fft2_interleave_ratio));
  int k = k0;
  if (ui.rx_input_mode & 1) k /= 2;
  if (a > k + fft2_block) k += k0 / 2;
  if (a < 1.5 * k) k -= k0 / 2;
  k &= ~3;
  if (a <= k || k <= 0) return;
  net_stream_packet& s = net_stream_packets[NET_FFT2];
  stamp_header(s, stamp);
  int pos = fft2_net_read_pos;
  for (int i = 0; i < k / 2; i++) {
    // The header alternates with the packet counter of the packet filled.
    bool odd = ((s.packet_no + 1) & 1) != 0;
    // Set before put_payload, which may send within this pass, and chosen anew for each value
    // because the counter can change inside the loop. A receiver needs two successive packets to
    // learn all four values.
    s.header.stream_info = odd ? float(genparm.second_fft_window) : timf1_sampling_speed;
    s.header.stream_tag = int8_t(odd ? fft2_n : (as_float ? -ui.rx_rf_channels : ui.rx_rf_channels));
    uint8_t v[4];
    int n = as_float ? 4 : 2;
    // The spur cancellation may still rewrite a published transform's bin.
    if (as_float) {
      float x = std::atomic_ref<float>(fft2[pos]).load(std::memory_order_relaxed);
      memcpy(v, &x, 4);
    } else {
      int16_t x = std::atomic_ref<int16_t>(fft2_int16[pos]).load(std::memory_order_relaxed);
      memcpy(v, &x, 2);
    }
    pos = (pos + 1) & fft2_mask;
    // The offset counts values, not bytes, and the mask needs fft2_block to be a power of two.
    put_payload(NET_FFT2, v, n, pos & (fft2_block - 1));
  }
  fft2_net_read_pos = pos;
}

// The raw headers are stamped here because their fill routines get no stamp. A null packed is
// allowed, and the timf2 and FFT2 streams also need the second FFT enabled, whatever their flag
// bits say.
void net_send_streams(const uint8_t* block, const uint8_t* packed, int stamp)
{
  int flag = ui.network_flag;
  int bb = snd[RXAD].block_bytes;
  for (int k = NET_RAW16; k <= NET_RAW24; k++)
    if (flag & net_stream_table[k].send_bit) stamp_header(net_stream_packets[k], stamp);
  if (flag & network_raw16_send) fill_raw16(block, bb);
  if (flag & network_raw18_send) fill_raw18(packed);
  if (flag & network_raw24_send) fill_raw24(block, bb);
  if (flag & network_fft1_send) fill_fft1(stamp);
  if (flag & network_baseband_send) fill_baseband();
  if (genparm.enable_second_fft != 0) {
    if (flag & network_timf2_send) fill_timf2(stamp);
    if (flag & network_fft2_send) fill_fft2(stamp);
  }
}

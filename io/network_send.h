// The seven multicast data streams: the 1416-byte packet with its 24-byte
// header, the stream table, the send sockets and the routines that fill
// and send the packets once per input block.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int net_packet_bytes = 1416;
constexpr int net_header_bytes = 24;
constexpr int net_payload_bytes = 1392;

// Stream numbers, also the port offsets from the base port.
enum net_stream_number : int {
  NET_RAW16 = 0,
  NET_RAW18 = 1,
  NET_RAW24 = 2,
  NET_FFT1 = 3,
  NET_TIMF2 = 4,
  NET_FFT2 = 5,
  NET_BASEBAND = 6,
};
constexpr int net_stream_count = 7;

struct net_stream {
  const char* name;
  int port_offset;
  int send_bit;
  int receive_bit;  // 0: no station takes it as input
};
extern const net_stream net_stream_table[net_stream_count];

// The header as it stands at the start of every packet, little-endian,
// without padding.
struct net_packet_header {
  double freq_mhz;
  int32_t time_ms;
  float stream_info;
  int32_t block_offset;
  uint16_t packet_no;
  int8_t stream_tag;
  int8_t direction;
};
void write_net_packet_header(uint8_t* packet, const net_packet_header* h);
void read_net_packet_header(const uint8_t* packet, net_packet_header* h);

// Per stream: the packet being filled, its header, the payload fill
// index, the last packet number sent and the offset the next packet
// carries.
struct net_stream_packet {
  uint8_t packet[net_packet_bytes];
  net_packet_header header;
  int fill;
  uint16_t packet_no;
  int next_offset;
};
extern net_stream_packet net_stream_packets[net_stream_count];

// One non-blocking UDP socket per stream, -1 when not open, and where its
// datagrams go.
extern int net_send_sockets[net_stream_count];
extern uint32_t net_send_group;  // network byte order
extern int net_send_base_port;
// Failed sends since init_network.
extern std::atomic<int> net_write_error_count;
// Where the timf2 stream has read to (elements of timf2) and the fft2
// stream (elements of the fft2 ring).
extern int timf2_net_read_pos;
extern int fft2_net_read_pos;

// Packet counters, fill indices and next offsets to 0.
void reset_net_streams();

// Sends one datagram. Would-block is retried for at most a block period
// (never more than about 100 ms); a send that fails or does not get out
// in time is counted and shown as "NET_WRITE ERROR %d".
void udp_send_packet(int socket, const uint8_t* data, int length, uint32_t address, int port);
void send_raw16_packet();
void send_raw18_packet();
void send_raw24_packet();
void send_fft1_packet();
void send_timf2_packet();
void send_fft2_packet();
void send_baseband_packet();

// Marks the RAW16, RAW18 and RAW24 packet headers as not yet filled for
// this block (stream_info -1.0, stream_tag -1).
void reset_net_packet_headers();

// Fills and sends the packets of every enabled stream for one input
// block (block: the untruncated block; packed: the packed 18-bit block
// when it was packed for this block, else null; stamp: its time stamp).
void net_send_streams(const uint8_t* block, const uint8_t* packed, int stamp);

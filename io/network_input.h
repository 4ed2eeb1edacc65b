// The network input threads: Rxrn rebuilds raw (or baseband) input blocks
// in timf1 from a multicast stream and hands them to the common input
// path; Rxfn writes received first-FFT transforms into the fft1 ring.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/network_send.h"

// The UDP socket bound to the stream's port and joined to its group; -1
// when not open.
extern std::atomic<int> net_rx_socket;
// The station the first packet came from (network byte order): only its
// datagrams are taken.
extern uint32_t net_master_address;
// Loss events, bad packets and datagrams from other senders since
// init_network.
extern std::atomic<int> net_error_count;

// Counts one event; from the third on "Network error %d" shows the count
// less two on line 3 of the wide graph's messages.
void count_net_error();

// Waits for the next whole packet of the master into packet (1416 bytes),
// in waits of at most 100 ms. 1 with a packet; 0 when thread n (-1: no
// thread) is no longer told to run or kill_flag is set. A datagram of the
// wrong length is shown and dropped; one from another sender is dropped
// and counted. A packet retunes fg from its header.
int net_receive_packet(uint8_t* packet, int n);

// The assembly of the received stream, kept apart from the socket so that
// any sequence of packets can be put through it.
struct net_rx_assembly {
  int format;         // stream number (NET_RAW16 ... NET_BASEBAND)
  int started;        // the first packet has been taken
  uint16_t expected;  // packet number of the last packet taken
  int write_pos;      // in the block (bytes) or the transform (floats)
  int block_pos;      // start of the timf1 block being filled
  int blocks;         // blocks (transforms) handed on
};
extern net_rx_assembly net_rx;

// Starts an assembly of the format at the present ring positions.
void start_net_rx_assembly(int format);
// Takes one whole packet: checks its counter and offset against the
// stream, fills a gap with zeros or jumps, and writes the payload,
// handing on every block or transform that fills up.
void take_net_packet(const uint8_t* packet);

// The stream number of the receive bit of a network flag; -1 for none or
// for more than one.
int net_receive_format(int flag);

void net_raw_input_thread();
void net_fft1_input_thread();

// The network inputs and the control link between stations.
#pragma once

#include <cstdint>

// Bodies of the threads Rxrn and Rxfn (the received multicast streams)
// and Serv (the master's TCP control server).
void net_raw_input_thread();
void net_fft1_input_thread();
void control_server_thread();
// Main-menu keys N, R and T: the send or receive bits of ui.network_flag
// that mask selects, set in a dialogue (0: all off).
void toggle_network_streams(int mask);
// Fills and sends the packets of every enabled stream for this input
// block (block: the untruncated input block; packed: the packed 18-bit
// block when this block was packed, else null; stamp: the block's time
// stamp). Never blocks the input thread.
void net_send_streams(const uint8_t* block, const uint8_t* packed, int stamp);
// Marks the RAW16, RAW18 and RAW24 packet headers as not yet filled for
// this block.
void reset_net_packet_headers();
// The listening-frequency report to the sending station.
void net_report_frequency();

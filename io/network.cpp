// The network inputs and the control link between stations.
#include "io/network.h"

#include "frame/threads.h"

// STAND-IN: the raw and baseband network input; follows the thread protocol only
void net_raw_input_thread() { idle_thread_protocol(THREAD_RXRN); }

// STAND-IN: the FFT1 network input; follows the thread protocol only
void net_fft1_input_thread() { idle_thread_protocol(THREAD_RXFN); }

// STAND-IN: the TCP control server; follows the thread protocol only
void control_server_thread() { idle_thread_protocol(THREAD_SERV); }

// STAND-IN: the network set-up dialogue; no stream is switched
void toggle_network_streams(int) {}

// STAND-IN: the multicast streams; nothing is sent
void net_send_streams(const uint8_t*, const uint8_t*, int) {}

// STAND-IN: the packet headers of the RAW streams
void reset_net_packet_headers() {}

// STAND-IN: the control link to the sending station
void net_report_frequency() {}

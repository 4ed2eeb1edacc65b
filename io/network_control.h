// The TCP control link between a sending station (the master, thread
// Serv) and the stations that take its streams (slaves): listening
// frequencies, mode information and calibration data; and init_network,
// which opens every network socket of a run.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int net_control_port = 49812;
constexpr int net_max_clients = 16;
constexpr int net_max_report_list = 15;
constexpr int net_relay_size = 32;
constexpr int net_marker_count = 32;
// Two frequencies (x 1000) at most this far apart are the same.
constexpr int net_same_frequency = 9999;

// Message codes.
constexpr int32_t NET_MSG_FREQUENCY = 41651;
constexpr int32_t NET_MSG_FREQUENCY_LIST = 41652;
constexpr int32_t NET_MSG_FORGET = 41567;
constexpr int32_t NET_MSG_FILTER_CAL = 41653;
constexpr int32_t NET_MSG_IQ_CAL = 41654;
constexpr int32_t NET_MSG_FFT1_INFO = 41655;
constexpr int32_t NET_MSG_MODE_INFO = 41656;
constexpr int32_t NET_MSG_BASEBAND_INFO = 41658;

// 8 bytes on the wire, little-endian.
struct net_control_message {
  int32_t code;
  int32_t value;
};

// One message as a client sent it, with the list that follows 41652.
struct net_control_item {
  int32_t code;
  int32_t value;
  int count;
  int32_t freqs[net_max_report_list];
};
// Longest message: a 41652 with its full list.
constexpr int net_control_max_bytes = 8 + 4 * net_max_report_list;
// Parses the first message in data: its length when whole, 0 while more
// bytes are needed, -1 when the client has broken the link's rules (a
// list count outside 1..15).
int parse_net_control_message(const uint8_t* data, int length, net_control_item* item);

// ---- master state ------------------------------------------------------------
struct net_client_entry {
  int socket;
  float time;  // seconds since the server started, of its last report
  uint8_t input[2 * net_control_max_bytes];
  int fill;
};
extern std::atomic<int> net_listen_socket;
extern net_client_entry net_client[net_max_clients];
extern std::atomic<int> net_client_count;
// Each client's reported frequency (-1 none), beside its table entry; the
// reports of other threads read them.
extern std::atomic<int32_t> net_client_freq[net_max_clients];
struct net_relay_entry {
  int32_t freq;  // negative ends the list
  float time;
};
extern net_relay_entry net_relay_freqs[net_relay_size];
// Wide-graph x positions to mark (-1 free), drawn as screen item 2.
extern std::atomic<int> net_freq_markers[net_marker_count];

// ---- slave state -----------------------------------------------------------------
// The link to the master; -1 when not open.
extern std::atomic<int> net_master_socket;
// time_ms of the last report sent from an input thread.
extern int net_report_time;

// Opens the run's network sockets, and for network input performs the
// start-up exchange and sizes and allocates the receive buffers. Fatal
// failures go through tvkerr; a master whose answers cannot be used, or a
// link that fails during the exchange, ends the run start with a message
// and mode_end_code 1.
void init_network();
// Closes every network socket of the run and marks it -1; called once the
// run's threads have stopped, and by init_network when it fails.
void close_network_sockets();

void control_server_thread();

// Sends all bytes on a TCP socket in pieces, waiting for the socket at
// most about 1 s without progress; also gives up on kill_flag or when
// thread n (-1: none) is told to stop. 1 when everything went out.
int net_tcp_send(int socket, const void* data, int bytes, int n);
// Reads exactly bytes from the master link: 1 when read, 0 when the link
// closed or failed (the reason in *failure: 1273 closed, 1274 failed) or
// kill_flag was set (*failure 0).
int net_receive_exact(void* buffer, int bytes, int* failure);
// The listening-frequency report to the master, from thread n.
void net_report_frequency(int n);
void net_drop_frequency(int32_t f);
void update_net_freq_markers();
// The marker positions for an axis, from net_relay_freqs, as
// update_net_freq_markers places them (out: net_marker_count entries).
void net_marker_positions(int left, int right, double left_hz, double hz_per_pixel, int* out);
// Takes the eight words of a mode-information answer into ui, the block
// size and (FFT1) the first FFT's size: false, changing nothing, when a
// value lies outside what this station can run.
bool take_net_mode_info(const int32_t* words, int format);
// Merges one frequency into net_relay_freqs; false when the list is full.
bool merge_relay_frequency(int32_t f, float time);

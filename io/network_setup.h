// The network settings: which multicast streams a station sends and which
// one it takes as input, the base port and the groups. They live in
// "par_network" and in two optional one-line address files; the main-menu
// keys T, R and N reach them through toggle_network_streams.
#pragma once

#include <cstdint>

// The twelve values in the key order of "par_network".
struct network_parameters {
  int32_t send_group;     // -1 .. 15; -1: address from "par_netsend_ip"
  int32_t receive_group;  // -1 .. 15; -1: address from "par_netrec_ip"
  int32_t port;           // base port, 50000 .. 65000
  int32_t send_raw;       // OR of 1 (RAW16), 2 (RAW18), 4 (RAW24)
  int32_t send_fft1;      // 0 or 8
  int32_t send_fft2;      // 0 or 32
  int32_t send_timf2;     // 0 or 16
  int32_t send_baseb;     // 64 = send baseband; not range checked
  int32_t receive_raw;    // 0, 65536, 131072 or 262144
  int32_t receive_fft1;   // 0 or 524288
  int32_t receive_baseb;  // 0 or 1048576
  int32_t check;          // 2220222
};
static_assert(sizeof(network_parameters) == 12 * sizeof(int32_t));

extern network_parameters netpar;

inline constexpr const char network_parameter_file_name[] = "par_network";
inline constexpr const char net_send_address_file_name[] = "par_netsend_ip";
inline constexpr const char net_receive_address_file_name[] = "par_netrec_ip";
constexpr int32_t network_check_stamp = 2220222;
constexpr int net_min_port = 50000;
constexpr int net_max_port = 65000;
// The address text used when no group or file gives one.
inline constexpr const char net_default_address[] = "239.255.0.00";
constexpr int net_address_size = 20;

// The group addresses in use, as dotted text.
extern char net_send_address[net_address_size];
extern char net_receive_address[net_address_size];

// Every key but "send_baseb" to its default.
void set_default_network_parameters(network_parameters* p);
// 1 when the record passes every range and combination rule.
int check_network_parameters(const network_parameters* p);
// Parses the text of a "par_network" file into *p: 1 when it was whole
// and valid, else 0 with the defaults installed.
int parse_network_parameters(const char* data, int length, network_parameters* p);
// Reads "par_network" into netpar: 1 when read and valid, else 0 with the
// defaults installed.
int read_network_parameters();
// Writes netpar to "par_network": 1 when saved.
int write_network_parameters();

// Fills the 20-byte buffer from the group, or for group -1 from the file
// (or the file with ".txt"); show_errors puts a failure on the screen.
void read_net_address_file(char* address, int group, int show_errors, const char* file_name);
// The address part of a file's first bytes: 1 when valid, with the
// address copied into address (net_address_size bytes).
int parse_net_address_text(const char* data, int length, char* address);
void read_net_addresses(int show_errors);

// Prompts for a group from row *row on; the row is left at *row + 2.
int edit_net_address(int* row, const char* which);
// The set-up dialogue; writes "par_network" on line 0 and leaves
// ui.network_flag 0.
void network_setup(const char* message);
// Main-menu toggles: 0 the dialogue, 0xFFFF sending, 0xFFFF0000 input.
void toggle_network_streams(int mask);
void show_raw_send_line(int bit, int bits, int line);
void show_fft_send_line(int value, int fft, int line);

// The dialogue's choices without the screen: key of the receive-format
// question (upper case): 1 when it was one of A B C D E Z.
int choose_net_receive_format(network_parameters* p, int key);
// The rules applied after every choice.
void apply_network_choice_rules(network_parameters* p);

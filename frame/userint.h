// The user-interface settings `ui` kept in "par_userint": read and checked
// at start-up, asked on the console at the first start or in the program
// window (main-menu key S), saved by main-menu key W.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "frame/params.h"

constexpr int ui_count = 40;
constexpr int32_t ui_check_stamp = 2220307;
inline constexpr const char user_parameter_file_name[] = "par_userint";

// Field i is written and read under key i of ui_key_table.
struct user_interface {
  int32_t vga_mode;            // "vga mode"
  int32_t shm_mode;            // "shm mode"
  int32_t screen_width;        // "Screen width (%)"
  int32_t screen_height;       // "Screen height (%)"
  int32_t font_scale;          // "font scale"
  int32_t mouse_speed;         // "mouse speed"
  int32_t max_dma_rate;        // "Max DMA rate"
  int32_t process_priority;    // "Process priority"
  int32_t native_alsa;         // "Native ALSA"
  int32_t rx_input_mode;       // "Rx input mode"
  int32_t rx_rf_channels;      // "Rx rf channels"
  int32_t rx_ad_channels;      // "Rx ad channels"
  int32_t rx_ad_speed;         // "Rx ad speed"
  int32_t rx_ad_device_no;     // "Rx ad device no"
  int32_t rx_ad_mode;          // "Rx ad mode"
  int32_t rx_da_mode;          // "Rx da mode"
  int32_t rx_da_device_no;     // "Rx da device no"
  int32_t rx_min_da_speed;     // "Rx min da speed"
  int32_t rx_max_da_speed;     // "Rx max da speed"
  int32_t rx_max_da_channels;  // "Rx max da channels"
  int32_t rx_max_da_bytes;     // "Rx max da bytes"
  int32_t rx_min_da_channels;  // "Rx min da channels"
  int32_t rx_min_da_bytes;     // "Rx min da bytes"
  int32_t parport;             // "parport"
  int32_t parport_read_pin;    // "parport read pin"
  int32_t network_flag;        // "network flag"
  int32_t tx_ad_speed;         // "Tx ad speed"
  int32_t tx_da_speed;         // "Tx da speed"
  int32_t tx_ad_device_no;     // "Tx ad device no"
  int32_t tx_da_device_no;     // "Tx da device no"
  int32_t tx_da_channels;      // "Tx da channels"
  int32_t tx_ad_channels;      // "Tx ad channels"
  int32_t tx_da_bytes;         // "Tx da bytes"
  int32_t tx_ad_bytes;         // "Tx ad bytes"
  int32_t tx_enable;           // "Tx enable"
  int32_t tx_pilot_tone_db;    // "Tx pilot tone dB"
  int32_t tx_pilot_microsec;   // "Tx pilot microsec."
  int32_t newcomer_mode;       // "Newcomer mode"
  int32_t max_blocked_cpus;    // "Max blocked CPUs"
  int32_t check;               // "check"
};
static_assert(sizeof(user_interface) == ui_count * sizeof(int32_t));

extern user_interface ui;

// Bits of ui.network_flag: the multicast streams sent in the low half, the
// one stream received in the high half.
constexpr int network_raw16_send = 0x1;
constexpr int network_raw18_send = 0x2;
constexpr int network_raw24_send = 0x4;
constexpr int network_fft1_send = 0x8;
constexpr int network_timf2_send = 0x10;
constexpr int network_fft2_send = 0x20;
constexpr int network_baseband_send = 0x40;
constexpr int network_send_bits = 0xFFFF;  // any stream sent
constexpr int network_raw16_input = 0x10000;
constexpr int network_raw18_input = 0x20000;
constexpr int network_raw24_input = 0x40000;
constexpr int network_fft1_input = 0x80000;
constexpr int network_baseband_input = 0x100000;
constexpr int network_input_bits = ~0xFFFF;  // any stream received

// The copy the main menu restores each time it shows its screen.
extern user_interface ui_saved;

// The 40 keys in file order.
extern const char* const ui_key_table[ui_count];

// Field i of ui (0..39).
int32_t& ui_item(int i);

// 1 while ui holds changes that "par_userint" does not.
extern std::atomic<int> parameters_not_saved;

// Reads "par_userint" into ui at start-up. Returns with a valid ui: the
// file was accepted, or the first-time dialogue on the console replaced
// it; otherwise the program has ended.
void read_user_parameters();

// Checks a ui just read: 1 when it is acceptable.
int check_user_parameters(const user_interface* u);

// Reads and checks a "par_userint" file into *u (all fields 0 first);
// parameter_read_ok when accepted, user_parameters_out_of_range when a
// value fails check_user_parameters, else the reader's failure.
constexpr int user_parameters_out_of_range = -6;
int load_user_parameters(const char* name, user_interface* u);

// The global set-up dialogue: 0 on the console with line input, 1 in the
// program window. Results go into ui.
void setup_user_parameters(int graphics);

// Main-menu key W: writes ui to "par_userint". A file that cannot be
// created or written is fatal error 1029 and returns 0; the old file then
// stays as it was. 1 on success, with parameters_not_saved cleared.
int save_user_parameters();
// The same to any name (no error reported): a parameter_write_status.
int write_user_parameters(const char* name, const user_interface* u);

void save_user_parameters_copy();
void restore_user_parameters();

// The output mode with its channel bit (bit 1) clamped to the output
// device: mode bit 1 asks for 2 channels, else 1; raised to
// ui.rx_min_da_channels, lowered to ui.rx_max_da_channels, then kept in
// 1..2 so that an output not set up cannot damage the mode.
int32_t limited_output_mode(int32_t mode);
// Applies limited_output_mode to genparm's "Default output mode" where the
// result stays within that key's limits (the mode is left as it is where
// the channel bit would take it past its maximum).
void limit_output_mode();

// The stream the console dialogue reads its answers from (null: standard
// input). When the answers run out or are refused the program ends
// through program_exit.
extern FILE* user_parameters_input;

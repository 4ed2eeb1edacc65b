// The Perseus receiver: its library, the FPGA loading, the asynchronous
// input through a callback, the input thread Pers and the set-up.
#pragma once

#include <atomic>
#include <cstdint>

// The library's file name, "libperseususb.so"; a test names a
// simulation's path instead.
extern const char* perseus_library_name;

// "par_perseus", in key order.
struct perseus_parameter_record {
  int32_t rate_no;       // "Rate no", 0..8
  int32_t clock_adjust;  // "Sampl. clk adjust", Hz, -10000..10000
  int32_t preselector;   // "Preselector", 0 or 1
  int32_t preamp;        // "Preamp", 0 or 1
  int32_t dither;        // "Dither", 0 or 1
  int32_t check;         // "Check"
};
extern perseus_parameter_record perseus_parameters;
constexpr int32_t perseus_check_stamp = 245;
// 1 when "par_perseus" was read and valid; a missing file is -1.
int read_perseus_parameters();

// The output rates: bitstream, decimation of the 80 MHz clock, text.
struct perseus_rate {
  const char* bitstream;
  double decimation;
  const char* text;
};
constexpr int perseus_rate_count = 9;
extern const perseus_rate perseus_rates[perseus_rate_count];
// The sampling clock in Hz, 80e6 + "Sampl. clk adjust".
double perseus_clock_hz();

// Flags (bit 0 data on, bit 1 dither, bit 2 preamp), then the tuning word.
extern uint8_t perseus_sio_block[5];

void open_perseus();
// The library's Close is not used: the receiver stays open and the
// library loaded.
void close_perseus();
int perseus_eeprom_read(uint8_t* buffer, int address, int length);
const char* perseus_device_name();
const char* perseus_friendly_name();
int perseus_write_attenuator(int value);
int perseus_set_preselector(int index);
int perseus_sio();
// 0, or the internal error number of the failure.
int perseus_load_fpga(int rate_no);
// The preselector filter for a frequency in MHz (10: none).
int perseus_preselector_index(double mhz);
void perseus_tune();
void perseus_set_attenuator();
void perseus_start();
void perseus_stop();
// Waits (at most 100 ms at a time) until a whole block lies behind the
// callback's write position and advances timf1_write_pos past it; false
// when Pers is told to stop meanwhile.
bool perseus_wait_block();
// Called by the library on its own thread with every transfer.
int perseus_data_callback(void* buffer, int bytes);
// The transfer size of the running input.
extern std::atomic<int> perseus_transfer_bytes;

// The set-up dialogue of the sound-card set-up; leaves ui.rx_ad_device_no
// at 10002 when the Perseus was chosen, else at -1.
void perseus_setup();
// Body of the thread Pers.
void perseus_input_thread();

// The SDR-14 and SDR-IQ receivers on the USB port: the library binding,
// the receiver's control messages, the input thread SR14 and the set-up.
#pragma once

#include <atomic>
#include <cstdint>

// The open USB receiver library: -1 none, 0 Perseus, 1 SDR-14/SDR-IQ.
extern std::atomic<int> usb_device_state;

// The library's file name, "libftd2xx.so"; a test names a simulation's
// path instead.
extern const char* ftd2xx_library_name;

// "par_sdr14", in key order.
struct sdr14_parameter_record {
  int32_t m_cic2;        // "M_CIC2", 2..16
  int32_t m_cic5;        // "M_CIC5", 2..32
  int32_t m_rcf;         // "M_RCF", 2..32
  int32_t ol_rcf;        // "OL_RCF", 0..7
  int32_t clock_adjust;  // "Sampl. clk adjust", Hz, -10000..10000
  int32_t att;           // "Att", kept in the file only
  int32_t input_select;  // "Inp.sel"
  int32_t check;         // "Check"
};
extern sdr14_parameter_record sdr14_parameters;
constexpr int32_t sdr14_check_stamp = 2150200;
// Reads "par_sdr14": 1 when it was read and valid.
int read_sdr14_parameters();

// The sampling clock K in MHz from "Sampl. clk adjust".
double sdr14_clock_mhz();
// The output rate K x 1e6 / (M_CIC2 x M_CIC5 x M_RCF), samples per second.
double sdr14_output_rate();

// The message buffer for sending and for replies: header, item and the
// parameters. No read goes past it.
constexpr int sdr_message_size = 80;
extern uint8_t sdr_message[sdr_message_size];

// Loads the library and opens the receiver; result in usb_device_state.
void open_sdr14();
// Closes the receiver, usb_device_state -1. The library is released at
// once unless SR14 is running, which releases it when it returns; a read
// pending on another thread then ends with an error.
void close_sdr14();
// FT_Write of n bytes: 0 when all went out.
int sdr_write(const void* data, int n);
// FT_Read: the bytes read (possibly fewer), or -1 on an error.
int sdr_read(void* buffer, int n);
// Reads one message: the reply's control item with its parameters as text
// in buffer (at least sdr_message_size bytes), minus the bytes skipped
// for something that is no reply, 0 on a read error.
int sdr_read_reply(char* buffer);
void sdr_get_target_name(char* buffer);
void sdr_get_serial_number(char* buffer);
// The versions: the signed first parameter byte, in hundredths.
int sdr_get_interface_version(char* buffer);
int sdr_get_boot_version(char* buffer);
int sdr_get_firmware_version(char* buffer);
int sdr_set_frequency();
int sdr_set_rf_gain();
int sdr_set_cic2(int m);
int sdr_set_cic5(int m);
int sdr_set_rcf_decimation(int m);
int sdr_set_rcf_output_level();
int sdr_write_register(int address, int32_t value);
// Stops the data flow, waits at most 0.1 s for the confirmation and
// closes the receiver in every case.
void sdr_stop();
// The 256 coefficients of the receiver's RCF filter from the decimations.
void sdr14_rcf_coefficients(int m_cic2, int m_cic5, int m_rcf, int32_t* coefficients);
// The attenuator byte of the SDR-IQ for a gain in dB.
int sdriq_attenuator_byte(int gain, int input_select);

// ---- shared by the threads of both USB receivers ------------------------
// Blanks text rows first..last of the screen.
void clear_text_rows(int first, int last);
// "Waiting %.2f" with the seconds since start on the last text row.
void show_usb_waiting(double start);
// When the screen thread has been started, waits in 10 ms steps until it
// is in its loop; false when input thread n is told to stop meanwhile.
bool await_screen_thread(int n);
// The measured input rate: every n blocks after a first countdown of 2.5 n,
// measured_input_rate from the blocks since the reference time, which is
// taken again at the first `references` zeros.
struct input_rate_meter {
  int n = 1;
  int countdown = 0;
  int zeros = 0;
  int references = 1;
  int block_total = 0;
  double reference_time = 0;
};
void start_input_rate_meter(input_rate_meter* m, int references);
// Counts one block; true when the countdown reached 0 (the keep-alive
// point of the SDR).
bool count_input_block(input_rate_meter* m);

// The set-up dialogue of the sound-card set-up: 1 when an SDR was chosen
// and "par_sdr14" written (ui.rx_ad_device_no then names it), else 0.
int sdr14_setup();
// Body of the thread SR14.
void sdr14_input_thread();

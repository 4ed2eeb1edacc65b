// The SDR-14 and SDR-IQ receivers: the USB library binding, the control
// messages, the RCF filter design, the input thread SR14 and the set-up.
#include "io/sdr14.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "io/converter_units.h"
#include "io/soundcard_setup.h"
#include "platform/device_entries.h"
#include "platform/dynlib.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Binds the FTDI USB library at run time and drives an SDR-14 or SDR-IQ receiver through it.
// sdr14_setup asks the user for decimations and saves them; sdr14_input_thread later reads them
// back, opens the device, programs its filter and reads sample blocks into the timf1 ring. Control
// messages are built in, and short replies read into, the same sdr_message buffer, so a reply
// overwrites the request before it. Library calls pass through atomically stored entries and a
// call counter, which let another thread close the device during a read. The thread-local
// read_go_on decides how long an unfinished read is repeated.
std::atomic<int> usb_device_state{-1};
const char* ftd2xx_library_name = "libftd2xx.so";
sdr14_parameter_record sdr14_parameters = {10, 10, 5, 0, 0, 0, 0, sdr14_check_stamp};
uint8_t sdr_message[sdr_message_size];

namespace {

constexpr int device_sdr14 = 10000;
constexpr int device_sdriq = 10001;
constexpr double nominal_clock_mhz = 66.66666666;
// The low 13 bits, which carry the length in other headers, are zero here, so the size of a data
// block has to come from data_bytes.
constexpr int data_header = 0x8000;
constexpr int data_bytes = 8192;
constexpr int item_stop = 0x0018;
constexpr int item_frequency = 0x0020;
constexpr int item_gain = 0x0038;

// The binding. The handle is taken by whoever closes it, so that it is
// closed once; the library is released only where no thread can be
// inside it.
std::atomic<os_library*> ft_library{nullptr};
// Whoever exchanges this for null owns the handle and must close it; later closers find null and
// do nothing.
std::atomic<ft_handle> ft_device{nullptr};
std::atomic<ft_read_entry> ft_read{nullptr};
std::atomic<ft_write_entry> ft_write{nullptr};
std::atomic<ft_close_entry> ft_close{nullptr};
// Calls into the library under way. Each call counts itself before it
// reads an entry: the release waits for them, since the thread that
// releases is woken by a close that is still running in the library.
std::atomic<int> ft_calls{0};
// 1 while SR14 runs; its own thread knows itself.
std::atomic<int> sr14_running{0};
// Thread-local, so close_sdr14 can tell whether it is SR14 itself that calls. Another thread must
// leave the library to SR14 while that one runs.
thread_local bool on_sr14_thread = false;

// Whether a read loop goes on after a partial or empty read: the thread's
// command for SR14, a time limit while it stops, kill_flag otherwise.
bool until_killed() { return !kill_requested(); }
bool sr14_may_run() { return thread_may_run(THREAD_SR14); }
double stop_deadline = 0;
bool before_stop_deadline() { return hires_seconds() < stop_deadline; }
// Each thread has its own rule. SR14 installs sr14_may_run at its start, and sdr_stop swaps in the
// deadline for a moment.
thread_local bool (*read_go_on)() = until_killed;

// Replies and blocks that are read to be skipped land here, never in the
// ring Wdsp reads.
uint8_t discard_block[data_bytes];

// Check stays last: read_sdr14_parameters passes sdr14_key_count - 1 together with the stamp. The
// pointers go straight to sdr14_parameters, so reading a file overwrites the values in force.
const parameter_entry sdr14_keys[] = {
    {"M_CIC2", parameter_int, &sdr14_parameters.m_cic2},
    {"M_CIC5", parameter_int, &sdr14_parameters.m_cic5},
    {"M_RCF", parameter_int, &sdr14_parameters.m_rcf},
    {"OL_RCF", parameter_int, &sdr14_parameters.ol_rcf},
    {"Sampl. clk adjust", parameter_int, &sdr14_parameters.clock_adjust},
    {"Att", parameter_int, &sdr14_parameters.att},
    {"Inp.sel", parameter_int, &sdr14_parameters.input_select},
    {"Check", parameter_int, &sdr14_parameters.check},
};
constexpr int sdr14_key_count = int(sizeof sdr14_keys / sizeof sdr14_keys[0]);

// Clears the entries first, so that a call starting now finds null and returns without entering
// the library. Then it waits until the calls already counted are over. The exchange lets a single
// caller unload the library when two arrive together.
void release_ftd2xx_library()
{
  ft_read.store(nullptr);
  ft_write.store(nullptr);
  ft_close.store(nullptr);
  os_library* lib = ft_library.exchange(nullptr);
  if (!lib) return;
  // Bounded by the timeouts the open set.
  while (ft_calls.load() != 0) sleep_microseconds(1000);
  os_library_close(lib);
}

// Counts itself in ft_calls like a read or a write, so release_ftd2xx_library can't unload the
// code while the close is still running in it.
void close_device_handle()
{
  ft_calls.fetch_add(1);
  ft_handle h = ft_device.exchange(nullptr);
  ft_close_entry c = ft_close.load();
  if (h && c) c(h);
  ft_calls.fetch_sub(1);
}

// Reads n bytes, repeating partial reads (a yield, or pause_us between
// them): 1 all read, 0 the read loop was told to give up, -1 an error.
int sdr_read_fully(uint8_t* buffer, int n, int pause_us)
{
  int got = 0;
  while (got < n) {
    int r = sdr_read(buffer + got, n - got);
    if (r < 0) return -1;
    // Zero bytes is a timeout, not an error. The loop then asks read_go_on, so a silent device
    // holds the thread no longer than one timeout after a stop.
    got += r;
    if (got >= n) break;
    if (!read_go_on()) return 0;
    if (pause_us > 0)
      sleep_microseconds(pause_us);
    else
      yield_cpu();
  }
  return 1;
}

// Low byte first, whatever the byte order of the host: 0x030c goes out as 0c 03.
void put16(uint8_t* p, int v)
{
  p[0] = uint8_t(v & 255);
  p[1] = uint8_t((v >> 8) & 255);
}
void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; i++) p[i] = uint8_t((v >> (8 * i)) & 255);
}

// Sends sdr_message with the length its header gives.
int sdr_send_message()
{
  // The upper three bits of the header are no part of the length. The register message starts 09
  // a0, that is 0xa009, and masking leaves 9 bytes.
  int length = (sdr_message[0] | (sdr_message[1] << 8)) & 0x1fff;
  if (length > sdr_message_size) length = sdr_message_size;
  return sdr_write(sdr_message, length);
}

// The first two bytes must state the length of the whole list, since sdr_send_message takes the
// count from them and not from the list.
int send_bytes(std::initializer_list<int> bytes)
{
  int i = 0;
  for (int b : bytes) sdr_message[i++] = uint8_t(b);
  return sdr_send_message();
}

// The number of bits needed to write x: 25 gives 5, 64 gives 7, and zero gives 0.
int bit_length(int64_t x)
{
  int n = 0;
  while (x > 0) {
    n++;
    x >>= 1;
  }
  return n;
}

// Reads replies until one carries the item; false when the read loop gave
// up or the device failed.
bool await_reply(int item)
{
  char text[sdr_message_size];
  for (;;) {
    // A skipped data block comes back as -8192 and another item as its own number. Both just lead
    // to the next read, so the wait gets past samples still in the pipe.
    int r = sdr_read_reply(text);
    if (r == item) return true;
    if (r == 0 || !read_go_on()) return false;
  }
}

// Sends the request once, then looks through at most four replies for the item. Without a match
// the version is 0 and the text "0.00". The buffer first takes the raw reply and is then
// overwritten with the formatted version, so it must hold sdr_message_size characters.
int version_request(int item, int selector, char* buffer)
{
  if (selector < 0)
    send_bytes({0x04, 0x20, item, 0x00});
  else
    send_bytes({0x05, 0x20, item, 0x00, selector});
  int version = 0;
  for (int tries = 0; tries < 4; tries++) {
    if (sdr_read_reply(buffer) == item) {
      // One signed byte holds hundredths: 104 is shown as 1.04. The sign is dropped from the part
      // after the point, so that -105 doesn't print a second minus there.
      version = int8_t(sdr_message[4]);
      break;
    }
    if (!read_go_on()) break;
  }
  snprintf(buffer, sdr_message_size, "%d.%02d", version / 100, std::abs(version % 100));
  return version;
}

// Symmetric and real: X[k] and X[256 - k] take their mean.
void make_symmetric(double* x)
{
  // Values lie as real and imaginary pairs, so x[2 * k] is the real part of point k. Points 0 and
  // 128 are their own mirror images and need no mean.
  for (int k = 1; k < 128; k++) {
    double m = 0.5 * (x[2 * k] + x[2 * (256 - k)]);
    x[2 * k] = m;
    x[2 * (256 - k)] = m;
  }
  for (int k = 0; k < 256; k++) x[2 * k + 1] = 0;
}

// Moves point 0 to the middle at 128 and back again: a second call restores the order.
void swap_halves(double* x)
{
  for (int j = 0; j < 128; j++) {
    std::swap(x[2 * j], x[2 * (j + 128)]);
    std::swap(x[2 * j + 1], x[2 * (j + 128) + 1]);
  }
}

void show_overrun()
{
  char text[64];
  snprintf(text, sizeof text, "RX%s%d", " OVERRUN_ERROR ", input_overrun_count.load());
  wide_graph_message(text, 3);
}

}  // namespace

// Both rows are included. The blank text is as wide as the grid, and at least one character when
// the grid has no width yet.
void clear_text_rows(int first, int last)
{
  std::string blank(size_t(text_grid.last_column > 0 ? text_grid.last_column + 1 : 1), ' ');
  for (int r = first; r <= last; r++) show_text_at_cell(0, r, blank.c_str());
}

void show_usb_waiting(double start)
{
  char text[32];
  snprintf(text, sizeof text, "Waiting %.2f", hires_seconds() - start);
  show_text_at_cell(0, text_grid.last_row, text);
  screen_flush();
}

// An idle screen thread counts as ready, since it isn't going to enter its loop. False means that
// thread n itself was told to stop while waiting.
bool await_screen_thread(int n)
{
  if (thread_command_of(THREAD_SCRE) == THRCMD_IDLE) return true;
  while (!thread_in_loop(THREAD_SCRE)) {
    if (!thread_may_run(n)) return false;
    sleep_microseconds(10000);
  }
  return true;
}

// Needs interrupt_rate set beforehand. One period is about a second of blocks: at 133333 frames
// per second and 2048 frames a block the rate is 65.1, so n is 65 and the first period lasts 162
// blocks, about 2.5 seconds, to let the start settle.
void start_input_rate_meter(input_rate_meter* m, int references)
{
  m->n = int(snd[RXAD].interrupt_rate);
  if (m->n < 1) m->n = 1;
  m->countdown = int(2.5 * m->n);
  m->zeros = 0;
  m->references = references;
  m->block_total = 0;
  m->reference_time = 0;
}

// True once per period, which the input loop also uses as its timer. The first periods, as many as
// references says, just move the reference time. Later ones add their blocks to the total and
// divide by the whole time since then, so the measured rate grows steadier the longer the run
// lasts.
bool count_input_block(input_rate_meter* m)
{
  if (--m->countdown > 0) return false;
  if (m->zeros++ < m->references) {
    m->reference_time = hires_seconds();
    m->block_total = 0;
  } else {
    m->block_total += m->n;
    double dt = hires_seconds() - m->reference_time;
    if (dt > 0) measured_input_rate.store(float(snd[RXAD].block_frames * double(m->block_total) / dt));
  }
  m->countdown = m->n;
  return true;
}

// clock_adjust is in Hz and the clock in MHz: a shift of 10000 adds 0.01 MHz.
double sdr14_clock_mhz() { return nominal_clock_mhz + sdr14_parameters.clock_adjust * 1e-6; }

// Frames per second after the three decimations. With 10, 10 and 5 the clock is divided by 500,
// giving about 133333. A zero decimation gives 0 instead of a division by zero.
double sdr14_output_rate()
{
  double d = double(sdr14_parameters.m_cic2) * sdr14_parameters.m_cic5 * sdr14_parameters.m_rcf;
  return d > 0 ? sdr14_clock_mhz() * 1e6 / d : 0.0;
}

// The file is read over the live record, so a copy is kept and put back when the file is missing,
// has a wrong stamp or holds a value out of range. The caller then sees 0 and the earlier
// parameters. The limits on input_select cover both of its uses, 0 or 1 on the SDR-14 and 10 to 25
// on the SDR-IQ.
int read_sdr14_parameters()
{
  sdr14_parameter_record saved = sdr14_parameters;
  int r = read_parameter_file("par_sdr14", sdr14_keys, sdr14_key_count, sdr14_key_count - 1,
                              sdr14_check_stamp, nullptr);
  if (r == parameter_read_no_memory) tvkerr(1003);
  const sdr14_parameter_record& p = sdr14_parameters;
  bool valid = r == parameter_read_ok && p.m_cic2 >= 2 && p.m_cic2 <= 16 && p.m_cic5 >= 2 && p.m_cic5 <= 32 &&
               p.m_rcf >= 2 && p.m_rcf <= 32 && p.ol_rcf >= 0 && p.ol_rcf <= 7 &&
               std::abs(p.clock_adjust) <= 10000 && p.input_select >= 0 && p.input_select <= 25 &&
               p.att >= -127 && p.att <= 127;
  if (!valid) sdr14_parameters = saved;
  return valid ? 1 : 0;
}

// Makes one attempt and leaves the result in usb_device_state. Anything left of an earlier library
// is released first. The entries stay in local variables until the timeouts are set, so a failure
// can close the handle directly without another thread ever having seen it.
void open_sdr14()
{
  usb_device_state.store(-1);
  release_ftd2xx_library();
  os_library* lib = os_library_open(ftd2xx_library_name);
  if (!lib) {
    // The library this platform looks for, named beside the usual one.
    char text[600];
    snprintf(text, sizeof text, "Failed to load ftd2xx.dll (%s)\n", ftd2xx_library_name);
    setup_log(text);
    return;
  }
  setup_log("File ftd2xx.dll loaded.\n");
  ft_library.store(lib);
  auto open_ex = reinterpret_cast<ft_open_ex_entry>(os_library_symbol(lib, "FT_OpenEx"));
  if (!open_ex) {
    setup_log("Could not find\tFT_OpenEx\n");
    release_ftd2xx_library();
    return;
  }
  ft_handle h = nullptr;
  if (open_ex(const_cast<char*>("SDR-14"), FT_OPEN_BY_DESCRIPTION, &h) != FT_STATUS_OK || !h) {
    setup_log("Could not open SDR-14\n");
    h = nullptr;
    if (open_ex(const_cast<char*>("SDR-IQ"), FT_OPEN_BY_DESCRIPTION, &h) != FT_STATUS_OK || !h) {
      setup_log("Could not open SDR-IQ\n");
      setup_log("open_sdr14() returned an error.\n");
      release_ftd2xx_library();
      return;
    }
    setup_log("SDR-IQ open OK\n");
  } else {
    setup_log("SDR-14 open OK\n");
  }
  auto rd = reinterpret_cast<ft_read_entry>(os_library_symbol(lib, "FT_Read"));
  auto wr = reinterpret_cast<ft_write_entry>(os_library_symbol(lib, "FT_Write"));
  auto cl = reinterpret_cast<ft_close_entry>(os_library_symbol(lib, "FT_Close"));
  auto to = reinterpret_cast<ft_set_timeouts_entry>(os_library_symbol(lib, "FT_SetTimeouts"));
  // Reads return within 100 ms so that every wait looks at its thread's
  // command again in time; writes keep 500 ms.
  if (!rd || !wr || !cl || !to || to(h, 100, 500) != FT_STATUS_OK) {
    if (cl) cl(h);
    setup_log("open_sdr14() returned an error.\n");
    release_ftd2xx_library();
    return;
  }
  // The state goes to 1 last, so a thread that sees 1 also finds the handle and the entries in
  // place.
  ft_read.store(rd);
  ft_write.store(wr);
  ft_close.store(cl);
  ft_device.store(h);
  usb_device_state.store(1);
  setup_log("open_sdr14() sucessful.\n");
}

// Closing the handle makes later reads return -1, which ends the input loop of SR14. While SR14
// runs, a call from another thread leaves the library loaded, and SR14 releases it on its way out.
void close_sdr14()
{
  close_device_handle();
  usb_device_state.store(-1);
  if (!sr14_running.load() || on_sr14_thread) release_ftd2xx_library();
}

// 0 when everything went out, -1 without a device or after a short write, otherwise the library's
// own status.
int sdr_write(const void* data, int n)
{
  ft_calls.fetch_add(1);
  ft_handle h = ft_device.load();
  ft_write_entry w = ft_write.load();
  int result = -1;
  if (h && w && n >= 0) {
    uint32_t done = 0;
    ft_status s = w(h, const_cast<void*>(data), uint32_t(n), &done);
    if (s != FT_STATUS_OK)
      result = int(s);
    else if (done == uint32_t(n))
      result = 0;
  }
  ft_calls.fetch_sub(1);
  return result;
}

// The number of bytes read, which may be fewer than n or none after a timeout; -1 without a device
// or on a library error. The count is held to n so that a caller adding it up can't run past its
// buffer.
int sdr_read(void* buffer, int n)
{
  ft_calls.fetch_add(1);
  ft_handle h = ft_device.load();
  ft_read_entry r = ft_read.load();
  int result = -1;
  uint32_t done = 0;
  if (h && r && n >= 0 && r(h, buffer, uint32_t(n), &done) == FT_STATUS_OK)
    result = done > uint32_t(n) ? n : int(done);
  ft_calls.fetch_sub(1);
  return result;
}

// Returns the item number of the reply, 0 when reading failed or was given up, or -8192 after
// skipping a data block. The item is in bytes 2 and 3, and what follows is copied to buffer with a
// closing zero: at most 79 - 4 = 75 bytes and the zero.
int sdr_read_reply(char* buffer)
{
  buffer[0] = 0;
  uint8_t header_bytes[2];
  if (sdr_read_fully(header_bytes, 2, 0) != 1) return 0;
  int header = header_bytes[0] | (header_bytes[1] << 8);
  if (header <= 4 || header > 79) {
    // Not a reply: a data block (or what is taken for one) is skipped.
    return sdr_read_fully(discard_block, data_bytes, 2000) == 1 ? -data_bytes : 0;
  }
  int length = header & 0x1fff;
  sdr_message[0] = header_bytes[0];
  sdr_message[1] = header_bytes[1];
  if (sdr_read_fully(sdr_message + 2, length - 2, 0) != 1) return 0;
  int params = length - 4;
  if (params > 0) memcpy(buffer, sdr_message + 4, size_t(params));
  buffer[params > 0 ? params : 0] = 0;
  return sdr_message[2] | (sdr_message[3] << 8);
}

// Asks anew on each try, whereas the serial number is requested once and then looked for in four
// replies. The text of a reply to something else is wiped, so buffer ends up empty when no name
// came.
void sdr_get_target_name(char* buffer)
{
  buffer[0] = 0;
  for (int tries = 0; tries < 4; tries++) {
    send_bytes({0x04, 0x20, 0x01, 0x00});
    if (sdr_read_reply(buffer) == 1) return;
    buffer[0] = 0;
    if (!read_go_on()) return;
  }
}

void sdr_get_serial_number(char* buffer)
{
  buffer[0] = 0;
  send_bytes({0x04, 0x20, 0x02, 0x00});
  for (int tries = 0; tries < 4; tries++) {
    if (sdr_read_reply(buffer) == 2) return;
    buffer[0] = 0;
    if (!read_go_on()) return;
  }
}

int sdr_get_interface_version(char* buffer) { return version_request(3, -1, buffer); }
int sdr_get_boot_version(char* buffer) { return version_request(4, 0, buffer); }
int sdr_get_firmware_version(char* buffer) { return version_request(4, 1, buffer); }

// Folds the wanted frequency into the first half of the clock, where the converter can receive it.
// With a clock of 66.67 MHz, 80 becomes 13.33. A frequency of 50 lies in the upper half and
// becomes 16.67 with the spectrum reversed, hence the direction of -1.
int sdr_set_frequency()
{
  double k = sdr14_clock_mhz();
  double f = fg_freq();
  if (f < 0) f = 0;
  if (f > k) f -= k * std::trunc(f / k);
  if (f > 0.5 * k) {
    f = k - f;
    set_fg_direction(-1);
  }
  // Hz, scaled by nominal over adjusted clock and rounded, because the word is stated against the
  // nominal clock. With a shift of 667 Hz, 10 MHz is sent as 9999900.
  double word = std::trunc(f * (nominal_clock_mhz / k) * 1e6 + 0.5);
  uint8_t* m = sdr_message;
  m[0] = 0x0a;
  m[1] = 0x00;
  put16(m + 2, item_frequency);
  m[4] = 0;
  put32(m + 5, uint32_t(word < 0 ? 0 : (word > 4294967295.0 ? 4294967295.0 : word)));
  m[9] = 1;
  return sdr_send_message();
}

// Turns dB into a 7-bit amplitude factor, 127 being 0 dB. At or below -input_select, bit 7 is set
// and the factor is raised by 10 dB to make up for it. With input_select 20, a gain of -19 gives
// 14, while -20 gives 40 with bit 7 set, that is 168.
int sdriq_attenuator_byte(int gain, int input_select)
{
  if (gain > -input_select) return int(127.0 * std::pow(10.0, gain / 20.0) + 0.5) & 127;
  return (int(127.0 * std::pow(10.0, (gain + 10) / 20.0) + 0.5) & 127) | 0x80;
}

int sdr_set_rf_gain()
{
  // The gain as the attenuator steps of the device allow it.
  // The frequency window changes it meanwhile.
  std::atomic_ref<int32_t> gain(fg.gain);
  int g = usb_receiver_gain(ui.rx_ad_device_no, gain.load());
  // Stored back so that fg.gain holds the step the receiver was really given.
  gain.store(g);
  if (ui.rx_ad_device_no == device_sdriq)
    return send_bytes(
        {0x06, 0x00, item_gain & 255, 0x00, 0x01, sdriq_attenuator_byte(g, sdr14_parameters.input_select)});
  // Negative gains go out as one byte in two's complement: -10 is sent as 246.
  return send_bytes({0x06, 0x00, item_gain & 255, 0x00, 0x00, g & 255});
}

int sdr_write_register(int address, int32_t value)
{
  uint8_t* m = sdr_message;
  m[0] = 0x09;
  m[1] = 0xa0;
  put16(m + 2, address);
  put32(m + 4, uint32_t(value));
  m[8] = 0;
  return sdr_send_message();
}

// The shift follows the bits of (m / 2) squared: a decimation of 10 gives 25 and so 5. The limit
// matters at 16, where 64 needs 7 bits and 6 is sent. The decimation itself is written less one.
int sdr_set_cic2(int m)
{
  int64_t h = m / 2;
  int b = bit_length(h * h);
  sdr_write_register(0x0305, b > 6 ? 6 : b);
  return sdr_write_register(0x0306, m - 1);
}

// As for CIC2, but with the fifth power: 10 gives 3125 and a shift of 12. At 32 the power is 2 to
// the 20th, which needs 21 bits, so 20 is sent.
int sdr_set_cic5(int m)
{
  int64_t h = m / 2;
  int b = bit_length(h * h * h * h * h);
  sdr_write_register(0x0307, b > 20 ? 20 : b);
  return sdr_write_register(0x0308, m - 1);
}

int sdr_set_rcf_decimation(int m) { return sdr_write_register(0x030a, m - 1); }
int sdr_set_rcf_output_level() { return sdr_write_register(0x0309, sdr14_parameters.ol_rcf); }

// Sends the stop, skips the blocks still on their way until the reply comes, and closes the
// device. It usually runs when the thread has already been told to stop, so the normal rule would
// give up at the first partial read. A limit of 0.1 s replaces it for the drain.
void sdr_stop()
{
  bool (*saved)() = read_go_on;
  send_bytes({0x08, 0x00, item_stop, 0x00, 0x81, 0x01, 0x00, 0x00});
  stop_deadline = hires_seconds() + 0.1;
  read_go_on = before_stop_deadline;
  char text[sdr_message_size];
  for (;;) {
    int r = sdr_read_reply(text);
    if (r == item_stop || r == 0 || !before_stop_deadline()) break;
  }
  read_go_on = saved;
  close_sdr14();
}

// Designs a low-pass filter of 256 coefficients with its peak at 128. A Gaussian over the
// coefficients is transformed to its frequency response, widened there by a moving sum to fit the
// output band, and transformed back. The work arrays are static, so two threads must not run this
// at once. m_rcf must not be zero.
void sdr14_rcf_coefficients(int m_cic2, int m_cic5, int m_rcf, int32_t* coefficients)
{
  static double x[512], s[512];
  static double table[256];
  static uint16_t permute[256];
  init_fft_tables_double(0, 8, 256, table, permute);
  int w = m_cic2 * m_cic5 * m_rcf / 2;
  if (w > 256) w = 256;
  if (w < 1) w = 1;
  // The Gaussian gets wider with the number of coefficients in use, w. Decimations of 10, 10 and 5
  // give w = 250 and a near 0.0316, so the curve falls to 1/e about 32 coefficients from the
  // centre.
  double a = 0.5 * std::sqrt(std::exp(4.768380676978268e-7) / w);
  for (double& v : x) v = 0;
  x[0] = 1;
  for (int k = 1; k < 128; k++) x[2 * k] = x[2 * (256 - k)] = std::exp(-(k * a) * (k * a));
  x[256] = 0;
  make_symmetric(x);
  fft_double_radix2_dif_inverse(256, 8, x, table, permute);
  make_symmetric(x);
  for (int k = 0; k < 256; k++)
    if (std::fabs(x[2 * k]) < 1e-6) x[2 * k] = 0;
  int k10 = 0;
  if (x[0] > 0)
    for (int k = 1; k < 256; k++)
      if (x[2 * k] <= 0.3162 * x[0]) {
        // The first point where the response is down by 10 dB, a factor of 0.3162 in amplitude. It
        // is kept free at the band edge for the slope.
        k10 = k;
        break;
      }
  // A smoothing narrower than one coefficient is none.
  int m = int(128 / m_rcf - k10);
  if (m < 0) m = 0;
  // Puts zero frequency in the middle, so that the moving sum needs no wrap-around. The m points
  // at either end stay zero.
  swap_halves(x);
  for (double& v : s) v = 0;
  for (int c = 0; c <= 255 - 2 * m; c++) {
    double sum = 0;
    for (int j = c; j <= c + 2 * m; j++) sum += x[2 * j];
    s[2 * (m + c)] = sum;
  }
  memcpy(x, s, sizeof x);
  swap_halves(x);
  make_symmetric(x);
  fft_double_radix2_dif(256, 8, x, table, permute);
  make_symmetric(x);
  // Makes the centre coefficient 524287, the largest signed 20-bit value.
  double scale = x[0] != 0 ? 524287.0 / x[0] : 0.0;
  for (int k = 0; k < 256; k++) {
    double v = x[2 * k] * scale;
    // Larger values are rounded here; those up to 4 are cut towards zero by the final conversion.
    // So 5.7 becomes 6, but 3.7 becomes 3.
    if (std::fabs(v) > 4) v = std::round(v);
    x[2 * k] = v;
  }
  swap_halves(x);
  for (int j = 0; j < 256; j++) coefficients[j] = int32_t(std::trunc(x[2 * j]));
}

// Opens and programs the receiver, then moves blocks into the ring until told to stop. The ways
// out differ: stopped halts the receiver quietly, failed reports 1163 first, and lost closes a
// device that no longer answers. They meet at done, which frees the library and ends the thread.
void sdr14_input_thread()
{
  constexpr int n = THREAD_SR14;
  on_sr14_thread = true;
  sr14_running.store(1);
  read_go_on = sr14_may_run;
  // Read before the first gain and frequency are sent, so a change made during the start still
  // differs from these and is sent once the loop runs.
  int gain_seen = sdr14_gain_count.load();
  int change_seen = sdr14_change_count.load();
  double start = hires_seconds();
  char text[sdr_message_size];
  int32_t coefficients[256];
  input_rate_meter meter;
  // Declared here because a goto may not jump forward over an initialised variable in the same
  // scope.
  int w = 0;
  auto fail = [&](int error) {
    if (sr14_may_run() || kill_requested()) tvkerr(error);
  };

  // Tries again about every 30 ms until a receiver turns up, showing the time waited.
  while (usb_device_state.load() == -1) {
    open_sdr14();
    sleep_microseconds(30000);
    if (!sr14_may_run()) goto done;
    if (usb_device_state.load() == -1) show_usb_waiting(start);
  }

  sdr_get_target_name(text);
  if (strcmp(text, ui.rx_ad_device_no == device_sdr14 ? "SDR-14" : "SDR-IQ") != 0) goto failed;
  // Halts a receiver that may still be sending. await_reply skips the blocks that come before the
  // answer.
  send_bytes({0x08, 0x00, item_stop, 0x00, 0x81, 0x01, 0x00, 0x00});
  if (!await_reply(item_stop)) goto failed;

  if (!read_sdr14_parameters()) goto failed;
  {
    double rate = sdr14_output_rate();
    // The parameter file must agree within one percent with the speed the mode was set up for: for
    // 133333, within about 1333. The exact rate then replaces the stored one.
    if (std::fabs(rate - ui.rx_ad_speed) > 0.01 * ui.rx_ad_speed) goto failed;
    ui.rx_ad_speed = int(rate);
    if (rate > 3000000) {
      tvkerr(1165);
      goto done;
    }
  }

  set_rx_unit_frequency();
  apply_spectrum_direction();
  sdr_set_rf_gain();
  if (!await_reply(item_gain)) goto failed;
  sdr_set_frequency();
  if (!await_reply(item_frequency)) goto failed;

  // Register 0x0300 stays at 1 while the filter and decimation registers are loaded, and goes back
  // to 0 just before the start message.
  sdr_write_register(0x0300, 1);
  sdr_write_register(0x030d, 0);
  sdr14_rcf_coefficients(sdr14_parameters.m_cic2, sdr14_parameters.m_cic5, sdr14_parameters.m_rcf,
                         coefficients);
  for (int j = 0; j < 256; j++) sdr_write_register(j, coefficients[j]);
  w = sdr14_parameters.m_cic2 * sdr14_parameters.m_cic5 * sdr14_parameters.m_rcf / 2;
  if (w > 256) w = 256;
  // The same w as in the filter design. For 250 the two registers get 249 and 128 - 125 = 3, a
  // span of 250 coefficients around the peak at 128.
  sdr_write_register(0x030c, w - 1);
  sdr_write_register(0x030b, 128 - w / 2);
  sdr_write_register(0x0301, 0);
  sdr_set_cic2(sdr14_parameters.m_cic2);
  sdr_set_cic5(sdr14_parameters.m_cic5);
  sdr_set_rcf_decimation(sdr14_parameters.m_rcf);
  sdr_set_rcf_output_level();

  set_fft1_block_timing();
  // 8192 bytes are 2048 frames of two channels with 16 bits each. The block rate below follows
  // from this and must be set before start_input_rate_meter uses it.
  snd[RXAD].block_bytes = data_bytes;
  snd[RXAD].block_frames = 2048;
  fft1_bin_width = fft1_size > 0 ? float(ui.rx_ad_speed) / float(fft1_size) : 0.0f;
  // The run monitor reads the rate while this thread starts.
  std::atomic_ref<float>(snd[RXAD].interrupt_rate).store(float(ui.rx_ad_speed) / 2048.0f, std::memory_order_relaxed);
  sdr_write_register(0x0300, 0);
  // input_select means direct input on the SDR-14 alone. On the SDR-IQ it is an attenuation limit
  // and must not affect the start message.
  if (ui.rx_ad_device_no == device_sdr14 && sdr14_parameters.input_select != 0)
    send_bytes({0x08, 0x00, item_stop, 0x00, 0x80, 0x02, 0x00, 0x00});
  else
    send_bytes({0x08, 0x00, item_stop, 0x00, 0x81, 0x02, 0x00, 0x00});

  // Blocks are read straight into the ring, which holds whole blocks.
  if (!timf1 || timf1_mask + 1 < data_bytes) goto failed;
  start_rx_input_block_pacing();
  ad_peak_reset_seen = statistics_reset_count.load();
  // A stop while the screen thread comes up is a stop, not an error.
  if (!await_screen_thread(n)) goto stopped;

  input_overrun_count.store(0);
  set_thread_status(n, THRSTAT_RUNNING);
  start_input_rate_meter(&meter, 1);
  while (sr14_may_run()) {
    // The counters are compared once per message, so several quick changes of the gain lead to a
    // single command carrying the latest value.
    int g = sdr14_gain_count.load();
    if (g != gain_seen) {
      gain_seen = g;
      sdr_set_rf_gain();
    }
    int c = sdr14_change_count.load();
    if (c != change_seen) {
      change_seen = c;
      sdr_set_frequency();
    }
    uint8_t hb[2];
    int r = sdr_read_fully(hb, 2, 0);
    if (r == 0) break;
    if (r < 0) goto lost;
    int header = hb[0] | (hb[1] << 8);
    int pos = timf1_write_pos.load();
    timf1_block_pos.store(pos);
    if (header == data_header) {
      // About once a second the meter returns true and this short message goes out between blocks.
      if (count_input_block(&meter)) send_bytes({0x03, 0x60, 0x00});
      r = sdr_read_fully(timf1 + pos, data_bytes, 3000);
      if (r == 0) break;
      if (r < 0) goto lost;
      // Moved on after the whole block has arrived, so a reader going by the write position
      // doesn't get a half-filled block. The mask wraps it to the start of the ring.
      timf1_write_pos.store((pos + snd[RXAD].block_bytes) & timf1_mask);
      if (kill_requested()) goto failed;
      finish_rx_input_block(timf1 + pos);
      if (kill_requested()) goto failed;
      continue;
    }
    // What is left after the two header bytes. A header of 0x2000 has a length of zero and gives
    // -2, which the next test catches.
    int length = (header & 0x1fff) - 2;
    if (length < 0) {
      // A length the header can't have: counted as a failed read.
      input_overrun_count.fetch_add(1);
      show_overrun();
      continue;
    }
    // Up to 8 bytes is an answer to a command and is read to keep the stream in step. Anything
    // longer is treated as a data block and skipped.
    if (length > 8)
      r = sdr_read_fully(discard_block, data_bytes, 3000);
    else
      r = sdr_read_fully(sdr_message + 2, length, 0);
    if (r == 0) break;
    if (r < 0) {
      input_overrun_count.fetch_add(1);
      show_overrun();
    }
  }
stopped:
  sdr_stop();
  goto done;
failed:
  // A step that gave up because the thread was told to stop also lands here; that is no error and
  // is not reported.
  if (!sr14_may_run() && !kill_requested()) goto stopped;
  fail(1163);
  sdr_stop();
  goto done;
lost:
  // The receiver stopped answering or went away; the run's input watch
  // shows the missing input.
  close_sdr14();
done:
  // Does nothing after sdr_stop or close_sdr14, which have already taken the handle; it matters
  // for exits that jump straight here.
  close_device_handle();
  usb_device_state.store(-1);
  release_ftd2xx_library();
  read_go_on = until_killed;
  // Cleared after the library is released. Until then close_sdr14 on another thread leaves the
  // release to this one.
  sr14_running.store(0);
  on_sr14_thread = false;
  end_thread(n);
}

// Identifies the receiver, shows its versions, asks for the decimations and writes par_sdr14.
// Returns 1 once the file is written, otherwise 0. The device is closed on each way out after it
// was opened, and SR14 opens it again for the run.
int sdr14_setup()
{
  char name[sdr_message_size];
  char text[160];
  auto give_up = [&]() {
    close_sdr14();
    return 0;
  };
  set_text_color(12);
  show_text_at_cell(10, 10, "Looking for an SDR on the USB port.");
  show_text_at_cell(10, 11, "Reset CPU, USB and SDR hardware if system hangs here.");
  screen_flush();
  open_sdr14();
  set_text_color(7);
  clear_text_rows(10, 11);
  if (usb_device_state.load() != 1) {
    setup_log("open_sdr14 USB failed.\n");
    return 0;
  }
  show_text_at_cell(5, 5, "An SDR is detected on the USB port.");
  show_text_at_cell(5, 6, "Do you want to use it for RX input (Y/N)?");
  for (;;) {
    await_upper_keyboard();
    if (kill_requested()) return give_up();
    int k = tvk_inkey.load();
    if (k == 'N') {
      screen_clear();
      return give_up();
    }
    if (k == 'Y') break;
  }
  sdr_get_target_name(name);
  snprintf(text, sizeof text, "Target name: %s", name);
  show_text_at_cell(5, 10, text);
  if (!strcmp(name, "SDR-14"))
    ui.rx_ad_device_no = device_sdr14;
  else if (!strcmp(name, "SDR-IQ"))
    ui.rx_ad_device_no = device_sdriq;
  else if (ui.rx_ad_device_no == -1) {
    show_text_at_cell(5, 12, "Unknown hardware, can not use.");
    show_text_at_cell(5, 13, "Press any key");
    await_keyboard();
    return give_up();
  }
  ui.rx_input_mode = 36;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  char value[sdr_message_size];
  sdr_get_serial_number(value);
  snprintf(text, sizeof text, "Serial no: %s", value);
  show_text_at_cell(5, 11, text);
  int v = sdr_get_interface_version(value);
  snprintf(text, sizeof text, "Interface version: %d.%02d", v / 100, std::abs(v % 100));
  show_text_at_cell(5, 12, text);
  v = sdr_get_boot_version(value);
  snprintf(text, sizeof text, "PIC boot version: %d.%02d", v / 100, std::abs(v % 100));
  show_text_at_cell(5, 13, text);
  v = sdr_get_firmware_version(value);
  snprintf(text, sizeof text, "PIC firmware version: %d.%02d", v / 100, std::abs(v % 100));
  show_text_at_cell(5, 14, text);
  show_text_at_cell(10, 16, "PRESS ANY KEY");
  await_keyboard();
  if (kill_requested()) return give_up();

  sdr14_parameter_record& p = sdr14_parameters;
  bool nc = ui.newcomer_mode != 0;
  int d = 0;
  int e = 0;
  for (;;) {
    screen_clear();
    snprintf(text, sizeof text, "%s selected for input", name);
    show_text_at_cell(10, d, text);
    if (nc) {
      // Newcomers get a fixed division by 100 and choose just the last step: 4 gives about 166.7
      // kHz and 7 about 95.2 kHz.
      p.m_cic2 = p.m_cic5 = 10;
      for (int r = 4; r <= 7; r++) {
        snprintf(text, sizeof text, "RCF= %d  Speed %f kHz", r, 666.6666 / r);
        show_text_at_cell(0, d + 2 + r - 4, text);
      }
      e = d + 7;
      show_text_at_cell(5, e, "Set RCF decimation (4 - 7)");
      p.m_rcf = enter_integer(35, e, 2, 4, 7);
      if (kill_requested()) return give_up();
      break;
    }
    show_text_at_cell(5, d + 1, "Set CIC2 decimation (2 - 16)");
    p.m_cic2 = enter_integer(35, d + 1, 2, 2, 16);
    if (kill_requested()) return give_up();
    double clk = nominal_clock_mhz / p.m_cic2;
    snprintf(text, sizeof text, "clk=%.2f MHz", clk);
    show_text_at_cell(39, d + 1, text);
    show_text_at_cell(5, d + 2, "Set CIC5 decimation (2 - 32)");
    p.m_cic5 = enter_integer(35, d + 2, 2, 2, 32);
    if (kill_requested()) return give_up();
    snprintf(text, sizeof text, "clk=%.4f MHz", clk / p.m_cic5);
    show_text_at_cell(39, d + 2, text);
    e = d + 3;
    show_text_at_cell(5, e, "Set RCF decimation (2 - 32)");
    p.m_rcf = enter_integer(35, e, 2, 2, 32);
    if (kill_requested()) return give_up();
    // Decimations of 2, 2 and 2 would give 8333333 and are refused; 2, 2 and 6 give 2777777 and
    // pass. SR14 applies the same limit.
    if (int(nominal_clock_mhz / p.m_cic2 / p.m_cic5 / p.m_rcf * 1e6) <= 3000000) break;
    set_text_color(12);
    show_text_at_cell(5, d + 4, "ERROR The sampling speed is far too high for USB 1.0");
    show_text_at_cell(5, d + 5, "Press any key");
    set_text_color(7);
    await_keyboard();
    if (kill_requested()) return give_up();
    d += 5;
  }
  snprintf(text, sizeof text, "clk=%.2f kHz",
           nominal_clock_mhz * 1e3 / (double(p.m_cic2) * p.m_cic5 * p.m_rcf));
  show_text_at_cell(39, e, text);
  show_text_at_cell(5, e + 1, "Set RCF output shift (0 - 7)");
  p.ol_rcf = enter_integer(35, e + 1, 1, 0, 7);
  if (kill_requested()) return give_up();
  int row = e + 2;
  if (nc) {
    p.clock_adjust = 0;
  } else {
    show_text_at_cell(5, row, "Set sampling clock shift (Hz)");
    p.clock_adjust = enter_integer(35, row, 6, -10000, 10000);
    if (kill_requested()) return give_up();
    row++;
  }
  // Computed after the clock shift is known. With a division by 500, a shift of 10000 Hz gives
  // 133353 instead of 133333.
  ui.rx_ad_speed = int(sdr14_output_rate());
  if (ui.rx_ad_device_no == device_sdr14) {
    show_text_at_cell(5, row, "Select direct input (0 - 1)");
    p.input_select = enter_integer(35, row, 1, 0, 1);
  } else if (nc) {
    p.input_select = 20;
  } else {
    show_text_at_cell(5, row, "Attenuation below which to use 10dB (10 - 25)");
    p.input_select = enter_integer(52, row, 2, 10, 25);
  }
  if (kill_requested()) return give_up();
  // Set before writing, because read_sdr14_parameters passes this stamp as the one to expect.
  p.check = sdr14_check_stamp;
  int written = write_parameter_file("par_sdr14", sdr14_keys, sdr14_key_count);
  close_sdr14();
  if (written != parameter_write_ok) {
    tvkerr(381264);
    return 0;
  }
  return 1;
}

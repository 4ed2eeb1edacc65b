// The Perseus receiver: the library binding, the FPGA bitstreams, the
// asynchronous input through the callback, the input thread Pers and the
// set-up dialogue.
#include "io/perseus.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "io/converter_units.h"
#include "io/sdr14.h"
#include "io/soundcard_setup.h"
#include "platform/device_entries.h"
#include "platform/dynlib.h"
#include "platform/sync.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Binds the receiver library at run time, configures the receiver and moves its samples into the
// ring timf1. The input thread opens the receiver, checks the saved parameters, loads the
// bitstream, tunes and starts the transfers. From then on the library calls perseus_data_callback,
// which unpacks samples and advances callback_write_pos, while perseus_wait_block follows in whole
// blocks with timf1_write_pos. usb_device_state is -1 until the receiver is open or running and 0
// afterwards. The set-up dialogue uses the same open routine to find the receiver, then stores the
// choices that the thread reads back.
const char* perseus_library_name = "libperseususb.so";
perseus_parameter_record perseus_parameters = {0, 0, 1, 1, 1, perseus_check_stamp};
// Byte 0 holds flags: 1 runs the input, 2 is dither, 4 is the preamp. Bytes 1 to 4 hold the tuning
// word, low byte first. The whole block goes out on each change, so code that alters one part must
// keep the rest.
uint8_t perseus_sio_block[5];
// Set before the asynchronous input starts, because the callback limits its work by it.
std::atomic<int> perseus_transfer_bytes{0};

// The middle value divides the clock: 80 MHz / 40 gives 2 MHz. The row number is what
// "par_perseus" stores as "Rate no", so reordering the rows would change the meaning of saved
// files.
const perseus_rate perseus_rates[perseus_rate_count] = {{"perseus48k24v31", 1666.6666667, "48k"},
                                                        {"perseus95k24v31", 840, "95.2k"},
                                                        {"perseus96k24v31", 833.33333333, "96k"},
                                                        {"perseus125k24v21", 640, "125k"},
                                                        {"perseus192k24v31", 416.66666667, "192k"},
                                                        {"perseus250k24v21", 320, "250k"},
                                                        {"perseus500k24v21", 160, "500k"},
                                                        {"perseus1m24v21", 80, "1M"},
                                                        {"perseus2m24v21", 40, "2M"}};

namespace {

constexpr int device_perseus = 10002;

// The records that go with the bitstreams are passed to the library
// unchanged; ours are all zero.
constexpr uint8_t fpga_records[perseus_rate_count][6] = {};

// Preselector filters by their upper edge, MHz.
constexpr double preselector_edges[10] = {1.7, 2.1, 3.0, 4.2, 6.0, 8.4, 12.0, 17.0, 24.0, 32.0};

// All null until the library is bound and again after its release; the small wrappers below test
// for that before calling.
struct perseus_entries {
  perseus_dll_version_entry dll_version;
  perseus_open_entry open;
  perseus_close_entry close;
  perseus_name_entry device_name;
  perseus_name_entry friendly_name;
  perseus_eeprom_read_entry eeprom_read;
  perseus_firmware_download_entry firmware_download;
  perseus_fpga_config_entry fpga_config;
  perseus_set_attenuator_entry set_attenuator;
  perseus_set_preselector_entry set_preselector;
  perseus_sio_entry sio;
  perseus_start_async_entry start_async;
  perseus_stop_async_entry stop_async;
};
// Bound once and kept: the library is never released while a binding
// of it is in use, and it stays loaded once the receiver has opened.
os_library* perseus_library = nullptr;
// The name the library was loaded under, kept to notice that perseus_library_name has changed
// since.
char perseus_library_loaded_name[4096];
perseus_entries pe = {};

// Set by the callback after each stored transfer, and waited for in perseus_wait_block.
os_event* rxin1_buf = nullptr;
// The callback's own write position in timf1.
std::atomic<int> callback_write_pos{0};

const parameter_entry perseus_keys[] = {
    {"Rate no", parameter_int, &perseus_parameters.rate_no},
    {"Sampl. clk adjust", parameter_int, &perseus_parameters.clock_adjust},
    {"Preselector", parameter_int, &perseus_parameters.preselector},
    {"Preamp", parameter_int, &perseus_parameters.preamp},
    {"Dither", parameter_int, &perseus_parameters.dither},
    {"Check", parameter_int, &perseus_parameters.check},
};
constexpr int perseus_key_count = int(sizeof perseus_keys / sizeof perseus_keys[0]);

template <typename T>
bool bind_entry(T* entry, const char* name)
{
  *entry = reinterpret_cast<T>(os_library_symbol(perseus_library, name));
  return *entry != nullptr;
}

void release_perseus_library()
{
  // The entries are cleared before the library is closed, so none is left pointing into unloaded
  // code.
  pe = {};
  if (perseus_library) os_library_close(perseus_library);
  perseus_library = nullptr;
  perseus_library_loaded_name[0] = 0;
}

bool pers_may_run() { return thread_may_run(THREAD_PERS); }

}  // namespace

// The nominal 80 MHz plus the user's correction in Hz. Tuning and sampling rate both use it, so
// one correction serves both.
double perseus_clock_hz() { return 80e6 + perseus_parameters.clock_adjust; }

// Returns -1 when there is no file, 0 when its contents are refused and 1 when they are good.
int read_perseus_parameters()
{
  // The table reads straight into perseus_parameters, so the old values are kept aside for a file
  // that is refused.
  perseus_parameter_record saved = perseus_parameters;
  int r = read_parameter_file("par_perseus", perseus_keys, perseus_key_count, perseus_key_count - 1,
                              perseus_check_stamp, nullptr);
  if (r == parameter_read_missing) return -1;
  if (r == parameter_read_no_memory) tvkerr(1003);
  const perseus_parameter_record& p = perseus_parameters;
  // rate_no indexes the rate table and the bitstream records, so it has to be in range before
  // anything uses it.
  bool valid = r == parameter_read_ok && p.rate_no >= 0 && p.rate_no < perseus_rate_count &&
               std::abs(p.clock_adjust) <= 10000;
  if (!valid) perseus_parameters = saved;
  return valid ? 1 : 0;
}

void open_perseus()
{
  // Does nothing unless the state is -1, so a receiver that is already open is not opened twice.
  if (usb_device_state.load() != -1) return;
  // A library named anew (never while its input runs) replaces the old.
  if (perseus_library && strcmp(perseus_library_loaded_name, perseus_library_name) != 0)
    release_perseus_library();
  // A library kept from an earlier run skips the loading and goes straight to the open call.
  if (!perseus_library) {
    perseus_library = os_library_open(perseus_library_name);
    if (!perseus_library) {
      char text[600];
      snprintf(text, sizeof text, "\nUnable to load perseususb.dll (%s)", perseus_library_name);
      setup_log(text);
      return;
    }
    if (soundboard_log != nullptr) {
      // A library that fails inside may end the program without a word.
      show_text_at_cell(10, 13, "If Tarvik makes a silent exit, try again. If it does not work,");
      show_text_at_cell(10, 14, "remove perseususb.dll if you do not want to use the Perseus.");
      screen_flush();
      // Keeps the advice on the screen for 1.5 seconds before the first call into the library.
      sleep_microseconds(1500000);
      clear_text_rows(13, 14);
    }
    setup_log("\nperseususb.dll loaded");
    snprintf(perseus_library_loaded_name, sizeof perseus_library_loaded_name, "%s", perseus_library_name);
    // Joined with & rather than &&, so every name is looked up even after one has failed.
    bool all = bind_entry(&pe.dll_version, "GetDLLVersion") & bind_entry(&pe.open, "Open") &
               bind_entry(&pe.close, "Close") & bind_entry(&pe.device_name, "GetDeviceName") &
               bind_entry(&pe.friendly_name, "GetFriendlyDeviceName") &
               bind_entry(&pe.eeprom_read, "EepromRead") &
               bind_entry(&pe.firmware_download, "FirmwareDownload") &
               bind_entry(&pe.fpga_config, "FpgaConfig") & bind_entry(&pe.set_attenuator, "SetAttenuator") &
               bind_entry(&pe.set_preselector, "SetPreselector") & bind_entry(&pe.sio, "Sio") &
               bind_entry(&pe.start_async, "StartAsyncInput") & bind_entry(&pe.stop_async, "StopAsyncInput");
    if (!all) {
      setup_log("\nDLL function(s) missing");
      release_perseus_library();
      return;
    }
    int version = pe.dll_version();
    if (version == 0) {
      setup_log("\nDLLversion failed");
      release_perseus_library();
      return;
    }
    // The upper 16 bits are the major number and the lower 16 the minor one: 0x00030001 is logged
    // as 3.1.
    if (soundboard_log != nullptr)
      fprintf(soundboard_log, " vers %d.%d", (version >> 16) & 0xffff, version & 0xffff);
  }
  // A result of 0 means no receiver. The state stays -1, so the input thread tries again on its
  // next round, loading the library anew.
  if (pe.open() == 0) {
    setup_log("\nPerseus receiver not detected");
    release_perseus_library();
    return;
  }
  usb_device_state.store(0);
}

void close_perseus() {}

// Without a bound library this gives 0 and leaves the buffer as it was.
int perseus_eeprom_read(uint8_t* buffer, int address, int length)
{
  return pe.eeprom_read ? pe.eeprom_read(buffer, address, length) : 0;
}
const char* perseus_device_name() { return pe.device_name ? pe.device_name() : nullptr; }
const char* perseus_friendly_name() { return pe.friendly_name ? pe.friendly_name() : nullptr; }
int perseus_write_attenuator(int value) { return pe.set_attenuator ? pe.set_attenuator(value) : 0; }
int perseus_set_preselector(int index) { return pe.set_preselector ? pe.set_preselector(index) : 0; }
int perseus_sio() { return pe.sio ? pe.sio(perseus_sio_block, 5) : 0; }

// Firmware first, then the bitstream for the rate. The result is 0 or an error number that the
// input thread passes to tvkerr.
int perseus_load_fpga(int rate_no)
{
  if (!pe.firmware_download || !pe.fpga_config || rate_no < 0 || rate_no >= perseus_rate_count) return 1090;
  switch (pe.firmware_download()) {
    case 0: break;
    case 1: return 1084;
    case 2: return 1083;
    case 3: return 1085;
    case 4: return 1089;
    default: return 1090;
  }
  switch (pe.fpga_config(perseus_rates[rate_no].bitstream, fpga_records[rate_no])) {
    case 0: return 0;
    case 1: return 1092;
    case 2: return 1096;
    default: return 1097;
  }
}

// Picks the first filter whose upper edge reaches the frequency: 7.05 MHz passes the edges up to
// 6.0 and gets index 5, with edge 8.4. Exactly 6.0 still gets index 4. Index 10 is used above 32
// MHz and when the preselector is off.
int perseus_preselector_index(double mhz)
{
  if (perseus_parameters.preselector == 0) return 10;
  for (int i = 0; i < 10; i++)
    if (preselector_edges[i] >= mhz) return i;
  return 10;
}

void perseus_tune()
{
  perseus_set_preselector(perseus_preselector_index(fg_freq()));
  // Keeps the run bit, so that retuning does not stop a running input, and clears preamp and
  // dither before they are set again.
  perseus_sio_block[0] &= 1;
  if (perseus_parameters.preamp) perseus_sio_block[0] |= 4;
  if (perseus_parameters.dither) perseus_sio_block[0] |= 2;
  double clock = perseus_clock_hz();
  double x = 1e6 * fg_freq() + 0.5;
  // Written as a negated test so that a frequency that is not a number also falls back to 7.05
  // MHz.
  if (!(x >= 0 && x <= clock / 2)) {
    set_fg_freq(7.05);
    x = 7.05e6;
  }
  // The frequency as a fraction of the clock, scaled to 32 bits: 7.05 MHz at 80 MHz gives
  // 378493992. With the frequency at most half the clock, the word cannot exceed 2^31.
  uint32_t word = uint32_t(std::trunc(x * 4294967296.0 / clock));
  for (int i = 0; i < 4; i++) perseus_sio_block[1 + i] = uint8_t((word >> (8 * i)) & 255);
  perseus_sio();
}

void perseus_set_attenuator()
{
  // The frequency window changes it meanwhile.
  std::atomic_ref<int32_t> gain(fg.gain);
  // The gain that comes back is stored again, so the frequency window and the hardware work from
  // the same value.
  int g = usb_receiver_gain(device_perseus, gain.load());
  gain.store(g);
  // The attenuator takes a positive step for each 10 of negative gain: -20 becomes 2.
  perseus_write_attenuator(-(g / 10));
}

void perseus_start()
{
  // Stays -1 on each failing path below; the input thread takes that as a failed start.
  usb_device_state.store(-1);
  rxin1_buf = os_event_create("rxin1_buf");
  if (!rxin1_buf) {
    tvkerr(1223);
    return;
  }
  // Whole samples, and at least one transfer's worth for small blocks.
  int size = snd[RXAD].block_bytes / 1020 * 1020;
  perseus_transfer_bytes.store(size < 1020 ? 1020 : size);
  // Both positions start equal, so the ring counts as empty. This must come before the start call,
  // since the callback may run as soon as that is made.
  callback_write_pos.store(timf1_write_pos.load());
  yield_cpu();
  if (!pe.start_async || pe.start_async(perseus_transfer_bytes.load(), perseus_data_callback, nullptr) == 0) {
    tvkerr(1098);
    return;
  }
  // The run bit is sent after the transfers have been set up, so there is a callback to take the
  // data.
  perseus_sio_block[0] |= 1;
  perseus_sio();
  usb_device_state.store(0);
}

// Each 6-byte sample holds two 24-bit values, low byte first. They are stored as two 32-bit values
// with a zero low byte, so 0x123456 becomes 0x12345600 and a sample fills 8 bytes of the ring.
int perseus_data_callback(void* buffer, int bytes)
{
  int size = perseus_transfer_bytes.load();
  // A longer buffer is cut to the size asked for; a shorter one is used as far as it goes.
  if (bytes < size) size = bytes;
  int samples = size / 6;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (!in || samples <= 0 || !timf1) return bytes;
  int pos = callback_write_pos.load(std::memory_order_relaxed);
  for (int s = 0; s < samples; s++) {
    const uint8_t* p = in + 6 * s;
    uint8_t* out = timf1 + pos;
    out[0] = 0;
    out[1] = p[0];
    out[2] = p[1];
    out[3] = p[2];
    out[4] = 0;
    out[5] = p[3];
    out[6] = p[4];
    out[7] = p[5];
    // The mask wraps the position at the end of the ring, whose size must therefore be a power of
    // two.
    pos = (pos + 8) & timf1_mask;
  }
  // The lowest bit of the last sample's first byte is taken as an overload mark, and both channels
  // then show full scale.
  if (in[6 * (samples - 1)] & 1) {
    ad_peak[0].store(32767, std::memory_order_relaxed);
    ad_peak[1].store(32767, std::memory_order_relaxed);
  }
  // Published after the samples are written. The release pairs with the acquire in
  // perseus_wait_block, so a reader that sees the new position also sees the data.
  callback_write_pos.store(pos, std::memory_order_release);
  if (rxin1_buf) os_event_set(rxin1_buf);
  return bytes;
}

// Waits until the callback is at least one block ahead, then takes over exactly one block;
// anything beyond it is left for the next call. False means the thread has to stop.
bool perseus_wait_block()
{
  int block = snd[RXAD].block_bytes;
  int write = timf1_write_pos.load(std::memory_order_relaxed);
  while (ring_fill(callback_write_pos.load(std::memory_order_acquire), write, timf1_mask) < block) {
    if (!pers_may_run()) return false;
    // The wait has a time limit, so a stop request is noticed even when no data arrives.
    if (rxin1_buf) os_event_wait(rxin1_buf, 100);
  }
  timf1_write_pos.store((write + block) & timf1_mask);
  return true;
}

void perseus_stop()
{
  if (pe.stop_async) pe.stop_async();
  // Clears the run bit alone; preamp, dither and tuning stay in the block.
  perseus_sio_block[0] &= uint8_t(~1);
  perseus_sio();
  sleep_microseconds(10000);
}

void perseus_input_thread()
{
  constexpr int n = THREAD_PERS;
  int error = 0;
  // The counters are read before the receiver is opened, so a change made during the start-up is
  // still applied in the loop.
  int gain_seen = perseus_gain_count.load();
  int change_seen = perseus_change_count.load();
  double start = hires_seconds();
  // Tries about every 30 ms until the receiver opens or the thread is told to stop.
  while (usb_device_state.load() == -1) {
    open_perseus();
    sleep_microseconds(30000);
    if (!pers_may_run()) goto done;
    if (usb_device_state.load() == -1) show_usb_waiting(start);
  }
  {
    // The enclosing braces end the scope of these variables before the label, because a goto may
    // not jump past their initialization into their scope.
    const char* name = perseus_friendly_name();
    if (!name || !name[0]) {
      error = 1100;
      goto done;
    }
    int r = read_perseus_parameters();
    if (r < 0) {
      error = 1100;
      goto done;
    }
    if (r == 0) {
      error = 1080;
      goto done;
    }
    // Starts from all zero, so the tuning sent before perseus_start leaves the run bit off.
    std::memset(perseus_sio_block, 0, sizeof perseus_sio_block);
    double clock = perseus_clock_hz();
    double rate = clock / perseus_rates[perseus_parameters.rate_no].decimation;
    // The stored speed is in whole hertz, so a small difference is allowed: 80 MHz / 840 is
    // 95238.095 against 95238. Beyond 0.01 percent the two sets of parameters do not belong
    // together.
    if (std::fabs(rate - ui.rx_ad_speed) > 1e-4 * ui.rx_ad_speed) {
      error = 1091;
      goto done;
    }
    error = perseus_load_fpga(perseus_parameters.rate_no);
    if (error) goto done;
    ui.rx_ad_speed = int(rate);
    perseus_set_attenuator();
    perseus_tune();
    set_fft1_block_timing();
    ad_peak_reset_seen = statistics_reset_count.load();
    fft1_bin_width = fft1_size > 0 ? float(ui.rx_ad_speed) / float(fft1_size) : 0.0f;
    start_rx_input_block_pacing();
    if (!await_screen_thread(n)) goto done;
    // The callback writes into timf1, so the input is not started without it.
    if (!timf1) goto done;
    perseus_start();
    // perseus_start has already reported its own failure, so error stays 0 here.
    if (usb_device_state.load() != 0) goto done;

    set_thread_status(n, THRSTAT_RUNNING);
    input_rate_meter meter;
    start_input_rate_meter(&meter, 2);
    while (pers_may_run()) {
      int g = perseus_gain_count.load();
      // Comparing counts merges several changes made during one block into a single update.
      if (g != gain_seen) {
        gain_seen = g;
        perseus_set_attenuator();
      }
      int c = perseus_change_count.load();
      if (c != change_seen) {
        change_seen = c;
        perseus_tune();
      }
      count_input_block(&meter);
      // Taken before the wait moves it on: this is where the block about to be completed begins.
      int pos = timf1_write_pos.load();
      timf1_block_pos.store(pos);
      if (!perseus_wait_block()) break;
      if (kill_requested()) break;
      finish_rx_input_block(timf1 + pos);
      if (kill_requested()) break;
    }
    // Reached only after a successful start; the earlier exits jump past it.
    perseus_stop();
  }
done:
  if (error) tvkerr(error);
  close_perseus();
  // The next run opens the receiver again, and the set-up may run.
  usb_device_state.store(-1);
  end_thread(n);
}

// Finds the receiver, asks whether to use it, shows its identity and stores the chosen rate and
// switches. The state goes back to -1 at the end, so that the input thread can open the receiver
// itself.
void perseus_setup()
{
  char text[96];
  set_text_color(12);
  show_text_at_cell(10, 10, "Looking for a Perseus on the USB port.");
  show_text_at_cell(10, 11, "Reset CPU, USB and SDR hardware if system hangs here.");
  screen_flush();
  set_text_color(14);
  open_perseus();
  set_text_color(7);
  clear_text_rows(10, 11);
  if (usb_device_state.load() != 0) {
    setup_log("\nopen_perseus failed.\n");
    return;
  }
  show_text_at_cell(5, 5, "A Perseus is detected on the USB port.");
  show_text_at_cell(5, 6, "Do you want to use it for RX input (Y/N)?");
  // Every abandoned set-up after the question goes through here; answering N leaves the chosen
  // input device unchanged.
  auto give_up = [&]() {
    ui.rx_ad_device_no = -1;
    usb_device_state.store(-1);
  };
  for (;;) {
    await_upper_keyboard();
    if (kill_requested()) return give_up();
    int k = tvk_inkey.load();
    if (k == 'N') {
      screen_clear();
      usb_device_state.store(-1);
      return;
    }
    if (k == 'Y') break;
  }
  const char* friendly = perseus_friendly_name();
  snprintf(text, sizeof text, "USB Friendly device Name is: %s", friendly ? friendly : "");
  show_text_at_cell(2, 8, text);
  ui.rx_ad_device_no = device_perseus;
  const char* name = perseus_device_name();
  snprintf(text, sizeof text, "USB Device Name is: %s", name ? name : "");
  show_text_at_cell(2, 9, text);
  if (!name || !name[0]) {
    screen_clear();
    return give_up();
  }
  // Copied because the text belongs to the library and is needed again after further calls to it.
  char device[64];
  snprintf(device, sizeof device, "%s", name);
  ui.rx_input_mode = 37;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  // Zero-filled, so that a failed read shows zeros instead of stray bytes.
  uint8_t e[12] = {};
  perseus_eeprom_read(e, 8, 12);
  snprintf(text, sizeof text, "Microtelecom product code: 0x%04X", unsigned(e[6] | (e[7] << 8)));
  show_text_at_cell(2, 10, text);
  snprintf(text, sizeof text, "Serial Number: %05hd-%02hX%02hX-%02hX%02hX-%02hX%02hX",
           short(e[0] | (e[1] << 8)), (unsigned short)e[11], (unsigned short)e[10], (unsigned short)e[9],
           (unsigned short)e[8], (unsigned short)e[7], (unsigned short)e[6]);
  show_text_at_cell(2, 11, text);
  snprintf(text, sizeof text, "Hardware version/revision: %d.%d", e[5], e[4]);
  show_text_at_cell(2, 12, text);
  show_text_at_cell(10, 16, "PRESS ANY KEY");
  await_keyboard();
  if (kill_requested()) return give_up();

  screen_clear();
  snprintf(text, sizeof text, "%s selected for input", device);
  show_text_at_cell(10, 0, text);
  bool nc = ui.newcomer_mode != 0;
  // Newcomers may choose up to rate 6, 500 kHz. The higher rates are still listed, in another
  // colour.
  int maximum = nc ? 6 : 8;
  for (int r = 0; r < perseus_rate_count; r++) {
    if (r > maximum) set_text_color(8);
    snprintf(text, sizeof text, "%d   %sHz", r, perseus_rates[r].text);
    show_text_at_cell(5, 2 + r, text);
    set_text_color(7);
  }
  snprintf(text, sizeof text, "Set output sampling rate (by number 0 to %d)", 8);
  show_text_at_cell(5, 12, text);
  perseus_parameter_record& p = perseus_parameters;
  // The entry limits keep rate_no a valid row of the table for the speed calculation below.
  p.rate_no = enter_integer(50, 12, 2, 0, maximum);
  if (kill_requested()) return give_up();
  if (nc) {
    p.clock_adjust = 0;
    p.preselector = p.preamp = p.dither = 1;
  } else {
    show_text_at_cell(5, 13, "Set sampling clock shift (Hz))");
    p.clock_adjust = enter_integer(50, 13, 5, -10000, 10000);
    if (kill_requested()) return give_up();
    show_text_at_cell(5, 14, "Enable preselector ? (0/1)");
    p.preselector = enter_integer(32, 14, 1, 0, 1);
    if (kill_requested()) return give_up();
    show_text_at_cell(5, 15, "Enable preamp ? (0/1)");
    p.preamp = enter_integer(27, 15, 1, 0, 1);
    if (kill_requested()) return give_up();
    show_text_at_cell(5, 16, "Enable dither ? (0/1)");
    p.dither = enter_integer(27, 16, 1, 0, 1);
    if (kill_requested()) return give_up();
  }
  // The same quotient that the input thread checks against, cut to whole hertz.
  ui.rx_ad_speed = int(perseus_clock_hz() / perseus_rates[p.rate_no].decimation);
  p.check = perseus_check_stamp;
  // The thread reads its parameters from this file, so when it cannot be written the receiver is
  // deselected.
  if (write_parameter_file("par_perseus", perseus_keys, perseus_key_count) != parameter_write_ok)
    ui.rx_ad_device_no = -1;
  usb_device_state.store(-1);
}

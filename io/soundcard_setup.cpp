/*
 * Runs a keyboard dialogue that fills the receive fields of ui. The USB receivers are offered
 * first and a sound card only when neither was taken; the output then goes through PortAudio or a
 * wave device, and the DMA rate comes last. Later questions depend on earlier answers held in ui,
 * above all rx_ad_device_no, which is -1 until an input has been chosen. A wait for a key can also
 * end because of the kill flag, so killed() has to be tested before the answer is used. A
 * sound-card input is opened for real and stays open while the output is chosen.
 */
#include "io/soundcard_setup.h"

#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/perseus.h"
#include "io/portaudio_out.h"
#include "io/sdr14.h"
#include "io/wave_audio.h"
#include "platform/wave_device.h"
#include "rxchain/receive_sizes.h"

FILE* soundboard_log = nullptr;

// Does nothing while the log is closed, so callers need no test of their own.
void setup_log(const char* text)
{
  if (soundboard_log != nullptr) fputs(text, soundboard_log);
}

// Indexed by the menu key minus 1. The mode bits combine: 2 goes with two RF channels and 4 with
// direct conversion, so the last row has 6. Bit 0 stays clear in each row because choose_input
// keeps the 24-bit flag there.
const radio_interface radio_interface_names[4] = {
    {"One RF, one audio channel (normal audio)", 1, 1, 0},
    {"One RF, two audio channels (direct conversion)", 1, 2, 4},
    {"Two RF, two audio channels (normal audio, adaptive polarization)", 2, 2, 2},
    {"Two RF, four audio channels (direct conversion, adaptive polarization)", 2, 4, 6},
};

namespace {

bool killed() { return kill_requested(); }

// The pointer goes back to null, so a second call does nothing and setup_log falls silent.
void close_log()
{
  if (soundboard_log != nullptr) fclose(soundboard_log);
  soundboard_log = nullptr;
}

// Waits for one of the two answers; F1 counts as an answer when help is
// wanted. The key, or 0 at the kill flag.
int ask_yes_no(bool f1_too)
{
  for (;;) {
    await_processed_keyboard();
    if (killed()) return 0;
    int k = tvk_inkey.load();
    if (k == 'Y' || k == 'N' || (f1_too && k == key_f1)) return k;
  }
}

void press_any_key(int column, int row)
{
  show_text_at_cell(column, row, "Press any key");
  await_keyboard();
}

// 0 means that the result has no message of its own; choose_input then shows only the general
// error 1238.
int query_error_number(int result)
{
  switch (result) {
    case wave_bad_device: return 1219;
    case wave_allocated: return 1218;
    case wave_no_driver: return 1220;
    case wave_no_memory: return 1221;
    case wave_bad_format: return 1222;
    default: return 0;
  }
}

// Passes no place for a handle and tests the shared capture_format, so set_capture_format has to
// run first.
int query_first(int device) { return wave_in_open(nullptr, device, &capture_format, nullptr, nullptr, true); }

// The sound-card input: devices, format, speed, width, radio interface,
// and a real capture open at the end. false: the dialogue ends here.
bool choose_input()
{
  // Both live outside the loop: after the F1 help the list is drawn again, and a first device
  // already entered is shown instead of asked for again.
  int chosen = -1;
  int second = -1;
  int count = 0;
  int row = 0;
  for (;;) {
    screen_clear();
    set_text_color(14);
    show_text_at_cell(20, 0, "Available soundcards.");
    set_text_color(7);
    count = wave_in_device_count();
    if (count > wave_max_devices) count = wave_max_devices;
    if (count == 0) {
      show_text_at_cell(5, 2, "No soundcard detected.");
      press_any_key(5, 3);
      close_log();
      return false;
    }
    int usable = 0;
    char line[160];
    for (int i = 0; i < count; i++) {
      wave_caps caps;
      int r = wave_in_caps(i, &caps);
      if (r == wave_ok) {
        snprintf(line, sizeof line, "%d  %s", i, caps.name);
        usable++;
      } else {
        // A device that can not be read keeps its line, so that the line numbers stay equal to the
        // device numbers.
        snprintf(line, sizeof line, "%d ERROR (mmrs=%d) %s", i, r, caps.name);
        set_text_color(3);
      }
      show_text_at_cell(10, 2 + i, line);
      set_text_color(7);
    }
    row = 3 + count;
    if (usable == 0) {
      show_text_at_cell(14, row, "No usable input device found.");
      press_any_key(14, row + 2);
      return !killed();
    }
    if (count == 1) {
      chosen = 0;
    } else if (chosen < 0) {
      snprintf(line, sizeof line,
               "Select %s device for Rx input by line number:", ui.newcomer_mode ? "" : "(first)");
      show_text_at_cell(0, row, line);
      chosen = enter_integer(51, row, 2, 0, count - 1);
      if (killed()) return false;
    } else {
      snprintf(line, sizeof line, "Selected device is %d", chosen);
      show_text_at_cell(0, row, line);
    }
    ui.rx_ad_device_no = chosen;
    row++;
    if (ui.newcomer_mode) break;
    show_text_at_cell(0, row, "Do you need more channels from the same soundcard ? (Y/N)");
    show_text_at_cell(0, row + 1, "F1 for info/help");
    int k = ask_yes_no(true);
    if (killed()) return false;
    if (k == key_f1) {
      show_help_text(323);
      if (killed()) return false;
      continue;
    }
    row += 2;
    if (k == 'Y') {
      show_text_at_cell(0, row, "Select a second device for Rx input:");
      do {
        second = enter_integer(37, row, 2, 0, count - 1);
        if (killed()) return false;
      } while (second == chosen);
      // Two devices share one number: the first in the low byte, the second plus 1 above it. First
      // 2 and second 0 give 258, from which 258 & 255 = 2 and (258 >> 8) - 1 = 0. The added 256
      // keeps second device 0 apart from no second device, so a value of 256 or more means two.
      ui.rx_ad_device_no = second * 256 + chosen + 256;
      row++;
    }
    break;
  }
  bool two = ui.rx_ad_device_no >= 256;

  static const char* const warning[] = {
      "Tarvik can not query hardware because Windows will report that",
      "everything is possible. Windows will silently resample and provide",
      "data that would be meaningless in an SDR context.",
      "Therefore, make sure you enter data that is compatible with the",
      "native capabilities of your soundcardhardware. (And make sure that",
      "the soundcard really is set to the speed you have selected.)",
  };
  row++;
  for (int i = 0; i < 6; i++) show_text_at_cell(0, row + i, warning[i]);
  row += 7;

  // Bit 0 stands for the extended format. setup_soundcard later changes bit 2 for PortAudio, so
  // this reset must come before that question.
  ui.native_alsa = 0;
  if (!ui.newcomer_mode) {
    for (;;) {
      show_text_at_cell(0, row, "Use extended format (WAVEFORMATEXTENSIBLE) ? (Y/N)");
      show_text_at_cell(0, row + 1, "F1 for info/help");
      int k = ask_yes_no(true);
      if (killed()) return false;
      if (k == key_f1) {
        show_help_text(324);
        if (killed()) return false;
        screen_clear();
        row = 0;
        continue;
      }
      ui.native_alsa = k == 'Y' ? 1 : 0;
      break;
    }
    row += 2;
  }
  bool extended = ui.native_alsa & 1;

  // Speed and width, then the format check; a second device that refuses
  // the format asks for the speed again.
  int first = two ? (ui.rx_ad_device_no & 255) : ui.rx_ad_device_no;
  // Gives -1 with a single device; it is used only behind a test of two.
  int second_no = (ui.rx_ad_device_no >> 8) - 1;
  int limit = 0;
  for (;;) {
    clear_text_lines(row, row);
    show_text_at_cell(0, row, "Sampling speed (Hz):");
    ui.rx_ad_speed = enter_integer(31, row, 6, 5000, 999999);
    if (killed()) return false;
    ui.rx_input_mode = 0;
    if (extended) {
      int bits;
      // enter_integer only keeps the range 16..24, so the question is repeated for 17 to 23.
      do {
        show_text_at_cell(40, row, "No of bits (16/24):");
        bits = enter_integer(60, row, 2, 16, 24);
        if (killed()) return false;
      } while (bits != 16 && bits != 24);
      ui.rx_input_mode = bits == 24 ? 1 : 0;
    }
    limit = 0;
    int refusal = 0;
    // Four channels are tried before two, so limit ends as the larger count the first device
    // accepts. The test uses 16 bits even when 24 were asked for, which leaves a proven format to
    // fall back on.
    for (int n : {4, 2}) {
      set_capture_format(n, 16);
      if (killed()) return false;
      int r = query_first(first);
      if (r == wave_ok) {
        limit = n;
        break;
      }
      refusal = r;
    }
    if (limit == 0) {
      // refusal holds the answer to the last try, the one with two channels.
      int e = query_error_number(refusal);
      if (e) tvkerr(e);
      tvkerr(1238);
      return false;
    }
    // capture_format still has the channel count the first device accepted, so the second is
    // tested with the same one.
    if (two && query_first(second_no) != wave_ok) {
      show_text_at_cell(0, row + 1, "ERROR  Format not supported by second device. (Press any key)");
      await_keyboard();
      if (killed()) return false;
      clear_text_lines(row + 1, row + 1);
      continue;
    }
    break;
  }
  // Both devices must accept 24 bits. If either refuses, only bit 0 is cleared and the speed and
  // channel limit found with 16 bits stay in force.
  if (ui.rx_input_mode & 1) {
    set_capture_format(limit, 24);
    bool refused = killed() || query_first(first) != wave_ok || (two && query_first(second_no) != wave_ok);
    if (killed()) return false;
    if (refused) {
      screen_clear();
      show_text_at_cell(5, 5, "Can not use 24 bit A/D. Will use 16 bits instead.");
      press_any_key(5, 7);
      if (killed()) return false;
      ui.rx_input_mode &= ~1;
    }
  }
  // Two devices with two channels each make four in all.
  if (two && limit == 2) limit = 4;

  // Two devices carry half of the channels each: one channel in all is
  // not possible.
  int lowest = two ? 2 : 1;
  // Interfaces 1 to 3 need at most two audio channels; only number 4 needs four.
  int offered = limit == 4 ? 4 : 3;
  for (;;) {
    screen_clear();
    show_text_at_cell(0, 10, "Select radio interface:");
    char line[120];
    int r = 12;
    for (int i = lowest; i <= offered; i++) {
      snprintf(line, sizeof line, "%d: %s", i, radio_interface_names[i - 1].name);
      show_text_at_cell(5, r++, line);
    }
    show_text_at_cell(1, r + 1, "F1 for help/info");
    await_processed_keyboard();
    if (killed()) return false;
    int k = tvk_inkey.load();
    if (k == key_f1) {
      show_help_text(89);
      if (killed()) return false;
      continue;
    }
    // Any other key draws the menu again. With two devices the keys 2 to 4 are accepted, with one
    // two-channel device 1 to 3.
    if (k < '0' + lowest || k > '0' + offered) continue;
    const radio_interface& ri = radio_interface_names[k - '1'];
    ui.rx_rf_channels = ri.rf_channels;
    ui.rx_ad_channels = ri.ad_channels;
    // Bit 0 from the width question is kept; the other bits come from the table.
    ui.rx_input_mode = (ui.rx_input_mode & 1) | ri.input_mode_bits;
    break;
  }
  screen_clear();
  // The capture is left open on return; setup_soundcard closes it once the output is settled.
  open_rx_audio_input();
  return !killed();
}

// The receive output through the wave layer. false: the dialogue ends.
bool choose_wave_output(bool sound_card_input)
{
  int count = wave_out_device_count();
  if (count > wave_max_devices) count = wave_max_devices;
  if (count == 0) {
    show_text_at_cell(5, 2, "No output device detected");
    if (sound_card_input) show_text_at_cell(5, 28, "while input is open.");
    show_text_at_cell(5, 3, "PRESS ANY KEY");
    await_keyboard();
    close_rx_audio_input();
    close_log();
    return false;
  }
  set_text_color(14);
  show_text_at_cell(10, 0, "Select device for Rx output");
  set_text_color(7);
  char line[160];
  for (int i = 0; i < count; i++) {
    wave_caps caps;
    wave_out_caps(i, &caps);
    snprintf(line, sizeof line, "%d  %s", i, caps.name);
    show_text_at_cell(0, 2 + i, line);
  }
  int row = 3 + count;
  int device = 0;
  if (count > 1) {
    show_text_at_cell(0, row, "Select device for Rx output by line number:");
    device = enter_integer(44, row, 2, 0, count - 1);
    if (killed()) return false;
  }
  ui.rx_da_device_no = device;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_channels = 1;
  wave_caps caps;
  wave_out_caps(device, &caps);
  bool has8 = caps.formats & wave_caps_8bit;
  bool has16 = caps.formats & wave_caps_16bit;
  if (has8 && !has16) {
    ui.rx_min_da_bytes = ui.rx_max_da_bytes = 1;
  } else if (has16 && !has8) {
    // When a device reports both widths, or neither, the range stays open at 1 to 2 bytes per
    // sample.
    ui.rx_min_da_bytes = ui.rx_max_da_bytes = 2;
  } else {
    ui.rx_min_da_bytes = 1;
    ui.rx_max_da_bytes = 2;
  }
  // These speed limits are fixed values, not taken from the device's answer.
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 96000;
  snprintf(line, sizeof line, "%s selected for Rx audio output.", caps.name);
  show_text_at_cell(0, row + 2, line);
  return true;
}

}  // namespace

void setup_soundcard()
{
  if (usb_device_state.load() != -1) return;
  soundboard_log = fopen("soundboard_init.log", "w");
  if (soundboard_log == nullptr) {
    tvkerr(1016);
    return;
  }
  snd[RXAD].block_bytes = 4096;
  // -1 marks an input or output not yet chosen; the steps below test the input number to see
  // whether anything was picked.
  ui.rx_ad_device_no = -1;
  ui.rx_da_device_no = -1;
  screen_clear();

  bool sound_card_input = false;
  // From 65536 upwards no input is asked for and rx_ad_device_no stays -1; only the output is set
  // up.
  if (ui.network_flag < 65536) {
    // The Perseus is offered only when no SDR was chosen, and the sound card only when the number
    // is still -1 after both.
    if (sdr14_setup() == 0 && ui.rx_ad_device_no == -1) perseus_setup();
    if (killed()) {
      close_log();
      return;
    }
    if (ui.rx_ad_device_no == -1) {
      sound_card_input = true;
      if (!choose_input()) {
        // choose_input may have closed the log already; close_log then finds null and does
        // nothing.
        close_rx_audio_input();
        close_log();
        return;
      }
    }
  }

  screen_clear();
  show_text_at_cell(0, 0, "Use Portaudio for rx output? (Y/N) =>");
  int k = ask_yes_no(false);
  if (killed()) {
    close_rx_audio_input();
    close_log();
    return;
  }
  // Only bit 2 changes, so the extended-format answer in bit 0 survives.
  if (k == 'Y')
    ui.native_alsa |= 4;
  else
    ui.native_alsa &= ~4;
  start_or_stop_portaudio();
  if (killed()) {
    close_rx_audio_input();
    close_log();
    return;
  }
  int row = 0;
  if (ui.native_alsa & 4) {
    portaudio_device_test(portaudio_rx_output, &row);
  } else {
    screen_clear();
    if (!choose_wave_output(sound_card_input)) return;
    // The confirmation stands on row 5 + count, so this is the row below it: 9 with three devices.
    row = 6 + wave_out_device_count();
  }
  // The remaining questions need neither the capture nor the log, so the exits below can simply
  // return.
  close_rx_audio_input();
  close_log();
  if (killed()) return;

  row += 2;
  if (ui.newcomer_mode) {
    ui.max_dma_rate = 70;
  } else {
    show_text_at_cell(0, row, "Press Y to use device, N to disable");
    k = ask_yes_no(false);
    if (killed()) return;
    if (k == 'N') {
      // -2 stands for a disabled output, as distinct from -1 for none chosen. With no device to
      // set limits, the ranges are opened wide.
      ui.rx_da_device_no = -2;
      ui.rx_min_da_bytes = 1;
      ui.rx_max_da_bytes = 2;
      ui.rx_min_da_channels = 1;
      ui.rx_max_da_channels = 2;
      ui.rx_min_da_speed = 5000;
      ui.rx_max_da_speed = 192000;
    }
    row++;
    show_text_at_cell(0, row, "Set max DMA rate in Hz (10-999) >");
    ui.max_dma_rate = enter_integer(44, row, 3, 10, 999);
    if (killed()) return;
  }
  row += 2;
  show_text_at_cell(0, row, "(Do not forget to save with W on the main menu)");
  press_any_key(0, row + 1);
}

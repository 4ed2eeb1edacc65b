// The TX set-up menu and the CW set-up screen.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"
#include "io/wave_audio.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_core.h"
#include "tx/tx_cw.h"
#include "tx/tx_params.h"
#include "tx/tx_screens.h"
#include "tx/tx_setup.h"

// Runs the transmit set-up menu and, from it, the CW screen, where keying can be tried live while
// settings change. The menu offers its choices only while the sound settings are usable, and
// run_screen opens the receive units around a screen. In the CW screen TxAD fills the keying ring,
// while the screen's own loop shows statistics of it, calls the generator and polls the keyboard.
// A recognised key leaves the inner loop, so the screen is redrawn and the shape rebuilt from the
// new settings.
std::atomic<double> tx_offset_mhz{0.0};

// A time-out simply goes round again, which rechecks the kill flag and the key ring. When the
// semaphore is not open the wait returns at once, so the sleep of 10 ms keeps the loop from
// spinning.
bool screen_wait_tx_block()
{
  for (;;) {
    if (kill_requested()) return false;
    if (key_ring_write.load(std::memory_order_acquire) != key_ring_read.load(std::memory_order_relaxed))
      return false;
    int r = wait_tx_semaphore();
    if (r == 1) return true;
    if (r < 0) sleep_microseconds(10000);
  }
}

// TxAD writes into rings that live in "txmem", so it has to be stopped before release_tx_resources
// frees that block.
void stop_tx_screen_processing()
{
  mark_tx_output_closed();
  if (thread_command_of(THREAD_TXAD) != THRCMD_IDLE) stop_thread(THREAD_TXAD);
  release_tx_resources();
  output_stopped_hook();
}

// ---- the menu ----------------------------------------------------------------

static void size_sound_for_screens()
{
  snd[RXAD].framesize = 2 * ui.rx_ad_channels * ((ui.rx_input_mode & 1) ? 2 : 1);
  int frames = ui.rx_ad_speed / 1000;
  if (frames < 4) frames = 4;
  make_power_of_two(&frames);
  snd[RXAD].block_frames = frames;
  snd[RXAD].block_bytes = snd[RXAD].framesize * frames;
  genparm.output_sampling_speed = ui.rx_min_da_speed < 8000 ? 8000 : ui.rx_min_da_speed;
  rx_da_channels = ui.rx_max_da_channels;
  rx_da_bytes = ui.rx_max_da_bytes;
  snd[RXDA].framesize = rx_da_channels * rx_da_bytes;
  snd[TXDA].framesize = ui.tx_da_channels * ui.tx_da_bytes;
  snd[TXDA].block_bytes = int(int64_t(snd[TXDA].framesize) * ui.tx_da_speed / 1000);
}

// The units are closed in the reverse order of opening. A kill request returns at once and skips
// the closing calls.
static void run_screen(void (*screen)())
{
  open_rx_audio_input();
  if (kill_requested()) return;
  open_rx_audio_output();
  if (kill_requested()) return;
  screen();
  if (kill_requested()) return;
  close_rx_audio_output();
  close_rx_audio_input();
}

// Returns the outcome of the sound check after the soundcard set-up chosen with 'B', and 0 after
// 'X' or a kill. If the settings are unusable at the check, the soundcard set-up runs and the
// result is still 0, even when the user has just corrected them. The key is cleared on leaving the
// menu loop so that the caller does not act on it.
int tx_setup_menu()
{
  if (read_tx_processor_file() == 0) set_ssb_defaults();
  size_sound_for_screens();
  int ok = check_tx_sound_parameters();
  if (!ok) {
    setup_tx_soundcard();
    return ok;
  }
  while (!kill_requested()) {
    screen_clear();
    ok = check_tx_sound_parameters();
    if (!ok) {
      setup_tx_soundcard();
      tvk_inkey.store(0);
      return ok;
    }
    show_text_at_cell(5, 6, "B=Soundcard setup for Tx.");
    show_text_at_cell(5, 7, "C=Speech processor setup.");
    show_text_at_cell(5, 8, "D=CW setup.");
    show_text_at_cell(5, 9, "X=Return to main menu");
    await_processed_keyboard();
    if (kill_requested()) break;
    switch (tvk_inkey.load()) {
      case 'B':
        setup_tx_soundcard();
        tvk_inkey.store(0);
        return check_tx_sound_parameters();
      case 'C': run_screen(speech_processor_screen); break;
      case 'D': run_screen(cw_setup_screen); break;
      case 'X': tvk_inkey.store(0); return 0;
      default: break;
    }
  }
  tvk_inkey.store(0);
  return 0;
}

// ---- the CW set-up screen ---------------------------------------------------------

namespace {
struct keying_statistics {
  int count;
  double sum;
  float largest, smallest;
};

// Levels are sums of absolute differences and cannot be negative, so 0 serves as the starting
// maximum; the huge minimum gives way to the first entry.
void clear_statistics(keying_statistics* s)
{
  s->count = 0;
  s->sum = 0;
  s->largest = 0;
  s->smallest = 3e38f;
}

void clamp_rise_time()
{
  if (txcw.rise_time < 1000) txcw.rise_time = 1000;
  if (txcw.rise_time > 100000) txcw.rise_time = 100000;
}

// Also resets the keying: the index returns to 0 before the table is rebuilt, since an index from
// a longer table could lie beyond the new end. The rise time is clamped first, so a typed or
// loaded value is in range before the table is computed.
void draw_cw_screen()
{
  clamp_rise_time();
  shape_index = 0;
  make_cw_keying_shape();
  tx_key_state = 0;
  screen_clear();
  char t[200];
  auto enabled = [](int v) { return v ? "Enabled" : "Disabled"; };
  set_text_color(7);
  show_text_at_cell(20, 0, "Setup for CW keying.");
  show_text_at_cell(0, 2, "There are three ways to produce Morse code in Tarvik:");
  set_text_color(txcw.tone_key ? 14 : 7);
  snprintf(t, sizeof t, "Tone into the microphone input. (Fast keying)  [%s]", enabled(txcw.tone_key));
  show_text_at_cell(0, 4, t);
  set_text_color(txcw.hand_key ? 14 : 7);
  snprintf(t, sizeof t, "Parallel port pin 13. (Hand keying)  [%s]", enabled(txcw.hand_key));
  show_text_at_cell(0, 5, t);
  set_text_color(txcw.ascii_input ? 14 : 7);
  snprintf(t, sizeof t, "Computer generated from ascii on keyboard.  [%s]", enabled(txcw.ascii_input));
  show_text_at_cell(0, 6, t);
  set_text_color(7);
  show_text_at_cell(0, 7, "Press 'T', 'H' or 'C' to toggle Enable/Disable");
  snprintf(t, sizeof t, "Rise time = %.2f ms. ('A' to change)", txcw.rise_time * 0.001);
  show_text_at_cell(0, 9, t);
  char name[32];
  make_tx_processor_file_name(name, sizeof name);
  snprintf(t, sizeof t, "Press 'S' to save %s, 'R' to read.  '+' or '-' to change file no.", name);
  show_text_at_cell(0, 10, t);
  char line[256];
  int n = text_grid.last_column;
  // Leaves room for the terminator in the 256 bytes of line.
  if (n > 255) n = 255;
  if (n < 0) n = 0;
  memset(line, '-', size_t(n));
  line[n] = 0;
  show_text_at_cell(0, 12, line);
  show_text_at_cell(0, 20, line);
  show_text_at_cell(0, 13, "Average       Max        Min");
  show_text_at_cell(0, 15, "Set tone level and frequency for numbers well above 1.0 with key down.");
  show_text_at_cell(0, 16, "Make sure the numbers are well below 1.0 with key up.");
  show_text_at_cell(0, 17, "Typically Min(key down) > 10.0 and Max(key up) < 0.1.");
  snprintf(t, sizeof t, "Your Nyquist frequency is %.1f kHz so you should use a keying tone",
           ui.tx_ad_speed * 0.0005);
  show_text_at_cell(0, 18, t);
  show_text_at_cell(0, 19, "that is a little lower than this.");
}

// The box covers rows 22 to 24 with the label on the middle one. A box that would fall outside the
// picture is skipped, but its label is still written.
void state_box(int column, int on, const char* label, int label_column)
{
  const int cw = text_grid.advance, lh = text_grid.line_height;
  if (box_inside_picture(column * cw, 22 * lh, 10 * cw, 3 * lh))
    fill_box(column * cw, 22 * lh, 10 * cw, 3 * lh, on ? 12 : 7);
  show_text_at_cell(label_column, 23, label);
}
}  // namespace

// Sets the CW mode first, because the mode selects which processor file is read. TxAD is launched
// after init_cw_transmit has succeeded, as it needs the rings allocated there. The former
// tx_output_on is put back on each way out that follows its change.
void cw_setup_screen()
{
  mode_index.store(mode_normal_cw);
  tg.ssbproc_no = 0;
  set_tx_unit_frequency();
  if (read_tx_processor_file() == 0) set_cw_defaults();
  clamp_rise_time();
  // With the rise limited to 100 ms, this bound keeps pilot and rise within the 0.22 s table.
  if (ui.tx_pilot_microsec > 100000) {
    tvkerr(1070);
    return;
  }
  const int saved_on = tx_output_on.load();
  tx_screen_active.store(1);
  // Each change is to be heard while the screen runs.
  tx_output_on.store(1);
  init_cw_transmit();
  // A set-up that stopped (its error may still be on its way to the
  // close-down) left nothing to run.
  if (kill_requested() || txmem_handle == nullptr) {
    release_tx_resources();
    tx_output_on.store(saved_on);
    tx_screen_active.store(0);
    return;
  }
  tx_output_start_hook();
  sleep_microseconds(50000);
  launch_worker_thread(THREAD_TXAD);
  keying_statistics st;
  bool leave = false;
  while (!leave && !kill_requested()) {
    draw_cw_screen();
    // Lets four input blocks arrive before counting starts; a waiting key or a kill ends the wait
    // early.
    for (int i = 0; i < 4; i++)
      if (!screen_wait_tx_block()) break;
    clear_statistics(&st);
    // -1 matches neither state, so both boxes are drawn afresh after each redraw.
    int shown_tone = -1, shown_hand = -1;
    for (;;) {
      if (kill_requested()) {
        leave = true;
        break;
      }
      screen_flush();
      // The result is not needed: with a key waiting it returns at once, and the loop goes on to
      // poll_keyboard.
      screen_wait_tx_block();
      const int w = mic_key.write.load(std::memory_order_acquire);
      // Looks at the entries without moving the read position, which generate_cw_output advances
      // further down. The statistics therefore have to come before that call.
      for (int r = mic_key.read.load(std::memory_order_relaxed); r != w; r = (r + 1) & mic_key.mask) {
        const float v = mic_key.data[r];
        st.count++;
        st.sum += v;
        if (v > st.largest) st.largest = v;
        if (v < st.smallest) st.smallest = v;
      }
      // At 48000 Hz and a decimation of 8 there are 6000 entries a second, so the figures change
      // about every 0.7 s.
      if (st.count > 4000) {
        char t[40];
        const double average = st.sum / st.count;
        set_text_color(7);
        snprintf(t, sizeof t, "%.3f", average);
        show_text_at_cell(1, 14, t);
        snprintf(t, sizeof t, "%.3f", double(st.largest));
        show_text_at_cell(12, 14, t);
        snprintf(t, sizeof t, "%.3f", double(st.smallest));
        show_text_at_cell(23, 14, t);
        keying_tone = average >= 1.0;
        if (keying_tone != shown_tone) {
          shown_tone = keying_tone;
          state_box(5, keying_tone, "TONE", 8);
        }
        clear_statistics(&st);
      }
      // Read ahead of the generator so that it works with the current hand key.
      read_hand_key();
      const int hand = hand_key_down.load(std::memory_order_relaxed);
      if (hand != shown_hand) {
        shown_hand = hand;
        state_box(20, hand, "HAND", 22);
      }
      generate_cw_output();
      poll_keyboard();
      if (tvk_inkey.load() == 0) continue;
      process_key();
      const int key = tvk_inkey.load();
      // A key that process_key has used up leaves 0, and the loop continues without a redraw.
      if (key == 0) continue;
      if (key == 'X') {
        leave = true;
        break;
      }
      switch (key) {
        case 'T': txcw.tone_key = txcw.tone_key ? 0 : 1; break;
        case 'H': txcw.hand_key = txcw.hand_key ? 0 : 1; break;
        case 'C': txcw.ascii_input = txcw.ascii_input ? 0 : 1; break;
        case 'A': {
          show_text_at_cell(0, 26, "Rise time (ms):");
          float v = enter_float(15, 26, 6, 1.0f, 100.0f);
          // Typed in ms and kept in microseconds: 2.5 becomes 2500.
          txcw.rise_time = int(v * 1000);
          break;
        }
        case '+':
          // Changes just the number, within 0 to 10; the settings stay until 'R' reads that file.
          if (tg.ssbproc_no < 10) tg.ssbproc_no++;
          break;
        case '-':
          if (tg.ssbproc_no > 0) tg.ssbproc_no--;
          break;
        case 'S':
          screen_clear();
          save_tx_processor_file(1);
          break;
        case 'R':
          screen_clear();
          // The result is not looked at; the redraw clamps the rise time whatever the file held.
          read_tx_processor_file();
          break;
        default: break;
      }
      break;
    }
  }
  stop_tx_screen_processing();
  tg.ssbproc_no = 0;
  tx_output_on.store(saved_on);
  tx_screen_active.store(0);
}

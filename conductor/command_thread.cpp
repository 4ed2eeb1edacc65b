// The command thread Cmds: the keys of a running mode. Each run_state has
// its key set; Cmds changes another thread's data only while that thread
// is paused, or through single words that the owner reads at its own pace.
#include "conductor/command_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calibration/calibration_setup.h"
#include "conductor/main_menu.h"
#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_filter.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/time_display_view.h"
#include "graphs/wide_graph.h"
#include "interference/blanker_afc_setup.h"
#include "io/file_playback.h"
#include "io/raw_file.h"
#include "io/wav_file.h"
#include "morse/coherent_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/status_screens.h"
#include "tx/tx_setup.h"

constexpr auto relaxed = std::memory_order_relaxed;

// Cmds goes on only while its controller leaves its command at 2.
static bool cmds_may_run() { return thread_may_run(THREAD_CMDS); }

static void toggle(std::atomic<int>& cell) { cell.store(cell.load(relaxed) ? 0 : 1, relaxed); }
static void advance(std::atomic<int>& cell) { cell.fetch_add(1, relaxed); }
template <class T>
static void scale(std::atomic<T>& cell, T factor)
{
  cell.store(cell.load(relaxed) * factor, relaxed);
}

bool wait_command_key()
{
  for (;;) {
    if (!cmds_may_run()) {
      tvk_inkey.store(0);
      return false;
    }
    // The ring decides; the semaphore only wakes us, so a surplus count
    // costs one more look and a lost one at most one timeout.
    tvk_inkey.store(0);
    poll_keyboard();
    if (tvk_inkey.load() != 0) {
      sleep_microseconds(10000);
      return true;
    }
    // A slot that is not open returns at once: sleep instead.
    if (wait_semaphore_timed(SEM_KEYBOARD, worker_wait_ms) < 0) sleep_microseconds(10000);
  }
}

// Waits in steps of step_us until thread n reports status s. Also ends on
// kill_flag, when Cmds's own command leaves 2, and when n has returned
// (it can never report s then). True when n reached s.
static bool wait_for_status(int n, uint8_t s, int step_us)
{
  return wait_for_thread_status(n, s, step_us, cmds_may_run);
}

// ---- receive modes and radar (run_state 0) -------------------------------

// The baseband graph's record belongs to the receive modes A..G, whose
// set-up loaded it; elsewhere a save would write another mode's values
// into this mode's file.
static bool baseband_graph_in_run() { return receive_mode(mode_index.load(relaxed)); }

static void save_bg_and_request(screen_item item)
{
  save_graph_parameters(graph_bg);
  screen_request[item].fetch_add(1, relaxed);
}

static bool morse_on() { return genparm.enable_morse_decoding == 1; }

// The filter keys only request the change: Ndsp makes the filter anew
// between its blocks (and, when the decimation changes, the baseband rings
// it uses, with their readers parked), never under a running chain. n is
// the flat width in baseband points, s their spacing; nothing while no
// filter has been made.
static void change_filter_flat(int direction)
{
  if (!baseband_graph_in_run()) return;
  int n = bb_filter_flat_bins.load(relaxed);
  float s = baseband_point_spacing.load(relaxed);
  if (!(s > 0.0f) || !std::isfinite(s)) return;
  if (direction < 0 && n <= 1) return;
  // Ndsp reads it and writes back its limited width while this runs.
  std::atomic_ref<float>(bg.filter_flat).store((float(n) + 1.5f * float(direction)) * s, relaxed);
  save_graph_parameters(graph_bg);
  smeter_history_reset.store(1, relaxed);
  filter_change_requests.fetch_add(1, std::memory_order_release);
}

// The oscilloscope's review step: up by 30 % (at least one point, at most
// eight rings), down by the same ratio (at least one point).
static void scope_step_up()
{
  const int old = coherent_scope_step.load(relaxed);
  int64_t v = int64_t(double(old) * 1.3);
  if (v == old) v = int64_t(old) + 1;
  const int64_t limit = 8 * int64_t(baseband_size);
  if (limit >= 1 && v > limit) v = limit;
  coherent_scope_step.store(int(std::min<int64_t>(v, INT32_MAX)), relaxed);
}

static void scope_step_down()
{
  int v = int(double(coherent_scope_step.load(relaxed)) * 0.7692307692307692);
  if (v < 1) v = 1;
  coherent_scope_step.store(v, relaxed);
}

// Morse keys work on the coherent graph's review while Scre is paused.
static void scope_key(int key)
{
  pause_thread(THREAD_SCRE);
  if (kill_requested()) return;
  switch (key) {
    case key_up:
      scope_step_up();
      coherent_scope_scroll(0);
      break;
    case key_down:
      scope_step_down();
      coherent_scope_scroll(0);
      break;
    case key_right: coherent_scope_scroll(coherent_scope_step.load(relaxed)); break;
    case key_left: coherent_scope_scroll(-coherent_scope_step.load(relaxed)); break;
  }
  resume_thread(THREAD_SCRE);
}

static void indicator_square(int x, int on, int colour)
{
  fill_box(x, 0, 6, 6, on ? colour : 0);
  screen_flush();
}

static void receive_keys(int key)
{
  switch (key) {
    case ' ': tx_frequency_from_display(); break;
    case '+':
      if (!baseband_graph_in_run()) break;
      {
        // The window thread's wheel steps it too.
        std::atomic_ref<int32_t> step(bg.mouse_wheel_step);
        int v = step.load(relaxed);
        step.store(v >= 30 ? 30 : v + 1, relaxed);
      }
      save_bg_and_request(redraw_wheel_step);
      break;
    case '-': {
      if (!baseband_graph_in_run()) break;
      std::atomic_ref<int32_t> step(bg.mouse_wheel_step);
      int v = step.load(relaxed);
      v = v <= -30 ? -30 : v - 1;
      if (genparm.enable_afc_spur_decode == 0 && v < 0) v = 0;
      step.store(v, relaxed);
      save_bg_and_request(redraw_wheel_step);
      break;
    }
    case 'A':
      pause_thread(THREAD_SCRE);
      if (kill_requested()) return;
      toggle(show_margins);
      init_margin_screen();
      show_delays.store(0, relaxed);
      resume_thread(THREAD_SCRE);
      advance(statistics_reset_count);
      break;
    case 'T':
      toggle(show_delays);
      if (show_delays.load(relaxed) == 1) delay_screen_start.store(hires_seconds(), relaxed);
      pause_thread(THREAD_SCRE);
      if (kill_requested()) return;
      init_delay_screen();
      resume_thread(THREAD_SCRE);
      advance(statistics_reset_count);
      break;
    case 'B':
    case 'N':
    case 'V': tune_rx_to_tx_freq(); break;
    case 'C':
      if (genparm.enable_afc_spur_decode != 0) advance(spur_clear_requests);
      break;
    case 'E':
      if (genparm.enable_afc_spur_decode == 1) advance(manual_spur_requests);
      break;
    case 'F':
      if (file_input_state.load(relaxed) > 1 && thread_status_of(THREAD_RXFI) == THRSTAT_RUNNING)
        edit_playback_times();
      break;
    case 'M':
      if (!baseband_graph_in_run()) break;
      bg.arrow_mode = (bg.arrow_mode >= 0 && bg.arrow_mode < 2) ? bg.arrow_mode + 1 : 0;
      save_bg_and_request(redraw_baseband_info);
      break;
    case 'U': command_key_hook_a(); break;
    case 'Q': command_key_hook_b(); break;
    case 'S':
      if (fg_direction() == 1 || fg_direction() == -1) toggle_raw_recording();
      break;
    case 'W':
      toggle_audio_recording(0);
      // A failed create leaves -1 for the key's caller to clear.
      if (audio_recording_on.load(relaxed) < 0) audio_recording_on.store(0, relaxed);
      break;
    case key_up:
    case key_down:
      if (morse_on())
        scope_key(key);
      else
        change_filter_flat(key == key_up ? 1 : -1);
      break;
    case key_right:
    case key_left:
      if (morse_on())
        scope_key(key);
      else
        step_signal_frequency(key == key_right ? 1 : -1);
      break;
    case key_f1: show_help_at_mouse(); break;
    case key_f2:
      if (level_average_count.load(relaxed) < 0) {
        level_average_sum.store(0.0f, relaxed);
        level_average_count.store(0, relaxed);
      } else {
        level_average_count.store(-1, relaxed);
      }
      break;
    case key_f3:
      toggle(fast_processing);
      indicator_square(0, fast_processing.load(relaxed), 12);
      break;
    case key_f5: advance(development_counters[1]); break;
    case key_f6: advance(development_counters[2]); break;
    case key_f9: {
      int limit = (ui.rx_input_mode & 1) ? 262143 : 1023;
      int m = ad_resolution_mask.load(relaxed);
      m = (m < 0 || m > limit) ? 0 : 2 * m + 1;
      if (m > limit) m = 0;
      ad_resolution_mask.store(m, relaxed);
      // The input path reports the truncation on row 0.
      clear_text_lines(0, 0);
      break;
    }
    case key_f11: toggle(synthetic_input); break;
    case key_shift_f3:
      toggle(playback_paused);
      indicator_square(8, playback_paused.load(relaxed), 14);
      break;
    default: break;
  }
}

// ---- TX TEST (run_state 1) -------------------------------------------------

// True when Cmds ends.
static bool txtest_keys(int key)
{
  if (key != key_f4) return false;
  mode_end_code.store(-6, relaxed);
  return true;
}

// ---- time display of TX TEST's second phase (run_state 2) ------------------

// The display start moved by d samples, kept inside the ring; nothing
// before the first trigger.
static void move_display_start(int64_t d)
{
  int start = time_display_start.load(relaxed);
  int size = time_display_ring_size.load(relaxed);
  if (start < 0 || size <= 0) return;
  int64_t v = (int64_t(start) + d) % size;
  if (v < 0) v += size;
  time_display_start.store(int(v), relaxed);
}

static void time_display_keys(int key)
{
  int s = time_display_time_scale.load(relaxed);
  switch (key) {
    case 'P': test_screen_pause.store(1, relaxed); break;
    case 'R': test_screen_pause.store(0, relaxed); break;
    case 'M': {
      int m = time_display_trigger_mode.load(relaxed);
      time_display_trigger_mode.store(m >= 0 && m < 3 ? m + 1 : 0, relaxed);
      break;
    }
    case 'L': test_screen_flags.fetch_xor(1, relaxed); break;
    case 'W': test_screen_flags.fetch_xor(2, relaxed); break;
    case 'I': {
      int64_t v = s > 4 ? 2 * int64_t(s) : int64_t(s) + 1;
      int64_t limit = time_display_ring_size.load(relaxed) / 16;
      if (limit < 1) limit = 1;
      if (v > limit) v = limit;
      time_display_time_scale.store(int(v), relaxed);
      break;
    }
    case 'D': {
      int v = s > 4 ? int(int64_t(s) * 2 / 3) : s - 1;
      time_display_time_scale.store(v < 1 ? 1 : v, relaxed);
      break;
    }
    case '+': scale(time_display_amplitude_scale, 2.0f); break;
    case '-': scale(time_display_amplitude_scale, 5.0f / 9.0f); break;
    case key_up: scale(time_display_frequency_scale, 2.0f); break;
    case key_down: scale(time_display_frequency_scale, 5.0f / 9.0f); break;
    case key_left: move_display_start(int64_t(s) * screen_width / 5); break;
    case key_right: move_display_start(-(int64_t(s) * screen_width / 4)); break;
    default: break;
  }
  show_time_display_keys();
  if (test_screen_pause.load(relaxed) == 1) draw_time_display();
}

// ---- A/D input test (run_state 3) ------------------------------------------

static void ad_test_keys(int key)
{
  switch (key) {
    case '+':
      if (adtest_scale.load(relaxed) < 3e38) scale(adtest_scale, 2.0);
      break;
    case '-':
      if (adtest_scale.load(relaxed) > 3.3333333333333334e-39) scale(adtest_scale, 0.5);
      break;
    case 'C':
      if (ui.rx_rf_channels == 2) adtest_channel.store(adtest_channel.load(relaxed) ? 0 : 1, relaxed);
      break;
    case 'P': adtest_pause.store(1, relaxed); break;
    case 'R': adtest_pause.store(0, relaxed); break;
    case 'W': adtest_line_mode.fetch_xor(1, relaxed); break;
    default: break;
  }
  // ADte reads the settings after it sees the new count.
  adtest_key_count.fetch_add(1, std::memory_order_release);
}

// ---- I/Q calibration (run_state 4) -----------------------------------------

static void iq_calibration_keys(int key)
{
  pause_thread(THREAD_C_IQ);
  if (kill_requested()) return;
  iqcal_restart.store(1, relaxed);
  switch (key) {
    case 'C': clear_iq_calibration(); break;
    case 'S': write_iq_corrections(); break;
    case 'U': compute_iq_corrections(); break;
    case '+': {
      // A count that would overflow stays as it is.
      int n = iqcal_segments.load(relaxed);
      if (n <= INT32_MAX / 2 && n >= INT32_MIN / 2) iqcal_segments.store(2 * n, relaxed);
      break;
    }
    case '-': iqcal_segments.store(iqcal_segments.load(relaxed) / 2, relaxed); break;
    case key_f1:
      show_help_text(311);
      iqcal_restart.store(0, relaxed);
      break;
    default: iqcal_restart.store(0, relaxed); break;
  }
  flush_keyboard();
  resume_thread(THREAD_C_IQ);
}

// ---- pulse input (run_state 5) ---------------------------------------------

// The pulse graph's zoom keys, the same in pulse input and filter calibration.
static void pulse_zoom_key(int key)
{
  switch (key) {
    case '+': scale(cal_yscale, 2.0f); break;
    case '-': scale(cal_yscale, 0.5f); break;
    case 'E': scale(cal_xscale, 2.0f); break;
    case 'C': scale(cal_xscale, 0.5f); break;
    default: break;
  }
}

// True when Cmds ends (Enter: C_in stays paused for the calibration menu).
static bool pulse_input_keys(int key)
{
  pause_thread(THREAD_C_IN);
  if (kill_requested()) return false;
  switch (key) {
    case key_f1: show_help_text(304); break;
    case key_enter: run_state.store(6, relaxed); return true;
    default: pulse_zoom_key(key); break;
  }
  flush_keyboard();
  resume_thread(THREAD_C_IN);
  return false;
}

// ---- filter calibration (run_state 6) --------------------------------------

// True when Cmds ends (a failed correction computation).
static bool filter_calibration_keys(int key)
{
  // C_fi pauses itself after its low-S/N message by the same change from
  // 2 to 4: whoever makes it first owns the pause, and a key that finds 4
  // already there is handled without a pause of its own. Without a C_fi
  // thread (command 0) or with a stop under way no command may be written
  // for it.
  uint8_t c_fi = THRCMD_RUN;
  if (!thread_command[THREAD_C_FI].compare_exchange_strong(c_fi, THRCMD_PAUSE, std::memory_order_acq_rel) &&
      c_fi != THRCMD_PAUSE)
    return false;
  // Also after its own pause C_fi may still be on its way there: until it
  // is paused it may read the tables the keys change, and a command given
  // now would find it still running, so that the next key found that
  // command unserved and was lost.
  if (!wait_for_status(THREAD_C_FI, THRSTAT_PAUSED, 20000)) return false;
  if (kill_requested()) return false;
  uint8_t c = THRCMD_RUN;
  switch (key) {
    case 'T': toggle(cal_time_view); break;
    case 'S': write_filter_corrections(-1); break;
    case 'U':
      if (cal_pulse_first.load(relaxed) < 0.0f) break;
      if (compute_filter_corrections() == 0) {
        stop_thread(THREAD_C_FI);
        return true;
      }
      c = 5;  // start the measurement over
      break;
    case 'A':
      clear_filter_calibration();
      c = 5;
      break;
    case key_f1:
      show_help_text(305);
      c = 5;
      break;
    default: pulse_zoom_key(key); break;
  }
  if (kill_requested()) return false;
  set_thread_command(THREAD_C_FI, c);
  wait_for_status(THREAD_C_FI, THRSTAT_RUNNING, 20000);
  return false;
}

// ---- hardware tune (run_state 7) -------------------------------------------

static void hardware_tune_keys(int key)
{
  if (thread_command_of(THREAD_TUNE) != THRCMD_RUN) return;
  set_thread_command(THREAD_TUNE, THRCMD_PAUSE);
  if (!wait_for_status(THREAD_TUNE, THRSTAT_PAUSED, 5000)) {
    // Tune never paused: take the pause back unless the close-down owns
    // the command now.
    if (!kill_requested() && thread_command_of(THREAD_TUNE) == THRCMD_PAUSE)
      set_thread_command(THREAD_TUNE, THRCMD_RUN);
    return;
  }
  if (key == '+') tune_nominal_gain.fetch_sub(100, relaxed);
  if (key == '-') tune_nominal_gain.fetch_add(100, relaxed);
  if (kill_requested()) return;
  set_thread_command(THREAD_TUNE, THRCMD_RUN);
  wait_for_status(THREAD_TUNE, THRSTAT_RUNNING, 5000);
}

// ---- the thread ---------------------------------------------------------------

// The key set of run_state rs; true when the key ends Cmds.
static bool run_state_keys(int rs, int key)
{
  switch (rs) {
    case 0: receive_keys(key); return false;
    case 1: return txtest_keys(key);
    case 2: time_display_keys(key); return false;
    case 3: ad_test_keys(key); return false;
    case 4: iq_calibration_keys(key); return false;
    case 5: return pulse_input_keys(key);
    case 6: return filter_calibration_keys(key);
    case 7: hardware_tune_keys(key); return false;
    default: return false;
  }
}

static void set_own_status(uint8_t s) { set_thread_status(THREAD_CMDS, s); }

void mode_command_loop()
{
  set_own_status(THRSTAT_RUNNING);
  // From here on the run's keys are taken (a test that drives the program
  // waits for this line).
  run_trace("keys");
  while (thread_command_of(THREAD_CMDS) == THRCMD_RUN) {
    if (run_state.load(relaxed) != 0) screen_flush();
    if (!wait_command_key()) break;
    process_key();
    if (kill_requested()) break;
    int key = tvk_inkey.load();
    int box = numeric_entry_box.state.load(std::memory_order_acquire);
    // A box open for text takes every key, X and Z included.
    if (box == numeric_entry_text) {
      numeric_entry_key();
      continue;
    }
    if (key == 'X') {
      set_own_status(THRSTAT_RETURNED);
      return;
    }
    if (key == 'Z') {
      advance(statistics_reset_count);
      continue;
    }
    if (box != numeric_entry_closed) {
      numeric_entry_key();
      continue;
    }
    int rs = run_state.load(relaxed);
    if (rs < 0 || rs > 7) continue;
    if (run_state_keys(rs, key)) {
      set_own_status(THRSTAT_RETURNED);
      return;
    }
    if (kill_requested()) break;
  }
  set_own_status(THRSTAT_RETURNED);
  if (!kill_requested()) return;
  // The close-down releases the thread with command 0.
  while (thread_command_of(THREAD_CMDS) != THRCMD_IDLE) sleep_microseconds(1000);
}

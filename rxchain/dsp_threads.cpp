// The DSP threads Wdsp, Tf2, fft2 and Ndsp. They hand work on through the
// rings and wake each other with semaphores that only say that new data
// may exist: every consumer looks at the ring positions itself. Every wait
// is timed so that a changed command byte or kill_flag is seen within
// worker_wait_ms.
#include "rxchain/dsp_threads.h"

#include <algorithm>
#include <cstdio>

#include "frame/errors.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/baseband_graph_draw.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/hires_graph.h"
#include "graphs/moon_window.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "interference/afc.h"
#include "interference/afc_graph.h"
#include "interference/blanker_afc_setup.h"
#include "interference/limiter_blanker.h"
#include "interference/spur_afc_state.h"
#include "io/converter_units.h"
#include "io/network_control.h"
#include "morse/coherent_setup.h"
#include "morse/cw_decoder.h"
#include "rxchain/baseband.h"
#include "rxchain/first_backward_fft.h"
#include "rxchain/first_fft.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/first_mixer.h"
#include "rxchain/input_path.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/second_fft.h"
#include "rxchain/status_screens.h"
#include "rxchain/third_fft.h"

std::atomic<int> narrowband_restarts;
std::atomic<float> output_delay_goal;
std::atomic<int> wdsp_yield;
std::atomic<float> baseband_sample_count;
std::atomic<float> output_ratio;
std::atomic<float> output_ratio_next;
std::atomic<int> timf1_overload_messages;
std::atomic<int> timf2_overload_messages;
std::atomic<int> fft3_overload_messages;
char timf1_overload_text[40];
char timf2_overload_text[40];
char fft3_overload_text[40];
int manual_spur_seen;
int clear_spur_seen;

// ---- the start of Wdsp and Ndsp ------------------------------------------
// Wdsp and Ndsp start their work only once the screen thread runs; false
// when a stop came first.
bool wait_for_screen_thread(int n)
{
  if (thread_command_of(THREAD_SCRE) == THRCMD_IDLE) return true;
  for (;;) {
    if (thread_in_loop(THREAD_SCRE)) return true;
    uint8_t c = thread_command_of(n);
    if ((c != THRCMD_RUN && c != THRCMD_PAUSE) || kill_requested()) return false;
    if (thread_command_of(THREAD_SCRE) == THRCMD_IDLE) return true;
    sleep_microseconds(10000);
  }
}

static void show_overload(std::atomic<int>* messages, int add, char* text, const char* stage, int line)
{
  // Each count has one writer (its stage's thread). The text is written
  // before the count is published, so a reader that sees a count finds its text.
  int count = messages->load(std::memory_order_relaxed) + add;
  char own[40];
  snprintf(own, sizeof own, "BUFFER ERROR (%s) %d", stage, count);
  publish_text(text, own, sizeof own);
  wide_graph_message(own, line);
  messages->store(count, std::memory_order_release);
}

static bool second_fft_on() { return genparm.enable_second_fft != 0; }
static bool fft1_network_input() { return (ui.network_flag & network_fft1_input) != 0; }

// ---- spur work while waiting --------------------------------------------
void auto_spur_while_waiting()
{
  if (second_fft_on()) {
    spur_newest_no = &fft2_newest_no;
    spur_afc_no = &fft2_afc_no;
    spur_read_no = &fft2_read_no;
    spur_no_mask = fft2_no_mask;
  } else {
    spur_newest_no = &fft1_newest_no;
    spur_afc_no = &fft1_afc_no;
    spur_read_no = &fft1_read_no;
    spur_no_mask = fft1_no_mask;
  }
  if (genparm.enable_afc_spur_decode == 2 && wg_spur_inhibit.load(std::memory_order_relaxed) == 0 &&
      spur_candidates_left.load(std::memory_order_relaxed) > 0) {
    double budget = double(finest_size) * 0.1 / double(std::max(1, ui.rx_ad_speed));
    if (snd[RXAD].interrupt_rate > 0) budget = std::max(budget, 1.0 / double(snd[RXAD].interrupt_rate));
    int batch = std::max(finest_size / 1024, 512);
    int limit = std::max(16, genparm.max_no_of_spurs_to_cancel / 100);
    double start = hires_seconds();
    for (;;) {
      int before = no_of_spurs.load(std::memory_order_relaxed);
      yield_cpu();
      for (int i = 0; i < batch; i++) {
        add_spur();
        if (no_of_spurs.load(std::memory_order_relaxed) - before >= limit) break;
        if (spur_candidates_left.load(std::memory_order_relaxed) <= 0) break;
      }
      if (spur_candidates_left.load(std::memory_order_relaxed) <= 0) break;
      if (hires_seconds() - start > budget || kill_requested()) break;
    }
  }
  int m = manual_spur_requests.load(std::memory_order_relaxed);
  if (m != manual_spur_seen) {
    manual_spur_seen = m;
    add_spur();
  }
  int c = spur_clear_requests.load(std::memory_order_relaxed);
  if (c != clear_spur_seen) {
    clear_spur_seen = c;
    no_of_spurs.store(0, std::memory_order_relaxed);
  }
}

// ---- Wdsp -------------------------------------------------------------------
struct wdsp_state {
  int sumsq_seen;       // fft1_sumsq_pos at the last wide-spectrum request
  int reset_seen;       // statistics_reset_count
  int timf2_mark;       // timf2 published beyond this is counted for fft2
  int overload_passes;  // consecutive overloaded passes
};

// Wdsp starts with data published after this point. False when the
// command changed meanwhile.
static bool wdsp_synchronise(wdsp_state* w)
{
  timf1_read_pos.store(timf1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
  // Laps while Wdsp did not read (before the start, while paused) are
  // none of its business.
  timf1_lapped_count.store(0, std::memory_order_relaxed);
  if (!fft1_network_input()) {
    int from = timf1_read_pos.load(std::memory_order_relaxed);
    while (timf1_ready_pos.load(std::memory_order_acquire) == from) {
      if (!thread_may_run(THREAD_WDSP)) return false;
      wait_wake_semaphore(THREAD_WDSP, SEM_TIMF1);
    }
    timf1_read_pos.store(timf1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
    timf1_lapped_count.store(0, std::memory_order_relaxed);
  }
  w->timf2_mark = timf2_read_pos.load(std::memory_order_relaxed);
  w->overload_passes = 0;
  return true;
}

// Wdsp's pause: input goes on being consumed while paused.
static void wdsp_pause(int n)
{
  set_thread_status(n, THRSTAT_PAUSED);
  while (thread_command_of(n) == THRCMD_PAUSE && !kill_requested()) {
    if (wait_semaphore_timed(SEM_TIMF1, worker_wait_ms) == 0)
      timf1_read_pos.store((timf1_read_pos.load(std::memory_order_relaxed) + timf1_blockbytes) & timf1_mask,
                           std::memory_order_release);
  }
  set_thread_status(n, THRSTAT_RUNNING);
}

// Sizes are 0 while no run is set up: then nothing is ever ready.
static int timf1_unread()
{
  if (timf1_blockbytes <= 0) return -1;
  return ring_fill(timf1_ready_pos.load(std::memory_order_acquire),
                   timf1_read_pos.load(std::memory_order_relaxed), timf1_mask);
}

// The timf1 overload check. True when the pass must start again after a
// resynchronisation.
static bool wdsp_overload_check(wdsp_state* w)
{
  if (fft1_network_input()) return false;
  // Blocks the input wrote over data not yet transformed: those
  // transforms are lost, so report them and start from fresh data.
  int lapped = timf1_lapped_count.exchange(0, std::memory_order_relaxed);
  if (lapped > 0) {
    show_overload(&timf1_overload_messages, lapped, timf1_overload_text, "timf1", 3);
    timf1_read_pos.store(timf1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
    w->overload_passes = 0;
    return true;
  }
  if (fast_processing.load(std::memory_order_relaxed)) return false;
  int fill = ring_fill(timf1_write_pos.load(std::memory_order_relaxed),
                       timf1_read_pos.load(std::memory_order_relaxed), timf1_mask);
  int per = snd[RXAD].block_bytes * (ui.rx_ad_device_no > 255 ? 2 : 1) + timf1_blockbytes;
  if (per > 0 && float(fill) / float(per) > 2.0f) {
    w->overload_passes++;
    if (float(w->overload_passes) > snd[RXAD].interrupt_rate) {
      show_overload(&timf1_overload_messages, 1, timf1_overload_text, "timf1", 3);
      w->overload_passes = 0;
    }
  } else {
    w->overload_passes = 0;
  }
  return false;
}

static bool fft1_ring_full()
{
  return ((fft1_write_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask) ==
         fft1_read_pos.load(std::memory_order_acquire);
}

static void wdsp_screen_request(wdsp_state* w)
{
  if (!monitor_running.load(std::memory_order_relaxed)) return;
  int pos = fft1_sumsq_pos.load(std::memory_order_relaxed);
  bool due;
  if (mode_index.load(std::memory_order_relaxed) == mode_txtest) {
    due = pos != w->sumsq_seen;
  } else {
    int rows = fft1_size > 0 ? ring_fill(pos, w->sumsq_seen, fft1_sumsq_mask) / fft1_size : 0;
    due = rows >= (wide_sum_rows.load(std::memory_order_relaxed) + 4) / 8 + 1;
  }
  if (!due) return;
  screen_request[redraw_wide_spectrum].fetch_add(1, std::memory_order_relaxed);
  post_semaphore(SEM_SCREEN);
  w->sumsq_seen = pos;
}

// One pass of Wdsp's work loop; false when the thread must stop (an
// internal error of the mouse dispatch).
static bool wdsp_pass(wdsp_state* w)
{
  if (show_margins.load(std::memory_order_relaxed)) {
    int r = statistics_reset_count.load(std::memory_order_relaxed);
    if (r != w->reset_seen) {
      w->reset_seen = r;
      clear_amplitude_peaks();
    }
  }
  bool spur_work = genparm.enable_afc_spur_decode > 0 && !second_fft_on();
  if (fft1_network_input()) {
    if (spur_work) auto_spur_while_waiting();
    // The network input posts once per transform received.
    if (!wait_wake_semaphore(THREAD_WDSP, SEM_TIMF1)) return true;
  } else if (timf1_unread() < timf1_blockbytes) {
    if (spur_work) auto_spur_while_waiting();
    while (timf1_unread() < timf1_blockbytes) {
      if (!thread_may_run(THREAD_WDSP)) return true;
      wait_wake_semaphore(THREAD_WDSP, SEM_TIMF1);
    }
  } else {
    yield_cpu();
  }
  if (!thread_may_run(THREAD_WDSP)) return true;

  if (wdsp_overload_check(w)) return true;

  if (poll_mouse_press(THREAD_WDSP) < 0) return false;
  serve_freq_window_requests();

  if (!fft1_network_input()) {
    while (fft1_ring_full()) {
      if (!thread_may_run(THREAD_WDSP)) return true;
      sleep_microseconds(5000);
    }
    // The input may have lapped timf1 while the ring was full: the check
    // at the top of the next pass reports it before anything is read.
    if (timf1_lapped_count.load(std::memory_order_relaxed) > 0) return true;
    fft1_transform_block();
  }
  fft1_correct_and_power();
  wdsp_screen_request(w);

  if (second_fft_on()) {
    if (cpu_count > 1) {
      post_semaphore(SEM_FFT1);
    } else {
      if (wdsp_yield.load(std::memory_order_relaxed)) yield_cpu();
      first_backward_fft();
      sellim_blanker();
      int need = fft2_size * ui.rx_rf_channels * 4;
      if (ring_fill(timf2_ready_pos.load(std::memory_order_acquire), w->timf2_mark, timf2_mask) >= need) {
        post_semaphore(SEM_TIMF2);
        w->timf2_mark = (w->timf2_mark + timf2_step) & timf2_mask;
      }
    }
  } else {
    if (monitor_running.load(std::memory_order_relaxed)) make_wide_waterfall_line();
    post_semaphore(SEM_NARROW);
  }
  return true;
}

static void stop_helper(int n)
{
  if (thread_command_of(n) != THRCMD_IDLE) stop_thread(n);
}

void wide_dsp_loop()
{
  const int n = THREAD_WDSP;
  set_thread_status(n, THRSTAT_RUNNING);
  wdsp_state w{};
  wdsp_yield = 1;
  w.sumsq_seen = fft1_sumsq_pos.load(std::memory_order_relaxed);
  w.reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  manual_spur_seen = manual_spur_requests.load(std::memory_order_relaxed);
  clear_spur_seen = spur_clear_requests.load(std::memory_order_relaxed);
  bool second = second_fft_on();
  bool helpers = second && cpu_count > 1;
  if (second) {
    launch_worker_thread(THREAD_FFT2);
    if (ui.max_blocked_cpus > 4) wdsp_yield = 0;
    if (helpers) launch_worker_thread(THREAD_TF2);
  } else if (ui.max_blocked_cpus > 2) {
    wdsp_yield = 0;
  }
  if (wait_for_screen_thread(n)) {
    while (next_pass(n, wdsp_pause)) {
      if (!wdsp_synchronise(&w)) continue;
      bool ok = true;
      while (thread_may_run(n) && ok) ok = wdsp_pass(&w);
      if (!ok) break;
    }
  }
  if (second) {
    stop_helper(THREAD_FFT2);
    if (helpers) stop_helper(THREAD_TF2);
  }
  end_thread(n);
}

// ---- Tf2 ----------------------------------------------------------------------
static bool fft1_transform_unread()
{
  if (fft1_step <= 0) return false;
  return ring_fill(fft1_ready_pos.load(std::memory_order_acquire),
                   fft1_read_pos.load(std::memory_order_relaxed), fft1_mask) >= fft1_step;
}

void timf2_loop()
{
  const int n = THREAD_TF2;
  set_thread_status(n, THRSTAT_RUNNING);
  int mark = timf2_read_pos.load(std::memory_order_relaxed);
  int overload_passes = 0;
  while (next_pass(n, hold_while_paused)) {
    wait_wake_semaphore(n, SEM_FFT1);
    // A post may come without a transform (a stop), and several
    // transforms may wait behind one wake.
    while (thread_may_run(n) && fft1_transform_unread()) {
      first_backward_fft();
      if (!fast_processing.load(std::memory_order_relaxed)) {
        int fill = ring_fill(timf2_write_pos.load(std::memory_order_relaxed) + fft1_step,
                             timf2_read_pos.load(std::memory_order_acquire), timf2_mask);
        int per = timf2_step + timf2_fft1_step;
        if (per > 0 && float(fill) / float(per) > 2.0f) {
          if (++overload_passes > 300) {
            show_overload(&timf2_overload_messages, 1, timf2_overload_text, "timf2", 4);
            overload_passes = 0;
          }
        } else {
          overload_passes = 0;
        }
      }
      sellim_blanker();
      int need = fft2_size * ui.rx_rf_channels * 4;
      if (ring_fill(timf2_ready_pos.load(std::memory_order_acquire), mark, timf2_mask) >= need) {
        post_semaphore(SEM_TIMF2);
        mark = (mark + timf2_step) & timf2_mask;
      }
    }
  }
  end_thread(n);
}

// ---- fft2 -----------------------------------------------------------------------
void fft2_loop()
{
  const int n = THREAD_FFT2;
  set_thread_status(n, THRSTAT_RUNNING);
  // The spur search runs once each time the thread starts to wait, not
  // again before every timed wait.
  bool searched = false;
  while (next_pass(n, hold_while_paused)) {
    int need = fft2_size * ui.rx_rf_channels * 4;
    int have = ring_fill(timf2_ready_pos.load(std::memory_order_acquire),
                         timf2_read_pos.load(std::memory_order_relaxed), timf2_mask);
    if (need <= 0 || have < need) {
      if (!searched && genparm.enable_afc_spur_decode > 0) auto_spur_while_waiting();
      searched = true;
      wait_wake_semaphore(n, SEM_TIMF2);
      continue;
    }
    searched = false;
    if (fft2_yield) yield_cpu();
    fft2_state.store(0, std::memory_order_relaxed);
    while (fft2_state.load(std::memory_order_relaxed) != -1 && thread_may_run(n)) {
      fft2_step();
      if (fft2_yield) yield_cpu();
      if (fft1_step > 0)
        fft1_read_no.store(fft1_read_pos.load(std::memory_order_relaxed) / fft1_step,
                           std::memory_order_relaxed);
    }
    post_semaphore(SEM_NARROW);
  }
  end_thread(n);
}

// ---- Ndsp -------------------------------------------------------------------------
struct ndsp_state {
  int restarts_seen;
  double restart_time;
  int restart_blocks;  // rx_input_blocks_total at the restart
  int housekeeping;    // 0..4
  int fft3_overload_passes;
  bool late_reported;
  int filter_changes_seen;  // filter_change_requests last served
};

static bool afc_mode()
{
  int m = mode_index.load(std::memory_order_relaxed);
  return genparm.enable_afc_spur_decode != 0 && (cw_mode(m) || m == mode_fm || m == mode_am);
}

static bool network_input() { return (ui.network_flag & network_input_bits) != 0; }

static void report_frequency() { net_report_frequency(THREAD_NDSP); }

// The mixer step: bit 0 more transforms wait for the mixer, bit 1 timf3
// had no room for a block.
static int mixer_step()
{
  bool f2 = second_fft_on();
  if (narrowband_state.load(std::memory_order_relaxed) == -1) {
    if (!f2) {
      int newest = fft1_newest_no.load(std::memory_order_acquire);
      fft1_read_no.store(newest, std::memory_order_relaxed);
      fft1_afc_no.store(newest, std::memory_order_relaxed);
      fft1_read_pos.store(fft1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
    }
    baseband_sample_count.store(2.0f, std::memory_order_relaxed);
    int t3 = timf3_write_pos.load(std::memory_order_relaxed);
    timf3_read_pos.store(t3, std::memory_order_relaxed);
    bb_fir_pos = t3;
    fft3_read_pos.store(fft3_write_pos.load(std::memory_order_relaxed), std::memory_order_relaxed);
    baseband_read_pos.store(baseband_write_pos.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return 0;
  }
  std::atomic<int>& newest_no = f2 ? fft2_newest_no : fft1_newest_no;
  std::atomic<int>& afc_no = f2 ? fft2_afc_no : fft1_afc_no;
  std::atomic<int>& read_no = f2 ? fft2_read_no : fft1_read_no;
  int mask = f2 ? fft2_no_mask : fft1_no_mask;
  bool room = ((timf3_read_pos.load(std::memory_order_relaxed) -
                timf3_write_pos.load(std::memory_order_relaxed) - 1) &
               timf3_mask) >= timf3_step;
  int flags = 0;
  if (afc_mode()) {
    if (newest_no.load(std::memory_order_acquire) != afc_no.load(std::memory_order_relaxed)) {
      update_afc();
      if (afc_track_display.load(std::memory_order_relaxed))
        screen_request[redraw_afc_track].fetch_add(1, std::memory_order_relaxed);
    }
    if (!f2 && fft1_filled.load(std::memory_order_relaxed) < afc_min_filled) return 0;
    if (ring_fill(afc_no.load(std::memory_order_relaxed), read_no.load(std::memory_order_relaxed), mask) >
            afc_delay &&
        room) {
      if (f2)
        mix1_afc_from_fft2();
      else
        mix1_afc_from_fft1();
    }
    if (ring_fill(newest_no.load(std::memory_order_acquire), read_no.load(std::memory_order_relaxed), mask) >
        afc_delay)
      flags |= 1;
    if (!room) flags |= 2;
  } else {
    bool unread = read_no.load(std::memory_order_relaxed) != newest_no.load(std::memory_order_acquire);
    if (unread && room) {
      if (f2)
        mix1_fixed_from_fft2();
      else
        mix1_fixed_from_fft1();
    }
    if (read_no.load(std::memory_order_relaxed) != newest_no.load(std::memory_order_acquire)) flags |= 1;
    if (!room && (f2 || unread)) flags |= 2;
  }
  return flags;
}

static bool fft3_can_run()
{
  if (fft3_slot_size <= 0) return false;
  int unread = ring_fill(timf3_write_pos.load(std::memory_order_relaxed),
                         timf3_read_pos.load(std::memory_order_relaxed), timf3_mask);
  int fill = ring_fill(fft3_write_pos.load(std::memory_order_relaxed),
                       fft3_read_pos.load(std::memory_order_relaxed), fft3_mask);
  return unread >= fft3_size * rf_floats && fft3_ring_size - fill > fft3_slot_size;
}

static bool baseband_can_run()
{
  if (fft3_slot_size <= 0 || baseband_size <= 0) return false;
  int waiting = ring_fill(fft3_write_pos.load(std::memory_order_relaxed),
                          fft3_read_pos.load(std::memory_order_relaxed), fft3_mask);
  int fill = ring_fill(baseband_write_pos.load(std::memory_order_relaxed),
                       baseband_read_pos.load(std::memory_order_acquire), baseband_mask);
  return waiting >= fft3_slot_size && baseband_size - fill > 4 * mix2.size;
}

static void fft3_overload_check(ndsp_state* s)
{
  if (fast_processing.load(std::memory_order_relaxed) || fft3_slot_size <= 0) return;
  int waiting = ring_fill(fft3_write_pos.load(std::memory_order_relaxed),
                          fft3_read_pos.load(std::memory_order_relaxed), fft3_mask) /
                fft3_slot_size;
  if (waiting > 1) {
    if (++s->fft3_overload_passes > 5) {
      show_overload(&fft3_overload_messages, 1, fft3_overload_text, "fft3", 0);
      s->fft3_overload_passes = 0;
    }
  } else {
    s->fft3_overload_passes = 0;
  }
}

// Ndsp waits for RxDA while both go on and RxDA's command is still the
// one Ndsp wrote (an idle status means RxDA was joined).
static bool rx_output_keeps(uint8_t command)
{
  return thread_may_run(THREAD_NDSP) && thread_status_of(THREAD_RXDA) != THRSTAT_IDLE &&
         thread_command_of(THREAD_RXDA) == command;
}
static bool rx_output_pausing() { return rx_output_keeps(THRCMD_PAUSE); }
static bool rx_output_parking() { return rx_output_keeps(THRCMD_RXDA_PARK); }

// Puts RxDA on its start handshake (status 11). The run's stop takes RxDA
// before Ndsp, so RxDA may be gone: false then, or when Ndsp itself is
// told to stop. Commands are changed only from the value expected, so a
// stop written meanwhile is never overwritten.
static bool park_rx_output()
{
  const int r = THREAD_RXDA;
  uint8_t s = thread_status_of(r);
  if (s == THRSTAT_WAIT_11) return true;
  if (s == THRSTAT_RETURNED || s == THRSTAT_IDLE) return false;
  if (s != THRSTAT_RUNNING && !kill_requested()) {
    tvkerr(672954);
    return false;
  }
  uint8_t expect = THRCMD_RUN;
  if (thread_command[r].compare_exchange_strong(expect, THRCMD_PAUSE)) {
    if (!wait_for_thread_status(r, THRSTAT_PAUSED, 1000, rx_output_pausing)) return false;
    expect = THRCMD_PAUSE;
    if (!thread_command[r].compare_exchange_strong(expect, THRCMD_RXDA_PARK)) return false;
  } else if (expect == THRCMD_PAUSE) {
    if (!thread_command[r].compare_exchange_strong(expect, THRCMD_RXDA_PARK)) return false;
  } else if (expect != THRCMD_RXDA_PARK) {
    return false;
  }
  yield_cpu();
  return wait_for_thread_status(r, THRSTAT_WAIT_11, 1000, rx_output_parking);
}

static void narrowband_restart(ndsp_state* s)
{
  s->restarts_seen = narrowband_restarts.load(std::memory_order_relaxed);
  if (!park_rx_output()) return;
  if (mix1_channel_freq[0].load(std::memory_order_relaxed) < 0) {
    if (network_input()) report_frequency();
    narrowband_state.store(-1, std::memory_order_relaxed);
    return;
  }
  narrowband_state.store(3, std::memory_order_relaxed);
  apply_baseband_settings();
  // The rebuild takes the filter from bg as the keys left it.
  s->filter_changes_seen = filter_change_requests.load(std::memory_order_acquire);
  make_baseband_graph(1);
  restart_narrowband();
  s->restart_time = hires_seconds();
  s->restart_blocks = rx_input_blocks_total.load(std::memory_order_relaxed);
  s->late_reported = false;
  s->restarts_seen = narrowband_restarts.load(std::memory_order_relaxed);
}

void restart_narrowband()
{
  timf1_fill_seconds();
  float t3 = timf3_sampling_speed > 0 ? timf3_sampling_speed : 1;
  float fft3_span = float(fft3_size) / t3;
  float d = float(genparm.output_delay_margin) * 0.001f - 0.05f + fft3_span;
  float e = d - timf1_delay + 0.5f * fft3_span + 0.1f;
  bool afc = genparm.enable_afc_spur_decode != 0;
  if (afc) {
    // Every channel searches afresh, with the delay the AFC graph sets.
    restart_afc_channels();
    afc_delay = ag.delay;
  }
  if (!second_fft_on()) {
    d += float(fft1_size) / timf1_sampling_speed;
    float t = fft1_transform_time;
    int k = int(e / t) + (t > 0.25f ? 1 : 0);
    if (afc) {
      k += afc_delay;
      d += t * float(afc_delay);
    }
    int back = std::max(0, std::min({k, fft1_stored - 3, fft1_filled.load(std::memory_order_relaxed)}));
    // Counted back from the newest published transform: the one being
    // written is not the mixer's yet.
    int no = (fft1_stored + fft1_newest_no.load(std::memory_order_acquire) - back) & fft1_no_mask;
    fft1_read_no.store(no, std::memory_order_relaxed);
    fft1_afc_no.store(no, std::memory_order_relaxed);
    fft1_read_pos.store(no * fft1_step, std::memory_order_release);
  } else {
    timf2_fill_seconds();
    screen_request[redraw_hires_scale].fetch_add(1, std::memory_order_relaxed);
    d += float(fft2_size) / timf1_sampling_speed;
    float t = fft2_transform_time;
    int k = int(e / t) + (t > 0.25f ? 1 : 0);
    if (afc) {
      k += afc_delay;
      d += t * float(afc_delay);
    }
    int back = std::max(0, std::min({k, fft2_stored - 3, fft2_valid_count.load(std::memory_order_relaxed)}));
    int no = (fft2_stored + fft2_newest_no.load(std::memory_order_acquire) - back) & fft2_no_mask;
    fft2_read_no.store(no, std::memory_order_relaxed);
    fft2_afc_no.store(no, std::memory_order_relaxed);
    rebuild_hires_average();
  }
  output_delay_goal.store(d, std::memory_order_relaxed);
  timf3_read_pos.store(0, std::memory_order_relaxed);
  timf3_write_pos.store(timf3_step, std::memory_order_relaxed);
  bg_scope_pos.store(0, std::memory_order_relaxed);
  bb_fir_pos = 0;
  baseband_net_write_pos.store(0, std::memory_order_relaxed);
  baseband_net_read_pos.store(0, std::memory_order_relaxed);
  if (timf3 != nullptr) {
    int channels = std::clamp(int(genparm.first_mixer_no_of_channels), 1, max_mix1_channels);
    for (int ch = 0; ch < channels; ch++)
      for (int i = 0; i < timf3_step && i < timf3_size; i++) timf3[int64_t(ch) * timf3_size + i] = 0.0f;
  }
  float ratio =
      baseband_sampling_speed > 0 ? float(genparm.output_sampling_speed) / baseband_sampling_speed : 0;
  output_ratio.store(ratio, std::memory_order_relaxed);
  output_ratio_next.store(ratio, std::memory_order_relaxed);
  reset_coherent_processing();
}

// Seconds of input received since the restart. Input that has stopped
// (a recording at its end, a sender gone) never makes the output late.
static double input_seconds_since(const ndsp_state* s)
{
  if (ui.rx_ad_speed <= 0) return 0;
  int blocks = rx_input_blocks_total.load(std::memory_order_relaxed) - s->restart_blocks;
  return double(blocks) * double(snd[RXAD].block_frames) / double(ui.rx_ad_speed);
}

// Releases RxDA once a fresh input block has arrived.
static void release_rx_output()
{
  yield_cpu();
  if (!fft1_network_input()) {
    set_thread_status(THREAD_NDSP, THRSTAT_WAIT_13);
    int from = timf1_ready_pos.load(std::memory_order_acquire);
    while (timf1_ready_pos.load(std::memory_order_acquire) == from) {
      if (!thread_may_run(THREAD_NDSP)) {
        set_thread_status(THREAD_NDSP, THRSTAT_RUNNING);
        return;
      }
      sleep_microseconds(1000);
    }
    set_thread_status(THREAD_NDSP, THRSTAT_RUNNING);
  }
  if (meter_graph_open.load(std::memory_order_relaxed))
    screen_request[redraw_meter_scale].fetch_add(1, std::memory_order_relaxed);
  statistics_reset_count.fetch_add(1, std::memory_order_relaxed);
  if (network_input()) report_frequency();
  screen_request[redraw_whole_baseband_waterfall].fetch_add(3, std::memory_order_relaxed);
  narrowband_state.store(0, std::memory_order_relaxed);
  uint8_t expect = THRCMD_RXDA_PARK;
  thread_command[THREAD_RXDA].compare_exchange_strong(expect, THRCMD_RUN);
  post_semaphore(SEM_RXDA_START);
}

static void output_start_control(ndsp_state* s)
{
  yield_cpu();
  compute_buffer_delays();
  float excess = total_delay.load(std::memory_order_relaxed) -
                 output_delay_goal.load(std::memory_order_relaxed) - da_delay;
  bool fast = fast_processing.load(std::memory_order_relaxed) != 0;
  int st = narrowband_state.load(std::memory_order_relaxed);
  if (st == 3 && !fast) {
    if (excess > 0.01f) narrowband_state.store(2, std::memory_order_relaxed);
    return;
  }
  // Reported once; processing goes on with the state's own step.
  if (!s->late_reported &&
      input_seconds_since(s) > 2.0 * output_delay_goal.load(std::memory_order_relaxed) + 3.0) {
    s->late_reported = true;
    tvkerr(1058);
  }
  if (st == 2) {
    float y = excess * baseband_sampling_speed;
    if (y <= 4) {
      narrowband_state.store(1, std::memory_order_relaxed);
      return;
    }
    int k = int(y);
    float count = baseband_sample_count.load(std::memory_order_relaxed);
    int skip;
    if (float(k) <= count - 1) {
      skip = k - 1;
      narrowband_state.store(1, std::memory_order_relaxed);
    } else {
      skip = int(count) - 1;
    }
    if (skip > 0)
      baseband_read_pos.store((baseband_read_pos.load(std::memory_order_relaxed) + skip) & baseband_mask,
                              std::memory_order_release);
    return;
  }
  if (st == 1 || st == 3) release_rx_output();
}

static void ndsp_housekeeping(ndsp_state* s)
{
  switch (s->housekeeping) {
    case 0:
      if (moon_window_full.load(std::memory_order_relaxed)) {
        double now = hires_seconds();
        if (now - moon_update_time > 3.0) {
          moon_update_time = now;
          screen_request[redraw_moon_position].fetch_add(1, std::memory_order_relaxed);
        }
      }
      break;
    case 1:
      if (receive_block_handle != nullptr) memcheck(198, receive_block_table, receive_block_handle);
      if (baseband_block.handle != nullptr) memcheck(298, baseband_block.table, baseband_block.handle);
      break;
    case 2:
      if (afc_block.handle != nullptr) memcheck(398, afc_block.table, afc_block.handle);
      if (fft3_block.handle != nullptr) memcheck(498, fft3_block.table, fft3_block.handle);
      if (blanker_block.handle != nullptr) memcheck(598, blanker_block.table, blanker_block.handle);
      break;
    case 3:
      if (hires_block.handle != nullptr) memcheck(598, hires_block.table, hires_block.handle);
      if (parport_usable.load(std::memory_order_relaxed)) (void)port_read_byte(ui.parport);
      break;
    default: break;
  }
  s->housekeeping = (s->housekeeping + 1) % 5;
}

static bool restart_due(const ndsp_state* s)
{
  return narrowband_restarts.load(std::memory_order_relaxed) != s->restarts_seen;
}

// The Up and Down keys' filter change, made between blocks as a marker
// drag makes it, with the screen thread paused. A new decimation
// reallocates the baseband block (RxDA parked first) and raises a
// restart, which runs before the next block. With no signal selected
// nothing is filtered (and RxDA may not be parked yet): the request waits
// for the restart that a signal brings, which makes the filter from bg.
static void serve_filter_change(ndsp_state* s)
{
  if (narrowband_state.load(std::memory_order_relaxed) == -1) return;
  int r = filter_change_requests.load(std::memory_order_acquire);
  if (r == s->filter_changes_seen) return;
  s->filter_changes_seen = r;
  pause_screen_thread();
  make_baseband_filter();
  resume_thread(THREAD_SCRE);
}

// Between blocks: a filter change unless a restart (which rebuilds the
// filter anyway) is due, then the restart.
static void serve_requests(ndsp_state* s)
{
  if (!restart_due(s)) serve_filter_change(s);
  if (restart_due(s)) narrowband_restart(s);
}

static void baseband_step()
{
  baseband_process();
  if (narrowband_state.load(std::memory_order_relaxed) == 0) {
    if (genparm.enable_morse_decoding) cw_decode_step();
    if (kill_flag.load(std::memory_order_relaxed)) return;
    if (coherent_scope_flags.load(std::memory_order_relaxed) != 0)
      screen_request[redraw_coherent_scope].fetch_add(1, std::memory_order_relaxed);
  }
}

// Ndsp's work loop. It ends at once when the command is no longer 2 or
// kill_flag is set, before any further step.
static void ndsp_work(ndsp_state* s)
{
  for (;;) {
    if (!thread_may_run(THREAD_NDSP)) return;
    serve_requests(s);
    if (!thread_may_run(THREAD_NDSP)) return;
    int flags = mixer_step();
    if (fft3_can_run()) fft3_transform_and_power();
    fft3_overload_check(s);
    if (baseband_can_run()) {
      serve_requests(s);
      if (!thread_may_run(THREAD_NDSP)) return;
      if (baseband_can_run()) baseband_step();
    }
    if (narrowband_state.load(std::memory_order_relaxed) > 0) {
      output_start_control(s);
      if (!thread_may_run(THREAD_NDSP)) return;
    }
    // Drain the later stages first, so that the baseband fills early.
    for (;;) {
      if (!thread_may_run(THREAD_NDSP)) return;
      // A filter or mode change made during a long drain is taken at once.
      if (!restart_due(s)) serve_filter_change(s);
      if (restart_due(s)) break;
      if (baseband_can_run()) {
        yield_cpu();
        baseband_step();
        continue;
      }
      if (fft3_can_run()) {
        yield_cpu();
        fft3_transform_and_power();
        fft3_overload_check(s);
        if (baseband_can_run()) baseband_step();
        continue;
      }
      break;
    }
    if (restart_due(s)) continue;
    if (flags == 0) return;
    if (narrowband_state.load(std::memory_order_relaxed) == 0) {
      if (flags & 2)
        sleep_microseconds(5000);
      else
        yield_cpu();
    }
  }
}

void narrow_dsp_loop()
{
  const int n = THREAD_NDSP;
  narrowband_state.store(-1, std::memory_order_relaxed);
  narrowband_restarts.store(0, std::memory_order_relaxed);
  ndsp_state s{};
  s.filter_changes_seen = filter_change_requests.load(std::memory_order_acquire);
  moon_update_time = hires_seconds();
  if (wait_for_screen_thread(n)) {
    set_thread_status(n, THRSTAT_RUNNING);
    while (next_pass(n, hold_while_paused)) {
      ndsp_housekeeping(&s);
      wait_wake_semaphore(n, SEM_NARROW);
      if (!thread_may_run(n)) continue;
      poll_mouse_press(n);
      ndsp_work(&s);
    }
  }
  end_thread(n);
}

// The main menu and run control. The menu thread is the only controller of
// a run's threads: it alone launches, stops and joins them, opens and
// closes the run semaphores and frees the run's memory, always after the
// threads that use it have returned.
#include "conductor/main_menu.h"

#include "frame/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "calibration/calibration_setup.h"
#include "calibration/correction_loading.h"
#include "conductor/command_thread.h"
#include "conductor/startup.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/moon_window.h"
#include "graphs/screen_requests.h"
#include "graphs/station_info.h"
#include "graphs/txtest_graph.h"
#include "graphs/wide_graph.h"
#include "interference/afc_graph.h"
#include "interference/blanker_afc_setup.h"
#include "io/converter_units.h"
#include "io/file_playback.h"
#include "io/network_control.h"
#include "io/network_setup.h"
#include "io/portaudio_out.h"
#include "io/raw_file.h"
#include "io/raw_to_wav.h"
#include "io/recording_lists.h"
#include "io/soundcard_setup.h"
#include "io/wave_audio.h"
#include "morse/coherent_setup.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_core.h"
#include "tx/tx_setup.h"

static const char menu_version[] = "Tarvik-03.11";

// ---- trace ------------------------------------------------------------------

std::atomic<int> run_trace_enabled{0};
static std::mutex trace_lock;
static std::string trace_text;
static FILE* trace_file = nullptr;

void run_trace(const char* text)
{
  if (trace_file == nullptr && run_trace_enabled.load(std::memory_order_relaxed) == 0) return;
  trace_lock.lock();
  if (run_trace_enabled.load(std::memory_order_relaxed) != 0) {
    trace_text += text;
    trace_text += '\n';
  }
  if (trace_file != nullptr) {
    fprintf(trace_file, "%s\n", text);
    fflush(trace_file);
  }
  trace_lock.unlock();
}

void take_run_trace(char* out, int size)
{
  if (size <= 0) return;
  trace_lock.lock();
  snprintf(out, size_t(size), "%s", trace_text.c_str());
  trace_text.clear();
  trace_lock.unlock();
}

static void open_trace_file()
{
  const char* name = getenv("TARVIK_RUN_TRACE");
  if (name != nullptr && name[0] != 0 && trace_file == nullptr) trace_file = fopen(name, "a");
}

static void trace_thread(const char* what, int n)
{
  char line[32];
  snprintf(line, sizeof line, "%s %s", what, thread_table[n].name);
  run_trace(line);
}

// ---- small helpers ------------------------------------------------------------

static bool network_input() { return (ui.network_flag & network_input_bits) != 0; }
static bool newcomer() { return ui.newcomer_mode != 0; }

static void wait_any_key() { await_keyboard(); }

// ---- thread control of a run ----------------------------------------------------

// Threads launched in this run and not yet stopped.
static bool launched[thread_count];

static void launch(int n)
{
  if (n < 0 || n >= thread_count) return;
  trace_thread("launch", n);
  launched[n] = true;
  launch_worker_thread(n);
}

static void stop(int n)
{
  if (n < 0 || n >= thread_count || !launched[n]) return;
  launched[n] = false;
  // A thread whose launch failed, or that the close-down released, has
  // no command left to stop.
  if (thread_command_of(n) == THRCMD_IDLE) return;
  trace_thread("stop", n);
  stop_thread(n);
}

// The awaited status, or any later one of 4, 7, 11, 12.
static bool status_reached(int n, uint8_t wanted)
{
  uint8_t s = thread_status_of(n);
  if (s == wanted) return true;
  return s > wanted &&
         (s == THRSTAT_PAUSED || s == THRSTAT_SEM_WAIT || s == THRSTAT_WAIT_11 || s == THRSTAT_RETURNED);
}

// Polls in steps of step_us; false when kill_flag ended the wait.
static bool wait_status(int n, uint8_t wanted, int step_us)
{
  while (!status_reached(n, wanted)) {
    if (kill_requested()) return false;
    sleep_microseconds(step_us);
  }
  return !kill_requested();
}

// Cmds ends by itself (key X); the wait also ends on kill_flag, in which
// case the thread is left to the close-down. True when it was joined.
static bool join_command_thread()
{
  if (!launched[THREAD_CMDS]) return !kill_requested();
  while (thread_status_of(THREAD_CMDS) != THRSTAT_RETURNED && thread_status_of(THREAD_CMDS) != THRSTAT_IDLE) {
    if (kill_requested()) return false;
    sleep_microseconds(10000);
  }
  if (kill_requested()) return false;
  join_worker_thread(THREAD_CMDS);
  // Joined: nothing of this thread is left to stop.
  set_thread_command(THREAD_CMDS, THRCMD_IDLE);
  launched[THREAD_CMDS] = false;
  trace_thread("join", THREAD_CMDS);
  return true;
}

// ---- run monitor ------------------------------------------------------------------

// Per-thread processor-time references: they start at zero with the
// program and survive from run to run. The last reading of each thread is
// kept for the time after it has returned.
static double thread_cpu_reference[thread_count];
static double thread_cpu_last[thread_count];

struct load_references {
  double process_cpu;
  double time;
  int reset_seen;
};

static void start_load_references(load_references* r)
{
  double cpu, elapsed;
  process_cpu_time(&cpu, &elapsed);
  r->process_cpu = cpu;
  r->time = hires_seconds();
  r->reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
}

static void load_update(load_references* r)
{
  run_trace("load");
  double now = hires_seconds();
  double elapsed = now - r->time;
  bool restart = statistics_reset_count.load(std::memory_order_relaxed) != r->reset_seen;
  for (int n = 0; n < thread_count; n++) {
    if (thread_command_of(n) == THRCMD_IDLE) continue;
    double c = thread_cpu_time(n);
    if (c > 0)
      thread_cpu_last[n] = c;
    else
      c = thread_cpu_last[n];
    float load = elapsed > 0 ? float((c - thread_cpu_reference[n]) * 100.0 / elapsed) : 0.0f;
    thread_cpu_load[n].store(load, std::memory_order_relaxed);
    if (restart) thread_cpu_reference[n] = c;
  }
  double cpu, all;
  process_cpu_time(&cpu, &all);
  double span = elapsed * double(cpu_count > 0 ? cpu_count : 1);
  double p = span > 0 ? (cpu - r->process_cpu) * 100.0 / span : 0.0;
  if (!(p > 0)) p = 0;
  process_cpu_load.store(float(p), std::memory_order_relaxed);
  if (restart) {
    r->process_cpu = cpu;
    r->time = now;
    r->reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  }
  cpu_load_request.fetch_add(1, std::memory_order_relaxed);
  post_semaphore(SEM_SCREEN);
}

static void show_no_input(int pass)
{
  char text[32];
  snprintf(text, sizeof text, "No input %d", pass);
  show_text_at_cell(0, text_grid.last_row, text);
  screen_flush();
  run_trace(text);
}

// The input block rate r gives the sleep t (half a block period, at least
// 50 ms) and n, about one second of blocks. A rate of 0 or less (a damaged
// setting) would divide by zero: 50 ms and one block then.
static void monitor_timing(int* t_us, int* n_blocks)
{
  // An input thread may set the rate when its device opens, while the
  // monitor starts.
  float r = std::atomic_ref<float>(snd[RXAD].interrupt_rate).load(std::memory_order_relaxed);
  if (!(r > 0)) {
    *t_us = 50000;
    *n_blocks = 1;
    return;
  }
  double t = 500000.0 / double(r);
  if (t < 50000) t = 50000;
  if (t > 2000000) t = 2000000;
  *t_us = int(t);
  double n = double(r) + 1;
  *n_blocks = n > 1e6 ? 1000000 : int(n);
}

// The monitors watch Cmds from its first status on.
static void wait_command_thread_started()
{
  while (thread_status_of(THREAD_CMDS) == THRSTAT_CREATED && !kill_requested()) sleep_microseconds(3000);
}

static bool run_goes_on(int input)
{
  return !kill_requested() && thread_status_of(THREAD_CMDS) == THRSTAT_RUNNING &&
         thread_status_of(input) != THRSTAT_RETURNED;
}

static void receive_monitor()
{
  monitor_running.store(1);
  sleep_microseconds(50000);
  screen_flush();
  run_started.store(1);
  input_block_count.store(0);
  int t, n;
  monitor_timing(&t, &n);
  load_references refs;
  start_load_references(&refs);
  int input = input_thread_index.load();
  wait_command_thread_started();
  int remaining = n;
  int pass = 0;
  while (run_goes_on(input)) {
    bool force = false;
    int before = input_block_count.load(std::memory_order_relaxed);
    for (int i = 0; i < 60; i++) {
      sleep_microseconds(t);
      if (kill_requested() || input_block_count.load(std::memory_order_relaxed) != before) break;
      if (statistics_reset_count.load(std::memory_order_relaxed) != refs.reset_seen) {
        force = true;
        break;
      }
      // The run has ended: no need to sleep out the stall period.
      if (!run_goes_on(input)) break;
    }
    if (kill_requested()) return;
    int fresh = input_block_count.load(std::memory_order_relaxed) - before;
    pass = pass >= 9999 ? 1 : pass + 1;
    if (!force) {
      bool held = file_input_state.load() > 1 && playback_paused.load() != 0;
      if (fresh == 0 && before > 0 && !held && run_goes_on(input)) {
        show_no_input(pass);
        force = true;
      }
      remaining -= fresh;
      if (remaining <= 0) force = true;
    }
    if (force) {
      load_update(&refs);
      remaining = n;
    }
  }
}

static void radar_monitor()
{
  // The SR14 and Pers threads set the rate when their device starts.
  float r = std::atomic_ref<float>(snd[RXAD].interrupt_rate).load(std::memory_order_relaxed);
  int t = r > 0 ? int(2000000.0 / double(r) > 2000000 ? 2000000 : 2000000.0 / double(r)) + 50000 : 50000;
  int pass = 0;
  wait_command_thread_started();
  while (!kill_requested() && thread_status_of(THREAD_CMDS) == THRSTAT_RUNNING) {
    int before = input_block_count.load(std::memory_order_relaxed);
    for (int i = 0; i < 30; i++) {
      sleep_microseconds(t);
      if (kill_requested() || input_block_count.load(std::memory_order_relaxed) != before) break;
      if (thread_status_of(THREAD_CMDS) != THRSTAT_RUNNING) break;
    }
    if (kill_requested()) return;
    pass = pass >= 9999 ? 1 : pass + 1;
    if (input_block_count.load(std::memory_order_relaxed) == before && before > 0 &&
        thread_status_of(THREAD_CMDS) == THRSTAT_RUNNING)
      show_no_input(pass);
  }
  // One more block may still be on its way.
  int before = input_block_count.load(std::memory_order_relaxed);
  for (int i = 0; i < 30 && !kill_requested(); i++) {
    if (input_block_count.load(std::memory_order_relaxed) != before) break;
    sleep_microseconds(t);
  }
}

// ---- run families -----------------------------------------------------------------

// How a family ended: exit path (kill_flag), or on to the end of the run
// (after_run).
enum family_result { family_exit, family_done };

// After a set-up call: -1 exit path, 1 the set-up ends, 0 go on.
static int setup_check()
{
  if (kill_requested()) return -1;
  return mode_end_code.load() != 0 ? 1 : 0;
}
static family_result ended_by(int check) { return check < 0 ? family_exit : family_done; }

#define SETUP_STEP(call)                             \
  do {                                               \
    call;                                            \
    if (int c_ = setup_check()) return ended_by(c_); \
  } while (0)

static bool second_fft_on() { return genparm.enable_second_fft != 0; }
static bool afc_on() { return genparm.enable_afc_spur_decode != 0; }
static bool two_rf_channels() { return ui.rx_rf_channels == 2; }

// A sizing that failed never starts the run, and the user sees why: a
// refused mixer opens the parameter screens, a refusal of the network
// settings shows its reason here and goes back to the main menu. Error
// 1002 shows its own text.
static void refuse_failed_sizing(int result)
{
  report_receive_sizes_failure();
  if (kill_requested() || mode_end_code.load() != 0) return;
  if (result == receive_sizes_network_refused && receive_sizes_message[0] != 0) {
    screen_clear();
    set_text_color(14);
    show_text_at_cell(3, 10, receive_sizes_message);
    run_trace(receive_sizes_message);
    set_text_color(7);
    show_text_at_cell(5, 13, "Press any key");
    wait_any_key();
    if (kill_requested()) return;
  }
  mode_end_code.store(1);
}

static void size_and_allocate()
{
  if (int r = compute_receive_sizes(); r != receive_sizes_done) {
    refuse_failed_sizing(r);
    return;
  }
  if (kill_requested()) return;
  allocate_receive_buffers(1);
}

// The TX window and a second read of the processor file with the number it
// loaded; a file that then fails is read again with the number from
// before.
static family_result open_tx_side(int remembered_proc)
{
  if (!run_tx_enabled.load()) return family_done;
  open_tx_window();
  if (kill_requested()) return family_exit;
  if (read_tx_processor_file() == 0) {
    tg.ssbproc_no = remembered_proc;
    if (read_tx_processor_file() == 0) run_tx_enabled.store(0);
  }
  return kill_requested() ? family_exit : family_done;
}

static void stop_tx_side()
{
  if (!run_tx_enabled.load()) return;
  stop(THREAD_TXAD);
  stop(THREAD_TXDA);
  release_tx_resources();
}

// Inside a set-up helper: stop at the first step that ends the set-up and
// leave the outcome to the caller's SETUP_STEP.
#define SETUP_SUBSTEP(call)    \
  do {                         \
    call;                      \
    if (setup_check()) return; \
  } while (0)

// The frequency window's set-up and the wide-band graphs, the same for
// the receive modes and radar; the window itself opens after their own graph.
static void init_wide_band_graphs(bool from_input)
{
  if (!from_input) SETUP_SUBSTEP(init_freq_window());
  SETUP_SUBSTEP(apply_spectrum_direction());
  SETUP_SUBSTEP(init_wide_graph());
  if (second_fft_on()) {
    SETUP_SUBSTEP(init_blanker());
    SETUP_SUBSTEP(init_hires_graph());
  }
  if (afc_on())
    SETUP_SUBSTEP(init_afc());
  else
    ag.mode = 0;  // the arrow keys step the signal again
  if (two_rf_channels()) SETUP_SUBSTEP(init_pol_graph());
}

// bfo_mode of the receive modes A..G: 0 for FM and AM, which run their own
// detector.
static const int receive_bfo_mode[mode_qrss + 1] = {1, 1, 1, 1, 0, 0, 1};

static family_result receive_family(int remembered_proc)
{
  int m = mode_index.load();
  bfo_mode.store(receive_bfo_mode[m]);
  mode_title_hook(mode_names[m]);
  cpu_load_request.store(0);
  process_cpu_load.store(-1.0f);
  run_state.store(0);
  if (ui.network_flag != 0) {
    SETUP_STEP(init_network());
    if ((ui.network_flag & (network_timf2_send | network_fft2_send)) != 0 && !second_fft_on()) {
      tvkerr(1281);
      return family_exit;
    }
  } else {
    SETUP_STEP(size_and_allocate());
  }
  bool from_input = frequency_from_input.load() != 0;
  SETUP_STEP(init_wide_band_graphs(from_input));
  SETUP_STEP(init_baseband_graph());
  SETUP_STEP(init_coherent_graph());
  if (!newcomer() && own_info_state.load() != 0) SETUP_STEP(init_moon_window());
  if (!from_input) SETUP_STEP(open_freq_window());
  if (open_tx_side(remembered_proc) == family_exit) return family_exit;
  SETUP_STEP(run_start_hook());
  SETUP_STEP(show_memory_usage());
  SETUP_STEP(create_run_semaphores());
  SETUP_STEP(start_or_stop_portaudio());

  // RxDA first, with its start handshake.
  launch(THREAD_RXDA);
  if (!wait_status(THREAD_RXDA, THRSTAT_RUNNING, 3000)) return family_exit;
  thread_command[THREAD_RXDA].store(THRCMD_PAUSE);
  int steps = 0;
  while (!status_reached(THREAD_RXDA, THRSTAT_PAUSED)) {
    if (kill_requested()) return family_exit;
    if (++steps > 501) {
      tvkerr(1167);
      return family_exit;
    }
    sleep_microseconds(10000);
  }
  thread_command[THREAD_RXDA].store(THRCMD_RXDA_PARK);
  launch(THREAD_CMDS);
  launch(THREAD_NDSP);
  launch(THREAD_WDSP);
  launch(THREAD_SCRE);
  bool serv = (ui.network_flag & network_send_bits) != 0;
  if (serv) launch(THREAD_SERV);
  if (kill_requested()) return family_exit;
  // Any one of them will do: Wdsp's status 2 lasts only until its first
  // wait, and the others may already be past theirs.
  for (;;) {
    if (kill_requested()) return family_exit;
    if (thread_status_of(THREAD_RXDA) == THRSTAT_WAIT_11 ||
        thread_status_of(THREAD_CMDS) == THRSTAT_RUNNING ||
        thread_status_of(THREAD_NDSP) == THRSTAT_SEM_WAIT ||
        thread_status_of(THREAD_WDSP) == THRSTAT_RUNNING || thread_status_of(THREAD_CMDS) == THRSTAT_RETURNED)
      break;
    sleep_microseconds(3000);
  }
  for (std::atomic<int>& c : development_counters) c.store(0);
  if (run_tx_enabled.load()) {
    if (m == mode_ssb)
      init_ssb_transmit();
    else if (m != mode_fm && m != mode_am)
      init_cw_transmit();
    if (kill_requested()) return family_exit;
    tx_output_start_hook();
    launch(THREAD_TXDA);
    if (!wait_status(THREAD_TXDA, THRSTAT_RUNNING, 3000)) return family_exit;
    screen_flush();
    launch(THREAD_TXAD);
    if (!wait_status(THREAD_TXAD, THRSTAT_RUNNING, 3000)) return family_exit;
  }
  screen_flush();
  int input = input_thread_index.load();
  launch(input);
  yield_cpu();
  receive_monitor();
  if (kill_requested()) return family_exit;

  if (!join_command_thread()) return family_exit;
  stop_tx_side();
  if (kill_requested()) return family_exit;
  stop(THREAD_RXDA);
  stop(input);
  stop(THREAD_SCRE);
  stop(THREAD_NDSP);
  if (serv) stop(THREAD_SERV);
  output_stopped_hook();
  stop(THREAD_WDSP);
  if (kill_requested()) return family_exit;
  close_run_semaphores();
  return family_done;
}

static family_result radar_family(int remembered_proc)
{
  bfo_mode.store(1);
  run_state.store(0);
  if (read_tx_processor_file() == 0) run_tx_enabled.store(0);
  if (kill_requested()) return family_exit;
  SETUP_STEP(size_and_allocate());
  bool from_input = frequency_from_input.load() != 0;
  SETUP_STEP(init_wide_band_graphs(from_input));
  SETUP_STEP(init_radar_graph());
  if (!from_input) SETUP_STEP(open_freq_window());
  if (open_tx_side(remembered_proc) == family_exit) return family_exit;
  SETUP_STEP(run_start_hook());
  SETUP_STEP(show_memory_usage());
  // The A/D margin line needs the peaks, which the input path keeps only
  // while the margins are on; in RADAR the margins screen stays undrawn.
  show_margins.store(1);
  SETUP_STEP(create_run_semaphores());

  int input = input_thread_index.load();
  launch(input);
  launch(THREAD_CMDS);
  launch(THREAD_RADR);
  launch(THREAD_WDSP);
  launch(THREAD_SCRE);
  bool serv = (ui.network_flag & network_send_bits) != 0;
  if (serv) launch(THREAD_SERV);
  if (run_tx_enabled.load()) {
    init_cw_transmit();
    if (kill_requested()) return family_exit;
    launch(THREAD_TXAD);
    launch(THREAD_TXDA);
    tx_output_start_hook();
  }
  monitor_running.store(1);
  sleep_microseconds(50000);
  screen_flush();
  sleep_microseconds(50000);
  run_started.store(1);
  input_block_count.store(0);
  if (file_input_state.load() <= 1) radar_monitor();
  if (kill_requested()) return family_exit;
  if (!join_command_thread()) return family_exit;
  stop_tx_side();
  stop(input);
  stop(THREAD_SCRE);
  stop(THREAD_RADR);
  if (serv) stop(THREAD_SERV);
  output_stopped_hook();
  stop(THREAD_WDSP);
  if (kill_requested()) return family_exit;
  close_run_semaphores();
  return family_done;
}

static family_result txtest_family()
{
  run_state.store(1);
  if (ui.network_flag != 0 || file_input_state.load() > 1) {
    tvkerr(1158);
    return family_exit;
  }
  ui.rx_rf_channels = 1;
  genparm.enable_afc_spur_decode = 0;
  genparm.enable_second_fft = 0;
  ui.rx_input_mode &= ~2;
  ui.rx_ad_channels = (ui.rx_input_mode & 4) ? 2 : 1;
  SETUP_STEP(size_and_allocate());
  // The averages start from nothing, not from the allocation's fill.
  clear_txtest_history();
  SETUP_STEP(init_freq_window());
  SETUP_STEP(init_wide_graph());
  SETUP_STEP(open_freq_window());
  SETUP_STEP(run_start_hook());
  SETUP_STEP(show_memory_usage());
  set_text_color(7);
  narrowband_state.store(-1);
  show_margins.store(1);
  SETUP_STEP(create_run_semaphores());
  int input = input_thread_index.load();
  launch(input);
  launch(THREAD_CMDS);
  launch(THREAD_TXTE);
  launch(THREAD_WDSP);
  launch(THREAD_SCRE);
  monitor_running.store(1);
  screen_flush();
  run_started.store(1);
  if (!join_command_thread()) return family_exit;
  stop(input);
  stop(THREAD_WDSP);
  stop(THREAD_TXTE);
  stop(THREAD_SCRE);
  if (kill_requested()) return family_exit;
  close_run_semaphores();
  if (mode_end_code.load() != -6) return family_done;

  // Second phase: the time display of F4.
  run_state.store(2);
  free_receive_buffers();
  screen_clear();
  genparm.enable_second_fft = 1;
  genparm.first_backward_fft_version = 0;
  genparm.second_forward_fft_version = 0;
  genparm.first_fft_window = 2;
  genparm.second_fft_window = 2;
  genparm.enable_afc_spur_decode = 0;
  if (compute_receive_sizes() != receive_sizes_done) {
    // The reason is shown as the receive modes show it.
    report_receive_sizes_failure();
    if (!kill_requested() && mode_end_code.load() == -6) mode_end_code.store(1);
    return kill_requested() ? family_exit : family_done;
  }
  allocate_receive_buffers(1);
  if (kill_requested()) return family_exit;
  // The allocation keeps -6 while it succeeds.
  if (mode_end_code.load() != -6) return family_done;
  set_fft1_used_range();
  if (kill_requested()) return family_exit;
  genparm.enable_second_fft = 0;
  monitor_running.store(0);
  create_run_semaphores();
  launch(input);
  launch(THREAD_CMDS);
  launch(THREAD_POWT);
  launch(THREAD_WDSP);
  sleep_microseconds(50000);
  screen_flush();
  run_started.store(1);
  if (!join_command_thread()) return family_exit;
  stop(THREAD_POWT);
  stop(input);
  stop(THREAD_WDSP);
  if (kill_requested()) return family_exit;
  close_run_semaphores();
  flush_keyboard();
  return family_done;
}

static family_result soundcard_test_family()
{
  run_state.store(3);
  genparm.enable_second_fft = 0;
  SETUP_STEP(size_and_allocate());
  SETUP_STEP(create_run_semaphores());
  int input = input_thread_index.load();
  launch(input);
  launch(THREAD_CMDS);
  launch(THREAD_ADTE);
  sleep_microseconds(50000);
  screen_flush();
  run_started.store(1);
  if (!join_command_thread()) return family_exit;
  stop(input);
  stop(THREAD_ADTE);
  if (kill_requested()) return family_exit;
  close_run_semaphores();
  return family_done;
}

static family_result hardware_tune_family()
{
  run_state.store(7);
  genparm.enable_second_fft = 0;
  if (int r = compute_receive_sizes(); r != receive_sizes_done) {
    // The reason is shown before the menu returns, as for the receive modes.
    refuse_failed_sizing(r);
    return kill_requested() ? family_exit : family_done;
  }
  if (kill_requested()) return family_exit;
  screen_clear();
  if (!(ui.rx_input_mode & 4) || ui.rx_rf_channels == 1 || ui.rx_ad_speed != 96000) {
    set_text_color(14);
    show_text_at_cell(10, 10, "Incorrect soundcard settings");
    run_trace("Incorrect soundcard settings");
    show_text_at_cell(5, 12, "Set Two Rx channels I/Q data, 96 kHz and 32 bit.");
    set_text_color(7);
    show_text_at_cell(13, 14, "Press any key");
    wait_any_key();
    if (kill_requested()) return family_exit;
    mode_end_code.store(1);
    return family_done;
  }
  SETUP_STEP(allocate_receive_buffers(1));
  // At least one raw input block more than the frames need.
  int64_t frames = 2 * int64_t(fft1_size);
  if (frames < 9600) frames = 9600;
  int64_t bytes = frames * int64_t(snd[RXAD].framesize);
  if (timf1_blockbytes > 0) bytes = (bytes / timf1_blockbytes + 1) * timf1_blockbytes;
  tune_measure_bytes.store(bytes > INT32_MAX ? INT32_MAX : int(bytes));
  // Every installed and every flat I/Q table has 0 in bin 0 of
  // fft1_desired: the filter calibration is seen in correction_flags.
  bool uncalibrated = fft1_desired == nullptr || fft1_desired[0] > 0.99f || !(correction_flags.load() & 1);
  if (uncalibrated || iqcal_ram_state.load() == 1) {
    set_text_color(14);
    show_text_at_cell(3, 10, "Calibrate the RXKE (Read z_CALIBRATE.txt)");
    run_trace("Calibrate the RXKE (Read z_CALIBRATE.txt)");
    set_text_color(7);
    show_text_at_cell(5, 13, "Press any key");
    wait_any_key();
    return kill_requested() ? family_exit : family_done;
  }
  tvk_inkey.store(0);
  SETUP_STEP(create_run_semaphores());
  int input = input_thread_index.load();
  launch(input);
  launch(THREAD_TUNE);
  launch(THREAD_CMDS);
  sleep_microseconds(50000);
  screen_flush();
  run_started.store(1);
  if (!join_command_thread()) return family_exit;
  stop(input);
  stop(THREAD_TUNE);
  if (kill_requested()) return family_exit;
  close_run_semaphores();
  return family_done;
}

// ---- menu screens ---------------------------------------------------------------

struct mode_menu_entry {
  char key;
  bool newcomer;
};
static const mode_menu_entry mode_menu[mode_count] = {
    {'A', false}, {'B', true},  {'C', false}, {'D', true},  {'E', true},  {'F', true},
    {'G', false}, {'H', false}, {'I', false}, {'J', false}, {'K', false},
};

static const char* device_text()
{
  switch (ui.rx_ad_device_no) {
    case 10000: return "SDR-14";
    case 10001: return "SDR-IQ";
    case 10002: return "Perseus";
    default: return " ";
  }
}

static const char* network_input_text(int flag)
{
  switch (flag & network_input_bits) {
    case network_raw16_input: return "RAW16";
    case network_raw18_input: return "RAW18";
    case network_raw24_input: return "RAW24";
    case network_fft1_input: return "FFT1";
    case network_baseband_input: return "baseband";
    default: return "ERROR";
  }
}

// Draws the menu; returns the row of the "ESC=Quit program" line.
static int show_main_menu()
{
  mode_title_hook("");
  restore_user_parameters();
  screen_clear();
  set_text_color(12);
  bool net_in = network_input();
  bool nc = newcomer();
  char status[64] = "";
  const char* device = device_text();
  if (net_in) {
    snprintf(status, sizeof status, "NETWORK RX INPUT %s", network_input_text(ui.network_flag));
    device = " ";
  } else if (parport_usable.load()) {
    snprintf(status, sizeof status, "Parport %d:%d", ui.parport, ui.parport_read_pin);
  }
  char title[160];
  snprintf(title, sizeof title, "%s   %s    %s", menu_version, status, device);
  show_text_at_cell(14, 0, title);
  if ((ui.network_flag & network_send_bits) != 0) show_text_at_cell(0, 0, "NETSEND");
  screen_flush();
  int row0 = 2;
  if (nc) {
    set_text_color(14);
    show_text_at_cell(14, 1, "newcomer mode");
    row0 = 3;
  }
  set_text_color(7);
  int row = row0;
  for (int m = 0; m < mode_count; m++) {
    if (nc && !mode_menu[m].newcomer) continue;
    char line[64];
    snprintf(line, sizeof line, "%c=%s", mode_menu[m].key, mode_names[m]);
    show_text_at_cell(0, row++, line);
  }
  int right = row0;
  if (!net_in) {
    show_text_at_cell(30, right++, "1=Process first file named in 'adfile'");
    show_text_at_cell(30, right++, "2=Process first file named in 'adwav'");
    show_text_at_cell(30, right++, "3=Select file from 'adfile'");
    show_text_at_cell(30, right++, "4=Select file from 'adwav'");
    if (!nc) show_text_at_cell(30, right++, "5=File converter .raw to .wav");
  }
  if (!nc) {
    show_text_at_cell(30, right++, "R=Toggle network input");
    show_text_at_cell(30, right++, "T=Toggle network output");
  }
  set_text_color(3);
  row = (row > right ? row : right) + 1;
  static const char* const normal_commands[] = {"M=Init moon tracking and EME database",
                                                "N=Network set up",
                                                "S=Global parms set up",
                                                "U=A/D and D/A set up for RX",
                                                "V=TX mode set up",
                                                "W=Save current parameters in par_userint",
                                                "Z=Hardware interface test",
                                                "F1=Show keyboard commands",
                                                "F9=Emergency light",
                                                "ESC=Quit program"};
  static const char* const newcomer_commands[] = {"S=Global parms set up", "U=A/D and D/A set up for RX",
                                                  "W=Save current parameters in par_userint",
                                                  "F1=Show keyboard commands", "ESC=Quit program"};
  if (nc) {
    for (const char* c : newcomer_commands) show_text_at_cell(0, row++, c);
  } else {
    for (const char* c : normal_commands) {
      if (c[0] == 'Z' && net_in) continue;
      show_text_at_cell(0, row++, c);
    }
  }
  int esc_row = row - 1;
  if (parameters_not_saved.load() == 1) {
    set_text_color(15);
    show_text_at_cell(5, esc_row + 2, "PARAMETERS NOT SAVED Press W to save");
  }
  set_text_color(7);
  run_trace("menu main");
  return esc_row;
}

// Key W: saves "par_userint" and shows what was saved; returns the key
// that ended the display, which is then handled as a menu key (0 when the
// save failed or the program is ending).
static int save_and_show_user_parameters(int esc_row)
{
  if (!save_user_parameters()) return 0;
  set_text_color(15);
  fill_box(0, (esc_row + 2) * text_grid.line_height + 1, screen_width, text_grid.line_height, 0);
  show_text_at_cell(0, esc_row + 1, "User interface setup saved");
  for (int i = 0; i < ui_count - 1; i++) {
    int row = esc_row + 1 + i;
    if (row > text_grid.last_row) break;
    char line[80];
    snprintf(line, sizeof line, "%s [%d] ", ui_key_table[i], ui_item(i));
    show_text_at_cell(29, row, line);
  }
  set_text_color(7);
  await_processed_keyboard();
  if (kill_requested()) return 0;
  parameters_not_saved.store(0);
  return tvk_inkey.load();
}

// F8: the font and the codes of the keys, until the program ends.
static void show_font_screen()
{
  screen_clear();
  show_text_at_cell(0, 0, "Currently selected font (see fonts)");
  for (int r = 0; r < 16; r++) {
    for (int c = 0; c < 16; c++) {
      char cell[16];
      int code = 16 * r + c;
      // A code 0 would end the text before the bracket.
      snprintf(cell, sizeof cell, "%c[%2x]", code == 0 ? ' ' : char(code), unsigned(code));
      show_text_at_cell(8 * c, r + 2, cell);
    }
  }
  while (!kill_requested()) {
    await_keyboard();
    if (kill_requested()) return;
    clear_text_lines(22, 22);
    char line[48];
    int k = tvk_inkey.load();
    snprintf(line, sizeof line, "tvk_inkey=%d =0x%02x", k, unsigned(k));
    show_text_at_cell(0, 22, line);
  }
}

// The steps between the menus.
enum menu_step {
  step_main_menu,
  step_run_start,
  step_setup_entry,
  step_after_run,
  step_mode_menu,
  step_exit
};

// Before every main-menu key.
static void reset_before_key()
{
  recording_par_name[0] = 0;
  clear_playback_positions();
  calibration_sizing = 0;
  file_input_state.store(0);
  raw_recording_on.store(0);
  frequency_from_input.store(0);
  wav_iq = 0;
  wav_invert = 0;
  int input = THREAD_RXAD;
  if (ui.rx_ad_device_no == 10000 || ui.rx_ad_device_no == 10001) input = THREAD_SR14;
  if (ui.rx_ad_device_no == 10002) input = THREAD_PERS;
  input_thread_index.store(input);
  start_or_stop_portaudio();
  genparm_file_name[0] = 0;
  mode_end_code.store(0);
  wide_graph_state.store(-1);
}

static void parameters_changed()
{
  save_user_parameters_copy();
  parameters_not_saved.store(1);
}

static void run_soundcard_setup()
{
  run_trace("setup soundcard");
  setup_soundcard();
  if (kill_requested()) return;
  parameters_changed();
}

static bool mode_shown(int m) { return !newcomer() || mode_menu[m].newcomer; }

// Handles one main-menu key; returns the next step. *pending gets a key
// that must be handled next without showing the menu.
static menu_step main_menu_key(int key, int esc_row, int* pending)
{
  bool nc = newcomer();
  bool net_in = network_input();
  if (key >= 'A' && key <= 'K') {
    int m = key - 'A';
    if (!mode_shown(m)) return step_main_menu;
    mode_index.store(m);
    if ((ui.rx_input_mode < 0 && !net_in) || ui.rx_max_da_channels == 0) {
      run_soundcard_setup();
      return step_main_menu;
    }
    return step_run_start;
  }
  switch (key) {
    case '1':
    case '2':
    case '3':
    case '4': {
      if (net_in) return step_main_menu;
      if (ui.rx_da_device_no == -1) {
        run_soundcard_setup();
        return step_main_menu;
      }
      wav_input = (key == '2' || key == '4') ? 1 : 0;
      input_thread_index.store(THREAD_RXFI);
      int how = (key == '1' || key == '2') ? 0 : 2;
      if (open_input_recording(how) != 0) return step_main_menu;
      return step_run_start;
    }
    case '5':
      if (nc) break;
      wav_input = 0;
      raw_to_wav_converter();
      break;
    case 'M':
      if (!nc) own_info_setup();
      break;
    case 'N':
    case 'R':
    case 'T': {
      if (nc) break;
      int mask = key == 'N' ? 0 : key == 'R' ? int(0xffff0000u) : 0x0000ffff;
      toggle_network_streams(mask);
      if (kill_requested()) break;
      parameters_changed();
      break;
    }
    case 'S':
      setup_user_parameters(1);
      if (kill_requested()) break;
      parameters_changed();
      break;
    case 'U': run_soundcard_setup(); break;
    case 'V':
      if (nc) break;
      tx_setup_menu();
      if (kill_requested()) break;
      parameters_changed();
      break;
    case 'W': *pending = save_and_show_user_parameters(esc_row); break;
    case 'Z':
      if (nc || net_in) break;
      parport_test_screen();
      break;
    case key_f1: show_help_text(1); break;
    case key_f8:
      if (!nc) show_font_screen();
      break;
    case key_f9:
      if (nc) break;
      fill_box(0, 0, screen_width, screen_height, 15);
      wait_any_key();
      break;
    default: break;
  }
  return step_main_menu;
}

// The start of a run: checks the output speed limits and reads the mode
// parameters; step_setup_entry when the run goes on.
static menu_step run_start()
{
  if (ui.rx_min_da_speed <= 999 || ui.rx_min_da_speed > ui.rx_max_da_speed) {
    screen_clear();
    show_text_at_cell(3, 3, "ERROR: illegal limits for Rx D/A speed");
    run_trace("ERROR: illegal limits for Rx D/A speed");
    show_text_at_cell(5, 5, "Press any key");
    wait_any_key();
    if (kill_requested()) return step_exit;
    run_soundcard_setup();
    return step_main_menu;
  }
  calibration_sizing = 0;
  genparm_file_name[0] = 0;
  reset_mouse();
  if (!network_input()) setup_mode_parameters(0);
  return kill_requested() ? step_exit : step_setup_entry;
}

// Whether the run just ended skips the end routine and the recording check.
static bool skip_run_end = false;

// The rest of the run: the family's set-up, threads and monitor.
static menu_step setup_entry()
{
  screen_clear();
  set_text_color(7);
  mode_end_code.store(0);
  monitor_running.store(0);
  run_started.store(0);
  coherent_scope_flags.store(0);
  int remembered_proc = tg.ssbproc_no;
  int tx = ui.tx_enable;
  if (file_input_state.load() > 1 || ui.tx_ad_device_no == -1 || ui.tx_da_device_no == -1) tx = 0;
  run_tx_enabled.store(tx);
  if (read_tx_processor_file() == 0) run_tx_enabled.store(0);
  if (kill_requested()) return step_exit;
  for (bool& l : launched) l = false;
  skip_run_end = false;
  int m = mode_index.load();
  if (m < 0 || m > mode_radar) {
    tvkerr(436);
    return step_after_run;
  }
  family_result r;
  if (receive_mode(m))
    r = receive_family(remembered_proc);
  else if (m == mode_txtest) {
    r = txtest_family();
    skip_run_end = true;
  } else if (m == mode_soundcard_test)
    r = soundcard_test_family();
  else if (m == mode_hardware_tune)
    r = hardware_tune_family();
  else
    r = radar_family(remembered_proc);
  if (r == family_exit || kill_requested()) return step_exit;
  return step_after_run;
}

// After a run: the end routine, and a recording being played is closed.
static menu_step after_run()
{
  if (!skip_run_end) {
    run_end_noop();
    int f = file_input_state.load();
    if (f == 2 || f == 4 || f == 8) {
      file_input_state.store(4);
      close_input_recording();
    }
  }
  skip_run_end = false;
  // Every thread of the run has stopped: the listener's port is free for
  // the next run.
  close_network_sockets();
  free_receive_buffers();
  if (kill_requested()) return step_exit;
  int code = mode_end_code.load();
  if (code == 1) return step_main_menu;
  if (code >= 2) {
    screen_clear();
    show_text_at_cell(5, 5, "Out of memory. Try less demanding parameters");
    run_trace("Out of memory. Try less demanding parameters");
    show_text_at_cell(5, 8, "Press any key");
    wait_any_key();
    if (kill_requested()) return step_exit;
    restore_user_parameters();
    setup_mode_parameters(1);
    return kill_requested() ? step_exit : step_setup_entry;
  }
  if (code == -4) {
    screen_clear();
    polarization_setup();
    if (kill_requested()) return step_exit;
    mode_end_code.store(0);
    return step_run_start;
  }
  if (code == -6) return step_run_start;
  if (code < 0) {
    restore_user_parameters();
    setup_mode_parameters(1);
    return kill_requested() ? step_exit : step_setup_entry;
  }
  return step_mode_menu;
}

// The mode menu of the mode just run.
static menu_step mode_menu_screen()
{
  // The trace tells whether the run just ended asked for oscilloscope
  // updates: they are asked only while the oscilloscope is switched on.
  if (screen_request[redraw_coherent_scope].load(std::memory_order_relaxed) != 0)
    run_trace("coherent scope asked");
  for (;;) {
    monitor_running.store(0);
    screen_clear();
    set_text_color(12);
    show_text_at_cell(25, 0, menu_version);
    if (file_input_state.load() != 0) {
      set_text_color(14);
      show_text_at_cell(40, 0, recording_name);
    }
    int m = mode_index.load();
    if (m < 0 || m >= mode_count) m = 0;
    set_text_color(15);
    char line[320];
    snprintf(line, sizeof line, "F1 = Info about the %s mode", mode_names[m]);
    show_text_at_cell(11, 2, line);
    snprintf(line, sizeof line, "B = Back to %s without change", mode_names[m]);
    show_text_at_cell(12, 3, line);
    show_text_at_cell(12, 4, "P = Change parameters");
    show_text_at_cell(12, 5, "C = Calibrate");
    bool two = two_rf_channels();
    if (two) show_text_at_cell(12, 6, "D = Select Pol. default");
    set_text_color(7);
    int row = two ? 8 : 7;
    snprintf(line, sizeof line, "Current parameters (file: %s)", genparm_file_name);
    show_text_at_cell(2, row, line);
    for (int i = 0; i < genparm_count - 1; i++) {
      int r = row + 1 + i;
      if (r > text_grid.last_row) break;
      snprintf(line, sizeof line, "%s [%d] ", genparm_key_table[i].key, int(genparm_item(i)));
      show_text_at_cell(2, r, line);
    }
    run_trace("menu mode");
    await_processed_keyboard();
    if (kill_requested()) return step_exit;
    int key = tvk_inkey.load();
    switch (key) {
      case 'B': return step_run_start;
      case 'P': setup_mode_parameters(1); return kill_requested() ? step_exit : step_setup_entry;
      case 'C':
        if (!network_input()) setup_mode_parameters(0);
        if (kill_requested()) return step_exit;
        calibration_menu();
        if (kill_requested()) return step_exit;
        mode_end_code.store(0);
        return step_after_run;
      case 'D':
        if (two) polarization_setup();
        if (kill_requested()) return step_exit;
        break;
      case key_f1:
        show_help_text(280 + m);
        if (kill_requested()) return step_exit;
        break;
      case 'X': return step_main_menu;
      default: break;
    }
  }
}

// Leaving the program: the close-down stops the threads after kill_flag
// is set; the run's memory is freed only once it has found every thread
// returned. If it gives up (some thread still runs) nothing is freed: the
// process is ending anyway.
static void exit_path()
{
  clear_mouse_area();
  double start = hires_seconds();
  // stop_all_threads gives up after 10 ms + 500 x 20 ms.
  while (threads_running.load() != 0 && hires_seconds() - start < 12.0) sleep_microseconds(10000);
  if (threads_running.load() == 0) free_receive_buffers();
  run_end_noop();
}

void main_menu()
{
  open_trace_file();
  own_info_state.store(0);
  read_own_info();
  save_user_parameters_copy();
  int pending = 0;
  menu_step step = kill_requested() ? step_exit : step_main_menu;
  while (step != step_exit) {
    switch (step) {
      case step_main_menu: {
        static int esc_row = 0;
        int key = pending;
        pending = 0;
        if (key == 0) {
          esc_row = show_main_menu();
          await_upper_keyboard();
          if (kill_requested()) {
            step = step_exit;
            break;
          }
          key = tvk_inkey.load();
        } else {
          key = key_to_upper(key);
        }
        reset_before_key();
        if (kill_requested()) {
          step = step_exit;
          break;
        }
        step = main_menu_key(key, esc_row, &pending);
        break;
      }
      case step_run_start: step = run_start(); break;
      case step_setup_entry: step = setup_entry(); break;
      case step_after_run: step = after_run(); break;
      case step_mode_menu: step = mode_menu_screen(); break;
      case step_exit: break;
    }
    if (kill_requested()) step = step_exit;
  }
  exit_path();
}

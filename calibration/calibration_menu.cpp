// The calibration menu of a mode: a receive chain with fixed first-FFT
// parameters, the calibration memory block that every calibration screen
// shares, the steps that fit the input and the threads of the chosen step.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/key_codes.h"
#include "frame/mouse.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/first_fft.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Runs one calibration step for the chosen mode. calibration_menu forces the first-FFT parameters,
// computes the receive sizes from them, allocates the receive buffers and then the calmem block,
// whose arrays are sized by fft1_size, and waits for a key. A threaded step creates the
// semaphores, launches its threads, waits in common_wait until the Cmds thread ends, stops the
// others and closes the semaphores. Only then is the block freed, followed by the receive buffers.
// After a kill request the steps return early, and the block is freed only when no thread is left
// running.
void* calmem_handle;
memalloc_entry calmem_table[26];

int16_t* cal_curve_store;
float* cal_fft1_table;
uint16_t* cal_fft1_permute;
float* cal_size_table;
uint16_t* cal_size_permute;
float* cal_window;
float* cal_work;
float* cal_time_function;
int32_t* iqcal_counts;
int32_t* iqcal_bins;
float* iqcal_phases;
float* iqcal_amplitudes;
float* cal_pulse;
float* cal_pulse_smooth;
float* cal_average;
float* cal_sum;
float* cal_smooth_power;
float* cal_time_power;
float* calibration_ram;
float* calibration_ram_desired;

float cal_curve_centre = 0.65f;
float cal_curve_range = 0.25f;

// The measured pulse train, checked by pulse_calibration_step between its two passes. The step
// halves the period for input that is not I/Q, and refuses a level above 0.9.
std::atomic<float> pulse_period{0.0f};
std::atomic<float> pulse_level{0.0f};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The share of the spectrum a sin^w window passes at half amplitude.
double window_width(int w)
{
  if (w == 0) return 1.0;
  return 1.0 - (2.0 / M_PI) * std::asin(std::pow(0.5, 1.0 / w));
}

// Sets the limited parameters to their minimum, except the FFT version, and uses a sin^4 window.
// The bandwidth becomes a quarter of the user's, corrected for the change of window: 400 with
// window 2 gives 100 * 0.5 / 0.364, rounded to 137.
void force_calibration_parameters()
{
  // Saved first, because the loop below overwrites parameters with their minimum values.
  int b0 = genparm.first_fft_bandwidth, w0 = genparm.first_fft_window;
  for (int i = 0; i < genparm_limited; i++) {
    if (genparm_key_table[i].field == &genparm_record::first_forward_fft_version) continue;
    genparm_item(i) = genparm_key_table[i].min;
  }
  // Must agree with the window power that allocate_calibration_memory passes to
  // build_window_float.
  genparm.first_fft_window = 4;
  double b = std::trunc(double(b0 / 4) * window_width(w0) / window_width(4) + 0.5);
  int bmin = genparm_key_table[0].min;
  genparm.first_fft_bandwidth = b < bmin ? bmin : int(b);
}

}  // namespace

bool allocate_calibration_memory()
{
  int N = fft1_size, R = ui.rx_rf_channels, W = screen_width;
  // Bytes of N records of R complex floats: N = 1024 with two channels gives 16384.
  int rec = N * R * 8;
  init_memalloc(calmem_table, 25);
  mem(1, &cal_curve_store, 16 * W, 0);
  mem(2, &cal_fft1_table, N / 2 * 8, 0);
  mem(3, &cal_fft1_permute, N * 2, 0);
  mem(22, &cal_size_table, N / 2 * 8, 0);
  mem(23, &cal_size_permute, N * 2, 0);
  mem(4, &cal_window, (N / 2 + 1) * 4, 0);
  mem(5, &cal_work, rec, 0);
  mem(6, &cal_time_function, rec, 0);
  mem(7, &iqcal_counts, 257 * 4, 0);
  // 15420 is 257 * 15 values of 4 bytes, for one channel.
  mem(8, &iqcal_bins, R * 15420, 0);
  mem(9, &iqcal_phases, R * 15420, 0);
  mem(10, &iqcal_amplitudes, R * 15420, 0);
  mem(11, &iqcal_table, R * 8224, 0);
  mem(12, &cal_pulse, rec, 0);
  mem(13, &cal_pulse_smooth, rec, 0);
  mem(14, &cal_average, rec, 0);
  mem(15, &cal_sum, rec, 0);
  mem(16, &cal_smooth_power, rec, 0);
  mem(17, &cal_time_power, rec, 0);
  mem(47, &calibration_ram, rec, 0);
  mem(48, &calibration_ram_desired, N * 4, 0);
  int total = memalloc(&calmem_handle, "calmem");
  // Both pointers are cleared so that later tests for null see that no block exists.
  if (total == 0) {
    calmem_handle = nullptr;
    iqcal_table = nullptr;
    tvkerr(1188);
    return false;
  }
  // Nothing a step reads before it writes may hold old memory (a pulse
  // calibration saved before it measured writes these zeros).
  for (int i = 0; i < 25 && calmem_table[i].size >= 0; i++) {
    void* p = *static_cast<void**>(calmem_table[i].pointer);
    if (p != nullptr) memset(p, 0, size_t(calmem_table[i].size));
  }
  // One channel gets curves around 0.65 of the height, from 0.40 to 0.90; two channels get the
  // smaller range from 0.35 to 0.65.
  if (R == 1) {
    cal_curve_centre = 0.65f;
    cal_curve_range = 0.25f;
  } else {
    cal_curve_centre = 0.5f;
    cal_curve_range = 0.15f;
  }
  // The tables are built after the clearing above, which would otherwise wipe them.
  init_fft_tables(0, fft1_n, N, cal_fft1_table, cal_fft1_permute);
  build_window_float(0, N, 4, cal_window);
  return true;
}

// A second call does nothing, since the handle is null by then. The memory check is skipped after
// a kill request.
void free_calibration_memory()
{
  if (calmem_handle == nullptr) return;
  if (!kill_requested()) memcheck(199, calmem_table, calmem_handle);
  calmem_handle = free_if_allocated(calmem_handle);
  iqcal_table = nullptr;
}

void calibration_screen_header()
{
  screen_clear();
  // The handle has to be tested too: free_calibration_memory leaves cal_curve_store pointing at
  // freed memory. Setting the stored rows to the bottom of the screen gives a later erase of the
  // old curves valid rows to work on.
  if (cal_curve_store != nullptr && calmem_handle != nullptr)
    for (int i = 0; i < 8 * screen_width; i++) cal_curve_store[i] = int16_t(screen_height - 1);
  char line[128];
  int m = mode_index.load(relaxed);
  snprintf(line, sizeof line, "Calibration routine for %s. Press F1 for info.",
           m >= 0 && m < mode_count ? mode_names[m] : "");
  set_text_color(14);
  show_text_at_cell(10, 0, line);
  set_text_color(7);
  screen_flush();
}

namespace {

// Launches the threads in order; a failed start (kill_flag) skips the
// rest.
bool start_threads(std::initializer_list<int> threads)
{
  for (int n : threads) {
    if (kill_requested()) return false;
    launch_worker_thread(n);
  }
  return !kill_requested();
}

// Waits until the Cmds thread has ended (the user left the step) or the
// program stops; false on kill_flag.
bool common_wait()
{
  sleep_microseconds(50000);
  screen_flush();
  for (;;) {
    if (kill_requested()) return false;
    uint8_t s = thread_status_of(THREAD_CMDS);
    if (s == THRSTAT_RETURNED || s == THRSTAT_IDLE || thread_command_of(THREAD_CMDS) == THRCMD_IDLE) break;
    sleep_microseconds(10000);
  }
  // A command of IDLE marks a thread as not started, so a Cmds thread already in that state is not
  // joined again. Setting it afterwards lets a second pass launch the thread anew.
  if (thread_command_of(THREAD_CMDS) != THRCMD_IDLE) join_worker_thread(THREAD_CMDS);
  set_thread_command(THREAD_CMDS, THRCMD_IDLE);
  return !kill_requested();
}

// Lets a step name its whole set of threads even if start_threads broke off before launching some
// of them.
void stop_if_started(int n)
{
  if (thread_command_of(n) != THRCMD_IDLE) stop_thread(n);
}

// A message on the cleared screen, then a key.
void refuse(const char* const* lines, int count, int key_row)
{
  screen_clear();
  for (int i = 0; i < count; i++) show_text_at_cell(5, 5 + i, lines[i]);
  show_text_at_cell(5, key_row, "Press any key");
  await_keyboard();
}

void iq_balance_step()
{
  // Bit 0 set means that a filter correction is already in use; the I/Q step comes before that
  // calibration, so it is refused until the file is removed.
  if (correction_flags.load(relaxed) & 1) {
    char name[96], line[160];
    filter_correction_filename(name);
    screen_clear();
    show_text_at_cell(5, 5, "The amplitudes are already calibrated.");
    snprintf(line, sizeof line, "Exit from Tarvik and remove the file %s", name);
    show_text_at_cell(1, 6, line);
    show_text_at_cell(5, 8, "Press any key");
    await_keyboard();
    return;
  }
  run_state.store(4);
  create_run_semaphores();
  show_margins.store(1);
  // The flat filter defaults go in before Wdsp starts transforming.
  set_flat_filter_corrections();
  // The result of common_wait is not needed, because the kill request is tested again below.
  if (start_threads({input_thread_index.load(), THREAD_CMDS, THREAD_C_IQ, THREAD_WDSP})) common_wait();
  stop_if_started(input_thread_index.load());
  stop_if_started(THREAD_C_IQ);
  stop_if_started(THREAD_WDSP);
  if (!kill_requested()) close_run_semaphores();
}

// Works in two passes. The first, with run_state 5, runs the C_IN thread to measure the pulses; if
// run_state has become 6 when it ends, the period and level are checked and the second pass
// collects with Wdsp and C_FI. Otherwise the step ends there.
void pulse_calibration_step()
{
  int N = fft1_size;
  timf1_write_pos.store(0);
  run_state.store(5);
  create_run_semaphores();
  show_margins.store(1);
  if (start_threads({input_thread_index.load(), THREAD_CMDS, THREAD_C_IN})) common_wait();
  stop_if_started(input_thread_index.load());
  stop_if_started(THREAD_C_IN);
  if (kill_requested()) return;
  // Closed here, before the checks, so that a refusal leaves no semaphores open and the second
  // pass can create its own set.
  close_run_semaphores();
  if (run_state.load() != 6) return;
  screen_clear();
  float P = pulse_period.load(relaxed);
  if (!(ui.rx_input_mode & 4)) {
    P /= 2;
    // Stored back so that the threads of the second pass use the same halved period as the checks
    // below: 300 becomes 150.
    pulse_period.store(P, relaxed);
  }
  // A period of 0 (no pulses) or one too short for the pulse window would
  // make the collection count one pulse for ever or divide by zero.
  if (!(P > 0)) {
    const char* t[] = {"No pulses found."};
    refuse(t, 1, 10);
    return;
  }
  // At least five periods must fit into the transform: with N = 1024 the longest period accepted
  // is 204.
  if (P > float(N / 5)) {
    const char* t[] = {"Pulse repetition frequency too low.", "Increase PRF or set fft1 bandwidth lower to",
                       "increase transform size."};
    refuse(t, 3, 10);
    return;
  }
  // The truncated product must be at least 129: a period of 75 gives 127 and is refused, 76 gives
  // 129 and passes.
  if (std::trunc(1.7 * double(P)) <= 128) {
    const char* t[] = {"Pulse repetition frequency too high."};
    refuse(t, 1, 10);
    return;
  }
  if (pulse_level.load(relaxed) > 0.9f) {
    const char* t[] = {"Pulses too strong (above 90%)"};
    refuse(t, 1, 10);
    return;
  }
  // Both positions go back to the start together, so nothing left in the ring from the first pass
  // is taken for new input.
  timf1_write_pos.store(0);
  timf1_read_pos.store(0);
  create_run_semaphores();
  if (start_threads({input_thread_index.load(), THREAD_WDSP, THREAD_C_FI, THREAD_CMDS})) common_wait();
  stop_if_started(input_thread_index.load());
  stop_if_started(THREAD_C_FI);
  stop_if_started(THREAD_WDSP);
  if (!kill_requested()) close_run_semaphores();
}

void show_menu(bool iq, bool digital)
{
  if (iq) {
    if (!digital) {
      show_text_at_cell(0, 5, "Running in IQ mode (direct conversion receiver)");
      show_text_at_cell(0, 6, "The I/Q phase and amplitude should be calibrated before");
      show_text_at_cell(0, 7, "the total amplitude and phase response is calibrated");
      show_text_at_cell(5, 9, "A=> Calibrate I/Q phase and amplitude.");
    }
    show_text_at_cell(5, 10, "B=> Calibrate total amplitude and phase");
    show_text_at_cell(5, 11, "C=> Remove center discontinuity");
    show_text_at_cell(5, 12, "D=> Refine amplitude and phase correction");
    show_text_at_cell(5, 13, "X=> Skip");
    show_text_at_cell(5, 14, "F1=> Help");
  } else {
    show_text_at_cell(5, 9, "A=> Calibrate frequency response");
    show_text_at_cell(5, 10, "B=> Refine amplitude and phase correction");
    show_text_at_cell(5, 11, "X=> Skip");
    show_text_at_cell(5, 12, "F1=> Help");
  }
}

// The chosen step; false when the key is not one of the menu's.
bool run_menu_key(int key, bool iq, bool digital)
{
  if (iq) {
    switch (key) {
      case 'A':
        if (!digital) iq_balance_step();
        return true;
      case 'B': pulse_calibration_step(); return true;
      case 'C': remove_center_discontinuity(); return true;
      case 'D': refine_filter_corrections(); return true;
      case key_f1: show_help_text(302); return true;
      case 'X': return true;
      default: return false;
    }
  }
  switch (key) {
    case 'A': pulse_calibration_step(); return true;
    case 'B': refine_filter_corrections(); return true;
    case key_f1: show_help_text(303); return true;
    case 'X': return true;
    default: return false;
  }
}

// After kill_flag: the close-down stops the threads; the block is freed
// only once none is left running.
void free_after_threads()
{
  double start = hires_seconds();
  while (threads_running.load() != 0 && hires_seconds() - start < 12.0) sleep_microseconds(10000);
  if (threads_running.load() == 0) free_calibration_memory();
}

}  // namespace

void calibration_menu()
{
  if (kill_requested()) return;
  passband_direction.store(1);
  // Has to come before compute_receive_sizes, so that the sizes follow from the forced parameters.
  force_calibration_parameters();
  screen_clear();
  calibration_sizing = 1;
  if (compute_receive_sizes() != receive_sizes_done) {
    report_receive_sizes_failure();
    return;
  }
  if (kill_requested()) return;
  allocate_receive_buffers(1);
  if (kill_requested() || mode_end_code.load() != 0) return;
  // The graph range covers the whole first FFT, so the used range that is set next is not narrowed
  // by the user's wide graph.
  wg.first_xpoint = 0;
  wg.xpoints = fft1_size;
  set_fft1_used_range();
  if (kill_requested()) return;
  if (!allocate_calibration_memory()) return;
  // The write side starts one transform ahead of the read side, and timf1 one block ahead, before
  // any thread of a step runs.
  fft1_write_pos.store(fft1_step);
  fft1_write_no.store(1);
  fft1_ready_pos.store(0);
  fft1_read_pos.store(0);
  fft1_read_no.store(0);
  timf1_write_pos.store(snd[RXAD].block_bytes);
  timf1_read_pos.store(0);
  if (kill_requested()) {
    free_after_threads();
    return;
  }
  calibration_screen_header();
  bool iq = (ui.rx_input_mode & 4) != 0;
  bool digital = (ui.rx_input_mode & 0x20) != 0;
  show_menu(iq, digital);
  for (;;) {
    await_processed_keyboard();
    if (kill_requested()) break;
    // tvk_inkey is read only after the kill test, so a wait that was broken off does not start a
    // step.
    if (run_menu_key(tvk_inkey.load(), iq, digital)) break;
  }
  if (kill_requested()) {
    free_after_threads();
    return;
  }
  // By now the chosen step has stopped its threads, so both sets of memory can go without waiting.
  free_calibration_memory();
  free_receive_buffers();
}

// The converter units' gain calibration: a pulse generator feeds the
// unit, its gain steps are clocked in one by one, and the power of the
// corrected spectrum in a few parts of the band is shown as one box per
// part, step and channel against a nominal gain.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "calibration/correction_loading.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "io/converter_units.h"
#include "rxchain/first_fft.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/status_screens.h"

std::atomic<int> unit_port_errors{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

struct unit_row {
  int key;
  const char* suffix;
  int nominal;  // hundredths of a dB
  int steps;
  int address;
  int parts;
  int spacing;
  int boxes;  // per channel, 0: none drawn
};
constexpr unit_row unit_rows[] = {
    {'A', "KA", 3700, 4, 16, 8, 14, 14},
    {'B', "KB", 4200, 5, 32, 4, 4, 20},
    {'C', "KC", 5400, 4, 8, 4, 4, 16},
    {'D', "KD", 3700, 4, 2, 8, 14, 0},
};

constexpr int positions = 256;
struct tune_state {
  const unit_row* unit;
  float acc[positions][2];
  int box_y[64];
  int step;
  int offset;
};

void unit_port_control(int value)
{
  write_unit_control(value);
  sleep_microseconds(1000);
}

void unit_clock_bit(int bit)
{
  unit_port_control(bit ? 1 : 9);
  write_unit_control(bit ? 0 : 8);
  sleep_microseconds(1000);
}

void unit_probe(int address, int bit)
{
  port_write_byte(address, ui.parport);
  sleep_microseconds(1000);
  int e = (port_read_byte(parport_status_port) ^ echo_pin_inverted) & echo_pin_mask;
  bool ok = bit ? e == 0 : e != 0;
  if (!ok) unit_port_errors.fetch_add(1, relaxed);
}

// Clocks the bits in and probes each; true when every echo came.
bool probe_sequence(int address, const int* bits, int count)
{
  for (int i = 0; i < count; i++) {
    port_write_byte(0, ui.parport);
    unit_clock_bit(bits[i]);
    unit_probe(address, bits[i]);
  }
  port_write_byte(0, ui.parport);
  return unit_port_errors.load(relaxed) == 0;
}

void show_failure(const char* suffix)
{
  char line[48];
  snprintf(line, sizeof line, "No response from RX%s", suffix);
  set_text_color(12);
  show_text_at_cell(10, 12, line);
  set_text_color(7);
  show_text_at_cell(15, 15, "Press X");
  screen_flush();
}

void show_selection()
{
  screen_clear();
  set_text_color(7);
  show_text_at_cell(5, 5, "Select unit");
  show_text_at_cell(8, 7, "A=RXKA");
  show_text_at_cell(8, 8, "B=RXKB");
  show_text_at_cell(8, 9, "C=RXKC");
  show_text_at_cell(8, 10, "D=RXKD");
  show_text_at_cell(8, 11, "X=Exit (calibrate)");
  screen_flush();
}

// The unit the user picked and whose echoes came; null when the thread
// must end (stop, kill, or a unit that does not answer).
const unit_row* select_unit()
{
  const int n = THREAD_TUNE;
  for (;;) {
    if (kill_requested()) return nullptr;
    uint8_t c = thread_command_of(n);
    if (c == THRCMD_PAUSE) {
      hold_while_paused(n);
      continue;
    }
    if (c != THRCMD_RUN) return nullptr;
    int key = tvk_inkey.load(relaxed);
    static const int pattern_a[] = {0, 0, 1, 0};
    static const int pattern_b[] = {0, 0, 1, 0, 0};
    switch (key) {
      case 'A': return &unit_rows[0];
      case 'D': return &unit_rows[3];
      case 'B':
        unit_port_errors.store(0, relaxed);
        if (!probe_sequence(16, pattern_a, 4)) {
          show_failure("KB");
          return nullptr;
        }
        return &unit_rows[1];
      case 'C':
        unit_port_errors.store(0, relaxed);
        if (!probe_sequence(16, pattern_a, 4)) {
          show_failure("KA");
          return nullptr;
        }
        if (!probe_sequence(32, pattern_b, 5)) {
          show_failure("KB");
          return nullptr;
        }
        return &unit_rows[2];
      default: break;
    }
    sleep_microseconds(20000);
  }
}

// One timed wait for new raw input; false when the pass must end (a
// pause, a stop or kill_flag).
bool wait_input()
{
  wait_wake_semaphore(THREAD_TUNE, SEM_TIMF1);
  return thread_may_run(THREAD_TUNE);
}

// Settles after a gain step: the chain's delay plus 10 ms of input, then
// two more input blocks.
bool settle()
{
  compute_buffer_delays();
  int fs = snd[RXAD].framesize > 0 ? snd[RXAD].framesize : 1;
  double F = std::trunc((double(fft1_delay.load(relaxed)) + double(timf1_delay.load(relaxed)) + 0.01) * 384000.0 /
                            fs +
                        1);
  double need = F * fs + snd[RXAD].block_bytes;
  double passed = 0;
  while (passed < need) {
    if (!wait_input()) return false;
    passed += timf1_blockbytes;
  }
  for (int changes = 0; changes < 2;) {
    int w = timf1_write_pos.load(std::memory_order_acquire);
    if (!wait_input()) return false;
    if (timf1_write_pos.load(std::memory_order_acquire) != w) changes++;
  }
  return true;
}

// Transforms tune_measure_bytes of input and adds the weighted power of
// each part of the spectrum to its position.
bool measure(tune_state* t)
{
  unsigned back = 2u * unsigned(snd[RXAD].block_bytes) + unsigned(timf1_release_bytes);
  timf1_read_pos.store(int((unsigned(timf1_write_pos.load(std::memory_order_acquire)) - back) & unsigned(timf1_mask)),
                       std::memory_order_release);
  int N = fft1_size, R = ui.rx_rf_channels;
  int per_part = N / t->unit->parts;
  int consumed = 0;
  int need = tune_measure_bytes.load(relaxed);
  while (consumed < need) {
    if (!wait_input()) return false;
    while (consumed < need && timf1_blockbytes > 0 &&
           ring_fill(timf1_ready_pos.load(std::memory_order_acquire), timf1_read_pos.load(relaxed), timf1_mask) >=
               timf1_blockbytes) {
      fft1_write_pos.store(0, relaxed);
      fft1_transform_block();
      const float* x = fft1;
      for (int q = 0; q < t->unit->parts; q++) {
        int p = t->offset + q;
        if (p < 0 || p >= positions) continue;
        for (int b = q * per_part; b < (q + 1) * per_part; b++) {
          float w = fft1_desired[N - 1 - b];
          if (!(w < 0.1f)) continue;
          for (int c = 0; c < R && c < 2; c++) {
            float xr = x[2 * (b * R + c)], xi = x[2 * (b * R + c) + 1];
            float cr = fft1_filtercorr[2 * ((N - 1 - b) * R + c)], ci = fft1_filtercorr[2 * ((N - 1 - b) * R + c) + 1];
            float re = xr * cr - xi * ci, im = xr * ci + xi * cr;
            t->acc[p][c] += w * (re * re + im * im);
          }
        }
      }
      consumed += timf1_blockbytes;
    }
  }
  return true;
}

}  // namespace

// The row of a box for an accumulated power: 1000 log10 P against the
// nominal, kept inside 30 .. H - 9; no power (or NaN) lies at the bottom.
int tune_box_row(float power, int nominal, int height)
{
  double bottom = height - 9;
  if (!(power > 0)) return int(bottom);
  double y = height - std::trunc(1000.0 * std::log10(double(power)) - nominal);
  if (!(y >= 30)) y = 30;
  if (y > bottom) y = bottom;
  return int(y);
}

namespace {

void draw_box(tune_state* t, int entry, int x, float power, int colour)
{
  int y = tune_box_row(power, tune_nominal_gain.load(relaxed), screen_height);
  fill_box(x, t->box_y[entry], 8, 8, 0);
  fill_box(x, y, 8, 8, colour);
  t->box_y[entry] = y;
}

void show_cycle(tune_state* t)
{
  const unit_row* u = t->unit;
  int H = screen_height;
  if (u->boxes == 0) {
    screen_flush();
    return;
  }
  float(*a)[2] = t->acc;
  int line_end = 600, second_x = 300, clear = u->boxes;
  if (u->key == 'A') {
    for (int p = 0; p < 14; p++)
      for (int k = 1; k <= 3; k++)
        for (int c = 0; c < 2; c++) a[p + 2 * k][c] += a[p + 14 * k][c];
    static const float scale[14] = {1, 1, 0.5f, 0.5f, 1 / 3.0f, 1 / 3.0f, 0.25f, 0.25f, 1 / 3.0f, 1 / 3.0f, 0.5f, 0.5f, 1, 1};
    for (int p = 0; p < 14; p++)
      for (int c = 0; c < 2; c++) a[p][c] *= scale[p];
    line_end = 456;
    second_x = 228;
    clear = 56;
  }
  for (int j = 0; j < u->boxes; j++) {
    draw_box(t, j, 30 + 12 * j, a[j][0], 10);
    draw_box(t, u->boxes + j, second_x + 12 * j, a[j][1], 13);
  }
  for (int row : {H / 2, H / 2 - 100, H / 2 + 100}) draw_hline(0, row, line_end, 7);
  for (int p = 0; p < clear && p < positions; p++) a[p][0] = a[p][1] = 0;
  screen_flush();
}

void show_pass_line()
{
  char line[32];
  snprintf(line, sizeof line, "%.1f dB  ", tune_nominal_gain.load(relaxed) * 0.01);
  set_text_color(7);
  show_text_at_cell(1, 1, line);
  if (unit_port_errors.load(relaxed) != 0) {
    set_text_color(12);
    show_text_at_cell(20, 1, "No response from parallel port");
  } else {
    show_text_at_cell(20, 1, "                              ");
  }
  unit_port_errors.store(0, relaxed);
  set_text_color(7);
  screen_flush();
}

void tune_pause(int n) { skip_input_while_paused(n, timf1_blockbytes); }

}  // namespace

void unit_calibration_loop()
{
  const int n = THREAD_TUNE;
  // Without a receive chain there is nothing to measure.
  if (fft1 == nullptr || fft1_desired == nullptr || timf1 == nullptr) {
    idle_thread_protocol(n);
    return;
  }
  set_thread_status(n, THRSTAT_RUNNING);
  static tune_state t;
  memset(&t, 0, sizeof t);
  for (int& y : t.box_y) y = screen_height / 2;
  show_selection();
  t.unit = select_unit();
  if (t.unit != nullptr && mode_end_code.load() == 0) {
    const unit_row* u = t.unit;
    tune_nominal_gain.store(u->nominal, relaxed);
    iqcal_ram_state.store(0, relaxed);
    genparm.enable_afc_spur_decode = 0;
    genparm.enable_second_fft = 0;
    screen_clear();
    // A weight per bin: small where the filter passes, so that only the
    // passband counts (below 0.1); a stop bin's 0 gives infinity.
    for (int k = 0; k < fft1_size; k++) fft1_desired[k] = 0.001f / (fft1_desired[k] * fft1_desired[k]);
    passband_direction.store(-1, relaxed);
    set_text_color(7);
    show_text_at_cell(1, 0, "Connect pulse generator to RX");
    show_text_at_cell(30, 0, u->suffix);
    for (int i = 0; i < u->steps - 1; i++) unit_clock_bit(0);
    t.step = u->steps - 2;
    t.offset = 0;
    while (next_pass(n, tune_pause)) {
      port_write_byte(0, ui.parport);
      t.step = t.step + 1 >= u->steps ? 0 : t.step + 1;
      int bit = 0;
      if (t.step == u->steps - 1) {
        show_cycle(&t);
        t.offset = 0;
        bit = 1;
      } else {
        t.offset += u->spacing;
      }
      unit_clock_bit(bit);
      unit_probe(u->address, bit);
      if (!settle()) continue;
      if (!measure(&t)) continue;
      show_pass_line();
    }
  }
  end_thread(n);
}

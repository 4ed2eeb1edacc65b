// The frequency-control window: its file, layout, mouse areas and typed
// boxes, the tuning of the receive hardware, the spectrum direction with
// the mirrored filter corrections, and the read-outs of the hardware
// frequency (item 20) and of the selected signal (item 19).
#include "graphs/freq_window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_graph_draw.h"
#include "graphs/baseband_graph.h"
#include "graphs/hires_graph.h"
#include "graphs/hires_graph_draw.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "interference/afc.h"
#include "interference/afc_graph.h"
#include "io/converter_units.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_mixer.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_setup.h"

std::atomic<int> fg_shown{0};
std::atomic<double> shown_signal_khz{0.0};
std::atomic<int> spectrum_flip_request{0};
std::atomic<int> rx_retune_request{0};

namespace {

constexpr int device_perseus = 10002;

// The screen-object slot of this run, the rectangle at the last press
// (blanked by the next layout) and the drag anchor.
int fg_slot = -1;
graph_window pressed_rect;
int drag_x = drag_anchor_none, drag_y = drag_anchor_none;
// Where item 20 last wrote its text: cleared before the next one.
struct text_extent {
  int x, y, w;
};
text_extent hardware_text{-1, 0, 0};

const char* const fg_int_keys[8] = {"ytop",    "ybottom",   "xleft", "xright",
                                    "yborder", "direction", "gain",  "gain_inc"};
const char* const fg_double_keys[2] = {"fq inc", "freq"};
static_assert(sizeof(freq_window_record) == 8 * 4 + 2 * 8);
static_assert(offsetof(freq_window_record, fq_inc) == 8 * 4);
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

graph_window* fg_head() { return reinterpret_cast<graph_window*>(&fg); }
int advance() { return text_grid.advance > 0 ? text_grid.advance : 8; }
int line_height() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
void request(int item) { screen_request[item].fetch_add(1, std::memory_order_relaxed); }

// The record is read, written and placed through the graph table from
// start-up on (the moon window's default place reads its edges).
bool register_fg_record()
{
  graph_table[graph_fg].record = &fg;
  graph_table[graph_fg].int_keys = fg_int_keys;
  graph_table[graph_fg].float_keys = fg_double_keys;
  graph_table[graph_fg].shown = reinterpret_cast<const int*>(&fg_shown);
  return true;
}
const bool fg_registered = register_fg_record();

// Another thread than Wdsp while Wdsp runs: its work waits for Wdsp.
bool wdsp_elsewhere()
{
  return calling_worker_thread() != THREAD_WDSP && thread_command_of(THREAD_WDSP) != THRCMD_IDLE;
}

// The buttons and the typed boxes wait while unit words are queued or the
// frequency is another instance's.
bool tuning_blocked() { return ui.network_flag == 2 || units_busy.load() != 0; }

// A frequency the receive hardware can be set to.
bool frequency_acceptable(double mhz)
{
  if (!std::isfinite(mhz) || mhz < 0) return false;
  return !(ui.rx_ad_device_no == device_perseus && mhz * 1e6 >= 39999999.5);
}

void update_spectrum_base()
{
  double f = fg_freq();
  spectrum_base_mhz.store(f == 0 ? 0.0 : f - timf1_sampling_speed / 2 * 1e-6);
}

// The first step of a direction change, run where no transform uses the tables
// and with Scre paused (it adds and subtracts rows in the sum).
void mirror_filter_corrections()
{
  pause_screen_thread();
  std::atomic_ref<int> arranged(filtercorr_direction);
  const int d = passband_direction.load() == -1 ? -1 : 1;
  if (d * arranged.load() < 0) {
    arranged.store(d);
    const int N = fft1_size, R = rf_floats >= 4 ? 2 : 1;
    if (fft1_filtercorr != nullptr && N > 1) {
      for (int i = 0; i < N / 2; i++) {
        float* a = fft1_filtercorr + size_t(2 * R) * i;
        float* b = fft1_filtercorr + size_t(2 * R) * (N - 1 - i);
        for (int c = 0; c < R; c++) {
          const float ar = a[2 * c], ai = a[2 * c + 1];
          a[2 * c] = b[2 * c + 1];
          a[2 * c + 1] = b[2 * c];
          b[2 * c] = ai;
          b[2 * c + 1] = ar;
        }
      }
    }
    if (fft1_desired != nullptr)
      for (int i = 0; i < N / 2; i++) std::swap(fft1_desired[i], fft1_desired[N - 1 - i]);
    if (wide_spectrum_sum != nullptr) memset(wide_spectrum_sum, 0, sizeof(float) * size_t(N > 0 ? N : 0));
    if (fft1_sumsq != nullptr && fft1_sumsq_size > 0)
      memset(fft1_sumsq, 0, sizeof(float) * size_t(fft1_sumsq_size));
    if (fft1_power != nullptr && fft1_power_on && fft1_stored > 0 && N > 0)
      memset(fft1_power, 0, size_t(fft1_stored) * size_t(N) * (R == 1 ? 4 : 16));
  }
  resume_thread(THREAD_SCRE);
}

// The retune to the TX frequency, in Wdsp (or with no Wdsp running).
void retune_to_tx()
{
  set_fg_freq(tg.freq);
  set_rx_unit_frequency();
  apply_spectrum_direction();
  const double f = (tg.freq - spectrum_base_mhz.load()) * 1e6 - rx_unit_freq_correction.load();
  // The first mixer silences a channel outside the selectable range.
  if (f > signal_freq_min.load() && f < signal_freq_max.load()) {
    const bool unused = mix1_channel_freq[0].load(std::memory_order_relaxed) < 0;
    set_mix1_channel(0, float(f));
    request(redraw_signal_frequency);
    if (unused) narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
  }
  request(redraw_hardware_frequency);
  save_graph_parameters(graph_fg);
}

void set_required_size()
{
  const int L = line_height();
  const int h = ui.newcomer_mode != 0 ? 4 * L + 4 : 3 * L;
  required_graph_width.store(12 * advance(), std::memory_order_relaxed);
  required_graph_height.store(h, std::memory_order_relaxed);
}

// The texts' places from the last layout: the screen thread draws there
// while a drag moves the record's edges.
int laid_xleft = 0, laid_yborder = 0, laid_ybottom = 0;
int text_row() { return laid_yborder - line_height() - 1; }
int text_x() { return laid_xleft + (5 * advance()) / 2; }
int gain_row() { return laid_ybottom - line_height(); }

// The size and place after an edge drag's step.
void fit_moved_window()
{
  fit_freq_window();
  fg.yborder = (fg.ytop + fg.ybottom) / 2;
}

void step_frequency(double by)
{
  const double f = fg_freq() + by;
  // A step the hardware cannot take is refused as a typed one is.
  if (!frequency_acceptable(f)) {
    request(redraw_hardware_frequency);
    return;
  }
  set_fg_freq(f);
  set_rx_unit_frequency();
  apply_spectrum_direction();
  request(redraw_hardware_frequency);
}

void step_gain(int by)
{
  std::atomic_ref<int32_t>(fg.gain).fetch_add(by);
  set_rx_attenuator();
  pause_screen_thread();
  show_rf_gain();
  resume_thread(THREAD_SCRE);
}

}  // namespace

double fg_freq() { return std::atomic_ref<double>(fg.freq).load(std::memory_order_relaxed); }
void set_fg_freq(double mhz) { std::atomic_ref<double>(fg.freq).store(mhz, std::memory_order_relaxed); }
int fg_direction() { return std::atomic_ref<int32_t>(fg.direction).load(std::memory_order_relaxed); }
void set_fg_direction(int direction)
{
  std::atomic_ref<int32_t>(fg.direction).store(direction, std::memory_order_relaxed);
}

void set_fg_defaults()
{
  (void)fg_registered;
  const int L = line_height(), H = screen_height;
  fg.ytop = H - 7 * L;
  fg.ybottom = H - 4 * L;
  fg.xleft = 0;
  fg.xright = 12 * advance();
  fg.yborder = (fg.ytop + fg.ybottom) / 2;
  fg.direction = 1;
  fg.gain = 0;
  fg.gain_inc = 0;
  fg.fq_inc = 0;
  set_fg_freq(0);
}

void init_freq_window()
{
  register_fg_record();
  fg_shown.store(0);
  if (load_graph_parameters(graph_fg) != 1) {
    set_fg_defaults();
    save_graph_parameters(graph_fg);
  } else {
    // The file has no check key: values a frequency cannot have go.
    if (fg.direction != -1) fg.direction = 1;
    if (!(fg.freq >= 0)) set_fg_freq(0);
    if (!(fg.fq_inc >= 0)) fg.fq_inc = 0;
  }
  if (file_input_state.load() >= 2)
    fg.direction = passband_direction.load() == -1 ? -1 : 1;
  else
    passband_direction.store(fg.direction);
  apply_spectrum_direction();
}

void open_freq_window()
{
  reset_unit_table();
  fg_slot = register_screen_object(screen_type_freq_window, fg.xleft, fg.xright, fg.ytop, fg.ybottom);
  if (fg_slot < 0) return;
  draw_freq_window(0);
  apply_spectrum_direction();
  set_rx_unit_frequency();
  // The tuning may round the frequency and turn the direction.
  apply_spectrum_direction();
}

void fit_freq_window()
{
  set_required_size();
  place_graph_window(fg_head());
  set_graph_fixed_size(fg_head());
}

void draw_freq_window(int flag)
{
  const int w = advance(), L = line_height();
  pause_screen_thread();
  if (flag)
    fill_box(pressed_rect.xleft, pressed_rect.ytop, pressed_rect.xright - pressed_rect.xleft + 1,
             pressed_rect.ybottom - pressed_rect.ytop + 1, 0);
  fg_shown.store(1);
  fit_freq_window();
  clear_button_rectangles(freq_window_buttons, freq_area_count);
  fg.yborder = (fg.ytop + fg.ybottom) / 2;
  set_text_color(7);
  if (ui.newcomer_mode != 0) {
    fg.yborder += L / 2 + 2;
    draw_text(fg.xleft + 2, fg.ytop + L / 2 - 2, "Center Freq");
  }
  laid_xleft = fg.xleft;
  laid_yborder = fg.yborder;
  laid_ybottom = fg.ybottom;
  set_screen_object(fg_slot, screen_type_freq_window, fg.xleft, fg.xright, fg.ytop, fg.ybottom);
  freq_window_buttons[0] = {fg.xleft, fg.xright, fg.ytop, fg.ytop + 2};
  freq_window_buttons[1] = {fg.xleft, fg.xright, fg.ybottom - 2, fg.ybottom};
  freq_window_buttons[2] = {fg.xleft, fg.xleft + 2, fg.ytop, fg.ybottom};
  freq_window_buttons[3] = {fg.xright - 2, fg.xright, fg.ytop, fg.ybottom};
  draw_graph_frame(fg_head(), 7);
  drag_x = drag_y = drag_anchor_none;
  hardware_text = {-1, 0, 0};
  const int upper = fg.yborder - L / 2 - 2, lower = fg.ybottom - L / 2 - 2;
  make_graph_button(fg.xright - w, upper, freq_window_buttons, freq_area_freq_up - 1, 24);
  make_graph_button(fg.xleft + w, upper, freq_window_buttons, freq_area_freq_down - 1, 25);
  make_graph_button(fg.xright - w, lower, freq_window_buttons, freq_area_gain_up - 1, 24);
  make_graph_button(fg.xleft + w, lower, freq_window_buttons, freq_area_gain_down - 1, 25);
  show_rf_gain();
  resume_thread(THREAD_SCRE);
  request(redraw_hardware_frequency);
  save_graph_parameters(graph_fg);
}

void show_rf_gain()
{
  char text[16];
  snprintf(text, sizeof text, "%3d dB", int(std::atomic_ref<int32_t>(fg.gain).load()));
  set_text_color(7);
  draw_text(text_x(), gain_row(), text);
}

void freq_window_press()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  const int area = graph_area_at(freq_window_buttons, freq_area_count, x, y);
  if (area != 0) {
    mouse_callback = freq_window_drag;
    pressed_rect = *fg_head();
    current_mouse_area.store(area, std::memory_order_relaxed);
    return;
  }
  // A press that opens a box keeps an area until the box is done, so
  // that the mouse poll finds the press taken.
  mouse_callback = default_mouse_callback;
  current_mouse_area.store(1, std::memory_order_relaxed);
  if (tuning_blocked()) return;
  if (y < fg.yborder)
    open_numeric_entry_as(numeric_entry_float, 7, text_x(), text_row(), freq_entry_done);
  else if (file_input_state.load() <= 1)
    open_numeric_entry_as(numeric_entry_integer, 4, text_x(), gain_row(), gain_entry_done);
}

void freq_window_drag()
{
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  const bool released = left_button_state.load(std::memory_order_relaxed) == 2;
  if (area >= 1 && area <= 4)
    drag_graph_edges(fg_head(), &drag_x, &drag_y, mouse_x.load(std::memory_order_relaxed),
                     mouse_y.load(std::memory_order_relaxed), fit_moved_window);
  if (!released) return;
  switch (area) {
    case 1:
    case 2:
    case 3:
    case 4: break;
    case freq_area_freq_up:
    case freq_area_freq_down:
    case freq_area_gain_up:
    case freq_area_gain_down:
      if (tuning_blocked()) break;
      if (area == freq_area_freq_up) step_frequency(fg.fq_inc);
      if (area == freq_area_freq_down) step_frequency(-fg.fq_inc);
      if (area == freq_area_gain_up) step_gain(fg.gain_inc);
      if (area == freq_area_gain_down) step_gain(-fg.gain_inc);
      break;
    default: tvkerr(872); break;
  }
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
  draw_freq_window(1);
  drag_x = drag_y = drag_anchor_none;
}

void freq_window_help()
{
  static constexpr int help_of_area[freq_area_count] = {101, 101, 101, 101, 83, 82, 85, 86};
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  const int area = graph_area_at(freq_window_buttons, freq_area_count, x, y);
  show_help_text(area != 0 ? help_of_area[area - 1] : (y < laid_yborder ? 84 : 87));
}

void freq_entry_done()
{
  // The typed text read as a double: the box's single-precision result
  // would put 144.3 MHz 3 Hz off.
  errno = 0;
  char* end = nullptr;
  double x = std::strtod(numeric_entry_box.text, &end);
  if (end == numeric_entry_box.text || errno == ERANGE) x = numeric_entry_box.float_result;
  if (frequency_acceptable(x)) {
    set_fg_freq(x);
    set_rx_unit_frequency();
    apply_spectrum_direction();
    request(redraw_hardware_frequency);
    save_graph_parameters(graph_fg);
    return;
  }
  request(redraw_hardware_frequency);
}

void gain_entry_done()
{
  std::atomic_ref<int32_t>(fg.gain).store(numeric_entry_box.integer_result);
  set_rx_attenuator();
  pause_screen_thread();
  show_rf_gain();
  resume_thread(THREAD_SCRE);
  save_graph_parameters(graph_fg);
}

void apply_spectrum_direction()
{
  if (passband_direction.load() != -1) passband_direction.store(1);
  const int d = passband_direction.load();
  if (d * std::atomic_ref<int>(filtercorr_direction).load() < 0) {
    if (wdsp_elsewhere())
      spectrum_flip_request.store(1);
    else
      mirror_filter_corrections();
  }
  update_spectrum_base();
}

void tune_rx_to_tx_freq()
{
  if (run_tx_enabled.load() == 0) return;
  rx_retune_request.store(1);
  if (!wdsp_elsewhere()) serve_freq_window_requests();
}

void serve_freq_window_requests()
{
  if (spectrum_flip_request.exchange(0) != 0) mirror_filter_corrections();
  // Wdsp is the only thread that queues unit words during a run.
  if (rx_retune_request.load() != 0 && units_busy.load() == 0) {
    rx_retune_request.store(0);
    retune_to_tx();
  }
}

void hardware_frequency_text(double mhz, char* text, int size)
{
  char all[64];
  double v = mhz + 0.0005;
  if (!std::isfinite(v) || v < 0) v = 0;
  if (v > 1e12) v = 1e12;
  snprintf(all, sizeof all, "         %.12f", v);
  char* point = strchr(all, '.');
  if (point == nullptr) {
    snprintf(text, size_t(size), "%s", "");
    return;
  }
  point[4] = 0;
  // Three integer places (blank-padded) below 1000 MHz, every digit above.
  char* start = point - 3;
  while (start > all && start[-1] != ' ') start--;
  snprintf(text, size_t(size), "%s", start);
}

void show_hardware_frequency()
{
  const bool local = frequency_from_input.load() == 0 && file_input_state.load() < 2;
  if (local && fg_shown.load() != 0) {
    const int w = advance(), L = line_height();
    char text[64];
    hardware_frequency_text(fg_freq(), text, sizeof text);
    if (hardware_text.x >= 0) fill_box(hardware_text.x, hardware_text.y, hardware_text.w, L, 0);
    hardware_text.x = -1;
    // Between the arrow buttons: every integer digit, decimals as room allows.
    const int left = freq_window_buttons[freq_area_freq_down - 1].x2 + 1;
    const int right = freq_window_buttons[freq_area_freq_up - 1].x1 - 1;
    int n = int(strlen(text));
    const char* point = strchr(text, '.');
    const int integer = point != nullptr ? int(point - text) : n;
    const int room = (right - left + 1) / w;
    if (n > room) n = room > integer + 1 ? room : integer;
    if (n >= integer && integer <= room) {
      text[n] = 0;
      int x = text_x();
      if (x + n * w - 1 > right) x = right - n * w + 1;
      if (x < left) x = left;
      set_text_color(7);
      draw_text(x, text_row(), text);
      hardware_text = {x, text_row(), n * w};
    }
  }
  if (wide_graph_shown) draw_wide_scale();
  if (kill_flag.load()) return;
  if (hires_graph_shown) draw_hires_scale();
  if (kill_flag.load()) return;
  if (bg_shown) draw_baseband_scale();
  show_signal_frequency();
}

// The AFC's latest frequency of channel 0 while it follows the signal;
// negative when it does not.
static float afc_frequency_of_channel0()
{
  if (genparm.enable_afc_spur_decode == 0 || ag.mode == 0 ||
      std::atomic_ref<int>(afc_state[0]).load(std::memory_order_relaxed) == 0 || afc_track == nullptr ||
      finest_stored <= 0)
    return -1;
  const int no = genparm.enable_second_fft ? fft2_afc_no.load(std::memory_order_relaxed)
                                           : fft1_afc_no.load(std::memory_order_relaxed);
  const int k = (no - 1) & (finest_stored - 1);
  return std::atomic_ref<float>(afc_track[k]).load(std::memory_order_relaxed);
}

void show_signal_frequency()
{
  const int m = mode_index.load();
  if (m == mode_txtest || m == mode_radar) return;
  const button_rect& r = freq_readout_area;
  const int w = advance(), L = line_height();
  const bool field = r.x1 >= 0 && r.x2 > r.x1 && bg_shown != 0;
  const float f0 = mix1_channel_freq[0].load(std::memory_order_relaxed);
  if (f0 < 0) {
    if (field) fill_box(r.x1 - 1, r.y1, r.x2 - r.x1 + 2, L + 1, 0);
    return;
  }
  double f = f0;
  const float a = afc_frequency_of_channel0();
  if (a >= 0) f = a;
  f += rx_unit_freq_correction.load();
  if (m == mode_ssb) f += double(std::atomic_ref<float>(bg.bfo_freq).load(std::memory_order_relaxed));
  const double khz = f * 0.001 + spectrum_base_mhz.load() * 1000;
  if (!std::isfinite(khz)) return;
  shown_signal_khz.store(khz);
  if (!field) return;
  // Clamped in floating point: the text of a value beyond int range.
  char text[64];
  snprintf(text, sizeof text, "%.4f     ", std::clamp(khz, -1e15, 1e15));
  const int n = (r.x2 - r.x1) / w;
  const char* point = strchr(text, '.');
  const int integer = point != nullptr ? int(point - text) : int(strlen(text));
  if (integer > n) return;
  fill_box(r.x1 - 1, r.y1, r.x2 - r.x1 + 2, L + 1, 0);
  int len = std::min(int(strlen(text)), n);
  text[len] = 0;
  set_text_color(7);
  draw_text(r.x1 + (n - len) * w / 2, r.y1 + 2, text);
}

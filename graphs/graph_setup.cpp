// Set-up of the graph windows at the start of a run, and the window cells
// that run control and the command keys use. Until the windows are built
// the routines keep their records and cells consistent and draw nothing.
#include "graphs/graph_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/baseband_graph_draw.h"
#include "graphs/freq_window.h"
#include "graphs/hires_graph.h"
#include "graphs/meter_graph.h"
#include "graphs/moon_window.h"
#include "graphs/pol_graph.h"
#include "graphs/radar_graph.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "io/converter_units.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

baseband_graph_record bg;
std::atomic<int> bb_filter_flat_bins{0};
std::atomic<float> baseband_point_spacing{0.0f};
std::atomic<int> smeter_history_reset{0};

freq_window_record fg = {0, 0, 0, 0, 0, 1, 0, 0, 0.0, 0.0};
std::atomic<float> signal_freq_min{0.0f};
std::atomic<float> signal_freq_max{0.0f};
std::atomic<int> passband_direction{1};
std::atomic<double> spectrum_base_mhz{0.0};
std::atomic<int> wide_graph_state{-1};
std::atomic<int> meter_graph_open{0};
std::atomic<float> pol_angle_degrees{0.0f};

std::atomic<float> time_display_frequency_scale{1.0f};
std::atomic<int> time_display_time_scale{1};
std::atomic<float> time_display_amplitude_scale{1.0f};
std::atomic<int> time_display_trigger_mode{0};
std::atomic<int> test_screen_pause{0};
std::atomic<int> test_screen_flags{0};

button_rect wide_graph_buttons[22];
button_rect hires_graph_buttons[16];
button_rect freq_window_buttons[8];
button_rect baseband_graph_buttons[39];
button_rect pol_graph_buttons[8];
button_rect meter_graph_buttons[13];

// No window is built yet: every mouse area stays unused.
static int clear_window_buttons()
{
  clear_button_rectangles(wide_graph_buttons, 22);
  clear_button_rectangles(hires_graph_buttons, 16);
  clear_button_rectangles(freq_window_buttons, 8);
  clear_button_rectangles(baseband_graph_buttons, 39);
  clear_button_rectangles(pol_graph_buttons, 8);
  clear_button_rectangles(meter_graph_buttons, 13);
  return 1;
}
static const int window_buttons_cleared = clear_window_buttons();

static const char* const bg_int_keys[21] = {"ytop",
                                            "ybottom",
                                            "xleft",
                                            "xright",
                                            "yborder",
                                            "fft3 avgnum",
                                            "pixels/point",
                                            "coh factor",
                                            "delay points",
                                            "AGC flag",
                                            "AGC attack",
                                            "AGC release",
                                            "Waterfall avgnum",
                                            "Mouse wheel step",
                                            "Oscill ON",
                                            "Arrow mode",
                                            "Filter FIR/FFT",
                                            "Filter shift",
                                            "FM mode",
                                            "FM factor",
                                            "check"};
static const char* const bg_float_keys[14] = {
    "filter flat", "filter curved",  "yzero",          "yrange",     "dB/pixel",
    "yfac pwr",    "yfac log",       "bandwidth",      "first freq", "BFO freq",
    "Output gain", "Waterfall gain", "Waterfall zero", "Oscill gain"};
static_assert(sizeof(baseband_graph_record) == 21 * 4 + 14 * 4);

// The baseband graph's file is read and written through the graph table.
static void register_bg_record()
{
  graph_table[graph_bg].record = &bg;
  graph_table[graph_bg].int_keys = bg_int_keys;
  graph_table[graph_bg].float_keys = bg_float_keys;
  graph_table[graph_bg].shown = &bg_shown;
}

void register_window_mouse_routines()
{
  window_mouse_table[screen_type_meter_graph] = {
      meter_graph_press, nullptr, meter_graph_help, meter_graph_buttons, 9, nullptr, &meter_graph_open};
  window_mouse_table[screen_type_freq_window] = {
      freq_window_press, nullptr, freq_window_help, freq_window_buttons, 4, nullptr, nullptr};
  window_mouse_table[screen_type_wide_graph] = {
      wide_graph_press, wide_graph_right_button, wide_graph_help, wide_graph_buttons, 18, nullptr, nullptr};
  window_mouse_table[screen_type_baseband_graph] = {baseband_graph_press,   nullptr, baseband_graph_help,
                                                    baseband_graph_buttons, 35,      baseband_graph_outline,
                                                    nullptr};
  register_hires_graph_mouse();
  register_pol_graph_mouse();
  // The moon window outlines its areas itself: three in full form, one
  // in small form.
  window_mouse_table[screen_type_radar_graph] = {
      radar_graph_press, nullptr, radar_graph_help, radar_graph_buttons, radar_area_count, nullptr, nullptr};
  window_mouse_table[screen_type_moon_window] = {moon_window_press,   nullptr, moon_window_help, nullptr, 0,
                                                 moon_window_outline, nullptr};
}

void set_spectrum_direction(int direction)
{
  fg.direction = direction == -1 ? -1 : 1;
  passband_direction.store(fg.direction, std::memory_order_relaxed);
}

void clear_graph_buttons()
{
  (void)window_buttons_cleared;
  clear_window_buttons();
}


struct bg_mode_defaults {
  float flat, curved, gain;
  int agc, wf_avgnum;
};

static bg_mode_defaults mode_bg_defaults()
{
  static const bg_mode_defaults per_mode[] = {{14, 0, 1, 0, 5},          {250, 50, 100, 1, 50},
                                              {150, 250, 0.05f, 0, 100}, {1200, 0, 5000, 1, 50},
                                              {5000, 250, 5, 0, 400},    {3000, 250, 5000, 1, 200}};
  const int m = mode_index.load(std::memory_order_relaxed);
  return m >= 0 && m <= mode_am ? per_mode[m] : per_mode[mode_meteor_cw];
}

void set_bg_defaults()
{
  const int W = screen_width, H = screen_height;
  const int cw = text_grid.advance > 0 ? text_grid.advance : 8;
  const int lh = text_grid.line_height > 0 ? text_grid.line_height : 12;
  const int m = mode_index.load(std::memory_order_relaxed);
  const bg_mode_defaults d = mode_bg_defaults();
  bg = baseband_graph_record{};
  bg.ytop = wg.ybottom + 2;
  bg.yborder = bg.ytop + H / 10;
  bg.ybottom = std::min(bg.yborder + H / 5, H - lh - 1);
  // The high-resolution graph's right edge; 0 while it has none.
  bg.xleft = 0 + 2;
  bg.xright = bg.xleft + W / 2;
  if (bg.xright >= W) {
    bg.xright = W - 1;
    bg.xleft = W - 36 * cw - 1;
  }
  bg.fft3_avgnum = 50;
  bg.pixels_per_point = 1;
  bg.coh_factor = 8;
  bg.delay_points = 4;
  bg.agc_flag = d.agc;
  bg.agc_attack = 2;
  bg.agc_release = 4;
  bg.waterfall_avgnum = d.wf_avgnum;
  bg.filter_fir_fft = 1;
  bg.fm_factor = 10;
  bg.check = bg_check_stamp;
  bg.filter_flat = d.flat;
  bg.filter_curved = d.curved;
  bg.yzero = 1;
  bg.yrange = 4096;
  bg.bandwidth = timf3_sampling_speed / (m == mode_weak_cw ? 1024 : 256);
  bg.bfo_freq = d.flat + 300 + 0.1f * d.curved;
  bg.output_gain = d.gain;
  bg.waterfall_gain = 1;
  bg.waterfall_zero = 20;
  bg.oscill_gain = 0.1f;
}

int bg_record_valid()
{
  const int W = screen_width, H = screen_height;
  const int cw = text_grid.advance > 0 ? text_grid.advance : 8;
  const int lh = text_grid.line_height > 0 ? text_grid.line_height : 12;
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  // The geometry is checked against a known screen only.
  bool placed = W <= 0 || H <= 0 ||
                (in(bg.ytop, 0, H - 1) && in(bg.ybottom, bg.ytop + 6 * lh, H - 1) && in(bg.xleft, 0, W - 1) &&
                 in(bg.xright, bg.xleft + 36 * cw, W - 1));
  return bg.check == bg_check_stamp && placed && bg.pixels_per_point >= 1 &&
         in(bg.coh_factor, 1, 9999) && in(bg.delay_points, 0, 999) && in(bg.agc_flag, 0, 2) &&
         bg.waterfall_avgnum >= 1 && in(bg.arrow_mode, 0, 2) && in(bg.filter_fir_fft, 1, 2) &&
         in(bg.filter_shift, -999, 999) && in(bg.fm_mode, 0, 3) && in(bg.fm_factor, 10, 999) &&
         std::isfinite(bg.filter_flat) && std::isfinite(bg.filter_curved) && std::isfinite(bg.bfo_freq) &&
         std::isfinite(bg.output_gain) && std::isfinite(bg.bandwidth);
}

// Keys a run may save out of the load's range, and float keys that reach
// logarithms and divisions: each is brought back or takes its default, the
// other keys are kept.
static void correct_bg_keys()
{
  if (bg.mouse_wheel_step < -30 || bg.mouse_wheel_step > 30) bg.mouse_wheel_step = 0;
  // The sizing doubles it past 16 when the transform is smaller than the graph.
  if (bg.pixels_per_point > 16) bg.pixels_per_point = 16;
  if (!(bg.yzero > 0) || !std::isfinite(bg.yzero)) bg.yzero = 1;
  if (!(bg.yrange > 0) || !std::isfinite(bg.yrange)) bg.yrange = 4096;
  if (!(bg.output_gain > 0) || !std::isfinite(bg.output_gain)) bg.output_gain = mode_bg_defaults().gain;
  if (!std::isfinite(bg.waterfall_gain)) bg.waterfall_gain = 1;
  if (!std::isfinite(bg.waterfall_zero)) bg.waterfall_zero = 20;
  if (!std::isfinite(bg.oscill_gain)) bg.oscill_gain = 0.1f;
  // Exponents of two in the AGC time constants: one typed digit.
  bg.agc_attack = std::clamp(int(bg.agc_attack), 0, 9);
  bg.agc_release = std::clamp(int(bg.agc_release), 0, 9);
}

void init_baseband_graph()
{
  register_bg_record();
  if (load_graph_parameters(graph_bg) == 1 && bg.check == bg_check_stamp) {
    correct_bg_keys();
    if (!bg_record_valid()) set_bg_defaults();
  } else {
    set_bg_defaults();
  }
  correct_bg_keys();
  notch_count = 0;
  notch_selected = 0;
  bg_drag_state = 0;
  mix2.size = -1;
  det_channels = 1;
  baseband_sampling_speed = 0;
  bfo_marker_x[0].store(-1, std::memory_order_relaxed);
  bg_shown = 0;
  const int m = genparm.default_output_mode;
  requested_output.bytes = (m & 1) + 1;
  requested_output.channels = (m & 2) ? 2 : 1;
  output_shaping = (m >> 2) & 3;
  requested_output.coherent = (m >> 4) & 3;
  requested_output.delay = (m >> 6) & 1;
  requested_output.xy = (m >> 7) & 1;
  requested_output.agc = bg.agc_flag;
  requested_output.fm = bg.fm_mode;
  if (timf3_sampling_speed <= 0) return;
  bg_slot = register_screen_object(screen_type_baseband_graph, bg.xleft, bg.xright, bg.ytop, bg.ybottom);
  if (bg_slot < 0) return;
  apply_baseband_settings();
  // The first layout always allocates the baseband block (the size
  // differs from -1); it is then sized once more.
  make_baseband_graph(0);
  if (fft3_block.handle != nullptr && mix2.size > 0 && error_number == 0) baseband_buffer_sizes();
  if (fft3_block.handle != nullptr)
    for (int x = 0; x < screen_width * (rf_floats > 2 ? 2 : 1); x++) fft3_spectrum_y[x] = int16_t(bg_graph_bottom);
  wf_stamp_spacing = 0;
}


void run_end_noop() {}

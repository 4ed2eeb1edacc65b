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
#include "graphs/baseband_graph.h"
#include "graphs/hires_graph.h"
#include "graphs/moon_window.h"
#include "graphs/pol_graph.h"
#include "graphs/radar_graph.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "io/converter_units.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

baseband_graph_record bg;
std::atomic<int> bb_filter_flat_bins{0};
std::atomic<float> baseband_point_spacing{0.0f};
std::atomic<int> smeter_rescale{0};

freq_window_record fg = {1, 0.0, 0, 0, 0.0};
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
button_rect freq_window_buttons[4];
button_rect baseband_graph_buttons[36];
button_rect pol_graph_buttons[8];
button_rect meter_graph_buttons[9];

// No window is built yet: every mouse area stays unused.
static int clear_window_buttons()
{
  clear_button_rectangles(wide_graph_buttons, 22);
  clear_button_rectangles(hires_graph_buttons, 16);
  clear_button_rectangles(freq_window_buttons, 4);
  clear_button_rectangles(baseband_graph_buttons, 36);
  clear_button_rectangles(pol_graph_buttons, 8);
  clear_button_rectangles(meter_graph_buttons, 9);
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
}

void register_window_mouse_routines()
{
  window_mouse_table[screen_type_meter_graph].open = &meter_graph_open;
  window_mouse_table[screen_type_wide_graph] = {
      wide_graph_press, wide_graph_right_button, wide_graph_help, wide_graph_buttons, 18, nullptr, nullptr};
  register_hires_graph_mouse();
  register_pol_graph_mouse();
  // The moon window outlines its areas itself: three in full form, one
  // in small form.
  window_mouse_table[screen_type_radar_graph] = {
      radar_graph_press, nullptr, radar_graph_help, radar_graph_buttons, radar_area_count, nullptr, nullptr};
  window_mouse_table[screen_type_moon_window] = {moon_window_press,   nullptr, moon_window_help, nullptr, 0,
                                                 moon_window_outline, nullptr};
}

// STAND-IN: reading and saving the frequency window's graph file; the direction is kept in range
void init_freq_window()
{
  // The direction the frequency window keeps; anything but -1 is +1.
  if (fg.direction != -1) fg.direction = 1;
  passband_direction.store(fg.direction, std::memory_order_relaxed);
}

// STAND-IN: registering and drawing the frequency window; only the units are reset and the hardware tuned
void open_freq_window()
{
  reset_unit_table();
  set_rx_unit_frequency();
}

// STAND-IN: mirroring the filter corrections to the direction; the direction is only kept in range
void apply_spectrum_direction()
{
  if (passband_direction.load(std::memory_order_relaxed) != -1)
    passband_direction.store(1, std::memory_order_relaxed);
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


void set_bg_defaults()
{
  const int W = screen_width, H = screen_height;
  const int cw = text_grid.advance > 0 ? text_grid.advance : 8;
  const int lh = text_grid.line_height > 0 ? text_grid.line_height : 12;
  struct mode_defaults {
    float flat, curved, gain;
    int agc, wf_avgnum;
  };
  static const mode_defaults per_mode[] = {{14, 0, 1, 0, 5},          {250, 50, 100, 1, 50},
                                           {150, 250, 0.05f, 0, 100}, {1200, 0, 5000, 1, 50},
                                           {5000, 250, 5, 0, 400},    {3000, 250, 5000, 1, 200}};
  const int m = mode_index.load(std::memory_order_relaxed);
  const mode_defaults d = m >= 0 && m <= mode_am ? per_mode[m] : per_mode[mode_meteor_cw];
  bg = baseband_graph_record{};
  bg.ytop = H / 2;
  bg.yborder = bg.ytop + H / 10;
  bg.ybottom = std::min(bg.yborder + H / 5, H - lh - 1);
  bg.xleft = W / 2;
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
  return bg.check == bg_check_stamp && placed && in(bg.pixels_per_point, 1, 16) &&
         in(bg.coh_factor, 1, 9999) && in(bg.delay_points, 0, 999) && in(bg.agc_flag, 0, 2) &&
         bg.waterfall_avgnum >= 1 && in(bg.arrow_mode, 0, 2) && in(bg.filter_fir_fft, 1, 2) &&
         in(bg.filter_shift, -999, 999) && in(bg.fm_mode, 0, 3) && in(bg.fm_factor, 10, 999) &&
         std::isfinite(bg.filter_flat) && std::isfinite(bg.filter_curved) && std::isfinite(bg.bfo_freq) &&
         std::isfinite(bg.output_gain) && std::isfinite(bg.bandwidth);
}

// STAND-IN: building the baseband graph; its record and its buffers, no drawing
void init_baseband_graph()
{
  register_bg_record();
  if (load_graph_parameters(graph_bg) != 1) {
    set_bg_defaults();
  } else {
    if (bg.mouse_wheel_step < -30 || bg.mouse_wheel_step > 30) bg.mouse_wheel_step = 0;
    if (!bg_record_valid()) set_bg_defaults();
  }
  if (timf3_sampling_speed <= 0) return;
  // The first layout always allocates the baseband block (the size
  // differs from -1); it is then sized once more.
  mix2.size = -1;
  make_baseband_graph(0);
  if (fft3_block.handle != nullptr && mix2.size > 0 && error_number == 0) baseband_buffer_sizes();
  save_graph_parameters(graph_bg);
}


// STAND-IN: retuning the receiver to the TX frequency
void tune_rx_to_tx_freq() {}

void run_end_noop() {}

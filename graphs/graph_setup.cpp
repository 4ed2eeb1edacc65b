// Set-up of the graph windows at the start of a run, and the window cells
// that run control and the command keys use. Until the windows are built
// the routines keep their records and cells consistent and draw nothing.
#include "graphs/graph_setup.h"

#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "graphs/moon_window.h"
#include "graphs/wide_graph.h"
#include "rxchain/receive_sizes.h"

baseband_graph_record bg;
std::atomic<int> bb_filter_flat_bins{0};
std::atomic<float> baseband_point_spacing{0.0f};
std::atomic<int> smeter_rescale{0};

freq_window_record fg = {1, 0.0};
std::atomic<int> passband_direction{1};
std::atomic<int> wide_graph_state{-1};
std::atomic<int> meter_graph_open{0};
std::atomic<float> pol_angle_degrees{0.0f};

std::atomic<float> time_display_frequency_scale{1.0f};
std::atomic<int> time_display_time_scale{1};
std::atomic<float> time_display_amplitude_scale{1.0f};
std::atomic<int> time_display_trigger_mode{0};
std::atomic<int> test_screen_pause{0};
std::atomic<int> test_screen_flags{0};

button_rect wide_graph_buttons[18];
button_rect hires_graph_buttons[15];
button_rect freq_window_buttons[4];
button_rect baseband_graph_buttons[36];
button_rect pol_graph_buttons[4];
button_rect meter_graph_buttons[9];

// No window is built yet: every mouse area stays unused.
static int clear_window_buttons()
{
  clear_button_rectangles(wide_graph_buttons, 18);
  clear_button_rectangles(hires_graph_buttons, 15);
  clear_button_rectangles(freq_window_buttons, 4);
  clear_button_rectangles(baseband_graph_buttons, 36);
  clear_button_rectangles(pol_graph_buttons, 4);
  clear_button_rectangles(meter_graph_buttons, 9);
  return 1;
}
static const int window_buttons_cleared = clear_window_buttons();

static const char* const bg_int_keys[21] = {
    "ytop",          "ybottom",      "xleft",      "xright",         "yborder",
    "fft3 avgnum",   "pixels/point", "coh factor", "delay points",   "AGC flag",
    "AGC attack",    "AGC release",  "Waterfall avgnum", "Mouse wheel step", "Oscill ON",
    "Arrow mode",    "Filter FIR/FFT", "Filter shift", "FM mode",     "FM factor",
    "check"};
static const char* const bg_float_keys[14] = {
    "filter flat", "filter curved", "yzero",      "yrange",         "dB/pixel",
    "yfac pwr",    "yfac log",      "bandwidth",  "first freq",     "BFO freq",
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
  // The moon window outlines its areas itself: three in full form, one
  // in small form.
  window_mouse_table[screen_type_moon_window] = {moon_window_press, nullptr, moon_window_help,
                                                 nullptr, 0, moon_window_outline, nullptr};
}

// STAND-IN: reading and saving the frequency window's graph file; the direction is kept in range
void init_freq_window()
{
  // The direction the frequency window keeps; anything but -1 is +1.
  if (fg.direction != -1) fg.direction = 1;
  passband_direction.store(fg.direction, std::memory_order_relaxed);
}

// STAND-IN: registering and drawing the frequency window and setting the hardware frequency
void open_freq_window() {}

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

// STAND-IN: reading and checking wg; every bin is shown, one per pixel
void init_wide_graph()
{
  (void)window_buttons_cleared;
  clear_window_buttons();
  if (fft1_size < 32) {
    mode_end_code.store(-3);
    return;
  }
  // Until the wide graph is laid out it shows every bin, one per pixel.
  wg.first_xpoint = 0;
  wg.xpoints = fft1_size;
  limit_wide_averaging();
  set_fft1_used_range();
  if (error_number.load(std::memory_order_relaxed) != 0) return;
  make_wide_graph();
  wide_graph_scaling();
}

hires_graph_record hg{4, 10.0f};

// STAND-IN: reading hg and building the high-resolution graph; hg keeps
// the defaults the second FFT stage reads
void init_hires_graph() {}
// STAND-IN: reading pg and the polarization set-up request
void init_pol_graph() {}

// STAND-IN: building the baseband graph; only its record is read
void init_baseband_graph()
{
  register_bg_record();
  // The keys + - M edit the user's own record. A record that can't be
  // read is cleared rather than defaulted here: its stamp is then 0, so a
  // later save writes a file that the graph's own check rejects, never
  // another mode's values.
  if (load_graph_parameters(graph_bg) != 1 || bg.check != bg_check_stamp) {
    std::memset(&bg, 0, sizeof bg);
    return;
  }
  if (bg.mouse_wheel_step < -30 || bg.mouse_wheel_step > 30) bg.mouse_wheel_step = 0;
  if (bg.arrow_mode < 0 || bg.arrow_mode > 2) bg.arrow_mode = 0;
}

// STAND-IN: reading rg and building the radar graph
void init_radar_graph() {}

// STAND-IN: the polarization defaults screen
void polarization_setup() {}

// STAND-IN: moving the selected signal; there is no selected signal yet
void step_signal_frequency(int) {}
// STAND-IN: retuning the receiver to the TX frequency
void tune_rx_to_tx_freq() {}

// STAND-IN: the time display's key help
void show_time_display_keys() {}
// STAND-IN: the time display's picture
void draw_time_display() {}

void run_end_noop() {}

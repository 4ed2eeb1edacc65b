// Set-up of the graph windows at the start of a run, the records and cells
// of the windows that the run control and the command keys use, and the
// window routines the command keys call. The windows themselves are not
// drawn yet: each init routine leaves mode_end_code alone (except the
// wide graph's small-transform rule), registers nothing and draws
// nothing, and no graph file is written here.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/mouse.h"

// ---- baseband graph record "bg" -----------------------------------------
// 21 int32 keys, then 14 floats, in file order.
struct baseband_graph_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t yborder;
  int32_t fft3_avgnum;       // "fft3 avgnum"
  int32_t pixels_per_point;  // "pixels/point"
  int32_t coh_factor;        // "coh factor"
  int32_t delay_points;      // "delay points"
  int32_t agc_flag;          // "AGC flag"
  int32_t agc_attack;        // "AGC attack"
  int32_t agc_release;       // "AGC release"
  int32_t waterfall_avgnum;  // "Waterfall avgnum"
  int32_t mouse_wheel_step;  // "Mouse wheel step", -30..30
  int32_t oscill_on;         // "Oscill ON"
  int32_t arrow_mode;        // "Arrow mode", 0..2
  int32_t filter_fir_fft;    // "Filter FIR/FFT"
  int32_t filter_shift;      // "Filter shift"
  int32_t fm_mode;           // "FM mode"
  int32_t fm_factor;         // "FM factor"
  int32_t check;             // 8880309
  float filter_flat;         // "filter flat"
  float filter_curved;       // "filter curved"
  float yzero;
  float yrange;
  float db_per_pixel;  // "dB/pixel"
  float yfac_pwr;      // "yfac pwr"
  float yfac_log;      // "yfac log"
  float bandwidth;
  float first_freq;      // "first freq"
  float bfo_freq;        // "BFO freq"
  float output_gain;     // "Output gain"
  float waterfall_gain;  // "Waterfall gain"
  float waterfall_zero;  // "Waterfall zero"
  float oscill_gain;     // "Oscill gain"
};
extern baseband_graph_record bg;
// The defaults of the current mode (geometry from the screen size).
void set_bg_defaults();
// 1 when every key of bg lies in the range a read file must meet.
int bg_record_valid();
constexpr int32_t bg_check_stamp = 8880309;
// The baseband filter's flat width in baseband points and the spacing of
// those points in Hz (0 while no filter has been made).
extern std::atomic<int> bb_filter_flat_bins;
extern std::atomic<float> baseband_point_spacing;
// Set when the S-meter graph must redraw its scale.
extern std::atomic<int> smeter_rescale;

// ---- working polarization of a two-channel radio (the fields in use) ----
// c1 weights channel 1, c2 + i c3 channel 2 (a unit vector); adapt 0 lets
// the baseband stage adapt it, averaged over avg estimates.
struct pol_graph_record {
  int32_t adapt;
  int32_t avg;
  float c1, c2, c3;
};
extern pol_graph_record pg;

// ---- frequency window record "fg" (the fields in use) ---------------------
struct freq_window_record {
  int32_t direction;  // +1 or -1
  double freq;        // MHz
  int32_t gain;       // RF gain or attenuation, dB
  int32_t gain_inc;   // gain step of the buttons, dB
  double fq_inc;      // "fq inc": frequency step of the buttons, MHz
};
extern freq_window_record fg;

// The frequency of first-FFT bin 0 in MHz, set by the frequency window.
extern std::atomic<double> spectrum_base_mhz;

// The selectable signal frequencies (Hz above first-FFT bin 0); the first
// mixer gives a channel outside them a zero block.
extern std::atomic<float> signal_freq_min;
extern std::atomic<float> signal_freq_max;

// ---- high-resolution graph record "hg" (the keys the chain reads) --------
struct hires_graph_record {
  int32_t spek_avgnum;   // "spek avgnum"
  float sellim_fft2_sn;  // "sellim fft2 S/N"
  // The blanker's and the limiter's controls: modes 0 off, 1 automatic
  // limit, 2 limit set by hand; limits in power units. Written by Wdsp's
  // callbacks and, in automatic mode, by the blanker; read with atomic_ref.
  int32_t mode_dumb;       // "mode (dumb)"
  int32_t mode_clever;     // "mode (clever)"
  int32_t timf2_display;   // "timf2 display"
  int32_t limit_dumb;      // "limit (dumb)"
  int32_t limit_clever;    // "limit (clever)"
  float factor_dumb;       // "factor (dumb)"
  float factor_clever;     // "factor (clever)"
  float sellim_fft1_sn;    // "sellim fft1 S/N"
  int32_t xleft;           // "xleft"
  int32_t ybottom;         // "ybottom"
};
extern hires_graph_record hg;

// +1 or -1: -1 mirrors every transform.
extern std::atomic<int> passband_direction;

// The wide graph's state word, -1 before every main-menu key.
extern std::atomic<int> wide_graph_state;

// 1 while the S-meter graph is open.
extern std::atomic<int> meter_graph_open;

// The receive polarization angle in degrees (0..180) drawn last by the
// polarization graph; the moon window's transmit polarisation adds it.
extern std::atomic<float> pol_angle_degrees;

// ---- time display of TX TEST's second phase ------------------------------
extern std::atomic<float> time_display_frequency_scale;
extern std::atomic<int> time_display_time_scale;
extern std::atomic<float> time_display_amplitude_scale;
extern std::atomic<int> time_display_trigger_mode;  // 0..3
// Shared with the A/D test screen: 1 holds the data; bit 0 linear or
// logarithmic (lines or pixels in the A/D test), bit 1 lines or pixels.
extern std::atomic<int> test_screen_pause;
extern std::atomic<int> test_screen_flags;
void show_time_display_keys();
void draw_time_display();

// ---- mouse areas of the windows, all -1 while a window is not built ------
extern button_rect wide_graph_buttons[22];  // F1 outlines the first 18
extern button_rect hires_graph_buttons[15];
extern button_rect freq_window_buttons[4];
extern button_rect baseband_graph_buttons[36];
extern button_rect pol_graph_buttons[4];
extern button_rect meter_graph_buttons[9];

// Enters the graph windows' mouse routines and open flags into the base's
// window_mouse_table (start-up): the S-meter graph counts for the mouse
// only while meter_graph_open is set.
void register_window_mouse_routines();

// ---- set-up routines of a run --------------------------------------------
void init_freq_window();
void open_freq_window();
void apply_spectrum_direction();
// Takes +1 or -1 (anything else as +1) as the spectrum direction: fg
// "direction" and passband_direction, the direction the first FFT uses.
// The mode set-up calls it for a .wav recording's invert flag.
void set_spectrum_direction(int direction);
// Every window's mouse areas unused (graphs/wide_graph.h has the wide
// graph's set-up).
void clear_graph_buttons();
void init_hires_graph();
void init_pol_graph();
void init_baseband_graph();
void init_radar_graph();
// The polarization defaults screen of a two-channel radio.
void polarization_setup();

// ---- routines the command keys call ---------------------------------------
// Retunes the receiver to the TX frequency while transmission is on.
void tune_rx_to_tx_freq();

// Called at the end of every run.
void run_end_noop();

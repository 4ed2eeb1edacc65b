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
// Set to 1 when the S-meter graph must restart its history (the filter
// keys, a filter-marker drag, the graph's opening); its scale redraw takes
// it with an exchange.
extern std::atomic<int> smeter_history_reset;

// ---- polarization graph record "pg" ---------------------------------------
// 7 int32 keys, then 4 floats, in file order. c1 weights channel 1, c2 + i c3
// channel 2 (a unit vector); adapt 0 lets the baseband stage adapt it,
// averaged over avg estimates. pg is the working copy (the chain and the
// graph), pg_saved the copy of the file and the set-up dialogue.
struct pol_graph_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t adapt;  // 0 adapted ("Adapt", "Auto"), 1 fixed ("Fixed", "Man")
  int32_t avg;    // averaging of the adaptation, 1..1000
  int32_t check;  // 9990024
  float angle;    // channel 1's antenna in degrees; + 180 marks a reversed channel 2
  float c1, c2, c3;
};
extern pol_graph_record pg;
extern pol_graph_record pg_saved;
constexpr int32_t pg_check_stamp = 9990024;
// The working vector is published whole: Ndsp, its only writer while a run
// goes on, stores the three values between two steps of a sequence count;
// readers in other threads take a snapshot that the count shows whole.
void publish_pol_vector(float c1, float c2, float c3);
void read_pol_vector(float* c);  // c[0..2] = c1, c2, c3
// The phase between the two channels' weights (radians), stored by the
// ellipse's drawing from its snapshot, read by the graph's mouse.
extern std::atomic<float> pol_phase;

// ---- frequency window record "fg": 8 int keys, then 2 doubles --------------
struct freq_window_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t yborder;    // between the frequency and the gain halves
  int32_t direction;  // +1 or -1
  int32_t gain;       // RF gain or attenuation, dB
  int32_t gain_inc;   // gain step of the buttons, dB
  double fq_inc;      // "fq inc": frequency step of the buttons, MHz
  double freq;        // MHz, 0 unknown; other threads use fg_freq()
};
extern freq_window_record fg;

// The frequency of first-FFT bin 0 in MHz, set by the frequency window.
extern std::atomic<double> spectrum_base_mhz;

// The selectable signal frequencies (Hz above first-FFT bin 0); the first
// mixer gives a channel outside them a zero block.
extern std::atomic<float> signal_freq_min;
extern std::atomic<float> signal_freq_max;

// ---- high-resolution graph record "hg" ------------------------------------
// The graph's window and the control panel of the selective limiter and
// the pulse blanker: 15 int32 keys, then 6 floats, in file order. Written
// by Wdsp (mouse, entries) and, in automatic mode, by the blanker (the
// limits); the limiter, the blanker, the fft2 stage and Scre read it while
// they run, each field through std::atomic_ref (hg_get / hg_set).
struct hires_graph_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t mode_dumb;            // "mode (dumb)": 0 off, 1 automatic limit, 2 limit by hand
  int32_t mode_clever;          // "mode (clever)": the same; 0 without the filter correction
  int32_t timf2_display;        // "timf2 display": 1 the timf2 oscilloscope is on
  int32_t timf2_display_lines;  // "timf2 display lines": bit 0 lines, else points
  int32_t timf2_display_hold;   // "timf2 display hold": bit 0 keeps old traces
  int32_t spek_avgnum;          // "spek avgnum": transforms in the spectrum average
  int32_t limit_dumb;           // "limit (dumb)"
  int32_t limit_clever;         // "limit (clever)"
  int32_t spek_gain;            // "spek gain"
  int32_t spek_zero;            // "spek zero"
  int32_t check;                // 7770050
  float factor_dumb;            // "factor (dumb)": automatic limit / noise level
  float factor_clever;          // "factor (clever)"
  float sellim_fft1_sn;         // "sellim fft1 S/N"
  float sellim_fft2_sn;         // "sellim fft2 S/N"
  float timf2_display_gain_wk;  // "timf2 display gain wk": weak part
  float timf2_display_gain_st;  // "timf2 display gain st": strong part
};
extern hires_graph_record hg;
constexpr int32_t hg_check_stamp = 7770050;
// Relaxed atomic access to one field of a record the threads share.
template <class T>
T hg_get(T& field)
{
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <class T, class V>
void hg_set(T& field, V value)
{
  std::atomic_ref<T>(field).store(T(value), std::memory_order_relaxed);
}

// +1 or -1: -1 mirrors every transform.
extern std::atomic<int> passband_direction;

// The wide graph's state word, -1 before every main-menu key.
extern std::atomic<int> wide_graph_state;

// 1 while the S-meter graph is open.
extern std::atomic<int> meter_graph_open;

// The receive polarization angle in degrees (0..180) drawn last by the
// polarization graph; the moon window's transmit polarisation adds it.
// 1 while the polarization graph is on the screen.
extern int pg_shown;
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
extern button_rect hires_graph_buttons[16];
extern button_rect freq_window_buttons[8];  // F1 outlines the first 4
extern button_rect baseband_graph_buttons[39];
extern button_rect pol_graph_buttons[8];
extern button_rect meter_graph_buttons[13];  // F1 outlines the first 9

// Enters the graph windows' mouse routines and open flags into the base's
// window_mouse_table (start-up): the S-meter graph counts for the mouse
// only while meter_graph_open is set.
void register_window_mouse_routines();

// ---- set-up routines of a run --------------------------------------------
// The frequency window (graphs/freq_window.h): its file at the run start,
// its layout with the hardware tuned, and the spectrum direction taken up
// (the filter corrections mirrored, the spectrum base set).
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
// Retunes the receiver to the TX frequency while transmission is on; from
// another thread while Wdsp runs it leaves the retune to Wdsp.
void tune_rx_to_tx_freq();

// Called at the end of every run.
void run_end_noop();

// The radar graph: pulse detection on the first-FFT power rows, locking to
// the pulse interval, the range-time image accumulated around each pulse
// (thread Radr), and the window's record, layout, mouse and entries.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/mouse.h"

// The record of file "rg": 4 int keys, then "Time", "Zero" and "Gain".
struct radar_graph_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  float time;  // averaging time constant, seconds (0.01 .. 999)
  float zero;  // colour zero, used as (Zero + 1) * 0.1 log10 units (-99 .. 99)
  float gain;  // colour gain, used * 10 colour steps per log10 unit (0.01 .. 99)
};
extern radar_graph_record rg;

// Mouse areas: 1..4 the edges, 5 "Time", 6 "Zero", 7 "Gain".
constexpr int radar_area_count = 7;
extern button_rect radar_graph_buttons[radar_area_count];

// The arrays of block "rad": per power row (R = rows of fft1_sumsq) and
// the image of image width x image height floats.
extern float* radar_noise;
extern float* radar_ratio;
extern int32_t* radar_peak_bin;
extern int32_t* radar_pulses;
extern float* radar_image;
extern int radar_image_width;   // xright - xleft - 2
extern int radar_image_height;  // ybottom - ytop - 2

// Shared with the screen thread and the entries.
extern std::atomic<int> radar_interval;
extern std::atomic<int> radar_centre_bin;
extern std::atomic<int> radar_first_bin;   // the image's first bin
extern std::atomic<int> radar_image_bins;  // last - first
extern std::atomic<int> radar_image_rows;  // image rows in use
extern std::atomic<int> radar_locked;      // 1 once locked
extern std::atomic<int> radar_blocks_per_image;
extern std::atomic<float> radar_decay_factor;
extern std::atomic<float> radar_colour_gain;
extern std::atomic<float> radar_colour_zero;
extern std::atomic<int> radar_accumulated;  // pulses since the last image request
// Power rows analysed since Radr started: one per finished row.
extern std::atomic<int> radar_rows_analysed;

// Lays the window out (flag 1: blank the old rectangle first) and makes
// a new "rad" block; a running Radr is parked between two transforms
// meanwhile and the analysis carried over.
void make_radar_graph(int flag);
void radar_graph_press();
void radar_graph_drag();
void radar_graph_help();
void enter_radar_time();
void enter_radar_zero();
void enter_radar_gain();

// The three boxes rewritten where their values changed (screen thread).
void draw_radar_boxes();

void radar_decay();
void set_radar_scale();

// Back to searching, from the row before row (a row number of
// fft1_sumsq, 0..R-1), with the threshold of the thread's start.
void radar_reset_analysis(int row);
// The pulse analysis of one completed power row.
void radar_analyse_row(int row);
// One pulse centred on row n into the image.
void radar_accumulate(int n);

// Body of the thread Radr.
void radar_loop();

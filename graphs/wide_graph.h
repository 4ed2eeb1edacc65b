// The wide graph: the main window of every receive mode, a waterfall above
// a movable border and the averaged power spectrum below it, with its
// file, layout, zoom, buttons, typed boxes and the mouse selection of the
// signals the first mixer extracts. Its drawing is graphs/wide_graph_draw.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/mouse.h"

// The record "wg": 14 int keys, then 4 floats, in file order.
struct wide_graph_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t yborder;
  int32_t xpoints_per_pixel;  // "xpoints per pixel": bins per pixel, 0 zoomed in
  int32_t pixels_per_xpoint;  // "pixels per xpoint": pixels per bin, 0 zoomed out
  int32_t first_xpoint;       // "first xpoint": first fft1 bin shown
  int32_t xpoints;            // fft1 bins shown
  int32_t avg1num;            // transforms summed into one power row, 1..5
  int32_t spek_avgnum;        // "spek avgnum"
  int32_t waterfall_avgnum;   // "waterfall avgnum"
  int32_t spur_inhibit;       // 1: the automatic spur search is paused
  int32_t check;              // 6660024
  float yzero;                // amplitude at the spectrum's bottom line
  float yrange;               // amplitude ratio over the spectrum's height
  float wat_db_zero;          // "wat. db zero": level of the lowest colour
  float wat_db_gain;          // "wat. db gain": colour steps per dB
};
extern wide_graph_record wg;
constexpr int32_t wg_check_stamp = 6660024;
// Set while the wide graph is on the screen.
extern int wide_graph_shown;

// Derived by the layout. Columns and rows are screen pixels; frequencies
// Hz above first-FFT bin 0. Read by the mouse, the network markers and
// the waterfall writer (which the layout pauses while it changes them).
extern std::atomic<int> wide_first_pixel;
extern std::atomic<int> wide_last_pixel;
extern std::atomic<int> wide_pixels;  // spectrum columns
extern std::atomic<float> wide_hz_per_pixel;
extern std::atomic<float> wide_first_freq;
// The selectable signal frequencies, signal_freq_min and signal_freq_max,
// are declared with the window cells (graphs/graph_setup.h).
// 0 normal; 1 the typed range is shown for editing; 2 apply it at the
// next layout.
extern int scale_mode;
extern double scale_low_mhz, scale_high_mhz;
extern int waterfall_saturate_limit;
// Second FFT: points per first-FFT bin (R), the first point shown, and the
// points per pixel or pixels per point of the shown span (one is 0).
extern int fft2_first_bin;
extern int fft2_bins_per_pixel;
extern int fft2_pixels_per_bin;
// The waterfall memory (waterfall_memory, graphs/screen_requests.h): lines
// of wide_pixels int16 cells, -32768 marking an empty one; the number of
// lines (-1 when the graph has no waterfall area), their product, and the
// offset of the slot for the writer's next line. The writer stores the
// line's cells, then the position with release; Scre loads it with
// acquire. All change only while the writer is paused.
extern int waterfall_lines;
extern int waterfall_size;
extern std::atomic<int> waterfall_line_pos;
// The automatic spur search's bin range of the finest FFT.
extern int spur_search_first_bin;
extern int spur_search_last_bin;
// Advanced by every layout; a waterfall redraw that paused looks at it.
extern std::atomic<int> wide_graph_layouts;

// The 22 mouse areas are wide_graph_buttons (graphs/graph_setup.h),
// index = area number - 1.
constexpr int wide_graph_area_count = 22;

// Limits of the pointer-driven values.
constexpr double wg_yrange_min = 1.01, wg_yrange_max = 1e10;
constexpr double wg_yzero_min = 1e-10, wg_yzero_max = 1e10;

// ---- file, validation and layout ------------------------------------------
void init_wide_graph();
void wide_graph_defaults();
void wide_graph_full_span();
void wide_graph_default_place();
void limit_wide_averaging();
// The spectrum and waterfall scales: wide_spectrum_scale per fft1 bin
// from the desired filter amplitude, and the spectrum's own factors.
void wide_graph_scaling();
// wide_spectrum_sum(b), first <= b <= last, from the newest wide_sum_rows
// rows of fft1_sumsq ending at wide_sum_pos, plus 1e-7. Impossible ranges
// stop the run (521233, 521234, 521235).
void sum_fft1_power_rows(int first, int last);
// Keeps yrange and yzero finite and within their limits.
void limit_wide_levels();
// Full layout and redraw; flag 1 after a move or resize (the rectangle
// remembered at the press is blanked first).
void make_wide_graph(int flag);
// The rectangle that the next layout with flag 1 blanks: the current one.
void remember_wide_graph_rect();
void wide_zoom_out();
void wide_zoom_in();

// ---- mouse ---------------------------------------------------------------------
void wide_graph_press();
void wide_graph_drag();
void wide_graph_right_button();
void wide_graph_help();
// The help page of an area (0: elsewhere in the window).
int wide_graph_help_number(int area, int second_fft);
// The area (1..22) under the mouse, 0 when none.
int wide_graph_area_at(int x, int y);
float mouse_frequency(int n);
void select_signal_at_mouse();
void set_mix1_channel(int n, float f);
void mix1_channel_pixel(int n);
void step_signal_frequency(int direction);

// ---- entry callbacks -------------------------------------------------------------
void enter_spek_avgnum();
void enter_waterfall_avgnum();
void enter_wat_zero();
void enter_wat_gain();
void enter_scale_low();
void enter_scale_high();

// ---- one-line alarms -------------------------------------------------------------
// Lines 0..7 of the wide graph's message area: the text last written,
// by any thread (read it with read_published_text while threads run).
constexpr int wide_graph_message_lines = 8;
constexpr int wide_graph_message_size = 64;
extern char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
// The text in colour 15 on line n of the graph's message area, ending four
// columns left of its right edge; any thread, without pausing Scre.
void wide_graph_message(const char* text, int line);
// Rows of fft1_sumsq in the wide spectrum's sum.
extern std::atomic<int> wide_sum_rows;

// ---- the wide graph's frequency axis ----------------------------------------
// Pixel edges of the spectrum, the frequency at its left edge (Hz) and Hz
// per pixel, as the network frequency markers place themselves.
struct wide_graph_axis {
  int left;
  int right;
  double left_hz;
  double hz_per_pixel;
};
// 1 with the axis filled while the wide graph is drawn, else 0.
int wide_graph_frequency_axis(wide_graph_axis* axis);

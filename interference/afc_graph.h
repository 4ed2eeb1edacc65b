// The AFC graph window.
#pragma once

#include <cstdint>

// The AFC graph's record "ag", in file order: mode 0 holds the frequency,
// 1 automatic averaging, 2 manual averaging; the averaging length asked
// for, its sine weighting, the drift fit's transforms, the mixer's delay;
// the S/N threshold, the initial search range (of the lock range), the
// lock range (Hz) and the plot's frequency span (Hz).
struct afc_graph_record {
  int32_t ytop, ybottom, xleft, xright;
  int32_t mode;
  int32_t avgnum;
  int32_t window;
  int32_t fit_points;  // "fit points"
  int32_t delay;
  int32_t check;
  float min_sn;        // "min S/N"
  float search_range;  // "search range"
  float lock_range;
  float freq_range;    // "freq range"
};
extern afc_graph_record ag;

void draw_afc_curve();
void draw_afc_track();
void show_afc_info();
// The averaging box (area 9) shows the length in force.
void show_afc_average(int len);

// ---- the window ----
struct button_rect;
// Layout cells (pixels): plot columns from afc_plot_x0, plot rows from
// afc_plot_top and bar rows from afc_bar_top, both down to afc_bar_bottom;
// afc_bar_scale = afc_bar_bottom - ytop.
extern int afc_plot_x0, afc_plot_top, afc_bar_top, afc_bar_bottom, afc_bar_scale;
extern int afc_graph_keep;
extern float afc_low_freq, afc_hz_per_row;
extern int ag_shown;
extern int afc_mode_request;
// Bars: 0 min S/N, 1 lock range, 2 search range; their columns and rows.
extern int afc_bar_x1[3], afc_bar_x2[3], afc_bar_row[3];
// The 11 mouse areas (edges, 2 buttons, 5 boxes).
constexpr int afc_area_count = 11;

int afc_snr_bar_position();
void afc_snr_from_bar(int row);
int afc_lock_bar_position();
void afc_lock_from_bar(int row);
int afc_search_bar_position();
void afc_search_from_bar(int row);
void limit_afc_fit_points();

// Layout pieces of make_afc_graph: the window's place and width rule
// (returns the ring width W), its frame and buttons, then the boxes and
// bar columns, and the bar rows from the record.
int place_afc_window(int erase);
void draw_afc_window_frame();
void place_afc_areas();
void set_afc_bar_rows();
// Plot rows (4 per column: track, peak, fit, S/N) and the grid colours.
extern int16_t* afc_plot_rows;
extern uint8_t* afc_row_colour;
extern uint8_t* afc_bar_save[3];
void clear_afc_plot_rows();

// The row of a frequency on the plot, -1 when not strictly inside the plot
// rows (computed in floating point, so far values never overflow).
int afc_freq_row(double hz);
int afc_snr_row(double ratio);
// A grid label: n digits before the decimal point of hz, 6 characters,
// missing leading digits shown as blanks.
void afc_grid_label(double hz, int n, char* out);

void redraw_afc_graph();
void afc_graph_press();
void afc_graph_area_action();
void drag_afc_snr_bar();
void drag_afc_lock_bar();
void drag_afc_search_bar();
void afc_graph_help();
void afc_avgnum_entered();
void afc_fit_points_entered();
void afc_delay_entered();

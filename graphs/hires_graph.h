// The high-resolution graph: its file, layout, buttons, mouse and typed
// boxes. It is also the control panel of the selective limiter and the
// pulse blanker (the record hg, graphs/graph_setup.h). Its drawing is
// graphs/hires_graph_draw and graphs/timf2_display.
#pragma once

#include <atomic>
#include <cstdint>

// The layout's columns and rows: spectrum columns hires_x0 .. hires_x1 - 1,
// marker rows marker_ytop .. marker_ybottom - 1, the Hz per column, and
// the background colour per screen row (nullptr while the graph is not
// laid out). Column hires_x0 + i shows hires_f0 + i x hires_hz_per_pixel.
// Written by the layout with the screen thread paused.
extern int hires_x0, hires_x1;
extern int marker_ytop, marker_ybottom;
extern float hires_hz_per_pixel;
// Written by Scre's frequency scale, read by Wdsp's signal selection.
extern std::atomic<int> hires_f0;
extern std::atomic<int> hires_first_bin;
extern int hires_end_bin;
extern uint8_t* hires_row_colour;

// More of the layout.
extern int hires_pixels;                   // hires_x1 - hires_x0
extern int hires_ytop, hires_ybottom;      // spectrum rows
extern int hires_button_y;                 // the bottom button row
extern int hires_display_button_y;         // the timf2 display's button row, -1 when off
extern int hires_gain_wk_x;                // where the weak gain is written, -1 when not
extern int sn_ytop, sn_ybottom, sn_range;  // the limiter's S/N bars
extern int bar_x0, bar_x1, bar_y;          // the blanker bars
extern int16_t* hires_y;                   // last drawn y per screen column and channel
extern uint8_t* sellim_bar_buffer;         // work space of the S/N bars
// The S/N lines' rows (the bars' tops) and the tops drawn last (-1: draw
// the bar whole at the next item 29).
extern std::atomic<int> sn_line_y[2];
extern std::atomic<int> sn_drawn_top[2];
// The first transform of the spectrum average.
extern std::atomic<int> hires_first_transform;
// Set while the graph is on the screen.
extern int hires_graph_shown;

// The 16 mouse areas are hires_graph_buttons (graphs/graph_setup.h),
// index = current_mouse_area - 1.
constexpr int hires_graph_area_count = 16;
constexpr float hires_factor_min = 0.7f, hires_factor_max = 1000.0f;

// ---- file and layout ----------------------------------------------------------
void hires_graph_defaults();
// 1 when the geometry, modes and factors of hg are as a read file must
// have them (the S/N factors and "spek avgnum" are corrected, not checked).
int hires_graph_valid();
void make_hires_graph(int erase);
// The S/N line row of a factor and the factor of that row.
int sn_line_of_factor(float factor);
float sn_factor_of_line(int y);

// The first 8 characters of "%f" of v, trailing zeros cut down to one
// digit after the point (text holds at least 16 bytes).
void gain_text(float v, char* text);

// ---- mouse -------------------------------------------------------------------
void hires_graph_press();
void hires_graph_drag();
void hires_graph_help();
// The help page at (x, y) in the window, -1 where there is none.
int hires_graph_help_number(int x, int y);
// The area (1..16) under the point, 0 when none.
int hires_graph_area_at(int x, int y);
void drag_dumb_limit();
void drag_clever_limit();
void drag_fft1_sn_line();
void drag_fft2_sn_line();
void select_signal_in_hires();
void enter_hires_avgnum();
void enter_hires_gain();
void enter_hires_zero();
// Installs the graph's routines in the mouse table (start-up).
void register_hires_graph_mouse();

// Sets the first transform of the spectrum average to the newest
// "spek avgnum" and asks Scre for a redraw of the spectrum, which sums
// them (only Scre writes the sums).
void rebuild_hires_average();

// Drawing of the wide graph: the waterfall from its memory of 16-bit level
// lines with time stamps, the spectrum with its signal markers, the dB and
// frequency scales, the info row and the spur markers. Everything here
// runs in the screen thread except the layout's memory and dB scale.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/mouse.h"
#include "io/network_control.h"  // net_marker_count

// Palette colours of waterfalls, the radar image and the density maps:
// entry 0 black, 1..20 palette colours 36..55, 21 and 22 colour 15.
constexpr int graph_colour_count = 23;
extern const uint8_t graph_colour_table[graph_colour_count];
// The entry for an index, clamped to 0..22.
int graph_colour(int index);

// ---- the waterfall memory ----------------------------------------------------------
// Lines of wide_pixels cells (1000 x log10 of the scaled power, -32768 for
// an empty cell), one per waterfall row, running backwards through the
// memory; then a grid-row byte per screen row; then the stamp slots.
// The positions and sizes are declared with the graph (graphs/wide_graph.h).
constexpr int16_t waterfall_empty = -32768;
int16_t* waterfall_cells();
uint8_t* waterfall_grid_rows();

// Geometry (L = line height): top row T, N lines, restart row R, strip S.
struct wide_waterfall_geometry {
  int top;      // T = ytop + L + 5
  int lines;    // N = yborder - ytop - L - 4
  int restart;  // R
  int strip;    // S = R - T + 1
  int width;    // cells per line of the current memory
};
extern wide_waterfall_geometry wide_wf;
// Screen-thread positions: the next line to draw, the newest line shown at
// the restart row, and the row the next line goes to.
extern int wide_draw_pos, wide_redraw_start, wide_drawing_row;
extern int wide_stamp_counter, wide_stamp_limit;
struct wide_stamp_slot {
  int32_t row;  // 10000 when unused
  char text[12];
};
int wide_stamp_slot_count();
wide_stamp_slot* wide_stamp_slots();

// Colour scale, spectrum scale and the dB grid.
extern float waterfall_gain, waterfall_zero;
extern double spectrum_scale, db_per_pixel, spectrum_pixel_scale;
// Marker columns last drawn: per mixer channel and per network listener.
extern int wide_marker_drawn[8];
extern int net_marker_drawn[net_marker_count];

// ---- layout side (make_wide_graph, with Scre paused) ------------------------------------
// Frees and allocates the memory for the current layout (fatal 1036 when
// it can't be had), clears it and restarts every position.
void make_wide_waterfall_memory();
// The dB labels and grid, the spectrum base line, and the spectrum sum of
// the used bins.
void draw_wide_db_scale();
void set_waterfall_scale();

// ---- screen thread -------------------------------------------------------------------------
// Item 0: restart of the waterfall.
void wide_waterfall_restart();
// A line is written that is not drawn yet.
bool wide_waterfall_line_pending();
void draw_wide_waterfall_line();
void redraw_wide_waterfall();
void draw_wide_spectrum();
// Spectrum column k (0 at wide_first_pixel): its height in pixels above the
// base line and its colour (12 where the limiter weights a bin, else 15).
int wide_spectrum_height(int k, int* colour);
// Background of a spectrum row: 1 on a dB grid row, else 0.
int wide_row_background(int y);
void update_wide_column(int x, int height, int colour);
void draw_wide_scale();
void draw_frequency_scale(int x1, int x2, int y, int x0, double f0, double hz);
void show_wide_graph_info(int flag);
void draw_captioned_box(const button_rect* rect, const char* text);
void draw_spur_markers();
// The selected signal's marker (colour 8) over the marker rows of the
// high-resolution graph, the previous one restored to the rows' colours.
void draw_hires_signal_marker();
// The time of day of a new stamp in seconds 0..86399: the recording's time
// while one is played, else the clock's.
int wide_stamp_seconds();

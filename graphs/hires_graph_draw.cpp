// The high-resolution graph's spectrum, scales, marker and selective-limiter
// bars, drawn by the screen thread.
#include "graphs/hires_graph_draw.h"

#include "graphs/wide_graph_draw.h"

int hires_marker_x = -1;

// STAND-IN: the high-resolution spectrum; nothing is drawn
void draw_hires_spectrum() {}

// STAND-IN: the high-resolution frequency scale; only the signal marker is drawn
void draw_hires_scale() { draw_hires_signal_marker(); }

// STAND-IN: the high-resolution dB scale; only the signal marker is drawn
void draw_hires_db_scale() { draw_hires_signal_marker(); }

// STAND-IN: the selective-limiter S/N bars; nothing is drawn
void update_sellim_bars() {}

// STAND-IN: the record of where the limiter bars were drawn; there is none yet
void forget_sellim_bars() {}

// STAND-IN: the high-resolution frequency marker; nothing is drawn
void update_hires_marker() {}

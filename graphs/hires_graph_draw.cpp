// The high-resolution graph's spectrum, scales, marker and selective-limiter
// bars, drawn by the screen thread.
#include "graphs/hires_graph_draw.h"

// STAND-IN: the high-resolution spectrum; nothing is drawn
void draw_hires_spectrum() {}

// STAND-IN: the high-resolution frequency scale; nothing is drawn
void draw_hires_scale() {}

// STAND-IN: the high-resolution dB scale; nothing is drawn
void draw_hires_db_scale() {}

// STAND-IN: the selective-limiter S/N bars; nothing is drawn
void update_sellim_bars() {}

// STAND-IN: the record of where the limiter bars were drawn; there is none yet
void forget_sellim_bars() {}

// STAND-IN: the high-resolution frequency marker; nothing is drawn
void update_hires_marker() {}

// The baseband graph's waterfall, spectrum, scale, info row, wheel step,
// output bar and oscilloscope, drawn by the screen thread.
#include "graphs/baseband_graph_draw.h"

// STAND-IN: the baseband waterfall's positions and memory; there is no waterfall yet
void restart_baseband_waterfall() {}

// STAND-IN: the baseband waterfall's draw and write positions; no line is ever pending
bool baseband_waterfall_line_pending() { return false; }

// STAND-IN: one baseband waterfall line; nothing is drawn
void draw_baseband_waterfall_line() {}

// STAND-IN: the baseband spectrum; nothing is drawn
void draw_baseband_spectrum() {}

// STAND-IN: the baseband frequency scale; nothing is drawn
void draw_baseband_scale() {}

// STAND-IN: the whole baseband waterfall; nothing is drawn
void redraw_baseband_waterfall() {}

// STAND-IN: the baseband info row; nothing is drawn
void show_baseband_info(int) {}

// STAND-IN: the mouse-wheel step display; nothing is drawn
void show_wheel_step() {}

// STAND-IN: the output level bar; nothing is drawn
void draw_output_level() {}

// STAND-IN: the oscilloscope's timf3 read position; it is never due
bool bg_scope_due() { return false; }

// STAND-IN: the baseband oscilloscope; nothing is drawn
void draw_bg_oscilloscope() {}

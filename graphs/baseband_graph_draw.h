// The baseband graph's waterfall, spectrum, scale, info row, wheel step,
// output bar and oscilloscope, drawn by the screen thread.
#pragma once

void restart_baseband_waterfall();
bool baseband_waterfall_line_pending();
void draw_baseband_waterfall_line();
void draw_baseband_spectrum();
void draw_baseband_scale();
void redraw_baseband_waterfall();
void show_baseband_info(int flag);
void show_wheel_step();
void draw_output_level();
bool bg_scope_due();
void draw_bg_oscilloscope();

// The baseband graph's waterfall, spectrum, scale, info row, wheel step,
// output bar and oscilloscope, drawn by the screen thread.
#pragma once

#include <atomic>

// Screen-thread positions of the waterfall: the next picture line to
// draw, the line shown at the restart row by a redraw, the row of the
// next line and the new lines since the last time stamp.
extern int wf_show_index, wf_redraw_index, wf_line_row, wf_stamp_spacing;
// The oscilloscope's position in channel 0's timf3 area (floats); Ndsp
// zeroes it at every narrowband restart.
extern std::atomic<int> bg_scope_pos;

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

// Layout side (Scre paused): the level marker's first row and the
// waterfall's colour factors G and Z from bg.
void start_output_level_marker(int row);
void set_waterfall_colours();
// The minutes and seconds within the hour of a new stamp, 0..3599.
int baseband_stamp_seconds();

// The high-resolution graph's spectrum, scales, marker and selective-limiter
// bars, drawn by the screen thread.
#pragma once

// The column of the selected signal's marker, -1 when none is drawn.
extern int hires_marker_x;

void draw_hires_spectrum();
void draw_hires_scale();
void draw_hires_db_scale();
void update_sellim_bars();
void forget_sellim_bars();
void update_hires_marker();

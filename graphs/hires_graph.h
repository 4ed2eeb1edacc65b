// The high-resolution graph.
#pragma once

#include <cstdint>

// The layout's columns and rows: spectrum columns hires_x0 .. hires_x1 - 1,
// marker rows marker_ytop .. marker_ybottom - 1, the Hz per column, and
// the background colour per screen row (nullptr while the graph is not
// laid out). Column hires_x0 + i shows hires_f0 + i x hires_hz_per_pixel.
// Written by the layout with the screen thread paused.
extern int hires_x0, hires_x1;
extern int marker_ytop, marker_ybottom;
extern float hires_hz_per_pixel;
extern int hires_f0;
extern uint8_t* hires_row_colour;

// Recomputes the graph's running sum of fft2 power spectra.
void rebuild_hires_average();

// The baseband graph and the baseband settings it requests.
#pragma once

// Copies the requested baseband-graph settings into the running values
// (Ndsp, at every narrowband restart).
void apply_baseband_settings();
// Lays out the baseband graph and, in the middle of that, sizes and
// allocates "fft3" and makes the baseband filter (which reallocates the
// baseband block when the decimation changes). erase is 1 at every
// narrowband restart and after a change, 0 at run start.
void make_baseband_graph(int erase);

// The spectrum area of the graph: its top row and its first and last
// column; the calibration factor of the level numbers.
extern int bg_graph_top, bg_graph_bottom;
extern int bg_x_first, bg_x_last;
extern float power_scale;

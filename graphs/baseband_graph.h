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

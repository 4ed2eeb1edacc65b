// The baseband graph and the baseband settings it requests.
#pragma once

// Copies the requested baseband-graph settings into the running values
// (Ndsp, at every narrowband restart).
void apply_baseband_settings();
// Lays out the baseband graph; with rebuild 1 (every narrowband restart)
// sizes the fft3 and baseband rings and sets their positions to 0.
void make_baseband_graph(int rebuild);
// Seconds of signal per new baseband block, set with the baseband rings;
// the receive output sizes its blocks by it.
extern float baseband_block_time;

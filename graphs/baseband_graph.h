// The baseband graph: its layout, its mouse areas and the baseband
// settings its buttons request.
#pragma once

#include <atomic>

#include "frame/mouse.h"

// Copies the requested baseband-graph settings into the running values
// (Ndsp, at every narrowband restart).
void apply_baseband_settings();
// Lays out the baseband graph and, in the middle of that, sizes and
// allocates "fft3" and makes the baseband filter (which reallocates the
// baseband block when the decimation changes). erase is 1 at every
// narrowband restart and after a change, 0 at run start.
void make_baseband_graph(int erase);

// ---- layout values (make_baseband_graph, with Scre paused) ---------------
constexpr int bg_area_count = 39;
extern int bg_graph_top, bg_graph_bottom;  // rows of the spectrum area
extern int bg_bands[4];                    // band boundaries, top to bottom
extern int bg_x_first, bg_x_last;          // first and last graph column
extern int wf_top, wf_restart_row;         // waterfall rows (wf_rows with the buffers)
extern int wf_stamp_count;
extern int output_marker_x;  // output level marker column
extern int gain_bar_y;       // top of the output-gain bar, -1 before it is drawn
extern int bg_shown;
// This window's screen-object slot, -1 before it registered.
extern int bg_slot;
// Where the frequency of the selected signal is written in the info row.
extern button_rect freq_readout_area;
// Colour scale of the waterfall: G and Z.
extern float wf_colour_gain, wf_colour_zero;
// Raised (release) at the end of every layout, before Scre resumes.
extern std::atomic<int> bg_layouts;

// Requested output settings; apply_baseband_settings makes them active.
struct requested_output_settings {
  int bytes, channels, coherent, delay, xy, agc, fm;
};
extern requested_output_settings requested_output;
// bg_drag_state: 0 none, 1..3 BFO marker at scale 1, 0.1, 0.01, 4 flat
// marker, 5 skirt marker, 6 gain bar.
extern int bg_drag_state;
extern int notch_selected;

// The mouse: press, the two callbacks, F1 help and the F1 outline.
void baseband_graph_press();
void baseband_graph_drag();
void baseband_marker_drag();
int baseband_graph_help_number(int x, int y);
void baseband_graph_help();
void baseband_graph_outline();
// Ends a press and makes its change take effect: at once when no signal
// is selected, else at the narrowband restart it raises.
void finish_baseband_change();
// The level factors of the spectrum and waterfall from bg.
void set_baseband_level_factors();
// The output-gain bar from "Output gain" (Scre paused).
void show_gain_bar();
// Limits of the entries.
void limit_coh_factor();
void limit_fm_factor();
void notch_number_entered();
// The calibration factor of the level numbers under the density map;
// nothing calibrates them yet.
extern float power_scale;

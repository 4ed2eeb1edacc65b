// The coherent graph's drawings: the oscilloscope strip, the I/Q density
// map with its level lines, and the keying-spectrum strip.
#pragma once

#include <atomic>
#include <cstdint>

// Screen items 7, 25 and 21 (screen thread).
void coherent_scope_update();
void draw_colour_strip();
void draw_iq_density_map();

// The oscilloscope strip: the baseband index of the next update, the
// columns added per update, the strip's columns and those kept from the
// previous frame, the highest row in use, the review page (0 live).
extern int coherent_scope_start;
extern int coherent_scope_new;
extern int coherent_scope_columns;
extern int coherent_scope_kept;
extern int coherent_scope_rows;
extern int coherent_scope_review;
// 512 columns of 24 screen-y slots, column-major (in the baseband block).
extern int16_t* coherent_scope_history;
// Starts a new oscilloscope frame: erases the drawn traces and moves the
// kept columns to the left.
void coherent_scope_shift();
// Stores one trace of the current frame (kind as in the trace table).
void coherent_scope_trace(int kind, const char* label, const void* ring, int row, int label_offset);
// The review counter and the row count back to nothing (run start).
void reset_coherent_scope_view();
// After the baseband buffers were allocated again: a switched-on
// oscilloscope begins its sequence anew.
void restart_coherent_scope();

// The end of the density map's phase marker line (set by Ndsp, drawn by
// Scre), and the largest block peak shown by the level lines since the
// last reset.
extern std::atomic<int> phase_marker_x, phase_marker_y;
extern float level_peak_max;
// Puts the density map's marker at its centre and the level lines' maxima
// and averages back to nothing.
void reset_density_map_levels();
// The colour level 0..22 of a keying-spectrum value between the floor mn
// and a range of D (natural log).
int colour_strip_level(float v, float mn, float D);

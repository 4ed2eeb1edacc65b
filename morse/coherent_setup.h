// The coherent graph window: its record and file, its place, frame and
// buttons, the mouse and the help; the oscilloscope review state that the
// command keys change.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/mouse.h"

// The graph file's record (tag "cg"): the edges, "Meter graph on" and
// "Oscill on" as they were at the last drawing.
struct coherent_graph_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t meter_graph_on;
  int32_t oscill_on;
};
extern coherent_graph_record cg;

// Reads the cg file and lays the window out (main menu, every receive run
// start, before the worker threads).
void init_coherent_graph();
// Lays out and draws the window; reset also erases the previous place and
// restarts the baseband-rate analysis (Ndsp, or before the run starts).
void make_coherent_graph(int reset);
void coherent_graph_size();
void coherent_graph_press();
void coherent_graph_drag();
void coherent_graph_help();
// 1 once the coherent graph is laid out; cleared by the receive set-up.
extern std::atomic<int> cg_shown;
// The screen-object slots of this window and of the S-meter graph after it.
extern int coherent_graph_slot;
extern int meter_graph_slot;

// Mouse areas 1..6: the four edges, 'o' and 's'.
constexpr int coherent_area_count = 6;
extern button_rect coherent_graph_buttons[coherent_area_count];
// Where the density map is drawn: its centre and the line under it.
extern int density_centre_x, density_centre_y, density_bottom;

// cg "Oscill on" while the run goes: bit 0 the user's switch; bit 2 the
// row count is known; bit 1 the history holds the zero lines (traces are
// on the screen). The screen thread sets bits 1 and 2.
extern std::atomic<int> coherent_scope_flags;
// Oscilloscope review step in points (at least 1), kept by Up and Down.
extern std::atomic<int> coherent_scope_step;
// Moves the review of the baseband history by n points (0 redraws).
// Called with Scre paused.
void coherent_scope_scroll(int n);
// The level lines' running average: -1 off, else the drawings averaged;
// F2 switches it (graphs/screen_requests.h holds the count).
extern std::atomic<float> level_average_sum;

// Graph window frame: the record head every graph window starts with, the
// placement that keeps a window on the picture and off the windows already
// shown, frames, and the per-window graph parameter files.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

struct button_rect;

// Head of every graph window record: pixel rows and columns of the edges,
// y growing downwards, both edges inside the window. The wide graph, the
// baseband graph and the frequency window follow it with yborder.
struct graph_window {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
};

// Graph numbers; the order of the graph table and of the file tags.
constexpr int graph_ag = 0;   // AFC graph
constexpr int graph_wg = 1;   // wide spectrum and waterfall
constexpr int graph_bg = 2;   // baseband graph
constexpr int graph_hg = 3;   // high-resolution graph
constexpr int graph_pg = 4;   // polarization graph
constexpr int graph_cg = 5;   // coherent graph
constexpr int graph_eg = 6;   // moon window
constexpr int graph_fg = 7;   // frequency window
constexpr int graph_mg = 8;   // S-meter graph
constexpr int graph_tg = 9;   // TX window
constexpr int graph_rg = 10;  // radar graph
constexpr int graph_count = 11;

// One row per graph number. The tag and the key counts are fixed here; the
// window's own unit sets `record` (its record: int32 keys first, then the
// float or double keys directly after the last integer), the key texts
// (the integer keys begin "ytop", "ybottom", "xleft", "xright"), its shown
// flag and, for a window that is placed by a rectangle other than its head
// (the polarization graph's working rectangle), `placement`.
struct graph_table_entry {
  const char* tag;
  int int_count;
  int float_count;  // -n: n doubles
  void* record;
  const char* const* int_keys;    // int_count texts
  const char* const* float_keys;  // |float_count| texts
  const int* shown;               // non-zero while the window is on screen
  const graph_window* placement;  // null: the record head
};
extern graph_table_entry graph_table[graph_count];

// Size the window being placed must have; its init routine sets them just
// before calling the placement routines.
extern std::atomic<int> required_graph_width;
extern std::atomic<int> required_graph_height;

// The file name of graph g in the current mode: the recording's parameter
// file name when a recording list line gave one, else the mode's file
// name, then "_" and the tag (par_cw_wg). Returns 0 when it does not fit.
int graph_parameter_file_name(int g, char* name, int size);

// Opens the file of graph g with a stdio mode ("r" or "w"); null when it
// cannot be opened.
FILE* open_graph_parameter_file(int g, const char* mode);

// Writes graph g's record to its file through a temporary file in the same
// folder (a name of its own per writing thread) renamed over the old one.
// A file that cannot be created, written or closed keeps the old file and
// is fatal error 1164. Returns 1 when the file was replaced.
int save_graph_parameters(int g);

// Reads the file of graph g into its record. Returns 1 when every key was
// read; 0 when the file is missing, 4095 bytes or longer, a key is out of
// place, a value is not a number, does not fit its type or is not finite.
// On 0 the record may hold some values from the file. No memory is fatal
// error 1082 (returns 0).
int load_graph_parameters(int g);

// Placement (W, H the required size, X = screen_width - 1,
// Y = screen_height - 1).
void check_graph_limits(graph_window* w);
void set_graph_fixed_size(graph_window* w);
void separate_graph_windows(graph_window* w, const graph_window* v);
void place_graph_window(graph_window* w);

// Frames. draw_graph_frame also draws the separator at yborder, the int32
// that follows the head of the record.
void draw_frame(const graph_window* w, int colour);
void draw_graph_frame(const graph_window* w, int colour);

// One outline of a mouse area in the colours of the current frame_phase
// (the highlighted side walks top, left, bottom, right); nothing when a
// corner lies outside the picture.
void draw_window_frame(int x1, int y1, int x2, int y2);

// The number (1..n) of the first of n areas that holds (x, y); 0 when none.
int graph_area_at(const button_rect* areas, int n, int x, int y);

// One step of an edge drag, Scre paused meanwhile: the frame is erased,
// the first step takes the pointer (x, y) as the anchor, a later one moves
// all four edges by the pointer's movement and calls fit (size and place);
// the frame is drawn in colour 15. *anchor_x of drag_anchor_none starts a
// drag; nothing happens while the pointer stays on the anchor.
constexpr int drag_anchor_none = -10000;
void drag_graph_edges(graph_window* w, int* anchor_x, int* anchor_y, int x, int y, void (*fit)());

// Sets all four values of the first n rectangles to -1 (unused).
void clear_button_rectangles(button_rect* rects, int n);
// The four edge areas of a window, 3 pixels wide: top, bottom, left and
// right edge into b[0..3].
void set_edge_areas(button_rect* b, const graph_window* w);
// Colour 0 over a window's remembered rectangle; nothing when it is empty.
void erase_graph_rect(const graph_window* r);

// Fills text rows row1..row2 (either order, both included) with colour 0
// over the full width.
void clear_text_lines(int row1, int row2);

// Rounds *n up to a power of two (0 and 1 give 1) and returns its base-2
// logarithm.
int make_power_of_two(int* n);

// Rounds *v up to a 1-2-5 step and returns the kind (2, 5 or 1). A value
// that is not finite or not positive counts as 0.00001.
int adjust_scale_step(double* v);

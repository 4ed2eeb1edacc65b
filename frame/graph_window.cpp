// Graph window frame: placement, frames, the small helpers the graphs share
// and the graph parameter files.
#include "frame/graph_window.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"

// Keeps graph windows on the picture and apart from each other, draws their frames, and loads and
// saves their settings. graph_table is the shared state: each row starts with only a tag and key
// counts, and until its pointers are filled in, placement skips the row and the file routines
// refuse it. Placement fits a window to the required size and the picture, then pushes it off each
// shown window in turn. Loading and saving walk the same key list over the raw record, so key
// texts, counts and record layout must agree.
graph_table_entry graph_table[graph_count] = {
    {"ag", 10, 4, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wg", 14, 4, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"bg", 21, 14, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"hg", 15, 6, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pg", 7, 4, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"cg", 6, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"eg", 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"fg", 8, -2, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"mg", 8, 4, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tg", 6, -4, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"rg", 4, 3, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both sizes are edge differences, not pixel counts: a width of 100 means xright = xleft + 100,
// which covers 101 columns because both edges belong to the window.
std::atomic<int> required_graph_width{0};
std::atomic<int> required_graph_height{0};

// ---- placement -------------------------------------------------------------

// Edges are computed in 64 bits (a damaged file may hold any int32) and
// stored back saturated.
static int32_t to_int32(int64_t v)
{
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Halving rounded down, also for negative sums.
static int64_t half_down(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Enforces a minimum size only, so a larger window keeps its size unless the picture cuts it.
// Growing comes first and the picture limits after it, because growing can push an edge outside.
void check_graph_limits(graph_window* w)
{
  const int64_t W = required_graph_width.load(std::memory_order_relaxed);
  const int64_t H = required_graph_height.load(std::memory_order_relaxed);
  const int64_t X = screen_width - 1;
  const int64_t Y = screen_height - 1;
  int64_t t = w->ytop, b = w->ybottom, l = w->xleft, r = w->xright;
  if (b - t < H) {
    // Grows about the centre: rows 10..20 with H = 20 give b = (10 + 20 + 20) / 2 = 25 and t = 5,
    // so the middle stays at 15.
    b = half_down(t + b + H);
    t = b - H;
  }
  if (r - l < W) {
    r = half_down(l + r + W);
    l = r - W;
  }
  if (l < 0) {
    l = 0;
    // The right edge stays where it was unless the cut window is now too narrow: columns -30..100
    // become 0..100 for W = 80, but 0..120 for W = 120.
    if (r < W) r = W;
  }
  if (t < 0) {
    t = 0;
    if (b < H) b = H;
  }
  if (r > X) {
    r = X;
    if (X - l < W) l = X - W;
  }
  if (b > Y) {
    b = Y;
    if (Y - t < H) t = Y - H;
  }
  // A window larger than the picture gets the whole picture.
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  w->ytop = to_int32(t);
  w->ybottom = to_int32(b);
  w->xleft = to_int32(l);
  w->xright = to_int32(r);
}

// Unlike check_graph_limits this forces the exact size, shrinking as well as growing, and moves
// the window rather than cutting it at the picture's border.
void set_graph_fixed_size(graph_window* w)
{
  const int64_t W = required_graph_width.load(std::memory_order_relaxed);
  const int64_t H = required_graph_height.load(std::memory_order_relaxed);
  const int64_t X = screen_width - 1;
  const int64_t Y = screen_height - 1;
  int64_t t = w->ytop, b = w->ybottom, l = w->xleft, r = w->xright;
  if (r - l != W) {
    // Keeps the centre: columns 100..200 with W = 60 give l = (300 - 60) / 2 = 120 and r = 180.
    l = (l + r - W) / 2;
    r = l + W;
  }
  if (r > X) {
    r = X;
    l = X - W;
  }
  // Tested after the right limit, so a window too wide for the picture ends up starting at column
  // 0 and loses its right part in the final cut.
  if (l < 0) {
    l = 0;
    r = W;
  }
  if (b - t != H) {
    b = (t + b + H) / 2;
    t = b - H;
  }
  if (b > Y) {
    b = Y;
    t = Y - H;
  }
  if (t < 0) {
    t = 0;
    b = H;
  }
  // A size larger than the picture is cut to the picture.
  if (r > X) r = X;
  if (b > Y) b = Y;
  w->ytop = to_int32(t);
  w->ybottom = to_int32(b);
  w->xleft = to_int32(l);
  w->xright = to_int32(r);
}

void separate_graph_windows(graph_window* w, const graph_window* v)
{
  // The window being placed may already be marked as shown, and then its own record turns up in
  // the walk over the table.
  if (w == v) return;
  // Edge differences of a damaged record span up to 2^32 and their
  // products 2^64: the products are formed in 128 bits.
  using wide = __int128;
  const int64_t t = w->ytop, b = w->ybottom, l = w->xleft, r = w->xright;
  const int64_t T = v->ytop, B = v->ybottom, L = v->xleft, R = v->xright;
  // Two factors of the same sign mean w lies to one side of v on that axis. Columns 200..300
  // against 50..150 give (-49) * (-249) > 0, so nothing has to move; columns 100..300 give 51 *
  // (-249) < 0.
  if (wide(R + 1 - l) * (L + 1 - r) > 0 || wide(B + 1 - t) * (T + 1 - b) > 0) {
    check_graph_limits(w);
    return;
  }
  // Each product estimates the area w loses if one edge is pulled back past v, and the cheapest
  // wins. For w at rows 0..100, columns 100..300 and v at rows 50..200, columns 50..150 they are
  // right 5100, left 24900, down 40200 and up 9800, so xleft becomes 151.
  const wide right = wide(b - t) * (R + 1 - l);
  const wide left = wide(b - t) * (r - L - 1);
  const wide down = wide(r - l) * (B + 1 - t);
  const wide up = wide(r - l) * (b - T - 1);
  const bool take_right = right < left;
  const wide horizontal = take_right ? right : left;
  const bool take_down = down < up;
  const wide vertical = take_down ? down : up;
  // On a tie the vertical cut is taken. Just one edge moves, so w shrinks here instead of
  // shifting.
  if (horizontal < vertical) {
    if (take_right)
      w->xleft = to_int32(R + 1);
    else
      w->xright = to_int32(L - 1);
  } else {
    if (take_down)
      w->ytop = to_int32(B + 1);
    else
      w->ybottom = to_int32(T - 1);
  }
  // The cut may have left w below the required size. Growing it back spreads to both sides and can
  // reach into v again: the minimum size ranks above the separation.
  check_graph_limits(w);
}

// Makes a single pass without going back, so the windows late in the order have the last word on
// the position.
void place_graph_window(graph_window* w)
{
  static constexpr int order[graph_count] = {graph_fg, graph_wg, graph_hg, graph_bg, graph_ag, graph_cg,
                                             graph_pg, graph_eg, graph_mg, graph_tg, graph_rg};
  check_graph_limits(w);
  for (int g : order) {
    const graph_table_entry& e = graph_table[g];
    if (e.shown == nullptr || *e.shown == 0) continue;
    // A placement rectangle takes precedence over the record. The cast of the record relies on its
    // first four int32 being the edges in graph_window order.
    const graph_window* v = e.placement;
    if (v == nullptr) v = static_cast<const graph_window*>(e.record);
    if (v == nullptr) continue;
    separate_graph_windows(w, v);
  }
}

// ---- frames ------------------------------------------------------------------

int graph_area_at(const button_rect* areas, int n, int x, int y)
{
  // All four sides count as inside, and the lowest index wins where areas overlap. A cleared
  // rectangle matches only the point (-1, -1).
  for (int i = 0; i < n; i++) {
    const button_rect& r = areas[i];
    if (r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2) return i + 1;
  }
  return 0;
}

void drag_graph_edges(graph_window* w, int* anchor_x, int* anchor_y, int x, int y, void (*fit)())
{
  if (*anchor_x == x && *anchor_y == y) return;
  pause_screen_thread();
  // Must run before the edges change, since draw_frame takes the position to erase from the record
  // itself.
  draw_frame(w, 0);
  if (*anchor_x != drag_anchor_none) {
    const int dx = x - *anchor_x, dy = y - *anchor_y;
    w->xleft += dx;
    w->xright += dx;
    w->ytop += dy;
    w->ybottom += dy;
    // fit may move the window back from where the pointer took it. The anchor still follows the
    // pointer, so the next step adds only the new movement.
    if (fit) fit();
  }
  *anchor_x = x;
  *anchor_y = y;
  draw_frame(w, 15);
  resume_thread(THREAD_SCRE);
}

// The coordinates go to the line primitives unchecked, so the window must have been placed on the
// picture first. kill_flag is looked at before each line so that a shutdown stops the drawing
// early.
void draw_frame(const graph_window* w, int colour)
{
  if (kill_flag.load(std::memory_order_relaxed)) return;
  draw_hline(w->xleft, w->ytop, w->xright, colour);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  draw_hline(w->xleft, w->ybottom, w->xright, colour);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  draw_line(w->xleft, w->ytop, w->xleft, w->ybottom, colour);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  draw_line(w->xright, w->ytop, w->xright, w->ybottom, colour);
}

void draw_graph_frame(const graph_window* w, int colour)
{
  draw_frame(w, colour);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  int32_t yborder;
  // Valid only for records that have an int32 yborder directly after the head; with another record
  // this would read an unrelated field.
  memcpy(&yborder, reinterpret_cast<const char*>(w) + sizeof(graph_window), sizeof yborder);
  draw_hline(w->xleft, yborder, w->xright, colour);
}

void draw_window_frame(int x1, int y1, int x2, int y2)
{
  // The y test keeps an area left half off the picture by a damaged record
  // from ending the program through the line primitives.
  if (x1 < 0 || x1 >= screen_width || x2 < 0 || x2 >= screen_width) return;
  if (y1 < 0 || y1 >= screen_height || y2 < 0 || y2 >= screen_height) return;
  // Read once so that the four sides agree even if the phase advances meanwhile. Phase 1, for
  // example, draws the left side in 12 and the others in 10.
  const int phase = frame_phase.load(std::memory_order_relaxed);
  draw_hline(x1, y1, x2, phase == 0 ? 12 : 10);
  draw_hline(x1, y2, x2, phase == 2 ? 12 : 10);
  draw_line(x1, y1, x1, y2, phase == 1 ? 12 : 10);
  draw_line(x2, y1, x2, y2, phase == 3 ? 12 : 10);
}

void clear_text_lines(int row1, int row2)
{
  if (row1 > row2) {
    int t = row1;
    row1 = row2;
    row2 = t;
  }
  const int lh = text_grid.line_height;
  // With a line height of 16, rows 2..4 start at y = 33 and take 48 pixel rows.
  fill_box(0, row1 * lh + 1, screen_width - 1, (row2 - row1 + 1) * lh, 0);
}

void clear_button_rectangles(button_rect* rects, int n)
{
  for (int i = 0; i < n; i++) rects[i] = {-1, -1, -1, -1};
}

void set_edge_areas(button_rect* b, const graph_window* w)
{
  // The strips lie inside the window and share its corners. graph_area_at returns the first match,
  // so a corner counts as top or bottom edge, not as left or right.
  b[0] = {w->xleft, w->xright, w->ytop, w->ytop + 2};
  b[1] = {w->xleft, w->xright, w->ybottom - 2, w->ybottom};
  b[2] = {w->xleft, w->xleft + 2, w->ytop, w->ybottom};
  b[3] = {w->xright - 2, w->xright, w->ytop, w->ybottom};
}

void erase_graph_rect(const graph_window* r)
{
  // The + 1 terms include both edges. A rectangle whose opposite edges coincide counts as empty,
  // which also covers one that is still all zero.
  if (r->xright > r->xleft && r->ybottom > r->ytop)
    fill_box(r->xleft, r->ytop, r->xright - r->xleft + 1, r->ybottom - r->ytop + 1, 0);
}

// ---- helpers -------------------------------------------------------------------

int make_power_of_two(int* n)
{
  // Starting from 2n - 1 makes exact powers map to themselves: n = 8 gives 15, 7, 3, 1, 0, four
  // halvings and k = 3; n = 5 gives 9, 4, 2, 1, 0 and also k = 3, so 8.
  int64_t a = 2 * static_cast<int64_t>(*n) - 1;
  int k = -1;
  while (a != 0) {
    a /= 2;
    k++;
  }
  if (k < 0) k = 0;
  // 1 << 31 does not fit a positive int, so for n above 2^30 the result stays at 2^30 and is
  // smaller than n.
  if (k > 30) k = 30;
  *n = 1 << k;
  return k;
}

int adjust_scale_step(double* v)
{
  double x = *v;
  // inf would never stop dividing and NaN would pass on.
  if (!std::isfinite(x) || x <= 0) x = 0.00001;
  int k = 0;
  // k counts the decades taken out, so that the step can be chosen on a number from 1 to 10 and
  // scaled back afterwards: 37 becomes 3.7 with k = 1, is raised to 5 and returns as 50 with kind
  // 5.
  while (x > 10) {
    x /= 10;
    k++;
  }
  if (x < 0.00001) x = 0.00001;
  while (x < 1) {
    x *= 10;
    k--;
  }
  int kind;
  if (x <= 2) {
    x = 2;
    kind = 2;
  } else if (x <= 5) {
    x = 5;
    kind = 5;
  } else {
    // Ten is a 1 in the next decade, hence kind 1.
    x = 10;
    kind = 1;
  }
  for (; k > 0; k--) x *= 10;
  for (; k < 0; k++) x *= 0.1;
  *v = x;
  return kind;
}

// ---- graph parameter files ------------------------------------------------------

int graph_parameter_file_name(int g, char* name, int size)
{
  if (g < 0 || g >= graph_count) return 0;
  // A name given by the recording takes precedence; the mode's own name is used only when that one
  // is empty.
  const char* base = recording_par_name;
  if (base[0] == 0) {
    int m = mode_index.load(std::memory_order_relaxed);
    if (m < 0 || m >= mode_count) return 0;
    base = mode_file_names[m];
  }
  int n = snprintf(name, size, "%s_%s", base, graph_table[g].tag);
  // snprintf returns the length it needed, so n >= size means the name was cut. It is refused, as
  // a shortened name could belong to another file.
  return n > 0 && n < size;
}

FILE* open_graph_parameter_file(int g, const char* mode)
{
  char name[256];
  if (!graph_parameter_file_name(g, name, sizeof name)) return nullptr;
  return fopen(name, mode);
}

// Where key i of graph g lives in its record: the integers first, then the
// floats or doubles directly after the last integer.
static void* graph_value_address(const graph_table_entry& e, int i, int* type)
{
  char* base = static_cast<char*>(e.record);
  if (i < e.int_count) {
    *type = parameter_int;
    return base + 4 * i;
  }
  int j = i - e.int_count;
  // For wg, key 15 is float 1 at byte 14 * 4 + 4 = 60; for fg, key 9 is double 1 at 8 * 4 + 8 =
  // 40. Rows with doubles need an even int_count: after an odd one the compiler would pad the
  // record and the offsets would no longer fit.
  base += 4 * e.int_count;
  if (e.float_count < 0) {
    *type = parameter_double;
    return base + 8 * j;
  }
  *type = parameter_float;
  return base + 4 * j;
}

static const char* graph_key(const graph_table_entry& e, int i)
{
  return i < e.int_count ? e.int_keys[i] : e.float_keys[i - e.int_count];
}

static int graph_key_count(const graph_table_entry& e)
{
  return e.int_count + (e.float_count < 0 ? -e.float_count : e.float_count);
}

// A row without float keys needs no float_keys; a record and the integer key texts are required in
// any case.
static bool graph_entry_ready(const graph_table_entry& e)
{
  return e.record != nullptr && e.int_keys != nullptr && (e.float_count == 0 || e.float_keys != nullptr);
}

int load_graph_parameters(int g)
{
  if (g < 0 || g >= graph_count) return 0;
  const graph_table_entry& e = graph_table[g];
  if (!graph_entry_ready(e)) return 0;
  FILE* f = open_graph_parameter_file(g, "r");
  if (f == nullptr) return 0;
  char* data = static_cast<char*>(calloc(parameter_buffer_size, 1));
  if (data == nullptr) {
    fclose(f);
    tvkerr(1082);
    return 0;
  }
  int length = read_parameter_text(f, data);
  int ok = length >= 0;
  int pos = 0;
  const int count = graph_key_count(e);
  for (int i = 0; ok && i < count; i++) {
    int type;
    void* value = graph_value_address(e, i, &type);
    // The shared reader keeps the old value for text that is no number; a
    // graph file with such a value is no good, so parse into two different
    // seeds: a number sets both alike.
    union {
      int32_t iv;
      float fv;
      double dv;
    } a{}, b{};
    // Both parses start at the same place in the text; only pa carries on to the next key, so the
    // keys must stand in the file in table order.
    int pa = pos, pb = pos;
    if (type == parameter_int) {
      a.iv = 0;
      b.iv = 1;
    } else if (type == parameter_float) {
      a.fv = 0;
      b.fv = 1;
    } else {
      a.dv = 0;
      b.dv = 1;
    }
    if (parse_parameter_line(data, length, &pa, graph_key(e, i), type, &a) != parameter_read_ok ||
        parse_parameter_line(data, length, &pb, graph_key(e, i), type, &b) != parameter_read_ok) {
      ok = 0;
      break;
    }
    size_t size = type == parameter_double ? 8 : 4;
    // Text that is no number leaves the seeds 0 and 1, which differ; "12" sets both to 12.
    if (memcmp(&a, &b, size) != 0) {
      ok = 0;
      break;
    }
    memcpy(value, &a, size);
    pos = pa;
  }
  free(data);
  return ok;
}

// Temporary files are named per writing thread: the window thread, Cmds
// and Ndsp may all save the baseband graph at once, and each rename must
// install one complete record.
static std::atomic<int> graph_writer_count{0};

static void graph_temporary_name(const char* name, char* out, int size)
{
  // Assigned at a thread's first save and kept for its later ones. The suffix adds at most 18
  // characters to a name of up to 255, so the caller's 300 bytes hold it.
  thread_local int writer_no = ++graph_writer_count;
  snprintf(out, size, "%s.%d.tvknew", name, writer_no);
}

int save_graph_parameters(int g)
{
  if (g < 0 || g >= graph_count) return 0;
  const graph_table_entry& e = graph_table[g];
  // A bad graph number or a row not yet filled in returns 0 without an error report; the file
  // failures below raise 1164.
  if (!graph_entry_ready(e)) return 0;
  char name[256];
  char temporary[300];
  if (!graph_parameter_file_name(g, name, sizeof name)) {
    tvkerr(1164);
    return 0;
  }
  graph_temporary_name(name, temporary, sizeof temporary);
  FILE* f = open_parameter_file_for_writing_to(name, temporary);
  if (f == nullptr) {
    tvkerr(1164);
    return 0;
  }
  int ok = 1;
  const int count = graph_key_count(e);
  for (int i = 0; i < count; i++) {
    int type;
    void* value = graph_value_address(e, i, &type);
    // Other running threads may change a key while it is saved: each is
    // read once, whole.
    union {
      int32_t i;
      float f;
      double d;
    } copy{};
    if (type == parameter_int)
      copy.i = std::atomic_ref<int32_t>(*static_cast<int32_t*>(value)).load(std::memory_order_relaxed);
    else if (type == parameter_float)
      copy.f = std::atomic_ref<float>(*static_cast<float*>(value)).load(std::memory_order_relaxed);
    else
      copy.d = std::atomic_ref<double>(*static_cast<double*>(value)).load(std::memory_order_relaxed);
    if (!write_parameter_line(f, graph_key(e, i), type, &copy)) ok = 0;
  }
  // Without the trailer there is no rename, so the old file stays in place.
  if (!ok) {
    abandon_parameter_file(f);
    tvkerr(1164);
    return 0;
  }
  // The trailer closes the file and renames it over the old one; its result
  // covers every write, the close and the rename.
  if (!write_parameter_trailer(f)) {
    tvkerr(1164);
    return 0;
  }
  return 1;
}

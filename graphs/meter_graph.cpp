// The S-meter graph: file, layout, mouse areas and typed calibration, the
// scale with its labels (item 23) and the history trace or level bar
// (item 24) from the rings the baseband stage fills.
#include "graphs/meter_graph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/relaxed.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "morse/coherent_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Shows the meter rings as a scrolling trace or, in a narrow window, as a level bar. A mouse
// action changes the record with the screen thread paused, then make_meter_graph lays the window
// out anew, saves the record and requests a scale drawing. The screen thread draws the scale,
// replays recent ring entries and afterwards appends new ones. Labels and trace share base_row,
// ygain and yzero, so the layout has to be computed before either is drawn. The ring index is read
// with acquire order, and the writer does not wait for the drawing.
meter_graph_record mg;

namespace {

// The names follow the order of the record's fields, eight ints and then four floats. A new field
// needs its key here and a new count in the assertion below.
const char* const mg_int_keys[8] = {"ytop",       "ybottom", "xleft",  "xright",
                                    "Scale type", "Avgnum",  "Tracks", "Check"};
const char* const mg_float_keys[4] = {"ygain", "yzero", "Cal dBm", "Cal S-units"};
static_assert(sizeof(meter_graph_record) == 8 * 4 + 4 * 4);
// The open flag is an atomic that the graph table reads through a plain int pointer, which relies
// on this size.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// Relies on the record beginning with its four window edges.
graph_window* mg_head() { return reinterpret_cast<graph_window*>(&mg); }
int advance() { return text_grid.advance > 0 ? text_grid.advance : 8; }
int line_height() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }

// Runs during static initialization and again in init_meter_graph; repeating it writes the same
// pointers.
bool register_mg_record()
{
  graph_table[graph_mg].record = &mg;
  graph_table[graph_mg].int_keys = mg_int_keys;
  graph_table[graph_mg].float_keys = mg_float_keys;
  graph_table[graph_mg].shown = reinterpret_cast<const int*>(&meter_graph_open);
  return true;
}
const bool mg_registered = register_mg_record();

// ---- layout state (changed only with Scre paused) --------------------------
int mg_slot = -1;
// The window as it stood at the press, so that the redraw after a drag or a typed value can clear
// the old place.
graph_window pressed_rect;
int drag_x = drag_anchor_none, drag_y = drag_anchor_none;
int base_row, top_limit, trace_start, trace_end;
// The rectangle of the last layout: the screen thread draws into it while
// a drag moves the record's edges.
graph_window shown = {0, 0, 0, 0};
// Set when the window is under 12.5 characters wide; there is then no trace and no button, just
// the bar and its labels.
bool bar_form = false;
double label_step = 6, level_offset = 0, first_label = 0;
// The level in bels at the middle of the scale, kept by the gain buttons.
double middle_level = 0;

// ---- screen-thread state ---------------------------------------------------------
int trace_column;
int read_index;        // the next ring entry the graph draws
int seen_index;        // entries before it are counted in points_available
int points_available;  // entries held since the last history restart
int bar_row;           // the bar's top, -1 for none
// Rows of the last point drawn per trace: [channel][0 mean, 1 peak].
int last_row[2][2];
bool have_last = false;

// Also the stride of the rings: with two channels an entry holds two floats side by side.
int channels() { return rf_floats >= 4 ? 2 : 1; }
int trace_width() { return trace_end - trace_start + 1; }
void request(int item) { screen_request[item].fetch_add(1, std::memory_order_relaxed); }

int avgnum_limit()
{
  // The cap of 1e9 keeps the result inside an int, and a speed of zero or NaN still gives the
  // valid length 1.
  const double top = double(mg_avgnum_seconds) * double(baseband_sampling_speed);
  if (!(top >= 1)) return 1;
  return top > 1e9 ? 1000000000 : int(top);
}

int row_clamped(double r)
{
  if (!(r >= top_limit)) return top_limit;  // NaN too
  if (r > base_row) return base_row;
  return int(r);
}

// The row of a level A in dB of the current scale.
double row_of_level(double a) { return base_row - (mg.yzero + mg.ygain * (a + level_offset) * 0.1); }

// The scale's label steps. In S-units the first value past 54.111 dB (S9)
// goes on from 54 + s5 in steps of s5, tens of dB over S9.
double next_label(double value, bool* over_s9)
{
  // With a step of 6 this is 10, so the labels run 48, 54, 64, 74 and read S8, S9, S9+10, S9+20.
  // The slack in 54.111 lets S9 itself through despite rounding.
  const double s5 = 5 * (std::trunc(label_step / 5) + 1);
  if (*over_s9) return value + s5;
  const double next = value + label_step;
  if (mg.scale_type == 0 && next > 54.111) {
    *over_s9 = true;
    return 54 + s5;
  }
  return next;
}

void label_text(double value, char* text, int size)
{
  text[0] = 0;
  if (mg.scale_type == 0) {
    if (value >= 57) {
      snprintf(text, size_t(size), "S9+%d", int(std::min(value - 54, 1e6)));
    } else if (value > -3) {
      // Six dB make one S-unit: 54 gives S9. The small addend keeps a value rounded just under a
      // multiple from showing the unit below, and values of -3 or less stay without text.
      snprintf(text, size_t(size), "   S%d", int(std::trunc((value + 0.00001) / 6)));
    }
    return;
  }
  char all[64];
  double v = std::max(-1e9, std::min(1e9, value));
  // The nudge away from zero prevents 2.9999999 from being cut to 2.9999; the text is then limited
  // to six characters, so -20 reads -20.00.
  snprintf(all, sizeof all, "%f", v + (v < 0 ? -0.00001 : 0.00001));
  snprintf(text, size_t(size), "%.6s", all);
}

void compute_scale()
{
  const int L = line_height();
  // One dB covers ygain / 10 rows, so this step puts the labels at least about 1.2 text lines
  // apart before it is rounded to a handy value.
  double s = 12.0 * L / mg.ygain;
  if (mg.scale_type == 0) {
    // Rounded up to whole S-units. The default gain of 2.21 lines gives 12 / 2.21 = 5.43, hence 6
    // dB, one label per S-unit.
    s = 6 * (std::trunc(s / 6) + 1);
    level_offset = fg.gain + 6 + mg.cal_s_units;
  } else {
    adjust_scale_step(&s);
    level_offset = mg.scale_type == 1 ? 0 : fg.gain + 106 + mg.cal_dbm;
  }
  label_step = s;
  // The level on base_row, found by solving row_of_level for it. The first label is cut toward
  // zero: a bottom of 9.8 with step 6 starts at 6, under the base row, where the drawing skips it.
  const double bottom = -10.0 * mg.yzero / mg.ygain - level_offset;
  first_label = s * std::trunc(bottom / s);
}

// The labels from the bottom of the scale up, while their rows stay
// below the top limit.
constexpr int max_labels = 512;
meter_label labels[max_labels];
int label_count = 0;

void collect_labels()
{
  label_count = 0;
  // A scale that starts over S9 steps in tens of dB from the start.
  bool over = mg.scale_type == 0 && first_label > 54.111;
  double a = first_label;
  while (label_count < max_labels) {
    const double r = row_of_level(a);
    // Rows shrink as levels rise, so the first label at or over the top limit ends the scale. A
    // NaN row ends it too.
    if (!(r > top_limit)) break;
    meter_label& l = labels[label_count++];
    l.value = a;
    // Capped before the conversion, because a huge row would not fit an int.
    l.row = r < base_row + 1e6 ? int(r) : base_row + 1000000;
    label_text(a, l.text, sizeof l.text);
    const double next = next_label(a, &over);
    // Stops when the step is too small to change the value, which would otherwise fill the table
    // with copies of one label.
    if (!(next > a)) break;
    a = next;
  }
}

void set_area(int area, int x1, int x2, int y1, int y2) { meter_graph_buttons[area - 1] = {x1, x2, y1, y2}; }

void reset_trace_positions()
{
  trace_column = trace_start;
  have_last = false;
  bar_row = -1;
}

// Derives the rows, columns, button rectangles and labels from the record. It changes what the
// screen thread reads, so make_meter_graph pauses that thread around it.
void layout()
{
  const int w = advance(), L = line_height();
  required_graph_width.store(int(5.5 * w), std::memory_order_relaxed);
  required_graph_height.store(8 * L, std::memory_order_relaxed);
  place_graph_window(mg_head());
  clear_button_rectangles(meter_graph_buttons, meter_area_count);
  // Copied after the placement, which may have moved the edges.
  shown = *mg_head();
  set_screen_object(mg_slot, screen_type_meter_graph, mg.xleft, mg.xright, mg.ytop, mg.ybottom);
  set_area(1, mg.xleft, mg.xright, mg.ytop, mg.ytop + 2);
  set_area(2, mg.xleft, mg.xright, mg.ybottom - 2, mg.ybottom);
  set_area(3, mg.xleft, mg.xleft + 2, mg.ytop, mg.ybottom);
  set_area(4, mg.xright - 2, mg.xright, mg.ytop, mg.ybottom);
  base_row = mg.ybottom - L - 5;
  top_limit = mg.ytop + L + 3;
  trace_start = mg.xleft + 7 * w;
  trace_end = mg.xright - 1;
  const bool wide = mg.xright - mg.xleft >= int(12.5 * w);
  // bar_form still describes the previous layout here, so this has to precede the assignment
  // below. It discards bar state when the window grows into the trace form.
  if (wide && bar_form) reset_trace_positions();
  bar_form = !wide;
  if (wide) {
    // Each button rectangle is the one make_graph_button stores.
    auto button = [&](int area, int x, int y) {
      set_area(area, x - w / 2 - 2, x + w / 2 + 2, y - L / 2 - 1, y + L / 2);
    };
    const int top = mg.ytop + L / 2 + 2, bottom = mg.ybottom - L / 2 - 2;
    button(5, mg.xright - 3 * w, bottom);
    button(6, mg.xright - 5 * w, bottom);
    button(7, mg.xleft + w, top);
    button(8, mg.xleft + w, bottom);
    button(9, mg.xright - w, bottom);
    button(10, mg.xright - w, top);
    button(13, mg.xright - 3 * w, top);
    // The unit box widens with its text: S, dB or dBm.
    const double unit_end = mg.scale_type == 0 ? 3.5 : (mg.scale_type == 1 ? 4.5 : 5.5);
    set_area(12, mg.xleft + 2 * w, mg.xleft + int(unit_end * w), mg.ybottom - L - 3, mg.ybottom - 2);
    // The plain dB scale has no calibration, so its area keeps the cleared rectangle.
    if (mg.scale_type != 1)
      set_area(11, mg.xleft + 2 * w, mg.xleft + int(8.5 * w), mg.ytop + 1, mg.ytop + L + 2);
  }
  compute_scale();
  collect_labels();
  // The grid rows of the wide form.
  if (meter_flags != nullptr) {
    memset(meter_flags, 0, size_t(screen_height));
    for (int i = 0; i < label_count; i++) {
      const int r = labels[i].row;
      // Uses the same row limit as the lines in draw_labels. If the two differed, erasing the
      // trace would remove grid lines or paint ones that were not drawn.
      if (r < base_row && r >= 0 && r < screen_height) meter_flags[r] = 57;
    }
  }
}

void draw_labels()
{
  const int w = advance(), L = line_height();
  // The number of characters that fit in the window; longer labels are cut so they do not run over
  // the frame.
  const int cut = std::max(0, (shown.xright - shown.xleft - 3) / w);
  for (int i = 0; i < label_count && !kill_flag.load(std::memory_order_relaxed); i++) {
    const int row = labels[i].row;
    char text[16];
    snprintf(text, sizeof text, "%s", labels[i].text);
    text[std::min(cut, int(sizeof text) - 1)] = 0;
    if (bar_form) {
      if (row <= base_row && row - L / 2 >= shown.ytop + 1) draw_text(shown.xleft + 2, row - L / 2, text);
    } else if (row < base_row) {
      draw_hline(trace_start, row, trace_end, 57);
      // The text needs half a line of room below and above, so a line near either limit may stand
      // without its label.
      if (row < base_row - L / 2 && row - L / 2 >= top_limit) draw_text(shown.xleft + 2, row - L / 2, text);
    }
  }
}

void draw_wide_controls()
{
  const int w = advance(), L = line_height();
  char text[32];
  const button_rect& unit = meter_graph_buttons[11];
  snprintf(text, sizeof text, "%d ", mg.avgnum);
  draw_text(unit.x2 + w / 2, shown.ybottom - L - 1, text);
  // Indexed by the bits draw_point tests: bit 0 hides the mean and bit 1 the peak. So 0 shows both
  // traces, 1 the peak, 2 the mean and 3 neither.
  static const char tracks_char[4] = {'2', 'P', 'M', '-'};
  auto button = [&](int area, int glyph) {
    const button_rect& b = meter_graph_buttons[area - 1];
    // The added 1 undoes the uneven halves of the rectangle, which reaches L / 2 + 1 above the
    // centre and L / 2 below it.
    make_graph_button((b.x1 + b.x2) / 2, (b.y1 + b.y2 + 1) / 2, meter_graph_buttons, area - 1, glyph);
  };
  button(5, 27);
  button(6, 26);
  button(7, 24);
  button(8, 25);
  button(9, 25);
  button(10, 24);
  button(13, tracks_char[mg.tracks & 3]);
  if (mg.scale_type != 1) {
    char all[64];
    snprintf(all, sizeof all, "%f", double(mg.scale_type == 0 ? mg.cal_s_units : mg.cal_dbm));
    snprintf(text, sizeof text, "%.6s", all);
    draw_labelled_button(&meter_graph_buttons[10], text);
  }
  static const char* const unit_text[3] = {"S", "dB", "dBm"};
  draw_labelled_button(&unit, unit_text[mg.scale_type]);
}

void bar_columns(int* x1, int* x2)
{
  const int w = advance();
  *x1 = shown.xleft + 2 * w;
  *x2 = shown.xleft + 5 * w - 1;
}

void move_bar(int new_top)
{
  if (meter_text_area == nullptr) return;
  int x1, x2;
  bar_columns(&x1, &x2);
  // Gets the old and the new top; with bar_row at -1 there is no earlier bar to start from.
  update_bar(x1, x2, shown.ybottom - 1, new_top, bar_row, 52, meter_text_area);
  bar_row = new_top;
}

// Each column of the trace back to its grid colour.
void erase_trace()
{
  if (meter_flags == nullptr) return;
  // Restores the drawn columns from meter_flags, which brings the grid lines back without
  // redrawing the scale.
  for (int x = trace_column - 1; x >= trace_start; x--)
    for (int y = top_limit; y <= base_row; y++) set_pixel(x, y, meter_flags[y]);
}

// meter_index is a plain int shared with the stage that fills the rings. The acquire loads through
// this reference make the entries before the index visible.
std::atomic_ref<int> ring_index() { return std::atomic_ref<int>(meter_index); }

void count_new_points(int write)
{
  // The mask handles the wrap: with mask 1023, seen 1020 and write 4, eight entries are new. The
  // total is limited to the ring's length, as older entries are overwritten.
  points_available = std::min(points_available + ((write - seen_index) & meter_mask), meter_mask + 1);
  seen_index = write;
}

float value_at(const float* ring, int entry, int channel)
{
  // Ndsp does not wait for the graph and may rewrite the entry meanwhile.
  return load_relaxed(ring + channels() * (entry & meter_mask) + channel);
}

void draw_point(int entry)
{
  static const int mean_colour[2][2] = {{14, 14}, {11, 12}};
  static const int peak_colour[2][2] = {{15, 15}, {10, 13}};
  const int n = channels();
  for (int c = 0; c < n; c++) {
    for (int t = 0; t < 2; t++) {
      if (mg.tracks & (1 << t)) continue;
      const int row = meter_row_of(value_at(t == 0 ? meter_mean : meter_peak, entry, c));
      const int colour = t == 0 ? mean_colour[n - 1][c] : peak_colour[n - 1][c];
      // The first point after a restart has no neighbour to join, so it is a single pixel. A
      // change of tracks also clears have_last, which keeps a newly shown trace from starting at a
      // stale row.
      if (have_last && trace_column > trace_start)
        draw_line(trace_column - 1, last_row[c][t], trace_column, row, colour);
      else
        set_pixel(trace_column, row, colour);
      last_row[c][t] = row;
    }
  }
  have_last = true;
  trace_column++;
}

}  // namespace

// The ring value is a tenth of the dB figure used by row_of_level, without its offset. With base
// row 400, yzero -26 and ygain 26.52, a value of 3 lands on row 346, level with the label whose
// value plus level_offset is 30.
int meter_row_of(float v) { return row_clamped(double(base_row) - mg.yzero - double(mg.ygain) * v); }

meter_layout meter_graph_layout()
{
  return meter_layout{base_row,   top_limit,    trace_start,     trace_end,
                      label_step, level_offset, bar_form ? 1 : 0};
}

int meter_graph_labels(meter_label* out, int max)
{
  const int n = std::min(max, label_count);
  for (int i = 0; i < n; i++) out[i] = labels[i];
  return n;
}

// Places the window under the wide graph at the right edge of the screen, so wg has to have its
// final rows first.
void set_mg_defaults()
{
  (void)mg_registered;
  const int w = advance(), L = line_height();
  mg.ytop = wg.ybottom + 1;
  mg.ybottom = wg.ybottom + 22 * L + 1;
  mg.xleft = screen_width - 14 * w - 1;
  mg.xright = screen_width - 1;
  mg.scale_type = 0;
  // Aims at 0.05 seconds of baseband samples; the cap on the speed keeps the conversion inside an
  // int.
  int n = std::max(1, int(0.05 * double(std::min(baseband_sampling_speed, 1e8f))));
  make_power_of_two(&n);
  mg.avgnum = std::min(n, avgnum_limit());
  mg.tracks = 0;
  mg.check = mg_check_stamp;
  mg.ygain = 2.21f * float(L);
  mg.yzero = -26;
  mg.cal_dbm = 0;
  mg.cal_s_units = 0;
}

int mg_record_valid()
{
  // The float tests are written so that a NaN fails them. For yzero a finite value is enough here,
  // since init_meter_graph corrects its range.
  return mg.scale_type >= 0 && mg.scale_type <= 2 && mg.avgnum >= 1 && mg.avgnum <= avgnum_limit() &&
         mg.tracks >= 0 && mg.tracks <= 3 && mg.check == mg_check_stamp && mg.ygain >= mg_ygain_min &&
         mg.ygain <= mg_ygain_max && std::fabs(mg.cal_dbm) <= mg_cal_dbm_limit &&
         std::fabs(mg.cal_s_units) <= mg_cal_s_units_limit && std::isfinite(mg.yzero);
}

void init_meter_graph()
{
  register_mg_record();
  if (load_graph_parameters(graph_mg) != 1 || !mg_record_valid()) set_mg_defaults();
  // A scale offset past these puts the labels beyond any screen.
  if (!(std::fabs(mg.yzero) <= mg_yzero_limit)) mg.yzero = -26;
  if (!mg_record_valid()) set_mg_defaults();
  meter_avgnum = mg.avgnum;
  // One slot per run: reopened by the coherent graph's switch, the graph
  // takes the slot it had; the run's first opening takes a new one.
  const bool have_slot = mg_slot >= 0 && mg_slot < screen_object_count.load() &&
                         screen_objects[mg_slot].type.load() == screen_type_meter_graph;
  // The coherent graph keeps the slot after its own for this graph.
  const bool reserved = meter_graph_slot >= 0 && meter_graph_slot < screen_object_count.load() &&
                        screen_objects[meter_graph_slot].type.load() == screen_type_meter_graph;
  if (!have_slot && reserved) mg_slot = meter_graph_slot;
  if (!have_slot && !reserved)
    mg_slot = register_screen_object(screen_type_meter_graph, mg.xleft, mg.xright, mg.ytop, mg.ybottom);
  // Without a slot the graph stays closed, because the open flag is set at the end.
  if (mg_slot < 0) return;
  make_meter_graph(0);
  reset_trace_positions();
  // Drawing starts at the present ring position, so entries from before the opening are not
  // counted as history.
  read_index = seen_index = ring_index().load(std::memory_order_acquire);
  points_available = 0;
  meter_pos = baseband_write_pos.load();
  // Set last: the drawing routines return while it is 0, so they do not use the positions and
  // indices before these are ready.
  meter_graph_open.store(1);
}

// Lays the graph out, saves it and asks for a redraw; a nonzero flag first clears the window's
// place at the last press. It pauses and resumes the screen thread itself, so callers resume that
// thread before calling it.
void make_meter_graph(int flag)
{
  pause_screen_thread();
  if (flag)
    fill_box(pressed_rect.xleft, pressed_rect.ytop, pressed_rect.xright - pressed_rect.xleft + 1,
             pressed_rect.ybottom - pressed_rect.ytop + 1, 0);
  layout();
  drag_x = drag_y = drag_anchor_none;
  // The ring value on the row halfway between the limits. It is renewed after each layout because
  // set_ygain turns the scale about it.
  middle_level = (base_row - (base_row + top_limit) / 2 - mg.yzero) / mg.ygain;
  meter_avgnum = mg.avgnum;
  save_graph_parameters(graph_mg);
  have_last = false;
  request(redraw_meter_scale);
  resume_thread(THREAD_SCRE);
}

void show_or_hide_meter_graph(int meter_on)
{
  pause_screen_thread();
  // Marks pending trace requests as served, so none from the earlier state is drawn after the
  // switch.
  screen_request[redraw_meter_trace].store(screen_done[redraw_meter_trace].load());
  resume_thread(THREAD_SCRE);
  // This local hides the rectangle of the same name, which is why the clearing below uses the
  // record's edges.
  const bool shown = meter_graph_open.load() != 0;
  if (meter_on == 1 && !shown) {
    // Set before the opening, so the scale drawing that consumes it starts with an empty history.
    smeter_history_reset.store(1);
    init_meter_graph();
  } else if (meter_on != 1 && shown) {
    pause_screen_thread();
    // Cleared while the screen thread is paused and before the fill, so nothing is drawn over the
    // emptied place.
    meter_graph_open.store(0);
    fill_box(mg.xleft, mg.ytop, mg.xright - mg.xleft + 1, mg.ybottom - mg.ytop + 1, 0);
    clear_button_rectangles(meter_graph_buttons, meter_area_count);
    resume_thread(THREAD_SCRE);
  }
}

// ---- mouse --------------------------------------------------------------------------

void meter_graph_press()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  const int area = graph_area_at(meter_graph_buttons, meter_area_count, x, y);
  if (area != 0) {
    mouse_callback = meter_graph_drag;
    pressed_rect = *mg_head();
    current_mouse_area.store(area, std::memory_order_relaxed);
    return;
  }
  mouse_callback = default_mouse_callback;
  current_mouse_area.store(1, std::memory_order_relaxed);
}

namespace {

// An edge drag moves the window whole: at the picture's edges it stops.
void fit_moved_window()
{
  const int X = screen_width - 1, Y = screen_height - 1;
  // Both edges get the same shift, so the width is kept: on a 1920 pixel screen a right edge at
  // 1950 moves both by -31.
  const int dx = mg.xright > X ? X - mg.xright : (mg.xleft < 0 ? -mg.xleft : 0);
  const int dy = mg.ybottom > Y ? Y - mg.ybottom : (mg.ytop < 0 ? -mg.ytop : 0);
  mg.xleft += dx;
  mg.xright += dx;
  mg.ytop += dy;
  mg.ybottom += dy;
  required_graph_width.store(int(5.5 * advance()), std::memory_order_relaxed);
  required_graph_height.store(8 * line_height(), std::memory_order_relaxed);
  check_graph_limits(mg_head());
}

float clamped(double v, double lo, double hi)
{
  // Written so that NaN gives the lower limit.
  if (!(v >= lo)) return float(lo);
  return float(v > hi ? hi : v);
}

// A new gain keeps the level at the middle of the scale on its row.
void set_ygain(double factor)
{
  const double old_gain = mg.ygain;
  const float g = clamped(old_gain * factor, mg_ygain_min, mg_ygain_max);
  // Keeps yzero + gain x middle_level constant. With gain 20, yzero -26 and middle level 6 the sum
  // is 94; a gain of 26 then needs yzero -62. The clamped gain is used, so the scale does not
  // shift once the gain has reached its limit.
  const double zero = std::trunc(old_gain * middle_level + mg.yzero) - middle_level * g;
  mg.ygain = g;
  mg.yzero = clamped(zero, -mg_yzero_limit, mg_yzero_limit);
}

void open_offset_entry()
{
  const button_rect& b = meter_graph_buttons[10];
  // Opened over the calibration button; the typed number arrives in enter_meter_offset.
  open_numeric_entry_as(numeric_entry_float, 6, b.x1 + advance() / 2 - 1, b.y1 + 2, enter_meter_offset);
}

}  // namespace

void meter_graph_drag()
{
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  const bool released = left_button_state.load(std::memory_order_relaxed) == 2;
  // Edges follow the mouse on each call, while the buttons act on release.
  if (area >= 1 && area <= 4)
    drag_graph_edges(mg_head(), &drag_x, &drag_y, mouse_x.load(std::memory_order_relaxed),
                     mouse_y.load(std::memory_order_relaxed), fit_moved_window);
  if (!released) return;
  if (area == 11) {
    // The typed value finishes the press.
    open_offset_entry();
    return;
  }
  const double height = mg.ybottom - mg.ytop;
  // The screen thread draws from these values.
  pause_screen_thread();
  switch (area) {
    // Doubled in 64 bits, so the product cannot overflow before the limit is applied.
    case 5: mg.avgnum = int(std::min<int64_t>(int64_t(mg.avgnum) * 2, avgnum_limit())); break;
    case 6: mg.avgnum = std::max(1, mg.avgnum / 2); break;
    case 7: set_ygain(1.3); break;
    case 8: set_ygain(0.7142857); break;
    // A smaller yzero moves the trace and labels down; in a window 400 rows high this is 36 rows.
    case 9: mg.yzero = clamped(double(mg.yzero) - 0.09 * height, -mg_yzero_limit, mg_yzero_limit); break;
    case 10: mg.yzero = clamped(double(mg.yzero) + 0.1 * height, -mg_yzero_limit, mg_yzero_limit); break;
    case 12: mg.scale_type = mg.scale_type >= 2 ? 0 : mg.scale_type + 1; break;
    case 13: mg.tracks = mg.tracks >= 2 ? 0 : mg.tracks + 1; break;
    default: break;
  }
  // Resumed here because make_meter_graph does its own pause.
  resume_thread(THREAD_SCRE);
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
  make_meter_graph(1);
}

void meter_graph_help()
{
  // Indexed by area - 1, so it has to follow the area numbers given out in layout.
  static constexpr int help_of_area[meter_area_count] = {102, 102, 102, 102, 92, 93, 94,
                                                         95,  96,  97,  90,  91, 98};
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  const int area = graph_area_at(meter_graph_buttons, meter_area_count, x, y);
  show_help_text(area != 0 ? help_of_area[area - 1] : 312);
}

void enter_meter_offset()
{
  const double v = numeric_entry_box.float_result;
  pause_screen_thread();
  // The value goes to the calibration of the scale in use. The plain dB scale has none and ignores
  // it, but the graph is still redrawn.
  if (mg.scale_type == 0)
    mg.cal_s_units = clamped(v, -mg_cal_s_units_limit, mg_cal_s_units_limit);
  else if (mg.scale_type == 2)
    mg.cal_dbm = clamped(v, -mg_cal_dbm_limit, mg_cal_dbm_limit);
  resume_thread(THREAD_SCRE);
  make_meter_graph(1);
}

// ---- drawing (screen thread) -----------------------------------------------------------

void draw_meter_scale()
{
  // Repaints the window and rewinds read_index, so that the call at the end replays recent history
  // onto the empty grid.
  if (meter_graph_open.load() == 0) return;
  fill_box(shown.xleft, shown.ytop, shown.xright - shown.xleft + 1, shown.ybottom - shown.ytop + 1, 0);
  draw_frame(&shown, 7);
  set_text_color(7);
  draw_labels();
  trace_column = trace_start;
  have_last = false;
  const int write = ring_index().load(std::memory_order_acquire);
  count_new_points(write);
  // The exchange consumes the request, so one reset drops the history once. count_new_points has
  // run before it, so the dropped entries are not counted again.
  if (smeter_history_reset.exchange(0) == 1) {
    points_available = 0;
    read_index = write;
    bar_row = shown.ybottom - 1;
  } else {
    // Replays up to 80 percent of the width, which leaves room for new points: 200 columns show
    // the last 160. Entries older than the last history restart stay out.
    const int back = std::min(points_available, int(0.8 * trace_width()));
    read_index = (write - back) & meter_mask;
  }
  if (bar_form) {
    const int top = bar_row;
    // The fill has erased the bar, so it is drawn whole again from an unknown old top. A bar at
    // the bottom has no height and is just remembered.
    bar_row = -1;
    if (top >= 0 && top < shown.ybottom - 1)
      move_bar(top);
    else
      bar_row = shown.ybottom - 1;
  } else {
    draw_wide_controls();
  }
  draw_meter_trace();
}

void draw_meter_trace()
{
  if (meter_graph_open.load() == 0 || meter_mean == nullptr || meter_peak == nullptr || meter_mask <= 0)
    return;
  const int write = ring_index().load(std::memory_order_acquire);
  int fresh = (write - read_index) & meter_mask;
  if (fresh == 0) return;
  count_new_points(write);
  if (bar_form) {
    int top = shown.ybottom - 1;
    // The smallest row is the highest level, so the bar shows the strongest mean of the first
    // channel among the new entries and a short rise is not lost.
    for (int k = 0; k < fresh; k++)
      top = std::min(top, meter_row_of(value_at(meter_mean, read_index + k, 0)));
    read_index = write;
    move_bar(top);
    return;
  }
  const int width = trace_width();
  if (width <= 0) return;
  // The number of new points that would fall beyond the last column.
  const int e = trace_column + fresh - (trace_end + 1);
  if (e > 0) {
    erase_trace();
    // Scrolls by at least a fifth of the width, so a full trace is not redrawn for each new point.
    // With 200 columns and an excess of 10 the shift is 40, and the last 160 entries are redrawn
    // from the left. A large excess still keeps 40, if that many are available.
    const int shift = std::max(e, int(0.2 * width));
    const int keep = std::min(width - std::min(shift, int(0.8 * width)), points_available);
    read_index = (write - keep) & meter_mask;
    fresh = keep;
    trace_column = trace_start;
    have_last = false;
  }
  // The column test keeps the points inside the trace area.
  for (int k = 0; k < fresh && trace_column <= trace_end; k++) draw_point(read_index + k);
  read_index = write;
}

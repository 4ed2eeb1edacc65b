// The polarization graph of a two-channel radio: its set-up dialogue, file,
// window, mouse and the ellipse of the polarization in use.
#include "graphs/pol_graph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"

// Keeps a polarization as a unit vector (c1, c2, c3) that the mouse edits and the ellipse
// displays. pg is the live record and pg_saved the copy exchanged with the parameter file: the
// dialogue fills pg_saved, and init_pol_graph checks it, copies it to pg and lays out the window.
// A press picks an area and hands the mouse to pol_graph_drag, whose release step changes pg and
// calls make_pol_graph, which redraws the frame and requests the ellipse. The vector goes through
// a sequence counter so that a reader never mixes two versions, and draw_pol_ellipse derives from
// it the phase that later mouse edits start from.
pol_graph_record pg = {0, 0, 0, 0, 0, 8, pg_check_stamp, 0.0f, 1.0f, 0.0f, 0.0f};
pol_graph_record pg_saved = pg;
std::atomic<float> pol_phase{0.0f};
int pg_shown;

// Even while the vector is stable, odd while it is being written.
static std::atomic<unsigned> pol_vector_seq{0};
static int pol_slot = -1;
// The area make_pol_graph clears: the rectangle at the press, widened during a drag.
static graph_window old_rect;
// Last mouse position of a window drag; -1 means that no position has been taken since the press.
static int move_x = -1, move_y = -1;

// The names must stay in the order of the record's fields, integers first and then floats.
static const char* const pg_int_keys[7] = {"ytop", "ybottom", "xleft", "xright", "adapt", "avg", "check"};
static const char* const pg_float_keys[4] = {"angle", "c1", "c2", "c3"};
// Catches a field added without its key, or padding; it compares sizes only, so a swapped order
// still compiles.
static_assert(sizeof(pol_graph_record) == 7 * 4 + 4 * 4);

// The fallbacks here and in lh keep the layout from collapsing to zero size while the text grid
// has no measurements.
static int adv() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
// Relies on the record beginning with the same fields as graph_window.
static graph_window* head(pol_graph_record* r) { return reinterpret_cast<graph_window*>(r); }
static bool killed() { return kill_flag.load(std::memory_order_relaxed) != 0; }

// Must run before a load or save, which name the graph only by its table index. The file side
// works on pg_saved, while the placement points at the live pg.
static void register_pg_record()
{
  graph_table[graph_pg].record = &pg_saved;
  graph_table[graph_pg].int_keys = pg_int_keys;
  graph_table[graph_pg].float_keys = pg_float_keys;
  graph_table[graph_pg].shown = &pg_shown;
  graph_table[graph_pg].placement = head(&pg);
}

// ---- the working vector ------------------------------------------------------------

void publish_pol_vector(float c1, float c2, float c3)
{
  // The count is loaded and stored back, not incremented atomically, so calls must not overlap.
  // One update takes it from 4 to 5 and then to 6; two writers at once could leave it even in the
  // middle of a write.
  unsigned s = pol_vector_seq.load(std::memory_order_relaxed);
  pol_vector_seq.store(s + 1, std::memory_order_relaxed);
  // Release stores, acquire loads below: a reader that sees a new value
  // sees the odd count after it (no fences, which the thread checker
  // cannot follow).
  std::atomic_ref<float>(pg.c1).store(c1, std::memory_order_release);
  std::atomic_ref<float>(pg.c2).store(c2, std::memory_order_release);
  std::atomic_ref<float>(pg.c3).store(c3, std::memory_order_release);
  pol_vector_seq.store(s + 2, std::memory_order_release);
}

void read_pol_vector(float* c)
{
  // Retries until the same even count stands before and after the three loads: a read that starts
  // at 4 and ends at 6 is thrown away. It spins without yielding, so the writer must not stall
  // between its two count stores.
  for (;;) {
    unsigned s1 = pol_vector_seq.load(std::memory_order_acquire);
    if (s1 & 1) continue;
    c[0] = std::atomic_ref<float>(pg.c1).load(std::memory_order_acquire);
    c[1] = std::atomic_ref<float>(pg.c2).load(std::memory_order_acquire);
    c[2] = std::atomic_ref<float>(pg.c3).load(std::memory_order_acquire);
    if (pol_vector_seq.load(std::memory_order_relaxed) == s1) return;
  }
}

// ---- record ---------------------------------------------------------------------------

void pol_graph_defaults(pol_graph_record* r)
{
  // The size matches set_pol_graph_size: with an advance of 8 and a line height of 12 the window
  // is 56 wide and 98 high. The vector (1, 0, 0) has unit length, so the defaults pass
  // pol_record_valid.
  const int cw = adv(), L = lh();
  r->ybottom = screen_height - 6 * L;
  r->ytop = int(r->ybottom - 7 * cw - 3.5 * L);
  r->xleft = 27 * cw;
  r->xright = 34 * cw;
  r->adapt = 0;
  r->avg = 8;
  r->check = pg_check_stamp;
  r->angle = 0;
  r->c1 = 1;
  r->c2 = 0;
  r->c3 = 0;
}

int pol_record_valid(const pol_graph_record* r)
{
  // n is the squared length, so a length about 1% off still passes, which leaves room for decimal
  // rounding in the file. A NaN component fails the range test, and a valid record is never a zero
  // vector, which init_pol_graph relies on when it divides.
  double n = double(r->c1) * r->c1 + double(r->c2) * r->c2 + double(r->c3) * r->c3;
  return r->check == pg_check_stamp && r->avg >= 1 && r->avg <= 1000 && n >= 0.98 && n <= 1.02 &&
         std::isfinite(r->angle) && r->angle > -180 && r->angle < 360 && r->adapt >= 0 && r->adapt <= 1;
}

// Brings an angle in radians into 0 up to but not including pi, since an axis turned by half a
// turn is the same axis: -pi/4 becomes 3pi/4. Non-finite input gives 0.
double reduce_to_half_turn(double a)
{
  if (!std::isfinite(a)) return 0;
  a = std::fmod(a, M_PI);
  if (a < 0) a += M_PI;
  // Adding pi to a tiny negative remainder can round to pi itself, which lies outside the range.
  if (a >= M_PI) a -= M_PI;
  return a;
}

// Splits the stored angle into the dialogue's number and sign; a minus is stored as 180 added. So
// 45 gives 45 and '+', while 225 gives 45 and '-'. Fractions are cut off.
void pol_dialogue_angle(float angle, int* b, char* sign)
{
  *b = int(angle);
  *sign = '+';
  if (*b > 135) {
    *b -= 180;
    *sign = '-';
  }
}

// ---- set-up dialogue -------------------------------------------------------------------

void polarization_setup()
{
  register_pg_record();
  if (load_graph_parameters(graph_pg) != 1 || !pol_record_valid(&pg_saved)) pol_graph_defaults(&pg_saved);
  int b;
  char sign;
  pol_dialogue_angle(pg_saved.angle, &b, &sign);
  bool manual = pg_saved.adapt != 0;
  // Recovers the start choice from the vector's direction relative to the channel angle, folded to
  // -180..180. With angle 225 and start V the vector points to 315, which atan2 returns as -45;
  // the difference of -270 folds to 90, hence V.
  double d = std::atan2(double(pg_saved.c2), double(pg_saved.c1)) * 180 / M_PI - pg_saved.angle;
  d = std::remainder(d, 360.0);
  char start = std::fabs(d) > 45 ? 'V' : 'H';
  for (;;) {
    screen_clear();
    set_text_color(14);
    show_text_at_cell(5, 5, "INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO");
    set_text_color(7);
    char t[96];
    snprintf(t, sizeof t, "A => Angle for channel 1 (0=Hor, 90=vert)  %d", b);
    show_text_at_cell(5, 8, t);
    snprintf(t, sizeof t, "B => Toggle sign for channel 2             %c", sign);
    show_text_at_cell(5, 9, t);
    snprintf(t, sizeof t, "C => Toggle mode                           %s", manual ? "Man" : "Auto");
    show_text_at_cell(5, 10, t);
    snprintf(t, sizeof t, "D => Toggle start polarization             %c", start);
    show_text_at_cell(5, 11, t);
    show_text_at_cell(5, 13, "S => Save to disk and exit");
    await_upper_keyboard();
    // Leaving on the kill flag skips the save, so the file keeps its earlier contents.
    if (killed()) return;
    int key = tvk_inkey.load(std::memory_order_relaxed);
    if (key == 'A') {
      show_text_at_cell(10, 16, "Angle:");
      b = enter_integer(16, 16, 4, 0, 90);
      if (killed()) return;
    } else if (key == 'B') {
      sign = sign == '-' ? '+' : '-';
    } else if (key == 'C') {
      manual = !manual;
    } else if (key == 'D') {
      start = start == 'V' ? 'H' : 'V';
    } else if (key == 'S') {
      break;
    }
  }
  // The inverse of pol_dialogue_angle: 45 with '-' is stored as 225.
  pg_saved.angle = float(b + (sign == '-' ? 180 : 0));
  pg_saved.adapt = manual ? 1 : 0;
  pg_saved.c3 = 0;
  pg_saved.check = pg_check_stamp;
  // H starts along the channel angle and V a quarter turn further, with c3 zero for a linear
  // polarization. Angle 45 with V gives 135 degrees, so c1 is about -0.707 and c2 about 0.707.
  double phi = (pg_saved.angle + (start == 'V' ? 90.0 : 0.0)) * M_PI / 180;
  pg_saved.c1 = float(std::cos(phi));
  pg_saved.c2 = float(std::sin(phi));
  save_graph_parameters(graph_pg);
}

// ---- run start and layout ----------------------------------------------------------------

void init_pol_graph()
{
  register_pg_record();
  pg_shown = 0;
  clear_button_rectangles(pol_graph_buttons, pol_graph_area_count);
  // A missing or invalid file ends the mode with code -4 and leaves pg_shown at 0; the defaults go
  // into pg_saved only and are not written out here.
  if (load_graph_parameters(graph_pg) != 1 || !pol_record_valid(&pg_saved)) {
    mode_end_code.store(-4);
    pol_graph_defaults(&pg_saved);
    return;
  }
  pol_slot = register_screen_object(screen_type_pol_graph, pg_saved.xleft, pg_saved.xright, pg_saved.ytop,
                                    pg_saved.ybottom);
  if (pol_slot < 0) return;
  pg = pg_saved;
  // The file's vector is near unit length; the run uses it exactly so.
  double n = std::sqrt(double(pg.c1) * pg.c1 + double(pg.c2) * pg.c2 + double(pg.c3) * pg.c3);
  publish_pol_vector(float(pg.c1 / n), float(pg.c2 / n), float(pg.c3 / n));
  pol_phase.store(0.0f, std::memory_order_relaxed);
  // Set before the layout, because the ellipse request posted there is ignored while pg_shown is
  // 0.
  pg_shown = 1;
  old_rect = *head(&pg);
  make_pol_graph(0);
}

void set_pol_graph_size()
{
  // Size follows the font and only the centre is taken from pg, so repeated calls leave the window
  // in place. With a width of 56, a centre at column 20 would put the left edge at -8; it is held
  // at 0.
  const int cw = adv(), L = lh();
  const int w = 7 * cw, h = int(3.5 * L + 7 * cw);
  int cx = (pg.xleft + pg.xright) / 2, cy = (pg.ytop + pg.ybottom) / 2;
  // The inner max keeps the upper bound from falling below 0, which clamp does not allow, when the
  // window is larger than the screen.
  pg.xleft = std::clamp(cx - w / 2, 0, std::max(0, screen_width - 1 - w));
  pg.xright = pg.xleft + w;
  pg.ytop = std::clamp(cy - h / 2, 0, std::max(0, screen_height - 1 - h));
  pg.ybottom = pg.ytop + h;
}

// The window's centre column, radius, ellipse centre row and phase-scale row.
struct pol_geometry {
  int J, K, R0, S, m;
};
// Computed afresh from pg so that drawing and mouse use the same figures. For a window of 56 by 98
// with advance 8 and line height 12, K is min(62, 54) / 2 = 27, R0 is ytop + 29 and S is ytop +
// 62.
static pol_geometry geometry()
{
  const int cw = adv(), L = lh();
  pol_geometry g;
  g.J = (pg.xleft + pg.xright) / 2;
  g.K = std::min(pg.ybottom - pg.ytop - 3 * L, pg.xright - pg.xleft - 2) / 2;
  g.R0 = pg.ytop + g.K + 2;
  g.S = pg.ytop + 2 * g.K + 2 + L / 2;
  g.m = cw / 2 + 1;
  return g;
}

static void set_area(int area, int x1, int x2, int y1, int y2)
{
  // Areas count from 1, the array from 0.
  pol_graph_buttons[area - 1] = {x1, x2, y1, y2};
}

void make_pol_graph(int erase)
{
  // The screen thread stays paused until the layout is complete, so it cannot draw with half-set
  // areas.
  pause_screen_thread();
  const int cw = adv(), L = lh();
  // Must come before the new frame is drawn, since the two rectangles may overlap.
  if (erase != 0) erase_graph_rect(&old_rect);
  set_pol_graph_size();
  clear_button_rectangles(pol_graph_buttons, pol_graph_area_count);
  set_screen_object(pol_slot, screen_type_pol_graph, pg.xleft, pg.xright, pg.ytop, pg.ybottom);
  const pol_geometry g = geometry();
  set_edge_areas(pol_graph_buttons, head(&pg));
  set_area(5, g.J - g.K, g.J + g.K, pg.ytop + 2, pg.ytop + 2 * g.K + 2);
  set_area(6, g.J - g.K, g.J + g.K, g.S, g.S + L / 2);
  set_area(7, pg.xleft + g.m, pg.xleft + 2 * g.m + 5 * cw, pg.ybottom - cw - g.m - 2, pg.ybottom - 2);
  set_area(8, g.J + 1, g.J + g.K, g.S + L / 2 + 1, g.S + 3 * L / 2 - 2);
  draw_frame(head(&pg), 7);
  const button_rect& a7 = pol_graph_buttons[6];
  set_text_color(7);
  // Zero in adapt means adaptive; 1 means fixed.
  draw_text(pg.xleft + 2 * g.m, a7.y1 + g.m / 2, pg.adapt == 0 ? "Adapt" : "Fixed");
  draw_hline(a7.x1, a7.y1, a7.x2, 7);
  draw_hline(a7.x1, a7.y2, a7.x2, 7);
  draw_line(a7.x1, a7.y1, a7.x1, a7.y2, 7);
  draw_line(a7.x2, a7.y1, a7.x2, a7.y2, 7);
  if (pg.adapt == 0) {
    // avg doubles as the marker's column offset, so it is limited to the bar: with K = 27 it is at
    // most 25, putting the marker at J + 26 in a bar that ends at J + 27. A larger value from the
    // file is cut here.
    pg.avg = std::clamp(pg.avg, 1, std::max(1, g.K - 2));
    const button_rect& a8 = pol_graph_buttons[7];
    if (a8.x2 >= a8.x1 && a8.y2 >= a8.y1) {
      fill_box(a8.x1, a8.y1, a8.x2 - a8.x1 + 1, a8.y2 - a8.y1 + 1, 43);
      draw_line(g.J + 1 + pg.avg, a8.y1, g.J + 1 + pg.avg, a8.y2, 15);
    }
  }
  // Copies only the window position, so mouse changes to the vector, adapt and avg are not written
  // to the file.
  std::memcpy(&pg_saved, &pg, sizeof(graph_window));
  save_graph_parameters(graph_pg);
  resume_thread(THREAD_SCRE);
  // The ellipse is left to the screen thread, and the request is counted before the semaphore
  // wakes it.
  screen_request[redraw_pol_ellipse].fetch_add(1, std::memory_order_relaxed);
  post_semaphore(SEM_SCREEN);
}

// ---- mouse ----------------------------------------------------------------------------------

static int pol_area_at(int x, int y)
{
  // Unset areas hold -1 and are skipped. Where areas overlap, the lowest number wins here, while
  // pol_graph_help_number takes the highest.
  for (int a = 0; a < pol_graph_area_count; a++) {
    const button_rect& r = pol_graph_buttons[a];
    if (r.x1 >= 0 && x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2) return a + 1;
  }
  return 0;
}

void pol_graph_press()
{
  int a = pol_area_at(mouse_x.load(), mouse_y.load());
  if (a == 0) {
    // A press in a gap of the window ends with its release.
    mouse_callback = default_mouse_callback;
    current_mouse_area.store(1, std::memory_order_relaxed);
    return;
  }
  // Taken before anything moves, so the release can clear the place where the window stood.
  old_rect = *head(&pg);
  move_x = move_y = -1;
  mouse_callback = pol_graph_drag;
  current_mouse_area.store(a, std::memory_order_relaxed);
}

void pol_graph_drag()
{
  const int x = mouse_x.load(), y = mouse_y.load();
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  const pol_geometry g = geometry();
  // State 2 is handled as the release; until then only the edges, areas 1 to 4, react, by moving
  // the window.
  if (left_button_state.load() != 2) {
    if (area < 1 || area > 4) return;
    if (move_x < 0) {
      move_x = x;
      move_y = y;
      return;
    }
    if (x == move_x && y == move_y) return;
    pause_screen_thread();
    // Colour 0 wipes the frame at its old place; it must be drawn before the coordinates change.
    draw_frame(head(&pg), 0);
    pg.xleft += x - move_x;
    pg.xright += x - move_x;
    pg.ytop += y - move_y;
    pg.ybottom += y - move_y;
    set_pol_graph_size();
    draw_frame(head(&pg), 15);
    // Grows to cover each position passed, so the final erase removes what the moving frame
    // damaged.
    old_rect.xleft = std::min(old_rect.xleft, pg.xleft);
    old_rect.xright = std::max(old_rect.xright, pg.xright);
    old_rect.ytop = std::min(old_rect.ytop, pg.ytop);
    old_rect.ybottom = std::max(old_rect.ybottom, pg.ybottom);
    resume_thread(THREAD_SCRE);
    move_x = x;
    move_y = y;
    return;
  }
  // The mouse works on a copy of the vector and of the phase; only the
  // ellipse's drawing stores the phase.
  float c[3];
  read_pol_vector(c);
  const double phase = pol_phase.load(std::memory_order_relaxed);
  // Areas 1 to 4 have no case: their release only redraws and saves the new position.
  switch (area) {
    case 5: {
      int dx = x - g.J, dy = y - g.R0;
      // Rows grow downward, hence -dy; adding the channel angle undoes the subtraction made when
      // drawing. With angle 0 a click straight above the centre gives 90 degrees, so c1 is 0 and
      // the rest goes into c2 and c3 by the current phase. A click on the exact centre gives (1,
      // 0, 0).
      double a = dx == 0 && dy == 0 ? 0 : reduce_to_half_turn(std::atan2(-dy, dx) + pg.angle * M_PI / 180);
      double s = std::sin(a);
      publish_pol_vector(float(std::cos(a)), float(s * std::cos(phase)), float(s * std::sin(phase)));
      break;
    }
    case 6: {
      double width = std::max(1, 2 * g.K);
      // The scale reaches its limit, just under pi/2, before the edge: at x - J = K the formula
      // gives 0.6 pi, about 1.885, which is cut to 1.5676547.
      double p = std::clamp((x - g.J) * 1.2 * M_PI / width, -1.5676547, 1.5676547);
      double c1 = c[0] == 0 ? 0.0001 : c[0];
      double s = std::sqrt(std::max(0.0, 1 - c1 * c1));
      if (c[1] < 0) s = -s;
      // With c2 and c3 both zero the chosen phase would be lost, so a trace of length is kept to
      // carry it.
      if (s == 0) s = 0.0001;
      publish_pol_vector(float(c1), float(s * std::cos(p)), float(s * std::sin(p)));
      break;
    }
    case 7: pg.adapt ^= 1; break;
    case 8: pg.avg = std::clamp(x - g.J, 1, std::max(1, g.K - 2)); break;
  }
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
  make_pol_graph(1);
  if (genparm.enable_second_fft != 0) {
    screen_request[redraw_hires_spectrum].fetch_add(1, std::memory_order_relaxed);
    post_semaphore(SEM_SCREEN);
  }
  move_x = move_y = -1;
}

int pol_graph_help_number(int x, int y)
{
  static const int help[pol_graph_area_count] = {101, 101, 101, 101, 55, 56, 54, 57};
  int n = 255;
  for (int a = 0; a < pol_graph_area_count; a++) {
    const button_rect& r = pol_graph_buttons[a];
    if (r.x1 >= 0 && x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2) n = help[a];
  }
  return n;
}

void pol_graph_help() { show_help_text(pol_graph_help_number(mouse_x.load(), mouse_y.load())); }

void register_pol_graph_mouse()
{
  // pol_graph_drag is not listed; pol_graph_press installs it as the mouse callback.
  window_mouse_table[screen_type_pol_graph] = {
      pol_graph_press, nullptr, pol_graph_help, pol_graph_buttons, pol_graph_area_count, nullptr, nullptr};
}

// ---- ellipse ----------------------------------------------------------------------------------

void draw_pol_ellipse()
{
  if (!pg_shown || pol_graph_buttons[4].x1 < 0) return;
  const int cw = adv(), L = lh();
  const pol_geometry g = geometry();
  const button_rect a5 = pol_graph_buttons[4], a6 = pol_graph_buttons[5];
  fill_box(a5.x1, a5.y1, a5.x2 - a5.x1 + 1, a5.y2 - a5.y1 + 1, 38);
  float c[3];
  read_pol_vector(c);
  // With c3 zero the phase is taken as 0 even for a negative c2, where atan2 would give pi.
  const double phase = c[2] != 0 ? std::atan2(double(c[2]), double(c[1])) : 0.0;
  pol_phase.store(float(phase), std::memory_order_relaxed);
  // The squared length may be off by 0.001; beyond that an error is raised and the cleared field
  // stays empty.
  if (std::fabs(1 - double(c[0]) * c[0] - double(c[1]) * c[1] - double(c[2]) * c[2]) > 0.001) {
    tvkerr(887999);
    return;
  }
  const double theta = std::atan2(std::sqrt(std::max(0.0, 1 - double(c[0]) * c[0])), double(c[0]));
  // Direction of the long axis on the screen: c1 = 0 gives theta 90 degrees, which with channel
  // angle 0 stands upright.
  const double alpha = reduce_to_half_turn(theta - pg.angle * M_PI / 180);
  const double h = 0.45 * 2 * g.K;
  const double s2 = std::sin(2 * theta), sp = std::sin(phase);
  // Half the short axis. A theta of 45 degrees with a phase of 90 gives w = h, a circle; a phase
  // of 30 gives a quarter of h, and a phase of 0 a straight line.
  const double w = h * s2 * s2 * sp * sp;
  // Rounder ellipses get more segments. For K = 27, h is 24.3, so a circle has m = 15, E = 16 and
  // n = 17 points, the last closing the curve. A flat one has E = 0 and keeps three points half a
  // turn apart: a line there and back.
  const int m = h > 0 ? int(int(2 * h / M_PI) * std::sqrt(std::fabs(w / h))) : 0;
  const int E = (m + 1) & ~1;
  int n = 3;
  double step = M_PI;
  if (E > 0) {
    n = (m + 1) | 1;
    step = 2 * M_PI / E;
  }
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  int px = int(g.J + h * ca), py = int(g.R0 - h * sa);
  for (int k = 0; k < n; k++) {
    if (killed()) return;
    double F = w * std::sin(k * step), G = h * std::cos(k * step);
    int x = int(g.J + ca * G + sa * F), y = int(g.R0 + ca * F - sa * G);
    draw_line(px, py, x, y, 7);
    px = x;
    py = y;
  }
  const float degrees = float(alpha * 180 / M_PI);
  pol_angle_degrees.store(degrees, std::memory_order_relaxed);
  char t[16];
  snprintf(t, sizeof t, "%3d", int(degrees));
  set_text_color(7);
  draw_text(a6.x1 + cw / 2, a6.y2 + 1, t);
  fill_box(a6.x1, a6.y1, a6.x2 - a6.x1 + 1, a6.y2 - a6.y1 + 1, 43);
  // A theta of 90 degrees or more, where c1 is not positive, reverses the sense: phase 1 reads R
  // at 60 degrees and L at 120. A phase of 0 shows L.
  draw_text(g.J - cw / 4, g.R0 - L / 3, phase * (theta >= M_PI / 2 ? -1 : 1) > 0 ? "R" : "L");
  // Offset from the centre column, in proportion to the phase: with a scale 54 wide, the mouse's
  // largest phase of 1.5676547 lands about 23.7 columns out, inside the half width of 27.
  double col = g.J + phase * 0.2801127 * (a6.x2 - a6.x1);
  // The phase can near pi once c2 is negative: the line stays on the scale.
  int x = int(std::clamp(col, double(a6.x1), double(a6.x2)));
  draw_line(x, a6.y1, x, a6.y2, 15);
}

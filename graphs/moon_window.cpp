// The moon window: layout, mouse, the locator and callsign entries and
// the callsign search in the station table.
#include "graphs/moon_window.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/moon_position.h"
#include "graphs/station_database.h"
#include "graphs/station_info.h"

// Runs the moon window, whose edges and small or full form live in eg. A press finds the area
// under the mouse and installs moon_window_drag, which moves edges, switches the form or opens a
// text entry; on release of an edge or the mode button the window is laid out anew by
// make_moon_window. A finished entry sets the DX station from a locator or searches the station
// table, and a single match with a position also ends in apply_dx_locator. Code that changes the
// layout or the DX station pauses the screen thread first, because that thread draws from the same
// globals.
moon_window_record eg;
std::atomic<int> moon_window_moving{0};
double moon_update_time = 0;
// Areas are numbered from 1, so area n is entry n - 1; 0 in current_mouse_area means none.
button_rect moon_window_areas[moon_area_count];
// Twelve cells padded with blanks, not ended early, so that drawing it wipes a longer call.
char callsign_text[13] = "            ";
std::atomic<int> callsign_match_count{0};
// Indices into station_table, valid up to callsign_match_count. A manually entered locator sets
// that count to 1 without filling an index.
int callsign_matches[6];

// The screen-object slot taken at the first layout of a run.
static int moon_slot = -1;
// The rectangle at the last press, erased by the next layout.
static graph_window pressed_rect;
// The mouse position of the last drag step; drag_none when none.
constexpr int drag_none = drag_anchor_none;
// Both return to drag_none at each layout and release, so the next drag starts from a fresh
// anchor.
static int drag_x = drag_none, drag_y = drag_none;

static const char* const eg_keys[5] = {"ytop", "ybottom", "xleft", "xright", "minim"};
static_assert(sizeof(moon_window_record) == 5 * 4);
// The placement reads the shown flags as plain ints.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// The shared placement and drag routines edit eg in place through this pointer, which relies on
// the record beginning with the edges of a graph_window.
static graph_window* eg_head() { return reinterpret_cast<graph_window*>(&eg); }

static int advance() { return text_grid.advance; }
static int line_height() { return text_grid.line_height; }

// ---- geometry --------------------------------------------------------------------

struct moon_fields {
  button_rect locator, callsign;
};

// Derived from eg at each call, so no stored copy goes stale when the window moves. With 8 by 16
// pixel cells and a corner at (100, 200) the locator box spans x 135..187, y 232..248 and the
// callsign box x 119..219, y 250..266.
static moon_fields field_geometry()
{
  const int w = advance(), h = line_height();
  moon_fields f;
  f.locator.x1 = eg.xleft + w - 1 + int(3.5 * w);
  f.locator.x2 = f.locator.x1 + int(6.5 * w);
  f.locator.y1 = eg.ytop + 2 * h;
  f.locator.y2 = f.locator.y1 + h;
  f.callsign.x1 = f.locator.x1 - 2 * w;
  f.callsign.x2 = f.locator.x1 - 2 * w + int(12.5 * w);
  f.callsign.y1 = eg.ytop + 3 * h + 2;
  f.callsign.y2 = f.callsign.y1 + h;
  return f;
}

// Must precede place_graph_window. With 8 by 16 pixel cells the full form asks for 144 by 99, the
// small one for 15 by 23.
static void set_required_size(bool full)
{
  const int w = advance(), h = line_height();
  if (full) {
    required_graph_width.store(18 * w, std::memory_order_relaxed);
    required_graph_height.store(6 * h + 3, std::memory_order_relaxed);
  } else {
    required_graph_width.store(2 * w - 1, std::memory_order_relaxed);
    required_graph_height.store(int(1.5 * h - 1), std::memory_order_relaxed);
  }
}

static void draw_box(const button_rect& r, int colour)
{
  draw_hline(r.x1, r.y1, r.x2, colour);
  draw_hline(r.x1, r.y2, r.x2, colour);
  draw_line(r.x1, r.y1, r.x1, r.y2, colour);
  draw_line(r.x2, r.y1, r.x2, r.y2, colour);
}

// Both borders count as inside, so neighbouring areas can share pixels.
static bool inside(const button_rect& r, int x, int y)
{
  return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2;
}

// ---- set-up and layout -------------------------------------------------------------

static void register_eg_record()
{
  graph_table[graph_eg].record = &eg;
  graph_table[graph_eg].int_keys = eg_keys;
  graph_table[graph_eg].float_keys = nullptr;
  graph_table[graph_eg].shown = reinterpret_cast<const int*>(&eg_shown);
}

// The edges of another window's record as they stand: zeros while that
// window has none.
static graph_window record_head(int g)
{
  const graph_window* r = static_cast<const graph_window*>(graph_table[g].record);
  return r != nullptr ? *r : graph_window{0, 0, 0, 0};
}

static void default_placement()
{
  const int w = advance(), h = line_height();
  eg.minim = 1;
  eg.xleft = 15 * w;
  eg.xright = 17 * w;
  // Halfway between the top of one window and the bottom of the other, so their records should be
  // in place before this runs.
  eg.ybottom = (record_head(graph_fg).ytop + record_head(graph_hg).ybottom) / 2;
  eg.ytop = eg.ybottom - int(1.5 * h);
}

void init_moon_window()
{
  // A recording that names its own parameter file plays without it.
  if (recording_par_name[0] != 0) return;
  // The table entry has to exist before the parameters are loaded, as loading finds the record
  // through graph_eg.
  register_eg_record();
  if (load_graph_parameters(graph_eg) != 1) default_placement();
  dx_selected.store(0, std::memory_order_relaxed);
  callsign_match_count.store(0, std::memory_order_relaxed);
  memset(callsign_text, ' ', 12);
  callsign_text[12] = 0;
  // With own data present the window needs the station table for its callsign search; if that
  // can't be read there is no window.
  if (own_info_state.load(std::memory_order_relaxed) == 2 && !read_station_file()) return;
  moon_slot = register_screen_object(screen_type_moon_window, eg.xleft, eg.xright, eg.ytop, eg.ybottom);
  if (moon_slot < 0) return;
  // Nothing has been drawn yet, so nothing is erased.
  make_moon_window(0);
}

// The one place that lays the window out, for start, release and change of form. Nonzero erase
// blanks pressed_rect, so that must still hold the edges from before the change.
void make_moon_window(int erase)
{
  pause_screen_thread();
  if (erase)
    fill_box(pressed_rect.xleft, pressed_rect.ytop, pressed_rect.xright - pressed_rect.xleft + 1,
             pressed_rect.ybottom - pressed_rect.ytop + 1, 0);
  moon_window_moving.store(0, std::memory_order_relaxed);
  // The full form needs own data as well as the user's choice; without them eg.minim may be 0
  // while the small form is shown.
  const bool full = eg.minim == 0 && own_info_state.load(std::memory_order_relaxed) == 2;
  if (full) {
    const double phi = own_station.latitude * M_PI / 180;
    own_cos_latitude = float(std::cos(phi));
    own_sin_latitude = float(std::sin(phi));
  }
  moon_window_full.store(full ? 1 : 0, std::memory_order_relaxed);
  eg_shown.store(1, std::memory_order_relaxed);
  // Size first, then placement: areas, frame and fields below are computed from eg as these calls
  // leave it.
  set_required_size(full);
  place_graph_window(eg_head());
  set_graph_fixed_size(eg_head());

  // Without this the locator and callsign areas of a former full form would still take clicks in
  // the small one.
  clear_button_rectangles(moon_window_areas, moon_area_count);
  if (moon_slot >= 0)
    set_screen_object(moon_slot, screen_type_moon_window, eg.xleft, eg.xright, eg.ytop, eg.ybottom);
  // The order is x1, x2, y1, y2. Each border strip is three pixels deep, which makes it easier to
  // hit than the drawn frame.
  moon_window_areas[moon_area_top - 1] = {eg.xleft, eg.xright, eg.ytop, eg.ytop + 2};
  moon_window_areas[moon_area_bottom - 1] = {eg.xleft, eg.xright, eg.ybottom - 2, eg.ybottom};
  moon_window_areas[moon_area_left - 1] = {eg.xleft, eg.xleft + 2, eg.ytop, eg.ybottom};
  moon_window_areas[moon_area_right - 1] = {eg.xright - 2, eg.xright, eg.ytop, eg.ybottom};
  draw_frame(eg_head(), 7);
  drag_x = drag_y = drag_none;
  set_text_color(7);
  const int w = advance(), h = line_height();
  int button_y;
  if (full) {
    const moon_fields f = field_geometry();
    draw_box(f.locator, 7);
    draw_box(f.callsign, 7);
    moon_window_areas[moon_area_locator - 1] = f.locator;
    moon_window_areas[moon_area_callsign - 1] = f.callsign;
    // The frame was drawn on a new place, so a chosen station's fields must be written again.
    if (dx_selected.load(std::memory_order_relaxed)) show_dx_fields();
    button_y = f.callsign.y1 + h / 2;
  } else {
    button_y = eg.ybottom - h / 2 - 1;
  }
  make_graph_button(eg.xleft + w - 1, button_y, moon_window_areas, moon_area_mode - 1, 'X');
  resume_thread(THREAD_SCRE);
  // Saved last, so the file gets the edges after placement.
  save_graph_parameters(graph_eg);
}

// ---- mouse ----------------------------------------------------------------------------

void moon_window_press()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  for (int i = 0; i < moon_area_count; i++) {
    // The first hit wins, which settles the corners, where two border strips overlap.
    if (!inside(moon_window_areas[i], x, y)) continue;
    mouse_callback = moon_window_drag;
    // Kept for the release, when make_moon_window has to blank the old place although eg has moved
    // on.
    pressed_rect = *eg_head();
    current_mouse_area.store(i + 1, std::memory_order_relaxed);
    return;
  }
  mouse_callback = default_mouse_callback;
  current_mouse_area.store(1, std::memory_order_relaxed);
}

static void release_step()
{
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
  // Also clears moon_window_moving; until then show_moon_position would return without drawing.
  make_moon_window(1);
  if (eg.minim == 0) {
    // Scre draws the same lines: it waits meanwhile.
    pause_screen_thread();
    show_moon_position();
    resume_thread(THREAD_SCRE);
  }
  drag_x = drag_y = drag_none;
}

static void fit_moved_window()
{
  // Uses the form now on the screen, not eg.minim, which can ask for a full form that lacks own
  // data.
  set_required_size(moon_window_full.load(std::memory_order_relaxed) != 0);
  place_graph_window(eg_head());
  set_graph_fixed_size(eg_head());
}

static void drag_edge(int area)
{
  const int mx = mouse_x.load(std::memory_order_relaxed), my = mouse_y.load(std::memory_order_relaxed);
  int edge, pointer;
  switch (area) {
    case moon_area_top: edge = eg.ytop, pointer = my; break;
    case moon_area_bottom: edge = eg.ybottom, pointer = my; break;
    case moon_area_left: edge = eg.xleft, pointer = mx; break;
    default: edge = eg.xright, pointer = mx; break;
  }
  // A click that doesn't move the edge never sets the moving flag, so the moon lines keep
  // updating.
  if (edge == pointer) return;
  moon_window_moving.store(1, std::memory_order_relaxed);
  drag_graph_edges(eg_head(), &drag_x, &drag_y, mx, my, fit_moved_window);
}

static void open_text_entry(int cells, int x, int y, void (*done)())
{
  // The box is filled in completely before it is opened; done runs when the entry ends.
  numeric_entry_box.state.store(numeric_entry_text, std::memory_order_relaxed);
  numeric_entry_box.limit = cells;
  numeric_entry_box.x = x;
  numeric_entry_box.y = y;
  numeric_entry_box.on_done = done;
  open_numeric_entry();
}

void moon_window_drag()
{
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  // State 2 marks the release. Edges follow the mouse on each call, while the button and the two
  // text fields wait for it.
  const bool released = left_button_state.load(std::memory_order_relaxed) == 2;
  const int w = advance();
  switch (area) {
    case moon_area_top:
    case moon_area_bottom:
    case moon_area_left:
    case moon_area_right:
      drag_edge(area);
      if (released) release_step();
      return;
    case moon_area_mode:
      if (!released) return;
      // pressed_rect still has the former size, so release_step erases the whole old form before
      // drawing the new one.
      eg.minim = eg.minim == 0 ? 1 : 0;
      release_step();
      return;
    case moon_area_locator: {
      if (!released) return;
      // A locator typed by hand belongs to no listed call. A call left here would be drawn again
      // beside the new locator by show_dx_fields.
      memset(callsign_text, ' ', 12);
      const button_rect& r = moon_window_areas[moon_area_locator - 1];
      // Six characters and the cursor's cell.
      open_text_entry(7, r.x1 + w / 2, r.y1 + 2, set_dx_from_locator);
      return;
    }
    case moon_area_callsign: {
      if (!released) return;
      const button_rect& r = moon_window_areas[moon_area_callsign - 1];
      // Eleven characters and the cursor's cell; match_callsign cuts at the same length.
      open_text_entry(12, r.x1 + w / 2, r.y1 + 2, match_callsign);
      return;
    }
    default:
      tvkerr(872);
      release_step();
      return;
  }
}

void moon_window_help()
{
  static constexpr int help_of_area[moon_area_count] = {101, 101, 101, 101, 70, 71, 72};
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  // Stays -1 when the mouse is over none of the areas.
  int n = -1;
  for (int i = 0; i < moon_area_count && n < 0; i++)
    if (inside(moon_window_areas[i], x, y)) n = help_of_area[i];
  show_help_text(n);
}

void moon_window_outline()
{
  const int n = moon_window_full.load(std::memory_order_relaxed) ? 3 : 1;
  for (int i = 0; i < n && !kill_flag.load(std::memory_order_relaxed); i++) {
    const button_rect& b = moon_window_areas[i];
    draw_window_frame(b.x1, b.y1, b.x2, b.y2);
  }
}

// ---- the DX station ---------------------------------------------------------------------

// The DX station from locator cells, `typed` of them typed (the rest count
// as blanks).
static void apply_dx_locator(const char* cells, int typed)
{
  if (typed < 0) typed = 0;
  if (typed > 6) typed = 6;
  memset(locator_text, ' ', 6);
  memcpy(locator_text, cells, size_t(typed));
  locator_text[6] = 0;
  position_from_locator();
  dx_latitude = locator_latitude;
  dx_longitude = locator_longitude;
  // locator_text is a working buffer that the next conversion overwrites, so the corrected text is
  // kept apart.
  memcpy(dx_locator, locator_text, 7);
  const double phi = dx_latitude * M_PI / 180;
  dx_cos_latitude = float(std::cos(phi));
  dx_sin_latitude = float(std::sin(phi));
  dx_selected.store(1, std::memory_order_relaxed);
  moon_update_time = 0;
  great_circle(&dx_distance, &dx_azimuth, own_station.latitude, own_station.longitude, dx_latitude,
               dx_longitude);
  // A list of several calls may have been showing; with its count still above 1 show_moon_position
  // would go on drawing nothing.
  callsign_match_count.store(1, std::memory_order_relaxed);
  show_dx_fields();
}

void set_dx_from_locator()
{
  // It draws the DX fields in the text colour Scre shares.
  pause_screen_thread();
  // The cursor's place serves as the number of characters typed.
  apply_dx_locator(numeric_entry_box.text, numeric_entry_box.cursor);
  resume_thread(THREAD_SCRE);
}

// The text cut to n characters at (x, y).
static void draw_cut(int x, int y, const char* text, int n)
{
  // Room for 31 characters; the callers ask for 12 at most.
  char cut[32];
  snprintf(cut, sizeof cut, "%.*s", n, text);
  draw_text(x, y, cut);
}

void show_dx_fields()
{
  const moon_fields f = field_geometry();
  const int w = advance();
  char text[32];
  set_text_color(10);
  draw_cut(f.locator.x1 + w / 2, f.locator.y1 + 2, dx_locator, 6);
  // The blanks pad the number to its three cells, so 7 written over 123 leaves no digits behind.
  // The degrees are cut, not rounded.
  snprintf(text, sizeof text, "%d   ", int(dx_azimuth * 57.29577951308232));
  draw_cut(eg.xleft + w / 2, f.locator.y1 + 2, text, 3);
  snprintf(text, sizeof text, "%d     ", int(dx_distance));
  draw_cut(f.locator.x2 + w / 2, f.locator.y1 + 2, text, 6);
  set_text_color(7);
  show_callsign_text();
}

void show_callsign_text()
{
  const moon_fields f = field_geometry();
  const int w = advance(), h = line_height();
  // Clears the space below the callsign box, shared by the match list and the Tx pol line, and
  // stops one pixel short of the frame. Rows of matches must therefore be drawn after this call.
  fill_box(eg.xleft + 1, f.callsign.y1 + h + 3, eg.xright - eg.xleft - 1, eg.ybottom - f.callsign.y1 - h - 3,
           0);
  set_text_color(10);
  draw_cut(f.callsign.x1 + w / 2, f.callsign.y1 + 2, callsign_text, 12);
  set_text_color(7);
}

// Drops the DX station along with the text in its box; callsign_text itself is left alone.
void clear_callsign_field()
{
  const moon_fields f = field_geometry();
  draw_text(f.callsign.x1 + advance() / 2, f.callsign.y1 + 2, "            ");
  dx_selected.store(0, std::memory_order_relaxed);
  // The next update draws the window without the DX line.
  moon_update_time = 0;
}

// ---- the callsign search ------------------------------------------------------------------

static bool char_fits(char pattern, char call) { return pattern == '?' || pattern == call; }

// Tests one twelve-cell call against a pattern of n characters. Without '*' the call must have
// exactly the pattern's length, apart from '?' also fitting a blank. "DL*AB" on "DL1AB": DL fits
// in front, the part AB is found at cells 3 and 4, and the blank in cell 5 ends the call, so it
// matches.
static bool call_matches(const char* call, const char* p, int n)
{
  int star = -1;
  for (int i = 0; i < n && star < 0; i++)
    if (p[i] == '*') star = i;
  if (star < 0) {
    if (n < 12 && call[n] != ' ') return false;
    for (int i = 0; i < n; i++)
      if (!char_fits(p[i], call[i])) return false;
    return true;
  }
  for (int i = 0; i < star; i++)
    if (!char_fits(p[i], call[i])) return false;
  int i = star + 1;
  int from = 0;
  while (i < n) {
    int j = i;
    while (j < n && p[j] != '*') j++;
    // Only the first place of the part's first character is tried.
    int k = from;
    while (k <= 11 && !char_fits(p[i], call[k])) k++;
    if (k > 11) return false;
    for (int q = 1; q < j - i; q++) {
      if (k + q > 11 || !char_fits(p[i + q], call[k + q])) return false;
    }
    const int last = k + (j - i) - 1;
    from = last;
    // The last part must reach the end of the call, at cell 11 or before a blank. A pattern ending
    // in '*' never gets here, so "DL*" takes whatever begins with DL.
    if (j >= n) return last == 11 || call[last + 1] == ' ';
    i = j + 1;
  }
  return true;
}

int find_callsign_matches(const char* pattern, int length)
{
  // Every run of wildcards that holds a '*' becomes one '*'.
  char p[16];
  int n = 0;
  if (length > 11) length = 11;
  for (int i = 0; i < length;) {
    if (pattern[i] != '?' && pattern[i] != '*') {
      p[n++] = pattern[i++];
      continue;
    }
    int j = i;
    bool star = false;
    while (j < length && (pattern[j] == '?' || pattern[j] == '*')) star |= pattern[j++] == '*';
    if (star) {
      p[n++] = '*';
    } else {
      while (i < j) p[n++] = pattern[i++];
    }
    i = j;
  }
  callsign_match_count.store(0, std::memory_order_relaxed);
  if (n < 3) return n;
  int count = 0;
  // Stops at six, the size of callsign_matches, so later entries of the table are not looked at.
  for (int s = 0; s < station_count && count < 6; s++) {
    if (call_matches(station_table[s].call, p, n)) callsign_matches[count++] = s;
  }
  callsign_match_count.store(count, std::memory_order_relaxed);
  return n;
}

// Runs when the callsign entry ends. The screen thread stays paused through search and drawing, so
// it can't meet a half-filled list.
void match_callsign()
{
  pause_screen_thread();
  callsign_match_count.store(0, std::memory_order_relaxed);
  int typed = numeric_entry_box.cursor;
  if (typed > 11) typed = 11;
  if (typed <= 0) {
    clear_callsign_field();
  } else if (find_callsign_matches(numeric_entry_box.text, typed) < 3) {
    // Too short a pattern is treated like an empty entry: the DX station goes.
    clear_callsign_field();
  } else {
    list_callsign_matches();
  }
  resume_thread(THREAD_SCRE);
}

// The length without trailing blanks, 0 for an all-blank call.
static int call_length(const char* call)
{
  int n = 12;
  while (n > 0 && call[n - 1] == ' ') n--;
  return n;
}

void list_callsign_matches()
{
  const int count = callsign_match_count.load(std::memory_order_relaxed);
  if (count == 0) {
    clear_callsign_field();
    return;
  }
  // Two rows of 17 cells, blank at first, so drawing them also wipes what stood there.
  char rows[2][18];
  memset(rows, ' ', sizeof rows);
  rows[0][17] = rows[1][17] = 0;
  bool stopped = false;
  if (count == 1) {
    const station_record& r = station_table[callsign_matches[0]];
    memcpy(callsign_text, r.call, 12);
    callsign_text[12] = 0;
    if (r.longitude_west == missing_coordinate || r.latitude == missing_coordinate) {
      // A station without a position is named, but no moon data are drawn
      // for a point near a pole.
      dx_selected.store(0, std::memory_order_relaxed);
      const moon_fields f = field_geometry();
      const int w = advance();
      draw_text(f.locator.x1 + w / 2, f.locator.y1 + 2, "      ");
      draw_text(eg.xleft + w / 2, f.locator.y1 + 2, "   ");
      draw_text(f.locator.x2 + w / 2, f.locator.y1 + 2, "      ");
    } else {
      // The table counts longitude positive to the west, hence the sign. The station then takes
      // the centre of its sub-square, not the exact position in the table.
      locator_from_position(-r.longitude_west, r.latitude);
      // A copy, because apply_dx_locator blanks locator_text before reading its cells.
      char cells[7];
      memcpy(cells, locator_text, 7);
      apply_dx_locator(cells, 6);
    }
  } else {
    memset(callsign_text, ' ', 12);
    callsign_text[12] = 0;
    int row = 0, column = 0;
    for (int m = 0; m < count; m++) {
      const char* call = station_table[callsign_matches[m]].call;
      const int n = call_length(call);
      // One blank separates calls in a row. Calls of six characters start at 0 and 7; a third
      // would start at 14 and end past 17, so it opens the second row. A fifth doesn't fit and
      // stops the list.
      int start = column == 0 ? 0 : column + 1;
      if (start + n > 17) {
        if (row == 1 || n > 17) {
          stopped = true;
          break;
        }
        row = 1;
        start = 0;
      }
      memcpy(&rows[row][start], call, size_t(n));
      column = start + n;
    }
  }
  show_callsign_text();
  const moon_fields f = field_geometry();
  const int w = advance(), h = line_height();
  // The other colour tells the user that the rows don't hold all the matches found.
  if (stopped) set_text_color(13);
  draw_text(eg.xleft + w / 2, f.callsign.y1 + h + 3, rows[0]);
  draw_text(eg.xleft + w / 2, f.callsign.y1 + 2 * h + 3, rows[1]);
  set_text_color(7);
}

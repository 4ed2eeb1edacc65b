// The TX control window.
#include "tx/tx_window.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "io/converter_units.h"
#include "rxchain/receive_buffers.h"
#include "tx/tx_core.h"
#include "tx/tx_params.h"
#include "tx/tx_setup.h"

// Draws a small control window near the lower right of the screen and turns mouse actions in it
// into changes of the transmit settings. draw_tx_window lays out the field rectangles that the
// drawing, press and help code share, then asks the screen thread to fill in the texts. A press
// picks the first rectangle under the pointer. Edges are dragged while the button is held, and the
// other fields act on release, either at once or through a numeric entry box that calls back an
// enter function. Changes are saved with the window's parameters.
tx_window_record tg = {0, 0, 0, 0, 0, 1, 0.0, 0.0, 0.0, 0.0};
button_rect tx_window_areas[tx_window_area_count];

namespace {
const char* const tg_int_keys[] = {"ytop", "ybottom", "xleft", "xright", "ssbproc no", "direction"};
const char* const tg_float_keys[] = {"level dB", "freq", "fq inc", "band fq"};
std::atomic<int> tx_window_shown{0};
// Stays -1 until open_tx_window gets a slot; draw_tx_window updates the screen object only from 0
// up.
int tx_window_slot = -1;
// The window's place when the button went down. draw_tx_window(1) blanks this area, so a dragged
// window leaves no image at its old place.
graph_window pressed_rect;
constexpr int drag_none = drag_anchor_none;
int drag_x = drag_none, drag_y = drag_none;

// Rectangle numbers (area - 1).
enum : int {
  // These numbers index tx_window_areas and the help table, so the order must agree in both. The
  // four edges must stay first, because tx_window_mouse_action treats areas 1 to 4 as drags.
  rect_top = 0,
  rect_bottom,
  rect_left,
  rect_right,
  rect_up,
  rect_down,
  rect_file,
  rect_freq,
  rect_level,
  rect_onoff,
  rect_radar,
};

int advance() { return text_grid.advance; }
int line_height() { return text_grid.line_height; }
// The cast needs the record to begin with the same fields as graph_window.
graph_window* tg_head() { return reinterpret_cast<graph_window*>(&tg); }
bool inside(const button_rect& r, int x, int y) { return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2; }
void request_info() { screen_request[redraw_tx_info].fetch_add(1, std::memory_order_relaxed); }
bool units_pending() { return units_busy.load(std::memory_order_relaxed) != 0; }
// The record holds a plain double; going through atomic_ref keeps another thread from seeing a
// half-written frequency.
double freq_now() { return std::atomic_ref<double>(tg.freq).load(std::memory_order_relaxed); }
void set_freq(double v) { std::atomic_ref<double>(tg.freq).store(v, std::memory_order_relaxed); }

// Ends a press. The redraw also requests new texts and saves the parameters, so callers need not
// do either.
void release_step()
{
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
  draw_tx_window(1);
  drag_x = drag_y = drag_none;
}

void open_entry(int state, int cells, int x, int y, void (*done)())
{
  numeric_entry_box.state.store(state, std::memory_order_relaxed);
  numeric_entry_box.limit = cells;
  numeric_entry_box.x = x;
  numeric_entry_box.y = y;
  numeric_entry_box.on_done = done;
  open_numeric_entry();
}

void drag_edge(int area)
{
  const int mx = mouse_x.load(std::memory_order_relaxed), my = mouse_y.load(std::memory_order_relaxed);
  int edge, pointer;
  switch (area - 1) {
    case rect_top: edge = tg.ytop, pointer = my; break;
    case rect_bottom: edge = tg.ybottom, pointer = my; break;
    case rect_left: edge = tg.xleft, pointer = mx; break;
    default: edge = tg.xright, pointer = mx; break;
  }
  // Moving along an edge, not across it, changes nothing and needs no redraw.
  if (edge == pointer) return;
  drag_graph_edges(tg_head(), &drag_x, &drag_y, mx, my, fit_tx_window);
}
}  // namespace

void register_tx_window_record()
{
  graph_table[graph_tg].record = &tg;
  graph_table[graph_tg].int_keys = tg_int_keys;
  graph_table[graph_tg].float_keys = tg_float_keys;
  graph_table[graph_tg].shown = reinterpret_cast<const int*>(&tx_window_shown);
}

double clamp_tx_level(double level)
{
  // NaN fails both comparisons below, so it is caught first and gets the weakest output, 120 dB
  // down.
  if (std::isnan(level)) return 120;
  if (level < 0) return 0;
  if (level > 120) return 120;
  return level;
}

void open_tx_window()
{
  register_tx_window_record();
  // Without stored parameters the window goes to the lower right. With a 1024 by 768 screen,
  // advance 8 and line height 16, it spans x 888 to 1016 and y 644 to 704.
  if (load_graph_parameters(graph_tg) != 1) {
    tg.xright = screen_width - advance();
    tg.xleft = tg.xright - 16 * advance();
    tg.ybottom = screen_height - 4 * line_height();
    tg.ytop = tg.ybottom - 3 * line_height() - 12;
  }
  if (tg.ssbproc_no < 0) tg.ssbproc_no = 0;
  if (tg.ssbproc_no > 15) tg.ssbproc_no = 15;
  // A damaged file may hold any level.
  tg.level_db = clamp_tx_level(tg.level_db);
  if (!std::isfinite(freq_now())) set_freq(0);
  tx_window_slot = register_screen_object(screen_type_tx_window, tg.xleft, tg.xright, tg.ytop, tg.ybottom);
  if (tx_window_slot < 0) return;
  // The output starts switched off whenever the window opens.
  tx_output_on.store(0, std::memory_order_relaxed);
  draw_tx_window(0);
  set_tx_unit_frequency();
}

void fit_tx_window()
{
  // The same size as the default place in open_tx_window; the two must change together.
  required_graph_width.store(16 * advance(), std::memory_order_relaxed);
  required_graph_height.store(3 * line_height() + 12, std::memory_order_relaxed);
  place_graph_window(tg_head());
  set_graph_fixed_size(tg_head());
}

void draw_tx_window(int redraw)
{
  // The screen thread draws the texts from the rectangles rebuilt below, so it is held until they
  // are complete.
  pause_screen_thread();
  if (redraw) {
    const int w = pressed_rect.xright - pressed_rect.xleft + 1,
              h = pressed_rect.ybottom - pressed_rect.ytop + 1;
    if (w > 0 && h > 0 && box_inside_picture(pressed_rect.xleft, pressed_rect.ytop, w, h))
      fill_box(pressed_rect.xleft, pressed_rect.ytop, w, h, 0);
  }
  fit_tx_window();
  tx_window_shown.store(1, std::memory_order_relaxed);
  // Rectangles not set below stay cleared, as the radar field does outside radar mode.
  clear_button_rectangles(tx_window_areas, tx_window_area_count);
  if (tx_window_slot >= 0)
    set_screen_object(tx_window_slot, screen_type_tx_window, tg.xleft, tg.xright, tg.ytop, tg.ybottom);
  button_rect* a = tx_window_areas;
  // The edges are one pixel thick. Being first in the array, they win at the corners: the top left
  // corner counts as top.
  a[rect_top] = {tg.xleft, tg.xright, tg.ytop, tg.ytop};
  a[rect_bottom] = {tg.xleft, tg.xright, tg.ybottom, tg.ybottom};
  a[rect_left] = {tg.xleft, tg.xleft, tg.ytop, tg.ybottom};
  a[rect_right] = {tg.xright, tg.xright, tg.ytop, tg.ybottom};
  draw_frame(tg_head(), 7);
  drag_x = drag_y = drag_none;
  set_text_color(7);
  const int cw = advance(), lh = line_height();
  const int y = tg.ybottom - lh / 2 - 2;
  // The rows are built from the bottom up, each from the one before. The down button comes first
  // because the frequency field takes its left end and height from it. With cw 8 and the button
  // ending at x 100, the field runs from 102 to 198, and the up button follows.
  make_graph_button(tg.xleft + cw, y, a, rect_down, 25);
  a[rect_freq].x1 = int(a[rect_down].x2 - 2 + 0.5 * cw);
  a[rect_freq].x2 = a[rect_freq].x1 + 12 * cw;
  a[rect_freq].y1 = a[rect_down].y1;
  a[rect_freq].y2 = a[rect_down].y2;
  make_graph_button(a[rect_freq].x2 + cw, y, a, rect_up, 24);
  a[rect_file].x1 = tg.xleft + 2;
  a[rect_file].x2 = int(tg.xleft + 2 + 7.5 * cw);
  // The middle row ends 2 pixels above the buttons: with lh 16 and their top at 680 it covers 661
  // to 678.
  a[rect_file].y2 = a[rect_down].y1 - 2;
  a[rect_file].y1 = a[rect_file].y2 - lh - 1;
  a[rect_level].x1 = int(a[rect_file].x2 + 0.5 * cw);
  a[rect_level].x2 = int(a[rect_level].x1 + 7.5 * cw);
  a[rect_level].y1 = a[rect_file].y1;
  a[rect_level].y2 = a[rect_file].y2;
  a[rect_onoff].x1 = tg.xleft + 2;
  a[rect_onoff].x2 = int(tg.xleft + 2 + 3.5 * cw);
  a[rect_onoff].y2 = a[rect_file].y1 - 2;
  a[rect_onoff].y1 = a[rect_onoff].y2 - lh - 2;
  if (mode_index.load(std::memory_order_relaxed) == mode_radar) {
    a[rect_radar].x1 = a[rect_onoff].x2 + 2;
    a[rect_radar].x2 = int(a[rect_radar].x1 + 5.5 * cw);
    a[rect_radar].y1 = a[rect_onoff].y1;
    a[rect_radar].y2 = a[rect_onoff].y2;
  }
  resume_thread(THREAD_SCRE);
  request_info();
  save_graph_parameters(graph_tg);
}

void format_tx_frequency(double mhz, char* out, int size)
{
  // Three integer digits, six decimals: 1 Hz in MHz.
  char s[80];
  // Adding half of the last shown digit makes the later cut round to nearest: 14.2000006 becomes
  // 14.2000011 and is shown as 14.200001. The leading blanks ensure three characters before the
  // point.
  snprintf(s, sizeof s, "         %.12f", mhz + 5e-7);
  char* point = strchr(s, '.');
  // Infinity and NaN print without a point and are passed on as they are.
  if (point == nullptr || point - s < 3) {
    snprintf(out, size_t(size), "%s", s);
    return;
  }
  point[7] = 0;
  snprintf(out, size_t(size), "%s", point - 3);
}

void show_tx_info()
{
  if (file_input_state.load(std::memory_order_relaxed) >= 2) return;
  if ((ui.network_flag & network_input_bits) != 0) return;
  const button_rect* a = tx_window_areas;
  char text[80];
  button_color.store(7, std::memory_order_relaxed);
  format_tx_frequency(freq_now(), text, sizeof text);
  draw_labelled_button(&a[rect_freq], text);
  snprintf(text, sizeof text, "Proc %02d", int(tg.ssbproc_no));
  draw_labelled_button(&a[rect_file], text);
  snprintf(text, sizeof text, "%.2f", tg.level_db);
  draw_labelled_button(&a[rect_level], text);
  const bool on = tx_output_on.load(std::memory_order_relaxed) != 0;
  set_text_color(on ? 14 : 3);
  draw_labelled_button(&a[rect_onoff], on ? "On" : "Off");
  set_text_color(7);
  if (mode_index.load(std::memory_order_relaxed) == mode_radar) {
    snprintf(text, sizeof text, "%d", int(txcw.radar_interval));
    draw_labelled_button(&a[rect_radar], text);
  }
}

void tx_window_press()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  for (int i = 0; i < tx_window_area_count; i++) {
    if (!inside(tx_window_areas[i], x, y)) continue;
    // Taken before any drag moves the window, for the erase in draw_tx_window.
    pressed_rect = *tg_head();
    mouse_callback = tx_window_mouse_action;
    // Area numbers are one above the rectangle index, which leaves 0 for no area.
    current_mouse_area.store(i + 1, std::memory_order_relaxed);
    return;
  }
  mouse_callback = default_mouse_callback;
  current_mouse_area.store(1, std::memory_order_relaxed);
}

void tx_window_mouse_action()
{
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  const bool released = left_button_state.load(std::memory_order_relaxed) == 2;
  if (area >= 1 && area <= 4) {
    if (!released) {
      drag_edge(area);
      return;
    }
    release_step();
    return;
  }
  if (!released) return;
  // With this network setting a release only redraws; the fields do not act, though the edges can
  // still be dragged.
  if (ui.network_flag == 2) {
    release_step();
    return;
  }
  const button_rect& r = tx_window_areas[area - 1];
  const int cw = advance(), lh = line_height();
  switch (area - 1) {
    case rect_up:
    case rect_down:
      // While the units are busy the step is dropped, but the press still ends normally below.
      if (!units_pending()) {
        set_freq(freq_now() + (area - 1 == rect_up ? tg.fq_inc : -tg.fq_inc));
        set_tx_unit_frequency();
      }
      break;
    case rect_file:
      // Returning here skips release_step, so the button state and area are left as they are. The
      // same holds for the other two entry fields.
      if (units_pending()) return;
      // The box starts five characters in, just after the text "Proc ", so it covers the two
      // digits.
      open_entry(numeric_entry_integer, 2, r.x1 + 5 * cw + 3, r.y2 - lh + 1, enter_tx_file_number);
      return;
    case rect_freq:
      if (units_pending()) return;
      open_entry(numeric_entry_float, 10, r.x1 + 3, r.y2 - lh + 1, enter_tx_frequency);
      return;
    case rect_level:
      if (units_pending()) return;
      open_entry(numeric_entry_float, 5, r.x1 + 3, r.y2 - lh + 1, enter_tx_level);
      return;
    // Flips between 0 and 1; the redraw in release_step brings up the new text.
    case rect_onoff: tx_output_on.store(1 - tx_output_on.load(std::memory_order_relaxed)); break;
    default:
      // The radar field has no action.
      break;
  }
  release_step();
}

static void entry_done()
{
  request_info();
  save_graph_parameters(graph_tg);
}

void enter_tx_frequency()
{
  set_freq(numeric_entry_box.float_result);
  set_tx_unit_frequency();
  entry_done();
}

void enter_tx_level()
{
  tg.level_db = clamp_tx_level(numeric_entry_box.float_result);
  // The level is attenuation in dB: 0 gives amplitude 1, 20 gives 0.1 and 120 gives 0.000001. An
  // entry of -3 is clamped to 0 first.
  tx_output_amplitude.store(float(pow(10.0, -tg.level_db / 20.0)), std::memory_order_relaxed);
  entry_done();
}

void enter_tx_file_number()
{
  const int old = tg.ssbproc_no;
  tg.ssbproc_no = numeric_entry_box.integer_result;
  // A result of 0 means the read failed. The old number is then put back and its file read again,
  // so that the number shown and saved is not the rejected one.
  if (read_tx_processor_file() == 0) {
    tg.ssbproc_no = old;
    read_tx_processor_file();
  }
  entry_done();
}

void tx_frequency_from_display()
{
  const float hz = mix1_channel_freq[0].load(std::memory_order_relaxed);
  // Written this way round so that NaN is refused along with negative values; the frequency then
  // stays unchanged.
  if (!(hz >= 0)) return;
  // The base is in MHz and the offset in Hz: 14.1 and 50000 give 14.15.
  set_freq(spectrum_base_mhz.load(std::memory_order_relaxed) + hz * 1e-6);
  set_tx_unit_frequency();
  request_info();
  save_graph_parameters(graph_tg);
}

int tx_window_help_number(int x, int y)
{
  // In the order of the rectangle numbers: the edges, the on/off switch and the radar field share
  // the general page 101.
  static constexpr int help_of_rect[tx_window_area_count] = {101, 101, 101, 101, 104, 103,
                                                             106, 105, 107, 101, 101};
  for (int i = 0; i < tx_window_area_count; i++)
    if (inside(tx_window_areas[i], x, y)) return help_of_rect[i];
  return 101;
}

void tx_window_help()
{
  show_help_text(tx_window_help_number(mouse_x.load(std::memory_order_relaxed),
                                       mouse_y.load(std::memory_order_relaxed)));
}

void register_tx_window_mouse_routines()
{
  register_tx_window_record();
  window_mouse_table[screen_type_tx_window] = {tx_window_press, nullptr, tx_window_help, tx_window_areas, 7,
                                               nullptr,         nullptr};
}

// The coherent graph window: record and file, placement, frame and
// buttons, mouse and help.
#include "morse/coherent_setup.h"

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/graph_setup.h"
#include "graphs/meter_graph.h"
#include "morse/coherent_graph.h"
#include "morse/cw_decoder.h"

coherent_graph_record cg;
std::atomic<int> cg_shown{0};
int coherent_graph_slot = -1;
int meter_graph_slot = -1;
button_rect coherent_graph_buttons[coherent_area_count];
int density_centre_x, density_centre_y, density_bottom;
std::atomic<int> coherent_scope_step{1};
std::atomic<int> coherent_scope_flags{0};
std::atomic<float> level_average_sum{0.0f};

static const char* const cg_keys[6] = {"ytop", "ybottom", "xleft", "xright", "Meter graph on", "Oscill on"};
static_assert(sizeof(coherent_graph_record) == 6 * 4);
// The placement reads the shown flag as a plain int.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

enum coherent_area { cg_area_top = 1, cg_area_bottom, cg_area_left, cg_area_right, cg_area_oscill, cg_area_meter };

// The place of the last drawing, erased before a redraw at a new place.
static graph_window previous_place;
// The mouse at the last drag step; drag_none before the first.
constexpr int drag_none = drag_anchor_none;
static int drag_x = drag_none, drag_y = drag_none;

static graph_window* cg_head() { return reinterpret_cast<graph_window*>(&cg); }
static int advance() { return text_grid.advance; }
static int line_height() { return text_grid.line_height; }
static int required_width() { return 3 * iq_map_size + 2; }
static int required_height() { return 5 * line_height() + 3 * iq_map_size + 6; }

static void register_cg_record()
{
  graph_table[graph_cg].record = &cg;
  graph_table[graph_cg].int_keys = cg_keys;
  graph_table[graph_cg].float_keys = nullptr;
  graph_table[graph_cg].shown = reinterpret_cast<const int*>(&cg_shown);
  window_mouse_table[screen_type_coherent_graph] = {
      coherent_graph_press, nullptr, coherent_graph_help, &coherent_graph_buttons[cg_area_oscill - 1], 2, nullptr,
      nullptr};
}

static void default_place()
{
  const graph_window* b = static_cast<const graph_window*>(graph_table[graph_bg].record);
  cg.xright = screen_width - 1;
  cg.xleft = cg.xright - required_width();
  cg.ybottom = b != nullptr ? b->ybottom : screen_height - 1;
  cg.ytop = cg.ybottom - required_height();
  cg.meter_graph_on = 1;
  cg.oscill_on = 0;
}

void coherent_graph_size()
{
  required_graph_width.store(required_width(), std::memory_order_relaxed);
  required_graph_height.store(required_height(), std::memory_order_relaxed);
  place_graph_window(cg_head());
  set_graph_fixed_size(cg_head());
}

void init_coherent_graph()
{
  register_cg_record();
  if (load_graph_parameters(graph_cg) != 1 || cg.xright - cg.xleft != required_width() ||
      cg.ybottom - cg.ytop != required_height())
    default_place();
  // A stored switch other than 0 means on.
  if (cg.meter_graph_on != 0) cg.meter_graph_on = 1;
  cg_shown.store(1, std::memory_order_relaxed);
  meter_graph_open.store(0, std::memory_order_relaxed);
  reset_coherent_scope_view();
  cg.oscill_on &= 1;
  coherent_scope_flags.store(cg.oscill_on, std::memory_order_relaxed);
  const int n = screen_object_count.load(std::memory_order_relaxed);
  if (n > 47) {
    tvkerr(89);
    return;
  }
  coherent_graph_slot = n;
  meter_graph_slot = n + 1;
  // Both slots are taken before the layout opens the S-meter graph in the
  // second; it counts for the mouse only while it is open.
  set_screen_object(n, screen_type_coherent_graph, cg.xleft, cg.xright, cg.ytop, cg.ybottom);
  set_screen_object(n + 1, screen_type_meter_graph, -1, -1, -1, -1);
  screen_object_count.store(n + 2, std::memory_order_release);
  make_coherent_graph(0);
}

void make_coherent_graph(int reset)
{
  pause_screen_thread();
  coherent_scope_shift();
  if (reset)
    fill_box(previous_place.xleft, previous_place.ytop, previous_place.xright - previous_place.xleft + 1,
             previous_place.ybottom - previous_place.ytop + 1, 0);
  coherent_graph_size();
  clear_button_rectangles(coherent_graph_buttons, coherent_area_count);
  if (coherent_graph_slot >= 0)
    set_screen_object(coherent_graph_slot, screen_type_coherent_graph, cg.xleft, cg.xright, cg.ytop, cg.ybottom);
  coherent_graph_buttons[cg_area_top - 1] = {cg.xleft, cg.xright, cg.ytop, cg.ytop + 2};
  coherent_graph_buttons[cg_area_bottom - 1] = {cg.xleft, cg.xright, cg.ybottom - 2, cg.ybottom};
  coherent_graph_buttons[cg_area_left - 1] = {cg.xleft, cg.xleft + 2, cg.ytop, cg.ybottom};
  coherent_graph_buttons[cg_area_right - 1] = {cg.xright - 2, cg.xright, cg.ytop, cg.ybottom};
  draw_frame(cg_head(), 7);
  const int A = advance(), L = line_height();
  make_graph_button(cg.xleft + A - 1, cg.ybottom - L / 2 - 1, coherent_graph_buttons, cg_area_oscill - 1, 'o');
  make_graph_button(cg.xleft + A - 1, cg.ybottom + 5 - 5 * (L / 2), coherent_graph_buttons, cg_area_meter - 1, 's');
  drag_x = drag_y = drag_none;
  set_text_color(7);
  density_centre_x = (cg.xleft + cg.xright) / 2;
  density_centre_y = cg.ytop + 1 + (cg.xright - cg.xleft) / 2;
  density_bottom = density_centre_y + (cg.xright - cg.xleft) / 2;
  draw_hline(cg.xleft + 1, density_bottom, cg.xright - 1, 7);
  if (kill_flag.load(std::memory_order_relaxed)) {
    resume_thread(THREAD_SCRE);
    return;
  }
  // The output keeps playing while the graph is moved or switched: its
  // read point and gain stay (a restart resets them with the output parked).
  if (reset) reset_coherent_processing(true);
  previous_place = *cg_head();
  resume_thread(THREAD_SCRE);
  // The S-meter graph pauses the screen thread itself: asked again while
  // paused, the pause would be an internal error.
  show_or_hide_meter_graph(cg.meter_graph_on);
  cg.oscill_on = coherent_scope_flags.load(std::memory_order_relaxed);
  save_graph_parameters(graph_cg);
}

void coherent_graph_press()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  for (int i = 0; i < coherent_area_count; i++) {
    const button_rect& r = coherent_graph_buttons[i];
    if (r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2) {
      mouse_callback = coherent_graph_drag;
      current_mouse_area.store(i + 1, std::memory_order_relaxed);
      return;
    }
  }
  mouse_callback = default_mouse_callback;
  current_mouse_area.store(1, std::memory_order_relaxed);
}

static void finish_drag()
{
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
  make_coherent_graph(1);
  drag_x = drag_y = drag_none;
}

// Moves the whole window with the mouse; the first step only takes the
// anchor.
static void drag_edge(int area)
{
  const int mx = mouse_x.load(std::memory_order_relaxed), my = mouse_y.load(std::memory_order_relaxed);
  const int edge = area == cg_area_top ? cg.ytop : area == cg_area_bottom ? cg.ybottom
                                                 : area == cg_area_left   ? cg.xleft
                                                                          : cg.xright;
  const int pointer = area == cg_area_top || area == cg_area_bottom ? my : mx;
  if (edge == pointer) return;
  drag_graph_edges(cg_head(), &drag_x, &drag_y, mx, my, coherent_graph_size);
}

void coherent_graph_drag()
{
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  const bool released = left_button_state.load(std::memory_order_relaxed) == 2;
  switch (area) {
    case cg_area_top:
    case cg_area_bottom:
    case cg_area_left:
    case cg_area_right:
      drag_edge(area);
      if (released) finish_drag();
      return;
    case cg_area_oscill: {
      if (!released) return;
      pause_screen_thread();
      coherent_scope_shift();
      // The new word and the row count before the screen thread runs again:
      // a switch-on inside an update would leave bit 2 with no rows.
      const int old = coherent_scope_flags.load(std::memory_order_relaxed);
      coherent_scope_flags.store((old & 1) ^ 1, std::memory_order_relaxed);
      coherent_scope_rows = 0;
      resume_thread(THREAD_SCRE);
      finish_drag();
      return;
    }
    case cg_area_meter:
      if (!released) return;
      cg.meter_graph_on = cg.meter_graph_on == 1 ? 0 : 1;
      show_or_hide_meter_graph(cg.meter_graph_on);
      finish_drag();
      return;
    default:
      tvkerr(872);
      finish_drag();
      return;
  }
}

void coherent_graph_help()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  auto in = [&](int area) {
    const button_rect& r = coherent_graph_buttons[area - 1];
    return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2;
  };
  int n = 68;
  if (in(cg_area_top) || in(cg_area_bottom) || in(cg_area_left) || in(cg_area_right))
    n = 101;
  else if (in(cg_area_meter))
    n = 99;
  else if (in(cg_area_oscill))
    n = 69;
  show_help_text(n);
}

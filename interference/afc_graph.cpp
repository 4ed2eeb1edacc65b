// The AFC graph window: its layout and mouse areas, the three threshold
// bars, the numeric entries, and the curve and track the screen thread
// draws from the AFC's graph rings.
#include "interference/afc_graph.h"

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
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "interference/afc.h"
#include "interference/blanker_afc_setup.h"
#include "interference/spur_afc_state.h"
#include "io/converter_units.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

afc_graph_record ag{};
int afc_plot_x0, afc_plot_top, afc_bar_top, afc_bar_bottom, afc_bar_scale = 1;
int afc_graph_keep;
float afc_low_freq, afc_hz_per_row = 1;
int ag_shown;
int afc_mode_request;
int afc_bar_x1[3], afc_bar_x2[3], afc_bar_row[3] = {-1, -1, -1};
int16_t* afc_plot_rows;
uint8_t* afc_row_colour;
uint8_t* afc_bar_save[3];

namespace {

int cw() { return text_grid.advance > 0 ? text_grid.advance : 8; }
int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
graph_window* ag_head() { return reinterpret_cast<graph_window*>(&ag); }
int ag_slot = -1;
graph_window pressed_rect{};
// The columns drawn by the track: the slot last drawn and the slot of column 0.
int afc_graph_drawn, afc_graph_left;
// The peak's sidestep off the track's row alternates within a call.
int peak_side = 1;

int mask() { return afc_graph_len - 1; }
float ring(const float* a, int k) { return load_relaxed(a + (k & mask())); }
void request(int item) { screen_request[item].fetch_add(1, std::memory_order_relaxed); }
// The block is freed at the run's end, before the next run lays the window out again.
bool window_ready() { return ag_shown != 0 && afc_block.handle != nullptr && afc_graph_len > 0; }
void set_area(int area, int x1, int x2, int y1, int y2) { afc_graph_buttons[area - 1] = {x1, x2, y1, y2}; }
int row_of(double r) { return int(std::clamp(r, -1.0e6, 1.0e6)); }

const char mode_letters[] = "-AM";
const int bar_colours[3] = {34, 35, 16};

void box_text(int area, const char* text)
{
  const button_rect& b = afc_graph_buttons[area - 1];
  if (b.x1 < 0) return;
  fill_box(b.x1 + 1, b.y1 + 1, b.x2 - b.x1 - 1, b.y2 - b.y1 - 1, 0);
  draw_labelled_button(&b, text);
}

// A box that ends within the screen's last column.
bool fits_screen(int area) { return afc_graph_buttons[area - 1].x2 <= screen_width - 1; }

void number_box(int area, const char* label, int value)
{
  char t[16];
  std::snprintf(t, sizeof t, "%s%3d", label, std::clamp(value, -99, 999));
  box_text(area, t);
}

// One edge follows the pointer, keeping the window at least 2 lines high
// and 6 characters and 32 pixels wide; the remembered rectangle grows to
// cover every frame drawn meanwhile.
void move_edge(int area)
{
  const int x = std::clamp(mouse_x.load(std::memory_order_relaxed), 0, screen_width - 1);
  const int y = std::clamp(mouse_y.load(std::memory_order_relaxed), 0, screen_height - 1);
  graph_window w = *ag_head();
  switch (area) {
    case 1: w.ytop = std::min(y, w.ybottom - 2 * lh()); break;
    case 2: w.ybottom = std::max(y, w.ytop + 2 * lh()); break;
    case 3: w.xleft = std::min(x, w.xright - 6 * cw() - 32); break;
    default: w.xright = std::max(x, w.xleft + 6 * cw() + 32); break;
  }
  w.ytop = std::max(w.ytop, 0);
  w.xleft = std::max(w.xleft, 0);
  w.ybottom = std::min(w.ybottom, screen_height - 1);
  w.xright = std::min(w.xright, screen_width - 1);
  if (std::memcmp(&w, ag_head(), sizeof w) == 0) return;
  pause_screen_thread();
  draw_frame(ag_head(), 0);
  *ag_head() = w;
  draw_frame(ag_head(), 15);
  resume_thread(THREAD_SCRE);
  pressed_rect.xleft = std::min(pressed_rect.xleft, w.xleft);
  pressed_rect.xright = std::max(pressed_rect.xright, w.xright);
  pressed_rect.ytop = std::min(pressed_rect.ytop, w.ytop);
  pressed_rect.ybottom = std::max(pressed_rect.ybottom, w.ybottom);
}

}  // namespace

// ---- bars ----

int afc_snr_bar_position()
{
  double r = afc_bar_bottom - afc_bar_scale * (2.0 / 3.0) * std::log10(std::max(double(ag.min_sn), 1.1));
  if (r < afc_bar_top) {
    ag.min_sn = float(std::pow(10.0, (afc_bar_bottom - afc_bar_top) * 1.5 / afc_bar_scale));
    return afc_bar_top;
  }
  return row_of(r);
}

void afc_snr_from_bar(int row)
{
  int d = afc_bar_bottom - row;
  if (d < 2) {
    row = afc_bar_bottom - 2;
    d = 2;
  }
  ag.min_sn = float(std::pow(10.0, 1.5 * d / afc_bar_scale));
  afc_bar_row[0] = row;
  if (ag.min_sn < 1.1f) {
    ag.min_sn = 1.1f;
    afc_bar_row[0] = afc_snr_bar_position();
  }
}

int afc_lock_bar_position()
{
  double r = afc_bar_bottom - afc_bar_scale * double(ag.lock_range) * 2 / ag.freq_range;
  if (!(r >= afc_bar_top)) {
    ag.lock_range = float(ag.freq_range * 0.5 * (afc_bar_bottom - afc_bar_top) / afc_bar_scale);
    return afc_bar_top;
  }
  return row_of(r);
}

void afc_lock_from_bar(int row)
{
  ag.lock_range = float(ag.freq_range * 0.5 * (afc_bar_bottom - row) / afc_bar_scale);
  afc_bar_row[1] = row;
  if (ag.lock_range < 0) {
    ag.lock_range = 0;
    afc_bar_row[1] = afc_lock_bar_position();
  }
}

int afc_search_bar_position()
{
  double r = afc_bar_bottom - afc_bar_scale * double(ag.search_range);
  if (!(r >= afc_bar_top)) {
    ag.search_range = float(double(afc_bar_bottom - afc_bar_top) / afc_bar_scale);
    return afc_bar_top;
  }
  return row_of(r);
}

void afc_search_from_bar(int row)
{
  ag.search_range = std::max(0.0f, float(double(afc_bar_bottom - row) / afc_bar_scale));
  afc_bar_row[2] = row;
}

void set_afc_bar_rows()
{
  // A window without bar rows (no picture) leaves the record's values alone.
  if (afc_bar_bottom - afc_bar_top < 2) return;
  afc_snr_from_bar(afc_snr_bar_position());
  afc_lock_from_bar(afc_lock_bar_position());
  afc_search_from_bar(afc_search_bar_position());
}

void limit_afc_fit_points()
{
  int L = std::max(0, afc_avg_len.load(std::memory_order_relaxed));
  ag.fit_points = std::max(1, std::min({ag.fit_points, afc_max_avg, finest_stored + 1 - L}));
  int top = afc_avg_half + ag.fit_points / 2;
  ag.delay = std::clamp(ag.delay, 0, top);
  int d = std::min(ag.delay, top);
  if (d != afc_delay && mix1_channel_freq[0].load(std::memory_order_relaxed) > 0)
    narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
  afc_delay = d;
  afc_min_filled = afc_avg_half + ag.fit_points;
}

// ---- layout ----

int place_afc_window(int erase)
{
  if (erase) erase_graph_rect(&pressed_rect);
  required_graph_width.store(8 * cw(), std::memory_order_relaxed);
  required_graph_height.store(4 * lh(), std::memory_order_relaxed);
  place_graph_window(ag_head());
  clear_button_rectangles(afc_graph_buttons, afc_area_count);
  int c = cw(), W = int((ag.xright - ag.xleft - 6 * c) * 1.1);
  int fp = ag.fit_points;
  if (W < fp + 20 || W < 24 * c) {
    int E = std::max(fp + 20, 24 * c), half = (E + 6 * c + 2) / 2;
    int centre = (ag.xleft + ag.xright) / 2;
    if (centre < half) {
      ag.xleft = 0;
      ag.xright = 2 * half;
    } else {
      ag.xleft = centre - half;
      ag.xright = centre + half;
    }
    if (ag.xright > screen_width - 1) {
      ag.xright = screen_width - 1;
      ag.xleft = std::max(0, ag.xright - 2 * half);
      W = int(((E & ~1) + 2) * 1.1);
    } else {
      W = int((ag.xright - ag.xleft - 6 * c) * 1.1);
    }
  }
  int L = lh();
  afc_plot_x0 = ag.xleft + 13 * c / 2;
  afc_plot_top = ag.ytop + L + 2;
  afc_bar_bottom = ag.ybottom - L - 4;
  afc_bar_top = ag.ytop + 3 * L / 2 + 2;
  afc_bar_scale = std::max(1, afc_bar_bottom - ag.ytop);
  set_edge_areas(afc_graph_buttons, ag_head());
  if (ag_slot < 0 || ag_slot >= screen_object_count.load() ||
      screen_objects[ag_slot].type.load() != screen_type_afc_graph)
    ag_slot = register_screen_object(screen_type_afc_graph, ag.xleft, ag.xright, ag.ytop, ag.ybottom);
  else
    set_screen_object(ag_slot, screen_type_afc_graph, ag.xleft, ag.xright, ag.ytop, ag.ybottom);
  pressed_rect = *ag_head();
  return W;
}

void draw_afc_window_frame()
{
  // No picture (or a window off it): nothing to draw on.
  if (!box_inside_picture(ag.xleft, ag.ytop, ag.xright - ag.xleft + 1, ag.ybottom - ag.ytop + 1)) return;
  draw_frame(ag_head(), 7);
  int y = ag.ytop + lh() / 2 + 3;
  make_graph_button(ag.xleft + cw(), y, afc_graph_buttons, 4, 24);
  make_graph_button(ag.xleft + 3 * cw(), y, afc_graph_buttons, 5, 25);
}

void place_afc_areas()
{
  int c = cw(), y1 = ag.ybottom - lh() - 3, y2 = ag.ybottom - 2;
  int x = ag.xleft + 2;
  const int widths[5] = {3 * c / 2, 3 * c / 2, 13 * c / 2, 13 * c / 2, 13 * c / 2};
  for (int i = 0; i < 5; i++) {
    if (i == 3) x += 2;
    set_area(7 + i, x, x + widths[i], y1, y2);
    x += widths[i] + 2;
  }
  afc_bar_x1[0] = ag.xleft + 2;
  afc_bar_x2[0] = afc_bar_x1[0] + c;
  for (int i = 1; i < 3; i++) {
    afc_bar_x1[i] = afc_bar_x2[i - 1] + 2;
    afc_bar_x2[i] = afc_bar_x1[i] + c;
  }
}

void clear_afc_plot_rows()
{
  if (afc_plot_rows == nullptr) return;
  for (int i = 0; i < 4 * (afc_history_len + 1); i++) afc_plot_rows[i] = -1;
}

void redraw_afc_graph()
{
  make_afc_graph(1);
  request(redraw_afc_curve);
}

// ---- mouse (Ndsp) ----

void afc_graph_press()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  const int area = graph_area_at(afc_graph_buttons, afc_area_count, x, y);
  if (area != 0) {
    pressed_rect = *ag_head();
    mouse_callback = afc_graph_area_action;
    current_mouse_area.store(area, std::memory_order_relaxed);
    return;
  }
  if (y >= afc_bar_top && y <= afc_bar_bottom && x < afc_plot_x0) {
    void (*const drags[3])() = {drag_afc_snr_bar, drag_afc_lock_bar, drag_afc_search_bar};
    for (int i = 0; i < 3; i++)
      if (x >= afc_bar_x1[i] && x <= afc_bar_x2[i]) {
        mouse_callback = drags[i];
        current_mouse_area.store(1, std::memory_order_relaxed);
        return;
      }
  }
  mouse_callback = default_mouse_callback;
  current_mouse_area.store(1, std::memory_order_relaxed);
}

namespace {

void release_afc_press()
{
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
}

void drag_bar(int bar, void (*from_row)(int))
{
  int row = std::clamp(mouse_y.load(std::memory_order_relaxed), afc_bar_top, afc_bar_bottom - 2);
  if (row != afc_bar_row[bar]) {
    pause_screen_thread();
    int old = afc_bar_row[bar];
    from_row(row);
    if (afc_bar_save[bar] != nullptr)
      update_bar(afc_bar_x1[bar], afc_bar_x2[bar], afc_bar_bottom, afc_bar_row[bar], old, bar_colours[bar],
                 afc_bar_save[bar]);
    resume_thread(THREAD_SCRE);
  }
  if (left_button_state.load(std::memory_order_relaxed) != 2) return;
  release_afc_press();
  save_graph_parameters(graph_ag);
}

void open_entry(int area, void (*done)())
{
  const button_rect& b = afc_graph_buttons[area - 1];
  open_numeric_entry_as(numeric_entry_integer, 4, b.x1 + 7 * cw() / 2 - 1, b.y1 + 2, done);
}

}  // namespace

void drag_afc_snr_bar() { drag_bar(0, afc_snr_from_bar); }
void drag_afc_lock_bar() { drag_bar(1, afc_lock_from_bar); }
void drag_afc_search_bar() { drag_bar(2, afc_search_from_bar); }

void afc_graph_area_action()
{
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  if (area >= 1 && area <= 4) move_edge(area);
  if (left_button_state.load(std::memory_order_relaxed) != 2) return;
  const int md = ag.mode;
  switch (area) {
    case 5: ag.freq_range = std::max(0.01f, ag.freq_range * 0.5f); break;
    case 6: ag.freq_range = std::min(5000.0f, ag.freq_range * 1.6f); break;
    case 7: afc_mode_request = md + 1; break;
    case 8: {
      // New weights for the length in force; Scre's info row sets the averaging too.
      pause_screen_thread();
      ag.window ^= 1;
      const int len = afc_avg_len.load(std::memory_order_relaxed);
      afc_avg_len.store(-1, std::memory_order_relaxed);
      set_afc_average(len > 0 ? len : ag.avgnum);
      resume_thread(THREAD_SCRE);
      break;
    }
    case 9:
    case 10:
    case 11:
      if (md == 2) {
        void (*const done[3])() = {afc_avgnum_entered, afc_fit_points_entered, afc_delay_entered};
        open_entry(area, done[area - 9]);
        return;
      }
      break;
    default: break;
  }
  release_afc_press();
  redraw_afc_graph();
}

void afc_avgnum_entered()
{
  // The screen thread's info row sets the averaging too: it waits until the new length is in force.
  pause_screen_thread();
  afc_avg_len.store(0, std::memory_order_relaxed);
  ag.avgnum = numeric_entry_box.integer_result;
  set_afc_average(ag.avgnum);
  ag.avgnum = std::max(1, afc_avg_len.load(std::memory_order_relaxed));
  limit_afc_fit_points();
  resume_thread(THREAD_SCRE);
  save_graph_parameters(graph_ag);
  release_afc_press();
  // The info row shows the new length.
  request(redraw_afc_curve);
}

void afc_fit_points_entered()
{
  ag.fit_points = numeric_entry_box.integer_result;
  limit_afc_fit_points();
  release_afc_press();
  redraw_afc_graph();
}

void afc_delay_entered()
{
  ag.delay = numeric_entry_box.integer_result;
  limit_afc_fit_points();
  release_afc_press();
  redraw_afc_graph();
}

void afc_graph_help()
{
  const int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  static constexpr int help_of_area[afc_area_count] = {100, 100, 100, 100, 25, 26, 27, 28, 29, 32, 31};
  const int area = graph_area_at(afc_graph_buttons, afc_area_count, x, y);
  const bool f2 = genparm.enable_second_fft != 0;
  int n = -1;
  if (area != 0)
    n = area == 9 && f2 ? 30 : help_of_area[area - 1];
  else if (y >= afc_bar_top && y <= afc_bar_bottom && x < afc_plot_x0) {
    if (x >= afc_bar_x1[0] && x <= afc_bar_x2[0]) n = f2 ? 22 : 21;
    if (x >= afc_bar_x1[1] && x <= afc_bar_x2[1]) n = 23;
    if (x >= afc_bar_x1[2] && x <= afc_bar_x2[2]) n = 24;
  }
  if (n >= 0) show_help_text(n);
}

// ---- drawing (screen thread) ----

int afc_freq_row(double hz)
{
  double r = (double(afc_low_freq) - hz) / afc_hz_per_row + afc_bar_bottom;
  if (!(r > afc_plot_top && r < afc_bar_bottom)) return -1;
  int row = int(r);
  return row > afc_plot_top && row < afc_bar_bottom ? row : -1;
}

int afc_snr_row(double ratio)
{
  double r = afc_bar_bottom - 5.0 * lh() * ratio;
  if (!(r > afc_plot_top && r < afc_bar_bottom)) return -1;
  int row = int(r);
  return row > afc_plot_top && row < afc_bar_bottom ? row : -1;
}

void afc_grid_label(double hz, int n, char* out)
{
  char t[64];
  std::snprintf(t, sizeof t, "%f", std::fabs(hz) < 1e15 ? hz : 0.0);
  const char* dot = std::strchr(t, '.');
  int have = dot != nullptr ? int(dot - t) : int(std::strlen(t));
  int k = 0;
  for (; k < n - have && k < 6; k++) out[k] = ' ';
  const char* from = t + std::max(0, have - n);
  for (; k < 6 && *from != 0; k++) out[k] = *from++;
  for (; k < 6; k++) out[k] = ' ';
  out[6] = 0;
}

void show_afc_average(int len)
{
  if (!window_ready() || !fits_screen(9)) return;
  number_box(9, "Avg", len);
}

void show_afc_info()
{
  if (!window_ready()) return;
  auto fits = fits_screen;
  if (!fits(7) || kill_flag.load(std::memory_order_relaxed)) return;
  char t[2] = {mode_letters[std::clamp(int(ag.mode), 0, 2)], 0};
  box_text(7, t);
  if (!fits(8) || kill_flag.load(std::memory_order_relaxed)) return;
  box_text(8, ag.window == 1 ? "W" : "-");
  if (ag.mode == 2) set_afc_average(ag.avgnum);
  if (!fits(9) || kill_flag.load(std::memory_order_relaxed)) return;
  number_box(9, "Avg", afc_avg_len.load(std::memory_order_relaxed));
  if (!fits(10) || kill_flag.load(std::memory_order_relaxed)) return;
  number_box(10, "Fit", ag.fit_points);
  if (!fits(11) || kill_flag.load(std::memory_order_relaxed)) return;
  number_box(11, "Del", ag.delay);
  for (int i = 0; i < 3; i++)
    if (afc_bar_save[i] != nullptr && afc_bar_row[i] >= 0)
      update_bar(afc_bar_x1[i], afc_bar_x2[i], afc_bar_bottom, afc_bar_row[i], -1, bar_colours[i], afc_bar_save[i]);
}

namespace {

// The AFC frequency the mixer reads now for the channel tracked last.
float current_track()
{
  if (afc_track == nullptr) return -1;
  int ch = std::clamp(afc_tracked_channel.load(std::memory_order_relaxed), 0, 7);
  int n = finest_stored;
  if (n <= 0) return -1;
  int k = genparm.enable_second_fft ? fft2_read_no.load() : fft1_read_no.load();
  return load_relaxed(afc_track + int64_t(ch) * n + (k & (n - 1)));
}

}  // namespace

void draw_afc_curve()
{
  if (!window_ready() || afc_plot_rows == nullptr) return;
  const int c = cw(), L = lh();
  fill_box(ag.xleft + 1, afc_plot_top, ag.xright - ag.xleft - 1, ag.ybottom - lh() - 4 - afc_plot_top, 0);
  fill_box(ag.xleft + 9 * c / 2, ag.ytop + 1, ag.xright - ag.xleft - 9 * c / 2, 3 * L / 2, 0);
  float f = current_track();
  const double base = spectrum_base_mhz.load(std::memory_order_relaxed);
  if (f >= 0) {
    char t[64];
    std::snprintf(t, sizeof t, "%.4f kHz",
                  (f + rx_unit_freq_correction.load(std::memory_order_relaxed)) / 1000 + base * 1000);
    int room = (ag.xright - ag.xleft - 9 * c / 2) / c;
    if (room >= 0 && room < int(sizeof t)) t[room] = 0;
    draw_text(ag.xleft + 9 * c / 2, ag.ytop + 2, t);
    afc_low_freq = f - ag.freq_range / 2;
    afc_hz_per_row = ag.freq_range / float(std::max(1, afc_bar_bottom - afc_plot_top));
  }
  if (afc_row_colour != nullptr) std::memset(afc_row_colour, 0, size_t(screen_height));
  double S = double(afc_hz_per_row) * (L + 2);
  adjust_scale_step(&S);
  double V = int(afc_low_freq / S + 0.5) * S;
  double y = (afc_low_freq - V) / afc_hz_per_row + afc_bar_bottom;
  int n = 0;
  for (double r = ag.freq_range; r > 0.003 && n < 12; r /= 10) n++;
  const double corr = rx_unit_freq_correction.load(std::memory_order_relaxed);
  while (y > afc_plot_top + L / 2) {
    if (y < afc_bar_bottom - L / 2) {
      char label[8];
      afc_grid_label(V + corr + base * 1000000, n, label);
      int row = int(y);
      draw_text(ag.xleft + 2, row - L / 2 + 2, label);
      draw_hline(afc_plot_x0, row, ag.xright - 1, 8);
      if (afc_row_colour != nullptr && row >= 0 && row < screen_height) afc_row_colour[row] = 8;
    }
    y -= S / afc_hz_per_row;
    V += S;
  }
  int pos = afc_transform_index.load(std::memory_order_relaxed) & mask();
  for (int col = std::min(pos, afc_history_len); col <= afc_history_len; col++)
    for (int k = 0; k < 4; k++) afc_plot_rows[4 * col + k] = -1;
  afc_graph_drawn = afc_graph_start.load(std::memory_order_relaxed);
  afc_graph_left = (afc_graph_drawn - afc_avg_half - 1) & mask();
  for (int db = 0; db <= 30; db += 5) {
    int row = int(afc_bar_bottom - 5.0 * L * db / 10.0);
    if (row <= ag.ytop + L) break;
    char t[8];
    std::snprintf(t, sizeof t, "%2d", db);
    draw_text_in_colour(ag.xright - 2 * c - 2, row - L / 2 + 2, t, 31);
    draw_hline(afc_plot_x0, row, ag.xright - 2 * c - 4, 31);
    if (afc_row_colour != nullptr && row >= 0 && row < screen_height) afc_row_colour[row] = 31;
  }
  show_afc_info();
}

namespace {

void erase_column(int col)
{
  if (col < 0 || col > afc_history_len) return;
  for (int k = 0; k < 4; k++) {
    int16_t& r = afc_plot_rows[4 * col + k];
    if (r > afc_plot_top && r < afc_bar_bottom)
      set_pixel(afc_plot_x0 + col, r, afc_row_colour != nullptr ? afc_row_colour[r] : 0);
    r = -1;
  }
}

void plot(int col, int k, int row, int colour)
{
  afc_plot_rows[4 * col + k] = int16_t(row);
  if (row >= 0) set_pixel(afc_plot_x0 + col, row, colour);
}

}  // namespace

void draw_afc_track()
{
  show_signal_frequency();
  if (!window_ready() || afc_plot_rows == nullptr || afc_graph_track == nullptr) return;
  const int G = afc_graph_len, pos = afc_transform_index.load(std::memory_order_relaxed) & mask();
  const int limit = afc_history_len - 2 * cw();
  int m = (pos - afc_avg_half) & mask();
  int b = afc_graph_drawn & mask();
  int col = (b - afc_graph_left) & mask();
  int e = pos;
  if (((m - afc_graph_left) & mask()) > limit || col + ((m - b) & mask()) > limit) {
    afc_graph_left = b = (m - afc_graph_keep) & mask();
    col = 0;
    e = (b + afc_history_len) & mask();
  }
  afc_graph_drawn = afc_graph_start.load(std::memory_order_relaxed);
  peak_side = 1;
  for (int s = b; s != m && col <= afc_history_len; s = (s + 1) & (G - 1), col++) {
    erase_column(col);
    plot(col, 2, afc_freq_row(ring(afc_graph_fit, s)), 12);
    plot(col, 3, afc_snr_row(ring(afc_graph_snr, s)), 14);
    int tr = afc_freq_row(ring(afc_graph_track, s));
    plot(col, 0, tr, 15);
    int pk = afc_freq_row(ring(afc_graph_peak, s));
    if (pk >= 0 && pk == tr) {
      pk += peak_side;
      peak_side = -peak_side;
      if (!(pk > afc_plot_top && pk < afc_bar_bottom)) pk = -1;
    }
    plot(col, 1, pk, 10);
  }
  // The columns after the end are erased up to the plot's last column, never past it.
  for (int s = m; s != e && col <= afc_history_len; s = (s + 1) & (G - 1), col++) erase_column(col);
}

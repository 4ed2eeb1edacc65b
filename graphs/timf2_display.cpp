// The timf2 oscilloscope and the blanker level bars.
#include "graphs/timf2_display.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/hires_graph.h"
#include "interference/blanker_state.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Paints two views for the blanker: level bars on a logarithmic scale with movable limit lines,
// and an oscilloscope of timf2 samples around the strongest pulse. layout_blanker_bars and
// layout_timf2_display fix the scale, rows and remembered positions, so they have to run before
// the draw functions. Both draw functions repaint only by difference: they keep what was drawn
// last and erase exactly that. The oscilloscope also counts overflows in blanker_overflow_count,
// which draw_blanker_levels shows as text.
double bar_k = 1, bar_s = 1;
int bar_x100;
// Columns of the limit lines as last drawn, counted from bar_x0; -1 means no line is on the
// screen, so there is nothing to erase or cross.
int bar_dumb_x = -1, bar_clever_x = -1;
std::atomic<int> blanker_overflow_count{0};
// Base line, top and bottom of each trace's band, indexed by the 1-based row counted from the
// screen bottom; element 0 stays unused.
int trace_y[timf2_display_rows + 1];
int trace_top[timf2_display_rows + 1];
int trace_bottom[timf2_display_rows + 1];
int16_t* timf2_display_y = nullptr;

// The drawn length of each channel's bar.
static int bar_drawn[2];

// The fallbacks 12 and 8 keep the layout usable while the text grid has no size yet.
static int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
static int adv() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int channels() { return ui.rx_rf_channels == 2 ? 2 : 1; }
static int bar_width() { return bar_x1 - bar_x0; }

// ---- blanker level bars --------------------------------------------------------

int bar_column_of_level(double v)
{
  // With the values from layout_blanker_bars this is log_m(v) - 1, so level m falls on column 0
  // and each further column multiplies the level by m.
  double x = bar_k * std::log(bar_s * v);
  if (!(x > 0)) return 0;  // NaN, zero and negative levels included
  return int(std::min(x, double(bar_width() - 1)));
}

// The bars show half the limit's scale. The unsigned shift turns a negative limit into a huge
// level, which lands on the last column instead of at 0.
int limit_line_column(int limit) { return bar_column_of_level(double(unsigned(limit) >> 1)); }

int limit_of_bar_column(int x)
{
  // Inverts the logarithm of bar_column_of_level, up to truncation; the factor 2 makes up for the
  // halving in limit_line_column. The clamp below keeps the conversion to int in range.
  double v = 2 * std::exp(x / bar_k) / bar_s;
  if (!(v > 0)) return 0;
  return int(std::min(v, double(INT_MAX)));
}

// Two channels share one text line: channel 0 takes the upper half, channel 1 the lower.
static int bar_row(int c) { return bar_y + (c == 1 ? lh() / 2 : 0); }
static int bar_height() { return channels() == 2 ? lh() / 2 : lh(); }
static int bar_colour(int c) { return c == 0 ? 2 : 4; }

void layout_blanker_bars()
{
  // Three rounds of iteration approach the m for which m^(w + 1.5) equals top, so the whole level
  // range spans the bar. For w = 200, m is about 1.109 and bar_k about 9.69, which puts level 100
  // at column 43.
  const double top = 1073676288.0, w = bar_width();
  double m = std::pow(top, 1 / (w + 0.5));
  for (int i = 0; i < 3; i++) m = std::pow(top / m, 1 / (w + 0.5));
  bar_k = 1 / std::log(m);
  bar_s = 1 / m;
  fill_box(bar_x0, bar_y, bar_x1 - bar_x0 + 1, lh(), 8);
  bar_x100 = bar_column_of_level(100);
  fill_box(bar_x0 + bar_x100, bar_y, 1, lh(), 12);
  // The box was just painted empty, so the remembered bars and lines must go too; otherwise the
  // next draw would skip unchanged bars and leave them missing.
  bar_drawn[0] = bar_drawn[1] = 0;
  bar_dumb_x = bar_clever_x = -1;
}

// The percentage with "%02d", a leading '0' shown as a blank.
static void show_percent(int value, int x, int y, int colour)
{
  char t[16];
  // Clamping to 99 keeps the text two characters wide, as the right-aligned caller assumes: 5
  // gives " 5", 0 gives " 0" and 100 gives "99".
  snprintf(t, sizeof t, "%02d", std::clamp(value, 0, 99));
  if (t[0] == '0') t[0] = ' ';
  set_text_color(colour);
  draw_text(x, y, t);
}

// One limit line: erased where it was (on the rows whose bar change did
// not cover it), drawn at its new column when it moved or was crossed.
static void update_limit_line(int* drawn, int column, int colour, const bool crossed[2], bool erase_at_end)
{
  const int n = channels();
  bool any_crossed = crossed[0] || crossed[1];
  if (column == *drawn && !any_crossed) return;
  if (column != *drawn && *drawn >= 0) {
    for (int c = 0; c < n; c++) {
      if (crossed[c]) continue;
      // Restores what lies under the old line, background or bar. The two variants differ only
      // when the bar ends exactly on that column: erase_at_end then picks the background,
      // otherwise the bar colour.
      bool bare = erase_at_end ? bar_drawn[c] <= *drawn : bar_drawn[c] < *drawn;
      fill_box(bar_x0 + *drawn, bar_row(c), 1, bar_height(), bare ? 8 : bar_colour(c));
    }
  }
  fill_box(bar_x0 + column, bar_y, 1, lh(), colour);
  *drawn = column;
}

// Repaints only the columns between each bar's old and new end, then puts back the 100 mark and
// the limit lines that this painted over. The mark comes before the lines, so a line on the same
// column stays visible.
void draw_blanker_levels()
{
  if (!hires_graph_shown || hires_row_colour == nullptr) return;
  const int n = channels();
  bool dumb_crossed[2] = {false, false}, clever_crossed[2] = {false, false}, mark_crossed = false;
  for (int c = 0; c < n; c++) {
    float level = std::atomic_ref<float>(blanker_channel_level[c]).load(std::memory_order_relaxed);
    int L = bar_column_of_level(level);
    int old = bar_drawn[c];
    if (L == old) continue;
    int lo = std::min(L, old), hi = std::max(L, old);
    // Both ends are included, so a line standing on either one counts as crossed and is drawn
    // again.
    fill_box(bar_x0 + lo, bar_row(c), hi - lo + 1, bar_height(), L > old ? bar_colour(c) : 8);
    bar_drawn[c] = L;
    auto inside = [&](int x) { return x >= lo && x <= hi; };
    dumb_crossed[c] = bar_dumb_x >= 0 && inside(bar_dumb_x);
    clever_crossed[c] = bar_clever_x >= 0 && inside(bar_clever_x);
    mark_crossed = mark_crossed || inside(bar_x100);
  }
  if (mark_crossed) fill_box(bar_x0 + bar_x100, bar_y, 1, lh(), 12);
  const int cw = adv();
  if (hg_get(hg.mode_clever) != 0) {
    show_percent(blanker_percent[1].load(std::memory_order_relaxed), hg.xright - 2 * cw - 2, hires_ytop, 11);
    update_limit_line(&bar_clever_x, limit_line_column(hg_get(hg.limit_clever)), 11, clever_crossed, false);
  }
  if (hg_get(hg.mode_dumb) != 0) {
    show_percent(blanker_percent[0].load(std::memory_order_relaxed), hg.xleft + 2, hires_ytop, 14);
    // Limit columns end at bar width - 1, so the shift by one below still lies inside the box,
    // which is one column wider: with width 200, column 199 can move to 200.
    int column = limit_line_column(hg_get(hg.limit_dumb));
    // Equal limits: both lines stay visible.
    if (bar_clever_x >= 0 && column == bar_clever_x) column++;
    update_limit_line(&bar_dumb_x, column, 14, dumb_crossed, true);
  }
  set_text_color(7);
  int overflows = blanker_overflow_count.load(std::memory_order_relaxed);
  if (overflows != 0) {
    char t[32];
    snprintf(t, sizeof t, "OVFL %d", overflows);
    // On the line above the bars, clear of the "spek zero" box and of the
    // oscilloscope's weak gain and its buttons.
    int end = std::min(bar_x1, hires_graph_buttons[15].x1 - 1);
    if (hires_graph_buttons[8].x1 >= 0) end = std::min(end, hires_graph_buttons[8].x1 - 1);
    if (hires_gain_wk_x >= 0) end = std::min(end, hires_gain_wk_x - cw);
    draw_text(end - int(std::strlen(t)) * cw, bar_y - lh() - 1, t);
  }
}

// ---- timf2 display -----------------------------------------------------------------

static int traces() { return 4 * channels() + 1; }

// Row (1 based) and colour of each trace, in drawing order: the weak
// values, the strong values, the weak power.
struct trace_place {
  int row, colour;
};
static void trace_places(trace_place* place)
{
  // Places follow the order of the values in a timf2 point, so trace t shows value t. With one
  // channel the weak values take rows 4 and 3, the strong ones 2 and 1, and the power row 5.
  static const int group_colour[4] = {14, 13, 12, 11};
  const int R = channels();
  for (int k = 0; k < 2 * R; k++) {
    place[k] = {4 * R - k, group_colour[k % 4]};
    place[2 * R + k] = {2 * R - k, group_colour[(2 * R + k) % 4]};
  }
  place[4 * R] = {4 * R + 1, 15};
}

void layout_timf2_display()
{
  const int H = screen_height;
  // Rows are h apart but each band reaches h both ways, so neighbouring bands overlap. With H =
  // 1000 and one channel, h is 100: row 1 has its base at 900 and row 5 at 500, with its top at
  // 400.
  const int h = H / (8 * channels() + 2);
  for (int e = 1; e <= timf2_display_rows; e++) {
    trace_y[e] = H - h * e;
    trace_top[e] = trace_y[e] - h;
    trace_bottom[e] = std::min(trace_y[e] + h, H - 1);
  }
  if (timf2_display_y == nullptr) return;
  const int T = traces();
  // Nine places suffice for two channels: 4 * 2 + 1.
  trace_place place[9];
  trace_places(place);
  for (int x = 0; x < screen_width / 2; x++)
    for (int t = 0; t < T; t++) timf2_display_y[x * T + t] = int16_t(trace_y[place[t].row]);
}

void clear_timf2_display_area()
{
  int top = std::max(0, trace_top[traces()]);
  int bottom = std::min(screen_height - 1, trace_bottom[1]);
  if (bottom >= top && screen_width / 2 > 0) fill_box(0, top, screen_width / 2, bottom - top + 1, 0);
}

// The row of a value on display row r: clamped to the row's band in
// floating point, NaN to the band's bottom.
static int16_t trace_row(int r, double value)
{
  double y = trace_y[r] - value;
  // The negated test also catches NaN, which fails every comparison and would otherwise reach the
  // integer conversion.
  if (!(y <= trace_bottom[r])) y = trace_bottom[r];
  if (y < trace_top[r]) y = trace_top[r];
  return int16_t(y);
}

static void draw_trace_points(const int16_t* prev, const int16_t* cur, int colour, bool lines, int x)
{
  // A line needs a left neighbour, so column 0 draws nothing in this mode.
  if (lines) {
    if (x > 0) draw_line(x - 1, *prev, x, *cur, colour);
  } else {
    set_pixel(x, *cur, colour);
  }
}

void draw_timf2_display()
{
  if (!hires_graph_shown || timf2_display_y == nullptr || (hg_get(hg.timf2_display) & 1) == 0) return;
  int pulse = timf2_pulse_position.load(std::memory_order_relaxed);
  // No new strongest pulse: the traces stay.
  if (pulse < 0 || timf2_points <= 0) return;
  const int R = channels(), T = traces(), columns = screen_width / 2;
  const bool lines = (hg_get(hg.timf2_display_lines) & 1) != 0;
  const bool hold = (hg_get(hg.timf2_display_hold) & 1) != 0;
  // Without hold, the old traces are painted over in black from the stored rows. This has to
  // finish before the loop below overwrites those rows.
  if (!hold) {
    for (int x = 0; x < columns; x++) {
      if (kill_flag.load(std::memory_order_relaxed)) return;
      const int16_t* cur = &timf2_display_y[x * T];
      const int16_t* prev = x > 0 ? cur - T : cur;
      for (int t = 0; t < T; t++) draw_trace_points(prev + t, cur + t, 0, lines, x);
    }
  }
  const float gw = hg_get(hg.timf2_display_gain_wk), gs = hg_get(hg.timf2_display_gain_st);
  trace_place place[9];
  trace_places(place);
  const int mask = timf2_point_mask;
  // Puts the pulse a quarter of the way across the display: 1600 pixels give 800 columns with the
  // pulse at column 200. A negative start wraps through the mask, which must be a power of two
  // less one: -150 & 1023 is 874.
  const int first = pulse - screen_width / 8;
  for (int x = 0; x < columns; x++) {
    if (kill_flag.load(std::memory_order_relaxed)) return;
    int p = (first + x) & mask;
    float v[8];
    // Each point holds 4 * R values, the weak ones of all channels first and then the strong ones;
    // 64 bits keep the offset from overflowing.
    int64_t e = int64_t(p) * 4 * R;
    for (int k = 0; k < 4 * R; k++) v[k] = fft1back_float ? timf2[e + k] : float(timf2_int16[e + k]);
    double power = 0;
    // Sums the weak values of all channels; the trace shows the square root, so weak values 3 and
    // 4 draw as 5 times the weak gain.
    for (int k = 0; k < 2 * R; k++) power += double(v[k]) * v[k];
    int16_t* cur = &timf2_display_y[x * T];
    for (int t = 0; t < T; t++) {
      double value = t < 2 * R ? gw * double(v[t]) : t < 4 * R ? gs * double(v[t]) : gw * std::sqrt(power);
      cur[t] = trace_row(place[t].row, value);
    }
    // The column to the left already holds its new rows, so the line joins two points of the same
    // picture.
    const int16_t* prev = x > 0 ? cur - T : cur;
    for (int t = 0; t < T; t++) draw_trace_points(prev + t, cur + t, place[t].colour, lines, x);
  }
  // The 16-bit form can overflow; a weak amplitude at full scale counts.
  if (!fft1back_float &&
      std::atomic_ref<float>(timf2_peak_amplitude).load(std::memory_order_relaxed) >= 32767)
    blanker_overflow_count.fetch_add(1, std::memory_order_relaxed);
}

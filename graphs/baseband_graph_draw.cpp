// The baseband graph's waterfall, spectrum, scale, info row, wheel step,
// output bar and oscilloscope, drawn by the screen thread.
#include "graphs/baseband_graph_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

// Draws what changes in the baseband graph: waterfall lines, spectrum curves, frequency scale,
// info boxes, wheel step, output level and oscilloscope. Rows, columns and buffers come from the
// layout, so the drawing code first checks that the graph is shown and its buffers exist. New
// waterfall lines climb through a band at the top, and when the band is full the picture is
// redrawn one band lower from the line buffer. The spectrum, the level marker and the oscilloscope
// remember what they drew last, so that they erase just that instead of clearing their area.
int wf_show_index, wf_redraw_index, wf_line_row, wf_stamp_spacing;
std::atomic<int> bg_scope_pos{0};

// Row of the marker now on the screen, or -1 when there is nothing to erase.
static int level_marker_row = -1;
static int scope_drawn;

static int adv() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }

// The drawing entry points test this because the buffers may be gone while the graph has no
// layout.
static bool graph_ready() { return bg_shown && fft3_block.handle != nullptr && screen_buffer != nullptr; }

static void put(int x, int y, int colour)
{
  if (x >= 0 && x < screen_width && y >= 0 && y < screen_height) set_pixel(x, y, colour);
}

// An int from a double that may be huge or NaN: limited first, NaN to lo.
static int to_int(double v, int lo, int hi)
{
  // Written as a negated comparison because every comparison with NaN is false, so NaN ends here
  // too. Converting NaN or a value beyond the int range would be undefined.
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return int(v);
}

// ---- waterfall ------------------------------------------------------------------

void set_waterfall_colours()
{
  // With a gain of 5 and a zero of 2 the factors are 0.5 and 20, so a stored value of 100 gets
  // colour index 0.5 * (100 - 20) = 40.
  wf_colour_gain = bg.waterfall_gain * 0.1f;
  wf_colour_zero = bg.waterfall_zero * 10;
}

static int cell_colour(int16_t v)
{
  double k = double(wf_colour_gain) * (double(v) - double(wf_colour_zero));
  return graph_colour_table[to_int(k, 0, graph_colour_count - 1)];
}

// Starts the next picture at buffer index 0 and at the lowest row of the top band. The positions
// are reset even without buffers; the stamps are touched only when the block exists.
void restart_baseband_waterfall()
{
  wf_show_index = 0;
  wf_line_row = wf_restart_row;
  // The layout's allocation left the picture empty; lines Ndsp wrote
  // since then are the new picture's and stay.
  if (fft3_block.handle == nullptr) return;
  wf_redraw_index = 0;
  wf_stamp_spacing = 0;
  // A y of 10000 marks an empty stamp slot: it is below every row where stamps are drawn, and the
  // shift by a band leaves it alone.
  if (wf_stamps)
    for (int i = 0; i < wf_stamp_slots; i++)
      if (wf_stamps[i].y >= bg.yborder - 2 * lh()) wf_stamps[i] = {10000, {0}};
}

// Acquire order makes the line data visible together with the index, provided the writer stores
// the index with release order after the data.
static int written_index() { return std::atomic_ref<int>(wf_write_index).load(std::memory_order_acquire); }

// A line is pending while the show index differs from the written index. Equal indexes mean
// everything has been shown.
bool baseband_waterfall_line_pending()
{
  if (!graph_ready() || !wf_picture || bg_x_width <= 0 || wf_size < bg_x_width) return false;
  return wf_show_index != written_index();
}

static void draw_wf_row(int index, int y)
{
  // Both the row and the whole line in the buffer are checked, so a stale index cannot read past
  // wf_size.
  if (y < wf_top || y >= bg.yborder || index < 0 || index + bg_x_width > wf_size) return;
  const int16_t* line = wf_picture + index;
  for (int i = 0; i < bg_x_width; i++) put(bg_x_first + i, y, cell_colour(line[i]));
}

// The minutes and seconds of the time of day the wide graph's stamps use.
int baseband_stamp_seconds() { return wide_stamp_seconds() % 3600; }

// The redraw, back from a pause, ends when the graph was laid out
// meanwhile: its rows and picture positions belong to the old layout.
static bool redraw_must_end() { return screen_redraw_must_end(bg_layouts); }

static void draw_stamps()
{
  if (!wf_stamps) return;
  for (int i = 0; i < wf_stamp_slots; i++)
    if (wf_stamps[i].y < bg.yborder - 2 * lh() && wf_stamps[i].y >= wf_top)
      draw_text(bg.xleft + 2, wf_stamps[i].y, wf_stamps[i].text);
}

// False when it ended early for a stop or a new layout.
static bool redraw_rows()
{
  if (!graph_ready() || !wf_picture || bg_x_width <= 0 || wf_size < bg_x_width) return true;
  set_waterfall_colours();
  // The band is the rows wf_top to wf_restart_row inclusive. With 100 and 119 it holds 20 lines.
  const int band = wf_restart_row - wf_top + 1;
  int pos = wf_redraw_index;
  if (pos < 0 || pos + bg_x_width > wf_size) pos = 0;
  const int n = wf_rows - band;
  for (int k = 0; k < n; k++) {
    // Rows go downwards while the buffer index goes upwards. Live lines are taken at falling
    // indexes, so a higher index, with wrap at the end, is an older line.
    int y = wf_line_row + k;
    if (y > bg.yborder - 1) break;
    // A long redraw checks every 50 rows whether it must stop. After a new layout, pos, n and the
    // row limits held here no longer fit the buffers.
    if (k > 0 && k % 50 == 0 && redraw_must_end()) return false;
    if (bg_x_first - 1 >= bg.xleft + 1) draw_hline(bg.xleft + 1, y, bg_x_first - 1, 0);
    draw_wf_row(pos, y);
    pos += bg_x_width;
    if (pos + bg_x_width > wf_size) pos = 0;
  }
  // Stamps come after the rows, which would otherwise paint over them.
  draw_stamps();
  show_baseband_info(0);
  return true;
}

void redraw_baseband_waterfall() { redraw_rows(); }

// Shows one pending line per call, so the caller repeats it while baseband_waterfall_line_pending
// is true.
void draw_baseband_waterfall_line()
{
  if (!baseband_waterfall_line_pending()) return;
  const int L = lh();
  draw_wf_row(wf_show_index, wf_line_row);
  wf_line_row--;
  wf_stamp_spacing++;
  // With a line height of 12 a stamp is made every 25 lines, which leaves room between the texts.
  // Slot 0 is the newest and the oldest falls off the end.
  if (wf_stamp_spacing > 2 * L && wf_stamps && wf_stamp_slots > 0) {
    for (int i = wf_stamp_slots - 1; i > 0; i--) wf_stamps[i] = wf_stamps[i - 1];
    unsigned s = unsigned(baseband_stamp_seconds()) % 3600u;
    wf_stamps[0].y = wf_line_row + L / 2;
    // A value of 725 seconds gives "12.05".
    snprintf(wf_stamps[0].text, sizeof wf_stamps[0].text, "%02u.%02u", s / 60, s % 60);
    if (wf_stamps[0].y >= wf_top && wf_stamps[0].y < bg.yborder - L)
      draw_text(bg.xleft + 2, wf_stamps[0].y, wf_stamps[0].text);
    wf_stamp_spacing = 0;
  }
  // The buffer is a ring used backwards: with a width of 100 and a size of 1000 the indexes run 0,
  // 900, 800 and so on.
  wf_show_index -= bg_x_width;
  if (wf_show_index < 0) wf_show_index += wf_size;
  // The band is full. Stamps and redraw index move by one band, so the lines just shown reappear
  // directly below it.
  if (wf_line_row < wf_top) {
    const int band = wf_restart_row - wf_top + 1;
    if (wf_stamps)
      for (int i = 0; i < wf_stamp_slots; i++)
        if (wf_stamps[i].y < 10000) wf_stamps[i].y += band;
    // After 20 lines of width 100 from index 0 in a ring of 10000, this gives 8000, the slot of
    // the next line. The redraw puts it on wf_restart_row, the newest shown line one row below.
    wf_redraw_index -= band * bg_x_width;
    while (wf_redraw_index < 0) wf_redraw_index += wf_size;
    wf_line_row = wf_restart_row;
    // When the redraw ended early the layout may be new, so the old band must not be cleared on
    // it.
    if (!redraw_rows()) return;
    // Empties the band, including the row drawn from the slot that has not been shown yet.
    fill_box(bg.xleft + 1, wf_top, bg_x_last - bg.xleft, band, 0);
  }
}

// ---- spectrum -------------------------------------------------------------------

// The colour under a spectrum pixel: the filter responses, a marker inside
// its band, else the grid.
static int background(int x, int y)
{
  // The first match wins, so the response curves lie over the markers and the markers over the
  // grid.
  if (filter_curve_y && filter_curve_y[x] == y) return 14;
  if (carrier_curve_y && carrier_curve_y[x] == y) return 58;
  if (x == flat_marker_x && y >= bg_graph_top && y < bg_bands[0]) return 14;
  if (x == curved_marker_x && y >= bg_bands[0] && y < bg_bands[1]) return 14;
  if (x == bfo_marker_x[0].load(std::memory_order_relaxed) && y >= bg_bands[1] && y < bg_bands[2]) return 12;
  if (x == bfo_marker_x[1].load(std::memory_order_relaxed) && y >= bg_bands[2] && y < bg_bands[3]) return 12;
  if (x == bfo_marker_x[2].load(std::memory_order_relaxed) && y >= bg_bands[3] && y <= bg_graph_bottom) return 12;
  return y >= 0 && y < screen_height ? fft3_grid_colour[y] : 0;
}

void draw_baseband_spectrum()
{
  if (!graph_ready() || !fft3_power_avg || !fft3_spectrum_y) return;
  // After a layout the sums are empty: nothing to draw until a transform.
  int count = std::atomic_ref<int>(fft3_avg_count).load(std::memory_order_relaxed);
  if (count <= 0) return;
  // The sum is divided by the number of transforms in it, but never by more than the averaging
  // setting.
  count = std::min(count, std::max(1, int(bg.fft3_avgnum)));
  const int rf = rf_floats > 2 ? 2 : 1;
  const int ppp = std::max(1, int(bg.pixels_per_point));
  // With Morse decoding enabled the curve may rise three rows above the graph top.
  const int upper = bg_graph_top - (genparm.enable_morse_decoding ? 3 : 0);
  const int height = bg_graph_bottom - upper;
  const double e = double(bg.yfac_pwr) / count, f = bg.yfac_log;
  // An empty bin gives log10(0), minus infinity, which cannot be interpolated. This floor is deep
  // enough that the line reaches the bottom in one pixel: with 4 pixels per point and height 200,
  // going from 200 towards -800 gives 200 - 1000 / 4 = -50 at once.
  const double floor = -double(ppp) * height;
  auto level = [&](int i, int c) {
    double h = f * std::log10(e * double(load_relaxed(fft3_power_avg + rf * i + c)));
    if (!(h > floor)) h = floor;
    if (h > 1e6) h = 1e6;
    return h;
  };
  // Each step also reads point i + 1, so the last point is only an end point.
  const int points = bg_points - (rf == 2 ? 2 : 1);
  for (int i = 0; i < points; i++) {
    double h0[2], h1[2];
    for (int c = 0; c < rf; c++) {
      h0[c] = level(i, c);
      h1[c] = level(i + 1, c);
    }
    for (int j = 0; j < ppp; j++) {
      int x = bg_x_first + i * ppp + j;
      if (x >= bg_x_last - ppp / 2 || x >= screen_width) return;
      int row[2];
      for (int c = 0; c < rf; c++) {
        // Straight line between two points, ending on the second: 10 to 18 over 4 pixels gives 12,
        // 14, 16, 18.
        int hgt = to_int(h0[c] + (j + 1) * (h1[c] - h0[c]) / ppp, -1000000, 1000000);
        row[c] = bg_graph_bottom - std::max(hgt, 0);
        // Channel 0 is lifted one row so that equal levels show as two adjacent pixels instead of
        // one hiding the other.
        if (rf == 2 && c == 0) row[c]--;
        if (row[c] < upper) row[c] = upper;
      }
      for (int c = 0; c < rf; c++) {
        int16_t& old = fft3_spectrum_y[x * rf + c];
        if (old == row[c]) continue;
        // If the other channel still has its pixel at the old row, it is left for that channel.
        // When both leave row 50, channel 0 skips the erase and channel 1 does it, because channel
        // 0's stored row has changed by then.
        bool shared = rf == 2 && old == fft3_spectrum_y[x * rf + (1 - c)];
        if (!shared) put(x, old, background(x, old));
        old = int16_t(row[c]);
      }
      // The pixels are set even when no row changed, after both erases, so neither erase can
      // remove a current point.
      if (rf == 1) {
        put(x, row[0], 15);
      } else if (row[0] == row[1]) {
        put(x, row[0], 15);
      } else {
        put(x, row[1], 13);
        put(x, row[0], 10);
      }
    }
  }
}

// ---- scale ----------------------------------------------------------------------

void draw_baseband_scale()
{
  if (!graph_ready()) return;
  float f = mix1_channel_freq[0].load(std::memory_order_relaxed);
  if (f < 0) return;
  const int ppp = std::max(1, int(bg.pixels_per_point));
  const button_rect& a14 = baseband_graph_buttons[13];
  const button_rect& a9 = baseband_graph_buttons[8];
  if (a14.x1 < 0 || a9.x1 < 0) return;
  // Bin fft3_size / 2 lies at the channel frequency. With size 1024, first bin 412 and a bin width
  // of 10, the first column is 1000 below it.
  double f0 = f + double(fft3_bin_width) * (fft3_first_bin - fft3_size / 2);
  draw_frequency_scale(a14.x2 + 2, a9.x1 - 2, bg.ytop, bg_x_first, f0, double(fft3_bin_width) / ppp);
}

// ---- info row -------------------------------------------------------------------

static bool entry_open_for_area(const button_rect& r)
{
  // The open entry is recognised by its position: its row must be two below the box top and its x
  // within the box.
  return numeric_entry_box.state.load(std::memory_order_acquire) != numeric_entry_closed &&
         numeric_entry_box.y == r.y1 + 2 && numeric_entry_box.x >= r.x1 && numeric_entry_box.x <= r.x2;
}

static void box(int a, const char* text, int colour = 7)
{
  // Areas are numbered from 1 and the array from 0. A negative x1 means the box has no place in
  // the layout.
  const button_rect& r = baseband_graph_buttons[a - 1];
  if (r.x1 < 0 || r.x2 >= screen_width) return;
  // While an entry is open in this box its typed text is drawn instead, so a refresh does not wipe
  // it out.
  if (entry_open_for_area(r)) {
    set_text_color(15);
    draw_captioned_box(&r, numeric_entry_box.text);
  } else {
    set_text_color(colour);
    draw_captioned_box(&r, text);
  }
  set_text_color(7);
}

static void toggle_box(int a, int value, const char* text) { box(a, value ? text : "Off", value ? 56 : 1); }

static void clear_box(int a)
{
  const button_rect& r = baseband_graph_buttons[a - 1];
  if (r.x1 < 0 || r.x2 >= screen_width) return;
  fill_box(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 0);
}

// A nonzero flag draws the settings boxes as well; with 0, as after a waterfall redraw, only the
// waterfall boxes are refreshed.
void show_baseband_info(int flag)
{
  if (!graph_ready()) return;
  char t[32];
  const int L = lh();
  if (flag) {
    const int fir = std::atomic_ref<int32_t>(bg.filter_fir_fft).load(std::memory_order_relaxed);
    const bool fm = mode_index.load(std::memory_order_relaxed) == mode_fm;
    const bool am = mode_index.load(std::memory_order_relaxed) == mode_am;
    // Ndsp's narrowband restart sets these while they are shown.
    const int bytes = load_relaxed(&output_bytes), fm_mode = load_relaxed(&bg.fm_mode), agc = load_relaxed(&bg.agc_flag);
    const int coh = load_relaxed(&coherent_mode), delay = load_relaxed(&delayed_output), xy = load_relaxed(&xy_output);
    snprintf(t, sizeof t, "%4d", bg.fft3_avgnum);
    box(24, t);
    snprintf(t, sizeof t, "%c", "TPB"[std::clamp(int(std::atomic_ref<int32_t>(bg.arrow_mode).load()), 0, 2)]);
    box(32, t);
    snprintf(t, sizeof t, "%d", fir);
    box(33, t);
    if (fir == 1) {
      snprintf(t, sizeof t, "%d", notch_selected);
      box(35, t);
      if (am) {
        snprintf(t, sizeof t, "Sh%4d", bg.filter_shift);
        box(34, t);
      }
    }
    // Notches count from 1, and 0 means none is selected. Otherwise both boxes are cleared so that
    // the last notch's numbers do not stay.
    if (fir == 1 && notch_selected > 0 && notch_selected <= notch_count) {
      snprintf(t, sizeof t, "w%3d", notch_width[notch_selected]);
      box(37, t);
      snprintf(t, sizeof t, "Pos%4d", notch_pos[notch_selected]);
      box(36, t);
    } else {
      clear_box(37);
      clear_box(36);
    }
    box(20, bytes == 1 ? " 8" : "16");
    snprintf(t, sizeof t, "Rat%3d", bg.coh_factor);
    box(22, t);
    // FM and AGC settings exclude each other in this row: FM shows boxes 38 and 39, other modes 25
    // and, with AGC on, 26 and 27.
    if (fm) {
      snprintf(t, sizeof t, "FM%d", fm_mode);
      box(38, t);
      snprintf(t, sizeof t, "Rat%3d", bg.fm_factor);
      box(39, t);
    } else {
      toggle_box(25, agc, agc == 2 ? "COH" : "AGC");
      if (agc > 0) {
        snprintf(t, sizeof t, "A%d", std::clamp(int(bg.agc_attack), 0, 9));
        box(26, t);
        snprintf(t, sizeof t, "R%d", std::clamp(int(bg.agc_release), 0, 9));
        box(27, t);
      }
    }
    if (!fm && !am) {
      // A shaping of 3 has no text: it works as none.
      int s = output_shaping == 1 || output_shaping == 2 ? output_shaping : 0;
      toggle_box(16, s, s == 1 ? "Exp" : "Lim");
    }
    snprintf(t, sizeof t, "Coh%d", coh);
    toggle_box(17, coh, t);
    toggle_box(18, delay, "Del");
    snprintf(t, sizeof t, "%3d", bg.delay_points);
    box(23, t);
    toggle_box(21, xy, "X+Y");
  }
  const int rows = bg.yborder - bg.ytop;
  // The waterfall boxes need height: with a line height of 12, more than 32 rows for these two and
  // more than 44 for the gain.
  if (rows > 2.5 * L + 2) {
    snprintf(t, sizeof t, "%4d", bg.waterfall_avgnum);
    box(31, t);
    snprintf(t, sizeof t, "%f", double(bg.waterfall_zero));
    // Cuts the text to the box width: 12.345678 becomes "12.34".
    t[5] = 0;
    box(29, t);
  }
  if (rows > 3.5 * L + 2) {
    snprintf(t, sizeof t, "%f", double(bg.waterfall_gain));
    t[4] = 0;
    box(30, t);
  }
}

// ---- wheel step -----------------------------------------------------------------

void show_wheel_step()
{
  if (!graph_ready()) return;
  const int cw = adv(), L = lh();
  // The shown number is the step plus one. A step of 11 gives 12, written downwards as 1 above 2.
  int n = std::atomic_ref<int32_t>(bg.mouse_wheel_step).load(std::memory_order_relaxed) + 1;
  if (genparm.enable_afc_spur_decode != 0) n += 30;
  char sign = n < 0 ? '-' : ' ';
  int a = std::abs(n);
  char t[4] = {sign, char('0' + a / 10 % 10), 0, 0};
  const int x = bg.xright - 2 * cw - 2, y = int(bg.ytop + 1.5 * L + 2);
  draw_text(x, y, t);
  t[1] = char('0' + a % 10);
  draw_text(x, y + L, t);
}

// ---- output level ---------------------------------------------------------------

void start_output_level_marker(int row) { level_marker_row = row; }

void draw_output_level()
{
  if (!graph_ready()) return;
  // Reading and clearing in one operation means a peak stored between two draws is counted in
  // exactly one of them.
  float peak = output_peak.exchange(0, std::memory_order_relaxed);
  const int w = std::max(1, adv() / 2);
  if (level_marker_row >= 0) fill_box(output_marker_x, level_marker_row - 1, w, 3, 0);
  int span = bg_graph_bottom - bg_graph_top - 2;
  // With top 100 and bottom 302 the span is 200, so a peak of half output_max gives height 100 and
  // row 201. A zero maximum counts as no signal.
  double h = output_max > 0 ? double(peak) / output_max * span : 0;
  int hi = to_int(h, 0, std::max(0, span));
  int row = bg_graph_bottom - hi - 1;
  // Colour 12 warns that the marker is within three rows of the top; 10 means less than one pixel
  // of level.
  int colour = h < 1 ? 10 : (row <= bg_graph_top + 3 ? 12 : 7);
  fill_box(output_marker_x, row - 1, w, 3, colour);
  level_marker_row = row;
}

// ---- oscilloscope ---------------------------------------------------------------

static int scope_stretch_floats() { return bg_scope_offset; }

bool bg_scope_due()
{
  if (!graph_ready() || !timf3 || !bg_scope_y || scope_stretch_floats() <= 0) return false;
  // The mask handles the ring's wrap: with mask 1023, a write position of 10 and a scope position
  // of 1000 give 34 floats.
  int written = (timf3_write_pos.load(std::memory_order_relaxed) - bg_scope_pos.load(std::memory_order_relaxed)) &
                timf3_mask;
  return written > bg_scope_backlog;
}

void draw_bg_oscilloscope()
{
  const int R = rf_floats, traces = R;
  const int columns = screen_width / 2;
  const int stretch = scope_stretch_floats() / std::max(1, R);
  if (stretch <= 0 || !timf3 || !bg_scope_y) return;
  int pos = bg_scope_pos.load(std::memory_order_relaxed);
  // Finds the frame with the largest summed square over its channels, on which the trace is then
  // aligned. If all samples are zero, best stays -1 and the old trace remains.
  int best = -1;
  double top = 0;
  for (int k = 0; k < stretch; k++) {
    int p = (pos + k * R) & timf3_mask;
    double s = 0;
    for (int e = 0; e < R; e++) {
      double v = load_relaxed(timf3 + p + e);
      s += v * v;
    }
    if (s > top) {
      top = s;
      best = p;
    }
  }
  if (best >= 0) {
    auto stored = [&](int c, int j) { return std::clamp(int(bg_scope_y[c * traces + j]), 0, screen_height - 1); };
    // The old trace is erased from its stored rows, so this must come before they are overwritten
    // below.
    if (scope_drawn)
      for (int j = 0; j < traces; j++)
        for (int c = 1; c < columns; c++) draw_line(c - 1, stored(c - 1, j), c, stored(c, j), 0);
    // Places the peak a quarter of the way across for an even R: with width 1600 and R of 2 it
    // starts 400 floats earlier, which is column 200 of 800.
    int start = (best - screen_width * (R / 2) / 4) & timf3_mask;
    // Moves back to the start of a frame, so that trace j keeps reading channel j.
    start -= start % R;
    const float gain = std::atomic_ref<float>(bg.oscill_gain).load(std::memory_order_relaxed);
    for (int c = 0; c < columns; c++) {
      int p = (start + c * R) & timf3_mask;
      for (int j = 0; j < traces; j++) {
        // Trace 0 near the middle of the screen, the last 2h above the bottom.
        double base = bg_scope_base[R - j];
        bg_scope_y[c * traces + j] = int16_t(to_int(base - double(gain) * load_relaxed(timf3 + p + j), 0, screen_height - 1));
      }
    }
    for (int j = 0; j < traces; j++) {
      int colour = (j % 2) == 0 ? 10 : 13;
      for (int c = 1; c < columns; c++) {
        if (kill_requested()) return;
        draw_line(c - 1, bg_scope_y[(c - 1) * traces + j], c, bg_scope_y[c * traces + j], colour);
      }
    }
    scope_drawn = 1;
  }
  // The position advances by the whole stretch even when nothing was drawn, or the same silent
  // samples would stay due.
  bg_scope_pos.store((pos + stretch * R) & timf3_mask, std::memory_order_relaxed);
}

// The high-resolution graph's spectrum, scales, marker and selective-limiter
// bars, drawn by the screen thread.
#include "graphs/hires_graph_draw.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "interference/spur_afc_state.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Paints the high-resolution graph from the stored transforms. The frequency scale chooses which
// bins the columns show, and the dB scale sets the factors that turn power into rows and the
// background colour of each row. The spectrum drawing sums the newest transforms, converts the
// sums to rows and moves just the points that changed, so both scales have to be drawn before it.
// An erased point is replaced by its row's background and by a marker that crosses it. Redrawing
// the dB scale wipes the picture and resets the remembered trace, marker and bar positions.
int hires_marker_x = -1;
float hires_scale = 1, hires_db_per_pixel = 1, hires_pixels_per_decade = 10;
int hires_afc_x = -1;
// Kept beside the column so that a change of status colour alone redraws the marker, and so that
// the trace can repair a marker pixel it erased.
static int afc_drawn_colour = -1;

static int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
static int adv() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int channels() { return ui.rx_rf_channels == 2 ? 2 : 1; }
static bool killed() { return kill_flag.load(std::memory_order_relaxed) != 0; }
// Laid out in this run (the block goes with the run).
static bool laid_out()
{
  // The callers index hires_row_colour by row without a further check, so the pointer is tested
  // here together with the flag.
  return hires_graph_shown && hires_block.handle != nullptr && hires_row_colour != nullptr;
}

// ---- sums ---------------------------------------------------------------------------

// The complex value of channel c, bin b of stored transform t.
static void fft2_value(int t, int b, int c, double* re, double* im)
{
  // Whole transforms come first, then rf_floats elements per bin, then the channel's pair. The
  // products are formed in 64 bits because transform size times transform number can pass the int
  // range.
  int64_t e = int64_t(fft2_block) * t + int64_t(rf_floats) * b + 2 * c;
  if (fft2_mmx) {
    // The spur cancellation may rewrite a published transform.
    *re = load_relaxed(fft2_int16 + e);
    *im = load_relaxed(fft2_int16 + e + 1);
  } else {
    *re = load_relaxed(fft2 + e);
    *im = load_relaxed(fft2 + e + 1);
  }
}

void sum_hires_spectrum()
{
  if (hires_sum == nullptr || fft2_stored <= 0) return;
  const int P = std::clamp(hires_pixels, 0, screen_width);
  // Clamped so that first_bin + P stays inside the transform, whatever the scale stored last.
  const int first_bin =
      std::clamp(hires_first_bin.load(std::memory_order_relaxed), 0, std::max(0, fft2_size - P));
  // At most fft2_no_mask transforms are summed, so with a ring of 8 the average reaches 7 and
  // leaves out the row at the newest index.
  const int n = std::clamp(hg_get(hg.spek_avgnum), 1, std::max(1, fft2_no_mask));
  // One acquire load: every transform before it is complete.
  const int newest = fft2_newest_no.load(std::memory_order_acquire);
  // The sum covers the n rows before newest. With 8 stored, newest 2 and n 3 this gives (2 + 8 -
  // 3) & 7 = 7, so rows 7, 0 and 1 are added. Adding fft2_stored keeps the difference from going
  // negative before the mask.
  const int first = (newest + fft2_stored - n) & fft2_no_mask;
  hires_first_transform.store(first, std::memory_order_relaxed);
  const int R = channels();
  // Counted in bins times channels. With two channels and 1000 columns a transform counts 2000, so
  // the CPU is yielded after 500 transforms.
  const int64_t yield_every = R == 2 ? 1000000 : 3000000;
  int64_t added = 0;
  for (int i = 0; i < 2 * P; i++) hires_sum[i] = 0;
  float c[3] = {1, 0, 0};
  if (R == 2) read_pol_vector(c);
  for (int k = 0; k < n; k++) {
    const int t = (first + k) & fft2_no_mask;
    if (R == 1) {
      const float* row = fft2_power + int64_t(fft2_size) * t + first_bin;
      for (int i = 0; i < P; i++) hires_sum[i] += load_relaxed(row + i);
    } else {
      // A row here holds the pair of one transform, not a running sum, and is found by the
      // transform's ring number. Rows are 2 x screen_width apart even when the graph is narrower.
      float* pol = hires_pol_sum != nullptr ? hires_pol_sum + int64_t(2) * screen_width * t : nullptr;
      for (int i = 0; i < P; i++) {
        double ar, ai, br, bi;
        fft2_value(t, first_bin + i, 0, &ar, &ai);
        fft2_value(t, first_bin + i, 1, &br, &bi);
        // S = c1 a + (c2 - i c3) b, O = c1 b - (c2 + i c3) a
        double sr = c[0] * ar + c[1] * br + c[2] * bi, si = c[0] * ai + c[1] * bi - c[2] * br;
        double orr = c[0] * br - (c[1] * ar - c[2] * ai), oi = c[0] * bi - (c[1] * ai + c[2] * ar);
        float s2 = float(sr * sr + si * si), o2 = float(orr * orr + oi * oi);
        hires_sum[2 * i] += s2;
        hires_sum[2 * i + 1] += o2;
        if (pol != nullptr) {
          pol[2 * i] = s2;
          pol[2 * i + 1] = o2;
        }
      }
    }
    added += P * R;
    if (added >= yield_every) {
      added = 0;
      yield_cpu();
      // The sums are incomplete after this return, so the caller has to test the kill flag before
      // it draws them.
      if (killed()) return;
    }
  }
}

// ---- trace --------------------------------------------------------------------------

// The row of sum s: clamped in floating point, NaN on the bottom line.
static int trace_row_of(double s)
{
  // With 50 pixels per decade and a scaled sum of 100 the point lies 100 rows above the bottom. A
  // zero sum gives minus infinity and falls on the bottom line through the next test.
  double h = hires_pixels_per_decade * std::log10(hires_scale * s);
  if (!(h > 0)) h = 0;
  double y = hires_ybottom - std::min(h, double(hires_ybottom - hires_ytop));
  return std::max(hires_ytop, int(y));
}

void draw_hires_spectrum()
{
  if (!laid_out() || hires_y == nullptr) return;
  if (!(mix1_channel_freq[0].load(std::memory_order_relaxed) > 0)) return;
  if (narrowband_state.load(std::memory_order_relaxed) < 0) return;
  sum_hires_spectrum();
  if (killed()) return;
  const int R = channels();
  const int box_top = hires_graph_buttons[14].y1;
  const int open_x1 = hires_graph_buttons[14].x2, open_x2 = hires_graph_buttons[15].x1;
  // The two gain and zero boxes stand at the bottom corners of the spectrum. Trace points are
  // drawn between them or above their top, so the trace does not overwrite the boxes.
  auto visible = [&](int x, int y) { return (x > open_x1 && x < open_x2) || y < box_top; };
  // The AFC marker is restored last, so its colour wins where both markers share a column.
  auto restore_markers = [&](int x, int y) {
    if (x == hires_marker_x && y >= marker_ytop && y < marker_ybottom) set_pixel(x, y, 8);
    if (x == hires_afc_x && afc_drawn_colour >= 0 && y >= marker_ytop && y < marker_ybottom)
      set_pixel(x, y, afc_drawn_colour);
  };
  for (int x = hires_x0; x < hires_x1 && x < screen_width; x++) {
    if (killed()) return;
    const int i = x - hires_x0;
    if (R == 1) {
      int y = trace_row_of(hires_sum[i]);
      int old = hires_y[x];
      if (y == old) continue;
      // The new row is remembered even when a box hides the point; the next call then erases from
      // the right place.
      hires_y[x] = int16_t(y);
      if (visible(x, old)) {
        set_pixel(x, old, hires_row_colour[old]);
        restore_markers(x, old);
      }
      if (visible(x, y)) set_pixel(x, y, 15);
      continue;
    }
    int y[2] = {trace_row_of(hires_sum[2 * i]), trace_row_of(hires_sum[2 * i + 1])};
    int old[2] = {hires_y[2 * x], hires_y[2 * x + 1]};
    if (y[0] == old[0] && y[1] == old[1]) continue;
    for (int k = 0; k < 2; k++) {
      hires_y[2 * x + k] = int16_t(y[k]);
      // An old point that a new one covers is drawn over below.
      if (old[k] != y[0] && old[k] != y[1] && visible(x, old[k])) {
        set_pixel(x, old[k], hires_row_colour[old[k]]);
        restore_markers(x, old[k]);
      }
    }
    if (y[0] == y[1]) {
      if (visible(x, y[0])) set_pixel(x, y[0], 15);
    } else {
      // Colour 10 is the selected polarization and 13 the orthogonal one; where both meet, one
      // point of colour 15 stands for them.
      if (visible(x, y[0])) set_pixel(x, y[0], 10);
      if (visible(x, y[1])) set_pixel(x, y[1], 13);
    }
  }
}

// ---- frequency scale ------------------------------------------------------------------

void draw_hires_scale()
{
  if (!laid_out()) return;
  char t[16];
  snprintf(t, sizeof t, "%4d", hg_get(hg.spek_avgnum));
  const button_rect& box = hires_graph_buttons[13];
  draw_captioned_box(&box, t);
  float f = mix1_channel_freq[0].load(std::memory_order_relaxed);
  if (f >= 0) {
    double hz = hires_hz_per_pixel;
    // Centres the span on the selected frequency. Dividing by the Hz per column gives a bin
    // directly, since one column shows one bin.
    double h = std::trunc(f - 0.5 * hz * hires_pixels);
    double b = std::clamp(std::trunc(h / hz), 0.0, double(fft2_size));
    int first = int(b);
    hires_end_bin = std::min(first + hires_pixels, fft2_size);
    // At the upper end the span slides back instead of shrinking. With 4096 bins, 500 columns and
    // a start at bin 3750, the end is cut to 4096 and the start becomes 3596. A negative start
    // means that the graph is wider than the transform.
    first = hires_end_bin - hires_pixels;
    if (first < 0) {
      tvkerr(9998888);
      return;
    }
    hires_first_bin.store(first, std::memory_order_relaxed);
    hires_f0.store(int(hz * first) + 1, std::memory_order_relaxed);
  }
  draw_frequency_scale(box.x2 + 1, hg.xright, hg.ytop, hires_x0, hires_f0.load(std::memory_order_relaxed),
                       hires_hz_per_pixel);
  draw_hires_signal_marker();
}

// ---- dB scale ------------------------------------------------------------------------------

double hires_db_per_pixel_of(double z, double g)
{
  if (!(g > 0)) g = 0.01;
  // The two branches meet: z = 500 and z = 501 both give 0.5 / g. At z = 504 it is 0.25 / g, so a
  // larger zero value gives a finer scale.
  return z <= 500 ? 0.5 * std::sqrt(501 - z) / g : 0.5 * std::sqrt(1 / (z - 500)) / g;
}

void draw_hires_db_scale()
{
  if (!laid_out()) return;
  const int L = lh(), cw = adv();
  const int x1 = hg.xleft + 1, x2 = hg.xright - 2, y1 = hg.ytop + L + 4, y2 = hires_ybottom - 2;
  if (x2 >= x1 && y2 >= y1) fill_box(x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0);
  for (int y = 0; y < screen_height; y++) hires_row_colour[y] = 0;
  const double d = hires_db_per_pixel_of(double(hg_get(hg.spek_zero)), double(wg.wat_db_gain));
  double step = L * 1.3 * d;
  adjust_scale_step(&step);
  const double k = std::trunc(500.5 - double(hg_get(hg.spek_gain)) +
                              (d * (hires_ybottom - hg.ytop) * -0.08 + double(wg.wat_db_zero)) / step);
  // The level of the bottom line, a whole number of label steps; the small addend keeps rounding
  // from printing a label one too low.
  const double vb = step * k + 0.00001;
  // The grid: a label and a line per step, bottom up.
  double y = std::trunc(hires_ybottom + step / d), v = vb - step;
  set_text_color(7);
  while (y - 2.5 * L > hg.ytop + step / d) {
    if (killed()) return;
    y = std::trunc(y - step / d);
    v += step;
    const int row = int(y);
    if (row + 2 * L - 1 < hg.ybottom) {
      double n = v >= 0 ? std::trunc(v + 0.001) : std::trunc(v - 0.001);
      // Two characters limit the labels to -9 .. 99. The second test drops values a whole number
      // would misstate: with a step of 0.5, 1.5 is cut to 1, the rest 0.5 is not below 0.25, and
      // the line stays unlabelled.
      if (n >= -9 && n <= 99 && v - n < step / 2) {
        char t[8];
        snprintf(t, sizeof t, "%2d", int(n));
        draw_text(hg.xleft + 2, row - L / 2 + 2, t);
      }
    }
    if (row + L + 2 < hg.ybottom && row >= 0 && row < screen_height) {
      draw_hline(hires_x0, row, hires_x1, 4);
      // Erasing a trace point reads this colour, so the grid line reappears under it.
      hires_row_colour[row] = 4;
    }
  }
  // Makes a sum at the level vb scale to 1, whose logarithm is 0 and so the bottom line. Dividing
  // by the number of averaged transforms keeps the trace at its height when that number changes.
  double scale = 0.4 * fft1_new_points / (double(fft1_size) * fft1_size) /
                 (std::pow(10.0, 0.1 * vb) * hg_get(hg.spek_avgnum) * fft2_size);
  if (fft2_mmx) scale *= std::pow(4.0, genparm.second_forward_fft_att_n);
  scale *= std::pow(4.0, genparm.first_backward_fft_att_n);
  hires_scale = std::isfinite(scale) ? float(scale) : 1.0f;
  hires_db_per_pixel = float(d);
  // Ten dB are one decade of power, so 0.2 dB per pixel makes 50 pixels per decade.
  hires_pixels_per_decade = float(10 / d);
  // The colour bar right of the spectrum.
  for (int row = hires_ybottom; row >= hires_ytop + L + 1; row--) {
    double q = 100 * waterfall_gain * (vb - wg.wat_db_zero + d * (hires_ybottom - row));
    q = std::clamp(q, 0.0, 22.0);
    if (!(q >= 0)) q = 0;
    if (hg.xright - 1 >= hires_x1 + 1)
      draw_hline(hires_x1 + 1, row, hg.xright - 1, graph_colour_table[int(q)]);
  }
  // The fill above removed the trace. With the old rows still remembered, a column whose level has
  // not changed would be skipped and stay blank.
  for (int x = hires_x0; x < hires_x1 && hires_y != nullptr; x++)
    for (int k = 0; k < channels(); k++) hires_y[channels() * x + k] = int16_t(hires_ybottom);
  wide_graph_scaling();
  forget_sellim_bars();
  update_sellim_bars();
  char t[16];
  snprintf(t, sizeof t, "%3d", hg_get(hg.spek_zero));
  draw_captioned_box(&hires_graph_buttons[15], t);
  snprintf(t, sizeof t, "%3d", hg_get(hg.spek_gain));
  draw_captioned_box(&hires_graph_buttons[14], t);
  (void)cw;
  hires_marker_x = -1;
  draw_hires_signal_marker();
  forget_hires_afc_marker();
}

// ---- AFC marker ------------------------------------------------------------------------------

void forget_hires_afc_marker()
{
  hires_afc_x = -1;
  afc_drawn_colour = -1;
}

void update_hires_marker()
{
  if (!laid_out() || afc_track == nullptr || finest_stored <= 0) return;
  int r = (genparm.enable_second_fft ? fft2_read_no.load() : fft1_read_no.load()) & (finest_stored - 1);
  double v = load_relaxed(afc_track + r);
  if (!(v >= 0)) return;
  // At 10 Hz per column, first column 100 and start 5000 Hz, a track of 5200 Hz lands in column
  // 120. A track outside the span is held at the nearest edge.
  double col = hires_x0 + 0.5 + (v - hires_f0.load(std::memory_order_relaxed)) / hires_hz_per_pixel;
  int x = int(std::clamp(col, double(hires_x0), double(hires_x1 - 1)));
  int colour = afc_status_colour.load(std::memory_order_relaxed);
  if (x == hires_afc_x && colour == afc_drawn_colour) return;
  for (int y = marker_ytop; y < marker_ybottom; y++) {
    // The old column is repaired before the new pixel is set, so a change of colour in the same
    // column ends in the new colour.
    if (hires_afc_x >= 0) set_pixel(hires_afc_x, y, hires_afc_x == hires_marker_x ? 8 : hires_row_colour[y]);
    set_pixel(x, y, colour);
  }
  hires_afc_x = x;
  afc_drawn_colour = colour;
}

// ---- limiter S/N bars -------------------------------------------------------------------------

void forget_sellim_bars()
{
  for (auto& t : sn_drawn_top) t.store(-1, std::memory_order_relaxed);
}

void update_sellim_bars()
{
  if (!laid_out() || sellim_bar_buffer == nullptr) return;
  const int cw = adv();
  const int columns[2][2] = {{hg.xleft + 1, hg.xleft + cw}, {hires_x0 - cw, hires_x0 - 1}};
  static const int colour[2] = {34, 35};
  for (int k = 0; k < 2; k++) {
    int top = std::clamp(sn_line_y[k].load(std::memory_order_relaxed), sn_ytop, sn_ybottom - 2);
    // The top drawn last goes along with the new one, and is stored afterwards as the starting
    // point of the next update.
    update_bar(columns[k][0], columns[k][1], sn_ybottom, top, sn_drawn_top[k].load(std::memory_order_relaxed),
               colour[k], sellim_bar_buffer);
    sn_drawn_top[k].store(top, std::memory_order_relaxed);
  }
}

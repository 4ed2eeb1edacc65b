// The wide graph's file, layout, zoom, buttons, typed boxes and the mouse
// selection of signals for the first mixer.
#include "graphs/wide_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/txtest_graph.h"
#include "graphs/wide_graph_draw.h"
#include "interference/afc_graph.h"
#include "interference/blanker_afc_setup.h"
#include "interference/spur_afc_state.h"
#include "io/converter_units.h"
#include "io/network_control.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_mixer.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Every bin until the graph is laid out (the stages read the range).
wide_graph_record wg{0, 0, 0, 0, 0, 1, 0, 0, 65536, 1, 1, 1, 0, 0, 1, 32768, 20, 0.25f};
// The variables below are rewritten at layouts; those other threads read without a pause are
// atomic.
int waterfall_lines = -1;
int waterfall_size;
std::atomic<int> waterfall_line_pos;
int spur_search_first_bin;
int spur_search_last_bin;
// 0 until the first layout has finished placing the graph; wide_graph_message and
// wide_graph_frequency_axis test it before they use the geometry.
int wide_graph_shown;
std::atomic<int> wide_first_pixel, wide_last_pixel, wide_pixels;
std::atomic<float> wide_hz_per_pixel{1.0f}, wide_first_freq;
// 0 shows the zoom buttons in the top row, 1 shows the two typed boxes there, and 2 makes the next
// layout derive its span from scale_low_mhz and scale_high_mhz. That layout puts it back to 0, so
// a press on area 20 steps through the cycle.
int scale_mode;
// The ends of the shown span, recomputed by every layout. A typed value stands here until a layout
// runs with scale_mode 2 and uses it.
double scale_low_mhz, scale_high_mhz;
int waterfall_saturate_limit;
// With the second FFT one of the last two is zero and the other at least 1, and the nonzero one
// tells which way the mapping goes.
int fft2_first_bin, fft2_bins_per_pixel, fft2_pixels_per_bin;
std::atomic<int> wide_graph_layouts;
char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
std::atomic<int> wide_sum_rows{1};

// The screen-object slot taken at load, the rectangle remembered at a
// press (blanked by the next layout with flag 1) and the area pressed.
static int wide_graph_slot = -1;
static graph_window old_rect;
static int pressed_area;
// The mouse position of the last frame move, so that a drag callback with the mouse at rest
// redraws nothing.
static int drag_last_x, drag_last_y;

// The keys follow the order of the record's 14 ints, and the four floats come after them.
// Inserting, removing or moving a field means changing these tables in the same way.
static const char* const wg_int_keys[14] = {"ytop",
                                            "ybottom",
                                            "xleft",
                                            "xright",
                                            "yborder",
                                            "xpoints per pixel",
                                            "pixels per xpoint",
                                            "first xpoint",
                                            "xpoints",
                                            "avg1num",
                                            "spek avgnum",
                                            "waterfall avgnum",
                                            "spur_inhibit",
                                            "check"};
static const char* const wg_float_keys[4] = {"yzero", "yrange", "wat. db zero", "wat. db gain"};
// Catches a field added to the record without a key. It checks the size alone, so two swapped
// fields of one type would pass.
static_assert(sizeof(wide_graph_record) == 14 * 4 + 4 * 4);

static int adv() { return text_grid.advance; }
static int lh() { return text_grid.line_height; }
static bool second_fft() { return genparm.enable_second_fft != 0; }
// Clamped to 1..max_mix1_channels, so the loops over the channel arrays stay inside them whatever
// the parameter holds.
static int channel_count()
{
  int n = genparm.first_mixer_no_of_channels;
  return n < 1 ? 1 : (n > max_mix1_channels ? max_mix1_channels : n);
}
// Counts a request up without waking the screen thread; the layout posts SEM_SCREEN itself once
// its own requests are in.
static void request(int item) { screen_request[item].fetch_add(1, std::memory_order_relaxed); }

// ---- file and validation ----------------------------------------------------------

void wide_graph_defaults()
{
  wg.yzero = 1;
  wg.yrange = 32768;
  wg.wat_db_gain = 0.25f;
  wg.wat_db_zero = 20;
  // Averages are counted in transforms, here about two seconds' worth. With t = 0.125 a is 17 and
  // avg1num 5; the limiting at the end then makes 3 rows, so spek_avgnum becomes 15, and without
  // the second FFT waterfall_avgnum goes from 34 to 35. An unset transform time counts as one
  // second.
  float t = fft1_transform_time > 0 ? fft1_transform_time : 1.0f;
  int a = int(2 / t + 1);
  wg.spek_avgnum = a;
  wg.avg1num = a / 3;
  if (second_fft() && fft2_transform_time > 0)
    wg.waterfall_avgnum = int(5 / fft2_transform_time + 1);
  else
    wg.waterfall_avgnum = 2 * a;
  wg.check = wg_check_stamp;
  limit_wide_averaging();
}

// Keeps avg1num in 1..5 and makes spek_avgnum a whole number of rows of avg1num transforms. It
// must run after any change to these fields, because a typed value or a new avg1num can break that
// relation.
void limit_wide_averaging()
{
  if (wg.avg1num < 1) wg.avg1num = 1;
  if (wg.avg1num > 5) wg.avg1num = 5;
  if (wg.spek_avgnum < wg.avg1num) wg.spek_avgnum = wg.avg1num;
  // Rounds to the nearest row: 17 transforms with avg1num 5 give (17 + 2) / 5 = 3 rows.
  int rows = (wg.spek_avgnum + wg.avg1num / 2) / wg.avg1num;
  // The row Wdsp is filling is never part of an up-to-date sum.
  if (rows > max_fft1_sumsq - 1) rows = max_fft1_sumsq - 1;
  // Still needed after the cap above, which may itself come out below one row.
  if (rows < 1) rows = 1;
  wg.spek_avgnum = wg.avg1num * rows;
  wide_sum_rows.store(rows, std::memory_order_relaxed);
  // With the second FFT too: the scaling divides by it.
  if (wg.waterfall_avgnum < wg.avg1num) wg.waterfall_avgnum = wg.avg1num;
  // Without the second FFT the waterfall average is also a whole number of avg1num blocks: 12 with
  // avg1num 5 becomes 10. The minimum set just before guarantees at least one block.
  if (!second_fft()) wg.waterfall_avgnum = wg.avg1num * ((wg.avg1num / 2 + wg.waterfall_avgnum) / wg.avg1num);
}

// The level buttons multiply by powers of yrange, so repeated presses would run away without these
// limits. A value that is not finite, even plus infinity, goes to the minimum, while
// init_wide_graph gives such a value its default.
void limit_wide_levels()
{
  if (!std::isfinite(wg.yrange) || wg.yrange < wg_yrange_min) wg.yrange = float(wg_yrange_min);
  if (wg.yrange > wg_yrange_max) wg.yrange = float(wg_yrange_max);
  if (!std::isfinite(wg.yzero) || wg.yzero < wg_yzero_min) wg.yzero = float(wg_yzero_min);
  if (wg.yzero > wg_yzero_max) wg.yzero = float(wg_yzero_max);
}

// Chooses a whole-number zoom for the widest window the screen and the transform allow. With 4096
// bins, a 1024 pixel screen and 8 pixel characters, p is 976 and x is 2.098, which gives 2 bins
// per pixel, 1952 bins shown and first bin (4096 - 1952) / 3 = 714.
void wide_graph_full_span()
{
  wg.xleft = 0;
  int right = fft1_size + 6 * adv() - 1;
  wg.xright = right < screen_width - 1 ? right : screen_width - 1;
  int p = wg.xright + 1 - 6 * adv();
  if (p < 1) p = 1;
  double x = 0.5 * fft1_size / p;
  if (x > 1) {
    wg.pixels_per_xpoint = 0;
    wg.xpoints_per_pixel = int(x + 0.5);
    wg.xpoints = wg.xpoints_per_pixel * p;
  } else {
    wg.xpoints_per_pixel = 0;
    // x is at most 1 here, so the result is at least 1. The extra one percent keeps a ratio just
    // short of a whole number from being cut down to the next lower zoom.
    wg.pixels_per_xpoint = int(1.01 / x);
    wg.xpoints = p / wg.pixels_per_xpoint;
  }
  wg.first_xpoint = (fft1_size - wg.xpoints) / 3;
  if (wg.first_xpoint < 0) tvkerr(314);
}

void wide_graph_default_place()
{
  wg.ytop = 0;
  wg.yborder = int(0.2 * screen_height);
  wg.ybottom = int(0.35 * screen_height);
}

// Both zoom fields may be 1 together, since second_fft_span and apply_typed_range store a
// one-to-one zoom that way; a larger product is contradictory. The 64-bit arithmetic keeps wild
// values from a file from overflowing before they are judged.
static bool span_invalid()
{
  return wg.pixels_per_xpoint * int64_t(wg.xpoints_per_pixel) > 1 || wg.first_xpoint < 0 || wg.xpoints < 0 ||
         int64_t(wg.first_xpoint) + wg.xpoints > fft1_size ||
         (wg.pixels_per_xpoint <= 0 && wg.xpoints_per_pixel <= 0);
}
// Six character columns hold the scales and 32 pixels are the least width left for the traces, the
// same limit drag_edge applies.
static bool place_invalid()
{
  return wg.xleft < 0 || wg.xright - 6 * adv() - 32 < wg.xleft || wg.xright >= screen_width;
}

// Fills the table entry before load_graph_parameters, which is given just the graph's index, then
// repairs the loaded values and makes the first layout. fft1_size, the transform times and the
// screen and text sizes must already be set.
void init_wide_graph()
{
  graph_table[graph_wg].record = &wg;
  graph_table[graph_wg].int_keys = wg_int_keys;
  graph_table[graph_wg].float_keys = wg_float_keys;
  graph_table[graph_wg].shown = &wide_graph_shown;
  clear_graph_buttons();
  wide_graph_shown = 0;
  if (fft1_size < 32) {
    // Ends the mode before a screen object is registered or anything is laid out.
    mode_end_code.store(-3);
    return;
  }
  // A file without the expected stamp is treated like one that failed to load. The defaults cover
  // levels and averages; span and place are judged separately below.
  if (load_graph_parameters(graph_wg) != 1 || wg.check != wg_check_stamp) wide_graph_defaults();
  // Values a damaged or hand-edited file may hold: each out-of-range
  // level takes its default.
  if (!std::isfinite(wg.yrange) || wg.yrange < wg_yrange_min || wg.yrange > wg_yrange_max) wg.yrange = 32768;
  if (!std::isfinite(wg.yzero) || wg.yzero < wg_yzero_min || wg.yzero > wg_yzero_max) wg.yzero = 1;
  if (!std::isfinite(wg.wat_db_zero) || std::fabs(wg.wat_db_zero) > 300) wg.wat_db_zero = 20;
  if (!std::isfinite(wg.wat_db_gain) || wg.wat_db_gain > 100) wg.wat_db_gain = 0.25f;
  if (wg.wat_db_gain < 0.01f) wg.wat_db_gain = 0.01f;
  // A bad place resets the span too, because the bins per pixel depend on the width.
  if (span_invalid() || place_invalid()) {
    wide_graph_full_span();
    if (place_invalid()) wide_graph_full_span();
  }
  // The border needs a text line plus 8 pixels above it and two text lines below it. With 16 pixel
  // lines it must lie between ytop + 24 and ybottom - 32, or all three heights take their
  // defaults.
  if (wg.ytop < 0 || wg.ybottom - 50 < wg.ytop || wg.ybottom >= screen_height ||
      wg.yborder < wg.ytop + lh() + 8 || wg.yborder > wg.ybottom - 2 * lh())
    wide_graph_default_place();
  // The toggle in wide_graph_drag flips the lowest bit with an exclusive or, so the field has to
  // start as 0 or 1.
  wg.spur_inhibit &= 1;
  if (second_fft() && wg.pixels_per_xpoint > 2) make_power_of_two(&wg.pixels_per_xpoint);
  limit_wide_averaging();
  scale_mode = 0;
  wide_graph_slot = register_screen_object(screen_type_wide_graph, wg.xleft, wg.xright, wg.ytop, wg.ybottom);
  // Without a slot there is no layout, and wide_graph_shown stays 0.
  if (wide_graph_slot < 0) return;
  // Flag 0, as there is no earlier rectangle to blank.
  make_wide_graph(0);
}

// ---- layout ---------------------------------------------------------------------------

// The thread that writes waterfall lines, when it is not the one laying
// out: fft2 with the second FFT; Wdsp when TxTe lays out in TX TEST.
static int waterfall_writer_to_pause()
{
  // When Wdsp itself lays out, it must not be paused: it would be waiting for itself. Any other
  // caller in TX TEST pauses it.
  if (mode_index.load(std::memory_order_relaxed) == mode_txtest)
    return calling_worker_thread() == THREAD_WDSP ? -1 : THREAD_WDSP;
  if (second_fft()) return THREAD_FFT2;
  return -1;
}

// Typed range: widen the window symmetrically until its width no longer
// grows (placement can move an edge back), then derive the span.
static void apply_typed_range()
{
  // Cleared first, so the typed limits are used by one layout and the zoom buttons return with it.
  scale_mode = 0;
  for (int round = 0; round < 16; round++) {
    int w = wg.xright - wg.xleft;
    // Half the width on both sides roughly doubles the window in each round, so it reaches the
    // limits of the screen well within 16 rounds.
    wg.xleft -= w / 2;
    wg.xright += w / 2;
    place_graph_window(reinterpret_cast<graph_window*>(&wg));
    if (wg.xright - wg.xleft <= w) break;
  }
  double bin = fft1_bin_width;
  double span = (scale_high_mhz - scale_low_mhz) * 1e6 / bin;
  // Reversed, equal or non-finite limits give 4 bins, and the upper bound is the whole transform.
  // From 14.0 to 14.0625 MHz with 12.5 Hz bins the span is 5000 bins.
  int xp = std::isfinite(span) && span > 4 ? (span < fft1_size ? int(span) : fft1_size) : 4;
  wg.xpoints = xp;
  int p = wg.xright - wg.xleft - 6 * adv();
  wg.pixels_per_xpoint = p / xp;
  // Takes the base and the receiver's correction off again, the reverse of how the layout computes
  // scale_low_mhz. A lower end below the spectrum becomes bin 0.
  double f = (scale_low_mhz - spectrum_base_mhz.load()) * 1e6 - rx_unit_freq_correction.load();
  double first = f / bin;
  wg.first_xpoint = std::isfinite(first) && first > 0 ? (first < fft1_size ? int(first) : fft1_size) : 0;
  // Integer division makes one of the zoom fields zero unless the zoom is one to one. With p =
  // 1000, 5000 bins give 0 and 5; with p = 1500, 1000 bins give 1 and 1. The layout recomputes
  // xpoints from this zoom, so 5900 bins over 1000 pixels are cut to about 5000.
  wg.xpoints_per_pixel = p / xp == 1 ? 1 : xp / (p > 0 ? p : 1);
}

// Second-FFT mapping of the layout: points per pixel or pixels per point.
static void second_fft_span(int p)
{
  int R = fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
  int64_t G = int64_t(wg.xpoints) * R;
  double bin = fft1_bin_width;
  // More bins than pixels, F of them to a pixel. With R = 8 and p = 1000, 1000 points give F = 8
  // and one point per pixel, while 250 points give F = 2 and four pixels per point with 2
  // second-FFT bins in each.
  if (p < G) {
    int F = int(G / p);
    wg.xpoints_per_pixel = F / R;
    if (wg.xpoints_per_pixel < 1) {
      wg.pixels_per_xpoint = R / (F > 0 ? F : 1);
      if (wg.pixels_per_xpoint < 1) wg.pixels_per_xpoint = 1;
      // The spectrum and the waterfall draw with the power of two: the
      // scale and the mouse are computed from that same value.
      make_power_of_two(&wg.pixels_per_xpoint);
      int wp = wg.xpoints * wg.pixels_per_xpoint;
      // The power of two can make the points wider than the window, so points are dropped at the
      // upper end until they fit.
      while (wp > p && wg.xpoints > 1) {
        wp -= wg.pixels_per_xpoint;
        wg.xpoints--;
      }
      wg.xpoints = wp / wg.pixels_per_xpoint;
      wide_pixels.store(wp);
      wide_hz_per_pixel.store(float(bin / wg.pixels_per_xpoint));
      fft2_bins_per_pixel = R / wg.pixels_per_xpoint;
      fft2_pixels_per_bin = 0;
      // A point wider than R pixels turns the mapping round to pixels per bin, which keeps one of
      // the two fields nonzero.
      if (fft2_bins_per_pixel < 1) {
        fft2_pixels_per_bin = wg.pixels_per_xpoint / R;
        fft2_bins_per_pixel = 0;
      }
    } else {
      fft2_bins_per_pixel = R * wg.xpoints_per_pixel;
      fft2_pixels_per_bin = 0;
      int wp = int(G / fft2_bins_per_pixel);
      wide_pixels.store(wp);
      // Cut to whole pixels, so that the scale and the last bin agree with what is drawn.
      wg.xpoints = wg.xpoints_per_pixel * wp;
      wide_hz_per_pixel.store(float(wg.xpoints_per_pixel * bin));
      // A one-to-one zoom is stored as 1 in both fields; the layout and the zoom functions test
      // pixels_per_xpoint first.
      wg.pixels_per_xpoint = wg.xpoints_per_pixel == 1 ? 1 : 0;
    }
  } else {
    // At least one pixel per second-FFT bin. With 50 points, R = 8 and p = 1000, G is 400 and F is
    // 2: 800 pixels are used, at 16 pixels per point.
    int F = int(p / G);
    wg.pixels_per_xpoint = R * F;
    wide_pixels.store(int(G * F));
    wg.xpoints_per_pixel = 0;
    wg.xpoints = int(G * F / (int64_t(R) * F));
    wide_hz_per_pixel.store(float(bin / (double(R) * F)));
    fft2_pixels_per_bin = F;
    fft2_bins_per_pixel = 0;
  }
  fft2_first_bin = R * wg.first_xpoint;
}

// Channels outside the new limits are cleared and the AFC tracks clamped
// before the limits are published, so the mixer never sees a channel
// outside the limits it reads.
static void keep_channels_within(float lo, float hi)
{
  bool afc = genparm.enable_afc_spur_decode != 0 && afc_track != nullptr;
  for (int c = 0; c < channel_count(); c++) {
    float f = mix1_channel_freq[c].load(std::memory_order_relaxed);
    // A channel exactly on a limit is cleared as well. A frequency of -1 marks a free channel,
    // which fails this test and is simply written as free again.
    if (f > lo && f < hi) {
      if (afc)
        for (int k = 0; k < finest_stored; k++) {
          // The tracks lie one after another, finest_stored values to a channel.
          float& t = afc_track[int64_t(c) * finest_stored + k];
          if (t < lo) t = lo;
          if (t > hi) t = hi;
        }
    } else {
      mix1_channel_freq[c].store(-1.0f, std::memory_order_relaxed);
      mix1_pixel[c].store(-1, std::memory_order_relaxed);
      mix1_bin[c] = -1;
    }
  }
}

// Areas are numbered from 1 and the array from 0. The indexes given to make_graph_button are
// therefore one below the case numbers in wide_graph_drag: index 5 is area 6.
static void set_area(int area, int x1, int x2, int y1, int y2)
{
  wide_graph_buttons[area - 1] = {x1, x2, y1, y2};
}

// Copies the start of the record, which relies on wide_graph_record beginning with the fields of
// graph_window. The casts of &wg in this file rely on the same layout.
void remember_wide_graph_rect() { std::memcpy(&old_rect, &wg, sizeof old_rect); }

// Pauses the threads that read the graph's zoom and layout while they
// draw: the screen thread and the waterfall's writer (returned, or -1).
static int pause_wide_graph_readers()
{
  pause_screen_thread();
  int writer = waterfall_writer_to_pause();
  if (writer >= 0) pause_thread(writer);
  return writer;
}

// The layout, with the readers paused by pause_wide_graph_readers; it
// resumes them when done.
static void lay_out_wide_graph(int flag, int writer)
{
  int cw = adv(), L = lh();
  // old_rect is all zero until the first press or remember_wide_graph_rect, and an empty rectangle
  // is not blanked.
  if (flag == 1 && old_rect.xright > old_rect.xleft && old_rect.ybottom > old_rect.ytop)
    fill_box(old_rect.xleft, old_rect.ytop, old_rect.xright - old_rect.xleft + 1,
             old_rect.ybottom - old_rect.ytop + 1, 0);
  required_graph_width.store(6 * cw + 32);
  required_graph_height.store(3 * L + 8);
  place_graph_window(reinterpret_cast<graph_window*>(&wg));
  clear_button_rectangles(wide_graph_buttons, wide_graph_area_count);
  // The border.
  if (wg.ybottom - wg.ytop < 3 * L + 8) {
    wg.yborder = (wg.ytop + wg.ybottom) / 2;
  } else {
    if (wg.yborder < wg.ytop + L + 8) wg.yborder = wg.ytop + L + 8;
    if (wg.yborder > wg.ybottom - 2 * L) wg.yborder = wg.ybottom - 2 * L;
  }
  // The span.
  if (scale_mode == 2) apply_typed_range();
  // Zooming out with the upper end held can give a negative start: 100 + 1000 - 2000 = -900.
  if (wg.first_xpoint < 0) wg.first_xpoint = 0;
  // Six character columns are set aside, four to the left of the traces and two to the right.
  int p = wg.xright + 1 - 6 * cw - wg.xleft;
  if (p < 4) p = 4;
  if (wg.pixels_per_xpoint > 0)
    wg.xpoints = p / wg.pixels_per_xpoint;
  else {
    if (wg.xpoints_per_pixel < 1) wg.xpoints_per_pixel = 1;
    wg.xpoints = p * wg.xpoints_per_pixel;
  }
  // At least four points are shown. p is 4 or more here, so the zoom below cannot become zero.
  if (wg.xpoints <= 3) {
    wg.xpoints = 4;
    wg.xpoints_per_pixel = 0;
    wg.pixels_per_xpoint = p / 4;
  }
  // The zoom would reach past the transform, so p shrinks to the pixels the bins can fill and the
  // window becomes narrower with it.
  if (wg.xpoints > fft1_size) {
    wg.xpoints = fft1_size;
    p = wg.pixels_per_xpoint > 0 ? fft1_size * wg.pixels_per_xpoint : fft1_size / wg.xpoints_per_pixel;
  }
  // Slides the span down so that its upper end stays inside the transform; xpoints is at most
  // fft1_size by now, so the start cannot turn negative.
  if (wg.first_xpoint + wg.xpoints >= fft1_size) wg.first_xpoint = fft1_size - wg.xpoints;
  double bin = fft1_bin_width;
  if (!second_fft()) {
    if (wg.pixels_per_xpoint > 0) {
      wide_pixels.store(wg.xpoints * wg.pixels_per_xpoint);
      wide_hz_per_pixel.store(float(bin / wg.pixels_per_xpoint));
    } else {
      wide_pixels.store(wg.xpoints / wg.xpoints_per_pixel);
      wide_hz_per_pixel.store(float(bin * wg.xpoints_per_pixel));
    }
  } else {
    second_fft_span(p);
  }
  int first_px = wg.xleft + 4 * cw;
  int pixels = wide_pixels.load();
  wide_first_pixel.store(first_px);
  wide_last_pixel.store(first_px + pixels - 1);
  // The right edge follows the pixels really used, since the whole-number zoom seldom fills the
  // width exactly.
  wg.xright = first_px + pixels + 2 * cw - 1;
  // The parameter is a percentage of the width: 5 with 1000 pixels gives 51, and 0 gives the full
  // width.
  waterfall_saturate_limit = genparm.main_waterfall_saturate_limit != 0
                                 ? genparm.main_waterfall_saturate_limit * pixels / 100 + 1
                                 : pixels;
  wide_first_freq.store(float(wg.first_xpoint * bin));
  wg_first_bin = wg.first_xpoint;
  wg_last_bin = wg.first_xpoint + wg.xpoints < fft1_size - 1 ? wg.first_xpoint + wg.xpoints : fft1_size - 1;
  // Placed after the two graph limits are stored and before fft1_first_bin and fft1_last_bin are
  // read for the frequency limits.
  set_fft1_used_range();
  // Signals must lie inside the shown span and at least one bin inside the used range; the
  // narrower limit wins at both ends.
  double lo = bin * (fft1_first_bin.load() + 1), lo2 = bin * wg.first_xpoint;
  double hi = bin * (fft1_last_bin.load() - 1), hi2 = bin * wg_last_bin;
  float fmin = float(lo > lo2 ? lo : lo2), fmax = float(hi < hi2 ? hi : hi2);
  bool channels = mode_index.load() != mode_txtest && mode_index.load() != mode_radar;
  if (channels) keep_channels_within(fmin, fmax);
  signal_freq_min.store(fmin);
  signal_freq_max.store(fmax);
  double offset = rx_unit_freq_correction.load();
  // Recomputed from the bins chosen, so typed limits come back rounded to what the graph can show.
  scale_low_mhz = spectrum_base_mhz.load() + (wide_first_freq.load() + offset) * 1e-6;
  scale_high_mhz = scale_low_mhz + bin * wg.xpoints * 1e-6;
  if (wg.ybottom > screen_height - 1) wg.ybottom = screen_height - 1;
  if (wg.xright > screen_width - 1) wg.xright = screen_width - 1;

  set_screen_object(wide_graph_slot, screen_type_wide_graph, wg.xleft, wg.xright, wg.ytop, wg.ybottom);
  wide_graph_shown = 1;
  // Areas 1 to 5 are three pixel strips along the edges and the border. Their low numbers let them
  // win over buttons they overlap, because wide_graph_area_at returns the first hit.
  set_area(1, wg.xleft, wg.xright, wg.ytop, wg.ytop + 2);
  set_area(2, wg.xleft, wg.xright, wg.ybottom - 2, wg.ybottom);
  set_area(3, wg.xleft, wg.xleft + 2, wg.ytop, wg.ybottom);
  set_area(4, wg.xright - 2, wg.xright, wg.ytop, wg.ybottom);
  set_area(5, wg.xleft, wg.xright, wg.yborder - 1, wg.yborder + 1);
  draw_graph_frame(reinterpret_cast<graph_window*>(&wg), 7);

  make_wide_waterfall_memory();
  draw_wide_db_scale();

  int by = wg.ybottom - L / 2 - 2;
  make_graph_button(wg.xleft + cw, by, wide_graph_buttons, 5, 24);
  make_graph_button(wg.xleft + 3 * cw, by, wide_graph_buttons, 6, 25);
  int mid = (wg.yborder + wg.ybottom) / 2;
  make_graph_button(wg.xright - cw, mid - (L / 2 + 2), wide_graph_buttons, 7, 24);
  make_graph_button(wg.xright - cw, mid + (L / 2 + 2), wide_graph_buttons, 8, 25);
  make_graph_button(wg.xright - cw, by, wide_graph_buttons, 13, '0' + wg.avg1num);
  if (scale_mode != 0) {
    int x1 = wg.xleft + 2, x2 = wg.xright - 2, y1 = wg.ytop + 2, y2 = wg.ytop + 2 + L;
    int a21_end = x1 + 15 * cw, a22_start = x2 - 15 * cw;
    // In a narrow window the two boxes would meet or cross. They are then split around the middle,
    // which leaves 15 pixels, m - 7 to m + 7, for area 20.
    if (a22_start - a21_end < 17) {
      int m = (wg.xleft + wg.xright) / 2;
      a21_end = m - 8;
      a22_start = m + 8;
    }
    set_area(21, x1, a21_end, y1, y2);
    set_area(22, a22_start, x2, y1, y2);
    set_area(20, a21_end + 1, a22_start - 1, y1, y2);
  } else {
    int y = wg.ytop + L / 2 + 3;
    make_graph_button(wg.xleft + cw, y, wide_graph_buttons, 9, 26);
    make_graph_button(wg.xleft + 3 * cw, y, wide_graph_buttons, 10, 27);
    make_graph_button(wg.xright - 3 * cw, y, wide_graph_buttons, 11, 26);
    make_graph_button(wg.xright - cw, y, wide_graph_buttons, 12, 27);
    // Indexes 10 and 11 are the inner buttons of the left and right pairs. Area 20 fills the gap
    // between them, so both must have been made before this.
    const button_rect& b11 = wide_graph_buttons[10];
    const button_rect& b12 = wide_graph_buttons[11];
    set_area(20, b11.x2 + 1, b12.x1 - 1, b11.y1, b11.y2);
  }
  if (genparm.enable_afc_spur_decode == 2) {
    // The colour shows whether the inhibit is on, and the common text colour is put back
    // afterwards.
    set_text_color(wg.spur_inhibit ? 3 : 14);
    make_graph_button(wg.xright - cw, wg.ytop + 3 * L + 3, wide_graph_buttons, 18, 'c');
    set_text_color(7);
  }
  // The spur search counts in second-FFT bins when that FFT runs, hence the ratio.
  int r = second_fft() && fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
  spur_search_first_bin = wg_first_bin * r;
  spur_search_last_bin = wg_last_bin * r;
  int h45 = cw * 9 / 2, h55 = cw * 11 / 2;
  set_area(15, wg.xleft + 2, wg.xleft + 2 + h45, wg.yborder + 2, wg.yborder + L + 2);
  set_area(16, wg.xleft + 2, wg.xleft + 2 + h45, wg.yborder - L - 2, wg.yborder - 2);
  set_area(17, wg.xright - 2 - h55, wg.xright - 2, wg.yborder - L - 2, wg.yborder - 2);
  set_area(18, wg.xright - 2 - h45, wg.xright - 2, wg.yborder - 2 * L - 4, wg.yborder - L - 4);

  wide_graph_scaling();
  // Saved after all corrections, so the next start loads a span and place that already fit.
  save_graph_parameters(graph_wg);
  set_waterfall_scale();

  if (channels)
    for (int c = 0; c < channel_count(); c++) {
      // -1 means no marker is on the screen, as the frame has just been drawn anew. The pixel of a
      // channel in use must be found again because the mapping changed.
      wide_marker_drawn[c] = -1;
      if (mix1_channel_freq[c].load(std::memory_order_relaxed) >= 0) mix1_channel_pixel(c);
    }
  for (int i = 0; i < net_marker_count; i++) net_marker_drawn[i] = -1;
  wide_stamp_counter = 0;
  narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
  if (mode_index.load() == mode_txtest) txtest_setup();
  // The release order lets a thread that reads the new count with acquire also see the layout
  // written before it.
  wide_graph_layouts.fetch_add(1, std::memory_order_release);
  // The reverse of the order in which they were paused. The redraw requests follow, and the
  // semaphore comes last so that the screen thread finds them all.
  if (writer >= 0) resume_thread(writer);
  resume_thread(THREAD_SCRE);
  request(redraw_wide_waterfall_restart);
  request(redraw_wide_graph_info);
  request(redraw_wide_scale);
  post_semaphore(SEM_SCREEN);
}

// Pause and layout in one step. A caller that changes zoom or level fields first must pause before
// the change and use the two parts separately, as wide_graph_drag does.
void make_wide_graph(int flag) { lay_out_wide_graph(flag, pause_wide_graph_readers()); }

// ---- zoom -------------------------------------------------------------------------------

void wide_zoom_out()
{
  int pixels = wide_pixels.load();
  if (pixels < 128) return;
  if (wg.pixels_per_xpoint != 0) {
    wg.pixels_per_xpoint /= 2;
    if (wg.pixels_per_xpoint > 0) {
      wg.xpoints = pixels / wg.pixels_per_xpoint;
    } else {
      wg.pixels_per_xpoint = 0;
      wg.xpoints_per_pixel = 2;
      wg.xpoints = 2 * pixels;
    }
  } else {
    if (second_fft())
      wg.xpoints_per_pixel *= 2;
    else
      wg.xpoints_per_pixel++;
    wg.xpoints = wg.xpoints_per_pixel * pixels;
  }
}

// The opposite direction: points per pixel fall by one until a single point is left, and from
// there the pixels per point double. At 1000 pixels, 3 points per pixel go to 2000 points and then
// to 1000.
void wide_zoom_in()
{
  int pixels = wide_pixels.load();
  if (wg.pixels_per_xpoint != 0) {
    wg.pixels_per_xpoint *= 2;
    wg.xpoints = pixels / wg.pixels_per_xpoint;
  } else {
    wg.xpoints_per_pixel--;
    wg.xpoints = wg.xpoints_per_pixel * pixels;
    if (wg.xpoints_per_pixel <= 1) {
      wg.xpoints_per_pixel = 0;
      wg.pixels_per_xpoint = 1;
      wg.xpoints = pixels;
    }
  }
}

// ---- mouse ------------------------------------------------------------------------------

int wide_graph_area_at(int x, int y)
{
  for (int a = 1; a <= wide_graph_area_count; a++) {
    const button_rect& r = wide_graph_buttons[a - 1];
    if (r.x1 < 0) continue;
    if (a == 19 && genparm.enable_afc_spur_decode != 2) continue;
    // The boxes take input just while they are shown for typing.
    if ((a == 21 || a == 22) && scale_mode != 1) continue;
    if (x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2) return a;
  }
  return 0;
}

void wide_graph_press()
{
  int x = mouse_x.load(), y = mouse_y.load();
  int a = wide_graph_area_at(x, y);
  if (a != 0) {
    // The rectangle as it was before the drag, which the layout at release will blank.
    std::memcpy(&old_rect, &wg, sizeof old_rect);
    pressed_area = a;
    drag_last_x = x;
    drag_last_y = y;
    mouse_callback = wide_graph_drag;
    current_mouse_area.store(a, std::memory_order_relaxed);
    return;
  }
  // These modes have no signal to select, so a press in the open graph gets the default callback.
  int m = mode_index.load();
  if (m == mode_txtest || m == mode_radar) {
    mouse_callback = default_mouse_callback;
    current_mouse_area.store(1, std::memory_order_relaxed);
    return;
  }
  pressed_area = 0;
  mouse_callback = select_signal_at_mouse;
  current_mouse_area.store(wide_graph_area_count + 1, std::memory_order_relaxed);
}

static void end_press()
{
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
}

// Moves the dragged edge within its limit.
static void drag_edge(int x, int y)
{
  int cw = adv(), L = lh();
  switch (pressed_area) {
    case 1: wg.ytop = y < wg.yborder - L - 8 ? y : wg.yborder - L - 8; break;
    case 2: wg.ybottom = y > wg.yborder + 2 * L ? y : wg.yborder + 2 * L; break;
    case 3: wg.xleft = x < wg.xright - 6 * cw - 32 ? x : wg.xright - 6 * cw - 32; break;
    case 4: wg.xright = x > wg.xleft + 6 * cw + 32 ? x : wg.xleft + 6 * cw + 32; break;
    case 5: {
      int lo = wg.ytop + L + 8, hi = wg.ybottom - 2 * L;
      wg.yborder = y < lo ? lo : (y > hi ? hi : y);
      break;
    }
  }
  if (wg.ytop < 0) wg.ytop = 0;
  if (wg.xleft < 0) wg.xleft = 0;
  if (wg.ybottom > screen_height - 1) wg.ybottom = screen_height - 1;
  if (wg.xright > screen_width - 1) wg.xright = screen_width - 1;
  // old_rect grows to cover every position the frame has had, so that the layout at release blanks
  // all traces of the drag.
  if (wg.ytop < old_rect.ytop) old_rect.ytop = wg.ytop;
  if (wg.ybottom > old_rect.ybottom) old_rect.ybottom = wg.ybottom;
  if (wg.xleft < old_rect.xleft) old_rect.xleft = wg.xleft;
  if (wg.xright > old_rect.xright) old_rect.xright = wg.xright;
}

static void open_entry(int area, int kind, int chars, void (*done)())
{
  open_numeric_entry_in(&wide_graph_buttons[area - 1], kind, chars, done);
}

// Called while the button is down and once more at its release, which is state 2. During the drag
// just the frame moves, with the screen thread paused so that its drawing does not mix with it;
// the rest happens at release.
void wide_graph_drag()
{
  int x = mouse_x.load(), y = mouse_y.load();
  if (left_button_state.load() != 2) {
    if (pressed_area >= 1 && pressed_area <= 5 && (x != drag_last_x || y != drag_last_y)) {
      pause_screen_thread();
      draw_frame(reinterpret_cast<graph_window*>(&wg), 0);
      drag_edge(x, y);
      draw_frame(reinterpret_cast<graph_window*>(&wg), 15);
      resume_thread(THREAD_SCRE);
      drag_last_x = x;
      drag_last_y = y;
    }
    return;
  }
  switch (pressed_area) {
    case 15: open_entry(15, numeric_entry_integer, 4, enter_spek_avgnum); return;
    case 16: open_entry(16, numeric_entry_integer, 4, enter_waterfall_avgnum); return;
    case 17: open_entry(17, numeric_entry_float, 5, enter_wat_zero); return;
    case 18: open_entry(18, numeric_entry_float, 4, enter_wat_gain); return;
    case 21:
    case 22: {
      const button_rect& r = wide_graph_buttons[pressed_area - 1];
      // The box width in characters less one, and at least one character in a narrow box.
      int chars = (r.x2 - r.x1) / adv() - 1;
      if (chars < 1) chars = 1;
      open_entry(pressed_area, numeric_entry_float, chars,
                 pressed_area == 21 ? enter_scale_low : enter_scale_high);
      return;
    }
    case 19:
      wg.spur_inhibit ^= 1;
      wg_spur_inhibit.store(wg.spur_inhibit, std::memory_order_relaxed);
      // The clearing is requested when the inhibit is turned on, not when it is turned off.
      if (wg.spur_inhibit) spur_clear_requests.fetch_add(1, std::memory_order_relaxed);
      save_graph_parameters(graph_wg);
      request(redraw_whole_wide_waterfall);
      end_press();
      return;
  }
  // The screen thread and the waterfall's writer draw from the zoom and
  // level fields: they change with those paused, and the layout follows
  // within the same pause.
  int writer = pause_wide_graph_readers();
  int old_xpoints = wg.xpoints;
  switch (pressed_area) {
    // The steps are powers of yrange, so they are fixed fractions of a logarithmic scale. From
    // 10000 the range goes to about 1585 or 52500, and yzero is multiplied by about 0.16 or 5.2.
    // Up and down are not exact opposites.
    case 6: wg.yrange = float(std::pow(double(wg.yrange), 0.8)); break;
    case 7: wg.yrange = float(std::pow(double(wg.yrange), 1.18)); break;
    case 8: wg.yzero = float(wg.yzero * std::pow(double(wg.yrange), -0.2)); break;
    case 9: wg.yzero = float(wg.yzero * std::pow(double(wg.yrange), 0.18)); break;
    case 10:
      wide_zoom_out();
      // Keeps the upper end in place: a start of 1000 with 500 points becomes 500 with 1000
      // points, and both end at 1500. Areas 12 and 13 leave the start alone and so hold the lower
      // end.
      wg.first_xpoint += old_xpoints - wg.xpoints;
      break;
    case 11:
      wide_zoom_in();
      wg.first_xpoint += old_xpoints - wg.xpoints;
      break;
    case 12: wide_zoom_in(); break;
    case 13: wide_zoom_out(); break;
    case 14:
      wg.avg1num = wg.avg1num >= 5 ? 1 : wg.avg1num + 1;
      limit_wide_averaging();
      request(redraw_wide_graph_info);
      break;
    case 20: scale_mode++; break;
  }
  limit_wide_levels();
  end_press();
  // Areas 1 to 5 match no case above and arrive here directly, so the end of a drag is simply a
  // layout at the new edges.
  lay_out_wide_graph(1, writer);
}

// Turns the mouse column into a frequency inside the signal limits and frees the channels from n
// on that lie within 3 pixels of it. Called with n = 0 it returns a large negative number when it
// freed something, which tells the caller that the click removed a channel. With n = 1 channel 0
// is left for the caller to overwrite.
float mouse_frequency(int n)
{
  int x = mouse_x.load();
  int first = wide_first_pixel.load(), last = wide_last_pixel.load();
  if (x < first) x = first;
  if (x > last) x = last;
  float hz = wide_hz_per_pixel.load();
  float f = wide_first_freq.load() + hz * (x - first);
  float lo = signal_freq_min.load(), hi = signal_freq_max.load();
  if (f < lo) f = lo;
  if (f > hi) f = hi;
  bool cleared = false;
  for (int c = n; c < channel_count(); c++) {
    float g = mix1_channel_freq[c].load(std::memory_order_relaxed);
    if (g >= 0 && std::fabs(g - f) <= 3 * hz) {
      mix1_channel_freq[c].store(-1.0f, std::memory_order_relaxed);
      mix1_pixel[c].store(-1, std::memory_order_relaxed);
      mix1_bin[c] = -1;
      cleared = true;
    }
  }
  if (n == 0 && cleared) return -3e38f;
  return f;
}

void mix1_channel_pixel(int n)
{
  float f = mix1_channel_freq[n].load(std::memory_order_relaxed);
  float first = wide_first_freq.load();
  // The second test catches a free channel, whose frequency is -1, even if the graph starts below
  // zero.
  if (f < first || f < 0) {
    mix1_pixel[n].store(-1, std::memory_order_relaxed);
    return;
  }
  // Rounds to the nearest column: with first pixel 32, first frequency 5000 and 10 Hz per pixel,
  // 5026 gives 35.1 and so column 35.
  double x = wide_first_pixel.load() + 0.5 + (f - first) / wide_hz_per_pixel.load();
  int last = wide_last_pixel.load();
  mix1_pixel[n].store(x < last ? int(x) : last, std::memory_order_relaxed);
}

void set_mix1_channel(int n, float f)
{
  mix1_channel_freq[n].store(f, std::memory_order_relaxed);
  mix1_bin[n] = -1;
  // Reads the frequency back from the array, so it must come after the store.
  mix1_channel_pixel(n);
}

// Channel 0 follows the mouse while the button is held. The restart of the narrowband stages waits
// for the release, so a drag causes one restart.
void select_signal_at_mouse()
{
  mix1_pixel[0].store(-1, std::memory_order_relaxed);
  set_mix1_channel(0, mouse_frequency(1));
  request(redraw_signal_frequency);
  if (second_fft()) request(redraw_hires_scale);
  if (genparm.enable_afc_spur_decode == 0) request(redraw_baseband_scale);
  if (left_button_state.load() == 2) {
    request(redraw_baseband_scale);
    narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
    end_press();
  }
}

// Right button. Its action runs once per press, at the release, from the
// position latched then: below the top row it adds a channel (or removes
// the one hit), in the top row it shifts the typed range to the click.
void wide_graph_right_button()
{
  if (right_button_state.load() != 2) return;
  right_button_state.store(0, std::memory_order_relaxed);
  mouse_window_type.store(-1, std::memory_order_release);
  int m = mode_index.load();
  if (m == mode_txtest || m == mode_radar) return;
  int y = mouse_y.load();
  // Area 20 lies in the top row in both of its forms, so its lower edge separates the two actions.
  if (y > wide_graph_buttons[19].y2) {
    float f = mouse_frequency(0);
    if (f >= 0) {
      // Takes the first free channel after channel 0; when all are in use the click adds nothing.
      for (int c = 1; c < channel_count(); c++)
        if (mix1_channel_freq[c].load(std::memory_order_relaxed) < 0) {
          set_mix1_channel(c, f);
          break;
        }
    } else {
      request(redraw_signal_frequency);
      narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
      net_report_frequency(THREAD_WDSP);
    }
    return;
  }
  // The distance from the middle of the graph in MHz: 100 pixels to the right at 10 Hz per pixel
  // move the range up by 0.001.
  double shift = (mouse_x.load() - (wide_first_pixel.load() + wide_last_pixel.load()) / 2) *
                 double(wide_hz_per_pixel.load()) * 1e-6;
  double base = spectrum_base_mhz.load() + rx_unit_freq_correction.load() * 1e-6;
  double top = base + fft1_bin_width * (fft1_size - 1) * 1e-6;
  scale_low_mhz += shift;
  scale_high_mhz += shift;
  // At either end of the spectrum both limits are moved together, which keeps the width of the
  // range.
  if (scale_low_mhz < base) {
    scale_high_mhz += base - scale_low_mhz;
    scale_low_mhz = base;
  }
  if (scale_high_mhz > top) {
    scale_low_mhz -= scale_high_mhz - top;
    scale_high_mhz = top;
  }
  std::memcpy(&old_rect, &wg, sizeof old_rect);
  // Makes the layout below take its span from the two limits just shifted.
  scale_mode = 2;
  make_wide_graph(1);
  request(redraw_whole_wide_waterfall);
}

int wide_graph_help_number(int area, int second)
{
  // Pages 323 and 324 are the sound-card set-up's, so the typed range's
  // switch and its lower end have pages of their own.
  static const int help[wide_graph_area_count][2] = {
      {100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100}, {3, 3},    {4, 4},   {5, 5},
      {6, 6},     {7, 7},     {8, 8},     {9, 9},     {10, 10},   {11, 12},  {58, 59}, {60, 61},
      {64, 65},   {66, 67},   {316, 316}, {328, 328}, {329, 329}, {325, 325}};
  // Outside the areas the page is 2. The two entries of a pair differ where the second FFT has a
  // page of its own.
  if (area < 1 || area > wide_graph_area_count) return 2;
  return help[area - 1][second ? 1 : 0];
}

void wide_graph_help()
{
  show_help_text(wide_graph_help_number(wide_graph_area_at(mouse_x.load(), mouse_y.load()), second_fft()));
}

// Does nothing without a selected signal, while ag.mode is set, or when the AFC is enabled in a CW
// mode. A step that would reach or cross a signal limit is refused, not shortened.
void step_signal_frequency(int direction)
{
  if (mix1_channel_freq[0].load(std::memory_order_relaxed) < 0) return;
  if (ag.mode != 0) return;
  if (genparm.enable_afc_spur_decode != 0 && cw_mode(mode_index.load())) return;
  double bin = second_fft() && fft2_fft1_ratio > 0 ? fft1_bin_width / fft2_fft1_ratio : fft1_bin_width;
  // The wheel setting is a power of two in units of 1/32 bin: a setting of 3 with 16 Hz bins gives
  // 8 * 16 / 32 = 4 Hz.
  double s = std::ldexp(1.0, bg.mouse_wheel_step) * bin / 32 * direction;
  float f = mix1_channel_freq[0].load(std::memory_order_relaxed);
  double g = f + s;
  if (!(g > signal_freq_min.load() && g < signal_freq_max.load())) return;
  // Mode 0 moves the signal, mode 2 the BFO, and mode 1 both by the same amount in opposite
  // directions.
  switch (bg.arrow_mode) {
    case 0:
    case 1:
      mix1_channel_freq[0].store(float(g), std::memory_order_relaxed);
      mix1_channel_pixel(0);
      request(redraw_hardware_frequency);
      if (bg.arrow_mode == 0) break;
      [[fallthrough]];
    case 2:
      erase_bfo_markers();
      // The keys (command thread) and the wheel (window thread) both step
      // it while other threads set the BFO from it.
      std::atomic_ref<float>(bg.bfo_freq).fetch_sub(float(s), std::memory_order_relaxed);
      set_bfo();
      break;
    default: break;
  }
}

// ---- entries ------------------------------------------------------------------------------

void enter_spek_avgnum()
{
  wg.spek_avgnum = numeric_entry_box.integer_result;
  limit_wide_averaging();
  // The limiting may have changed the number of rows, so the sums are formed again before the
  // scaling that depends on it.
  sum_fft1_power_rows(wg_first_bin, wg_last_bin);
  wide_graph_scaling();
  request(redraw_wide_graph_info);
  save_graph_parameters(graph_wg);
}

void enter_waterfall_avgnum()
{
  int v = numeric_entry_box.integer_result;
  wg.waterfall_avgnum = v < 1 ? 1 : v;
  limit_wide_averaging();
  wide_graph_scaling();
  request(redraw_wide_graph_info);
  save_graph_parameters(graph_wg);
}

void enter_wat_zero()
{
  float v = numeric_entry_box.float_result;
  // A value that is not finite leaves the old one in place.
  if (std::isfinite(v)) wg.wat_db_zero = v;
  request(redraw_whole_wide_waterfall);
  save_graph_parameters(graph_wg);
}

void enter_wat_gain()
{
  float v = numeric_entry_box.float_result;
  wg.wat_db_gain = std::isfinite(v) && v > 0.01f ? v : 0.01f;
  request(redraw_whole_wide_waterfall);
  save_graph_parameters(graph_wg);
}

// Anything that is not finite counts as too low and gives the lower limit.
static double clamp_typed(double v, double lo, double hi)
{
  if (!std::isfinite(v) || v < lo) return lo;
  return v > hi ? hi : v;
}

void enter_scale_low()
{
  double L = spectrum_base_mhz.load() + rx_unit_freq_correction.load() * 1e-6;
  // The upper limit leaves room for the four bins a span needs at least.
  scale_low_mhz = clamp_typed(numeric_entry_box.float_result, L, L + fft1_bin_width * (fft1_size - 4) * 1e-6);
  request(redraw_whole_wide_waterfall);
  save_graph_parameters(graph_wg);
}

void enter_scale_high()
{
  // L already lies four bins above the base, so adding fft1_size - 4 bins ends exactly fft1_size
  // bins above it.
  double L = spectrum_base_mhz.load() + rx_unit_freq_correction.load() * 1e-6 + 4 * fft1_bin_width * 1e-6;
  scale_high_mhz =
      clamp_typed(numeric_entry_box.float_result, L, L + fft1_bin_width * (fft1_size - 4) * 1e-6);
  request(redraw_whole_wide_waterfall);
  save_graph_parameters(graph_wg);
}

// ---- one-line alarms ------------------------------------------------------------------------

void wide_graph_message(const char* text, int line)
{
  if (line < 0 || line >= wide_graph_message_lines) return;
  // Several threads write messages: each draws its own copy.
  char own[wide_graph_message_size];
  snprintf(own, sizeof own, "%s", text);
  // Blanks first over an older message the new one may not cover.
  char blank[wide_graph_message_size];
  // The older text must be read before the new one is published over it, as its length decides how
  // much to blank.
  read_published_text(blank, wide_graph_message_text[line], sizeof blank);
  size_t old_length = strlen(blank);
  publish_text(wide_graph_message_text[line], own, sizeof own);
  if (!wide_graph_shown || text_grid.line_height <= 0 || text_grid.advance <= 0) return;
  int row = wg.ybottom / text_grid.line_height - 2 - line;
  int least = wg.xleft / text_grid.advance + 1;
  // Leaves four character cells at the right, but does not start left of the graph. With xright
  // 799, 8 pixel characters and 20 characters of text, the column is 99 - 4 - 20 = 75.
  auto column_of = [&](int len) { return std::max(least, wg.xright / text_grid.advance - 4 - len); };
  int len = int(std::strlen(own));
  if (int(old_length) > len) {
    std::memset(blank, ' ', old_length);
    blank[old_length] = 0;
    show_text_at_cell_in_colour(column_of(int(old_length)), row, blank, 15);
  }
  // Its own colour: the text colour the other threads draw with stays.
  show_text_at_cell_in_colour(column_of(len), row, own, 15);
}

// Returns 1 with the current mapping, or 0 with an empty axis whose step is 1.0, so that a caller
// dividing by it does not divide by zero.
int wide_graph_frequency_axis(wide_graph_axis* axis)
{
  if (!wide_graph_shown) {
    *axis = wide_graph_axis{0, 0, 0.0, 1.0};
    return 0;
  }
  *axis = wide_graph_axis{wide_first_pixel.load(), wide_last_pixel.load(), double(wide_first_freq.load()),
                          double(wide_hz_per_pixel.load())};
  return 1;
}

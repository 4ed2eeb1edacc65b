// The baseband graph: its layout and mouse areas, the level grid, the
// buttons and entries that change the filter, the output and the
// detector, and the routine that makes the requested output settings the
// running ones. A change takes effect at the next narrowband restart,
// which lays the graph out again.
#include "graphs/baseband_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/relaxed.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph_draw.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

// First and last row of the spectrum area. make_baseband_graph derives them from bg.yborder and
// bg.ybottom, and the level grid, gain bar and marker presses all measure from them, so they hold
// only for the latest layout.
int bg_graph_top, bg_graph_bottom;
float power_scale = 1;
// Rows that cut the spectrum area into fifths. A press looks for the flat marker in the top fifth,
// the curved marker in the next, and the three BFO markers in the remaining ones.
int bg_bands[4];
int bg_x_first, bg_x_last;
int wf_top, wf_restart_row;
int wf_stamp_count;
int output_marker_x;
// Row of the gain bar's top; -1 after a new layout, when no earlier bar is on the picture.
int gain_bar_y = -1;
int bg_shown;
// Negative until a screen object slot is assigned; a layout made before that skips registering its
// rectangle.
int bg_slot = -1;
button_rect freq_readout_area = {-1, -1, -1, -1};
float wf_colour_gain = 0.1f, wf_colour_zero = 200;
std::atomic<int> bg_layouts{0};
// What the buttons ask for. The values may be out of range until apply_baseband_settings has
// corrected them in place and copied them to the running settings.
requested_output_settings requested_output = {2, 1, 0, 0, 0, 0, 0};
// What the pressed marker drag moves: 1 to 3 a BFO marker, 4 the flat marker, 5 the curved marker,
// 6 the gain bar, 0 nothing.
int bg_drag_state;
// Index from 1 into notch_pos and notch_width; 0 means that no notch is selected.
int notch_selected;

// The rectangle drawn last, blanked by the next layout with erase 1.
static graph_window old_rect;
// Stays 0 until a layout has run to its end, so the first one blanks nothing.
static int old_rect_valid;
// Pointer position handled last, so that a held edge is redrawn only when the pointer has moved.
static int drag_last_x, drag_last_y;

// The fallbacks for this and the line height keep the layout arithmetic, which divides by both,
// off zero while no font size is set.
static int adv() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
static int rf_channels() { return rf_floats > 2 ? 2 : 1; }
static bool fm_mode() { return mode_index.load(std::memory_order_relaxed) == mode_fm; }
static bool am_mode() { return mode_index.load(std::memory_order_relaxed) == mode_am; }
static bool bfo_on() { return bfo_mode.load(std::memory_order_relaxed) != 0; }
static bool morse_on() { return genparm.enable_morse_decoding != 0; }
// The add is relaxed and wakes no thread; make_baseband_graph posts SEM_SCREEN itself once its
// requests are in.
static void request(int item) { screen_request[item].fetch_add(1, std::memory_order_relaxed); }
// Areas are numbered from 1 but stored from 0. make_graph_button takes the stored index, so the
// button it makes with index 4 is area 5 in the press and release code.
static button_rect& area(int a) { return baseband_graph_buttons[a - 1]; }
// This depends on bg beginning with the same fields, in the same order, as graph_window.
static graph_window* bg_window() { return reinterpret_cast<graph_window*>(&bg); }

// ---- output settings ------------------------------------------------------------

static int default_output_channels() { return (genparm.default_output_mode & 2) ? 2 : 1; }

// Corrects the requested settings, compares them with the running ones, then stores them. The
// comparisons have to come before the stores, since each difference sets mix2.size to -1.
void apply_baseband_settings()
{
  restart_output_for_baseband();
  requested_output_settings& r = requested_output;
  if (!bfo_on()) r.delay = 0;
  // The button asks for the running value plus one, so a request of 4 becomes 0 here and the
  // button cycles through 0 to 3. The coherent mode wraps the same way.
  if (r.fm > 3 || r.fm < 0) r.fm = 0;
  if (r.fm != bg.fm_mode) mix2.size = -1;
  if (r.agc > 2 || r.agc < 0) r.agc = 0;
  // AGC value 2 is kept only in AM with the running coherent mode at 2. Elsewhere the mask turns 2
  // into 0 and leaves 0 and 1 alone, so the button just switches on and off.
  if (!(am_mode() && coherent_mode == 2)) r.agc &= 1;
  if (morse_on()) r.agc = 0;
  if (r.agc != bg.agc_flag) mix2.size = -1;
  if (r.bytes > ui.rx_max_da_bytes || r.bytes < ui.rx_min_da_bytes) r.bytes = ui.rx_min_da_bytes;
  // A second check, because the device limits used above may themselves lie outside the 1 or 2
  // bytes that the output values are made for.
  if (r.bytes < 1 || r.bytes > 2) r.bytes = 2;
  if (r.bytes != output_bytes) mix2.size = -1;
  const int old_det = det_channels, old_coh = coherent_mode, old_xy = xy_output, old_delay = delayed_output;
  // Worked out in locals: the screen thread shows the settings while
  // Ndsp's restart sets them.
  int det = 1;
  int coh = r.coherent > 3 || r.coherent < 0 ? 0 : r.coherent;
  // FM allows coherent modes 0 to 2 only.
  if (fm_mode() && coh > 2) coh = 0;
  if (coh == 0) r.channels = default_output_channels();
  int xy = r.xy != 0;
  int delay = fm_mode() ? 0 : r.delay != 0;
  const int M = ui.rx_max_da_channels, L = ui.rx_min_da_channels;
  // For a setting that needs two channels: with a device maximum of one the setting is switched
  // off through the reference, otherwise both the detector and the output are raised to two. A
  // setting that is already 0 changes nothing.
  auto needs_two = [&](int& setting) {
    if (setting == 0) return;
    if (M <= 1) {
      setting = 0;
    } else {
      det = 2;
      r.channels = 2;
    }
  };
  if (coh == 1 || coh == 2) needs_two(coh);
  needs_two(delay);
  needs_two(xy);
  // The order of the limits matters. An out-of-range count falls to the device minimum, is raised
  // to what the detector needs, then is held within the device limits and finally within 1 to 2.
  // With limits 1 and 2 and one detector channel, a request of 3 gives 1.
  int K = r.channels;
  if (K > M || K < L) K = L;
  K = std::max(K, det);
  K = std::min(K, M);
  K = std::max(K, L);
  K = std::clamp(K, 1, 2);
  if (K != output_channels) mix2.size = -1;
  // The detector never gets more channels than the output carries.
  det = std::min(det, K);
  if (det != old_det || coh != old_coh || xy != old_xy || delay != old_delay) mix2.size = -1;
  // Each value is stored on its own with relaxed order, so a reader in another thread can briefly
  // see a mixture of new and old settings.
  store_relaxed(&bg.fm_mode, r.fm);
  store_relaxed(&bg.agc_flag, r.agc);
  store_relaxed(&output_bytes, r.bytes);
  store_relaxed(&output_channels, K);
  store_relaxed(&det_channels, det);
  store_relaxed(&coherent_mode, coh);
  store_relaxed(&xy_output, xy);
  store_relaxed(&delayed_output, delay);
  // -1 is chosen only for one detector channel on two output channels, with no delay or X+Y and a
  // device that could also run with one. All other cases give 1, so test the sign and not for
  // zero.
  mono_on_two_channels = det == 1 && K == 2 && !delay && !xy && L == 1 ? -1 : 1;
}

// ---- level factors --------------------------------------------------------------

void set_baseband_level_factors()
{
  // Y is the level scale of the stages before the baseband. Without the second FFT it depends on
  // the RF channel count alone: 1.5 for one channel, 6 for two.
  double Y;
  const int rf = rf_channels();
  if (genparm.enable_second_fft) {
    // The max guards against division by zero before the FFT size is known. The power of two puts
    // the configured attenuation back into the scale.
    double A = std::ldexp(1.0, genparm.first_backward_fft_att_n) * 0.4 / std::max(1, fft2_size);
    if (fft2_mmx) A *= std::ldexp(1.0, genparm.second_forward_fft_att_n) * 1.4;
    Y = A * A * std::ldexp(1.0, genparm.first_mixer_bandwidth_reduction);
  } else {
    Y = 1.5 * rf * rf;
  }
  const int N = std::max(1, fft3_size);
  double E = (1 / (genparm.first_fft_window + 0.5) + 1) / std::max(1, fft1_size) * Y / N;
  double power = 10 * E / N;
  // The coherent graph's level lines and the S-meter's levels are this
  // power scale times the baseband power.
  power_scale = float(power);
  smeter_scale = float(power);
  // The waterfall scale is divided by the number of averages, so a new average count must run this
  // function again, as waterfall_avgnum_entered does.
  bbwf_scale = float(power * 20 / std::max(1, int(bg.waterfall_avgnum)));
  // The zero level is divided by squared below, so a zero or negative one is replaced by 1.
  double z = bg.yzero > 0 ? double(bg.yzero) : 1.0;
  bg.yfac_pwr = float(E / (z * z));
  // Pixels per factor of ten in power, so bg.db_per_pixel has to be current. The layout sets it
  // just before, in draw_level_grid or, when nothing can be drawn, directly.
  bg.yfac_log = bg.db_per_pixel != 0 ? float(10 / double(bg.db_per_pixel)) : 1.0f;
}

// ---- layout ----------------------------------------------------------------------

static void set_area(int a, int x1, int x2, int y1, int y2) { area(a) = {x1, x2, y1, y2}; }

// The level grid and its labels; every other row keeps colour 0.
static void draw_level_grid()
{
  const int cw = adv(), L = lh();
  const int rows = bg_graph_bottom - bg_graph_top + 1;
  std::memset(fft3_grid_colour, 0, size_t(screen_height) + 16);
  // bg.yrange is an amplitude ratio, hence the factor 20. A range of 1000 over 200 rows gives 60 /
  // 200 = 0.3 dB per row.
  double dpp = 20 * std::log10(double(bg.yrange)) / rows;
  // The step starts at 1.3 text lines expressed in dB, so that labels do not overlap: 0.3 dB per
  // row and 12-pixel lines give 4.68 dB before adjust_scale_step changes it.
  double S = dpp * 1.3 * L;
  adjust_scale_step(&S);
  // Labels are whole numbers, so steps below 1 dB would repeat them. The negated comparisons also
  // catch NaN. The fallback puts 1 dB on two text lines and recomputes bg.yrange to match, so
  // range and grid agree.
  if (!(S >= 1) || !(dpp > 0) || !std::isfinite(dpp)) {
    S = 1;
    dpp = 0.5 / L;
    bg.yrange = float(std::pow(10.0, rows * dpp * 0.05));
  }
  bg.db_per_pixel = float(dpp);
  // Z is the level of the bottom row in dB. The grid starts at a nearby multiple of the step: with
  // Z = 23 and S = 5, k is 5 and the first line is 25 dB, which at 0.25 dB per row lies 8 rows
  // above the bottom.
  double Z = 20 * std::log10(double(bg.yzero));
  if (!std::isfinite(Z)) Z = 0;
  double k = std::trunc((Z + S / 2) / S);
  double V = S * k;
  double y = (Z - V) / dpp + bg_graph_bottom;
  // The counter bounds the loop even if the row step is too small to move y.
  for (int guard = 0; guard < 10000 && bg_graph_top < y; guard++) {
    // The first line can lie at or below the bottom row, so the label is drawn only where half a
    // text line fits above it. The line itself has a looser test, so it can appear unlabelled.
    if (bg_graph_bottom > y + L / 2 + 1) {
      char text[16];
      double v = std::clamp(V, -1e6, 1e6);
      snprintf(text, sizeof text, "%3d", int(v));
      draw_text(bg.xleft + cw / 2, int(y) - L / 2 + 2, text);
    }
    if (bg_graph_bottom > y + 1 && y >= 0 && y < screen_height) {
      // The row's colour is stored besides being drawn, so the grid can be restored where a trace
      // has been erased.
      fft3_grid_colour[int(y)] = 2;
      draw_hline(bg_x_first, int(y), bg_x_last, 2);
    }
    y -= S / dpp;
    V += S;
  }
}

// Status-row boxes 20, 16, 17, 22, 18, 23, 21 from left to right.
static void place_status_row()
{
  const int cw = adv(), L = lh();
  const int P = bg.ybottom - 5 * L / 2 - 1;
  struct box {
    int a, width;
    bool present;
  };
  // The order here is the order on the screen. A box that is not present takes no width, so those
  // after it close up to the left.
  const box boxes[] = {{20, 5 * cw / 2, true},         {16, 7 * cw / 2, bfo_on()}, {17, 9 * cw / 2, true},
                       {22, 15 * cw / 2, true},        {18, 7 * cw / 2, bfo_on()}, {23, 7 * cw / 2, bfo_on()},
                       {21, 7 * cw / 2, rf_floats > 2}};
  int x = bg.xleft + 3 * cw / 2 + 4;
  for (const box& b : boxes) {
    if (!b.present) continue;
    set_area(b.a, x, x + b.width, P, P + L + 1);
    x += b.width + 2;
  }
  // With one RF channel the box lies to the right of the last screen column, where the pointer
  // cannot reach it.
  if (rf_floats <= 2) set_area(21, screen_width + 1, screen_width + 1 + 7 * cw / 2, P, P + L + 1);
}

// Info-row boxes and the frequency read-out between them.
static void place_info_row()
{
  const int cw = adv(), L = lh();
  const int y1 = bg.yborder + 2, y2 = bg.yborder + L + 2;
  set_area(24, bg.xleft + 2, bg.xleft + 2 + 9 * cw / 2, y1, y2);
  int x = bg.xleft + 9 * cw / 2 + 4;
  // last and right follow the inner edges of the boxes actually placed, and the frequency read-out
  // gets what is left between them.
  int last = area(24).x2;
  // FM has its own two boxes in the place of the AGC boxes.
  if (fm_mode()) {
    set_area(38, x, x + 7 * cw / 2, y1, y2);
    set_area(39, x + 7 * cw / 2 + 2, x + 7 * cw / 2 + 2 + 15 * cw / 2, y1, y2);
    last = area(39).x2;
  } else {
    set_area(25, x, x + 7 * cw / 2, y1, y2);
    last = area(25).x2;
    // The attack and release boxes exist only while the AGC is on; with it off the read-out gets
    // their room.
    if (bg.agc_flag > 0) {
      int a = last + 2;
      set_area(26, a, a + 5 * cw / 2, y1, y2);
      set_area(27, a + 5 * cw / 2 + 2, a + 5 * cw / 2 + 2 + 5 * cw / 2 + 2, y1, y2);
      last = area(27).x2;
    }
  }
  set_area(33, int(bg.xright - 2 - 1.5 * cw), bg.xright - 2, y1, y2);
  int right = area(33).x1;
  if (am_mode() && bg.filter_fir_fft == 1) {
    set_area(34, area(33).x1 - 2 - 8 * cw, area(33).x1 - 2, y1, y2);
    right = area(34).x1;
  }
  freq_readout_area = {last + cw, right - cw, y1, y2};
  // When the boxes leave no room, the area is set to -1 throughout instead of having crossed
  // edges.
  if (freq_readout_area.x2 <= freq_readout_area.x1) freq_readout_area = {-1, -1, -1, -1};
}

static void place_buttons(int bottom_line, int top_line)
{
  const int cw = adv(), L = lh();
  const int M = (bg.yborder + bg.ybottom) / 2;
  // The index passed here is one below the area number: 4 makes area 5, which release_action
  // handles as case 5.
  make_graph_button(bg.xleft + cw, bottom_line, baseband_graph_buttons, 4, 24);
  make_graph_button(bg.xleft + 3 * cw, bottom_line, baseband_graph_buttons, 5, 25);
  // The clamp keeps a stored mode outside 0 to 2 from indexing past the three letters.
  char arrow = "TPB"[std::clamp(int(load_relaxed(&bg.arrow_mode)), 0, 2)];
  make_graph_button(bg.xleft + 5 * cw, bottom_line, baseband_graph_buttons, 31, arrow);
  make_graph_button(bg.xright - cw, M - L / 2 - 2, baseband_graph_buttons, 6, 24);
  make_graph_button(bg.xright - cw, M + L / 2 + 2, baseband_graph_buttons, 7, 25);
  make_graph_button(bg.xright - 3 * cw, top_line, baseband_graph_buttons, 8, 26);
  make_graph_button(bg.xright - cw, top_line, baseband_graph_buttons, 9, 27);
  make_graph_button(bg.xright - cw, bottom_line, baseband_graph_buttons, 10, 'o');
  // Read once, because the buttons and the notch boxes must agree: with the oscilloscope on, the
  // notch boxes start further left to leave room for its two gain buttons.
  const bool scope = load_relaxed(&bg.oscill_on) != 0;
  if (scope) {
    make_graph_button(bg.xright - 3 * cw + 2, bottom_line, baseband_graph_buttons, 11, '+');
    make_graph_button(bg.xright - 5 * cw + 3, bottom_line, baseband_graph_buttons, 12, '-');
  }
  make_graph_button(bg.xleft + cw, top_line, baseband_graph_buttons, 14, 26);
  make_graph_button(bg.xleft + 3 * cw, top_line, baseband_graph_buttons, 13, 27);
  // Notch boxes.
  if (load_relaxed(&bg.filter_fir_fft) == 1) {
    int B = scope ? bg.xright - 7 * cw + 5 : bg.xright - 3 * cw + 2;
    int y1 = bg.ybottom - L - 3, y2 = bg.ybottom - 2;
    set_area(35, B - cw, B + cw - 3, y1, y2);
    set_area(36, B - 16 * cw, B - 8 * cw - 2, y1, y2);
    set_area(37, B - 8 * cw, B - cw - 3, y1, y2);
  }
  // Waterfall boxes.
  int y1 = bg.yborder - L - 2, y2 = bg.yborder - 2;
  set_area(29, int(bg.xright - 2 - 5.5 * cw), bg.xright - 2, y1, y2);
  set_area(30, int(bg.xright - 2 - 4.5 * cw), bg.xright - 2, bg.yborder - 2 * L - 4, bg.yborder - L - 4);
  set_area(31, bg.xleft + 2, bg.xleft + 2 + 9 * cw / 2, y1, y2);
  place_info_row();
}

// Whether the window lies wholly on the screen. A layout that fails this test still sizes the
// buffers and makes the filter, but skips its drawing.
static bool window_drawable()
{
  return screen_buffer != nullptr && bg.xleft >= 0 && bg.xright < screen_width && bg.ytop >= 0 &&
         bg.ybottom < screen_height && bg.xright > bg.xleft && bg.ybottom > bg.ytop;
}

// Turns the output gain into a bar row, then lets set_output_gain turn that row back into the
// gain. The stored gain is thus rounded to what one row can express.
void show_gain_bar()
{
  if (!gain_bar_save || bg_graph_bottom <= bg_graph_top) return;
  const int top = bg_graph_top, bottom = bg_graph_bottom;
  // One factor of ten is an eighth of the height, with gain 1 in the middle. For rows 100 to 300,
  // gain 10 lands on 200 - 25 = 175. A gain of zero or less is taken as 10 to the power -4, the
  // bottom row.
  double g = bg.output_gain > 0 ? std::log10(double(bg.output_gain)) : -4;
  double y = (top + bottom) / 2 - (bottom - top) * g * 0.125;
  // Written as a negation so that NaN goes to the top row too.
  if (!(y >= top)) y = top;
  if (y > bottom) y = bottom;
  int old = gain_bar_y;
  // Must be set before set_output_gain, which works from this row.
  gain_bar_y = int(y);
  set_output_gain();
  const int cw = adv();
  if (window_drawable())
    update_bar(bg.xleft + cw, bg.xleft + cw + 5 * cw / 2, bg_graph_bottom, gain_bar_y, old, 35, gain_bar_save);
}

// Lays out and draws the graph, sizes the third FFT and makes the filter, all with the screen
// thread paused. With erase 1 the previous rectangle is blanked first.
void make_baseband_graph(int erase)
{
  if (kill_flag.load(std::memory_order_relaxed) || timf3_sampling_speed <= 0) return;
  // A record the run's start never read (a chain run without the graph's
  // start) gets the defaults; a loaded one is never rewritten here, where
  // the keys may be changing it.
  if (bg.check != bg_check_stamp) set_bg_defaults();
  // From here on every return has to resume the screen thread, the two failure returns included.
  pause_screen_thread();
  const int cw = adv(), L = lh();
  if (erase == 1 && old_rect_valid && screen_buffer != nullptr)
    fill_box(old_rect.xleft, old_rect.ytop, old_rect.xright - old_rect.xleft + 1,
             old_rect.ybottom - old_rect.ytop + 1, 0);
  set_agc_factors();
  // The same minimum width of 36 characters and height of 8 lines is kept by drag_edge; change
  // them together.
  required_graph_width.store(36 * cw);
  required_graph_height.store(8 * L);
  if (screen_width > 0 && screen_height > 0) place_graph_window(bg_window());
  // Boxes that depend on the mode are not placed by each layout, so stale rectangles have to go
  // first or they would still answer the mouse.
  clear_button_rectangles(baseband_graph_buttons, bg_area_count);
  // Rows and columns.
  int lo = bg.ytop + 3 * L / 2 + 3, hi = bg.ybottom - 6 * L;
  // A border outside its range is put in the middle and not at the nearer limit. The range leaves
  // at least six text lines below it.
  if (bg.yborder < lo || bg.yborder > hi) bg.yborder = (lo + hi) / 2;
  bg_graph_top = bg.yborder + L + 4;
  bg_graph_bottom = bg.ybottom - 3 * L;
  const int t = bg_graph_top, b = bg_graph_bottom;
  // For rows 100 to 200 these come out as 120, 140, 160 and 180.
  bg_bands[0] = (b + 4 * t) / 5;
  bg_bands[1] = (3 * t + 2 * b) / 5;
  bg_bands[2] = (3 * b + 2 * t) / 5;
  bg_bands[3] = (4 * b + t) / 5;
  bg_x_first = bg.xleft + 4 * cw;
  bg_x_last = bg.xright - 2 * cw;
  wf_top = bg.ytop + L + 5;
  int rows = bg.yborder - bg.ytop - L - 4;
  // Five percent of the waterfall height plus two rows below its top, held above the border: 100
  // rows give wf_top + 7.
  wf_restart_row = std::min({wf_top + rows / 20 + 2, wf_top + rows - 1, bg.yborder - 1});
  // One stamp for each two text lines, plus two: 100 rows of 12-pixel text give 6.
  wf_stamp_count = int(0.5 * rows / L + 2);
  if (bg_slot >= 0)
    set_screen_object(bg_slot, screen_type_baseband_graph, bg.xleft, bg.xright, bg.ytop, bg.ybottom);
  // The four edges have the lowest numbers, and area_at takes the first match, so an edge wins
  // over a box that overlaps it.
  set_area(1, bg.xleft, bg.xright, bg.ytop, bg.ytop + 2);
  set_area(2, bg.xleft, bg.xright, bg.ybottom - 2, bg.ybottom);
  set_area(3, bg.xleft, bg.xleft + 2, bg.ytop, bg.ybottom);
  set_area(4, bg.xright - 2, bg.xright, bg.ytop, bg.ybottom);
  set_area(28, bg.xleft, bg.xright, bg.yborder - 1, bg.yborder + 1);
  const bool drawable = window_drawable();
  if (drawable) draw_graph_frame(bg_window(), 7);
  output_max = output_bytes == 1 ? 126.0f : 32000.0f;
  // Fft3 sizing and allocation, then the window response.
  layout_baseband_points();
  // On failure the layout stops before bg_layouts is raised and before the rectangle is remembered
  // for blanking.
  if (!size_and_allocate_fft3()) {
    resume_thread(THREAD_SCRE);
    return;
  }
  make_window_response();
  if (drawable) {
    char text[64];
    snprintf(text, sizeof text, "%2d", fft3_n);
    draw_text(bg.xright - 2 * cw, int(bg.yborder + 1.5 * L), text);
    int n = (bg.xright - bg.xleft) / cw - 12;
    if (n > 0) {
      snprintf(text, sizeof text, "%.*s", std::min(n, 40), "Reserved for blanker");
      draw_text(bg.xleft + 6 * cw, bg.ybottom - L - 2, text);
    }
    draw_level_grid();
  } else {
    std::memset(fft3_grid_colour, 0, size_t(screen_height) + 16);
    // The level factors need this even when no grid is drawn; the row count is the one
    // draw_level_grid uses.
    bg.db_per_pixel = float(20 * std::log10(double(bg.yrange)) / (bg_graph_bottom - bg_graph_top + 1));
  }
  // Puts the trace of each RF channel on the bottom row, since the spectrum of the earlier layout
  // no longer fits the columns.
  for (int x = 0; x < screen_width * rf_channels(); x++) fft3_spectrum_y[x] = int16_t(bg_graph_bottom);
  std::atomic_ref<int>(fft3_avg_count).store(0, std::memory_order_relaxed);
  fft3_spectrum_count = 0;
  const int top_line = bg.ytop + L / 2 + 3, bottom_line = bg.ybottom - L / 2 - 2;
  if (drawable) place_buttons(bottom_line, top_line);
  if (fm_mode()) bg.agc_flag = 0;
  set_baseband_level_factors();
  // The picture under the old markers is gone.
  flat_marker_x = curved_marker_x = -1;
  for (auto& m : bfo_marker_x) m.store(-1, std::memory_order_relaxed);
  bg_shown = drawable;
  make_baseband_filter();
  // A failed filter leaves before the parameters are saved, so the file keeps its last values.
  if (error_number != 0) {
    resume_thread(THREAD_SCRE);
    return;
  }
  save_graph_parameters(graph_bg);
  // The window was redrawn, so update_bar must not be given an old row to work from.
  gain_bar_y = -1;
  show_gain_bar();
  if (drawable) {
    char digit = char('0' + std::clamp(output_channels, 1, 2));
    make_graph_button(bg.xleft + cw, bg.ybottom - 2 * L, baseband_graph_buttons, 18, digit);
    place_status_row();
    char text[16];
    // Packs the output settings into one number, each with bits of its own; the 3 taken off makes
    // one byte and one channel count as 0. Two bytes, two channels, shaping 1 and coherent mode 2
    // give 2 + 4 + 4 + 32 - 3 = 39.
    int mode = output_bytes + 2 * output_channels + 4 * output_shaping + 16 * coherent_mode +
               64 * delayed_output + 128 * xy_output - 3;
    snprintf(text, sizeof text, "%3d", mode);
    draw_text(bg.xright - 7 * cw / 2, bg.ybottom - 5 * L / 2 - 1 + 2, text);
  }
  output_marker_x = bg.xleft + 2;
  start_output_level_marker(bg_graph_bottom - 3);
  // These limits rest on response_width and output_per_baseband, so they follow
  // make_baseband_filter.
  limit_coh_factor();
  limit_fm_factor();
  set_limit_level();
  set_waterfall_colours();
  int m = mode_index.load(std::memory_order_relaxed);
  if (!(genparm.enable_afc_spur_decode != 0 && m >= 0 && m <= 2)) request(redraw_wheel_step);
  // Kept for the next layout with erase 1, which may place the window elsewhere.
  old_rect = *bg_window();
  old_rect_valid = 1;
  // The waterfall's picture is new: Scre restarts it before any line.
  request(redraw_baseband_waterfall_restart);
  // The release order lets a thread that reads the new count with acquire see everything this
  // layout wrote before it.
  bg_layouts.fetch_add(1, std::memory_order_release);
  resume_thread(THREAD_SCRE);
  request(redraw_baseband_scale);
  request(redraw_baseband_info);
  if (mix1_channel_freq[0].load(std::memory_order_relaxed) > 0) request(redraw_signal_frequency);
  // One post covers all the requests above.
  post_semaphore(SEM_SCREEN);
}

// ---- limits --------------------------------------------------------------------

void limit_coh_factor()
{
  // The upper limit is applied first, so the lower one wins when the response is very narrow: a
  // width of 1 gives hi = 0, and the factor still ends at 1, or at 3 with the BFO on.
  int hi = std::min(9999, int(0.8 * response_width));
  int lo = bfo_on() ? 3 : 1;
  if (bg.coh_factor > hi) bg.coh_factor = hi;
  if (bg.coh_factor < lo) bg.coh_factor = lo;
}

void limit_fm_factor()
{
  // Both values are divisors below and may still be zero before a signal has been processed.
  if (dot_samples_estimate > 0 && output_per_baseband > 0) {
    // Baseband samples per output sample, plus one: 0.25 outputs per baseband sample give d = 5.
    // The factor counts tenths of a dot, so with a dot of 2 samples it is raised to at least 10 *
    // 5 / 2 = 25. The caps at 1e6 keep the conversion to int in range.
    int d = int(std::min(1e6, 1 / double(output_per_baseband) + 1));
    if (int(dot_samples_estimate * 0.1f * bg.fm_factor) < d)
      bg.fm_factor = int(std::min(1e6, 10.0 * d / dot_samples_estimate));
  }
  bg.fm_factor = std::clamp(int(bg.fm_factor), 10, 999);
}

// ---- mouse ---------------------------------------------------------------------

static bool inside(const button_rect& r, int x, int y)
{
  // A negative x1 marks an area that is not placed. Both edges belong to the area.
  return r.x1 >= 0 && x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
}

static int area_at(int x, int y)
{
  for (int a = 1; a <= bg_area_count; a++)
    if (inside(area(a), x, y)) return a;
  return 0;
}

// A marker at -1 is not drawn and cannot be caught; otherwise four columns to each side count as a
// hit.
static bool near(int x, int marker) { return marker >= 0 && std::abs(x - marker) <= 4; }

// A press only picks the callback. Areas act in baseband_graph_drag when the button is released;
// markers and the gain bar follow the pointer in baseband_marker_drag.
void baseband_graph_press()
{
  const int x = mouse_x.load(), y = mouse_y.load();
  int a = area_at(x, y);
  if (a != 0) {
    current_mouse_area.store(a, std::memory_order_relaxed);
    mouse_callback = baseband_graph_drag;
    drag_last_x = x;
    drag_last_y = y;
    // The starting rectangle, which drag_edge then widens as the edge moves.
    old_rect = *bg_window();
    return;
  }
  bg_drag_state = 0;
  if (y > bg_graph_top && y < bg_graph_bottom) {
    // The gain bar's column is tested before the bands, so it can be caught at any height of the
    // spectrum area.
    if (x < bg_x_first) {
      bg_drag_state = 6;
    } else if (y <= bg_bands[0]) {
      if (near(x, flat_marker_x)) bg_drag_state = 4;
    } else if (y <= bg_bands[1]) {
      if (near(x, curved_marker_x)) bg_drag_state = 5;
    } else if (bfo_on()) {
      int k = y <= bg_bands[2] ? 0 : (y <= bg_bands[3] ? 1 : 2);
      if (near(x, bfo_marker_x[k].load(std::memory_order_relaxed))) bg_drag_state = k + 1;
    }
  }
  mouse_callback = bg_drag_state != 0 ? baseband_marker_drag : default_mouse_callback;
  // Any nonzero area marks the press as taken; the marker drag goes by bg_drag_state and does not
  // read this number.
  current_mouse_area.store(1, std::memory_order_relaxed);
}

static void end_press()
{
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
}

// A change takes effect at the next restart; with no signal selected
// Ndsp makes no restart, so it is applied and laid out at once.
static void remake()
{
  if (narrowband_state.load(std::memory_order_relaxed) == -1) {
    // The settings go first, because the layout uses the channel, byte and coherent values they
    // produce.
    apply_baseband_settings();
    make_baseband_graph(1);
  }
  narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
}

void finish_baseband_change()
{
  end_press();
  remake();
}

static void drag_edge(int a, int x, int y)
{
  const int cw = adv(), L = lh();
  // Each edge is held by the opposite one or by the border, then by the screen. The screen limit
  // is applied last and so has the final word on the first four.
  switch (a) {
    case 1: bg.ytop = std::max(0, std::min(y, bg.ybottom - 8 * L)); break;
    case 2: bg.ybottom = std::min(screen_height - 1, std::max(y, bg.yborder + 8 * L)); break;
    case 3: bg.xleft = std::max(0, std::min(x, bg.xright - 36 * cw)); break;
    case 4: bg.xright = std::min(screen_width - 1, std::max(x, bg.xleft + 36 * cw)); break;
    case 28: bg.yborder = std::clamp(y, bg.ytop + 3 * L / 2 + 3, std::max(bg.ytop + 3 * L / 2 + 3, bg.ybottom - 6 * L)); break;
  }
  // Grows to cover each place the frame has been during the drag, so that the next layout blanks
  // all of it.
  old_rect.ytop = std::min(old_rect.ytop, bg.ytop);
  old_rect.ybottom = std::max(old_rect.ybottom, bg.ybottom);
  old_rect.xleft = std::min(old_rect.xleft, bg.xleft);
  old_rect.xright = std::max(old_rect.xright, bg.xright);
}

// Sets up the number box and returns at once. The done function runs when the entry is finished
// and reads the value through typed_int or typed_float.
static void open_entry(int a, int kind, int chars, int x, void (*done)())
{
  numeric_entry_box.state.store(kind, std::memory_order_relaxed);
  numeric_entry_box.limit = chars;
  numeric_entry_box.x = x;
  numeric_entry_box.y = area(a).y1 + 2;
  numeric_entry_box.on_done = done;
  open_numeric_entry();
  // The box is the press's area until its callback.
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(1, std::memory_order_relaxed);
  mouse_callback = default_mouse_callback;
}

static int typed_int() { return numeric_entry_box.integer_result; }
static float typed_float() { return numeric_entry_box.float_result; }

static void save_bg() { save_graph_parameters(graph_bg); }

static void coh_factor_entered()
{
  bg.coh_factor = typed_int();
  limit_coh_factor();
  remake();
}
static void delay_points_entered()
{
  int v = typed_int();
  // Keeps the value within 1 to 999; zero and negative entries become 1.
  bg.delay_points = v <= 0 ? 1 : (v >= 1000 ? 999 : v);
  request(redraw_baseband_info);
}
static void fft3_avgnum_entered()
{
  bg.fft3_avgnum = typed_int();
  limit_fft3_average();
  save_bg();
  remake();
}
// Attack and release are exponents of two and are entered as a single digit.
static int agc_exponent(int v) { return std::clamp(v, 0, 9); }
static void agc_attack_entered()
{
  bg.agc_attack = agc_exponent(typed_int());
  request(redraw_baseband_info);
  save_bg();
  set_agc_factors();
}
static void agc_release_entered()
{
  bg.agc_release = agc_exponent(typed_int());
  // The factor falls to one half after 2^release * speed / 400 uses. Applied once per baseband
  // sample, that is 2^release / 400 seconds: 2.5 ms at 0 and 80 ms at 5. The complement makes the
  // two weights add up to 1.
  if (baseband_sampling_speed > 0) {
    am_average_factor = std::pow(0.5f, 400.0f / (std::ldexp(1.0f, bg.agc_release) * baseband_sampling_speed));
    am_average_complement = 1 - am_average_factor;
  }
  request(redraw_baseband_info);
  save_bg();
  set_agc_factors();
}
// "Waterfall zero" or "Waterfall gain": the waterfall is drawn again.
static void waterfall_colour_entered(float& key)
{
  float v = typed_float();
  // An entry that is not finite leaves the old value, yet the redraw below still runs.
  if (std::isfinite(v)) key = v;
  request(redraw_baseband_info);
  set_waterfall_colours();
  save_bg();
  request(redraw_whole_baseband_waterfall);
}
static void waterfall_zero_entered() { waterfall_colour_entered(bg.waterfall_zero); }
static void waterfall_gain_entered() { waterfall_colour_entered(bg.waterfall_gain); }
// The average count changes only the waterfall's scale, so no restart is needed here.
static void waterfall_avgnum_entered()
{
  // The file needs at least 1.
  bg.waterfall_avgnum = std::max(1, typed_int());
  save_bg();
  set_baseband_level_factors();
  request(redraw_baseband_info);
}
static void filter_shift_entered()
{
  bg.filter_shift = std::clamp(typed_int(), -999, 999);
  remake();
}
// A number up to notch_count selects that notch. A larger one adds a single notch and selects it:
// with two notches, typing 7 creates and selects number 3. At max_notches the last one is selected
// instead.
void notch_number_entered()
{
  int v = typed_int();
  if (v <= notch_count) {
    notch_selected = v;
  } else if (notch_count < max_notches) {
    notch_count++;
    // The arrays can still hold values of a deleted notch, so the new one starts from zero.
    notch_pos[notch_count] = 0;
    notch_width[notch_count] = 0;
    notch_selected = std::min(v, notch_count);
  } else {
    notch_selected = max_notches;
  }
  // Entering 0 removes all notches, not just the selection.
  if (notch_selected <= 0) notch_selected = notch_count = 0;
}
static void notch_number_done()
{
  notch_number_entered();
  remake();
}
static void notch_pos_entered()
{
  // With no notch selected the entry is dropped, but the restart is still made.
  if (notch_selected > 0 && notch_selected <= notch_count)
    notch_pos[notch_selected] = std::clamp(typed_int(), -999, 999);
  remake();
}
static void notch_width_entered()
{
  int s = notch_selected;
  if (s > 0 && s <= notch_count) {
    int v = typed_int();
    // A negative width deletes the notch: the later ones move down one place, and the selection
    // falls back if it was the last. Deleting number 3 of 3 leaves number 2 selected.
    if (v < 0) {
      for (int i = s; i < notch_count; i++) {
        notch_pos[i] = notch_pos[i + 1];
        notch_width[i] = notch_width[i + 1];
      }
      notch_count--;
      notch_selected = std::min(notch_selected, notch_count);
    } else {
      notch_width[s] = std::min(v, 999);
    }
  }
  remake();
}
static void fm_factor_entered()
{
  bg.fm_factor = typed_int();
  limit_fm_factor();
  remake();
}

// Buttons 7 and 8 keep the level within these.
constexpr float bg_yzero_min = 1e-10f, bg_yzero_max = 1e10f;

// The release action of an area; false when the release does nothing.
static bool release_action(int a)
{
  const int cw = adv();
  const button_rect& r = area(a);
  requested_output_settings& q = requested_output;
  // Actions only change settings or requests; the caller applies them. Returning false ends the
  // press without a new layout.
  switch (a) {
    case 5: bg.yrange *= 2.0f / 3; break;
    case 6: bg.yrange *= 1.5f; break;
    // The limits keep the level above zero, as its logarithm and its inverse square are both
    // taken.
    case 7: bg.yzero = std::max(bg_yzero_min, bg.yzero * 2.0f / 3); break;
    case 8: bg.yzero = std::min(bg_yzero_max, bg.yzero * 1.5f); break;
    case 9:
      bg.bandwidth *= 0.5f;
      force_baseband_reallocation = 1;
      break;
    case 10:
      bg.bandwidth *= 2;
      force_baseband_reallocation = 1;
      break;
    case 11: store_relaxed(&bg.oscill_on, load_relaxed(&bg.oscill_on) ? 0 : 1); break;
    case 12:
      // The gain buttons are placed only while the oscilloscope is on.
      if (!load_relaxed(&bg.oscill_on)) return false;
      // Up is a factor of 5 and down a factor of 4, so one press of each leaves the gain 1.25
      // times higher.
      std::atomic_ref<float>(bg.oscill_gain).store(bg.oscill_gain * 5, std::memory_order_relaxed);
      break;
    case 13:
      if (!load_relaxed(&bg.oscill_on)) return false;
      std::atomic_ref<float>(bg.oscill_gain).store(bg.oscill_gain * 0.25f, std::memory_order_relaxed);
      break;
    case 14: bg.pixels_per_point = std::min(16, bg.pixels_per_point + 1); break;
    case 15: bg.pixels_per_point = std::max(1, bg.pixels_per_point - 1); break;
    // Changed directly and not through requested_output: the three values wrap here and need no
    // check against the device.
    case 16: output_shaping = output_shaping >= 2 ? 0 : output_shaping + 1; break;
    case 17: q.coherent = coherent_mode + 1; break;
    case 18:
      // Delayed stereo and X+Y are offered only in coherent mode 0, and choosing one clears the
      // request for the other.
      if (coherent_mode != 0) return false;
      q.xy = 0;
      q.delay = !delayed_output;
      // Here delayed_output still holds the old state, so this is the switch-off, which also
      // returns the channel count to its default.
      if (delayed_output) q.channels = default_output_channels();
      break;
    case 19:
      q.channels = output_channels + 1;
      if (q.channels > ui.rx_max_da_channels) q.channels = ui.rx_min_da_channels;
      break;
    case 20:
      q.bytes = output_bytes + 1;
      if (q.bytes > ui.rx_max_da_bytes) q.bytes = ui.rx_min_da_bytes;
      break;
    case 21:
      if (coherent_mode != 0) return false;
      q.delay = 0;
      q.xy = !xy_output;
      if (xy_output) q.channels = default_output_channels();
      break;
    case 25:
      if (morse_on()) return false;
      // May ask for 3, or for 2 where that is not allowed; apply_baseband_settings brings both to
      // 0.
      q.agc = bg.agc_flag + 1;
      break;
    case 32: store_relaxed(&bg.arrow_mode, load_relaxed(&bg.arrow_mode) >= 2 ? 0 : load_relaxed(&bg.arrow_mode) + 1); break;
    // Switches between 1 and 2. The notch and shift boxes exist only with 1.
    case 33: store_relaxed(&bg.filter_fir_fft, load_relaxed(&bg.filter_fir_fft) >= 2 ? 1 : 2); break;
    case 38: q.fm = bg.fm_mode + 1; break;
    default: return false;
  }
  (void)cw;
  (void)r;
  return true;
}

// Opens the entry of an area; false when the area has none now.
static bool entry_for(int a)
{
  const int cw = adv();
  const int x1 = area(a).x1;
  // The conditions below repeat those of the layout, because the mode can have changed since the
  // boxes were placed.
  const bool fft_filter = load_relaxed(&bg.filter_fir_fft) == 1;
  switch (a) {
    case 22: open_entry(a, numeric_entry_integer, 4, x1 + 7 * cw / 2 - 1, coh_factor_entered); return true;
    case 23: open_entry(a, numeric_entry_integer, 2, x1 + 3 * cw / 2 - 1, delay_points_entered); return true;
    case 24: open_entry(a, numeric_entry_integer, 4, x1 + cw / 2 - 1, fft3_avgnum_entered); return true;
    case 26: open_entry(a, numeric_entry_integer, 1, x1 + 3 * cw / 2 - 1, agc_attack_entered); return true;
    case 27: open_entry(a, numeric_entry_integer, 1, x1 + 3 * cw / 2 - 1, agc_release_entered); return true;
    case 29: open_entry(a, numeric_entry_float, 5, x1 + cw / 2 - 1, waterfall_zero_entered); return true;
    case 30: open_entry(a, numeric_entry_float, 4, x1 + cw / 2 - 1, waterfall_gain_entered); return true;
    case 31: open_entry(a, numeric_entry_integer, 4, x1 + cw / 2 - 1, waterfall_avgnum_entered); return true;
    case 34:
      if (!(am_mode() && fft_filter)) return false;
      open_entry(a, numeric_entry_integer, 4, x1 + 5 * cw / 2, filter_shift_entered);
      return true;
    case 35:
      if (!fft_filter) return false;
      open_entry(a, numeric_entry_integer, 1, x1 + 2, notch_number_done);
      return true;
    case 36:
      if (!fft_filter) return false;
      open_entry(a, numeric_entry_integer, 4, x1 + 7 * cw / 2, notch_pos_entered);
      return true;
    case 37:
      if (!fft_filter) return false;
      open_entry(a, numeric_entry_integer, 3, x1 + 3 * cw / 2, notch_width_entered);
      return true;
    case 39: open_entry(a, numeric_entry_integer, 4, x1 + 7 * cw / 2 - 1, fm_factor_entered); return true;
    default: return false;
  }
}

void baseband_graph_drag()
{
  const int a = current_mouse_area.load(std::memory_order_relaxed);
  const int x = mouse_x.load(), y = mouse_y.load();
  const bool edge = a == 1 || a == 2 || a == 3 || a == 4 || a == 28;
  // While the button is held, only an edge follows the pointer. The value 2 means released, and
  // everything else happens then.
  if (left_button_state.load() != 2) {
    if (edge && (x != drag_last_x || y != drag_last_y)) {
      pause_screen_thread();
      // The frame is erased at its old place before the edge moves; the screen thread is paused so
      // that it draws nothing in between.
      if (window_drawable()) draw_graph_frame(bg_window(), 0);
      drag_edge(a, x, y);
      if (window_drawable()) draw_graph_frame(bg_window(), 15);
      resume_thread(THREAD_SCRE);
      drag_last_x = x;
      drag_last_y = y;
    }
    return;
  }
  if (edge) {
    finish_baseband_change();
    return;
  }
  // An entry takes over the press, so it must not be ended here. Areas without an entry fall
  // through to their release action.
  if (entry_for(a)) return;
  if (!release_action(a)) {
    end_press();
    return;
  }
  finish_baseband_change();
}

void baseband_marker_drag()
{
  const int x = mouse_x.load(), y = mouse_y.load();
  const int state = bg_drag_state;
  // At least 1, as it divides below.
  const int q = std::max(1, int(bg.pixels_per_point));
  if (state >= 1 && state <= 3) {
    static const float scale[3] = {1, 10, 100};
    // Column to bin, bin to offset from zero frequency, then to Hz. With 2 pixels per point, 512
    // points, first bin 0 and 5 Hz bins, column 600 is bin 300, or 44 bins up: 220 Hz on the first
    // marker, 2200 Hz on the second.
    double f = (double(x - bg_x_first) / q - fft3_size / 2 + fft3_first_bin) * fft3_bin_width * scale[state - 1];
    std::atomic_ref<float> bfo(bg.bfo_freq);
    if (float(f) != bfo.load(std::memory_order_relaxed)) {
      pause_screen_thread();
      erase_bfo_markers();
      bfo.store(float(f), std::memory_order_relaxed);
      // Follows the store, since the step is made from the new frequency.
      set_bfo();
      resume_thread(THREAD_SCRE);
    }
  } else if (state == 4 || state == 5) {
    int column = state == 4 ? flat_marker_x : curved_marker_x;
    if (x != column) {
      int bins = filter_marker_bins(x);
      // The flat part keeps at least one bin, while the skirt may be zero. The skirt is stored at
      // ten times its width: 30 bins of 2 Hz set filter_flat to 60 but filter_curved to 600.
      if (state == 4)
        std::atomic_ref<float>(bg.filter_flat)
            .store(float(std::max(1, bins)) * fft3_bin_width, std::memory_order_relaxed);
      else
        bg.filter_curved = 10 * float(std::max(0, bins)) * fft3_bin_width;
      pause_screen_thread();
      make_baseband_filter();
      resume_thread(THREAD_SCRE);
      // Readings taken through the old filter width are not comparable with new ones.
      smeter_history_reset.store(1, std::memory_order_relaxed);
    }
  } else if (state == 6) {
    if (y != gain_bar_y) {
      pause_screen_thread();
      // The old row is passed to update_bar together with the new one, so it must be kept before
      // the change.
      int old = gain_bar_y;
      gain_bar_y = y;
      set_output_gain();
      const int cw = adv();
      if (window_drawable() && gain_bar_save)
        update_bar(bg.xleft + cw, bg.xleft + cw + 5 * cw / 2, bg_graph_bottom, gain_bar_y, old, 35,
                   gain_bar_save);
      resume_thread(THREAD_SCRE);
    }
  }
  yield_cpu();
  // The parameters are saved once, at the release, and not at each step of the drag.
  if (left_button_state.load() == 2) {
    left_button_state.store(0, std::memory_order_relaxed);
    save_bg();
    current_mouse_area.store(0, std::memory_order_relaxed);
    // In FM a new filter width also needs the settings checked and the graph laid out again, which
    // is done here at once.
    if (fm_mode() && (state == 4 || state == 5)) {
      apply_baseband_settings();
      make_baseband_graph(1);
    }
  }
}

// ---- help -----------------------------------------------------------------------

int baseband_graph_help_number(int x, int y)
{
  const int cw = adv();
  int n = 255;
  if (y > bg_graph_bottom) {
    n = 255;
  } else if (x < bg_x_first) {
    n = x >= bg.xleft + cw && x <= bg.xleft + cw + 5 * cw / 2 && y >= bg_graph_top ? 33 : 255;
  } else {
    n = x < bg.xright - cw - 6 ? 34 : 255;
  }
  static const int item[bg_area_count] = {100, 100, 100, 100, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                          44,  45,  46,  47,  48, 50, 51, 49, 52, 53, 63, 79, 80,
                                          81,  100, 64,  66,  61, 319, 88, 0,  320, 322, 321, 326, 327};
  // There is no break, so the last matching area decides the help text, whereas a press takes the
  // first. Area 34 is passed over and leaves the number found before it.
  for (int a = 1; a <= bg_area_count; a++) {
    if (!inside(area(a), x, y)) continue;
    if (a == 39) return 327;
    if (a == 34) continue;
    n = item[a - 1];
  }
  return n;
}

void baseband_graph_help() { show_help_text(baseband_graph_help_number(mouse_x.load(), mouse_y.load())); }

void baseband_graph_outline()
{
  // The gain bar's column, which has help of its own.
  const int cw = adv();
  // Before the first layout the two rows are equal and there is no column to frame.
  if (bg_graph_bottom > bg_graph_top)
    draw_window_frame(bg.xleft + cw, bg_graph_top, bg.xleft + cw + 5 * cw / 2, bg_graph_bottom);
}

// The high-resolution graph: its file, layout, buttons, mouse and typed
// boxes.
#include "graphs/hires_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/hires_graph_draw.h"
#include "graphs/screen_requests.h"
#include "graphs/timf2_display.h"
#include "graphs/wide_graph.h"
#include "interference/blanker_state.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_mixer.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// No layout has been made: no columns and no marker rows.
int hires_x0 = 0, hires_x1 = 0;
int marker_ytop = 0, marker_ybottom = 0;
float hires_hz_per_pixel = 0.0f;
std::atomic<int> hires_f0{0};
std::atomic<int> hires_first_bin{0};
int hires_end_bin = 0;
uint8_t* hires_row_colour = nullptr;
int hires_pixels;
int hires_ytop, hires_ybottom;
int hires_button_y;
int hires_display_button_y = -1;
int hires_gain_wk_x = -1;
// sn_range starts at 1 because sn_factor_of_line divides by it.
int sn_ytop, sn_ybottom, sn_range = 1;
int bar_x0, bar_x1, bar_y;
int16_t* hires_y = nullptr;
uint8_t* sellim_bar_buffer = nullptr;
// Index 0 is the fft1 S/N line and index 1 the fft2 line, here and in sn_drawn_top.
std::atomic<int> sn_line_y[2];
std::atomic<int> sn_drawn_top[2] = {-1, -1};
std::atomic<int> hires_first_transform{0};
int hires_graph_shown;

// "spek avgnum" is not reset: the value read or the previous run's.
hires_graph_record hg{0, 0,  0,  0,  1, 1, 0, 0, 0, 4, 1000, 2000, 500, 500, hg_check_stamp,
                      5, 10, 30, 30, 1, 1};

// Names pair with the fields of hg by position, 15 integers and then six floats, since
// register_hg_record hands over just one record pointer and the two name tables. A key and its
// field must move together.
static const char* const hg_int_keys[15] = {"ytop",
                                            "ybottom",
                                            "xleft",
                                            "xright",
                                            "mode (dumb)",
                                            "mode (clever)",
                                            "timf2 display",
                                            "timf2 display lines",
                                            "timf2 display hold",
                                            "spek avgnum",
                                            "limit (dumb)",
                                            "limit (clever)",
                                            "spek gain",
                                            "spek zero",
                                            "check"};
static const char* const hg_float_keys[6] = {"factor (dumb)",         "factor (clever)",
                                             "sellim fft1 S/N",       "sellim fft2 S/N",
                                             "timf2 display gain wk", "timf2 display gain st"};
// Stops the build if a field is added without a key, or if padding breaks the run of 21 four-byte
// values.
static_assert(sizeof(hires_graph_record) == 15 * 4 + 6 * 4);

// Static because hires_block.table keeps pointing here for as long as the block exists.
static memalloc_entry hires_table_entries[9];
static int hires_slot = -1;
// The screen area to wipe at the next layout. A press sets it to the current window and each edge
// move widens it, so it covers every place the frame has been during the drag.
static graph_window old_rect;
static int drag_last_x, drag_last_y;

// The fallbacks of 8 and 12 keep the layout arithmetic from working with a zero character size
// while the text grid has none.
static int adv() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
static int channels() { return ui.rx_rf_channels == 2 ? 2 : 1; }
static void request(int item) { screen_request[item].fetch_add(1, std::memory_order_relaxed); }
// Relies on hg beginning with ytop, ybottom, xleft and xright in the order of graph_window. The
// copy into old_rect in hires_graph_press needs the same.
static graph_window* head() { return reinterpret_cast<graph_window*>(&hg); }
static bool clever_allowed() { return (correction_flags.load(std::memory_order_relaxed) & 1) != 0; }
static int noise_level() { return std::atomic_ref<int>(blanker_noise_level).load(std::memory_order_relaxed); }

static void register_hg_record()
{
  graph_table[graph_hg].record = &hg;
  graph_table[graph_hg].int_keys = hg_int_keys;
  graph_table[graph_hg].float_keys = hg_float_keys;
  graph_table[graph_hg].shown = &hires_graph_shown;
}

// ---- file and validation ----------------------------------------------------------

void hires_graph_defaults()
{
  const int H = screen_height, L = lh();
  const int keep_avgnum = hg.spek_avgnum;
  // Value-initialised, so the timf2 display switches, which are not assigned below, come out as 0.
  hires_graph_record d{};
  d.ytop = wg.ybottom + 2;
  d.ybottom = int(0.3 * H + d.ytop);
  // With H 768, L 16 and the wide graph ending at 600, ytop is 602 and ybottom 832. That is off
  // the screen, so the window becomes 655..751, overlapping the wide graph but still taller than
  // the least height of 4 * L + 5.
  if (d.ybottom > H - L - 1) {
    d.ybottom = H - L - 1;
    d.ytop = d.ybottom - 6 * L;
  }
  d.xleft = 0;
  d.xright = int(0.4 * screen_width);
  d.mode_dumb = 1;
  d.mode_clever = 1;
  d.spek_avgnum = keep_avgnum;
  // The multipliers 5 and 10 match factor_dumb and factor_clever below, so limits and factors
  // agree from the start.
  d.limit_dumb = int(5.0 * noise_level());
  d.limit_clever = int(10.0 * noise_level());
  d.spek_gain = 500;
  d.spek_zero = 500;
  d.check = hg_check_stamp;
  d.factor_dumb = 5;
  d.factor_clever = 10;
  d.sellim_fft1_sn = 30;
  d.sellim_fft2_sn = 30;
  d.timf2_display_gain_wk = 1;
  d.timf2_display_gain_st = 1;
  hg = d;
}

static bool factor_ok(float f) { return std::isfinite(f) && f >= hires_factor_min && f <= hires_factor_max; }

// Covers the geometry, the modes and the factors. The average count, S/N factors, switches and
// limits are not tested here because correct_hires_values mends them without discarding the rest
// of the record.
int hires_graph_valid()
{
  const int L = lh();
  // The differences are taken in 64 bits because a file may hold extreme coordinates whose 32-bit
  // difference would overflow.
  return hg.check == hg_check_stamp && hg.ytop >= 0 && hg.ybottom <= screen_height - 1 &&
         int64_t(hg.ybottom) - hg.ytop >= 4 * L + 5 && hg.xleft >= 0 && hg.xright <= screen_width - 1 &&
         int64_t(hg.xright) - hg.xleft >= 4 * adv() && hg.mode_dumb >= 0 && hg.mode_dumb <= 2 &&
         hg.mode_clever >= 0 && hg.mode_clever <= 2 && factor_ok(hg.factor_dumb) &&
         factor_ok(hg.factor_clever);
}

// The values that are corrected in place rather than rejected.
static void correct_hires_values()
{
  if (hg.spek_avgnum < 1) hg.spek_avgnum = 1;
  // The count may not exceed the ring's index mask: with a mask of 63, a count of 100 becomes 63.
  // A mask of 0 applies no upper bound.
  if (fft2_no_mask > 0 && hg.spek_avgnum > fft2_no_mask) hg.spek_avgnum = fft2_no_mask;
  // The comparison is negated so that a NaN also fails it; isfinite then catches infinity.
  if (!(hg.sellim_fft1_sn >= 1.5f) || !std::isfinite(hg.sellim_fft1_sn)) hg.sellim_fft1_sn = 20;
  if (!(hg.sellim_fft2_sn >= 5.0f) || !std::isfinite(hg.sellim_fft2_sn)) hg.sellim_fft2_sn = 30;
  hg.timf2_display &= 1;
  hg.timf2_display_lines &= 1;
  hg.timf2_display_hold &= 1;
  // A negative limit would put its line past the bar's end.
  if (hg.limit_dumb < 0) hg.limit_dumb = int(5.0 * noise_level());
  if (hg.limit_clever < 0) hg.limit_clever = int(10.0 * noise_level());
  // Without bit 0 of correction_flags the clever blanker is held off. The next layout saves the
  // record, so the 0 also replaces the mode in the file.
  if (!clever_allowed()) hg.mode_clever = 0;
}

void init_hires_graph()
{
  register_hg_record();
  hires_graph_shown = 0;
  if (hires_block.handle == nullptr) {
    // The arrays went with the last run's block.
    hires_row_colour = nullptr;
    hires_y = nullptr;
    sellim_bar_buffer = nullptr;
  }
  hires_display_button_y = -1;
  clear_button_rectangles(hires_graph_buttons, hires_graph_area_count);
  // Taken before the load, because a partial read may already have changed hg and
  // hires_graph_defaults carries over whatever count it finds there.
  const int keep_avgnum = hg.spek_avgnum;
  if (load_graph_parameters(graph_hg) != 1) {
    // A file that did not read whole keeps none of its values.
    hg.spek_avgnum = keep_avgnum;
    hires_graph_defaults();
  } else if (!hires_graph_valid()) {
    // This file did read whole, so its average count survives while the other values return to the
    // defaults.
    hires_graph_defaults();
  }
  // Runs after both branches, since a count kept from the previous run may be too large for the
  // present fft2 ring.
  correct_hires_values();
  hires_slot = register_screen_object(screen_type_hires_graph, hg.xleft, hg.xright, hg.ytop, hg.ybottom);
  if (hires_slot < 0) return;
  make_hires_graph(0);
}

// ---- layout ---------------------------------------------------------------------------

int sn_line_of_factor(float factor)
{
  // The scale spans six decades over sn_range rows. With sn_ybottom 300 and sn_range 120, a factor
  // of 30 gives 300 - 120 * 1.477 / 6 = 270.46, so row 270. NaN, infinity and values up to 1 count
  // as 1, at the bottom.
  double f = std::isfinite(factor) && factor > 1 ? factor : 1;
  double y = sn_ybottom - sn_range * std::log10(f) / 6;
  // A large factor would put the line above the bar's top.
  y = std::clamp(y, double(sn_ytop), double(sn_ybottom - 2));
  return int(y);
}

// Inverse of sn_line_of_factor, apart from the rounding to a whole row.
float sn_factor_of_line(int y) { return float(std::pow(10.0, 6.0 * (sn_ybottom - y) / sn_range)); }

// The index counts from 0, while hires_graph_area_at and the switch in hires_graph_drag count from
// 1: index 13 is case 14 there.
static void set_area(int index, int x1, int x2, int y1, int y2)
{
  hires_graph_buttons[index] = {x1, x2, y1, y2};
}

// The block "hires" lives from the first layout to the end of the run:
// Ndsp checks it while the run goes on, so it is never freed under it.
static bool make_hires_block()
{
  if (hires_block.handle != nullptr) {
    memcheck(2, hires_block.table, hires_block.handle);
    return true;
  }
  hires_block.table = hires_table_entries;
  init_memalloc(hires_table_entries, 8);
  // All three arrays are sized from the screen and not from the window, so dragging the window
  // larger needs no new block.
  mem(1, &hires_y, screen_width * 2 * 2, 0);
  mem(2, &hires_row_colour, screen_height + 16, 0);
  mem(3, &sellim_bar_buffer, (screen_height + 1) * adv(), 0);
  hires_block_bytes = memalloc(&hires_block.handle, hires_block.name);
  if (hires_block_bytes == 0) {
    // The pointers are cleared again so that none is left over from the failed allocation.
    hires_block.table = nullptr;
    hires_row_colour = nullptr;
    hires_y = nullptr;
    sellim_bar_buffer = nullptr;
    tvkerr(1066);
    return false;
  }
  return true;
}

// The first 8 characters of "%f", trailing zeros cut down to one digit
// after the point.
void gain_text(float v, char* text)
{
  // 64 bytes hold the longest "%f" of a finite float, about 47 characters. 256 prints as
  // "256.000000", is cut to "256.0000" and trimmed to "256.0". The caller's buffer needs nine
  // bytes.
  char t[64];
  snprintf(t, sizeof t, "%f", double(v));
  t[8] = 0;
  char* dot = std::strchr(t, '.');
  if (dot != nullptr) {
    int n = int(std::strlen(t));
    while (n > int(dot - t) + 2 && t[n - 1] == '0') t[--n] = 0;
  }
  std::memcpy(text, t, std::strlen(t) + 1);
}

// Areas 7..12 on the display button row and the two gain values.
static void timf2_display_buttons(int y)
{
  const int cw = adv();
  set_text_color(14);
  make_graph_button(hg.xright - cw, y, hires_graph_buttons, 7, '+');
  make_graph_button(hg.xright - 3 * cw, y, hires_graph_buttons, 8, '-');
  // Left to right: lines or pixels, hold, then minus and plus of the gain "st". Indexes 7 and 8
  // above belong to the gain "wk".
  static const int order[4] = {11, 12, 10, 9};
  int x = hg.xleft + (7 * cw) / 2;
  for (int k = 0; k < 4; k++, x += 2 * cw) {
    // In a narrow window the remaining buttons are left out. Their areas stay cleared from the
    // start of the layout, so they cannot be hit.
    if (x + 6 * cw > hg.xright) break;
    int a = order[k];
    int c = a == 11   ? (hg.timf2_display_lines & 1 ? 'P' : 'L')
            : a == 12 ? (hg.timf2_display_hold & 1 ? 'H' : 'C')
                      : (a == 10 ? '-' : '+');
    make_graph_button(x, y, hires_graph_buttons, a, c);
    if (a == 9) {
      int vx = x + (3 * cw) / 2;
      if (vx + 6 * cw <= hg.xright) {
        char t[16];
        gain_text(hg.timf2_display_gain_st, t);
        draw_text(vx, y - lh() / 2 + 2, t);
      }
    }
  }
  set_text_color(7);
}

// Derives every position from hg, draws the window and saves the record. A nonzero erase first
// wipes old_rect, so it is for calls that follow a press. The screen thread is paused throughout,
// and both exits must resume it.
void make_hires_graph(int erase)
{
  pause_screen_thread();
  const int cw = adv(), L = lh();
  if (erase != 0) erase_graph_rect(&old_rect);
  // The least sizes are stored before place_graph_window is called, which takes no size argument
  // of its own.
  required_graph_width.store(25 * cw);
  required_graph_height.store(7 * L / 2);
  place_graph_window(head());
  // Areas from the former layout must go first; otherwise the display row's buttons would still
  // react after that row is switched off.
  clear_button_rectangles(hires_graph_buttons, hires_graph_area_count);
  // The spectrum columns, at most one per fft2 bin.
  hires_x0 = hg.xleft + 2 * cw + 2;
  hires_x1 = hg.xright - cw - 3;
  hires_pixels = hires_x1 - hires_x0;
  // With 800 columns and an fft2 of 512 bins, hires_x0 moves to hires_x1 - 512 and the window's
  // left edge follows, so the right edge stays where it was.
  if (hires_pixels > fft2_size && fft2_size > 0) {
    hires_pixels = fft2_size;
    hires_x0 = hires_x1 - fft2_size;
    hg.xleft = hires_x0 - 2 * cw - 2;
  }
  if (hires_pixels < 1) hires_pixels = 1;
  hires_ytop = int(hg.ytop + 1.5 * L);
  int bottom = hg.ybottom - L / 2 - 4;
  hires_display_button_y = -1;
  bool gain_wk_shown = false;
  char wk_text[16];
  gain_text(hg.timf2_display_gain_wk, wk_text);
  // Longer texts start further left, which keeps the last character in the same column beside the
  // minus button.
  int wk_x = hg.xright - (11 * cw) / 2 - (int(std::strlen(wk_text)) - 1) * cw;
  // The display row takes L + 2 rows from the spectrum, and two more when the gain value fits to
  // the right of the window's left edge.
  if (hg.timf2_display & 1) {
    bottom -= L + 2;
    hires_display_button_y = bottom;
    gain_wk_shown = wk_x > hg.xleft;
    if (gain_wk_shown) bottom -= 2;
  }
  const int box_y = bottom - 2 - L / 2;
  hires_ybottom = bottom - (2 + L / 2);
  hires_button_y = hg.ybottom - L / 2 - 2;
  sn_ytop = hires_ytop + L + 1;
  sn_ybottom = hg.ybottom - 3 * L / 2 - 1;
  // Measured from 2 * L below the window's top, which lies above sn_ytop. The full six decades
  // would therefore end above the bar, and sn_line_of_factor clamps the line to it.
  sn_range = sn_ybottom - hg.ytop - 2 * L;
  if (sn_range < 1) sn_range = 1;
  bar_x0 = hg.xleft + 3 * cw + 3 * cw / 2;
  bar_x1 = hg.xright - 2 * cw - 2;
  if (bar_x1 < bar_x0 + 1) bar_x1 = bar_x0 + 1;
  bar_y = hires_button_y - L / 2;
  marker_ybottom = hg.ybottom - 3 * L / 2;
  // The marker takes the lowest fifth: with sn_ytop 141 and marker_ybottom 341 it starts at (141 +
  // 1364) / 5 = 301.
  marker_ytop = (sn_ytop + 4 * marker_ybottom) / 5;

  // Reported only now because the placement and the fft2 width limit may both have moved the
  // edges.
  set_screen_object(hires_slot, screen_type_hires_graph, hg.xleft, hg.xright, hg.ytop, hg.ybottom);
  hires_graph_shown = 1;
  set_edge_areas(hires_graph_buttons, head());
  // The oscilloscope's area is cleared first: the window may lie over it.
  if (gain_wk_shown) clear_timf2_display_area();
  draw_frame(head(), 7);
  static const char mode_char[3] = {'-', 'A', 'M'};
  set_text_color(14);
  make_graph_button(hg.xleft + cw, hires_button_y, hires_graph_buttons, 4,
                    mode_char[std::clamp(hg.mode_dumb, 0, 2)]);
  set_text_color(11);
  make_graph_button(hg.xleft + 3 * cw, hires_button_y, hires_graph_buttons, 5,
                    mode_char[std::clamp(hg.mode_clever, 0, 2)]);
  set_text_color(7);
  make_graph_button(hg.xright - cw, hires_button_y, hires_graph_buttons, 6, 'o');
  if (hires_display_button_y >= 0) timf2_display_buttons(hires_display_button_y);
  set_area(13, hg.xleft + 2, int(hg.xleft + 2 + 4.5 * cw), hg.ytop + 2, hg.ytop + 2 + L);
  int gx = int(hg.xleft + 2 + 2.5 * cw);
  set_area(14, gx, int(gx + 3.5 * cw), box_y - L, box_y);
  set_area(15, int(hg.xright - 2 - 3.5 * cw), hg.xright - 2, box_y - L, box_y);
  // One column is one fft2 bin: 64000 samples per second over 512 bins give 125 Hz per column. The
  // fallback of 1 keeps the step positive.
  hires_hz_per_pixel = fft2_size > 0 ? timf1_sampling_speed / fft2_size : 1.0f;
  if (!(hires_hz_per_pixel > 0)) hires_hz_per_pixel = 1.0f;
  if (!make_hires_block()) {
    resume_thread(THREAD_SCRE);
    return;
  }
  // Both screen widths of entries start on the spectrum's bottom row, so no column keeps a height
  // from the former layout.
  for (int i = 0; i < screen_width * 2; i++) hires_y[i] = int16_t(hires_ybottom);
  std::memset(hires_row_colour, 0, size_t(screen_height));
  hires_gain_wk_x = gain_wk_shown ? wk_x : -1;
  if (gain_wk_shown) {
    set_text_color(7);
    draw_text(wk_x, hires_display_button_y - L / 2 + 2, wk_text);
  }
  layout_blanker_bars();
  // Written before the loop below rounds the S/N factors to screen rows, so this save carries them
  // as they stood.
  save_graph_parameters(graph_hg);
  // Steps back spek_avgnum transforms around the ring. With 64 stored, a mask of 63, newest 2 and
  // a count of 5, (2 + 64 - 5) & 63 is 61; adding fft2_stored keeps the sum from going negative.
  hires_first_transform.store(
      (fft2_newest_no.load(std::memory_order_acquire) + fft2_stored - hg.spek_avgnum) & fft2_no_mask,
      std::memory_order_relaxed);
  // Each factor goes to its row and back, so the stored value is the one the line shows. In the
  // example at sn_line_of_factor, 30 lands on row 270 and returns as 10^1.5, about 31.6.
  for (int k = 0; k < 2; k++) {
    float& f = k == 0 ? hg.sellim_fft1_sn : hg.sellim_fft2_sn;
    int y = sn_line_of_factor(hg_get(f));
    sn_line_y[k].store(y, std::memory_order_relaxed);
    hg_set(f, sn_factor_of_line(y));
    sn_drawn_top[k].store(-1, std::memory_order_relaxed);
  }
  hires_marker_x = -1;
  forget_hires_afc_marker();
  // The requests are counted while the screen thread is still paused, so it finds the complete
  // layout when it resumes and the semaphore wakes it.
  request(redraw_hires_db_scale);
  request(redraw_blanker_levels);
  request(redraw_hires_scale);
  request(redraw_hires_spectrum);
  if (genparm.enable_afc_spur_decode != 0) request(redraw_hires_marker);
  resume_thread(THREAD_SCRE);
  post_semaphore(SEM_SCREEN);
}

void rebuild_hires_average()
{
  // A negative frequency means channel 0 has no signal selected, so there is no average to
  // restart.
  if (mix1_channel_freq[0].load(std::memory_order_relaxed) < 0) return;
  int n = hg_get(hg.spek_avgnum);
  hires_first_transform.store(
      (fft2_newest_no.load(std::memory_order_acquire) + fft2_stored - n) & fft2_no_mask,
      std::memory_order_relaxed);
  request(redraw_hires_spectrum);
}

// ---- mouse ------------------------------------------------------------------------------

int hires_graph_area_at(int x, int y)
{
  // Returns the index plus one, leaving 0 for no area. The first match wins, so the window edges
  // at indexes 0 to 3 take precedence over anything they overlap.
  for (int a = 0; a < hires_graph_area_count; a++) {
    const button_rect& r = hires_graph_buttons[a];
    if (r.x1 < 0) continue;
    if (x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2) return a + 1;
  }
  return 0;
}

// Chooses the routine that handles the rest of the press, through mouse_callback. Areas come
// first, then the blanker limits below the S/N bars, the two S/N bars at the left, and the
// spectrum for what remains.
void hires_graph_press()
{
  const int x = mouse_x.load(), y = mouse_y.load(), cw = adv();
  const int a = hires_graph_area_at(x, y);
  if (a != 0) {
    std::memcpy(&old_rect, &hg, sizeof old_rect);
    drag_last_x = x;
    drag_last_y = y;
    mouse_callback = hires_graph_drag;
    current_mouse_area.store(a, std::memory_order_relaxed);
    return;
  }
  if (y >= sn_ybottom) {
    int dc = std::abs(x - bar_x0 - limit_line_column(hg_get(hg.limit_clever)));
    int dd = std::abs(x - bar_x0 - limit_line_column(hg_get(hg.limit_dumb)));
    // A blanker that is off gets a whole screen width added to its distance, which puts its line
    // out of reach of the cw test below.
    if (hg_get(hg.mode_clever) == 0) dc += screen_width;
    if (hg_get(hg.mode_dumb) == 0) dd += screen_width;
    // The nearer line within one character width is taken. When both lie in the same column the
    // dumb limit gets the drag.
    if (dc < dd && dc < cw)
      mouse_callback = drag_clever_limit;
    else if (dd <= dc && dd < cw)
      mouse_callback = drag_dumb_limit;
    else
      mouse_callback = default_mouse_callback;
  } else if (x < hires_x0 && y > sn_ytop) {
    mouse_callback = x > hg.xleft + cw ? drag_fft2_sn_line : drag_fft1_sn_line;
  } else {
    mouse_callback = select_signal_in_hires;
  }
  // Only marks a press as in progress. The value is not read as an edge number, because
  // hires_graph_drag is not the callback on these paths.
  current_mouse_area.store(1, std::memory_order_relaxed);
}

static void end_press()
{
  left_button_state.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
}

// Moves one edge to the mouse and holds the opposite one, stopping at the least size and then at
// the screen's border.
static void drag_edge(int area, int x, int y)
{
  const int cw = adv(), L = lh();
  // The same least height as the file check, so a dragged window is read
  // back at the next start.
  const int least_h = 4 * L + 5, least_w = 6 * cw + 32;
  switch (area) {
    case 1: hg.ytop = std::min(y, hg.ybottom - least_h); break;
    case 2: hg.ybottom = std::max(y, hg.ytop + least_h); break;
    case 3: hg.xleft = std::min(x, hg.xright - least_w); break;
    case 4: hg.xright = std::max(x, hg.xleft + least_w); break;
  }
  if (hg.ytop < 0) hg.ytop = 0;
  if (hg.xleft < 0) hg.xleft = 0;
  if (hg.ybottom > screen_height - 1) hg.ybottom = screen_height - 1;
  if (hg.xright > screen_width - 1) hg.xright = screen_width - 1;
  old_rect.ytop = std::min(old_rect.ytop, hg.ytop);
  old_rect.ybottom = std::max(old_rect.ybottom, hg.ybottom);
  old_rect.xleft = std::min(old_rect.xleft, hg.xleft);
  old_rect.xright = std::max(old_rect.xright, hg.xright);
}

static void open_entry(int index, int chars, void (*done)())
{
  open_numeric_entry_in(&hires_graph_buttons[index], numeric_entry_integer, chars, done);
  current_mouse_area.store(1, std::memory_order_relaxed);
}

static void clear_display_trackers()
{
  clear_timf2_display_trackers();
  timf2_pulse_position.store(-1, std::memory_order_relaxed);
}

// Runs repeatedly during a press. While the button is held only edges 1 to 4 respond; the buttons
// act once, when left_button_state becomes 2.
void hires_graph_drag()
{
  const int x = mouse_x.load(), y = mouse_y.load();
  const int area = current_mouse_area.load(std::memory_order_relaxed);
  if (left_button_state.load() != 2) {
    if (area >= 1 && area <= 4 && (x != drag_last_x || y != drag_last_y)) {
      pause_screen_thread();
      // Colour 0 removes the old outline before the edge moves. The screen thread is paused so
      // that it cannot draw between the two frames.
      draw_frame(head(), 0);
      drag_edge(area, x, y);
      draw_frame(head(), 15);
      resume_thread(THREAD_SCRE);
      drag_last_x = x;
      drag_last_y = y;
    }
    return;
  }
  switch (area) {
    // Steps 0, 1, 2 and back to 0, shown on the button as '-', 'A' and 'M'.
    case 5: hg_set(hg.mode_dumb, (hg.mode_dumb + 1) % 3); break;
    case 6:
      if (clever_allowed()) hg_set(hg.mode_clever, (hg.mode_clever + 1) % 3);
      break;
    case 7:
      hg_set(hg.timf2_display, hg.timf2_display ^ 1);
      clear_display_trackers();
      break;
    case 8:
    case 10: {
      float& g = area == 8 ? hg.timf2_display_gain_wk : hg.timf2_display_gain_st;
      hg_set(g, std::min(256.0f, g * 2));
      break;
    }
    case 9:
    case 11: {
      float& g = area == 9 ? hg.timf2_display_gain_wk : hg.timf2_display_gain_st;
      float v = g / 2;
      // The lowest gain is 1/32768, about 0.0000305. Halving it gives 0.0000153, below the
      // threshold, so it is put back and stays a power of two.
      hg_set(g, v < 0.00002f ? 1.0f / 32768 : v);
      break;
    }
    case 12: hg_set(hg.timf2_display_lines, hg.timf2_display_lines ^ 1); break;
    case 13: hg_set(hg.timf2_display_hold, hg.timf2_display_hold ^ 1); break;
    // The typed boxes return here without ending the press or rebuilding the window. Their
    // completion routines store the value, save the record and request the redraws.
    case 14: open_entry(13, 4, enter_hires_avgnum); return;
    case 15: open_entry(14, 3, enter_hires_gain); return;
    case 16: open_entry(15, 3, enter_hires_zero); return;
  }
  end_press();
  rebuild_hires_average();
  // Wipes old_rect, which is the plain window after a button press and the whole swept area after
  // an edge drag.
  make_hires_graph(1);
}

// Shared by both blankers. A position outside the bar changes nothing, and a release there ends
// the press without writing the file, leaving the last limit in hg.
static void drag_limit(int32_t& limit, int32_t& mode, float& factor)
{
  int x = mouse_x.load();
  if (x >= bar_x0 && x <= bar_x1) {
    int v = limit_of_bar_column(x - bar_x0);
    hg_set(limit, v);
    // In automatic mode the dragged limit is also expressed as a multiple of the noise level: 600
    // over a noise of 100 gives factor 6. A noise level of 0 gives the largest factor instead of a
    // division by zero.
    if (hg_get(mode) == 1) {
      int n = noise_level();
      double f = n > 0 ? double(v) / n : hires_factor_max;
      // The file check's range, so the next start reads the record back.
      hg_set(factor, float(std::clamp(f, double(hires_factor_min), double(hires_factor_max))));
    }
    request(redraw_blanker_levels);
    if (left_button_state.load() == 2) {
      save_graph_parameters(graph_hg);
      end_press();
    }
    return;
  }
  if (left_button_state.load() == 2) end_press();
}

void drag_dumb_limit() { drag_limit(hg.limit_dumb, hg.mode_dumb, hg.factor_dumb); }
void drag_clever_limit() { drag_limit(hg.limit_clever, hg.mode_clever, hg.factor_clever); }

static void drag_sn_line(int k)
{
  int y = std::clamp(mouse_y.load(), sn_ytop, sn_ybottom - 2);
  // Skipping an unchanged row keeps a click on the line from altering the factor.
  if (y != sn_line_y[k].load(std::memory_order_relaxed)) {
    sn_line_y[k].store(y, std::memory_order_relaxed);
    hg_set(k == 0 ? hg.sellim_fft1_sn : hg.sellim_fft2_sn, sn_factor_of_line(y));
  }
  request(redraw_sellim_bars);
  post_semaphore(SEM_SCREEN);
  if (left_button_state.load() == 2) {
    save_graph_parameters(graph_hg);
    end_press();
  }
}

void drag_fft1_sn_line() { drag_sn_line(0); }
void drag_fft2_sn_line() { drag_sn_line(1); }

void select_signal_in_hires()
{
  if (left_button_state.load() != 2) return;
  // hires_f0 is the frequency at hires_x0. A release 100 columns to the right at 125 Hz per
  // column, with hires_f0 at 10000, selects 22500 Hz.
  float f = float((mouse_x.load() - hires_x0) * double(hires_hz_per_pixel) + hires_f0.load());
  // Outside these limits the first mixer would give the channel a zero block.
  f = std::clamp(f, signal_freq_min.load(), signal_freq_max.load());
  float hz = wide_hz_per_pixel.load();
  int n = std::clamp(genparm.first_mixer_no_of_channels, 1, max_mix1_channels);
  // Any other channel within three wide-graph pixels of the new frequency is released, so channel
  // 0 does not share the signal with it.
  for (int c = 1; c < n; c++) {
    float g = mix1_channel_freq[c].load(std::memory_order_relaxed);
    if (g >= 0 && std::fabs(g - f) <= 3 * hz) {
      mix1_channel_freq[c].store(-1.0f, std::memory_order_relaxed);
      mix1_pixel[c].store(-1, std::memory_order_relaxed);
      mix1_bin[c] = -1;
    }
  }
  mix1_pixel[0].store(-1, std::memory_order_relaxed);
  set_mix1_channel(0, f);
  request(redraw_hires_scale);
  request(redraw_baseband_scale);
  request(redraw_signal_frequency);
  narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
  end_press();
}

void enter_hires_avgnum()
{
  int v = numeric_entry_box.integer_result;
  // The upper bound is applied first and the lower bound last, so the result is at least 1
  // whatever was typed.
  v = std::max(1, fft2_no_mask > 0 ? std::min(v, fft2_no_mask) : v);
  hg_set(hg.spek_avgnum, v);
  save_graph_parameters(graph_hg);
  rebuild_hires_average();
  for (auto& t : sn_drawn_top) t.store(-1, std::memory_order_relaxed);
  request(redraw_hires_scale);
  request(redraw_hires_db_scale);
  request(redraw_hires_spectrum);
}

// Gain and zero affect the dB scale and not which transforms are averaged, so unlike
// enter_hires_avgnum this leaves the average's start alone.
static void enter_spek_value(int32_t& field)
{
  hg_set(field, numeric_entry_box.integer_result);
  for (auto& t : sn_drawn_top) t.store(-1, std::memory_order_relaxed);
  request(redraw_hires_db_scale);
  request(redraw_hires_spectrum);
  save_graph_parameters(graph_hg);
}

void enter_hires_gain() { enter_spek_value(hg.spek_gain); }
void enter_hires_zero() { enter_spek_value(hg.spek_zero); }

int hires_graph_help_number(int x, int y)
{
  int n;
  // The background sets a first answer, with 15 and 16 for the fft1 and fft2 bars; a button or box
  // under the mouse overrides it further down. Below the S/N bars but outside the blanker bars it
  // is -1, for which hires_graph_help shows nothing.
  if (y <= sn_ybottom) {
    n = 13;
    if (y >= sn_ytop && x >= hg.xleft + 1 && x <= hg.xleft + adv()) n = 15;
    if (y >= sn_ytop && x >= hires_x0 - adv() && x < hires_x0) n = 16;
  } else {
    n = x >= bar_x0 && x <= bar_x1 ? 14 : -1;
  }
  static const int area_help[hires_graph_area_count] = {100, 100, 100, 100, 17, 18, 19,  75,
                                                        76,  73,  74,  77,  78, 62, 318, 317};
  int a = hires_graph_area_at(x, y);
  if (a != 0) {
    n = area_help[a - 1];
    // The timf2 display button has a separate text for two channels.
    if (a == 7 && channels() == 2) n = 20;
  }
  return n;
}

void hires_graph_help()
{
  int n = hires_graph_help_number(mouse_x.load(), mouse_y.load());
  if (n >= 0) show_help_text(n);
}

// F1 over empty space also outlines the two S/N bars and the blanker bars.
static void outline_hires_areas()
{
  const int cw = adv();
  draw_window_frame(hg.xleft + 1, sn_ytop, hg.xleft + cw, sn_ybottom);
  draw_window_frame(hires_x0 - cw, sn_ytop, hires_x0 - 1, sn_ybottom);
  draw_window_frame(bar_x0, bar_y, bar_x1, bar_y + lh() - 1);
}

void register_hires_graph_mouse()
{
  window_mouse_table[screen_type_hires_graph] = {
      hires_graph_press,   nullptr, hires_graph_help, hires_graph_buttons, hires_graph_area_count,
      outline_hires_areas, nullptr};
}

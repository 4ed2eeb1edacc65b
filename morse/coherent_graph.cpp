// The coherent graph's drawings: the oscilloscope strip at the right screen
// edge, the I/Q density map with its level lines, and the keying-spectrum
// strip over the baseband graph.
#include "morse/coherent_graph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph_draw.h"
#include "morse/coherent_setup.h"
#include "morse/cw_decoder.h"
#include "morse/cw_parts.h"
#include "rxchain/baseband.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Ring position of the first new point the next update takes, before the delay is subtracted. It
// moves on by mix2.new_points in the redraw, so updates that skip the redraw leave it alone.
int coherent_scope_start;
int coherent_scope_new;
int coherent_scope_columns;
// Columns carried over from the last update, which is also the first column the next traces fill
// in.
int coherent_scope_kept;
// Highest row number seen while the flags are exactly 1. Rows count from 0, so the screen is
// divided by this plus one.
int coherent_scope_rows;
// 0 for the live view. During a scroll it counts the passes that fill the history without drawing.
int coherent_scope_review;
// Screen y values, not signal values, stored column by column with scope_slots entries each. That
// layout lets a shift in time be one memmove for all curves.
int16_t* coherent_scope_history;
std::atomic<int> phase_marker_x, phase_marker_y;
// Highest scaled peak power since the last reset, linear and not in dB.
float level_peak_max;

constexpr int scope_slots = 24;
constexpr int scope_max_columns = 512;
// Colour and zero line of each slot in use, set by the trace call that claimed the slot.
static uint8_t slot_colour[scope_slots];
static int slot_zero[scope_slots];
static int scope_slots_used;
static int scope_row_height = 1;
static int scope_x0 = 500;
// Whether the average lines are on the screen.
static bool average_lines_shown;

// Cmds's scroll and Ndsp's shift and reset move the oscilloscope's start,
// kept count and history while Scre is paused; the pause is counted, so two
// of them could overlap: one at a time.
static std::recursive_mutex scope_lock;

static int last_x() { return screen_width - 1; }

static void scope_sizes()
{
  // With a screen 1920 wide and 64 new points this gives 512 columns and 64 new ones. When more
  // points arrive than there are columns, all columns count as new and nothing is kept.
  coherent_scope_columns = std::min(screen_width / 2, scope_max_columns);
  coherent_scope_new = std::min(mix2.new_points, coherent_scope_columns);
  if (coherent_scope_new < 0) coherent_scope_new = 0;
  scope_row_height = std::max(1, screen_height / (coherent_scope_rows + 1));
}

static int16_t* slot_row(int slot) { return coherent_scope_history + slot; }
static int16_t& history(int slot, int column) { return coherent_scope_history[column * scope_slots + slot]; }

// Erasing means drawing the same lines again in colour 0, so the history, the slot count and
// scope_x0 must still be those of the last drawing.
static void draw_slots(bool erase)
{
  for (int s = 0; s < scope_slots_used && !kill_flag.load(std::memory_order_relaxed); s++) {
    const int colour = erase ? 0 : slot_colour[s];
    for (int j = 1; j < coherent_scope_columns; j++)
      draw_line(scope_x0 + j - 1, history(s, j - 1), scope_x0 + j, history(s, j), colour);
  }
}

void coherent_scope_shift()
{
  std::lock_guard<std::recursive_mutex> hold(scope_lock);
  scope_sizes();
  const int kept = std::max(0, coherent_scope_columns - coherent_scope_new);
  const int flags = coherent_scope_flags.load(std::memory_order_relaxed);
  // Value 2 in the flags says the history holds a complete picture. Without it there is nothing to
  // erase or to move.
  if ((flags & 2) && coherent_scope_history != nullptr) {
    // This has to come before the move, which overwrites the y values needed to find the old
    // lines. In a scroll the first pass wipes the live picture; the passes with 2 and above drew
    // nothing, so they skip it.
    if (coherent_scope_review <= 1) draw_slots(true);
    // With 512 columns and 64 new ones, columns 64 to 511 move to 0 to 447, and the traces then
    // fill 448 to 511.
    if (kept > 0)
      std::memmove(slot_row(0), slot_row(0) + coherent_scope_new * scope_slots,
                   size_t(kept) * scope_slots * sizeof(int16_t));
  }
  coherent_scope_kept = kept;
  // Slots are handed out again in call order. The kept columns continue the right curve only if
  // the trace calls come in the same order as in the update before.
  scope_slots_used = 0;
}

void reset_coherent_scope_view()
{
  coherent_scope_review = 0;
  coherent_scope_rows = 0;
}

void restart_coherent_scope()
{
  const int flags = coherent_scope_flags.load(std::memory_order_relaxed);
  // Going back to 1 makes the next update measure the rows again and the one after it refill the
  // history. A scope that is off stays off.
  if (flags & 6) {
    coherent_scope_flags.store(1, std::memory_order_relaxed);
    coherent_scope_kept = 0;
  }
  // The flags are already 1 here, so this call neither erases nor moves anything; it brings the
  // sizes, the kept count and the slot count up to date.
  coherent_scope_shift();
}

// The trace kinds: how many slots, their colours, the overflow error.
struct trace_kind {
  // An error of 0 means that a trace finding no free slot is left out without a report.
  int kind, slots, colour1, colour2, error;
};
static constexpr trace_kind trace_kinds[] = {
    {1, 2, 15, 12, 8877221}, {2, 1, 14, 0, 8877222}, {3, 1, 10, 0, 8877223}, {4, 2, 10, 13, 8877224},
    {5, 2, 14, 14, 887322},  {8, 1, 12, 0, 0},       {9, 1, 15, 0, 8877225}, {11, 2, 15, 12, 8877227},
};

static const trace_kind* find_kind(int kind)
{
  for (const trace_kind& k : trace_kinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The stored y of a value: zero - v with v clamped to the row's limit,
// truncated toward zero; a value that is not finite draws on the zero line.
static int16_t scope_y(int zero, float v, float A, bool clamp = true)
{
  // This must come before the clamps: a NaN passes through std::clamp unchanged, and converting it
  // to an integer is undefined.
  if (!std::isfinite(v)) v = 0;
  if (clamp) v = std::clamp(v, -A, A);
  // A row below the picture (a row count not measured yet) stays on its
  // last line rather than drawing outside.
  const float y = std::clamp(float(zero) - v, 0.0f, float(std::max(0, screen_height - 1)));
  // Screen y grows downward, so positive values lie above the zero line: zero 150 and v 20.6 give
  // 129.4, stored as 129.
  return int16_t(y);
}

static float ring_float(const float* ring, int k)
{
  return load_relaxed(ring + k);
}

static void small_label(int x, int y, int colour, const char* text)
{
  set_text_color(colour);
  draw_text(x, y, text);
}

// Claims the slots of one curve kind and fills their new columns with y values; the lines
// themselves are drawn later by the redraw. Several calls may share a row, which lays their curves
// over one another.
void coherent_scope_trace(int kind, const char* label, const void* ring, int row, int label_offset)
{
  const int flags = coherent_scope_flags.load(std::memory_order_relaxed);
  if (flags == 0 || ring == nullptr) return;
  // The first update after a start only collects the highest row, since the row height can't be
  // known before every trace has been called.
  if (flags == 1) {
    coherent_scope_rows = std::max(coherent_scope_rows, row);
    return;
  }
  scope_sizes();
  const int L = text_grid.line_height;
  const int zero = row * scope_row_height + scope_row_height / 2;
  // Largest excursion from the zero line: half a row less 4 pixels, so 46 for a row height of 100.
  const float A = float(scope_row_height / 2 - 4);
  const int B = baseband_size, mask = baseband_mask;
  // Adding the ring size keeps the difference from going negative before the mask is applied.
  const int s = (coherent_scope_start + B - coherent_scope_delay) & mask;
  scope_x0 = last_x() - coherent_scope_columns;
  const trace_kind* k = find_kind(kind);
  if (k == nullptr) return;
  // With decoding on and AGC flag 2, the calls in coherent_scope_update use 23 of the 24 slots, so
  // one more curve of two slots would end here.
  if (scope_slots_used + k->slots > scope_slots) {
    if (k->error != 0) tvkerr(k->error);
    return;
  }
  const bool reviewing = coherent_scope_review != 0;
  const int label_y = zero + label_offset - L + 2;
  if (!reviewing) {
    if (label[0] != 0) small_label(scope_x0, label_y, 7, label);
    char text[64];
    // The range shown is that of the ring points across the whole strip: it ends after the new
    // points and begins one strip width earlier.
    std::snprintf(text, sizeof text, "%6d to %6d  inc=%d  ", (s + coherent_scope_new + B - coherent_scope_columns) & mask,
                  (s + coherent_scope_new) & mask, coherent_scope_step.load(std::memory_order_relaxed));
    set_text_color(7);
    draw_text((scope_x0 / std::max(1, text_grid.advance) + 33) * text_grid.advance,
              text_grid.last_row * L + 1, text);
    if (kind == 1 || kind == 11) {
      small_label(scope_x0, label_y + L, 4, "pha");
      small_label(scope_x0, label_y + 2 * L, 7, "amp");
    } else if (kind == 4) {
      small_label(scope_x0, label_y + L, 10, "Re");
      small_label(scope_x0, label_y + 2 * L, 13, "Im");
    }
    set_text_color(7);
  }
  // An output_max of 0 gives flat curves instead of a division by zero.
  const float m = output_max > 0 ? output_gain_factor.load(std::memory_order_relaxed) / output_max : 0.0f;
  const float g = 0.5f * m;
  const int a = scope_slots_used, b = a + 1;
  // The new columns read the ring from s onward, so point s lands in the first column after the
  // kept ones.
  int first_column = coherent_scope_kept, p = s;
  if (kind == 11) {
    // Every column from 0, starting kept points earlier.
    first_column = 0;
    // With 448 kept columns, column 0 reads the point 448 before s, so column 448 gets s itself
    // and the curve lines up in time with the others.
    p = (s - coherent_scope_kept + B) & mask;
  }
  const float* f = static_cast<const float*>(ring);
  for (int j = first_column; j < coherent_scope_columns; j++) {
    const int q = p & mask;
    switch (kind) {
      case 1:
      case 11: {
        const float re = ring_float(f, 2 * q), im = ring_float(f, 2 * q + 1);
        const float amp = (kind == 1 ? 80 * g : 80 * m) * std::sqrt(re * re + im * im);
        history(a, j) = scope_y(zero, amp, A);
        // The angle divided by a full turn lies between -0.5 and 0.5, so this curve stays within
        // half the row's limit and needs no clamp.
        history(b, j) = scope_y(zero, float(std::atan2(im, re) / (2 * M_PI)) * A, A, false);
        break;
      }
      // The root with the same factor as in case 1 puts this curve on the scale of the amplitude
      // curve, so the two can be compared on one row.
      case 2: history(a, j) = scope_y(zero, 80 * g * std::sqrt(std::max(0.0f, ring_float(f, q))), A); break;
      case 3: {
        // This ring holds integers, so f must not be read here. The const_cast serves
        // std::atomic_ref, which takes a non-const object; the value is only loaded. It is drawn
        // unscaled, one pixel per count.
        const int32_t v = std::atomic_ref<int32_t>(const_cast<int32_t&>(static_cast<const int32_t*>(ring)[q]))
                              .load(std::memory_order_relaxed);
        history(a, j) = scope_y(zero, float(v), A);
        break;
      }
      case 4:
        history(a, j) = scope_y(zero, 80 * g * ring_float(f, 2 * q), A);
        history(b, j) = scope_y(zero, 80 * g * ring_float(f, 2 * q + 1), A);
        break;
      case 5: {
        // Two ring points per column: re of the first, im of the second.
        const int q2 = (q + 1) & mask;
        const float v1 = std::clamp(160 * g * ring_float(f, 2 * q), -A, A);
        const float v2 = std::clamp(160 * g * ring_float(f, 2 * q2 + 1), -A, A);
        history(a, j) = scope_y(zero, v1, A);
        // The minus sign mirrors the second value, so positive values of the pair open upward and
        // downward from the same zero line.
        history(b, j) = scope_y(zero, -v2, A);
        p++;
        break;
      }
      case 8: {
        const float re = ring_float(f, 2 * q), im = ring_float(f, 2 * q + 1);
        history(a, j) = scope_y(zero, float(std::atan2(im, re) / (2 * M_PI)) * A, A, false);
        break;
      }
      case 9: history(a, j) = scope_y(zero, 80 * m * ring_float(f, q), A); break;
    }
    p++;
  }
  slot_colour[a] = uint8_t(k->colour1);
  slot_zero[a] = zero;
  if (k->slots == 2) {
    slot_colour[b] = uint8_t(k->colour2);
    slot_zero[b] = zero;
  }
  scope_slots_used += k->slots;
}

static void coherent_scope_redraw()
{
  const int flags = coherent_scope_flags.load(std::memory_order_relaxed);
  if ((flags & 6) == 4) {
    // First frame after switching on: the history takes the zero lines and
    // nothing is drawn yet.
    coherent_scope_flags.fetch_or(2, std::memory_order_relaxed);
    // These columns have not all been written yet. Starting from the zero lines gives the next
    // shift valid y values to erase and to move.
    for (int s = 0; s < scope_slots_used; s++)
      for (int j = 0; j < coherent_scope_columns; j++) history(s, j) = int16_t(slot_zero[s]);
  } else {
    // Erasing the old curves also cuts into the zero lines, so they are drawn again first and the
    // curves go on top.
    for (int y = scope_row_height / 2; y < screen_height && !kill_flag.load(std::memory_order_relaxed);
         y += scope_row_height)
      draw_hline(scope_x0, y, std::min(scope_x0 + coherent_scope_columns, last_x()), 8);
    draw_slots(false);
  }
  coherent_scope_start = (coherent_scope_start + mix2.new_points) & baseband_mask;
}

// One step of the scope: shift, then traces, then redraw. After a start the flags go from 1 to 5
// (rows measured) to 7 (history filled), and from the third live update on curves are drawn.
void coherent_scope_update()
{
  std::lock_guard<std::recursive_mutex> hold(scope_lock);
  if (coherent_scope_history == nullptr || baseband == nullptr) return;
  coherent_scope_shift();
  coherent_scope_trace(1, "Raw", baseband, 0, 0);
  coherent_scope_trace(4, "Raw", baseband, 1, 0);
  coherent_scope_trace(1, "Coh1", coherent_baseband, 2, 0);
  coherent_scope_trace(4, "Coh1", coherent_baseband, 3, 0);
  if (bg.agc_flag == 1) coherent_scope_trace(2, "", agc_level, 0, 0);
  if (bg.agc_flag == 2) coherent_scope_trace(5, "", agc_level, 3, 0);
  if (genparm.enable_morse_decoding) {
    coherent_scope_trace(3, "", keying_runs, 2, 0);
    coherent_scope_trace(1, "Det", trace_det, 4, -text_grid.line_height);
    coherent_scope_trace(11, "Env", trace_env, 5, 0);
    coherent_scope_trace(1, "SH1", trace_sh1, 6, 0);
    coherent_scope_trace(4, "SH2", trace_sh2, 7, 0);
    coherent_scope_trace(4, "Wide", baseband_wide, 9, 0);
  }
  coherent_scope_trace(8, "Carr", baseband_carrier, 8, 0);
  coherent_scope_trace(9, "", carrier_amplitude, 8, 0);
  const int flags = coherent_scope_flags.load(std::memory_order_relaxed);
  // Scroll passes stop short of this, so they neither draw nor move the start position.
  if ((flags & 1) && coherent_scope_review == 0) {
    if (flags > 1) coherent_scope_redraw();
    coherent_scope_flags.fetch_or(4, std::memory_order_relaxed);
  }
}

void coherent_scope_scroll(int n)
{
  // The lock is recursive because the update and the shift called below take it again.
  std::lock_guard<std::recursive_mutex> hold(scope_lock);
  if (coherent_scope_history == nullptr || baseband_size <= 0) return;
  scope_sizes();
  const int nw = std::max(1, coherent_scope_new);
  // Enough whole updates to refill every column: 512 columns at 64 points take 8 pages and a span
  // of 512, while at 100 points they take 6 pages and a span of 600.
  const int pages = (coherent_scope_columns + nw - 1) / nw, span = pages * nw;
  // The delay stays inside what the ring holds behind the live view.
  const int lo = mix2.new_points, hi = baseband_size - coherent_scope_columns - mix2.new_points;
  // The sum is formed in 64 bits so that a large step can't overflow. A ring of 4096 points with
  // 512 columns and 64 new points limits the delay to 64 to 3520.
  const int64_t d = int64_t(coherent_scope_delay) + n;
  coherent_scope_delay = int(std::clamp<int64_t>(d, lo, std::max(lo, hi)));
  // The live view's start stays where it was: only the delay moves.
  const int live_start = coherent_scope_start;
  coherent_scope_start = (coherent_scope_start - span + 2 * baseband_size) & baseband_mask;
  if (coherent_scope_flags.load(std::memory_order_relaxed) & 1) coherent_scope_review = 1;
  // All pages but the last rebuild the history unseen. In the example of 8 pages they start from
  // 512 to 128 points behind the live start.
  for (int i = 0; i < pages - 1; i++) {
    coherent_scope_update();
    if (kill_flag.load(std::memory_order_relaxed)) break;
    coherent_scope_start = (coherent_scope_start + nw) & baseband_mask;
    coherent_scope_review++;
  }
  coherent_scope_review = 0;
  // The last page runs as a live update and so draws the finished picture. It starts one page
  // behind the live start, where the last live update also began.
  coherent_scope_update();
  coherent_scope_start = live_start;
}

// ---- density map and level lines ------------------------------------------------------

void reset_density_map_levels()
{
  // With the marker on the centre, its line shrinks to a point until a new position is set.
  phase_marker_x = density_centre_x;
  phase_marker_y = density_centre_y;
  // The screen thread keeps the maximum; Ndsp's restart clears it.
  std::atomic_ref<float>(level_peak_max).store(0, std::memory_order_relaxed);
  // A negative count means the average is switched off, and a reset must leave it off.
  if (level_average_count.load(std::memory_order_relaxed) > 0) {
    level_average_count.store(0, std::memory_order_relaxed);
    level_average_sum.store(0.0f, std::memory_order_relaxed);
  }
  // The n entries the level lines sum, before the index, start empty.
}

static void print_cut(int x, int y, const char* format, double v, int cut)
{
  char text[48];
  std::snprintf(text, sizeof text, format, v);
  // Cutting limits the width, and trailing blanks in the format wipe leftovers of a longer text:
  // 8.5 with "%.2f  " and a cut of 5 prints "8.50" and one blank.
  text[std::min<size_t>(size_t(cut), sizeof text - 1)] = 0;
  draw_text(x, y, text);
}

void draw_iq_density_map()
{
  const int P = iq_map_size;
  if (iq_density_map == nullptr || P <= 0 || cg_shown.load(std::memory_order_relaxed) == 0) return;
  float k = 1;
  if (genparm.enable_second_fft && fft1back_float == 0 && sellim_weight != nullptr && fft2_fft1_ratio > 0) {
    const int c = int(mix1_bins_per_hz * mix1_channel_freq[0].load(std::memory_order_relaxed));
    if (c > 0) {
      const float w = load_relaxed(sellim_weight + c / fft2_fft1_ratio);  // the limiter rewrites it meanwhile
      // Undoes the limiter's weight at the channel's frequency in the power figures: a weight of
      // 0.5 gives a factor of 4, about 6 dB more.
      if (w > 0) k = 1 / (w * w);
    }
  }
  for (int i = 0; i < P; i++)
    for (int j = 0; j < P; j++) {
      std::atomic_ref<float> cell(iq_density_map[i * P + j]);
      const float v = cell.load(std::memory_order_relaxed);
      // Each drawing fades the map by a fifth, so a cell that gets nothing new falls to about 11
      // percent after ten drawings. The colour comes from the value before the fade.
      cell.store(0.8f * v, std::memory_order_relaxed);
      // An empty cell gets level 1, 4.7 gets 5, and everything from 21 up gets 22, as does a value
      // that is not finite.
      const float lv = std::isfinite(v) ? std::clamp(std::trunc(v + 1), 0.0f, 22.0f) : 22.0f;
      fill_box(cg.xleft + 1 + 3 * j, cg.ytop + 1 + 3 * i, 3, 3, graph_colour_table[int(lv)]);
    }
  if (kill_flag.load(std::memory_order_relaxed)) return;
  draw_line(density_centre_x, cg.ytop, density_centre_x, density_bottom, 8);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  draw_hline(cg.xleft + 1, density_centre_y, cg.xright - 1, 8);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  draw_line(density_centre_x, density_centre_y, phase_marker_x, phase_marker_y, 14);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  // The n blocks before the index: the entry at the index is the next to
  // be written and may still hold an old peak.
  const int n = level_blocks;
  float sum = 0, peak = 0;
  if (block_mean_power != nullptr && n > 0) {
    for (int i = 1; i <= n; i++) {
      const int e = (bb_block_index - i) & block_power_mask;
      sum += ring_float(block_mean_power, e);
      peak = std::max(peak, ring_float(block_peak_power, e));
    }
  }
  const float mean = n > 0 ? sum / float(n) : 0.0f;
  const float t = k * power_scale;
  const int L = text_grid.line_height, A = text_grid.advance;
  set_text_color(7);
  print_cut(cg.xleft + 2 * A, cg.ybottom - L, "%f  ", 10 * std::log10(mean * t), 5);
  const int count = level_average_count.load(std::memory_order_relaxed);
  if (count >= 0) {
    float s = level_average_sum.load(std::memory_order_relaxed) + mean;
    level_average_sum.store(s, std::memory_order_relaxed);
    // F2 may switch the average off meanwhile: the count moves only from
    // the value read.
    int c = count;
    if (level_average_count.compare_exchange_strong(c, count + 1, std::memory_order_relaxed)) {
      average_lines_shown = true;
      // The sum already includes this block's mean, so it is divided by one more than the count
      // that was read. The mean is taken over powers, before the step to dB.
      print_cut(cg.xleft + 1, cg.ybottom - 4 * L, "%f", 10 * std::log10(s / float(count + 1) * t), 7);
      char text[16];
      std::snprintf(text, sizeof text, "%3d ", count + 1);
      draw_text(cg.xleft + 1, cg.ybottom - 5 * L, text);
    }
  } else if (average_lines_shown) {
    // Wipes the count and average lines once after the average is switched off; the flag keeps
    // later drawings from repeating it.
    fill_box(cg.xleft + 1, cg.ybottom - 5 * L, 3 * P, 2 * L, 0);
    average_lines_shown = false;
  }
  const float tp = t * peak;
  print_cut(cg.xleft + 2 * A, cg.ybottom - 2 * L, "%.2f  ", 10 * std::log10(tp), 5);
  std::atomic_ref<float> highest(level_peak_max);
  // The text is printed just when the maximum rises and otherwise stays on the screen. A reset to
  // 0 lets the next positive peak print again.
  if (tp > highest.load(std::memory_order_relaxed)) {
    highest.store(tp, std::memory_order_relaxed);
    print_cut(cg.xleft + 2 * A, cg.ybottom - 3 * L, "%.2f  ", 10 * std::log10(tp), 5);
  }
}

// ---- keying-spectrum strip ----------------------------------------------------------

// The colour level 0..22 of a spectrum value: a value that is not finite,
// a zero range or a value below the floor draws level 0.
int colour_strip_level(float v, float mn, float D)
{
  // The negated comparisons also catch NaN, which fails every ordering test.
  if (!(D > 0) || !(v > 0) || !(mn > 0)) return 0;
  // The scale is logarithmic from the floor to the top: with a floor of 1 and D = ln 100, a value
  // of 10 gives level 11 and 100 gives 22.
  const float l = 22.0f * std::log(v / mn) / D;
  if (!std::isfinite(l) || l < 0) return 0;
  return int(std::min(l, 22.0f));
}

void draw_colour_strip()
{
  const float* s = keying_spectrum;
  const int n = keying_spectrum_size;
  if (s == nullptr || n < 6) return;
  // The lowest tenth of the spectrum is left out of the search for the range, so strong points
  // there don't set the scale; they are still drawn, capped at level 22.
  const int i0 = n / 10 + 1;
  float mn = ring_float(s, i0), mx = mn;
  for (int i = i0; i < n; i++) {
    const float v = ring_float(s, i);
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  if (!(mn > 0)) return;
  float r = mx / mn;
  if (r > 100) {
    // The range is held to a ratio of 100 by raising the floor, so anything below one percent of
    // the maximum draws level 0.
    mn = 0.01f * mx;
    r = 100;
  }
  const float D = std::log(r);
  const int w = std::max(1, int(bg.pixels_per_point));
  const int first = bg_x_first, last = bg_x_last;
  if (last <= first) return;
  // Point 0 sits in the middle and the others are mirrored around it: with an area from 100 to 500
  // and w = 4, xc is 303 and point 1 goes to 299 and 307.
  const int xc = w / 2 + (first + last) / 2 + 1;
  const int y = bg_graph_top;
  // Every box stays inside the spectrum area: a box wider than the room
  // left would wrap into the row above.
  auto box = [&](int x, int level) {
    const int x1 = std::max(x, first), x2 = std::min(x + w - 1, last);
    if (x2 >= x1) fill_box(x1, y, x2 - x1 + 1, 3, graph_colour_table[level]);
  };
  box(xc, colour_strip_level(ring_float(s, 0), mn, D));
  for (int j = 1; j < n && !kill_flag.load(std::memory_order_relaxed); j++) {
    const int xr = xc + j * w, xl = xc - j * w;
    if (xr >= last) break;
    const int level = colour_strip_level(ring_float(s, j), mn, D);
    box(xl, level);
    box(xr, level);
  }
}

// Drawing of the wide graph: waterfall, time stamps, spectrum, scales, info
// row and spur markers.
#include "graphs/wide_graph_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/hires_graph.h"
#include "graphs/hires_graph_draw.h"
#include "graphs/screen_requests.h"
#include "graphs/screen_thread.h"
#include "graphs/txtest_graph.h"
#include "graphs/wide_graph.h"
#include "interference/spur_afc_state.h"
#include "io/converter_units.h"
#include "io/file_playback.h"
#include "io/network_control.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Turns received power into the wide graph's pixels: a scrolling waterfall from a ring of int16
// cells and a spectrum trace from summed first-FFT rows, plus their scales, markers and value
// boxes. The layout side allocates one block for cells, dB-grid flags and time stamps. The dB
// scale must follow, as it sets those flags and db_per_pixel, and wide_graph_scaling after it, as
// it uses db_per_pixel. The screen thread then follows the writer's ring position for the
// waterfall, and compares each spectrum column with wide_prev_y so that only the old and new
// pixels are touched.
const uint8_t graph_colour_table[graph_colour_count] = {0,  36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                                        47, 48, 49, 50, 51, 52, 53, 54, 55, 15, 15};

// Clamping lets callers pass the -1 and 23 that cell_index returns for cells below and above the
// range: -1 gives the first colour, 23 the last.
int graph_colour(int index)
{
  if (index < 0) index = 0;
  if (index > graph_colour_count - 1) index = graph_colour_count - 1;
  return graph_colour_table[index];
}

// Rows and width fixed by the last layout; new lines fill the strip from restart up to top before
// the picture is moved down.
wide_waterfall_geometry wide_wf;
// Reader's state: the cell offset of the next line to draw, the offset a full redraw starts from,
// and the screen row the next line goes to.
int wide_draw_pos, wide_redraw_start, wide_drawing_row;
// Lines drawn since the last time stamp, and the row near which stamps are no longer written.
int wide_stamp_counter, wide_stamp_limit;
float waterfall_gain, waterfall_zero;
// db_per_pixel comes from the dB scale and spectrum_pixel_scale is derived from it, so a changed
// yrange or height needs both recomputed in that order.
double spectrum_scale = 1, db_per_pixel = 1, spectrum_pixel_scale = 10;
// Columns where the channel markers now stand on the screen, -1 for none. Erasing and background
// lookup use these, not the requested positions in mix1_pixel.
int wide_marker_drawn[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
int net_marker_drawn[net_marker_count];

// The memory's parts.
static int memory_cells;  // lines x width
static int memory_rows;   // grid bytes (screen height)
static int memory_slots;

// The cells' bytes rounded up to 8: an odd number of cells would leave
// the grid, and the stamp slots after it, misaligned.
static size_t cell_bytes() { return (size_t(memory_cells) * 2 + 7) / 8 * 8; }

// The block holds the cells first, then one grid byte per screen row, then the stamp slots. The
// accessors below find each part from the sizes kept above, so those sizes must change together
// with the block.
int16_t* waterfall_cells() { return static_cast<int16_t*>(waterfall_memory); }
uint8_t* waterfall_grid_rows()
{
  if (!waterfall_memory) return nullptr;
  return static_cast<uint8_t*>(waterfall_memory) + cell_bytes();
}
int wide_stamp_slot_count() { return waterfall_memory ? memory_slots : 0; }
wide_stamp_slot* wide_stamp_slots()
{
  if (!waterfall_memory) return nullptr;
  return reinterpret_cast<wide_stamp_slot*>(waterfall_grid_rows() + memory_rows);
}

static int L() { return text_grid.line_height; }
static bool second_fft() { return genparm.enable_second_fft != 0; }

// Background of a spectrum row: colour 1 on a dB grid row.
int wide_row_background(int y)
{
  uint8_t* g = waterfall_grid_rows();
  return g && y >= 0 && y < memory_rows && g[y] ? 1 : 0;
}

// Cells are relaxed atomics: the restart that follows a layout clears them
// while Wdsp may already write the next line.
static void clear_cells()
{
  int16_t* c = waterfall_cells();
  for (int i = 0; i < memory_cells; i++) store_relaxed(c + i, waterfall_empty);
}

// ---- memory and layout side -------------------------------------------------------------

void make_wide_waterfall_memory()
{
  // Everything sized by the old layout goes first; until the end of the function waterfall_lines
  // stays -1, so a failed allocation or a graph without rows leaves a consistent "no waterfall"
  // state.
  waterfall_memory = free_if_allocated(waterfall_memory);
  int l = L();
  wide_wf.top = wg.ytop + l + 5;
  // Counts the rows from top to yborder inclusive. With ytop 0, line height 16 and yborder 341,
  // top is 21 and there are 321 lines.
  wide_wf.lines = wg.yborder - wg.ytop - l - 4;
  // The strip for new lines is about a sixteenth of the height. In the same example r is 0 + 16 +
  // 20 + 7 = 43, so the strip is rows 21 to 43, 23 rows, and the whole picture is redrawn once per
  // 23 lines instead of at every line.
  int r = wg.ytop + l + wide_wf.lines / 16 + 7;
  if (r > wg.yborder) r = wg.yborder;
  wide_drawing_row = r;
  if (r > wg.yborder - 1) r = wg.yborder - 1;
  wide_wf.restart = r;
  wide_wf.strip = r - wide_wf.top + 1;
  int n = wide_wf.lines > 0 ? wide_wf.lines : 0;
  wide_wf.width = wide_pixels.load();
  memory_cells = n * wide_wf.width;
  memory_rows = (screen_height + 1 + 7) / 8 * 8;  // the slots after it stay aligned
  // A stamp is made after more than two text heights of lines, so n / (2 l) of them fit, and two
  // are spare: 321 lines of height 16 give 12 slots.
  memory_slots = int(n * 0.5 / (l > 0 ? l : 1) + 2);
  // The writers look only at the memory and the width: a graph without
  // waterfall rows has no memory at all.
  waterfall_size = 0;
  waterfall_lines = -1;
  waterfall_line_pos.store(0, std::memory_order_release);
  wide_draw_pos = 0;
  wide_redraw_start = 0;
  wide_stamp_limit = wg.yborder;
  if (n <= 0) return;
  size_t bytes = cell_bytes() + size_t(memory_rows) + size_t(memory_slots) * sizeof(wide_stamp_slot);
  waterfall_memory = malloc(bytes);
  if (!waterfall_memory) {
    tvkerr(1036);
    return;
  }
  clear_cells();
  std::memset(waterfall_grid_rows(), 0, size_t(memory_rows));
  wide_stamp_slot* s = wide_stamp_slots();
  for (int i = 0; i < memory_slots; i++) {
    // Row 10000 lies below every stamp limit, so write_stamps stops at the first unused slot.
    s[i].row = 10000;
    s[i].text[0] = 0;
  }
  // Size and line count are set only now, when cells, grid and slots are all initialised.
  waterfall_size = memory_cells;
  waterfall_lines = n > 0 ? n : -1;
  waterfall_line_pos.store(0, std::memory_order_release);
  // Scre resumes before it serves the restart: it must find no old
  // position into the new memory.
  wide_draw_pos = 0;
  wide_redraw_start = 0;
  wide_stamp_limit = wg.yborder;
}

// The number of decimals of a label step and its rounding term.
static int step_decimals(double step, double* rounding)
{
  *rounding = 0;
  // Whole steps need no decimals. Below 1 the digits up to the first non-zero one are counted: 0.5
  // gives 1 decimal and rounding 0.01, 0.05 gives 2 decimals and rounding 0.001.
  if (step >= 1) return 0;
  char text[64];
  snprintf(text, sizeof text, "%f", step);
  const char* p = std::strchr(text, '.');
  if (!p) return 0;
  int d = 0, zeros = 0;
  for (p++; *p; p++) {
    d++;
    if (*p != '0') break;
    zeros++;
  }
  *rounding = 0.01 * std::pow(0.1, zeros);
  return d;
}

void draw_wide_db_scale()
{
  int l = L(), cw = text_grid.advance;
  int height = wg.ybottom - wg.yborder - 1;
  if (height < 1) height = 1;
  // yrange is an amplitude ratio, hence 20 log10: a ratio of 1000 over 300 rows is 60 dB, or 0.2
  // dB per pixel.
  db_per_pixel = 20 * std::log10(double(wg.yrange)) / height;
  // Also catches NaN. The value is a divisor here and in wide_graph_scaling, so it must stay
  // positive.
  if (!(db_per_pixel > 0)) db_per_pixel = 1e-3;
  // Asks for at least 1.3 text heights between grid rows before the step is adjusted, so that
  // labels do not run into each other.
  double step = db_per_pixel * 1.3 * l;
  adjust_scale_step(&step);
  double r;
  int decimals = step_decimals(step, &r);
  double b = 20 * std::log10(double(wg.yzero));
  // The first multiple of the step, truncated towards zero. For a bottom level of 12 dB and a step
  // of 5, t is 10 and its row falls below ybottom; the tests in the loop skip it and 15 dB is the
  // first one drawn.
  double t = step * std::trunc(b / step);
  double o = (b - t) / db_per_pixel + wg.ybottom;
  uint8_t* grid = waterfall_grid_rows();
  int first = wide_first_pixel.load(), last = wide_last_pixel.load();
  for (int guard = 0; guard < 4096 && o - l / 2 - 2 > 1.5 * l + wg.yborder; guard++) {
    int row = int(o);
    if (o + 2 + l < wg.ybottom) {
      char text[64];
      // The text is cut, not rounded, after its last decimal. The small term added away from zero
      // keeps a value such as 1.499999 from being shown as 1.4.
      snprintf(text, sizeof text, "%f", t + (t < 0 ? -r : r));
      char* dot = std::strchr(text, '.');
      if (dot) dot[decimals == 0 ? 0 : decimals + 1] = 0;
      draw_text(wg.xleft + cw / 2, row - l / 2 + 2, text);
    }
    if (o + 2 < wg.ybottom) {
      // Remembers the grid row, so that wide_row_background can put colour 1 back when a trace
      // point or marker leaves it.
      if (grid && row >= 0 && row < memory_rows) grid[row] = 1;
      // With decimals the labels are wider, so the grid line starts that many characters further
      // right.
      int k = step < 1 ? decimals + 1 : 0;
      if (first + k * cw <= last) draw_hline(first + k * cw, row, last, 1);
    }
    t += step;
    o -= step / db_per_pixel;
  }
  if (wide_prev_y)
    for (int x = first; x <= last && x < screen_width; x++) wide_prev_y[x] = int16_t(wg.ybottom - 1);
  // The trace now lies on the base row in every column, matching what wide_prev_y was just set to;
  // otherwise the first update would erase the wrong pixels.
  draw_hline(first, wg.ybottom - 1, last, 15);
  if (fft1_sumsq && wide_spectrum_sum) sum_fft1_power_rows(fft1_first_bin.load(), fft1_last_bin.load());
}

void wide_graph_scaling()
{
  int xpp = wg.xpoints_per_pixel;
  double z = double(wg.yzero);
  spectrum_scale = 1.0 / (z * z * 4 * (wg.spek_avgnum > 0 ? wg.spek_avgnum : 1));
  // Undoes the weights of wide_spectrum_height when zoomed out: they add up to n squared, for
  // example 1+2+3+4+3+2+1 = 16 for 4 bins per pixel.
  if (xpp > 1) spectrum_scale /= double(xpp) * xpp;
  int avg = wg.waterfall_avgnum > 0 ? wg.waterfall_avgnum : 1;
  int rf = ui.rx_rf_channels > 0 ? ui.rx_rf_channels : 1;
  // This factor holds without the second FFT; with it, e is replaced entirely by one that also
  // undoes the transforms' attenuation shifts.
  double e = 0.14 / avg;
  if (xpp > 1) e *= rf;
  if (second_fft()) {
    double h = 0.012 / (double(fft1_size) * (fft2_size > 0 ? fft2_size : 1)) / std::sqrt(double(avg));
    if (fft2_mmx) h *= std::ldexp(1.0, 2 * genparm.second_forward_fft_att_n + 1);
    e = h * std::ldexp(1.0, 2 * genparm.first_backward_fft_att_n) *
        (1.0 / (genparm.first_fft_window + 0.5) + 1) * rf * rf;
  }
  if (wide_spectrum_scale) {
    for (int i = 0; i < fft1_size; i++) {
      double d = fft1_desired ? fft1_desired[i] : 1.0;
      // Wdsp's limiter and waterfall read the scale while the screen thread sets it.
      store_relaxed(wide_spectrum_scale + i, float(d > 0.3162278 ? e / (d * d) : 10 * e));
    }
    store_relaxed(wide_spectrum_scale, float(e));
    store_relaxed(wide_spectrum_scale + fft1_size - 1, float(e));
  }
  // Converts log10 of power to pixels: at 0.2 dB per pixel the factor is 50, so a hundredfold
  // power stands 100 pixels higher.
  spectrum_pixel_scale = 10 / db_per_pixel;
}

void set_waterfall_scale()
{
  // Cells are in hundredths of a dB, the gain in colour steps per dB. With zero level 20 and gain
  // 1, waterfall_zero is 2100 and a cell of 2600 gets colour index 5.
  waterfall_gain = wg.wat_db_gain * 0.01f;
  waterfall_zero = (wg.wat_db_zero + 1) * 100;
}

void sum_fft1_power_rows(int first, int last)
{
  if (mode_end_code.load() == -6) return;
  if (first < 0) {
    tvkerr(521233);
    return;
  }
  if (last < first) {
    tvkerr(521234);
    return;
  }
  if (last >= fft1_size) {
    tvkerr(521235);
    return;
  }
  if (!fft1_sumsq || !wide_spectrum_sum) return;
  // Wdsp reads the sum while Scre keeps it up.
  int rows = wide_sum_rows.load(std::memory_order_relaxed);
  // wide_sum_pos is the start of the newest row in the sum. Older rows lie fft1_size apart before
  // it, and the mask wraps a negative offset to the ring's end.
  int top = wide_sum_pos.load(std::memory_order_relaxed);
  for (int b = first; b <= last; b++) {
    float s = 0;
    for (int r = 0; r < rows; r++) s += load_relaxed(fft1_sumsq + ((top - r * fft1_size) & fft1_sumsq_mask) + b);
    // The small constant keeps the sum above zero, so that its logarithm stays finite even for
    // silent input.
    store_relaxed(wide_spectrum_sum + b, s + 1e-7f);
  }
}

// ---- waterfall ---------------------------------------------------------------------------

void wide_waterfall_restart()
{
  // Offset 0 agrees with the writer because the layout also set waterfall_line_pos to 0.
  wide_draw_pos = 0;
  wide_redraw_start = 0;
  wide_drawing_row = wide_wf.restart;
  if (waterfall_memory) clear_cells();
  wide_stamp_limit = wg.yborder;
}

bool wide_waterfall_line_pending()
{
  if (!waterfall_memory || memory_cells <= 0) return false;
  // The acquire load pairs with the writer's release, so the cells of a line seen as pending are
  // complete. Both offsets step down through the ring, and equal offsets mean nothing is left to
  // draw.
  return wide_draw_pos != waterfall_line_pos.load(std::memory_order_acquire);
}

// The colour-table index of a cell, limited in floating point first.
static int cell_index(int16_t cell)
{
  float v = (float(cell) - waterfall_zero) * waterfall_gain;
  // Written negated so that NaN ends here too. Converting NaN or an out-of-range float to int is
  // undefined, hence the limits before the cast. An index of 23 marks a saturated cell, one above
  // the last colour.
  if (!(v > -1)) return -1;
  if (v > 23) return 23;
  return int(v);
}

// Seconds of the day, 0 to 86399: from the recording's time during playback, else from the clock.
int wide_stamp_seconds()
{
  if (file_input_state.load(std::memory_order_relaxed) >= 2) {
    double t = std::fmod(playback_block_seconds(), 86400.0);
    if (!std::isfinite(t)) t = 0;
    // fmod keeps the sign, so -1 becomes 86399. A tiny negative value can round up to exactly
    // 86400, which the last test turns into 0.
    if (t < 0) t += 86400.0;
    int s = int(t);
    return s < 86400 ? s : 0;
  }
  int64_t s = seconds_since_1970() % 86400;
  return int(s < 0 ? s + 86400 : s);
}

static void write_stamps()
{
  wide_stamp_slot* s = wide_stamp_slots();
  for (int i = 0; i < wide_stamp_slot_count(); i++) {
    // Slots run from newest to oldest and so down the screen; once one is too near the limit, the
    // later ones are as well.
    if (s[i].row >= wide_stamp_limit - 2 * L()) break;
    draw_text(wg.xleft + 2, s[i].row, s[i].text);
  }
}

// One line of cells at pos on row y; the number of saturated cells.
static int draw_cells(int pos, int y)
{
  const int16_t* c = waterfall_cells() + pos;
  int x0 = wide_first_pixel.load();
  int saturated = 0;
  for (int i = 0; i < wide_wf.width; i++) {
    int k = cell_index(load_relaxed(c + i));
    if (k > 22) saturated++;
    // Columns beyond the screen are not drawn, but their cells still count as saturated.
    if (x0 + i < screen_width) set_pixel(x0 + i, y, graph_colour(k));
  }
  return saturated;
}

// Draws one pending line at the current row and moves the reader on. Lines stack upwards through
// the strip; when it is full, stamps and redraw start move by the strip's height and the picture
// is redrawn lower down.
void draw_wide_waterfall_line()
{
  if (wide_draw_pos < 0 || !waterfall_memory || wide_wf.width <= 0) return;
  int y = wide_drawing_row;
  int saturated = draw_cells(wide_draw_pos, y);
  if (saturated > waterfall_saturate_limit) {
    int16_t* c = waterfall_cells() + wide_draw_pos;
    int x0 = wide_first_pixel.load();
    for (int i = 0; i < wide_wf.width; i++) {
      // The cells are cleared as well as the pixels, or the next full redraw would bring the
      // saturated line back.
      store_relaxed(c + i, 0);
      if (x0 + i < screen_width) set_pixel(x0 + i, y, graph_colour_table[0]);
    }
  }
  wide_drawing_row--;
  wide_stamp_counter++;
  int l = L();
  if (wide_stamp_counter > 2 * l && wide_stamp_slot_count() > 0) {
    wide_stamp_slot* s = wide_stamp_slots();
    // Makes room for the new stamp at index 0; the oldest one drops out.
    for (int i = wide_stamp_slot_count() - 1; i > 0; i--) s[i] = s[i - 1];
    unsigned t = unsigned(wide_stamp_seconds()) % 86400u;
    s[0].row = wide_drawing_row + l / 2;
    // For example 3661 seconds are shown as 01.01.01.
    snprintf(s[0].text, sizeof s[0].text, "%02u.%02u.%02u", t / 3600, t / 60 % 60, t % 60);
    draw_text(wg.xleft + 2, s[0].row, s[0].text);
    wide_stamp_counter = 0;
  }
  wide_draw_pos -= wide_wf.width;
  // The ring is a whole number of lines, so the step below zero goes to the start of the last
  // line.
  if (wide_draw_pos < 0) wide_draw_pos = memory_cells - wide_wf.width;
  if (wide_drawing_row < wide_wf.top) {
    wide_stamp_slot* s = wide_stamp_slots();
    for (int i = 0; i < wide_stamp_slot_count(); i++) s[i].row += wide_wf.strip;
    // The start moves back by the strip's lines, to the slot of the next line to be drawn. The
    // lines just drawn follow it at higher offsets and so appear directly below the restart row.
    wide_redraw_start -= wide_wf.width * wide_wf.strip;
    while (wide_redraw_start < 0) wide_redraw_start += memory_cells;
    // Set before the redraw, which starts at this row.
    wide_drawing_row = wide_wf.restart;
    redraw_wide_waterfall();
    // Empties the strip for the coming lines, including the restart row that the redraw has just
    // painted.
    fill_box(wg.xleft + 1, wide_wf.top, wide_last_pixel.load() - wg.xleft, wide_wf.restart - wide_wf.top + 1,
             0);
  }
}

// Every 200 rows the redraw honours its thread's command. True when it
// must end: a stop, or a layout made while it was paused (its positions
// and rows belong to the old memory).
static bool redraw_must_end() { return screen_redraw_must_end(wide_graph_layouts); }

// Paints from wide_drawing_row down to the border, going up in offset and therefore from newer to
// older lines. The scale is recomputed first, so changed zero or gain values apply to the whole
// picture.
void redraw_wide_waterfall()
{
  if (!waterfall_memory || wide_wf.width <= 0) return;
  set_waterfall_scale();
  int pos = wide_redraw_start;
  int first = wide_first_pixel.load();
  for (int y = wide_drawing_row, n = 0; y <= wg.yborder - 1; y++, n++) {
    if (n > 0 && n % 200 == 0 && redraw_must_end()) return;
    // Wipes old stamp text left of the waterfall; write_stamps puts the stamps back at their
    // present rows.
    if (first - 1 >= wg.xleft + 1) draw_hline(wg.xleft + 1, y, first - 1, 0);
    const int16_t* c = waterfall_cells() + pos;
    for (int i = 0; i < wide_wf.width && first + i < screen_width; i++)
      set_pixel(first + i, y, graph_colour(cell_index(load_relaxed(c + i))));
    pos += wide_wf.width;
    if (pos + wide_wf.width > memory_cells) pos = 0;
  }
  // Stamps and boxes come after the cells, so that those lying over the waterfall end up on top.
  write_stamps();
  show_wide_graph_info(0);
}

// ---- spectrum ----------------------------------------------------------------------------

static float weight_of(int bin) { return sellim_weight ? load_relaxed(sellim_weight + bin) : 0.0f; }
static double sum_of(int bin)
{
  return wide_spectrum_sum ? double(load_relaxed(wide_spectrum_sum + bin)) : 0.0;
}
static int clamp_bin(int b) { return b < 0 ? 0 : (b > fft1_size - 1 ? fft1_size - 1 : b); }

// Pixels above the base line for a power sum; -inf and NaN give the base.
static double level_of(double s)
{
  double v = spectrum_pixel_scale * std::log10(spectrum_scale * s);
  // The negated test catches -inf and NaN, and the upper limit keeps +inf finite for the later
  // cast to int.
  if (!(v > -1)) return -1;
  if (v > 1e6) return 1e6;
  return v;
}

// Restores a marker column with each row's background.
static void restore_column(int x)
{
  for (int y = wg.yborder + 1; y <= wg.ybottom - 1; y++) set_pixel(x, y, wide_row_background(y));
}

// Works only on markers that have moved: draws the new column, restores the old one and records
// the position. A negative position means no marker.
static void draw_markers()
{
  int channels = genparm.first_mixer_no_of_channels;
  if (channels > max_mix1_channels) channels = max_mix1_channels;
  for (int c = 0; c < channels; c++) {
    int x = mix1_pixel[c].load(std::memory_order_relaxed);
    if (x == wide_marker_drawn[c]) continue;
    if (x >= 0 && x < screen_width) draw_line(x, wg.ybottom - 1, x, wg.yborder + 1, c == 0 ? 32 : 1);
    if (wide_marker_drawn[c] >= 0 && wide_marker_drawn[c] < screen_width)
      restore_column(wide_marker_drawn[c]);
    wide_marker_drawn[c] = x;
  }
  if (ui.network_flag == 0) return;
  for (int i = 0; i < net_marker_count; i++) {
    int x = net_freq_markers[i].load(std::memory_order_relaxed);
    if (x == net_marker_drawn[i]) continue;
    if (x >= 0 && x < screen_width) draw_line(x, wg.ybottom - 1, x, wg.yborder + 1, 6);
    if (net_marker_drawn[i] >= 0 && net_marker_drawn[i] < screen_width) restore_column(net_marker_drawn[i]);
    net_marker_drawn[i] = x;
  }
}

// The colour to put back where a trace point was: a marker's if one stands in the column, else the
// grid's. Colours must match those in draw_markers, and a network marker wins over a channel
// marker in the same column.
static int marker_background(int x, int y)
{
  for (int i = 0; i < net_marker_count; i++)
    if (net_marker_drawn[i] == x) return 6;
  if (wide_marker_drawn[0] == x) return 32;
  for (int c = 1; c < max_mix1_channels; c++)
    if (wide_marker_drawn[c] == x) return 1;
  return wide_row_background(y);
}

void update_wide_column(int x, int height, int colour)
{
  if (x < 0 || x >= screen_width || !wide_prev_y) return;
  int y = wg.ybottom - (height > 0 ? height : 0) - 1;
  // Keeps the point below the border line, however high the level.
  if (y < wg.yborder + 1) y = wg.yborder + 1;
  int old = wide_prev_y[x];
  // Points in colour 12 are stored with a negative row. If row 400 was drawn so, -400 differs from
  // 400 and the pixel is repainted when it turns to colour 15, though its height is the same.
  if (colour == 15 && old == y) return;
  int oy = old < 0 ? -old : old;
  // The old pixel is erased before the new one is set, since both can be the same pixel.
  if (oy > wg.yborder && oy < wg.ybottom) set_pixel(x, oy, marker_background(x, oy));
  set_pixel(x, y, colour);
  wide_prev_y[x] = int16_t(colour == 12 ? -y : y);
}

static int column_height(double v)
{
  double top = wg.ybottom - wg.yborder;
  // NaN and low levels become -1, which update_wide_column draws on the base row.
  if (!(v > -1)) v = -1;
  if (v > top) v = top;
  return int(v);
}

void draw_wide_spectrum()
{
  if (monitor_running.load(std::memory_order_relaxed)) {
    // One row per call, at most a full ring of rows.
    int limit = fft1_size > 0 ? fft1_sumsq_size / fft1_size + 1 : 0;
    // The limit keeps a writer that goes on adding rows from holding the caller in this loop.
    for (int k = 0; k < limit && wide_sum_pos.load(std::memory_order_relaxed) !=
                                     fft1_sumsq_pos.load(std::memory_order_acquire);
         k++)
      update_fft1_power_sum();
  }
  // Tested only after the sums were brought up to date, so they keep pace in this mode too.
  if (mode_index.load() == mode_txtest) {
    draw_txtest_spectrum();
    return;
  }
  draw_markers();
  if (!wide_spectrum_sum) return;
  int x0 = wide_first_pixel.load(), pixels = wide_pixels.load();
  for (int k = 0; k < pixels; k++) {
    int colour;
    int h = wide_spectrum_height(k, &colour);
    update_wide_column(x0 + k, h, colour);
  }
}

// Height of spectrum column k, with colour 12 when a bin it covers has a non-zero sellim_weight,
// else 15. One bin per pixel is read directly, several are summed with a triangular weight, and a
// bin wider than a pixel is interpolated.
int wide_spectrum_height(int k, int* colour)
{
  int first = wg.first_xpoint;
  int n = wg.xpoints_per_pixel, p = wg.pixels_per_xpoint;
  if (n == 1 || p == 1 || (n <= 1 && p <= 1)) {
    int b = clamp_bin(first + k);
    *colour = weight_of(b) != 0 ? 12 : 15;
    return column_height(level_of(sum_of(b)));
  }
  if (n > 1) {
    // With first 100, n 4 and k 10 the centre is bin 140 and bins 137 to 143 count with weights
    // 1,2,3,4,3,2,1. Neighbouring columns overlap, so a narrow signal between two centres shows in
    // both. At the ends of the spectrum the edge bin is repeated.
    int c = first + k * n;
    double s = n * sum_of(clamp_bin(c));
    bool strong = weight_of(clamp_bin(c)) != 0;
    for (int j = 1; j < n; j++) {
      int lo = clamp_bin(c - j), hi = clamp_bin(c + j);
      s += (n - j) * (sum_of(lo) + sum_of(hi));
      strong = strong || weight_of(lo) != 0 || weight_of(hi) != 0;
    }
    *colour = strong ? 12 : 15;
    return column_height(level_of(s));
  }
  // With 4 pixels per bin, column 6 lies at q = 2 after bin first + 1, halfway to the next bin.
  int b = clamp_bin(first + k / p), b2 = clamp_bin(first + k / p + 1);
  int q = k % p;
  double v1 = level_of(sum_of(b)), v2 = level_of(sum_of(b2));
  // The first p/2 columns are the left bin's.
  *colour = (q < p / 2 ? weight_of(b) : weight_of(b2)) != 0 ? 12 : 15;
  // Interpolates the pixel heights, that is in dB, not the powers.
  return column_height(v1 + (v2 - v1) * q / p);
}

// ---- scales ------------------------------------------------------------------------------

void draw_wide_scale()
{
  // While a range is being typed or applied the frequency scale is not drawn.
  if (mode_end_code.load() == -6 || scale_mode != 0) return;
  int x1 = wide_graph_buttons[10].x2 + 2, x2 = wide_graph_buttons[11].x1 - 2;
  draw_frequency_scale(x1, x2, wg.ytop, wide_first_pixel.load(), wide_first_freq.load(),
                       wide_hz_per_pixel.load());
}

static int nearest(double v) { return int(std::lround(v)); }

void draw_frequency_scale(int x1, int x2, int y, int x0, double f0, double hz)
{
  int cw = text_grid.advance, l = L();
  // Also refuses a NaN scale; hz is a divisor below.
  if (!(hz > 0) || x2 - x1 < 5) return;
  // Leaves about nine characters between labels before the step is adjusted: 8 pixels per
  // character at 10 Hz per pixel give 720 Hz.
  double step = 9 * cw * hz;
  int digit = adjust_scale_step(&step);
  if (digit == 1) digit = 1;
  bool hz_labels = step > 1;
  double modulus = hz_labels ? 1e6 : 1e5;
  // Labels show only the part below the modulus, which keeps them short: a base of 14.1 MHz
  // contributes 100000 Hz.
  double base = std::fmod(spectrum_base_mhz.load() * 1e6, modulus);
  double a = f0 + rx_unit_freq_correction.load() + base;
  // The multiple of the step nearest to the left edge. For 100230 Hz and a step of 1000 it is
  // 100000, which at 10 Hz per pixel lies 23 pixels left of x0; labels that do not fit are skipped
  // below.
  double label = step * std::trunc(a / step + 0.5);
  double x = x0 + (label - a) / hz;
  fill_box(x1 + 2, y + 1, x2 - x1 - 4, l + 2, 0);
  draw_hline(x1, y + l + 3, x2, 7);
  if (x >= x2) return;
  bool written = false;
  int c = 0;
  for (int guard = 0; guard < 10000; guard++) {
    double value = label;
    if (value >= modulus) value -= modulus;
    char text[32];
    snprintf(text, sizeof text, hz_labels ? "%.0f" : "%.1f", value);
    int len = int(std::strlen(text));
    int xi = int(x);
    int left = xi - len * cw / 2, right = left + len * cw + 2;
    if (left > x1 + 2 && right < x2) {
      draw_text(left, y + 2, text);
      // Ticks between labels need a previous label at c, so none are drawn before the first one.
      if (written) {
        int d = xi - c;
        // A step with leading digit 5 is divided in five, measured from both ends so that the
        // ticks are symmetric; other steps get one tick in the middle.
        if (digit == 5) {
          int ticks[4] = {c + nearest(0.2 * d), xi - nearest(0.2 * d), c + nearest(0.4 * d),
                          xi - nearest(0.4 * d)};
          for (int t : ticks) draw_line(t, y + l - 1, t, y + l + 2, 15);
        } else {
          draw_line((c + xi) / 2, y + l - 1, (c + xi) / 2, y + l + 2, 14);
        }
      }
      for (int dx = -1; dx <= 1; dx++) draw_line(xi + dx, y + l - 1, xi + dx, y + l + 2, 15);
      written = true;
      c = xi;
    }
    if (right >= x2) break;
    x += step / hz;
    label += step;
  }
}

// ---- info row ----------------------------------------------------------------------------

static bool entry_open_for(void (*done)())
{
  return numeric_entry_box.state.load(std::memory_order_acquire) != numeric_entry_closed &&
         numeric_entry_box.on_done == done;
}

// Draws nothing for a button without a place on the screen. One pixel more than the button is
// cleared on each side, clipped to the screen.
void draw_captioned_box(const button_rect* r, const char* text)
{
  if (r->x1 < 0 || r->x1 >= screen_width || r->y1 < 0 || r->y2 >= screen_height) return;
  int x1 = r->x1 - 1 < 0 ? 0 : r->x1 - 1;
  int x2 = r->x2 + 1 >= screen_width ? screen_width - 1 : r->x2 + 1;
  int y1 = r->y1 - 1 < 0 ? 0 : r->y1 - 1;
  int y2 = r->y2 + 1 >= screen_height ? screen_height - 1 : r->y2 + 1;
  fill_box(x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0);
  draw_labelled_button(r, text);
}

static void box_value(int area, void (*done)(), const char* text)
{
  const button_rect& r = wide_graph_buttons[area - 1];
  if (r.y1 <= wg.ytop + 1.5 * L()) return;
  // While the value is being typed, the typed text is shown in colour 15 in place of the stored
  // value, so a redraw does not wipe the entry.
  if (entry_open_for(done)) {
    set_text_color(15);
    draw_captioned_box(&r, numeric_entry_box.text);
    set_text_color(7);
    return;
  }
  draw_captioned_box(&r, text);
}

// Redraws the value boxes; flag 1 adds the spectrum averaging number, which the waterfall redraw
// leaves alone by passing 0.
void show_wide_graph_info(int flag)
{
  char text[64];
  if (flag == 1) {
    snprintf(text, sizeof text, "%4d", wg.spek_avgnum);
    draw_labelled_button(&wide_graph_buttons[14], text);
  }
  if (scale_mode > 0) {
    if (!entry_open_for(enter_scale_low)) {
      snprintf(text, sizeof text, "%f", scale_low_mhz);
      draw_captioned_box(&wide_graph_buttons[20], text);
    }
    if (!entry_open_for(enter_scale_high)) {
      snprintf(text, sizeof text, "%f", scale_high_mhz);
      draw_captioned_box(&wide_graph_buttons[21], text);
    }
    const button_rect& a = wide_graph_buttons[19];
    // Centres the word roughly: a box 160 pixels wide with 8 pixels per character gives 20 / 2 - 3
    // = 7 blanks. The limits keep the text inside the buffer.
    int blanks = (a.x2 - a.x1) / text_grid.advance / 2 - 3;
    if (blanks < 0) blanks = 0;
    if (blanks > 40) blanks = 40;
    snprintf(text, sizeof text, "%*sApply", blanks, "");
    set_text_color(14);
    if (a.x1 >= 0) draw_text(a.x1 + 1, a.y1 + 1, text);
    set_text_color(7);
  }
  if (genparm.enable_afc_spur_decode == 2 && wide_graph_buttons[18].x1 >= 0) {
    set_text_color(wg.spur_inhibit ? 3 : 14);
    const button_rect& r = wide_graph_buttons[18];
    draw_text(r.x1 + 3, r.y1 + 2, "c");
    set_text_color(7);
  }
  snprintf(text, sizeof text, "%4d", wg.waterfall_avgnum);
  box_value(16, enter_waterfall_avgnum, text);
  snprintf(text, sizeof text, "%f", double(wg.wat_db_zero));
  // Cuts the number to the box's width without rounding: -12.500000 becomes -12.5.
  text[5] = 0;
  box_value(17, enter_wat_zero, text);
  snprintf(text, sizeof text, "%f", double(wg.wat_db_gain));
  text[4] = 0;
  box_value(18, enter_wat_gain, text);
  set_text_color(7);
}

// ---- spur markers --------------------------------------------------------------------------

void draw_spur_markers()
{
  int l = L(), cw = text_grid.advance;
  int y = wg.ytop + l + 4;
  int first = wide_first_pixel.load(), last = wide_last_pixel.load();
  // Repainting the line and the row above it erases the previous marks, so this must come before
  // the new ones are set.
  if (last - 2 * cw > first) {
    draw_hline(first, y, last - 2 * cw, 7);
    draw_hline(first, y - 1, last - 2 * cw, 0);
  }
  draw_hline(wg.xleft + 1, y, first, 7);
  draw_hline(last - 2 * cw, y, wg.xright - 1, 7);
  draw_hline(last - 2 * cw, y - 1, wg.xright - 1, 0);
  int n = no_of_spurs.load(std::memory_order_relaxed);
  for (int i = 0; i < n && spur_location; i++) {
    double col = spur_location[i] + 3;
    // Spur positions count points of the finest FFT; with the second FFT on they are divided down
    // to first-FFT bins. For location 4093 and ratio 4 that is 1024; with first_xpoint 1000 and 4
    // bins per pixel the mark stands 6 columns from the left.
    if (second_fft() && fft2_fft1_ratio > 0) col /= fft2_fft1_ratio;
    col -= wg.first_xpoint;
    if (wg.xpoints_per_pixel > 1)
      col = std::floor(col / wg.xpoints_per_pixel + 0.5);
    else if (wg.pixels_per_xpoint > 1)
      col *= wg.pixels_per_xpoint;
    int x = int(col) + first;
    if (x >= first && x <= last) {
      set_pixel(x, y, 15);
      set_pixel(x, y - 1, 15);
    }
  }
  if (n > 0) {
    char text[16];
    snprintf(text, sizeof text, "%d", n);
    draw_text(wg.xright - 2 - int(std::strlen(text)) * cw, y + 3, text);
  } else {
    // Blanks the area where the count stood once there are no spurs.
    fill_box(wg.xright - 4 * cw - 2, y + 2, 4 * cw, l, 0);
  }
}

void draw_hires_signal_marker()
{
  float f = mix1_channel_freq[0].load(std::memory_order_relaxed);
  // A negative frequency means no signal is selected; the marker on the screen is left as it is.
  if (f < 0) return;
  // Nothing before the high-resolution graph is laid out.
  if (!(hires_hz_per_pixel > 0) || hires_row_colour == nullptr || hires_x1 < hires_x0) return;
  double col = hires_x0 + 0.5 + (f - hires_f0) / hires_hz_per_pixel;
  // The wheel can take the signal beyond the bins shown until the next
  // frequency scale; it is then marked at the nearer edge, as the AFC
  // marker is, never outside the graph.
  // hires_x1 is one past the last spectrum column.
  col = std::clamp(col, double(hires_x0), double(hires_x1 - 1));
  int x = int(col);
  for (int y = marker_ytop; y < marker_ybottom; y++) {
    // The old column is restored before the new one is drawn, so a marker that has not moved stays
    // visible.
    if (hires_marker_x > 0) set_pixel(hires_marker_x, y, hires_row_colour[y]);
    set_pixel(x, y, 8);
  }
  hires_marker_x = x;
}

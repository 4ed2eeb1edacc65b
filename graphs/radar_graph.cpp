// The radar graph: its record and layout, its mouse and entries, and the
// thread Radr that finds the pulses in the power rows, locks to their
// interval and accumulates the range-time image.
#include "graphs/radar_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

// Finds radar pulses in the rows of first-FFT power, works out their repeat interval and sums the
// rows around each pulse into an image that fades with time. radar_loop passes each finished row
// to radar_analyse_row, which stores noise, peak bin and peak-to-noise ratio per row, then calls
// search_pulses until locked and follow_pulses afterwards; both feed radar_accumulate. Radr writes
// the image while the screen thread may read it, so cells and settings shared between them are
// atomics. Array pointers and image sizes are plain variables, so make_radar_graph changes them
// only after pausing the screen thread and parking Radr.
radar_graph_record rg;
button_rect radar_graph_buttons[radar_area_count];

float* radar_noise;
float* radar_ratio;
int32_t* radar_peak_bin;
int32_t* radar_pulses;
float* radar_image;
int radar_image_width;
int radar_image_height;

std::atomic<int> radar_interval{100};
std::atomic<int> radar_centre_bin{0};
std::atomic<int> radar_first_bin{0};
std::atomic<int> radar_image_bins{0};
std::atomic<int> radar_image_rows{0};
std::atomic<int> radar_locked{0};
std::atomic<int> radar_blocks_per_image{1};
std::atomic<float> radar_decay_factor{0.0f};
std::atomic<float> radar_colour_gain{10.0f};
std::atomic<float> radar_colour_zero{1.1f};
std::atomic<int> radar_accumulated{0};
std::atomic<int> radar_rows_analysed{0};

static constexpr auto relaxed = std::memory_order_relaxed;

static int radar_shown = 0;
// Stays -1 until init_radar_graph has registered the window; make_radar_graph then skips updating
// the screen object.
static int radar_slot = -1;
// The rectangle of the last layout, blanked by the next one.
static graph_window shown_rect;
static memalloc_entry radar_table[6];

static const char* const rg_int_keys[4] = {"ytop", "ybottom", "xleft", "xright"};
static const char* const rg_float_keys[3] = {"Time", "Zero", "Gain"};
// Guards against padding or a new field: the record must stay four ints and three floats, matching
// the two key lists above.
static_assert(sizeof(radar_graph_record) == 7 * 4);

static int adv() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int lh() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
// Views the first four ints of the record as a graph_window, so their order and type must stay
// those of that struct.
static graph_window* rg_head() { return reinterpret_cast<graph_window*>(&rg); }

// R: the power rows fft1_sumsq holds, a power of two.
static int power_rows() { return fft1_size > 0 ? fft1_sumsq_size / fft1_size : 0; }

// ---- the analysis state (Radr, and a layout while Radr is parked) -----------------

namespace {
struct radar_state {
  int mask = 0;      // R - 1
  int current = 0;   // row number of the newest analysed row
  int start = 0;     // f, the window start
  float g = 3e38f;   // the pulse threshold
  int ring_pos = 0;  // p, the position in the ring of pulses
  int pulse_count = 0;
};
radar_state rs;
}  // namespace

// Masking wraps in both directions because R is a power of two: with R = 1024, row -1 becomes 1023
// and row 1024 becomes 0. Differences of row numbers go through it too, which gives the forward
// distance around the ring.
static int row_of(int r) { return r & rs.mask; }
static const float* power_row(int r) { return fft1_sumsq + int64_t(row_of(r)) * fft1_size; }

// The image's bin range for the centre bin and the image width.
static void set_bin_range()
{
  const int centre = radar_centre_bin.load(relaxed);
  // Halving and doubling again keeps the range even and no wider than the image or the FFT. With
  // width 401 and centre 100, half is 200 and first would be -100, so the range is moved to 0..400
  // rather than cut short.
  const int half = std::min(fft1_size, radar_image_width) / 2;
  int first = centre - half, last = centre + half;
  if (first < 0) {
    first = 0;
    last = 2 * half;
  } else if (last > fft1_size) {
    last = fft1_size;
    first = last - 2 * half;
  }
  radar_first_bin.store(first, relaxed);
  radar_image_bins.store(last - first, relaxed);
}

// Cells are cleared one by one with relaxed atomic stores, since the screen thread may be drawing
// from the image at the same time.
static void clear_image()
{
  if (radar_image == nullptr) return;
  const int64_t n = int64_t(radar_image_width) * radar_image_height;
  for (int64_t i = 0; i < n; i++) store_relaxed(radar_image + i, 0.0f);
}

// Puts the window start one row ahead of the newest analysed row, so the window is empty until row
// itself has been analysed. For row 0 of 1024, current becomes 1023 and start 0.
void radar_reset_analysis(int row)
{
  rs.mask = power_rows() - 1;
  if (rs.mask < 0) rs.mask = 0;
  rs.current = row_of(row - 1);
  rs.start = row_of(row);
  rs.g = 3e38f;
  rs.ring_pos = 0;
  rs.pulse_count = 0;
  radar_locked.store(0, relaxed);
  radar_centre_bin.store(0, relaxed);
  radar_accumulated.store(0, relaxed);
}

// Derives the redraw rate and the fading per pulse from the pulse period p and the time constant.
// With 1 ms per row, interval 100 and Time 3, p is 0.1 s: blocks is 4 and the factor is
// 0.368^(0.1/3), about 0.967, so a pulse has faded to 0.368 of its weight after 3 s. It must run
// again whenever the interval or Time changes.
void radar_decay()
{
  // One analysed row sums avg1num transforms of the first FFT.
  double T = finest_transform_time;
  if (genparm.enable_second_fft == 0 && wg.avg1num > 1) T *= wg.avg1num;
  double p = T * radar_interval.load(relaxed);
  double time = rg.time > 0.01f ? rg.time : 0.01;
  double blocks = p > 0 ? 0.1 * std::min(time, 5.0) / p + 1 : 1;
  // The negated comparison also catches a NaN or infinite quotient before the conversion to int,
  // which would be undefined for such values.
  if (!(blocks < 1e9)) blocks = 1e9;
  radar_blocks_per_image.store(int(blocks), relaxed);
  radar_decay_factor.store(float(std::pow(0.368, p / time)), relaxed);
}

// Turns the typed values into the units draw_radar_image uses. Gain 1 and Zero 10 give 10 steps
// per decade and a zero at 1.1, the same as the start values of the two atomics.
void set_radar_scale()
{
  radar_colour_gain.store(rg.gain * 10, relaxed);
  radar_colour_zero.store((rg.zero + 1) * 0.1f, relaxed);
}

// Adds the rows around one pulse to the image, aligned on the pulse's trailing edge rather than on
// n, so that successive pulses overlay each other. The old image is scaled by the decay factor in
// the same pass.
void radar_accumulate(int n)
{
  const int centre = radar_centre_bin.load(relaxed);
  if (centre < 0 || centre >= fft1_size || radar_image == nullptr) return;
  // The strongest row is sought in n-4..n+3, as the centre found from the ratios need not be the
  // row with most power in the centre bin.
  int top = row_of(n - 4);
  float best = power_row(top)[centre];
  for (int r = n - 3; r <= n + 3; r++) {
    float v = power_row(r)[centre];
    if (v > best) best = v, top = row_of(r);
  }
  // The trailing edge; a carrier in the centre bin ends the walk at the
  // newest analysed row.
  int e = top;
  while (e != rs.current && power_row(e)[centre] > 0.01f * best) e = row_of(e + 1);
  const float k = radar_decay_factor.load(relaxed);
  const int rows = std::min(radar_image_rows.load(relaxed), radar_image_height);
  const int first = radar_first_bin.load(relaxed);
  const int bins = std::min(radar_image_bins.load(relaxed), radar_image_width);
  for (int i = 0; i < rows; i++) {
    // Image row 10 is the trailing edge. With e = 500 and 120 image rows, power rows 490 to 609
    // are added, so the rows after the pulse must already hold its echoes when this runs.
    const float* P = power_row(e - 10 + i);
    float* line = radar_image + int64_t(i) * radar_image_width;
    for (int j = 0; j < bins; j++) store_relaxed(line + j, k * load_relaxed(line + j) + P[first + j]);
  }
  radar_accumulated.fetch_add(1, relaxed);
}

// Searching: the window from f to the current row, once it is long enough.
static void search_pulses()
{
  // D is just under half the ring. Only pulses whose centre lies within D rows of the window start
  // are recorded.
  const int R = rs.mask + 1, D = (R - 1) / 2;
  radar_centre_bin.store(0, relaxed);
  rs.pulse_count = 0;
  const int ahead = row_of(rs.start - rs.current);
  // f was set a few rows past the scan: nothing until it is reached.
  if (ahead != 0 && ahead <= 8) return;
  const int w = row_of(rs.current - rs.start);
  // The search starts once the window is longer than the smaller of D and 500 rows: at 501 for R =
  // 1024 (D = 511), but at 128 for R = 256 (D = 127).
  if (w <= D && w <= 500) return;
  float largest = 0;
  for (int i = 0; i <= w; i++) {
    const float r = radar_ratio[row_of(rs.start + i)];
    if (std::isfinite(r)) largest = std::max(largest, r);
  }
  // The threshold is relative to the strongest finite ratio in the window, so it adapts to signal
  // level. It is kept in rs.g and goes on being used by follow_pulses after the lock.
  rs.g = 0.003f * largest;
  int64_t centre_sum = 0;
  double noise_sum = 0, window_noise = 0;
  for (int i = 0; i <= w; i++) window_noise += radar_noise[row_of(rs.start + i)];
  int i = 0, scan = 0;
  while (i <= w) {
    if (!(radar_ratio[row_of(rs.start + i)] > rs.g)) {
      i++;
      continue;
    }
    const int begin = i;
    while (i <= w && radar_ratio[row_of(rs.start + i)] > rs.g) i++;
    // Middle of the run above the threshold, as an offset from the window start; i has already
    // stepped past the run, whose last row is i - 1.
    const int c = (begin + i - 1) / 2;
    scan = i - 1;
    // A first pulse far into the window would waste the rows before it. With c = 100 the start
    // moves on 83 rows, which puts that pulse at offset 17, and the search waits for the window to
    // fill again.
    if (rs.pulse_count == 0 && c > 32) {
      rs.start = row_of(rs.start + c - 17);
      return;
    }
    if (c <= D && rs.pulse_count < R) {
      const int row = row_of(rs.start + c);
      radar_pulses[rs.pulse_count++] = row;
      centre_sum += radar_peak_bin[row];
      noise_sum += radar_noise[row];
    }
  }
  // With fewer than ten pulses the start stays put and the window grows with each row. When
  // current comes within 8 rows behind the start, the test at the top holds the search back, and
  // the window begins again from length 0.
  if (rs.pulse_count < 10) {
    rs.pulse_count = 0;
    return;
  }
  const int count = rs.pulse_count;
  // Moves past the last run before the noise test, so a rejected window is not searched twice. As
  // scan is at most w, the start ends up at most 5 rows ahead of current, which the test for 8
  // rows at the top covers.
  rs.start = row_of(rs.start + scan + 5);
  // The rows taken as pulses must have a mean noise of at most a tenth of the window's mean;
  // otherwise the candidates are dropped.
  if (noise_sum / count > 0.1 * window_noise / (w + 1)) {
    rs.pulse_count = 0;
    return;
  }
  // The lock: the lower median of the intervals.
  int* intervals = new int[size_t(count - 1)];
  for (int k = 1; k < count; k++) intervals[k - 1] = row_of(radar_pulses[k] - radar_pulses[k - 1]);
  std::sort(intervals, intervals + count - 1);
  // Ten pulses give nine intervals, and index 4 is the middle one. A missed pulse that doubles one
  // interval therefore does not shift the result as a mean would.
  radar_interval.store(std::max(1, intervals[(count - 1) / 2]), relaxed);
  delete[] intervals;
  radar_centre_bin.store(int(std::lround(double(centre_sum) / count)), relaxed);
  clear_image();
  radar_accumulated.store(0, relaxed);
  // The interval plus 20 rows leaves room for the 10 rows radar_accumulate places before the
  // trailing edge. Rows, decay and bin range must all be set before the first pulse is accumulated
  // below.
  radar_image_rows.store(std::min(radar_interval.load(relaxed) + 20, radar_image_height), relaxed);
  radar_decay();
  set_bin_range();
  const int centre = radar_centre_bin.load(relaxed);
  // The last three pulses are held back because the rows after them may not all be analysed yet.
  // Pulses whose peak lies more than one bin from the centre are left out.
  for (int k = 0; k < count - 3; k++)
    if (std::abs(radar_peak_bin[radar_pulses[k]] - centre) <= 1) radar_accumulate(radar_pulses[k]);
  // Places the ring so that the first step of follow_pulses accumulates the next pulse in turn:
  // with 10 pulses, 0 to 6 are considered here and entry 7 is the one at ring_pos - 1.
  rs.ring_pos = count - 2;
  radar_locked.store(1, relaxed);
}

// Locked: the next pulse once its interval has passed.
static void follow_pulses()
{
  const int R = rs.mask + 1, D = (R - 1) / 2;
  const int centre = radar_centre_bin.load(relaxed);
  for (;;) {
    const int w = row_of(rs.current - rs.start);
    // The start lies half an interval before the expected pulse. With interval 100 the scan waits
    // for 141 rows, so a pulse about 50 rows in has some 90 rows behind it and its run is
    // complete.
    if (!(radar_interval.load(relaxed) + 40 < w && w < D)) return;
    int r = rs.start;
    while (r != rs.current && !(radar_ratio[r] > rs.g)) r = row_of(r + 1);
    // The scan may have stopped at the newest row without testing it. If no row passes, the start
    // is kept and the next row tries again.
    if (!(radar_ratio[r] > rs.g)) return;
    const int begin = r;
    while (r != rs.current && radar_ratio[row_of(r + 1)] > rs.g) r = row_of(r + 1);
    // The half length is masked before it is added, so runs across the ring's end work: begin 1022
    // and r 2 with R = 1024 give length 4 and centre 0.
    const int c = row_of(begin + row_of(r - begin) / 2);
    if (row_of(c - rs.start) > D) {
      tvkerr(76121);
      return;
    }
    // Accumulates an older pulse, two places before the one just found, because its echoes reach
    // into rows that come after it and these are complete by now.
    const int before = radar_pulses[row_of(rs.ring_pos - 1)];
    if (std::abs(radar_peak_bin[before] - centre) <= 1) radar_accumulate(before);
    rs.ring_pos = row_of(rs.ring_pos + 1);
    radar_pulses[rs.ring_pos] = c;
    // Restarts midway between pulses, so the tail of this pulse is not found again and the next
    // one is still ahead.
    rs.start = row_of(c + radar_interval.load(relaxed) / 2);
  }
}

// Reduces one row to its peak bin and a ratio of peak to the mean power outside the peak, then
// runs the search or the follower on it. The row's three values are stored before either is
// called, since both read up to rs.current.
void radar_analyse_row(int row)
{
  // The pointers outlive their blocks: only a run's blocks are used.
  if (radar_block.handle == nullptr || receive_block_handle == nullptr || fft1_size < 4) return;
  rs.current = row_of(row);
  const float* P = power_row(row);
  const int N = fft1_size;
  int k = 0;
  for (int i = 1; i < N; i++)
    if (P[i] > P[k]) k = i;
  // The bins lo up to but not including hi count as the peak and are left out of the noise.
  // Without a clear slope on a side, only the peak bin itself is excluded there.
  int lo = k, hi = k + 1;
  if (k > 1 && P[k] > P[k - 1] && P[k] > P[k - 2]) {
    // Walks down the lower slope while each bin exceeds the two below it, so a single small ripple
    // does not pass as slope. With bins 9 to 12 holding 3, 2, 6, 9 and the peak at 12, u stops at
    // 11 and lo is 10. Stopping at 2 keeps P[u - 3] inside the row.
    int u = k;
    while (u != 2 && P[u - 1] > P[u - 2] && P[u - 1] > P[u - 3]) u--;
    lo = u - 1;
  }
  if (k < N - 2 && P[k] > P[k + 1] && P[k] > P[k + 2]) {
    // The mirror image on the upper side; the limit on m keeps P[m + 3] inside the row.
    int m = k;
    while (m + 1 < N - 2 && P[m + 1] > P[m + 2] && P[m + 1] > P[m + 3]) m++;
    hi = m + 2;
  }
  double sum = 0;
  for (int i = 0; i < lo; i++) sum += P[i];
  for (int i = hi; i < N; i++) sum += P[i];
  const int outside = N - (hi - lo);
  const float measured = outside > 0 ? float(sum / outside) : 0.0f;
  // A silent row has no noise to divide by.
  const float noise = measured > 1e-30f ? measured : 1e-30f;
  radar_noise[rs.current] = noise;
  radar_peak_bin[rs.current] = k;
  // A row with power in its peak and none outside it (a clean pulse of a
  // blanked receiver, the bins beyond the shown range being empty) stands
  // above any threshold, which it must not set: search_pulses takes the
  // largest finite ratio.
  radar_ratio[rs.current] = measured > 0 || !(P[k] > 0) ? P[k] / noise : INFINITY;
  if (radar_locked.load(relaxed))
    follow_pulses();
  else
    search_pulses();
}

// ---- record and layout --------------------------------------------------------------

static void register_rg_record()
{
  graph_table[graph_rg].record = &rg;
  graph_table[graph_rg].int_keys = rg_int_keys;
  graph_table[graph_rg].float_keys = rg_float_keys;
  graph_table[graph_rg].shown = &radar_shown;
}

static bool rectangle_fits()
{
  const int W = screen_width, H = screen_height;
  return rg.xleft >= 0 && rg.xleft <= rg.xright && rg.xright <= W - 1 && rg.xright - rg.xleft >= 10 * adv() &&
         rg.ytop >= 0 && rg.ybottom <= H - 1 && rg.ybottom - rg.ytop >= 4 * lh();
}

// A value that is not finite takes the fallback rather than a limit, since comparisons with NaN
// are false and would let it through.
static float clamped(float v, float lo, float hi, float fallback)
{
  if (!std::isfinite(v)) return fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Must run before the other window routines are of use: it ties the record to its file, loads or
// defaults it, and registers the screen object. The default position hangs below the wide graph,
// so wg must already be laid out.
void init_radar_graph()
{
  register_rg_record();
  clear_button_rectangles(radar_graph_buttons, radar_area_count);
  const int W = screen_width, H = screen_height, L = lh();
  if (load_graph_parameters(graph_rg) != 1 || !rectangle_fits()) {
    rg.xright = W - 1;
    rg.xleft = int(0.4 * W + 2);
    rg.ytop = wg.ybottom + 2;
    rg.ybottom = int(0.3 * H + wg.ybottom + 2);
    // If the default would run off the bottom of the screen, it is moved up to a height of six
    // text lines, possibly over the wide graph.
    if (rg.ybottom > H - L - 1) {
      rg.ybottom = H - L - 1;
      rg.ytop = rg.ybottom - 6 * L;
    }
    rg.time = 3.0f;
    rg.gain = 1.0f;
    rg.zero = 10.0f;
  }
  // The typed limits hold for values from the file too (a Time of 0
  // would divide by zero).
  rg.time = clamped(rg.time, 0.01f, 999.0f, 3.0f);
  rg.zero = clamped(rg.zero, -99.0f, 99.0f, 10.0f);
  rg.gain = clamped(rg.gain, 0.01f, 99.0f, 1.0f);
  radar_locked.store(0, relaxed);
  radar_image_rows.store(0, relaxed);
  radar_image_bins.store(0, relaxed);
  shown_rect = graph_window{0, 0, 0, 0};
  radar_slot = register_screen_object(screen_type_radar_graph, rg.xleft, rg.xright, rg.ytop, rg.ybottom);
  if (radar_slot < 0) return;
  make_radar_graph(0);
}

// ---- Radr parked for a layout ---------------------------------------------------------

// Raised by a layout while Radr runs; Radr answers between two transforms
// and waits until the request is withdrawn.
static std::atomic<int> layout_request{0};
static std::atomic<int> layout_parked{0};

// Reports false when Radr itself is asking, as it would otherwise wait for its own answer for
// ever.
static bool radr_active()
{
  if (calling_worker_thread() == THREAD_RADR) return false;
  const uint8_t s = thread_status_of(THREAD_RADR);
  return s != THRSTAT_IDLE && s != THRSTAT_RETURNED;
}

// The layout's side: true when Radr is parked (or not running).
static bool park_radr()
{
  // The request is raised before the status is looked at, and released with release ordering to
  // pair with the acquire in serve_layout_request.
  layout_request.store(1, std::memory_order_release);
  while (radr_active() && !kill_requested()) {
    if (layout_parked.load(std::memory_order_acquire)) return true;
    sleep_microseconds(1000);
  }
  // False only when a kill was requested while Radr is still active. It may then still be using
  // the arrays, so the caller must not replace them.
  return !kill_requested() || !radr_active();
}

// Radr clears its own flag once it has left the wait: a layout asking
// again before then would otherwise find the flag cleared by this side and
// Radr still waiting on the new request, each waiting for the other.
static void release_radr()
{
  layout_request.store(0, std::memory_order_release);
  while (layout_parked.load(std::memory_order_acquire) && radr_active() && !kill_requested())
    sleep_microseconds(1000);
}

// Radr's side: parks while a layout works. False when Radr must end.
static bool serve_layout_request()
{
  // The normal path costs one atomic load. Radr calls this only where it holds no pointer into the
  // radar arrays.
  if (!layout_request.load(std::memory_order_acquire)) return thread_may_run(THREAD_RADR);
  layout_parked.store(1, std::memory_order_release);
  while (layout_request.load(std::memory_order_acquire) && !kill_requested() &&
         thread_command_of(THREAD_RADR) == THRCMD_RUN)
    sleep_microseconds(1000);
  layout_parked.store(0, std::memory_order_release);
  return thread_may_run(THREAD_RADR);
}

// The new "rad" block; the four per-row arrays carried over from the old.
static void remake_radar_block()
{
  // R entries are copied from the old arrays below, so the number of power rows must be the same
  // as when the old block was made.
  const int R = std::max(1, power_rows());
  float* old_noise = radar_noise;
  float* old_ratio = radar_ratio;
  int32_t* old_peak = radar_peak_bin;
  int32_t* old_pulses = radar_pulses;
  void* old_handle = radar_block.handle;
  // Clearing the handle lets the new block be allocated while the old one still exists to be
  // copied from; both are held for a short time.
  radar_block.handle = nullptr;
  radar_block.table = radar_table;
  init_memalloc(radar_table, 6);
  const int64_t image = int64_t(std::max(1, radar_image_width)) * std::max(1, radar_image_height);
  // The size is computed in 64 bits and capped, so a large image cannot overflow the int that mem
  // takes.
  auto bytes = [](int64_t n) { return int(std::min<int64_t>(n * 4 + 16, INT32_MAX & ~15)); };
  mem(1, &radar_noise, bytes(R), 0);
  mem(2, &radar_ratio, bytes(R), 0);
  mem(3, &radar_peak_bin, bytes(R), 0);
  mem(4, &radar_pulses, bytes(R), 0);
  mem(5, &radar_image, bytes(image), 0);
  if (memalloc(&radar_block.handle, radar_block.name) == 0) {
    radar_block.handle = free_if_allocated(old_handle);
    // After a failed allocation the pointers are nulled, which clear_image, radar_accumulate and
    // draw_radar_image test before touching the image.
    radar_noise = radar_ratio = radar_image = nullptr;
    radar_peak_bin = radar_pulses = nullptr;
    tvkerr(1314);
    return;
  }
  if (old_handle != nullptr) {
    std::memcpy(radar_noise, old_noise, size_t(R) * 4);
    std::memcpy(radar_ratio, old_ratio, size_t(R) * 4);
    std::memcpy(radar_peak_bin, old_peak, size_t(R) * 4);
    std::memcpy(radar_pulses, old_pulses, size_t(R) * 4);
  } else {
    std::memset(radar_noise, 0, size_t(R) * 4);
    std::memset(radar_ratio, 0, size_t(R) * 4);
    std::memset(radar_peak_bin, 0, size_t(R) * 4);
    std::memset(radar_pulses, 0, size_t(R) * 4);
  }
  free_if_allocated(old_handle);
  // The image is not carried over, as its row length changes with the window width; it builds up
  // again from the following pulses.
  std::memset(radar_image, 0, size_t(image) * 4);
}

struct radar_boxes {
  button_rect time, zero, gain;
};

static radar_boxes box_geometry()
{
  const int w = adv(), L = lh(), wide = int(4.5 * w);
  radar_boxes b;
  b.time = {rg.xleft + 2, rg.xleft + 2 + wide, rg.ybottom - L - 2, rg.ybottom - 2};
  b.zero = {rg.xright - 2 - wide, rg.xright - 2, rg.ybottom - L - 2, rg.ybottom - 2};
  b.gain = {rg.xright - 2 - wide, rg.xright - 2, rg.ybottom - 2 * L - 4, rg.ybottom - L - 4};
  return b;
}

// The values shown last in the boxes.
static float shown_time, shown_zero, shown_gain;

static void show_box_value(const button_rect& r, float v)
{
  char text[64];
  snprintf(text, sizeof text, "%f", double(v));
  // Cuts to four characters: 3 shows as 3.00, 0.01 as 0.01 and -99 as -99. with its point. Finite
  // values print at least eight characters, so the cut is always within the text.
  text[4] = 0;
  fill_box(r.x1 + 1, r.y1 + 1, r.x2 - r.x1 - 1, r.y2 - r.y1 - 1, 0);
  set_text_color(7);
  draw_text(r.x1 + adv() / 2, r.y1 + 2, text);
}

static void show_boxes(bool all)
{
  const radar_boxes b = box_geometry();
  if (all || rg.time != shown_time) show_box_value(b.time, rg.time);
  if (all || rg.zero != shown_zero) show_box_value(b.zero, rg.zero);
  if (all || rg.gain != shown_gain) show_box_value(b.gain, rg.gain);
  shown_time = rg.time;
  shown_zero = rg.zero;
  shown_gain = rg.gain;
}

void make_radar_graph(int flag)
{
  // The screen thread is stopped first and resumed last, because it reads the image pointer and
  // sizes that change in between.
  pause_screen_thread();
  const bool parked = park_radr();
  if (flag == 1 && shown_rect.xright > shown_rect.xleft)
    fill_box(shown_rect.xleft, shown_rect.ytop, shown_rect.xright - shown_rect.xleft + 1,
             shown_rect.ybottom - shown_rect.ytop + 1, 0);
  required_graph_width.store(10 * adv(), relaxed);
  required_graph_height.store(4 * lh(), relaxed);
  place_graph_window(rg_head());
  clear_button_rectangles(radar_graph_buttons, radar_area_count);
  // Set before remake_radar_block, which sizes the image from them. The two edge pixels on each
  // axis belong to the frame, and at least 1 avoids an empty image.
  radar_image_width = std::max(1, int(rg.xright - rg.xleft - 2));
  radar_image_height = std::max(1, int(rg.ybottom - rg.ytop - 2));
  if (parked) {
    remake_radar_block();
    // A locked analysis goes on in the new size.
    if (radar_locked.load(relaxed)) {
      // The rows in use can only shrink here; the bin range is worked out again for the new width
      // around the same centre.
      radar_image_rows.store(std::min(radar_image_rows.load(relaxed), radar_image_height), relaxed);
      set_bin_range();
    }
  }
  if (radar_slot >= 0)
    set_screen_object(radar_slot, screen_type_radar_graph, rg.xleft, rg.xright, rg.ytop, rg.ybottom);
  // Areas 1 to 4 are the edges, each three pixels thick; the order must match the cases in
  // drag_edge.
  radar_graph_buttons[0] = {rg.xleft, rg.xright, rg.ytop, rg.ytop + 2};
  radar_graph_buttons[1] = {rg.xleft, rg.xright, rg.ybottom - 2, rg.ybottom};
  radar_graph_buttons[2] = {rg.xleft, rg.xleft + 2, rg.ytop, rg.ybottom};
  radar_graph_buttons[3] = {rg.xright - 2, rg.xright, rg.ytop, rg.ybottom};
  const radar_boxes b = box_geometry();
  radar_graph_buttons[4] = b.time;
  radar_graph_buttons[5] = b.zero;
  radar_graph_buttons[6] = b.gain;
  draw_frame(rg_head(), 7);
  show_boxes(true);
  radar_interval.store(100, relaxed);
  radar_decay();
  shown_rect = *rg_head();
  radar_shown = 1;
  set_radar_scale();
  if (parked) release_radr();
  save_graph_parameters(graph_rg);
  resume_thread(THREAD_SCRE);
}

// ---- mouse and entries ---------------------------------------------------------------------

static bool inside(const button_rect& r, int x, int y)
{
  return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2;
}

static int area_at(int x, int y)
{
  // The boxes lie on the edges' corners: they come first.
  for (int i = radar_area_count - 1; i >= 0; i--)
    if (inside(radar_graph_buttons[i], x, y)) return i + 1;
  return 0;
}

void radar_graph_press()
{
  const int a = area_at(mouse_x.load(relaxed), mouse_y.load(relaxed));
  if (a != 0) {
    mouse_callback = radar_graph_drag;
    current_mouse_area.store(a, relaxed);
    return;
  }
  mouse_callback = default_mouse_callback;
  current_mouse_area.store(1, relaxed);
}

static void end_press()
{
  left_button_state.store(0, relaxed);
  current_mouse_area.store(0, relaxed);
}

// Moves one edge with the mouse on a copy of the rectangle, keeping a minimum size and the screen
// limits. With 8-pixel characters and xright at 500, the left edge stops at 420.
static void drag_edge(int area)
{
  const int x = mouse_x.load(relaxed), y = mouse_y.load(relaxed);
  const int W = 10 * adv(), H = 4 * lh();
  graph_window r = *rg_head();
  switch (area) {
    case 1: r.ytop = std::min(y, r.ybottom - H); break;
    case 2: r.ybottom = std::max(y, r.ytop + H); break;
    case 3: r.xleft = std::min(x, r.xright - W); break;
    default: r.xright = std::max(x, r.xleft + W); break;
  }
  r.ytop = std::max(0, int(r.ytop));
  r.xleft = std::max(0, int(r.xleft));
  r.ybottom = std::min(screen_height - 1, int(r.ybottom));
  r.xright = std::min(screen_width - 1, int(r.xright));
  // Without a change there is nothing to redraw, which spares pausing the screen thread on every
  // mouse call.
  if (std::memcmp(&r, rg_head(), sizeof r) == 0) return;
  pause_screen_thread();
  draw_frame(rg_head(), 0);
  rg.ytop = r.ytop;
  rg.ybottom = r.ybottom;
  rg.xleft = r.xleft;
  rg.xright = r.xright;
  draw_frame(rg_head(), 15);
  resume_thread(THREAD_SCRE);
}

static void open_box_entry(const button_rect& r, void (*done)())
{
  numeric_entry_box.state.store(numeric_entry_float, relaxed);
  numeric_entry_box.limit = 4;
  // The same offsets as in show_box_value, so the typed digits appear where the value stood.
  numeric_entry_box.x = r.x1 + adv() / 2;
  numeric_entry_box.y = r.y1 + 2;
  numeric_entry_box.on_done = done;
  open_numeric_entry();
}

// An edge follows the mouse on each call, but the costly layout with its new block is made only
// once, on release. Box entries open on release as well and leave without end_press.
void radar_graph_drag()
{
  const int area = current_mouse_area.load(relaxed);
  const bool released = left_button_state.load(relaxed) == 2;
  if (area >= 1 && area <= 4) {
    drag_edge(area);
    if (!released) return;
    end_press();
    make_radar_graph(1);
    return;
  }
  if (!released) return;
  switch (area) {
    case 5: open_box_entry(radar_graph_buttons[4], enter_radar_time); return;
    case 6: open_box_entry(radar_graph_buttons[5], enter_radar_zero); return;
    case 7: open_box_entry(radar_graph_buttons[6], enter_radar_gain); return;
    default: end_press(); return;
  }
}

void radar_graph_help()
{
  const int a = area_at(mouse_x.load(relaxed), mouse_y.load(relaxed));
  show_help_text(a >= 1 && a <= 4 ? 100 : 13);
}

static void entry_done()
{
  save_graph_parameters(graph_rg);
  // The request is counted before the semaphore is posted, so the screen thread finds it when it
  // wakes.
  screen_request[redraw_radar_image].fetch_add(1, relaxed);
  post_semaphore(SEM_SCREEN);
}

void enter_radar_time()
{
  // Here a value that is not finite becomes the lowest allowed one, unlike in init_radar_graph,
  // where it becomes the default. Time affects the decay and redraw rate, so only radar_decay is
  // needed.
  rg.time = clamped(numeric_entry_box.float_result, 0.01f, 999.0f, 0.01f);
  radar_decay();
  entry_done();
}

void enter_radar_zero()
{
  rg.zero = clamped(numeric_entry_box.float_result, -99.0f, 99.0f, -99.0f);
  set_radar_scale();
  entry_done();
}

void enter_radar_gain()
{
  rg.gain = clamped(numeric_entry_box.float_result, 0.01f, 99.0f, 0.01f);
  set_radar_scale();
  entry_done();
}

void draw_radar_boxes() { show_boxes(false); }

// ---- Radr -------------------------------------------------------------------------------------

// With the second FFT Ndsp does not run in this mode: the narrowband
// positions only follow their writers.
static void follow_narrowband_positions()
{
  timf3_read_pos.store(timf3_write_pos.load(std::memory_order_acquire), std::memory_order_release);
  fft2_read_no.store(fft2_newest_no.load(std::memory_order_acquire), std::memory_order_release);
}

void radar_loop()
{
  const int n = THREAD_RADR;
  while (!thread_in_loop(THREAD_SCRE)) {
    if (!thread_may_run(n)) {
      end_thread(n);
      return;
    }
    // Layouts must be answered during this wait too, or a make_radar_graph call before the screen
    // thread is in its loop would never see Radr parked.
    serve_layout_request();
    sleep_microseconds(10000);
  }
  set_thread_status(n, THRSTAT_RUNNING);
  const int N = fft1_size;
  // Starts at the newest data and skips any backlog; the analysis is reset to the same row that
  // row_pos points at.
  int read = fft1_ready_pos.load(std::memory_order_acquire);
  fft1_read_pos.store(read, std::memory_order_release);
  fft1_read_no.store(fft1_newest_no.load(std::memory_order_acquire), std::memory_order_release);
  int row_pos = fft1_sumsq_pos.load(std::memory_order_acquire);
  radar_reset_analysis(N > 0 ? row_pos / N : 0);
  radar_rows_analysed.store(0, relaxed);
  while (serve_layout_request()) {
    wait_wake_semaphore(n, SEM_NARROW);
    if (genparm.enable_second_fft != 0) {
      follow_narrowband_positions();
      continue;
    }
    if (fft1_step <= 0 || N <= 0) continue;
    while (thread_may_run(n)) {
      read = fft1_read_pos.load(std::memory_order_relaxed);
      // Less than one whole transform is waiting, so control goes back to the semaphore.
      if (ring_fill(fft1_ready_pos.load(std::memory_order_acquire), read, fft1_mask) < fft1_step) break;
      // Checked before each transform, when no row is being analysed, so the arrays can be
      // replaced here without upsetting the analysis.
      if (!serve_layout_request()) break;
      // A power row is analysed once Wdsp has finished it, once: from a
      // recording being played and from live input alike, so that a live
      // echo sounder is imaged too.
      const int done = fft1_sumsq_pos.load(std::memory_order_acquire);
      const int input = file_input_state.load(relaxed);
      if (input == 2 || input == 0) {
        while (row_pos != done) {
          radar_analyse_row(row_pos / N);
          radar_rows_analysed.fetch_add(1, relaxed);
          row_pos = (row_pos + N) & fft1_sumsq_mask;
        }
      } else {
        // In other input states the finished rows are skipped, so they are not analysed later when
        // the state changes.
        row_pos = done;
      }
      // The image is requested after more than the set number of pulses, so with 4 blocks on the
      // fifth, which keeps redraws rare when pulses come fast.
      if (radar_accumulated.load(relaxed) > radar_blocks_per_image.load(relaxed)) {
        radar_accumulated.store(0, relaxed);
        screen_request[redraw_radar_image].fetch_add(1, relaxed);
        post_semaphore(SEM_SCREEN);
      }
      fft1_read_no.store((fft1_read_no.load(relaxed) + 1) & fft1_no_mask, std::memory_order_release);
      // The read position moves on by one transform per pass even when no new power row was
      // finished, as the image is built from fft1_sumsq and not from the transforms themselves.
      fft1_read_pos.store((read + fft1_step) & fft1_mask, std::memory_order_release);
    }
  }
  end_thread(n);
}

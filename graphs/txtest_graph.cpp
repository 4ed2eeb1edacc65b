// The TX TEST display in the wide graph and its thread TxTe.
#include "graphs/txtest_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "calibration/correction_loading.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/first_mixer.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// The TX TEST arrays of the receive block, by their use.
//   txtest_short[0] 7201  spectrum line row per screen column
//   txtest_short[1] 7211  mean trace row per screen column
//   txtest_short[2] 7202  decayed trace row per screen column
//   txtest_short[3] 7206  peak trace row per screen column
//   txtest_short[4..6]    not used
//   txtest_float[0] 7204  txtest_mean per channel (0.1 at allocation)
//   txtest_float[1] 7205  txtest_peak per channel
//   txtest_float[2] 7215  txtest_decayed per channel (0.1 at allocation)
//   txtest_power    7203  txtest_history, rounds x channels
// All are null outside TX TEST.
// The pointers outlive their block: they are used only while a TX TEST
// run's block exists.
static bool txtest_block() { return receive_block_handle != nullptr && mode_index.load() == mode_txtest; }
template <class T>
static T* in_run(T* p)
{
  return txtest_block() ? p : nullptr;
}
static int16_t* spectrum_line_rows() { return in_run(txtest_short[0]); }
static int16_t* mean_rows() { return in_run(txtest_short[1]); }
static int16_t* decayed_rows() { return in_run(txtest_short[2]); }
static int16_t* peak_rows() { return in_run(txtest_short[3]); }
static float* txtest_mean() { return in_run(txtest_float[0]); }
static float* txtest_peak() { return in_run(txtest_float[1]); }
static float* txtest_decayed() { return in_run(txtest_float[2]); }
static float* txtest_history() { return in_run(txtest_power); }

std::atomic<int> txtest_channels{0};
std::atomic<int> txtest_first_bin{0};
std::atomic<int> txtest_channel_bins{0};
std::atomic<float> txtest_first_column{0};
std::atomic<float> txtest_channel_pixels{0};
std::atomic<float> txtest_decay_weight{0};
std::atomic<float> txtest_power_scale{1};
std::atomic<int> txtest_setups{0};
std::atomic<int> txtest_rounds{0};
std::atomic<int> txtest_measured{0};

static constexpr auto relaxed = std::memory_order_relaxed;

// Rows of the column drawn last, before and after this pass, so that the
// next column joins it and erases what joined it before; one pair per
// row cache.
struct trace_join {
  int previous_old, previous_new;
};
static trace_join line_join, mean_join, decayed_join, peak_join;
// Counts the peak trace's calls: every eleventh redraws it unchanged.
static int peak_redraw_counter;

static float power_scale_now()
{
  double scale = std::atomic_ref<int32_t>(wg.spek_avgnum).load(relaxed) * spectrum_scale;
  if (genparm.first_fft_window != 0 && txtest_block() && fft1_window != nullptr && fft1_size > 0) {
    double S = 0;
    for (int i = 0; i < fft1_size / 2; i++) S += fft1_window[i];
    double r = S / fft1_size;
    if (r > 0) scale /= r * r;
  }
  return float(scale);
}

// The first mixer's flat passband f bins wide and its cross-fades from
// the mixer window around the middle of the new points.
static void set_flat_mixer(int f)
{
  const int N = mix1.size;
  if (mix1_freq_window != nullptr && N >= 2) {
    const int edge = (N - f) / 2;
    for (int i = 0; i < N / 2; i++) mix1_freq_window[i] = i < edge ? 0.0f : 1.0f;
  }
  if (mix1.window == nullptr || mix1.crossfade_cos == nullptr || mix1.crossfade_sin == nullptr) return;
  const int c = (N - mix1.new_points) / 2;
  auto window = [&](int k) {
    if (k < 0) k = -k;
    if (k > N / 2) k = N - k;
    return k >= 0 && k <= N / 2 ? mix1.window[k] : 0.0f;
  };
  for (int j = 0; j < mix1.crossover_points; j++) {
    mix1.crossfade_cos[j] = window(c - j);
    mix1.crossfade_sin[j] = window(c + j);
  }
}

void clear_txtest_history()
{
  float* h = txtest_history();
  if (h == nullptr || screen_width <= 0) return;
  const int64_t n = int64_t(screen_width) * (5 * int64_t(max_fft1_sumsq) + 1);
  for (int64_t i = 0; i < n; i++) store_relaxed(h + i, 0.0f);
}

void txtest_setup()
{
  const float v = fft1_transform_time;
  const int first = fft1_first_bin.load(relaxed), last = fft1_last_bin.load(relaxed);
  const double bin = fft1_bin_width;
  int n = int(bin / 600 * (last - first));
  if (n >= screen_width) {
    tvkerr(1159);
    return;
  }
  for (int16_t* rows : {spectrum_line_rows(), mean_rows(), decayed_rows(), peak_rows()})
    if (rows)
      for (int x = 0; x < screen_width; x++) rows[x] = int16_t(wg.ybottom - 1);
  mix1_channel_freq[0].store(2400.0f, relaxed);
  const int f = bin > 0 ? int(2400 / bin) : 0;
  set_flat_mixer(f);
  if (n <= 0) n = 1;
  const int b = (last - first) / n;
  int first_bin = int(f / 2 + 1 + first);
  float pixels = 0;
  if (wg.xpoints_per_pixel > 0)
    pixels = float(b) / float(wg.xpoints_per_pixel);
  else
    pixels = float(b) * float(wg.pixels_per_xpoint);
  const float per_bin =
      wg.xpoints_per_pixel > 0 ? 1.0f / float(wg.xpoints_per_pixel) : float(wg.pixels_per_xpoint);
  float column = float(wide_first_pixel.load(relaxed)) + float(first_bin - wg_first_bin) * per_bin;
  // Zoomed out below a pixel per channel the channel traces are left out
  // (the run goes on; the zoom may come back).
  if (pixels < 1 || b <= 0) n = 0;
  const int half = mix1.size / 2;
  if (n > 0) {
    while (first_bin - half < first) {
      first_bin += b;
      column += pixels;
    }
    while (n > 0 && int64_t(first_bin) + int64_t(n) * b + half > last) n--;
    if (n < 0 || column + float(n - 1) * pixels >= float(wg.xright)) n = 0;
  }
  txtest_decay_weight.store(v, relaxed);
  txtest_first_bin.store(first_bin, relaxed);
  txtest_channel_bins.store(b, relaxed);
  txtest_first_column.store(column, relaxed);
  txtest_channel_pixels.store(pixels, relaxed);
  txtest_channels.store(n, relaxed);
  txtest_power_scale.store(power_scale_now(), relaxed);
  peak_redraw_counter = 0;
  ad_margin_stamp_level.store(3e38f, relaxed);
  // TxTe starts its rounds again at the next one.
  txtest_setups.fetch_add(1, std::memory_order_release);
}

static int graph_row(int height)
{
  int y = wg.ybottom - (height > 0 ? height : 0) - 1;
  if (y < wg.yborder + 1) y = wg.yborder + 1;
  if (y > wg.ybottom - 1) y = wg.ybottom - 1;
  return y;
}

// The vertical segment between rows a and b of column x, in colour, or
// erased: the row background, with the pixels on the rows of the traces
// that lie under this one given back (keep_a in colour_a, keep_b in
// colour_b; -1 for none).
static void column_segment(int x, int a, int b, int colour, int keep_a = -1, int colour_a = 0, int keep_b = -1,
                           int colour_b = 0)
{
  int lo = a < b ? a : b, hi = a < b ? b : a;
  if (lo < wg.yborder + 1) lo = wg.yborder + 1;
  if (hi > wg.ybottom - 1) hi = wg.ybottom - 1;
  for (int y = lo; y <= hi; y++) {
    int c = colour;
    if (c < 0) c = y == keep_a ? colour_a : (y == keep_b ? colour_b : wide_row_background(y));
    set_pixel(x, y, c);
  }
}

// One column of a trace: erase its old segment, draw the new one.
static void trace_column(int16_t* rows, trace_join* join, int column, int height, int colour, int keep_a,
                         int colour_a, int keep_b, int colour_b)
{
  const int y = graph_row(height);
  const int old = rows[column];
  column_segment(column, join->previous_old, old, -1, keep_a, colour_a, keep_b, colour_b);
  column_segment(column, join->previous_new, y, colour);
  rows[column] = int16_t(y);
  join->previous_old = old;
  join->previous_new = y;
}

static bool column_ok(const int16_t* rows, int column) { return rows && column >= 0 && column < screen_width; }

void draw_spectrum_line_column(int column, int height)
{
  int16_t* rows = spectrum_line_rows();
  if (!column_ok(rows, column)) return;
  trace_column(rows, &line_join, column, height, 15, -1, 0, -1, 0);
}

void draw_mean_trace_column(int column, int height)
{
  int16_t* rows = mean_rows();
  if (!column_ok(rows, column) || !peak_rows() || !decayed_rows()) return;
  trace_column(rows, &mean_join, column, height, 12, peak_rows()[column], 10, decayed_rows()[column], 14);
}

void draw_decayed_trace_column(int column, int height)
{
  int16_t* rows = decayed_rows();
  if (!column_ok(rows, column) || !peak_rows()) return;
  trace_column(rows, &decayed_join, column, height, 14, peak_rows()[column], 10, -1, 0);
}

void draw_peak_trace_column(int column, int height)
{
  int16_t* rows = peak_rows();
  if (!column_ok(rows, column) || !decayed_rows()) return;
  peak_redraw_counter = peak_redraw_counter >= 10 ? 0 : peak_redraw_counter + 1;
  const int y = graph_row(height);
  if (y == rows[column] && peak_redraw_counter != 0) {
    peak_join.previous_old = y;
    peak_join.previous_new = y;
    return;
  }
  trace_column(rows, &peak_join, column, height, 10, decayed_rows()[column], 14, -1, 0);
}

// The height of a channel value; a cleared or negative value lies at the
// bottom.
static float trace_height(float value)
{
  if (!(value > 1e-30f)) value = 1e-30f;
  double h = spectrum_pixel_scale * std::log10(double(value));
  if (!(h > -1e6)) h = -1e6;
  if (h > 1e6) h = 1e6;
  return float(h);
}

void draw_txtest_spectrum()
{
  int16_t* rows = spectrum_line_rows();
  if (!rows || !wide_spectrum_sum) return;
  int x0 = wide_first_pixel.load(), last = wide_last_pixel.load();
  if (x0 < 0 || last > screen_width - 1) return;
  for (int x = x0; x < last; x++) {
    int colour;
    int h = wide_spectrum_height(x - x0, &colour);
    // The first column has no neighbour to join.
    if (x == x0) line_join = {rows[x], graph_row(h)};
    draw_spectrum_line_column(x, h);
  }
  const int n = txtest_channels.load(relaxed);
  const float ppc = txtest_channel_pixels.load(relaxed);
  if (n <= 0 || !(ppc > 0) || !txtest_mean() || !mean_rows()) return;
  const bool decayed_shown = txtest_decay_weight.load(relaxed) < 0.5f;
  const float column0 = txtest_first_column.load(relaxed);
  float prev[3] = {0, 0, 0};
  int prev_x = -1;
  for (int i = 0; i < n; i++) {
    const float h[3] = {trace_height(load_relaxed(txtest_decayed() + i)),
                        trace_height(load_relaxed(txtest_mean() + i)),
                        trace_height(load_relaxed(txtest_peak() + i))};
    const int x = int(column0 + float(i) * ppc);
    if (x < 0 || x >= screen_width) break;
    if (i == 0) {
      decayed_join = {decayed_rows()[x], graph_row(int(h[0]))};
      mean_join = {mean_rows()[x], graph_row(int(h[1]))};
      peak_join = {peak_rows()[x], graph_row(int(h[2]))};
    }
    const int from = i == 0 ? x : prev_x + 1;
    for (int c = from; c <= x; c++) {
      const float t = i == 0 || x == prev_x ? 1.0f : float(c - prev_x) / float(x - prev_x);
      float v[3];
      for (int k = 0; k < 3; k++) v[k] = i == 0 ? h[k] : prev[k] + (h[k] - prev[k]) * t;
      if (decayed_shown) draw_decayed_trace_column(c, int(v[0]));
      draw_mean_trace_column(c, int(v[1]));
      draw_peak_trace_column(c, int(v[2]));
    }
    for (int k = 0; k < 3; k++) prev[k] = h[k];
    prev_x = x;
  }
}

void txtest_average(int n, int rounds)
{
  float* history = txtest_history();
  if (!history || n <= 0 || rounds <= 0) return;
  for (int i = 0; i < n; i++) {
    double sum = 0;
    for (int r = 0; r < rounds; r++) sum += load_relaxed(history + int64_t(r) * n + i);
    store_relaxed(txtest_mean() + i, float(sum / rounds));
  }
}

// ---- TxTe ------------------------------------------------------------------------------

static bool txte_paused() { return thread_command_of(THREAD_TXTE) == THRCMD_PAUSE && !kill_requested(); }

// A Wdsp that was never started or is joined never pauses.
static bool wdsp_may_pause() { return txte_paused() && thread_status_of(THREAD_WDSP) != THRSTAT_IDLE; }

// Wdsp writes the waterfall lines and the power rows behind the display:
// it stands still while TxTe is paused. True when TxTe paused it.
static bool hold_wdsp()
{
  uint8_t running = THRCMD_RUN;
  if (!thread_command[THREAD_WDSP].compare_exchange_strong(running, THRCMD_PAUSE)) return false;
  wait_for_thread_status(THREAD_WDSP, THRSTAT_PAUSED, 25000, wdsp_may_pause);
  return true;
}

// Lets Wdsp go on unless someone stopped it meanwhile.
static void release_wdsp()
{
  uint8_t paused = THRCMD_PAUSE;
  thread_command[THREAD_WDSP].compare_exchange_strong(paused, THRCMD_RUN);
}

static void relayout()
{
  remember_wide_graph_rect();
  make_wide_graph(1);
}

// One first-FFT transform is taken when one is ready.
static void take_transform()
{
  if (fft1_step <= 0) return;
  int read = fft1_read_pos.load(std::memory_order_relaxed);
  if (ring_fill(fft1_ready_pos.load(std::memory_order_acquire), read, fft1_mask) < fft1_step) return;
  fft1_read_pos.store((read + fft1_step) & fft1_mask, std::memory_order_release);
}

// The rounds of the measurement: what TxTe took at the round's start.
namespace {
struct round_state {
  int setups_seen = -1, rounds_seen = -1;
  int n = 0, b = 0, first_bin = 0, rounds = 1;
  int counter = 0, slot = 0;
  float scale = 1, v = 0;
};
round_state rounds_now;
}  // namespace

// The most rounds the history holds for n channels.
static int history_rounds(int n)
{
  const int64_t cap = n > 0 ? int64_t(screen_width) * (5 * int64_t(max_fft1_sumsq) + 1) / n : 1;
  return int(cap < 1 ? 1 : (cap > 1 << 30 ? 1 << 30 : cap));
}

// At each round's start: a new set-up or a new "spek avgnum" starts the
// rounds again, with the power scale of that average.
static void take_round_settings(round_state* r)
{
  const int setups = txtest_setups.load(std::memory_order_acquire);
  const int avgnum = std::atomic_ref<int32_t>(wg.spek_avgnum).load(relaxed);
  if (setups == r->setups_seen && avgnum == r->rounds_seen) return;
  r->setups_seen = setups;
  r->rounds_seen = avgnum;
  r->n = txtest_block() ? txtest_channels.load(relaxed) : 0;
  r->b = txtest_channel_bins.load(relaxed);
  r->first_bin = txtest_first_bin.load(relaxed);
  r->v = txtest_decay_weight.load(relaxed);
  r->rounds = std::max(1, std::min(avgnum, history_rounds(r->n)));
  r->counter = r->slot = 0;
  r->scale = power_scale_now();
  txtest_power_scale.store(r->scale, relaxed);
  clear_txtest_history();
  txtest_rounds.fetch_add(1, relaxed);
}

// Mean and largest |z|^2 of the mixer's block in timf3 (channel 0).
static void block_powers(double* mean, double* largest)
{
  const int u = mix1.size, I = mix1.interleave_points, M = mix1.new_points;
  float* z = timf3;
  int from = 0, to = u;
  if (I != 0 && I == M) {
    // The block's middle with the window taken out again.
    for (int k = 1; k <= u / 2 - u / 5; k++) {
      const float w = mix1.window[u / 2 - k];
      for (int j : {u / 2 - k, u / 2 + k}) {
        z[2 * j] *= w;
        z[2 * j + 1] *= w;
      }
    }
    from = u / 4;
    to = 3 * u / 4;
  } else if (I != 0) {
    to = std::min(u, M + 1);
  }
  double sum = 0, top = 0;
  for (int j = from; j < to; j++) {
    const double p = double(z[2 * j]) * z[2 * j] + double(z[2 * j + 1]) * z[2 * j + 1];
    sum += p;
    if (p > top) top = p;
  }
  *mean = to > from ? sum / (to - from) : 0;
  *largest = top;
}

// One round over every channel from the same transforms; true when it
// was measured.
static bool measure_round(round_state* r)
{
  take_round_settings(r);
  if (r->n <= 0 || mix1.size <= 0 || timf3 == nullptr || txtest_history() == nullptr || !txtest_peak()) {
    take_transform();
    return false;
  }
  const int read = fft1_read_pos.load(relaxed), read_no = fft1_read_no.load(relaxed);
  const int fill = ring_fill(fft1_ready_pos.load(std::memory_order_acquire), read, fft1_mask);
  if (fill < fft1_step || fill <= 2 * mix1.size) return false;
  float* history = txtest_history();
  for (int i = 0; i < r->n; i++) {
    if (!thread_may_run(THREAD_TXTE)) return false;
    fft1_read_pos.store(read, std::memory_order_relaxed);
    fft1_read_no.store(read_no, std::memory_order_relaxed);
    std::memset(timf3, 0, size_t(timf3_size) * sizeof(float));
    timf3_write_pos.store(0, std::memory_order_relaxed);
    mix1_bin[0] = r->first_bin + i * r->b;
    mix1_fixed_from_fft1();
    double mean, largest;
    block_powers(&mean, &largest);
    store_relaxed(history + r->slot + i, float(mean * r->scale));
    const float peak = float(largest * r->scale);
    store_relaxed(txtest_peak() + i, peak);
    store_relaxed(txtest_decayed() + i, peak * r->v + load_relaxed(txtest_decayed() + i) * (1 - r->v));
    yield_cpu();
  }
  r->counter++;
  r->slot += r->n;
  if (r->counter >= r->rounds) r->counter = r->slot = 0;
  txtest_average(r->n, r->rounds);
  txtest_measured.fetch_add(1, std::memory_order_release);
  return true;
}

// A statistics restart: the peaks move into the decayed trace.
static void restart_statistics()
{
  if (ad_margin_stamp_level.load(relaxed) < 0.1f) ad_margin_stamp_level.store(3e38f, relaxed);
  const int n = txtest_channels.load(relaxed);
  if (txtest_peak() && txtest_decayed())
    for (int i = 0; i < n; i++) {
      store_relaxed(txtest_decayed() + i, load_relaxed(txtest_peak() + i));
      store_relaxed(txtest_peak() + i, 0.0f);
    }
  if (int16_t* rows = peak_rows())
    for (int x = std::max(0, wide_first_pixel.load()); x <= wide_last_pixel.load() && x < screen_width; x++)
      rows[x] = int16_t(wg.ybottom - 1);
}

void txtest_loop()
{
  const int n = THREAD_TXTE;
  // Read once: a restart that comes during a pause or just after the
  // layout that ends it is still served.
  int reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  for (;;) {
    if (!wait_for_screen_thread(n)) break;
    // Every (re)start measures afresh.
    rounds_now.setups_seen = -1;
    take_round_settings(&rounds_now);
    set_thread_status(n, THRSTAT_RUNNING);
    bool mouse_fault = false, measured = false;
    while (thread_may_run(n)) {
      int reset = statistics_reset_count.load(std::memory_order_relaxed);
      if (reset != reset_seen) {
        reset_seen = reset;
        restart_statistics();
        relayout();
      }
      if (!measured) wait_wake_semaphore(n, SEM_NARROW);
      measured = measure_round(&rounds_now);
      if (poll_mouse_press(n) < 0) {
        mouse_fault = true;
        break;
      }
    }
    if (mouse_fault || !txte_paused()) break;
    bool held = hold_wdsp();
    set_thread_status(n, THRSTAT_PAUSED);
    // Transforms that arrive while paused are dropped.
    while (txte_paused()) {
      sleep_microseconds(10000);
      fft1_read_pos.store(fft1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
    }
    if (held) release_wdsp();
    if (!thread_may_run(n)) break;
    // Running again before the layout, so that a new pause waits for it.
    set_thread_status(n, THRSTAT_RUNNING);
    sleep_microseconds(1000);
    relayout();
  }
  end_thread(n);
}

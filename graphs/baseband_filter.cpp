// The baseband filter: a flat middle with a parabolic skirt per fft3 bin,
// limited to what the output rate (or the Morse graph) can use, a carrier
// filter compressed from it, notches, the response as the third FFT's
// window sees it (for the bandwidth), FIR taps of both filters, and the
// values of the output path that follow from the graph's settings.
#include "graphs/baseband_filter.h"

#include <algorithm>
#include <cmath>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/fm_detector.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

float* baseband_filter;
float* carrier_filter;
float* window_response;
float* filter_response;
float* fir_taps;
float* carrier_fir_taps;
std::atomic<int> filter_change_requests{0};
int bb_fir_taps;
int bb_carrier_fir_taps;
int flat_bins = 1;
int curved_bins;
int filter_halfwidth;
float filter_power_sum;
float carrier_filter_power_sum;
int window_skirt;
int window_skirt_wide;
float filter_bandwidth;
int filter_bandwidth_bins;
int response_width;
int filter_shift_bins;
int notch_count;
int notch_pos[max_notches + 1];
int notch_width[max_notches + 1];
int flat_marker_x = -1, curved_marker_x = -1;
std::atomic<int> bfo_marker_x[3] = {-1, -1, -1};

float output_per_baseband;
std::atomic<int> output_divisor{1};
std::atomic<float> output_gain_factor{0.0f};
float output_max = 32000;
std::atomic<float> output_limit_level{0.0f};
std::atomic<float> expander_ratio{0.0f};
std::atomic<float> expander_scale{0.0f};

float fm_smoothing_taps[max_fm_taper];
int fm_taper_len;
int fm_flat_len;
float fm_filter_norm = 1;
int fm_window_n;

int det_channels = 1;
int coherent_mode;
int delayed_output;
int xy_output;
int mono_on_two_channels;
int output_shaping;
int output_channels = 1;
int output_bytes = 2;

static constexpr double pi_d = 3.14159265358979323846;

// ---- the BFO step, published as one unit ---------------------------------
static std::atomic<uint32_t> bfo_step_seq{0};
static std::atomic<double> bfo_step_c{1.0}, bfo_step_s{0.0};
static std::atomic<int> bfo_step_divisor{1};

void publish_bfo_step(bfo_step_pair v)
{
  // A writer takes the count from even to odd; a second writer waits, or
  // a reader could take the cosine of one step with the sine of another.
  uint32_t q = bfo_step_seq.load(std::memory_order_relaxed);
  for (;;) {
    if ((q & 1) == 0 &&
        bfo_step_seq.compare_exchange_weak(q, q + 1, std::memory_order_acquire, std::memory_order_relaxed))
      break;
    if (q & 1) {
      yield_cpu();
      q = bfo_step_seq.load(std::memory_order_relaxed);
    }
  }
  // Each value stored with release: a reader that sees it sees the odd
  // count too (no fence, which the thread checker cannot follow).
  bfo_step_c.store(v.c, std::memory_order_release);
  bfo_step_s.store(v.s, std::memory_order_release);
  bfo_step_divisor.store(v.divisor, std::memory_order_release);
  bfo_step_seq.store(q + 2, std::memory_order_release);
}

bfo_step_pair read_bfo_step()
{
  for (;;) {
    uint32_t a = bfo_step_seq.load(std::memory_order_acquire);
    // Acquire loads: the count read after them is no older than they are.
    bfo_step_pair v{bfo_step_c.load(std::memory_order_acquire), bfo_step_s.load(std::memory_order_acquire),
                    bfo_step_divisor.load(std::memory_order_acquire)};
    if ((a & 1) == 0 && bfo_step_seq.load(std::memory_order_relaxed) == a) return v;
    yield_cpu();
  }
}

// ---- window response --------------------------------------------------------
static inline float fft3_window_value(int k)
{
  const int h = fft3_size / 2;
  return k < h ? fft3_window[2 * k] : fft3_window[2 * (k - h) + 1];
}

void make_window_response()
{
  const int N = fft3_size, h = N / 2;
  if (N < 4) {
    for (int i = 0; i < N; i++) window_response[i] = 1;
    window_skirt = window_skirt_wide = 1;
    return;
  }
  // A tone half a bin off a bin centre: the window's worst-case shape.
  for (int k = 0; k < N; k++) {
    double a = pi_d * k / N;
    float w = fft3_window_value(k);
    bb_work[2 * k] = float(std::cos(a)) * w;
    bb_work[2 * k + 1] = float(std::sin(a)) * w;
  }
  fft_radix2_dif_perm16(N, fft3_n, bb_work, fft3_table, fft3_permute, 0);
  fft_swap_halves(N, bb_work);
  float* r = window_response;
  for (int k = 0; k < N; k++)
    r[k] = bb_work[2 * k] * bb_work[2 * k] + bb_work[2 * k + 1] * bb_work[2 * k + 1];
  for (int j = 1; j < h; j++) {
    float lo = r[h - j], hi = r[h + j];
    r[h - j] = 0.5f * (lo + hi);
    r[h + j] = std::fabs(lo - hi);
  }
  double sum = 0;
  for (int k = 3 * N / 4; k < N; k++) sum += r[k];
  float F = float(sum / (N / 8));
  for (int k = 0; k <= h; k++) r[k] = std::max(r[k] - F, F / 2);
  float P = r[h];
  for (int j = 1; j < h; j++) {
    float v = P > 0 ? std::sqrt(std::max(0.0f, r[h - j] / P)) : 0.0f;
    r[h - j] = r[h + j] = v;
  }
  r[h] = 1;
  if (r[0] > 1) r[0] = 1;
  // Both walks end one bin short of the ends of the array.
  const int last = h - 1;
  int d = 2;
  while (d < last && r[h - d] > 1e-5f) d++;
  window_skirt = std::min(d, last);
  float limit = P > 0 ? 1.5f * std::sqrt((F / 2) / P) : 0.0f;
  int e = window_skirt;
  while (e < last && r[h - e - 1] > limit) e++;
  window_skirt_wide = e;
}

// ---- width limits and shape ------------------------------------------------
static int graph_x_width()
{
  int cw = text_grid.advance > 0 ? text_grid.advance : 8;
  return (bg.xright - 2 * cw) - (bg.xleft + 4 * cw) + 1;
}

static void limit_filter_width()
{
  const int N = fft3_size;
  const float fs3 = timf3_sampling_speed;
  int D;
  if (mode_index.load(std::memory_order_relaxed) == mode_fm) {
    D = N / 2 - 2;
  } else {
    int t = int(float(genparm.output_sampling_speed) * float(N) / (2 * fs3));
    if (ui.network_flag & 0x40) t *= 2;
    D = std::min(N / 2 - 2, t);
  }
  // The filter keys of the command thread set it while Ndsp runs.
  std::atomic_ref<float> flat(bg.filter_flat);
  float asked = flat.load(std::memory_order_relaxed);
  flat_bins = bins_of(asked, 1);
  curved_bins = bins_of(0.1f * bg.filter_curved, 0);
  if (genparm.enable_morse_decoding) {
    int q = std::max(1, int(bg.pixels_per_point));
    // At least one bin, however narrow the graph.
    int L = std::max(1, std::min(D, graph_x_width() / (2 * q) - 17));
    int E = 2 * curved_bins + flat_bins - L;
    if (E > 0) {
      flat_bins = std::max(1, flat_bins - E / 2);
      curved_bins = (L - flat_bins - 1) / 2;
      if (curved_bins < 0) {
        flat_bins += 2 * curved_bins + 1;
        curved_bins = 0;
      }
    }
  } else {
    int E = curved_bins + flat_bins - D;
    if (E > 0) {
      flat_bins = std::max(1, flat_bins - (E + 1) / 2);
      curved_bins = D - flat_bins - 1;
      if (curved_bins < 0) {
        flat_bins += curved_bins;
        curved_bins = 0;
      }
    }
  }
  flat_bins = std::max(1, flat_bins);
  curved_bins = std::max(0, curved_bins);
  // A key pressed meanwhile keeps its width: its request makes the filter
  // again from it.
  flat.compare_exchange_strong(asked, float(flat_bins) * fft3_bin_width, std::memory_order_relaxed);
  std::atomic_ref<float>(bg.filter_curved).store(10 * float(curved_bins) * fft3_bin_width, std::memory_order_relaxed);
}

static void make_filter_shape()
{
  const int N = fft3_size, h = N / 2;
  for (int i = 0; i < N; i++) baseband_filter[i] = 0;
  baseband_filter[h] = 1;
  for (int k = 1; k < flat_bins && k < h; k++) baseband_filter[h + k] = baseband_filter[h - k] = 1;
  filter_power_sum = 1 + 2 * float(std::min(flat_bins, h) - 1);
  int dist = flat_bins;
  if (curved_bins > 0) {
    for (int j = 1;; j++) {
      float x = float(j) / float(2 * curved_bins);
      float v = 1 - x * x;
      int at = flat_bins + j - 1;
      if (!(v > 0) || at >= h) break;
      baseband_filter[h + at] = v;
      baseband_filter[h - at] = v;
      filter_power_sum += 2 * v * v;
      dist = at + 1;
    }
  }
  filter_halfwidth = std::min(dist, h);
  baseband_filter[0] = 0;
}

static void make_carrier_filter()
{
  const int N = fft3_size, h = N / 2;
  const int c = std::max(1, int(bg.coh_factor));
  for (int i = 0; i < N; i++) carrier_filter[i] = 0;
  carrier_filter[h] = 1;
  double sum = 0;
  for (int u = 1; u < h; u++) {
    float v = int64_t(u) * c < h ? baseband_filter[h + u * c] : 0.0f;
    carrier_filter[h + u] = carrier_filter[h - u] = v;
    sum += double(v) * v;
  }
  carrier_filter_power_sum = float(1 + 2 * sum);
}

static void shift_am_filter()
{
  const int N = fft3_size;
  filter_shift_bins = (N / 4 + 8) * bg.filter_shift / 999;
  if (mode_index.load(std::memory_order_relaxed) != mode_am || bg.filter_fir_fft != 1 ||
      filter_shift_bins == 0)
    return;
  const int s = filter_shift_bins;
  if (s > 0) {
    for (int i = 0; i < N; i++) baseband_filter[i] = i + s < N ? baseband_filter[i + s] : 0.0f;
  } else {
    for (int i = N - 1; i >= 0; i--) baseband_filter[i] = i + s >= 0 ? baseband_filter[i + s] : 0.0f;
  }
}

// filter seen through the window into out, peak 1 (all 0 when the filter
// is 0 everywhere).
static void convolve_response(const float* filter, float* out)
{
  const int N = fft3_size, h = N / 2, K = window_skirt_wide;
  float top = 0;
  for (int w = 0; w < N; w++) {
    double sum = 0;
    for (int j = std::max(0, w - K); j <= std::min(N - 1, w + K); j++) {
      int r = h + j - w;
      if (r >= 0 && r < N) sum += double(filter[j]) * window_response[r];
    }
    out[w] = float(sum);
    top = std::max(top, out[w]);
  }
  if (top > 0)
    for (int w = 0; w < N; w++) out[w] /= top;
}

static void apply_notches()
{
  const int N = fft3_size, h = N / 2;
  if (bg.filter_fir_fft != 1) return;
  for (int i = 1; i <= notch_count && i <= max_notches; i++) {
    int c = h - filter_halfwidth * notch_pos[i] / 1000;
    int w = filter_halfwidth * notch_width[i] / 1000;
    for (int b = std::max(0, c - w); b <= std::min(N - 1, c + w); b++) baseband_filter[b] = 0;
  }
}

// Bins of the response at or above 0.5, plus one; 0 when there are none.
static int half_amplitude_width(const float* r)
{
  int lo = -1, hi = -1;
  for (int i = 1; i < fft3_size; i++)
    if (r[i] >= 0.5f) {
      if (lo < 0) lo = i;
      hi = i;
    }
  return lo < 0 ? 0 : hi - lo + 2;
}

// ---- drawing in the graph (Scre paused, or the keys' BFO markers) ---------
static bool graph_laid_out()
{
  return bg_shown && fft3_grid_colour != nullptr && filter_curve_y != nullptr && screen_buffer != nullptr &&
         bg_x_first >= 0 && bg_x_last < screen_width && bg_graph_top >= 0 && bg_graph_bottom + 1 < screen_height;
}

static int grid_colour(int y) { return y >= 0 && y < screen_height ? fft3_grid_colour[y] : 0; }

static void put(int x, int y, int colour)
{
  if (x >= 0 && x < screen_width && y >= 0 && y < screen_height) set_pixel(x, y, colour);
}

// A marker column from row y1 to y2, or the grid under it (colour < 0).
static void marker_line(int x, int y1, int y2, int colour)
{
  if (x < 0) return;
  for (int y = y1; y <= y2; y++) put(x, y, colour < 0 ? grid_colour(y) : colour);
}

static void erase_curve(int16_t* ys)
{
  for (int x = 0; x < screen_width; x++)
    if (ys[x] >= 0) {
      put(x, ys[x], grid_colour(ys[x]));
      ys[x] = -1;
    }
}

// One point per bin shown, column k at bin fft3_first_bin + k.
static void draw_curve(const float* r, int16_t* ys, int colour, bool inner_bins_only)
{
  const int q = std::max(1, int(bg.pixels_per_point));
  const double f = 2.0 * double(bg.yfac_log);
  for (int k = 0;; k++) {
    int x = bg_x_first + k * q, b = fft3_first_bin + k;
    if (x > bg_x_last || b >= fft3_size) break;
    if (b < 0 || (inner_bins_only && b < 1)) continue;
    if (!(r[b] > 1e-9f)) continue;
    double v = bg_graph_top + f * std::log10(1.0 / double(r[b])) - 1;
    if (!(v < bg_graph_bottom + 1)) v = bg_graph_bottom + 1;
    if (v < bg_graph_top - 1) v = bg_graph_top - 1;
    int y = int(v);
    put(x, y, colour);
    ys[x] = int16_t(y);
  }
}

int filter_marker_x(int bins)
{
  const int N = std::max(1, fft3_size);
  double x = bg_x_first + std::sqrt(2.0 * std::max(0, bins) / N) * bg_x_width;
  if (!(x >= bg_x_first)) x = bg_x_first;
  if (x > bg_x_last) x = bg_x_last;
  return int(x);
}

int filter_marker_bins(int x)
{
  // Left of the graph counts as its edge: the square would widen the
  // filter again.
  if (x < bg_x_first - 1) x = bg_x_first - 1;
  double r = double(x - bg_x_first + 1) / std::max(1, bg_x_width);
  double b = fft3_size * 0.5 * r * r;
  if (!(b < fft3_size)) b = fft3_size;
  return int(b);
}

static void draw_filter_markers()
{
  marker_line(flat_marker_x, bg_graph_top, bg_bands[0] - 1, -1);
  marker_line(curved_marker_x, bg_bands[0], bg_bands[1] - 1, -1);
  flat_marker_x = filter_marker_x(flat_bins);
  curved_marker_x = filter_marker_x(curved_bins);
  marker_line(flat_marker_x, bg_graph_top, bg_bands[0] - 1, 14);
  marker_line(curved_marker_x, bg_bands[0], bg_bands[1] - 1, 14);
}

// Rows of the three BFO markers: scale 1, 0.1, 0.01.
static void bfo_marker_rows(int k, int* y1, int* y2)
{
  switch (k) {
    case 0: *y1 = bg_bands[1]; *y2 = bg_bands[2] - 1; break;
    case 1: *y1 = bg_bands[2]; *y2 = bg_bands[3] - 1; break;
    default: *y1 = bg_bands[3]; *y2 = bg_graph_bottom; break;
  }
}

void erase_bfo_markers()
{
  if (!graph_laid_out()) return;
  for (int k = 0; k < 3; k++) {
    int x = bfo_marker_x[k].exchange(-1, std::memory_order_relaxed);
    int y1, y2;
    bfo_marker_rows(k, &y1, &y2);
    if (x >= bg_x_first && x <= bg_x_last) marker_line(x, y1, y2, -1);
  }
}

static void draw_bfo_markers(double freq)
{
  if (!graph_laid_out() || !(fft3_bin_width > 0)) return;
  const int q = std::max(1, int(bg.pixels_per_point));
  double h = bg_x_first + 0.5 + q * double(fft3_size / 2 - fft3_first_bin);
  double s = freq * q / fft3_bin_width;
  const double scale[3] = {1.0, 0.1, 0.01};
  for (int k = 0; k < 3; k++) {
    double c = h + scale[k] * s;
    if (!(c >= bg_x_first)) c = bg_x_first;
    if (c > bg_x_last) c = bg_x_last;
    int x = int(c);
    int old = bfo_marker_x[k].exchange(x, std::memory_order_relaxed);
    int y1, y2;
    bfo_marker_rows(k, &y1, &y2);
    if (old >= bg_x_first && old <= bg_x_last && old != x) marker_line(old, y1, y2, -1);
    marker_line(x, y1, y2, 12);
  }
}

static void make_responses()
{
  const int N = fft3_size;
  // The filter before its notches, for a bandwidth when they leave none.
  float* plain = bb_work;
  for (int i = 0; i < N; i++) plain[i] = baseband_filter[i];
  const bool drawn = graph_laid_out();
  if (drawn) {
    erase_curve(carrier_curve_y);
    erase_curve(filter_curve_y);
  }
  convolve_response(carrier_filter, filter_response);
  if (drawn) draw_curve(filter_response, carrier_curve_y, 58, false);
  apply_notches();
  convolve_response(baseband_filter, filter_response);
  if (drawn) draw_curve(filter_response, filter_curve_y, 14, true);
  response_width = half_amplitude_width(filter_response);
  if (response_width == 0) {
    convolve_response(plain, plain + N);
    response_width = half_amplitude_width(plain + N);
  }
  filter_bandwidth = fft3_bin_width * float(response_width);
  float finest_bin =
      genparm.enable_second_fft ? fft1_bin_width * fft1_size / std::max(1, fft2_size) : fft1_bin_width;
  // The limiter and the AFC in Wdsp read the width while the screen thread sets it.
  std::atomic_ref<int>(filter_bandwidth_bins)
      .store(finest_bin > 0 ? int(filter_bandwidth / finest_bin) : 0, std::memory_order_relaxed);
}

// FIR taps of one filter into taps; returns the tap count.
static int make_fir_taps(const float* filter, float* taps)
{
  const int N = fft3_size, h = N / 2;
  float* w = bb_work;
  w[0] = 1;
  w[1] = 0;
  for (int i = 1; i < h; i++) {
    w[2 * i] = w[2 * (N - i)] = filter[h + i];
    w[2 * i + 1] = w[2 * (N - i) + 1] = 0;
  }
  w[2 * h] = w[2 * h + 1] = 0;
  fft_radix2_dif_perm16(N, fft3_n, w, fft3_table, fft3_permute, 0);
  // Centre the response at tap N/2 under the window, then make it even.
  for (int k = 0; k < N; k++) taps[k] = w[2 * ((k + h) % N)] * fft3_window_value(k);
  for (int i = 1; i < h; i++) {
    float m = 0.5f * (taps[i] + taps[N - i]);
    taps[i] = taps[N - i] = m;
  }
  // Tap 0 has no partner; the rest is trimmed symmetrically about N/2.
  float mid = std::fabs(taps[h]);
  int first = 1;
  while (first < h && !(std::fabs(taps[first]) >= 3e-8f * mid)) first++;
  int count = N - 2 * first + 1;
  for (int i = 0; i < count; i++) taps[i] = taps[first + i];
  for (int i = count; i < N; i++) taps[i] = 0;
  double sum = 0;
  for (int i = 0; i < count; i++) sum += taps[i];
  // A zero sum (an all-zero filter) leaves the taps as they are.
  if (sum != 0) {
    float scale = float(2.65 * N / sum);
    for (int i = 0; i < count; i++) taps[i] *= scale;
  }
  return count;
}

// ---- decimation ---------------------------------------------------------
static void choose_decimation()
{
  const int W = std::max(1, filter_halfwidth + window_skirt);
  int A = (fft3_size + W / 2) / W;
  int p = 1;
  while (p < A) p *= 2;
  if (genparm.enable_morse_decoding) p /= 2;
  int D = p / 2;
  int size;
  float speed;
  if (D <= 2) {
    speed = timf3_sampling_speed;
    size = fft3_size;
  } else {
    speed = 2 * timf3_sampling_speed / float(D);
    size = 2 * fft3_size / D;
  }
  if (size != mix2.size || force_baseband_reallocation || baseband_block.handle == nullptr) {
    // The output thread reads the rate while it runs: a new one only once
    // it is parked.
    restart_output_for_baseband();
    if (kill_flag.load(std::memory_order_relaxed)) return;
    baseband_sampling_speed = speed;
    mix2.size = size;
    baseband_buffer_sizes();
    narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
  } else if (speed != baseband_sampling_speed) {
    // Only a restart, with the output thread parked, changes the rate of
    // the third FFT and keeps the size.
    baseband_sampling_speed = speed;
  }
  if (fft3_size < mix2.size) tvkerr(88888);
}

// ---- output side --------------------------------------------------------
void set_output_divisor()
{
  // Worked out in a local and stored once: the output thread reads it.
  int old = output_divisor.load(std::memory_order_relaxed);
  int divisor = 1;
  if (!(ui.network_flag & 0x40)) {
    float per = output_per_baseband, rate = float(genparm.output_sampling_speed);
    for (int i = 0; i < 3; i++) {
      per /= 2;
      rate /= 2;
      if (!(per > 5 && rate > 16000)) break;
      divisor *= 2;
    }
  }
  output_divisor.store(divisor, std::memory_order_relaxed);
  if (divisor != old) narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
}

void set_bfo()
{
  if (bfo_mode.load(std::memory_order_relaxed) == 0) {
    erase_bfo_markers();
    // With the step at 1 the output thread never moves the phasor, so
    // its copy, stored back after a call, is this same 1 + 0i.
    bfo_phasor_re.store(1.0, std::memory_order_relaxed);
    bfo_phasor_im.store(0.0, std::memory_order_relaxed);
    publish_bfo_step({1.0, 0.0, output_divisor.load(std::memory_order_relaxed)});
    return;
  }
  double rate = genparm.output_sampling_speed > 0 ? genparm.output_sampling_speed : 1;
  int divisor = output_divisor.load(std::memory_order_relaxed);
  // The keys and the mouse wheel move it while other threads set the BFO.
  const double freq = std::atomic_ref<float>(bg.bfo_freq).load(std::memory_order_relaxed);
  double a = 2 * pi_d * freq * divisor / rate;
  while (std::fabs(a) > 0.3 * pi_d && divisor > 1) {
    divisor /= 2;
    a /= 2;
  }
  output_divisor.store(divisor, std::memory_order_relaxed);
  a = 2 * pi_d * freq * divisor / rate;
  publish_bfo_step({std::cos(a), std::sin(a), divisor});
  draw_bfo_markers(freq);
  if (mode_index.load(std::memory_order_relaxed) == mode_ssb)
    screen_request[redraw_signal_frequency].fetch_add(1, std::memory_order_relaxed);
}

void set_output_gain()
{
  // The bar stays inside the spectrum area, and so does its save area.
  if (gain_bar_y < bg_graph_top) gain_bar_y = bg_graph_top;
  if (gain_bar_y > bg_graph_bottom) gain_bar_y = bg_graph_bottom;
  const int top = bg_graph_top, bottom = bg_graph_bottom;
  if (bottom > top) {
    int mid = (bottom + top) / 2;
    bg.output_gain = float(std::pow(10.0, 8.0 * (mid - gain_bar_y) / double(bottom - top)));
  }
  set_output_gain_factor();
}

void set_output_gain_factor()
{
  const int N = std::max(1, fft3_size);
  // 16-bit output has 256 times the full scale of 8-bit output, for the
  // FM detector's phase steps as for the amplitudes.
  const double width = output_bytes == 2 ? 256 : 1;
  if (mode_index.load(std::memory_order_relaxed) == mode_fm && coherent_mode != 2) {
    output_gain_factor.store(float(5 * bg.output_gain * width), std::memory_order_relaxed);
    return;
  }
  double g = 0.5 * bg.output_gain / N;
  if (genparm.enable_second_fft) {
    g *= std::ldexp(1.0, genparm.first_backward_fft_att_n) / std::max(1, fft2_size);
    if (fft2_mmx) g *= std::ldexp(1.0, genparm.second_forward_fft_att_n);
  }
  g *= std::sqrt((1.0 / (genparm.first_fft_window + 0.5) + 1) / std::max(1, fft1_size));
  g *= width;
  output_gain_factor.store(float(g), std::memory_order_relaxed);
}

void set_limit_level()
{
  // Worked out in a local: the output thread must not see a partial value.
  float level = 0.18f * output_max;
  if (mode_index.load(std::memory_order_relaxed) == mode_am) {
    level *= 1.2f;
    if (coherent_mode != 0) level *= 0.75f;
  }
  output_limit_level.store(level, std::memory_order_relaxed);
}

static void set_expander()
{
  float e = float(genparm.audio_expander_exponent);
  expander_ratio.store(e / output_max, std::memory_order_relaxed);
  // Exponent 0 is the limit of the formula: the level passes unchanged.
  expander_scale.store(e != 0 ? output_max / (std::exp(e) - 1) : 0.0f, std::memory_order_relaxed);
}

static void set_fm_detector()
{
  float G = float(bg.fm_factor) * dot_samples_estimate * 0.1f;
  fm_taper_len = std::min(max_fm_taper, int(0.15f * G + 1));
  fm_flat_len = 2 * int(0.35f * G + 0.5f);
  float S = 0;
  for (int i = 0; i < fm_taper_len; i++) {
    fm_smoothing_taps[i] = float(std::erfc(3.0 - 6.0 * i / fm_taper_len) / 2);
    S += fm_smoothing_taps[i];
  }
  fm_filter_norm = 2 * S + float(fm_flat_len) + 2;
  fm_window_n = bg.fm_mode > 0 ? std::min(5, int(bg.fm_mode) + 2) : 0;
  reset_fm_detector();
}

void make_baseband_filter()
{
  if (error_number != 0 || fft3_size < 4 || baseband_filter == nullptr) return;
  limit_filter_width();
  make_filter_shape();
  choose_decimation();
  if (error_number != 0) return;
  make_carrier_filter();
  shift_am_filter();
  make_responses();
  bb_fir_taps = make_fir_taps(baseband_filter, fir_taps);
  if (fft3_size > 8192) yield_cpu();
  bb_carrier_fir_taps = make_fir_taps(carrier_filter, carrier_fir_taps);
  if (graph_laid_out()) draw_filter_markers();
  // Published last: whoever sees the new width also sees the filter and
  // the decimation made for it.
  bb_filter_flat_bins.store(flat_bins, std::memory_order_release);
  baseband_point_spacing.store(fft3_bin_width, std::memory_order_relaxed);
  output_per_baseband =
      baseband_sampling_speed > 0 ? genparm.output_sampling_speed / baseband_sampling_speed : 0;
  set_output_divisor();
  set_bfo();
  set_output_gain_factor();
  set_expander();
  set_limit_level();
  if (mode_index.load(std::memory_order_relaxed) == mode_fm) set_fm_detector();
}

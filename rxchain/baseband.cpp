// The baseband stage. Once per new transform of the main signal the bins
// around zero frequency are weighted by the baseband filter and
// transformed back by the baseband mixer (or the filter runs as FIR taps
// on timf3); with two RF channels they are first combined into the
// estimated polarization and its orthogonal, and the estimate adapts to
// the signal. A carrier-filtered and, for the Morse decoder, an unfiltered
// signal are made beside it; the detection steps follow.
#include "rxchain/baseband.h"

#include <algorithm>
#include <cmath>

#include "frame/mode_params.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

int baseband_size;
int baseband_mask;
float baseband_sampling_speed;
float baseband_block_time;
std::atomic<int> baseband_write_pos;
std::atomic<int> baseband_read_pos;
int bb_fir_pos;

float* baseband;
float* baseband_orth;
float* baseband_carrier;
float* baseband_wide;
float* coherent_baseband;
float* detector_output;
float* trace_det;
float* trace_env;
float* baseband_power;
float* carrier_amplitude;
float* agc_peak;
float* agc_level;
float* agc_gain;
float* block_peak_power;
float* block_mean_power;
std::atomic<int> bb_block_index;
float* iq_density_map;
int iq_map_updates;
float* keying_window;
float* keying_transform;
float* keying_spectrum;
int keying_spectrum_size;
int cw_lookback_start;
float cw_threshold_a, cw_threshold_b;
float cw_threshold_factor_a = 1, cw_threshold_factor_b = 1;
int pol_history_count;

static float pol_history[25][4];

void pol_combine(const float* x, const float* y, float F, float* p, float* q)
{
  const float c1 = pg.c1, c2 = pg.c2, c3 = pg.c3;
  p[0] = F * (c1 * x[0] + c2 * y[0] + c3 * y[1]);
  p[1] = F * (c1 * x[1] + c2 * y[1] - c3 * y[0]);
  q[0] = F * (c1 * y[0] + c3 * x[1] - c2 * x[0]);
  q[1] = F * (c1 * y[1] - c2 * x[1] - c3 * x[0]);
}

float averaged_power(int b)
{
  int i = b - fft3_first_bin;
  if (i < 0 || i >= bg_points) return 0.0f;
  return fft3_power_avg[int64_t(i) * (rf_floats / 2)];
}

float morse_noise_floor()
{
  if (!genparm.enable_morse_decoding) return 0.0f;
  const int h = fft3_size / 2;
  const int s = h + flat_bins + 2 * curved_bins + 2;
  const int t = h - 2 * curved_bins - flat_bins - 2;
  const int starts[4] = {s, s + 7, t - 4, t - 11};
  float sums[4];
  for (int k = 0; k < 4; k++) {
    sums[k] = 0;
    for (int j = 0; j < 5; j++) sums[k] += averaged_power(starts[k] + j);
  }
  float m = *std::min_element(sums, sums + 4);
  float total = 0;
  int n = 0;
  for (float v : sums)
    if (v < 1.5f * m) {
      total += v;
      n++;
    }
  return n > 0 ? total / (5.0f * n) : 0.0f;
}

// Bin of fft3 feeding work point k of an N2-point block.
static inline int work_bin(int k, int N2)
{
  const int h = fft3_size / 2;
  return k < N2 / 2 ? h + k : h - 1 - (N2 - 1 - k);
}

// Polarization statistics of this call.
struct pol_sums {
  float xx, yy, re, im;
};

// Two RF channels: the (p, q) work points and the statistics.
static pol_sums combine_two_channels(const float* t, float* work, float noise)
{
  const int N2 = mix2.size;
  pol_sums S{0, 0, 0, 0};
  for (int k = 0; k < N2; k++) {
    int b = work_bin(k, N2);
    float F = baseband_filter[b];
    float* w = work + 4 * k;
    if (F == 0) {
      w[0] = w[1] = w[2] = w[3] = 0;
      continue;
    }
    const float* v = t + 4 * b;
    pol_combine(v, v + 2, F, w, w + 2);
    float wt = (averaged_power(k < N2 / 2 ? b : b + 1) - noise) * 1e-21f;
    if (wt > 0 && pg.adapt == 0) {
      const float *p = w, *q = w + 2;
      S.xx += (p[0] * p[0] + p[1] * p[1]) * wt;
      S.yy += (q[0] * q[0] + q[1] * q[1]) * wt;
      S.re += (q[0] * p[0] + q[1] * p[1]) * wt;
      S.im += (q[0] * p[1] - p[0] * q[1]) * wt;
    }
  }
  return S;
}

static void turn_to_orthogonal()
{
  float c1 = pg.c1;
  float rho = std::sqrt(pg.c2 * pg.c2 + pg.c3 * pg.c3);
  float th = std::atan2(pg.c2, pg.c3);
  publish_pol_vector(rho, c1 * std::cos(th), c1 * std::sin(th));
}

// Moves the estimate toward the polarization the statistics show.
static bool update_estimate(float Sxx, float Syy, float a, float b, float t)
{
  float X = Sxx / t, Y = Syy / t, G = a * a + b * b, det = X * Y - G;
  if (!(det <= 0.12f)) return false;
  if (Y - det <= 0.0001f || G == 0) {
    if (X < Y) turn_to_orthogonal();
    return true;
  }
  float u, v, w;
  if (X - det <= 0) {
    u = 0, v = 1, w = 0;
  } else {
    float u0 = std::sqrt(X - det), q0 = std::sqrt(Y - det), sg = std::sqrt(G);
    float v0 = a * q0 / sg, w0 = -b * q0 / sg;
    float nu = std::sqrt(u0 * u0 + v0 * v0 + w0 * w0);
    if (v0 < 0) nu = -nu;
    u = u0 / nu, v = v0 / nu, w = w0 / nu;
  }
  const float c1 = pg.c1, c2 = pg.c2, c3 = pg.c3;
  float P = u * c1 - v * c2 - w * c3, Q = w * c2 - v * c3, Rr = v * c1 + u * c2, Z = w * c1 + u * c3;
  float A = std::sqrt(P * P + Q * Q), B = std::sqrt(Rr * Rr + Z * Z);
  float phi = std::atan2(P, Q) + std::atan2(Rr, Z);
  float T = -B * std::cos(phi), S = B * std::sin(phi);
  float mu = std::sqrt(A * A + T * T + S * S);
  if (mu > 0) {
    if (c1 * A + c2 * T + c3 * S < 0) mu = -mu;
    float k = float(std::max(1, int(pg.avg)));
    float n1 = ((k - 1) * c1 + A / mu) / k, n2 = ((k - 1) * c2 + T / mu) / k,
          n3 = ((k - 1) * c3 + S / mu) / k;
    float len = std::sqrt(n1 * n1 + n2 * n2 + n3 * n3);
    if (n2 < 0) len = -len;
    if (len != 0) {
      publish_pol_vector(n1 / len, n2 / len, n3 / len);
      screen_request[redraw_pol_ellipse].fetch_add(1, std::memory_order_relaxed);
    }
  }
  return true;
}

static void adapt_polarization(pol_sums s)
{
  int n = pol_history_count;
  float* e = pol_history[n];
  e[0] = s.xx, e[1] = s.yy, e[2] = s.re, e[3] = s.im;
  for (int i = 0; i < n; i++) {
    s.xx += pol_history[i][0];
    s.yy += pol_history[i][1];
    s.re += pol_history[i][2];
    s.im += pol_history[i][3];
  }
  int m = n + 1;
  float t = s.xx + s.yy;
  if (m > 5 && t != 0) {
    float a = s.re / t, b = s.im / t, E = 0, Dn = 0;
    for (int i = 0; i < m; i++) {
      const float* h = pol_history[i];
      float si = h[0] + h[1];
      E += (b * si - h[3]) * (b * si - h[3]) + (a * si - h[2]) * (a * si - h[2]);
      Dn += h[2] * h[2] + h[3] * h[3];
    }
    if (Dn > 0 && E / Dn <= 0.2f && update_estimate(s.xx, s.yy, a, b, t)) {
      pol_history_count = 0;
      return;
    }
  }
  if (m > 24) {
    for (int i = 8; i < m; i++)
      for (int j = 0; j < 4; j++) pol_history[i - 8][j] = pol_history[i][j];
    pol_history_count = m - 8;
  } else {
    pol_history_count = m;
  }
}

// Work points of one complex signal taken from fft3 with weights (null:
// unweighted), for one RF channel or the estimated polarization of two.
static void pick_weighted(const float* t, const float* weights, float* work)
{
  const int N2 = mix2.size;
  for (int k = 0; k < N2; k++) {
    int b = work_bin(k, N2);
    float F = weights ? weights[b] : 1.0f;
    if (rf_floats == 2) {
      work[2 * k] = F * t[2 * b];
      work[2 * k + 1] = F * t[2 * b + 1];
    } else {
      float q[2];
      pol_combine(t + 4 * b, t + 4 * b + 2, F, work + 2 * k, q);
    }
  }
}

// Places a back-transformed block into a ring by the overlap of blocks.
// work holds `stride` floats per point, the signal at `offset`.
static void place_block(float* ring, const float* work, int stride, int offset)
{
  const int N2 = mix2.size, M2 = mix2.new_points, X2 = mix2.crossover_points;
  const int wp = baseband_write_pos.load(std::memory_order_relaxed);
  auto at = [&](int j) { return ring + 2 * ((wp + j) & baseband_mask); };
  auto wk = [&](int k) { return work + int64_t(stride) * k + offset; };
  if (genparm.third_fft_window == 2) {
    for (int k = 0; k < N2 / 2; k++) {
      at(k)[0] += wk(k)[0];
      at(k)[1] += wk(k)[1];
    }
    for (int k = N2 / 2; k < N2; k++) {
      at(k)[0] = wk(k)[0];
      at(k)[1] = wk(k)[1];
    }
    return;
  }
  const int P0 = mix2.interleave_points / 2 - X2 / 2;
  for (int j = 0; j < X2; j++) {
    float* o = at(j);
    const float* w = wk(P0 + j);
    o[0] = mix2.crossfade_cos[j] * o[0] + mix2.crossfade_sin[j] * w[0];
    o[1] = mix2.crossfade_cos[j] * o[1] + mix2.crossfade_sin[j] * w[1];
  }
  for (int j = X2; j < M2; j++) {
    int k = P0 + j;
    float g = mix2.window[k <= N2 / 2 ? k : N2 - k];
    at(j)[0] = g * wk(k)[0];
    at(j)[1] = g * wk(k)[1];
  }
  for (int j = 0; j < X2; j++) {
    at(M2 + j)[0] = wk(P0 + M2 + j)[0];
    at(M2 + j)[1] = wk(P0 + M2 + j)[1];
  }
}

static void back_transform(float* work, bool twin)
{
  if (twin)
    fft_twin_radix2_dif(mix2.size, mix2.n, work, mix2.table, mix2.permute, mix2_yield);
  else
    fft_radix2_dif_perm16_conj(mix2.size, mix2.n, work, mix2.table, mix2.permute, mix2_yield);
}

// FIR outputs of taps over channel 0's timf3 into ring (and orth for two
// RF channels; null: the estimated polarization only).
static void fir_filter(const float* taps, int T, float* ring, float* orth)
{
  const int N2 = mix2.size, M2 = mix2.new_points, R2 = rf_floats;
  const int D = std::max(1, fft3_size / N2);
  const int points = timf3_size / R2;
  const int q0 = bb_fir_pos / R2;
  const int wp = baseband_write_pos.load(std::memory_order_relaxed);
  const int base = q0 + fft3_size - fft3_new_points + D - T;
  for (int j = 0; j < M2; j++) {
    float acc[4] = {0, 0, 0, 0};
    for (int k = 0; k < T; k++) {
      int pt = ((base + j * D + k) % points + points) % points;
      const float* x = timf3 + int64_t(pt) * R2;
      for (int e = 0; e < R2; e++) acc[e] += taps[k] * x[e];
    }
    float* o = ring + 2 * ((wp + j) & baseband_mask);
    if (R2 == 2) {
      o[0] = acc[0], o[1] = acc[1];
    } else {
      float q[2];
      pol_combine(acc, acc + 2, 1.0f, o, q);
      if (orth) {
        float* r = orth + 2 * ((wp + j) & baseband_mask);
        r[0] = q[0], r[1] = q[1];
      }
    }
  }
}

// One third-FFT block through the baseband filter (FFT or FIR form) and the
// polarization into the baseband rings, then detection; the write position
// moves only after the whole block.
void baseband_process()
{
  const int N2 = mix2.size;
  const bool two = rf_floats == 4;
  const float* t = fft3 + fft3_read_pos.load(std::memory_order_relaxed);
  float* work = bb_work;
  const float noise = morse_noise_floor();
  // Two channels: the carrier bins come from this call's combined points,
  // made with the vector the call began with, as the baseband's are.
  float* carrier_work = two ? work + 4 * N2 : work;
  if (two) {
    pol_sums s = combine_two_channels(t, work, noise);
    for (int k = 0; k < N2; k++) {
      float F = carrier_filter[work_bin(k, N2)];
      carrier_work[2 * k] = F * work[4 * k];
      carrier_work[2 * k + 1] = F * work[4 * k + 1];
    }
    if (pg.adapt == 0) adapt_polarization(s);
  }
  if (bg.filter_fir_fft == 2) {
    fir_filter(fir_taps, bb_fir_taps, baseband, two ? baseband_orth : nullptr);
    fir_filter(carrier_fir_taps, bb_carrier_fir_taps, baseband_carrier, nullptr);
  } else {
    if (!two) pick_weighted(t, baseband_filter, work);
    back_transform(work, two);
    place_block(baseband, work, two ? 4 : 2, 0);
    if (two) place_block(baseband_orth, work, 4, 2);
    // The carrier of two channels is limited to the filter's passband.
    if (!two) pick_weighted(t, carrier_filter, work);
    back_transform(carrier_work, false);
    place_block(baseband_carrier, carrier_work, 2, 0);
  }
  if (genparm.enable_morse_decoding && baseband_wide != nullptr) {
    pick_weighted(t, nullptr, work);
    back_transform(work, false);
    place_block(baseband_wide, work, 2, 0);
  }
  if (!detect_baseband_block()) return;
  baseband_write_pos.store(
      (baseband_write_pos.load(std::memory_order_relaxed) + mix2.new_points) & baseband_mask,
      std::memory_order_release);
  fft3_read_pos.store((fft3_read_pos.load(std::memory_order_relaxed) + fft3_slot_size) & fft3_mask,
                      std::memory_order_relaxed);
  bb_fir_pos = (bb_fir_pos + rf_floats * fft3_new_points) & timf3_mask;
}

// The automatic frequency control: the initial search of a channel, the
// tracking step with its peak measurement and drift fit, and the
// averaging length, run by Ndsp once per new transform of the finest FFT.
#include "interference/afc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/baseband_filter.h"
#include "interference/afc_graph.h"
#include "interference/blanker_afc_setup.h"
#include "interference/spur_access.h"
#include "interference/spur_afc_state.h"
#include "frame/fonts/fonts.h"
#include "graphs/hires_graph_draw.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_fft.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/first_mixer.h"
#include "rxchain/fitting.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Finds a signal near a mixer channel's frequency, follows its drift and writes one frequency per
// transform into the ring afc_track. update_afc loads the shared working numbers that the helpers
// rely on, then lets each channel's state choose between search, hold and tracking. A tracking
// step measures averaged peaks around the existing track, fits a line through them and
// extrapolates it up to the newest transform. init_afc works out the limits from which
// make_afc_graph sizes the memory, so both come before any search or tracking. The rings are
// indexed by masks, so their lengths must be powers of two.
int afc_state[8];
float afc_saved_freq[8];
std::atomic<int> afc_status_colour{14};
std::atomic<int> afc_tracking{0};
std::atomic<int> afc_tracked_channel{0};
std::atomic<int> afc_avg_len{0};
int afc_avg_half;
float* afc_avg_weights;
float afc_noise_factor = 1;
int afc_max_avg = 1;
int afc_history_len = -1;
float afc_drift_bins, afc_search_bins;
int afc_map_width_max;
int afc_drift_count = 1, afc_drift_half;
float afc_drift_unit = 1;
float afc_fit_slope;
float afc_signal_level, afc_noise_level;
int afc_graph_len;
float *afc_graph_fit, *afc_graph_peak, *afc_graph_snr, *afc_graph_track;
std::atomic<int> afc_graph_start{0};
float *afc_map, *afc_map_pol, *afc_block_sums;

namespace {

using spur::cplx;

// The working numbers of one call.
int n_stored, newest, processed, filled, read_no, channel;
// The fit span of the last tracking step (slots), the last transform
// copied into the graph's track ring.
int span_slot = -1, span_slots = 0, last_copied = 0;

// The mask also brings negative numbers into the ring: with 64 stored, wrap(-1) is 63. Callers can
// therefore subtract without a range test.
int wrap(int k) { return k & (n_stored - 1); }
float bins_per_hz() { return mix1_bins_per_hz; }
int span_points() { return std::max(1, ag.fit_points); }
float lo_freq() { return signal_freq_min.load(std::memory_order_relaxed); }
float hi_freq() { return signal_freq_max.load(std::memory_order_relaxed); }
float clamp_freq(double f) { return float(std::min(std::max(f, double(lo_freq())), double(hi_freq()))); }
// Each channel owns n_stored consecutive cells in the per-channel arrays: with 64 stored, channel
// 2 and k = 65 give cell 129. The variable channel must be set before this is used.
int64_t at(int k) { return int64_t(channel) * n_stored + wrap(k); }
int mode() { return std::atomic_ref<int32_t>(ag.mode).load(std::memory_order_relaxed); }

// Relaxed cells the screen thread reads.
void put(float* a, int64_t i, float v) { store_relaxed(a + i, v); }
float get(const float* a, int64_t i) { return load_relaxed(a + i); }
// The second FFT marks new transforms' counts while the AFC sets them.
int count_at(int64_t i) { return std::atomic_ref<int16_t>(afc_avg_count[i]).load(std::memory_order_relaxed); }
void set_count(int64_t i, int n) { std::atomic_ref<int16_t>(afc_avg_count[i]).store(int16_t(n), std::memory_order_relaxed); }
// The frequency window reads a channel's state.
void set_state(int ch, int s) { std::atomic_ref<int>(afc_state[ch]).store(s, std::memory_order_relaxed); }

int graph_pos() { return afc_transform_index.load(std::memory_order_relaxed) & (afc_graph_len - 1); }
// Places a transform by its age: the newest falls on graph_pos(), one that is 5 transforms older
// falls 5 slots before it. The age is taken modulo n_stored, so it stays right when the numbers
// wrap.
int slot_of(int k) { return (graph_pos() - wrap(newest - k)) & (afc_graph_len - 1); }
bool graph() { return afc_graph_len > 0 && afc_graph_fit != nullptr; }

// A float clamped into the int range, then truncated toward zero.
int to_int(double v)
{
  // The negated comparison also catches NaN, which becomes 0. Converting NaN or an out-of-range
  // value straight to int is undefined in C++.
  if (!(v > -2e9)) return v != v ? 0 : -2000000000;
  if (v > 2e9) return 2000000000;
  return int(v);
}

// The power of bin b of transform k: the power row with one RF channel,
// the channels combined by the polarization with two.
float bin_power(int k, int b)
{
  if (b < 0 || b >= spur::bins()) return 0;
  if (spur::channels() == 1) return spur_fft_power != nullptr ? load_relaxed(spur::power_of_bin(k, b)) : std::norm(spur::bin(k, b, 0));
  cplx x1 = spur::bin(k, b, 0), x2 = spur::bin(k, b, 1);
  float c1 = pg.c1, c2 = pg.c2, c3 = pg.c3;
  // This is c1 * x1 + (c2 - i c3) * x2, so (1, 0, 0) gives the first channel alone and (0, 1, 0)
  // the second.
  cplx y(c1 * x1.real() + c2 * x2.real() + c3 * x2.imag(), c1 * x1.imag() + c2 * x2.imag() - c3 * x2.real());
  return std::norm(y);
}

// The end is tested after the write, so at least one cell is set, and equal ends make a full turn
// that fills the whole ring.
void set_track_from(int from_exclusive, int to_inclusive, float v)
{
  for (int k = wrap(from_exclusive + 1);; k = wrap(k + 1)) {
    put(afc_track, at(k), v);
    if (k == wrap(to_inclusive)) break;
  }
}

}  // namespace

// ---- averaging ----
void set_afc_average(int len)
{
  // The request is cut to 75 % of the graph's history, once that is known, and to afc_max_avg. It
  // is then made odd so that the average has a centre transform: 11 stays 11, 12 becomes 13.
  int q = std::max(len, 1);
  if (afc_history_len >= 0 && 0.75 * afc_history_len < q) q = int(0.75 * afc_history_len);
  q = std::min(q, afc_max_avg);
  if (q < 1) {
    tvkerr(72591);
    return;
  }
  int Lp = (q & ~1) + 1, L = afc_avg_len.load(std::memory_order_relaxed);
  // Small changes are ignored, since each new length makes the stored measurements useless. From
  // 11, a length of 13 gives 2/24 = 0.083 and is dropped, while 15 gives 4/26 = 0.154 and is
  // taken. A stored length below 1 skips this test, which callers use to force a new setup.
  if (L >= 1 && std::fabs(double(Lp - L)) / double(Lp + L) < 0.15) return;
  afc_avg_half = Lp / 2;
  afc_min_filled = Lp / 2 + span_points();
  // The noise of an average falls with the square root of its length. The sine window gives its
  // ends less weight and so smooths less, hence the extra 1.414.
  afc_noise_factor = float(1 / std::sqrt(double(Lp)) * (ag.window == 1 ? 1.414 : 1.0));
  if (afc_avg_weights != nullptr) {
    double sum = 0;
    for (int i = 0; i < Lp; i++) {
      // The weights are scaled to the sum 1 below, so averaged powers keep the scale of a single
      // transform at any length. Counting from i + 1 over Lp + 1 keeps the end weights above zero.
      double w = ag.window == 1 ? std::sin((i + 1) * M_PI / (Lp + 1)) : 1.0;
      afc_avg_weights[i] = float(w);
      sum += w;
    }
    for (int i = 0; i < Lp; i++) afc_avg_weights[i] = float(afc_avg_weights[i] / sum);
  }
  afc_avg_len.store(Lp, std::memory_order_relaxed);
  show_afc_average(Lp);
}

// Picks the length from the two levels left by the search or by verify_afc_signal: the weaker the
// signal, the longer the average. The divisor is held at 1 % of the signal level or more, so equal
// levels give a very large length, which set_afc_average then limits.
void auto_afc_average()
{
  double rho = afc_noise_level * (ag.window == 1 ? 15 : 10) /
               std::max(double(afc_signal_level) - afc_noise_level, 0.01 * afc_signal_level);
  int len = to_int(rho * rho + 1);
  // A short average is doubled. With the sine window, signal 4 and noise 1, rho is 15 / 3 = 5 and
  // the length 26; with a delay of 17 that is below 34, so it becomes 51.
  if (len < 2 * afc_delay) len = to_int(2 * rho * rho + 1);
  set_afc_average(len);
}

// ---- measurement ----
void find_afc_peak(int k, int width)
{
  // The measurement is centred on the track's own frequency at k, so the track must be filled
  // before any peak is looked for.
  float v = get(afc_track, at(k));
  if (v < 0) {
    tvkerr(889955);
    return;
  }
  int L = afc_avg_len.load(std::memory_order_relaxed);
  int s = wrap(k - afc_avg_half);
  if (s > filled || L < 1) return;
  int w = mode() == 1 ? width : to_int(bins_per_hz() * ag.lock_range);
  // An odd width gives the window a centre bin, and 61 is the size of the arrays below.
  w = std::clamp((w & ~1) + 1, 9, 61);
  int B = spur::bins();
  double f = std::min(double(filter_width_bins()), double(afc_search_bins));
  int o = to_int(f * 2.5 + w);
  int m = to_int(v * bins_per_hz() - w / 2);
  // The noise windows lie o bins to either side; one that would leave the spectrum moves to twice
  // the distance on the other side. With w = 31, a filter of 10 bins and m = 40, o is 56, so lo
  // becomes 152 and hi is 96.
  int lo = m - o < 0 ? m + 2 * o : m - o;
  int hi = m + o >= B ? m - 2 * o : m + o;
  // Every window inside the power row.
  auto inside = [&](int start) { return std::clamp(start, 0, std::max(0, B - w)); };
  m = inside(m), lo = inside(lo), hi = inside(hi);
  float C[61], Lo[61], Hi[61];
  for (int i = 0; i < w; i++) {
    double c = 0, l = 0, h = 0;
    for (int j = 0; j < L; j++) {
      // The average runs from afc_avg_half transforms before k to as many after it, so the result
      // belongs to k itself without delay.
      int t = wrap(s + j);
      double g = afc_avg_weights[j];
      c += g * bin_power(t, m + i);
      l += g * bin_power(t, lo + i);
      h += g * bin_power(t, hi + i);
    }
    C[i] = float(c), Lo[i] = float(l), Hi[i] = float(h);
  }
  int best = -1;
  for (int i = 0; i < w; i++)
    if (C[i] > 0 && (best < 0 || C[i] > C[best])) best = i;
  float peak = -1;
  // A maximum on the window's edge has no neighbour for the parabola, so it counts as no peak and
  // the frequency cell keeps its former value. The parabola is laid through amplitudes, hence the
  // roots before it and the square after.
  if (best > 0 && best < w - 1) {
    float a, delta;
    parabolic_peak(&a, &delta, std::sqrt(C[best - 1]), std::sqrt(C[best]), std::sqrt(C[best + 1]));
    peak = a * a;
    put(afc_peak_fq, at(k), (best + m + delta) / bins_per_hz());
  }
  double sl = 0, sh = 0;
  for (int i = 0; i < w; i++) sl += Lo[i], sh += Hi[i];
  // T is 8 times the mean of the quieter window. Cells above it are taken for other signals and
  // left out; if too few remain, the quieter window's mean itself serves as the noise.
  double T = std::min(sl, sh) / w * 8, sum = 0;
  int count = 0;
  for (int i = 0; i < w; i++) {
    if (Lo[i] < T) sum += Lo[i], count++;
    if (Hi[i] < T) sum += Hi[i], count++;
  }
  double noise = count > w / 4 ? sum / count : T / 8;
  put(afc_avg_power, at(k), float(noise));
  double p = peak - noise * afc_noise_factor;
  // No usable peak, NaN included, is stored as power 0 over a tiny noise. afc_fit_drift then gets
  // (0 - a) / a = -1 and gives the transform no weight.
  if (!(p > 0)) {
    p = 0;
    noise = 1e-12;
  }
  put(afc_peak_power, at(k), float(p));
  // The small share of the peak keeps the noise cell above zero and limits the stored ratio to a
  // million, so later divisions and logarithms stay finite.
  put(afc_avg_power, at(k), float(noise + p * 1e-6));
  // The count records the averaging length used, so afc_track_step can keep this result for as
  // long as the length is unchanged.
  set_count(at(k), L);
}

namespace {
int span_start, span_end;  // [s0, g)
}

// Fits frequency against time over the span set by afc_track_step, weighting each transform by its
// excess of signal over noise. Returns 1 with afc_fit_fq filled, by a line or a constant, and 0
// when the signal is too weak or the fit fails. The slope, in Hz per transform, is cleared first,
// so each failing return leaves it 0.
int afc_fit_drift()
{
  afc_fit_slope = 0;
  int fp = span_points();
  std::vector<float> q(fp), sw(fp), f(fp);
  double pos = 0, q2 = 0;
  int positive = 0;
  for (int i = 0; i < fp; i++) {
    int k = wrap(span_start + i);
    double a = get(afc_avg_power, at(k)), p = get(afc_peak_power, at(k));
    q[i] = a > 0 ? float((p - a) / a) : 0;
    sw[i] = q[i] > 0 ? q[i] : 0;
    f[i] = get(afc_peak_fq, at(k));
    if (q[i] > 0) positive++, pos += q[i], q2 += double(q[i]) * q[i];
  }
  if (positive == 0 || q2 / positive < ag.min_sn) return 0;
  // Transforms below a tenth of the mean weight are left out of the weighted mean M and of the
  // line.
  double h = 0.1 * pos / positive, ws = 0, wf = 0;
  for (int i = 0; i < fp; i++)
    if (sw[i] > h) ws += sw[i], wf += sw[i] * f[i];
  if (!(ws > 0)) return 0;
  double M = wf / ws;
  // Peaks too far from the mean are dropped as false. With the usual drift unit of 3 / fp this
  // allows 1.5 * (afc_drift_count + 1) bins, for example 9 bins with 5 drift rows.
  double T = fp * afc_drift_unit * 0.5 * (afc_drift_count + 1) / bins_per_hz();
  std::vector<float> basis, data;
  std::vector<int> used;
  for (int i = 0; i < fp; i++)
    if (sw[i] > h && std::fabs(M - f[i]) < T) used.push_back(i);
  int m = int(used.size());
  auto constant = [&]() {
    afc_fit_slope = 0;
    for (int i = 0; i < fp; i++) put(afc_fit_fq, at(span_start + i), clamp_freq(M));
    return 1;
  };
  // Too few points to tell a drift from noise: the weighted mean is used for the whole span and
  // the slope stays 0.
  if (fp <= 3 || m <= 1) return constant();
  basis.resize(size_t(2 * m));
  data.resize(size_t(m));
  for (int j = 0; j < m; j++) {
    int i = used[size_t(j)];
    // Both basis columns and the data carry the weight, which makes this a weighted fit of a + b *
    // i. The first m entries are the constant's column, the next m the slope's.
    basis[size_t(j)] = sw[i];
    basis[size_t(m + j)] = sw[i] * i;
    data[size_t(j)] = sw[i] * f[i];
  }
  // The fitter takes its input through shared variables that point into this function's vectors,
  // so they are valid only until it returns.
  fit_points = m;
  fit_terms = 2;
  fit_basis = basis.data();
  fit_data = data.data();
  if (lsq_fit_real() != 0) {
    tvkerr(32330);
    return 0;
  }
  double a = fit_coefficients[0], b = fit_coefficients[1];
  double r_line = 0, r_const = 0;
  for (int i = 0; i < fp; i++) {
    double fit = a + b * i;
    r_line += sw[i] * (fit - f[i]) * (fit - f[i]);
    r_const += sw[i] * (M - f[i]) * (M - f[i]);
  }
  // A line always fits a little better than a constant. It is kept only if it brings the weighted
  // squared error down to 70 % or less, so that noise is not extrapolated as drift.
  if (r_const > 0 && r_line / r_const > 0.7) return constant();
  afc_fit_slope = float(b);
  for (int i = 0; i < fp; i++) put(afc_fit_fq, at(span_start + i), clamp_freq(a + b * i));
  return 1;
}

// Refines the noise and signal levels from the stored measurements just before newest. Each pass
// uses the previous result to throw out outliers, and an empty selection ends it with 0. The noise
// level may already have been replaced by then.
int verify_afc_signal()
{
  int fp = span_points(), L = afc_avg_len.load(std::memory_order_relaxed);
  int from = wrap(newest - fp - L);
  auto each = [&](auto fn) {
    for (int k = from; k != wrap(newest); k = wrap(k + 1)) fn(k);
  };
  double s = 0;
  int c = 0;
  each([&](int k) {
    if (get(afc_peak_power, at(k)) > 0) s += get(afc_avg_power, at(k)), c++;
  });
  if (c == 0) return 0;
  double N0 = s / c;
  s = 0, c = 0;
  each([&](int k) {
    if (count_at(at(k)) > 0 && get(afc_avg_power, at(k)) < 3 * N0) s += get(afc_avg_power, at(k)), c++;
  });
  if (c == 0) return 0;
  afc_noise_level = float(s / c);
  s = 0, c = 0;
  each([&](int k) {
    if (count_at(at(k)) > 0 && get(afc_peak_power, at(k)) > 2 * afc_noise_level) s += get(afc_peak_power, at(k)), c++;
  });
  if (c == 0) return 0;
  double S0 = s / c;
  s = 0, c = 0;
  each([&](int k) {
    double p = get(afc_peak_power, at(k));
    int n = count_at(at(k));
    // The demand on a peak grows with its averaging length: with 25 transforms averaged it must
    // exceed 2 * (5 + 1) = 12 times its noise.
    if (n > 0 && p > std::min(10.0 * afc_noise_level, 0.25 * S0) &&
        0.5 * p > (std::sqrt(double(n)) + 1) * get(afc_avg_power, at(k)))
      s += p, c++;
  });
  if (c == 0) return 0;
  afc_signal_level = float(s / c);
  return 1;
}

// ---- the tracking step ----
void afc_track_step(float x)
{
  int fp = span_points(), G = afc_graph_len;
  // The previous fit curve is wiped first, because the new span covers other slots and its remains
  // would stay in the ring.
  if (graph() && span_slot >= 0)
    for (int i = 0; i <= span_slots; i++) put(afc_graph_fit, (span_slot + i) & (G - 1), -1);
  double h = std::min(filter_width_bins() * double(x), afc_search_bins * 0.5);
  // The peak window is at least 5 bins, however narrow the filter: a filter of 24 bins with x =
  // 0.5 gives h = 12 and u = 13. find_afc_peak uses this width in mode 1 only.
  int u = to_int(std::sqrt(h * h + 25));
  if (mode() == 1) auto_afc_average();
  int L = afc_avg_len.load(std::memory_order_relaxed);
  // The span ends half an average before newest, so the centred average of its last transform, g -
  // 1, reaches exactly to newest - 1.
  int g = wrap(newest - afc_avg_half);
  span_start = wrap(g - fp);
  span_end = g;
  if (graph()) {
    span_slot = slot_of(span_start);
    span_slots = fp;
    afc_graph_start.store(span_slot, std::memory_order_relaxed);
  }
  for (int k = span_start; k != span_end; k = wrap(k + 1)) {
    // Measurements from earlier steps are reused. Only transforms new to the span, or averaged
    // with another length, cost a new measurement.
    if (count_at(at(k)) != L || get(afc_peak_power, at(k)) < 0) find_afc_peak(k, u);
    if (kill_flag.load(std::memory_order_relaxed)) return;
  }
  int ok = afc_fit_drift();
  if (kill_flag.load(std::memory_order_relaxed)) return;
  if (graph()) {
    for (int k = wrap(last_copied); k != wrap(read_no); k = wrap(k + 1)) put(afc_graph_track, slot_of(k), get(afc_track, at(k)));
    for (int sl = slot_of(read_no); sl != graph_pos(); sl = (sl + 1) & (G - 1)) put(afc_graph_track, sl, -1);
  }
  last_copied = read_no;
  for (int i = 0; i < fp; i++) {
    int k = wrap(span_start + i);
    if (ok) {
      if (graph()) {
        put(afc_graph_fit, slot_of(k), get(afc_fit_fq, at(k)));
        float p = get(afc_peak_power, at(k)), a = get(afc_avg_power, at(k));
        put(afc_graph_snr, slot_of(k), p > 0 && a > 0 ? std::log10(p / a) : 0);
      }
    } else {
      // Without a fit the saved frequency takes its place, and with the slope at 0 the
      // extrapolation below holds the channel there.
      put(afc_fit_fq, at(k), afc_saved_freq[channel]);
    }
    if (graph()) put(afc_graph_peak, slot_of(k), get(afc_peak_fq, at(k)));
  }
  if (graph())
    for (int sl = (slot_of(span_end)) & (G - 1); sl != ((graph_pos() + 4) & (G - 1)); sl = (sl + 1) & (G - 1)) {
      put(afc_graph_peak, sl, -1);
      put(afc_graph_snr, sl, 0);
    }
  // The track from the mixer's read number on: the fit extrapolated.
  int j = wrap(g - 1);
  double E = get(afc_fit_fq, at(j));
  int v = wrap(read_no - 1 - j);
  // The mixer may read behind the end of the span, so a large ring distance is really a negative
  // one: with 256 stored, 250 means -6.
  if (v > n_stored / 4) v -= n_stored;
  int Gk = wrap(read_no - 1);
  // Nothing lies ahead of the mixer then, and the loop, which tests its end after writing, would
  // run round the whole ring.
  if (Gk == wrap(newest)) return;
  // The loop adds one slope before its first write, so the value at read_no is E + slope * (v +
  // 0.5). With E = 1000, a slope of 2 and v = 3, H starts at 1005 and 1007 is written first.
  double H = E + afc_fit_slope * (v - 0.5);
  do {
    H += afc_fit_slope;
    Gk = wrap(Gk + 1);
    H = clamp_freq(H);
    put(afc_track, at(Gk), float(H));
  } while (Gk != wrap(newest));
}

// ---- the initial search ----
namespace {

// The map cell (drift row j, bin i): powers summed along a sloping line.
struct search_map {
  int W0, D, D2, fp, b0;
  bool apart;
  float& M(int j, int i) { return afc_map[size_t(j) * W0 + i]; }
  float* pol(int j, int i) { return afc_map_pol + (size_t(j) * W0 + i) * 4; }
};

// Gives the power of the best combination of two channels from their powers q[0], q[1] and cross
// terms q[2], q[3]. Fully correlated channels give the full sum a + b; uncorrelated ones with a =
// b = 1 give 2 - 1 = 1.
float combine4(const float* q)
{
  float a = q[0], b = q[1];
  if (!(a + b > 0)) return 0;
  return (a + b) + 2 * (q[2] * q[2] + q[3] * q[3] - a * b) / (a + b);
}

void fill_map(search_map& s)
{
  int B = spur::bins();
  for (int j = 0; j < s.D; j++)
    for (int i = 0; i < s.W0; i++) {
      double sum = 0;
      float comp[4] = {0, 0, 0, 0};
      for (int k = 0; k < s.fp; k++) {
        // Row D2 stands for no drift. The line runs back in time, so a row above D2 follows a
        // falling frequency: with 25 fit points the unit is 0.12 bins, and row D2 + 1 looks 24 *
        // 0.12 = 2.88 bins higher at the oldest transform.
        double at_bin = s.b0 + k * afc_drift_unit * (j - s.D2);
        int b = to_int(at_bin) + i;
        if (b < 0 || b >= B) continue;  // outside the spectrum adds nothing
        int t = wrap(newest - 1 - k);
        if (s.apart) {
          const float* q = spur::power_of_bin(t, b);
          for (int c = 0; c < 4; c++) comp[c] += q[c];
        } else {
          sum += bin_power(t, b);
        }
      }
      if (s.apart) {
        std::copy(comp, comp + 4, s.pol(j, i));
        s.M(j, i) = combine4(comp);
      } else {
        s.M(j, i) = float(sum);
      }
    }
}

}  // namespace

// Searches the map for the strongest drifting line around the channel's frequency, sets the state
// to 2 for a signal or 1 for none, and fills the whole track ring to match. With two RF channels
// of unknown polarization the first pass finds it and the second searches again with the channels
// combined.
void afc_initial_search()
{
  int ch = channel, D = std::max(1, afc_drift_count), D2 = afc_drift_half, fp = span_points();
  double bpz = bins_per_hz();
  double S = genparm.afc_lock_range * ag.search_range * bpz;
  afc_search_bins = float(S);
  int W0;
  if (S >= 12) {
    // The map is wider than the search range, to leave room at its sides: S = 100 gives 120 cells
    // and a margin g of 10.
    W0 = std::max(to_int(1.1 * S), to_int(S + 20));
  } else {
    S = 12;
    W0 = 32;
  }
  // The map's memory was sized for afc_map_width_max, so a wider search is narrowed to fit.
  if (afc_map_width_max < W0) {
    S = afc_map_width_max - 20;
    W0 = afc_map_width_max;
  }
  int g = to_int((W0 - S) * 0.5);
  bool fixed = spur::channels() == 1 || pg.adapt != 0;
  search_map s{W0, D, D2, fp, 0, false};
  int bi = -1, bj = D2;
  int state = 1;
  for (int pass = 0; pass < 2; pass++) {
    afc_noise_level = -1;
    s.apart = !fixed;
    s.b0 = to_int(mix1_channel_freq[ch].load(std::memory_order_relaxed) * bpz - W0 / 2);
    if (afc_map == nullptr || (s.apart && afc_map_pol == nullptr)) break;
    fill_map(s);
    int lo = std::max(to_int(lo_freq() * bpz + 5 - s.b0), g);
    int hi = std::min(to_int(bpz * hi_freq() - s.b0 - 5), W0 - g);
    float best = -1;
    bi = -1;
    for (int j = 0; j < D; j++)
      for (int i = lo; i < hi; i++)
        if (s.M(j, i) > best) best = s.M(j, i), bi = i, bj = j;
    afc_signal_level = best;
    if (bi < 0) break;  // no cell: no signal
    int f = filter_width_bins(), h = f / 2;
    // The strongest cell may be a narrow carrier beside the wanted signal. If the map is wide
    // enough, the strongest block of cells elsewhere is examined as a second candidate.
    if (h > 1 && 6 * f <= W0 && afc_block_sums != nullptr) {
      int nb = W0 / h;
      for (int q = 0; (q + 1) * h < W0; q++) {
        double sum = 0;
        float comp[4] = {0, 0, 0, 0};
        for (int j = 0; j < D; j++)
          for (int i = q * h; i < q * h + h; i++) {
            if (s.apart)
              for (int c = 0; c < 4; c++) comp[c] += s.pol(j, i)[c];
            else
              sum += s.M(j, i);
          }
        afc_block_sums[q] = s.apart ? combine4(comp) : float(sum);
      }
      double floor_sum = 3e38;
      for (int q = 1; q <= nb - 2; q++) floor_sum = std::min(floor_sum, double(afc_block_sums[q]));
      int qc = -1;
      float s2 = -1;
      auto second = [&](int from, int to) {
        for (int q = std::max(0, from); q < to && (q + 1) * h < W0; q++)
          if (afc_block_sums[q] > s2) s2 = afc_block_sums[q], qc = q;
      };
      second(lo / h, (bi - f) / h);
      second((bi + f) / h, hi / h);
      if (qc >= 0) {
        // z estimates the floor per cell from the quietest block, held at 2 % of the second
        // candidate's block or more so that empty blocks don't make it zero.
        double z = std::max(floor_sum, 0.02 * s2) / (h * D);
        int ci = -1, cj = 0;
        float pc = -1;
        for (int j = 0; j < D; j++)
          for (int i = std::max(0, qc * h - f); i < std::min(W0, qc * h + f); i++)
            if (s.M(j, i) > pc) pc = s.M(j, i), ci = i, cj = j;
        double mid = 0, low = 0;
        int nmid = 0, nlow = 0;
        for (int j = 0; j < D; j++)
          for (int i = 0; i < W0; i++) {
            if ((i >= bi - f && i <= bi + f) || (i >= qc * h - f && i <= qc * h + f)) continue;
            double v = s.M(j, i);
            if (v < 25 * z && v >= 5 * z) mid += v, nmid++;
            if (v < 5 * z) low += v, nlow++;
          }
        int T = nmid + nlow;
        // The noise is trusted only if enough cells outside both candidates remain: with W0 = 120
        // and one drift row, 9 / 2 + 12 = 16. Otherwise the level stays -1 and the simpler
        // estimate further down is used.
        if (T >= (W0 / 20 + 3) * D / 2 + 12) {
          afc_noise_level = float(nmid > T / 3 ? (mid + low) / T : (nlow > 0 ? low / nlow : 0));
          if (ci >= 0 && pc >= ag.min_sn * afc_noise_level) {
            // Mean distance of the energy from the peak as a fraction of h, after the noise is
            // taken off: near 0 for a pure carrier, larger for a modulated signal.
            auto spread = [&](int pi, int pj) {
              double num = 0, den = 0;
              for (int m = 0; m < h; m++) {
                double a = (pi + m < W0 ? s.M(pj, pi + m) : 0) + (pi - m >= 0 ? s.M(pj, pi - m) : 0) - 2 * afc_noise_level;
                if (a < 0) a = 0;
                num += m * a;
                den += a;
              }
              return den > 0 ? num / (h * den) : 0;
            };
            double sb = spread(bi, bj), sq = spread(ci, cj);
            bool take;
            // A wide second candidate wins over a narrow first one, and the first is kept if both
            // are narrow. If both are wide, the second needs a quarter of the first's power and a
            // spread much closer to 0.2: 0.25 against 0.4 wins, since 0.2 exceeds twice 0.05.
            if (sq > 0.1 && sb < 0.05)
              take = true;
            else if ((sb > 0.1 && sq < 0.1) || (sb < 0.05 && sq < 0.05))
              take = false;
            else if (sb > 0.1 && sq > 0.1)
              take = !(pc / afc_signal_level < 0.25) && std::fabs(sb - 0.2) > 2 * (std::fabs(sq - 0.2) + 1e-6);
            else
              take = sq > 2 * sb;
            if (take) bi = ci, bj = cj, afc_signal_level = pc;
          }
        }
      }
    }
    if (afc_noise_level < 0) {
      // The fallback uses the winning row alone: a first mean of its low cells, then a second over
      // the cells below 5 times that mean. If no cell qualifies, the loop ends with the state as
      // it stands.
      float m0 = 3e38f;
      for (int i = 0; i < W0; i++) m0 = std::min(m0, s.M(bj, i));
      double t1 = std::max(5.0 * m0, 0.1 * afc_signal_level), sum = 0;
      int c = 0;
      for (int i = 0; i < W0; i++)
        if (s.M(bj, i) < t1) sum += s.M(bj, i), c++;
      if (c == 0) break;
      double N1 = sum / c;
      sum = 0, c = 0;
      for (int i = 0; i < W0; i++)
        if (s.M(bj, i) < 5 * N1) sum += s.M(bj, i), c++;
      if (c == 0) break;
      afc_noise_level = float(sum / c);
    }
    state = afc_signal_level < afc_noise_level * ag.min_sn ? 1 : 2;
    if (state == 2 && s.apart && pass == 0) {
      double Pa = 0, Pb = 0, Qi = 0, Qr = 0;
      for (int i = std::max(0, bi - h); i <= std::min(W0 - 1, bi + h); i++) {
        const float* q = s.pol(bj, i);
        double w = (q[0] + q[1]) - afc_noise_level;
        if (!(w > 0)) continue;
        Pa += w * q[0], Pb += w * q[1], Qi += w * q[2], Qr += w * q[3];
      }
      double tot = Pa + Pb;
      if (tot > 0) {
        Pa /= tot, Pb /= tot, Qi /= tot, Qr /= tot;
        // With the powers scaled to the sum 1, q is zero for a fully polarized signal, and taking
        // it from both powers removes the unpolarized part. Pa = Pb = 0.5 with Qr = 0.5 and Qi = 0
        // gives c1 = c2 = 0.707 and c3 = 0.
        double X = Qi * Qi + Qr * Qr, q = Pa * Pb - X;
        float c[3] = {1, 0, 0};
        if (Pa - q > 0) {
          double c1 = std::sqrt(Pa - q);
          if (Pb - q > 0 && X > 0) {
            double r = std::sqrt(Pb - q), c2 = Qr * r / std::sqrt(X), c3 = -r * Qi / std::sqrt(X);
            double len = std::sqrt(c1 * c1 + c2 * c2 + c3 * c3) + 1e-6;
            c1 /= len, c2 /= len, c3 /= len;
            // Reversing all three signs leaves the power unchanged, so c2 is kept non-negative to
            // give one form per polarization.
            if (c2 < 0) c1 = -c1, c2 = -c2, c3 = -c3;
            c[0] = float(c1), c[1] = float(c2), c[2] = float(c3);
          } else if (Pa <= Pb) {
            c[0] = 0, c[1] = 1, c[2] = 0;
          }
        }
        pg.c1 = c[0], pg.c2 = c[1], pg.c3 = c[2];
        screen_request[redraw_pol_ellipse].fetch_add(1, std::memory_order_relaxed);
      }
      // The second pass must sum combined power through bin_power with the new coefficients, and
      // this flag also stops it from estimating them again.
      fixed = true;
      continue;
    }
    break;
  }
  double p = 0, jf = D2;
  if (state == 2 && bi >= 0) {
    // An edge row has no neighbour on one side, so the cell is taken without interpolation.
    if (bj == 0 || bj == D - 1) {
      jf = bj, p = bi;
    } else {
      double pos[3], amp[3];
      bool all = true;
      for (int r = -1; r <= 1; r++) {
        int mm = -1;
        float top = 0;
        for (int i = std::max(1, bi - 2); i <= std::min(W0 - 2, bi + 2); i++)
          if (s.M(bj + r, i) > top) top = s.M(bj + r, i), mm = i;
        // No cell above 0 (noiseless input): no interpolation.
        if (mm < 0) {
          all = false;
          break;
        }
        float a, d;
        parabolic_peak(&a, &d, s.M(bj + r, mm - 1), s.M(bj + r, mm), s.M(bj + r, mm + 1));
        pos[r + 1] = mm + (d == d ? d : 0);
        amp[r + 1] = a;
      }
      if (!all) {
        jf = bj, p = bi;
      } else {
        float a, d;
        parabolic_peak(&a, &d, float(amp[0]), float(amp[1]), float(amp[2]));
        if (!(d == d)) d = 0;
        jf = bj + d;
        // The position is interpolated between rows by the same fraction as the drift: d = 0.5
        // gives the mean of pos[1] and pos[2].
        p = d < 0 ? (d + 1) * pos[1] - d * pos[0] : d * pos[2] + (1 - d) * pos[1];
      }
    }
  } else {
    // Also reached when the first pass found a signal but the second had no cell to choose.
    state = 1;
  }
  set_state(ch, state);
  double drift = 0, f;
  if (state == 1) {
    // A channel without a signal is held at its own frequency.
    f = mix1_channel_freq[ch].load(std::memory_order_relaxed);
  } else {
    drift = (D2 - jf) * afc_drift_unit / bpz;
    // The map's position belongs to transform newest - 1, so one drift step is added to reach
    // newest.
    f = (p + s.b0) / bpz + drift;
  }
  // Walks back from newest, lowering the frequency by half a drift twice per transform. With 1002
  // at newest and a drift of 2, its start is 1001 and the transform before it gets 1000.
  for (int j = 0, k = wrap(newest); j < n_stored; j++, k = wrap(k - 1)) {
    float t = clamp_freq(f);
    put(afc_track, at(k), t);
    put(afc_fq_accel, at(k), 0);
    put(afc_fq_step, at(k), float(drift / 2));
    float t2 = clamp_freq(t - drift / 2);
    put(afc_start_fq, at(k), t2);
    f = t2 - drift / 2;
  }
}

// ---- the per-transform step ----
void restart_afc_channels()
{
  for (int ch = 0; ch < 8; ch++) set_state(ch, 0);
}

void update_afc()
{
  bool f2 = genparm.enable_second_fft != 0;
  n_stored = finest_stored;
  if (afc_track == nullptr || n_stored <= 0) return;
  newest = (f2 ? fft2_newest_no : fft1_newest_no).load(std::memory_order_acquire) & (n_stored - 1);
  processed = (f2 ? fft2_afc_no : fft1_afc_no).load(std::memory_order_relaxed) & (n_stored - 1);
  filled = f2 ? fft2_valid_count.load(std::memory_order_relaxed) : fft1_filled.load(std::memory_order_relaxed);
  read_no = (f2 ? fft2_read_no : fft1_read_no).load(std::memory_order_relaxed) & (n_stored - 1);
  int channels = std::min(genparm.first_mixer_no_of_channels, max_mix1_channels);
  int first_in_use = -1;
  bool stepped = false;
  for (int ch = 0; ch < channels; ch++) {
    float freq = mix1_channel_freq[ch].load(std::memory_order_relaxed);
    if (freq < 0) continue;
    if (first_in_use < 0) first_in_use = ch;
    channel = ch;
    int md = mode();
    if (md == 0) {
      // State 1000 marks a track already filled with the fixed frequency, so the ring is written
      // once and not at each call.
      if (afc_state[ch] == 1000) continue;
      float v = afc_state[ch] == 0 ? freq : afc_saved_freq[ch];
      afc_saved_freq[ch] = v;
      for (int k = 0; k < n_stored; k++) put(afc_track, at(k), clamp_freq(v));
      if (ch == first_in_use) afc_status_colour.store(14, std::memory_order_relaxed);
      set_state(ch, 1000);
      continue;
    }
    // These ring cells are being reused for new transforms, so their old measurements are
    // cancelled before a tracking step could take them for current ones.
    for (int k = processed; k != newest; k = wrap(k + 1)) {
      set_count(at(k), -1);
      put(afc_peak_power, at(k), -1);
    }
    int state = afc_state[ch];
    // Another channel found or tracking while one tracks already: held.
    if (stepped && state >= 2 && state <= 4) state = 1;
    bool owner = !stepped && ch == first_in_use;
    // The states: 0 search, 1 no signal and held, 2 signal found, 3 and 4 tracking, 5 idle, 1000
    // fixed while the AFC is off.
    switch (state) {
      case 0: {
        if (owner) {
          afc_tracking.store(0, std::memory_order_relaxed);
          afc_status_colour.store(14, std::memory_order_relaxed);
        }
        afc_initial_search();
        // The search has replaced the whole track, so the mixer's bin and phases are set anew from
        // the track at its read number.
        float a = get(afc_track, at(read_no - 1)), b = get(afc_track, at(read_no));
        float v = (a + b) * 0.5f;
        put(afc_start_fq, at(read_no), v);
        afc_saved_freq[ch] = v;
        mix1_bin[ch] = to_int(a * bins_per_hz() + 0.5);
        mix1_phase[ch] = 0;
        mix1_block_phase[ch] = 0;
        // Earlier peaks were measured around the old track and say nothing about the new one.
        for (int k = 0; k < n_stored; k++) {
          set_count(at(k), -1);
          put(afc_peak_power, at(k), -1);
        }
        if (owner) {
          last_copied = read_no;
          afc_transform_index.store(afc_min_filled, std::memory_order_relaxed);
          if (graph())
            for (int i = 0; i < afc_graph_len; i++) {
              put(afc_graph_fit, i, -1);
              put(afc_graph_peak, i, -1);
              put(afc_graph_snr, i, 0);
            }
        }
        break;
      }
      case 1: {
        float v = get(afc_track, at(processed));
        set_track_from(processed, newest, v);
        afc_saved_freq[ch] = v;
        break;
      }
      case 2:
        afc_tracked_channel.store(ch, std::memory_order_relaxed);
        // Clearing the length makes the step take a fresh one from the levels of the search, even
        // if it is within 15 % of the old one.
        if (md != 2) afc_avg_len.store(-1, std::memory_order_relaxed);
        afc_track_step(0.5f);
        screen_request[redraw_afc_curve].fetch_add(1, std::memory_order_relaxed);
        afc_status_colour.store(10, std::memory_order_relaxed);
        set_state(ch, 3);
        afc_tracking.store(1, std::memory_order_relaxed);
        if (md != 2) {
          afc_status_colour.store(9, std::memory_order_relaxed);
          set_state(ch, 4);
        }
        stepped = true;
        break;
      case 3:
        afc_tracked_channel.store(ch, std::memory_order_relaxed);
        // The check runs first in mode 2 as well, because it refreshes the levels; its verdict is
        // ignored there.
        if (verify_afc_signal() == 1 || md == 2) {
          afc_track_step(0.5f);
          if (md != 2) afc_status_colour.store(9, std::memory_order_relaxed), set_state(ch, 4);
          stepped = true;
        } else {
          afc_status_colour.store(9, std::memory_order_relaxed);
          set_state(ch, 4);
        }
        break;
      case 4:
        afc_tracked_channel.store(ch, std::memory_order_relaxed);
        // Equal levels make auto_afc_average ask for 1500 * 1500 + 1 transforms with the sine
        // window, which comes down to the longest average permitted.
        afc_signal_level = afc_noise_level = 1;
        afc_track_step(2.5f);
        afc_status_colour.store(9, std::memory_order_relaxed);
        stepped = true;
        break;
      case 5: break;
      case 1000:
        // Reached once the mode is no longer 0: the channel returns to its saved frequency and is
        // searched from there at the next call.
        if (freq > 0) {
          set_state(ch, 0);
          mix1_channel_freq[ch].store(afc_saved_freq[ch], std::memory_order_relaxed);
        }
        break;
      default: tvkerr(889962); return;
    }
    if (kill_flag.load(std::memory_order_relaxed)) return;
  }
  afc_track_display.store(mode() != 0 && afc_tracking.load(std::memory_order_relaxed) != 0 ? 1 : 0,
                          std::memory_order_relaxed);
  if (mix1_channel_freq[0].load(std::memory_order_relaxed) > 0 && f2)
    screen_request[redraw_hires_marker].fetch_add(1, std::memory_order_relaxed);
  // Both counters move on by one per call whichever FFT is the finest, so the function must run
  // once for each transform.
  fft2_afc_no.store((fft2_afc_no.load(std::memory_order_relaxed) + 1) & fft2_no_mask, std::memory_order_relaxed);
  fft1_afc_no.store((fft1_afc_no.load(std::memory_order_relaxed) + 1) & fft1_no_mask, std::memory_order_relaxed);
}

namespace {

const char* const ag_int_keys[] = {"ytop", "ybottom", "xleft", "xright", "mode",
                                   "avgnum", "window", "fit points", "delay", "check"};
const char* const ag_float_keys[] = {"min S/N", "search range", "lock_range", "freq range"};
constexpr int ag_check = 5550024;

void set_ag_defaults()
{
  int W = screen_width, H = screen_height;
  ag.ytop = (H - 1) - int(0.3 * H);
  ag.ybottom = H - 1;
  ag.xleft = (W - 1) - int(0.3 * W);
  ag.xright = W - 1;
  ag.mode = 2;
  ag.avgnum = 11;
  ag.window = 1;
  ag.fit_points = 25;
  ag.delay = 17;
  ag.check = ag_check;
  ag.min_sn = 1.5f;
  ag.search_range = 1.0f;
  ag.freq_range = float(genparm.afc_lock_range / 5);
  ag.lock_range = ag.freq_range * 0.5f;
}

// The record from its file, or the defaults.
void load_afc_graph_record()
{
  graph_table[graph_ag].record = &ag;
  graph_table[graph_ag].int_keys = ag_int_keys;
  graph_table[graph_ag].float_keys = ag_float_keys;
  graph_table[graph_ag].shown = &ag_shown;
  if (load_graph_parameters(graph_ag) == 1) {
    // Keeps a file's values usable: the window becomes 0 or 1, and the unsigned comparison catches
    // negative averages together with those of 1000 or more.
    ag.window &= 1;
    if (uint32_t(ag.avgnum) >= 1000) ag.avgnum = 5;
    // A record with another check value is dropped entirely, in favour of the defaults.
    if (ag.check == ag_check) return;
  }
  set_ag_defaults();
}

}  // namespace

void init_afc()
{
  int m = mode_index.load(std::memory_order_relaxed);
  ag_shown = 0;
  window_mouse_table[screen_type_afc_graph] = {
      afc_graph_press, nullptr, afc_graph_help, afc_graph_buttons, afc_area_count, nullptr, nullptr};
  // These modes run without AFC: the parameter file is not read and no graph is made.
  if (m == mode_ssb || m == mode_radar) {
    ag.mode = 0;
    return;
  }
  load_afc_graph_record();
  ag.freq_range = std::clamp(ag.freq_range, 0.01f, 5000.0f);
  // A file's "min S/N" below 1.1 would make every fit fail.
  if (!(ag.min_sn >= 1.1f)) ag.min_sn = 1.1f;
  if (ag.mode > 2) ag.mode = 2;
  afc_tracking = 0;
  double bpz = mix1_bins_per_hz, tt = finest_transform_time;
  // The largest drift in bins per transform, with one bin per second added: 0.5 bins per Hz, a
  // limit of 120 and a transform time of 0.2 give (1 + 1) * 0.2 = 0.4.
  afc_drift_bins = float((bpz * genparm.afc_max_drift / 60 + 1) * tt);
  afc_search_bins = float(bpz * genparm.afc_lock_range + 1);
  afc_max_avg = std::clamp(finest_stored - 2, 1, std::max(1, 3 * screen_width / 4));
  afc_map_width_max = std::max(to_int(1.1 * afc_search_bins), to_int(afc_search_bins + 20));
  if (ag.mode == 1) ag.mode = 2;
  afc_history_len = -1;
  afc_min_filled = 0;
  afc_mode_request = ag.mode;
  make_afc_graph(0);
  restart_afc_channels();
  afc_status_colour = 14;
}

// ---- the AFC graph's layout and block ----
void make_afc_graph(int erase)
{
  static int made_width = -1, made_height = -1, made_fit = -1;
  // The screen thread reads the memory and positions replaced below, so it stays paused until the
  // end, and the failing return has to resume it too.
  pause_screen_thread();
  int W = place_afc_window(erase);
  int n = finest_stored, fp = ag.fit_points;
  if (fp < 2) {
    fp = 1;
    afc_drift_count = 1;
  } else {
    if (fp > n - 3) fp = n - 3;
    // The row count is made odd so that the middle row means no drift. With 25 points and 0.4 bins
    // per transform it is 13, and 6 rows of 0.12 on each side reach 0.72, nearly twice the limit.
    afc_drift_count = to_int(fp * afc_drift_bins * 4.0 / 3.0) | 1;
  }
  ag.fit_points = fp;
  afc_drift_half = afc_drift_count / 2;
  afc_drift_unit = 3.0f / float(fp);
  int G = std::max(W, 1);
  make_power_of_two(&G);
  afc_graph_len = G;
  draw_afc_window_frame();
  int history = std::max(1, ag.xright - afc_plot_x0 - 1), height = ag.ybottom - ag.ytop;
  // The memory is kept while the window's width is unchanged and neither its height nor the fit
  // has outgrown it, so moving the window doesn't lose the curves.
  if (history != made_width || height > made_height || fp > made_fit || afc_block.handle == nullptr) {
    afc_history_len = history;
    afc_graph_keep = int(0.7 * afc_history_len);
    afc_tracking.store(0, std::memory_order_relaxed);
    static memalloc_entry table[16];
    afc_block.handle = free_if_allocated(afc_block.handle);
    afc_block.table = table;
    init_memalloc(table, 15);
    int map = std::max({afc_drift_count * afc_map_width_max, n, fp * (fp + 2) + 16});
    auto floats16 = [](int64_t count) { return int((count * 4 + 15) & ~int64_t(15)); };
    auto bytes16 = [](int64_t count) { return int((std::max<int64_t>(count, 1) + 15) & ~int64_t(15)); };
    mem(1, &afc_map, floats16(map), 0);
    if (spur::channels() == 2) mem(2, &afc_map_pol, floats16(4 * int64_t(afc_map_width_max) * afc_drift_count), 0);
    mem(3, &afc_block_sums, floats16((afc_map_width_max + 1) / 2 + 1), 0);
    mem(4, &afc_graph_track, floats16(8 * int64_t(G)), 0);
    mem(5, &afc_graph_peak, floats16(8 * int64_t(G)), 0);
    mem(6, &afc_graph_snr, floats16(8 * int64_t(G)), 0);
    // One more than the longest averaging: an even limit gives an odd length.
    mem(7, &afc_avg_weights, floats16(afc_max_avg + 1), 0);
    mem(8, &afc_graph_fit, floats16(8 * int64_t(G)), 0);
    mem(9, &afc_plot_rows, bytes16(4 * 2 * (int64_t(afc_history_len) + 1)), 0);
    mem(10, &afc_row_colour, bytes16(screen_height), 0);
    int save = bytes16(int64_t(std::max(height, 0) + 1) * (std::max(text_grid.advance, 8) + 2));
    for (int i = 0; i < 3; i++) mem(11 + i, &afc_bar_save[i], save, 0);
    afc_block_bytes = memalloc(&afc_block.handle, afc_block.name);
    // On failure each pointer into the block is cleared and the graph length zeroed, so graph() is
    // false. The width of -1 makes the next call try again.
    if (afc_block_bytes == 0) {
      afc_block.table = nullptr;
      afc_map = afc_map_pol = afc_block_sums = afc_graph_track = afc_graph_peak = afc_graph_snr = afc_avg_weights =
          afc_graph_fit = nullptr;
      afc_plot_rows = nullptr;
      afc_row_colour = afc_bar_save[0] = afc_bar_save[1] = afc_bar_save[2] = nullptr;
      afc_graph_len = 0;
      made_width = -1;
      tvkerr(1106);
      resume_thread(THREAD_SCRE);
      return;
    }
    std::fill(afc_map, afc_map + map, 0.0f);
    for (float* r : {afc_graph_track, afc_graph_peak, afc_graph_snr, afc_graph_fit}) std::fill(r, r + 8 * G, 0.0f);
    made_width = history;
    made_height = height;
  }
  clear_afc_plot_rows();
  place_afc_areas();
  set_afc_bar_rows();
  afc_delay = ag.delay;
  // A length of 0 forces set_afc_average to compute the weights, whose memory may be new. It must
  // follow the allocation, which also sets the history limit it applies.
  afc_avg_len.store(0, std::memory_order_relaxed);
  set_afc_average(ag.avgnum);
  limit_afc_fit_points();
  made_fit = ag.fit_points;
  ag_shown = 1;
  afc_graph_start.store(0, std::memory_order_relaxed);
  forget_hires_afc_marker();
  // A mode asked for from elsewhere takes effect here. Mode 1 starts as 2, a number above 2
  // becomes 0, and the narrowband chain is told to restart.
  if (afc_mode_request != ag.mode) {
    int m = afc_mode_request == 1 ? 2 : (afc_mode_request > 2 ? 0 : afc_mode_request);
    std::atomic_ref<int32_t>(ag.mode).store(m, std::memory_order_relaxed);
    afc_mode_request = m;
    screen_request[redraw_baseband_info].fetch_add(1, std::memory_order_relaxed);
    narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
  }
  save_graph_parameters(graph_ag);
  resume_thread(THREAD_SCRE);
}

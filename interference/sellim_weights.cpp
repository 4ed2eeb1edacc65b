// The selective limiter's weights: which fft1 bins the first backward
// transform puts into the weak part (noise, and the wanted signal) and
// which into the strong part (signals well above the noise, clipped when
// they would overload the 16-bit path).
#include "interference/sellim_weights.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>

#include "calibration/correction_loading.h"
#include "frame/mode_params.h"
#include "frame/userint.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "interference/blanker_state.h"
#include "platform/cpu_features.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<float> sellim_weak_gain{1.0f};
std::mutex sellim_update_lock;

namespace {

float weight(int k) { return load_relaxed(sellim_weight + k); }
void set_weight(int k, float w) { store_relaxed(sellim_weight + k, w); }
// A signal bin keeps a clip weight; a noise bin becomes -1.
void mark(int k)
{
  if (weight(k) == 0) set_weight(k, -1.0f);
}

uint8_t hold(int k) { return std::atomic_ref<uint8_t>(sellim_hold[k]).load(std::memory_order_relaxed); }
void set_hold(int k, int v)
{
  std::atomic_ref<uint8_t>(sellim_hold[k]).store(uint8_t(v), std::memory_order_relaxed);
}

int rf_channels() { return ui.rx_rf_channels == 2 ? 2 : 1; }

template <typename T>
T relaxed(T& cell)
{
  return std::atomic_ref<T>(cell).load(std::memory_order_relaxed);
}

float fft1_sn()
{
  float f = relaxed(hg.sellim_fft1_sn);
  return f < 1.5f ? 20.0f : f;
}

float fft2_sn()
{
  float f = relaxed(hg.sellim_fft2_sn);
  return f < 5.0f ? 30.0f : f;
}

// A count of updates: trunc(x), 1 .. 255.
int update_count(double x)
{
  if (!(x < 255)) return 255;
  return x < 1 ? 1 : int(x);
}

// From bin v on, whole blocks of eight bins up to end whose powers are all
// at most o get weight 0, eight compares per AVX2 register; returns the
// first bin not taken. P is this thread's own power row, so it is read
// plainly.
TVK_AVX2 int quiet_blocks_avx2(const float* P, int v, int end, float o)
{
  float* W = sellim_weight;
  const __m256 limit = _mm256_set1_ps(o);
  for (; v + 8 <= end; v += 8) {
    // P <= o, false for NaN as in the bin-by-bin test
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(P + v), limit, _CMP_LE_OQ)) != 0xff) break;
    for (int k = v; k < v + 8; k++) store_relaxed(W + k, 0.0f);
  }
  return v;
}

// ---- A: clip weights from the newest fft1 power row ----
void clip_weights(const float* P, int first, int last)
{
  int avg1 = wg.avg1num > 0 ? wg.avg1num : 1;
  double M = genparm.sellim_maxlevel;
  float o = float(rf_channels() * M * M * avg1 * double(fft1_size) / double(fft2_size));
  int v = first;
  while (v < last - 1) {
    if (avx2_present) {
      v = quiet_blocks_avx2(P, v, last - 1, o);
      if (!(v < last - 1)) break;
    }
    if (P[v] <= o) {
      set_weight(v, 0);
      v++;
      continue;
    }
    int i = v + 1;
    while (i <= last - 1 && P[i] > o) i++;
    float pmax = P[v];
    for (int k = v; k < i; k++)
      if (P[k] > pmax) pmax = P[k];
    while (v > first && P[v - 1] / P[v] < 0.3f) v--;
    while (i < last - 1 && P[i + 1] / P[i] < 0.3f) i++;
    float w = std::sqrt(o / pmax);
    for (int k = v; k <= i; k++) set_weight(k, w);
    v = i + 1;
  }
}

// The analysis spectrum: the wide graph's sum on its display scale. The
// screen thread writes the sum meanwhile, so each bin is read relaxed;
// the arrays' places are taken once.
struct analysis_spectrum {
  const float* sum = wide_spectrum_sum;
  const float* scale = wide_spectrum_scale;
  float operator[](int k) const { return load_relaxed(sum + k) * load_relaxed(scale + k); }
};

// The three smallest values below 3e38 of a group, smallest first, 3e38
// where there are fewer: the insertion of one value x.
inline void take_smallest(float* s, float x)
{
  if (x < s[2]) {
    if (x < s[1]) {
      s[2] = s[1];
      if (x < s[0]) {
        s[1] = s[0];
        s[0] = x;
      } else {
        s[1] = x;
      }
    } else {
      s[2] = x;
    }
  }
}

// take_smallest over bins start .. end, one value at a time.
void group_smallest(analysis_spectrum a, int start, int end, float* s)
{
  for (int k = start; k <= end; k++) take_smallest(s, a[k]);
}

// The same three values eight lanes at a time: each lane keeps its own
// three smallest by a min/max insertion, NaN and values from 3e38 up
// counted as 3e38 (never taken), and the lanes' 24 values then go through
// take_smallest with the bins left over. The three smallest of the group
// are the three smallest of the lanes' ones, so the values, and their sum,
// are the bin-by-bin pass's (the spectrum holds no negative zeros: sums
// and scales are not negative).
TVK_AVX2 void group_smallest_avx2(analysis_spectrum a, int start, int end, float* s)
{
  constexpr int block = 64;
  alignas(32) float v[block];
  const __m256 big = _mm256_set1_ps(3e38f);
  __m256 s0 = big, s1 = big, s2 = big;
  for (int k0 = start; k0 <= end; k0 += block) {
    int n = end - k0 + 1 < block ? end - k0 + 1 : block;
    for (int j = 0; j < n; j++) v[j] = a[k0 + j];
    int j = 0;
    for (; j + 8 <= n; j += 8) {
      __m256 x = _mm256_min_ps(_mm256_load_ps(v + j), big);
      __m256 x1 = _mm256_max_ps(x, s0), x2;
      s0 = _mm256_min_ps(x, s0);
      x2 = _mm256_max_ps(x1, s1);
      s1 = _mm256_min_ps(x1, s1);
      s2 = _mm256_min_ps(x2, s2);
    }
    for (; j < n; j++) take_smallest(s, v[j]);
  }
  alignas(32) float lanes[24];
  _mm256_store_ps(lanes, s0);
  _mm256_store_ps(lanes + 8, s1);
  _mm256_store_ps(lanes + 16, s2);
  for (float x : lanes) take_smallest(s, x);
}

// ---- B: the fft1 noise floor; returns the threshold, or a negative
// value when no group lies below the mean (then *top is where C5 starts) ----
float fft1_threshold(analysis_spectrum a, int S, int* top)
{
  int g = sellim_group_size > 0 ? sellim_group_size : 1;
  int lo_bin = sellim_first_bin < 0 ? 0 : sellim_first_bin;
  int hi_bin = sellim_last_bin > fft1_size - 1 ? fft1_size - 1 : sellim_last_bin;
  int k0 = lo_bin / g;
  int groups = sellim_group_count;
  // The first group: the last three running minima.
  float slot[3] = {3e38f, 3e38f, 3e38f};
  int end = (k0 + 1) * g - 1;
  if (end > hi_bin) end = hi_bin;
  for (int k = lo_bin; k <= end; k++)
    if (a[k] <= slot[2]) {
      slot[0] = slot[1];
      slot[1] = slot[2];
      slot[2] = a[k];
    }
  int gi = k0;
  if (gi < groups) sellim_group_noise[gi] = (slot[0] + slot[1] + slot[2]) / 3;
  int last_start = lo_bin;
  // The others: the mean of the three smallest.
  while (end < hi_bin && gi + 1 < groups) {
    int start = end + 1;
    end = start + g - 1;
    if (end > hi_bin) end = hi_bin;
    float s[3] = {3e38f, 3e38f, 3e38f};
    if (avx2_present)
      group_smallest_avx2(a, start, end, s);
    else
      group_smallest(a, start, end, s);
    gi++;
    sellim_group_noise[gi] = end < start ? INFINITY : (s[0] + s[1] + s[2]) * 0.3333333f;
    last_start = start;
  }
  *top = last_start;
  if (gi >= groups) gi = groups - 1;
  double mean = 0;
  for (int k = k0; k <= gi; k++) mean += sellim_group_noise[k];
  mean /= double(gi - k0 + 1);
  double factor = 1 + 2.0 / S;
  double E = 2 * factor * mean;
  int m = 0;
  double t = 0;
  for (int k = k0; k <= gi; k++)
    if (sellim_group_noise[k] < E) {
      m++;
      t += sellim_group_noise[k];
    }
  if (t < 0.0001) t = 0.0001;
  if (m == 0) return -1;
  double nf = factor * t / m;
  float scale0 = load_relaxed(wide_spectrum_scale);
  sellim_noise_floor.store(float(nf / (2.0 * rf_channels() * scale0 * S)), std::memory_order_relaxed);
  return float(nf * fft1_sn());
}

// ---- C: signal marking over the analysis spectrum a ----
void mark_signals(analysis_spectrum a, float T, int first, int last)
{
  int N = fft1_size;
  // A comparison with a bin outside the spectrum is false.
  auto A = [&](int k) -> float { return a[k]; };
  auto in = [&](int k) { return k >= 0 && k < N; };
  auto skirt_down = [&](int j) {
    return j > first && ((2 * A(j - 1) < A(j)) || (in(j - 2) && A(j) > 4 * A(j - 2)));
  };
  auto skirt_up = [&](int i) {
    return i < last && ((2 * A(i + 1) < A(i)) || (in(i + 2) && A(i) > 4 * A(i + 2)));
  };
  int i = 0;
  while (i < N && (i < first || i <= 1)) mark(i++);
  while (i <= last && A(i) > T) mark(i++);
  // i - 1 is the last bin marked: its falling skirt.
  i--;
  while (in(i + 1) && 3 * A(i + 1) < A(i)) mark(++i);
  i++;
  while (i <= last - 1) {
    if (!(A(i) > T)) {
      i++;
      continue;
    }
    mark(i);
    for (int j = i; skirt_down(j); j--) mark(j - 1);
    while (i + 1 <= last && A(i + 1) > T) mark(++i);
    while (skirt_up(i)) mark(++i);
    i++;
  }
  for (; i < N; i++) mark(i);
}

// ---- D: hold the bins of faded signals; limit the rise of clip weights ----
// Bins k0 .. N - 1 one at a time (the reference of the AVX2 form).
void hold_and_rise_from(int k0, int hold1)
{
  int N = fft1_size;
  for (int k = k0; k < N; k++) {
    float w = weight(k);
    if (w != 0) {
      set_hold(k, hold1);
    } else if (hold(k) > 0) {
      int h = hold(k) - 1;
      set_hold(k, h);
      if (h != 0) set_weight(k, w = -1.0f);
    }
    float p = weight(N + k);
    if (p > 0 && 1.15f * p < 1 && w > 1.15f * p) set_weight(k, 1.15f * p);
  }
}

// The same eight bins per AVX2 register, with the same comparisons and
// the same product 1.15 p. The weights and holds are written only under
// sellim_update_lock, which is held here, so they are read plainly; a
// weight that changes is published with one relaxed store.
TVK_AVX2 void hold_and_rise_avx2(int hold1)
{
  int N = fft1_size, k = 0;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), minus1 = _mm256_set1_ps(-1.0f);
  const __m256 rise = _mm256_set1_ps(1.15f);
  const __m256i zi = _mm256_setzero_si256(), onei = _mm256_set1_epi32(1), h1 = _mm256_set1_epi32(hold1);
  for (; k + 8 <= N; k += 8) {
    __m256 w = _mm256_loadu_ps(sellim_weight + k), p = _mm256_loadu_ps(sellim_weight + N + k);
    __m256i h = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sellim_hold + k)));
    __m256 signal = _mm256_cmp_ps(w, zero, _CMP_NEQ_UQ);
    __m256i held = _mm256_cmpgt_epi32(h, zi), less = _mm256_sub_epi32(h, onei);
    __m256i nh = _mm256_blendv_epi8(_mm256_blendv_epi8(h, less, held), h1, _mm256_castps_si256(signal));
    // a noise bin still held becomes -1
    __m256i still = _mm256_andnot_si256(_mm256_cmpeq_epi32(less, zi), held);
    __m256 faded = _mm256_andnot_ps(signal, _mm256_castsi256_ps(still));
    w = _mm256_blendv_ps(w, minus1, faded);
    __m256 lp = _mm256_mul_ps(rise, p);
    __m256 limit = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(p, zero, _CMP_GT_OQ), _mm256_cmp_ps(lp, one, _CMP_LT_OQ)),
                                 _mm256_cmp_ps(w, lp, _CMP_GT_OQ));
    w = _mm256_blendv_ps(w, lp, limit);
    __m128i h16 = _mm_packus_epi32(_mm256_castsi256_si128(nh), _mm256_extracti128_si256(nh, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sellim_hold + k), _mm_packus_epi16(h16, h16));
    int changed = _mm256_movemask_ps(_mm256_or_ps(faded, limit));
    if (changed != 0) {
      alignas(32) float t[8];
      _mm256_store_ps(t, w);
      for (int j = 0; j < 8; j++)
        if (changed & (1 << j)) set_weight(k + j, t[j]);
    }
  }
  hold_and_rise_from(k, hold1);
}

void hold_and_rise(int hold1)
{
  if (avx2_present)
    hold_and_rise_avx2(hold1);
  else
    hold_and_rise_from(0, hold1);
}

// ---- F: the main signal's window, the weak gain, the copy ----
void finish_sellim_weights()
{
  int N = fft1_size, r = fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
  double f = mix1_channel_freq[0].load(std::memory_order_relaxed);
  double mb = f * mix1_bins_per_hz;
  if (f >= 0 && mb < 2e9) {
    int m0 = int(mb) / r;
    int h = int(0.7 * filter_width_bins()) / r;
    if (h <= 2) h = 3;
    int lo = m0 - h < 0 ? 0 : m0 - h, hi = m0 + h > N - 1 ? N - 1 : m0 + h;
    float e = 2;
    bool neg = false;
    for (int k = lo; k <= hi; k++) {
      float w = weight(k);
      if (w > 0 && w < e) e = w;
      if (w < 0) neg = true;
    }
    if (!(e > 1 && !neg)) {
      float g;
      if (e > 1) {
        e = 1;
        g = 1;
      } else {
        g = 1 / e;
      }
      int M = genparm.sellim_maxlevel > 0 ? genparm.sellim_maxlevel : 1;
      float value = g * std::sqrt(float(fft2_size / N)) >= float(32767 / M) ? e : 0;
      for (int k = lo; k <= hi; k++) set_weight(k, value);
    }
  }
  int lo = sellim_first_bin < 0 ? 0 : sellim_first_bin;
  int hi = sellim_last_bin > N - 1 ? N - 1 : sellim_last_bin;
  int n = 0, tot = hi - lo + 1;
  // Every writer of the weights holds sellim_update_lock, as the caller
  // does: a plain read, so that the count vectorises.
  for (int k = lo; k <= hi; k++) n += sellim_weight[k] != 0;
  if (tot < 1) tot = 1;
  float gain = tot == n ? 0 : float(tot) / float(tot - n);
  sellim_weak_gain.store(gain > 2 ? 0 : gain, std::memory_order_relaxed);
  for (int k = 0; k < N; k++) set_weight(N + k, weight(k));
}

// ---- E: fft2 marking ----
struct segment {
  int first, count;
  float level;
};

struct segment_list {
  segment e[64];
  int n = 0;
};

void mark_signal_bin(int k, int hold2)
{
  set_weight(k, -1.0f);
  set_hold(k, hold2);
}

float list_mean(const segment_list& L)
{
  double s = 0, c = 0;
  for (int i = 0; i < L.n; i++) {
    s += double(L.e[i].count) * L.e[i].level;
    c += L.e[i].count;
  }
  return c > 0 ? float(s / c) : 0;
}

// Entries above T are marked whole and leave the list; returns whether any did.
bool drop_strong_entries(segment_list& L, float T, int hold2)
{
  int kept = 0;
  bool any = false;
  for (int i = 0; i < L.n; i++) {
    if (L.e[i].level > T) {
      for (int k = L.e[i].first; k < L.e[i].first + L.e[i].count; k++) mark_signal_bin(k, hold2);
      any = true;
    } else {
      L.e[kept++] = L.e[i];
    }
  }
  L.n = kept;
  return any;
}

}  // namespace

void sellim_weights_fft1()
{
  if (sellim_weight == nullptr || fft1_sumsq == nullptr) return;
  std::lock_guard<std::mutex> lock(sellim_update_lock);
  int N = fft1_size, first = 0, last = N - 1;
  int avg1 = wg.avg1num > 0 ? wg.avg1num : 1;
  int S = wg.spek_avgnum > 0 ? wg.spek_avgnum : 1;
  int count = sellim_average_count.load(std::memory_order_relaxed) + avg1;
  if (count > S) count = S;
  sellim_average_count.store(count, std::memory_order_relaxed);
  int hold1 = update_count(1.0 / (avg1 * double(fft1_transform_time)) + 1);
  clip_weights(fft1_sumsq + fft1_sumsq_pos.load(std::memory_order_relaxed), first, last);
  if (count >= S && wide_spectrum_sum != nullptr && wide_spectrum_scale != nullptr && sellim_group_noise != nullptr) {
    analysis_spectrum a;
    int top = 0;
    float T = fft1_threshold(a, S, &top);
    if (T >= 0) {
      mark_signals(a, T, first, last);
    } else {
      for (int k = top; k < N; k++) mark(k);
    }
    hold_and_rise(hold1);
  }
  finish_sellim_weights();
}

void sellim_weights_fft2()
{
  if (sellim_weight == nullptr || fft2_power_sum == nullptr || sellim_fft2_power == nullptr) return;
  std::lock_guard<std::mutex> lock(sellim_update_lock);
  int N = fft1_size, first = 0, last = N - 1;
  int r = fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
  int avg1 = wg.avg1num > 0 ? wg.avg1num : 1;
  int wavg = wg.waterfall_avgnum > 0 ? wg.waterfall_avgnum : 1;
  int hold2 = update_count((wavg * double(fft2_transform_time) + 1) / (avg1 * double(fft1_transform_time)) + 1);
  float sn = fft2_sn();
  bool two = rf_channels() == 2;
  float* x = sellim_fft2_power;
  auto fft2_bin_power = [&](int k) {
    double s = 0;
    for (int q = 0; q < r; q++) {
      const float* p = fft2_power_sum + int64_t(k * r + q) * (two ? 4 : 1);
      s += two ? double(p[0]) + p[1] : double(p[0]);
    }
    return float(load_relaxed(wide_spectrum_scale + k) * s);
  };
  segment_list L;
  int ulo = sellim_first_bin, uhi = sellim_last_bin;
  int b = first;
  while (true) {
    while (b < last && weight(b) > 0) b++;
    if (b >= last) break;
    int end = b + 1;
    while (end < last && !(weight(end) > 0)) end++;
    if (end - b <= 5) {
      b = end;
      continue;
    }
    int e = end - 1;
    float mn = 3e38f;
    for (int k = b + 1; k <= e - 1; k++) {
      x[k] = fft2_bin_power(k);
      if (k >= ulo && k <= uhi && x[k] < mn) mn = x[k];
    }
    x[b] = x[b + 1];
    x[e] = x[e - 1];
    int lo = b + 1 > ulo ? b + 1 : ulo, hi = e < uhi + 1 ? e : uhi + 1;
    int q = (hi - lo) / 4;
    float thr = 2 * (1 + 2.0f / wavg) * mn;
    int count = 0;
    double sum = 0;
    while (true) {
      for (int k = lo; k < hi; k++)
        if (x[k] < thr) {
          count++;
          sum += x[k];
        }
      // No bin can join once the threshold is infinite.
      if (count == 0 || count >= q || !(thr < INFINITY)) break;
      thr *= 3;
    }
    if (count > 0) {
      float level = float(sum / count);
      float T = level * sn;
      int fm = -1, lm = -1;
      for (int k = b + 1; k <= e - 1; k++)
        if (x[k] > T) {
          mark_signal_bin(k, hold2);
          if (fm < 0) fm = k;
          lm = k;
        }
      if (fm < 0) {
        L.e[L.n++] = {b, e - b, level};
      } else {
        L.e[L.n++] = {b, fm - b, level};
        if (e - lm > 4) L.e[L.n++] = {lm + 1, e - lm, level};
      }
      if (L.n > 61) {
        drop_strong_entries(L, list_mean(L) * sn, hold2);
        if (L.n >= 48) L.n = 0;
      }
    }
    b = e + 1;
  }
  if (L.n > 0) {
    float T = list_mean(L) * sn;
    if (drop_strong_entries(L, T, hold2)) T = list_mean(L) * sn;
    for (int i = 0; i < L.n; i++)
      for (int k = L.e[i].first; k < L.e[i].first + L.e[i].count; k++)
        if (x[k] > T) mark_signal_bin(k, hold2);
  }
  finish_sellim_weights();
}

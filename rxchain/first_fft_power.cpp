// First-FFT corrections and power spectra, the wide waterfall line from
// the first FFT and the sliding spectrum sum of the wide graph.
#include "rxchain/first_fft_power.h"

#include <immintrin.h>

#include <cmath>

#include "calibration/correction_loading.h"
#include "frame/mode_params.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "interference/sellim_weights.h"
#include "interference/spur_afc_state.h"
#include "interference/spur_cancellation.h"
#include "platform/cpu_features.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> fft1_sumsq_pos;
int fft1_sumsq_count;
std::atomic<int> wide_sum_pos;
int waterfall_pos;
int waterfall_count;
std::atomic<int> afc_transform_index;

float waterfall_log_level(float p)
{
  if (!(p > 0)) return -32767.0f;
  return 1000.0f * std::log10(p);
}

float waterfall_level(float p)
{
  float v = waterfall_log_level(p);
  if (!(v > -32767.0f)) return -32767.0f;
  return v < 32767.0f ? v : 32767.0f;
}

short waterfall_point(float level)
{
  if (!(level > -32767.0f)) return -32767;
  if (level > 32767.0f) return 32767;
  return short(level);
}

float combined_power(float p1, float p2, float im, float re)
{
  float s = p1 + p2;
  if (!(s > 0)) return 0;
  return s + 2 * (im * im + re * re - p1 * p2) / s;
}

static void filter_correction(float* x, int first, int last)
{
  int channels = rf_floats / 2;
  for (int b = first; b <= last; b++) {
    for (int c = 0; c < channels; c++) {
      float* v = x + rf_floats * b + 2 * c;
      const float* k = fft1_filtercorr + rf_floats * b + 2 * c;
      float re = v[0] * k[0] - v[1] * k[1];
      float im = v[0] * k[1] + v[1] * k[0];
      v[0] = re;
      v[1] = im;
    }
  }
}

// Power of every used bin into the sumsq row (and the fft1_power row).
// The graphs read both rows while they are written, so the stores are
// relaxed atomics.
static void power_rows(const float* x, int first, int last, float* row, float* power)
{
  bool add = fft1_sumsq_count != 0;
  for (int b = first; b <= last; b++) {
    const float* v = x + rf_floats * b;
    float p1 = v[0] * v[0] + v[1] * v[1];
    float p = p1;
    if (rf_floats == 4) {
      float p2 = v[2] * v[2] + v[3] * v[3];
      p = p1 + p2;
      if (power != nullptr) {
        float* q = power + 4 * b;
        store_relaxed(q, p1);
        store_relaxed(q + 1, p2);
        // x1 conj(x2)
        store_relaxed(q + 2, v[1] * v[2] - v[0] * v[3]);
        store_relaxed(q + 3, v[0] * v[2] + v[1] * v[3]);
      }
    } else if (power != nullptr) {
      store_relaxed(power + b, p1);
    }
    store_relaxed(row + b, add ? row[b] + p : p);
  }
}

// filter_correction and power_rows of two channels in one pass, four
// floats per register with the same products and sums.
static void correct_and_power_twin(float* x, int first, int last, float* row, float* power)
{
  bool add = fft1_sumsq_count != 0;
  for (int b = first; b <= last; b++) {
    __m128 v = _mm_loadu_ps(x + 4 * b), k = _mm_loadu_ps(fft1_filtercorr + 4 * b);
    // (r k0, r k1) - / + (i k1, i k0) per channel
    __m128 p = _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)), k);
    __m128 q = _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)),
                          _mm_shuffle_ps(k, k, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 d = _mm_sub_ps(p, q), s = _mm_add_ps(p, q);
    // (d0, s1, d2, s3)
    __m128 t = _mm_shuffle_ps(d, s, _MM_SHUFFLE(3, 1, 2, 0));
    v = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_ps(x + 4 * b, v);
    __m128 w = twin_bin_powers(v);
    if (power != nullptr) _mm_storeu_ps(power + 4 * b, w);
    float pw = _mm_cvtss_f32(_mm_add_ss(w, _mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1))));
    store_relaxed(row + b, add ? row[b] + pw : pw);
  }
}

// Four floats published one relaxed store each.
static inline void publish4(float* to, __m128 r)
{
  store_relaxed(to, _mm_cvtss_f32(r));
  store_relaxed(to + 1, _mm_cvtss_f32(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1))));
  store_relaxed(to + 2, _mm_cvtss_f32(_mm_movehl_ps(r, r)));
  store_relaxed(to + 3, _mm_cvtss_f32(_mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3))));
}

// Sums of four bins into the sumsq row: added to what the row holds
// unless this is the first transform of the sum.
static inline void put_row4(float* row, int b, __m128 pw, bool add)
{
  publish4(row + b, add ? _mm_add_ps(_mm_loadu_ps(row + b), pw) : pw);
}

// The filter correction of four complex values in place (two bins of two
// channels, or four bins of one): the products of correct_and_power_twin,
// (r k0, r k1) and (i k1, i k0), their difference in the even lanes and
// their sum in the odd ones in one addsub, so the same results bit for bit.
TVK_AVX2 static inline __m256 correct_pairs_avx2(float* x, const float* corr)
{
  __m256 v = _mm256_loadu_ps(x), k = _mm256_loadu_ps(corr);
  __m256 p = _mm256_mul_ps(_mm256_moveldup_ps(v), k);
  __m256 q = _mm256_mul_ps(_mm256_movehdup_ps(v), _mm256_permute_ps(k, _MM_SHUFFLE(2, 3, 0, 1)));
  v = _mm256_addsub_ps(p, q);
  _mm256_storeu_ps(x, v);
  return v;
}

// correct_and_power_twin on AVX2 registers, two bins per register and
// four per step.
TVK_AVX2 static inline __m256 correct_twin_avx2(float* x, const float* corr, __m256* w)
{
  *w = twin_bin_powers_avx2(correct_pairs_avx2(x, corr));
  // |c1|^2 + |c2|^2 of each bin in lanes 0 and 4
  return _mm256_add_ps(*w, _mm256_shuffle_ps(*w, *w, _MM_SHUFFLE(1, 1, 1, 1)));
}

// |c1|^2 + |c2|^2 of bins b .. b + 3 from va (bins b, b + 1) and vb
// (b + 2, b + 3): the squares, r r + i i of each channel and the sum of
// the two channels, as power_rows adds them.
TVK_AVX2 static inline __m128 twin_sums4(__m256 va, __m256 vb)
{
  // (p1, p2) of bins b and b + 2 in the low half, b + 1 and b + 3 in the high
  __m256 h = _mm256_hadd_ps(_mm256_mul_ps(va, va), _mm256_mul_ps(vb, vb));
  h = _mm256_hadd_ps(h, h);
  return _mm256_castps256_ps128(_mm256_permutevar8x32_ps(h, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
}

TVK_AVX2 static void correct_and_power_twin_avx2(float* x, int first, int last, float* row, float* power)
{
  bool add = fft1_sumsq_count != 0;
  const float* corr = fft1_filtercorr;
  const __m256i lanes = _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6);
  int b = first;
  if (power == nullptr) {
    // Only the row: the sums alone, without the cross terms.
    for (; b + 3 <= last; b += 4) {
      __m256 va = correct_pairs_avx2(x + 4 * b, corr + 4 * b);
      __m256 vb = correct_pairs_avx2(x + 4 * b + 8, corr + 4 * b + 8);
      put_row4(row, b, twin_sums4(va, vb), add);
    }
  }
  for (; b + 3 <= last; b += 4) {
    __m256 wa, wb;
    __m256 sa = correct_twin_avx2(x + 4 * b, corr + 4 * b, &wa);
    __m256 sb = correct_twin_avx2(x + 4 * b + 8, corr + 4 * b + 8, &wb);
    if (power != nullptr) {
      _mm256_storeu_ps(power + 4 * b, wa);
      _mm256_storeu_ps(power + 4 * b + 8, wb);
    }
    // (a0, a4, b0, b4): bins b .. b + 3
    __m256 s = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(sa, sb, _MM_SHUFFLE(0, 0, 0, 0)), lanes);
    put_row4(row, b, _mm256_castps256_ps128(s), add);
  }
  if (b <= last) correct_and_power_twin(x, b, last, row, power);
}

// filter_correction and power_rows of one channel in one pass, four bins
// per AVX2 register: the complex products of the two-channel form (one
// bin in place of a channel) and re re + im im, so the plain passes'
// results bit for bit.
TVK_AVX2 static void correct_and_power_one_avx2(float* x, int first, int last, float* row, float* power)
{
  bool add = fft1_sumsq_count != 0;
  const float* corr = fft1_filtercorr;
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  int b = first;
  for (; b + 3 <= last; b += 4) {
    __m256 v = correct_pairs_avx2(x + 2 * b, corr + 2 * b);
    __m256 sq = _mm256_mul_ps(v, v);
    // re re + im im in the even lanes
    __m256 pw = _mm256_add_ps(sq, _mm256_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 p4 = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(pw, even));
    if (power != nullptr) publish4(power + b, p4);
    put_row4(row, b, p4, add);
  }
  if (b <= last) {
    filter_correction(x, b, last);
    power_rows(x, b, last, row, power);
  }
}

static void spur_search_step(const float* power)
{
  int first = wg_first_bin, last = wg_last_bin;
  int per = rf_floats == 4 ? 4 : 1;
  if (spur_search_count <= 3 * spur_fit_length) {
    bool add = spur_search_count != 0;
    for (int i = per * first; i < per * (last + 1); i++)
      spur_search_acc[i] = add ? spur_search_acc[i] + power[i] : power[i];
    spur_search_count++;
    return;
  }
  spur_search_count = 0;
  for (int b = first; b <= last; b++) {
    if (per == 1) {
      spur_search_avg[b] = spur_search_acc[b] + power[b];
    } else {
      const float* a = spur_search_acc + 4 * b;
      const float* q = power + 4 * b;
      spur_search_avg[b] = combined_power(a[0] + q[0], a[1] + q[1], a[2] + q[2], a[3] + q[3]);
    }
  }
  find_spur_candidates();
}

void fft1_correct_and_power()
{
  int N = fft1_size;
  int newest = fft1_newest_no.load(std::memory_order_relaxed);
  float* x = fft1 + newest * fft1_step;
  int first = fft1_first_bin.load(std::memory_order_relaxed);
  int last = fft1_last_bin.load(std::memory_order_relaxed);
  float* row = fft1_sumsq + fft1_sumsq_pos.load(std::memory_order_relaxed);
  float* power = nullptr;
  if (fft1_power_on && fft1_power != nullptr)
    power = fft1_power + int64_t(newest) * N * (rf_floats == 4 ? 4 : 1);
  bool spurs = power != nullptr && no_of_spurs.load(std::memory_order_relaxed) > 0;
  if (rf_floats == 4 && !spurs && avx2_present) {
    correct_and_power_twin_avx2(x, first, last, row, power);
  } else if (rf_floats == 4 && !spurs && sse2_present) {
    correct_and_power_twin(x, first, last, row, power);
  } else if (rf_floats == 2 && !spurs && avx2_present) {
    correct_and_power_one_avx2(x, first, last, row, power);
  } else {
    filter_correction(x, first, last);
    if (spurs) {
      spur_transform_no = newest;
      cancel_spurs();
    }
    power_rows(x, first, last, row, power);
  }
  if (power != nullptr && genparm.max_no_of_spurs_to_cancel > 0 && spur_search_acc != nullptr)
    spur_search_step(power);
  if (++fft1_sumsq_count >= wg.avg1num) {
    fft1_sumsq_count = 0;
    if (genparm.enable_second_fft != 0) sellim_weights_fft1();
    fft1_sumsq_pos.store((fft1_sumsq_pos.load(std::memory_order_relaxed) + N) & fft1_sumsq_mask,
                         std::memory_order_release);
  }
  int no = (newest + 1) & fft1_no_mask;
  fft1_newest_no.store(no, std::memory_order_release);
  fft1_ready_pos.store(fft1_step * no, std::memory_order_release);
  if (genparm.enable_second_fft == 0 && finest_stored > 0)
    afc_transform_index.fetch_add(1, std::memory_order_relaxed);
}

// One waterfall line from the accumulators at the zoom of the wide graph.
static void wide_waterfall_line()
{
  int N = fft1_size;
  int width = wide_pixels.load(std::memory_order_relaxed);
  auto* line = static_cast<int16_t*>(waterfall_memory) + waterfall_line_pos.load(std::memory_order_relaxed);
  int F = wg_first_bin;
  auto product = [&](int b) { return load_relaxed(wide_spectrum_scale + b) * waterfall_power_sums[b]; };
  int X = wg.xpoints_per_pixel, P = wg.pixels_per_xpoint;
  float level = -32767.0f;
  if (X == 1 || P == 1) {
    for (int i = 0; i < width; i++) {
      if (F + i < N) level = waterfall_level(product(F + i));
      store_relaxed(line + i, waterfall_point(level));
    }
  } else if (X >= 2) {
    for (int i = 0; i < width; i++) {
      int b0 = F + i * X;
      if (b0 < N) {
        float best = 0;
        for (int b = b0; b < b0 + X && b < N; b++) {
          float p = product(b);
          if (p > best) best = p;
        }
        level = waterfall_level(best);
      }
      store_relaxed(line + i, waterfall_point(level));
    }
  } else if (P >= 2) {
    int i = 0;
    // Interpolated from the unlimited levels; waterfall_point limits.
    float previous = waterfall_log_level(product(F));
    if (width > 0) store_relaxed(line + i++, waterfall_point(previous));
    for (int k = F + 1; k < N && i < width; k++) {
      float v = waterfall_log_level(product(k));
      for (int q = 1; q <= P && i < width; q++)
        store_relaxed(line + i++, waterfall_point(previous + (v - previous) * float(q) / float(P)));
      previous = v;
    }
    // Out of bins before the line is full: the last level repeats.
    for (; i < width; i++) store_relaxed(line + i, waterfall_point(previous));
  }
}

void make_wide_waterfall_line()
{
  int N = fft1_size;
  while (waterfall_pos != fft1_sumsq_pos.load(std::memory_order_acquire)) {
    const float* row = fft1_sumsq + waterfall_pos;
    for (int b = wg_first_bin; b <= wg_last_bin; b++) waterfall_power_sums[b] += row[b];
    waterfall_pos = (waterfall_pos + N) & fft1_sumsq_mask;
    waterfall_count += wg.avg1num;
    if (waterfall_count < wg.waterfall_avgnum) continue;
    if (waterfall_memory != nullptr && wide_pixels.load(std::memory_order_relaxed) > 0) wide_waterfall_line();
    for (int b = wg_first_bin; b <= wg_last_bin; b++) waterfall_power_sums[b] = 1e-5f;
    advance_wide_waterfall();
  }
}

void advance_wide_waterfall()
{
  int pos = waterfall_line_pos.load(std::memory_order_relaxed) - wide_pixels.load(std::memory_order_relaxed);
  if (pos < 0) pos += waterfall_size;
  waterfall_line_pos.store(pos, std::memory_order_release);
  waterfall_count = 0;
  if (waterfall_lines != -1) post_semaphore(SEM_SCREEN);
}

void update_fft1_power_sum()
{
  int N = fft1_size;
  int first = fft1_first_bin.load(std::memory_order_relaxed);
  int last = fft1_last_bin.load(std::memory_order_relaxed);
  int R = wide_sum_pos.load(std::memory_order_relaxed);
  int rows = wide_sum_rows.load(std::memory_order_relaxed);
  int D = (R + fft1_sumsq_size - rows * N) & fft1_sumsq_mask;
  if (wide_sum_slice == last) wide_sum_slice = first;
  int start = wide_sum_slice;
  int S = start + wg.xpoints / 8;
  if (S > last) S = last;
  sum_fft1_power_rows(start, S);
  wide_sum_slice = S;
  const float* add = fft1_sumsq + R;
  const float* sub = fft1_sumsq + D;
  for (int b = first; b < start; b++) {
    float s = load_relaxed(wide_spectrum_sum + b) + load_relaxed(add + b) - load_relaxed(sub + b);
    store_relaxed(wide_spectrum_sum + b, s < 0 ? 0 : s);
  }
  for (int b = S + 1; b <= last; b++) {
    float s = load_relaxed(wide_spectrum_sum + b) + load_relaxed(add + b) - load_relaxed(sub + b);
    store_relaxed(wide_spectrum_sum + b, s < 1e-7f ? 1e-7f : s);
  }
  wide_sum_pos.store((R + N) & fft1_sumsq_mask, std::memory_order_relaxed);
}

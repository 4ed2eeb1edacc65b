// The second FFT stage: every fft2_new_points timf2 points (weak + strong
// part, after the blanker) one transform of fft2_size points into the fft2
// ring, done a bounded piece per call; each completed transform gets the
// spur cancellation, its power row and sums, a spur-search step and, every
// waterfall average, one line of the wide waterfall.
#include "rxchain/second_fft.h"

#include <immintrin.h>

#include <cmath>
#include <cstdlib>

#include "frame/mode_params.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "interference/sellim_weights.h"
#include "interference/spur_afc_state.h"
#include "interference/spur_cancellation.h"
#include "platform/cpu_features.h"
#include "rxchain/fft/fft2_mmx.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> fft2_state{-1};
int fft2_passes_done;
int fft2_group_span;
int fft2_quarter_span;
int fft2_twiddle_stride;
std::atomic<int> fft2_peak[2];
int hires_update_count;

namespace {

int channels() { return ui.rx_rf_channels == 2 ? 2 : 1; }
int newest() { return fft2_newest_no.load(std::memory_order_relaxed); }
float* float_slot() { return fft2 + int64_t(fft2_block) * newest(); }
int16_t* int16_slot() { return fft2_int16 + int64_t(fft2_block) * newest(); }
int per_bin() { return channels() == 2 ? 4 : 1; }
float* power_row() { return fft2_power + int64_t(fft2_size) * per_bin() * newest(); }

// Input point m of the transform, channel c: weak + strong.
void input_point(int m, int c, float* re, float* im)
{
  int R = channels();
  int e = (timf2_read_pos.load(std::memory_order_relaxed) + m * 4 * R) & timf2_mask;
  if (fft1back_float) {
    const float* p = timf2 + e;
    *re = p[2 * c] + p[2 * R + 2 * c];
    *im = p[2 * c + 1] + p[2 * R + 2 * c + 1];
  } else {
    const int16_t* p = timf2_int16 + e;
    *re = float(p[2 * c]) + float(p[2 * R + 2 * c]);
    *im = float(p[2 * c + 1]) + float(p[2 * R + 2 * c + 1]);
  }
  if (genparm.second_fft_window != 0 && fft2_window != nullptr) {
    *re *= fft2_window[m];
    *im *= fft2_window[m];
  }
}

// input_point for m = 0 .. N - 1 of every channel c into data[c], in one
// trip through timf2 with the invariants out of the loop.
void input_points(float* const* data)
{
  int N = fft2_size, R = channels();
  int first = timf2_read_pos.load(std::memory_order_relaxed), mask = timf2_mask;
  const float* w = genparm.second_fft_window != 0 ? fft2_window : nullptr;
  auto put = [&](int c, int m, float re, float im) {
    if (w != nullptr) {
      re *= w[m];
      im *= w[m];
    }
    data[c][2 * m] = re;
    data[c][2 * m + 1] = im;
  };
  for (int m = 0; m < N; m++) {
    int e = (first + m * 4 * R) & mask;
    for (int c = 0; c < R; c++) {
      if (fft1back_float) {
        const float* p = timf2 + e;
        put(c, m, p[2 * c] + p[2 * R + 2 * c], p[2 * c + 1] + p[2 * R + 2 * c + 1]);
      } else {
        const int16_t* p = timf2_int16 + e;
        put(c, m, float(p[2 * c]) + float(p[2 * R + 2 * c]),
            float(p[2 * c + 1]) + float(p[2 * R + 2 * c + 1]));
      }
    }
  }
}

// input_points of two channels of float timf2 on SSE2 registers: weak +
// strong of both channels in one add, times the window, the same sums and
// products as the plain loop.
void input_points_twin_sse2(float* const* data)
{
  int N = fft2_size;
  int first = timf2_read_pos.load(std::memory_order_relaxed), mask = timf2_mask;
  const float* w = genparm.second_fft_window != 0 ? fft2_window : nullptr;
  float* a = data[0];
  float* b = data[1];
  for (int m = 0; m < N; m++) {
    const float* p = timf2 + ((first + 8 * m) & mask);
    __m128 v = _mm_add_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4));  // (re1, im1, re2, im2)
    if (w != nullptr) v = _mm_mul_ps(v, _mm_set1_ps(w[m]));
    _mm_storel_pi(reinterpret_cast<__m64*>(a + 2 * m), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b + 2 * m), v);
  }
}

// The same for one channel: weak + strong in the low half of a register.
void input_points_one_sse2(float* const* data)
{
  int N = fft2_size;
  int first = timf2_read_pos.load(std::memory_order_relaxed), mask = timf2_mask;
  const float* w = genparm.second_fft_window != 0 ? fft2_window : nullptr;
  float* a = data[0];
  for (int m = 0; m < N; m++) {
    __m128 p = _mm_loadu_ps(timf2 + ((first + 4 * m) & mask));  // weak re, im, strong re, im
    __m128 v = _mm_add_ps(p, _mm_movehl_ps(p, p));
    if (w != nullptr) v = _mm_mul_ps(v, _mm_set1_ps(w[m]));
    _mm_storel_pi(reinterpret_cast<__m64*>(a + 2 * m), v);
  }
}

void radix2_whole_transform()
{
  int N = fft2_size;
  float* slot = float_slot();
  bool sse2 = fft1back_float && sse2_present;
  if (channels() == 1) {
    float* data[1] = {slot};
    (sse2 ? input_points_one_sse2 : input_points)(data);
    fft_radix2_dif_perm32(N, fft2_n, slot, fft2_table, fft2_permute, fft2_yield);
    return;
  }
  // Two channels: both transformed in the power row (room for 4 N floats;
  // the powers come only after), then gathered into the slot through the
  // permutation, which is the bit reversal, its own inverse: the bins land
  // where exchanging them in place and interleaving would put them, with
  // one trip through the data instead of three.
  float* row = power_row();
  float* data[2] = {row + 2 * N, row};
  (sse2 ? input_points_twin_sse2 : input_points)(data);
  for (float* d : data) fft_radix2_dif_passes(N, fft2_n, d, fft2_table, fft2_yield);
  if (fft2_yield) yield_cpu();
  fft_gather_twin(fft2_n, data[0], data[1], fft2_permute, slot);
}

// The radix-4 first pass on the conjugated, windowed input points.
void radix4_first_pass()
{
  int N = fft2_size, R = channels(), F = 2 * R;
  float* slot = float_slot();
  for (int i = 0; i < N; i += 4) {
    for (int c = 0; c < R; c++) {
      float r[4], m[4];
      for (int k = 0; k < 4; k++) {
        input_point(fft2_permute[i + k], c, &r[k], &m[k]);
        m[k] = -m[k];
      }
      radix4_first_butterfly(r, m, slot + F * i + 2 * c, F);
    }
  }
}

void start_passes()
{
  int R = channels();
  fft2_passes_done = 2;
  fft2_group_span = 32 * R;
  fft2_quarter_span = 8 * R;
  fft2_twiddle_stride = fft2_size / 16;
}

// Middle passes up to fft2_passes_per_step bits; true when n - 2 are done.
template <typename Pass>
bool middle_passes(Pass pass)
{
  int target = fft2_passes_done + fft2_passes_per_step;
  bool last = target >= fft2_n - 2;
  if (last) target = fft2_n - 2;
  while (fft2_passes_done < target) {
    pass();
    fft2_passes_done += 2;
  }
  return last;
}

void float_middle_pass()
{
  int F = 2 * channels();
  fft_radix4_dit_pass(fft2_size, F, float_slot(), fft2_quarter_span / F, fft2_twiddle_stride, fft2_table);
  fft2_quarter_span *= 4;
  fft2_group_span *= 4;
  fft2_twiddle_stride /= 4;
}

// The final pass: Y[k] in natural order (halves not exchanged).
void float_final_pass()
{
  int N = fft2_size, F = 2 * channels();
  float* x = float_slot();
  if (fft2_n & 1) {
    int h = N / 2;
    for (int i = 0; i < h; i++) {
      float s = fft2_table[2 * i], c = fft2_table[2 * i + 1];
      for (int e = 0; e < F; e += 2) {
        float* a = x + F * i + e;
        float* b = x + F * (i + h) + e;
        float wr = b[0] * c + b[1] * s, wi = b[1] * c - b[0] * s;
        float ar = a[0], ai = a[1];
        a[0] = ar + wr;
        a[1] = -(ai + wi);
        b[0] = ar - wr;
        b[1] = -(ai - wi);
      }
    }
  } else {
    fft_radix4_dit_pass(N, F, x, N / 4, 1, fft2_table);
    for (int i = 1; i < F * N; i += 2) x[i] = -x[i];
  }
}

fft2_mmx_state mmx_state()
{
  fft2_mmx_state s;
  s.timf2 = timf2_int16;
  s.timf2_read_pos = timf2_read_pos.load(std::memory_order_relaxed);
  s.timf2_mask = timf2_mask;
  s.fft2_size = fft2_size;
  s.fft2_n = fft2_n;
  s.slot = int16_slot();
  s.fft2_permute = fft2_permute;
  s.fft2_window16 = fft2_window16;
  s.fft2_twiddles16 = fft2_twiddles16;
  s.fft2_quarter_span = fft2_quarter_span;
  s.fft2_group_span = fft2_group_span;
  s.fft2_twiddle_stride = fft2_twiddle_stride;
  s.permute_plain = fft2_permute_plain;
  return s;
}

void keep_spans(const fft2_mmx_state& s)
{
  fft2_quarter_span = s.fft2_quarter_span;
  fft2_group_span = s.fft2_group_span;
  fft2_twiddle_stride = s.fft2_twiddle_stride;
}

// The 16-bit kernels: MMX, or the same on SSE2 registers when the
// processor has them.
using kernel16 = void (*)(fft2_mmx_state*);

void mmx_first_pass()
{
  fft2_mmx_state s = mmx_state();
  bool window = genparm.second_fft_window != 0;
  kernel16 k;
  if (channels() == 2)
    k = sse2_present ? (window ? fft2_sse2_twin_first_window : fft2_sse2_twin_first)
                     : (window ? fft2_mmx_twin_first_window : fft2_mmx_twin_first);
  else
    k = window ? fft2_mmx_first_window : fft2_mmx_first;
  k(&s);
}

void mmx_middle_pass()
{
  static const kernel16 kernels[2][2][3] = {
      {{fft2_mmx_pass, fft2_mmx_pass_half, fft2_mmx_pass_quarter},
       {fft2_mmx_twin_pass, fft2_mmx_twin_pass_half, fft2_mmx_twin_pass_quarter}},
      {{fft2_sse2_pass, fft2_sse2_pass_half, fft2_sse2_pass_quarter},
       {fft2_sse2_twin_pass, fft2_sse2_twin_pass_half, fft2_sse2_twin_pass_quarter}}};
  fft2_mmx_state s = mmx_state();
  int d = fft2_passes_done, a = fft2_att_passes;
  int scaling = d < a ? 0 : (d == a ? 1 : 2);
  kernels[sse2_present ? 1 : 0][channels() == 2 ? 1 : 0][scaling](&s);
  keep_spans(s);
}

void mmx_last_pass()
{
  fft2_mmx_state s = mmx_state();
  if (channels() == 2)
    (sse2_present ? fft2_sse2_twin_last : fft2_mmx_twin_last)(&s);
  else
    (sse2_present ? fft2_sse2_last : fft2_mmx_last)(&s);
}

// The one-channel power row bin by bin, then the sum.
template <typename T>
void one_channel_plain(const T* x, int N, float* row, float* sum, bool first)
{
  for (int b = 0; b < N; b++) {
    float r1 = float(x[2 * b]), i1 = float(x[2 * b + 1]);
    row[b] = r1 * r1 + i1 * i1;
  }
  for (int i = 0; i < N; i++) sum[i] = first ? row[i] : sum[i] + row[i];
}

// The same in one loop, with nothing re-read per bin.
template <typename T>
void one_channel(const T* __restrict x, int N, float* __restrict row, float* __restrict sum, bool first)
{
  if (first) {
    for (int b = 0; b < N; b++) {
      float r = float(x[2 * b]), i = float(x[2 * b + 1]);
      sum[b] = row[b] = r * r + i * i;
    }
  } else {
    for (int b = 0; b < N; b++) {
      float r = float(x[2 * b]), i = float(x[2 * b + 1]);
      float p = r * r + i * i;
      row[b] = p;
      sum[b] += p;
    }
  }
}

}  // namespace

void one_channel_powers_plain(const float* x, int N, float* row, float* sum, bool first)
{
  one_channel_plain(x, N, row, sum, first);
}
void one_channel_powers_plain(const int16_t* x, int N, float* row, float* sum, bool first)
{
  one_channel_plain(x, N, row, sum, first);
}
void one_channel_powers(const float* x, int N, float* row, float* sum, bool first)
{
  one_channel(x, N, row, sum, first);
}
void one_channel_powers(const int16_t* x, int N, float* row, float* sum, bool first)
{
  one_channel(x, N, row, sum, first);
}

namespace {

// The SSE2 power rows: point(b) gives bin b as (r1, i1, r2, i2).
template <typename F>
void twin_powers_sse2(F point, int N, float* row, float* sum, bool first)
{
  // The row goes to a ring far larger than the caches: written past them
  // when it is aligned for that, fenced before the transform is published.
  if ((reinterpret_cast<uintptr_t>(row) & 15) == 0) {
    for (int b = 0; b < N; b++) {
      __m128 out = twin_bin_powers(point(b));
      _mm_stream_ps(row + 4 * b, out);
      _mm_storeu_ps(sum + 4 * b, first ? out : _mm_add_ps(_mm_loadu_ps(sum + 4 * b), out));
    }
    _mm_sfence();
    return;
  }
  for (int b = 0; b < N; b++) {
    __m128 out = twin_bin_powers(point(b));
    _mm_storeu_ps(row + 4 * b, out);
    _mm_storeu_ps(sum + 4 * b, first ? out : _mm_add_ps(_mm_loadu_ps(sum + 4 * b), out));
  }
}

// The 16-bit power rows two bins per AVX2 register; a row off the 16-byte
// grid takes the SSE2 form, as do a first bin that brings the row onto the
// 32-byte grid and a bin left over.
TVK_AVX2 void twin_powers16_avx2(const int16_t* x, int N, float* row, float* sum, bool first)
{
  if ((reinterpret_cast<uintptr_t>(row) & 15) != 0 || N < 3) {
    twin_powers16(x, N, row, sum, first);
    return;
  }
  int b = 0;
  if ((reinterpret_cast<uintptr_t>(row) & 31) != 0) {
    twin_powers16(x, 1, row, sum, first);
    b = 1;
  }
  for (; b + 2 <= N; b += 2) {
    __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 4 * b));
    __m256 out = twin_bin_powers_avx2(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v16)));
    _mm256_stream_ps(row + 4 * b, out);
    _mm256_storeu_ps(sum + 4 * b, first ? out : _mm256_add_ps(_mm256_loadu_ps(sum + 4 * b), out));
  }
  _mm_sfence();
  if (b < N) twin_powers16(x + 4 * b, N - b, row + 4 * b, sum + 4 * b, first);
}

}  // namespace

void twin_powers16_fastest(const int16_t* x, int N, float* row, float* sum, bool first)
{
  if (avx2_present)
    twin_powers16_avx2(x, N, row, sum, first);
  else if (sse2_present)
    twin_powers16(x, N, row, sum, first);
  else
    twin_powers16_plain(x, N, row, sum, first);
}

void twin_powers16(const int16_t* x, int N, float* row, float* sum, bool first)
{
  twin_powers_sse2(
      [x](int b) {
        __m128i v16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + 4 * b));
        return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16));
      },
      N, row, sum, first);
}

void twin_powers_float(const float* x, int N, float* row, float* sum, bool first)
{
  twin_powers_sse2([x](int b) { return _mm_loadu_ps(x + 4 * b); }, N, row, sum, first);
}

void twin_powers_float_plain(const float* x, int N, float* row, float* sum, bool first)
{
  for (int b = 0; b < N; b++) {
    const float* p = x + 4 * b;
    float r1 = p[0], i1 = p[1], r2 = p[2], i2 = p[3];
    float* o = row + 4 * b;
    o[0] = r1 * r1 + i1 * i1;
    o[1] = r2 * r2 + i2 * i2;
    o[2] = i1 * r2 - r1 * i2;
    o[3] = r1 * r2 + i1 * i2;
  }
  for (int i = 0; i < 4 * N; i++) sum[i] = first ? row[i] : sum[i] + row[i];
}

void twin_powers16_plain(const int16_t* x, int N, float* row, float* sum, bool first)
{
  for (int b = 0; b < N; b++) {
    const int16_t* p = x + 4 * b;
    float r1 = float(p[0]), i1 = float(p[1]), r2 = float(p[2]), i2 = float(p[3]);
    float* o = row + 4 * b;
    o[0] = r1 * r1 + i1 * i1;
    o[1] = r2 * r2 + i2 * i2;
    o[2] = i1 * r2 - r1 * i2;
    o[3] = r1 * r2 + i1 * i2;
    for (int k = 0; k < 4; k++) sum[4 * b + k] = first ? o[k] : sum[4 * b + k] + o[k];
  }
}

namespace {

float bin_power(const float* p) { return channels() == 1 ? p[0] : combined_power(p[0], p[1], p[2], p[3]); }

void spur_search_step(const float* row)
{
  int c = spur_search_count, L = spur_fit_length, P = per_bin();
  int first = spur_search_first_bin, last = spur_search_last_bin;
  if (last >= fft2_size) last = fft2_size - 1;
  if (c > 3 * L) {
    spur_search_count = 0;
    if (first > last) return;
    for (int b = first; b <= last; b++) {
      float sum[4];
      for (int k = 0; k < P; k++) sum[k] = spur_search_acc[P * b + k] + row[P * b + k];
      spur_search_avg[b] = bin_power(sum);
      if (P == 4)
        for (int k = 0; k < 4; k++) spur_search_acc[4 * b + k] = sum[k];
    }
    find_spur_candidates();
    return;
  }
  for (int i = P * first; i <= P * last + P - 1; i++)
    spur_search_acc[i] = c == 0 ? row[i] : spur_search_acc[i] + row[i];
  spur_search_count = c + 1;
}

void completion(bool int16_data)
{
  int N = fft2_size, P = per_bin();
  if (no_of_spurs.load(std::memory_order_relaxed) > 0) {
    spur_transform_no = newest();
    cancel_spurs();
  }
  if (int16_data && show_margins.load(std::memory_order_relaxed)) {
    const int16_t* x = int16_slot();
    for (int c = 0; c < channels(); c++) {
      int peak = fft2_peak[c].load(std::memory_order_relaxed);
      for (int b = 0; b < N; b++)
        for (int k = 0; k < 2; k++) peak = std::max(peak, std::abs(int(x[rf_floats * b + 2 * c + k])));
      fft2_peak[c].store(peak, std::memory_order_relaxed);
    }
  }
  float* row = power_row();
  if (int16_data && P == 4) {
    twin_powers16_fastest(int16_slot(), N, row, fft2_power_sum, waterfall_count == 0);
  } else if (P == 4) {
    (sse2_present ? twin_powers_float : twin_powers_float_plain)(float_slot(), N, row, fft2_power_sum,
                                                               waterfall_count == 0);
  } else if (int16_data) {
    one_channel_powers(int16_slot(), N, row, fft2_power_sum, waterfall_count == 0);
  } else {
    one_channel_powers(float_slot(), N, row, fft2_power_sum, waterfall_count == 0);
  }
  waterfall_count++;
  if (genparm.max_no_of_spurs_to_cancel >= 1 && spur_search_acc != nullptr) spur_search_step(row);
  fft2_state.store(waterfall_count >= wg.waterfall_avgnum ? 1001 : -2, std::memory_order_relaxed);
}

float fft2_level(int b, float e)
{
  int s = int(e);
  if (s < 0) s = 0;
  if (s > fft1_size - 1) s = fft1_size - 1;
  return waterfall_level(load_relaxed(wide_spectrum_scale + s) * bin_power(fft2_power_sum + per_bin() * b));
}

void fft2_waterfall_line()
{
  int N = fft2_size;
  int width = wide_pixels.load(std::memory_order_relaxed);
  if (waterfall_memory == nullptr || width <= 0) return;
  auto* line = static_cast<int16_t*>(waterfall_memory) + waterfall_line_pos.load(std::memory_order_relaxed);
  float a = wg.xpoints_per_pixel >= 1 ? float(wg.xpoints_per_pixel)
                                      : 1.0f / float(wg.pixels_per_xpoint > 0 ? wg.pixels_per_xpoint : 1);
  float e = a / 2 + float(wg.first_xpoint);
  int F = fft2_first_bin;
  int k = fft2_bins_per_pixel, Z = fft2_pixels_per_bin;
  float level = -32767.0f;
  if (k == 1 || Z == 1) {
    for (int i = 0; i < width; i++, e += a) {
      if (F + i < N) level = fft2_level(F + i, e);
      store_relaxed(line + i, waterfall_point(level));
    }
  } else if (k > 1) {
    for (int i = 0; i < width; i++, e += a) {
      int b0 = F + i * k;
      if (b0 < N) {
        float best = 0;
        int s = std::min(std::max(int(e), 0), fft1_size - 1);
        for (int b = b0; b < b0 + k && b < N; b++)
          best = std::max(best, bin_power(fft2_power_sum + per_bin() * b));
        level = waterfall_level(load_relaxed(wide_spectrum_scale + s) * best);
      }
      store_relaxed(line + i, waterfall_point(level));
    }
  } else if (Z > 1) {
    int i = 0;
    float previous = fft2_level(F, e);
    store_relaxed(line + i++, waterfall_point(previous));
    int b = F + 1;
    while (i < width && b < N) {
      e += a;
      float target = fft2_level(b, e);
      float step = (target - previous) / float(Z);
      float v = previous;
      for (int q = 0; q < Z && i < width; q++) {
        v = q == Z - 1 ? target : v + step;
        store_relaxed(line + i++, waterfall_point(v));
      }
      previous = target;
      b++;
    }
    // Out of bins before the line is full: the last level repeats.
    for (; i < width; i++) store_relaxed(line + i, waterfall_point(previous));
  }
}

void finish()
{
  int no = newest();
  hires_update_count++;
  int every = hg_get(hg.spek_avgnum) / 4;
  if (hires_update_count >= every || float(hires_update_count) * fft2_transform_time > 0.1f) {
    hires_update_count = 0;
    screen_request[redraw_hires_spectrum].fetch_add(1, std::memory_order_relaxed);
    post_semaphore(SEM_SCREEN);
  }
  timf2_read_pos.store((timf2_read_pos.load(std::memory_order_relaxed) + timf2_step) & timf2_mask,
                       std::memory_order_release);
  if (genparm.enable_afc_spur_decode != 0 && afc_peak_power != nullptr && afc_avg_count != nullptr) {
    int channels_in_use = std::min(genparm.first_mixer_no_of_channels, max_mix1_channels);
    for (int c = 0; c < channels_in_use; c++) {
      // The AFC in Wdsp writes the same cells.
      store_relaxed(afc_peak_power + c * fft2_stored + no, -1);
      std::atomic_ref<int16_t>(afc_avg_count[c * fft2_stored + no]).store(-1, std::memory_order_relaxed);
    }
  }
  int next = (no + 1) & fft2_no_mask;
  // Release: the network sender reads the transform, its spurs cancelled, up to here.
  fft2_write_pos.store(fft2_block * next, std::memory_order_release);
  fft2_last_no = (fft2_last_no + 1) & fft2_no_mask;
  if (finest_stored > 0)
    afc_transform_index.fetch_add(1, std::memory_order_relaxed);
  int v = fft2_valid_count.load(std::memory_order_relaxed);
  if (v != fft2_no_mask) fft2_valid_count.store(v + 1, std::memory_order_relaxed);
  fft2_state.store(-1, std::memory_order_relaxed);
  fft2_newest_no.store(next, std::memory_order_release);
}

}  // namespace

void fft2_step()
{
  switch (fft2_state.load(std::memory_order_relaxed)) {
    case -1: return;
    case 0: {
      int r = fft2_version_no;
      if (r == 15) {
        radix2_whole_transform();
        fft2_state.store(104, std::memory_order_relaxed);
        return;
      }
      start_passes();
      if (r == 17 || r == 12) {
        mmx_first_pass();
        fft2_state.store(20, std::memory_order_relaxed);
      } else {
        radix4_first_pass();
        fft2_state.store(10, std::memory_order_relaxed);
      }
      return;
    }
    case 10:
      if (middle_passes(float_middle_pass)) fft2_state.store(11, std::memory_order_relaxed);
      return;
    case 11:
      float_final_pass();
      fft2_state.store(104, std::memory_order_relaxed);
      return;
    case 20:
      if (middle_passes(mmx_middle_pass)) fft2_state.store(21, std::memory_order_relaxed);
      return;
    case 21:
      mmx_last_pass();
      completion(true);
      break;
    case 104: completion(false); break;
    case 1001:
      fft2_waterfall_line();
      advance_wide_waterfall();
      sellim_weights_fft2();
      finish();
      return;
    default: finish(); return;
  }
  // After a completion: a line is due (1001, made by the next call), or
  // the transform is finished now.
  if (fft2_state.load(std::memory_order_relaxed) != 1001) finish();
}

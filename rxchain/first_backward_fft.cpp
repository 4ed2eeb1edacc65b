// The first backward FFT: each published fft1 transform back to the time
// domain into timf2, split by the limiter's weights into a weak part (noise
// bins) and a strong part, both transformed side by side. Float precision,
// or 16-bit integers with saturating passes.
#include "rxchain/first_backward_fft.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/mode_params.h"
#include "frame/services.h"
#include "frame/userint.h"
#include "interference/blanker_state.h"
#include "platform/cpu_features.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/group_order.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> timf2_weak_count;
std::atomic<int> fft1back_margins[4];

namespace {

int streams() { return 2 * (ui.rx_rf_channels == 2 ? 2 : 1); }  // complex streams per point

bool yielding() { return wdsp_yield.load(std::memory_order_relaxed) != 0; }

}  // namespace

int16_t saturate16(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

int16_t round_to_int16(float v)
{
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return int16_t(std::nearbyint(v));
}

int16_t truncate_to_int16(float v)
{
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return int16_t(v);
}

// ---- splits ---------------------------------------------------------------------
// Bins of x (2 R floats each) into the split (4 R floats each): weak bins
// (weight 0) into the first half, the others into the second; bins
// outside first..last zero. Returns the weak bins.
int split_bins_float(const float* x, const float* weight, int N, int first, int last, int R, float* split)
{
  int F = 4 * R, weak = 0;
  for (int b = 0; b < N; b++) {
    float* e = split + F * b;
    for (int k = 0; k < F; k++) e[k] = 0;
    if (b < first || b > last) continue;
    float w = load_relaxed(weight + b);
    float* half = w == 0 ? e : e + 2 * R;
    if (w == 0) weak++;
    for (int k = 0; k < 2 * R; k++) half[k] = x[2 * R * b + k];
  }
  return weak;
}

// The same with the weight picking the half by mask, without branches on
// the weights, which follow the signal.
int split_bins_float_sse2(const float* x, const float* weight, int N, int first, int last, int R,
                          float* split)
{
  const __m128 zero = _mm_setzero_ps();
  auto store = [&](float* e, __m128 v) {
    if (R == 2)
      _mm_storeu_ps(e, v);
    else
      _mm_storel_pi(reinterpret_cast<__m64*>(e), v);
  };
  int F = 4 * R, half = 2 * R;
  int lo = first < 0 ? 0 : first, hi = last > N - 1 ? N - 1 : last;
  for (int b = 0; b < N && b < lo; b++) store(split + F * b, zero), store(split + F * b + half, zero);
  for (int b = hi + 1 < lo ? lo : hi + 1; b < N; b++)
    store(split + F * b, zero), store(split + F * b + half, zero);
  int weak = 0, b = lo;
  // One channel: two bins per register, each split point written whole.
  for (; R == 1 && b + 1 <= hi; b += 2) {
    float w0 = load_relaxed(weight + b), w1 = load_relaxed(weight + b + 1);
    __m128 is_weak = _mm_cmpeq_ps(_mm_setr_ps(w0, w0, w1, w1), zero);
    int m = _mm_movemask_ps(is_weak);
    weak += (m & 1) + ((m >> 2) & 1);  // lanes 0 and 2: one of each bin
    __m128 v = _mm_loadu_ps(x + 2 * b);
    __m128d weak_v = _mm_castps_pd(_mm_and_ps(is_weak, v)), strong_v = _mm_castps_pd(_mm_andnot_ps(is_weak, v));
    _mm_storeu_pd(reinterpret_cast<double*>(split + 4 * b), _mm_unpacklo_pd(weak_v, strong_v));
    _mm_storeu_pd(reinterpret_cast<double*>(split + 4 * b + 4), _mm_unpackhi_pd(weak_v, strong_v));
  }
  for (; b <= hi; b++) {
    float w = load_relaxed(weight + b);
    weak += w == 0;
    __m128 is_weak = _mm_cmpeq_ps(_mm_set1_ps(w), zero);
    __m128 v = R == 2 ? _mm_loadu_ps(x + 4 * b)
                      : _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + 2 * b)));
    store(split + F * b, _mm_and_ps(is_weak, v));
    store(split + F * b + half, _mm_andnot_ps(is_weak, v));
  }
  return weak;
}

void split_fft1_bins_float()
{
  int N = fft1_size, R = streams() / 2;
  const float* x = fft1 + fft1_read_pos.load(std::memory_order_relaxed);
  int first = fft1_first_bin.load(std::memory_order_relaxed);
  int last = fft1_last_bin.load(std::memory_order_relaxed);
  int weak = (sse2_present ? split_bins_float_sse2 : split_bins_float)(x, sellim_weight, N, first, last, R,
                                                                       timf2_split);
  timf2_weak_count.store(weak, std::memory_order_relaxed);
}

// Bins of x (2 R floats each) into the split (4 R int16 each): weak
// bins (weight 0) into the first half, the others weighted into the
// second; bins outside first..last zero. Returns the weak bins.
int split_bins_int16(const float* x, const float* weight, int N, int first, int last, int R, int16_t* split)
{
  int F = 4 * R, weak = 0;
  for (int b = 0; b < N; b++) {
    int16_t* e = split + F * b;
    for (int k = 0; k < F; k++) e[k] = 0;
    if (b < first || b > last) continue;
    // One load: the test and the product see the same weight.
    float w = load_relaxed(weight + b);
    if (w == 0) {
      weak++;
      for (int k = 0; k < 2 * R; k++) e[k] = round_to_int16(x[2 * R * b + k]);
    } else if (w > 0) {
      for (int k = 0; k < 2 * R; k++) e[2 * R + k] = round_to_int16(w * x[2 * R * b + k]);
    } else {
      for (int k = 0; k < 2 * R; k++) e[2 * R + k] = round_to_int16(x[2 * R * b + k]);
    }
  }
  return weak;
}

namespace {

// round_to_int16 of four floats, as int32: NaN to 0, the range clamped,
// then the conversion rounds to nearest with ties to even.
inline __m128i round4_to_int16(__m128 v)
{
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
  v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  return _mm_cvtps_epi32(v);
}

}  // namespace

namespace {

inline void store_split_bin(int16_t* split, int R, int b, __m128i v)
{
  if (R == 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(split + 8 * b), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(split + 4 * b), v);
}

// The bins outside lo..hi zero.
void zero_split_outside(int16_t* split, int R, int N, int lo, int hi)
{
  const __m128i zero = _mm_setzero_si128();
  for (int b = 0; b < N && b < lo; b++) store_split_bin(split, R, b, zero);
  for (int b = hi + 1 < lo ? lo : hi + 1; b < N; b++) store_split_bin(split, R, b, zero);
}

// Bin b of split_bins_int16_sse2 (R channels): its split point; a weak
// bin counted in weak.
inline __m128i split_bin_sse2(const float* x, const float* weight, int b, int R, int& weak)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128 fzero = _mm_setzero_ps();
  // Without branches on the weights, which follow the signal: both
  // halves are formed and the weight picks one.
  float w = load_relaxed(weight + b);
  __m128 wv = _mm_set1_ps(w);
  __m128 is_weak = _mm_cmpeq_ps(wv, fzero), weighted = _mm_cmpgt_ps(wv, fzero);
  weak += w == 0;
  __m128 v = R == 2 ? _mm_loadu_ps(x + 4 * b)
                    : _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + 2 * b)));
  // w x when w > 0, else x
  v = _mm_or_ps(_mm_and_ps(weighted, _mm_mul_ps(v, wv)), _mm_andnot_ps(weighted, v));
  __m128i r = round4_to_int16(v);
  __m128i weak_half = _mm_packs_epi32(r, zero);
  // The rounded values into the strong half: lanes 4-7, or 2-3.
  __m128i strong_half = R == 2 ? _mm_packs_epi32(zero, r) : _mm_slli_si128(weak_half, 4);
  __m128i pick = _mm_castps_si128(is_weak);
  return _mm_or_si128(_mm_and_si128(pick, weak_half), _mm_andnot_si128(pick, strong_half));
}

// The bins lo..hi of split_bins_int16_sse2; returns the weak ones.
int split_range_sse2(const float* x, const float* weight, int lo, int hi, int R, int16_t* split)
{
  int weak = 0;
  for (int b = lo; b <= hi; b++) store_split_bin(split, R, b, split_bin_sse2(x, weight, b, R, weak));
  return weak;
}

}  // namespace

int split_bins_int16_sse2(const float* x, const float* weight, int N, int first, int last, int R,
                          int16_t* split)
{
  int lo = first < 0 ? 0 : first, hi = last > N - 1 ? N - 1 : last;
  zero_split_outside(split, R, N, lo, hi);
  return split_range_sse2(x, weight, lo, hi, R, split);
}

// Bins b and b + 1 of split_bins_int16_sse2 for two channels in one AVX2
// register, b in the low half: the same lane operations in each 128-bit
// half (packs works per half), so the same split points bit for bit.
TVK_AVX2 inline __m256i split_two_bins_avx2(const float* x, const float* weight, int b, int& weak)
{
  const __m256i zero8 = _mm256_setzero_si256();
  const __m256 fzero = _mm256_setzero_ps();
  float w0 = load_relaxed(weight + b), w1 = load_relaxed(weight + b + 1);
  __m256 wv = _mm256_set_m128(_mm_set1_ps(w1), _mm_set1_ps(w0));
  __m256 is_weak = _mm256_cmp_ps(wv, fzero, _CMP_EQ_OQ), weighted = _mm256_cmp_ps(wv, fzero, _CMP_GT_OS);
  int m = _mm256_movemask_ps(is_weak);
  weak += (m & 1) + ((m >> 4) & 1);  // lanes 0 and 4: one of each bin
  __m256 v = _mm256_loadu_ps(x + 4 * b);
  v = _mm256_or_ps(_mm256_and_ps(weighted, _mm256_mul_ps(v, wv)), _mm256_andnot_ps(weighted, v));
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
  __m256i r = _mm256_cvtps_epi32(v);
  __m256i weak_half = _mm256_packs_epi32(r, zero8), strong_half = _mm256_packs_epi32(zero8, r);
  __m256i pick = _mm256_castps_si256(is_weak);
  return _mm256_or_si256(_mm256_and_si256(pick, weak_half), _mm256_andnot_si256(pick, strong_half));
}

// split_bins_int16_sse2 of two channels, two bins per AVX2 register.
TVK_AVX2 static int split_bins_int16_2ch_avx2(const float* x, const float* weight, int N, int first, int last,
                                       int16_t* split)
{
  int lo = first < 0 ? 0 : first, hi = last > N - 1 ? N - 1 : last;
  zero_split_outside(split, 2, N, lo, hi);
  int weak = 0;
  int b = lo;
  for (; b + 1 <= hi; b += 2) {
    // fft1 comes from another core: its lines asked for 4 kB ahead.
    if ((b & 3) == 0) __builtin_prefetch(x + 4 * b + 1024);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(split + 8 * b), split_two_bins_avx2(x, weight, b, weak));
  }
  if (b <= hi) weak += split_range_sse2(x, weight, b, hi, 2, split);
  return weak;
}

int split_bins_int16_avx2(const float* x, const float* weight, int N, int first, int last, int R,
                          int16_t* split)
{
  if (R != 2) return split_bins_int16_sse2(x, weight, N, first, last, R, split);
  return split_bins_int16_2ch_avx2(x, weight, N, first, last, split);
}

// The two-channel split with bin b written to point place[b] of out, where
// the first pass reads it when place is its table, a plain bit reversal:
// the pass then reads out in order and works in place, rather than reading
// the split through the table. Bins c and c + 1 (c even) of the four
// quarters fill the two lines at place[c] and place[c] + N / 2: bin
// c + k N / 4 goes to place[c] + bitrev(k) of two bits, so each line is
// written whole at once, in two stores.
TVK_AVX2 int split_bins_int16_2ch_placed_avx2(const float* x, const float* weight, int N, int first, int last,
                                              const uint16_t* place, int16_t* out)
{
  int lo = first < 0 ? 0 : first, hi = last > N - 1 ? N - 1 : last;
  int Q = N / 4, weak = 0;
  auto put = [out, place](int b, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * place[b]), v);
  };
  for (int c = 0; c < Q; c += 2) {
    bool whole = c >= lo && 3 * Q + c + 1 <= hi;
    if (!whole) {
      for (int k = 0; k < 4; k++)
        for (int e = k * Q + c; e < k * Q + c + 2; e++)
          put(e, e >= lo && e <= hi ? split_bin_sse2(x, weight, e, 2, weak) : _mm_setzero_si128());
      continue;
    }
    if ((c & 3) == 0)
      // Four streams of fft1, each asked for 4 kB ahead.
      for (int k = 0; k < 4; k++) __builtin_prefetch(x + 4 * (k * Q + c) + 1024);
    __m256i v0 = split_two_bins_avx2(x, weight, c, weak);
    __m256i v1 = split_two_bins_avx2(x, weight, Q + c, weak);
    __m256i v2 = split_two_bins_avx2(x, weight, 2 * Q + c, weak);
    __m256i v3 = split_two_bins_avx2(x, weight, 3 * Q + c, weak);
    auto* p0 = reinterpret_cast<__m256i*>(out + 8 * place[c]);
    auto* p1 = reinterpret_cast<__m256i*>(out + 8 * (place[c] + N / 2));
    _mm256_storeu_si256(p0, _mm256_permute2x128_si256(v0, v2, 0x20));
    _mm256_storeu_si256(p0 + 1, _mm256_permute2x128_si256(v1, v3, 0x20));
    _mm256_storeu_si256(p1, _mm256_permute2x128_si256(v0, v2, 0x31));
    _mm256_storeu_si256(p1 + 1, _mm256_permute2x128_si256(v1, v3, 0x31));
  }
  return weak;
}

// With in_work the two-channel split goes into fft1back_work16 in the
// order the first pass reads it (split_bins_int16_2ch_placed_avx2).
static void split_int16(int R, bool in_work)
{
  int N = fft1_size, F = 4 * R;
  auto* split = in_work ? fft1back_work16 : reinterpret_cast<int16_t*>(timf2_split);
  const float* x = fft1 + fft1_read_pos.load(std::memory_order_relaxed);
  int first = fft1_first_bin.load(std::memory_order_relaxed);
  int last = fft1_last_bin.load(std::memory_order_relaxed);
  auto form = avx2_present ? split_bins_int16_avx2 : sse2_present ? split_bins_int16_sse2 : split_bins_int16;
  int weak = in_work ? split_bins_int16_2ch_placed_avx2(x, sellim_weight, N, first, last, fft1back_permute, split)
                     : form(x, sellim_weight, N, first, last, R, split);
  if (show_margins.load(std::memory_order_relaxed)) {
    // Weak ch1, strong ch1, weak ch2, strong ch2.
    int peak[4] = {0, 0, 0, 0};
    for (int b = 0; b < N; b++) {
      const int16_t* e = split + F * b;
      for (int part = 0; part < 2; part++)
        for (int c = 0; c < R; c++)
          for (int k = 0; k < 2; k++) {
            int v = std::abs(int(e[2 * R * part + 2 * c + k]));
            int& p = peak[2 * c + part];
            if (v > p) p = v;
          }
    }
    for (int i = 0; i < 4; i++)
      if (peak[i] > fft1back_margins[i].load(std::memory_order_relaxed))
        fft1back_margins[i].store(peak[i], std::memory_order_relaxed);
  }
  fft1_read_pos.store((fft1_read_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask,
                      std::memory_order_release);
  timf2_weak_count.store(weak, std::memory_order_relaxed);
}

void split_fft1_bins_int16_1ch() { split_int16(1, false); }
void split_fft1_bins_int16_2ch() { split_int16(2, false); }

// ---- float passes ------------------------------------------------------------------
// The float passes' first radix-4 pass: each group of 4 points through the
// permutation from the split into work.
void float_first_pass(int F, float* work)
{
  int N = fft1_size, S = F / 2;
  bool int_input = fft1back_float == 0;
  auto in = [&](int point, int k) -> float {
    return int_input ? float(reinterpret_cast<const int16_t*>(timf2_split)[F * point + k])
                     : timf2_split[F * point + k];
  };
  for (int i = 0; i < N; i += 4) {
    int p0 = fft1back_permute[i], p1 = fft1back_permute[i + 1], p2 = fft1back_permute[i + 2],
        p3 = fft1back_permute[i + 3];
    for (int s = 0; s < S; s++) {
      const float r[4] = {in(p0, 2 * s), in(p1, 2 * s), in(p2, 2 * s), in(p3, 2 * s)};
      const float m[4] = {in(p0, 2 * s + 1), in(p1, 2 * s + 1), in(p2, 2 * s + 1), in(p3, 2 * s + 1)};
      radix4_first_butterfly(r, m, work + F * i + 2 * s, F);
    }
  }
}

namespace {

// Four floats of point p of the split (16-bit split converted, exactly).
template <bool INT_INPUT>
inline __m128 split_quad(int p, int F, int h)
{
  if (INT_INPUT) {
    const int16_t* e = reinterpret_cast<const int16_t*>(timf2_split) + F * p + 4 * h;
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
  }
  return _mm_loadu_ps(timf2_split + F * p + 4 * h);
}

// The group at i: the butterfly of radix4_first_butterfly on two streams
// per register, the same adds in every lane.
template <bool INT_INPUT>
inline void float_first_group_sse2(int i, int F, float* work)
{
  const __m128 odd = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
  const __m128 even = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
  int p0 = fft1back_permute[i], p1 = fft1back_permute[i + 1], p2 = fft1back_permute[i + 2],
      p3 = fft1back_permute[i + 3];
  for (int h = 0; h < F / 4; h++) {
    __m128 a0 = split_quad<INT_INPUT>(p0, F, h), a1 = split_quad<INT_INPUT>(p1, F, h);
    __m128 a2 = split_quad<INT_INPUT>(p2, F, h), a3 = split_quad<INT_INPUT>(p3, F, h);
    __m128 s01 = _mm_add_ps(a0, a1), d01 = _mm_sub_ps(a0, a1);
    __m128 s23 = _mm_add_ps(a2, a3), d23 = _mm_sub_ps(a2, a3);
    // x - y is x + (-y): -j d23 and +j d23 as (im, re) with a sign flipped.
    __m128 swapped = _mm_shuffle_ps(d23, d23, _MM_SHUFFLE(2, 3, 0, 1));
    float* y = work + F * i + 4 * h;
    _mm_storeu_ps(y, _mm_add_ps(s01, s23));
    _mm_storeu_ps(y + F, _mm_add_ps(d01, _mm_xor_ps(swapped, odd)));       // d01 - j d23
    _mm_storeu_ps(y + 2 * F, _mm_sub_ps(s01, s23));
    _mm_storeu_ps(y + 3 * F, _mm_add_ps(d01, _mm_xor_ps(swapped, even)));  // d01 + j d23
  }
}

template <bool INT_INPUT>
void float_first_pass_sse2_of(int F, float* work)
{
  int N = fft1_size;
  if (N < 16) {
    for (int i = 0; i < N; i += 4) float_first_group_sse2<INT_INPUT>(i, F, work);
    return;
  }
  groups_in_line_order(N / 4, [&](int g) {
    for (int k = 0; k < 4; k++) float_first_group_sse2<INT_INPUT>(4 * (g + k), F, work);
  });
}

}  // namespace

// The same on SSE2 registers, the groups in the order that reads and
// writes whole cache lines.
void float_first_pass_sse2(int F, float* work)
{
  if (fft1back_float == 0)
    float_first_pass_sse2_of<true>(F, work);
  else
    float_first_pass_sse2_of<false>(F, work);
}

void float_last_radix2_pass(int F, float* work)
{
  int N = fft1_size, S = F / 2, h = N / 2;
  const float* T = fft1back_table;
  for (int i = 0; i < h; i++) {
    float s1 = T[2 * i], c1 = T[2 * i + 1];
    for (int s = 0; s < S; s++) {
      float* a = work + F * i + 2 * s;
      float* b = work + F * (i + h) + 2 * s;
      float wr = b[0] * c1 + b[1] * s1, wi = b[1] * c1 - b[0] * s1;
      float ar = a[0], ai = a[1];
      a[0] = ar + wr;
      a[1] = ai + wi;
      b[0] = ar - wr;
      b[1] = ai - wi;
    }
  }
}

namespace {

// The butterfly of points i and i + h of the last radix-2 pass on F / 4
// registers each, two streams per register: b W as b c + swap(b) (s, -s),
// where b1 c - b0 s is b1 c + b0 (-s) exactly.
template <int F>
inline void last_radix2_butterfly(const float* work, int i, int h, __m128* sum, __m128* difference)
{
  const float* T = fft1back_table;
  __m128 c = _mm_set1_ps(T[2 * i + 1]);
  __m128 s = _mm_setr_ps(T[2 * i], -T[2 * i], T[2 * i], -T[2 * i]);
  const float* a = work + F * i;
  const float* b = work + F * (i + h);
  for (int k = 0; k < F / 4; k++) {
    __m128 av = _mm_loadu_ps(a + 4 * k), bv = _mm_loadu_ps(b + 4 * k);
    __m128 w = _mm_add_ps(_mm_mul_ps(bv, c), _mm_mul_ps(_mm_shuffle_ps(bv, bv, _MM_SHUFFLE(2, 3, 0, 1)), s));
    sum[k] = _mm_add_ps(av, w);
    difference[k] = _mm_sub_ps(av, w);
  }
}

template <int F>
void last_radix2_pass_sse2_of(float* work)
{
  int h = fft1_size / 2;
  for (int i = 0; i < h; i++) {
    __m128 a[F / 4], b[F / 4];
    last_radix2_butterfly<F>(work, i, h, a, b);
    for (int k = 0; k < F / 4; k++) {
      _mm_storeu_ps(work + F * i + 4 * k, a[k]);
      _mm_storeu_ps(work + F * (i + h) + 4 * k, b[k]);
    }
  }
}

}  // namespace

void float_last_radix2_pass_sse2(int F, float* work)
{
  (F == 8 ? last_radix2_pass_sse2_of<8> : last_radix2_pass_sse2_of<4>)(work);
}

// The radix-4 passes after the first one; true when a radix-2 pass is
// left (odd log2 N).
static bool float_radix4_passes(int F, float* work)
{
  int N = fft1_size, remaining = fft1_n - 2;
  for (int q = 4; remaining >= 2; q *= 4, remaining -= 2) {
    if (yielding()) yield_cpu();
    fft_radix4_dit_pass(N, F, work, q, N / (4 * q), fft1back_table);
  }
  return remaining == 1;
}

// The forward transform of every stream of the split (F floats per point,
// natural order out): radix-4 first pass through the permutation, radix-4
// passes, a radix-2 pass for odd log2 N; then the store. With SSE2 and a
// float ring the radix-2 pass writes the ring itself.
static void float_passes_and_store(int F)
{
  float* work = fft1back_work;
  (sse2_present ? float_first_pass_sse2 : float_first_pass)(F, work);
  bool radix2 = float_radix4_passes(F, work);
  if (radix2 && yielding()) yield_cpu();
  if (radix2 && sse2_present && fft1back_float != 0) {
    last_radix2_store_timf2_sse2();
    if (yielding()) yield_cpu();
    return;
  }
  if (radix2) (sse2_present ? float_last_radix2_pass_sse2 : float_last_radix2_pass)(F, work);
  if (yielding()) yield_cpu();
  store_timf2_block();
}

// ---- stores ---------------------------------------------------------------------------
namespace {

int point_floats() { return 2 * streams(); }

int weak_index(int element) { return (element / point_floats()) & timf2_point_mask; }

float weak_power_float(const float* p)
{
  float s = 0;
  for (int k = 0; k < streams(); k++) s += p[k] * p[k];
  return s;
}

uint32_t weak_power16(const int16_t* p)
{
  int R = streams() / 2;
  uint32_t c1 = uint32_t(int32_t(p[0]) * p[0]) + uint32_t(int32_t(p[1]) * p[1]);
  if (R == 1) return c1;
  uint32_t c2 = uint32_t(int32_t(p[2]) * p[2]) + uint32_t(int32_t(p[3]) * p[3]);
  return (c1 >> 1) + (c2 >> 1);
}

// Point value j of output point i (after scaling) into the ring at e.
template <typename Put>
void store_points(int from, int to, int start, Put put)
{
  int F = point_floats();
  int e = start;
  for (int i = from; i < to; i++) {
    put(i, e);
    e = (e + F) & timf2_mask;
  }
}

// The float store's point at ring element e from its F / 4 registers of
// work, with SSE2 four floats at a time: the plain store's sum and product,
// and its weak power.
template <int F, bool ADD>
inline void store_float_point_sse2(int e, const __m128* v, float scale)
{
  constexpr int shift = F == 8 ? 3 : 2;
  __m128 s = _mm_set1_ps(scale);
  float* out = timf2 + e;
  for (int k = 0; k < F / 4; k++) {
    __m128 o = ADD ? _mm_loadu_ps(out + 4 * k) : _mm_setzero_ps();
    _mm_storeu_ps(out + 4 * k, _mm_add_ps(o, _mm_mul_ps(v[k], s)));
  }
  float w = 0;
  for (int k = 0; k < F / 2; k++) w += out[k] * out[k];
  timf2_weak_power[(e >> shift) & timf2_point_mask] = w;
}

// The float store's scale of output point i: d, times the inverse window
// in the overlap-corrected middle.
template <bool WINDOW>
inline float store_scale(int i, float d)
{
  if (!WINDOW) return d;
  int N = fft1_size;
  return d * (fft1back_invwin != nullptr ? fft1back_invwin[i <= N / 2 ? i : N - i] : 1.0f);
}

// The float store's points from .. to - 1 from ring element e on, the
// point's size (F floats), the add and the window fixed for the loop.
template <int F, bool ADD, bool WINDOW>
void store_float_points_sse2(int from, int to, int e, float d)
{
  const float* P = fft1back_work;
  for (int i = from; i < to; i++) {
    __m128 v[F / 4];
    for (int k = 0; k < F / 4; k++) v[k] = _mm_loadu_ps(P + F * i + 4 * k);
    store_float_point_sse2<F, ADD>(e, v, store_scale<WINDOW>(i, d));
    e = (e + F) & timf2_mask;
  }
}

template <int F>
void store_float_sse2(int N, int K, int W, float d)
{
  if (K == 0) {
    store_float_points_sse2<F, false, false>(0, N, W, d);
  } else if (K == N / 2) {
    store_float_points_sse2<F, true, false>(0, N / 2, W, d);
    store_float_points_sse2<F, false, false>(N / 2, N, (W + F * (N / 2)) & timf2_mask, d);
  } else {
    store_float_points_sse2<F, false, true>(K / 2, N - K / 2, W, d);
  }
}

// The last radix-2 pass with its two outputs stored at once: point j of
// the block goes to ring element W + F (j - from) for from <= j < to;
// ADD for the first half when the blocks overlap by half.
template <int F, bool ADD, bool WINDOW>
void last_radix2_store_of(int from, int to, int W, float d)
{
  int h = fft1_size / 2, mask = timf2_mask;
  const float* work = fft1back_work;
  for (int i = 0; i < h; i++) {
    __m128 a[F / 4], b[F / 4];
    last_radix2_butterfly<F>(work, i, h, a, b);
    if (i >= from) store_float_point_sse2<F, ADD>((W + F * (i - from)) & mask, a, store_scale<WINDOW>(i, d));
    if (i + h < to)
      store_float_point_sse2<F, false>((W + F * (i + h - from)) & mask, b, store_scale<WINDOW>(i + h, d));
  }
}

template <int F>
void last_radix2_store_sse2(int N, int K, int W, float d)
{
  if (K == 0)
    last_radix2_store_of<F, false, false>(0, N, W, d);
  else if (K == N / 2)
    last_radix2_store_of<F, true, false>(0, N, W, d);
  else
    last_radix2_store_of<F, false, true>(K / 2, N - K / 2, W, d);
}

}  // namespace

void last_radix2_store_timf2_sse2()
{
  int N = fft1_size, K = interleave_points;
  float d = std::ldexp(1.0f, -genparm.first_backward_fft_att_n);
  int W = timf2_write_pos.load(std::memory_order_relaxed);
  (point_floats() == 8 ? last_radix2_store_sse2<8> : last_radix2_store_sse2<4>)(N, K, W, d);
}

void store_timf2_block()
{
  int N = fft1_size, K = interleave_points, F = point_floats();
  float d = std::ldexp(1.0f, -genparm.first_backward_fft_att_n);
  int W = timf2_write_pos.load(std::memory_order_relaxed);
  const float* P = fft1back_work;
  bool to_int16 = fft1back_float == 0;
  if (sse2_present && !to_int16) {
    (F == 8 ? store_float_sse2<8> : store_float_sse2<4>)(N, K, W, d);
    return;
  }
  auto write_float = [&](int i, int e, float scale, bool add) {
    float* out = timf2 + e;
    for (int k = 0; k < F; k++) out[k] = (add ? out[k] : 0) + P[F * i + k] * scale;
    timf2_weak_power[weak_index(e)] = weak_power_float(out);
  };
  auto write_int16 = [&](int i, int e, float scale, bool add) {
    int16_t* out = timf2_int16 + e;
    for (int k = 0; k < F; k++) {
      float v = P[F * i + k] * scale;
      if (add) v += float(out[k]);
      out[k] = truncate_to_int16(v);
    }
    timf2_weak_power16[weak_index(e)] = weak_power16(out);
  };
  auto write = [&](int i, int e, float scale, bool add) {
    to_int16 ? write_int16(i, e, scale, add) : write_float(i, e, scale, add);
  };
  if (K == 0) {
    store_points(0, N, W, [&](int i, int e) { write(i, e, d, false); });
  } else if (K == N / 2) {
    store_points(0, N / 2, W, [&](int i, int e) { write(i, e, d, true); });
    store_points(N / 2, N, (W + F * (N / 2)) & timf2_mask, [&](int i, int e) { write(i, e, d, false); });
  } else {
    store_points(K / 2, N - K / 2, W, [&](int i, int e) {
      float inv = fft1back_invwin != nullptr ? fft1back_invwin[i <= N / 2 ? i : N - i] : 1.0f;
      write(i, e, d * inv, false);
    });
  }
}

// ---- 16-bit passes --------------------------------------------------------------------
namespace {

struct c16 {
  int16_t re, im;
};

inline c16 add16(c16 a, c16 b) { return {saturate16(a.re + b.re), saturate16(a.im + b.im)}; }
inline c16 sub16(c16 a, c16 b) { return {saturate16(a.re - b.re), saturate16(a.im - b.im)}; }
// -j z and +j z, the negation saturating.
inline c16 minus_j(c16 z) { return {z.im, saturate16(-int32_t(z.re))}; }
inline c16 plus_j(c16 z) { return {saturate16(-int32_t(z.im)), z.re}; }
// z (cos - j sin) with the quadruple (c, s, -s, c) of entry t.
inline c16 twiddle16(c16 z, const int16_t* q)
{
  int32_t re = int32_t(z.re) * q[0] + int32_t(z.im) * q[1];
  int32_t im = int32_t(z.re) * q[2] + int32_t(z.im) * q[3];
  return {saturate16(re >> 15), saturate16(im >> 15)};
}
inline c16 shift16(c16 z, int s) { return {int16_t(z.re >> s), int16_t(z.im >> s)}; }

}  // namespace

// The 16-bit passes on fft1back_work16 (S complex streams per point) in the
// scalar form the SIMD passes must match bit for bit.
void fft1back_passes_int16(int S)
{
  int N = fft1_size, n = fft1_n, F = 2 * S;
  int A = fft1back_att_n, h = A / 2, o = A & 1;
  int span = n - o - 2 - A;
  int q_unscaled = span / 2 - 1;
  const auto* split = reinterpret_cast<const int16_t*>(timf2_split);
  int16_t* x = fft1back_work16;
  auto at = [&](int point, int s) -> c16 { return {x[F * point + 2 * s], x[F * point + 2 * s + 1]}; };
  auto put = [&](int point, int s, c16 v) {
    x[F * point + 2 * s] = v.re;
    x[F * point + 2 * s + 1] = v.im;
  };
  for (int i = 0; i < N; i += 4) {
    for (int s = 0; s < S; s++) {
      c16 a[4];
      for (int k = 0; k < 4; k++) {
        const int16_t* e = split + F * fft1back_permute[i + k] + 2 * s;
        a[k] = {e[0], e[1]};
      }
      c16 s01 = add16(a[0], a[1]), d01 = sub16(a[0], a[1]);
      c16 s23 = add16(a[2], a[3]), d23 = sub16(a[2], a[3]);
      put(i, s, add16(s01, s23));
      put(i + 1, s, add16(d01, minus_j(d23)));
      put(i + 2, s, sub16(s01, s23));
      put(i + 3, s, add16(d01, plus_j(d23)));
    }
  }
  auto radix4 = [&](int q, int shift) {
    int stride = N / (4 * q);
    for (int g = 0; g < N; g += 4 * q)
      for (int k = 0; k < q; k++) {
        const int16_t* w1 = fft1back_twiddles16 + 4 * (k * stride);
        const int16_t* w2 = fft1back_twiddles16 + 4 * (2 * k * stride);
        for (int s = 0; s < S; s++) {
          c16 A0 = at(g + k, s), B = twiddle16(at(g + k + q, s), w2);
          c16 C = at(g + k + 2 * q, s), D = twiddle16(at(g + k + 3 * q, s), w2);
          c16 P = twiddle16(add16(C, D), w1), M = twiddle16(sub16(C, D), w1);
          c16 Sv = add16(A0, B), Tv = sub16(A0, B);
          put(g + k, s, shift16(add16(Sv, P), shift));
          put(g + k + 2 * q, s, shift16(sub16(Sv, P), shift));
          put(g + k + q, s, shift16(add16(Tv, minus_j(M)), shift));
          put(g + k + 3 * q, s, shift16(add16(Tv, plus_j(M)), shift));
        }
      }
  };
  int q = 4;
  for (int p = 0; p < q_unscaled; p++, q *= 4) radix4(q, 0);
  if (o) {
    radix4(q, 1);
    q *= 4;
  }
  for (int p = 0; p < h; p++, q *= 4) radix4(q, 2);
  if (q <= N / 4) {
    radix4(q, 0);
    q *= 4;
  }
  if (span & 1) {
    int half = N / 2;
    for (int i = 0; i < half; i++) {
      const int16_t* w = fft1back_twiddles16 + 4 * i;
      for (int s = 0; s < S; s++) {
        c16 a = at(i, s), b = twiddle16(at(i + half, s), w);
        put(i, s, add16(a, b));
        put(i + half, s, sub16(a, b));
      }
    }
  }
}

// ---- the 16-bit passes in SIMD registers ----------------------------------------
// The same arithmetic as fft1back_passes_int16 on one point per 128-bit
// register (one channel: the low 64 bits): saturating adds, twiddle
// products as 32-bit multiply-adds shifted right by 15 and packed with
// saturation, negation as XOR -1 then a saturating +1.
namespace {

inline __m128i load_point(const int16_t* p, int S)
{
  return S == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store_point(int16_t* p, __m128i v, int S)
{
  if (S == 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i swap_re_im(__m128i z)
{
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(z, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
}

// -j z = (im, -re) and +j z = (-im, re), from zs = (im, re) (z swapped)
// or from z itself.
inline __m128i minus_j_swapped_v(__m128i zs)
{
  return _mm_adds_epi16(_mm_xor_si128(zs, _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0)),
                        _mm_set_epi16(1, 0, 1, 0, 1, 0, 1, 0));
}

inline __m128i plus_j_swapped_v(__m128i zs)
{
  return _mm_adds_epi16(_mm_xor_si128(zs, _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1)),
                        _mm_set_epi16(0, 1, 0, 1, 0, 1, 0, 1));
}

inline __m128i minus_j_v(__m128i z) { return minus_j_swapped_v(swap_re_im(z)); }
inline __m128i plus_j_v(__m128i z) { return plus_j_swapped_v(swap_re_im(z)); }

// The quadruple (c, s, -s, c) spread for twiddle_v: (c, s) and (-s, c)
// in every dword.
struct twiddle_lanes {
  __m128i re, im;
};

inline twiddle_lanes spread_twiddle(const int16_t* q)
{
  __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
  return {_mm_shuffle_epi32(t, 0x00), _mm_shuffle_epi32(t, 0x55)};
}

// z (cos - j sin).
inline __m128i twiddle_v(__m128i z, twiddle_lanes t)
{
  __m128i re = _mm_srai_epi32(_mm_madd_epi16(z, t.re), 15);
  __m128i im = _mm_srai_epi32(_mm_madd_epi16(z, t.im), 15);
  return _mm_packs_epi32(_mm_unpacklo_epi32(re, im), _mm_unpackhi_epi32(re, im));
}

inline __m128i twiddle_v(__m128i z, const int16_t* q) { return twiddle_v(z, spread_twiddle(q)); }

inline __m128i shift_v(__m128i z, int s) { return s == 0 ? z : _mm_srai_epi16(z, s); }

}  // namespace

namespace {

// One radix-4 pass of quarter span q, the results shifted right by SHIFT.
template <int S, int SHIFT>
void radix4_simd(int16_t* x, int N, int q)
{
  constexpr int F = 2 * S;
  int stride = N / (4 * q);
  const int16_t* T = fft1back_twiddles16;
  for (int g = 0; g < N; g += 4 * q)
    for (int k = 0; k < q; k++) {
      twiddle_lanes w1 = spread_twiddle(T + 4 * (k * stride)), w2 = spread_twiddle(T + 4 * (2 * k * stride));
      int16_t* p = x + F * (g + k);
      __m128i A0 = load_point(p, S), B = twiddle_v(load_point(p + F * q, S), w2);
      __m128i C = load_point(p + 2 * F * q, S), D = twiddle_v(load_point(p + 3 * F * q, S), w2);
      __m128i P = twiddle_v(_mm_adds_epi16(C, D), w1), M = twiddle_v(_mm_subs_epi16(C, D), w1);
      __m128i Sv = _mm_adds_epi16(A0, B), Tv = _mm_subs_epi16(A0, B);
      store_point(p, shift_v(_mm_adds_epi16(Sv, P), SHIFT), S);
      store_point(p + 2 * F * q, shift_v(_mm_subs_epi16(Sv, P), SHIFT), S);
      store_point(p + F * q, shift_v(_mm_adds_epi16(Tv, minus_j_v(M)), SHIFT), S);
      store_point(p + 3 * F * q, shift_v(_mm_adds_epi16(Tv, plus_j_v(M)), SHIFT), S);
    }
}

// ---- the radix-4 passes of two channels on AVX2 registers ----
// Two consecutive points (k, k + 1) of each quarter per 256-bit register;
// every instruction works within its 128-bit lanes, so each point gets
// exactly the arithmetic of radix4_simd.
TVK_AVX2 inline __m256i load_two(const int16_t* p)
{
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TVK_AVX2 inline void store_two(int16_t* p, __m256i v)
{
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// -j z = (im, -re) and +j z = (-im, re) from zs = (im, re), z with its
// halves already swapped: one half negated, saturating.
TVK_AVX2 inline __m256i minus_j_swapped_2(__m256i zs)
{
  return _mm256_adds_epi16(_mm256_xor_si256(zs, _mm256_set1_epi32(int(0xFFFF0000u))), _mm256_set1_epi32(0x00010000));
}

TVK_AVX2 inline __m256i plus_j_swapped_2(__m256i zs)
{
  return _mm256_adds_epi16(_mm256_xor_si256(zs, _mm256_set1_epi32(0x0000FFFF)), _mm256_set1_epi32(1));
}

struct twiddle_lanes_2 {
  __m256i re, im;
};

// The 16 bytes at a in the low lane and those at b in the high one: two
// broadcast loads and a dword blend.
TVK_AVX2 inline __m256i load_pair(const int16_t* a, const int16_t* b)
{
  return _mm256_blend_epi32(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))), 0xF0);
}

// The spread quadruples of points k (q0, low lane) and k + 1 (q1, high
// lane): load_pair (plain 16-byte loads; the quadruple after any one a
// pass uses is still in the table) and two in-lane dword shuffles.
TVK_AVX2 inline twiddle_lanes_2 spread_twiddles_2(const int16_t* q0, const int16_t* q1)
{
  __m256i t = load_pair(q0, q1);
  return {_mm256_shuffle_epi32(t, 0x00), _mm256_shuffle_epi32(t, 0x55)};
}

// The dwords lo and hi saturated to int16 and paired as (lo, hi) in every
// dword: packed (each lane then holds four lo and four hi words) and put
// back in order by one byte shuffle.
TVK_AVX2 inline __m256i pair_saturated_2(__m256i lo, __m256i hi)
{
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                         11, 4, 5, 12, 13, 6, 7, 14, 15);
  return _mm256_shuffle_epi8(_mm256_packs_epi32(lo, hi), order);
}

// z (cos - j sin), and the same with its halves swapped: (im, re).
TVK_AVX2 inline __m256i twiddle_2(__m256i z, const twiddle_lanes_2& t)
{
  return pair_saturated_2(_mm256_srai_epi32(_mm256_madd_epi16(z, t.re), 15),
                          _mm256_srai_epi32(_mm256_madd_epi16(z, t.im), 15));
}

TVK_AVX2 inline __m256i twiddle_swapped_2(__m256i z, const twiddle_lanes_2& t)
{
  return pair_saturated_2(_mm256_srai_epi32(_mm256_madd_epi16(z, t.im), 15),
                          _mm256_srai_epi32(_mm256_madd_epi16(z, t.re), 15));
}

template <int SHIFT>
TVK_AVX2 inline __m256i shift_2(__m256i z)
{
  return SHIFT == 0 ? z : _mm256_srai_epi16(z, SHIFT);
}

// The radix-4 butterfly on the quarters a, b, c and d (two points each)
// into out[0..3], unshifted.
TVK_AVX2 inline void butterfly_2(__m256i a, __m256i b, __m256i c, __m256i d, const twiddle_lanes_2& w1,
                                 const twiddle_lanes_2& w2, __m256i* out)
{
  __m256i B = twiddle_2(b, w2), D = twiddle_2(d, w2);
  __m256i P = twiddle_2(_mm256_adds_epi16(c, D), w1), Ms = twiddle_swapped_2(_mm256_subs_epi16(c, D), w1);
  __m256i Sv = _mm256_adds_epi16(a, B), Tv = _mm256_subs_epi16(a, B);
  out[0] = _mm256_adds_epi16(Sv, P);
  out[1] = _mm256_adds_epi16(Tv, minus_j_swapped_2(Ms));
  out[2] = _mm256_subs_epi16(Sv, P);
  out[3] = _mm256_adds_epi16(Tv, plus_j_swapped_2(Ms));
}

// The butterfly on the quarters p, p + Fq, p + 2 Fq and p + 3 Fq (Fq
// int16 apart), the results shifted right by SHIFT.
template <int SHIFT>
TVK_AVX2 inline void radix4_two(int16_t* p, int Fq, const twiddle_lanes_2& w1, const twiddle_lanes_2& w2)
{
  __m256i out[4];
  butterfly_2(load_two(p), load_two(p + Fq), load_two(p + 2 * Fq), load_two(p + 3 * Fq), w1, w2, out);
  for (int j = 0; j < 4; j++) store_two(p + j * Fq, shift_2<SHIFT>(out[j]));
}

// radix4_simd<4, SHIFT> for a quarter span q of at least 2 points. The
// twiddle registers of a run of points are spread once and kept for every
// group of the pass; the same butterflies in another order.
template <int SHIFT>
TVK_AVX2 void radix4_avx2(int16_t* x, int N, int q)
{
  constexpr int F = 8, run_pairs = 32;
  int stride = N / (4 * q);
  int run = q < 2 * run_pairs ? q : 2 * run_pairs;
  const int16_t* T = fft1back_twiddles16;
  if (stride == 1) {
    // One group: each twiddle serves once, spread straight into registers.
    for (int k = 0; k < q; k += 2)
      radix4_two<SHIFT>(x + F * k, F * q, spread_twiddles_2(T + 4 * k, T + 4 * (k + 1)),
                        spread_twiddles_2(T + 8 * k, T + 8 * (k + 1)));
    return;
  }
  twiddle_lanes_2 v1[run_pairs], v2[run_pairs];
  for (int k0 = 0; k0 < q; k0 += run) {
    for (int j = 0; j < run / 2; j++) {
      int k = k0 + 2 * j;
      v1[j] = spread_twiddles_2(T + 4 * (k * stride), T + 4 * ((k + 1) * stride));
      v2[j] = spread_twiddles_2(T + 4 * (2 * k * stride), T + 4 * (2 * (k + 1) * stride));
    }
    for (int g = 0; g < N; g += 4 * q)
      for (int j = 0; j < run / 2; j++) radix4_two<SHIFT>(x + F * (g + k0 + 2 * j), F * q, v1[j], v2[j]);
  }
}

// The quadruples a and b spread over the two dwords of a one-channel
// point each: a for the low point of a register, b for the high one.
inline twiddle_lanes pair_twiddles_1ch(const int16_t* a, const int16_t* b)
{
  __m128i u = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  return {_mm_shuffle_epi32(u, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_epi32(u, _MM_SHUFFLE(3, 3, 1, 1))};
}

// radix4_simd<2, SHIFT> with the points k and k + 1 of one channel in one
// register, each with its own twiddles.
template <int SHIFT>
void radix4_simd_1ch_pairs(int16_t* x, int N, int q)
{
  constexpr int F = 4;
  int stride = N / (4 * q);
  const int16_t* T = fft1back_twiddles16;
  for (int g = 0; g < N; g += 4 * q)
    for (int k = 0; k < q; k += 2) {
      twiddle_lanes w1 = pair_twiddles_1ch(T + 4 * (k * stride), T + 4 * ((k + 1) * stride));
      twiddle_lanes w2 = pair_twiddles_1ch(T + 4 * (2 * k * stride), T + 4 * (2 * (k + 1) * stride));
      int16_t* p = x + F * (g + k);
      __m128i A0 = load_point(p, 4), B = twiddle_v(load_point(p + F * q, 4), w2);
      __m128i C = load_point(p + 2 * F * q, 4), D = twiddle_v(load_point(p + 3 * F * q, 4), w2);
      __m128i P = twiddle_v(_mm_adds_epi16(C, D), w1), M = twiddle_v(_mm_subs_epi16(C, D), w1);
      __m128i Sv = _mm_adds_epi16(A0, B), Tv = _mm_subs_epi16(A0, B);
      store_point(p, shift_v(_mm_adds_epi16(Sv, P), SHIFT), 4);
      store_point(p + 2 * F * q, shift_v(_mm_subs_epi16(Sv, P), SHIFT), 4);
      store_point(p + F * q, shift_v(_mm_adds_epi16(Tv, minus_j_v(M)), SHIFT), 4);
      store_point(p + 3 * F * q, shift_v(_mm_adds_epi16(Tv, plus_j_v(M)), SHIFT), 4);
    }
}

// The twiddles of one channel's points k, k + 1 (low lane) and k + 2,
// k + 3 (high lane), each quadruple spread over its point's two dwords.
TVK_AVX2 inline twiddle_lanes_2 spread_twiddles_4(const int16_t* T, int k, int step)
{
  twiddle_lanes a = pair_twiddles_1ch(T + 4 * (k * step), T + 4 * ((k + 1) * step));
  twiddle_lanes b = pair_twiddles_1ch(T + 4 * ((k + 2) * step), T + 4 * ((k + 3) * step));
  return {_mm256_set_m128i(b.re, a.re), _mm256_set_m128i(b.im, a.im)};
}

// radix4_simd<2, SHIFT> with four points of one channel per AVX2 register;
// q is a multiple of 4.
template <int SHIFT>
TVK_AVX2 void radix4_avx2_1ch(int16_t* x, int N, int q)
{
  constexpr int F = 4;
  int stride = N / (4 * q);
  const int16_t* T = fft1back_twiddles16;
  for (int g = 0; g < N; g += 4 * q)
    for (int k = 0; k < q; k += 4) {
      twiddle_lanes_2 w1 = spread_twiddles_4(T, k, stride), w2 = spread_twiddles_4(T, k, 2 * stride);
      radix4_two<SHIFT>(x + F * (g + k), F * q, w1, w2);
    }
}

// A radix-4 pass: two channels on AVX2 when the processor has it, one
// channel four points per AVX2 register or two per SSE2 one.
template <int S, int SHIFT>
void radix4_pass16(int16_t* x, int N, int q)
{
  if (S == 4 && avx2_present && q >= 2)
    radix4_avx2<SHIFT>(x, N, q);
  else if (S == 2 && avx2_present && q % 4 == 0)
    radix4_avx2_1ch<SHIFT>(x, N, q);
  else if (S == 2 && q >= 2)
    radix4_simd_1ch_pairs<SHIFT>(x, N, q);
  else
    radix4_simd<S, SHIFT>(x, N, q);
}

TVK_AVX2 inline void store_pair(int16_t* a, int16_t* b, __m256i v)
{
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}

TVK_AVX2 inline __m256i swap_re_im_2(__m256i z)
{
  const __m256i order = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                         10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(z, order);
}

// The first pass and the unshifted radix-4 pass of quarter span 4 in one
// sweep, two channels on AVX2: the 16 points of a block (first-pass groups
// 4 b .. 4 b + 3) are the four quarters of one radix-4 group of the second
// pass, so they are finished in registers and the work area is written
// once. Blocks b0 and b1 go side by side, b0 in the low lanes. IN_PLACE:
// the split already stands in x in the table's order (split is x), and
// each block's points are all read before any is written.
template <bool IN_PLACE>
TVK_AVX2 inline void first_two_passes_blocks(const int16_t* split, const uint16_t* permute, int16_t* x, int b0,
                                             int b1, const twiddle_lanes_2* w1, const twiddle_lanes_2* w2)
{
  constexpr int F = 8;
  __m256i o[4][4];
  for (int j = 0; j < 4; j++) {
    int i0 = 4 * (4 * b0 + j), i1 = 4 * (4 * b1 + j);
    auto point = [split, permute](int i) { return split + F * (IN_PLACE ? i : permute[i]); };
    __m256i a0 = load_pair(point(i0), point(i1));
    __m256i a1 = load_pair(point(i0 + 1), point(i1 + 1));
    __m256i a2 = load_pair(point(i0 + 2), point(i1 + 2));
    __m256i a3 = load_pair(point(i0 + 3), point(i1 + 3));
    __m256i s01 = _mm256_adds_epi16(a0, a1), d01 = _mm256_subs_epi16(a0, a1);
    __m256i s23 = _mm256_adds_epi16(a2, a3), d23s = swap_re_im_2(_mm256_subs_epi16(a2, a3));
    o[j][0] = _mm256_adds_epi16(s01, s23);
    o[j][1] = _mm256_adds_epi16(d01, minus_j_swapped_2(d23s));
    o[j][2] = _mm256_subs_epi16(s01, s23);
    o[j][3] = _mm256_adds_epi16(d01, plus_j_swapped_2(d23s));
  }
  int16_t* y0 = x + F * 16 * b0;
  int16_t* y1 = x + F * 16 * b1;
  for (int k = 0; k < 4; k++) {
    __m256i out[4];
    butterfly_2(o[0][k], o[1][k], o[2][k], o[3][k], w1[k], w2[k], out);
    for (int j = 0; j < 4; j++) store_pair(y0 + F * (k + 4 * j), y1 + F * (k + 4 * j), out[j]);
  }
}

// A radix-4 pass of quarter span q on the points from .. from + count - 1
// (whole groups), with the spread twiddles of the pass: v1[j] and v2[j]
// for the points 2 j and 2 j + 1 of a quarter.
template <int SHIFT>
TVK_AVX2 void radix4_range_avx2(int16_t* x, int q, int from, int count, const twiddle_lanes_2* v1,
                                const twiddle_lanes_2* v2)
{
  constexpr int F = 8;
  for (int g = from; g < from + count; g += 4 * q)
    for (int j = 0; j < q / 2; j++) radix4_two<SHIFT>(x + F * (g + 2 * j), F * q, v1[j], v2[j]);
}

// The first pass and the one of quarter span 4 (first_two_passes_blocks)
// on every block of an N-point transform (N at least 64), then the next
// passes (quarter spans q[i] of at most 64 with their shifts, in order)
// while the points are still in the first-level cache: the blocks are
// taken in chunks of C points (256, or N / 4 when smaller) of each quarter
// of the transform, the chunks of the four quarters together, as their
// first pass reads the same lines of the split. With split_in_work the
// split stands in x already, in the order the first pass takes it.
TVK_AVX2 void first_passes_avx2(int16_t* x, int N, const int* q, const int* shift, int passes, bool split_in_work)
{
  const auto* split = reinterpret_cast<const int16_t*>(timf2_split);
  const uint16_t* permute = fft1back_permute;
  const int16_t* T = fft1back_twiddles16;
  twiddle_lanes_2 w1[4], w2[4];
  for (int k = 0; k < 4; k++) {
    w1[k] = spread_twiddles_2(T + 4 * (k * (N / 16)), T + 4 * (k * (N / 16)));
    w2[k] = spread_twiddles_2(T + 4 * (2 * k * (N / 16)), T + 4 * (2 * k * (N / 16)));
  }
  constexpr int most = 2;
  twiddle_lanes_2 v1[most][32], v2[most][32];
  for (int i = 0; i < passes; i++) {
    int stride = N / (4 * q[i]);
    for (int j = 0; j < q[i] / 2; j++) {
      int k = 2 * j;
      v1[i][j] = spread_twiddles_2(T + 4 * (k * stride), T + 4 * ((k + 1) * stride));
      v2[i][j] = spread_twiddles_2(T + 4 * (2 * k * stride), T + 4 * (2 * (k + 1) * stride));
    }
  }
  auto blocks = [&](int b0, int b1) TVK_AVX2 {
    if (split_in_work)
      first_two_passes_blocks<true>(x, nullptr, x, b0, b1, w1, w2);
    else
      first_two_passes_blocks<false>(split, permute, x, b0, b1, w1, w2);
  };
  int runs = N / 64, C = N / 4 < 256 ? N / 4 : 256, per_chunk = C / 16;
  for (int c = 0; c < runs; c += per_chunk) {
    for (int r = c; r < c + per_chunk; r++) {
      blocks(r, runs + r);
      blocks(2 * runs + r, 3 * runs + r);
    }
    for (int i = 0; i < passes; i++)
      for (int a = 0; a < 4; a++) {
        int from = 16 * (a * runs + c);
        if (shift[i] == 0)
          radix4_range_avx2<0>(x, q[i], from, C, v1[i], v2[i]);
        else if (shift[i] == 1)
          radix4_range_avx2<1>(x, q[i], from, C, v1[i], v2[i]);
        else
          radix4_range_avx2<2>(x, q[i], from, C, v1[i], v2[i]);
      }
  }
}

// The radix-4 passes of the 16-bit backward FFT before any shifted one.
int unscaled_passes()
{
  int A = fft1back_att_n;
  return (fft1_n - (A & 1) - 2 - A) / 2 - 1;
}

// Whether the two-channel passes begin with first_passes_avx2.
bool first_passes_on_avx2() { return avx2_present && fft1_size >= 64 && unscaled_passes() > 0; }

// The passes; with leave_last, a last pass of quarter span N / 4 is left
// to the caller and true returned. split_in_work: the split stands in the
// work area in the first pass's order (only with first_passes_on_avx2).
template <int S>
bool passes_simd(bool leave_last, bool split_in_work)
{
  constexpr int F = 2 * S;
  int N = fft1_size, n = fft1_n;
  int A = fft1back_att_n, h = A / 2, o = A & 1;
  int span = n - o - 2 - A;
  int q_unscaled = unscaled_passes();
  const auto* split = reinterpret_cast<const int16_t*>(timf2_split);
  int16_t* x = fft1back_work16;
  // The first pass's groups (4 points each) are independent: taken in an
  // order that reads the split bins and writes the work area in whole
  // cache lines.
  // The table in a local: the stores may alias the global pointer, which
  // would otherwise be read again for every group.
  const uint16_t* permute = fft1back_permute;
  auto first_group = [split, x, permute](int i) {
    const uint16_t* pi = permute + i;
    __m128i a0 = load_point(split + F * pi[0], S);
    __m128i a1 = load_point(split + F * pi[1], S);
    __m128i a2 = load_point(split + F * pi[2], S);
    __m128i a3 = load_point(split + F * pi[3], S);
    __m128i s01 = _mm_adds_epi16(a0, a1), d01 = _mm_subs_epi16(a0, a1);
    __m128i s23 = _mm_adds_epi16(a2, a3), d23 = _mm_subs_epi16(a2, a3);
    // d23 swapped once serves -j d23 and +j d23.
    __m128i d23s = swap_re_im(d23);
    int16_t* out = x + F * i;
    store_point(out, _mm_adds_epi16(s01, s23), S);
    store_point(out + F, _mm_adds_epi16(d01, minus_j_swapped_v(d23s)), S);
    store_point(out + 2 * F, _mm_subs_epi16(s01, s23), S);
    store_point(out + 3 * F, _mm_adds_epi16(d01, plus_j_swapped_v(d23s)), S);
  };
  // The radix-4 passes after the first: quarter span and shift.
  int pass_q[8], pass_shift[8], passes = 0, q = 4;
  auto add = [&](int shift) {
    pass_q[passes] = q;
    pass_shift[passes++] = shift;
    q *= 4;
  };
  for (int p = 0; p < q_unscaled; p++) add(0);
  if (o) add(1);
  for (int p = 0; p < h; p++) add(2);
  bool final_pass = q <= N / 4;
  if (final_pass) add(0);
  int done = 0;
  if (S == 4 && first_passes_on_avx2()) {
    // The pass of quarter span 4 with the first, and those whose groups
    // fit in first_passes_avx2's chunks (16 and 64, never the last);
    // the rest over the whole work area.
    int C = N / 4 < 256 ? N / 4 : 256, more = 0;
    while (1 + more < passes && more < 2 && 4 * pass_q[1 + more] <= C) more++;
    first_passes_avx2(x, N, pass_q + 1, pass_shift + 1, more, split_in_work);
    done = 1 + more;
  } else if (N < 16) {
    for (int i = 0; i < N; i += 4) first_group(i);
  } else {
    groups_in_line_order(N / 4, [&](int g) {
      for (int k = 0; k < 4; k++) first_group(4 * (g + k));
    });
  }
  for (int i = done; i < passes; i++) {
    if (leave_last && final_pass && i == passes - 1 && pass_q[i] == N / 4 && !(span & 1)) return true;
    if (pass_shift[i] == 0)
      radix4_pass16<S, 0>(x, N, pass_q[i]);
    else if (pass_shift[i] == 1)
      radix4_pass16<S, 1>(x, N, pass_q[i]);
    else
      radix4_pass16<S, 2>(x, N, pass_q[i]);
  }
  if (span & 1) {
    int half = N / 2;
    for (int i = 0; i < half; i++) {
      __m128i a = load_point(x + F * i, S);
      __m128i b = twiddle_v(load_point(x + F * (i + half), S), fft1back_twiddles16 + 4 * i);
      store_point(x + F * i, _mm_adds_epi16(a, b), S);
      store_point(x + F * (i + half), _mm_subs_epi16(a, b), S);
    }
  }
  return false;
}

// Two points of the ring at e0 and e1 (e0 + 8 unless the ring ends
// between them) from v, added to what the ring holds when ADD; with
// POWER their weak powers as the 16-bit store forms them.
template <bool ADD, bool POWER>
TVK_AVX2 inline void put_two_points(int16_t* ring, uint32_t* power, int e0, int e1, int point_mask, __m256i v)
{
  if (e1 == e0 + 8) {
    __m256i* at = reinterpret_cast<__m256i*>(ring + e0);
    if (ADD) v = _mm256_adds_epi16(_mm256_loadu_si256(at), v);
    _mm256_storeu_si256(at, v);
  } else {
    __m128i* a0 = reinterpret_cast<__m128i*>(ring + e0);
    __m128i* a1 = reinterpret_cast<__m128i*>(ring + e1);
    if (ADD)
      v = _mm256_adds_epi16(_mm256_set_m128i(_mm_loadu_si128(a1), _mm_loadu_si128(a0)), v);
    _mm_storeu_si128(a0, _mm256_castsi256_si128(v));
    _mm_storeu_si128(a1, _mm256_extracti128_si256(v, 1));
  }
  if (POWER) {
    // Per point (p0 p0 + p1 p1) / 2 + (p2 p2 + p3 p3) / 2, the sums unsigned.
    __m256i m = _mm256_srli_epi32(_mm256_madd_epi16(v, v), 1);
    m = _mm256_add_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    power[(e0 >> 3) & point_mask] = uint32_t(_mm256_cvtsi256_si32(m));
    power[(e1 >> 3) & point_mask] = uint32_t(_mm256_extract_epi32(m, 4));
  }
}

// The last radix-4 pass of two channels (quarter span N / 4, unshifted)
// writing the timf2 ring itself, for no overlap (HALF false) or half:
// what the pass and store_timf2_block_mmx give, without writing the work
// area and reading it back.
template <bool HALF>
TVK_AVX2 void last_pass_store_avx2(int N, int W)
{
  constexpr int F = 8;
  int q = N / 4;
  const int16_t* T = fft1back_twiddles16;
  const int16_t* x = fft1back_work16;
  int16_t* ring = timf2_int16;
  uint32_t* power = timf2_weak_power16;
  int mask = timf2_mask, point_mask = timf2_point_mask;
  for (int k = 0; k < q; k += 2) {
    const int16_t* p = x + F * k;
    __m256i out[4];
    butterfly_2(load_two(p), load_two(p + F * q), load_two(p + 2 * F * q), load_two(p + 3 * F * q),
                spread_twiddles_2(T + 4 * k, T + 4 * (k + 1)), spread_twiddles_2(T + 8 * k, T + 8 * (k + 1)), out);
    int e[4];
    for (int j = 0; j < 4; j++) e[j] = (W + F * (k + j * q)) & mask;
    put_two_points<HALF, true>(ring, power, e[0], (e[0] + F) & mask, point_mask, out[0]);
    put_two_points<HALF, true>(ring, power, e[1], (e[1] + F) & mask, point_mask, out[1]);
    put_two_points<false, !HALF>(ring, power, e[2], (e[2] + F) & mask, point_mask, out[2]);
    put_two_points<false, !HALF>(ring, power, e[3], (e[3] + F) & mask, point_mask, out[3]);
  }
}

}  // namespace

void fft1back_passes_simd(int S) { S == 4 ? passes_simd<4>(false, false) : passes_simd<2>(false, false); }

bool fft1back_split_in_work()
{
  return ui.rx_rf_channels == 2 && fft1back_mmx && fft1back_permute_plain && first_passes_on_avx2();
}

void fft1back_passes_and_store_mmx_2ch(bool split_in_work)
{
  int N = fft1_size, K = interleave_points;
  if (!avx2_present || (K != 0 && K != N / 2)) {
    passes_simd<4>(false, split_in_work);
    store_timf2_block_mmx();
    return;
  }
  if (!passes_simd<4>(true, split_in_work)) {
    store_timf2_block_mmx();
    return;
  }
  int W = timf2_write_pos.load(std::memory_order_relaxed);
  K == 0 ? last_pass_store_avx2<false>(N, W) : last_pass_store_avx2<true>(N, W);
}

void fft1back_passes_mmx_1ch() { fft1back_passes_simd(2); }
void fft1back_passes_mmx_2ch() { fft1back_passes_simd(4); }

// x v / 16384 the way the 16-bit store forms it: the high half of the
// product doubled twice with saturation plus the top two bits of its low half.
int16_t invwin_product16(int16_t x, int16_t v)
{
  int32_t p = int32_t(x) * v;
  int16_t hi = int16_t(p >> 16);
  uint16_t lo = uint16_t(p & 0xFFFF);
  int16_t d = saturate16(2 * int32_t(saturate16(2 * int32_t(hi))));
  return saturate16(int32_t(d) + (lo >> 14));
}

namespace {

// A point of F (4 or 8) int16 in a register, and back.
inline __m128i load_elems(const int16_t* p, int F)
{
  return F == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store_elems(int16_t* p, __m128i v, int F)
{
  if (F == 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// invwin_product16 in every lane.
inline __m128i invwin_product_v(__m128i x, __m128i v)
{
  __m128i d = _mm_mulhi_epi16(x, v);
  d = _mm_adds_epi16(d, d);
  d = _mm_adds_epi16(d, d);
  return _mm_adds_epi16(d, _mm_srli_epi16(_mm_mullo_epi16(x, v), 14));
}

void store_timf2_block_mmx_sse2()
{
  int N = fft1_size, K = interleave_points, F = point_floats();
  int W = timf2_write_pos.load(std::memory_order_relaxed);
  const int16_t* P = fft1back_work16;
  int16_t* T = timf2_int16;
  // Element e / F as a shift: F is a power of two.
  int shift = F == 8 ? 3 : 2;
  // The point stored at e and its weak power (weak_power16) from the
  // register: the multiply-adds give p0 p0 + p1 p1 and p2 p2 + p3 p3 as
  // the unsigned sums' bits.
  auto put = [&](int e, __m128i v) {
    store_elems(T + e, v, F);
    __m128i m = _mm_madd_epi16(v, v);
    uint32_t c1 = uint32_t(_mm_cvtsi128_si32(m));
    uint32_t p = F == 4 ? c1 : (c1 >> 1) + (uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(m, 4))) >> 1);
    timf2_weak_power16[(e >> shift) & timf2_point_mask] = p;
  };
  if (K == 0) {
    store_points(0, N, W, [&](int i, int e) { put(e, load_elems(P + F * i, F)); });
  } else if (K == N / 2) {
    store_points(0, N / 2, W, [&](int i, int e) {
      put(e, _mm_adds_epi16(load_elems(T + e, F), load_elems(P + F * i, F)));
    });
    store_points(N / 2, N, (W + F * (N / 2)) & timf2_mask,
                 [&](int i, int e) { store_elems(T + e, load_elems(P + F * i, F), F); });
  } else {
    store_points(K / 2, N - K / 2, W, [&](int i, int e) {
      int16_t v = fft1back_invwin16 != nullptr ? fft1back_invwin16[4 * (i <= N / 2 ? i : N - i)] : 16384;
      put(e, invwin_product_v(load_elems(P + F * i, F), _mm_set1_epi16(v)));
    });
  }
}

}  // namespace

void store_timf2_block_mmx()
{
  if (sse2_present) {
    store_timf2_block_mmx_sse2();
    return;
  }
  int N = fft1_size, K = interleave_points, F = point_floats();
  int W = timf2_write_pos.load(std::memory_order_relaxed);
  const int16_t* P = fft1back_work16;
  auto power = [&](int e) { timf2_weak_power16[weak_index(e)] = weak_power16(timf2_int16 + e); };
  if (K == 0) {
    store_points(0, N, W, [&](int i, int e) {
      memcpy(timf2_int16 + e, P + F * i, size_t(F) * 2);
      power(e);
    });
  } else if (K == N / 2) {
    store_points(0, N / 2, W, [&](int i, int e) {
      for (int k = 0; k < F; k++) timf2_int16[e + k] = saturate16(int32_t(timf2_int16[e + k]) + P[F * i + k]);
      power(e);
    });
    store_points(N / 2, N, (W + F * (N / 2)) & timf2_mask,
                 [&](int i, int e) { memcpy(timf2_int16 + e, P + F * i, size_t(F) * 2); });
  } else {
    store_points(K / 2, N - K / 2, W, [&](int i, int e) {
      int16_t v = fft1back_invwin16 != nullptr ? fft1back_invwin16[4 * (i <= N / 2 ? i : N - i)] : 16384;
      for (int k = 0; k < F; k++) timf2_int16[e + k] = invwin_product16(P[F * i + k], v);
      power(e);
    });
  }
}

void fft1_back_passes_1ch() { float_passes_and_store(4); }

void fft1_back_passes_2ch() { float_passes_and_store(8); }

void first_backward_fft()
{
  bool two = ui.rx_rf_channels == 2;
  if (fft1back_float) {
    split_fft1_bins_float();
    two ? fft1_back_passes_2ch() : fft1_back_passes_1ch();
    fft1_read_pos.store((fft1_read_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask,
                        std::memory_order_release);
  } else {
    // On AVX2 the two-channel split goes straight into the work area.
    bool in_work = fft1back_split_in_work();
    split_int16(two ? 2 : 1, in_work);
    if (fft1back_mmx) {
      if (two) {
        fft1back_passes_and_store_mmx_2ch(in_work);
      } else {
        fft1back_passes_mmx_1ch();
        store_timf2_block_mmx();
      }
    } else {
      two ? fft1_back_passes_2ch() : fft1_back_passes_1ch();
    }
  }
  timf2_write_pos.store((timf2_write_pos.load(std::memory_order_relaxed) + timf2_fft1_step) & timf2_mask,
                        std::memory_order_release);
  float span =
      float(fft1_last_bin.load(std::memory_order_relaxed) - fft1_first_bin.load(std::memory_order_relaxed));
  float share = weak_bin_share.load(std::memory_order_relaxed);
  float weak = float(timf2_weak_count.load(std::memory_order_relaxed));
  weak_bin_share.store(0.02f * (weak / span + 49.0f * share), std::memory_order_relaxed);
}

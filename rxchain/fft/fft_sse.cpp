// SSE kernels of "Twin Radix 4 DIT SIMD": one two-channel point
// (c1 re, c1 im, c2 re, c2 im) per register, so that both channels go
// through every butterfly together.
#include "rxchain/fft/fft_sse.h"

#include <immintrin.h>

#include <cstring>

#include "frame/services.h"
#include "platform/cpu_features.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/group_order.h"

namespace {

// XOR with (+0, -0, +0, -0) flips the signs of the imaginary lanes.
inline __m128 imag_sign()
{
  return _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
}

inline __m128 swap_re_im(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

// v (c - js) = c v + (s, -s, s, -s) (im, re, im, re)
inline __m128 mul_fwd(__m128 v, __m128 c, __m128 s_signed)
{
  return _mm_add_ps(_mm_mul_ps(v, c), _mm_mul_ps(swap_re_im(v), s_signed));
}

// -j v = (im, -re)
inline __m128 minus_j(__m128 v, __m128 sign) { return _mm_xor_ps(swap_re_im(v), sign); }

inline __m128 point16(const char* at)
{
  __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
  // Sign-extend the four int16 to int32, then convert.
  __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
  return _mm_cvtepi32_ps(wide);
}

inline __m128 point32(const char* at)
{
  return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// What a group reads, held in locals so that the stores of the output
// (which may alias anything) do not force reloads of these fields.
struct first_source {
  const char* ring;
  int start, mask;
  const uint16_t* perm;
  const float* window;
  float* out;
};

inline first_source source_of(const fft1_sse_input* in)
{
  return {static_cast<const char*>(in->timf1), in->start, in->timf1_mask, in->fft1_permute, in->fft1_window,
          in->out};
}

// One group of the first pass: output points i..i+3 from input points
// perm[i..i+3].
template <bool wide, bool window>
inline void first_group(const first_source& src, int i, __m128 sign)
{
  __m128 a[4];
  for (int k = 0; k < 4; k++) {
    int p = src.perm[i + k];
    const char* at = src.ring + ((src.start + (wide ? 16 : 8) * p) & src.mask);
    a[k] = wide ? point32(at) : point16(at);
    if (window) a[k] = _mm_mul_ps(a[k], _mm_set1_ps(src.window[p]));
  }
  __m128 s01 = _mm_add_ps(a[0], a[1]), d01 = _mm_sub_ps(a[0], a[1]);
  __m128 s23 = _mm_add_ps(a[2], a[3]), d23 = _mm_sub_ps(a[2], a[3]);
  __m128 mj = minus_j(d23, sign);
  float* out = src.out + 4 * i;
  _mm_storeu_ps(out, _mm_add_ps(s01, s23));
  _mm_storeu_ps(out + 4, _mm_add_ps(d01, mj));
  _mm_storeu_ps(out + 8, _mm_sub_ps(s01, s23));
  _mm_storeu_ps(out + 12, _mm_sub_ps(d01, mj));
}

// bitrev over 3 bits: j = 8a + b has bitrev(j) = rev3[b] << hi | bitrev(a).
const int rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The eight groups i[0..7] of j = 8a .. 8a + 7 in the ring order of
// first_groups_in_ring_order (ra = bitrev(a) over hi bits).
inline void octet_groups(int hi, int ra, int* i)
{
  for (int b = 0; b < 8; b++) i[b] = 4 * ((rev3[b] << hi) | ra);
}

// Whether the table holds the plain bit reversal for the eight groups i of
// octet a: for group j the four entries j + offset[k] (offsets 0, N/2,
// N/4, 3N/4), compared as one 64-bit word of 16-bit fields.
inline bool octet_plain(const uint16_t* perm, int N, int a, const int* i)
{
  const uint64_t ones = 0x0001000100010001ull;
  const uint64_t base = uint64_t(N / 2) << 16 | uint64_t(N / 4) << 32 | uint64_t(3 * N / 4) << 48;
  uint64_t differ = 0;
  for (int b = 0; b < 8; b++) {
    uint64_t entries;
    memcpy(&entries, perm + i[b], sizeof entries);
    differ |= entries ^ (base + uint64_t(8 * a + b) * ones);
  }
  return differ == 0;
}

// octet_groups, and whether octet_plain holds for them.
inline bool ring_octet(const uint16_t* perm, int N, int hi, int a, int ra, int* i)
{
  octet_groups(hi, ra, i);
  return octet_plain(perm, N, a, i);
}

// The groups are independent, so they are visited in an order that reads
// the ring forwards: group i = 4 bitrev(j) for j = 0, 1, 2, ... Through
// the plain bit reversal its input points are j, j + N/2, j + N/4 and
// j + 3N/4, four streams through the ring, instead of a jump to another
// cache line on every read. Every group is still done exactly once, from
// whatever the table holds.
template <typename G>
void first_groups_in_ring_order(int N, int input_bytes, G group)
{
  const int bits = N >= 4 ? __builtin_ctz(unsigned(N)) - 2 : 0;  // bits of j
  // While a transform's input fits the level-1 cache (32 KiB) the plain
  // order costs less than the index arithmetic of the other.
  if (bits < 3 || input_bytes <= 32768) {
    for (int i = 0; i < N; i += 4) group(i);
    return;
  }
  // j = 8a + b, bitrev(a) over bits - 3 bits stepped by a reversed-carry
  // increment.
  const int hi = bits - 3;
  const int count = 1 << hi;
  int ra = 0;
  for (int a = 0; a < count; a++, ra = next_reversed(ra, count))
    for (int b = 0; b < 8; b++) group(4 * ((rev3[b] << hi) | ra));
}

// Two consecutive two-channel points at ring byte o as floats, point p in
// the low 128-bit lane and p + 1 in the high one, multiplied by their
// window values w[0] and w[1] when window.
template <bool wide, bool window>
TVK_AVX2 inline __m256 two_points(const char* ring, int o, const float* w)
{
  __m256i v = wide ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring + o))
                   : _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + o)));
  __m256 f = _mm256_cvtepi32_ps(v);
  if (window) {
    // Two broadcast loads and a blend: no shuffle unit needed.
    f = _mm256_mul_ps(f, _mm256_blend_ps(_mm256_broadcast_ss(w), _mm256_broadcast_ss(w + 1), 0xf0));
  }
  return f;
}

// Groups j and j + 1 of the first pass at once, group j in the low lanes:
// the input points j + t, j + t + N/2, j + t + N/4, j + t + 3N/4 (t = 0, 1)
// of a plain bit reversal, read as four runs of two points at at[k] with
// their window values at w[k], and output group t to out_t. Lane by lane
// the arithmetic of first_group.
template <bool wide, bool window>
TVK_AVX2 inline void two_groups_to(const char* const* at, const float* const* w, float* out0, float* out1,
                                   __m256 sign)
{
  __m256 a0 = two_points<wide, window>(at[0], 0, w[0]), a1 = two_points<wide, window>(at[1], 0, w[1]);
  __m256 a2 = two_points<wide, window>(at[2], 0, w[2]), a3 = two_points<wide, window>(at[3], 0, w[3]);
  __m256 s01 = _mm256_add_ps(a0, a1), d01 = _mm256_sub_ps(a0, a1);
  __m256 s23 = _mm256_add_ps(a2, a3), d23 = _mm256_sub_ps(a2, a3);
  __m256 mj = _mm256_xor_ps(_mm256_permute_ps(d23, _MM_SHUFFLE(2, 3, 0, 1)), sign);
  __m256 y0 = _mm256_add_ps(s01, s23), y1 = _mm256_add_ps(d01, mj);
  __m256 y2 = _mm256_sub_ps(s01, s23), y3 = _mm256_sub_ps(d01, mj);
  _mm256_storeu_ps(out0, _mm256_permute2f128_ps(y0, y1, 0x20));
  _mm256_storeu_ps(out0 + 8, _mm256_permute2f128_ps(y2, y3, 0x20));
  _mm256_storeu_ps(out1, _mm256_permute2f128_ps(y0, y1, 0x31));
  _mm256_storeu_ps(out1 + 8, _mm256_permute2f128_ps(y2, y3, 0x31));
}

// two_groups_to at the ring offsets o[k] and the output groups i[0], i[1].
template <bool wide, bool window>
TVK_AVX2 inline void two_groups(const first_source& src, const int* o, const float* const* w, const int* i,
                                __m256 sign)
{
  const char* at[4] = {src.ring + o[0], src.ring + o[1], src.ring + o[2], src.ring + o[3]};
  two_groups_to<wide, window>(at, w, src.out + 4 * i[0], src.out + 4 * i[1], sign);
}

// Whether the N-entry table is the plain bit reversal, in one forward
// sweep: that table has entry 0 = 0 and, for i < N/2, entries 2i and
// 2i + 1 = entry i / 2 and entry i / 2 + N/2, so each entry follows from
// the one at half its index. Reading the table in order costs far less
// than checking it group by group, in the bit-reversed order of the pass.
TVK_AVX2 inline bool plain_bit_reversal(const uint16_t* perm, int N)
{
  if (perm[0] != 0) return false;
  const int half = N / 2;
  const __m128i add = _mm_set1_epi16(int16_t(uint16_t(half)));
  __m128i differ = _mm_setzero_si128();
  int i = 0;
  for (; i + 8 <= half; i += 8) {
    __m128i e = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(perm + i)), 1);
    __m128i o = _mm_add_epi16(e, add);
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(perm + 2 * i));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(perm + 2 * i + 8));
    differ = _mm_or_si128(differ, _mm_xor_si128(lo, _mm_unpacklo_epi16(e, o)));
    differ = _mm_or_si128(differ, _mm_xor_si128(hi, _mm_unpackhi_epi16(e, o)));
  }
  if (!_mm_testz_si128(differ, differ)) return false;
  for (; i < half; i++)
    if (perm[2 * i] != perm[i] / 2 || perm[2 * i + 1] != perm[i] / 2 + half) return false;
  return true;
}

// avx2_first for a transform whose input does not wrap the ring: the four
// streams and their window values are then fixed pointers and offsets,
// and the table check and the output places need no index arrays.
template <bool wide, bool window>
TVK_AVX2 void avx2_first_unwrapped(const first_source& src, int N, __m128 sign, __m256 sign2)
{
  const int hi = __builtin_ctz(unsigned(N)) - 5;
  const int count = 1 << hi;
  const int point = wide ? 16 : 8;
  const int offset[4] = {0, N / 2, N / 4, 3 * N / 4};
  const char* s[4];
  const float* ws[4];
  for (int k = 0; k < 4; k++) {
    s[k] = src.ring + src.start + point * offset[k];
    ws[k] = window ? src.window + offset[k] : nullptr;
  }
  const bool all_plain = plain_bit_reversal(src.perm, N);
  int ra = 0;
  for (int a = 0; a < count; a++, ra = next_reversed(ra, count)) {
    int i[8];
    octet_groups(hi, ra, i);
    // Unless the whole table is, whether it holds the plain bit reversal
    // for the eight groups.
    if (!all_plain && !octet_plain(src.perm, N, a, i)) {
      for (int b = 0; b < 8; b++) first_group<wide, window>(src, i[b], sign);
      continue;
    }
    const size_t run = size_t(point) * 8 * a;
    for (int h = 0; h < 4; h++) {
      const char* at[4];
      const float* w[4];
      for (int k = 0; k < 4; k++) {
        at[k] = s[k] + run + 2 * h * point;
        w[k] = window ? ws[k] + 8 * a + 2 * h : nullptr;
      }
      two_groups_to<wide, window>(at, w, src.out + 4 * i[2 * h], src.out + 4 * i[2 * h + 1], sign2);
    }
  }
}

// The first pass on AVX2 registers, for N >= 32: groups in the ring order
// of first_groups_in_ring_order, eight at a time, two to a register where
// the table holds the plain bit reversal for them and their runs of points
// do not cross the ring's end; otherwise each group as first_group.
template <bool wide, bool window>
TVK_AVX2 void avx2_first(const fft1_sse_input* in)
{
  const __m128 sign = imag_sign();
  const __m256 sign2 = _mm256_set_m128(sign, sign);
  const first_source src = source_of(in);
  const int N = in->fft1_size;
  const int point = wide ? 16 : 8;
  if (src.start + size_t(point) * size_t(N) <= size_t(src.mask) + 1) {
    avx2_first_unwrapped<wide, window>(src, N, sign, sign2);
    return;
  }
  const int hi = __builtin_ctz(unsigned(N)) - 5;
  const int count = 1 << hi;
  const int offset[4] = {0, N / 2, N / 4, 3 * N / 4};
  // Every run starts at an even point, so with the transform's start and
  // the ring's size multiples of a run no run can cross the ring's end.
  const bool runs_whole = src.start % (2 * point) == 0 && (src.mask + 1) % (2 * point) == 0;
  int ra = 0;
  for (int a = 0; a < count; a++, ra = next_reversed(ra, count)) {
    int i[8];
    bool plain = ring_octet(src.perm, N, hi, a, ra, i);
    int o[4][4];
    const float* w[4][4];
    for (int h = 0; h < 4; h++)
      for (int k = 0; k < 4; k++) {
        int p = 8 * a + 2 * h + offset[k];
        o[h][k] = (src.start + point * p) & src.mask;
        if (!runs_whole) plain &= o[h][k] + 2 * point <= src.mask + 1;
        w[h][k] = window ? src.window + p : nullptr;
      }
    if (plain) {
      for (int h = 0; h < 4; h++) two_groups<wide, window>(src, o[h], w[h], i + 2 * h, sign2);
    } else {
      for (int b = 0; b < 8; b++) first_group<wide, window>(src, i[b], sign);
    }
  }
}

template <bool wide, bool window>
void sse_first(const fft1_sse_input* in)
{
  const __m128 sign = imag_sign();
  const first_source src = source_of(in);
  const int N = in->fft1_size;
  if (avx2_present && N >= 32) {
    avx2_first<wide, window>(in);
    return;
  }
  first_groups_in_ring_order(N, (wide ? 16 : 8) * N, [&](int i) { first_group<wide, window>(src, i, sign); });
}

// Two one-channel points (re, im) of the ring in one register.
template <bool wide>
inline __m128 point_pair(const first_source& src, int step, int p0, int p1)
{
  const char* a0 = src.ring + ((src.start + step * p0) & src.mask);
  const char* a1 = src.ring + ((src.start + step * p1) & src.mask);
  if (wide) {
    __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a0));
    __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a1));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi64(lo, hi));
  }
  int32_t v0, v1;
  memcpy(&v0, a0, 4);
  memcpy(&v1, a1, 4);
  __m128i raw = _mm_unpacklo_epi32(_mm_cvtsi32_si128(v0), _mm_cvtsi32_si128(v1));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
}

// One group of the one-channel first pass: the radix-4 butterfly of
// radix4_first_butterfly with its sums and differences, two lanes each.
template <bool wide, bool window>
inline void first_group_one(const first_source& src, int step, int i)
{
  int p0 = src.perm[i], p1 = src.perm[i + 1], p2 = src.perm[i + 2], p3 = src.perm[i + 3];
  __m128 a = point_pair<wide>(src, step, p0, p1);  // r0 m0 r1 m1
  __m128 b = point_pair<wide>(src, step, p2, p3);  // r2 m2 r3 m3
  if (window) {
    const float* w = src.window;
    a = _mm_mul_ps(a, _mm_set_ps(w[p1], w[p1], w[p0], w[p0]));
    b = _mm_mul_ps(b, _mm_set_ps(w[p3], w[p3], w[p2], w[p2]));
  }
  __m128 p = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));  // r0 m0 r2 m2
  __m128 q = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2));  // r1 m1 r3 m3
  __m128 s = _mm_add_ps(p, q), d = _mm_sub_ps(p, q);         // s01 s23, d01 d23
  __m128 u = _mm_shuffle_ps(s, d, _MM_SHUFFLE(1, 0, 1, 0));  // s01r s01i d01r d01i
  __m128 v = _mm_shuffle_ps(s, d, _MM_SHUFFLE(2, 3, 3, 2));  // s23r s23i d23i d23r
  __m128 plus = _mm_add_ps(u, v), minus = _mm_sub_ps(u, v);
  // y0 y1 = plus0 plus1 plus2 minus3, y2 y3 = minus0 minus1 minus2 plus3
  __m128 t = _mm_shuffle_ps(plus, minus, _MM_SHUFFLE(3, 3, 2, 2));
  __m128 e = _mm_shuffle_ps(minus, plus, _MM_SHUFFLE(3, 3, 2, 2));
  float* out = src.out + 2 * i;
  _mm_storeu_ps(out, _mm_shuffle_ps(plus, t, _MM_SHUFFLE(2, 0, 1, 0)));
  _mm_storeu_ps(out + 4, _mm_shuffle_ps(minus, e, _MM_SHUFFLE(2, 0, 1, 0)));
}

template <bool wide, bool window>
void sse_first_one(const fft1_sse_input* in, int step)
{
  const first_source src = source_of(in);
  const int N = in->fft1_size;
  first_groups_in_ring_order(N, step * N, [&](int i) { first_group_one<wide, window>(src, step, i); });
}

// Four consecutive 16-bit one-channel points at ring byte o as floats
// (re, im, ..), multiplied by their window values w[0..3] when window.
template <bool window>
TVK_AVX2 inline __m256 four_points16(const char* ring, int o, const float* w)
{
  __m256 v =
      _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + o))));
  if (window) {
    __m256 wv = _mm256_castps128_ps256(_mm_loadu_ps(w));
    v = _mm256_mul_ps(v, _mm256_permutevar8x32_ps(wv, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)));
  }
  return v;
}

// Rows x[0..3] of four complex lanes each stored as columns: lane d to
// out + at[d], four points.
TVK_AVX2 inline void store_columns(float* out, const int* at, const __m256* x)
{
  __m256d y0 = _mm256_castps_pd(x[0]), y1 = _mm256_castps_pd(x[1]);
  __m256d y2 = _mm256_castps_pd(x[2]), y3 = _mm256_castps_pd(x[3]);
  __m256d t0 = _mm256_unpacklo_pd(y0, y1), t1 = _mm256_unpackhi_pd(y0, y1);
  __m256d t2 = _mm256_unpacklo_pd(y2, y3), t3 = _mm256_unpackhi_pd(y2, y3);
  _mm256_storeu_pd(reinterpret_cast<double*>(out + at[0]), _mm256_permute2f128_pd(t0, t2, 0x20));
  _mm256_storeu_pd(reinterpret_cast<double*>(out + at[1]), _mm256_permute2f128_pd(t1, t3, 0x20));
  _mm256_storeu_pd(reinterpret_cast<double*>(out + at[2]), _mm256_permute2f128_pd(t0, t2, 0x31));
  _mm256_storeu_pd(reinterpret_cast<double*>(out + at[3]), _mm256_permute2f128_pd(t1, t3, 0x31));
}

// Groups j .. j + 3 of the 16-bit one-channel first pass at once: the input
// points j + t, j + t + N/2, j + t + N/4, j + t + 3N/4 (t = 0..3) of a plain
// bit reversal, read as four runs of four points, and output group t to
// out + 2 i[t]. The same sums and differences as first_group_one, lane by
// lane (x - y being x + (-y) exactly).
template <bool window>
TVK_AVX2 inline void four_groups16(const first_source& src, const int* o, const float* const* w, const int* i)
{
  const __m256 odd_sign =
      _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  __m256 a0 = four_points16<window>(src.ring, o[0], w[0]), a1 = four_points16<window>(src.ring, o[1], w[1]);
  __m256 a2 = four_points16<window>(src.ring, o[2], w[2]), a3 = four_points16<window>(src.ring, o[3], w[3]);
  __m256 s01 = _mm256_add_ps(a0, a1), d01 = _mm256_sub_ps(a0, a1);
  __m256 s23 = _mm256_add_ps(a2, a3), d23 = _mm256_sub_ps(a2, a3);
  // (d23 im, -d23 re)
  __m256 m = _mm256_xor_ps(_mm256_permute_ps(d23, _MM_SHUFFLE(2, 3, 0, 1)), odd_sign);
  const __m256 y[4] = {_mm256_add_ps(s01, s23), _mm256_add_ps(d01, m), _mm256_sub_ps(s01, s23),
                       _mm256_sub_ps(d01, m)};
  const int at[4] = {2 * i[0], 2 * i[1], 2 * i[2], 2 * i[3]};
  store_columns(src.out, at, y);
}

// The 16-bit one-channel first pass on AVX2 registers, for N >= 32: groups
// in the ring order of first_groups_in_ring_order, eight at a time. Where
// the table holds the plain bit reversal for those eight groups and their
// four runs of points do not cross the ring's end, they go four to a
// register; otherwise each group as first_group_one.
template <bool window>
TVK_AVX2 void avx2_first_one16(const fft1_sse_input* in)
{
  const first_source src = source_of(in);
  const int N = in->fft1_size;
  const int hi = __builtin_ctz(unsigned(N)) - 5;
  const int count = 1 << hi;
  const int offset[4] = {0, N / 2, N / 4, 3 * N / 4};
  // Every run starts at a point whose number is a multiple of 4, so with
  // the transform's start and the ring's size multiples of 16 bytes no run
  // can cross the ring's end.
  const bool runs_whole = (src.start & 15) == 0 && ((src.mask + 1) & 15) == 0;
  int ra = 0;
  for (int a = 0; a < count; a++, ra = next_reversed(ra, count)) {
    int i[8];
    bool plain = ring_octet(src.perm, N, hi, a, ra, i);
    int o[2][4];
    const float* w[2][4];
    for (int h = 0; h < 2; h++)
      for (int k = 0; k < 4; k++) {
        int p = 8 * a + 4 * h + offset[k];
        o[h][k] = (src.start + 4 * p) & src.mask;
        if (!runs_whole) plain &= o[h][k] + 16 <= src.mask + 1;
        w[h][k] = window ? src.window + p : nullptr;
      }
    if (plain) {
      four_groups16<window>(src, o[0], w[0], i);
      four_groups16<window>(src, o[1], w[1], i + 4);
    } else {
      for (int b = 0; b < 8; b++) first_group_one<false, window>(src, 4, i[b]);
    }
  }
}

// v W with c broadcast and the sine lanes (+s, -s): the portable
// butterfly's two products and their sum, lane by lane.
TVK_AVX2 inline __m256 times_w8(__m256 v, __m256 c, __m256 s)
{
  return _mm256_add_ps(_mm256_mul_ps(v, c), _mm256_mul_ps(_mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)), s));
}

// The 16-bit one-channel first pass together with the radix-4 pass of
// quarter span 4 after it, on AVX2 registers, for N >= 64: each point is
// loaded and stored once for both. A lane holds one block of 16 output
// points; lanes d = 0..3 take the blocks bitrev(j0 + d) (over n - 4 bits),
// whose inputs through a plain bit reversal are the runs j0 .. j0 + 3 at
// j0 + m N/16. Each block's groups are those of first_group_one, and its
// butterflies those of the portable pass with the same sums and products
// in the same order. Where the table is not the plain bit reversal for a
// block set, or a run crosses the ring's end, the set takes
// first_group_one and the portable pass. whole: the transform's input
// lies in one piece of the ring, starting on a 16-byte boundary.
template <bool window, bool whole>
TVK_AVX2 void avx2_first_two_one16(const fft1_sse_input* in, const float* table)
{
  const first_source src = source_of(in);
  const int N = in->fft1_size;
  const int n = __builtin_ctz(unsigned(N));
  const int hi = n - 6;  // bits of a, j0 = 4a
  const int count = 1 << hi;
  const int u = N / 16;
  // Group t of a block reads from j + toff[t], its point k from + offset[k].
  const int toff[4] = {0, 2 * u, u, 3 * u};
  const int offset[4] = {0, N / 2, N / 4, 3 * N / 4};
  static const int rev2[4] = {0, 2, 1, 3};
  const __m256 odd_sign =
      _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  // Twiddles of the pass, alike in every block: W1 = entry k u, W2 = 2 k u.
  // s1x: s1's lanes exchanged, so that -j (F W1) needs no shuffle of the
  // product (its lanes are those of F W1, factors taken the other way).
  __m256 c1[4], s1[4], s1x[4], c2[4], s2[4];
  for (int k = 0; k < 4; k++) {
    float sv = table[2 * k * u], cv = table[2 * k * u + 1];
    c1[k] = _mm256_set1_ps(cv);
    s1[k] = _mm256_setr_ps(sv, -sv, sv, -sv, sv, -sv, sv, -sv);
    s1x[k] = _mm256_setr_ps(-sv, sv, -sv, sv, -sv, sv, -sv, sv);
    sv = table[4 * k * u];
    cv = table[4 * k * u + 1];
    c2[k] = _mm256_set1_ps(cv);
    s2[k] = _mm256_setr_ps(sv, -sv, sv, -sv, sv, -sv, sv, -sv);
  }
  const bool runs_whole = (src.start & 15) == 0 && ((src.mask + 1) & 15) == 0;
  // The 16 table entries of block bitrev(j) of a plain bit reversal, point
  // k of group t at 4 t + k: j + toff[t] + offset[k], which is j + u times
  // (0, 8, 4, 12) + (0, 2, 1, 3)[t] in field 4 t + k; plain_d[d] holds them
  // for j = d.
  const __m256i plain_0 = _mm256_mullo_epi16(
      _mm256_setr_epi16(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15), _mm256_set1_epi16(int16_t(u)));
  __m256i plain_d[4];
  for (int d = 0; d < 4; d++) plain_d[d] = _mm256_add_epi16(plain_0, _mm256_set1_epi16(int16_t(d)));
  const char* const first = src.ring + src.start;
  // Byte offset of point k of group t from point j of the ring, and of its
  // window value from window value j (both 4 bytes a point): 4 u times
  // (0, 2, 1, 3)[t] + (0, 8, 4, 12)[k], constant multiples of one register
  // once the loops over t and k are unrolled.
  const ptrdiff_t u_bytes = 4 * ptrdiff_t(u);
  auto rel = [u_bytes](int t, int k) {
    constexpr int of_t[4] = {0, 2, 1, 3}, of_k[4] = {0, 8, 4, 12};
    return u_bytes * (of_t[t] + of_k[k]);
  };
  int ra = 0;
  for (int a = 0; a < count; a++) {
    const int j0 = 4 * a;
    int at[4];
    const __m256i jv = _mm256_set1_epi16(int16_t(j0));
    __m256i same = _mm256_set1_epi16(-1);
    for (int d = 0; d < 4; d++) {
      at[d] = 32 * (ra | rev2[d] << hi);
      __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.perm + at[d] / 2));
      same = _mm256_and_si256(same, _mm256_cmpeq_epi16(e, _mm256_add_epi16(plain_d[d], jv)));
    }
    bool plain = _mm256_movemask_epi8(same) == -1;
    const char* at_in[4][4];
    for (int t = 0; t < 4; t++)
      for (int k = 0; k < 4; k++) {
        if (whole) {
          at_in[t][k] = first + 4 * j0 + rel(t, k);
        } else {
          int o = (src.start + 4 * (j0 + toff[t] + offset[k])) & src.mask;
          if (!runs_whole) plain &= o + 16 <= src.mask + 1;
          at_in[t][k] = src.ring + o;
        }
      }
    if (plain) {
      // y[k][t]: output point k of group t, lanes the four blocks.
      __m256 y[4][4];
      for (int t = 0; t < 4; t++) {
        __m256 a[4];
        for (int k = 0; k < 4; k++) {
          const float* w = nullptr;
          if (window)
            w = reinterpret_cast<const float*>(reinterpret_cast<const char*>(src.window + j0) + rel(t, k));
          a[k] = four_points16<window>(at_in[t][k], 0, w);
        }
        __m256 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        __m256 s01 = _mm256_add_ps(a0, a1), d01 = _mm256_sub_ps(a0, a1);
        __m256 s23 = _mm256_add_ps(a2, a3), d23 = _mm256_sub_ps(a2, a3);
        __m256 m = _mm256_xor_ps(_mm256_permute_ps(d23, _MM_SHUFFLE(2, 3, 0, 1)), odd_sign);
        y[0][t] = _mm256_add_ps(s01, s23);
        y[1][t] = _mm256_add_ps(d01, m);
        y[2][t] = _mm256_sub_ps(s01, s23);
        y[3][t] = _mm256_sub_ps(d01, m);
      }
      // z[r][k]: block point 4 r + k.
      __m256 z[4][4];
      for (int k = 0; k < 4; k++) {
        __m256 A = y[k][0], C = y[k][2];
        __m256 B = times_w8(y[k][1], c2[k], s2[k]), D = times_w8(y[k][3], c2[k], s2[k]);
        __m256 P = times_w8(_mm256_add_ps(C, D), c1[k], s1[k]);
        __m256 F = _mm256_sub_ps(C, D);
        __m256 sM = _mm256_add_ps(_mm256_mul_ps(_mm256_permute_ps(F, _MM_SHUFFLE(2, 3, 0, 1)), c1[k]),
                                  _mm256_mul_ps(F, s1x[k]));
        __m256 mjM = _mm256_xor_ps(sM, odd_sign);
        __m256 S = _mm256_add_ps(A, B), T = _mm256_sub_ps(A, B);
        z[0][k] = _mm256_add_ps(S, P);
        z[2][k] = _mm256_sub_ps(S, P);
        z[1][k] = _mm256_add_ps(T, mjM);
        z[3][k] = _mm256_sub_ps(T, mjM);
      }
      for (int r = 0; r < 4; r++) store_columns(src.out + 8 * r, at, z[r]);
    } else {
      for (int d = 0; d < 4; d++) {
        for (int t = 0; t < 4; t++) first_group_one<false, window>(src, 4, at[d] / 2 + 4 * t);
        fft_radix4_dit_pass(16, 2, src.out + at[d], 4, u, table);
      }
    }
    ra = next_reversed(ra, count);
  }
}

struct twiddle_pair {
  __m128 c, s;  // c broadcast; (s, -s, s, -s)
};

inline twiddle_pair twiddle(const float* table, int t, __m128 sign)
{
  return {_mm_set1_ps(table[2 * t + 1]), _mm_xor_ps(_mm_set1_ps(table[2 * t]), sign)};
}

// Entry t of a table that holds only the half turn (t < N/2): beyond it
// W^t = -W^(t - N/2).
inline twiddle_pair twiddle_any(const float* table, int t, int half, __m128 sign)
{
  if (t < half) return twiddle(table, t, sign);
  twiddle_pair w = twiddle(table, t - half, sign);
  __m128 neg = _mm_set1_ps(-0.0f);
  return {_mm_xor_ps(w.c, neg), _mm_xor_ps(w.s, neg)};
}

// The radix-4 butterfly on twin points a, b, c, d after their twiddle
// products: the middle-pass order, or for the final pass (last)
// conjugated with the halves exchanged.
template <bool last>
inline void bfly4_sums(float* pa, float* pb, float* pc, float* pd, __m128 A, __m128 B, __m128 C, __m128 D,
                       __m128 sign)
{
  __m128 P = _mm_add_ps(C, D);
  __m128 mjM = minus_j(_mm_sub_ps(C, D), sign);
  __m128 S = _mm_add_ps(A, B), T = _mm_sub_ps(A, B);
  if (!last) {
    _mm_storeu_ps(pa, _mm_add_ps(S, P));
    _mm_storeu_ps(pc, _mm_sub_ps(S, P));
    _mm_storeu_ps(pb, _mm_add_ps(T, mjM));
    _mm_storeu_ps(pd, _mm_sub_ps(T, mjM));
  } else {
    _mm_storeu_ps(pa, _mm_xor_ps(_mm_sub_ps(S, P), sign));
    _mm_storeu_ps(pc, _mm_xor_ps(_mm_add_ps(S, P), sign));
    _mm_storeu_ps(pb, _mm_xor_ps(_mm_sub_ps(T, mjM), sign));
    _mm_storeu_ps(pd, _mm_xor_ps(_mm_add_ps(T, mjM), sign));
  }
}

// (C + D W2) W1 and (C - D W2) W1 are C W1 +- D W3 with W3 = W1 W2, so
// three products per butterfly instead of four give the same sums.
template <bool last>
inline void bfly4(float* pa, float* pb, float* pc, float* pd, const twiddle_pair& w1, const twiddle_pair& w2,
                  const twiddle_pair& w3, __m128 sign)
{
  __m128 A = _mm_loadu_ps(pa);
  __m128 B = mul_fwd(_mm_loadu_ps(pb), w2.c, w2.s);
  __m128 C = mul_fwd(_mm_loadu_ps(pc), w1.c, w1.s);
  __m128 D = mul_fwd(_mm_loadu_ps(pd), w3.c, w3.s);
  bfly4_sums<last>(pa, pb, pc, pd, A, B, C, D, sign);
}

// Point k = 0 of a group: all three twiddles are entry 0, exactly 1.
inline void bfly4_unit(float* pa, float* pb, float* pc, float* pd, __m128 sign)
{
  bfly4_sums<false>(pa, pb, pc, pd, _mm_loadu_ps(pa), _mm_loadu_ps(pb), _mm_loadu_ps(pc), _mm_loadu_ps(pd),
                    sign);
}

// Twiddle registers are prepared for a run of k and kept for every group
// of the pass, instead of being loaded and broadcast per butterfly.
constexpr int run_points = 64;

// One middle radix-4 pass of quarter span q over all groups of 4q
// points; the twiddles of point k are table entries k * stride,
// 2k * stride and 3k * stride.
void radix4_pass(float* x, int N, int q, int stride, const float* table, __m128 sign)
{
  int run = q < run_points ? q : run_points;
  int half = 2 * q * stride;  // N/2 of the whole transform
  twiddle_pair w1[run_points], w2[run_points], w3[run_points];
  for (int k0 = 0; k0 < q; k0 += run) {
    for (int r = 0; r < run; r++) {
      w1[r] = twiddle(table, (k0 + r) * stride, sign);
      w2[r] = twiddle(table, 2 * (k0 + r) * stride, sign);
      w3[r] = twiddle_any(table, 3 * (k0 + r) * stride, half, sign);
    }
    // The first run starts with the point whose twiddles are all 1.
    int r0 = k0 == 0 ? 1 : 0;
    for (int g = 0; g < N; g += 4 * q) {
      float* p = x + 4 * (g + k0);
      if (r0) bfly4_unit(p, p + 4 * q, p + 8 * q, p + 12 * q, sign);
      p += 4 * r0;
      for (int r = r0; r < run; r++, p += 4)
        bfly4<false>(p, p + 4 * q, p + 8 * q, p + 12 * q, w1[r], w2[r], w3[r], sign);
    }
  }
}

// ---- the middle passes on AVX2 registers: the points k and k + 1 of a
// run in one 256-bit register, every instruction within its 128-bit
// lanes, so each point gets the arithmetic of bfly4 exactly.
TVK_AVX2 inline __m256 swap_re_im_2(__m256 v) { return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)); }

TVK_AVX2 inline __m256 mul_fwd_2(__m256 v, __m256 c, __m256 s_signed)
{
  return _mm256_add_ps(_mm256_mul_ps(v, c), _mm256_mul_ps(swap_re_im_2(v), s_signed));
}

struct twiddle_pair_2 {
  __m256 c, s;
};

TVK_AVX2 inline twiddle_pair_2 join(const twiddle_pair& a, const twiddle_pair& b)
{
  return {_mm256_set_m128(b.c, a.c), _mm256_set_m128(b.s, a.s)};
}

TVK_AVX2 inline void bfly4_2(float* pa, float* pb, float* pc, float* pd, const twiddle_pair_2& w1,
                             const twiddle_pair_2& w2, const twiddle_pair_2& w3, __m256 sign)
{
  __m256 A = _mm256_loadu_ps(pa);
  __m256 B = mul_fwd_2(_mm256_loadu_ps(pb), w2.c, w2.s);
  __m256 C = mul_fwd_2(_mm256_loadu_ps(pc), w1.c, w1.s);
  __m256 D = mul_fwd_2(_mm256_loadu_ps(pd), w3.c, w3.s);
  __m256 P = _mm256_add_ps(C, D);
  __m256 mjM = _mm256_xor_ps(swap_re_im_2(_mm256_sub_ps(C, D)), sign);
  __m256 S = _mm256_add_ps(A, B), T = _mm256_sub_ps(A, B);
  _mm256_storeu_ps(pa, _mm256_add_ps(S, P));
  _mm256_storeu_ps(pc, _mm256_sub_ps(S, P));
  _mm256_storeu_ps(pb, _mm256_add_ps(T, mjM));
  _mm256_storeu_ps(pd, _mm256_sub_ps(T, mjM));
}

// radix4_pass with the butterflies after the unit one taken in pairs; an
// odd one left at the end of a run runs alone.
TVK_AVX2 void radix4_pass_avx2(float* x, int N, int q, int stride, const float* table, __m128 sign)
{
  int run = q < run_points ? q : run_points;
  int half = 2 * q * stride;
  const __m256 sign2 = _mm256_set_m128(sign, sign);
  twiddle_pair_2 v1[run_points / 2], v2[run_points / 2], v3[run_points / 2];
  for (int k0 = 0; k0 < q; k0 += run) {
    // The pairs' twiddles go straight from the table into their joined
    // registers; only an odd one left at the end is kept alone.
    int r0 = k0 == 0 ? 1 : 0;
    int pairs = (run - r0) / 2;
    for (int j = 0; j < pairs; j++) {
      int k = k0 + r0 + 2 * j;
      v1[j] = join(twiddle(table, k * stride, sign), twiddle(table, (k + 1) * stride, sign));
      v2[j] = join(twiddle(table, 2 * k * stride, sign), twiddle(table, 2 * (k + 1) * stride, sign));
      v3[j] = join(twiddle_any(table, 3 * k * stride, half, sign), twiddle_any(table, 3 * (k + 1) * stride, half, sign));
    }
    int r = r0 + 2 * pairs;
    twiddle_pair w1{}, w2{}, w3{};
    if (r < run) {
      int k = k0 + r;
      w1 = twiddle(table, k * stride, sign);
      w2 = twiddle(table, 2 * k * stride, sign);
      w3 = twiddle_any(table, 3 * k * stride, half, sign);
    }
    for (int g = 0; g < N; g += 4 * q) {
      float* p = x + 4 * (g + k0);
      if (r0) bfly4_unit(p, p + 4 * q, p + 8 * q, p + 12 * q, sign);
      p += 4 * r0;
      for (int j = 0; j < pairs; j++, p += 8)
        bfly4_2(p, p + 4 * q, p + 8 * q, p + 12 * q, v1[j], v2[j], v3[j], sign2);
      if (r < run) bfly4<false>(p, p + 4 * q, p + 8 * q, p + 12 * q, w1, w2, w3, sign);
    }
  }
}

// One radix-4 butterfly of a middle pass on registers: lane by lane the
// arithmetic of bfly4_2, or of bfly4_unit in the low lanes where unit (the
// twiddle products of those lanes taken back to their inputs), or of the
// final pass's bfly4<true> where last.
template <bool unit, bool last = false>
TVK_AVX2 inline void bfly4_regs(__m256& a, __m256& b, __m256& c, __m256& d, const twiddle_pair_2& w1,
                                const twiddle_pair_2& w2, const twiddle_pair_2& w3, __m256 sign)
{
  __m256 B = mul_fwd_2(b, w2.c, w2.s);
  __m256 C = mul_fwd_2(c, w1.c, w1.s);
  __m256 D = mul_fwd_2(d, w3.c, w3.s);
  if (unit) {
    B = _mm256_blend_ps(B, b, 0x0f);
    C = _mm256_blend_ps(C, c, 0x0f);
    D = _mm256_blend_ps(D, d, 0x0f);
  }
  __m256 P = _mm256_add_ps(C, D);
  __m256 mjM = _mm256_xor_ps(swap_re_im_2(_mm256_sub_ps(C, D)), sign);
  __m256 S = _mm256_add_ps(a, B), T = _mm256_sub_ps(a, B);
  if (last) {
    a = _mm256_xor_ps(_mm256_sub_ps(S, P), sign);
    c = _mm256_xor_ps(_mm256_add_ps(S, P), sign);
    b = _mm256_xor_ps(_mm256_sub_ps(T, mjM), sign);
    d = _mm256_xor_ps(_mm256_add_ps(T, mjM), sign);
    return;
  }
  a = _mm256_add_ps(S, P);
  c = _mm256_sub_ps(S, P);
  b = _mm256_add_ps(T, mjM);
  d = _mm256_sub_ps(T, mjM);
}

// Points k and k + 1 of the sixteen rows g + k + m q (m = 0..15) through the
// pass of quarter span q (rows 4b .. 4b + 3 for each b) and then the pass
// of 4q (rows m, m + 4, m + 8, m + 12 for each m): the butterflies of both
// passes, each with its own arithmetic, while the rows stay in registers.
// first: k = 0, whose butterflies (in the low lanes) have unit twiddles.
template <bool first>
TVK_AVX2 inline void two_passes_at(float* p, int q, const twiddle_pair_2* w, const twiddle_pair_2* v, __m256 sign)
{
  __m256 r[16];
  for (int m = 0; m < 16; m++) r[m] = _mm256_loadu_ps(p + 4 * q * m);
  for (int b = 0; b < 4; b++)
    bfly4_regs<first>(r[4 * b], r[4 * b + 1], r[4 * b + 2], r[4 * b + 3], w[0], w[1], w[2], sign);
  bfly4_regs<first>(r[0], r[4], r[8], r[12], v[0], v[1], v[2], sign);
  for (int m = 1; m < 4; m++) bfly4_regs<false>(r[m], r[m + 4], r[m + 8], r[m + 12], v[3 * m], v[3 * m + 1], v[3 * m + 2], sign);
  for (int m = 0; m < 16; m++) _mm256_storeu_ps(p + 4 * q * m, r[m]);
}

// The middle passes of quarter spans q and 4q together (N >= 16 q, q even):
// each point read and written once for both. Twiddles are prepared for a
// run of k and kept for every group of 16q points.
TVK_AVX2 void radix4_two_passes_avx2(float* x, int N, int q, const float* table, __m128 sign)
{
  constexpr int run_pairs = 16;
  const int stride = N / (4 * q), stride2 = N / (16 * q), half = N / 2;
  const __m256 sign2 = _mm256_set_m128(sign, sign);
  const int pairs = q / 2 < run_pairs ? q / 2 : run_pairs;
  twiddle_pair_2 w[run_pairs][3], v[run_pairs][12];
  for (int k0 = 0; k0 < q; k0 += 2 * pairs) {
    for (int j = 0; j < pairs; j++) {
      int k = k0 + 2 * j;
      w[j][0] = join(twiddle(table, k * stride, sign), twiddle(table, (k + 1) * stride, sign));
      w[j][1] = join(twiddle(table, 2 * k * stride, sign), twiddle(table, 2 * (k + 1) * stride, sign));
      w[j][2] = join(twiddle_any(table, 3 * k * stride, half, sign), twiddle_any(table, 3 * (k + 1) * stride, half, sign));
      for (int m = 0; m < 4; m++) {
        int t = k + m * q;
        v[j][3 * m] = join(twiddle(table, t * stride2, sign), twiddle(table, (t + 1) * stride2, sign));
        v[j][3 * m + 1] = join(twiddle(table, 2 * t * stride2, sign), twiddle(table, 2 * (t + 1) * stride2, sign));
        v[j][3 * m + 2] =
            join(twiddle_any(table, 3 * t * stride2, half, sign), twiddle_any(table, 3 * (t + 1) * stride2, half, sign));
      }
    }
    for (int g = 0; g < N; g += 16 * q) {
      float* p = x + 4 * (g + k0);
      int j = 0;
      if (k0 == 0) {
        two_passes_at<true>(p, q, w[0], v[0], sign2);
        j = 1;
      }
      for (; j < pairs; j++) two_passes_at<false>(p + 8 * j, q, w[j], v[j], sign2);
    }
  }
}

inline void middle_pass(float* x, int N, int q, int stride, const float* table, __m128 sign)
{
  if (avx2_present)
    radix4_pass_avx2(x, N, q, stride, table, sign);
  else
    radix4_pass(x, N, q, stride, table, sign);
}

// The final radix-4 pass (q = N/4, one group): each twiddle serves one
// butterfly only, so it goes straight from the table into registers.
void radix4_final(float* x, int N, const float* table, __m128 sign, float* dst)
{
  int q = N / 4, half = N / 2;
  for (int k = 0; k < q; k++) {
    float* p = x + 4 * k;
    bfly4<true>(p, p + 4 * q, p + 8 * q, p + 12 * q, twiddle(table, k, sign), twiddle(table, 2 * k, sign),
                twiddle_any(table, 3 * k, half, sign), sign);
    if (dst != x)
      for (int m = 0; m < 4; m++) _mm_storeu_ps(dst + 4 * (k + m * q), _mm_loadu_ps(p + 4 * m * q));
  }
}

// Twiddles (c, s) of the final pass for the points k (low lanes) and k + 1
// from the table entries in a register, entry t of the low lane at floats
// 2 lo and of the high lane at floats 2 hi of its 128-bit lanes: the
// values of join(twiddle(...), twiddle(...)), picked in the lanes by one
// in-lane permute each instead of broadcast loads and lane inserts.
template <int lo, int hi>
TVK_AVX2 inline twiddle_pair_2 twiddle_lanes(__m256 entries, __m256 sign)
{
  const __m256i cos_at = _mm256_setr_epi32(2 * lo + 1, 2 * lo + 1, 2 * lo + 1, 2 * lo + 1, 2 * hi + 1, 2 * hi + 1,
                                           2 * hi + 1, 2 * hi + 1);
  const __m256i sin_at = _mm256_setr_epi32(2 * lo, 2 * lo, 2 * lo, 2 * lo, 2 * hi, 2 * hi, 2 * hi, 2 * hi);
  return {_mm256_permutevar_ps(entries, cos_at), _mm256_xor_ps(_mm256_permutevar_ps(entries, sin_at), sign)};
}

// radix4_final on AVX2 registers, the points k and k + 1 in one: lane by
// lane the arithmetic of bfly4<true>.
TVK_AVX2 void radix4_final_avx2(float* x, int N, const float* table, __m128 sign, float* dst)
{
  int q = N / 4, half = N / 2;
  const __m256 sign2 = _mm256_set_m128(sign, sign);
  const __m256 neg = _mm256_set1_ps(-0.0f);
  for (int k = 0; k < q; k += 2) {
    float* p = x + 4 * k;
    __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 4 * q);
    __m256 c = _mm256_loadu_ps(p + 8 * q), d = _mm256_loadu_ps(p + 12 * q);
    // Entries k, k + 1 (floats 2k .. 2k + 3, in both lanes); 2k, 2k + 2
    // (floats 4k .. 4k + 7); 3k, 3k + 3 (floats 6k .. 6k + 7, or beyond
    // the half turn their negatives from 6k - N on).
    twiddle_pair_2 w1 = twiddle_lanes<0, 1>(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(table + 2 * k)), sign2);
    twiddle_pair_2 w2 = twiddle_lanes<0, 0>(_mm256_loadu_ps(table + 4 * k), sign2);
    twiddle_pair_2 w3;
    if (3 * k + 3 < half) {
      w3 = twiddle_lanes<0, 1>(_mm256_loadu_ps(table + 6 * k), sign2);
    } else if (3 * k >= half) {
      w3 = twiddle_lanes<0, 1>(_mm256_loadu_ps(table + 6 * k - N), _mm256_xor_ps(sign2, neg));
      w3.c = _mm256_xor_ps(w3.c, neg);
    } else {
      w3 = join(twiddle_any(table, 3 * k, half, sign), twiddle_any(table, 3 * k + 3, half, sign));
    }
    bfly4_regs<false, true>(a, b, c, d, w1, w2, w3, sign2);
    float* o = dst + 4 * k;
    // The place written is usually cold: ask for its lines ahead.
    if ((k & 3) == 0 && k + 64 < q)
      for (int m = 0; m < 4; m++) __builtin_prefetch(o + 4 * q * m + 256, 1);
    _mm256_storeu_ps(o, a);
    _mm256_storeu_ps(o + 4 * q, b);
    _mm256_storeu_ps(o + 8 * q, c);
    _mm256_storeu_ps(o + 12 * q, d);
  }
}

}  // namespace

void fft1_sse_first_16(const fft1_sse_input* in) { sse_first<false, false>(in); }
void fft1_sse_first_32(const fft1_sse_input* in) { sse_first<true, false>(in); }
void fft1_sse_first_16_window(const fft1_sse_input* in) { sse_first<false, true>(in); }
void fft1_sse_first_32_window(const fft1_sse_input* in) { sse_first<true, true>(in); }

void fft1_sse_first_one(const fft1_sse_input* in, bool wide, bool window, int step)
{
  if (!wide && step == 4 && avx2_present && in->fft1_size >= 32)
    window ? avx2_first_one16<true>(in) : avx2_first_one16<false>(in);
  else if (wide)
    window ? sse_first_one<true, true>(in, step) : sse_first_one<true, false>(in, step);
  else
    window ? sse_first_one<false, true>(in, step) : sse_first_one<false, false>(in, step);
}

void fft1_sse_one(const fft1_sse_input* in, bool wide, bool window, int step, int n, const float* table,
                  int yield)
{
  if (!wide && step == 4 && avx2_present && n >= 6) {
    // In one piece of the ring from a 16-byte boundary, no run crosses its end.
    if ((in->start & 15) == 0 && in->start + 4 * in->fft1_size <= in->timf1_mask + 1)
      window ? avx2_first_two_one16<true, true>(in, table) : avx2_first_two_one16<false, true>(in, table);
    else
      window ? avx2_first_two_one16<true, false>(in, table) : avx2_first_two_one16<false, false>(in, table);
    fft_radix4_dit_sse_from16(in->fft1_size, n, in->out, table, yield);
    return;
  }
  fft1_sse_first_one(in, wide, window, step);
  fft_radix4_dit_sse(in->fft1_size, n, in->out, table, yield);
}

void fft_twin_radix4_dit_sse(int N, int n, float* x, const float* table, int yield)
{
  fft_twin_radix4_dit_sse_to(N, n, x, x, table, yield);
}

void fft_twin_radix4_dit_sse_to(int N, int n, float* x, float* dst, const float* table, int yield)
{
  if (n < 3) {
    // Too small for the passes below; the portable member handles it.
    fft_twin_radix4_dit(N, n, x, table, yield);
    if (dst != x) memcpy(dst, x, sizeof(float) * 4 * size_t(N));
    return;
  }
  const __m128 sign = imag_sign();
  int remaining = n - 2;
  int q = 4;
  // Without the yield flag the passes whose groups fit the level-1 cache
  // (32 KiB, 2048 points) run block by block, each block through all of
  // them; the same butterflies in another order.
  constexpr int B = 2048;
  if (!yield && N > B) {
    int qb = q, rb = remaining;
    for (int b0 = 0; b0 < N; b0 += B) {
      qb = q;
      rb = remaining;
      for (; rb > 2 && 4 * qb <= B; rb -= 2, qb *= 4)
        middle_pass(x + 4 * b0, B, qb, N / (4 * qb), table, sign);
    }
    q = qb;
    remaining = rb;
  }
  for (; remaining > 2; q *= 4, remaining -= 2) {
    if (yield) yield_cpu();
    // On AVX2 registers two passes at a time, wherever two are left and
    // the sixteen rows lie close enough (1 KiB) not to evict one another
    // from the level-1 cache between the runs that share their lines.
    if (avx2_present && remaining > 4 && q <= 64) {
      radix4_two_passes_avx2(x, N, q, table, sign);
      q *= 4;
      remaining -= 2;
      continue;
    }
    middle_pass(x, N, q, N / (4 * q), table, sign);
  }
  if (remaining == 1) {
    for (int i = 0; i < N / 2; i++) {
      twiddle_pair w = twiddle(table, i, sign);
      __m128 a = _mm_loadu_ps(x + 4 * i);
      __m128 b = mul_fwd(_mm_loadu_ps(x + 4 * (i + N / 2)), w.c, w.s);
      _mm_storeu_ps(dst + 4 * i, _mm_xor_ps(_mm_sub_ps(a, b), sign));
      _mm_storeu_ps(dst + 4 * (i + N / 2), _mm_xor_ps(_mm_add_ps(a, b), sign));
    }
    return;
  }
  if (avx2_present)
    radix4_final_avx2(x, N, table, sign, dst);
  else
    radix4_final(x, N, table, sign, dst);
}

// The 16-bit second FFT's MMX kernels on 128-bit SSE2 registers: the same
// lane operations on two 64-bit units at once, so the values are the MMX
// kernels' bit for bit. A register holds two consecutive units of a
// quarter span, each dword (one complex value) with its own twiddle. With
// AVX2 (avx2_present) the radix-4 passes take four units per register.
#include <immintrin.h>

#include "platform/cpu_features.h"
#include "rxchain/fft/fft2_mmx.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/fft/group_order.h"

namespace {

inline __m128i load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Negation of the imaginary (odd) or real (even) lanes: XOR -1, then a
// saturating +1.
inline __m128i negate_odd(__m128i v)
{
  return _mm_adds_epi16(_mm_xor_si128(v, _mm_set1_epi32(int(0xFFFF0000u))), _mm_set1_epi32(0x00010000));
}
inline __m128i negate_even(__m128i v)
{
  return _mm_adds_epi16(_mm_xor_si128(v, _mm_set1_epi32(0x0000FFFF)), _mm_set1_epi32(0x00000001));
}

// (re, im) -> (im, re) in every dword.
inline __m128i swap_halves(__m128i v)
{
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
}

// The quadruples of the four dwords: dwords 0-1 with lo, 2-3 with hi.
struct twiddles {
  __m128i lo, hi;
};

inline twiddles twiddles_at(const char* w0, const char* w1, const char* w2, const char* w3)
{
  return {_mm_unpacklo_epi64(load64(w0), load64(w1)), _mm_unpacklo_epi64(load64(w2), load64(w3))};
}

// Every dword times its quadruple (32-bit multiply-adds), shifted right
// arithmetically by SH and packed with saturation.
template <int SH>
inline __m128i twiddle(__m128i z, const twiddles& t)
{
  __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi32(z, z), t.lo), SH);
  __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi32(z, z), t.hi), SH);
  return _mm_packs_epi32(lo, hi);
}

// The radix-4 butterfly of the MMX passes. SH2 / SH1: shifts of the W2
// and W1 products; HALVE_AC halves A and C, HALVE_S the first stage's
// sums; NEGATE_RE negates the real lanes of the results (final pass).
template <int SH2, bool HALVE_AC, int SH1, bool HALVE_S, bool NEGATE_RE>
inline void butterfly(char* p, long qb, const twiddles& w1, const twiddles& w2)
{
  __m128i b = twiddle<SH2>(load128(p + qb), w2);
  __m128i d = twiddle<SH2>(load128(p + 3 * qb), w2);
  __m128i a = load128(p);
  __m128i c = load128(p + 2 * qb);
  if (HALVE_AC) {
    a = _mm_srai_epi16(a, 1);
    c = _mm_srai_epi16(c, 1);
  }
  __m128i s = _mm_adds_epi16(a, b), t = _mm_subs_epi16(a, b);
  __m128i cd = _mm_adds_epi16(c, d), cm = _mm_subs_epi16(c, d);
  if (HALVE_S) {
    s = _mm_srai_epi16(s, 1);
    t = _mm_srai_epi16(t, 1);
  }
  __m128i P = twiddle<SH1>(cd, w1);
  __m128i M = negate_odd(swap_halves(twiddle<SH1>(cm, w1)));  // -j M
  __m128i y0 = _mm_adds_epi16(s, P), y2 = _mm_subs_epi16(s, P);
  __m128i y1 = _mm_adds_epi16(t, M), y3 = _mm_subs_epi16(t, M);
  if (NEGATE_RE) {
    y0 = negate_even(y0);
    y2 = negate_even(y2);
    y1 = negate_even(y1);
    y3 = negate_even(y3);
  }
  store128(p, y0);
  store128(p + 2 * qb, y2);
  store128(p + qb, y1);
  store128(p + 3 * qb, y3);
}

using geometry = fft2_pass_geometry;

// The twiddles of the unit pair u, u + 1 (SSE2 register layout).
inline void pair_twiddles(const geometry& g, const char* t, long u, twiddles* w1, twiddles* w2)
{
  const char* a1 = t + u * g.wstep;
  const char* b1 = a1 + g.wstep;
  const char* a2 = t + 2 * u * g.wstep;
  const char* b2 = a2 + 2 * g.wstep;
  *w1 = twiddles_at(a1, a1 + g.s8, b1, b1 + g.s8);
  *w2 = twiddles_at(a2, a2 + 2 * g.s8, b2, b2 + 2 * g.s8);
}

// Units in runs of this many when a quarter span holds a multiple of it
// (two cache lines of each quarter): a group's lines are used up before
// the next group's are read, where one unit set per visit of every group
// would read each line again from the caches behind L1 (the quarters lie a
// power of two apart and evict one another). The same butterflies in
// another order.
constexpr long unit_run = 16;

// Two units at a time; the twiddles of a unit pair serve every group.
template <int SH2, bool HALVE_AC, int SH1, bool HALVE_S, bool NEGATE_RE>
void pass(const geometry& g, int16_t* slot, const int16_t* tw)
{
  char* base = reinterpret_cast<char*>(slot);
  const char* t = reinterpret_cast<const char*>(tw);
  if (g.units % unit_run != 0) {
    for (long u = 0; u + 1 < g.units; u += 2) {
      twiddles w1, w2;
      pair_twiddles(g, t, u, &w1, &w2);
      char* p = base + 8 * u;
      for (long k = 0; k < g.groups; k++, p += g.gb)
        butterfly<SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(p, g.qb, w1, w2);
    }
    return;
  }
  twiddles w1[unit_run / 2], w2[unit_run / 2];
  for (long u0 = 0; u0 < g.units; u0 += unit_run) {
    for (long j = 0; j < unit_run / 2; j++) pair_twiddles(g, t, u0 + 2 * j, &w1[j], &w2[j]);
    char* p = base + 8 * u0;
    for (long k = 0; k < g.groups; k++, p += g.gb)
      for (long j = 0; j < unit_run / 2; j++)
        butterfly<SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(p + 16 * j, g.qb, w1[j], w2[j]);
  }
}

// ---- the same passes on AVX2 registers: four units per register, the
// low lane units u, u + 1 and the high lane u + 2, u + 3; every
// instruction works within its 128-bit lanes.
TVK_AVX2 inline __m256i load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
TVK_AVX2 inline void store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

TVK_AVX2 inline __m256i negate_odd_2(__m256i v)
{
  return _mm256_adds_epi16(_mm256_xor_si256(v, _mm256_set1_epi32(int(0xFFFF0000u))),
                           _mm256_set1_epi32(0x00010000));
}
TVK_AVX2 inline __m256i negate_even_2(__m256i v)
{
  return _mm256_adds_epi16(_mm256_xor_si256(v, _mm256_set1_epi32(0x0000FFFF)), _mm256_set1_epi32(0x00000001));
}
// (re, im) -> (im, re) in every dword, in one byte shuffle.
TVK_AVX2 inline __m256i swap_halves_2(__m256i v)
{
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                        10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(v, swap);
}

struct twiddles_2 {
  __m256i lo, hi;
};

TVK_AVX2 inline twiddles_2 join(const twiddles& a, const twiddles& b)
{
  return {_mm256_set_m128i(b.lo, a.lo), _mm256_set_m128i(b.hi, a.hi)};
}

// The twiddles as each quadruple's first dwords (lo) and second dwords
// (hi), so that each product is one multiply-add of z itself, with the
// same word pairs as the multiply-add of z's dwords doubled by an unpack.
// A shift of 16 keeps the products' high words, which an arithmetic shift
// of a 32-bit value always leaves in 16-bit range, so the pack's
// saturation never acts: they are joined by shift, and and or, without a
// shuffle. A shift of 15 packs with saturation and puts the words in
// order with one byte shuffle, the swap of SWAP included.
TVK_AVX2 inline twiddles_2 prepared(const twiddles_2& t)
{
  __m256 lo = _mm256_castsi256_ps(t.lo), hi = _mm256_castsi256_ps(t.hi);
  return {_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
          _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)))};
}

// Every dword times its quadruple (prepared), shifted right
// arithmetically by SH and packed with saturation; SWAP gives (im, re).
template <int SH, bool SWAP = false>
TVK_AVX2 inline __m256i twiddle_2(__m256i z, const twiddles_2& t)
{
  if (SH == 16) {
    __m256i re = _mm256_madd_epi16(z, t.lo), im = _mm256_madd_epi16(z, t.hi);
    const __m256i high = _mm256_set1_epi32(int(0xFFFF0000u));
    if (SWAP) return _mm256_or_si256(_mm256_srli_epi32(im, 16), _mm256_and_si256(re, high));
    return _mm256_or_si256(_mm256_srli_epi32(re, 16), _mm256_and_si256(im, high));
  }
  __m256i re = _mm256_srai_epi32(_mm256_madd_epi16(z, t.lo), SH);
  __m256i im = _mm256_srai_epi32(_mm256_madd_epi16(z, t.hi), SH);
  // the pack gives the four real words, then the four imaginary ones
  __m256i y = _mm256_packs_epi32(re, im);
  const __m256i order = SWAP ? _mm256_setr_epi8(8, 9, 0, 1, 10, 11, 2, 3, 12, 13, 4, 5, 14, 15, 6, 7, 8, 9, 0,
                                                1, 10, 11, 2, 3, 12, 13, 4, 5, 14, 15, 6, 7)
                             : _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                                9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  return _mm256_shuffle_epi8(y, order);
}

template <int SH2, bool HALVE_AC, int SH1, bool HALVE_S, bool NEGATE_RE>
TVK_AVX2 inline void butterfly_2(char* p, long qb, const twiddles_2& w1, const twiddles_2& w2)
{
  __m256i b = twiddle_2<SH2>(load256(p + qb), w2);
  __m256i d = twiddle_2<SH2>(load256(p + 3 * qb), w2);
  __m256i a = load256(p);
  __m256i c = load256(p + 2 * qb);
  if (HALVE_AC) {
    a = _mm256_srai_epi16(a, 1);
    c = _mm256_srai_epi16(c, 1);
  }
  __m256i s = _mm256_adds_epi16(a, b), t = _mm256_subs_epi16(a, b);
  __m256i cd = _mm256_adds_epi16(c, d), cm = _mm256_subs_epi16(c, d);
  if (HALVE_S) {
    s = _mm256_srai_epi16(s, 1);
    t = _mm256_srai_epi16(t, 1);
  }
  __m256i P = twiddle_2<SH1>(cd, w1);
  __m256i M = negate_odd_2(twiddle_2<SH1, true>(cm, w1));
  __m256i y0 = _mm256_adds_epi16(s, P), y2 = _mm256_subs_epi16(s, P);
  __m256i y1 = _mm256_adds_epi16(t, M), y3 = _mm256_subs_epi16(t, M);
  if (NEGATE_RE) {
    y0 = negate_even_2(y0);
    y2 = negate_even_2(y2);
    y1 = negate_even_2(y1);
    y3 = negate_even_2(y3);
  }
  store256(p, y0);
  store256(p + 2 * qb, y2);
  store256(p + qb, y1);
  store256(p + 3 * qb, y3);
}

// The units of a quarter span in runs of RUN, the twiddles of a run
// serving every group.
template <long RUN, int SH2, bool HALVE_AC, int SH1, bool HALVE_S, bool NEGATE_RE>
TVK_AVX2 void runs_avx2(const geometry& g, char* base, const char* t)
{
  twiddles_2 w1[RUN / 4], w2[RUN / 4];
  for (long u0 = 0; u0 < g.units; u0 += RUN) {
    for (long j = 0; j < RUN / 4; j++) {
      twiddles a1, a2, b1, b2;
      pair_twiddles(g, t, u0 + 4 * j, &a1, &a2);
      pair_twiddles(g, t, u0 + 4 * j + 2, &b1, &b2);
      w1[j] = prepared(join(a1, b1));
      w2[j] = prepared(join(a2, b2));
    }
    char* p = base + 8 * u0;
    for (long k = 0; k < g.groups; k++, p += g.gb)
      for (long j = 0; j < RUN / 4; j++)
        butterfly_2<SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(p + 32 * j, g.qb, w1[j], w2[j]);
  }
}

// Quarter spans of at least long_span_units units go in runs of long_run
// (1 kB of each quarter): at those spans the quarters and the groups lie
// multiples of 4 kB apart, and runs of unit_run took twice the time
// (measured at 2^16 points, two channels), as each quarter was read in
// pieces too short for the processor's prefetchers.
constexpr long long_run = 128, long_span_units = 256;

// Units in fours; the caller sees that units is a multiple of 4. A long
// quarter span goes in runs, as in pass.
template <int SH2, bool HALVE_AC, int SH1, bool HALVE_S, bool NEGATE_RE>
TVK_AVX2 void pass_avx2(const geometry& g, int16_t* slot, const int16_t* tw)
{
  char* base = reinterpret_cast<char*>(slot);
  const char* t = reinterpret_cast<const char*>(tw);
  if (g.units >= long_span_units && g.units % long_run == 0) {
    runs_avx2<long_run, SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(g, base, t);
    return;
  }
  if (g.units % unit_run == 0)
    runs_avx2<unit_run, SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(g, base, t);
  else
    runs_avx2<4, SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(g, base, t);
}

// AVX2 when the processor has it and the units come in fours.
template <int SH2, bool HALVE_AC, int SH1, bool HALVE_S, bool NEGATE_RE>
void pass_wide(const geometry& g, int16_t* slot, const int16_t* tw)
{
  if (avx2_present && g.units % 4 == 0)
    pass_avx2<SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(g, slot, tw);
  else
    pass<SH2, HALVE_AC, SH1, HALVE_S, NEGATE_RE>(g, slot, tw);
}

using pass_routine = void (*)(const geometry&, int16_t*, const int16_t*);

void middle_pass(fft2_mmx_state* s, int channels, pass_routine run, void (*mmx)(fft2_mmx_state*))
{
  geometry g =
      fft2_geometry(channels, s->fft2_size, s->fft2_quarter_span, s->fft2_group_span, s->fft2_twiddle_stride);
  // Units come in pairs for every size the second FFT has; else the
  // MMX kernel does the pass.
  if (g.units & 1) {
    mmx(s);
    return;
  }
  s->fft2_quarter_span *= 4;
  s->fft2_group_span *= 4;
  s->fft2_twiddle_stride /= 4;
  run(g, s->slot, s->fft2_twiddles16);
}

void last_pass(fft2_mmx_state* s, int channels, void (*mmx)(fft2_mmx_state*))
{
  int N = s->fft2_size;
  if (N < 4) return;
  if (s->fft2_n & 1) {
    long hb = 2L * (N / 2) * 2 * channels;
    long units = hb / 8, s8 = channels == 1 ? 8 : 0, wstep = channels == 1 ? 16 : 8;
    if (units & 1) {
      mmx(s);
      return;
    }
    // Final radix 2: b' = b W >> 16, a / 2, both results negated in
    // their real lanes.
    char* p = reinterpret_cast<char*>(s->slot);
    const char* t = reinterpret_cast<const char*>(s->fft2_twiddles16);
    for (long u = 0; u < units; u += 2, p += 16) {
      const char* a = t + u * wstep;
      const char* b = a + wstep;
      __m128i y = twiddle<16>(load128(p + hb), twiddles_at(a, a + s8, b, b + s8));
      __m128i x = _mm_srai_epi16(load128(p), 1);
      store128(p, negate_even(_mm_adds_epi16(x, y)));
      store128(p + hb, negate_even(_mm_subs_epi16(x, y)));
    }
    return;
  }
  int elems = 2 * channels;
  geometry g = fft2_geometry(channels, N, N / 4 * elems, N * elems, 1);
  if (g.units & 1) {
    mmx(s);
    return;
  }
  pass_wide<16, true, 16, true, true>(g, s->slot, s->fft2_twiddles16);
}

// Point p of the ring (weak + strong of both channels) times the window
// w: floor(w x / 16384), as the MMX window product forms it.
inline __m128i windowed(__m128i a, __m128i w)
{
  __m128i hi = _mm_mulhi_epi16(a, w);
  hi = _mm_adds_epi16(hi, hi);
  hi = _mm_adds_epi16(hi, hi);
  return _mm_adds_epi16(hi, _mm_srli_epi16(_mm_mullo_epi16(a, w), 14));
}

// Weak + strong of the points at byte offsets o0 and o1 of timf2, o0's in
// the low half.
inline __m128i twin_input(const char* t2, long o0, long o1)
{
  __m128i v0 = load128(t2 + o0), v1 = load128(t2 + o1);
  return _mm_adds_epi16(_mm_unpacklo_epi64(v0, v1), _mm_unpackhi_epi64(v0, v1));
}

// Window value K of each of the two groups of w8 (8 values, 4 per group)
// in all four words of its half.
template <int K>
inline __m128i window_pair(__m128i w8)
{
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(w8, K * 0x55), K * 0x55);
}

// The first pass's locals: the state record's fields, out of reach of the
// stores (which may alias anything), so they stay in registers.
struct first_pass_input {
  const char* t2;
  const int32_t* perm;
  const int16_t* window;
  int16_t* slot;
  long rp2, m2;
  int n;
};

inline first_pass_input first_input(const fft2_mmx_state* s)
{
  return {reinterpret_cast<const char*>(s->timf2),
          s->fft2_permute,
          s->fft2_window16,
          s->slot,
          2L * s->timf2_read_pos,
          2L * s->timf2_mask,
          s->fft2_n};
}

// Groups g0 and g0 + 1 of the two-channel first pass, one in each half of
// the registers.
template <bool WINDOW>
inline void twin_first_pair(const first_pass_input& in, int g0)
{
  const int32_t* q = in.perm + 4 * g0;
  long o[8];
  for (int i = 0; i < 8; i++) o[i] = (q[i] + in.rp2) & in.m2;
  __m128i a[4];
  for (int k = 0; k < 4; k++) a[k] = twin_input(in.t2, o[k], o[4 + k]);
  if (WINDOW) {
    __m128i w8 = load128(in.window + 4 * g0);
    a[0] = windowed(a[0], window_pair<0>(w8));
    a[1] = windowed(a[1], window_pair<1>(w8));
    a[2] = windowed(a[2], window_pair<2>(w8));
    a[3] = windowed(a[3], window_pair<3>(w8));
  }
  // The float first pass runs on the conjugated input.
  for (int k = 0; k < 4; k++) a[k] = negate_odd(a[k]);
  __m128i s01 = _mm_adds_epi16(a[0], a[1]), d01 = _mm_subs_epi16(a[0], a[1]);
  __m128i s23 = _mm_adds_epi16(a[2], a[3]), d23 = _mm_subs_epi16(a[2], a[3]);
  __m128i y0 = _mm_adds_epi16(s01, s23), y2 = _mm_subs_epi16(s01, s23);
  __m128i v = negate_odd(swap_halves(d23));  // -j d23
  __m128i y1 = _mm_adds_epi16(d01, v), y3 = _mm_subs_epi16(d01, v);
  int16_t* o0 = in.slot + 16 * g0;
  store128(o0, _mm_unpacklo_epi64(y0, y1));
  store128(o0 + 8, _mm_unpacklo_epi64(y2, y3));
  store128(o0 + 16, _mm_unpackhi_epi64(y0, y1));
  store128(o0 + 24, _mm_unpackhi_epi64(y2, y3));
}

// ---- the same on AVX2 registers: groups g, g + 1 in the low lane and
// g + 2, g + 3 in the high one, each group in one 64-bit half.
TVK_AVX2 inline __m256i load2x128(const char* lo, const char* hi)
{
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
}

TVK_AVX2 inline __m256i windowed_2(__m256i a, __m256i w)
{
  __m256i hi = _mm256_mulhi_epi16(a, w);
  hi = _mm256_adds_epi16(hi, hi);
  hi = _mm256_adds_epi16(hi, hi);
  return _mm256_adds_epi16(hi, _mm256_srli_epi16(_mm256_mullo_epi16(a, w), 14));
}

// The table's 16 entries from 4 g (g a multiple of 4) of a plain bit
// reversal over n bits, scaled to two channels' byte offsets: the bits of
// 4 g and of i < 16 do not meet, so entry 4 g + i is bitrev(4 g) + bitrev(i).
struct plain_entries {
  long low[16];
  explicit plain_entries(int n)
  {
    for (int i = 0; i < 16; i++) low[i] = 16L * long(bitrev(unsigned(i), n));
  }
};

// Groups g, g + 1 (low lane) and g + 2, g + 3 (high lane); with PLAIN the
// table's entries are base + the low ones of e, the table unread.
template <bool WINDOW, bool PLAIN>
TVK_AVX2 inline void twin_first_quad(const first_pass_input& in, int g, const plain_entries* e, long base)
{
  const int32_t* q = in.perm + 4 * g;
  long o[16];
  for (int i = 0; i < 16; i++) o[i] = ((PLAIN ? base + e->low[i] : long(q[i])) + in.rp2) & in.m2;
  // the window words of the pair (g, g + 1) in the low lane, of the next
  // pair in the high one
  __m256i w16 = WINDOW ? load256(in.window + 4 * g) : _mm256_setzero_si256();
  __m256i a[4];
  for (int k = 0; k < 4; k++) {
    __m256i v0 = load2x128(in.t2 + o[k], in.t2 + o[8 + k]);
    __m256i v1 = load2x128(in.t2 + o[4 + k], in.t2 + o[12 + k]);
    a[k] = _mm256_adds_epi16(_mm256_unpacklo_epi64(v0, v1), _mm256_unpackhi_epi64(v0, v1));
    if (WINDOW) {
      // word k of each group's four, in all four words of its half
      const char b = char(2 * k);
      __m256i pick = _mm256_setr_epi8(b, b + 1, b, b + 1, b, b + 1, b, b + 1, b + 8, b + 9, b + 8, b + 9,
                                      b + 8, b + 9, b + 8, b + 9, b, b + 1, b, b + 1, b, b + 1, b, b + 1,
                                      b + 8, b + 9, b + 8, b + 9, b + 8, b + 9, b + 8, b + 9);
      a[k] = windowed_2(a[k], _mm256_shuffle_epi8(w16, pick));
    }
    a[k] = negate_odd_2(a[k]);
  }
  __m256i s01 = _mm256_adds_epi16(a[0], a[1]), d01 = _mm256_subs_epi16(a[0], a[1]);
  __m256i s23 = _mm256_adds_epi16(a[2], a[3]), d23 = _mm256_subs_epi16(a[2], a[3]);
  __m256i y0 = _mm256_adds_epi16(s01, s23), y2 = _mm256_subs_epi16(s01, s23);
  __m256i v = negate_odd_2(swap_halves_2(d23));  // -j d23
  __m256i y1 = _mm256_adds_epi16(d01, v), y3 = _mm256_subs_epi16(d01, v);
  // lanes: (g | g + 2) and (g + 1 | g + 3) of each output half
  __m256i e01 = _mm256_unpacklo_epi64(y0, y1), e23 = _mm256_unpacklo_epi64(y2, y3);
  __m256i f01 = _mm256_unpackhi_epi64(y0, y1), f23 = _mm256_unpackhi_epi64(y2, y3);
  int16_t* out = in.slot + 16 * g;
  store256(out, _mm256_permute2x128_si256(e01, e23, 0x20));
  store256(out + 16, _mm256_permute2x128_si256(f01, f23, 0x20));
  store256(out + 32, _mm256_permute2x128_si256(e01, e23, 0x31));
  store256(out + 48, _mm256_permute2x128_si256(f01, f23, 0x31));
}

// Runs ahead of the one being done whose table entries, window words and
// slot lines (table_ahead) and timf2 lines (points_ahead) are prefetched.
// The runs start at bit-reversed places, where the processor's own
// prefetchers cannot follow, and the table, the window and the slot are
// cold in the receive chain; the timf2 lines need the table's entries.
constexpr int table_ahead = 16, points_ahead = 8;

// The order of groups_in_line_order, with the prefetches. PLAIN: the
// table is a plain bit reversal, its entries formed here. Run y's groups
// A Q/4 + 4 bitrev(y) begin at entries whose reversal is 4 y + bitrev(A)
// (A over two bits).
template <bool WINDOW, bool PLAIN>
TVK_AVX2 void twin_first_avx2(const first_pass_input& in, int quarter)
{
  const plain_entries e(PLAIN ? in.n : 0);
  if (quarter < 16) {
    groups_in_line_order(quarter, [&](int g) TVK_AVX2 {
      twin_first_quad<WINDOW, PLAIN>(in, g, &e, PLAIN ? 16L * long(bitrev(unsigned(4 * g), in.n)) : 0);
    });
    return;
  }
  static constexpr long reversed_quarter[4] = {0, 2, 1, 3};
  int runs = quarter / 16, a_step = quarter / 4;
  int rev = 0, rev_table = 0, rev_points = 0;
  for (int y = 0; y < table_ahead && y < runs; y++) rev_table = next_reversed(rev_table, runs);
  for (int y = 0; y < points_ahead && y < runs; y++) rev_points = next_reversed(rev_points, runs);
  for (int y = 0; y < runs; y++) {
    if (y + table_ahead < runs)
      for (int A = 0; A < 4; A++) {
        int g = A * a_step + 4 * rev_table;
        if (!PLAIN) _mm_prefetch(reinterpret_cast<const char*>(in.perm + 4 * g), _MM_HINT_T0);
        if (WINDOW) _mm_prefetch(reinterpret_cast<const char*>(in.window + 4 * g), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(in.slot + 16 * g), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(in.slot + 16 * g + 32), _MM_HINT_T0);
      }
    if (y + points_ahead < runs) {
      // the first quarter's groups of a run read a point of each of its lines
      const int32_t* q = in.perm + 16 * rev_points;
      for (int i = 0; i < 16; i++) {
        long entry = PLAIN ? 16L * 4 * (y + points_ahead) + e.low[i] : long(q[i]);
        _mm_prefetch(in.t2 + ((entry + in.rp2) & in.m2), _MM_HINT_T0);
      }
    }
    for (int A = 0; A < 4; A++)
      twin_first_quad<WINDOW, PLAIN>(in, A * a_step + 4 * rev, &e, 16L * (4L * y + reversed_quarter[A]));
    rev = next_reversed(rev, runs);
    rev_table = next_reversed(rev_table, runs);
    rev_points = next_reversed(rev_points, runs);
  }
}

// The two-channel first pass. The groups are independent, so they are
// taken in the order of groups_in_line_order: whole cache lines of timf2,
// the table, the window and the slot. Every group is still done once, from
// whatever the table holds. Two groups share each SSE2 register, four each
// AVX2 one.
template <bool WINDOW>
void twin_first(fft2_mmx_state* s)
{
  const first_pass_input in = first_input(s);
  int quarter = s->fft2_size / 4;
  if (quarter < 4) {
    for (int g = 0; g + 1 < quarter; g += 2) twin_first_pair<WINDOW>(in, g);
    return;
  }
  if (avx2_present) {
    s->permute_plain ? twin_first_avx2<WINDOW, true>(in, quarter) : twin_first_avx2<WINDOW, false>(in, quarter);
    return;
  }
  groups_in_line_order(quarter, [&](int g) {
    twin_first_pair<WINDOW>(in, g);
    twin_first_pair<WINDOW>(in, g + 2);
  });
}

}  // namespace

void fft2_sse2_twin_first(fft2_mmx_state* s) { twin_first<false>(s); }
void fft2_sse2_twin_first_window(fft2_mmx_state* s) { twin_first<true>(s); }

void fft2_sse2_pass(fft2_mmx_state* s)
{
  middle_pass(s, 1, pass_wide<15, false, 15, false, false>, fft2_mmx_pass);
}
void fft2_sse2_pass_half(fft2_mmx_state* s)
{
  middle_pass(s, 1, pass_wide<15, false, 16, true, false>, fft2_mmx_pass_half);
}
void fft2_sse2_pass_quarter(fft2_mmx_state* s)
{
  middle_pass(s, 1, pass_wide<16, true, 16, true, false>, fft2_mmx_pass_quarter);
}
void fft2_sse2_twin_pass(fft2_mmx_state* s)
{
  middle_pass(s, 2, pass_wide<15, false, 15, false, false>, fft2_mmx_twin_pass);
}
void fft2_sse2_twin_pass_half(fft2_mmx_state* s)
{
  middle_pass(s, 2, pass_wide<15, false, 16, true, false>, fft2_mmx_twin_pass_half);
}
void fft2_sse2_twin_pass_quarter(fft2_mmx_state* s)
{
  middle_pass(s, 2, pass_wide<16, true, 16, true, false>, fft2_mmx_twin_pass_quarter);
}
void fft2_sse2_last(fft2_mmx_state* s) { last_pass(s, 1, fft2_mmx_last); }
void fft2_sse2_twin_last(fft2_mmx_state* s) { last_pass(s, 2, fft2_mmx_twin_last); }

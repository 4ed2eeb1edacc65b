// The real-input transform on AVX2 registers. The R real samples are taken
// as N = R/2 complex ones (even samples the real parts, odd samples the
// imaginary), transformed by a radix-4 DIT complex FFT that keeps real and
// imaginary parts in separate arrays, and unpacked into the real
// transform's layout. Samples stored in bit-reversed order over log2 R
// bits are exactly that complex sequence in bit-reversed order over
// log2 N bits, real parts in the first half and imaginary parts in the
// second, so nothing is reordered and every step works in place. The
// results are the split radix's within single-precision rounding.
#include <immintrin.h>

#include "platform/cpu_features.h"
#include "rxchain/fft/fft_kernels.h"

namespace {

typedef __m256 V;

struct cv {
  V r, i;
};

TVK_AVX2 inline V load(const float* p) { return _mm256_loadu_ps(p); }
TVK_AVX2 inline void store(float* p, V v) { _mm256_storeu_ps(p, v); }
TVK_AVX2 inline V reversed(V v)
{
  return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}
// Eight points ending at p, in descending order.
TVK_AVX2 inline V load_down(const float* p) { return reversed(load(p - 7)); }
TVK_AVX2 inline void store_down(float* p, V v) { store(p - 7, reversed(v)); }

// a (wr + j wi)
TVK_AVX2 inline cv cmul(cv a, V wr, V wi) { return {a.r * wr - a.i * wi, a.r * wi + a.i * wr}; }

// Two radix-2 DIT stages on points spaced q apart: spans 2q (twiddle w2 =
// W(4q)^2j) and 4q (twiddle w1 = W(4q)^j, and -j w1 for the odd pair).
TVK_AVX2 inline void bfly4(cv& a, cv& b, cv& c, cv& d, V w1r, V w1i, V w2r, V w2i)
{
  cv tb = cmul(b, w2r, w2i), td = cmul(d, w2r, w2i);
  cv a1 = {a.r + tb.r, a.i + tb.i}, b1 = {a.r - tb.r, a.i - tb.i};
  cv c1 = {c.r + td.r, c.i + td.i}, d1 = {c.r - td.r, c.i - td.i};
  cv tc = cmul(c1, w1r, w1i), te = cmul(d1, w1r, w1i);
  a = {a1.r + tc.r, a1.i + tc.i};
  c = {a1.r - tc.r, a1.i - tc.i};
  b = {b1.r + te.i, b1.i - te.r};
  d = {b1.r - te.i, b1.i + te.r};
}

// The same with every twiddle 1.
TVK_AVX2 inline void bfly4_unit(cv& a, cv& b, cv& c, cv& d)
{
  cv a1 = {a.r + b.r, a.i + b.i}, b1 = {a.r - b.r, a.i - b.i};
  cv c1 = {c.r + d.r, c.i + d.i}, d1 = {c.r - d.r, c.i - d.i};
  a = {a1.r + c1.r, a1.i + c1.i};
  c = {a1.r - c1.r, a1.i - c1.i};
  b = {b1.r + d1.i, b1.i - d1.r};
  d = {b1.r - d1.i, b1.i + d1.r};
}

// 4 x 4 transposes within each 128-bit half.
TVK_AVX2 inline void transpose4(V& r0, V& r1, V& r2, V& r3)
{
  V t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  V t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Rows of 4 points for two blocks of 16 at p: row g holds group g of the
// first block in its low half and of the second block in its high half.
TVK_AVX2 inline void load_rows(const float* p, V* r)
{
  V v0 = load(p), v1 = load(p + 8), v2 = load(p + 16), v3 = load(p + 24);
  r[0] = _mm256_permute2f128_ps(v0, v2, 0x20);
  r[1] = _mm256_permute2f128_ps(v0, v2, 0x31);
  r[2] = _mm256_permute2f128_ps(v1, v3, 0x20);
  r[3] = _mm256_permute2f128_ps(v1, v3, 0x31);
}

TVK_AVX2 inline void store_rows(float* p, const V* r)
{
  store(p, _mm256_permute2f128_ps(r[0], r[1], 0x20));
  store(p + 8, _mm256_permute2f128_ps(r[2], r[3], 0x20));
  store(p + 16, _mm256_permute2f128_ps(r[0], r[1], 0x31));
  store(p + 24, _mm256_permute2f128_ps(r[2], r[3], 0x31));
}

// The first four stages (spans 2 to 16) of B points, 32 at a time: the
// stages of span 2 and 4 on transposed rows, those of 8 and 16 on the
// rows as loaded. w holds W16^j and W8^j for j = 0..3, in both halves.
TVK_AVX2 void first_stages(float* re, float* im, int B, const cv& w16, const cv& w8)
{
  for (int p = 0; p < B; p += 32) {
    V rr[4], ri[4];
    load_rows(re + p, rr);
    load_rows(im + p, ri);
    transpose4(rr[0], rr[1], rr[2], rr[3]);
    transpose4(ri[0], ri[1], ri[2], ri[3]);
    cv a = {rr[0], ri[0]}, b = {rr[1], ri[1]}, c = {rr[2], ri[2]}, d = {rr[3], ri[3]};
    bfly4_unit(a, b, c, d);
    transpose4(a.r, b.r, c.r, d.r);
    transpose4(a.i, b.i, c.i, d.i);
    bfly4(a, b, c, d, w16.r, w16.i, w8.r, w8.i);
    rr[0] = a.r, rr[1] = b.r, rr[2] = c.r, rr[3] = d.r;
    ri[0] = a.i, ri[1] = b.i, ri[2] = c.i, ri[3] = d.i;
    store_rows(re + p, rr);
    store_rows(im + p, ri);
  }
}

// One radix-4 pass of quarter span q (at least 16) over B points; the
// twiddle W(4q)^j is table entry j * m, W(4q)^2j entry 2 j m. The
// twiddles of a run of j are copied out once and serve every group.
TVK_AVX2 void radix4_pass(float* re, float* im, int B, int q, int m, const float* table)
{
  constexpr int run = 64;
  const int K = q < run ? q : run;
  alignas(32) float w1r[run], w1i[run], w2r[run], w2i[run];
  for (int j0 = 0; j0 < q; j0 += K) {
    for (int r = 0; r < K; r++) {
      int e = (j0 + r) * m;
      w1r[r] = table[2 * e + 1];
      w1i[r] = -table[2 * e];
      w2r[r] = table[4 * e + 1];
      w2i[r] = -table[4 * e];
    }
    for (int g = 0; g < B; g += 4 * q) {
      float* pr = re + g + j0;
      float* pi = im + g + j0;
      for (int r = 0; r < K; r += 8) {
        cv a = {load(pr + r), load(pi + r)}, b = {load(pr + r + q), load(pi + r + q)};
        cv c = {load(pr + r + 2 * q), load(pi + r + 2 * q)}, d = {load(pr + r + 3 * q), load(pi + r + 3 * q)};
        bfly4(a, b, c, d, load(w1r + r), load(w1i + r), load(w2r + r), load(w2i + r));
        store(pr + r, a.r), store(pi + r, a.i);
        store(pr + r + q, b.r), store(pi + r + q, b.i);
        store(pr + r + 2 * q, c.r), store(pi + r + 2 * q, c.i);
        store(pr + r + 3 * q, d.r), store(pi + r + 3 * q, d.i);
      }
    }
  }
}

// Sines and cosines of table entries k0 .. k0 + 7.
TVK_AVX2 inline void table_run(const float* table, int k0, V* s, V* c)
{
  V t0 = load(table + 2 * k0), t1 = load(table + 2 * k0 + 8);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  *s = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)), order);
  *c = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)), order);
}

// Sines and cosines of table entries 2 k0, 2 k0 + 2, .., 2 k0 + 14.
TVK_AVX2 inline void table_run_even(const float* table, int k0, V* s, V* c)
{
  const float* f = table + 4 * k0;
  V a = _mm256_shuffle_ps(load(f), load(f + 8), _MM_SHUFFLE(1, 0, 1, 0));
  V b = _mm256_shuffle_ps(load(f + 16), load(f + 24), _MM_SHUFFLE(1, 0, 1, 0));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  *s = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), order);
  *c = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), order);
}

// The real transform's bins k and N - k from Z = the complex transform:
// A = Z[k], B = Z[N - k], (c, s) = cos and sin of 2 pi k / R. With
// E = (A + conj B) / 2, O = (A - conj B) / 2j and T = W^k O:
// X[k] = E + T, X[N - k] = conj(E - T). Out: re of X[k] into ar, im of
// X[k] into bi, re of X[N - k] into br, im of X[N - k] into ai, which
// are the places these values take in the output.
template <typename T>
TVK_AVX2 inline void unpack(T& ar, T& ai, T& br, T& bi, T c, T s)
{
  const T h = T{} + 0.5f;
  T Er = (ar + br) * h, Ei = (ai - bi) * h;
  T Or = (ai + bi) * h, Oi = (br - ar) * h;
  T Tr = c * Or + s * Oi, Ti = c * Oi - s * Or;
  ar = Er + Tr;
  bi = Ei + Ti;
  br = Er - Tr;
  ai = Ti - Ei;
}

// The last radix-2 stage (span N, twiddle W(N)^k = (c2, s2)) for j = k
// and j = N/2 - k, then the unpacking of the four bins this gives:
// a = Z'[k], b = Z'[N/2 + k], p = Z'[N/2 - k], q = Z'[N - k] in, and the
// output at the same places. (c, s) is the twiddle of bin k; bin N/2 - k
// takes (s, c).
template <typename T>
TVK_AVX2 inline void last_stage_unpack(T& ar, T& ai, T& br, T& bi, T& pr, T& pi, T& qr, T& qi, T c2, T s2,
                                       T c, T s)
{
  // b W(N)^k with W = c2 - j s2; q W(N)^(N/2 - k) with W = -c2 - j s2.
  T tr = br * c2 + bi * s2, ti = bi * c2 - br * s2;
  T ur = qi * s2 - qr * c2, ui = T{} - (qi * c2 + qr * s2);
  T zkr = ar + tr, zki = ai + ti;    // Z[k]
  T zhr = ar - tr, zhi = ai - ti;    // Z[N/2 + k]
  T zmr = pr + ur, zmi = pi + ui;    // Z[N/2 - k]
  T znr = pr - ur, zni = pi - ui;    // Z[N - k]
  unpack(zkr, zki, znr, zni, c, s);  // bins k and N - k
  unpack(zmr, zmi, zhr, zhi, s, c);  // bins N/2 - k and N/2 + k
  ar = zkr, ai = zki, qr = znr, qi = zni;
  pr = zmr, pi = zmi, br = zhr, bi = zhi;
}

// Bins 0 and N/2 (a real pair each) from Z[0] and Z[N/2].
TVK_AVX2 inline void unpack_ends(float* re, float* im, int half)
{
  float r0 = re[0], i0 = im[0];
  re[0] = r0 + i0;
  im[0] = r0 - i0;
  im[half] = -im[half];
}

// Unpacking when the complex passes have done every stage.
TVK_AVX2 void unpack_all(float* re, float* im, int N, const float* table)
{
  int half = N / 2, k = 1;
  for (; k + 8 <= half; k += 8) {
    V s, c;
    table_run(table, k, &s, &c);
    V ar = load(re + k), ai = load(im + k), br = load_down(re + N - k), bi = load_down(im + N - k);
    unpack(ar, ai, br, bi, c, s);
    store(re + k, ar), store(im + k, ai);
    store_down(re + N - k, br), store_down(im + N - k, bi);
  }
  for (; k < half; k++) unpack(re[k], im[k], re[N - k], im[N - k], table[2 * k + 1], table[2 * k]);
  unpack_ends(re, im, half);
}

// The last stage of an odd number of stages, together with the unpacking.
TVK_AVX2 void last_stage_unpack_all(float* re, float* im, int N, const float* table)
{
  int half = N / 2, quarter = N / 4, k = 1;
  for (; k + 8 <= quarter; k += 8) {
    V s, c, s2, c2;
    table_run(table, k, &s, &c);
    table_run_even(table, k, &s2, &c2);
    V ar = load(re + k), ai = load(im + k), br = load(re + half + k), bi = load(im + half + k);
    V pr = load_down(re + half - k), pi = load_down(im + half - k);
    V qr = load_down(re + N - k), qi = load_down(im + N - k);
    last_stage_unpack(ar, ai, br, bi, pr, pi, qr, qi, c2, s2, c, s);
    store(re + k, ar), store(im + k, ai), store(re + half + k, br), store(im + half + k, bi);
    store_down(re + half - k, pr), store_down(im + half - k, pi);
    store_down(re + N - k, qr), store_down(im + N - k, qi);
  }
  for (; k < quarter; k++)
    last_stage_unpack(re[k], im[k], re[half + k], im[half + k], re[half - k], im[half - k], re[N - k],
                      im[N - k], table[4 * k + 1], table[4 * k], table[2 * k + 1], table[2 * k]);
  // j = N/4, twiddle -j: Z[N/4] = a - j b, Z[3N/4] = a + j b.
  float ar = re[quarter], ai = im[quarter], br = re[half + quarter], bi = im[half + quarter];
  float z1r = ar + bi, z1i = ai - br, z3r = ar - bi, z3i = ai + br;
  unpack(z1r, z1i, z3r, z3i, table[2 * quarter + 1], table[2 * quarter]);
  re[quarter] = z1r, im[quarter] = z1i, re[half + quarter] = z3r, im[half + quarter] = z3i;
  // j = 0, twiddle 1.
  float a0r = re[0], a0i = im[0], b0r = re[half], b0i = im[half];
  re[0] = a0r + b0r, im[0] = a0i + b0i, re[half] = a0r - b0r, im[half] = a0i - b0i;
  unpack_ends(re, im, half);
}

// Points of a block whose real and imaginary parts fit the level-1 cache
// together: the stages whose groups fit run block by block.
constexpr int block_points = 2048;

}  // namespace

TVK_AVX2 void fft_real_halves_avx2(float* x, int R, const float* table)
{
  int N = R / 2;
  float* re = x;
  float* im = x + N;
  cv w16, w8;
  alignas(32) float f[4][8];
  for (int j = 0; j < 4; j++) {
    int e16 = j * (R / 16), e8 = j * (R / 8);
    f[0][j] = f[0][j + 4] = table[2 * e16 + 1];
    f[1][j] = f[1][j + 4] = -table[2 * e16];
    f[2][j] = f[2][j + 4] = table[2 * e8 + 1];
    f[3][j] = f[3][j + 4] = -table[2 * e8];
  }
  w16 = {load(f[0]), load(f[1])};
  w8 = {load(f[2]), load(f[3])};
  int B = N < block_points ? N : block_points;
  int span = 16;
  for (int b0 = 0; b0 < N; b0 += B) {
    first_stages(re + b0, im + b0, B, w16, w8);
    for (int s = 16; 4 * s <= B; s *= 4) radix4_pass(re + b0, im + b0, B, s, R / (4 * s), table);
  }
  while (4 * span <= B) span *= 4;
  for (; 4 * span <= N; span *= 4) radix4_pass(re, im, N, span, R / (4 * span), table);
  if (span == N)
    unpack_all(re, im, N, table);
  else
    last_stage_unpack_all(re, im, N, table);
}

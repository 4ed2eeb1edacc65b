// Portable FFT kernels. Each butterfly is a short static function; the
// pass loops keep the twiddle in registers while they sweep the groups.
#include "rxchain/fft/fft_kernels.h"

#include "frame/services.h"

namespace {

struct cpx {
  float re, im;
};

inline cpx load(const float* p) { return {p[0], p[1]}; }
inline void store(float* p, cpx v)
{
  p[0] = v.re;
  p[1] = v.im;
}

// Reverse-sense radix-2 DIF butterfly: a + b, (a - b)(c + js).
inline void bfly2_rev(float* a, float* b, float c, float s)
{
  float ar = a[0], ai = a[1], br = b[0], bi = b[1];
  float dr = ar - br, di = ai - bi;
  a[0] = ar + br;
  a[1] = ai + bi;
  b[0] = dr * c - di * s;
  b[1] = dr * s + di * c;
}

// Forward-sense radix-2 DIF butterfly: a + b, (a - b)(c - js).
inline void bfly2_fwd(float* a, float* b, float c, float s)
{
  float ar = a[0], ai = a[1], br = b[0], bi = b[1];
  float dr = ar - br, di = ai - bi;
  a[0] = ar + br;
  a[1] = ai + bi;
  b[0] = dr * c + di * s;
  b[1] = di * c - dr * s;
}

inline void bfly2_fwd_double(double* a, double* b, double c, double s)
{
  double ar = a[0], ai = a[1], br = b[0], bi = b[1];
  double dr = ar - br, di = ai - bi;
  a[0] = ar + br;
  a[1] = ai + bi;
  b[0] = dr * c + di * s;
  b[1] = di * c - dr * s;
}

inline void bfly2_rev_double(double* a, double* b, double c, double s)
{
  double ar = a[0], ai = a[1], br = b[0], bi = b[1];
  double dr = ar - br, di = ai - bi;
  a[0] = ar + br;
  a[1] = ai + bi;
  b[0] = dr * c - di * s;
  b[1] = dr * s + di * c;
}

// v (c - js)
inline cpx mul_fwd(cpx v, float c, float s) { return {v.re * c + v.im * s, v.im * c - v.re * s}; }

// One radix-2 DIF pass of half span h; the twiddle of j is table entry
// j * stride. `floats` is 2 per point (complex) or 4 (twin).
template <int floats, bool forward>
inline void dif_bfly(float* a, float* b, float c, float s)
{
  if (forward) {
    bfly2_fwd(a, b, c, s);
    if (floats == 4) bfly2_fwd(a + 2, b + 2, c, s);
  } else {
    bfly2_rev(a, b, c, s);
    if (floats == 4) bfly2_rev(a + 2, b + 2, c, s);
  }
}

template <int floats, bool forward>
void dif_pass(float* x, int N, int h, int stride, const float* table)
{
  if (h >= 16 && N >= 4096) {
    // Long groups: sweep each group in memory order so that a large
    // transform streams through the cache once per pass.
    for (int g = 0; g < N; g += 2 * h)
      for (int j = 0; j < h; j++)
        dif_bfly<floats, forward>(x + floats * (g + j), x + floats * (g + j + h), table[2 * j * stride + 1],
                                  table[2 * j * stride]);
    return;
  }
  // Short groups: one twiddle at a time across all of them.
  for (int j = 0; j < h; j++) {
    float s = table[2 * j * stride];
    float c = table[2 * j * stride + 1];
    for (int g = 0; g < N; g += 2 * h) dif_bfly<floats, forward>(x + floats * (g + j), x + floats * (g + j + h), c, s);
  }
}

// Radix-2 DIF passes first..last (inclusive) of an N = 2^n transform.
template <int floats, bool forward>
void dif_passes(float* x, int N, int first, int last, const float* table, int yield)
{
  for (int p = first; p <= last; p++) {
    if (yield) yield_cpu();
    dif_pass<floats, forward>(x, N, N >> (p + 1), 1 << p, table);
  }
}

template <typename T, int elems, typename P>
void permute_points(T* x, int N, const P* table)
{
  for (int i = 0; i < N; i++) {
    int v = static_cast<int>(table[i]);
    if (i > v) {
      for (int e = 0; e < elems; e++) {
        T t = x[elems * i + e];
        x[elems * i + e] = x[elems * v + e];
        x[elems * v + e] = t;
      }
    }
  }
}

// One radix-4 DIT butterfly of fft_radix4_dit on the points a, b, c, d
// (spaced q apart), with W1 = entry t and W2 = entry 2t. Writes the
// middle-pass order: a = A+B+P, c = A+B-P, b = A-B-jM, d = A-B+jM.
inline void bfly4(float* pa, float* pb, float* pc, float* pd, float c1, float s1, float c2, float s2)
{
  cpx A = load(pa);
  cpx B = mul_fwd(load(pb), c2, s2);
  cpx C = load(pc);
  cpx D = mul_fwd(load(pd), c2, s2);
  cpx P = mul_fwd({C.re + D.re, C.im + D.im}, c1, s1);
  cpx M = mul_fwd({C.re - D.re, C.im - D.im}, c1, s1);
  cpx S = {A.re + B.re, A.im + B.im};
  cpx T = {A.re - B.re, A.im - B.im};
  store(pa, {S.re + P.re, S.im + P.im});
  store(pc, {S.re - P.re, S.im - P.im});
  // -jM = (M.im, -M.re); +jM = (-M.im, M.re)
  store(pb, {T.re + M.im, T.im - M.re});
  store(pd, {T.re - M.im, T.im + M.re});
}

// The final radix-4 butterfly: conjugated, halves exchanged.
inline void bfly4_last(float* pa, float* pb, float* pc, float* pd, float c1, float s1, float c2, float s2)
{
  cpx A = load(pa);
  cpx B = mul_fwd(load(pb), c2, s2);
  cpx C = load(pc);
  cpx D = mul_fwd(load(pd), c2, s2);
  cpx P = mul_fwd({C.re + D.re, C.im + D.im}, c1, s1);
  cpx M = mul_fwd({C.re - D.re, C.im - D.im}, c1, s1);
  cpx S = {A.re + B.re, A.im + B.im};
  cpx T = {A.re - B.re, A.im - B.im};
  // x[i] = conj(A+B-P), x[i+N/2] = conj(A+B+P),
  // x[i+N/4] = conj(A-B+jM), x[i+3N/4] = conj(A-B-jM)
  store(pa, {S.re - P.re, -(S.im - P.im)});
  store(pc, {S.re + P.re, -(S.im + P.im)});
  store(pb, {T.re - M.im, -(T.im + M.re)});
  store(pd, {T.re + M.im, -(T.im - M.re)});
}

template <int floats>
void radix4_dit(int N, int n, float* x, const float* table, int yield)
{
  if (n < 2) return;
  if (n == 2) {
    // The caller's first pass was the whole transform; only the final
    // conjugation and exchange of halves remain.
    if (yield) yield_cpu();
    for (int i = 0; i < floats * N; i += 2) x[i + 1] = -x[i + 1];
    for (int i = 0; i < floats * N / 2; i++) {
      float t = x[i];
      x[i] = x[i + floats * N / 2];
      x[i + floats * N / 2] = t;
    }
    return;
  }
  int remaining = n - 2;
  int q = 4;
  while (remaining > 2) {
    if (yield) yield_cpu();
    int stride = N / (4 * q);
    // Long groups in memory order, short ones twiddle by twiddle (as in
    // the radix-2 passes).
    bool long_groups = q >= 16 && N >= 4096;
    for (int outer = 0; outer < (long_groups ? N : q); outer += (long_groups ? 4 * q : 1))
      for (int inner = 0; inner < (long_groups ? q : N); inner += (long_groups ? 1 : 4 * q)) {
        int k = long_groups ? inner : outer;
        int g = long_groups ? outer : inner;
        int t = k * stride;
        float s1 = table[2 * t], c1 = table[2 * t + 1];
        float s2 = table[4 * t], c2 = table[4 * t + 1];
        float* p = x + floats * (g + k);
        bfly4(p, p + floats * q, p + 2 * floats * q, p + 3 * floats * q, c1, s1, c2, s2);
        if (floats == 4)
          bfly4(p + 2, p + 2 + floats * q, p + 2 + 2 * floats * q, p + 2 + 3 * floats * q, c1, s1, c2, s2);
      }
    remaining -= 2;
    q *= 4;
  }
  if (yield) yield_cpu();
  if (remaining == 1) {
    // Radix 2: x[i] = conj(a - b), x[i+N/2] = conj(a + b), b = x[i+N/2] W_i.
    for (int i = 0; i < N / 2; i++) {
      float s = table[2 * i], c = table[2 * i + 1];
      for (int ch = 0; ch < floats; ch += 2) {
        float* pa = x + floats * i + ch;
        float* pb = x + floats * (i + N / 2) + ch;
        cpx a = load(pa);
        cpx b = mul_fwd(load(pb), c, s);
        store(pa, {a.re - b.re, -(a.im - b.im)});
        store(pb, {a.re + b.re, -(a.im + b.im)});
      }
    }
    return;
  }
  int q4 = N / 4;
  for (int i = 0; i < q4; i++) {
    float s1 = table[2 * i], c1 = table[2 * i + 1];
    float s2 = table[4 * i], c2 = table[4 * i + 1];
    for (int ch = 0; ch < floats; ch += 2) {
      float* p = x + floats * i + ch;
      bfly4_last(p, p + floats * q4, p + 2 * floats * q4, p + 3 * floats * q4, c1, s1, c2, s2);
    }
  }
}

}  // namespace

void fft_radix2_dif_perm32(int N, int n, float* data, const float* table, const int32_t* permute, int yield)
{
  dif_passes<2, false>(data, N, 0, n - 1, table, yield);
  if (yield) yield_cpu();
  permute_points<float, 2>(data, N, permute);
}

void fft_radix2_dif_perm16(int N, int n, float* data, const float* table, const uint16_t* permute, int yield)
{
  dif_passes<2, false>(data, N, 0, n - 1, table, yield);
  if (yield) yield_cpu();
  permute_points<float, 2>(data, N, permute);
}

void fft_radix2_dif_perm16_conj(int N, int n, float* data, const float* table, const uint16_t* permute, int yield)
{
  dif_passes<2, true>(data, N, 0, n - 1, table, yield);
  if (yield) yield_cpu();
  permute_points<float, 2>(data, N, permute);
}

void fft_twin_radix2_dif(int N, int n, float* data, const float* table, const uint16_t* permute, int yield)
{
  dif_passes<4, true>(data, N, 0, n - 1, table, yield);
  if (yield) yield_cpu();
  permute_points<float, 4>(data, N, permute);
}

void fft_radix2_dif_noperm(int N, int n, float* data, const float* table, int yield)
{
  dif_passes<2, false>(data, N, 1, n - 2, table, yield);
}

void fft_radix4_dit(int N, int n, float* data, const float* table, int yield)
{
  radix4_dit<2>(N, n, data, table, yield);
}

void fft_twin_radix4_dit(int N, int n, float* data, const float* table, int yield)
{
  radix4_dit<4>(N, n, data, table, yield);
}

void fft_double_radix2_dif(int N, int n, double* data, const double* table, const uint16_t* permute)
{
  for (int p = 0; p < n; p++) {
    int h = N >> (p + 1);
    for (int j = 0; j < h; j++) {
      double s = table[2 * (j << p)], c = table[2 * (j << p) + 1];
      for (int g = 0; g < N; g += 2 * h) bfly2_fwd_double(data + 2 * (g + j), data + 2 * (g + j + h), c, s);
    }
  }
  permute_points<double, 2>(data, N, permute);
}

void fft_double_radix2_dif_inverse(int N, int n, double* data, const double* table, const uint16_t* permute)
{
  for (int p = 0; p < n; p++) {
    int h = N >> (p + 1);
    for (int j = 0; j < h; j++) {
      double s = table[2 * (j << p)], c = table[2 * (j << p) + 1];
      for (int g = 0; g < N; g += 2 * h) bfly2_rev_double(data + 2 * (g + j), data + 2 * (g + j + h), c, s);
    }
  }
  permute_points<double, 2>(data, N, permute);
  double scale = 1.0 / N;
  for (int i = 0; i < 2 * N; i++) data[i] *= scale;
}

void fft_split_radix_real(float* x, int R, int n, const float* table)
{
  (void)n;
  if (R < 2) return;
  const float sqrt_half = 0.70710677f;
  // Length-two butterflies, over the index sets the split-radix
  // decomposition leaves for them.
  for (int is = 0, id = 4; is < R - 1; is = 2 * id - 2, id *= 4) {
    for (int i0 = is; i0 < R; i0 += id) {
      float r1 = x[i0];
      x[i0] = r1 + x[i0 + 1];
      x[i0 + 1] = r1 - x[i0 + 1];
    }
  }
  // L-shaped butterflies for stage lengths s = 4, 8, ..., R.
  for (int s = 4; s <= R; s *= 2) {
    int s4 = s / 4, s8 = s / 8;
    for (int is = 0, id = 2 * s; is < R; is = 2 * id - s, id *= 4) {
      for (int i = is; i < R; i += id) {
        int i1 = i, i2 = i1 + s4, i3 = i2 + s4, i4 = i3 + s4;
        float t1 = x[i4] + x[i3];
        x[i4] = x[i4] - x[i3];
        x[i3] = x[i1] - t1;
        x[i1] = x[i1] + t1;
        if (s4 == 1) continue;
        i1 += s8;
        i2 += s8;
        i3 += s8;
        i4 += s8;
        t1 = (x[i3] + x[i4]) * sqrt_half;
        float t2 = (x[i3] - x[i4]) * sqrt_half;
        x[i4] = x[i2] - t1;
        x[i3] = -x[i2] - t1;
        x[i2] = x[i1] - t2;
        x[i1] = x[i1] + t2;
      }
    }
    int step = R / s;
    for (int j = 1; j < s8; j++) {
      int e1 = (j * step) & (R - 1), e3 = (3 * j * step) & (R - 1);
      float ss1 = table[2 * e1], cc1 = table[2 * e1 + 1];
      float ss3 = table[2 * e3], cc3 = table[2 * e3 + 1];
      for (int is = 0, id = 2 * s; is < R; is = 2 * id - s, id *= 4) {
        for (int i = is; i < R; i += id) {
          int i1 = i + j, i2 = i1 + s4, i3 = i2 + s4, i4 = i3 + s4;
          int i5 = i + s4 - j, i6 = i5 + s4, i7 = i6 + s4, i8 = i7 + s4;
          float t1 = x[i3] * cc1 + x[i7] * ss1;
          float t2 = x[i7] * cc1 - x[i3] * ss1;
          float t3 = x[i4] * cc3 + x[i8] * ss3;
          float t4 = x[i8] * cc3 - x[i4] * ss3;
          float t5 = t1 + t3;
          float t6 = t2 + t4;
          t3 = t1 - t3;
          t4 = t2 - t4;
          t2 = x[i6] + t6;
          x[i3] = t6 - x[i6];
          x[i8] = t2;
          t2 = x[i2] - t3;
          x[i7] = -x[i2] - t3;
          x[i4] = t2;
          t1 = x[i1] + t5;
          x[i6] = x[i1] - t5;
          x[i1] = t1;
          t1 = x[i5] + t4;
          x[i5] = x[i5] - t4;
          x[i2] = t1;
        }
      }
    }
  }
}

void fft_swap_halves(int N, float* data)
{
  for (int i = 0; i < N; i++) {
    float t = data[i];
    data[i] = data[i + N];
    data[i + N] = t;
  }
}

// Portable FFT kernels. The float passes work on runs of points with
// their twiddles laid out beside them (see fill_lanes), so that GCC can
// vectorise them for baseline x86-64.
#include "rxchain/fft/fft_kernels.h"

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "frame/services.h"
#include "platform/cpu_features.h"

namespace {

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

// Twiddles are copied from the (sin, cos) table into short runs laid out
// like the data: the cosine in both lanes of a complex value and the sine
// with the sign each lane needs. A butterfly is then the same arithmetic
// on every float of a run of points, which GCC turns into SSE code on
// baseline x86-64, and the strided table reads are paid once per run
// instead of once per butterfly. Each lane does the arithmetic of the plain
// complex butterfly (x - y is x + (-y) exactly), so the results are those
// of one butterfly at a time.
constexpr int run_points = 64;

// Points of a run: all of a short span, else run_points at a time. Spans
// are powers of two, so every case has a fixed trip count.
template <typename F>
inline void with_run_length(int span, F&& f)
{
  switch (span) {
    case 1: f(std::integral_constant<int, 1>()); break;
    case 2: f(std::integral_constant<int, 2>()); break;
    case 4: f(std::integral_constant<int, 4>()); break;
    case 8: f(std::integral_constant<int, 8>()); break;
    case 16: f(std::integral_constant<int, 16>()); break;
    case 32: f(std::integral_constant<int, 32>()); break;
    default: f(std::integral_constant<int, run_points>()); break;
  }
}

// Lane form of cos and sin for K points of `floats` floats, twiddle of
// point k = table entry (k0 + k) * stride. sign_even is the sign of the
// sine in the re lanes; the im lanes get the other.
template <int floats, int K>
inline void fill_lanes(float* c, float* s, const float* table, int k0, int stride, float sign_even)
{
  for (int k = 0; k < K; k++) {
    int t = (k0 + k) * stride;
    float sv = table[2 * t], cv = table[2 * t + 1];
    for (int e = 0; e < floats; e += 2) {
      c[floats * k + e] = cv;
      c[floats * k + e + 1] = cv;
      s[floats * k + e] = sign_even * sv;
      s[floats * k + e + 1] = -sign_even * sv;
    }
  }
}

// K radix-2 DIF butterflies on the runs a and b: a + b, (a - b) W.
// Lane form of (dr c - di s, dr s + di c) (reverse sense, sine lanes
// (-s, +s)) or (dr c + di s, di c - dr s) (forward, (+s, -s)).
template <int len>
inline void bfly2_run(float* __restrict a, float* __restrict b, const float* __restrict c,
                      const float* __restrict s)
{
  for (int m = 0; m < len; m += 2) {
    float ar = a[m], ai = a[m + 1], br = b[m], bi = b[m + 1];
    float dr = ar - br, di = ai - bi;
    a[m] = ar + br;
    a[m + 1] = ai + bi;
    b[m] = dr * c[m] + di * s[m];
    b[m + 1] = di * c[m + 1] + dr * s[m + 1];
  }
}

// The twiddle of the last pass (half span 1) is entry 0, exactly (0, 1).
template <int len>
inline void bfly2_run_unit(float* __restrict a, float* __restrict b)
{
  for (int m = 0; m < len; m++) {
    float av = a[m], bv = b[m];
    a[m] = av + bv;
    b[m] = av - bv;
  }
}

// One radix-2 DIF pass of half span h; the twiddle of j is table entry
// j * stride. `floats` is 2 per point (complex) or 4 (twin).
template <int floats, bool forward>
void dif_pass(float* x, int N, int h, int stride, const float* table)
{
  if (h == 1) {
    for (int g = 0; g < N; g += 2) bfly2_run_unit<floats>(x + floats * g, x + floats * (g + 1));
    return;
  }
  with_run_length(h, [&](auto k_const) {
    constexpr int K = decltype(k_const)::value;
    alignas(16) float c[floats * K], s[floats * K];
    for (int j0 = 0; j0 < h; j0 += K) {
      fill_lanes<floats, K>(c, s, table, j0, stride, forward ? 1.0f : -1.0f);
      for (int g = 0; g < N; g += 2 * h)
        bfly2_run<floats * K>(x + floats * (g + j0), x + floats * (g + j0 + h), c, s);
    }
  });
}

// Radix-2 DIF passes first..last (inclusive) of an N = 2^n transform.
// Points of a block that fits the level-1 data cache (32 KiB floats).
template <int floats>
constexpr int cache_block_points = 8192 / floats;

template <int floats, bool forward>
void dif_passes(float* x, int N, int first, int last, const float* table, int yield)
{
  constexpr int B = cache_block_points<floats>;
  int p = first;
  if (!yield && N > B) {
    // Once the groups fit the cache, a block runs all its remaining
    // passes before the next block: the same butterflies in another order,
    // with one trip through the cache instead of one per pass. With the
    // yield flag the passes stay whole so that it can yield between them.
    for (; p <= last && (N >> p) > B; p++) dif_pass<floats, forward>(x, N, N >> (p + 1), 1 << p, table);
    if (p <= last) {
      for (int b0 = 0; b0 < N; b0 += B)
        for (int pp = p; pp <= last; pp++)
          dif_pass<floats, forward>(x + floats * b0, B, N >> (pp + 1), 1 << pp, table);
    }
    return;
  }
  for (; p <= last; p++) {
    if (yield) yield_cpu();
    dif_pass<floats, forward>(x, N, N >> (p + 1), 1 << p, table);
  }
}

// The reverse-sense radix-2 DIF passes of complex data on AVX2 registers
// (for the processor that has it; dif_passes<2, false> is the reference
// and runs elsewhere). A pass is a trip through the whole array, which on
// the large transforms lives in the level-2 cache or further out, so two
// passes go in one trip: the four points g + j + {0, h/2, h, 3h/2} take
// their two butterflies of the pass of half span h and then their two of
// the next pass before they are stored (radix 2^2). Every butterfly is the
// one of dif_pass, with the same twiddle from the table and the same
// operations on each float (no fused multiply-add), so the results are
// dif_pass's bit for bit; only the order in which independent butterflies
// run changes. A vector holds 4 points; twiddles are taken from the table
// into registers in the lane form of fill_lanes.
struct twiddle4 {
  __m256 c, s;  // (c, c) and (-s, +s) per point: reverse sense
};

// Two (sin, cos) table entries e and f in the lower half of a register.
inline __m128 table_pair2(const float* e, const float* f)
{
  __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e)));
  return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(f));
}

// Table entries (sin, cos) in the lane form.
TVK_AVX2 inline twiddle4 lane_form(__m256 w)
{
  const __m256 even_sign = _mm256_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f);
  return {_mm256_movehdup_ps(w), _mm256_xor_ps(_mm256_moveldup_ps(w), even_sign)};
}

// W(t_k), the table entries t_k = (j + k) stride for k = 0..3.
TVK_AVX2 inline twiddle4 twiddles4(const float* table, int j, int stride)
{
  const float* e = table + 2 * j * stride;
  if (stride == 1) return lane_form(_mm256_loadu_ps(e));
  __m128 lo = table_pair2(e, e + 2 * stride), hi = table_pair2(e + 4 * stride, e + 6 * stride);
  return lane_form(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
}

// W(0), W(t), W(0), W(t): the two twiddles of a pass of half span 2.
TVK_AVX2 inline twiddle4 twiddles_0_and(const float* table, int t)
{
  __m128 w = table_pair2(table, table + 2 * t);
  return lane_form(_mm256_insertf128_ps(_mm256_castps128_ps256(w), w, 1));
}

// (dr c - di s, dr s + di c) as dif_pass forms it: d c + swap(d) (-s, +s).
TVK_AVX2 inline __m256 times_twiddle(__m256 d, const twiddle4& w)
{
  return _mm256_add_ps(_mm256_mul_ps(d, w.c), _mm256_mul_ps(_mm256_permute_ps(d, 0xb1), w.s));
}

// One butterfly on the vectors a and b: a + b, (a - b) W.
TVK_AVX2 inline void bfly2_avx2(__m256& a, __m256& b, const twiddle4& w)
{
  __m256 d = _mm256_sub_ps(a, b);
  a = _mm256_add_ps(a, b);
  b = times_twiddle(d, w);
}

// The points a run of twiddles covers: the quarter span, 64 at most.
constexpr int avx2_run_points = 64;

// The passes of half spans h and h/2 (h >= 8, twiddle strides stride and
// 2 stride) over the N points at x.
TVK_AVX2 void dif_pass_pair_avx2(float* x, int N, int h, int stride, const float* table)
{
  int h2 = h / 2;
  int K = h2 < avx2_run_points ? h2 : avx2_run_points;
  twiddle4 wa[avx2_run_points / 4], wb[avx2_run_points / 4], wc[avx2_run_points / 4];
  for (int j0 = 0; j0 < h2; j0 += K) {
    for (int k = 0; k < K / 4; k++) {
      wa[k] = twiddles4(table, j0 + 4 * k, stride);
      wb[k] = twiddles4(table, j0 + 4 * k + h2, stride);
      wc[k] = twiddles4(table, j0 + 4 * k, 2 * stride);
    }
    for (int g = 0; g < N; g += 2 * h)
      for (int k = 0; k < K / 4; k++) {
        float* p = x + 2 * (g + j0 + 4 * k);
        __m256 x0 = _mm256_loadu_ps(p), x1 = _mm256_loadu_ps(p + h);
        __m256 x2 = _mm256_loadu_ps(p + 2 * h), x3 = _mm256_loadu_ps(p + 3 * h);
        bfly2_avx2(x0, x2, wa[k]);
        bfly2_avx2(x1, x3, wb[k]);
        bfly2_avx2(x0, x1, wc[k]);
        bfly2_avx2(x2, x3, wc[k]);
        _mm256_storeu_ps(p, x0);
        _mm256_storeu_ps(p + h, x1);
        _mm256_storeu_ps(p + 2 * h, x2);
        _mm256_storeu_ps(p + 3 * h, x3);
      }
  }
}

// One pass of half span h >= 4.
TVK_AVX2 void dif_pass_avx2(float* x, int N, int h, int stride, const float* table)
{
  int K = h < avx2_run_points ? h : avx2_run_points;
  twiddle4 w[avx2_run_points / 4];
  for (int j0 = 0; j0 < h; j0 += K) {
    for (int k = 0; k < K / 4; k++) w[k] = twiddles4(table, j0 + 4 * k, stride);
    for (int g = 0; g < N; g += 2 * h)
      for (int k = 0; k < K / 4; k++) {
        float* p = x + 2 * (g + j0 + 4 * k);
        __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 2 * h);
        bfly2_avx2(a, b, w[k]);
        _mm256_storeu_ps(p, a);
        _mm256_storeu_ps(p + 2 * h, b);
      }
  }
}

// The lower and upper 128-bit halves of a and b: (a.lo, b.lo), (a.hi, b.hi).
TVK_AVX2 inline void split_halves(__m256& a, __m256& b)
{
  __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
  a = lo;
  b = hi;
}

// The passes of half spans 4 and 2 (strides stride and 2 stride) over
// groups of 8 points: the span-2 pairs are the halves of a vector.
TVK_AVX2 void dif_pass_pair_4_2_avx2(float* x, int N, int stride, const float* table)
{
  twiddle4 wa = twiddles4(table, 0, stride);
  twiddle4 wc = twiddles_0_and(table, 2 * stride);
  for (int g = 0; g < N; g += 8) {
    float* p = x + 2 * g;
    __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    bfly2_avx2(a, b, wa);
    split_halves(a, b);
    bfly2_avx2(a, b, wc);
    split_halves(a, b);
    _mm256_storeu_ps(p, a);
    _mm256_storeu_ps(p + 8, b);
  }
}

// The passes of half spans 2 (stride) and 1 (twiddle W(0) = 1, not
// multiplied: bfly2_run_unit) over groups of 4 points, two groups at a
// time (N >= 8).
TVK_AVX2 void dif_pass_pair_2_1_avx2(float* x, int N, int stride, const float* table)
{
  twiddle4 w = twiddles_0_and(table, stride);
  for (int g = 0; g < N; g += 8) {
    float* p = x + 2 * g;
    __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    split_halves(a, b);  // a: points 0, 1 of both groups, b: points 2, 3
    bfly2_avx2(a, b, w);
    // even points (0, 2 of each group) against odd ones (1, 3)
    __m256d ad = _mm256_castps_pd(a), bd = _mm256_castps_pd(b);
    __m256 e = _mm256_castpd_ps(_mm256_unpacklo_pd(ad, bd)), o = _mm256_castpd_ps(_mm256_unpackhi_pd(ad, bd));
    __m256d sum = _mm256_castps_pd(_mm256_add_ps(e, o)), dif = _mm256_castps_pd(_mm256_sub_ps(e, o));
    a = _mm256_castpd_ps(_mm256_unpacklo_pd(sum, dif));
    b = _mm256_castpd_ps(_mm256_unpackhi_pd(sum, dif));
    split_halves(a, b);
    _mm256_storeu_ps(p, a);
    _mm256_storeu_ps(p + 8, b);
  }
}

// Pass p alone (width 1) or passes p and p + 1 in one trip (width 2) over
// the N points at x of a transform of `total` points.
TVK_AVX2 void dif_sweep_avx2(float* x, int N, int total, int p, int width, const float* table)
{
  int h = total >> (p + 1), stride = 1 << p;
  if (width == 2) {
    if (h >= 8)
      dif_pass_pair_avx2(x, N, h, stride, table);
    else if (h == 4)
      dif_pass_pair_4_2_avx2(x, N, stride, table);
    else
      dif_pass_pair_2_1_avx2(x, N, stride, table);
  } else if (h >= 4) {
    dif_pass_avx2(x, N, h, stride, table);
  } else {
    dif_pass<2, false>(x, N, h, stride, table);
  }
}

// dif_passes<2, false> in trips of two passes (one first where the count
// is odd): whole trips while the groups exceed the level-1 cache, then
// block by block. With the yield flag every trip is whole and yields
// first: once per trip, which takes about as long as a pass of dif_passes.
TVK_AVX2 void dif_passes_avx2(float* x, int N, int first, int last, const float* table, int yield)
{
  constexpr int B = cache_block_points<2>;
  int p = first, width = (last - first + 1) % 2 ? 1 : 2;
  if (!yield && N > B) {
    for (; p <= last && (N >> p) > B; p += width, width = 2) dif_sweep_avx2(x, N, N, p, width, table);
    for (int b0 = 0; p <= last && b0 < N; b0 += B)
      for (int pp = p, w = width; pp <= last; pp += w, w = 2) dif_sweep_avx2(x + 2 * b0, B, N, pp, w, table);
    return;
  }
  for (; p <= last; p += width, width = 2) {
    if (yield) yield_cpu();
    dif_sweep_avx2(x, N, N, p, width, table);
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

// K radix-4 DIT butterflies of fft_radix4_dit on the runs a, b, c, d
// (spaced q apart), with W1 and W2 in lane form (sine lanes (+s, -s)).
// Middle-pass order: a = A+B+P, c = A+B-P, b = A-B-jM, d = A-B+jM; the
// final pass (last) conjugates and exchanges halves: a = conj(A+B-P),
// c = conj(A+B+P), b = conj(A-B+jM), d = conj(A-B-jM).
template <int len, bool last>
inline void bfly4_run(float* __restrict pa, float* __restrict pb, float* __restrict pc, float* __restrict pd,
                      const float* __restrict c1, const float* __restrict s1, const float* __restrict c2,
                      const float* __restrict s2)
{
  for (int m = 0; m < len; m += 2) {
    float Ar = pa[m], Ai = pa[m + 1];
    float br = pb[m], bi = pb[m + 1];
    float Cr = pc[m], Ci = pc[m + 1];
    float dr = pd[m], di = pd[m + 1];
    float Br = br * c2[m] + bi * s2[m], Bi = bi * c2[m + 1] + br * s2[m + 1];
    float Dr = dr * c2[m] + di * s2[m], Di = di * c2[m + 1] + dr * s2[m + 1];
    float ur = Cr + Dr, ui = Ci + Di, vr = Cr - Dr, vi = Ci - Di;
    float Pr = ur * c1[m] + ui * s1[m], Pi = ui * c1[m + 1] + ur * s1[m + 1];
    float Mr = vr * c1[m] + vi * s1[m], Mi = vi * c1[m + 1] + vr * s1[m + 1];
    float Sr = Ar + Br, Si = Ai + Bi, Tr = Ar - Br, Ti = Ai - Bi;
    if (!last) {
      pa[m] = Sr + Pr;
      pa[m + 1] = Si + Pi;
      pc[m] = Sr - Pr;
      pc[m + 1] = Si - Pi;
      // -jM = (M.im, -M.re); +jM = (-M.im, M.re)
      pb[m] = Tr + Mi;
      pb[m + 1] = Ti - Mr;
      pd[m] = Tr - Mi;
      pd[m + 1] = Ti + Mr;
    } else {
      pa[m] = Sr - Pr;
      pa[m + 1] = -(Si - Pi);
      pc[m] = Sr + Pr;
      pc[m + 1] = -(Si + Pi);
      pb[m] = Tr - Mi;
      pb[m + 1] = -(Ti + Mr);
      pd[m] = Tr + Mi;
      pd[m + 1] = -(Ti - Mr);
    }
  }
}

// The final radix-2 pass of odd n on runs: a = conj(a - b W), b = conj(a + b W).
template <int len>
inline void bfly2_last_run(float* __restrict pa, float* __restrict pb, const float* __restrict c,
                           const float* __restrict s)
{
  for (int m = 0; m < len; m += 2) {
    float ar = pa[m], ai = pa[m + 1], br = pb[m], bi = pb[m + 1];
    float wr = br * c[m] + bi * s[m], wi = bi * c[m + 1] + br * s[m + 1];
    pa[m] = ar - wr;
    pa[m + 1] = -(ai - wi);
    pb[m] = ar + wr;
    pb[m + 1] = -(ai + wi);
  }
}

// One radix-4 pass of quarter span q (a power of 4) over all groups of 4q
// points; twiddle t = k * stride for point k of a group.
template <int floats, bool last>
void radix4_pass(float* x, int N, int q, int stride, const float* table)
{
  with_run_length(q, [&](auto k_const) {
    constexpr int K = decltype(k_const)::value;
    alignas(16) float c1[floats * K], s1[floats * K], c2[floats * K], s2[floats * K];
    for (int k0 = 0; k0 < q; k0 += K) {
      fill_lanes<floats, K>(c1, s1, table, k0, stride, 1.0f);
      fill_lanes<floats, K>(c2, s2, table, k0, 2 * stride, 1.0f);
      for (int g = 0; g < N; g += 4 * q) {
        float* p = x + floats * (g + k0);
        bfly4_run<floats * K, last>(p, p + floats * q, p + 2 * floats * q, p + 3 * floats * q, c1, s1, c2,
                                    s2);
      }
    }
  });
}

// radix4_pass<8, false> (four complex streams per point) for the AVX2
// build: a point is one vector of 8 floats, and the twiddles of each point
// are broadcast from the table into the lane form of fill_lanes where they
// are used, instead of being copied into runs for every run of points
// first (for the long quarter spans that copy cost as much as the
// butterflies). Lane by lane bfly4_run's arithmetic, so its results bit
// for bit.
//
// Vectors of 8 floats, kept inside the one routine that uses them (a
// routine taking or returning one would change the baseline build's ABI).
typedef float point8 __attribute__((vector_size(32)));
typedef int32_t point8_mask __attribute__((vector_size(32)));
#if defined(__clang__)
#define TVK_SWAP8(x) __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6)
#define TVK_EVEN_ODD8(a, b) __builtin_shufflevector(a, b, 0, 9, 2, 11, 4, 13, 6, 15)
#else
#define TVK_SWAP8(x) __builtin_shuffle(x, point8_mask{1, 0, 3, 2, 5, 4, 7, 6})
#define TVK_EVEN_ODD8(a, b) __builtin_shuffle(a, b, point8_mask{0, 9, 2, 11, 4, 13, 6, 15})
#endif

// One butterfly of radix4_pass8_broadcast on the points pa .. pd with the
// table entries w1 and w2 (sin, cos): z W in lane form is z c + swap(z) s
// with s = (+sin, -sin) per complex value, as fill_lanes lays it out.
inline void bfly4_point8(float* pa, float* pb, float* pc, float* pd, const float* w1, const float* w2)
{
  point8 c1 = point8{} + w1[1], c2 = point8{} + w2[1];
  point8 s1 = {w1[0], -w1[0], w1[0], -w1[0], w1[0], -w1[0], w1[0], -w1[0]};
  point8 s2 = {w2[0], -w2[0], w2[0], -w2[0], w2[0], -w2[0], w2[0], -w2[0]};
  point8 A, b, C, d;
  memcpy(&A, pa, sizeof A);
  memcpy(&b, pb, sizeof b);
  memcpy(&C, pc, sizeof C);
  memcpy(&d, pd, sizeof d);
  point8 B = b * c2 + TVK_SWAP8(b) * s2, D = d * c2 + TVK_SWAP8(d) * s2;
  point8 u = C + D, v = C - D;
  point8 Pv = u * c1 + TVK_SWAP8(u) * s1, Mv = v * c1 + TVK_SWAP8(v) * s1;
  point8 S = A + B, T = A - B, sM = TVK_SWAP8(Mv);
  point8 up = T + sM, down = T - sM;
  point8 ya = S + Pv, yc = S - Pv;
  point8 yb = TVK_EVEN_ODD8(up, down);  // (Tr + Mi, Ti - Mr)
  point8 yd = TVK_EVEN_ODD8(down, up);  // (Tr - Mi, Ti + Mr)
  memcpy(pa, &ya, sizeof ya);
  memcpy(pc, &yc, sizeof yc);
  memcpy(pb, &yb, sizeof yb);
  memcpy(pd, &yd, sizeof yd);
}
#undef TVK_SWAP8
#undef TVK_EVEN_ODD8

inline void radix4_pass8_broadcast(float* x, int N, int q, int stride, const float* table)
{
  constexpr int run = 64;
  int K = q < run ? q : run;
  for (int k0 = 0; k0 < q; k0 += K)
    for (int g = 0; g < N; g += 4 * q)
      for (int k = k0; k < k0 + K; k++) {
        float* p = x + 8 * (g + k);
        int t = k * stride;
        bfly4_point8(p, p + 8 * q, p + 16 * q, p + 24 * q, table + 2 * t, table + 4 * t);
      }
}

// radix4_pass<4, false> (two complex streams per point) for the AVX2
// build where a run of twiddles serves at most two groups: a vector holds
// the points k and k + 1, and each run's twiddles are taken from the table
// into the lane form of fill_lanes with vector steps (copied one float at
// a time, as fill_lanes does, they cost as much as the butterflies of one
// or two groups). Lane by lane bfly4_run's arithmetic, without fused
// multiply-add, so its results bit for bit.
struct radix4_twiddles2 {
  __m256 c1, s1, c2, s2;  // (c, c) and (+s, -s) per complex value
};

// W(t0) for the two streams of point k, W(t1) for those of point k + 1.
TVK_AVX2 inline void radix4_lanes2(const float* table, int t0, int t1, __m256& c, __m256& s)
{
  const __m256 odd_sign = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
  __m256 w = _mm256_castps128_ps256(table_pair2(table + 2 * t0, table + 2 * t1));  // s0 c0 s1 c1
  c = _mm256_permutevar8x32_ps(w, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
  s = _mm256_xor_ps(_mm256_permutevar8x32_ps(w, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)), odd_sign);
}

// z W in the lane form: z c + swap(z) s.
TVK_AVX2 inline __m256 radix4_times(__m256 z, __m256 c, __m256 s)
{
  return _mm256_add_ps(_mm256_mul_ps(z, c), _mm256_mul_ps(_mm256_permute_ps(z, 0xb1), s));
}

// bfly4_run's middle-pass butterfly on the vectors at p, p + o, p + 2o, p + 3o.
TVK_AVX2 inline void bfly4_avx2(float* p, int o, const radix4_twiddles2& w)
{
  __m256 A = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + o);
  __m256 C = _mm256_loadu_ps(p + 2 * o), d = _mm256_loadu_ps(p + 3 * o);
  __m256 B = radix4_times(b, w.c2, w.s2), D = radix4_times(d, w.c2, w.s2);
  __m256 u = _mm256_add_ps(C, D), v = _mm256_sub_ps(C, D);
  __m256 P = radix4_times(u, w.c1, w.s1), M = radix4_times(v, w.c1, w.s1);
  __m256 S = _mm256_add_ps(A, B), T = _mm256_sub_ps(A, B), sM = _mm256_permute_ps(M, 0xb1);
  __m256 up = _mm256_add_ps(T, sM), down = _mm256_sub_ps(T, sM);
  _mm256_storeu_ps(p, _mm256_add_ps(S, P));
  _mm256_storeu_ps(p + 2 * o, _mm256_sub_ps(S, P));
  _mm256_storeu_ps(p + o, _mm256_blend_ps(up, down, 0xaa));      // (Tr + Mi, Ti - Mr)
  _mm256_storeu_ps(p + 3 * o, _mm256_blend_ps(down, up, 0xaa));  // (Tr - Mi, Ti + Mr)
}

TVK_AVX2 void radix4_pass4_few_groups(float* x, int N, int q, int stride, const float* table)
{
  constexpr int run = 64;
  int K = q < run ? q : run, o = 4 * q;
  radix4_twiddles2 w[run / 2];
  for (int k0 = 0; k0 < q; k0 += K) {
    for (int i = 0; i < K / 2; i++) {
      int k = k0 + 2 * i;
      radix4_lanes2(table, k * stride, (k + 1) * stride, w[i].c1, w[i].s1);
      radix4_lanes2(table, 2 * k * stride, 2 * (k + 1) * stride, w[i].c2, w[i].s2);
    }
    for (int g = 0; g < N; g += 4 * q)
      for (int i = 0; i < K / 2; i++) bfly4_avx2(x + 4 * (g + k0 + 2 * i), o, w[i]);
  }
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
  constexpr int B = cache_block_points<floats>;
  if (!yield && N > B) {
    // The passes whose groups fit the cache run block by block (see
    // dif_passes); the rest sweep the whole transform.
    int qb = q, rb = remaining;
    for (int b0 = 0; b0 < N; b0 += B) {
      qb = q;
      rb = remaining;
      for (; rb > 2 && 4 * qb <= B; rb -= 2, qb *= 4)
        radix4_pass<floats, false>(x + floats * b0, B, qb, N / (4 * qb), table);
    }
    q = qb;
    remaining = rb;
  }
  while (remaining > 2) {
    if (yield) yield_cpu();
    radix4_pass<floats, false>(x, N, q, N / (4 * q), table);
    remaining -= 2;
    q *= 4;
  }
  if (yield) yield_cpu();
  if (remaining == 1) {
    // Radix 2: x[i] = conj(a - b), x[i+N/2] = conj(a + b), b = x[i+N/2] W_i.
    int h = N / 2;
    with_run_length(h, [&](auto k_const) {
      constexpr int K = decltype(k_const)::value;
      alignas(16) float c[floats * K], s[floats * K];
      for (int i0 = 0; i0 < h; i0 += K) {
        fill_lanes<floats, K>(c, s, table, i0, 1, 1.0f);
        bfly2_last_run<floats * K>(x + floats * i0, x + floats * (i0 + h), c, s);
      }
    });
    return;
  }
  radix4_pass<floats, true>(x, N, N / 4, 1, table);
}

// The L-shaped butterflies of one block for jn consecutive j: up points
// from x[i + j] upwards, down points from x[i + s/4 - j] downwards, the
// four quarters s4 apart; twiddles of j = j0 + r at index r.
constexpr int split_run = 128;

// Float vectors of W lanes and the routine that reverses their order
// (clang, which builds the fuzz targets, knows only the constant-index
// shuffle).
template <int W>
struct float_lanes;
template <>
struct float_lanes<4> {
  typedef float V __attribute__((vector_size(16)));
  static void reverse(V& x)
  {
#if defined(__clang__)
    x = __builtin_shufflevector(x, x, 3, 2, 1, 0);
#else
    typedef int32_t M __attribute__((vector_size(16)));
    x = __builtin_shuffle(x, M{3, 2, 1, 0});
#endif
  }
};

// W butterflies at a time (W = 4 in SSE registers, 1 the plain form, the
// reference where the processor lacks SSE2), the down points loaded and
// stored in reversed lane order; the rest of a run one at a time. Every
// lane does the arithmetic of the one-at-a-time form.
template <int W>
inline void split_run_bfly(float* __restrict up, float* __restrict down, int s4, int jn,
                           const float* __restrict cc1, const float* __restrict ss1,
                           const float* __restrict cc3, const float* __restrict ss3)
{
  float* __restrict u1 = up;
  float* __restrict u2 = up + s4;
  float* __restrict u3 = up + 2 * s4;
  float* __restrict u4 = up + 3 * s4;
  float* __restrict d5 = down;
  float* __restrict d6 = down + s4;
  float* __restrict d7 = down + 2 * s4;
  float* __restrict d8 = down + 3 * s4;
  int r = 0;
  if constexpr (W > 1) {
    using V = typename float_lanes<W>::V;
#define TVK_LOAD(v, p) memcpy(&(v), (p), sizeof(V))
#define TVK_STORE(p, v) memcpy((p), &(v), sizeof(V))
    for (; r + W <= jn; r += W) {
      V x1, x2, x3, x4, x5, x6, x7, x8, c1, s1, c3, s3;
      TVK_LOAD(x1, u1 + r);
      TVK_LOAD(x2, u2 + r);
      TVK_LOAD(x3, u3 + r);
      TVK_LOAD(x4, u4 + r);
      TVK_LOAD(x5, d5 - r - (W - 1));
      TVK_LOAD(x6, d6 - r - (W - 1));
      TVK_LOAD(x7, d7 - r - (W - 1));
      TVK_LOAD(x8, d8 - r - (W - 1));
      float_lanes<W>::reverse(x5);
      float_lanes<W>::reverse(x6);
      float_lanes<W>::reverse(x7);
      float_lanes<W>::reverse(x8);
      TVK_LOAD(c1, cc1 + r);
      TVK_LOAD(s1, ss1 + r);
      TVK_LOAD(c3, cc3 + r);
      TVK_LOAD(s3, ss3 + r);
      V t1 = x3 * c1 + x7 * s1;
      V t2 = x7 * c1 - x3 * s1;
      V t3 = x4 * c3 + x8 * s3;
      V t4 = x8 * c3 - x4 * s3;
      V t5 = t1 + t3;
      V t6 = t2 + t4;
      t3 = t1 - t3;
      t4 = t2 - t4;
      V o3 = t6 - x6, o8 = x6 + t6;
      V o7 = -x2 - t3, o4 = x2 - t3;
      V o6 = x1 - t5, o1 = x1 + t5;
      V o2 = x5 + t4, o5 = x5 - t4;
      float_lanes<W>::reverse(o8);
      float_lanes<W>::reverse(o7);
      float_lanes<W>::reverse(o6);
      float_lanes<W>::reverse(o5);
      TVK_STORE(u3 + r, o3);
      TVK_STORE(d8 - r - (W - 1), o8);
      TVK_STORE(d7 - r - (W - 1), o7);
      TVK_STORE(u4 + r, o4);
      TVK_STORE(d6 - r - (W - 1), o6);
      TVK_STORE(u1 + r, o1);
      TVK_STORE(u2 + r, o2);
      TVK_STORE(d5 - r - (W - 1), o5);
    }
#undef TVK_LOAD
#undef TVK_STORE
  }
  for (; r < jn; r++) {
    float x1 = u1[r], x2 = u2[r], x3 = u3[r], x4 = u4[r];
    float x5 = d5[-r], x6 = d6[-r], x7 = d7[-r], x8 = d8[-r];
    float t1 = x3 * cc1[r] + x7 * ss1[r];
    float t2 = x7 * cc1[r] - x3 * ss1[r];
    float t3 = x4 * cc3[r] + x8 * ss3[r];
    float t4 = x8 * cc3[r] - x4 * ss3[r];
    float t5 = t1 + t3;
    float t6 = t2 + t4;
    t3 = t1 - t3;
    t4 = t2 - t4;
    u3[r] = t6 - x6;
    d8[-r] = x6 + t6;
    d7[-r] = -x2 - t3;
    u4[r] = x2 - t3;
    d6[-r] = x1 - t5;
    u1[r] = x1 + t5;
    u2[r] = x5 + t4;
    d5[-r] = x5 - t4;
  }
}

// The float kernels once more for AVX2 registers: the same templates
// inlined into a routine compiled for AVX2, without fused multiply-add,
// so that GCC's vector loops take eight floats at a time. Every lane still
// does the arithmetic of the plain butterfly, so the results are those of
// the baseline build bit for bit; the baseline runs where the processor
// lacks AVX2.
template <typename F>
TVK_AVX2 __attribute__((flatten)) void on_avx2(const F& f)
{
  f();
}

template <typename F>
inline void on_widest(const F& f)
{
  if (avx2_present)
    on_avx2(f);
  else
    f();
}

// The reverse-sense passes first..last of complex data, on AVX2 where the
// processor has it (8 points at least).
void reverse_dif_passes(float* x, int N, int first, int last, const float* table, int yield)
{
  if (avx2_present && N >= 8)
    dif_passes_avx2(x, N, first, last, table, yield);
  else
    dif_passes<2, false>(x, N, first, last, table, yield);
}

template <int W>
void split_radix_real(float* x, int R, const float* table);

}  // namespace

void fft_radix2_dif_perm32(int N, int n, float* data, const float* table, const int32_t* permute, int yield)
{
  fft_radix2_dif_passes(N, n, data, table, yield);
  if (yield) yield_cpu();
  permute_points<float, 2>(data, N, permute);
}

void fft_radix2_dif_passes(int N, int n, float* data, const float* table, int yield)
{
  reverse_dif_passes(data, N, 0, n - 1, table, yield);
}

void fft_gather_twin(int n, const float* a, const float* b, const int32_t* permute, float* out)
{
  int N = 1 << n;
  if (n < 6) {
    for (int k = 0; k < N; k++) {
      const float* x = a + 2 * permute[k];
      const float* y = b + 2 * permute[k];
      float* o = out + 4 * k;
      o[0] = x[0];
      o[1] = x[1];
      o[2] = y[0];
      o[3] = y[1];
    }
    return;
  }
  // In tiles of 8 x 8 points, k = (hi, m, lo) with the top and the bottom
  // 3 bits running over a fixed middle part m. Through the bit reversal
  // the rows of a tile (fixed hi) are 8 cache lines of the output, the
  // columns (fixed lo) 8 of each channel's, all a power of two apart, in
  // one cache set: k in order would come back to every line 7 times after
  // it has been evicted. So a tile goes through small buffers: its table
  // entries row by row, the points column by column (one line of each
  // channel at a time), the output row by row.
  int top = n - 3;
  alignas(16) int32_t at[64];
  alignas(16) float pa[128], pb[128];
  for (int m = 0; m < N / 64; m++) {
    // The next tile's lines are fetched while this one waits for its own:
    // its table rows, its input columns and its output rows (the output
    // is a ring slot last written long ago, far out of the caches).
    if (m + 1 < N / 64) {
      for (int hi = 0; hi < 8; hi++) {
        const float* o = out + 4 * ((hi << top) | ((m + 1) << 3));
        __builtin_prefetch(o, 1);
        __builtin_prefetch(o + 16, 1);
      }
      for (int lo = 0; lo < 8; lo++) {
        int p = permute[((m + 1) << 3) | lo];
        __builtin_prefetch(a + 2 * p);
        __builtin_prefetch(b + 2 * p);
      }
    }
    if (m + 2 < N / 64)
      for (int hi = 0; hi < 8; hi++) __builtin_prefetch(permute + ((hi << top) | ((m + 2) << 3)));
    for (int hi = 0; hi < 8; hi++)
      for (int lo = 0; lo < 8; lo++) at[8 * hi + lo] = permute[(hi << top) | (m << 3) | lo];
    for (int lo = 0; lo < 8; lo++)
      for (int hi = 0; hi < 8; hi++) {
        int t = 8 * hi + lo;
        const float* x = a + 2 * at[t];
        const float* y = b + 2 * at[t];
        pa[2 * t] = x[0];
        pa[2 * t + 1] = x[1];
        pb[2 * t] = y[0];
        pb[2 * t + 1] = y[1];
      }
    for (int hi = 0; hi < 8; hi++) {
      float* o = out + 4 * ((hi << top) | (m << 3));
      for (int lo = 0; lo < 8; lo++) {
        int t = 8 * hi + lo;
        o[4 * lo] = pa[2 * t];
        o[4 * lo + 1] = pa[2 * t + 1];
        o[4 * lo + 2] = pb[2 * t];
        o[4 * lo + 3] = pb[2 * t + 1];
      }
    }
  }
}

void fft_radix2_dif_perm16(int N, int n, float* data, const float* table, const uint16_t* permute, int yield)
{
  reverse_dif_passes(data, N, 0, n - 1, table, yield);
  if (yield) yield_cpu();
  on_widest([&] { permute_points<float, 2>(data, N, permute); });
}

void fft_radix2_dif_perm16_conj(int N, int n, float* data, const float* table, const uint16_t* permute,
                                int yield)
{
  on_widest([&] {
    dif_passes<2, true>(data, N, 0, n - 1, table, yield);
    if (yield) yield_cpu();
    permute_points<float, 2>(data, N, permute);
  });
}

void fft_twin_radix2_dif(int N, int n, float* data, const float* table, const uint16_t* permute, int yield)
{
  on_widest([&] {
    dif_passes<4, true>(data, N, 0, n - 1, table, yield);
    if (yield) yield_cpu();
    permute_points<float, 4>(data, N, permute);
  });
}

void fft_radix2_dif_noperm(int N, int n, float* data, const float* table, int yield)
{
  reverse_dif_passes(data, N, 1, n - 2, table, yield);
}

void fft_radix4_dit(int N, int n, float* data, const float* table, int yield)
{
  on_widest([&] { radix4_dit<2>(N, n, data, table, yield); });
}

void fft_twin_radix4_dit(int N, int n, float* data, const float* table, int yield)
{
  on_widest([&] { radix4_dit<4>(N, n, data, table, yield); });
}

void fft_radix4_dit_pass(int N, int floats, float* data, int q, int stride, const float* table)
{
  // The runs of twiddles copied one float at a time cost little where a
  // run serves more than two groups.
  on_widest([&] {
    switch (floats) {
      case 2: radix4_pass<2, false>(data, N, q, stride, table); break;
      case 4:
        if (avx2_present && N <= 8 * q)
          radix4_pass4_few_groups(data, N, q, stride, table);
        else
          radix4_pass<4, false>(data, N, q, stride, table);
        break;
      case 8:
        if (avx2_present && N <= 8 * q)
          radix4_pass8_broadcast(data, N, q, stride, table);
        else
          radix4_pass<8, false>(data, N, q, stride, table);
        break;
      default: break;
    }
  });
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
  if (avx2_present && R >= 64)
    fft_real_halves_avx2(x, R, table);
  else if (sse2_present)
    split_radix_real<4>(x, R, table);
  else
    split_radix_real<1>(x, R, table);
}

namespace {

template <int W>
void split_radix_real(float* x, int R, const float* table)
{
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
    // The butterflies of j = 1 .. s/8 - 1 touch disjoint elements, so each
    // block runs its j in memory order with the cos/sin pairs of a run of
    // j copied out of the table once for all blocks; sweeping every block
    // once per j, as published, misses the cache on large transforms.
    int step = R / s;
    for (int j0 = 1; j0 < s8; j0 += split_run) {
      int jn = s8 - j0 < split_run ? s8 - j0 : split_run;
      alignas(16) float cc1[split_run], ss1[split_run], cc3[split_run], ss3[split_run];
      for (int r = 0; r < jn; r++) {
        int j = j0 + r;
        int e1 = (j * step) & (R - 1), e3 = (3 * j * step) & (R - 1);
        ss1[r] = table[2 * e1];
        cc1[r] = table[2 * e1 + 1];
        ss3[r] = table[2 * e3];
        cc3[r] = table[2 * e3 + 1];
      }
      for (int is = 0, id = 2 * s; is < R; is = 2 * id - s, id *= 4)
        for (int i = is; i < R; i += id)
          split_run_bfly<W>(x + i + j0, x + i + s4 - j0, s4, jn, cc1, ss1, cc3, ss3);
    }
  }
}

}  // namespace

void fft_swap_halves(int N, float* data)
{
  for (int i = 0; i < N; i++) {
    float t = data[i];
    data[i] = data[i + N];
    data[i + N] = t;
  }
}

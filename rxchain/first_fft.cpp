// The first FFT stage: each new stretch of timf1 input windowed and
// transformed into the fft1 ring by the version the mode selects, the I/Q
// image removed, mirrored for a negative passband direction, copied for the
// FFT1 network stream, and the ring positions advanced.
#include "rxchain/first_fft.h"

#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/fft_versions.h"
#include "frame/mode_params.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "platform/cpu_features.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_sse.h"
#include "rxchain/fft/fft_x87.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> fft1_write_no;
std::atomic<int> fft1_filled;

namespace {

// Where the transform's samples lie in timf1: element index of its first
// element and the element mask, in int16 or int32 units.
struct timf1_view {
  bool wide;  // 32-bit samples
  int first;  // element of the first sample of channel 1
  int mask;
};

timf1_view transform_input(int elements_per_point)
{
  timf1_view v;
  v.wide = (ui.rx_input_mode & 1) != 0;
  int size = v.wide ? 4 : 2;
  v.mask = (timf1_mask + 1) / size - 1;
  int read = timf1_read_pos.load(std::memory_order_relaxed) / size;
  v.first = (read - interleave_points * elements_per_point) & v.mask;
  return v;
}

inline float sample(const timf1_view& v, int element)
{
  int e = element & v.mask;
  return v.wide ? float(timf1_int32[e]) : float(timf1_int16[e]);
}

bool windowed() { return genparm.first_fft_window != 0 && fft1_window != nullptr; }

// ---- radix-2 DIF (versions 7, 8, 9) -----------------------------------------
// The first pass's butterfly of input points i and i + N/2 into work.
inline void radix2_first_butterfly(int i, int h, float ar, float ai, float br, float bi, bool win, float* work,
                                   int stride, int at)
{
  if (win) {
    float wa = fft1_window[2 * i], wb = fft1_window[2 * i + 1];
    ar *= wa;
    ai *= wa;
    br *= wb;
    bi *= wb;
  }
  float* p = work + stride * i + at;
  float* q = work + stride * (i + h) + at;
  p[0] = ar + br;
  p[1] = -(ai + bi);
  float dr = ar - br, di = -(ai - bi);
  float s = fft1_table[2 * i], c = fft1_table[2 * i + 1];
  q[0] = dr * c - di * s;
  q[1] = dr * s + di * c;
}

// The same on a transform that does not wrap around the ring: plain
// pointers, no element masks.
template <typename T, int epp>
void radix2_first_pass_flat(const T* x, float* work, int stride, int at)
{
  int N = fft1_size, h = N / 2;
  bool win = windowed();
  const T* b = x + h * epp;
  for (int i = 0; i < h; i++)
    radix2_first_butterfly(i, h, float(x[epp * i]), float(x[epp * i + 1]), float(b[epp * i]),
                           float(b[epp * i + 1]), win, work, stride, at);
}

// Four points (r, i) of 16-bit samples, `epp` elements apart, as floats
// (r0, i0, ... r3, i3).
template <int epp>
TVK_AVX2 inline __m256 four_points16(const int16_t* x)
{
  __m128i p;
  if (epp == 2) {
    p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  } else {
    // A point's two samples are one 32-bit lane: lanes 0 and 2 of each half.
    __m128i lo = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)), _MM_SHUFFLE(3, 1, 2, 0));
    __m128i hi = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8)), _MM_SHUFFLE(3, 1, 2, 0));
    p = _mm_unpacklo_epi64(lo, hi);
  }
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(p));
}

// radix2_first_pass_flat of 16-bit samples into 2 floats per point, four
// butterflies per AVX2 register with the plain pass's products and sums
// (the sign changes as sign flips), so its results bit for bit.
template <int epp>
TVK_AVX2 void radix2_first_pass_avx2(const int16_t* x, float* work)
{
  int N = fft1_size, h = N / 2;
  const float* window = windowed() ? fft1_window : nullptr;
  const float* table = fft1_table;
  const int16_t* xb = x + h * epp;
  // -0 in the imaginary lanes
  const __m256 conj = _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  int i = 0;
  for (; i + 3 < h; i += 4) {
    __m256 a = four_points16<epp>(x + epp * i), b = four_points16<epp>(xb + epp * i);
    if (window != nullptr) {
      // (wa, wb) of each point
      __m256 w = _mm256_loadu_ps(window + 2 * i);
      a = _mm256_mul_ps(a, _mm256_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0)));
      b = _mm256_mul_ps(b, _mm256_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)));
    }
    _mm256_storeu_ps(work + 2 * i, _mm256_xor_ps(_mm256_add_ps(a, b), conj));
    __m256 d = _mm256_xor_ps(_mm256_sub_ps(a, b), conj);
    // (s, c) of each point: (dr c - di s, dr s + di c)
    __m256 t = _mm256_loadu_ps(table + 2 * i);
    __m256 m1 = _mm256_mul_ps(_mm256_shuffle_ps(d, d, _MM_SHUFFLE(2, 2, 0, 0)),
                              _mm256_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1)));
    __m256 m2 = _mm256_mul_ps(_mm256_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 1, 1)), t);
    _mm256_storeu_ps(work + 2 * (i + h), _mm256_addsub_ps(m1, m2));
  }
  bool win = window != nullptr;
  for (; i < h; i++)
    radix2_first_butterfly(i, h, float(x[epp * i]), float(x[epp * i + 1]), float(xb[epp * i]),
                           float(xb[epp * i + 1]), win, work, 2, 0);
}

// Merged first pass of one channel into work (floats per point `stride`,
// channel offset `at`): conj(a + b) and conj(a - b) e^(+j2pi i/N).
void radix2_first_pass(const timf1_view& v, int epp, int channel_offset, float* work, int stride, int at)
{
  int N = fft1_size, h = N / 2;
  bool win = windowed();
  int first = (v.first + channel_offset) & v.mask;
  if (first + N * epp <= v.mask + 1 && (epp == 2 || epp == 4)) {
    if (!v.wide && avx2_present && stride == 2 && at == 0) {
      const int16_t* x = timf1_int16 + first;
      epp == 2 ? radix2_first_pass_avx2<2>(x, work) : radix2_first_pass_avx2<4>(x, work);
    } else if (v.wide) {
      const int32_t* x = timf1_int32 + first;
      epp == 2 ? radix2_first_pass_flat<int32_t, 2>(x, work, stride, at)
               : radix2_first_pass_flat<int32_t, 4>(x, work, stride, at);
    } else {
      const int16_t* x = timf1_int16 + first;
      epp == 2 ? radix2_first_pass_flat<int16_t, 2>(x, work, stride, at)
               : radix2_first_pass_flat<int16_t, 4>(x, work, stride, at);
    }
    return;
  }
  for (int i = 0; i < h; i++) {
    int ea = v.first + i * epp + channel_offset;
    int eb = v.first + (i + h) * epp + channel_offset;
    radix2_first_butterfly(i, h, sample(v, ea), sample(v, ea + 1), sample(v, eb), sample(v, eb + 1), win, work,
                           stride, at);
  }
}

// Merged last pass: span 2, no twiddle, scattered through the kind-1 table.
// The pairs are independent; visited in bit-reversed order, through the
// table they land in the ring in two forward streams instead of a jump
// to another cache line on every store. Each pair is still done exactly
// once, from whatever the table holds.
void radix2_last_pass(const float* work, int stride, int at, float* out)
{
  in_bit_reversed_order(fft1_size / 2, [&](int r) {
    int i = 2 * r;
    const float* a = work + stride * i + at;
    const float* b = work + stride * (i + 1) + at;
    float* x = out + rf_floats * fft1_permute[i] + at;
    float* y = out + rf_floats * fft1_permute[i + 1] + at;
    x[0] = a[0] + b[0];
    x[1] = a[1] + b[1];
    y[0] = a[0] - b[0];
    y[1] = a[1] - b[1];
  });
}

// The same for two channels transformed apart (work0, work1 at stride
// 2): both channels of a bin in one store.
void radix2_last_pass_twin(const float* work0, const float* work1, float* out)
{
  in_bit_reversed_order(fft1_size / 2, [&](int r) {
    int i = 2 * r;
    const float* a = work0 + 2 * i;
    const float* c = work1 + 2 * i;
    float* x = out + rf_floats * fft1_permute[i];
    float* y = out + rf_floats * fft1_permute[i + 1];
    x[0] = a[0] + a[2];
    x[1] = a[1] + a[3];
    x[2] = c[0] + c[2];
    x[3] = c[1] + c[3];
    y[0] = a[0] - a[2];
    y[1] = a[1] - a[3];
    y[2] = c[0] - c[2];
    y[3] = c[1] - c[3];
  });
}

// ---- radix-4 DIT (versions 6, 10) -----------------------------------------------
// Radix-4 first pass of one channel from the input points fft1_permute[i..]:
// out point i, i+1, i+2, i+3 at stride floats, channel offset at.
void radix4_first_pass(const timf1_view& v, int epp, int channel_offset, float* out, int stride, int at)
{
  bool win = windowed();
  for (int i = 0; i < fft1_size; i += 4) {
    float r[4], m[4];
    for (int k = 0; k < 4; k++) {
      int p = fft1_permute[i + k];
      int e = v.first + p * epp + channel_offset;
      r[k] = sample(v, e);
      m[k] = sample(v, e + 1);
      if (win) {
        r[k] *= fft1_window[p];
        m[k] *= fft1_window[p];
      }
    }
    radix4_first_butterfly(r, m, out + stride * i + at, stride);
  }
}

// What the SSE first passes read: the transform from byte start of timf1.
fft1_sse_input sse_input(int start, float* out)
{
  fft1_sse_input in;
  in.timf1 = timf1;
  in.timf1_mask = timf1_mask;
  in.start = start;
  in.fft1_permute = fft1_permute;
  in.fft1_window = fft1_window;
  in.fft1_size = fft1_size;
  in.out = out;
  return in;
}

// The same into 2 floats per point, on SSE registers where the processor
// has SSE2 (the portable pass's results bit for bit). The SSE pass reads a
// point whole, so a point split by the ring's end (a start off the
// points' grid) takes the portable pass.
// The passes of version 6 on SIMD registers where the processor has SSE2;
// elsewhere the portable kernel, whose results they are bit for bit.
void radix4_passes(int N, float* x)
{
  if (sse2_present)
    fft_radix4_dit_sse(N, fft1_n, x, fft1_table, fft1_yield);
  else
    fft_radix4_dit(N, fft1_n, x, fft1_table, fft1_yield);
}

// The first pass and the passes of version 6 for one channel.
void radix4_one(const timf1_view& v, int epp, int channel_offset, float* out)
{
  int size = v.wide ? 4 : 2;
  int start = ((v.first + channel_offset) & v.mask) * size;
  if (!sse2_present || start % (2 * size) != 0) {
    radix4_first_pass(v, epp, channel_offset, out, 2, 0);
    radix4_passes(fft1_size, out);
    return;
  }
  fft1_sse_input in = sse_input(start, out);
  fft1_sse_one(&in, v.wide, windowed(), epp * size, fft1_n, fft1_table, fft1_yield);
}

float* new_transform() { return fft1 + fft1_write_pos.load(std::memory_order_relaxed); }

void fft1_sse(const timf1_view& v, float* out)
{
  // The passes run in fft1_work, which stays in this thread's cache; only
  // the final pass writes the ring, in order.
  fft1_sse_input in = sse_input(v.first * (v.wide ? 4 : 2), fft1_work);
  if (windowed())
    v.wide ? fft1_sse_first_32_window(&in) : fft1_sse_first_16_window(&in);
  else
    v.wide ? fft1_sse_first_32(&in) : fft1_sse_first_16(&in);
  fft_twin_radix4_dit_sse_to(fft1_size, fft1_n, fft1_work, out, fft1_table, fft1_yield);
}

// ---- real input (version 2) -------------------------------------------------------
// The 2N windowed samples of one channel through the kind-2 table into
// fft1_work, transformed; then copied into the ring by the direction.
void real_channel(const timf1_view& v, int epp, int channel, float* out)
{
  int N = fft1_size, R = 2 * N;
  bool win = windowed();
  int step = epp / 2;  // elements between two samples of one channel
  for (int i = 0; i < R; i++) {
    float x = sample(v, v.first + i * step + channel);
    if (win) x *= fft1_window[i < N ? i : R - 1 - i];
    fft1_work[fft1_permute[i]] = x;
  }
  fft_split_radix_real(fft1_work, R, fft1_n, fft1_table);
  const float* P = fft1_work;
  int first = fft1_first_bin.load(std::memory_order_relaxed);
  int last = fft1_last_bin.load(std::memory_order_relaxed);
  float* o = out + 2 * channel;
  auto put = [&](int bin, float re, float im) {
    o[rf_floats * bin] = re;
    o[rf_floats * bin + 1] = im;
  };
  if (passband_direction.load(std::memory_order_relaxed) >= 0) {
    put(0, P[N], P[0]);
    for (int j = first > 1 ? first : 1; j <= last; j++) put(j, P[R - j], P[j]);
  } else {
    put(N - 1, P[0], P[N]);
    int k0 = N - 1 - last;
    for (int k = k0 > 1 ? k0 : 1; k <= N - first; k++) put(N - k, P[k], P[R - k]);
  }
}

}  // namespace

void fft1_iq_1ch()
{
  timf1_view v = transform_input(2);
  float* out = new_transform();
  switch (fft1_version_no) {
    case 6:
      radix4_one(v, 2, 0, out);
      break;
    case 8:
      radix2_first_pass(v, 2, 0, fft1_work, 2, 0);
      fft_radix2_dif_asm(fft1_size, fft1_n, fft1_work, fft1_table, fft1_yield);
      radix2_last_pass(fft1_work, 2, 0, out);
      break;
    default:
      radix2_first_pass(v, 2, 0, fft1_work, 2, 0);
      fft_radix2_dif_noperm(fft1_size, fft1_n, fft1_work, fft1_table, fft1_yield);
      radix2_last_pass(fft1_work, 2, 0, out);
      break;
  }
}

void fft1_iq_2ch()
{
  timf1_view v = transform_input(4);
  float* out = new_transform();
  int N = fft1_size;
  switch (fft1_version_no) {
    case 9:
      radix2_first_pass(v, 4, 0, fft1_work, 4, 0);
      radix2_first_pass(v, 4, 2, fft1_work, 4, 2);
      fft_twin_radix2_dif_asm(N, fft1_n, fft1_work, fft1_table, fft1_yield);
      radix2_last_pass(fft1_work, 4, 0, out);
      radix2_last_pass(fft1_work, 4, 2, out);
      break;
    case 6:
      for (int c = 0; c < 2; c++) {
        radix4_one(v, 4, 2 * c, fft1_work);
        for (int k = 0; k < N; k++) {
          out[4 * k + 2 * c] = fft1_work[2 * k];
          out[4 * k + 2 * c + 1] = fft1_work[2 * k + 1];
        }
      }
      break;
    case 10:
      radix4_first_pass(v, 4, 0, out, 4, 0);
      radix4_first_pass(v, 4, 2, out, 4, 2);
      fft_twin_radix4_dit(N, fft1_n, out, fft1_table, fft1_yield);
      break;
    case 11: fft1_sse(v, out); break;
    default: {
      // Each channel in a half of fft1_work; one scattered pass for both.
      float* work[2] = {fft1_work, fft1_work + 2 * N};
      for (int c = 0; c < 2; c++) {
        radix2_first_pass(v, 4, 2 * c, work[c], 2, 0);
        if (fft1_version_no == 8)
          fft_radix2_dif_asm(N, fft1_n, work[c], fft1_table, fft1_yield);
        else
          fft_radix2_dif_noperm(N, fft1_n, work[c], fft1_table, fft1_yield);
      }
      radix2_last_pass_twin(work[0], work[1], out);
      break;
    }
  }
}

void fft1_real_1ch()
{
  timf1_view v = transform_input(2);
  real_channel(v, 2, 0, new_transform());
}

void fft1_real_2ch()
{
  timf1_view v = transform_input(4);
  float* out = new_transform();
  real_channel(v, 4, 0, out);
  real_channel(v, 4, 1, out);
}

// Every pair of bins (i, N - i) of the image correction's range, per
// channel: f(a, b, c, i) with a and b the two bins of channel c.
template <typename F>
static void for_each_bin_pair(float* x, F f)
{
  int N = fft1_size;
  int i0 = iqcorr_first_bin.load(std::memory_order_relaxed);
  if (i0 < 1) i0 = 1;
  for (int c = 0; c < rf_floats / 2; c++)
    for (int i = i0; i < N / 2; i++) f(x + rf_floats * i + 2 * c, x + rf_floats * (N - i) + 2 * c, c, i);
}

void fft1_iq_correction(float* x)
{
  int N = fft1_size;
  for_each_bin_pair(x, [&](float* a, float* b, int c, int i) {
    const float* ci = fft1_iqcorr + rf_floats * i + 2 * c;
    const float* cn = fft1_iqcorr + rf_floats * (N - i) + 2 * c;
    float ar = a[0], ai = a[1], br = b[0], bi = b[1];
    // A - C(N-i) conj(B)
    a[0] = ar - (cn[0] * br + cn[1] * bi);
    a[1] = ai - (cn[1] * br - cn[0] * bi);
    // B - conj(C(i) A)
    float pr = ci[0] * ar - ci[1] * ai, pi = ci[0] * ai + ci[1] * ar;
    b[0] = br - pr;
    b[1] = bi + pi;
  });
}

void fft1_mirror(float* x)
{
  for_each_bin_pair(x, [](float* a, float* b, int, int) {
    float ar = a[0], ai = a[1];
    a[0] = b[1];
    a[1] = b[0];
    b[0] = ai;
    b[1] = ar;
  });
}

void fft1_transform_block()
{
  bool iq = (ui.rx_input_mode & 4) != 0;
  bool two = ui.rx_rf_channels == 2;
  if (iq)
    two ? fft1_iq_2ch() : fft1_iq_1ch();
  else
    two ? fft1_real_2ch() : fft1_real_1ch();
  float* x = new_transform();
  if (iq) {
    if ((correction_flags.load(std::memory_order_relaxed) & 2) && fft1_iqcorr != nullptr)
      fft1_iq_correction(x);
    if (passband_direction.load(std::memory_order_relaxed) < 0) fft1_mirror(x);
  }
  timf1_read_pos.store((timf1_read_pos.load(std::memory_order_relaxed) + timf1_blockbytes) & timf1_mask,
                       std::memory_order_release);
  if ((ui.network_flag & network_fft1_send) && fft1_net_ring != nullptr) {
    int w = fft1_net_write_pos.load(std::memory_order_relaxed);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(x);
    for (int b = 0; b < fft1_blockbytes; b++) fft1_net_ring[(w + b) & fft1_net_ring_mask] = from[b];
    fft1_net_write_pos.store((w + fft1_blockbytes) & fft1_net_ring_mask, std::memory_order_release);
  }
  int w = (fft1_write_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask;
  fft1_write_pos.store(w, std::memory_order_relaxed);
  fft1_write_no.store(fft1_step > 0 ? w / fft1_step : 0, std::memory_order_relaxed);
  int f = fft1_filled.load(std::memory_order_relaxed);
  if (f != fft1_no_mask) fft1_filled.store(f + 1, std::memory_order_relaxed);
}

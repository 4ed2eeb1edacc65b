// Every FFT version of the library, run the way its caller runs it, beside
// FFTW (single precision, in place, FFTW_MEASURE) at 2^8 .. 2^16 points.
// The twin versions transform two channels and are set against FFTW doing
// both channels in one plan.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/cpu_features.h"
#include "rxchain/fft/fft2_mmx.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_sse.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/fft/fft_x87.h"
#include "rxchain/first_backward_fft.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/rxchain/fft/fft_callers.h"

namespace {

// FFTW's latest time per (yardstick, log2 size), so that every version
// reports its ratio to FFTW as the counter "vs_fftw". The FFTW runs of a
// group are registered before the versions they measure.
enum yardstick { fftw_one, fftw_two, fftw_real };
std::map<std::pair<int, int>, double> fftw_ns;

// Times the loop around the transform only (tables and plans are built
// before it starts) and records or reports against FFTW.
struct loop_timer {
  benchmark::State& st;
  yardstick y;
  bool is_fftw;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  void done()
  {
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                double(st.iterations() ? st.iterations() : 1);
    auto key = std::make_pair(int(y), int(st.range(0)));
    if (is_fftw)
      fftw_ns[key] = ns;
    else if (fftw_ns.count(key))
      st.counters["vs_fftw"] = ns / fftw_ns[key];
  }
};

// Aligned scratch that outlives a benchmark run.
template <typename T>
T* buffer(size_t count)
{
  void* p = nullptr;
  if (posix_memalign(&p, 64, count * sizeof(T) + 64) != 0) abort();
  std::memset(p, 0, count * sizeof(T) + 64);
  return static_cast<T*>(p);
}

void fill(float* d, size_t count)
{
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> u(-1, 1);
  for (size_t i = 0; i < count; i++) d[i] = u(gen);
}

struct tables {
  float* t0;     // kind 0/1 float table
  float* t2;     // kind 2
  uint16_t* p0;  // plain bit reversal
  uint16_t* p1;  // kind 1
  uint16_t* p2;  // kind 2 (2N)
  int32_t* p32;
};

tables& tables_for(int n)
{
  static std::map<int, tables> all;
  auto it = all.find(n);
  if (it != all.end()) return it->second;
  int N = 1 << n;
  tables t{buffer<float>(N),    buffer<float>(2 * N),    buffer<uint16_t>(N),
           buffer<uint16_t>(N), buffer<uint16_t>(2 * N), buffer<int32_t>(N)};
  build_twiddles_float(0, N, t.t0);
  if (n < 16) build_twiddles_float(2, N, t.t2);
  build_bitrev_table16(0, n, N, t.p0);
  build_bitrev_table16(1, n, N, t.p1);
  if (n < 16) build_bitrev_table16(2, n, N, t.p2);
  build_bitrev_table32(0, n, N, t.p32);
  return all[n] = t;
}

using x87_kernel = void (*)(int, int, float*, const float*, int);

// avx2_present for the float rows: 0 the baseline build of the portable
// kernels, 1 (bm_avx2) their AVX2 build.
int float_avx2 = 0;

template <int floats, int yield = 0>
void bm_radix2_path(benchmark::State& st, x87_kernel kernel)
{
  avx2_present = float_avx2;
  int n = int(st.range(0)), N = 1 << n;
  tables& t = tables_for(n);
  float* in = buffer<float>(floats * N);
  float* work = buffer<float>(floats * N);
  float* out = buffer<float>(floats * N);
  fill(in, floats * N);
  loop_timer timer{st, floats == 2 ? fftw_one : fftw_two, false};
  for (auto _ : st) {
    caller_radix2_first<floats>(N, in, work, t.t0);
    kernel(N, n, work, t.t0, yield);
    caller_radix2_last<floats>(N, work, out, t.p1);
    benchmark::DoNotOptimize(out);
  }
  timer.done();
}

template <int floats>
void bm_radix4_path(benchmark::State& st, x87_kernel kernel)
{
  avx2_present = float_avx2;
  int n = int(st.range(0)), N = 1 << n;
  tables& t = tables_for(n);
  float* in = buffer<float>(floats * N);
  float* out = buffer<float>(floats * N);
  fill(in, floats * N);
  loop_timer timer{st, floats == 2 ? fftw_one : fftw_two, false};
  for (auto _ : st) {
    caller_radix4_first<floats>(N, in, out, t.p0);
    kernel(N, n, out, t.t0, 0);
    benchmark::DoNotOptimize(out);
  }
  timer.done();
}

// yield 1: as the first FFT runs it from 2^13 points when it gives up the
// processor.
template <int yield = 0>
void bm_row7(benchmark::State& st)
{
  bm_radix2_path<2, yield>(st, fft_radix2_dif_noperm);
}
void bm_row8(benchmark::State& st) { bm_radix2_path<2>(st, fft_radix2_dif_asm); }
void bm_row9(benchmark::State& st) { bm_radix2_path<4>(st, fft_twin_radix2_dif_asm); }
void bm_row6(benchmark::State& st) { bm_radix4_path<2>(st, fft_radix4_dit); }
// Row 6 on SSE registers, or on AVX2 ones as bm_avx2<bm_row6_simd>.
void bm_row6_simd(benchmark::State& st) { bm_radix4_path<2>(st, fft_radix4_dit_sse); }
void bm_row10(benchmark::State& st) { bm_radix4_path<4>(st, fft_twin_radix4_dit); }

// Row 6 as the receive chain runs it on SSE2 processors: the first pass
// straight from a 16-bit one-channel ring on SSE registers, then the
// passes (AVX2 ones as bm_avx2<bm_row6_ring16>).
void bm_row6_ring16(benchmark::State& st)
{
  avx2_present = float_avx2;
  int n = int(st.range(0)), N = 1 << n;
  tables& t = tables_for(n);
  int16_t* ring = buffer<int16_t>(2 * size_t(N));
  for (int i = 0; i < 2 * N; i++) ring[i] = int16_t((i * 7919) % 20000 - 10000);
  float* out = buffer<float>(2 * size_t(N));
  fft1_sse_input in = {ring, 4 * N - 1, 0, t.p0, nullptr, N, out};
  loop_timer timer{st, fftw_one, false};
  for (auto _ : st) {
    fft1_sse_one(&in, false, false, 4, n, t.t0, 0);
    benchmark::DoNotOptimize(out);
  }
  timer.done();
}

// yield 1: as the receive chain runs it when it gives up the processor.
template <int yield = 0>
void bm_row11(benchmark::State& st)
{
  int n = int(st.range(0)), N = 1 << n;
  tables& t = tables_for(n);
  int16_t* ring = buffer<int16_t>(4 * size_t(N));
  for (int i = 0; i < 4 * N; i++) ring[i] = int16_t((i * 7919) % 20000 - 10000);
  float* out = buffer<float>(4 * size_t(N));
  fft1_sse_input in = {ring, 8 * N - 1, 0, t.p0, nullptr, N, out};
  loop_timer timer{st, fftw_two, false};
  for (auto _ : st) {
    fft1_sse_first_16(&in);
    fft_twin_radix4_dit_sse(N, n, out, t.t0, yield);
    benchmark::DoNotOptimize(out);
  }
  timer.done();
}

// yield 1: as the second FFT runs it when it gives up the processor.
template <int yield = 0>
void bm_row15(benchmark::State& st)
{
  avx2_present = float_avx2;
  int n = int(st.range(0)), N = 1 << n;
  tables& t = tables_for(n);
  float* d = buffer<float>(2 * N);
  fill(d, 2 * N);
  loop_timer timer{st, fftw_one, false};
  for (auto _ : st) {
    fft_radix2_dif_perm32(N, n, d, t.t0, t.p32, yield);
    benchmark::DoNotOptimize(d);
  }
  timer.done();
}

// Split radix on 2^n real points (the first FFT's real-input version).
void bm_row2(benchmark::State& st)
{
  avx2_present = float_avx2;
  sse2_present = 1;
  int bits = int(st.range(0)), R = 1 << bits;
  tables& t = tables_for(bits - 1);
  float* d = buffer<float>(R);
  fill(d, R);
  loop_timer timer{st, fftw_real, false};
  for (auto _ : st) {
    fft_split_radix_real(d, R, bits - 1, t.t2);
    benchmark::DoNotOptimize(d);
  }
  timer.done();
}

// A float row on the AVX2 build of the portable kernels.
template <void (*row)(benchmark::State&)>
void bm_avx2(benchmark::State& st)
{
  float_avx2 = 1;
  row(st);
  float_avx2 = 0;
}

// The 16-bit second FFT by its MMX kernels, or by the same on SSE2
// registers (sse2), their radix-4 passes on AVX2 ones (avx2, on a
// processor that has them); window: the first pass with the window, as
// the receive chain runs it by default; plain: the AVX2 two-channel first
// pass forming the bit reversal's offsets itself, as the chain runs it.
template <int channels, bool sse2 = false, int avx2 = 0, bool window = false, bool plain = false>
void bm_mmx(benchmark::State& st)
{
  avx2_present = avx2;
  int n = int(st.range(0)), N = 1 << n;
  int16_t* ring = buffer<int16_t>(size_t(N) * 4 * channels);
  for (int i = 0; i < N * 4 * channels; i++) ring[i] = int16_t((i * 7919) % 2000 - 1000);
  int16_t* slot = buffer<int16_t>(size_t(N) * 2 * channels);
  int32_t* perm = buffer<int32_t>(N);
  int16_t* tw = buffer<int16_t>(2 * size_t(N));
  int16_t* win = buffer<int16_t>(N);
  for (int i = 0; i < N; i++) win[i] = int16_t(16384 + (i * 7919) % 16384);
  build_bitrev_table32(0, n, N, perm);
  for (int i = 0; i < N; i++) perm[i] *= 8 * channels;
  build_twiddles_int16(N, tw);
  int g = n - 2, a = n - 1 - g;
  using kernel = void (*)(fft2_mmx_state*);
  const kernel one[2][5] = {
      {fft2_mmx_first, fft2_mmx_pass, fft2_mmx_pass_half, fft2_mmx_pass_quarter, fft2_mmx_last},
      {fft2_mmx_twin_first, fft2_mmx_twin_pass, fft2_mmx_twin_pass_half, fft2_mmx_twin_pass_quarter,
       fft2_mmx_twin_last}};
  const kernel two[2][5] = {
      {fft2_mmx_first, fft2_sse2_pass, fft2_sse2_pass_half, fft2_sse2_pass_quarter, fft2_sse2_last},
      {fft2_sse2_twin_first, fft2_sse2_twin_pass, fft2_sse2_twin_pass_half, fft2_sse2_twin_pass_quarter,
       fft2_sse2_twin_last}};
  const kernel* k = (sse2 ? two : one)[channels - 1];
  const kernel windowed[2][2] = {{fft2_mmx_first_window, fft2_mmx_twin_first_window},
                                 {fft2_mmx_first_window, fft2_sse2_twin_first_window}};
  const kernel first = window ? windowed[sse2 ? 1 : 0][channels - 1] : k[0];
  loop_timer timer{st, channels == 1 ? fftw_one : fftw_two, false};
  for (auto _ : st) {
    fft2_mmx_state s = {ring,          0,     N * 4 * channels - 1, N, n, slot, perm, win, tw, 8 * channels,
                        32 * channels, N / 16};
    s.permute_plain = plain;
    first(&s);
    for (int d = 2; d < n - 2; d += 2) k[d < a ? 1 : d == a ? 2 : 3](&s);
    k[4](&s);
    benchmark::DoNotOptimize(slot);
  }
  timer.done();
}
void bm_row17(benchmark::State& st) { bm_mmx<1>(st); }
void bm_row12(benchmark::State& st) { bm_mmx<2>(st); }
void bm_row17_sse2(benchmark::State& st) { bm_mmx<1, true>(st); }
void bm_row12_sse2(benchmark::State& st) { bm_mmx<2, true>(st); }
void bm_row17_avx2(benchmark::State& st) { bm_mmx<1, true, 1>(st); }
void bm_row12_avx2(benchmark::State& st) { bm_mmx<2, true, 1>(st); }
void bm_row12_window(benchmark::State& st) { bm_mmx<2, false, 0, true>(st); }
void bm_row12_avx2_window(benchmark::State& st) { bm_mmx<2, true, 1, true>(st); }
void bm_row12_avx2_window_plain(benchmark::State& st) { bm_mmx<2, true, 1, true, true>(st); }

// The 16-bit backward first FFT of two channels (four streams), or of one
// (S 2), by the scalar model or by the SIMD passes the stage runs (avx2:
// their AVX2 radix-4 passes, on a processor that has them).
template <bool simd, int avx2 = 0, int S = 4>
void bm_backward16(benchmark::State& st)
{
  avx2_present = avx2;
  int n = int(st.range(0)), N = 1 << n, F = 2 * S;
  int16_t* split = buffer<int16_t>(size_t(F) * N);
  for (int i = 0; i < F * N; i++) split[i] = int16_t((i * 7919) % 2000 - 1000);
  int16_t* work = buffer<int16_t>(size_t(F) * N);
  uint16_t* perm = buffer<uint16_t>(N);
  int16_t* tw = buffer<int16_t>(2 * size_t(N));
  build_bitrev_table16(0, n, N, perm);
  build_twiddles_int16(N, tw);
  fft1_size = N;
  fft1_n = n;
  fft1back_att_n = 2;
  timf2_split = reinterpret_cast<float*>(split);
  fft1back_permute = perm;
  fft1back_twiddles16 = tw;
  fft1back_work16 = work;
  loop_timer timer{st, S == 2 ? fftw_one : fftw_two, false};
  for (auto _ : st) {
    simd ? fft1back_passes_simd(S) : fft1back_passes_int16(S);
    benchmark::DoNotOptimize(work);
  }
  timer.done();
}

// FFTW, complex in place, 1 or 2 interleaved channels.
template <int channels>
void bm_fftw(benchmark::State& st)
{
  int n = int(st.range(0)), N = 1 << n;
  fftwf_complex* d = fftwf_alloc_complex(size_t(N) * channels);
  int size = N;
  fftwf_plan p = fftwf_plan_many_dft(1, &size, channels, d, nullptr, channels, 1, d, nullptr, channels, 1,
                                     FFTW_FORWARD, FFTW_MEASURE);
  fill(reinterpret_cast<float*>(d), 2 * size_t(N) * channels);
  loop_timer timer{st, channels == 1 ? fftw_one : fftw_two, true};
  for (auto _ : st) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(d);
  }
  timer.done();
  fftwf_destroy_plan(p);
  fftwf_free(d);
}

void bm_fftw_real(benchmark::State& st)
{
  int bits = int(st.range(0)), R = 1 << bits;
  float* d = fftwf_alloc_real(R + 2);
  fftwf_plan p = fftwf_plan_dft_r2c_1d(R, d, reinterpret_cast<fftwf_complex*>(d), FFTW_MEASURE);
  fill(d, R);
  loop_timer timer{st, fftw_real, true};
  for (auto _ : st) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(d);
  }
  timer.done();
  fftwf_destroy_plan(p);
  fftwf_free(d);
}

}  // namespace

#define SIZES DenseRange(8, 16, 1)->MinTime(0.05)
BENCHMARK(bm_fftw<1>)->SIZES;
BENCHMARK(bm_row15<>)->SIZES;
BENCHMARK(bm_avx2<bm_row15<>>)->SIZES;
BENCHMARK(bm_avx2<bm_row15<1>>)->SIZES;
BENCHMARK(bm_row7<>)->SIZES;
BENCHMARK(bm_avx2<bm_row7<>>)->SIZES;
BENCHMARK(bm_avx2<bm_row7<1>>)->SIZES;
BENCHMARK(bm_row8)->SIZES;
BENCHMARK(bm_row6)->SIZES;
BENCHMARK(bm_avx2<bm_row6>)->SIZES;
BENCHMARK(bm_row6_simd)->SIZES;
BENCHMARK(bm_avx2<bm_row6_simd>)->SIZES;
BENCHMARK(bm_row6_ring16)->SIZES;
BENCHMARK(bm_avx2<bm_row6_ring16>)->SIZES;
BENCHMARK(bm_row17)->SIZES;
BENCHMARK(bm_row17_sse2)->SIZES;
BENCHMARK(bm_row17_avx2)->SIZES;
BENCHMARK(bm_fftw<2>)->SIZES;
BENCHMARK(bm_row9)->SIZES;
BENCHMARK(bm_row10)->SIZES;
BENCHMARK(bm_avx2<bm_row10>)->SIZES;
BENCHMARK(bm_row11<>)->SIZES;
BENCHMARK(bm_row11<1>)->SIZES;
BENCHMARK(bm_avx2<bm_row11<>>)->SIZES;
BENCHMARK(bm_avx2<bm_row11<1>>)->SIZES;
BENCHMARK(bm_row12)->SIZES;
BENCHMARK(bm_row12_sse2)->SIZES;
BENCHMARK(bm_row12_avx2)->SIZES;
BENCHMARK(bm_row12_window)->SIZES;
BENCHMARK(bm_row12_avx2_window)->SIZES;
BENCHMARK(bm_row12_avx2_window_plain)->SIZES;
BENCHMARK(bm_backward16<false>)->SIZES;
BENCHMARK(bm_backward16<true>)->SIZES;
BENCHMARK(bm_backward16<true, 1>)->SIZES;
BENCHMARK(bm_backward16<true, 0, 2>)->SIZES;
BENCHMARK(bm_backward16<true, 1, 2>)->SIZES;
BENCHMARK(bm_fftw_real)->SIZES;
BENCHMARK(bm_row2)->SIZES;
BENCHMARK(bm_avx2<bm_row2>)->SIZES;
BENCHMARK_MAIN();

// Each portable kernel, run the way its callers run it, against a
// double-precision reference DFT of the library's conventions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_sse.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/fft/fft_x87.h"
#include "tests/rxchain/fft/fft_callers.h"
#include "tests/rxchain/fft/fft_reference.h"

namespace {

// What a version leaves in point k, in terms of the forward DFT X and the
// reverse-sense DFT Y of the input.
enum expected_order { reverse_natural, forward_natural, conj_halves_exchanged };

struct version_case {
  const char* name;
  int channels;  // 1 complex data, 2 twin data
  expected_order order;
  int min_n;
  void (*run)(int N, int n, std::vector<float>& data);
};

void run_perm32(int N, int n, std::vector<float>& d)
{
  std::vector<float> t(N);
  std::vector<int32_t> p(N);
  build_twiddles_float(0, N, t.data());
  build_bitrev_table32(0, n, N, p.data());
  fft_radix2_dif_perm32(N, n, d.data(), t.data(), p.data(), 0);
}

void run_perm16(int N, int n, std::vector<float>& d)
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(0, n, N, t.data(), p.data());
  fft_radix2_dif_perm16(N, n, d.data(), t.data(), p.data(), 1);
}

void run_perm16_conj(int N, int n, std::vector<float>& d)
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(0, n, N, t.data(), p.data());
  fft_radix2_dif_perm16_conj(N, n, d.data(), t.data(), p.data(), 0);
}

void run_twin_radix2(int N, int n, std::vector<float>& d)
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(0, n, N, t.data(), p.data());
  fft_twin_radix2_dif(N, n, d.data(), t.data(), p.data(), 0);
}

// The first FFT's radix-2 path: its own first pass, the kernel, its own
// last pass through the kind-1 table.
template <int floats>
void radix2_path(int N, int n, std::vector<float>& d, void (*kernel)(int, int, float*, const float*, int))
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(1, n, N, t.data(), p.data());
  std::vector<float> work(d.size());
  caller_radix2_first<floats>(N, d.data(), work.data(), t.data());
  kernel(N, n, work.data(), t.data(), 1);
  caller_radix2_last<floats>(N, work.data(), d.data(), p.data());
}

void run_radix2_noperm(int N, int n, std::vector<float>& d)
{
  radix2_path<2>(N, n, d, fft_radix2_dif_noperm);
}

template <int floats>
void radix4_path(int N, int n, std::vector<float>& d, void (*kernel)(int, int, float*, const float*, int))
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(0, n, N, t.data(), p.data());
  std::vector<float> out(d.size());
  caller_radix4_first<floats>(N, d.data(), out.data(), p.data());
  kernel(N, n, out.data(), t.data(), 1);
  d = out;
}

void run_radix2_asm(int N, int n, std::vector<float>& d) { radix2_path<2>(N, n, d, fft_radix2_dif_asm); }
void run_twin_radix2_asm(int N, int n, std::vector<float>& d)
{
  radix2_path<4>(N, n, d, fft_twin_radix2_dif_asm);
}

void run_radix4(int N, int n, std::vector<float>& d) { radix4_path<2>(N, n, d, fft_radix4_dit); }
void run_twin_radix4(int N, int n, std::vector<float>& d) { radix4_path<4>(N, n, d, fft_twin_radix4_dit); }
void twin_radix4_sse(int N, int n, float* x, const float* t, int yield)
{
  fft_twin_radix4_dit_sse(N, n, x, t, yield);
}
void run_twin_radix4_sse(int N, int n, std::vector<float>& d) { radix4_path<4>(N, n, d, twin_radix4_sse); }
void run_radix4_sse(int N, int n, std::vector<float>& d) { radix4_path<2>(N, n, d, fft_radix4_dit_sse); }

// Without the yield flag the kernels may run their passes block by block
// on large sizes; the same cases again with it clear.
void run_perm16_no_yield(int N, int n, std::vector<float>& d)
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(0, n, N, t.data(), p.data());
  fft_radix2_dif_perm16(N, n, d.data(), t.data(), p.data(), 0);
}

template <int floats>
void radix2_path_no_yield(int N, int n, std::vector<float>& d,
                          void (*kernel)(int, int, float*, const float*, int))
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(1, n, N, t.data(), p.data());
  std::vector<float> work(d.size());
  caller_radix2_first<floats>(N, d.data(), work.data(), t.data());
  kernel(N, n, work.data(), t.data(), 0);
  caller_radix2_last<floats>(N, work.data(), d.data(), p.data());
}

template <int floats>
void radix4_path_no_yield(int N, int n, std::vector<float>& d,
                          void (*kernel)(int, int, float*, const float*, int))
{
  std::vector<float> t(N);
  std::vector<uint16_t> p(N);
  init_fft_tables(0, n, N, t.data(), p.data());
  std::vector<float> out(d.size());
  caller_radix4_first<floats>(N, d.data(), out.data(), p.data());
  kernel(N, n, out.data(), t.data(), 0);
  d = out;
}

void run_radix2_noperm_no_yield(int N, int n, std::vector<float>& d)
{
  radix2_path_no_yield<2>(N, n, d, fft_radix2_dif_noperm);
}
void run_radix4_no_yield(int N, int n, std::vector<float>& d)
{
  radix4_path_no_yield<2>(N, n, d, fft_radix4_dit);
}
void run_twin_radix4_no_yield(int N, int n, std::vector<float>& d)
{
  radix4_path_no_yield<4>(N, n, d, fft_twin_radix4_dit);
}
void run_twin_radix4_sse_no_yield(int N, int n, std::vector<float>& d)
{
  radix4_path_no_yield<4>(N, n, d, twin_radix4_sse);
}

const version_case portable_cases[] = {
    {"radix2_dif_perm32", 1, reverse_natural, 1, run_perm32},
    {"radix2_dif_perm16", 1, reverse_natural, 1, run_perm16},
    {"radix2_dif_perm16_conj", 1, forward_natural, 1, run_perm16_conj},
    {"twin_radix2_dif", 2, forward_natural, 1, run_twin_radix2},
    {"radix2_dif_noperm_path", 1, conj_halves_exchanged, 2, run_radix2_noperm},
    {"radix4_dit_path", 1, conj_halves_exchanged, 2, run_radix4},
    {"twin_radix4_dit_path", 2, conj_halves_exchanged, 2, run_twin_radix4},
    // the hand kernels inside the same callers' passes (rows 8, 9, 11)
    {"radix2_dif_asm_path", 1, conj_halves_exchanged, 2, run_radix2_asm},
    {"twin_radix2_dif_asm_path", 2, conj_halves_exchanged, 2, run_twin_radix2_asm},
    {"twin_radix4_dit_sse_path", 2, conj_halves_exchanged, 2, run_twin_radix4_sse},
    {"radix4_dit_sse_path", 1, conj_halves_exchanged, 2, run_radix4_sse},
    {"radix2_dif_perm16_no_yield", 1, reverse_natural, 1, run_perm16_no_yield},
    {"radix2_dif_noperm_path_no_yield", 1, conj_halves_exchanged, 2, run_radix2_noperm_no_yield},
    {"radix4_dit_path_no_yield", 1, conj_halves_exchanged, 2, run_radix4_no_yield},
    {"twin_radix4_dit_path_no_yield", 2, conj_halves_exchanged, 2, run_twin_radix4_no_yield},
    {"twin_radix4_dit_sse_path_no_yield", 2, conj_halves_exchanged, 2, run_twin_radix4_sse_no_yield},
};

std::vector<cd> expected(const std::vector<cd>& x, expected_order order)
{
  size_t N = x.size();
  if (order == reverse_natural) return reference_dft(x, +1);
  std::vector<cd> X = reference_dft(x, -1);
  if (order == forward_natural) return X;
  std::vector<cd> out(N);
  for (size_t k = 0; k < N; k++) out[k] = std::conj(X[(k + N / 2) % N]);
  return out;
}

// Runs a version on random data of every channel and checks each channel.
void check_version(const version_case& v, int n)
{
  int N = 1 << n;
  int floats = 2 * v.channels;
  std::vector<std::vector<cd>> x;
  std::vector<float> d(static_cast<size_t>(floats) * N);
  for (int ch = 0; ch < v.channels; ch++) {
    x.push_back(random_signal(N, 1000u * n + ch));
    for (int i = 0; i < N; i++) {
      d[floats * i + 2 * ch] = static_cast<float>(x[ch][i].real());
      d[floats * i + 2 * ch + 1] = static_cast<float>(x[ch][i].imag());
    }
  }
  v.run(N, n, d);
  for (int ch = 0; ch < v.channels; ch++) {
    std::vector<cd> want = expected(x[ch], v.order);
    std::vector<cd> got(N);
    for (int i = 0; i < N; i++) got[i] = cd(d[floats * i + 2 * ch], d[floats * i + 2 * ch + 1]);
    EXPECT_LE(max_error(got, want), float_tolerance(n, rms_of(want)))
        << v.name << " n=" << n << " channel " << ch + 1;
  }
}

std::vector<int> test_sizes()
{
  std::vector<int> s;
  for (int n = 1; n <= 12; n++) s.push_back(n);
  s.push_back(15);
  s.push_back(16);
  return s;
}

}  // namespace

TEST(fft_versions_dft, every_kernel_matches_reference_dft)
{
  for (const version_case& v : portable_cases)
    for (int n : test_sizes())
      if (n >= v.min_n) check_version(v, n);
}

// The AVX2 build of the float kernels gives the baseline build bit for
// bit: every version of the table (with and without the yield flag, so
// whole passes and cache blocks; odd and even pass counts, so the radix-2
// passes run alone and in pairs of every span down to the last) and the
// single radix-4 passes of every width, on data with negative zeros.
TEST(fft_portable, avx2_build_matches_baseline_bit_for_bit)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  int saved = avx2_present;
  auto both = [](const std::vector<float>& input, auto run) {
    std::vector<float> out[2];
    for (int a = 0; a < 2; a++) {
      avx2_present = a;
      out[a] = input;
      run(out[a]);
    }
    avx2_present = 0;
    return std::memcmp(out[0].data(), out[1].data(), input.size() * sizeof(float)) == 0;
  };
  auto random_floats = [](size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-3e4f, 3e4f);
    std::vector<float> v(count);
    for (auto& x : v) x = d(gen);
    for (size_t i = 0; i < count; i += 13) v[i] = -0.0f;
    return v;
  };
  for (const version_case& v : portable_cases)
    for (int n : {2, 3, 4, 5, 6, 7, 8, 11, 13, 14, 15}) {
      if (n < v.min_n) continue;
      int N = 1 << n;
      std::vector<float> input = random_floats(size_t(2 * v.channels) * N, 5u * n);
      EXPECT_TRUE(both(input, [&](std::vector<float>& d) { v.run(N, n, d); })) << v.name << " n=" << n;
    }
  for (int floats : {2, 4, 8})
    for (int n : {4, 6, 12, 13}) {
      int N = 1 << n;
      std::vector<float> t(N);
      std::vector<uint16_t> p(N);
      init_fft_tables(0, n, N, t.data(), p.data());
      std::vector<float> input = random_floats(size_t(floats) * N, 7u * n + floats);
      for (int q = 4; 4 * q <= N; q *= 4)
        EXPECT_TRUE(both(input, [&](std::vector<float>& d) {
          fft_radix4_dit_pass(N, floats, d.data(), q, N / (4 * q), t.data());
        })) << "pass floats=" << floats << " n=" << n << " q=" << q;
    }
  avx2_present = saved;
}

// Two channels by the passes alone and a gather into twin points give what
// each channel's full transform (its permutation exchanging points in
// place) gives, interleaved: bit for bit, below and above the size the
// gather takes in tiles, and through any table that is its own inverse
// (the bit reversal with a few of its pairs undone: fixed points).
TEST(fft_portable, twin_gather_matches_the_permuted_transform_per_channel)
{
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-3e4f, 3e4f);
  for (int n : {2, 5, 6, 7, 12, 16})
    for (bool undone : {false, true}) {
      int N = 1 << n;
      std::vector<float> t(N);
      std::vector<int32_t> p(N);
      build_twiddles_float(1, N, t.data());
      build_bitrev_table32(0, n, N, p.data());
      if (undone)
        for (int i = 1; i < N; i += 7)
          if (p[i] != i) {
            p[p[i]] = p[i];
            p[i] = i;
          }
      std::vector<float> ch[2];
      for (auto& c : ch) {
        c.resize(2 * size_t(N));
        for (auto& x : c) x = d(gen);
        for (size_t i = 0; i < c.size(); i += 11) c[i] = -0.0f;
      }
      std::vector<float> want(4 * size_t(N));
      for (int c = 0; c < 2; c++) {
        std::vector<float> x = ch[c];
        fft_radix2_dif_perm32(N, n, x.data(), t.data(), p.data(), 0);
        for (int k = 0; k < N; k++) {
          want[4 * k + 2 * c] = x[2 * k];
          want[4 * k + 2 * c + 1] = x[2 * k + 1];
        }
      }
      for (int c = 0; c < 2; c++) fft_radix2_dif_passes(N, n, ch[c].data(), t.data(), 1);
      std::vector<float> got(4 * size_t(N), 1.0f);
      fft_gather_twin(n, ch[0].data(), ch[1].data(), p.data(), got.data());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
          << "n=" << n << " undone=" << undone;
    }
}

namespace {

// A random real input of 2^bits samples in -3e4 .. 3e4 (every 13th a
// negative zero when negative_zeros), its kind-2 table, and what the plain
// split radix (the processor without SSE2) makes of it. Leaves sse2_present
// and avx2_present 0.
struct real_case {
  int R, n;
  std::vector<float> table, input, plain;
};

real_case real_input_case(int bits, unsigned seed, bool negative_zeros)
{
  real_case c;
  c.R = 1 << bits;
  c.n = bits - 1;
  int N = c.R / 2;
  c.table.resize(2 * N);
  std::vector<uint16_t> p(c.R);
  init_fft_tables(2, c.n, N, c.table.data(), p.data());
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-3e4f, 3e4f);
  c.input.resize(c.R);
  for (auto& x : c.input) x = dist(gen);
  if (negative_zeros)
    for (int i = 0; i < c.R; i += 13) c.input[i] = -0.0f;
  sse2_present = avx2_present = 0;
  c.plain = c.input;
  fft_split_radix_real(c.plain.data(), c.R, c.n, c.table.data());
  return c;
}

}  // namespace

// The real-input split radix with four butterflies per SSE register, and
// eight per AVX2 one, gives its plain form (the processor without SSE2)
// bit for bit, on every run length a stage has (odd ones included).
TEST(fft_portable, split_radix_real_vector_forms_match_plain_bit_for_bit)
{
  const int saved[2] = {sse2_present, avx2_present};
  struct form {
    int sse2, avx2;
  };
  std::vector<form> forms = {{1, 0}};
  if (__builtin_cpu_supports("avx2")) forms.push_back({1, 1});
  for (int bits : {2, 3, 4, 5, 6, 7, 10, 13, 15, 16}) {
    real_case c = real_input_case(bits, 11u * bits, true);
    int R = c.R, n = c.n;
    const std::vector<float>& t = c.table;
    const std::vector<float>& input = c.input;
    const std::vector<float>& want = c.plain;
    for (const form& f : forms) {
      // From 64 points AVX2 runs the half-size complex transform instead
      // (real_input_avx2_halves_* below).
      if (f.avx2 && R >= 64) continue;
      sse2_present = f.sse2;
      avx2_present = f.avx2;
      std::vector<float> got = input;
      fft_split_radix_real(got.data(), R, n, t.data());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), R * sizeof(float)), 0)
          << "bits=" << bits << " avx2=" << f.avx2;
    }
  }
  sse2_present = saved[0];
  avx2_present = saved[1];
}

// The real input on AVX2 as a complex transform of half the points plus
// unpacking: the split radix's results within single-precision rounding,
// at sizes with an even and an odd number of complex stages and with runs
// that leave a remainder for the one-point loops.
TEST(fft_portable, real_input_avx2_halves_match_split_radix)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  const int saved[2] = {sse2_present, avx2_present};
  for (int bits : {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) {
    real_case c = real_input_case(bits, 5u * bits, false);
    int R = c.R, n = c.n;
    const std::vector<float>& t = c.table;
    const std::vector<float>& input = c.input;
    const std::vector<float>& want = c.plain;
    sse2_present = avx2_present = 1;
    std::vector<float> got = input;
    fft_split_radix_real(got.data(), R, n, t.data());
    double rms = 0;
    for (float v : want) rms += double(v) * v;
    rms = std::sqrt(rms / R);
    double tol = 2 * float_tolerance(bits, rms), worst = 0;
    int at = -1;
    for (int i = 0; i < R; i++)
      if (std::abs(double(got[i]) - want[i]) > worst) worst = std::abs(double(got[i]) - want[i]), at = i;
    EXPECT_LE(worst, tol) << "bits=" << bits << " at " << at;
  }
  sse2_present = saved[0];
  avx2_present = saved[1];
}

// A cosine of f cycles over the R samples is R/2 in bin f and nothing
// elsewhere; a sine is -R/2 in the imaginary part of bin f. Bins at the
// ends, at N/4 and N/2, and inside and after the eight-bin runs.
TEST(fft_portable, real_input_avx2_halves_put_a_tone_in_its_bin)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  const int saved[2] = {sse2_present, avx2_present};
  sse2_present = avx2_present = 1;
  for (int bits : {6, 9, 10, 13}) {
    int R = 1 << bits, N = R / 2, n = bits - 1;
    std::vector<float> t(2 * N);
    std::vector<uint16_t> p(R);
    init_fft_tables(2, n, N, t.data(), p.data());
    for (int f : {1, 3, 9, N / 4 - 1, N / 4, N / 4 + 1, N / 2 - 2, N / 2, N / 2 + 5, N - 9, N - 1}) {
      for (int sine = 0; sine < 2; sine++) {
        std::vector<float> d(R);
        for (int i = 0; i < R; i++) {
          long double a = 2 * 3.14159265358979323846L * f * i / R;
          d[p[i]] = float(sine ? sinl(a) : cosl(a));
        }
        fft_split_radix_real(d.data(), R, n, t.data());
        double tol = float_tolerance(bits, std::sqrt(R / 2.0));
        for (int k = 0; k <= N; k++) {
          double re = k == f && !sine ? R / 2.0 : 0, im = k == f && sine ? -R / 2.0 : 0;
          ASSERT_NEAR(d[k], re, tol) << "Re bits=" << bits << " f=" << f << " sine=" << sine << " k=" << k;
          if (k > 0 && k < N) {
            ASSERT_NEAR(d[R - k], im, tol)
                << "Im bits=" << bits << " f=" << f << " sine=" << sine << " k=" << k;
          }
        }
      }
    }
  }
  sse2_present = saved[0];
  avx2_present = saved[1];
}

TEST(fft_portable, double_kernels_forward_and_scaled_inverse)
{
  for (int n : {1, 3, 6, 10, 13}) {
    int N = 1 << n;
    std::vector<double> t(N);
    std::vector<uint16_t> p(N);
    init_fft_tables_double(0, n, N, t.data(), p.data());
    std::vector<cd> x = random_signal(N, 77u + n);
    std::vector<double> d(2 * N);
    for (int i = 0; i < N; i++) {
      d[2 * i] = x[i].real();
      d[2 * i + 1] = x[i].imag();
    }
    std::vector<double> back = d;
    fft_double_radix2_dif(N, n, d.data(), t.data(), p.data());
    std::vector<cd> X = reference_dft(x, -1);
    double err = 0;
    for (int k = 0; k < N; k++) err = std::max(err, std::abs(cd(d[2 * k], d[2 * k + 1]) - X[k]));
    EXPECT_LE(err, 1e-12 * N) << "forward n=" << n;
    // The inverse of the forward result gives the input back.
    fft_double_radix2_dif_inverse(N, n, d.data(), t.data(), p.data());
    err = 0;
    for (int i = 0; i < 2 * N; i++) err = std::max(err, std::abs(d[i] - back[i]));
    EXPECT_LE(err, 1e-13 * n) << "inverse n=" << n;
  }
}

TEST(fft_portable, split_radix_real_layout)
{
  for (int bits = 2; bits <= 15; bits++) {
    if (bits > 12 && bits != 15) continue;
    int R = 1 << bits, N = R / 2, n = bits - 1;
    std::vector<float> t(2 * N);
    std::vector<uint16_t> p(R);
    init_fft_tables(2, n, N, t.data(), p.data());
    std::mt19937 gen(bits);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<cd> x(R);
    std::vector<float> d(R);
    for (int i = 0; i < R; i++) {
      float v = dist(gen);
      x[i] = v;
      d[p[i]] = v;
    }
    fft_split_radix_real(d.data(), R, n, t.data());
    std::vector<cd> X = reference_dft(x, -1);
    double tol = float_tolerance(bits, rms_of(X));
    for (int k = 0; k <= N; k++) EXPECT_NEAR(d[k], X[k].real(), tol) << "Re bits=" << bits << " k=" << k;
    for (int k = 1; k < N; k++) EXPECT_NEAR(d[R - k], X[k].imag(), tol) << "Im bits=" << bits << " k=" << k;
  }
}

TEST(fft_portable, noperm_with_two_or_fewer_bits_leaves_data)
{
  std::vector<float> t(4, 0.25f);
  for (int n = 0; n <= 2; n++) {
    std::vector<float> d = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> before = d;
    fft_radix2_dif_noperm(1 << n, n, d.data(), t.data(), 0);
    EXPECT_EQ(d, before) << n;
  }
}

TEST(fft_portable, radix4_impulses)
{
  // An impulse at input point 0 gives all ones; at point 1 it gives
  // e^(+j2pi(k - N/2)/N), for odd and even n.
  for (int n : {3, 4, 5, 6}) {
    int N = 1 << n;
    for (int at = 0; at < 2; at++) {
      std::vector<float> d(2 * N, 0.0f);
      d[2 * at] = 1;
      run_radix4(N, n, d);
      for (int k = 0; k < N; k++) {
        double a = 2 * M_PI * (k - N / 2) / N * at;
        EXPECT_NEAR(d[2 * k], std::cos(a), 1e-6) << n << " " << at << " " << k;
        EXPECT_NEAR(d[2 * k + 1], std::sin(a), 1e-6) << n << " " << at << " " << k;
      }
    }
  }
}

TEST(fft_portable, swap_halves)
{
  std::vector<float> d = {0, 1, 2, 3, 4, 5, 6, 7};
  fft_swap_halves(4, d.data());
  EXPECT_EQ(d, (std::vector<float>{4, 5, 6, 7, 0, 1, 2, 3}));
}

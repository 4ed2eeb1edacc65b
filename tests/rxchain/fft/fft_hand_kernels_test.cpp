// The x87, SSE and MMX kernels against their portable members or models.
// AddressSanitizer does not see accesses made inside asm, so every kernel
// runs on arrays of a guarded memory block and the guards are checked
// after each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame/errors.h"
#include "frame/memory.h"
#include "platform/cpu_features.h"
#include "rxchain/fft/fft2_mmx.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_sse.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/fft/fft_x87.h"
#include "tests/rxchain/fft/fft_callers.h"
#include "tests/rxchain/fft/fft_reference.h"

namespace {

// A guarded block of up to 7 arrays.
struct guarded_block {
  memalloc_entry table[8];
  void* handle = nullptr;
  guarded_block() { init_memalloc(table, 8); }
  template <typename T>
  void add(T** p, size_t count)
  {
    mem(int(memalloc_no) + 1, p, int(count * sizeof(T)), 0);
  }
  bool allocate() { return memalloc(&handle, "fft test") != 0; }
  void check(int call) const
  {
    memcheck(call, table, handle);
    EXPECT_EQ(error_number.load(), 0) << "guard damaged, check " << call;
  }
  ~guarded_block() { free_if_allocated(handle); }
};

double max_diff(const float* a, const float* b, size_t count, double* rms)
{
  double e = 0, s = 0;
  for (size_t i = 0; i < count; i++) {
    e = std::max(e, std::fabs(double(a[i]) - b[i]));
    s += double(b[i]) * b[i];
  }
  *rms = std::sqrt(s / (count / 2.0));
  return e;
}

void fill_random(float* d, size_t count, unsigned seed)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (size_t i = 0; i < count; i++) d[i] = u(gen);
}

// x87 stack and MMX state are shared: after an MMX kernel without emms
// the first x87 load finds a full register stack and gives a NaN.
bool long_double_works()
{
  volatile long double a = 2.0L;
  volatile long double b = a * a + 1.0L / a;
  return std::fabs(static_cast<double>(b) - 4.5) < 1e-15;
}

}  // namespace

TEST(fft_x87, middle_passes_match_portable)
{
  for (int n = 0; n <= 16; n++) {
    if (n > 12 && n != 15 && n != 16) continue;
    int N = 1 << n;
    for (int twin = 0; twin < 2; twin++) {
      int floats = twin ? 4 : 2;
      guarded_block b;
      float* data = nullptr;
      float* table = nullptr;
      b.add(&data, size_t(floats) * N);
      b.add(&table, size_t(N) + 2);
      ASSERT_TRUE(b.allocate());
      build_twiddles_float(1, N, table);
      fill_random(data, size_t(floats) * N, 40u + n);
      std::vector<float> want(data, data + floats * N);
      if (twin) {
        // two runs of the portable member, one per channel
        std::vector<float> c1(2 * N), c2(2 * N);
        for (int i = 0; i < N; i++)
          for (int e = 0; e < 2; e++) {
            c1[2 * i + e] = want[4 * i + e];
            c2[2 * i + e] = want[4 * i + 2 + e];
          }
        fft_radix2_dif_noperm(N, n, c1.data(), table, 0);
        fft_radix2_dif_noperm(N, n, c2.data(), table, 0);
        for (int i = 0; i < N; i++)
          for (int e = 0; e < 2; e++) {
            want[4 * i + e] = c1[2 * i + e];
            want[4 * i + 2 + e] = c2[2 * i + e];
          }
        fft_twin_radix2_dif_asm(N, n, data, table, 1);
      } else {
        fft_radix2_dif_noperm(N, n, want.data(), table, 0);
        fft_radix2_dif_asm(N, n, data, table, 1);
      }
      b.check(n);
      double rms;
      double err = max_diff(data, want.data(), size_t(floats) * N, &rms);
      EXPECT_LE(err, float_tolerance(n, rms)) << "n=" << n << " twin=" << twin;
      if (n <= 2) {
        EXPECT_EQ(std::memcmp(data, want.data(), sizeof(float) * floats * N), 0) << "n=" << n;
      }
      EXPECT_TRUE(long_double_works());
    }
  }
}

namespace {

// The portable reading of one timf1 point: samples converted as they are
// and multiplied by the window value of the input point.
template <typename S>
void portable_twin_first(const fft1_sse_input* in, bool window, std::vector<float>& out)
{
  int N = in->fft1_size;
  std::vector<float> points(4 * size_t(N));
  const char* base = static_cast<const char*>(in->timf1);
  for (int p = 0; p < N; p++) {
    const S* s = reinterpret_cast<const S*>(base + ((in->start + int(4 * sizeof(S)) * p) & in->timf1_mask));
    for (int e = 0; e < 4; e++) points[4 * p + e] = float(s[e]) * (window ? in->fft1_window[p] : 1.0f);
  }
  out.assign(4 * size_t(N), 0.0f);
  caller_radix4_first<4>(N, points.data(), out.data(), in->fft1_permute);
}

// The four SSE first passes: 16- or 32-bit input, with or without window.
struct sse_first_variant {
  bool wide, window;
  void (*first)(const fft1_sse_input*);
};
const sse_first_variant sse_first_variants[] = {
    {false, false, fft1_sse_first_16},
    {true, false, fft1_sse_first_32},
    {false, true, fft1_sse_first_16_window},
    {true, true, fft1_sse_first_32_window},
};

void portable_twin_first_of(const sse_first_variant& v, const fft1_sse_input* in, std::vector<float>& out)
{
  if (v.wide)
    portable_twin_first<int32_t>(in, v.window, out);
  else
    portable_twin_first<int16_t>(in, v.window, out);
}

}  // namespace

// The first pass, on SSE registers and (where the processor has them) on
// AVX2 ones, gives the portable reading bit for bit: a block that wraps
// around the ring, with its start on a run's boundary or one point off it
// (so that a run of points can cross the ring's end), a block inside the
// ring or ending just at its end, and on a shuffled table or one with two
// entries exchanged, which the pass must follow as it stands.
enum block_place { wraps, inside, at_end };
struct first_pass_case {
  int shift_points;  // start moved on by this many points
  bool shuffled;
  block_place place = wraps;
  bool swapped = false;  // entries 5 and N - 3 of the table exchanged
};
const first_pass_case first_pass_cases[] = {{0, false},         {1, false},         {0, true},
                                            {0, false, inside}, {1, false, inside}, {0, true, inside},
                                            {0, false, at_end}, {0, false, inside, true}};

TEST(fft_sse, first_pass_and_kernel_match_portable)
{
  int saved = avx2_present;
  std::vector<int> widths = {0};
  if (__builtin_cpu_supports("avx2")) widths.push_back(1);
  for (const sse_first_variant& v : sse_first_variants)
    for (int avx2 : widths)
      for (const first_pass_case& c : first_pass_cases)
        for (int n : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
          avx2_present = avx2;
          int N = 1 << n;
          int sample = v.wide ? 4 : 2;
          int ring_bytes = 2 * N * 4 * sample;
          guarded_block b;
          char* ring = nullptr;
          float* out = nullptr;
          float* table = nullptr;
          float* window = nullptr;
          uint16_t* perm = nullptr;
          b.add(&ring, ring_bytes);
          b.add(&out, 4 * size_t(N));
          b.add(&table, size_t(N));
          b.add(&window, size_t(N));
          b.add(&perm, size_t(N));
          ASSERT_TRUE(b.allocate());
          init_fft_tables(0, n, N, table, perm);
          build_window_float(4, N, 2, window);
          std::mt19937 gen(n);
          if (c.shuffled) std::shuffle(perm, perm + N, gen);
          if (c.swapped && N > 8) std::swap(perm[5], perm[N - 3]);
          if (v.wide) {
            std::uniform_int_distribution<int32_t> d(-(1 << 23), 1 << 23);
            for (int i = 0; i < ring_bytes / 4; i++) reinterpret_cast<int32_t*>(ring)[i] = d(gen);
          } else {
            std::uniform_int_distribution<int> d(-32768, 32767);
            for (int i = 0; i < ring_bytes / 2; i++) reinterpret_cast<int16_t*>(ring)[i] = int16_t(d(gen));
          }
          // start three quarters of a transform before the end, so that the
          // block wraps around the ring
          int start = ring_bytes - 3 * N * sample + c.shift_points * 4 * sample;
          if (c.place == inside) start = N * sample + c.shift_points * 4 * sample;
          if (c.place == at_end) start = ring_bytes - 4 * N * sample;
          fft1_sse_input in = {ring, ring_bytes - 1, start, perm, window, N, out};
          std::vector<float> want;
          portable_twin_first_of(v, &in, want);
          v.first(&in);
          b.check(1);
          EXPECT_EQ(std::memcmp(out, want.data(), sizeof(float) * 4 * N), 0)
              << "first pass n=" << n << " wide=" << v.wide << " window=" << v.window << " avx2=" << avx2
              << " shift=" << c.shift_points << " shuffled=" << c.shuffled << " place=" << c.place
              << " swapped=" << c.swapped;
          fft_twin_radix4_dit(N, n, want.data(), table, 0);
          fft_twin_radix4_dit_sse(N, n, out, table, 1);
          b.check(2);
          double rms;
          double err = max_diff(out, want.data(), 4 * size_t(N), &rms);
          EXPECT_LE(err, float_tolerance(n, rms))
              << "wide=" << v.wide << " window=" << v.window << " n=" << n;
        }
  avx2_present = saved;
}

// The middle and final passes on AVX2 registers give the SSE ones bit for
// bit, with and without the yield flag (whole passes, or blocks through the
// cache, or two passes at a time): on random data with negative zeros among it,
// and on silence of negative zeros only, where the sign of every zero
// shows whether a unit twiddle was multiplied in.
TEST(fft_sse, avx2_passes_match_the_sse_ones_bit_for_bit)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  int saved = avx2_present;
  for (bool silence : {false, true})
    for (int n : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
      for (int yield : {0, 1}) {
        int N = 1 << n;
        std::vector<float> table(N), input(4 * size_t(N)), sse, avx;
        std::vector<uint16_t> perm(N);
        init_fft_tables(0, n, N, table.data(), perm.data());
        std::mt19937 gen(7 * n + yield);
        std::uniform_real_distribution<float> d(-3e4f, 3e4f);
        for (auto& v : input) v = silence ? -0.0f : d(gen);
        for (size_t i = 0; i < input.size(); i += 11) input[i] = -0.0f;
        for (int a = 0; a < 2; a++) {
          avx2_present = a;
          std::vector<float>& out = a ? avx : sse;
          out = input;
          fft_twin_radix4_dit_sse(N, n, out.data(), table.data(), yield);
        }
        EXPECT_EQ(std::memcmp(sse.data(), avx.data(), sse.size() * sizeof(float)), 0)
            << "n=" << n << " yield=" << yield << " silence=" << silence;
      }
  avx2_present = saved;
}

// The passes with the final one written to another place give that place
// what the in-place passes give, bit for bit, and leave no point of it
// unwritten (it starts as NaN): SSE and AVX2 registers, radix-2 and radix-4
// final passes, with and without the yield flag.
TEST(fft_sse, final_pass_into_another_place_matches_the_in_place_one)
{
  int saved = avx2_present;
  std::vector<int> widths = {0};
  if (__builtin_cpu_supports("avx2")) widths.push_back(1);
  for (int a : widths)
    for (int n = 2; n <= 15; n++)
      for (int yield : {0, 1}) {
        avx2_present = a;
        int N = 1 << n;
        std::vector<float> table(N), input(4 * size_t(N));
        std::vector<uint16_t> perm(N);
        init_fft_tables(0, n, N, table.data(), perm.data());
        std::mt19937 gen(13 * n + yield);
        std::uniform_real_distribution<float> d(-3e4f, 3e4f);
        for (auto& v : input) v = d(gen);
        std::vector<float> want = input, work = input;
        std::vector<float> dst(input.size(), std::numeric_limits<float>::quiet_NaN());
        fft_twin_radix4_dit_sse(N, n, want.data(), table.data(), yield);
        fft_twin_radix4_dit_sse_to(N, n, work.data(), dst.data(), table.data(), yield);
        EXPECT_EQ(std::memcmp(dst.data(), want.data(), dst.size() * sizeof(float)), 0)
            << "n=" << n << " yield=" << yield << " avx2=" << a;
      }
  avx2_present = saved;
}

// The one-channel radix-4 kernel on SSE registers, and on AVX2 ones where
// the processor has them, gives the portable kernel bit for bit: with and
// without the yield flag (whole passes, or blocks through the cache), on
// even and odd n, negative zeros among the data, the data on any float
// boundary.
TEST(fft_sse, one_channel_radix4_matches_portable_bit_for_bit)
{
  int saved = avx2_present;
  std::vector<int> widths = {0};
  if (__builtin_cpu_supports("avx2")) widths.push_back(1);
  for (int n = 3; n <= 16; n++)
    for (int yield : {0, 1}) {
      int N = 1 << n;
      std::vector<float> table(N), input(2 * size_t(N));
      std::vector<uint16_t> perm(N);
      init_fft_tables(0, n, N, table.data(), perm.data());
      std::mt19937 gen(31 * n + yield);
      std::uniform_real_distribution<float> d(-3e4f, 3e4f);
      for (auto& v : input) v = d(gen);
      for (size_t i = 0; i < input.size(); i += 7) input[i] = -0.0f;
      std::vector<float> want = input;
      fft_radix4_dit(N, n, want.data(), table.data(), yield);
      for (int a : widths) {
        avx2_present = a;
        // One float more in front, so that odd n also runs off the
        // 16-byte boundary.
        int shift = n & 1;
        std::vector<float> got(input.size() + 1);
        std::copy(input.begin(), input.end(), got.begin() + shift);
        fft_radix4_dit_sse(N, n, got.data() + shift, table.data(), yield);
        EXPECT_EQ(std::memcmp(got.data() + shift, want.data(), want.size() * sizeof(float)), 0)
            << "n=" << n << " yield=" << yield << " avx2=" << a;
      }
    }
  avx2_present = saved;
}

namespace {

// The portable one-channel first pass (the caller's radix-4 butterflies on
// the converted, windowed points) of points step bytes apart.
template <typename S>
void portable_one_first(const fft1_sse_input* in, bool window, int step, std::vector<float>& out)
{
  int N = in->fft1_size;
  std::vector<float> points(2 * size_t(N));
  const char* base = static_cast<const char*>(in->timf1);
  for (int p = 0; p < N; p++) {
    const S* s = reinterpret_cast<const S*>(base + ((in->start + step * p) & in->timf1_mask));
    for (int e = 0; e < 2; e++) points[2 * p + e] = float(s[e]) * (window ? in->fft1_window[p] : 1.0f);
  }
  out.assign(2 * size_t(N), 0.0f);
  caller_radix4_first<2>(N, points.data(), out.data(), in->fft1_permute);
}

}  // namespace

// The one-channel first pass on SSE registers gives the portable pass bit
// for bit: 16- and 32-bit input, with and without window, a one-channel
// ring and either channel of a two-channel one, blocks that do or do not
// wrap around the ring (also with a run of four points split by the
// ring's end), sizes below and above the level-1 cache, the plain and a
// shuffled permutation, and the plain one with two entries exchanged in a
// few places (each in another lane of the AVX2 pass's block sets), extreme
// samples among the data; with and without
// the AVX2 form of the 16-bit one-channel pass. The whole transform from
// the ring (fft1_sse_one, which on AVX2 takes the pass after the first
// along) gives the portable first pass and kernel bit for bit, with and
// without the yield flag, from the least size that takes two passes at once.
TEST(fft_sse, one_channel_first_pass_matches_portable_bit_for_bit)
{
  const int saved = avx2_present;
  for (bool wide : {false, true})
    for (bool window : {false, true})
      for (int channels : {1, 2})
        for (int channel = 0; channel < channels; channel++)
          for (int n : {3, 4, 5, 6, 7, 9, 12, 13, 14})
            for (int wraps : {0, 1, 2})
              for (int shuffled : {0, 1, 2}) {
                int N = 1 << n;
                int sample = wide ? 4 : 2;
                int step = 2 * sample * channels;
                int ring_bytes = 2 * N * step;
                guarded_block b;
                char* ring = nullptr;
                float* out = nullptr;
                float* table = nullptr;
                float* win = nullptr;
                uint16_t* perm = nullptr;
                b.add(&ring, ring_bytes);
                b.add(&out, 2 * size_t(N));
                b.add(&table, size_t(N));
                b.add(&win, size_t(N));
                b.add(&perm, size_t(N));
                ASSERT_TRUE(b.allocate());
                init_fft_tables(0, n, N, table, perm);
                std::mt19937 gen(n + 17 * channels + 5 * channel + (wide ? 100 : 0) + 1000 * shuffled);
                if (shuffled == 1) std::shuffle(perm, perm + N, gen);
                if (shuffled == 2)
                  for (int q = 0; q < 4; q++) {
                    int at = (16 * (q * N / 64 + q + 1) + 5) % (N - 1);
                    std::swap(perm[at], perm[at + 1]);
                  }
                build_window_float(4, N, 2, win);
                if (wide) {
                  std::uniform_int_distribution<int32_t> d(-(1 << 23), 1 << 23);
                  for (int i = 0; i < ring_bytes / 4; i++) reinterpret_cast<int32_t*>(ring)[i] = d(gen);
                } else {
                  std::uniform_int_distribution<int> d(-32768, 32767);
                  auto* r16 = reinterpret_cast<int16_t*>(ring);
                  for (int i = 0; i < ring_bytes / 2; i++) r16[i] = int16_t(d(gen));
                  for (int i = 0; i < ring_bytes / 2; i += 13) r16[i] = i & 1 ? 32767 : -32768;
                }
                int start = (wraps ? ring_bytes - N * step / 2 : N * step / 4) + (wraps == 2 ? step : 0) +
                            channel * 2 * sample;
                fft1_sse_input in = {ring, ring_bytes - 1, start, perm, win, N, out};
                std::vector<float> want;
                if (wide)
                  portable_one_first<int32_t>(&in, window, step, want);
                else
                  portable_one_first<int16_t>(&in, window, step, want);
                for (int avx2 : {0, 1}) {
                  if (avx2 && !__builtin_cpu_supports("avx2")) continue;
                  avx2_present = avx2;
                  std::memset(out, 0xff, sizeof(float) * 2 * N);
                  fft1_sse_first_one(&in, wide, window, step);
                  b.check(1);
                  ASSERT_EQ(std::memcmp(out, want.data(), sizeof(float) * 2 * N), 0)
                      << "wide=" << wide << " window=" << window << " channels=" << channels
                      << " channel=" << channel << " n=" << n << " wraps=" << wraps
                      << " shuffled=" << shuffled << " avx2=" << avx2;
                }
                for (int yield : {0, 1}) {
                  std::vector<float> whole = want;
                  fft_radix4_dit(N, n, whole.data(), table, yield);
                  for (int avx2 : {0, 1}) {
                    if (avx2 && !__builtin_cpu_supports("avx2")) continue;
                    avx2_present = avx2;
                    std::memset(out, 0xff, sizeof(float) * 2 * N);
                    fft1_sse_one(&in, wide, window, step, n, table, yield);
                    b.check(1);
                    ASSERT_EQ(std::memcmp(out, whole.data(), sizeof(float) * 2 * N), 0)
                        << "whole transform: wide=" << wide << " window=" << window << " channels=" << channels
                        << " channel=" << channel << " n=" << n << " wraps=" << wraps << " shuffled=" << shuffled
                        << " avx2=" << avx2 << " yield=" << yield;
                  }
                }
              }
  avx2_present = saved;
}

// The first pass may visit its groups in any order; whatever the
// permutation table holds, every output point must come from the input
// points the table names, also on the sizes whose input exceeds the
// level-1 cache and with blocks that do or do not wrap around the ring.
TEST(fft_sse, first_pass_follows_any_permutation)
{
  for (const sse_first_variant& v : sse_first_variants) {
    for (int n : {11, 12, 13, 14}) {
      for (bool wraps : {false, true}) {
        int N = 1 << n;
        int sample = v.wide ? 4 : 2;
        int ring_bytes = 2 * N * 4 * sample;
        guarded_block b;
        char* ring = nullptr;
        float* out = nullptr;
        float* window = nullptr;
        uint16_t* perm = nullptr;
        b.add(&ring, ring_bytes);
        b.add(&out, 4 * size_t(N));
        b.add(&window, size_t(N));
        b.add(&perm, size_t(N));
        ASSERT_TRUE(b.allocate());
        std::mt19937 gen(100 + n);
        for (int i = 0; i < N; i++) perm[i] = uint16_t(i);
        std::shuffle(perm, perm + N, gen);
        build_window_float(4, N, 2, window);
        std::uniform_int_distribution<int> d(-32768, 32767);
        for (int i = 0; i < ring_bytes / 2; i++) reinterpret_cast<int16_t*>(ring)[i] = int16_t(d(gen));
        int start = wraps ? ring_bytes - N * 4 * sample / 2 : N * sample;
        fft1_sse_input in = {ring, ring_bytes - 1, start, perm, window, N, out};
        std::vector<float> want;
        portable_twin_first_of(v, &in, want);
        v.first(&in);
        b.check(1);
        EXPECT_EQ(std::memcmp(out, want.data(), sizeof(float) * 4 * N), 0)
            << "wide=" << v.wide << " window=" << v.window << " n=" << n << " wraps=" << wraps;
      }
    }
  }
}

namespace {

// A 16-bit second FFT with its timf2 ring, slot and tables in one guarded
// block; run by the MMX kernels or by the model.
struct fft2_fixture {
  guarded_block b;
  int16_t* ring = nullptr;
  int16_t* slot = nullptr;
  int32_t* perm = nullptr;
  int16_t* win = nullptr;
  int16_t* tw = nullptr;
  int N, n, channels, ring_elems;
  fft2_mmx_state s;

  fft2_fixture(int n_, int ch, int power) : N(1 << n_), n(n_), channels(ch)
  {
    ring_elems = 2 * N * 4 * ch;
    b.add(&ring, size_t(ring_elems));
    b.add(&slot, size_t(N) * 2 * ch);
    b.add(&perm, size_t(N));
    b.add(&win, size_t(N));
    b.add(&tw, 2 * size_t(N));
    EXPECT_TRUE(b.allocate());
    build_bitrev_table32(0, n, N, perm);
    std::vector<int16_t> w(N, 32767);
    if (power) build_window_int16(0, N, power, w.data());
    for (int i = 0; i < N; i++) win[i] = w[perm[i]];
    for (int i = 0; i < N; i++) perm[i] *= 8 * ch;
    build_twiddles_int16(N, tw);
    // the block wraps: it starts half a transform before the ring's end
    reset(ring_elems - 4 * ch * (N / 2));
  }
  void reset(int read_pos)
  {
    s = {ring, read_pos, ring_elems - 1, N, n, slot, perm, win, tw, 8 * channels, 32 * channels, N / 16};
  }
};

using kernel = void (*)(fft2_mmx_state*);

// The kernels of a pass sequence by channels (1, 2): first pass without
// and with the window, the three middle passes, the final pass. The
// one-channel first pass has no SSE2 form.
const kernel mmx_kernels[2][6] = {{fft2_mmx_first, fft2_mmx_first_window, fft2_mmx_pass, fft2_mmx_pass_half,
                                   fft2_mmx_pass_quarter, fft2_mmx_last},
                                  {fft2_mmx_twin_first, fft2_mmx_twin_first_window, fft2_mmx_twin_pass,
                                   fft2_mmx_twin_pass_half, fft2_mmx_twin_pass_quarter, fft2_mmx_twin_last}};
const kernel sse2_kernels[2][6] = {
    {fft2_mmx_first, fft2_mmx_first_window, fft2_sse2_pass, fft2_sse2_pass_half, fft2_sse2_pass_quarter,
     fft2_sse2_last},
    {fft2_sse2_twin_first, fft2_sse2_twin_first_window, fft2_sse2_twin_pass, fft2_sse2_twin_pass_half,
     fft2_sse2_twin_pass_quarter, fft2_sse2_twin_last}};

// Who runs the pass sequence.
enum fft2_runner { by_model = 0, by_mmx = 1, by_sse2 = 2 };

// The pass sequence of the 16-bit fft2 for attenuation g, by the MMX
// kernels, their SSE2 forms or the model.
void run_fft2(fft2_fixture& f, bool window, int g, int runner)
{
  const kernel* k = runner == by_sse2 ? sse2_kernels[f.channels - 1] : mmx_kernels[f.channels - 1];
  if (runner == by_model)
    fft2_model_first(&f.s, f.channels, window);
  else
    k[window ? 1 : 0](&f.s);
  int a = f.n - 1 - g;
  for (int d = 2; d < f.n - 2; d += 2) {
    int scaling = d < a ? 0 : (d == a ? 1 : 2);
    if (runner == by_model)
      fft2_model_pass(&f.s, f.channels, scaling);
    else
      k[2 + scaling](&f.s);
  }
  if (runner == by_model)
    fft2_model_last(&f.s, f.channels);
  else
    k[5](&f.s);
}

void fill_ring(fft2_fixture& f, unsigned seed, int amplitude, bool extremes)
{
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::uniform_int_distribution<int> pick(0, 3);
  const int16_t edge[4] = {-32768, 32767, -32767, 32766};
  for (int i = 0; i < f.ring_elems; i++) f.ring[i] = int16_t(extremes ? edge[pick(gen)] : d(gen));
}

void check_single_kernels(const kernel (&set)[2][6]);

// The whole pass sequence of the given kernels bit for bit against the
// model; inputs from moderate to saturating, every attenuation.
void check_sequences_against_model(int runner)
{
  for (int channels = 1; channels <= 2; channels++)
    for (int n : {4, 5, 6, 7, 8, 9, 10, 11, 12, 15})
      for (int window = 0; window < 2; window++)
        for (int input = 0; input < 3; input++) {
          fft2_fixture f(n, channels, window ? 2 : 0);
          fill_ring(f, 100u * n + input, input == 0 ? 1500 : 32767, input == 2);
          int g = (n + input) % (n - 1);  // 0 .. n - 2
          // The model on a copy of the slot, then the kernels step by step.
          std::vector<int16_t> want;
          fft2_mmx_state after;
          {
            fft2_mmx_state keep = f.s;
            run_fft2(f, window, g, by_model);
            want.assign(f.slot, f.slot + size_t(f.N) * 2 * channels);
            after = f.s;
            f.s = keep;
            std::memset(f.slot, 0, sizeof(int16_t) * f.N * 2 * channels);
          }
          run_fft2(f, window, g, runner);
          f.b.check(1);
          EXPECT_TRUE(long_double_works());
          EXPECT_EQ(std::memcmp(f.slot, want.data(), want.size() * sizeof(int16_t)), 0)
              << "channels=" << channels << " n=" << n << " window=" << window << " input=" << input
              << " g=" << g;
          EXPECT_EQ(f.s.fft2_quarter_span, after.fft2_quarter_span);
          EXPECT_EQ(f.s.fft2_twiddle_stride, after.fft2_twiddle_stride);
        }
}

}  // namespace

// Every kernel, step by step, bit for bit against the model.
TEST(fft2_mmx, kernels_match_model_bit_for_bit) { check_sequences_against_model(by_mmx); }

// The SSE2 forms give the MMX kernels' values: the model's.
TEST(fft2_sse2, kernels_match_model_bit_for_bit) { check_sequences_against_model(by_sse2); }

// The SSE2 two-channel first pass takes its groups in an order of its own,
// four to a register with AVX2: whatever the permutation table holds, every
// group comes from the points the table names, as in the model.
TEST(fft2_sse2, twin_first_pass_follows_any_permutation)
{
  const int saved = avx2_present;
  for (int avx2 = 0; avx2 <= (__builtin_cpu_supports("avx2") ? 1 : 0); avx2++)
    for (int n : {4, 5, 8, 11})
      for (int window = 0; window < 2; window++) {
        avx2_present = avx2;
        fft2_fixture f(n, 2, window ? 2 : 0);
        fill_ring(f, 31u * n + window, 32767, false);
        std::vector<int32_t> order(f.N);
        for (int i = 0; i < f.N; i++) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(n));
        for (int i = 0; i < f.N; i++) {
          f.perm[i] = 16 * order[i];
          f.win[i] = int16_t(1000 + 37 * i % 30000);
        }
        std::vector<int16_t> want(size_t(f.N) * 4);
        fft2_mmx_state m = f.s;
        m.slot = want.data();
        fft2_model_first(&m, 2, window);
        std::memset(f.slot, 0, sizeof(int16_t) * f.N * 4);
        (window ? fft2_sse2_twin_first_window : fft2_sse2_twin_first)(&f.s);
        f.b.check(1);
        EXPECT_EQ(std::memcmp(f.slot, want.data(), want.size() * sizeof(int16_t)), 0)
            << "n=" << n << " window=" << window << " avx2=" << avx2;
      }
  avx2_present = saved;
}

// With a plain bit reversal the AVX2 two-channel first pass forms the
// table's entries itself: the model's result from the table, with the
// table itself spoiled so that a read of it would show.
TEST(fft2_sse2, avx2_twin_first_pass_forms_a_plain_bit_reversal_itself)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  const int saved = avx2_present;
  avx2_present = 1;
  for (int n : {4, 5, 6, 7, 10, 13})
    for (int window = 0; window < 2; window++) {
      fft2_fixture f(n, 2, window ? 2 : 0);
      fill_ring(f, 17u * n + window, 32767, false);
      std::vector<int16_t> want(size_t(f.N) * 4);
      fft2_mmx_state m = f.s;
      m.slot = want.data();
      fft2_model_first(&m, 2, window);
      for (int i = 0; i < f.N; i++) f.perm[i] = 16 * ((i * 7 + 3) % f.N);
      f.s.permute_plain = true;
      std::memset(f.slot, 0, sizeof(int16_t) * f.N * 4);
      (window ? fft2_sse2_twin_first_window : fft2_sse2_twin_first)(&f.s);
      f.b.check(1);
      EXPECT_EQ(std::memcmp(f.slot, want.data(), want.size() * sizeof(int16_t)), 0)
          << "n=" << n << " window=" << window;
    }
  avx2_present = saved;
}

// Their radix-4 passes on AVX2 registers too, on a processor with AVX2.
TEST(fft2_sse2, avx2_passes_match_model_bit_for_bit)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  int saved = avx2_present;
  avx2_present = 1;
  check_sequences_against_model(by_sse2);
  check_single_kernels(sse2_kernels);
  avx2_present = saved;
}

namespace {

// Each single kernel, checked right after it runs: its result against the
// model's and the x87 state it leaves.
void check_single_kernels(const kernel (&set)[2][6])
{
  // first passes, middle passes and the final pass; the final pass at odd
  // (radix 2) and even (radix 4) size
  const int channels[14] = {1, 1, 2, 2, 1, 1, 1, 2, 2, 2, 1, 2, 1, 2};
  const int position[14] = {0, 1, 0, 1, 2, 3, 4, 2, 3, 4, 5, 5, 5, 5};
  for (int i = 0; i < 14; i++) {
    int n = i >= 12 ? 8 : 9;
    fft2_fixture f(n, channels[i], 2);
    fill_ring(f, 7u + i, 32767, false);
    for (int j = 0; j < f.N * 2 * channels[i]; j++) f.slot[j] = f.ring[j];
    std::vector<int16_t> model_slot(f.slot, f.slot + size_t(f.N) * 2 * channels[i]);
    fft2_mmx_state m = f.s;
    m.slot = model_slot.data();
    if (i < 4)
      fft2_model_first(&m, channels[i], i & 1);
    else if (i < 10)
      fft2_model_pass(&m, channels[i], (i - 4) % 3);
    else
      fft2_model_last(&m, channels[i]);
    set[channels[i] - 1][position[i]](&f.s);
    EXPECT_TRUE(long_double_works()) << "kernel " << i;
    f.b.check(i);
    EXPECT_EQ(std::memcmp(f.slot, model_slot.data(), model_slot.size() * sizeof(int16_t)), 0)
        << "kernel " << i;
    EXPECT_EQ(f.s.fft2_quarter_span, m.fft2_quarter_span) << i;
    EXPECT_EQ(f.s.fft2_group_span, m.fft2_group_span) << i;
    EXPECT_EQ(f.s.fft2_twiddle_stride, m.fft2_twiddle_stride) << i;
  }
}

}  // namespace

TEST(fft2_mmx, every_kernel_leaves_floating_point_usable) { check_single_kernels(mmx_kernels); }

TEST(fft2_sse2, every_kernel_matches_the_model) { check_single_kernels(sse2_kernels); }

// The whole 16-bit transform against the float one: bin k = -Y[k] / 2^g
// of the (windowed) sum of weak and strong parts, within the rounding of
// the halved stages.
TEST(fft2_mmx, whole_transform_matches_float_within_quantisation)
{
  for (int channels = 1; channels <= 2; channels++)
    for (int n : {5, 6, 9, 10, 12}) {
      for (int g : {n / 2, n - 2}) {
        for (int window = 0; window < 2; window++) {
          fft2_fixture f(n, channels, window ? 2 : 0);
          // amplitude for bins of about 4000 at the end: no stage saturates
          // and no stage before the halving ones saturates either
          int a = n - 1 - g;
          double limit = std::min(8000.0 * std::ldexp(1.0, g) / (3.0 * std::sqrt(2.0 * f.N)),
                                  2500.0 / std::sqrt(std::ldexp(1.0, a + 1)));
          if (channels == 2 && window) limit /= 2;  // its window product gains 2
          int amplitude = std::min(3000, int(limit));
          fill_ring(f, 55u + n, std::max(amplitude, 1), false);
          fft2_mmx_state keep = f.s;
          run_fft2(f, window, g, by_mmx);
          f.b.check(1);
          f.s = keep;
          for (int ch = 0; ch < channels; ch++) {
            std::vector<cd> x(f.N);
            for (int m = 0; m < f.N; m++) {
              const int16_t* p = f.ring + ((keep.timf2_read_pos + m * 4 * channels) & keep.timf2_mask);
              double re = p[2 * ch] + p[2 * channels + 2 * ch];
              double im = p[2 * ch + 1] + p[2 * channels + 2 * ch + 1];
              double w = 1;
              if (window) {
                // the window value of point m, as the kernels use it
                int pos = 0;
                for (int i = 0; i < f.N; i++)
                  if (f.perm[i] / (8 * channels) == m) pos = i;
                w = f.win[pos] / (channels == 1 ? 32768.0 : 16384.0);
              }
              x[m] = cd(re * w, im * w);
            }
            std::vector<cd> Y = reference_dft(x, +1);
            double scale = std::ldexp(1.0, -g);
            double err = 0, peak = 0;
            for (int k = 0; k < f.N; k++) {
              cd got(f.slot[k * 2 * channels + 2 * ch], f.slot[k * 2 * channels + 2 * ch + 1]);
              err = std::max(err, std::abs(got + Y[k] * scale));
              peak = std::max(peak, std::abs(Y[k] * scale));
            }
            ASSERT_LT(peak, 30000.0) << "test input saturates";
            // every shift and window product rounds toward minus infinity:
            // a few LSB per stage, plus that bias of half an LSB per input
            // value summed into the low bins (N / 2^g), plus the Q15
            // twiddles' rounding
            EXPECT_LE(err, 2.0 * n + std::ldexp(double(f.N), -g) + 0.01 * peak)
                << "channels=" << channels << " n=" << n << " g=" << g << " peak=" << peak;
          }
        }
      }
    }
}

TEST(fft2_mmx, constant_input_gives_bin_zero)
{
  // c per point (weak + strong), no window, one channel: bin 0 = -N c / 2^g.
  int n = 8;
  fft2_fixture f(n, 1, 0);
  for (int i = 0; i < f.ring_elems; i += 4) {
    f.ring[i] = 700;
    f.ring[i + 1] = 0;
    f.ring[i + 2] = 300;
    f.ring[i + 3] = 0;
  }
  int g = 4;
  run_fft2(f, false, g, by_mmx);
  EXPECT_NEAR(f.slot[0], -f.N * 1000 / 16, n);
  for (int k = 1; k < f.N; k++) {
    EXPECT_LE(std::abs(f.slot[2 * k]), n) << k;
    EXPECT_LE(std::abs(f.slot[2 * k + 1]), n) << k;
  }
}

// The first pass conjugates each input before its saturating sums, as the
// float first pass runs on the conjugated input: -32768 becomes 32767
// first, so a sum with +5 gives 32762, not the 32763 of conjugating the
// saturated sum afterwards.
TEST(fft2_mmx, first_pass_conjugates_before_it_adds)
{
  for (int channels = 1; channels <= 2; channels++) {
    SCOPED_TRACE(channels);
    int n = 4;
    fft2_fixture f(n, channels, 0);
    f.reset(0);
    std::memset(f.ring, 0, sizeof(int16_t) * size_t(f.ring_elems));
    // Points 0 and N/2 are the first two inputs of the first group.
    int P = 4 * channels;
    f.ring[1] = -32768;             // point 0, weak im
    f.ring[P * (f.N / 2) + 1] = 5;  // point N/2, weak im
    for (bool mmx : {true, false}) {
      std::memset(f.slot, 0, sizeof(int16_t) * size_t(f.N) * 2 * channels);
      f.reset(0);
      if (mmx)
        (channels == 2 ? fft2_mmx_twin_first : fft2_mmx_first)(&f.s);
      else
        fft2_model_first(&f.s, channels, 0);
      EXPECT_EQ(f.slot[1], 32762) << "mmx " << mmx;                     // y0 = b0 + b1 + b2 + b3
      EXPECT_EQ(f.slot[2 * channels * 2 + 1], 32762) << "mmx " << mmx;  // y2 = (b0 + b1) - (b2 + b3)
    }
  }
}

// The wideband stages on synthetic input: a tone lands in its bin with the
// sign and mirror conventions of every first-FFT version, the backward FFT
// gives the input back split into weak and strong parts, and the waterfall
// levels never turn a zero or NaN power into an undefined conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/fonts/fonts.h"
#include "frame/memory.h"
#include "frame/mouse.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "platform/cpu_features.h"
#include "rx_settings.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/first_backward_fft.h"
#include "rxchain/first_fft.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/second_fft.h"
#include "tests/scratch_dir.h"

namespace {

using cd = std::complex<double>;

struct stage_fixture : ::testing::Test {
  wide_graph_record saved_wg{};
  scratch_dir scratch;  // the wide graph saves its file
  void SetUp() override
  {
    scratch.enter("tvk_stages");
    saved_wg = wg;
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(800, 600));
    genparm.first_fft_window = 0;
    genparm.first_fft_storage_time = 2;
    genparm.second_fft_storage_time = 2;
    genparm.first_fft_amplitude = 1000;
    text_grid.advance = 8;
    ui.newcomer_mode = 1;
  }
  void TearDown() override
  {
    free_receive_buffers();
    wg = saved_wg;
    passband_direction = 1;
    error_number = 0;
    ui.newcomer_mode = 0;
    waterfall_memory = free_if_allocated(waterfall_memory);
    clear_screen_objects();
    scratch.leave();
  }
  // Sizes and allocates; the wide graph sets the used range.
  void start_run()
  {
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_EQ(mode_end_code.load(), 0);
    ASSERT_NE(receive_block_handle, nullptr);
    clear_screen_objects();
    init_wide_graph();
    ASSERT_EQ(error_number.load(), 0);
    show_every_bin();
  }
  // Sample e of timf1 (16-bit).
  static void put(int e, double v) { timf1_int16[e & ((timf1_mask + 1) / 2 - 1)] = int16_t(std::lround(v)); }
  const float* slot0() const { return fft1; }
  // The transform of the block at timf1_read_pos with a processor feature
  // flag off and on: the same bits.
  static void expect_same_transform_with_flag(int* flag, int rf)
  {
    int saved = *flag;
    std::vector<float> got[2];
    for (int v = 0; v < 2; v++) {
      *flag = v;
      int read = timf1_read_pos.load();
      fft1_write_pos = 0;
      fft1_transform_block();
      timf1_read_pos = read;
      got[v].assign(fft1, fft1 + 2 * rf * size_t(fft1_size));
    }
    *flag = saved;
    EXPECT_EQ(std::memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(float)), 0);
  }
};

// ---- first FFT: tone position, sign and mirror --------------------------
struct tone_case {
  const char* name;
  int iq, rf, version, direction;
};

void PrintTo(const tone_case& c, std::ostream* os) { *os << c.name; }

const tone_case tone_cases[] = {
    {"iq_1ch_radix2_c", 1, 1, 0, 1},         {"iq_1ch_radix2_asm", 1, 1, 1, 1},
    {"iq_1ch_radix4_mirrored", 1, 1, 2, -1}, {"iq_1ch_radix2_mirrored", 1, 1, 0, -1},
    {"iq_1ch_radix4", 1, 1, 2, 1},
    {"iq_2ch_radix2_c", 1, 2, 0, 1},         {"iq_2ch_twin_radix2_mirrored", 1, 2, 2, -1},
    {"iq_2ch_radix4", 1, 2, 3, 1},           {"iq_2ch_twin_radix4_mirrored", 1, 2, 4, -1},
    {"iq_2ch_twin_radix4_sse", 1, 2, 5, 1},  {"real_1ch", 0, 1, 0, 1},
    {"real_1ch_mirrored", 0, 1, 0, -1},      {"real_2ch", 0, 2, 0, 1},
    {"real_2ch_mirrored", 0, 2, 0, -1},
};

struct FirstFftTone : stage_fixture, ::testing::WithParamInterface<tone_case> {};

TEST_P(FirstFftTone, LandsInItsBinWithTheConjugateOrTheRealParts)
{
  const tone_case& c = GetParam();
  set_rx_input(48000, c.rf, c.iq);
  if (c.iq && c.rf == 2) ui.rx_input_mode |= 2;  // the versions of two-channel I/Q
  genparm.first_forward_fft_version = c.version;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  ASSERT_GE(fft1_version_no, 0);
  start_run();
  passband_direction = c.direction;
  int N = fft1_size;
  const double A = 800;
  const int k[2] = {5, -9};    // I/Q: bins from zero frequency
  const int j[2] = {37, 101};  // real: frequency index
  const double phase[2] = {0.6, -1.1};
  int R = c.rf;
  if (c.iq) {
    for (int n = 0; n < N; n++)
      for (int ch = 0; ch < R; ch++) {
        double a = 2 * M_PI * k[ch] * n / N + phase[ch];
        put(2 * R * n + 2 * ch, A * std::cos(a));
        put(2 * R * n + 2 * ch + 1, A * std::sin(a));
      }
  } else {
    for (int n = 0; n < 2 * N; n++)
      for (int ch = 0; ch < R; ch++) put(R * n + ch, A * std::cos(M_PI * j[ch] * n / N + phase[ch]));
  }
  fft1_transform_block();
  const float* x = slot0();
  const double full = N * A;
  for (int ch = 0; ch < R; ch++) {
    int bin;
    double re, im;
    double cs = full * std::cos(phase[ch]), sn = full * std::sin(phase[ch]);
    if (c.iq) {
      // conj(X) at N/2 + k; mirrored to N/2 - k with re and im exchanged.
      bin = N / 2 + k[ch];
      re = cs;
      im = -sn;
      if (c.direction < 0) {
        bin = N / 2 - k[ch];
        std::swap(re, im);
      }
    } else if (c.direction > 0) {
      bin = j[ch];
      re = sn;
      im = cs;
    } else {
      bin = N - j[ch];
      re = cs;
      im = sn;
    }
    double tol = 2e-4 * full;
    for (int b = 0; b < N; b++) {
      double r = x[2 * R * b + 2 * ch], i = x[2 * R * b + 2 * ch + 1];
      if (b == bin) {
        EXPECT_NEAR(r, re, tol) << "channel " << ch << " bin " << b;
        EXPECT_NEAR(i, im, tol) << "channel " << ch << " bin " << b;
      } else if (c.iq || (b != 0 && b != N - 1)) {
        ASSERT_NEAR(std::hypot(r, i), 0, tol) << "channel " << ch << " bin " << b;
      }
    }
  }
  EXPECT_EQ(timf1_read_pos.load(), timf1_blockbytes & timf1_mask);
  EXPECT_EQ(fft1_write_pos.load(), fft1_step & fft1_mask);
  EXPECT_EQ(fft1_ready_pos.load(), 0);  // published only by the corrections
}

INSTANTIATE_TEST_SUITE_P(Versions, FirstFftTone, ::testing::ValuesIn(tone_cases));

using FirstFftStage = stage_fixture;

// The radix-2 versions transform two channels as two single channels,
// bit for bit, windowed or not: the two-channel path only joins their
// last passes.
TEST_F(FirstFftStage, TwoChannelsTransformAsTwoSingleChannelsBitForBit)
{
  for (int version : {0, 1})
    for (int window : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " window " << window);
      genparm.first_fft_window = window;
      genparm.first_forward_fft_version = version;
      auto input = [](int n, int ch, int e) {
        double a = 0.013 * n * (ch + 1) + 0.4 * e;
        return 700 * std::cos(a) + 150 * std::sin(0.37 * n + ch);
      };
      set_rx_input(48000, 2, 1);
      ui.rx_input_mode |= 2;
      start_run();
      int N = fft1_size;
      for (int n = 0; n < N; n++)
        for (int ch = 0; ch < 2; ch++)
          for (int e = 0; e < 2; e++) put(4 * n + 2 * ch + e, input(n, ch, e));
      fft1_transform_block();
      std::vector<float> two(fft1, fft1 + 4 * size_t(N));
      free_receive_buffers();
      for (int ch = 0; ch < 2; ch++) {
        set_rx_input(48000, 1, 1);
        start_run();
        ASSERT_EQ(fft1_size, N);
        for (int n = 0; n < N; n++)
          for (int e = 0; e < 2; e++) put(2 * n + e, input(n, ch, e));
        fft1_transform_block();
        for (int b = 0; b < N; b++)
          for (int e = 0; e < 2; e++)
            ASSERT_EQ(std::memcmp(&fft1[2 * b + e], &two[4 * b + 2 * ch + e], sizeof(float)), 0)
                << "channel " << ch << " bin " << b;
        free_receive_buffers();
      }
    }
}

// Parseval: every bin of the transform of broadband I/Q input holds its
// share, so that the transform's energy is N times the input's, for the
// one- and two-channel versions (each channel apart). The same input
// wrapping around the ring's end gives the same transform bit for bit.
TEST_F(FirstFftStage, BroadbandInputKeepsItsEnergyInEveryVersion)
{
  struct version_case {
    int rf, version;
  };
  const version_case cases[] = {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}};
  for (const version_case& c : cases)
    for (int window : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "channels " << c.rf << " version " << c.version << " window " << window);
      genparm.first_forward_fft_version = c.version;
      genparm.first_fft_window = window;
      set_rx_input(48000, c.rf, 1);
      if (c.rf == 2) ui.rx_input_mode |= 2;
      start_run();
      int N = fft1_size;
      int elements = (timf1_mask + 1) / 2;
      std::vector<float> got[2];
      for (int wraps = 0; wraps < 2; wraps++) {
        // The block in the middle of the ring, or from a third of a
        // transform before its end.
        int first = wraps ? elements - 2 * c.rf * (N / 3) : elements / 2;
        timf1_read_pos = ((first + 2 * c.rf * interleave_points) * 2) & timf1_mask;
        fft1_write_pos = 0;
        unsigned seed = 77u;
        double energy[2] = {0, 0};
        for (int n = 0; n < N; n++)
          for (int e = 0; e < 2 * c.rf; e++) {
            seed = seed * 1664525u + 1013904223u;
            int v = int(seed >> 18) - 8192;
            put(first + 2 * c.rf * n + e, v);
            energy[e / 2] += double(v) * v;
          }
        fft1_transform_block();
        got[wraps].assign(fft1, fft1 + 2 * c.rf * size_t(N));
        if (window) continue;
        for (int ch = 0; ch < c.rf; ch++) {
          double sum = 0;
          for (int b = 0; b < N; b++) {
            double r = fft1[2 * c.rf * b + 2 * ch], i = fft1[2 * c.rf * b + 2 * ch + 1];
            sum += r * r + i * i;
          }
          EXPECT_NEAR(sum / (N * energy[ch]), 1.0, 1e-4) << "channel " << ch << " wraps " << wraps;
        }
      }
      EXPECT_EQ(std::memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(float)), 0);
      free_receive_buffers();
    }
}

// The radix-4 version's first pass on SSE registers gives the plain one
// bit for bit, windowed or not, for one channel and for each channel of
// two, with the transform wrapping around the ring's end, also from a
// start one sample off the points' grid, which splits a point there.
TEST_F(FirstFftStage, RadixFourFirstPassInSse2MatchesThePlainOneBitForBit)
{
  int saved_sse2 = sse2_present;
  for (int rf : {1, 2})
    for (int window : {0, 2})
      for (int off : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "channels " << rf << " window " << window << " off " << off);
        genparm.first_fft_window = window;
        genparm.first_forward_fft_version = rf == 1 ? 2 : 3;
        set_rx_input(48000, rf, 1);
        if (rf == 2) ui.rx_input_mode |= 2;
        start_run();
        int N = fft1_size;
        int elements = (timf1_mask + 1) / 2;
        // The block starts a third of a transform before the ring's end.
        int first = elements - 2 * rf * (N / 3) + off;
        timf1_read_pos = ((first + 2 * rf * interleave_points) * 2) & timf1_mask;
        for (int n = 0; n < N; n++)
          for (int e = 0; e < 2 * rf; e++)
            put(first + 2 * rf * n + e, 30000 * std::sin(0.011 * n * (e + 1) + e) + 700 * std::cos(0.7 * n));
        expect_same_transform_with_flag(&sse2_present, rf);
        free_receive_buffers();
      }
  sse2_present = saved_sse2;
}

// The radix-2 last passes visit the pairs in bit-reversed order: for 8
// points 0 4 2 6 1 5 3 7, and at every size from 1 to 2^16 the same order
// as the reversed-carry increment, each index once.
TEST(BitReversedOrder, VisitsEveryIndexOnceInTheStepwiseOrder)
{
  std::vector<int> eight;
  in_bit_reversed_order(8, [&](int r) { eight.push_back(r); });
  EXPECT_EQ(eight, (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
  for (int count = 1; count <= 1 << 16; count *= 2) {
    SCOPED_TRACE(testing::Message() << "count " << count);
    std::vector<int> fast, stepwise;
    in_bit_reversed_order(count, [&](int r) { fast.push_back(r); });
    in_bit_reversed_order_stepwise(count, [&](int r) { stepwise.push_back(r); });
    ASSERT_EQ(fast, stepwise);
    std::vector<int> sorted = fast;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < count; i++) ASSERT_EQ(sorted[size_t(i)], i);
  }
}

// The radix-2 versions' first pass on AVX2 registers gives the plain one
// bit for bit: one channel and each channel of two, windowed or not, the
// transform in the middle of the ring and one that wraps round its end
// (the plain pass there), on full-scale samples of both signs.
TEST_F(FirstFftStage, RadixTwoFirstPassOnAvx2MatchesThePlainOneBitForBit)
{
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  for (int rf : {1, 2})
    for (int version : {0, 1})
      for (int window : {0, 2})
        for (int wraps : {0, 1}) {
          SCOPED_TRACE(testing::Message() << "channels " << rf << " version " << version << " window " << window
                                          << " wraps " << wraps);
          genparm.first_fft_window = window;
          genparm.first_forward_fft_version = version;
          set_rx_input(48000, rf, 1);
          if (rf == 2) ui.rx_input_mode |= 2;
          start_run();
          int N = fft1_size;
          int elements = (timf1_mask + 1) / 2;
          int first = wraps ? elements - 2 * rf * (N / 3) : elements / 2;
          timf1_read_pos = ((first + 2 * rf * interleave_points) * 2) & timf1_mask;
          unsigned seed = 5u + unsigned(rf);
          for (int n = 0; n < N; n++)
            for (int e = 0; e < 2 * rf; e++) {
              seed = seed * 1664525u + 1013904223u;
              // every 16-bit value, the extremes included
              int v = n % 97 == 0 ? (e & 1 ? 32767 : -32768) : int(seed >> 16) - 32768;
              put(first + 2 * rf * n + e, v);
            }
          expect_same_transform_with_flag(&avx2_present, rf);
          free_receive_buffers();
        }
}

// The correction and power rows in one pass on SIMD registers give the
// plain passes' transform, sum row and power row bit for bit, for one
// channel and two, with the power row kept and without it (the second
// FFT's case: the sum row alone), the first transform of a sum and a
// later one, and every count of bins left over after the last whole
// register step.
TEST_F(FirstFftStage, CorrectionAndPowerOnSimdRegistersMatchThePlainPasses)
{
  int saved_sse2 = sse2_present, saved_avx2 = avx2_present, saved_afc = genparm.enable_afc_spur_decode;
  for (int rf : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "channels " << rf);
    set_rx_input(48000, rf, 1);
    if (rf == 2) ui.rx_input_mode |= 2;
    genparm.enable_afc_spur_decode = 1;  // the power rows are kept
    start_run();
    ASSERT_NE(fft1_power, nullptr);
    int N = fft1_size, F = 2 * rf, P = rf == 2 ? 4 : 1;
    unsigned seed = 21u;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return float(int(seed >> 8) - (1 << 23)) / 333.0f;
    };
    float* x = fft1 + fft1_newest_no.load() * fft1_step;
    for (int i = 0; i < F * N; i++) {
      x[i] = next();
      fft1_filtercorr[i] = next() * 1e-4f;
    }
    std::vector<float> slot(x, x + F * N), sumsq(fft1_sumsq, fft1_sumsq + N);
    int newest = fft1_newest_no.load(), pos = fft1_sumsq_pos.load();
    float* power = fft1_power + int64_t(newest) * N * P;
    int first = fft1_first_bin.load(), last = fft1_last_bin.load(), power_kept = fft1_power_on;
    // The plain passes, SSE2 (two channels: one bin per register) and,
    // where the processor has it, AVX2 (four bins per step).
    int forms = __builtin_cpu_supports("avx2") ? 3 : 2;
    for (int shorter : {0, 1, 2, 3})
      for (int count : {0, 1})
        for (int power_on : {1, 0}) {
          fft1_last_bin = last - shorter;
          fft1_power_on = power_on;
          std::vector<float> out[3], row[3], pow[3];
          for (int v = 0; v < forms; v++) {
            std::copy(slot.begin(), slot.end(), x);
            std::copy(sumsq.begin(), sumsq.end(), fft1_sumsq + pos);
            std::fill(power, power + P * N, -1.0f);
            fft1_newest_no = newest;
            fft1_sumsq_pos = pos;
            fft1_sumsq_count = count;
            sse2_present = v >= 1;
            avx2_present = v == 2;
            fft1_correct_and_power();
            out[v].assign(x, x + F * N);
            row[v].assign(fft1_sumsq + pos, fft1_sumsq + pos + N);
            pow[v].assign(power, power + P * N);
          }
          sse2_present = saved_sse2;
          avx2_present = saved_avx2;
          fft1_last_bin = last;
          fft1_power_on = power_kept;
          for (int v = 1; v < forms; v++) {
            SCOPED_TRACE(testing::Message() << "form " << v << " count " << count << " power row " << power_on
                                            << " bins " << first << ".." << last - shorter);
            EXPECT_EQ(std::memcmp(out[0].data(), out[v].data(), out[0].size() * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(row[0].data(), row[v].data(), row[0].size() * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(pow[0].data(), pow[v].data(), pow[0].size() * sizeof(float)), 0);
          }
        }
    fft1_sumsq_count = 0;
    genparm.enable_afc_spur_decode = saved_afc;
    free_receive_buffers();
  }
}

// Constant I/Q input with no window: everything in bin N/2 as (N a, -N b);
// the I/Q correction then removes an image that was put there on purpose.
TEST_F(FirstFftStage, ImageCorrectionTakesTheMirrorBinsConjugate)
{
  set_rx_input(48000, 1, 1);
  start_run();
  int N = fft1_size;
  const double A = 500;
  const int k = 11;
  // Tone at +k with an image of 10 % at -k.
  for (int n = 0; n < N; n++) {
    cd s = A * std::exp(cd(0, 2 * M_PI * k * n / N)) + 0.1 * A * std::exp(cd(0, -2 * M_PI * k * n / N));
    put(2 * n, s.real());
    put(2 * n + 1, s.imag());
  }
  // With C(i) = 0.1 wherever, new A = A - 0.1 conj(B): the image bin
  // N/2 - k loses exactly its 0.1 share of the tone's conjugate.
  for (int b = 0; b < N; b++) {
    fft1_iqcorr[2 * b] = 0.1f;
    fft1_iqcorr[2 * b + 1] = 0;
  }
  correction_flags = 2;
  fft1_transform_block();
  const float* x = slot0();
  double full = N * A;
  // Image bin: 0.1 N A - 0.1 (N A) = 0; tone bin: N A - 0.1 (0.1 N A).
  EXPECT_NEAR(x[2 * (N / 2 - k)], 0, 1e-3 * full);
  EXPECT_NEAR(x[2 * (N / 2 + k)], full * 0.99, 1e-3 * full);
  EXPECT_NEAR(x[2 * (N / 2 + k) + 1], 0, 1e-3 * full);
  correction_flags = 0;
}

// ---- corrections and power rows ---------------------------------------------
TEST_F(FirstFftStage, FlatCorrectionScalesByTheGainAndPowerRowsPublish)
{
  set_rx_input(48000, 2, 1);
  start_run();
  int N = fft1_size;
  for (int n = 0; n < N; n++) {
    double a = 2 * M_PI * 3 * n / N;
    put(4 * n, 300 * std::cos(a));
    put(4 * n + 1, 300 * std::sin(a));
    put(4 * n + 2, 100 * std::cos(a));
    put(4 * n + 3, 100 * std::sin(a));
  }
  fft1_transform_block();
  int b = N / 2 + 3;
  float before = fft1[4 * b];
  fft1_correct_and_power();
  float g = fft1_gain_factor;
  EXPECT_NEAR(fft1[4 * b], before * g, 1e-4 * std::fabs(before * g));
  double p = double(fft1[4 * b]) * fft1[4 * b] + double(fft1[4 * b + 1]) * fft1[4 * b + 1] +
             double(fft1[4 * b + 2]) * fft1[4 * b + 2] + double(fft1[4 * b + 3]) * fft1[4 * b + 3];
  EXPECT_NEAR(fft1_sumsq[b], p, 1e-4 * p);
  EXPECT_EQ(fft1_newest_no.load(), 1);
  EXPECT_EQ(fft1_ready_pos.load(), fft1_step);
  EXPECT_EQ(fft1_sumsq_pos.load(), N & fft1_sumsq_mask);
}

// Zero and NaN powers, and the two-channel combination of silent bins.
TEST_F(FirstFftStage, WaterfallLevelsOfZeroAndNanPowersAreTheLowestLevel)
{
  struct level_case {
    float power;
    short point;
  };
  const level_case cases[] = {
      {0.0f, -32767}, {-1.0f, -32767}, {NAN, -32767},     {1e-40f, -32767},
      {1.0f, 0},      {10.0f, 1000},   {INFINITY, 32767}, {1e38f, 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(waterfall_point(waterfall_level(c.power)), c.point) << c.power;
  EXPECT_EQ(waterfall_point(NAN), -32767);
  EXPECT_EQ(combined_power(0, 0, 0, 0), 0.0f);
  EXPECT_EQ(combined_power(-1, 0.5f, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(combined_power(4, 0, 0, 0), 4.0f - 0.0f);
  // A fully polarized signal: |C|^2 = P1 P2.
  EXPECT_FLOAT_EQ(combined_power(1, 4, 0, 2), 5.0f);
}

// A waterfall line from silent input: every point -32767, none -32768.
TEST_F(FirstFftStage, WaterfallLineOfSilenceIsTheLowestLevelEverywhere)
{
  set_rx_input(48000, 1, 1);
  start_run();
  for (int b = 0; b < fft1_size; b++) waterfall_power_sums[b] = 0;
  fft1_transform_block();
  fft1_correct_and_power();
  make_wide_waterfall_line();
  auto* line = static_cast<int16_t*>(waterfall_memory);
  int width = wide_pixels.load();
  ASSERT_GT(width, 0);
  for (int i = 0; i < width; i++) ASSERT_EQ(line[i], -32767) << i;
  EXPECT_EQ(waterfall_line_pos.load(), waterfall_size - width);
}

// The interpolating zoom: pixel P j holds the level of bin F + j, the
// ramps between them, and a line that runs out of bins repeats the last
// level without writing past its width.
TEST_F(FirstFftStage, InterpolatingZoomRampsBetweenBinsAndStopsAtTheLine)
{
  set_rx_input(48000, 1, 1);
  start_run();
  int N = fft1_size;
  const int P = 4;
  wg.xpoints_per_pixel = 0;
  wg.pixels_per_xpoint = P;
  wg.avg1num = 1;
  wg.waterfall_avgnum = 1;
  int width = wide_pixels.load();
  wg_first_bin = N - 5;  // five bins for a line of many more pixels
  for (int b = 0; b < N; b++) {
    wide_spectrum_scale[b] = 1;
    waterfall_power_sums[b] = 0;
  }
  // One row whose bins have levels 0, 1000, 2000, ... (powers 10^k).
  for (int b = 0; b < N; b++) fft1_sumsq[b] = std::pow(10.0f, float(b - (N - 5)));
  waterfall_pos = 0;
  fft1_sumsq_pos = N & fft1_sumsq_mask;
  auto* memory = static_cast<int16_t*>(waterfall_memory);
  int pos = waterfall_line_pos.load();
  // The slot after this line must stay as it was.
  int16_t after = memory[(pos + width) % waterfall_size];
  make_wide_waterfall_line();
  const int16_t* line = memory + pos;
  for (int j = 0; j < 5; j++) EXPECT_NEAR(line[P * j], 1000 * j, 2) << j;
  EXPECT_NEAR(line[1], 250, 2);
  EXPECT_NEAR(line[P + 2], 1500, 2);
  for (int i = P * 4; i < width; i++) ASSERT_NEAR(line[i], 4000, 2) << i;
  EXPECT_EQ(memory[(pos + width) % waterfall_size], after);
  wg.xpoints_per_pixel = 1;
  wg.pixels_per_xpoint = 0;
}

// ---- first backward FFT ----------------------------------------------------------
struct backward_case {
  const char* name;
  int rf, att, weights;  // weights: 0 all weak, 1 mixed
};

void PrintTo(const backward_case& c, std::ostream* os) { *os << c.name; }

const backward_case backward_cases[] = {
    {"one_channel_all_weak", 1, 0, 0},
    {"one_channel_mixed", 1, 2, 1},
    {"two_channels_all_weak", 2, 2, 0},
    {"two_channels_mixed", 2, 0, 1},
};

struct FirstBackwardFft : stage_fixture, ::testing::WithParamInterface<backward_case> {};

// With a unit filter correction and every bin used, weak + strong at
// point t is 2^-A N (-1)^t conj(s(t)); all weak leaves the strong part 0.
TEST_P(FirstBackwardFft, WeakPlusStrongGiveTheInputBack)
{
  const backward_case& c = GetParam();
  set_rx_input(48000, c.rf, 1);
  genparm.enable_second_fft = 1;
  genparm.first_backward_fft_att_n = c.att;
  start_run();
  ASSERT_NE(fft1back_float, 0);
  int N = fft1_size, R = c.rf;
  std::vector<cd> s(size_t(N) * R);
  unsigned seed = 12345;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    return double((int((seed >> 16) & 0x7FFF) - 16384) / 8);
  };
  for (int n = 0; n < N; n++)
    for (int ch = 0; ch < R; ch++) {
      s[size_t(n) * R + ch] = cd(rnd(), rnd());
      put(2 * R * n + 2 * ch, s[size_t(n) * R + ch].real());
      put(2 * R * n + 2 * ch + 1, s[size_t(n) * R + ch].imag());
    }
  for (int b = 0; b < N * R; b++) {
    fft1_filtercorr[2 * b] = 1;
    fft1_filtercorr[2 * b + 1] = 0;
  }
  fft1_transform_block();
  fft1_correct_and_power();
  for (int b = 0; b < N; b++)
    sellim_weight[b] = c.weights == 0 ? 0.0f : (b % 3 == 0 ? -1.0f : b % 3 == 1 ? 0.5f : -0.0f);
  first_backward_fft();
  double d = std::ldexp(1.0, -c.att);
  double largest = 0;
  for (const auto& v : s) largest = std::max(largest, std::abs(v));
  double tol = 2e-5 * N * largest;
  for (int t = 0; t < N; t++) {
    for (int ch = 0; ch < R; ch++) {
      const float* p = timf2 + 4 * R * t;
      cd weak(p[2 * ch], p[2 * ch + 1]), strong(p[2 * R + 2 * ch], p[2 * R + 2 * ch + 1]);
      cd want = d * N * ((t & 1) ? -1.0 : 1.0) * std::conj(s[size_t(t) * R + ch]);
      ASSERT_NEAR(std::abs(weak + strong - want), 0, tol) << "t " << t << " ch " << ch;
      if (c.weights == 0) {
        ASSERT_EQ(strong, cd(0, 0));
      }
    }
  }
  EXPECT_EQ(fft1_read_pos.load(), fft1_step & fft1_mask);
  EXPECT_EQ(timf2_write_pos.load(), timf2_fft1_step & timf2_mask);
  // 0 and -0 are weak, -1 and 0.5 strong.
  int weak_bins = 0;
  for (int b = 0; b < N; b++) weak_bins += c.weights == 0 || b % 3 == 2;
  EXPECT_EQ(timf2_weak_count.load(), weak_bins);
}

INSTANTIATE_TEST_SUITE_P(Splits, FirstBackwardFft, ::testing::ValuesIn(backward_cases));

// The 16-bit conversions: nearest with ties to even, truncation toward
// zero, saturation, and the store's window product.
TEST_F(FirstFftStage, SixteenBitConversionsSaturateAndRoundAsTheStoresDo)
{
  const struct {
    float v;
    int16_t rounded, truncated;
  } cases[] = {{0.5f, 0, 0},
               {1.5f, 2, 1},
               {2.5f, 2, 2},
               {-2.5f, -2, -2},
               {-0.7f, -1, 0},
               {40000.0f, 32767, 32767},
               {-40000.0f, -32768, -32768},
               {NAN, 0, 0},
               {32767.4f, 32767, 32767}};
  for (const auto& c : cases) {
    EXPECT_EQ(round_to_int16(c.v), c.rounded) << c.v;
    EXPECT_EQ(truncate_to_int16(c.v), c.truncated) << c.v;
  }
  EXPECT_EQ(invwin_product16(1000, 16384), 1000);  // 16384 stands for 1
  EXPECT_EQ(invwin_product16(-1000, 16384), -1000);
  EXPECT_EQ(invwin_product16(20000, 32767), 32767);  // saturates
  EXPECT_EQ(invwin_product16(-3, 16384), -3);
}

// The 16-bit precision gives the float result within the rounding of its
// split and passes.
TEST_F(FirstFftStage, SixteenBitBackwardFftFollowsTheFloatOne)
{
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    set_rx_input(48000, 1, 1);
    genparm.enable_second_fft = 1;
    genparm.first_backward_fft_version = version;
    genparm.second_forward_fft_version = 2;  // a 16-bit second FFT
    genparm.first_backward_fft_att_n = 2;
    genparm.first_fft_amplitude = 1;
    start_run();
    ASSERT_EQ(fft1back_float, 0);
    int N = fft1_size;
    const int k = 17;
    for (int n = 0; n < N; n++) {
      double a = 2 * M_PI * k * n / N;
      put(2 * n, 1000 * std::cos(a));
      put(2 * n + 1, 1000 * std::sin(a));
    }
    for (int b = 0; b < N; b++) {
      fft1_filtercorr[2 * b] = 8.0f / N;  // bins of 8000: room for the passes
      fft1_filtercorr[2 * b + 1] = 0;
    }
    fft1_transform_block();
    fft1_correct_and_power();
    first_backward_fft();
    // Bins of 8000 come back as points of 8000, attenuated to 2000.
    for (int t = 0; t < N; t += 7) {
      const int16_t* p = timf2_int16 + 4 * t;
      double sign = (t & 1) ? -1 : 1;
      cd want = 0.25 * 8 * sign * std::conj(1000.0 * std::exp(cd(0, 2 * M_PI * k * t / N)));
      ASSERT_NEAR(p[0] + p[2], want.real(), 4 + 1e-3 * N) << t;
      ASSERT_NEAR(p[1] + p[3], want.imag(), 4 + 1e-3 * N) << t;
    }
    free_receive_buffers();
  }
}

}  // namespace

namespace {

// ---- second FFT ---------------------------------------------------------------------
struct fft2_case {
  const char* name;
  int rf, version, window;
  int simd = 0;  // the 16-bit kernels: 0 MMX, 1 SSE2, 2 SSE2 and AVX2
};

void PrintTo(const fft2_case& c, std::ostream* os) { *os << c.name; }

const fft2_case fft2_cases[] = {
    {"radix2_one_channel", 1, 0, 0},        {"radix4_one_channel", 1, 1, 0},
    {"radix4_one_channel_window", 1, 1, 2}, {"mmx_one_channel", 1, 2, 0},
    {"radix2_two_channels", 2, 0, 0},       {"twin_radix4_two_channels", 2, 1, 0},
    {"mmx_two_channels", 2, 2, 0},          {"radix2_two_channels_window", 2, 0, 2},
    {"mmx_one_channel_sse2", 1, 2, 0, 1},   {"mmx_two_channels_sse2", 2, 2, 0, 1},
    {"mmx_two_channels_avx2", 2, 2, 0, 2},
};

struct SecondFft : stage_fixture, ::testing::WithParamInterface<fft2_case> {};

// A tone e^(j2pi k m/N) written into timf2 (split between weak and strong
// part) comes out at bin N - k of the reverse-sense transform, Y = N a
// e^(j phase) in the float versions and -Y / 2^g in the 16-bit ones.
TEST_P(SecondFft, ToneLandsInTheBinOfTheReverseSenseTransform)
{
  const fft2_case& c = GetParam();
  if (c.simd == 2 && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  struct simd_guard {
    int sse2 = sse2_present, avx2 = avx2_present;
    ~simd_guard()
    {
      sse2_present = sse2;
      avx2_present = avx2;
    }
  } keep_flags;
  sse2_present = c.simd >= 1;
  avx2_present = c.simd == 2;
  set_rx_input(48000, c.rf, 1);
  if (c.rf == 2) ui.rx_input_mode |= 2;
  genparm.enable_second_fft = 1;
  genparm.second_forward_fft_version = c.version;
  genparm.second_fft_window = c.window;
  genparm.second_forward_fft_att_n = 3;
  start_run();
  int N = fft2_size, R = c.rf;
  bool mmx = fft2_mmx != 0;
  ASSERT_EQ(fft1back_float, mmx ? 0 : 1);
  const int k[2] = {21, 300};
  const double A = mmx ? 6.0 : 100.0, phase[2] = {0.3, -2.0};
  for (int m = 0; m < N; m++)
    for (int ch = 0; ch < R; ch++) {
      double a = 2 * M_PI * k[ch] * m / N + phase[ch];
      double re = A * std::cos(a), im = A * std::sin(a);
      // Weak part re, strong part im: the stage adds them.
      int e = 4 * R * m;
      if (mmx) {
        timf2_int16[e + 2 * ch] = int16_t(std::lround(re));
        timf2_int16[e + 2 * R + 2 * ch + 1] = int16_t(std::lround(im));
        timf2_int16[e + 2 * ch + 1] = timf2_int16[e + 2 * R + 2 * ch] = 0;
      } else {
        timf2[e + 2 * ch] = float(re);
        timf2[e + 2 * R + 2 * ch + 1] = float(im);
        timf2[e + 2 * ch + 1] = timf2[e + 2 * R + 2 * ch] = 0;
      }
    }
  wg.waterfall_avgnum = 2;
  int calls = 0;
  fft2_state = 0;
  while (fft2_state.load() != -1 && calls < 1000) {
    fft2_step();
    calls++;
  }
  ASSERT_EQ(fft2_state.load(), -1);
  EXPECT_EQ(fft2_newest_no.load(), 1);
  EXPECT_EQ(fft2_last_no, 0);
  EXPECT_EQ(fft2_valid_count.load(), 1);
  EXPECT_EQ(timf2_read_pos.load(), timf2_step & timf2_mask);
  EXPECT_EQ(waterfall_count, 1);  // no line before the second transform
  for (int ch = 0; ch < R; ch++) {
    // The window's gain at the tone: its mean.
    double gain = 1;
    if (c.window) {
      gain = 0;
      for (int m = 0; m < N; m++) gain += fft2_window[m];
      gain /= N;
    }
    cd want = N * A * gain * std::exp(cd(0, phase[ch]));
    double tol = 1e-4 * N * A;
    if (mmx) {
      want = -want / 8.0;
      tol = 0.03 * std::abs(want);  // the input's own rounding to integers
    }
    for (int b = 0; b < N; b++) {
      cd got = mmx ? cd(fft2_int16[2 * R * b + 2 * ch], fft2_int16[2 * R * b + 2 * ch + 1])
                   : cd(fft2[2 * R * b + 2 * ch], fft2[2 * R * b + 2 * ch + 1]);
      int bin = N - k[ch];
      if (b == bin) {
        ASSERT_NEAR(std::abs(got - want), 0, tol) << "ch " << ch;
      } else if (!c.window || std::abs(b - bin) > 2) {
        ASSERT_NEAR(std::abs(got), 0, tol) << "ch " << ch << " bin " << b;
      }
    }
  }
  // The second transform completes the waterfall average: one more call
  // for the line, which moves the line position back by one line.
  int line_pos = waterfall_line_pos.load();
  fft2_state = 0;
  while (fft2_state.load() != -1) fft2_step();
  EXPECT_EQ(waterfall_count, 0);
  EXPECT_EQ(waterfall_line_pos.load(), (line_pos - wide_pixels.load() + waterfall_size) % waterfall_size);
  // The new line is in the slot it was made for, one line above the next.
  auto* line = static_cast<int16_t*>(waterfall_memory) + line_pos;
  for (int i = 0; i < wide_pixels.load(); i++) ASSERT_NE(line[i], -32768) << i;
  EXPECT_EQ(fft2_valid_count.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Versions, SecondFft, ::testing::ValuesIn(fft2_cases));

// The radix-2 transform reads timf2 (weak + strong, times the window) on
// SSE2 registers where the processor has them: the same bins as the plain
// reading bit for bit, one and two channels, window on and off, on data
// with negative zeros and sums that round.
struct SecondFftRadix2 : stage_fixture {};

TEST_F(SecondFftRadix2, InputInSse2MatchesThePlainOne)
{
  int saved_sse2 = sse2_present;
  const struct {
    int rf, window;
  } cases[] = {{1, 0}, {1, 2}, {2, 0}, {2, 2}};
  for (auto [rf, window] : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << rf << " window " << window);
    set_rx_input(48000, rf, 1);
    if (rf == 2) ui.rx_input_mode |= 2;
    genparm.enable_second_fft = 1;
    genparm.second_forward_fft_version = 0;
    genparm.second_fft_window = window;
    start_run();
    ASSERT_EQ(fft1back_float, 1);
    int N = fft2_size;
    unsigned seed = 7u;
    for (int i = 0; i < 4 * rf * N; i++) {
      seed = seed * 1664525u + 1013904223u;
      timf2[i] = i % 9 == 0 ? -0.0f : float(int(seed >> 8) - (1 << 23)) * 1.37e-3f;
    }
    std::vector<float> got[2];
    for (int sse2 : {0, 1}) {
      sse2_present = sse2;
      timf2_read_pos = 0;
      fft2_newest_no = 0;
      waterfall_count = 0;
      fft2_state = 0;
      while (fft2_state.load() != -1) fft2_step();
      got[sse2].assign(fft2, fft2 + 2 * rf * size_t(N));
    }
    sse2_present = saved_sse2;
    EXPECT_EQ(std::memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(float)), 0);
    free_receive_buffers();
  }
}

}  // namespace

namespace {

// ---- overlap of successive transforms --------------------------------------------
struct overlap_case {
  const char* name;
  int power;
};

void PrintTo(const overlap_case& c, std::ostream* os) { *os << c.name; }

const overlap_case overlap_cases[] = {{"sin2_half_overlap", 2}, {"sin3", 3}, {"sin4", 4}, {"sin1", 1}};

struct BackwardOverlap : stage_fixture, ::testing::WithParamInterface<overlap_case> {};

// A tone through successive overlapping transforms comes out of timf2 as
// one continuous signal: the window is undone (or added out for sin^2),
// the sign alternates across block boundaries, and each transform
// advances timf2 by the new points only.
TEST_P(BackwardOverlap, SuccessiveBlocksJoinIntoTheInput)
{
  const overlap_case& c = GetParam();
  set_rx_input(48000, 1, 1);
  genparm.enable_second_fft = 1;
  genparm.first_fft_window = c.power;
  genparm.first_backward_fft_att_n = 0;
  start_run();
  int N = fft1_size, K = interleave_points, M = N - K;
  ASSERT_EQ(K % 2, 0);
  ASSERT_EQ(fft1_new_points, M);
  ASSERT_EQ(timf2_fft1_step, 4 * M);
  if (c.power == 2) {
    ASSERT_EQ(K, N / 2);
  }
  int elements = (timf1_mask + 1) / 2;
  const double A = 1000;
  const int k = 13;
  auto tone = [&](int n) { return A * std::exp(cd(0, 2 * M_PI * k * n / N)); };
  for (int n = 0; n < elements / 2; n++) {
    put(2 * n, tone(n).real());
    put(2 * n + 1, tone(n).imag());
  }
  // The input as stored, rounded to integers.
  auto s = [&](int n) { return cd(timf1_int16[2 * n], timf1_int16[2 * n + 1]); };
  for (int b = 0; b < N; b++) {
    fft1_filtercorr[2 * b] = 1;
    fft1_filtercorr[2 * b + 1] = 0;
  }
  // The first transform starts at input point 0.
  timf1_read_pos = 4 * K;
  const int transforms = 4;
  for (int j = 0; j < transforms; j++) {
    fft1_transform_block();
    fft1_correct_and_power();
    for (int b = 0; b < N; b++) sellim_weight[b] = 0;
    first_backward_fft();
  }
  EXPECT_EQ(timf2_write_pos.load(), (transforms * 4 * M) & timf2_mask);
  // timf2 point q holds input point q + offset.
  int offset = c.power == 2 ? 0 : K / 2;
  int first = c.power == 2 ? M : 0;
  int last = c.power == 2 ? transforms * M - 1 : transforms * M - 1;
  cd scale = 0;
  for (int q = first; q <= last; q++) {
    const float* p = timf2 + 4 * q;
    cd got(p[0] + p[2], p[1] + p[3]);
    cd want = ((q & 1) ? -1.0 : 1.0) * std::conj(s(q + offset));
    if (q == first) scale = got / want;
    ASSERT_NEAR(std::abs(got - scale * want), 0, 2e-4 * std::abs(scale) * A) << "point " << q;
  }
  EXPECT_GT(std::abs(scale), 0.1 * N);
}

INSTANTIATE_TEST_SUITE_P(Windows, BackwardOverlap, ::testing::ValuesIn(overlap_cases));

}  // namespace

namespace {

// The SIMD 16-bit passes against the scalar saturating model, bit for bit,
// for both stream counts, odd and even sizes, every attenuation the
// parameters allow and inputs from small to saturating.
TEST(BackwardFft16, SimdPassesMatchTheScalarModelBitForBit)
{
  int saved_size = fft1_size, saved_n = fft1_n, saved_att = fft1back_att_n;
  float* saved_split = timf2_split;
  int16_t* saved_work = fft1back_work16;
  uint16_t* saved_perm = fft1back_permute;
  int16_t* saved_tw = fft1back_twiddles16;
  int saved_avx2 = avx2_present;
  for (int S : {2, 4})
    for (int n : {5, 6, 7, 8, 11, 12})
      for (int A = 0; A <= n - 4; A++)
        for (int input = 0; input < 3; input++) {
          SCOPED_TRACE(testing::Message() << "S " << S << " n " << n << " A " << A << " input " << input);
          int N = 1 << n, F = 2 * S;
          std::vector<int16_t> split(size_t(F) * N), model(size_t(F) * N), simd(size_t(F) * N);
          std::vector<uint16_t> perm(static_cast<size_t>(N));
          std::vector<int16_t> tw(size_t(2 * N));
          build_bitrev_table16(0, n, N, perm.data());
          // The first pass takes its groups in an order of its own: with
          // any table it still reads the points the table names.
          if (input == 1) std::shuffle(perm.begin(), perm.end(), std::mt19937(unsigned(n)));
          build_twiddles_int16(N, tw.data());
          unsigned seed = 77u * unsigned(n) + unsigned(A) + 1000u * unsigned(input) + unsigned(S);
          const int16_t edge[4] = {-32768, 32767, -32767, 32766};
          for (auto& v : split) {
            seed = seed * 1664525u + 1013904223u;
            int r = int(seed >> 8);
            v = input == 2 ? edge[r & 3]
                           : int16_t((r % (input == 0 ? 2001 : 65536)) - (input == 0 ? 1000 : 32768));
          }
          fft1_size = N;
          fft1_n = n;
          fft1back_att_n = A;
          timf2_split = reinterpret_cast<float*>(split.data());
          fft1back_permute = perm.data();
          fft1back_twiddles16 = tw.data();
          fft1back_work16 = model.data();
          fft1back_passes_int16(S);
          // The SSE2 passes, and the AVX2 ones where the processor has them.
          for (int avx2 = 0; avx2 <= (__builtin_cpu_supports("avx2") ? 1 : 0); avx2++) {
            SCOPED_TRACE(avx2);
            avx2_present = avx2;
            std::fill(simd.begin(), simd.end(), int16_t(0));
            fft1back_work16 = simd.data();
            fft1back_passes_simd(S);
            ASSERT_EQ(model, simd);
          }
        }
  fft1_size = saved_size;
  fft1_n = saved_n;
  fft1back_att_n = saved_att;
  timf2_split = saved_split;
  fft1back_work16 = saved_work;
  fft1back_permute = saved_perm;
  fft1back_twiddles16 = saved_tw;
  avx2_present = saved_avx2;
}

}  // namespace

namespace {

// The SSE2 bin loops of the 16-bit and the float split against the plain
// ones, bit for bit: values at the rounding ties and the clamps, infinities and NaN,
// weights of zero, above zero, below zero and NaN, bins outside the used
// range.
TEST(BackwardFft16, SplitBinsInSse2MatchThePlainLoops)
{
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.5f,     1.5f,     2.5f,      -2.5f,     -0.5f,     -0.7f,     32766.5f, 32767.4f,
                          32767.5f, 40000.0f, -32768.4f, -32768.5f, -32769.0f, -40000.0f, 1e10f,    -1e10f,
                          inf,      -inf,     nan,       -0.0f,     0.0f,      123.25f,   -7.5f,    3e-39f};
  const float weights[] = {0.0f, 1.0f, 0.3f, 2.5f, -1.0f, nan, 1e-3f, 0.0f};
  const int V = int(sizeof values / sizeof values[0]), W = int(sizeof weights / sizeof weights[0]);
  for (int R : {1, 2}) {
    const int N = 64;
    std::vector<float> x(size_t(2 * R * N)), w(N);
    unsigned seed = 5u + unsigned(R);
    for (auto& v : x) {
      seed = seed * 1664525u + 1013904223u;
      v = values[(seed >> 8) % unsigned(V)];
    }
    // Weights of the table (its weak bins in runs of two), or weak bins
    // at random, most of them alone.
    struct span {
      int pattern, first, last;
    };
    for (auto [pattern, first, last] : {span{0, 0, N - 1}, span{0, 5, 40}, span{0, 6, 40}, span{0, 50, 10},
                                        span{1, 0, N - 1}, span{1, 5, 40}, span{1, 6, 40}}) {
      SCOPED_TRACE(testing::Message() << "R " << R << " weights " << pattern << " bins " << first << ".." << last);
      for (int b = 0; b < N; b++) {
        seed = seed * 1664525u + 1013904223u;
        w[b] = pattern == 0 ? weights[(b * 7 + b / W) % W] : (seed >> 30) == 0 ? 0.0f : 0.5f;
      }
      // Filled with a mark: every element must be written.
      std::vector<int16_t> plain(size_t(4 * R * N), 0x5555), sse2(size_t(4 * R * N), 0x5555);
      int weak_plain = split_bins_int16(x.data(), w.data(), N, first, last, R, plain.data());
      int weak_sse2 = split_bins_int16_sse2(x.data(), w.data(), N, first, last, R, sse2.data());
      EXPECT_EQ(weak_plain, weak_sse2);
      EXPECT_EQ(plain, sse2);
      // Two bins per AVX2 register, an odd count leaving one over.
      if (__builtin_cpu_supports("avx2")) {
        std::vector<int16_t> avx2(size_t(4 * R * N), 0x5555);
        EXPECT_EQ(split_bins_int16_avx2(x.data(), w.data(), N, first, last, R, avx2.data()), weak_plain);
        EXPECT_EQ(plain, avx2);
        // Two channels straight into the work area: bin b's point at the
        // place the backward table gives it.
        if (R == 2) {
          std::vector<uint16_t> place(N);
          build_bitrev_table16(0, 6, N, place.data());
          std::vector<int16_t> placed(size_t(8 * N), 0x5555);
          EXPECT_EQ(split_bins_int16_2ch_placed_avx2(x.data(), w.data(), N, first, last, place.data(), placed.data()),
                    weak_plain);
          for (int b = 0; b < N; b++)
            for (int k = 0; k < 8; k++)
              ASSERT_EQ(placed[8 * place[b] + k], plain[8 * b + k]) << "bin " << b << " element " << k;
        }
      }
      // The float split: the same halves unrounded, NaN and -0 kept.
      std::vector<float> fplain(size_t(4 * R * N), 5.5f), fsse2(size_t(4 * R * N), 5.5f);
      weak_plain = split_bins_float(x.data(), w.data(), N, first, last, R, fplain.data());
      weak_sse2 = split_bins_float_sse2(x.data(), w.data(), N, first, last, R, fsse2.data());
      EXPECT_EQ(weak_plain, weak_sse2);
      EXPECT_EQ(std::memcmp(fplain.data(), fsse2.data(), fplain.size() * sizeof(float)), 0);
    }
  }
}

// The float passes' first pass on SSE2 registers against the plain one,
// bit for bit: one and two channels, the float and the 16-bit split, sizes
// below and above the run of 16 groups, the plain and a shuffled table;
// infinities, NaN, signed zeros and values whose sums round.
TEST(BackwardFftFloat, FirstPassInSse2MatchesThePlainOne)
{
  int saved_size = fft1_size, saved_float = fft1back_float;
  float* saved_split = timf2_split;
  uint16_t* saved_perm = fft1back_permute;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float values[] = {1.0f, -0.0f, 0.0f, 3e38f, -3e38f, 1e-7f, 16777217.0f, -2.5f, inf, -inf, nan, 0.1f};
  const int V = int(sizeof values / sizeof values[0]);
  for (int F : {4, 8})
    for (int int_split = 0; int_split < 2; int_split++)
      for (int n : {2, 3, 4, 6, 9, 12})
        for (int shuffled = 0; shuffled < 2; shuffled++) {
          SCOPED_TRACE(testing::Message() << "F " << F << " int " << int_split << " n " << n << " shuffled "
                                          << shuffled);
          int N = 1 << n;
          // Room for the float split; the 16-bit one uses its first half.
          std::vector<float> split(size_t(F) * N);
          unsigned seed = 31u * unsigned(n) + unsigned(F) + 7u * unsigned(int_split);
          auto* split16 = reinterpret_cast<int16_t*>(split.data());
          for (int i = 0; i < F * N; i++) {
            seed = seed * 1664525u + 1013904223u;
            if (int_split)
              split16[i] = int16_t(seed >> 16);
            else
              split[size_t(i)] = values[(seed >> 8) % unsigned(V)] * float(1 + (seed >> 28));
          }
          std::vector<uint16_t> perm(static_cast<size_t>(N));
          build_bitrev_table16(0, n, N, perm.data());
          if (shuffled) std::shuffle(perm.begin(), perm.end(), std::mt19937(unsigned(n)));
          fft1_size = N;
          fft1back_float = int_split ? 0 : 1;
          timf2_split = split.data();
          fft1back_permute = perm.data();
          // Filled with a mark: every element must be written.
          std::vector<float> plain(size_t(F) * N, 5.5f), sse2(size_t(F) * N, 5.5f);
          float_first_pass(F, plain.data());
          float_first_pass_sse2(F, sse2.data());
          // Bit for bit; a NaN's sign follows the order of an add's
          // operands, which the compiler may swap in the plain form.
          int differ = 0;
          for (size_t i = 0; i < plain.size(); i++)
            if (std::memcmp(&plain[i], &sse2[i], sizeof(float)) != 0 &&
                !(std::isnan(plain[i]) && std::isnan(sse2[i])))
              differ++;
          EXPECT_EQ(differ, 0);
        }
  fft1_size = saved_size;
  fft1back_float = saved_float;
  timf2_split = saved_split;
  fft1back_permute = saved_perm;
}

// The float passes' last radix-2 pass (odd bit counts) on SSE2 registers
// gives the plain pass bit for bit, one and two channels, extremes and
// negative zeros included.
TEST(BackwardFftFloat, LastRadix2PassInSse2MatchesThePlainOne)
{
  int saved_size = fft1_size;
  float* saved_table = fft1back_table;
  const float values[] = {1.0f, -0.0f, 0.0f, 3e38f, -3e38f, 1e-7f, 16777217.0f, -2.5f, 0.1f};
  const int V = int(sizeof values / sizeof values[0]);
  for (int F : {4, 8})
    for (int n : {1, 3, 5, 13}) {
      SCOPED_TRACE(testing::Message() << "F " << F << " n " << n);
      int N = 1 << n;
      std::vector<float> table(size_t(N) + 2);
      build_twiddles_float(0, N, table.data());
      std::vector<float> plain(size_t(F) * N);
      unsigned seed = 17u * unsigned(n) + unsigned(F);
      for (auto& x : plain) {
        seed = seed * 1664525u + 1013904223u;
        x = values[(seed >> 8) % unsigned(V)] * float(1 + (seed >> 28));
      }
      std::vector<float> sse2 = plain;
      fft1_size = N;
      fft1back_table = table.data();
      float_last_radix2_pass(F, plain.data());
      float_last_radix2_pass_sse2(F, sse2.data());
      EXPECT_EQ(std::memcmp(plain.data(), sse2.data(), plain.size() * sizeof(float)), 0);
    }
  fft1_size = saved_size;
  fft1back_table = saved_table;
}

// The cells of the timf2 stores, kept and put back around a test, and
// the ring geometry of one case: N points per transform, overlap K, rf
// channels, a ring of four transforms.
struct TimfStore : ::testing::Test {
  int size = fft1_size, K = interleave_points, mask = timf2_mask, point_mask = timf2_point_mask,
      rf = ui.rx_rf_channels, sse2 = sse2_present, pos = timf2_write_pos.load(),
      att = genparm.first_backward_fft_att_n, precision = fft1back_float;
  int16_t *work16 = fft1back_work16, *ring16 = timf2_int16, *invwin16 = fft1back_invwin16;
  uint32_t* power16 = timf2_weak_power16;
  float *work = fft1back_work, *ring = timf2, *invwin = fft1back_invwin, *power = timf2_weak_power,
        *table = fft1back_table;
  void TearDown() override
  {
    fft1back_table = table;
    fft1_size = size;
    interleave_points = K;
    timf2_mask = mask;
    timf2_point_mask = point_mask;
    ui.rx_rf_channels = rf;
    sse2_present = sse2;
    timf2_write_pos.store(pos);
    genparm.first_backward_fft_att_n = att;
    fft1back_float = precision;
    fft1back_work16 = work16;
    timf2_int16 = ring16;
    fft1back_invwin16 = invwin16;
    timf2_weak_power16 = power16;
    fft1back_work = work;
    timf2 = ring;
    fft1back_invwin = invwin;
    timf2_weak_power = power;
  }
  static constexpr int N = 256, points = 4 * N;
  // F elements per point; the block starts half a transform before the
  // ring's end, so that it wraps.
  static int set_geometry(int overlap, int channels)
  {
    int F = 4 * channels;
    fft1_size = N;
    interleave_points = overlap;
    ui.rx_rf_channels = channels;
    timf2_mask = F * points - 1;
    timf2_point_mask = points - 1;
    timf2_write_pos.store(F * (points - N / 2));
    return F;
  }
};

// The 16-bit store with and without SSE2, bit for bit, for one and two
// channels and each overlap of the backward transforms: none, half (the
// first half added with saturation) and the window-corrected middle.
TEST_F(TimfStore, SixteenBitStoreInSse2MatchesThePlainStore)
{
  for (int rf : {1, 2})
    for (int K : {0, N / 2, N / 4}) {
      SCOPED_TRACE(testing::Message() << "rf " << rf << " K " << K);
      int F = set_geometry(K, rf);
      std::vector<int16_t> work(size_t(F) * N), invwin(size_t(4) * (N / 2 + 1)), start(size_t(F) * points);
      unsigned seed = 11u * unsigned(rf) + unsigned(K);
      const int16_t edge[4] = {-32768, 32767, -32767, 32766};
      auto next = [&seed, &edge](int i) {
        seed = seed * 1664525u + 1013904223u;
        return i % 5 == 0 ? edge[(seed >> 8) & 3] : int16_t(int(seed >> 16) - 32768);
      };
      for (size_t i = 0; i < work.size(); i++) work[i] = next(int(i));
      for (size_t i = 0; i < start.size(); i++) start[i] = next(int(i) + 1);
      for (size_t i = 0; i < invwin.size(); i++) invwin[i] = int16_t(16384 + int(i % 97) * 150);
      fft1back_work16 = work.data();
      fft1back_invwin16 = invwin.data();
      std::vector<int16_t> ring[2];
      std::vector<uint32_t> power[2];
      for (int v = 0; v < 2; v++) {
        ring[v] = start;
        power[v].assign(size_t(points), 7u);
        timf2_int16 = ring[v].data();
        timf2_weak_power16 = power[v].data();
        timf2_write_pos.store(F * (points - N / 2));
        sse2_present = v;
        store_timf2_block_mmx();
      }
      EXPECT_EQ(ring[0], ring[1]);
      EXPECT_EQ(power[0], power[1]);
      EXPECT_NE(ring[1], start);
    }
}

// The float store with and without SSE2, bit for bit, for one and two
// channels and each overlap of the backward transforms.
TEST_F(TimfStore, FloatStoreInSse2MatchesThePlainStore)
{
  fft1back_float = 1;
  genparm.first_backward_fft_att_n = 3;
  for (int rf : {1, 2})
    for (int K : {0, N / 2, N / 4}) {
      SCOPED_TRACE(testing::Message() << "rf " << rf << " K " << K);
      int F = set_geometry(K, rf);
      std::vector<float> work(size_t(F) * N), invwin(size_t(N / 2 + 1)), start(size_t(F) * points);
      unsigned seed = 13u * unsigned(rf) + unsigned(K);
      auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(int(seed >> 8) - (1 << 23)) / 997.0f;
      };
      for (auto& v : work) v = next();
      for (auto& v : start) v = next();
      // Negative zeros show a sum left out: 0 + -0 is +0.
      for (size_t i = 0; i < work.size(); i += 7) work[i] = -0.0f;
      for (auto& v : invwin) v = 1.0f + next() * 1e-5f;
      fft1back_work = work.data();
      fft1back_invwin = invwin.data();
      std::vector<float> ring[2], power[2];
      for (int v = 0; v < 2; v++) {
        ring[v] = start;
        power[v].assign(size_t(points), 7.0f);
        timf2 = ring[v].data();
        timf2_weak_power = power[v].data();
        timf2_write_pos.store(F * (points - N / 2));
        sse2_present = v;
        store_timf2_block();
      }
      EXPECT_EQ(std::memcmp(ring[0].data(), ring[1].data(), ring[0].size() * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(power[0].data(), power[1].data(), power[0].size() * sizeof(float)), 0);
      EXPECT_NE(std::memcmp(ring[1].data(), start.data(), start.size() * sizeof(float)), 0);
    }
}

// The float path's last radix-2 pass writing the ring itself against the
// pass on the work area and then the store, bit for bit: one and two
// channels, each overlap, the window correction with and without its table.
TEST_F(TimfStore, LastRadix2PassIntoTheRingMatchesThePassThenTheStore)
{
  fft1back_float = 1;
  sse2_present = 1;
  genparm.first_backward_fft_att_n = 2;
  std::vector<float> twiddles(size_t(N) + 2);
  build_twiddles_float(0, N, twiddles.data());
  fft1back_table = twiddles.data();
  struct store_case {
    int rf, K;
    bool window_table;
  };
  const store_case cases[] = {{1, 0, true},     {1, N / 2, true}, {1, N / 4, true}, {1, N / 4, false},
                              {2, 0, true},     {2, N / 2, true}, {2, N / 4, true}, {2, N / 8, false}};
  for (const store_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rf " << c.rf << " K " << c.K << " table " << c.window_table);
    int F = set_geometry(c.K, c.rf);
    std::vector<float> input(size_t(F) * N), invwin(size_t(N / 2 + 1)), start(size_t(F) * points);
    unsigned seed = 29u * unsigned(c.rf) + unsigned(c.K);
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return float(int(seed >> 8) - (1 << 23)) / 331.0f;
    };
    for (auto& v : input) v = next();
    for (size_t i = 0; i < input.size(); i += 5) input[i] = -0.0f;
    for (auto& v : start) v = next();
    for (auto& v : invwin) v = 1.0f + next() * 1e-5f;
    fft1back_invwin = c.window_table ? invwin.data() : nullptr;
    std::vector<float> ring[2], power[2];
    for (int v = 0; v < 2; v++) {
      std::vector<float> w = input;
      ring[v] = start;
      power[v].assign(size_t(points), 7.0f);
      fft1back_work = w.data();
      timf2 = ring[v].data();
      timf2_weak_power = power[v].data();
      timf2_write_pos.store(F * (points - N / 2));
      if (v == 0) {
        float_last_radix2_pass_sse2(F, w.data());
        store_timf2_block();
      } else {
        last_radix2_store_timf2_sse2();
      }
    }
    EXPECT_EQ(std::memcmp(ring[0].data(), ring[1].data(), ring[0].size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(power[0].data(), power[1].data(), power[0].size() * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(ring[1].data(), start.data(), start.size() * sizeof(float)), 0);
  }
}

// The two-channel 16-bit passes and store in one call (on AVX2 the last
// pass writes the ring itself) against the passes and then the store, bit
// for bit: no overlap, half and the window-corrected middle, transform
// sizes whose last pass is radix-4 and radix-2, inputs that saturate, the
// ring's end between the two points of a register or between registers.
TEST_F(TimfStore, SixteenBitLastPassIntoTheRingMatchesThePassesThenTheStore)
{
  int saved_n = fft1_n, saved_att = fft1back_att_n, saved_avx2 = avx2_present, saved_mmx = fft1back_mmx;
  bool saved_inverse = fft1back_permute_plain;
  float* saved_split = timf2_split;
  uint16_t* saved_perm = fft1back_permute;
  int16_t* saved_tw = fft1back_twiddles16;
  sse2_present = 1;
  fft1back_mmx = 1;
  fft1back_permute_plain = true;
  int placed_runs = 0;
  for (int n : {7, 8})
    for (int part : {0, 2, 4})
      for (int A : {0, 3})
        for (int shift = 0; shift < 2; shift++)
          for (int input = 0; input < 2; input++) {
            int size = 1 << n, overlap = part == 0 ? 0 : size / part;
            SCOPED_TRACE(testing::Message() << "n " << n << " K " << overlap << " A " << A << " shift " << shift
                                            << " input " << input);
            int F = set_geometry(overlap, 2);
            fft1_size = size;
            fft1_n = n;
            fft1back_att_n = A;
            std::vector<int16_t> split(size_t(F) * size), tw(size_t(2) * size), start(size_t(F) * points);
            std::vector<uint16_t> perm(size_t(size), 0);
            build_bitrev_table16(0, n, size, perm.data());
            build_twiddles_int16(size, tw.data());
            std::vector<int16_t> invwin(size_t(4) * (size / 2 + 1));
            for (size_t i = 0; i < invwin.size(); i++) invwin[i] = int16_t(16384 + int(i % 89) * 170);
            unsigned seed = 31u * unsigned(n) + unsigned(K) + 7u * unsigned(A) + 1000u * unsigned(input);
            const int16_t edge[4] = {-32768, 32767, -32767, 32766};
            auto next = [&seed, &edge, input](int i) {
              seed = seed * 1664525u + 1013904223u;
              if (input == 1 && i % 3 == 0) return edge[(seed >> 8) & 3];
              return int16_t(input == 1 ? int(seed >> 16) - 32768 : int((seed >> 8) % 4001) - 2000);
            };
            for (size_t i = 0; i < split.size(); i++) split[i] = next(int(i));
            for (size_t i = 0; i < start.size(); i++) start[i] = next(int(i) + 1);
            timf2_split = reinterpret_cast<float*>(split.data());
            fft1back_permute = perm.data();
            fft1back_twiddles16 = tw.data();
            fft1back_invwin16 = invwin.data();
            // Half a transform before the ring's end, or a point later.
            int W = F * (points - size / 2 + shift);
            // The third run: the split already in the work area in the
            // table's order, as the stage splits on AVX2.
            std::vector<int16_t> ring[3], work[3];
            std::vector<uint32_t> power[3];
            for (int v = 0; v < 3; v++) {
              ring[v] = start;
              work[v].assign(size_t(F) * size, 0);
              power[v].assign(size_t(points), 7u);
              timf2_int16 = ring[v].data();
              timf2_weak_power16 = power[v].data();
              fft1back_work16 = work[v].data();
              timf2_write_pos.store(W);
              avx2_present = v >= 1 && __builtin_cpu_supports("avx2");
              if (v == 0) {
                fft1back_passes_simd(4);
                store_timf2_block_mmx();
              } else if (v == 1) {
                fft1back_passes_and_store_mmx_2ch();
              } else if (fft1back_split_in_work()) {
                placed_runs++;
                for (int b = 0; b < size; b++)
                  std::copy_n(split.begin() + F * b, F, work[v].begin() + F * perm[b]);
                timf2_split = nullptr;
                fft1back_passes_and_store_mmx_2ch(true);
                timf2_split = reinterpret_cast<float*>(split.data());
              } else {
                ring[v] = ring[0];
                power[v] = power[0];
              }
            }
            EXPECT_EQ(ring[0], ring[1]);
            EXPECT_EQ(power[0], power[1]);
            EXPECT_EQ(ring[0], ring[2]);
            EXPECT_EQ(power[0], power[2]);
            EXPECT_NE(ring[1], start);
          }
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_GT(placed_runs, 0);
  }
  fft1back_mmx = saved_mmx;
  fft1back_permute_plain = saved_inverse;
  fft1_n = saved_n;
  fft1back_att_n = saved_att;
  avx2_present = saved_avx2;
  timf2_split = saved_split;
  fft1back_permute = saved_perm;
  fft1back_twiddles16 = saved_tw;
}

// The SSE2 power row of the two-channel second FFT, 16-bit and float,
// and the AVX2 one of the 16-bit transform, against the plain one, bit for
// bit, extremes and negative zeros included, for the first and a later
// sum, into a row on and off the 32-byte grid (written past the caches or
// not), with an odd number of bins too.
// Transform values for the power-row tests: 16-bit ones with the range's
// edges among them, float ones with negative zeros and large values.
void power_row_input(unsigned seed, std::vector<int16_t>& x, std::vector<float>& xf)
{
  const int16_t edge[4] = {-32768, 32767, -1, 0};
  for (size_t i = 0; i < x.size(); i++) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = i % 3 == 0 ? edge[(seed >> 8) & 3] : int16_t(int(seed >> 16) - 32768);
    xf[i] = i % 7 == 0 ? -0.0f : float(int(seed >> 8) - (1 << 23)) * 37.3f;
  }
}

TEST(SecondFft16, PowerRowInSse2MatchesThePlainRow)
{
  const int N = 512;
  std::vector<int16_t> x(4 * N);
  std::vector<float> xf(4 * N);
  power_row_input(3u, x, xf);
  std::vector<float> start(4 * N);
  for (size_t i = 0; i < start.size(); i++) start[i] = float(int(i * 7919 % 1000)) * 1e5f;
  int saved_sse2 = sse2_present, saved_avx2 = avx2_present;
  // 0 float SSE2, 1 16-bit SSE2, 2 16-bit AVX2 (where the processor has it)
  int forms = __builtin_cpu_supports("avx2") ? 3 : 2;
  for (int form = 0; form < forms; form++)
    for (int bins : {N, N - 1})
      for (int shift : {0, 1, 4})
        for (bool first : {true, false}) {
          std::vector<float> space[2] = {std::vector<float>(4 * N + 16), std::vector<float>(4 * N + 16)},
                             sum[2] = {start, start};
          float* row[2];
          for (int k = 0; k < 2; k++) {
            auto at = reinterpret_cast<uintptr_t>(space[k].data());
            row[k] = space[k].data() + ((32 - (at & 31)) & 31) / 4 + shift;
          }
          if (form == 0) {
            twin_powers_float_plain(xf.data(), bins, row[0], sum[0].data(), first);
            twin_powers_float(xf.data(), bins, row[1], sum[1].data(), first);
          } else {
            twin_powers16_plain(x.data(), bins, row[0], sum[0].data(), first);
            sse2_present = 1;
            avx2_present = form == 2;
            twin_powers16_fastest(x.data(), bins, row[1], sum[1].data(), first);
            sse2_present = saved_sse2;
            avx2_present = saved_avx2;
          }
          SCOPED_TRACE(testing::Message() << "form " << form << " bins " << bins << " shift " << shift
                                          << " first " << first);
          EXPECT_EQ(std::memcmp(row[0], row[1], 4 * size_t(bins) * sizeof(float)), 0);
          EXPECT_EQ(std::memcmp(sum[0].data(), sum[1].data(), sum[0].size() * sizeof(float)), 0);
        }
}

// The one-channel power row in one loop gives the bin-by-bin row and sum
// bit for bit (float and 16-bit transforms, an odd number of bins, a first
// row and a later one); a bin of 3 + 4j has the power 25.
TEST(SecondFft16, OneChannelPowerRowMatchesThePlainRow)
{
  const int N = 515;
  std::vector<int16_t> x(2 * N);
  std::vector<float> xf(2 * N);
  power_row_input(5u, x, xf);
  x[0] = 3, x[1] = 4, xf[0] = 3, xf[1] = 4;
  std::vector<float> start(N);
  for (int i = 0; i < N; i++) start[i] = float(i * 7919 % 1000) * 1e5f;
  for (bool int16 : {false, true})
    for (int bins : {N, N - 1, 1})
      for (bool first : {true, false}) {
        std::vector<float> row[2] = {std::vector<float>(N, -1.0f), std::vector<float>(N, -1.0f)};
        std::vector<float> sum[2] = {start, start};
        if (int16) {
          one_channel_powers_plain(x.data(), bins, row[0].data(), sum[0].data(), first);
          one_channel_powers(x.data(), bins, row[1].data(), sum[1].data(), first);
        } else {
          one_channel_powers_plain(xf.data(), bins, row[0].data(), sum[0].data(), first);
          one_channel_powers(xf.data(), bins, row[1].data(), sum[1].data(), first);
        }
        SCOPED_TRACE(testing::Message() << "int16 " << int16 << " bins " << bins << " first " << first);
        EXPECT_EQ(row[1][0], 25.0f);
        EXPECT_EQ(sum[1][0], first ? 25.0f : start[0] + 25.0f);
        EXPECT_EQ(std::memcmp(row[0].data(), row[1].data(), N * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(sum[0].data(), sum[1].data(), N * sizeof(float)), 0);
      }
}

// The power row holds |c1|^2, |c2|^2 and c1 conj(c2) of every bin: two
// channels of one bin, 3 + 4j and 1 - 2j, give 25, 5 and
// (3 + 4j)(1 + 2j) = -5 + 10j, in the float and the 16-bit transform.
TEST(SecondFft16, PowerRowHoldsTheChannelPowersAndTheirCrossProduct)
{
  const float want[4] = {25, 5, 10, -5};  // |c1|^2, |c2|^2, Im, Re
  const float xf[8] = {3, 4, 1, -2, 0, 0, 0, 0};
  const int16_t x[8] = {3, 4, 1, -2, 0, 0, 0, 0};
  float row[8], sum[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  twin_powers_float(xf, 2, row, sum, false);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(row[k], want[k]) << k;
    EXPECT_EQ(sum[k], want[k] + 1) << k;
    EXPECT_EQ(row[4 + k], 0) << k;
  }
  twin_powers16(x, 2, row, sum, true);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(row[k], want[k]) << k;
    EXPECT_EQ(sum[k], want[k]) << k;
  }
}

}  // namespace

// The table and window builders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/errors.h"
#include "rxchain/fft/fft_tables.h"

namespace {

struct error_reset {
  ~error_reset() { error_number = 0; }
};

}  // namespace

TEST(fft_tables, permutation_tables)
{
  std::vector<uint16_t> t(8);
  build_bitrev_table16(1, 3, 8, t.data());
  EXPECT_EQ(t, (std::vector<uint16_t>{4, 0, 6, 2, 5, 1, 7, 3}));
  build_bitrev_table16(2, 2, 4, t.data());
  EXPECT_EQ(t, (std::vector<uint16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  std::vector<int32_t> t32(16);
  build_bitrev_table32(0, 4, 16, t32.data());
  for (int i = 0; i < 16; i++) EXPECT_EQ(t32[t32[i]], i);  // plain bit reversal is its own inverse
  EXPECT_EQ(t32[1], 8);
}

// The check the receive chain makes before forming a table's entries
// itself: only the plain bit reversal of the transform's own size passes.
TEST(fft_tables, bit_reversal_check)
{
  std::vector<uint16_t> t(8);
  build_bitrev_table16(0, 3, 8, t.data());
  EXPECT_EQ(t, (std::vector<uint16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  EXPECT_TRUE(table_is_bit_reversal(t.data(), 3, 8));
  EXPECT_FALSE(table_is_bit_reversal(t.data(), 2, 4));  // a reversal over three bits, not two
  EXPECT_FALSE(table_is_bit_reversal(t.data(), 3, 7));
  EXPECT_FALSE(table_is_bit_reversal(nullptr, 3, 8));
  std::swap(t[1], t[2]);
  EXPECT_FALSE(table_is_bit_reversal(t.data(), 3, 8));
  build_bitrev_table16(1, 3, 8, t.data());  // halves exchanged
  EXPECT_FALSE(table_is_bit_reversal(t.data(), 3, 8));
}

TEST(fft_tables, sixteen_bit_table_limit)
{
  error_reset reset;
  // exactly 65536 entries are built
  std::vector<uint16_t> t(131072, 7);
  build_bitrev_table16(2, 15, 32768, t.data());
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(t[1], 32768);
  EXPECT_EQ(t[65535], 65535);
  build_bitrev_table16(0, 16, 65536, t.data());
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(t[65535], 65535);
  EXPECT_EQ(t[1], 32768);
  // 131072 entries: 937, nothing written
  std::fill(t.begin(), t.end(), 7);
  build_bitrev_table16(2, 16, 65536, t.data());
  EXPECT_EQ(error_number.load(), 937);
  EXPECT_EQ(t[0], 7);
  EXPECT_EQ(t[1], 7);
}

TEST(fft_tables, sine_tables)
{
  std::vector<float> f(64);
  build_twiddles_float(0, 64, f.data());  // 32 entries of 2 pi i / 64
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 1.0f);
  EXPECT_NEAR(f[2 * 16], 1.0, 1e-7);  // sin(pi/2)
  EXPECT_NEAR(f[2 * 16 + 1], 0.0, 1e-7);
  std::vector<float> k2(128);
  build_twiddles_float(2, 64, k2.data());  // 64 entries of pi i / 64
  EXPECT_NEAR(k2[2 * 32], 1.0, 1e-7);
  EXPECT_NEAR(k2[2 * 5], std::sin(5 * M_PI / 64), 1e-7);
  std::vector<double> d(64);
  build_twiddles_double(0, 64, d.data());
  for (int i = 0; i < 32; i++) EXPECT_NEAR(d[2 * i], std::sin(2 * M_PI * i / 64), 1e-15);
  std::vector<int16_t> q(4 * 32);
  build_twiddles_int16(64, q.data());
  EXPECT_EQ(q[0], 32767);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[4 * 16], 0);  // cos(pi/2), truncated
  EXPECT_EQ(q[4 * 16 + 1], 32767);
  EXPECT_EQ(q[4 * 16 + 2], -32767);
  EXPECT_EQ(q[4 * 3 + 1], int16_t(std::trunc(std::sin(2 * M_PI * 3 / 64) * 32767.5)));
  EXPECT_EQ(q[4 * 20], int16_t(std::trunc(std::cos(2 * M_PI * 20 / 64) * 32767.5)));  // negative, toward zero
  EXPECT_EQ(q[4 * 20 + 3], q[4 * 20]);
}

TEST(fft_tables, float_windows)
{
  error_reset reset;
  std::vector<float> w(64, -1.0f);
  build_window_float(5, 16, 3, w.data());
  EXPECT_NEAR(w[0], 0.5 * std::erfc(3.4), 1e-12);
  EXPECT_NEAR(w[8], 0.5 * std::erfc(-5.6), 1e-7);
  EXPECT_EQ(w[9], -1.0f);
  // kind 4 sin^2: symmetric, mean square about 1
  build_window_float(4, 32, 2, w.data());
  double ms = 0;
  for (int k = 0; k < 32; k++) ms += double(w[k]) * w[k];
  EXPECT_NEAR(ms / 32, 1.0, 0.1);
  for (int k = 1; k < 16; k++) EXPECT_EQ(w[32 - k], w[k]);
  EXPECT_EQ(w[0], 0.0f);
  // kind 1: pairs (w[m], w[m + N/2]) of the same window
  std::vector<float> full(32);
  build_window_float(4, 32, 2, full.data());
  build_window_float(1, 32, 2, w.data());
  for (int m = 0; m < 16; m++) {
    EXPECT_EQ(w[2 * m], full[m]) << m;
    EXPECT_EQ(w[2 * m + 1], full[m + 16]) << m;
  }
  // kind 3: reciprocal without scaling
  build_window_float(3, 32, 2, w.data());
  EXPECT_EQ(w[0], 1.0f);
  EXPECT_NEAR(w[16], 1.0, 1e-6);
  EXPECT_NEAR(w[4], 1.0 / std::pow(std::sin(4 * M_PI / 32), 2), 1e-4);
  // power 0 writes nothing
  std::fill(w.begin(), w.end(), -1.0f);
  build_window_float(4, 32, 0, w.data());
  EXPECT_EQ(w[5], -1.0f);
  // kind 2: half window of 2N points
  build_window_float(2, 16, 2, w.data());
  EXPECT_NEAR(w[16], w[8] / std::pow(std::sin(8 * M_PI / 32), 2), 1e-5);
  EXPECT_EQ(w[17], -1.0f);
  // kind 9 is refused, and built with L = N
  build_window_float(9, 16, 2, w.data());
  EXPECT_EQ(error_number.load(), 124121);
}

TEST(fft_tables, sixteen_bit_windows)
{
  std::vector<int16_t> w(4 * 17, -5);
  build_window_int16(3, 32, 2, w.data());
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(w[i], 16384);
    EXPECT_EQ(w[4 * 16 + i], 16384);  // sin = 1
  }
  EXPECT_EQ(w[4 * 1], 32767);  // 0.5 / sin^2 far above 1
  build_window_int16(0, 32, 1, w.data());
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[16], 32767);  // 32768.5 limited
  EXPECT_EQ(w[3], int16_t(std::trunc(std::sin(3 * M_PI / 32) * 32768.5)));
  build_window_int16(1, 32, 1, w.data());
  EXPECT_EQ(w[4 * 3 + 2], int16_t(std::trunc(std::sin(3 * M_PI / 32) * 32768.5)));
}

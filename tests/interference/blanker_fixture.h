// A timf2 ring of 4096 points for the blanker's tests, in either sample
// form and with one or two RF channels, behind a first FFT of 1024 bins
// whose installed filter passes a raised-cosine band of `band` bins in the
// middle of the spectrum. Pulses are made as the filter shapes them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/memory.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/timf2_display.h"
#include "interference/blanker_afc_setup.h"
#include "interference/blanker_state.h"
#include "interference/limiter_blanker.h"
#include "interference/sellim_weights.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

struct BlankerRun : ::testing::Test {
  static constexpr int P = 4096;
  int N = 1024;
  using cplx = std::complex<double>;
  std::vector<float> ring, desired, values, powers;
  std::vector<int16_t> values16;
  std::vector<uint32_t> powers16;
  user_interface saved_ui{};
  hires_graph_record saved_hg{};
  int saved_sizes[8]{};
  int64_t saved_bytes = 0;
  float saved_block_time = 0;
  int saved_flags = 0;
  int R = 1;
  bool int16 = false;

  void SetUp() override
  {
    saved_ui = ui;
    saved_hg = hg;
    int s[8] = {fft1_size, fft1_n, timf2_mask, screen_width, timf2_point_mask, timf2_points, fft1back_float, 0};
    std::copy(s, s + 8, saved_sizes);
    saved_bytes = fft1_bytes;
    saved_block_time = receive_block_time;
    saved_flags = correction_flags.load();
  }

  void TearDown() override
  {
    blanker_block.handle = free_if_allocated(blanker_block.handle);
    blanker_block.table = nullptr;
    ui = saved_ui;
    hg = saved_hg;
    fft1_size = saved_sizes[0];
    fft1_n = saved_sizes[1];
    timf2_mask = saved_sizes[2];
    screen_width = saved_sizes[3];
    timf2_point_mask = saved_sizes[4];
    timf2_points = saved_sizes[5];
    fft1back_float = saved_sizes[6];
    fft1_bytes = saved_bytes;
    receive_block_time = saved_block_time;
    correction_flags = saved_flags;
    fft1 = nullptr;
    fft1_desired = nullptr;
    timf2 = nullptr;
    timf2_int16 = nullptr;
    timf2_weak_power = nullptr;
    timf2_weak_power16 = nullptr;
    blanker_reference_pulses = nullptr;
    blanker_phase_table = nullptr;
    blanker_position_index = nullptr;
    blanker_work = nullptr;
    blanker_flags = nullptr;
    timf2_display_y = nullptr;
    blanker_pulsewidth = blanker_pulse_size = blanker_pulse_log2 = blanker_last_class = 0;
    blanker_margin = 48;
    blanker_range = 32;
    timf2_write_pos = 0;
    timf2_ready_pos = 0;
    init_blanker_statistics(1, 1);
    weak_bin_share = 0.75f;
    sellim_weak_gain = 1;
    error_number = 0;
  }

  // The run's start: sizes, the blanker's set-up, both blankers off.
  void start(int channels, bool sixteen, double band = 256, bool filter = true, int n = 10)
  {
    R = channels;
    int16 = sixteen;
    ui.rx_rf_channels = R;
    ui.rx_ad_speed = 1000;
    receive_block_time = 0.01f;  // spans of 10 points at least
    N = 1 << n;
    fft1_n = n;
    fft1_size = N;
    fft1back_float = sixteen ? 0 : 1;
    timf2_points = P;
    timf2_point_mask = P - 1;
    timf2_mask = P * 4 * R - 1;
    screen_width = 640;
    ring.assign(size_t(16) * N + 4096, 0.0f);
    fft1 = ring.data();
    fft1_bytes = int64_t(ring.size()) * 4;
    desired.assign(size_t(N), 0.0f);
    for (int k = 0; k < N; k++) {
      double x = (k - N / 2) / band;
      if (std::fabs(x) < 1) desired[size_t(k)] = float(0.5 + 0.5 * std::cos(M_PI * x));
    }
    fft1_desired = desired.data();
    correction_flags = filter ? 1 : 0;
    values.assign(size_t(P) * 4 * R, 0.0f);
    values16.assign(size_t(P) * 4 * R, 0);
    powers.assign(P, 0.0f);
    powers16.assign(P, 0u);
    timf2 = values.data();
    timf2_int16 = values16.data();
    timf2_weak_power = powers.data();
    timf2_weak_power16 = powers16.data();
    timf2_write_pos = 0;
    timf2_ready_pos = 0;
    error_number = 0;
    init_blanker_statistics(R, 100);
    sellim_weak_gain = 0.5f;  // the set-up makes it 1
    init_blanker();
    EXPECT_EQ(error_number.load(), 0);
    hg.mode_dumb = 0;
    hg.mode_clever = 0;
    hg.timf2_display = 0;
  }

  // Sample i of reference pulse p.
  cplx pulse(int p, int i) const
  {
    const float* r = blanker_reference_pulses + 2 * blanker_pulse_size * p;
    return {r[2 * i], r[2 * i + 1]};
  }

  // ---- point values ----
  cplx weak(int p, int c) const
  {
    size_t e = size_t(p & (P - 1)) * 4 * R + 2 * c;
    return int16 ? cplx(values16[e], values16[e + 1]) : cplx(values[e], values[e + 1]);
  }
  cplx strong(int p, int c) const { return weak(p, c + R); }
  double power(int p) const { return int16 ? powers16[size_t(p & (P - 1))] : powers[size_t(p & (P - 1))]; }
  void put(int p, int c, cplx v, bool strong_part = false)
  {
    size_t e = size_t(p & (P - 1)) * 4 * R + 2 * c + (strong_part ? 2 * R : 0);
    if (int16) {
      values16[e] = int16_t(std::lround(v.real()));
      values16[e + 1] = int16_t(std::lround(v.imag()));
    } else {
      values[e] = float(v.real());
      values[e + 1] = float(v.imag());
    }
    restore_power(p);
  }
  // The weak power as the backward transform stores it.
  void restore_power(int p)
  {
    size_t q = size_t(p & (P - 1));
    if (int16) {
      uint32_t s[2] = {0, 0};
      for (int c = 0; c < R; c++) s[c] = uint32_t(std::norm(weak(p, c)));
      powers16[q] = R == 1 ? s[0] : (s[0] >> 1) + (s[1] >> 1);
    } else {
      double s = 0;
      for (int c = 0; c < R; c++) s += std::norm(weak(p, c));
      powers[q] = float(s);
    }
  }

  // The filter's pulse: amplitude a at point t0 (fractional), value at m.
  cplx filtered_pulse(double a, double t0, int m) const
  {
    cplx s = 0;
    for (int k = 0; k < N; k++) s += double(desired[size_t(k)]) * std::polar(1.0, -2 * M_PI * k * (m - t0) / N);
    return a * s;
  }
  // Adds the pulse over +-64 points around t0 to channel c (times k).
  void add_pulse(double a, double t0, cplx k = 1, int c = 0)
  {
    double peak = std::abs(filtered_pulse(1, t0, int(std::lround(t0))));
    for (int m = int(t0) - 64; m <= int(t0) + 64; m++) put(m, c, weak(m, c) + k * filtered_pulse(a / peak, t0, m));
  }
  double energy(int from, int to) const
  {
    double s = 0;
    for (int p = from; p < to; p++)
      for (int c = 0; c < R; c++) s += std::norm(weak(p, c));
    return s;
  }
  // The write point so that the next call's span ends at `end`.
  void written_to(int end) { timf2_write_pos = ((end + blanker_margin) & (P - 1)) * 4 * R; }
};

// A small second-FFT run for the limiter's tests: a first FFT of 1024 bins
// of 8 Hz (0.125 s per transform), a second FFT of 8 bins per fft1 bin, one
// RF channel, every array the weights read, and all the globals put back.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "calibration/correction_loading.h"
#include "frame/mode_params.h"
#include "frame/userint.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "interference/blanker_state.h"
#include "interference/sellim_weights.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Runs the limiter's weight code on spectra that a test writes by hand. SetUp saves the settings
// and calls reset, which loads small fixed sizes, fills the member vectors with a flat spectrum
// and points the limiter's globals at them. A test then changes a few bins, calls the weight
// functions and reads the outcome through w. TearDown restores the settings and clears the
// pointers.
struct LimiterRun : ::testing::Test {
  static constexpr int N = 1024, R = 8;
  std::vector<float> weights, sumsq, sum, scale, power_sum, fft2_bins, group_noise;
  std::vector<uint8_t> holds;

  genparm_record saved_genparm{};
  user_interface saved_ui{};
  wide_graph_record saved_wg{};
  hires_graph_record saved_hg{};
  // Slots are matched by position alone: the order of the list in SetUp must be the order in which
  // TearDown reads them.
  int saved_sizes[8]{};
  float saved_times[3]{};
  float saved_freq0 = 0;

  void SetUp() override
  {
    saved_genparm = genparm;
    saved_ui = ui;
    saved_wg = wg;
    saved_hg = hg;
    int s[8] = {fft1_size, fft2_size, fft2_fft1_ratio, sellim_group_count, sellim_group_size, sellim_first_bin,
                sellim_last_bin, filter_bandwidth_bins};
    std::copy(s, s + 8, saved_sizes);
    saved_times[0] = fft1_transform_time;
    saved_times[1] = fft2_transform_time;
    saved_times[2] = mix1_bins_per_hz;
    saved_freq0 = mix1_channel_freq[0].load();
    reset();
  }

  // The run's start values, again for each case of a table.
  void reset()
  {
    // With these sizes the clip level is 200^2 x 1024 / 8192 = 5000, far above the flat power of
    // 1.
    genparm.sellim_maxlevel = 200;
    ui.rx_rf_channels = 1;
    wg.avg1num = 1;
    wg.spek_avgnum = 1;
    wg.waterfall_avgnum = 10;
    hg.sellim_fft1_sn = 30;
    hg.sellim_fft2_sn = 30;
    fft1_size = N;
    fft2_size = N * R;
    fft2_fft1_ratio = R;
    fft1_transform_time = 0.125f;
    fft2_transform_time = 0.25f;
    mix1_bins_per_hz = 0.8f;  // fft2 bins of 1.25 Hz
    sellim_group_count = 64;
    // 64 groups of 16 bins cover all 1024 bins; a case with other groups must change count and
    // size together.
    sellim_group_size = N / 64;
    sellim_first_bin = 0;
    sellim_last_bin = N - 1;
    filter_bandwidth_bins = 16;
    mix1_channel_freq[0] = -1.0f;

    // Two halves of N: the current weights, then the copy that the next update starts from.
    weights.assign(2 * N, 0.0f);
    holds.assign(N, 0);
    sumsq.assign(N, 1.0f);
    sum.assign(N, 1.0f);
    scale.assign(N, 1.0f);
    // The R second-FFT bins of first-FFT bin k start at k x R, so bin 300 owns 2400 to 2407.
    power_sum.assign(size_t(N) * R, 1.0f);
    fft2_bins.assign(size_t(N) * R, 0.0f);
    group_noise.assign(64, 0.0f);
    // Taken after the fills, since assign may move a vector's storage; a test that replaces a
    // vector must set its pointer again.
    sellim_weight = weights.data();
    sellim_hold = holds.data();
    fft1_sumsq = sumsq.data();
    fft1_sumsq_pos = 0;
    wide_spectrum_sum = sum.data();
    wide_spectrum_scale = scale.data();
    fft2_power_sum = power_sum.data();
    sellim_fft2_power = fft2_bins.data();
    sellim_group_noise = group_noise.data();
    sellim_average_count = 0;
    sellim_noise_floor = 0;
    sellim_weak_gain = 1;
  }

  void TearDown() override
  {
    genparm = saved_genparm;
    ui = saved_ui;
    wg = saved_wg;
    hg = saved_hg;
    fft1_size = saved_sizes[0];
    fft2_size = saved_sizes[1];
    fft2_fft1_ratio = saved_sizes[2];
    sellim_group_count = saved_sizes[3];
    sellim_group_size = saved_sizes[4];
    sellim_first_bin = saved_sizes[5];
    sellim_last_bin = saved_sizes[6];
    filter_bandwidth_bins = saved_sizes[7];
    fft1_transform_time = saved_times[0];
    fft2_transform_time = saved_times[1];
    mix1_bins_per_hz = saved_times[2];
    mix1_channel_freq[0] = saved_freq0;
    // The vectors die with the fixture, so these pointers would otherwise dangle.
    sellim_weight = nullptr;
    sellim_hold = nullptr;
    fft1_sumsq = nullptr;
    wide_spectrum_sum = nullptr;
    wide_spectrum_scale = nullptr;
    fft2_power_sum = nullptr;
    sellim_fft2_power = nullptr;
    sellim_group_noise = nullptr;
    sellim_average_count = 0;
    sellim_noise_floor = 0;
    sellim_weak_gain = 1;
  }

  float w(int k) const { return weights[size_t(k)]; }
};

// The AFC tests' run: the spur tests' finest FFT with bins of 1 Hz, a
// transform every 0.1 s, the AFC's arrays and a weak-signal CW set-up;
// the first mixer's read number lags the newest transform by the AFC's
// delay. The globals are put back after.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "frame/errors.h"
#include "frame/memory.h"
#include "frame/screen.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "interference/afc.h"
#include "interference/afc_graph.h"
#include "interference/blanker_afc_setup.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/first_mixer.h"
#include "spur_fixture.h"
#include "tests/scratch_dir.h"

struct AfcRun : SpurRun {
  std::vector<float> track, start_fq, step, accel, peak_fq, peak_power, avg_power, fit_fq;
  std::vector<int16_t> avg_count;
  afc_graph_record saved_ag{};
  int saved_screen = 0, saved_filter = 0, saved_mode = 0;
  float saved_bpz = 0, saved_time = 0, saved_min = 0, saved_max = 0;
  scratch_dir scratch;  // the AFC graph's file

  void SetUp() override
  {
    scratch.enter("tvk_afc");
    SpurRun::SetUp();
    saved_ag = ag;
    saved_screen = screen_width;
    saved_filter = filter_bandwidth_bins;
    saved_mode = mode_index.load();
    saved_bpz = mix1_bins_per_hz;
    saved_time = finest_transform_time;
    saved_min = signal_freq_min.load();
    saved_max = signal_freq_max.load();
    genparm.enable_afc_spur_decode = 1;
    genparm.max_no_of_spurs_to_cancel = 0;
    genparm.afc_lock_range = 50;
    genparm.afc_max_drift = 60;
    genparm.first_mixer_no_of_channels = 2;
    mode_index = mode_weak_cw;
    screen_width = 640;
    filter_bandwidth_bins = 20;
    mix1_bins_per_hz = 1;
    finest_transform_time = 0.1f;
    signal_freq_min = 10;
    signal_freq_max = B - 10;
    for (auto* v : {&track, &start_fq, &step, &accel, &peak_fq, &peak_power, &avg_power, &fit_fq})
      v->assign(8 * size_t(n), 0.0f);
    avg_count.assign(8 * size_t(n), -1);
    afc_track = track.data();
    afc_start_fq = start_fq.data();
    afc_fq_step = step.data();
    afc_fq_accel = accel.data();
    afc_peak_fq = peak_fq.data();
    afc_peak_power = peak_power.data();
    afc_avg_power = avg_power.data();
    afc_fit_fq = fit_fq.data();
    afc_avg_count = avg_count.data();
    fft1_afc_no = 0;
    afc_transform_index = 0;
    for (int c = 0; c < max_mix1_channels; c++) mix1_channel_freq[c] = -1.0f;
    error_number = 0;
    init_afc();
    ASSERT_EQ(error_number.load(), 0);
  }

  void TearDown() override
  {
    afc_block.handle = free_if_allocated(afc_block.handle);
    afc_block.table = nullptr;
    afc_map = afc_map_pol = afc_block_sums = afc_graph_track = afc_graph_peak = afc_graph_snr = afc_avg_weights =
        afc_graph_fit = nullptr;
    afc_graph_len = 0;
    for (float** p : {&afc_track, &afc_start_fq, &afc_fq_step, &afc_fq_accel, &afc_peak_fq, &afc_peak_power,
                      &afc_avg_power, &afc_fit_fq})
      *p = nullptr;
    afc_avg_count = nullptr;
    for (int c = 0; c < max_mix1_channels; c++) mix1_channel_freq[c] = -1.0f;
    restart_afc_channels();
    afc_avg_len = 0;
    ag = saved_ag;
    screen_width = saved_screen;
    filter_bandwidth_bins = saved_filter;
    mode_index = saved_mode;
    mix1_bins_per_hz = saved_bpz;
    finest_transform_time = saved_time;
    signal_freq_min = saved_min;
    signal_freq_max = saved_max;
    afc_delay = 0;
    afc_min_filled = 0;
    fft1_afc_no = 0;
    afc_transform_index = 0;
    error_number = 0;
    SpurRun::TearDown();
    scratch.leave();
  }

  // One transform, then the AFC as Ndsp runs it until it has caught up,
  // the mixer afc_delay behind.
  void afc_stage(const std::vector<carrier>& cs)
  {
    stage(cs, 1.0, false);
    afc_transform_index.fetch_add(1);
    fft1_read_no = (t - afc_delay - 1) & (n - 1);
    for (int i = 0; i < n && fft1_newest_no.load() != fft1_afc_no.load(); i++) update_afc();
  }
  // A narrowband restart: the AFC and the mixer start behind the newest.
  void restart()
  {
    fft1_afc_no = (t - afc_delay - 1) & (n - 1);
    restart_afc_channels();
  }
  float track_at(int ch, int k) const { return track[size_t(ch) * n + (k & (n - 1))]; }
};

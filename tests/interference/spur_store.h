// A finest FFT for the spur routines without the second FFT: B bins with
// a sin^2 window and without overlap, n stored transforms, one RF channel,
// a fit length L and a table of S spurs, all the spur table's arrays;
// transforms are made from time samples of carriers in noise with the FFT
// library, as the first FFT makes them. Shared by the spur tests and the
// spur benchmark; the caller keeps and restores the globals.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "frame/mode_params.h"
#include "frame/userint.h"
#include "graphs/wide_graph.h"
#include "interference/spur_afc_state.h"
#include "interference/spur_cancellation.h"
#include "interference/spur_fit.h"
#include "interference/spur_table.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/first_fft.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

struct spur_store {
  int B, n, L, S, log2_bins;
  int R = 1;  // RF channels; the second receives every carrier times pol2
  std::complex<double> pol2{0.48, 0.36};
  using cd = std::complex<double>;
  struct carrier {
    double bin;    // frequency in bins at transform 0
    double drift;  // bins per transform
    double amplitude;
  };
  std::vector<float> transforms, power, table, work, search_sum, search_avg, window;
  std::vector<float> history, amp_history, shape, f_freq, f_d0, f_d1, f_d2, f_ampl, f_noise, f_mean, f_pol, profile;
  std::vector<int32_t> location, age, shape_idx;
  std::vector<uint16_t> permute;
  std::mt19937 noise_gen{11};
  int t = 0;  // transforms made

  spur_store(int bins, int stored, int fit, int spurs) : B(bins), n(stored), L(fit), S(spurs), log2_bins(0)
  {
    while ((1 << log2_bins) < B) log2_bins++;
  }

  // The globals the spur routines read, pointed at this store.
  void attach()
  {
    genparm.enable_second_fft = 0;
    genparm.enable_afc_spur_decode = 2;
    genparm.max_no_of_spurs_to_cancel = S;
    genparm.first_fft_window = 2;
    ui.rx_rf_channels = R;
    finest_size = B;
    finest_stored = n;
    rf_floats = 2 * R;
    fft1_step = 2 * R * B;
    fft1_size = B;
    fft1_no_mask = n - 1;
    finest_new_fraction = 1;
    spur_fit_length = L;
    spur_smooth_len = std::min(L / 3, 10);
    spur_threshold_factor = float(1 / std::sqrt(L / 2.0));
    spur_search_first_bin = 0;
    spur_search_last_bin = B;
    transforms.assign(size_t(n) * 2 * R * B, 0);
    power.assign(size_t(n) * B * (R == 2 ? 4 : 1), 0);
    table.assign(B, 0);
    permute.assign(B, 0);
    work.assign(2 * B, 0);
    init_fft_tables(0, log2_bins, B, table.data(), permute.data());
    window.assign(B + 1, 0);
    build_window_float(4, B, 2, window.data());
    spur_fft_transforms = transforms.data();
    spur_fft_power = power.data();
    spur_newest_no = &fft1_newest_no;
    spur_read_no = &fft1_read_no;
    spur_no_mask = n - 1;
    fft1_newest_no = 0;
    fft1_read_no = 0;
    fft1_filled = 0;
    history.assign(size_t(S) * n * 7 * 2 * R, 0);
    amp_history.assign(size_t(S) * n * 2 * R, 0);
    shape_idx.assign(size_t(S) * n, -1);
    shape.assign(8 * 256, 0);
    for (auto* v : {&f_freq, &f_d0, &f_d1, &f_d2, &f_ampl, &f_noise, &f_mean}) v->assign(S, 0);
    f_pol.assign(3 * S, 0);
    profile.assign(7, 0);
    location.assign(S, 0);
    age.assign(S, 0);
    search_avg.assign(B, 0);
    search_sum.assign(B, 0);
    spur_history = history.data();
    spur_amplitude_history = amp_history.data();
    spur_shape_index = shape_idx.data();
    spur_shape = shape.data();
    spur_freq = f_freq.data();
    spur_d0 = f_d0.data();
    spur_d1 = f_d1.data();
    spur_d2 = f_d2.data();
    spur_ampl = f_ampl.data();
    spur_noise = f_noise.data();
    spur_mean_change = f_mean.data();
    spur_pol = f_pol.data();
    spur_profile = profile.data();
    spur_location = location.data();
    spur_age = age.data();
    spur_search_avg = search_avg.data();
    spur_search_acc = search_sum.data();
    no_of_spurs = 0;
    spur_search_next = B;
    make_spur_shape_table();
    narrowband_state = -1;
  }

  // Transform t of carriers in complex noise of rms `noise` per sample:
  // samples e^(-j 2 pi f m / B), each transform B samples on; the second
  // channel's carriers times pol2, its noise its own.
  void make_transform(const std::vector<carrier>& carriers, double noise)
  {
    std::normal_distribution<double> g(0, noise / std::sqrt(2.0));
    float* out = transforms.data() + size_t(t % n) * 2 * R * B;
    for (int c = 0; c < R; c++) {
      for (int m = 0; m < B; m++) {
        cd x(g(noise_gen), g(noise_gen));
        for (const carrier& k : carriers) {
          // The phase of a drifting carrier: its frequency integrated.
          double f = k.bin + k.drift * t, phase = 2 * M_PI * (k.bin * t + k.drift * t * (t - 1) / 2.0);
          x += (c == 0 ? cd(1) : pol2) * k.amplitude * std::polar(1.0, -(phase + 2 * M_PI * f * m / B));
        }
        work[size_t(2 * m)] = float(x.real() * window[size_t(m)]);
        work[size_t(2 * m + 1)] = float(x.imag() * window[size_t(m)]);
      }
      fft_radix2_dif_perm16(B, log2_bins, work.data(), table.data(), permute.data(), 0);
      for (int b = 0; b < B; b++)
        for (int q = 0; q < 2; q++) out[size_t(2 * R * b + 2 * c + q)] = work[size_t(2 * b + q)] / B;
    }
  }
  // The stage's power row: |x|^2, or the four components of two channels.
  void power_row()
  {
    const float* x = transforms.data() + size_t(t % n) * 2 * R * B;
    if (R == 1) {
      float* p = power.data() + size_t(t % n) * B;
      for (int b = 0; b < B; b++) p[b] = x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1];
      return;
    }
    float* p = power.data() + size_t(t % n) * B * 4;
    for (int b = 0; b < B; b++) {
      const float* v = x + 4 * b;
      float* q = p + 4 * b;
      q[0] = v[0] * v[0] + v[1] * v[1];
      q[1] = v[2] * v[2] + v[3] * v[3];
      q[2] = v[1] * v[2] - v[0] * v[3];
      q[3] = v[0] * v[2] + v[1] * v[3];
    }
  }
  // One transform through the stage: made, spurs cancelled, power,
  // published.
  void stage(const std::vector<carrier>& carriers, double noise, bool cancel = true)
  {
    make_transform(carriers, noise);
    if (cancel && no_of_spurs.load() > 0) {
      spur_transform_no = t % n;
      cancel_spurs();
    }
    power_row();
    t++;
    fft1_newest_no = t % n;
    int f = fft1_filled.load();
    if (f < n - 1) fft1_filled = f + 1;
  }
  // The power of bin b of transform tt: with two channels the stronger
  // polarization's, as the search takes it.
  float bin_power(int tt, int b) const
  {
    if (R == 1) return power[size_t(tt % n) * B + b];
    const float* q = power.data() + (size_t(tt % n) * B + b) * 4;
    float a = q[0], c = q[1];
    return a + c > 0 ? (a + c) + 2 * (q[2] * q[2] + q[3] * q[3] - a * c) / (a + c) : 0;
  }
  // The average power of the last `count` transforms over 'bins' around b.
  double mean_power(int b, int count) const
  {
    double s = 0;
    for (int j = 1; j <= count; j++) s += bin_power(t - j, b);
    return s / count;
  }

  // Nothing of the store left in the globals.
  void detach()
  {
    for (void** p : {&spur_fft_transforms, &spur_history}) *p = nullptr;
    for (float** p : {&spur_fft_power, &spur_amplitude_history, &spur_shape, &spur_freq, &spur_d0, &spur_d1, &spur_d2,
                      &spur_ampl, &spur_noise, &spur_mean_change, &spur_pol, &spur_profile, &spur_search_avg,
                      &spur_search_acc})
      *p = nullptr;
    spur_shape_index = spur_location = spur_age = nullptr;
    no_of_spurs = 0;
    fft1_newest_no = 0;
    fft1_read_no = 0;
    fft1_filled = 0;
  }
};

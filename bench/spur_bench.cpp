// What spur cancellation costs per transform: a finest FFT of 8192 bins,
// 1024 stored transforms and the longest fit the store allows (N = 256),
// with the table full of tracked spurs (one carrier every 100 bins at a
// fractional frequency, found by the automatic search).
//
//   bench_spurs     prints the time of cancel_spurs per transform and per spur
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "frame/mode_params.h"
#include "frame/userint.h"
#include "graphs/wide_graph.h"
#include "interference/spur_afc_state.h"
#include "interference/spur_cancellation.h"
#include "interference/spur_table.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/first_fft.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

constexpr int B = 8192, n = 1024, L = 256, S = B / 100;
using cd = std::complex<double>;

std::vector<float> transforms, power, table, work, window, avg, acc;
std::vector<float> history, amp, shape, fr, d0, d1, d2, ampl, noise, mean, pol, profile;
std::vector<int32_t> location, age, index_;
std::vector<uint16_t> permute;
std::mt19937 gen(5);
int t = 0;

void set_up()
{
  genparm.enable_second_fft = 0;
  genparm.enable_afc_spur_decode = 2;
  genparm.max_no_of_spurs_to_cancel = S;
  genparm.first_fft_window = 2;
  ui.rx_rf_channels = 1;
  finest_size = B;
  finest_stored = n;
  rf_floats = 2;
  fft1_step = 2 * B;
  fft1_size = B;
  fft1_no_mask = n - 1;
  finest_new_fraction = 1;
  spur_fit_length = L;
  spur_smooth_len = 10;
  spur_threshold_factor = float(1 / std::sqrt(L / 2.0));
  spur_search_first_bin = 0;
  spur_search_last_bin = B;
  transforms.assign(size_t(n) * 2 * B, 0);
  power.assign(size_t(n) * B, 0);
  table.assign(B, 0);
  permute.assign(B, 0);
  work.assign(2 * B, 0);
  window.assign(B + 1, 0);
  init_fft_tables(0, 13, B, table.data(), permute.data());
  build_window_float(4, B, 2, window.data());
  spur_fft_transforms = transforms.data();
  spur_fft_power = power.data();
  spur_newest_no = &fft1_newest_no;
  spur_read_no = &fft1_read_no;
  spur_no_mask = n - 1;
  history.assign(size_t(S) * n * 7 * 2, 0);
  amp.assign(size_t(S) * n * 2, 0);
  index_.assign(size_t(S) * n, -1);
  shape.assign(8 * 256, 0);
  for (auto* v : {&fr, &d0, &d1, &d2, &ampl, &noise, &mean}) v->assign(S, 0);
  pol.assign(3 * S, 0);
  profile.assign(7, 0);
  location.assign(S, 0);
  age.assign(S, 0);
  avg.assign(B, 0);
  acc.assign(B, 0);
  spur_history = history.data();
  spur_amplitude_history = amp.data();
  spur_shape_index = index_.data();
  spur_shape = shape.data();
  spur_freq = fr.data();
  spur_d0 = d0.data();
  spur_d1 = d1.data();
  spur_d2 = d2.data();
  spur_ampl = ampl.data();
  spur_noise = noise.data();
  spur_mean_change = mean.data();
  spur_pol = pol.data();
  spur_profile = profile.data();
  spur_location = location.data();
  spur_age = age.data();
  spur_search_avg = avg.data();
  spur_search_acc = acc.data();
  no_of_spurs = 0;
  spur_search_next = B;
  make_spur_shape_table();
  narrowband_state = -1;
}

void make_transform()
{
  std::normal_distribution<double> g(0, 1 / std::sqrt(2.0));
  for (int m = 0; m < B; m++) {
    cd x(g(gen), g(gen));
    for (int c = 1; c < S; c++) {
      double f = 100.0 * c + 0.37;
      x += 1.0 * std::polar(1.0, -2 * M_PI * f * (double(t) + double(m) / B));
    }
    work[size_t(2 * m)] = float(x.real() * window[size_t(m)]);
    work[size_t(2 * m + 1)] = float(x.imag() * window[size_t(m)]);
  }
  fft_radix2_dif_perm16(B, 13, work.data(), table.data(), permute.data(), 0);
  float* out = transforms.data() + size_t(t % n) * 2 * B;
  for (int i = 0; i < 2 * B; i++) out[i] = work[size_t(i)] / B;
}

void power_row()
{
  const float* x = transforms.data() + size_t(t % n) * 2 * B;
  float* p = power.data() + size_t(t % n) * B;
  for (int b = 0; b < B; b++) p[b] = x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1];
}

}  // namespace

int main()
{
  set_up();
  std::printf("making %d transforms of %d bins ...\n", 3 * L + 2, B);
  for (int i = 0; i < 3 * L + 2; i++) {
    make_transform();
    power_row();
    for (int b = 0; b < B; b++) avg[size_t(b)] += power[size_t(t % n) * B + b];
    t++;
    fft1_newest_no = t % n;
    fft1_filled = std::min(t, n - 1);
  }
  find_spur_candidates();
  for (int k = 0; k < 4 * S && spur_candidates_left.load() > 0; k++) add_spur();
  int spurs = no_of_spurs.load();
  double total = 0;
  int transforms_timed = 200;
  for (int i = 0; i < transforms_timed; i++) {
    make_transform();
    spur_transform_no = t % n;
    auto a = std::chrono::steady_clock::now();
    cancel_spurs();
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
    power_row();
    t++;
    fft1_newest_no = t % n;
  }
  int tracked = 0;
  for (int i = 0; i < no_of_spurs.load(); i++) tracked += spur_age[i] == 0;
  double per = total / transforms_timed;
  std::printf("%d spurs in the table (%d tracked at the end), fit length %d, %d bins\n", spurs, tracked, L, B);
  std::printf("cancel_spurs: %.0f us per transform, %.1f us per spur\n", per, spurs > 0 ? per / spurs : 0.0);
  return 0;
}

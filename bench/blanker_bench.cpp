// The pulse blanker and the limiter's weights: what they cost and what
// the blanker removes.
//
// timf2 is filled here as the backward transform leaves it behind a
// receive filter of a quarter of a 1024-bin first FFT: in the weak part
// white noise, an impulse train far above it (each impulse shaped by the
// filter at a random sub-sample position) and a weak CW carrier; in the
// strong part a strong carrier, where the limiter puts it. The blanker
// then runs over it call by call as Tf2 would, in the modes compared:
//   - both blankers off, the dumb blanker automatic, the clever blanker
//     (limit by hand) with the dumb one off;
// and per mode it prints the weak samples above 8 x the noise rms, the
// weak part's remaining difference from the signal without impulses over
// the impulses' energy in dB (what the blanker left of the impulses plus
// what it took of noise and carrier), the strong carrier's level from a long
// FFT of weak + strong, and the weak carrier's tone-to-noise ratio.
//
//   bench_blanker            the measurements, then the cost of one call
//                            on a span dense with pulses (both forms, one
//                            and two channels) and the time the fft1
//                            weights update waits for the fft2 one
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "interference/blanker_afc_setup.h"
#include "interference/blanker_state.h"
#include "interference/limiter_blanker.h"
#include "interference/sellim_weights.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

using cplx = std::complex<double>;
using clk = std::chrono::steady_clock;

constexpr int N = 1024;          // first FFT
constexpr int P = 1 << 17;       // timf2 points
constexpr double rate = 48000;   // timf2 points per second
constexpr double noise_rms = 30; // per component
constexpr int span = 2048;       // points per call
// Inside the filter's band, which is centred on half the point rate.
constexpr double weak_hz = 22500, strong_hz = -20000;

std::vector<float> ring, desired, values, powers;
std::vector<int16_t> values16;
std::vector<uint32_t> powers16;
int R = 1;
bool int16 = false;

void set_up(int channels, bool sixteen)
{
  R = channels;
  int16 = sixteen;
  ui.rx_rf_channels = R;
  ui.rx_ad_speed = int(rate);
  receive_block_time = 0.01f;
  fft1_n = 10;
  fft1_size = N;
  fft1back_float = sixteen ? 0 : 1;
  timf2_points = P;
  timf2_point_mask = P - 1;
  timf2_mask = P * 4 * R - 1;
  screen_width = 640;
  ring.assign(size_t(16) * N + 4096, 0.0f);
  fft1 = ring.data();
  fft1_bytes = int64_t(ring.size()) * 4;
  desired.assign(N, 0.0f);
  for (int k = 0; k < N; k++) {
    double x = (k - N / 2) / 256.0;
    if (std::fabs(x) < 1) desired[size_t(k)] = float(0.5 + 0.5 * std::cos(M_PI * x));
  }
  fft1_desired = desired.data();
  correction_flags = 1;
  values.assign(size_t(P) * 4 * R, 0.0f);
  values16.assign(size_t(P) * 4 * R, 0);
  powers.assign(P, 0.0f);
  powers16.assign(P, 0u);
  timf2 = values.data();
  timf2_int16 = values16.data();
  timf2_weak_power = powers.data();
  timf2_weak_power16 = powers16.data();
  init_blanker_statistics(R, int(rate / N));
  init_blanker();
  weak_bin_share = 0.75f;
}

size_t element(int p, int c, bool strong) { return size_t(p & (P - 1)) * 4 * R + 2 * c + (strong ? 2 * R : 0); }

cplx get(int p, int c, bool strong)
{
  size_t e = element(p, c, strong);
  return int16 ? cplx(values16[e], values16[e + 1]) : cplx(values[e], values[e + 1]);
}

int16_t to16(double v) { return int16_t(std::max(-32768.0, std::min(32767.0, std::round(v)))); }

void put(int p, int c, bool strong, cplx v)
{
  size_t e = element(p, c, strong);
  if (int16) {
    values16[e] = to16(v.real());
    values16[e + 1] = to16(v.imag());
  } else {
    values[e] = float(v.real());
    values[e + 1] = float(v.imag());
  }
}

void store_power(int p)
{
  size_t q = size_t(p & (P - 1));
  if (int16) {
    uint32_t s[2] = {0, 0};
    for (int c = 0; c < R; c++) s[c] = uint32_t(std::norm(get(p, c, false)));
    powers16[q] = R == 1 ? s[0] : (s[0] >> 1) + (s[1] >> 1);
  } else {
    double s = 0;
    for (int c = 0; c < R; c++) s += std::norm(get(p, c, false));
    powers[q] = float(s);
  }
}

// The filter's response to an impulse at t0, 64 points either side.
std::vector<cplx> impulse(double t0)
{
  std::vector<cplx> h(129);
  double peak = 0;
  int c = int(std::floor(t0));
  for (int i = 0; i < 129; i++) {
    cplx s = 0;
    for (int k = 0; k < N; k++) s += double(desired[size_t(k)]) * std::polar(1.0, -2 * M_PI * k * (c - 64 + i - t0) / N);
    h[size_t(i)] = s;
    peak = std::max(peak, std::abs(s));
  }
  for (cplx& v : h) v /= peak;
  return h;
}

struct signal {
  std::vector<cplx> noise, weak_cw, strong_cw, impulses;  // channel 1; channel 2 is 0.7 e^(0.5j) x
};

// The synthetic input: impulses of amplitude 3000 (40 dB above the noise
// rms) every 1000 points, a weak carrier of 10 at 22.5 kHz, a strong one
// of 8000 at -20 kHz, both in the filter's band.
signal make_signal(unsigned seed)
{
  signal s;
  std::mt19937 g(seed);
  std::normal_distribution<double> n(0, noise_rms);
  std::uniform_real_distribution<double> u(0, 1);
  s.noise.resize(P);
  s.weak_cw.resize(P);
  s.strong_cw.resize(P);
  s.impulses.assign(P, 0);
  for (int p = 0; p < P; p++) {
    s.noise[size_t(p)] = cplx(n(g), n(g));
    s.weak_cw[size_t(p)] = std::polar(10.0, 2 * M_PI * weak_hz * p / rate);
    s.strong_cw[size_t(p)] = std::polar(8000.0, 2 * M_PI * strong_hz * p / rate);
  }
  for (int t = 500; t + 200 < P; t += 1000) {
    double t0 = t + u(g);
    std::vector<cplx> h = impulse(t0);
    cplx a = std::polar(3000.0, 2 * M_PI * u(g));
    for (int i = 0; i < 129; i++) s.impulses[size_t(int(std::floor(t0)) - 64 + i)] += a * h[size_t(i)];
  }
  return s;
}

void load(const signal& s, bool with_impulses)
{
  cplx k2 = std::polar(0.7, 0.5);
  for (int p = 0; p < P; p++) {
    cplx w = s.noise[size_t(p)] + s.weak_cw[size_t(p)] + (with_impulses ? s.impulses[size_t(p)] : 0.0);
    for (int c = 0; c < R; c++) {
      put(p, c, false, c == 0 ? w : k2 * w);
      put(p, c, true, c == 0 ? s.strong_cw[size_t(p)] : k2 * s.strong_cw[size_t(p)]);
    }
    store_power(p);
  }
}

// Calls over the whole ring, one span each, as Tf2 makes them.
double run_blanker()
{
  blanker_read_pos = 0;
  timf2_ready_pos = 0;
  auto t = clk::now();
  int calls = 0;
  for (int w = span; w + blanker_margin + span < P; w += span) {
    timf2_write_pos = (w + blanker_margin) * 4 * R;
    sellim_blanker();
    calls++;
  }
  return std::chrono::duration<double, std::micro>(clk::now() - t).count() / calls;
}

// Weak samples of channel 1 above 8 x the noise rms per second.
double impulse_count()
{
  int n = 0, points = P - 4 * span;
  double limit = 8 * noise_rms * std::sqrt(2.0);
  for (int p = span; p < span + points; p++) n += std::abs(get(p, 0, false)) > limit;
  return n * rate / points;
}

// The weak part's difference from the signal without impulses.
double error_energy(const signal& s)
{
  double e = 0;
  for (int p = span; p < P - 3 * span; p++)
    e += std::norm(get(p, 0, false) - (s.noise[size_t(p)] + s.weak_cw[size_t(p)]));
  return e;
}

// The power of weak + strong at a frequency over 65536 points (Hann).
struct spectrum_line {
  double carrier, tone, noise;
};

spectrum_line long_fft()
{
  const int L = 65536, n = 16;
  std::vector<float> x(2 * L), table(L);
  std::vector<uint16_t> perm(L);
  init_fft_tables(0, n, L, table.data(), perm.data());
  for (int i = 0; i < L; i++) {
    double h = 0.5 - 0.5 * std::cos(2 * M_PI * i / L);
    cplx v = get(span + i, 0, false) + get(span + i, 0, true);
    x[size_t(2 * i)] = float(h * v.real());
    x[size_t(2 * i + 1)] = float(h * v.imag());
  }
  fft_radix2_dif_perm16_conj(L, n, x.data(), table.data(), perm.data(), 0);
  auto bin_power = [&](double hz) {
    int b = int(std::lround(hz / rate * L)) & (L - 1);
    double s = 0;
    for (int d = -2; d <= 2; d++) {
      int k = (b + d) & (L - 1);
      s += double(x[size_t(2 * k)]) * x[size_t(2 * k)] + double(x[size_t(2 * k + 1)]) * x[size_t(2 * k + 1)];
    }
    return s;
  };
  std::vector<double> around;
  for (int d = 20; d < 220; d++) around.push_back(bin_power(weak_hz + d * rate / L * 5));
  std::sort(around.begin(), around.end());
  return {bin_power(strong_hz), bin_power(weak_hz), around[around.size() / 2]};
}

struct mode {
  const char* name;
  int dumb, clever;
};

void measurements()
{
  std::printf("Impulse suppression (weak part; strong carrier in the strong part)\n");
  std::printf("%-26s %14s %12s %14s %12s %9s\n", "mode", "over 8 rms /s", "impulses dB", "strong carrier", "weak CW S/N", "us/call");
  set_up(1, false);
  signal s = make_signal(7);
  load(s, false);
  spectrum_line ref = long_fft();
  load(s, true);
  double dirty = error_energy(s);
  const mode modes[] = {{"both off", 0, 0}, {"dumb automatic", 1, 0}, {"clever by hand, dumb off", 0, 2}};
  for (const mode& m : modes) {
    set_up(1, false);
    load(s, true);
    hg.mode_dumb = m.dumb;
    hg.mode_clever = m.clever;
    hg.factor_dumb = 5;
    blanker_noise_level = int(2 * noise_rms * noise_rms);
    hg.limit_dumb = int(5 * blanker_noise_level);
    hg.limit_clever = int(10 * blanker_noise_level);
    double us = run_blanker();
    double count = impulse_count();
    double left = error_energy(s);
    spectrum_line f = long_fft();
    std::printf("%-26s %14.1f %12.1f %11.2f dB %9.1f dB %9.1f\n", m.name, count,
                10 * std::log10(left / dirty), 10 * std::log10(f.carrier / ref.carrier),
                10 * std::log10(f.tone / f.noise), us);
  }
  std::printf("(without impulses: weak CW S/N %.1f dB)\n\n", 10 * std::log10(ref.tone / ref.noise));
}

void dense_cost()
{
  std::printf("One call on a span of %d points with a pulse every 64 points (clever by hand and dumb automatic)\n", span);
  for (int channels : {1, 2})
    for (bool sixteen : {false, true}) {
      set_up(channels, sixteen);
      std::mt19937 g(3);
      std::normal_distribution<double> n(0, noise_rms);
      std::uniform_real_distribution<double> u(0, 1);
      std::vector<cplx> w(P);
      for (int p = 0; p < P; p++) w[size_t(p)] = cplx(n(g), n(g));
      for (int t = 100; t + 200 < P; t += 64) {
        double t0 = t + u(g);
        std::vector<cplx> h = impulse(t0);
        cplx a = std::polar(3000.0, 2 * M_PI * u(g));
        for (int i = 0; i < 129; i++) w[size_t(int(std::floor(t0)) - 64 + i)] += a * h[size_t(i)];
      }
      for (int p = 0; p < P; p++) {
        for (int c = 0; c < R; c++) put(p, c, false, c == 0 ? w[size_t(p)] : 0.7 * w[size_t(p)]);
        store_power(p);
      }
      hg.mode_dumb = 1;
      hg.mode_clever = 2;
      blanker_noise_level = int(2 * noise_rms * noise_rms * R);
      hg.limit_dumb = 50 * blanker_noise_level;
      hg.limit_clever = 10 * blanker_noise_level;
      double us = run_blanker();
      std::printf("  %d channel%s %-6s %8.1f us per call, %6.1f ns per point; real time of the span %.0f us\n",
                  channels, channels == 2 ? "s" : " ", sixteen ? "int16" : "float", us, 1000 * us / span,
                  1e6 * span / rate);
    }
  std::printf("\n");
}

// sellim_weights_fft1 alone, and while sellim_weights_fft2 runs
// back to back in a second thread: the difference is the wait.
void weights_wait()
{
  const int n = 8192;
  static std::vector<float> weights, sumsq, sum, scale, power_sum, fft2_bins, group_noise;
  static std::vector<uint8_t> holds;
  fft1_size = n;
  fft2_size = 8 * n;
  fft2_fft1_ratio = 8;
  fft1_transform_time = 0.02f;
  fft2_transform_time = 0.16f;
  mix1_bins_per_hz = 1;
  sellim_group_count = 128;
  sellim_group_size = n / 128;
  sellim_first_bin = 0;
  sellim_last_bin = n - 1;
  filter_bandwidth_bins = 16;
  genparm.sellim_maxlevel = 10000;
  wg.avg1num = 1;
  wg.spek_avgnum = 4;
  wg.waterfall_avgnum = 4;
  weights.assign(2 * size_t(n), 0);
  holds.assign(n, 0);
  sumsq.assign(n, 1);
  sum.assign(n, 1);
  scale.assign(n, 1);
  power_sum.assign(size_t(n) * 8, 1);
  fft2_bins.assign(size_t(n) * 8, 0);
  group_noise.assign(128, 0);
  for (int k = 1000; k < 1010; k++) sum[size_t(k)] = 1e4f;
  sellim_weight = weights.data();
  sellim_hold = holds.data();
  fft1_sumsq = sumsq.data();
  wide_spectrum_sum = sum.data();
  wide_spectrum_scale = scale.data();
  fft2_power_sum = power_sum.data();
  sellim_fft2_power = fft2_bins.data();
  sellim_group_noise = group_noise.data();
  auto time_fft1 = [&](int calls) {
    auto t = clk::now();
    for (int i = 0; i < calls; i++) sellim_weights_fft1();
    return std::chrono::duration<double, std::micro>(clk::now() - t).count() / calls;
  };
  double alone = time_fft1(2000);
  auto t = clk::now();
  int fft2_calls = 0;
  for (int i = 0; i < 200; i++, fft2_calls++) sellim_weights_fft2();
  double fft2_us = std::chrono::duration<double, std::micro>(clk::now() - t).count() / fft2_calls;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop.load()) sellim_weights_fft2();
  });
  double busy = time_fft1(2000);
  stop = true;
  other.join();
  std::printf("Limiter weights, %d fft1 bins, %d fft2 bins\n", n, 8 * n);
  std::printf("  fft1 update %.1f us alone, fft2 update %.1f us; fft1 update %.1f us while fft2 updates run back to\n"
              "  back, so Wdsp waits at most about %.1f us per update (once per fft2 update in a run)\n",
              alone, fft2_us, busy, std::max(0.0, busy - alone));
}

}  // namespace

int main()
{
  measurements();
  dense_cost();
  weights_wait();
  return 0;
}

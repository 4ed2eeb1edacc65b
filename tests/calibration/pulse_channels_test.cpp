// The pulse collection's spectrum stage on I/Q input and on two channels.
// I/Q: the receiver's filter is complex and lopsided about 0 Hz, so only
// the right frequency axis (calibration bin k at (k - M/2) fs / M) and the
// right phase sense match the averaged response; the mirrored axis does
// not. Two channels: each channel's average follows its own filter, not
// the other's.
#include "tests/calibration/pulse_fixture.h"

namespace {

struct fit_measure_t {
  double spread_db, phase_rms;
};

// A low-pass windowed sinc moved up by fs/8, with a complex echo of
// 0.3 e^(0.7j) at 23 samples: its passband runs from -fs/8 to 3 fs/8.
std::vector<cd> lopsided_filter(bool echo)
{
  const int L = 41;
  std::vector<cd> h(L + 23, 0.0);
  for (int n = 0; n < L; n++) {
    double t = n - (L - 1) / 2.0;
    double lp = t == 0 ? 0.5 : std::sin(M_PI * 0.5 * t) / (M_PI * t);
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / (L - 1));
    cd b = lp * w * std::polar(1.0, 2 * M_PI * 0.125 * t);
    h[size_t(n)] += b;
    if (echo) h[size_t(n) + 23] += std::polar(0.3, 0.7) * b;
  }
  return h;
}

std::vector<cd> as_complex(const std::vector<double>& h) { return std::vector<cd>(h.begin(), h.end()); }

// H(f) = sum h[n] e^(-j 2 pi f n) with f in cycles per sample.
cd response_at(const std::vector<cd>& h, double f)
{
  cd s = 0;
  for (size_t n = 0; n < h.size(); n++) s += h[n] * std::polar(1.0, -2 * M_PI * f * double(n));
  return s;
}

// The measures of channel c's average against conj H at the frequency of
// each calibration bin (mirrored: at minus that frequency), over the bins
// within 10 dB of the filter's peak. The phase of I/Q input is rebuilt
// for each half of the band apart, so each half has a line of its own.
fit_measure_t against(const std::vector<cd>& h, int c, bool iq, bool mirrored)
{
  int M = cal_size, R = ui.rx_rf_channels;
  std::vector<cd> H(static_cast<size_t>(M));
  double top = 0;
  for (int k = 0; k < M; k++) {
    double f = iq ? double(k - M / 2) / M : double(k) / M;
    H[size_t(k)] = std::conj(response_at(h, mirrored ? -f : f));
    top = std::max(top, std::norm(H[size_t(k)]));
  }
  double lo = 1e300, hi = -1e300;
  std::vector<int> bins;
  std::vector<double> d;
  for (int k = M / 16; k < M - M / 16; k++) {
    double p = std::norm(H[size_t(k)]);
    if (p < 0.1 * top) continue;
    bins.push_back(k);
    double r = 10 * std::log10(cal_average[2 * (R * k + c)] / p);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    double e = double(cal_average[2 * (R * k + c) + 1]) - std::arg(H[size_t(k)]);
    if (!d.empty()) e = d.back() + std::remainder(e - d.back(), 2 * M_PI);
    d.push_back(e);
  }
  if (bins.size() < 8) return {1e9, 1e9};
  if (!iq) return {hi - lo, rms_about_line(bins, d)};
  double e2 = 0;
  for (int half = 0; half < 2; half++) {
    std::vector<int> b;
    std::vector<double> p;
    for (size_t i = 0; i < bins.size(); i++)
      if ((bins[i] >= M / 2) == (half == 1)) {
        b.push_back(bins[i]);
        p.push_back(d[i]);
      }
    if (b.size() < 8) return {1e9, 1e9};
    double r = rms_about_line(b, p);
    e2 += r * r * double(b.size());
  }
  return {hi - lo, std::sqrt(e2 / double(bins.size()))};
}

struct PulseChannels : PulseCollection {
  // One transform of every channel's pulses (h[c] every `period` samples
  // from a random offset, a little noise, the window), each as the first
  // FFT leaves it: the conjugate spectrum, bin m of I/Q input holding
  // frequency m - N/2.
  void feed_channels(const std::vector<std::vector<cd>>& h, int period, double amplitude, double noise)
  {
    int N = fft1_size, R = int(h.size());
    bool iq = (ui.rx_input_mode & 4) != 0;
    std::normal_distribution<double> gauss(0.0, 1.0);
    int offset = int(rng() % unsigned(period));
    int pos = fft1_ready_pos.load();
    for (int c = 0; c < R; c++) {
      std::vector<cd> x(static_cast<size_t>(N), 0.0);
      for (int t = offset; t < N; t += period)
        for (size_t n = 0; n < h[size_t(c)].size() && t + int(n) < N; n++)
          x[size_t(t) + n] += amplitude * h[size_t(c)][n];
      std::vector<float> z(size_t(2) * size_t(N));
      for (int k = 0; k < N; k++) {
        float w = k <= N / 2 ? cal_window[k] : cal_window[N - k];
        // The transform below runs in e^(+j): conj of x's gives conj X.
        cd v = std::conj(x[size_t(k)] + cd(noise * gauss(rng), iq ? noise * gauss(rng) : 0.0));
        z[2 * size_t(k)] = float(v.real() * w);
        z[2 * size_t(k) + 1] = float(v.imag() * w);
      }
      fft_radix2_dif_perm16(N, fft1_n, z.data(), table.data(), permute.data(), 0);
      for (int m = 0; m < N; m++) {
        int from = iq ? (m + N / 2) % N : m;
        fft1[pos + 2 * (m * R + c)] = z[2 * size_t(from)] / float(N);
        fft1[pos + 2 * (m * R + c) + 1] = z[2 * size_t(from) + 1] / float(N);
      }
    }
    int next = (pos + fft1_step) & fft1_mask;
    fft1_ready_pos.store(next);
    post_semaphore(SEM_NARROW);
    ASSERT_TRUE(eventually([next] { return fft1_read_pos.load() == next || thread_status_of(THREAD_C_FI) != 2; }));
  }
};

TEST_F(PulseChannels, IqAverageFollowsALopsidedFilterOnItsOwnAxis)
{
  set_rx_input(96000, 1, 1);
  start(200.0f);
  EXPECT_EQ(cal_size, 512);
  auto h = lopsided_filter(true);
  for (int t = 0; t < 40 && !HasFatalFailure(); t++) feed_channels({h}, 200, 1000.0, 0.5);
  pause_collection();
  ASSERT_GE(cal_pulse_first.load(), 0.0f) << "no pulse accepted";
  fit_measure_t m = against(h, 0, true, false);
  fit_measure_t mirrored = against(h, 0, true, true);
  fit_measure_t plain = against(lopsided_filter(false), 0, true, false);
  printf("I/Q: spread %.3f dB, phase rms %.4f rad; mirrored axis %.2f dB %.3f rad; without echo %.2f dB %.3f rad\n",
         m.spread_db, m.phase_rms, mirrored.spread_db, mirrored.phase_rms, plain.spread_db, plain.phase_rms);
  EXPECT_LT(m.spread_db, 1.0);
  EXPECT_LT(m.phase_rms, 0.05);
  EXPECT_GT(mirrored.spread_db, 3.0);
  EXPECT_GT(plain.spread_db, 3.0);
  EXPECT_GT(plain.phase_rms, 0.1);
}

TEST_F(PulseChannels, EachOfTwoChannelsFollowsItsOwnFilter)
{
  set_rx_input(48000, 2, 0);
  start(200.0f);
  EXPECT_EQ(cal_size, 512);
  std::vector<std::vector<cd>> h = {as_complex(receiver_filter(true)), as_complex(receiver_filter(false))};
  for (int t = 0; t < 40 && !HasFatalFailure(); t++) feed_channels(h, 200, 1000.0, 0.5);
  pause_collection();
  ASSERT_GE(cal_pulse_first.load(), 0.0f) << "no pulse accepted";
  for (int c = 0; c < 2; c++) {
    fit_measure_t own = against(h[size_t(c)], c, false, false);
    fit_measure_t other = against(h[size_t(1 - c)], c, false, false);
    printf("channel %d: spread %.3f dB, phase rms %.4f rad; against the other's filter %.2f dB %.3f rad\n", c,
           own.spread_db, own.phase_rms, other.spread_db, other.phase_rms);
    EXPECT_LT(own.spread_db, 1.0) << c;
    EXPECT_LT(own.phase_rms, 0.05) << c;
    EXPECT_GT(other.spread_db, 3.0) << c;
    EXPECT_GT(other.phase_rms, 0.1) << c;
  }
}

}  // namespace

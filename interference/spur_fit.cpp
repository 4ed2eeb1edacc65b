// The spur's phase-locked fit over its stored history, its verification
// and its subtraction from the stored transforms.
#include "interference/spur_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/errors.h"
#include "interference/spur_access.h"
#include "interference/spur_afc_state.h"
#include "interference/spur_table.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

using spur::cplx;

// Fits a carrier model (amplitude, phase, phase step per transform and change of that step) to the
// last spur_fit_length transforms of spur spurno. Correlating the history with a shape gives one
// complex value per transform in series_z; spur_phase_steps turns the series into corrections,
// left in these three variables for its callers to add to the spur table. spur_pll_fit starts from
// zero and hands over to verify_spur, while derotate_spur_history updates a spur already tracked.
// The work series and spurno are shared state, so fits must not overlap, and subtract_spur needs
// the fit_end and shape indexes of a finished fit.
float spur_fit_phase, spur_fit_step, spur_fit_change;

namespace {

// The four work series of N values, sized with the fit length.
std::vector<cplx> series_z, steps_u, steps_smooth;
std::vector<float> phases;
int fit_end;  // e of the current fit

// The four series grow together, so the size of one stands for all, and they never shrink. Growing
// clears them, so this must run before series_z is filled.
void size_series()
{
  size_t n = size_t(std::max(spur_fit_length, 4));
  if (series_z.size() < n) {
    series_z.assign(n, 0);
    steps_u.assign(n, 0);
    steps_smooth.assign(n, 0);
    phases.assign(n, 0);
  }
}

cplx unit(cplx v)
{
  // A near-zero value gives 0, so it drops out of a sum of directions instead of dividing by zero.
  float a = std::abs(v);
  return a > 1e-9f ? v / a : cplx(0);
}

float change_limit() { return float(finest_new_fraction * M_PI / spur_fit_length); }

// The main part y (and orthogonal part eta) of per-channel correlations.
cplx main_part(cplx z1, cplx z2, cplx* eta)
{
  // With p of unit length, a spur of amplitude A arrives as z1 = p[0] A and z2 = k A, which gives
  // y = A and eta = 0. What shows up in eta is therefore what the assumed polarization misses.
  const float* p = spur_current_pol;
  cplx k(p[1], p[2]);
  if (eta) *eta = p[0] * z2 - k * z1;
  return p[0] * z1 + std::conj(k) * z2;
}

void store_amplitude(int i, int t, cplx y, cplx eta)
{
  float* a = spur::amplitude_history(i, t);
  a[0] = y.real();
  a[1] = y.imag();
  if (spur::channels() == 2) {
    a[2] = eta.real();
    a[3] = eta.imag();
  }
}

// The model's value in window bin k of channel c: mu g_k, with the
// polarization on two channels.
cplx model_in(cplx mu, float g, int c)
{
  if (spur::channels() == 1 || c == 0) return (spur::channels() == 1 ? 1.0f : spur_current_pol[0]) * mu * g;
  return cplx(spur_current_pol[1], spur_current_pol[2]) * mu * g;
}

// The power of a bin outside the window, from the stored power rows.
double outer_power(int t, int b)
{
  if (b < 0 || b >= spur::bins() || spur_fft_power == nullptr) return 0;
  const float* q = spur::power_of_bin(t, b);
  if (spur::channels() == 1) return q[0];
  double a = q[0], c = q[1];
  if (!(a + c > 0)) return 0;
  // q[2] and q[3] are the parts of x1 x2*, whose squared magnitude in a single transform equals a
  // * c, so the result is a + c up to rounding.
  return (a + c) + 2 * (q[2] * q[2] + q[3] * q[3] - a * c) / (a + c);
}

// f(T, shape, model) for the N fitted transforms from the newest back, the
// model's phase falling by the step and the step by the change.
template <typename F>
void each_fitted_transform(F f)
{
  // fit_end is one past the newest fitted transform: j = N - 1 gives T = e - 1. T may go negative,
  // as the accessors wrap it.
  int i = spurno, N = spur_fit_length, e = fit_end, loc = spur_location[i];
  double phi = spur_d0[i], s = spur_d1[i];
  for (int j = N - 1; j >= 0; j--) {
    int T = e - N + j;
    float g[7];
    spur_shape_of(spur::shape_index(i, T), loc, g);
    f(T, g, std::polar(spur_ampl[i], float(phi)));
    phi -= s;
    s -= spur_d2[i];
  }
}

}  // namespace

// A phase step fixes the frequency only modulo 1 / r bins, so the whole number of turns is chosen
// to land nearest F. With r = 0.5, F = 10.3 and s = -pi / 2, turns is floor(5.15 - 0.25 + 0.5) = 5
// and the result (0.25 + 5) / 0.5 = 10.5.
double spur_frequency_of_step(double s, double F)
{
  double r = finest_new_fraction > 0 ? finest_new_fraction : 1;
  double turns = std::floor(F * r + s / (2 * M_PI) + 0.5);
  return (-s / (2 * M_PI) + turns) / r;
}

void spur_shape_of(int index, int loc, float* g)
{
  // The low three bits must be 0 or 1, since o + k may reach only the row's last entry, 7. Offset
  // 1 puts the carrier's bin at k = 2, offset 0 at k = 3. The sign makes the alternation follow
  // the parity of the absolute bin loc + k.
  int row = std::clamp(index >> 3, 0, 255), o = index & 7;
  float sign = ((o + loc) & 1) ? -1.0f : 1.0f;
  for (int k = 0; k < 7; k++) g[k] = sign * spur_shape[8 * row + o + k];
}

cplx correlate_history(int i, int t, const float* g, cplx* orthogonal)
{
  cplx z[2] = {0, 0};
  for (int c = 0; c < spur::channels(); c++)
    for (int k = 0; k < 7; k++) z[c] += g[k] * spur::history(i, t, k, c);
  if (spur::channels() == 1) {
    if (orthogonal) *orthogonal = 0;
    return z[0];
  }
  return main_part(z[0], z[1], orthogonal);
}

// Running mean over an odd length, so that it is centred. An even len is rounded up, or down if
// the longer one exceeds a quarter of the series: len 10 over 31 values gives 9, not 11. The ends
// repeat the nearest full mean. in and out must not overlap, because in[q - L] is read after out
// has been written there.
void boxcar_average(const cplx* in, cplx* out, int len, int count)
{
  int L = len | 1;
  if ((len & 1) == 0 && L > count / 4) L = len - 1;
  if (L <= 0) {
    tvkerr(1105);
    return;
  }
  if (L > count) L = (count & 1) ? count : count - 1;
  if (L <= 0) L = 1;
  cplx sum = 0;
  for (int q = 0; q < L; q++) sum += in[q];
  cplx mean = sum / float(L);
  for (int q = 0; q <= L / 2; q++) out[q] = mean;
  for (int q = L; q < count; q++) {
    sum += in[q] - in[q - L];
    mean = sum / float(L);
    out[q - L / 2] = mean;
  }
  for (int q = std::max(count - L / 2, L / 2 + 1); q < count; q++) out[q] = mean;
}

// Slope of a straight line from the sums of its two halves: each of the h pairs differs by h
// slopes, hence the division by h * h. For 0, 1, 2, 3 it is (5 - 1) / 4 = 1. An odd last value is
// ignored.
float first_difference(const float* series, int count)
{
  int h = count / 2;
  if (h <= 0) return 0;
  double a = 0, b = 0;
  for (int i = 0; i < h; i++) {
    a += series[i];
    b += series[h + i];
  }
  return float((b - a) / (double(h) * h));
}

void unwrap_phase(float* series, int count)
{
  // The turns added so far carry over to all later values: 3.0, -3.0 becomes 3.0, 3.28, and what
  // follows is raised by the same 2 pi.
  double turn = 0;
  for (int i = 1; i < count; i++) {
    double v = series[i] + turn;
    while (v - series[i - 1] > M_PI) v -= 2 * M_PI, turn -= 2 * M_PI;
    while (v - series[i - 1] < -M_PI) v += 2 * M_PI, turn += 2 * M_PI;
    series[i] = float(v);
  }
}

// Takes series_z with the current model's phase already removed and overwrites it. The change
// comes first, from the smoothed steps, because the step can be fitted as a straight line only
// once the curvature is gone. Amplitude and noise in the spur table are read from the preceding
// fit and replaced at the end.
void spur_phase_steps()
{
  int N = spur_fit_length, i0 = spurno;
  cplx* z = series_z.data();
  cplx* u = steps_u.data();
  cplx* ub = steps_smooth.data();
  for (int i = 1; i < N; i++) u[i - 1] = unit(z[i] * std::conj(z[i - 1]));
  boxcar_average(u, ub, spur_smooth_len, N - 1);
  int a = spur_smooth_len / 2;
  cplx sum = 0;
  bool any = false;
  // The ends are left out because the average holds them constant there, which would count as zero
  // change and pull alpha towards 0.
  for (int i = a + 1; i <= N - 2 - a; i++) {
    cplx v = ub[i] * std::conj(ub[i - 1]);
    if (std::abs(v) > 1e-5f) {
      sum += unit(v);
      any = true;
    }
  }
  float alpha = any ? std::arg(sum) : 0;
  float d2 = spur_d2[i0], lambda = change_limit();
  // A change beyond the limit is not followed; the present one is reduced by 1/N instead.
  if (std::fabs(alpha + d2) > lambda && std::fabs(alpha) > lambda) {
    spur_fit_change = -d2 / N;
  } else {
    float sigma = spur_noise[i0], A = spur_ampl[i0], delta = 1, f = 0;
    if (sigma > 1e-6f && std::fabs(A) > 1e-6f) {
      // The stronger the spur, the more its own measured change counts: an amplitude of 10 times
      // the noise gives delta = 0.5, a much weaker one leaves nearly everything to the running
      // mean. d2 is subtracted because the result is a correction to it.
      delta = 1 / (0.1f * std::fabs(A) / sigma + 1);
      f = alpha * (1 - delta);
    }
    float m = N / 2.0f;
    spur_fit_change = f + delta * (spur_mean_change[i0] * m / (m + 1) - d2 + (alpha + d2) / (m + 1));
  }
  float* th = phases.data();
  for (int j = 0; j < N - 1; j++) th[j] = std::arg(ub[j]);
  unwrap_phase(th, N - 1);
  // Phi from the end: Phi[N-1] = 0, Phi[j] = -(theta[j] + .. + theta[N-2]).
  std::vector<float>& Phi = phases;  // reused in place from the end
  double acc = 0;
  for (int j = N - 2; j >= 0; j--) {
    acc += th[j];
    th[j] = float(-acc);
  }
  Phi[size_t(N - 1)] = 0;
  // Going back k transforms, a constant change adds change * k (k - 1) / 2 to the phase. Removing
  // it leaves a line whose slope is the newest step.
  for (int k = 2; k <= N - 1; k++) Phi[size_t(N - 1 - k)] -= spur_fit_change * float(k) * float(k - 1) / 2;
  // The oldest values are skipped while at least 10 remain: N = 32 with s = 10 uses the last 22.
  // For N = 12, s = 4 would leave 8, so only 2 are skipped.
  int s = spur_smooth_len, w = N - s, start = s;
  if (w < 10) {
    w = N - s / 2;
    start = s / 2;
    if (w < 3) {
      w = N;
      start = 0;
    }
  }
  spur_fit_step = first_difference(Phi.data() + start, w);
  // De-rotate: psi[N-1] = step, psi[N-2] = 0, going back by the step
  // less the change.
  double psi = spur_fit_step;
  z[N - 1] *= std::polar(1.0f, -float(psi));
  psi = 0;
  for (int t = N - 2; t >= 0; t--) {
    z[t] *= std::polar(1.0f, -float(psi));
    psi -= spur_fit_step - double(N - 1 - t) * spur_fit_change;
  }
  cplx total = 0;
  // Unit vectors give each transform the same say in the phase, however strong it was.
  for (int t = 0; t < N; t++) total += unit(z[t]);
  spur_fit_phase = std::arg(total);
  cplx rho = unit(total);
  double sum_x2 = 0, gx = 0;
  for (int k = 0; k < N; k++) {
    z[k] *= std::conj(rho);
    double x = k - (N - 1) / 2.0;
    double re = z[k].real(), im = z[k].imag();
    // For small angles the ratio stands in for the arc tangent; the full atan2 is needed once the
    // value leaves the right-hand 45 degree sector.
    double phi = (re > 0 && std::fabs(im) < std::fabs(re)) ? im / std::fabs(re) : std::atan2(im, re);
    gx += x * phi;
    sum_x2 += x * x;
  }
  // Least-squares slope of the remaining phase about the middle of the series, which refines the
  // step found from the two halves.
  double g = sum_x2 > 0 ? gx / sum_x2 : 0;
  spur_fit_step += float(g);
  double mean = 0;
  for (int k = 0; k < N; k++) {
    z[k] *= std::polar(1.0f, -float(g * (k - (N - 1) / 2.0)));
    mean += z[k].real();
  }
  mean /= N;
  double dev = 0;
  // After rotation the carrier lies on the real axis, so the noise is the rms of the real part
  // about its mean and of the whole imaginary part.
  for (int k = 0; k < N; k++) dev += std::pow(z[k].real() - mean, 2) + std::pow(z[k].imag(), 2);
  spur_ampl[i0] = float(mean);
  spur_noise[i0] = float(std::sqrt(dev / N));
}

// e is one past the newest transform, so a fit ending at cur is called with cur + 1. Returns 0
// when the spur is accepted, -1 otherwise. The series fit made here only tests the strength and
// supplies amplitude and noise; verify_spur starts again from zero phase, step and change.
int spur_pll_fit(int e)
{
  size_series();
  int i = spurno, N = spur_fit_length;
  fit_end = spur::wrap(e);
  spur_d0[i] = spur_d1[i] = spur_d2[i] = 0;
  spur_fit_phase = spur_fit_step = spur_fit_change = 0;
  for (int k = 0; k < 3; k++) spur_current_pol[k] = spur_pol[3 * i + k];
  float sign = (spur_location[i] & 1) ? -1.0f : 1.0f;
  float g[7];
  // No exact frequency is relied on yet, so the measured profile serves as the shape, given the
  // same alternating signs as spur_shape_of.
  for (int k = 0; k < 7; k++) g[k] = k < 6 ? sign * ((k & 1) ? -1.0f : 1.0f) * spur_profile[k] : 0;
  for (int j = 0; j < N; j++) {
    int t = e - N + j;
    cplx eta;
    cplx y = correlate_history(i, t, g, &eta);
    store_amplitude(i, t, y, eta);
    series_z[size_t(j)] = y;
  }
  spur_phase_steps();
  // The mean must reach three times its own standard error: with N = 36, half the noise. The
  // negated form also rejects NaN.
  if (!(spur_ampl[i] >= 3 * spur_noise[i] / std::sqrt(float(N)))) return -1;
  int r = verify_spur();
  spur_mean_change[i] = spur_d2[i];
  return r;
}

// Each pass picks every transform's shape from the current model, correlates again and adds the
// remaining corrections to the spur table. The table is altered even when the result is -1.
int verify_spur()
{
  int i = spurno, N = spur_fit_length, e = fit_end, loc = spur_location[i];
  bool converged = false;
  float previous[3] = {1e9f, 1e9f, 1e9f};
  for (int pass = 1; pass <= 5 && !converged; pass++) {
    double phi = spur_d0[i], s = spur_d1[i];
    for (int j = N - 1; j >= 0; j--) {
      int T = e - N + j;
      double f = spur_frequency_of_step(s, spur_freq[i]);
      int q = spur::floor_int(f) - loc;
      int o = q <= 2 ? 1 : 0;
      int row = std::min(255, int((f - std::floor(f)) * 256));
      spur::shape_index(i, T) = row * 8 + o;
      float g[7];
      spur_shape_of(row * 8 + o, loc, g);
      cplx eta;
      cplx y = correlate_history(i, T, g, &eta);
      store_amplitude(i, T, y, eta);
      series_z[size_t(j)] = y * std::polar(1.0f, -float(phi));
      phi -= s;
      s -= spur_d2[i];
    }
    spur_phase_steps();
    if (!(spur_ampl[i] >= 3 * spur_noise[i] / std::sqrt(float(N)))) return -1;
    spur_d0[i] = spur::wrap_pi(spur_d0[i] + spur_fit_phase);
    spur_d1[i] = spur::wrap_pi(spur_d1[i] + spur_fit_step);
    spur_d2[i] = spur::wrap_pi(spur_d2[i] + spur_fit_change);
    spur_freq[i] = float(spur_frequency_of_step(spur_d1[i], spur_freq[i]));
    float now[3] = {std::fabs(spur_fit_phase), std::fabs(spur_fit_step), std::fabs(spur_fit_change)};
    // Two passes in a row must be small, so one chance small correction is not taken for
    // convergence.
    if (pass >= 2 && now[0] < 0.1f && now[1] < 0.01f && now[2] < 0.001f && previous[0] < 0.3f &&
        previous[1] < 0.03f && previous[2] < 0.003f)
      converged = true;
    std::copy(now, now + 3, previous);
  }
  if (!converged) return -1;
  // Spread of the residuals over the window and its two outer bins.
  double sums[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  each_fitted_transform([&](int T, const float* g, cplx mu) {
    for (int k = 0; k < 7; k++)
      for (int c = 0; c < spur::channels(); c++) sums[k] += std::norm(spur::history(i, T, k, c) - model_in(mu, g[k], c));
    sums[7] += outer_power(T, loc - 1);
    sums[8] += outer_power(T, loc + 8);
  });
  double G2 = 0;
  for (double& v : sums) {
    v = std::sqrt(v / N);
    G2 += v * v;
  }
  double G = std::sqrt(G2 / 9), spread = 0;
  for (double v : sums) spread += (v - G) * (v - G);
  spread = std::sqrt(spread / 9);
  // After a good fit only noise remains, about equal in all nine places; a badly modelled carrier
  // makes some stand out. The allowed spread narrows with N, at N = 25 to a tenth of G plus 2 % of
  // the amplitude.
  return spread <= G * 0.5 / std::sqrt(double(N)) + spur_ampl[i] * 0.02 ? 0 : -1;
}

// Valid after spur_pll_fit for the same spurno, and only once per fit, since a second call would
// subtract the model again. The spur's history keeps the uncorrected bins.
void subtract_spur()
{
  int loc = spur_location[spurno];
  each_fitted_transform([&](int T, const float* g, cplx mu) {
    for (int k = 0; k < 7; k++) {
      for (int c = 0; c < spur::channels(); c++)
        spur::set_bin(T, loc + k, c, spur::bin(T, loc + k, c) - model_in(mu, g[k], c));
      spur::refresh_power(T, loc + k);
    }
  });
}

void derotate_spur_history()
{
  size_series();
  int i = spurno, N = spur_fit_length, cur = spur_transform_no;
  // The table still describes the transform before cur, so phase and step are first advanced by
  // one to predict cur.
  double s1 = double(spur_d1[i]) + spur_d2[i], phic = double(spur_d0[i]) + s1;
  double psi = phic, step = s1;
  for (int j = N - 1; j >= 0; j--) {
    const float* a = spur::amplitude_history(i, cur - (N - 1 - j));
    series_z[size_t(j)] = cplx(a[0], a[1]) * std::polar(1.0f, -float(psi));
    psi -= step;
    step -= spur_d2[i];
  }
  spur_phase_steps();
  spur_d2[i] += spur_fit_change;
  // Stored one transform back again, so that the caller's d1 += d2, d0 += d1 arrives at the
  // corrected step and phase. That also allows repeated calls for the same cur.
  spur_d1[i] = float((s1 + spur_fit_step) - spur_d2[i]);
  spur_d0[i] = float((phic + spur_fit_phase) - (s1 + spur_fit_step));
}

// Needs two channels, since it reads the orthogonal part of the amplitude history. Returns 1 when
// the polarization moved enough for the phase fit to be repeated; a smaller move is stored as
// well.
int fit_spur_polarization()
{
  int i = spurno, N = spur_fit_length, cur = spur_transform_no;
  double P = 0, Q = 0, X = 0, Y = 0;
  for (int t = cur - N + 1; t <= cur; t++) {
    const float* a = spur::amplitude_history(i, t);
    cplx y(a[0], a[1]), eta(a[2], a[3]);
    P += std::norm(y);
    Q += std::norm(eta);
    cplx x = y * std::conj(eta);
    X += x.real();
    Y += x.imag();
  }
  double n = P + Q;
  if (!(n > 0)) return 0;
  P /= n, Q /= n, X /= n, Y /= n;
  // v is zero when y and eta are fully coherent, and grows with the part they do not share; it is
  // taken off both powers.
  double D = X * X + Y * Y, v = P * Q - D, h = Q - v, g = P - v;
  if (h <= 0.0001 || D == 0) return 0;
  double l = 0, m = 1, q = 0;
  if (g > 0) {
    l = std::sqrt(g), m = X * std::sqrt(h) / std::sqrt(D), q = -Y * std::sqrt(h) / std::sqrt(D);
    double len = std::sqrt(l * l + m * m + q * q);
    l /= len, m /= len, q /= len;
    if (m < 0) l = -l, m = -m, q = -q;
  }
  const float* w = spur_current_pol;
  // The corrected vector turned back into the two channels: a and -b are the real and imaginary
  // parts of the first, yp and E those of the second.
  double a = l * w[0] - m * w[1] - q * w[2], b = q * w[1] - m * w[2];
  double E = q * w[0] + l * w[2], yp = m * w[0] + l * w[1];
  double Dp = std::sqrt(a * a + b * b), Fp = std::sqrt(E * E + yp * yp);
  // Only the phase between the channels matters, so the common phase is removed and k[0] stays
  // real.
  double psi = std::atan2(a, b) + std::atan2(yp, E);
  double k[3] = {Dp, -Fp * std::cos(psi), Fp * std::sin(psi)};
  double len = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  if (!(len > 0)) return 0;
  for (double& c : k) c /= len;
  // k and -k describe the same polarization; the sign nearer the old one is taken, or the blend
  // would cancel.
  if (w[2] * k[2] + w[0] * k[0] + w[1] * k[1] < 0)
    for (double& c : k) c = -c;
  double blend[3], bl = 0, diff = 0;
  for (int c = 0; c < 3; c++) {
    blend[c] = (k[c] + (N - 1) * w[c]) / N;
    bl += blend[c] * blend[c];
    diff += (k[c] - w[c]) * (k[c] - w[c]);
  }
  bl = std::sqrt(bl);
  for (double& c : blend) c /= bl;
  if (blend[1] < 0)
    for (double& c : blend) c = -c;
  for (int c = 0; c < 3; c++) spur_current_pol[c] = spur_pol[3 * i + c] = float(blend[c]);
  // The blend moves by about 1/N of the difference: at N = 10 a distance of 0.6 gives 0.06 and
  // reports 1.
  return std::sqrt(diff) / N > 0.05 ? 1 : 0;
}

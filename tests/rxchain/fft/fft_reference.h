// Helpers of the FFT tests: a double-precision reference DFT, random
// inputs and the comparison to single-precision rounding.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using cd = std::complex<double>;

// sign -1: X[k] = sum x[m] e^(-j2pi mk/N); sign +1: Y[k] (reverse sense).
// Direct sums for small sizes; above 4096 points a radix-2 FFT in long
// double, accurate far beyond what single precision can show.
inline std::vector<cd> reference_dft(const std::vector<cd>& x, int sign)
{
  size_t N = x.size();
  std::vector<cd> out(N);
  if (N <= 4096) {
    std::vector<cd> w(N);
    for (size_t i = 0; i < N; i++) {
      long double a = 2.0L * 3.14159265358979323846264338327950288L * i / N;
      w[i] = cd(static_cast<double>(cosl(a)), sign * static_cast<double>(sinl(a)));
    }
    for (size_t k = 0; k < N; k++) {
      cd s = 0;
      for (size_t m = 0; m < N; m++) s += x[m] * w[(m * k) % N];
      out[k] = s;
    }
    return out;
  }
  using cl = std::complex<long double>;
  std::vector<cl> a(N);
  int bits = 0;
  while ((size_t(1) << bits) < N) bits++;
  for (size_t i = 0; i < N; i++) {
    size_t r = 0;
    for (int b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
    a[r] = cl(x[i].real(), x[i].imag());
  }
  for (size_t len = 2; len <= N; len *= 2) {
    for (size_t j = 0; j < len / 2; j++) {
      long double ang = 2.0L * 3.14159265358979323846264338327950288L * j / len;
      cl w(cosl(ang), sign * sinl(ang));
      for (size_t g = 0; g < N; g += len) {
        cl u = a[g + j], v = a[g + j + len / 2] * w;
        a[g + j] = u + v;
        a[g + j + len / 2] = u - v;
      }
    }
  }
  for (size_t i = 0; i < N; i++)
    out[i] = cd(static_cast<double>(a[i].real()), static_cast<double>(a[i].imag()));
  return out;
}

inline std::vector<cd> random_signal(size_t N, unsigned seed)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<cd> x(N);
  for (auto& v : x) v = cd(d(gen), d(gen));
  return x;
}

// The largest error allowed for an N = 2^n point single-precision FFT of
// a result whose rms is `rms`: a few float epsilons per pass.
inline double float_tolerance(int n, double rms) { return 4.0 * 1.2e-7 * (n + 1) * rms; }

inline double rms_of(const std::vector<cd>& v)
{
  double s = 0;
  for (auto& c : v) s += std::norm(c);
  return std::sqrt(s / v.size());
}

// Largest |got - want| over the points.
inline double max_error(const std::vector<cd>& got, const std::vector<cd>& want)
{
  double e = 0;
  for (size_t i = 0; i < got.size(); i++) e = std::max(e, std::abs(got[i] - want[i]));
  return e;
}

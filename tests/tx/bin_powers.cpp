// A plain radix-2 transform for measuring the transmitter's output.
#include <cmath>
#include <complex>
#include <vector>

// Weights n samples from start with a Hann window, transforms them in place and returns each bin's
// squared magnitude, unscaled. Bins from n / 2 up hold the negative frequencies. n must be a power
// of two and x must reach start + n.
std::vector<double> bin_powers(const std::vector<std::complex<double>>& x, size_t start, int n)
{
  std::vector<std::complex<double>> a(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
    a[size_t(i)] = x[start + size_t(i)] * w;
  }
  // Bit-reversed order suits the in-place butterflies: for n = 8, entry 1 trades with 4. Testing i
  // < j stops a second swap undoing the first.
  for (int i = 1, j = 0; i < n; i++) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[size_t(i)], a[size_t(j)]);
  }
  for (int len = 2; len <= n; len <<= 1) {
    std::complex<double> wl = std::polar(1.0, -2 * M_PI / len);
    for (int i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (int k = 0; k < len / 2; k++) {
        auto u = a[size_t(i + k)], v = a[size_t(i + k + len / 2)] * w;
        a[size_t(i + k)] = u + v;
        a[size_t(i + k + len / 2)] = u - v;
        w *= wl;
      }
    }
  }
  std::vector<double> p(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) p[size_t(k)] = std::norm(a[size_t(k)]);
  return p;
}

// Least-squares fits and the parabolic peak.
#include "rxchain/fitting.h"

#include <cmath>
#include <vector>

#include "frame/errors.h"

int fit_points;
int fit_terms;
float* fit_basis;
float* fit_data;
float fit_coefficients[2 * fit_max_terms];

// A pivot whose remaining norm is this small against the column's own norm
// has nothing left below its row: the basis is rank deficient. The basis
// comes in float, so a column within a few float steps of the span of the
// others is dependent as far as its data can tell.
static constexpr double rank_tolerance = 1e-6;

// Solves for ncomp right-hand sides (1 real, 2 for re and im). Returns 0
// and writes fit_coefficients, or -1 with them untouched.
static int householder_solve(int ncomp)
{
  int m = fit_terms;
  int n = fit_points;
  if (m > fit_max_terms) {
    tvkerr(1051);
    return -1;
  }
  if (m < 1 || n < 1 || fit_basis == nullptr || fit_data == nullptr) return -1;
  std::vector<double> a(size_t(m) * n);
  std::vector<double> b(size_t(ncomp) * n);
  for (int j = 0; j < m; j++)
    for (int i = 0; i < n; i++) a[size_t(j) * n + i] = fit_basis[size_t(j) * n + i];
  for (int i = 0; i < n; i++)
    for (int c = 0; c < ncomp; c++) b[size_t(c) * n + i] = fit_data[size_t(ncomp) * i + c];
  auto col = [&](int j) { return &a[size_t(j) * n]; };

  double norm[fit_max_terms], first_norm[fit_max_terms], diag[fit_max_terms];
  int order[fit_max_terms];
  int pivot = 0;
  for (int j = 0; j < m; j++) {
    double s = 0;
    for (int i = 0; i < n; i++) s += col(j)[i] * col(j)[i];
    norm[j] = s;
    first_norm[j] = s;
    order[j] = j;
    if (s > norm[pivot]) pivot = j;
  }
  if (norm[pivot] == 0) return -1;

  for (int k = 0; k < m; k++) {
    // Fewer points than terms: no row is left for this column.
    if (k >= n) return -1;
    if (pivot != k) {
      double* p = col(pivot);
      double* q = col(k);
      for (int i = 0; i < n; i++) std::swap(p[i], q[i]);
      std::swap(norm[pivot], norm[k]);
      std::swap(first_norm[pivot], first_norm[k]);
      std::swap(order[pivot], order[k]);
    }
    double* v = col(k);
    double s = 0;
    for (int i = k; i < n; i++) s += v[i] * v[i];
    double sigma = std::sqrt(s);
    if (sigma == 0 || sigma <= rank_tolerance * std::sqrt(first_norm[k])) return -1;
    if (v[k] < 0) sigma = -sigma;
    v[k] += sigma;
    double beta = 1.0 / (v[k] * sigma);
    diag[k] = -sigma;
    int next = -1;
    for (int j = k + 1; j < m; j++) {
      double* c = col(j);
      double dot = 0;
      for (int i = k; i < n; i++) dot += v[i] * c[i];
      dot *= beta;
      for (int i = k; i < n; i++) c[i] -= dot * v[i];
      norm[j] -= c[k] * c[k];
      if (next < 0 || norm[j] > norm[next]) next = j;
    }
    for (int cc = 0; cc < ncomp; cc++) {
      double* d = &b[size_t(cc) * n];
      double dot = 0;
      for (int i = k; i < n; i++) dot += v[i] * d[i];
      dot *= beta;
      for (int i = k; i < n; i++) d[i] -= dot * v[i];
    }
    if (next >= 0) pivot = next;
  }

  double x[2][fit_max_terms];
  for (int cc = 0; cc < ncomp; cc++) {
    const double* d = &b[size_t(cc) * n];
    for (int k = m - 1; k >= 0; k--) {
      double s = d[k];
      for (int j = k + 1; j < m; j++) s -= col(j)[k] * x[cc][j];
      x[cc][k] = s / diag[k];
    }
  }
  for (int k = 0; k < m; k++)
    for (int cc = 0; cc < ncomp; cc++) fit_coefficients[ncomp * order[k] + cc] = float(x[cc][k]);
  return 0;
}

int lsq_fit_complex() { return householder_solve(2); }

int lsq_fit_real() { return householder_solve(1); }

void parabolic_peak(float* peak, float* position, float p, float q, float r)
{
  float f = 2 * (p + r - 2 * q);
  if (f < 0) {
    float d = p - r;
    float x = d / f;
    if (x > 1) x = 1;
    if (x < -1) x = -1;
    *position = x;
    *peak = q - d * d / (2 * f);
  } else if (p > r) {
    *peak = p;
    *position = -1;
  } else {
    *peak = r;
    *position = 1;
  }
}

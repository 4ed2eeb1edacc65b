// Least-squares fits on known polynomials, rank deficiency, the term
// limit, and the parabolic peak.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/errors.h"
#include "rxchain/fitting.h"

namespace {

// Runs the real and complex least-squares fits on data with known answers, and the three-sample
// peak finder on worked cases. The fits take no arguments: they work on the global fit_ variables,
// return 0 or -1 and leave the answer in fit_coefficients. A test therefore builds the basis
// first, then fills the data, points fit_data at it and only then calls a fit. The degenerate
// systems reuse this fixture with parameters.
class Fitting : public ::testing::Test {
 protected:
  // The globals only borrow pointers into these vectors, so fit_basis and fit_data must be set
  // again after an assign that may reallocate.
  std::vector<float> basis, data;
  // The eleven-term test leaves 1051 in this global, which would fail a later test that expects 0.
  void SetUp() override { error_number = 0; }
  // Basis x^j at x = i / points * 2 - 1 (j < terms).
  void polynomial_basis(int points, int terms)
  {
    // Columns are stored one after another: with 30 points, the x^2 column starts at index 60.
    basis.assign(size_t(points) * terms, 0);
    for (int j = 0; j < terms; j++)
      for (int i = 0; i < points; i++) basis[size_t(j) * points + i] = std::pow(x(i, points), j);
    fit_points = points;
    fit_terms = terms;
    fit_basis = basis.data();
  }
  // Runs from -1 up to but not including 1; four points give -1, -0.5, 0 and 0.5.
  static float x(int i, int points) { return 2.0f * i / points - 1.0f; }
  void mark_coefficients()
  {
    // An arbitrary marker that no fit here should produce, so any write by a failing fit shows up.
    for (float& c : fit_coefficients) c = 123.0f;
  }
  void expect_untouched()
  {
    for (float c : fit_coefficients) EXPECT_EQ(c, 123.0f);
  }
};

TEST_F(Fitting, RealFitRecoversACubicInBasisOrder)
{
  const float want[4] = {0.5f, -2.0f, 3.0f, 1.25f};
  polynomial_basis(40, 4);
  data.assign(40, 0);
  for (int i = 0; i < 40; i++) {
    float v = x(i, 40);
    data[i] = want[0] + want[1] * v + want[2] * v * v + want[3] * v * v * v;
  }
  fit_data = data.data();
  ASSERT_EQ(lsq_fit_real(), 0);
  for (int j = 0; j < 4; j++) EXPECT_NEAR(fit_coefficients[j], want[j], 1e-4) << j;
}

TEST_F(Fitting, RealFitIsTheLeastSquaresLineThroughNoisyPoints)
{
  // y = 1 + 2x with +-0.1 alternating.
  polynomial_basis(4, 2);
  // x = -1, -0.5, 0, 0.5
  const float y[4] = {-1.0f + 0.1f, 0.0f - 0.1f, 1.0f + 0.1f, 2.0f - 0.1f};
  // The noise sums to zero but to -0.1 when weighted by x, so the best slope is 1.92 and not the 2
  // of the clean line.
  data.assign(y, y + 4);
  fit_data = data.data();
  ASSERT_EQ(lsq_fit_real(), 0);
  // Normal equations: sum x = -1, sum x^2 = 1.5, sum y = 2, sum xy = 1.9
  // -> [4 -1; -1 1.5] c = [2; 1.9] -> c = (4.9 / 5, 9.6 / 5).
  EXPECT_NEAR(fit_coefficients[0], 0.98f, 1e-5);
  EXPECT_NEAR(fit_coefficients[1], 1.92f, 1e-5);
}

TEST_F(Fitting, ComplexFitSolvesRealAndImaginaryParts)
{
  polynomial_basis(30, 3);
  data.assign(60, 0);
  // data = (1 - 2j) + (0.5 + 3j) x + (-1 + 0.25j) x^2
  for (int i = 0; i < 30; i++) {
    float v = x(i, 30);
    // Real and imaginary parts alternate in the data, and in the coefficients too, while the basis
    // stays real.
    data[2 * i] = 1.0f + 0.5f * v - 1.0f * v * v;
    data[2 * i + 1] = -2.0f + 3.0f * v + 0.25f * v * v;
  }
  fit_data = data.data();
  ASSERT_EQ(lsq_fit_complex(), 0);
  const float want[6] = {1.0f, -2.0f, 0.5f, 3.0f, -1.0f, 0.25f};
  for (int k = 0; k < 6; k++) EXPECT_NEAR(fit_coefficients[k], want[k], 1e-4) << k;
}

TEST_F(Fitting, PivotingKeepsTheGivenOrder)
{
  // The largest column comes last; the answer must still be in basis order.
  polynomial_basis(20, 3);
  // The data below carries the same factor of 1000, so the expected coefficient stays 2.
  for (int i = 0; i < 20; i++) basis[size_t(2) * 20 + i] *= 1000.0f;
  data.assign(20, 0);
  for (int i = 0; i < 20; i++) data[i] = 3.0f - x(i, 20) + 2.0f * 1000.0f * x(i, 20) * x(i, 20);
  fit_data = data.data();
  ASSERT_EQ(lsq_fit_real(), 0);
  EXPECT_NEAR(fit_coefficients[0], 3.0f, 1e-3);
  EXPECT_NEAR(fit_coefficients[1], -1.0f, 1e-3);
  EXPECT_NEAR(fit_coefficients[2], 2.0f, 1e-5);
}

struct degenerate_case {
  const char* name;
  int points, terms;
  int zero_all, dependent;
};

// GoogleTest finds this by argument type and prints the name in failures instead of raw bytes.
void PrintTo(const degenerate_case& c, std::ostream* os) { *os << c.name; }

class FittingDegenerate : public Fitting, public ::testing::WithParamInterface<degenerate_case> {};

TEST_P(FittingDegenerate, ReturnsMinusOneWithCoefficientsUntouched)
{
  const degenerate_case& c = GetParam();
  polynomial_basis(c.points, c.terms);
  if (c.zero_all) std::fill(basis.begin(), basis.end(), 0.0f);
  // Rounding can leave a tiny remainder instead of an exact zero, so the fit must still see the
  // columns as dependent.
  if (c.dependent)  // column 2 = 3 * column 1, rounded to float
    for (int i = 0; i < c.points; i++) basis[size_t(2) * c.points + i] = 3.0f * basis[size_t(c.points) + i];
  // Two floats per point, enough for the complex fit; the real fit needs only half of them.
  data.assign(2 * c.points, 1.0f);
  fit_data = data.data();
  mark_coefficients();
  EXPECT_EQ(lsq_fit_real(), -1);
  expect_untouched();
  // Built afresh, so the second fit does not depend on what the first one did to the basis.
  polynomial_basis(c.points, c.terms);
  if (c.zero_all) std::fill(basis.begin(), basis.end(), 0.0f);
  if (c.dependent)
    for (int i = 0; i < c.points; i++) basis[size_t(2) * c.points + i] = 3.0f * basis[size_t(c.points) + i];
  EXPECT_EQ(lsq_fit_complex(), -1);
  expect_untouched();
  // A system without a unique solution is an ordinary -1 and raises no internal error, unlike too
  // many terms.
  EXPECT_EQ(error_number.load(), 0);
}

// Two points can support at most two independent columns, so four terms cannot be solved.
INSTANTIATE_TEST_SUITE_P(Systems, FittingDegenerate,
                         ::testing::Values(degenerate_case{"all_zero_basis", 10, 3, 1, 0},
                                           degenerate_case{"dependent_columns", 10, 3, 0, 1},
                                           degenerate_case{"fewer_points_than_terms", 2, 4, 0, 0},
                                           degenerate_case{"no_terms", 10, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fitting, ElevenTermsAreInternalError1051)
{
  // Twenty points are more than enough for eleven terms, so the term count alone causes the
  // failure.
  polynomial_basis(20, 11);
  data.assign(40, 0);
  fit_data = data.data();
  mark_coefficients();
  EXPECT_EQ(lsq_fit_real(), -1);
  EXPECT_EQ(error_number.load(), 1051);
  expect_untouched();
}

// The samples lie at -1, 0 and +1, and the expected position is measured from the middle one.
struct peak_case {
  float p, q, r, peak, position;
};

void PrintTo(const peak_case& c, std::ostream* os) { *os << c.p << " " << c.q << " " << c.r; }

class ParabolicPeak : public ::testing::TestWithParam<peak_case> {};

TEST_P(ParabolicPeak, VertexOrTheLargerSide)
{
  const peak_case& c = GetParam();
  float peak = 0, position = 0;
  parabolic_peak(&peak, &position, c.p, c.q, c.r);
  EXPECT_FLOAT_EQ(peak, c.peak);
  EXPECT_FLOAT_EQ(position, c.position);
}

// Here f is 2 (p - 2q + r), and a vertex exists as a maximum only when it is negative. For 1, 2,
// 1.5 it is 2 (1 - 4 + 1.5) = -3, so the position is (1 - 1.5) / -3 = 1/6 and the peak 2 + 0.25 /
// 6 = 2 + 1/24.
INSTANTIATE_TEST_SUITE_P(Samples, ParabolicPeak,
                         ::testing::Values(peak_case{1, 3, 1, 3, 0},                        // symmetric
                                           peak_case{1, 2, 1.5f, 2 + 1.0f / 24, 1.0f / 6},  // f = -3
                                           peak_case{2, 2, 2, 2, 1},                        // flat: r, +1
                                           peak_case{3, 1, 2, 3, -1},   // minimum: larger side
                                           peak_case{0, 1, 10, 10, 1},  // f > 0: r
                                           // f = -0.2, (p - r) / f = 5 limited to 1; the peak
                                           // comes from the unlimited terms: 1 - 1 / -0.4.
                                           peak_case{0, 1, 1.9f, 1 + 1.9f * 1.9f / 0.4f, 1}));

}  // namespace

// Least-squares fits by Householder reflections with column pivoting, and
// the three-point parabolic peak estimate.
#pragma once

constexpr int fit_max_terms = 10;

// The problem, set by the caller before a solve. fit_basis points at the
// fit_terms basis functions, each sampled at fit_points points, one after
// another; fit_data at the fit_points values (real solver) or (re, im)
// pairs (complex solver). Both arrays are the caller's and are
// overwritten by the solver.
extern int fit_points;
extern int fit_terms;
extern float* fit_basis;
extern float* fit_data;
extern float fit_coefficients[2 * fit_max_terms];

// 0 with the coefficients in basis order; -1 with fit_coefficients
// untouched when the system is degenerate (no terms, a zero basis, or a
// pivot column with nothing left below its row) or too large (more than
// 10 terms: internal error 1051).
int lsq_fit_complex();
int lsq_fit_real();

// Vertex of the parabola through p, q, r at -1, 0, +1.
void parabolic_peak(float* peak, float* position, float p, float q, float r);

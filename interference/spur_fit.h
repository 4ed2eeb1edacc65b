// The phase-locked model of a spur: amplitude A, phase spur_d0, step
// spur_d1 and change of the step spur_d2 per transform, seen through the
// finest FFT's window (a row of spur_shape) in the spur's 7-bin window.
#pragma once

#include <complex>

// The phase estimate's corrections.
extern float spur_fit_phase, spur_fit_step, spur_fit_change;

// Fits entry spurno over the N transforms e - N .. e - 1: 0, or -1 when
// the spur is too weak against its noise or the model fails to explain
// its window.
int spur_pll_fit(int e);
// Phase, step and change corrections, amplitude and noise of the series
// z (spur_work_series, N values).
void spur_phase_steps();
// out[] = running means of `len` (made odd) values of in[0 .. count - 1].
void boxcar_average(const std::complex<float>* in, std::complex<float>* out, int len, int count);
float first_difference(const float* series, int count);
void unwrap_phase(float* series, int count);
int verify_spur();
// Removes the spur just fitted from the N stored transforms it was fitted on.
void subtract_spur();
// The model of a tracked spur from its amplitude history up to
// spur_transform_no.
void derotate_spur_history();
// 1 when the polarization of a tracked two-channel spur moved by more than 0.05.
int fit_spur_polarization();

// The frequency in bins whose phase advance per transform is s, taking
// the whole number of turns closest to F.
double spur_frequency_of_step(double s, double F);
// The window bins' shape g[0..6] of a transform's shape index (row x 8 +
// offset), with the sign of the window's first bin loc.
void spur_shape_of(int index, int loc, float* g);
// The correlation of spur i's history at transform t with g: the
// spur's amplitude (main part) and, with two channels, the orthogonal part.
std::complex<float> correlate_history(int i, int t, const float* g, std::complex<float>* orthogonal);

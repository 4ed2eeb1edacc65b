// Spur cancellation: each tracked spur of the table is followed in every
// new transform of the finest FFT and subtracted before later stages read
// it; lost spurs are refitted from their history.
#include "interference/spur_cancellation.h"

#include <algorithm>
#include <cmath>

#include "frame/mode_params.h"
#include "frame/services.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "interference/spur_access.h"
#include "interference/spur_afc_state.h"
#include "interference/spur_fit.h"
#include "interference/spur_table.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

using spur::cplx;

namespace {

// Where a frequency f puts the spur's bin in the window starting at loc:
// D = floor(f) + 2 - loc, 4 or 5 when it can be followed.
int window_position(double f, int loc) { return spur::floor_int(f) + 2 - loc; }

// The shape index of frequency f at window position D (offset 5 - D).
int shape_index_of(double f, int D)
{
  int row = std::min(255, int((f - std::floor(f)) * 256));
  return row * 8 + (5 - D);
}

// Moves the window while the spur's bin sits at its edge (D 3 or 6);
// false when the spur is lost.
bool keep_in_window(int i, double f, int* D)
{
  *D = window_position(f, spur_location[i]);
  for (int moves = 0; moves < 4 && (*D == 3 || *D == 6); moves++) {
    move_spur(*D == 3 ? -1 : 1);
    if (spur_age[i] != 0) return false;
    *D = window_position(f, spur_location[i]);
  }
  if (*D != 4 && *D != 5) {
    spur_age[i] = 1;
    return false;
  }
  return true;
}

void store_correlation(int i, int t, int index)
{
  float g[7];
  spur_shape_of(index, spur_location[i], g);
  cplx eta;
  cplx y = correlate_history(i, t, g, &eta);
  float* a = spur::amplitude_history(i, t);
  a[0] = y.real();
  a[1] = y.imag();
  if (spur::channels() == 2) {
    a[2] = eta.real();
    a[3] = eta.imag();
  }
}

// The model mu g_k out of the 7 window bins of transform t.
void subtract_model(int t, int loc, int index, cplx mu, bool powers)
{
  float g[7];
  spur_shape_of(index, loc, g);
  for (int k = 0; k < 7; k++) {
    for (int c = 0; c < spur::channels(); c++) {
      cplx m = mu * g[k];
      if (spur::channels() == 2) m *= c == 0 ? cplx(spur_current_pol[0]) : cplx(spur_current_pol[1], spur_current_pol[2]);
      spur::set_bin(t, loc + k, c, spur::bin(t, loc + k, c) - m);
    }
    if (powers) spur::refresh_power(t, loc + k);
  }
}

// For a tracked spur: the model from the history, and the shape
// indexes of the last N transforms re-predicted from it.
void follow_phase(int i, int cur)
{
  int N = spur_fit_length;
  bool changed_any = false;
  for (int pass = 0; pass < 5; pass++) {
    derotate_spur_history();
    int largest = 0;
    double s = double(spur_d1[i]) + spur_d2[i], F = spur_freq[i];
    for (int j = 0; j < N; j++) {
      int T = cur - j;
      double f = spur_frequency_of_step(s, F);
      int D = window_position(f, spur_location[i]);
      if (D != 4 && D != 5) break;
      int index = shape_index_of(f, D);
      int old = spur::shape_index(i, T);
      if (index != old) {
        spur::shape_index(i, T) = index;
        store_correlation(i, T, index);
        int d = std::abs(index - old) % 2048;
        largest = std::max(largest, std::min(d, 2048 - d));
        changed_any = true;
      }
      F = f;
      s -= spur_d2[i];
    }
    if (largest <= 20) break;
  }
  if (changed_any) derotate_spur_history();
}

// The transforms later stages have not yet taken in.
int unconsumed_transforms()
{
  int n = spur::stored(), H;
  if (spur::second_fft()) {
    H = std::max(waterfall_count, int(hg.spek_avgnum));
  } else {
    int rows = ((fft1_sumsq_pos.load(std::memory_order_relaxed) - waterfall_pos) & fft1_sumsq_mask) /
               std::max(1, fft1_size);
    H = fft1_sumsq_count + waterfall_count + rows * std::max(1, int(wg.avg1num)) + 1;
  }
  if (narrowband_state.load(std::memory_order_relaxed) >= 0 && spur_read_no != nullptr) {
    int lag = spur::wrap(spur_newest_no->load(std::memory_order_relaxed) - spur_read_no->load(std::memory_order_relaxed));
    if (lag < n - 1) lag++;
    H = std::max(H, lag);
  }
  return H;
}

// The corrected bins again in the averaged spectra.
void resum_spectra(int loc, int corrected)
{
  if (corrected == 0) return;
  if (spur::second_fft()) {
    if (wg.waterfall_avgnum != 1 && fft2_power_sum != nullptr && waterfall_count > 0) {
      int per = spur::channels() == 2 ? 4 : 1, newest = spur_newest_no->load(std::memory_order_relaxed);
      for (int b = std::max(0, loc); b < std::min(spur::bins(), loc + 7); b++)
        for (int v = 0; v < per; v++) {
          float sum = 0;
          for (int j = 0; j < waterfall_count; j++) sum += spur::power_of_bin(newest - 1 - j, b)[v];
          store_relaxed(fft2_power_sum + int64_t(b) * per + v, sum);
        }
    }
    // The high-resolution graph sums its own spectrum: ask for it.
    if (mix1_channel_freq[0].load(std::memory_order_relaxed) >= 0 && hg.spek_avgnum > 2)
      screen_request[redraw_hires_spectrum].fetch_add(1, std::memory_order_relaxed);
  } else {
    sum_fft1_power_rows(std::max(0, loc + 1), std::min(fft1_size - 1, loc + 6));
  }
}

}  // namespace

int refit_spur()
{
  int i = spurno, N = spur_fit_length, cur = spur_transform_no, n = spur::stored();
  for (int k = 0; k < 7; k++) spur_profile[k] = 0;
  for (int t = cur - N; t <= cur; t++)
    for (int k = 0; k < 7; k++) {
      if (spur::channels() == 1) {
        spur_profile[k] += std::norm(spur::history(i, t, k, 0));
        continue;
      }
      cplx x1 = spur::history(i, t, k, 0), x2 = spur::history(i, t, k, 1);
      float a = std::norm(x1), b = std::norm(x2);
      float x = std::norm(x1 * std::conj(x2));
      spur_profile[k] += a + b > 0 ? (a + b) + 2 * (x - a * b) / (a + b) : 0;
    }
  normalize_spur_profile();
  if (spur::channels() == 2) spur_polarization();
  spur_freq[i] = float(spur_location[i] + 4);
  if (spur_fractional_freq() != 0) return 0;
  if (spur_freq[i] + 2 - spur_location[i] > 6.5f) return 0;
  if (spur_pll_fit(spur::wrap(cur + 1)) != 0) return 0;
  int e = std::min({spur_age[i], n - 1, unconsumed_transforms()});
  spur_age[i] = 0;
  // The fit's model describes cur; going back the phase falls by the
  // step and the step by the change.
  double phi = spur_d0[i], s = spur_d1[i], F = spur_freq[i];
  int loc = spur_location[i], corrected = 0;
  for (int j = 0; j < e; j++) {
    int T = cur - j;
    double f = spur_frequency_of_step(s, F);
    int p = spur::floor_int(f) - loc;
    if (p < 1 || p > 4) return 0;
    int index = shape_index_of(f, p <= 2 ? 4 : 5);
    spur::shape_index(i, T) = index;
    cplx mu = std::polar(spur_ampl[i], float(phi));
    if (j < N) {
      subtract_model(T, loc, index, mu, true);
    } else {
      // Further back only when it lowers the window's power.
      cplx keep[7][2];
      double before = 0, after = 0;
      for (int k = 0; k < 7; k++)
        for (int c = 0; c < spur::channels(); c++) {
          keep[k][c] = spur::bin(T, loc + k, c);
          before += std::norm(keep[k][c]);
        }
      subtract_model(T, loc, index, mu, false);
      for (int k = 0; k < 7; k++)
        for (int c = 0; c < spur::channels(); c++) after += std::norm(spur::bin(T, loc + k, c));
      if (after > before) {
        for (int k = 0; k < 7; k++)
          for (int c = 0; c < spur::channels(); c++) spur::set_bin(T, loc + k, c, keep[k][c]);
        F = f;
        phi -= s;
        s -= spur_d2[i];
        continue;
      }
      for (int k = 0; k < 7; k++) spur::refresh_power(T, loc + k);
    }
    corrected++;
    F = f;
    phi -= s;
    s -= spur_d2[i];
  }
  resum_spectra(loc, corrected);
  return 1;
}

void cancel_spurs()
{
  if (spur_location == nullptr || spur_shape == nullptr) return;
  int cur = spur::wrap(spur_transform_no), N = spur_fit_length;
  float m = N / 2.0f;
  for (int i = 0; i < no_of_spurs.load(std::memory_order_relaxed); i++) {
    spurno = i;
    if ((i & 0x2B67) == 0) yield_cpu();
    for (int k = 0; k < 3; k++) spur_current_pol[k] = spur_pol[3 * i + k];
    if (spur_age[i] == 1) {
      int q = spur::floor_int(spur_freq[i]) - spur_location[i] - 2;
      if (q != 0 && q != 1) move_spur(q > 1 ? 1 : -1);
    }
    if (spur_age[i] >= 1) {
      spur::copy_window(i, cur, spur_location[i]);
      int v = spur_age[i] <= 5 ? spur_age[i] : 10 * spur_age[i];
      spur_age[i] += 1;
      if (spur_age[i] > 1000000) spur_age[i] -= 210 * N;
      if ((2 * v) % N != 0) continue;
      if (refit_spur() != 0 || genparm.enable_afc_spur_decode != 2) continue;
      int n = no_of_spurs.load(std::memory_order_relaxed) - 1;
      no_of_spurs.store(n, std::memory_order_relaxed);
      if (n == 0) return;
      if (i != n) {
        delete_spur(i);
        i--;
      }
      continue;
    }
    // A tracked spur: predict, measure, follow, subtract.
    int D;
    double f = spur_frequency_of_step(double(spur_d1[i]) + spur_d2[i], spur_freq[i]);
    spur_freq[i] = float(f);
    if (!keep_in_window(i, f, &D)) continue;
    int index = shape_index_of(f, D);
    spur::shape_index(i, cur) = index;
    spur::copy_window(i, cur, spur_location[i]);
    store_correlation(i, cur, index);
    follow_phase(i, cur);
    if (!(std::fabs(spur_ampl[i]) >= spur_noise[i] * spur_threshold_factor)) {
      spur_age[i] = 1;
      continue;
    }
    if (spur::channels() == 2 && fit_spur_polarization() != 0) derotate_spur_history();
    spur_d1[i] += spur_d2[i];
    spur_d0[i] += spur_d1[i];
    spur_d0[i] = spur::wrap_pi(spur_d0[i]);
    spur_d1[i] = spur::wrap_pi(spur_d1[i]);
    spur_d2[i] = spur::wrap_pi(spur_d2[i]);
    spur_mean_change[i] = spur_mean_change[i] * m / (m + 1) + spur_d2[i] / (m + 1);
    f = spur_frequency_of_step(spur_d1[i], spur_freq[i]);
    spur_freq[i] = float(f);
    if (!keep_in_window(i, f, &D)) continue;
    int loc = spur_location[i];
    float sign = 1;  // the shape carries the window's sign
    cplx mu = sign * std::polar(spur_ampl[i], spur_d0[i]);
    subtract_model(cur, loc, shape_index_of(f, D), mu, false);
  }
}

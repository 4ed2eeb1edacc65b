// The spur table and the spur search on the finest FFT in use.
#include "interference/spur_table.h"

#include <algorithm>
#include <cmath>

#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "graphs/hires_graph.h"
#include "graphs/wide_graph.h"
#include "interference/spur_access.h"
#include "interference/spur_afc_state.h"
#include "interference/spur_cancellation.h"
#include "interference/spur_fit.h"
#include "rxchain/first_fft.h"
#include "rxchain/fitting.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

using spur::cplx;

// Finds narrow spurs in the averaged spectrum spur_search_avg and keeps them in a table of
// parallel arrays. find_spur_candidates turns the average into an excess over a floor and flattens
// the peaks that do not have a spur's shape. add_spur then takes one candidate per call, stores it
// in the slot just past the count, has it fitted, and raises no_of_spurs when the fit succeeds.
// The functions pass their context through spurno, spur_transform_no and spur_profile, so these
// must be set before the storing, frequency, polarization and moving functions run.
int spurno;
float spur_current_pol[3] = {1, 0, 0};
int spur_search_next;
float spur_search_threshold;

namespace {

// The search range: S .. E (exclusive) of the finest FFT's bins.
int search_start() { return std::max(0, spur_search_first_bin); }
int search_end() { return std::min(spur::bins(), spur_search_last_bin); }

int capacity() { return genparm.max_no_of_spurs_to_cancel; }

// P = (a + b) + 2 (|x|^2 - a b) / (a + b) of a bin's four components.
float combined(const float* q)
{
  float a = q[0], b = q[1];
  // Written as a negated comparison so that NaN also returns 0, besides avoiding the division by
  // zero of an empty bin.
  if (!(a + b > 0)) return 0;
  float x2 = q[2] * q[2] + q[3] * q[3];
  // With a = b = 1, fully correlated channels (x2 = 1) give 2, the whole power, while uncorrelated
  // ones (x2 = 0) give 1.
  return (a + b) + 2 * (x2 - a * b) / (a + b);
}

void set_candidates_left()
{
  // The flag tells that the scan has bins left, not that a peak is among them.
  spur_candidates_left.store(spur_search_next < search_end() ? 1 : 0, std::memory_order_relaxed);
}

// A rejected peak run [k, e) and its rising flanks get -1e-8.
void flatten(float* avg, int k, int e, int S, int E)
{
  // Looking three bins out lets the walk down a flank pass a small bump; it stops at a bin that is
  // above none of its three neighbours on that side.
  auto above_left = [&](int p) {
    for (int j = 1; j <= 3; j++)
      if (p - j >= S && avg[p] > avg[p - j]) return true;
    return false;
  };
  auto above_right = [&](int p) {
    for (int j = 1; j <= 3; j++)
      if (p + j < E && avg[p] > avg[p + j]) return true;
    return false;
  };
  int lo = k, hi = std::min(e, E - 1);
  while (lo > S && above_left(lo)) lo--;
  while (hi < E - 1 && above_right(hi)) hi++;
  // The excess is clamped at 0 elsewhere, so a negative value marks flattened bins. They stay
  // below the threshold, and a later run whose window touches them is rejected.
  for (int p = lo; p <= hi; p++) avg[p] = -1e-8f;
}

// The window bin (first largest) under the mouse in the wide or the
// high-resolution graph, -1 when the mouse is in neither; *h the half
// range to search.
int bin_under_mouse(int* h)
{
  int x = mouse_x.load(std::memory_order_relaxed), y = mouse_y.load(std::memory_order_relaxed);
  // Wide-graph points count first-FFT bins; r converts them to bins of the second FFT when that
  // one is in use.
  int r = spur::second_fft() ? std::max(1, fft2_size / std::max(1, fft1_size)) : 1;
  int n = screen_object_count.load(std::memory_order_relaxed);
  for (int i = 0; i < n && i < max_screen_objects; i++) {
    const screen_object& o = screen_objects[i];
    if (x < o.x1 || x > o.x2 || y < o.y1 || y > o.y2) continue;
    int type = o.type.load(std::memory_order_relaxed);
    if (type == screen_type_wide_graph) {
      int off = x - wide_first_pixel.load(std::memory_order_relaxed);
      int X = wg.xpoints_per_pixel, Z = wg.pixels_per_xpoint;
      // With several points per pixel (X = 4) pixel 10 is point 40; with X = 0 and Z = 3 pixels
      // per point it is (10 + 1) / 3 = 3.
      if (X != 1 && Z != 1) {
        if (X != 0)
          off *= X;
        else if (Z > 0)
          off = (off + Z / 2) / Z;
      }
      *h = X < 2 ? 0 : X * 7 / 2;
      return (wg.first_xpoint + off) * r;
    }
    if (type == screen_type_hires_graph && hires_hz_per_pixel > 0) {
      *h = 3 * r;
      return x - hires_x0 + int(std::lround(hires_f0 / hires_hz_per_pixel));
    }
  }
  return -1;
}

// The window start the user points at, or -1.
int manual_window()
{
  int S = search_start(), E = search_end(), B = spur::bins();
  int h = 0;
  int b = bin_under_mouse(&h);
  if (b < 0 || b > B - 1) return -1;
  if (h <= 3) h = 4;
  if (2 * h >= fft1_size / 2) h = (fft1_size / 2 - 1) / 2;
  int filled = spur::second_fft() ? fft2_valid_count.load(std::memory_order_relaxed)
                                  : fft1_filled.load(std::memory_order_relaxed);
  // The fit needs a history of transforms, so a click is ignored until enough of them are stored.
  if (filled < spur_fit_length - 1) return -1;
  if (h <= 8) h = 9;
  int best = -1;
  // Starting from 0 means that flattened and floor-level bins cannot be picked; best stays -1 when
  // nothing in the range stands out.
  float top = 0;
  for (int p = std::max(b - h, S); p <= std::min(b + h, E) && p < B; p++)
    if (spur_search_avg[p] > top) {
      top = spur_search_avg[p];
      best = p;
    }
  if (best < 0 || best - 3 < S) return -1;
  // The peak goes to the middle of the 7-bin window: a peak at bin 100 gives the window 97 to 103.
  return best - 3;
}

// The window start of the next automatic candidate, or -1.
int automatic_window()
{
  int E = search_end();
  int p = spur_search_next;
  if (p < search_start()) p = search_start();
  if (p >= E) return -1;
  while (p < E && spur_search_avg[p] < spur_search_threshold) p++;
  if (p >= E) {
    // Moving the scan to the end makes set_candidates_left report that nothing is left.
    spur_search_next = E;
    return -1;
  }
  while (p + 1 < E && spur_search_avg[p + 1] > spur_search_avg[p]) p++;
  if (p >= E - 3) {
    spur_search_next = E;
    return -1;
  }
  // Continues beyond this window: after a peak at 100 the next scan starts at 107. This is set
  // before the result is known, so a candidate that fails later is not offered again in this pass.
  spur_search_next = p + 7;
  return p - 3 >= 0 ? p - 3 : -1;
}

// The duplicates and the order after a new entry.
void tidy_table()
{
  for (int i = 0; i < no_of_spurs.load(std::memory_order_relaxed) - 1; i++) {
    for (int j = i + 1; j < no_of_spurs.load(std::memory_order_relaxed); j++) {
      // Windows starting at 100 and 103 count as one spur, 100 and 104 as two. The weaker goes; on
      // equal amplitude it is the one with the lower index.
      if (std::abs(spur_location[i] - spur_location[j]) <= 3) {
        int gone = spur_ampl[i] <= spur_ampl[j] ? i : j;
        int n = no_of_spurs.load(std::memory_order_relaxed) - 1;
        // The count must drop first, because delete_spur copies the entry at index no_of_spurs,
        // which is then the last one. When the last entry itself goes, there is nothing to copy.
        no_of_spurs.store(n, std::memory_order_relaxed);
        if (gone != n) delete_spur(gone);
        // Entry i may now hold another spur, so the same i is compared again with all that follow.
        i--;
        break;
      }
      if (spur_freq[i] > spur_freq[j]) swap_spurs(i, j);
    }
  }
}

}  // namespace

// Works in place: afterwards spur_search_avg holds the excess over the floor, not power, so a
// second call on the same values would subtract a floor again.
void find_spur_candidates()
{
  float* avg = spur_search_avg;
  int S = search_start(), E = search_end();
  if (avg == nullptr || S >= E) {
    spur_candidates_left.store(0, std::memory_order_relaxed);
    return;
  }
  // The floor: the mean of the block minima below the mean of them all.
  double all = 0;
  int blocks = 0;
  for (int b = S; b < E; b += 32) {
    float m = avg[b];
    for (int p = b; p < std::min(b + 32, E); p++) m = std::min(m, avg[p]);
    all += m;
    blocks++;
  }
  double mean = all / blocks, low = 0, least = 3e38;
  int below = 0;
  for (int b = S; b < E; b += 32) {
    float m = avg[b];
    for (int p = b; p < std::min(b + 32, E); p++) m = std::min(m, avg[p]);
    least = std::min(least, double(m));
    // Averaging the low minima keeps blocks filled by strong signals out of the floor: minima 1, 1
    // and 4 have the mean 2, and the floor becomes 1.
    if (m < mean) {
      low += m;
      below++;
    }
  }
  // Equal minima: the floor is that minimum.
  double F = below > 0 ? low / below : least;
  if (!(F > 0)) {
    spur_search_next = E;
    spur_candidates_left.store(0, std::memory_order_relaxed);
    return;
  }
  // Both margins shrink as more transforms are averaged. With spur_fit_length 12, r3 is 6, d is
  // about 1.31 F and the threshold about 1.78 d. The threshold applies after d is subtracted, so a
  // bin must start at about 2.78 d to pass.
  double r3 = std::sqrt(3.0 * spur_fit_length);
  float d = float(F * std::pow(10.0, 0.7 / r3));
  for (int p = S; p < E; p++) avg[p] = std::max(0.0f, avg[p] - d);
  spur_search_threshold = float(d * std::pow(10.0, 1.5 / r3));
  float T = spur_search_threshold;
  int k = S;
  while (k < E) {
    if (avg[k] < T) {
      k++;
      continue;
    }
    int e = k;
    while (e < E && avg[e] >= T) e++;
    // A short run cut off by the end of the range cannot be judged and is left as it is.
    if (e == E && e - k <= 7) break;
    int i = k;
    for (int p = k; p < e; p++)
      if (avg[p] > avg[i]) i = p;
    bool reject = i - 1 < S || i + 1 >= E;
    int w0 = 0;
    if (!reject) {
      float a, delta;
      parabolic_peak(&a, &delta, avg[i - 1], avg[i], avg[i + 1]);
      if (!(delta == delta)) delta = 0;
      // Places the window so that the true peak lies between its bins 3 and 4, with delta from 0
      // to 1. A largest bin 100 with delta -0.25 gives w0 = 96 and delta 0.75, again position
      // 99.75.
      if (delta >= 0) {
        w0 = i - 3;
      } else {
        delta += 1;
        w0 = i - 4;
      }
      // The shape comparison reads the eight bins w0 to w0 + 7, so all must lie inside the range.
      reject = w0 < S || w0 + 7 >= E;
      if (!reject) {
        int row = std::clamp(int(std::max(0.0f, delta) * 256), 0, 255);
        const float* g = spur_shape + 8 * row;
        float gmax = std::max(std::fabs(g[3]), std::fabs(g[4]));
        // Scales the shape to the amplitude of the largest bin, so the residuals below compare
        // amplitudes, not powers.
        double sigma = gmax > 0 ? std::sqrt(double(avg[i])) / gmax : 0;
        double U = 0, sum_e = 0, total = 0;
        for (int t = 0; t < 8 && !reject; t++) {
          double v = avg[w0 + t];
          if (v < 0) {
            reject = true;
            break;
          }
          double et = std::pow(std::sqrt(v) - sigma * std::fabs(g[t]), 2);
          // U is the worst residual in the two outermost bins on each side, where a neighbouring
          // signal or a wide one shows up.
          if (t <= 1 || t >= 6) U = std::max(U, et);
          sum_e += et;
          total += v;
        }
        // With d = 1 and U = 3, a total of 600 is rejected (200 is below 300) but 1200 passes that
        // test. The last test allows 10 % total misfit, and its negated form also rejects the NaN
        // of an all-zero window.
        if (!reject)
          reject = (U / d > 5 && total / U < 1000) || (U / d > 2 && total / U < 300) || !(sum_e / total <= 0.1);
      }
    }
    if (reject) flatten(avg, k, e, S, E);
    k = e;
  }
  // A scan that had reached the end starts over; one still under way keeps its place.
  if (spur_search_next >= E - 3) spur_search_next = S + 4;
  set_candidates_left();
}

// Adds at most one spur per call. A failure in store_spur or spur_pll_fit leaves slot n uncounted,
// and the next call overwrites it.
void add_spur()
{
  if (spur_location == nullptr || spur_search_avg == nullptr || spur_shape == nullptr) return;
  int n = no_of_spurs.load(std::memory_order_relaxed);
  if (n >= capacity()) {
    spur_search_next = search_end();
    set_candidates_left();
    return;
  }
  int loc = genparm.enable_afc_spur_decode == 1 ? manual_window() : automatic_window();
  set_candidates_left();
  if (loc < 0 || loc > spur::bins() - 7) return;
  spurno = n;
  spur_ampl[n] = 1;
  spur_noise[n] = 0.001f;
  spur_mean_change[n] = 0;
  int cur = spur::wrap(spur_newest_no->load(std::memory_order_acquire) - 1);
  spur_transform_no = cur;
  if (store_spur(loc) != 0) return;
  // The end is exclusive, so cur + 1 fits exactly the transforms that store_spur has just gone
  // through.
  if (spur_pll_fit(spur::wrap(cur + 1)) != 0) return;
  no_of_spurs.store(n + 1, std::memory_order_relaxed);
  subtract_spur();
  // Comes last because it can move entries, after which spurno need not index the new spur.
  tidy_table();
}

int store_spur(int loc)
{
  int i = spurno, N = spur_fit_length, cur = spur_transform_no;
  spur_age[i] = 0;
  for (int k = 0; k < 7; k++) spur_profile[k] = 0;
  for (int t = cur - N + 1; t <= cur; t++) {
    spur::copy_window(i, t, loc);
    for (int k = 0; k < 7; k++) {
      int b = loc + k;
      if (b < 0 || b >= spur::bins() || spur_fft_power == nullptr) continue;
      const float* q = spur::power_of_bin(t, b);
      spur_profile[k] += spur::channels() == 1 ? q[0] : combined(q);
    }
  }
  // The order matters: spur_polarization uses the normalized profile as weights, and
  // spur_fractional_freq reads spur_location.
  normalize_spur_profile();
  if (spur::channels() == 2) spur_polarization();
  spur_location[i] = loc;
  return spur_fractional_freq();
}

// Takes the mean of the two edge bins as background: 1 1 2 5 2 1 1 becomes 0 0 1 4 1 0 0, then is
// divided by its sum 6. A flat profile ends as all zeros, which spur_fractional_freq refuses.
void normalize_spur_profile()
{
  float* p = spur_profile;
  float base = (p[0] + p[6]) / 2, sum = 0;
  for (int k = 0; k < 7; k++) {
    p[k] = std::max(0.0f, p[k] - base);
    sum += p[k];
  }
  for (int k = 0; k < 7; k++) p[k] = sum > 0 ? p[k] / sum : 0;
}

int spur_fractional_freq()
{
  const float* p = spur_profile;
  int i = 0;
  for (int k = 1; k < 7; k++)
    if (p[k] > p[i]) i = k;
  // A zero profile has no peak.
  if (i == 0 || i == 6 || !(p[i] > 0)) return -1;
  float a, delta;
  // The parabola goes through amplitudes, hence the square roots of the power profile.
  parabolic_peak(&a, &delta, std::sqrt(p[i - 1]), std::sqrt(p[i]), std::sqrt(p[i + 1]));
  if (!(delta == delta)) delta = 0;
  spur_freq[spurno] = float(spur_location[spurno] + i) + delta;
  return 0;
}

void spur_polarization()
{
  int i = spurno, N = spur_fit_length, cur = spur_transform_no;
  double A = 0, Bp = 0, X = 0, Y = 0;
  for (int t = cur - N + 1; t <= cur; t++)
    for (int k = 0; k < 7; k++) {
      cplx x1 = spur::history(i, t, k, 0), x2 = spur::history(i, t, k, 1);
      double w = spur_profile[k];
      // Sums the channels' powers and their cross product, weighted by the profile so that bins
      // holding the spur dominate.
      A += w * std::norm(x1);
      Bp += w * std::norm(x2);
      cplx x = x1 * std::conj(x2);
      X += w * x.real();
      Y += w * x.imag();
    }
  double s = A + Bp;
  float* pol = spur_pol + 3 * i;
  if (!(s > 0)) {
    pol[0] = 1, pol[1] = 0, pol[2] = 0;
  } else {
    A /= s, Bp /= s, X /= s, Y /= s;
    // The determinant of the normalized 2 x 2 matrix, 0 for fully coherent channels. Equal
    // coherent channels (A = Bp = X = 0.5, Y = 0) give p0 = p1 = 0.707.
    double q = A * Bp - (X * X + Y * Y);
    if (A - q > 0) {
      double p0 = std::sqrt(A - q), p1 = 1, p2 = 0;
      double l = X * X + Y * Y;
      if (Bp - q > 0 && l > 0) {
        p1 = X * std::sqrt(Bp - q) / std::sqrt(l);
        p2 = -Y * std::sqrt(Bp - q) / std::sqrt(l);
        double len = std::sqrt(p0 * p0 + p1 * p1 + p2 * p2);
        p0 /= len, p1 /= len, p2 /= len;
        // A vector and its negative describe the same polarization; keeping p1 from being negative
        // makes the result unique.
        if (p1 < 0) p0 = -p0, p1 = -p1, p2 = -p2;
      } else {
        p0 = 0, p1 = 1, p2 = 0;
      }
      pol[0] = float(p0), pol[1] = float(p1), pol[2] = float(p2);
    } else {
      pol[0] = 1, pol[1] = 0, pol[2] = 0;
    }
  }
  for (int k = 0; k < 3; k++) spur_current_pol[k] = pol[k];
}

namespace {

// Every per-spur array: f(i, j) on each.
template <typename F>
void each_array(int i, int j, F f)
{
  // An array added per spur must be listed here too, or swapping and deleting would leave its
  // values with the wrong entry.
  f(spur_age[i], spur_age[j]);
  f(spur_location[i], spur_location[j]);
  f(spur_d0[i], spur_d0[j]);
  f(spur_d1[i], spur_d1[j]);
  f(spur_d2[i], spur_d2[j]);
  f(spur_ampl[i], spur_ampl[j]);
  f(spur_noise[i], spur_noise[j]);
  f(spur_mean_change[i], spur_mean_change[j]);
  for (int k = 0; k < 3; k++) f(spur_pol[3 * i + k], spur_pol[3 * j + k]);
  f(spur_freq[i], spur_freq[j]);
  int n = spur::stored(), V = spur::values();
  for (int t = 0; t < n; t++) {
    f(spur::shape_index(i, t), spur::shape_index(j, t));
    for (int v = 0; v < V; v++) f(spur::amplitude_history(i, t)[v], spur::amplitude_history(j, t)[v]);
  }
  // 64-bit, so that the offset i * per cannot overflow an int in a long history.
  int64_t per = int64_t(n) * 7 * V;
  if (spur::sixteen_bit()) {
    int16_t* h = static_cast<int16_t*>(spur_history);
    for (int64_t e = 0; e < per; e++) f(h[i * per + e], h[j * per + e]);
  } else {
    float* h = static_cast<float*>(spur_history);
    for (int64_t e = 0; e < per; e++) f(h[i * per + e], h[j * per + e]);
  }
}

}  // namespace

void swap_spurs(int i, int j)
{
  each_array(i, j, [](auto& a, auto& b) { std::swap(a, b); });
}

void delete_spur(int i)
{
  each_array(i, no_of_spurs.load(std::memory_order_relaxed), [](auto& a, auto& b) { a = b; });
}

void move_spur(int dir)
{
  int i = spurno, N = spur_fit_length, cur = spur_transform_no, B = spur::bins();
  int loc = spur_location[i] + (dir >= 0 ? 1 : -1);
  // Below the spectrum's start the window cannot follow either.
  if (loc < 0) {
    spur_age[i] = 1;
    spur_location[i] = 7;
    return;
  }
  spur_location[i] = loc;
  // Near the lower edge the location changes but the history is not shifted.
  if (loc <= 6) return;
  if (loc > B - 7) {
    spur_age[i] = 1;
    spur_location[i] = B - 14;
    return;
  }
  for (int t = cur - N; t <= cur; t++)
    for (int c = 0; c < spur::channels(); c++) {
      if (dir >= 0) {
        // Moving the window up by one makes old bin k + 1 the new bin k. The loop ascends so that
        // each value is read before it is overwritten; the other direction descends for the same
        // reason. The bin that enters has no history and gets 0.
        for (int k = 0; k < 6; k++) spur::set_history(i, t, k, c, spur::history(i, t, k + 1, c));
        spur::set_history(i, t, 6, c, 0);
      } else {
        for (int k = 6; k > 0; k--) spur::set_history(i, t, k, c, spur::history(i, t, k - 1, c));
        spur::set_history(i, t, 0, c, 0);
      }
    }
}

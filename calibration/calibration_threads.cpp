// The threads of the calibration and test tools: here the filter
// calibration's pulse collection. C_fi takes the newest first-FFT
// transform, turns it back into a time function, cuts out each pulse of the
// generator's train with a window reaching towards its neighbours, checks
// its spectrum at the calibration size and adds the good pulses to a
// weighted average of power and phase: what is left of the receiver's
// response to correct.
#include "calibration/calibration_threads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "platform/clock.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// The transform size for single pulses, set once by filter_calibration_loop: a power of two,
// capped at half of fft1_size. cal_n is its base-2 logarithm, and both must agree with
// cal_size_table and cal_size_permute, which are built from them.
int cal_size;
int cal_n;

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int n_thread = THREAD_C_FI;

// The state of one collection run, kept on the stack of filter_calibration_loop and handed to each
// stage. restart clears the statistics but leaves the sizes, last_ready and redraw alone.
struct collection {
  // N is the first FFT's size, R the number of channels used (at most 2), M the calibration size
  // and u half the width of the spectral smoothing.
  int N, R, M, u;
  bool iq;
  double P;  // samples per pulse
  float mean_peak;  // running mean of the transforms' peak power, 0 none
  // Usable time samples seen since the restart, N / 2 per transform. No pulse is searched for
  // until they exceed 8 * P, so mean_peak has settled on something by then.
  int samples;
  int refs;
  // Sums over the first four pulses, divided by four when the fourth arrives. After that they are
  // the yardstick for later pulses.
  double ref_noise[2], ref_peak[2];
  double weight_sum;
  int accepted, wide, weak, sn, spur;
  bool redraw;
  double last_status;
  int last_ready;
  float* Pw;  // the pulse's power, aligned like cal_pulse
  float* Pm;  // its running mean
};

// Pair (value 0 or 1) of bin k, channel c, in a bin-major array.
inline float& at(float* a, int R, int k, int c, int v) { return a[2 * (size_t(k) * size_t(R) + size_t(c)) + size_t(v)]; }

// One turn is added or taken away at most, which is enough for the difference of two angles that
// both lie within -pi to pi. For example 3 - (-2) = 5 becomes -1.28.
double wrap_pi(double x)
{
  if (x > M_PI) x -= 2 * M_PI;
  if (x < -M_PI) x += 2 * M_PI;
  return x;
}

// Truncates towards zero and then folds into 0 .. m - 1, so positions before the origin wrap to
// the end of a cyclic array: -1.5 with m = 8 becomes -1 and then 7.
int residue(double v, int m)
{
  double r = std::fmod(std::trunc(v), double(m));
  if (r < 0) r += m;
  int k = int(r);
  return k >= m ? 0 : k;
}

// Both limits are tested while y is still floating point, so a curve value far off the screen is
// clamped before the conversion to int.
int screen_row(double y)
{
  if (!(y >= 0)) return 0;  // NaN too
  if (y > screen_height - 1) return screen_height - 1;
  return int(y);
}

// Forgets the averaged pulses, the S/N references and the counters. cal_average is not cleared and
// is rewritten at the next accepted pulse. The zero in mean_peak makes the next transform's peak
// the new starting value.
void restart(collection* s)
{
  int R = s->R, M = s->M;
  for (size_t i = 0; i < size_t(2) * size_t(M) * size_t(R); i++) cal_sum[i] = 0;
  s->ref_noise[0] = s->ref_noise[1] = s->ref_peak[0] = s->ref_peak[1] = 0;
  s->accepted = s->wide = s->weak = s->sn = s->spur = 0;
  s->samples = 0;
  s->refs = 0;
  s->weight_sum = 0;
  s->mean_peak = 0;
  s->last_status = hires_seconds();
  // U waits for a pulse measured with the tables now installed.
  cal_pulse_first.store(-1.0f, relaxed);
}

void draw_screen(collection* s)
{
  calibration_screen_header();
  set_text_color(7);
  show_text_at_cell(0, 4, "Wait until curves are stable.  +,-,E,C => Change scale");
  show_text_at_cell(0, 5, "U => Compute new corrections in RAM. Do not save on disk.");
  show_text_at_cell(0, 6, "S => Save to disk from RAM");
  show_text_at_cell(0, 7, "T => Toggle time/frequency domain");
  show_text_at_cell(0, 8, "A => Clear RAM");
  screen_flush();
  s->redraw = true;
  set_thread_status(n_thread, THRSTAT_RUNNING);
}

// Waits for a transform newer than the last one taken and points
// fft1_read_pos at it; false when the thread must pause or stop.
bool newest_transform(collection* s)
{
  for (;;) {
    int ready = fft1_ready_pos.load(std::memory_order_acquire);
    if (ready != s->last_ready) {
      s->last_ready = ready;
      break;
    }
    // The command is looked at before each wait, and the position again after each wake-up, so a
    // wake-up without a new transform does no harm.
    if (!thread_may_run(n_thread)) return false;
    wait_wake_semaphore(n_thread, SEM_NARROW);
  }
  if (!thread_may_run(n_thread)) return false;
  // fft1_ready_pos is one step past the newest transform. The ring's size is added before the step
  // is subtracted so that the result wraps properly: with mask 1023, step 256 and ready 0 it gives
  // 768. Older transforms not yet taken are skipped.
  int pos = int((unsigned(s->last_ready) + unsigned(fft1_mask) + 1u - unsigned(fft1_step)) & unsigned(fft1_mask));
  fft1_read_pos.store(pos, std::memory_order_release);
  return true;
}

// The transform at fft1_read_pos back into the time function, the window
// undone on the middle half; returns the largest power there.
float take_time_function(collection* s)
{
  int N = s->N, R = s->R;
  int pos = fft1_read_pos.load(relaxed);
  // The transform is read as one contiguous block, so one that would cross the end of the ring is
  // reported before any of the time arrays is touched.
  if (size_t(pos) + size_t(2) * size_t(N) * size_t(R) > size_t(fft1_mask) + 1) {
    tvkerr(879456);
    return 0;
  }
  const float* x = fft1 + pos;
  for (int c = 0; c < R; c++) {
    for (int k = 0; k < N; k++) {
      cal_work[2 * k] = x[2 * (k * R + c)];
      cal_work[2 * k + 1] = x[2 * (k * R + c) + 1];
    }
    // An I/Q spectrum is stored with zero frequency in the middle. The halves go back to the FFT's
    // own order before the inverse transform; pulse_spectrum does the opposite swap after its
    // forward transform.
    if (s->iq) fft_swap_halves(N, cal_work);
    fft_radix2_dif_perm16_conj(N, fft1_n, cal_work, cal_fft1_table, cal_fft1_permute, 0);
    for (int k = 0; k < N; k++) {
      at(cal_time_function, R, k, c, 0) = cal_work[2 * k];
      at(cal_time_function, R, k, c, 1) = cal_work[2 * k + 1];
    }
  }
  // Moved on only after every channel has been copied out of the ring; the release order keeps
  // those reads ahead of the new position.
  fft1_read_pos.store(int((unsigned(pos) + unsigned(fft1_step)) & unsigned(fft1_mask)), std::memory_order_release);
  for (int c = 0; c < R; c++) {
    double mean[2] = {0, 0};
    // Towards the ends the window is small and dividing by it would mostly amplify noise, hence
    // the middle half only. cal_window is read as a symmetric half, index N - k past the centre.
    // The range has N / 2 + 1 points, both ends included, which is the divisor of the mean.
    for (int k = N / 4; k <= 3 * N / 4; k++) {
      float w = k <= N / 2 ? cal_window[k] : cal_window[N - k];
      for (int v = 0; v < 2; v++) {
        float& y = at(cal_time_function, R, k, c, v);
        y = w > 0 ? y / w : 0.0f;
        mean[v] += y;
      }
    }
    for (int v = 0; v < 2; v++) {
      float m = float(mean[v] / double(N / 2 + 1));
      for (int k = N / 4; k <= 3 * N / 4; k++) at(cal_time_function, R, k, c, v) -= m;
    }
  }
  // The power is summed over the channels, so one search serves them all and they share the same
  // pulse positions. Outside the middle half it is set to 0.
  float pk = 0;
  for (int k = 0; k < N; k++) {
    float p = 0;
    if (k >= N / 4 && k <= 3 * N / 4)
      for (int c = 0; c < R; c++) {
        float re = at(cal_time_function, R, k, c, 0), im = at(cal_time_function, R, k, c, 1);
        p += re * re + im * im;
      }
    cal_time_power[k] = p;
    if (p > pk) pk = p;
  }
  return pk;
}

void status_line(collection* s)
{
  double now = hires_seconds();
  // At most every 0.1 s this requests a redraw. The flag stays up until frequency_view clears it,
  // which happens after an accepted pulse, so the counters are still written while every pulse is
  // being rejected.
  if (now - s->last_status > 0.1) {
    s->redraw = true;
    s->last_status = now;
  }
  if (!s->redraw) return;
  char line[128];
  snprintf(line, sizeof line, "Accepted %4d Wide %4d Weak %4d S/N %4d Spur %4d  Gain y=%.2f x=%.2f", s->accepted,
           s->wide, s->weak, s->sn, s->spur, double(cal_yscale.load(relaxed)), 1.0 / double(cal_xscale.load(relaxed)));
  show_text_at_cell(0, 2, line);
  screen_flush();
}

// The straight line from x[s] to x[e] taken away and the window's ends
// tapered with cos^2; zero outside the window s .. e (cyclic).
void detrend_and_taper(collection* s, int ws, int we)
{
  // The pulse's peak is at index 0, so the window runs from ws near the end of the array through 0
  // to we. The indices wrap with the mask, which needs N to be a power of two.
  int N = s->N, R = s->R, mask = N - 1;
  int L = (we - ws) & mask;
  if (L > 0) {
    for (int c = 0; c < R; c++)
      for (int v = 0; v < 2; v++) {
        // Both end values are read before the loop, because the loop overwrites the one at we.
        double xs = at(cal_pulse, R, ws, c, v), xe = at(cal_pulse, R, we, c, v);
        double m = (xs - xe) / L;
        for (int k = (ws + 1) & mask;; k = (k + 1) & mask) {
          double d = (we - k) & mask;
          float& y = at(cal_pulse, R, k, c, v);
          // d counts the samples left to we. With L = 4, xs = 8 and xe = 0 the slope m is 2: the
          // first sample after ws has d = 3 and loses 8, the one at we has d = 0 and loses 2. The
          // sample at ws is skipped here and zeroed below.
          y = float(double(y) - xe - (d + 1) * m);
          if (k == we) break;
        }
      }
  }
  // Half of the shorter arm, used on both sides, so the taper has the same length before and after
  // the peak and does not reach the peak itself.
  int q = std::min(we, N - ws) / 2;
  float step = float(M_PI / 2) / float(q > 0 ? q : 1);
  float theta = 0;
  for (int i = 0; i < q; i++) {
    float f = std::cos(theta);
    f *= f;
    for (int c = 0; c < R; c++)
      for (int v = 0; v < 2; v++) {
        // i = 0 is the inner edge with factor 1. The factor falls towards zero as the two indices
        // move outwards to ws + 1 and we - 1.
        at(cal_pulse, R, (ws + q - i) & mask, c, v) *= f;
        at(cal_pulse, R, (we - q + i) & mask, c, v) *= f;
      }
    theta += step;
  }
  for (int k = we;; k = (k + 1) & mask) {
    for (int c = 0; c < R; c++) at(cal_pulse, R, k, c, 0) = at(cal_pulse, R, k, c, 1) = 0;
    if (k == ws) break;
  }
}

// Erases the two stored points of channel c at column x and draws the new
// ones (colours 13 and 10).
void plot_pair(int c, int x, int y1, int y2)
{
  int W = screen_width;
  int16_t* r1 = cal_curve_store + size_t(2 * c) * size_t(W);
  int16_t* r2 = r1 + W;
  // Both old points are erased before either new one is drawn; otherwise erasing the second curve
  // could blank a new point of the first.
  set_pixel(x, r1[x], 0);
  set_pixel(x, r2[x], 0);
  r1[x] = int16_t(y1);
  r2[x] = int16_t(y2);
  set_pixel(x, y1, 13);
  set_pixel(x, y2, 10);
}

float clamp_range(float v)
{
  float r = cal_curve_range;
  if (!(v >= -r)) return -r;  // NaN too
  return v > r ? r : v;
}

void time_view(collection* s)
{
  int W = screen_width, H = screen_height, N = s->N, R = s->R;
  double xs = cal_xscale.load(relaxed), ys = cal_yscale.load(relaxed);
  for (int c = 0; c < R && c < 4; c++)
    for (int x = 0; x < W; x++) {
      // The peak, index 0, is placed a third of the way across the screen. Columns to its left
      // give negative positions, which wrap to the end of the array where the samples before the
      // peak are.
      int k = residue((x - W / 3) * xs, N);
      float off = c == 1 ? 0.32f : 0.0f;
      float re = clamp_range(float(ys * 0.00001 * at(cal_pulse, R, k, c, 0))) - off;
      float im = clamp_range(float(ys * 0.00001 * at(cal_pulse, R, k, c, 1))) - off;
      plot_pair(c, x, screen_row(std::trunc(H * (cal_curve_centre - re))),
                screen_row(std::trunc(H * (cal_curve_centre - im))));
    }
}

void frequency_view(collection* s)
{
  // Runs after each accepted pulse but draws only when a redraw is due. In the time view it merely
  // flushes what time_view has plotted and clears the flag.
  if (!s->redraw) return;
  int W = screen_width, H = screen_height, M = s->M, R = s->R;
  if (cal_time_view.load(relaxed) != 1) {
    double xs = cal_xscale.load(relaxed), ys = cal_yscale.load(relaxed);
    for (int c = 0; c < R && c < 4; c++)
      for (int x = 0; x < W; x++) {
        if ((x & 127) == 127) yield_cpu();
        // The product is formed in 64 bits since column times size can exceed an int. The
        // horizontal scale multiplies the bin, so a larger cal_xscale shows more of the spectrum,
        // which is why status_line prints its inverse as the gain.
        int k = residue(double((int64_t(x) * M) / W) * xs, M);
        float off = c == 1 ? 0.32f : 0.0f;
        float p = clamp_range(float(ys * 0.1 * at(cal_average, R, k, c, 0))) - off;
        float f = clamp_range(float(ys * 0.03 * at(cal_average, R, k, c, 1))) - off;
        plot_pair(c, x, screen_row(std::trunc(H * (cal_curve_centre - p))), screen_row(std::trunc(H * (0.5 - f))));
      }
  }
  screen_flush();
  s->redraw = false;
}

// ---- the spectral stage ------------------------------------------------------

// The running mean over 2u bins of the spectrum X (cal_pulse) into S,
// from bin lo to hi - 1, and |S|^2 into the first value of
// cal_smooth_power; the largest |S|^2 of the running part in *peak.
void smooth_part(collection* s, int c, int lo, int hi, double* peak)
{
  // The sum always covers 2u bins and leaves out bins lo, lo + 1 and hi - 1. Near the ends, where
  // a centred sum does not fit, the nearest full one is repeated. With lo = 0, hi = 16 and u = 2,
  // bins 0 to 4 get the mean of bins 2 to 5, bin 5 that of 3 to 6, and bins 13 to 15 that of 11 to
  // 14.
  int R = s->R, u = s->u;
  float f = 1.0f / float(2 * u);
  double re = 0, im = 0;
  for (int k = lo + 2; k <= lo + 2 * u + 1; k++) {
    re += at(cal_pulse, R, k, c, 0);
    im += at(cal_pulse, R, k, c, 1);
  }
  auto put = [&](int k) {
    float a = float(re) * f, b = float(im) * f;
    at(cal_pulse_smooth, R, k, c, 0) = a;
    at(cal_pulse_smooth, R, k, c, 1) = b;
    at(cal_smooth_power, R, k, c, 0) = a * a + b * b;
  };
  for (int k = lo; k <= lo + u + 1; k++) put(k);
  for (int k = lo + u + 2; k <= hi - u - 2; k++) {
    // The value is stored before the sum moves on, so at bin k it covers k - u to k + u - 1. Only
    // these properly centred bins count for the peak.
    put(k);
    *peak = std::max(*peak, double(at(cal_smooth_power, R, k, c, 0)));
    re += double(at(cal_pulse, R, k + u, c, 0)) - double(at(cal_pulse, R, k - u, c, 0));
    im += double(at(cal_pulse, R, k + u, c, 1)) - double(at(cal_pulse, R, k - u, c, 1));
  }
  for (int k = hi - u - 1; k <= hi - 1; k++) put(k);
}

bool in_noise_range(const collection* s, int k)
{
  // For I/Q input the 2u bins around zero frequency are left out of the noise figure, since the
  // smoothing there repeats a sum from further away. With M = 1024 and u = 8 these are bins 504 to
  // 519.
  int c0 = s->M / 2;
  return !(s->iq && k >= c0 - s->u && k < c0 + s->u);
}

// A bin of a spur: noise above its limit or a jump of the second phase
// difference, in some channel.
bool bad_bin(collection* s, int b, const double* Tn)
{
  // Expects second phase differences in cal_pulse and noise amplitudes in cal_smooth_power, as
  // pulse_spectrum leaves them. Both neighbours are read, so b must not be the first or last bin.
  // The jump limit is three quarters of pi.
  int R = s->R;
  for (int c = 0; c < R; c++) {
    float d = at(cal_pulse, R, b, c, 1);
    if (at(cal_smooth_power, R, b, c, 1) > Tn[c]) return true;
    if (std::fabs(d - at(cal_pulse, R, b + 1, c, 1)) > 2.3561945f) return true;
    if (std::fabs(d - at(cal_pulse, R, b - 1, c, 1)) > 2.3561945f) return true;
  }
  return false;
}

// The spur test of a pulse's spectrum; false when a spur spoils the pulse.
bool spur_free(collection* s, const double* Tn, const double* Tp)
{
  // Walks through runs of bad bins, b1 to b2 - 1. A run is judged by its length where the signal
  // is strong and by the phase it leaves behind in its surroundings.
  int R = s->R, M = s->M, u = s->u;
  int total = 0;
  int b = u + 1;
  while (b < M - u) {
    while (b < M - u && !bad_bin(s, b, Tn)) b++;
    if (b >= M - u) break;
    int b1 = b, b2 = b1 + 1;
    while (b2 < M - u && bad_bin(s, b2, Tn)) b2++;
    bool strong = false;
    for (int c = 0; c < R; c++)
      if (at(cal_smooth_power, R, b1, c, 0) > Tp[c] || at(cal_smooth_power, R, b2, c, 0) > Tp[c]) strong = true;
    // Length matters only if the smoothed power at an edge of the run is above Tp, a tenth of the
    // peak; weak stretches are noisy anyway. With M = 4096 a single run may have 33 bins and all
    // strong runs together 128.
    if (strong) {
      if (b2 - b1 - 1 > M / 128) return false;
      total += b2 - b1;
      if (total > M / 32) return false;
    }
    // The sum of the second differences over the run and M / 256 bins on each side is the net
    // change of phase slope across it, which should be near zero for a smooth response.
    int lo = std::max(b1 - M / 256, 0), hi = std::min(b2 - 1 + M / 256, M - 1);
    for (int c = 0; c < R; c++) {
      double sigma = 0;
      // A sum beyond pi either way suggests a second difference wrapped to the wrong side, so the
      // most extreme one is moved by a full turn. Up to four are moved and the fifth pass only
      // sums again. The change is made in cal_pulse and goes into the average if the pulse is
      // accepted.
      for (int pass = 0; pass <= 4; pass++) {
        sigma = 0;
        int kmin = lo, kmax = lo;
        for (int k = lo; k <= hi; k++) {
          float d = at(cal_pulse, R, k, c, 1);
          sigma += d;
          if (d < at(cal_pulse, R, kmin, c, 1)) kmin = k;
          if (d > at(cal_pulse, R, kmax, c, 1)) kmax = k;
        }
        if (pass == 4) break;
        if (sigma < -M_PI)
          at(cal_pulse, R, kmin, c, 1) += float(2 * M_PI);
        else if (sigma > M_PI)
          at(cal_pulse, R, kmax, c, 1) -= float(2 * M_PI);
        else
          break;
      }
      // More than pi / 4 left over, with good signal at both ends, means the phase on the two
      // sides no longer fits together.
      if (std::fabs(sigma) > 0.7853982 && at(cal_smooth_power, R, lo, c, 0) > Tp[c] &&
          at(cal_smooth_power, R, hi, c, 0) > Tp[c])
        return false;
    }
    // Without clamping this is b2, the first good bin after the run. A range clamped at the top
    // gives M - M / 256, which ends the search on the next line.
    b = hi - M / 256 + 1;
    if (b >= M - 1 - M / 256) break;
  }
  return true;
}

void show_low_sn(double value)
{
  clear_text_lines(3, 13);
  char line[96];
  snprintf(line, sizeof line, "Pulse S/N not good enough (%.1f) Limit %ddB", value, 20);
  show_text_at_cell(0, 9, line);
  show_text_at_cell(0, 10, "Amplify pulses, reduce noise or increase PRF");
  show_text_at_cell(0, 11, "Reason may also be old bad correction function");
  show_text_at_cell(5, 13, "I => Ignore (=try anyway)");
  show_text_at_cell(5, 14, "S => Save (bad?) correction on hard disk.");
  show_text_at_cell(5, 15, "A => Clear old correction function.");
  screen_flush();
}

// The average's second phase differences summed back into a phase, its
// line and its mean taken away (each half apart for I/Q input).
void rebuild_phase(collection* s, int c)
{
  // Works in place on cal_average. That is harmless to the running sums, since pulse_spectrum
  // computes the average afresh from cal_sum for each accepted pulse.
  int R = s->R, M = s->M, c0 = M / 2, e = M / 16;
  auto P = [&](int k) { return double(at(cal_average, R, k, c, 0)); };
  auto ph = [&](int k) -> float& { return at(cal_average, R, k, c, 1); };
  // Summing downwards gives a constant minus the first difference; the second summation below
  // reverses the sign again and so yields the phase itself. For phases 1, 4, 9, 16 the second
  // differences are 2, 2 and this step gives 4, 2, 0, which is 7 minus 3, 5, 7.
  ph(M - 2) = 0;
  for (int k = M - 3; k >= 0; k--) ph(k) = ph(k + 1) + ph(k);
  auto slope = [&](int a, int b, int from, int to) {
    double sw = 0, sp = 0;
    for (int k = a; k < b; k++) {
      // A first difference belongs to two bins, so it is weighted with the geometric mean of their
      // powers. The slope is measured away from the band edges but taken off the full range from
      // .. to. A constant slope is just a delay of the pulse.
      double w = std::sqrt(P(k) * P(k + 1));
      sw += w;
      sp += w * ph(k);
    }
    float m = sw > 0 ? float(sp / sw) : 0.0f;
    for (int k = from; k < to; k++) ph(k) -= m;
  };
  if (s->iq) {
    slope(e, c0 - e, 0, c0);
    slope(c0 + e, M - e, c0, M - 1);
  } else {
    slope(e, M - e, 0, M - 1);
  }
  ph(M - 1) = 0;
  for (int k = M - 2; k >= 0; k--) ph(k) = ph(k + 1) + ph(k);
  auto mean = [&](int a, int b, int from, int to) {
    double sw = 0, sp = 0;
    for (int k = a; k < b; k++) {
      sw += P(k);
      sp += P(k) * ph(k);
    }
    float m = sw > 0 ? float(sp / sw) : 0.0f;
    for (int k = from; k < to; k++) ph(k) -= m;
  };
  if (s->iq) {
    mean(e, c0 - e, 0, c0);
    mean(c0 + e + 1, M - e + 1, c0, M);
  } else {
    mean(0, M - 2, 0, M);
  }
  // Removing the line can leave the phase several turns out, so it is reduced in units of turns to
  // -pi .. pi: 7 rad is 1.114 turns, of which 0.114 or 0.717 rad remains.
  for (int k = 0; k < M; k++) {
    double x = ph(k) / (2 * M_PI);
    x -= std::trunc(x);
    if (x < -0.5) x += 1;
    if (x > 0.5) x -= 1;
    ph(k) = float(2 * M_PI * x);
  }
}

// The pulse cut out from ws to we (cyclic) measured at the calibration
// size, checked and added to the average. False when the transform ends
// here: an S/N reference pulse or the low-S/N pause.
bool pulse_spectrum(collection* s, int ws, int we)
{
  int N = s->N, R = s->R, M = s->M, u = s->u, c0 = M / 2;
  for (int c = 0; c < R; c++) {
    // The peak stays at index 0 of the shorter transform: samples after it fill the start, those
    // before it the end, with zeros between. pulse_window keeps each arm within M / 2, so the two
    // cannot overlap.
    for (int k = 0; k < 2 * M; k++) cal_work[k] = 0;
    for (int j = 0; j < we; j++) {
      cal_work[2 * j] = at(cal_pulse, R, j, c, 0);
      cal_work[2 * j + 1] = at(cal_pulse, R, j, c, 1);
    }
    for (int j = 1; j < N - ws; j++) {
      cal_work[2 * (M - j)] = at(cal_pulse, R, N - j, c, 0);
      cal_work[2 * (M - j) + 1] = at(cal_pulse, R, N - j, c, 1);
    }
    fft_radix2_dif_perm16(M, cal_n, cal_work, cal_size_table, cal_size_permute, cal_n > 12);
    if (s->iq) fft_swap_halves(M, cal_work);
    for (int k = 0; k < M; k++) {
      // From here on cal_pulse holds the spectrum in its first M bins and the time pulse is gone.
      at(cal_pulse, R, k, c, 0) = cal_work[2 * k];
      at(cal_pulse, R, k, c, 1) = cal_work[2 * k + 1];
    }
  }
  double Mi[2] = {0, 0}, Ni[2] = {0, 0};
  char line[64];
  for (int c = 0; c < R; c++) {
    // The response may jump at zero frequency in an I/Q receiver, so the two halves are smoothed
    // apart and the centre bin is interpolated from its neighbours.
    if (s->iq) {
      smooth_part(s, c, 0, c0, &Mi[c]);
      smooth_part(s, c, c0 + 1, M, &Mi[c]);
      for (int v = 0; v < 2; v++)
        at(cal_pulse_smooth, R, c0, c, v) =
            0.5f * (at(cal_pulse_smooth, R, c0 - 1, c, v) + at(cal_pulse_smooth, R, c0 + 1, c, v));
      at(cal_smooth_power, R, c0, c, 0) =
          0.5f * (at(cal_smooth_power, R, c0 - 1, c, 0) + at(cal_smooth_power, R, c0 + 1, c, 0));
    } else {
      smooth_part(s, c, 0, M, &Mi[c]);
    }
    double np = 0, sp = 0;
    for (int k = 0; k < M; k++) {
      // The distance of a bin from the smoothed spectrum is taken as noise. It is averaged with
      // the signal power as weight, so bins outside the passband hardly count.
      float dr = at(cal_pulse, R, k, c, 0) - at(cal_pulse_smooth, R, k, c, 0);
      float di = at(cal_pulse, R, k, c, 1) - at(cal_pulse_smooth, R, k, c, 1);
      at(cal_smooth_power, R, k, c, 1) = dr * dr + di * di;
      if (k >= u && k < M - u && in_noise_range(s, k)) {
        double ps = at(cal_smooth_power, R, k, c, 0);
        np += at(cal_smooth_power, R, k, c, 1) * ps;
        sp += ps;
      }
    }
    // A spectrum without power is no pulse.
    if (!(sp > 0) || !(Mi[c] > 0)) {
      s->weak++;
      return true;
    }
    Ni[c] = np / sp;
    snprintf(line, sizeof line, "(%.1f)", 10 * std::log10(Mi[c] / Ni[c]));
    show_text_at_cell(20 * (c + R) + 8, 3, line);
  }
  // The first four pulses set the reference. The first three end the transform, so they come from
  // different transforms; the fourth completes the means and is then tested like any other pulse.
  if (s->refs < 4) {
    s->refs++;
    double value = 0;
    for (int c = 0; c < R; c++) {
      s->ref_noise[c] += Ni[c];
      s->ref_peak[c] += Mi[c];
      value = 10 * std::log10(s->ref_peak[c] / s->ref_noise[c]);
      snprintf(line, sizeof line, "S/N  %.1fdB", value);
      show_text_at_cell(20 * c, 3, line);
    }
    screen_flush();
    if (s->refs < 4) return false;
    for (int c = 0; c < R; c++) {
      s->ref_noise[c] *= 0.25;
      s->ref_peak[c] *= 0.25;
    }
    // Written as a negation so that a NaN also counts as too low.
    if (!(value >= 20)) {
      show_low_sn(value);
      uint8_t run = THRCMD_RUN;
      // Only a running command is turned into a pause, so a stop that arrived meanwhile is not
      // lost. refs stays at 4: resuming without a restart does not repeat this test.
      thread_command[n_thread].compare_exchange_strong(run, THRCMD_PAUSE, std::memory_order_acq_rel);
      return false;
    }
  }
  for (int c = 0; c < R; c++) {
    if (Ni[c] / Mi[c] < 0.25 * (s->ref_noise[c] / s->ref_peak[c])) {
      s->sn++;
      return true;
    }
    // A pulse whose peak is below two thirds of the reference is dropped: with a reference of 300,
    // anything under 200.
    if (1.5 * Mi[c] < s->ref_peak[c]) {
      s->weak++;
      return true;
    }
  }
  for (int k = 0; k < M; k++)
    for (int c = 0; c < R; c++) {
      float re = at(cal_pulse, R, k, c, 0), im = at(cal_pulse, R, k, c, 1);
      float p = re * re + im * im;
      at(cal_pulse, R, k, c, 0) = p;
      at(cal_pulse, R, k, c, 1) = p <= 0.001f ? 0.0f : std::atan2(im, re);
    }
  // A delay adds a straight line to the phase and vanishes in the second difference, so pulses at
  // slightly different positions can be averaged. Going upwards in place works because bin k + 1
  // is still unchanged when k is written. Valid second differences end at bin M - 3.
  for (int c = 0; c < R; c++) {
    for (int k = 0; k <= M - 2; k++)
      at(cal_pulse, R, k, c, 1) = float(wrap_pi(at(cal_pulse, R, k + 1, c, 1) - at(cal_pulse, R, k, c, 1)));
    for (int k = 0; k <= M - 3; k++)
      at(cal_pulse, R, k, c, 1) = float(wrap_pi(at(cal_pulse, R, k + 1, c, 1) - at(cal_pulse, R, k, c, 1)));
  }
  double Tn[2] = {0, 0}, Tp[2] = {0, 0};
  int h = std::max(u / 2, 1);
  for (int c = 0; c < R; c++) {
    double np = 0, sp = 0, mx = 0;
    for (int k = u; k < M - u; k++) {
      // The curvature of the smoothed spectrum. Its power is subtracted from the noise, since a
      // bent response also departs from its running mean without any interference. The remainder
      // is stored as an amplitude, no longer a power. h does not exceed u, so k - h and k + h stay
      // in range.
      float gr = 2 * at(cal_pulse_smooth, R, k, c, 0) - at(cal_pulse_smooth, R, k + h, c, 0) -
                 at(cal_pulse_smooth, R, k - h, c, 0);
      float gi = 2 * at(cal_pulse_smooth, R, k, c, 1) - at(cal_pulse_smooth, R, k + h, c, 1) -
                 at(cal_pulse_smooth, R, k - h, c, 1);
      float& nz = at(cal_smooth_power, R, k, c, 1);
      float d = nz - (gr * gr + gi * gi);
      nz = d > 0 ? std::sqrt(d) : 0.0f;
      double ps = at(cal_smooth_power, R, k, c, 0);
      np += nz * ps;
      sp += ps;
      mx = std::max(mx, ps);
    }
    // The noise limit is ten times the weighted mean amplitude, the power limit a tenth of the
    // strongest bin.
    Tn[c] = sp > 0 ? 10 * np / sp : 0;
    Tp[c] = 0.1 * mx;
  }
  if (!spur_free(s, Tn, Tp)) {
    s->spur++;
    return true;
  }
  double total = 0;
  for (int k = 0; k < M; k++)
    for (int c = 0; c < R; c++) {
      float p = at(cal_pulse, R, k, c, 0);
      at(cal_sum, R, k, c, 0) += p;
      total += p;
    }
  // The pulse's mean power is its weight. Mean powers 3 and 1 with second differences 0.2 and 0.6
  // average to (0.6 + 0.6) / 4 = 0.3. The power sums need no extra factor; dividing them by the
  // summed weights also normalises the level.
  double w = total / M;
  s->weight_sum += w;
  for (int k = 0; k <= M - 3; k++)
    for (int c = 0; c < R; c++) at(cal_sum, R, k, c, 1) += float(w * at(cal_pulse, R, k, c, 1));
  double W = s->weight_sum;
  for (int k = 0; k < M; k++)
    for (int c = 0; c < R; c++)
      for (int v = 0; v < 2; v++) at(cal_average, R, k, c, v) = W > 0 ? float(at(cal_sum, R, k, c, v) / W) : 0.0f;
  s->accepted++;
  for (int c = 0; c < R; c++) rebuild_phase(s, c);
  // A power and so not negative, which tells it apart from the -1 that restart stores.
  cal_pulse_first.store(cal_average[0], relaxed);
  frequency_view(s);
  return true;
}

// One transform: its pulses found, cut out and handed to the spectral
// stage.
void search_transform(collection* s)
{
  int N = s->N, R = s->R, M = s->M, mask = N - 1;
  double P = s->P;
  float pk = take_time_function(s);
  if (kill_requested()) return;
  s->mean_peak = s->mean_peak == 0 ? pk : (7 * s->mean_peak + pk) / 8;
  s->samples += N / 2;
  if (s->samples <= 8 * P) return;
  s->samples = int(8 * P);
  // Keeps half a period free at the start and a whole one at the end, so a peak search of half a
  // period either way stays in the usable half. With N = 65536 and P = 1000 the range is 16884 to
  // 48152.
  int start = int(N / 4 + 0.5 * P), end = int(3 * N / 4 - P);
  // Two levels, a thirtieth of the mean peak and a quarter of that. If the range begins inside a
  // pulse, the search first leaves it down to the lower level and then waits for the upper one.
  // Never getting below the lower level means the noise is too high.
  float A1 = s->mean_peak * 0.033333335f, A2 = A1 / 4;
  if (cal_time_power[start] > A2)
    while (cal_time_power[start] > A2 && start < end) start++;
  if (start >= end) {
    show_text_at_cell(1, 1, "Noise level too high");
    screen_flush();
    return;
  }
  char line[64];
  snprintf(line, sizeof line, "Search range %d to %d", start, end);
  show_text_at_cell(1, 1, line);
  screen_flush();
  while (cal_time_power[start] < A1 && start < end) start++;
  while (start < end) {
    yield_cpu();
    if (!thread_may_run(n_thread)) return;
    status_line(s);
    int hi = int(start + 0.5 * P);
    if (hi >= end) return;
    int lo = int(start - 0.5 * P);
    int p = start;
    float pk1 = 0;
    for (int k = lo; k <= hi; k++)
      if (cal_time_power[k] > pk1) {
        pk1 = cal_time_power[k];
        p = k;
      }
    if (pk1 == 0) pk1 = cal_time_power[p];
    // The transform is rotated to put the peak at index 0. Samples from outside the usable half
    // get power -1, which is below any threshold used here.
    for (int k = 0; k < N; k++) {
      int j = (p + k) & mask;
      for (int c = 0; c < R; c++) {
        at(cal_pulse, R, k, c, 0) = at(cal_time_function, R, j, c, 0);
        at(cal_pulse, R, k, c, 1) = at(cal_time_function, R, j, c, 1);
      }
      s->Pw[k] = (j < N / 4 || j > 3 * N / 4) ? -1.0f : cal_time_power[j];
    }
    // Set before any of the checks, so a rejected pulse still moves the search on by one period
    // from its peak.
    start = int(p + P);
    // No power at all (digital silence) is weak as well.
    if (!(pk1 > 0) || pk1 < 0.05f * s->mean_peak) {
      s->weak++;
      continue;
    }
    // The width is counted at an eighth of the peak power, forwards in df and backwards in db with
    // the indices wrapping. More than a quarter of the period is too wide: with P = 400, anything
    // above 100 samples.
    float thr = pk1 / 8;
    const float* Pw = s->Pw;
    int df = 0;
    if (Pw[0] > thr) {
      df = 1;
      while (df < N && Pw[df] > thr) df++;
    }
    int db;
    if (Pw[N - 1] <= thr) {
      db = 1;
    } else {
      int k = N - 2;
      while (k > df && Pw[k] > thr) k--;
      db = N - k;
    }
    int width = df + db;
    if (width > 0.25 * P) {
      s->wide++;
      continue;
    }
    // Half the length of the running mean over the power, taken from the pulse width but at least
    // P / 64 and at least 4. A width of 12 gives 6, which P = 1000 raises to 15.
    int h = width / 2;
    if (h < P / 64) h = int(P / 64);
    if (h <= 3) h = 4;
    double sum = 0;
    for (int k = -h; k <= h; k++) sum += Pw[k & mask];
    for (int k = 0; k < N; k++) {
      s->Pm[k] = float(sum / (2 * h + 1));
      // Moves the cyclic sum from k to k + 1 by adding the sample entering and dropping the one
      // leaving.
      sum += double(Pw[(k + h + 1) & mask]) - double(Pw[(k - h) & mask]);
    }
    int ws;
    int we = pulse_window(s->Pm, N, P, M, hi, &ws);
    detrend_and_taper(s, ws, we);
    // Has to come before pulse_spectrum, which overwrites the time pulse in cal_pulse.
    if (cal_time_view.load(relaxed) == 1) time_view(s);
    if (!pulse_spectrum(s, ws, we)) return;
  }
}

}  // namespace

// Finds the strongest smoothed power between half and one and a half periods on each side of the
// peak and ends the window short of it: 85 % of the way after the peak, 75 % before it. With P =
// 1000, M = 2048 and neighbours exactly one period away it returns 850 and sets *ws to N - 750. A
// following neighbour at 1400 would give 1190 and is cut to 1024.
int pulse_window(const float* Pm, int N, double P, int M, int fallback, int* ws)
{
  int mask = N - 1;
  int a = int(0.5 * P), b = int(1.5 * P);
  int nx = fallback;
  float best = 0;
  for (int k = a; k < b; k++)
    if (Pm[k & mask] > best) {
      best = Pm[k & mask];
      nx = k;
    }
  a = int(N - 1.5 * P);
  b = int(N - 0.5 * P);
  int pv = a;
  best = 0;
  for (int k = a; k < b; k++)
    if (Pm[k & mask] > best) {
      best = Pm[k & mask];
      pv = k;
    }
  // Far or missing neighbours: the window must still fit the calibration
  // size, and regular pulses stay as they are.
  *ws = std::max(int(N - 0.75 * (N - pv)), N - M / 2);
  return std::min(int(0.85 * nx), M / 2);
}

namespace {

void pause_collection()
{
  set_thread_status(n_thread, THRSTAT_PAUSED);
  while (thread_command_of(n_thread) == THRCMD_PAUSE && !kill_requested()) {
    os_sleep_ms(3);
    // The read position follows the writer during the pause, so transforms arriving meanwhile are
    // discarded and do not pile up.
    fft1_read_pos.store(fft1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
  }
  clear_text_lines(9, 14);
}

}  // namespace

void filter_calibration_loop()
{
  if (calmem_handle == nullptr || fft1 == nullptr || pulse_period.load(relaxed) <= 0) {
    idle_thread_protocol(n_thread);
    return;
  }
  set_thread_status(n_thread, THRSTAT_RUNNING);
  collection s{};
  s.N = fft1_size;
  // At most two, because the reference and threshold arrays have two entries.
  s.R = std::min(ui.rx_rf_channels, 2);
  s.iq = (ui.rx_input_mode & 4) != 0;
  s.P = pulse_period.load(relaxed);
  // Room for 0.85 of a period on each side of the peak, before the size is made a power of two and
  // limited to N / 2.
  int M = int(2 * 0.85 * s.P);
  make_power_of_two(&M);
  if (M > s.N / 2) M = s.N / 2;
  cal_size = M;
  cal_n = 0;
  while ((1 << cal_n) < M) cal_n++;
  s.M = M;
  s.u = std::max(M / 128, 2);
  init_fft_tables(0, cal_n, M, cal_size_table, cal_size_permute);
  // S before U saves what the RAM holds: the tables installed now.
  corrections_to_calibration_ram();
  // One block for both power arrays, N values each; Pm points into its second half, so only store
  // is freed.
  auto* store = static_cast<float*>(calloc(size_t(2) * size_t(s.N), sizeof(float)));
  if (store == nullptr) {
    end_thread(n_thread);
    return;
  }
  s.Pw = store;
  s.Pm = store + s.N;
  cal_yscale.store(1, relaxed);
  cal_xscale.store(1, relaxed);
  cal_time_view.store(0, relaxed);
  os_sleep_ms(10);
  s.last_ready = fft1_ready_pos.load(std::memory_order_acquire);
  fft1_read_pos.store(s.last_ready, std::memory_order_release);
  // Two transforms are let pass before the first one is measured.
  for (int i = 0; i < 2 && thread_may_run(n_thread); i++) {
    while (fft1_ready_pos.load(std::memory_order_acquire) == s.last_ready && thread_may_run(n_thread))
      wait_wake_semaphore(n_thread, SEM_NARROW);
    s.last_ready = fft1_ready_pos.load(std::memory_order_acquire);
    fft1_read_pos.store(s.last_ready, std::memory_order_release);
  }
  restart(&s);
  draw_screen(&s);
  for (;;) {
    while (newest_transform(&s)) search_transform(&s);
    if (kill_requested()) break;
    uint8_t c = thread_command_of(n_thread);
    if (c == THRCMD_PAUSE) {
      pause_collection();
      c = thread_command_of(n_thread);
    }
    if (kill_requested()) break;
    // Back from a pause the averages and references are kept and only the screen is drawn again;
    // command 5 below starts the collection over.
    if (c == THRCMD_RUN) {
      draw_screen(&s);
      continue;
    }
    if (c == 5) {
      // Only transforms made with the tables now installed count.
      s.last_ready = fft1_ready_pos.load(std::memory_order_acquire);
      fft1_read_pos.store(s.last_ready, std::memory_order_release);
      // The command goes back to run only if it is still 5, so a stop issued in the meantime stays
      // in place and is seen by the next newest_transform.
      uint8_t five = 5;
      thread_command[n_thread].compare_exchange_strong(five, THRCMD_RUN, std::memory_order_acq_rel);
      restart(&s);
      draw_screen(&s);
      continue;
    }
    break;
  }
  free(store);
  end_thread(n_thread);
}

// Key U of the filter calibration: the receiver's own response from the
// averaged pulses and the correction that was installed while they were
// measured, the editor of the desired filter, and on Y the new correction
// installed at once. Nothing is written to disk here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/mode_params.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Works on calibration tables of cal_size bins, with channels interleaved in each bin, and moves
// between them and the fft1_size tables by resampling. compute_fft1-independent steps run in a
// fixed order: the installed correction is copied down to the small size, divided out of
// cal_average to give a receiver response in cal_pulse, and a start curve is chosen. A key loop
// then redraws cal_sum until accept turns it into a new correction, or the user leaves. The shared
// calibration buffers carry state between these steps and into write_filter_corrections, which
// reads what accept left in calibration_ram.
void corrections_to_calibration_ram()
{
  int N = fft1_size, M = cal_size, R = ui.rx_rf_channels;
  // M may not exceed N: the copy below puts all N records into calibration_ram before they are
  // resampled in place to M. On an early return the calibration tables keep their old contents.
  if (calmem_handle == nullptr || fft1_filtercorr == nullptr || M < 8 || M > N) return;
  resample_amplitude_curve(N, fft1_desired, M, calibration_ram_desired);
  memcpy(calibration_ram, fft1_filtercorr, sizeof(float) * 2 * size_t(N) * size_t(R));
  response_to_time_domain(fft1_n, N, calibration_ram);
  resample_complex_response(1, N, calibration_ram, cal_n, M, calibration_ram);
}

namespace {

// The state of one editing session, in bins of the cal_size table. The desired curve is flat
// between start and end, w sets the slope width, and u is both the half width of the gap at the
// centre bin c0 for I/Q input and the largest key step. lo10 and hi10 bound the usable band. The
// two-element arrays hold one value per channel, so R may not exceed 2.
struct editor {
  int M, R, u, c0;
  bool iq;
  int start, end, w, step, shape;
  float gain;
  int lo, hi, lo10, hi10;
  double low_max[2], high_max[2];
};

// Channels are interleaved within a bin, two floats each: with R = 2, bin 3, channel 1, v = 0 is
// float 2 * (3 * 2 + 1) = 14. Depending on the table, v = 0 and 1 are real and imaginary parts, or
// power and phase.
inline float& pair(float* a, int R, int k, int c, int v) { return a[2 * (size_t(k) * size_t(R) + size_t(c)) + size_t(v)]; }

int screen_row(double y)
{
  // The negated test also sends NaN to row 0, so the conversion to int below gets a finite number
  // inside the screen.
  if (!(y >= 0)) return 0;
  if (y > screen_height - 1) return screen_height - 1;
  return int(y);
}

// "Calibration data seems incorrect", a key, and no change.
int data_incorrect()
{
  clear_text_lines(14, 15);
  show_text_at_cell(0, 14, "Calibration data seems incorrect");
  show_text_at_cell(0, 15, "Press any key");
  await_keyboard();
  set_text_color(7);
  screen_clear();
  return 0;
}

// For I/Q input the 2u bins around the centre are kept out of the band search and the averages.
bool left_out(const editor& e, int k) { return e.iq && k >= e.c0 - e.u && k < e.c0 + e.u; }

// The desired amplitude D (cal_sum) for the editor's start, end, w and
// shape; false when the flat region is too short for the erfc slopes.
bool draw_desired(editor* e)
{
  int M = e->M;
  float* D = cal_sum;
  for (;;) {
    // The flat part must be at least w / 2 bins wide. Every retry below narrows it by one bin, so
    // this test also ends the loop.
    if (e->shape == 0 && (e->end - 1) - (e->start + 1) < e->w / 2) return false;
    for (int k = 0; k < M; k++) D[k] = (k > e->start && k < e->end) ? 1.0f : 0.0f;
    if (e->shape != 0) break;
    bool again = false;
    for (int i = 0;; i++) {
      // x runs from -2.2 to 2.8 over about w bins, so the slope falls from 0.999 at the edge of
      // the flat part to nearly 0, passing 0.5 about 0.44 w bins outside it.
      double x = -2.2 + i * 5.0 / e->w;
      if (!(x < 2.8)) break;
      // A slope that would leave the table moves its edge inward by one bin and the whole curve is
      // redrawn. The caller's start and end therefore change here.
      if (e->start + 1 - i < 0) {
        e->start++;
        again = true;
        break;
      }
      if (e->end - 1 + i >= M) {
        e->end--;
        again = true;
        break;
      }
      D[e->start + 1 - i] = D[e->end - 1 + i] = float(0.5 * std::erfc(x));
    }
    if (!again) break;
  }
  // The parabola has its top w bins inside the flat part and reaches zero about w bins outside, so
  // it also rounds off bins already set to 1. With w = 10, j = 10 falls on start + 1 with 0.75,
  // and j = 19, the last step, gives 0.0975.
  if (e->shape != 0) {
    double g = 0.5 / e->w;
    for (int j = 1; 1 - (j * g) * (j * g) > 0; j++) {
      float v = float(1 - (j * g) * (j * g));
      int a = e->start + e->w + 1 - j, b = e->end - e->w - 1 + j;
      if (a >= 0 && a < M) D[a] = v;
      if (b >= 0 && b < M) D[b] = v;
    }
  }
  return true;
}

// Keeps the slopes inside the band; w stays at least 1.
void keep_inside(editor* e)
{
  int M = e->M;
  // Edge and width share the shortfall: start = 4 and w = 10 give d = 4, hence start = 8 and w =
  // 6, and the slope fits below start. The upper end is then treated alike with the width already
  // reduced.
  if (e->start <= e->w) {
    int d = (e->w - e->start) / 2 + 1;
    e->start += d;
    e->w -= d;
  }
  if (M - 1 - e->end <= e->w) {
    int d = (e->w - (M - 1 - e->end)) / 2 + 1;
    e->end -= d;
    e->w -= d;
  }
  e->w = std::max(e->w, 1);
}

// The largest correction near each end (step 3.6).
void end_maxima(editor* e)
{
  // Each walk goes inward from one end and halts after u bins without a new maximum in either
  // channel. While a channel's maximum is still 0 the count is renewed, so the empty bins at the
  // band edge do not end the walk.
  int M = e->M, R = e->R, u = e->u;
  for (int side = 0; side < 2; side++) {
    double* best = side == 0 ? e->low_max : e->high_max;
    best[0] = best[1] = 0;
    int k = side == 0 ? 0 : M - 1, count = u;
    for (int n = 0; n < M; n++) {
      for (int c = 0; c < R; c++) {
        double K = pair(cal_pulse_smooth, R, k, c, 0);
        if (K > best[c] || best[c] == 0) {
          if (K > best[c]) best[c] = K;
          count = u;
        }
      }
      // Once the count is used up k stands still, and the remaining passes read the same bin
      // without effect.
      if (count > 0) {
        count--;
        k += side == 0 ? 1 : -1;
        k = std::clamp(k, 0, M - 1);
      }
    }
  }
}

void draw_editor(editor* e)
{
  int M = e->M, R = e->R, W = screen_width, H = screen_height;
  for (int k = 0; k < M; k++)
    for (int c = 0; c < R; c++) {
      // cal_pulse holds power, hence the root: a response of 0.25 with a desired amplitude of 1
      // needs a correction of 2, or 6 dB. This must be filled before end_maxima and the curves
      // read it.
      float p = pair(cal_pulse, R, k, c, 0);
      pair(cal_pulse_smooth, R, k, c, 0) = p > 0 ? cal_sum[k] / std::sqrt(p) : 0.0f;
    }
  end_maxima(e);
  char line[128];
  set_text_color(14);
  for (int c = 0; c < R; c++) {
    snprintf(line, sizeof line, "Max correction Ch %d    low=%.2fdB   high=%.2fdB     ", c,
             20 * std::log10(e->low_max[c]), 20 * std::log10(e->high_max[c]));
    show_text_at_cell(0, 2 + c, line);
  }
  clear_text_lines(5, 13);
  show_text_at_cell(0, 5, "| inc | dec |      Item     |");
  show_text_at_cell(0, 6, "|  A  |  B  |  Flat region  |");
  show_text_at_cell(0, 7, "|  C  |  D  |  Center freq  |");
  show_text_at_cell(0, 8, "|  E  |  F  |  Steepness    |");
  snprintf(line, sizeof line, "|  I  |  K  |  Step  %4d   |", e->step);
  show_text_at_cell(0, 9, line);
  show_text_at_cell(0, 10, "|  +  |  -  |   Y-Gain      |");
  show_text_at_cell(5, 13, "Y=>Accept   X=Skip");
  show_text_at_cell_in_colour(40, 5, "DESIRED AMPLITUDE", 15);
  show_text_at_cell_in_colour(40, 6, "CORR. AMPLITUDE", 14);
  show_text_at_cell_in_colour(40, 7, "CORR. PHASE", 10);
  show_text_at_cell_in_colour(40, 8, "|     |                 ", 7);
  show_text_at_cell_in_colour(40, 10, "|     |                 ", 7);
  snprintf(line, sizeof line, "|  M  |  Shape  %s", e->shape == 0 ? "erfc(x)" : "Parabolic");
  show_text_at_cell_in_colour(40, 9, line, 7);
  auto clampv = [](double v) {
    double r = cal_curve_range;
    // NaN fails this comparison too and is drawn at the lower limit.
    if (!(v >= -r)) return -r;
    return v > r ? r : v;
  };
  for (int x = 0; x < W; x++) {
    int k = std::min(int((int64_t(x) * M) / std::max(W - 1, 1)), M - 1);
    for (int c = 0; c < R && c < 2; c++) {
      double off = c == 1 ? 0.29 : 0.0;
      double v[3] = {e->gain * 0.1 * pair(cal_pulse_smooth, R, k, c, 0), e->gain * 0.1 * cal_sum[k],
                     e->gain * 0.03 * pair(cal_pulse, R, k, c, 1)};
      int colour[3] = {14, 15, 10};
      for (int r = 0; r < 3; r++) {
        // Each curve remembers its row for every column, four rows of W cells per channel, so the
        // old pixel can be blacked out before the new one is set.
        int16_t* row = cal_curve_store + size_t(4 * c + r) * size_t(W);
        set_pixel(x, row[x], 0);
        int y = screen_row(std::trunc(H * (cal_curve_centre - (clampv(v[r]) - off))));
        row[x] = int16_t(y);
        set_pixel(x, y, colour[r]);
      }
    }
    // Stops at the first column that shows the last bin; with more columns than bins the rest
    // would only repeat it.
    if (k == M - 1) break;
  }
  if (R == 2) {
    // Compares the channels' maxima at the low end only; a ratio below 0.5 is more than 6 dB. The
    // warning does not block Y.
    double a = std::min(e->low_max[0], e->low_max[1]), b = std::max(e->low_max[0], e->low_max[1]);
    if (!(b > 0) || a / b < 0.5) {
      clear_text_lines(14, 15);
      show_text_at_cell(0, 14, "Channel unbalance too large.");
      show_text_at_cell(0, 15, "Clear old data or adjust hardware!");
    }
  }
  screen_flush();
}

// The new correction into the calibration RAM and installed.
// False when the measured response has no power in the flat region.
bool accept(editor* e)
{
  int M = e->M, R = e->R, N = fft1_size;
  double m[2] = {0, 0};
  for (int c = 0; c < R; c++) {
    int n = 0;
    // The mean power inside the band becomes the reference level of each channel. All channels are
    // tested before cal_average is changed, so after a failure the editor can go on with intact
    // data.
    for (int k = e->lo10 + 1; k < e->hi10; k++, n++) m[c] += pair(cal_average, R, k, c, 0);
    m[c] = n > 0 ? m[c] / n : 0;
    if (!(m[c] > 0)) return false;
  }
  for (int k = 0; k < M; k++)
    for (int c = 0; c < R; c++) pair(cal_average, R, k, c, 0) = float(pair(cal_average, R, k, c, 0) / m[c]);
  for (int k = 0; k < M; k++) {
    calibration_ram_desired[k] = cal_sum[k];
    for (int c = 0; c < R; c++) {
      float p = pair(cal_average, R, k, c, 0);
      float re = pair(calibration_ram, R, k, c, 0), im = pair(calibration_ram, R, k, c, 1);
      float amp = 0, ph = 0;
      if (p > 0) {
        // cal_average was measured through the old correction, so the new one is the old one times
        // what is still lacking: an old amplitude of 2, a measured power of 4 and a desired 1 give
        // 2 * 1 / 2 = 1. The measured phase is subtracted likewise.
        amp = std::sqrt(re * re + im * im) * cal_sum[k] / std::sqrt(p);
        ph = std::atan2(im, re) - pair(cal_average, R, k, c, 1);
      }
      if (!(calibration_ram_desired[k] > 0)) amp = 0;
      pair(calibration_ram, R, k, c, 0) = amp * std::cos(ph);
      pair(calibration_ram, R, k, c, 1) = amp * std::sin(ph);
    }
  }
  // The conversion to a time response works in place, so it runs on a copy. calibration_ram keeps
  // the per-bin correction that write_filter_corrections stores for a negative count.
  memcpy(cal_work, calibration_ram, sizeof(float) * 2 * size_t(M) * size_t(R));
  bool ok = true;
  // The flag, the response and the desired curve belong together and are replaced within a single
  // pause.
  with_wdsp_paused([&] {
    correction_flags.fetch_or(1);
    response_to_time_domain(cal_n, M, cal_work);
    resample_complex_response(1, M, cal_work, fft1_n, N, fft1_filtercorr);
    resample_amplitude_curve(M, calibration_ram_desired, N, fft1_desired);
    int b = 0;
    while (b < N && !(fft1_desired[b] > 0)) b++;
    if (b == N) {
      tvkerr(936183);
      ok = false;
      return;
    }
    // Resampling can leave small values where the desired amplitude is zero, so the bins outside
    // its first and last positive bin are cleared. Zeros between those two are not touched.
    for (int k = 0; k < b; k++)
      for (int c = 0; c < R; c++) pair(fft1_filtercorr, R, k, c, 0) = pair(fft1_filtercorr, R, k, c, 1) = 0;
    for (int k = N - 1; k >= 0 && !(fft1_desired[k] > 0); k--)
      for (int c = 0; c < R; c++) pair(fft1_filtercorr, R, k, c, 0) = pair(fft1_filtercorr, R, k, c, 1) = 0;
  });
  return ok;
}

// The screen head and the desired filter to start
// from; false when the measured response is unusable.
bool initial_desired(editor* e)
{
  int M = e->M;
  calibration_screen_header();
  char line[128];
  // One table bin spans fft1_size / M bins of the first FFT, so this is the width of a table bin
  // in kHz.
  double kHz = double(fft1_size) / M * fft1_bin_width / 1000;
  snprintf(line, sizeof line, "%.1f dB points:   %fkHz     %fkHz", -20.0, e->lo10 * kHz, e->hi10 * kHz);
  show_text_at_cell(0, 1, line);
  if (!(correction_flags.load() & 1)) {
    // Without an installed correction the slope takes the wider of the two gaps outside the band.
    e->w = std::max(M - e->hi10 - 2, e->lo10 - 1);
    if (e->shape != 0) {
      e->start = e->lo10;
      e->end = e->hi10;
    } else {
      // Raises a narrow slope to M / 20 and pulls the band in to make room. With M = 4096, lo10 =
      // 50 and hi10 = 4050, w goes from 49 to 204 and the band becomes 205 to 3890. accept later
      // averages over this reduced band.
      if (M / (e->w + 1) > 20) {
        e->w = M / 20;
        e->lo10 = std::max(e->lo10, e->w + 1);
        e->hi10 = std::min(e->hi10, M - e->w - 2);
      }
      // The edges move inward by as much as the slope is lengthened, so its foot stays near the
      // same bin: w = 204 becomes 309, d is 105, and start goes from 205 to 310.
      int d = int(1.5151515 * e->w) - e->w;
      e->start = e->lo10 + d;
      e->end = e->hi10 - d;
      e->w = int(1.5151515 * e->w);
    }
  } else {
    int b1 = 0;
    while (b1 < M && !(calibration_ram_desired[b1] != 0)) b1++;
    if (b1 == M) {
      tvkerr(1054);
      return false;
    }
    int b2 = M - 1;
    while (b2 > b1 && calibration_ram_desired[b2] == 0) b2--;
    int b3 = b1;
    while (b3 < M && !(calibration_ram_desired[b3] >= 0.99999f)) b3++;
    // Recovers the shape of the installed curve from its low slope and uses the width for both
    // ends. First nonzero bin 100, first full bin 180 and last nonzero bin 900 give w = 40, start
    // = 140 and end = 860. The second term keeps a flat part between the slopes.
    e->w = std::min((b3 - b1) / 2, (b2 - b1) / 4 - 1);
    e->start = b1 + e->w;
    e->end = b2 - e->w;
  }
  e->w = std::max(e->w, 1);
  return true;
}

// The receiver's own response H into G (cal_pulse);
// false when the data gives no band (after its message).
bool receiver_response(editor* e, bool* fatal)
{
  int M = e->M, R = e->R, u = e->u;
  for (size_t i = 0; i < size_t(2) * size_t(M) * size_t(R); i++) cal_pulse[i] = 0;
  double sa[2] = {0, 0}, sak[2] = {0, 0};
  for (int k = u; k < M - u; k++) {
    if (left_out(*e, k) || !(calibration_ram_desired[k] > 0)) continue;
    for (int c = 0; c < R; c++) {
      float re = pair(calibration_ram, R, k, c, 0), im = pair(calibration_ram, R, k, c, 1);
      double c2 = double(re) * re + double(im) * im;
      if (!(c2 > 0)) continue;
      // A rough profile, needed only to find the centre and the outer limits of the band; the loop
      // over all bins further down overwrites it.
      double a = pair(cal_average, R, k, c, 0) / std::sqrt(c2);
      pair(cal_pulse, R, k, c, 0) = float(a);
      sa[c] += a;
      sak[c] += a * k;
    }
  }
  int centre = 0;
  for (int c = 0; c < R; c++) {
    if (!(sa[c] > 0)) {
      tvkerr(1162);
      *fatal = true;
      return false;
    }
    // The centroid of the profile, averaged over the channels, is the point from which both band
    // edges are looked for.
    centre += int(sak[c] / sa[c]);
  }
  centre /= R;
  double thr[2] = {0, 0};
  for (int c = 0; c < R; c++) {
    double mx = 0;
    for (int k = std::max(centre - M / 16, 0); k < std::min(centre + M / 16, M); k++)
      if (!left_out(*e, k)) mx = std::max(mx, double(pair(cal_pulse, R, k, c, 0)));
    // The threshold is 1 percent of the peak within M / 16 bins of the centre, so a stronger peak
    // far outside does not raise it.
    thr[c] = 0.01 * mx;
  }
  auto all_reach = [&](int k) {
    for (int c = 0; c < R; c++)
      if (!(thr[c] > 0) || !(pair(cal_pulse, R, k, c, 0) >= thr[c])) return false;
    return true;
  };
  // Both searches run from the ends toward the centre and need a bin where all channels reach
  // their threshold. A side without one makes the data unusable.
  int lo = -1, hi = -1;
  for (int k = 0; k < centre; k++)
    if (all_reach(k)) {
      lo = k + 1;
      break;
    }
  for (int k = M - 1; k > centre; k--)
    if (all_reach(k)) {
      hi = k - 1;
      break;
    }
  if (lo < 0 || hi < 0 || hi <= lo) return false;
  e->lo = lo;
  e->hi = hi;
  double floor[2] = {0, 0};
  for (int c = 0; c < R; c++) {
    int n = 0;
    for (int k = lo + 1; k < hi; k++) {
      if (left_out(*e, k)) continue;
      float re = pair(calibration_ram, R, k, c, 0), im = pair(calibration_ram, R, k, c, 1);
      floor[c] += double(re) * re + double(im) * im;
      n++;
    }
    // Bins where the installed correction has less than a thousandth of its mean power in the band
    // are set to zero below, since dividing by so little would give huge false responses.
    floor[c] = n > 0 ? 0.001 * floor[c] / n : 0;
  }
  for (int k = 0; k < M; k++)
    for (int c = 0; c < R; c++) {
      float re = pair(calibration_ram, R, k, c, 0), im = pair(calibration_ram, R, k, c, 1);
      double c2 = double(re) * re + double(im) * im;
      float p = 0, ph = 0;
      if (c2 > floor[c] && calibration_ram_desired[k] > 0) {
        // Power is divided by the squared correction amplitude and the correction's phase is
        // subtracted, which leaves the receiver alone.
        p = float(pair(cal_average, R, k, c, 0) / c2);
        ph = pair(cal_average, R, k, c, 1) - std::atan2(im, re);
      }
      pair(cal_pulse, R, k, c, 0) = p;
      pair(cal_pulse, R, k, c, 1) = ph;
    }
  for (int c = 0; c < R; c++) {
    double mx = 0;
    for (int k = lo + 1; k < M; k++) {
      // With I/Q input the centre gap and the bins from hi upward do not count for the peak, so
      // values there may exceed 1 after the scaling.
      if (e->iq && !((k < e->c0 - e->u) || (k >= e->c0 + e->u && k < hi))) continue;
      mx = std::max(mx, double(pair(cal_pulse, R, k, c, 0)));
    }
    if (!(mx > 0)) return false;
    for (int k = 0; k < M; k++) pair(cal_pulse, R, k, c, 0) = float(pair(cal_pulse, R, k, c, 0) / mx);
  }
  auto above = [&](int k) {
    for (int c = 0; c < R; c++)
      if (!(pair(cal_pulse, R, k, c, 0) > 0.1f)) return false;
    return true;
  };
  // Narrows the band to where all channels exceed a tenth of their peak power. The bounds stop the
  // scans even when no bin qualifies.
  int lo10 = lo + 1;
  while (lo10 < hi && !above(lo10)) lo10++;
  int hi10 = hi - 1;
  while (hi10 > lo10 && !above(hi10)) hi10--;
  e->lo10 = lo10;
  e->hi10 = hi10;
  return true;
}

}  // namespace

int compute_filter_corrections()
{
  int M = cal_size, R = ui.rx_rf_channels;
  if (calmem_handle == nullptr || M < 16 || R < 1 || R > 2) return 0;
  editor e{};
  e.M = M;
  e.R = R;
  e.u = std::max(M / 128, 2);
  e.c0 = M / 2;
  e.iq = (ui.rx_input_mode & 4) != 0;
  e.step = 10;
  e.shape = 0;
  e.gain = 1.0f;
  set_text_color(14);
  corrections_to_calibration_ram();
  for (int i = 0; i < 8 * screen_width; i++) cal_curve_store[i] = 0;
  bool fatal = false;
  if (!receiver_response(&e, &fatal)) return fatal ? 0 : data_incorrect();
  if (!initial_desired(&e)) return 0;
  // While this is set there is no drawn state to return to, so a curve that cannot be drawn ends
  // the session instead of undoing a key.
  bool first = true;
  editor before = e;
  for (;;) {
    if (kill_requested()) return 0;
    keep_inside(&e);
    // A flat region too short for the slopes: narrower slopes, else the
    // last key undone.
    if (e.shape == 0 && (e.end - 1) - (e.start + 1) < e.w / 2) {
      // The widest slope the flat part allows: start = 100 and end = 112 leave 10 bins, so w
      // becomes 20 and 10 < 20 / 2 no longer holds.
      int room = 2 * ((e.end - 1) - (e.start + 1));
      if (room >= 1) {
        e.w = room;
      } else if (first) {
        e.start = e.lo10;
        e.end = e.hi10;
        keep_inside(&e);
        if ((e.end - 1) - (e.start + 1) < e.w / 2) {
          int r2 = 2 * ((e.end - 1) - (e.start + 1));
          if (r2 < 1) return data_incorrect();
          e.w = r2;
        }
      } else {
        e = before;
      }
    }
    if (!draw_desired(&e)) {
      if (first) return data_incorrect();
      // The failed attempt has left a partial curve in cal_sum, so the last good state is drawn
      // again.
      e = before;
      draw_desired(&e);
    }
    first = false;
    draw_editor(&e);
    await_processed_keyboard();
    if (kill_requested()) return 0;
    // Taken after drawing, so it includes the adjustments of keep_inside and draw_desired and is
    // known to be drawable.
    before = e;
    int key = tvk_inkey;
    switch (key) {
      case 'A':
        e.start = std::max(e.start - e.step, 2);
        e.end = std::min(e.end + e.step, M - 3);
        break;
      case 'B':
        e.start += e.step;
        e.end -= e.step;
        // Narrowing stops at a width of 2w around the old middle: 100 to 160 with w = 20 and step
        // 15 would leave 30 bins, so it becomes 110 to 150.
        if (e.end - e.start < 2 * e.w) {
          int mid = (before.start + before.end) / 2;
          e.start = mid - e.w;
          e.end = mid + e.w;
        }
        break;
      case 'C':
        // The shift is made only when the full step fits, which keeps the width of the flat part.
        if (e.end + e.step <= M - 3) {
          e.start += e.step;
          e.end += e.step;
        }
        break;
      case 'D':
        if (e.start - e.step >= 2) {
          e.start -= e.step;
          e.end -= e.step;
        }
        break;
      case 'E': e.w = std::max(e.w - e.step, 1); break;
      case 'F': e.w = std::min(e.w + e.step, int(0.4 * M)); break;
      case 'I': e.step = std::min(e.step + 1, e.u); break;
      case 'K': e.step = std::max(e.step - 1, 1); break;
      case '+': e.gain *= 2; break;
      case '-': e.gain *= 0.5f; break;
      case 'M': e.shape ^= 1; break;
      case 'Y':
        if (accept(&e)) {
          set_text_color(7);
          screen_clear();
          return 1;
        }
        // When accept fails without an error the editor simply continues.
        if (kill_requested() || error_number.load() != 0) return 0;
        break;
      case 'X':
        set_text_color(7);
        screen_clear();
        return 0;
      case key_f1:
        show_help_text(307);
        // Returning from the help restores the starting curve and drops the edits of start, end
        // and w; step, gain and shape are kept.
        if (!initial_desired(&e)) return 0;
        first = true;
        break;
      default: break;
    }
  }
}

// ---- saving -------------------------------------------------------------------

void normalize_filter_corrections(float* dst)
{
  int N = fft1_size, R = ui.rx_rf_channels;
  for (size_t i = 0; i < size_t(2) * size_t(N) * size_t(R); i++) dst[i] = float(double(fft1_filtercorr[i]) * 1e9);
  for (int c = 0; c < R; c++) {
    double num = 0, den = 0;
    for (int k = 0; k < N; k++) {
      double D2 = double(fft1_desired[k]) * fft1_desired[k];
      double re = pair(dst, R, k, c, 0), im = pair(dst, R, k, c, 1);
      num += (re * re + im * im) * D2;
      den += D2;
    }
    double g = den > 0 ? std::sqrt(num / den) : 0;
    // A channel without gain stays as it is rather than turning to NaN.
    if (!(g > 0) || !std::isfinite(g)) continue;
    for (int k = 0; k < N; k++)
      for (int v = 0; v < 2; v++) pair(dst, R, k, c, v) = float(pair(dst, R, k, c, v) / g);
  }
}

// A negative count writes the small per-bin table left by accept, zero writes the installed
// correction at full size, normalised into cal_work, and a positive count writes that many points
// of cal_time_function. The positive case overwrites cal_pulse. Missing tables make it return
// without writing.
void write_filter_corrections(int count)
{
  int R = ui.rx_rf_channels, N = fft1_size;
  int points;
  const float* records;
  const float* amplitudes;
  int32_t header[10] = {fft1_n, N, mode_index, ui.rx_input_mode, genparm.first_forward_fft_version, ui.rx_ad_speed,
                        R, 0, 0, 0};
  if (count < 0) {
    if (calmem_handle == nullptr || cal_size < 8) return;
    header[0] = cal_n;
    header[1] = cal_size;
    points = cal_size;
    records = calibration_ram;
    amplitudes = calibration_ram_desired;
  } else if (count == 0) {
    if (calmem_handle == nullptr || fft1_filtercorr == nullptr) return;
    normalize_filter_corrections(cal_work);
    points = N;
    records = cal_work;
    amplitudes = fft1_desired;
  } else {
    if (calmem_handle == nullptr || count > N) return;
    // A nonzero word 7 marks a time response and gives its length, while words 0 and 1 keep the
    // size of the first FFT.
    header[7] = count;
    resample_amplitude_curve(N, fft1_desired, count, cal_pulse);
    points = count;
    records = cal_time_function;
    amplitudes = cal_pulse;
  }
  // Each point has R complex records and one amplitude, between two copies of the 40-byte header:
  // 1024 points and two channels make 5120 floats and 20560 bytes.
  size_t floats = size_t(points) * (2 * size_t(R) + 1);
  std::vector<uint8_t> bytes(80 + 4 * floats);
  uint8_t* p = bytes.data();
  for (int i = 0; i < 10; i++) put_le32(p + 4 * i, uint32_t(header[i]));
  auto put_float = [](uint8_t* at, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    put_le32(at, u);
  };
  size_t n = 0;
  for (size_t i = 0; i < size_t(2) * size_t(points) * size_t(R); i++, n++) put_float(p + 40 + 4 * n, records[i]);
  for (int k = 0; k < points; k++, n++) put_float(p + 40 + 4 * n, amplitudes[k]);
  memcpy(p + 40 + 4 * floats, p, 40);
  char name[96];
  filter_correction_filename(name);
  // A temporary file renamed over the old one: a failed write keeps it.
  int r = write_correction_file(name, bytes.data(), bytes.size());
  if (r == 1) tvkerr(1144);
  if (r == 2) tvkerr(1145);
}

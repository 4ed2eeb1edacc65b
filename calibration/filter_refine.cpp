// Refining a stored filter correction: narrow glitches smoothed out, the
// share of its impulse response far from the centre shown per size, and
// the correction saved as a time response in fewer points.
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
#include "frame/userint.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

// Works at the size the correction was stored in when that is smaller than the current transform.
// refine_filter_corrections finds the passband, clean_correction rewrites fft1_filtercorr with
// glitches levelled, and show_losses turns that into the time response in cal_time_function, which
// is then resampled and written. Order matters: the FFT tables must match the size in use before
// show_losses runs, and its result must still be in cal_time_function when Y is answered.
// fft1_size and fft1_n may change on the way, and restore puts them back. The arrays run by bin,
// then channel, then the two parts of a value.
inline float& pair(float* a, int R, int k, int c, int v) { return a[2 * (size_t(k) * size_t(R) + size_t(c)) + size_t(v)]; }

// Takes three rows from row on and blocks until a key is pressed, so the message is seen before
// the caller goes on. A null why leaves out the reason line.
void nothing_changed(int row, const char* why)
{
  if (why != nullptr) show_text_at_cell(0, row, why);
  show_text_at_cell(0, row + 1, "Nothing changed");
  show_text_at_cell(0, row + 2, "Press any key");
  await_keyboard();
}

// The response normalised, glitches repaired; false when the
// passband holds no correction.
bool clean_correction(int lo, int hi)
{
  int N = fft1_size, R = ui.rx_rf_channels;
  std::vector<double> e(size_t(N), 0.0), s(size_t(N), 0.0), d(size_t(N), 0.0);
  for (int c = 0; c < R; c++) {
    // The scale comes from the passband only, but is applied to the whole spectrum. It is |re| +
    // |im|, not the true magnitude, so a value of 3 + 4i counts as 7.
    double m = 0;
    for (int k = lo; k < hi; k++)
      m = std::max(m, double(std::fabs(pair(fft1_filtercorr, R, k, c, 0)) + std::fabs(pair(fft1_filtercorr, R, k, c, 1))));
    if (!(m > 0)) return false;
    for (int k = 0; k < N; k++)
      for (int v = 0; v < 2; v++) pair(fft1_filtercorr, R, k, c, v) = float(pair(fft1_filtercorr, R, k, c, v) / m);
    // Splits each bin into magnitude and phase in cal_pulse, so that a repair can level the
    // magnitude and keep the phase. cal_work gets the step to the next bin; the last bin has no
    // neighbour and gets zero.
    for (int k = 0; k < N; k++) {
      float re = pair(fft1_filtercorr, R, k, c, 0), im = pair(fft1_filtercorr, R, k, c, 1);
      for (int v = 0; v < 2; v++)
        pair(cal_work, R, k, c, v) = k + 1 < N ? pair(fft1_filtercorr, R, k + 1, c, v) - pair(fft1_filtercorr, R, k, c, v) : 0.0f;
      float mag = std::sqrt(re * re + im * im);
      pair(cal_pulse, R, k, c, 0) = mag;
      pair(cal_pulse, R, k, c, 1) = mag > 0 ? std::atan2(im, re) : 0.0f;
    }
    // The change between successive steps, squared over both parts, measures curvature: a straight
    // slope gives zero however steep it is, while a narrow spike gives a large value.
    for (int k = 0; k + 1 < N; k++) {
      double a = pair(cal_work, R, k + 1, c, 0) - pair(cal_work, R, k, c, 0);
      double b = pair(cal_work, R, k + 1, c, 1) - pair(cal_work, R, k, c, 1);
      d[size_t(k)] = a * a + b * b;
    }
    d[size_t(N - 1)] = 0;
    // s is shared by the channels and added to below, so it must be zeroed for each one. Every
    // entry then sums five neighbouring curvatures, from three bins below to one above.
    std::fill(s.begin(), s.end(), 0.0);
    for (int m2 = 3; m2 <= N - 3; m2++)
      for (int j = m2 - 3; j <= m2 + 1; j++) s[size_t(m2)] += d[size_t(j)];
    double mean = 0;
    for (int k = lo; k < hi; k++) mean += s[size_t(k)];
    mean /= (hi - lo + 1);
    // Roughness is taken relative to the passband mean, then summed over the channels. The limits
    // of 100 and 20 below therefore apply to the sum, and a glitch in one channel marks the same
    // bins for both. A perfectly smooth channel adds nothing and avoids a division by zero.
    if (mean > 0)
      for (int k = 1; k < N; k++) e[size_t(k)] += s[size_t(k)] / mean;
  }
  int k = lo;
  while (k < hi) {
    if (!(e[size_t(k)] >= 100)) {
      k++;
      continue;
    }
    // Hysteresis: a glitch starts at 100 but reaches out on both sides until the roughness is down
    // to 20, so its flanks are included.
    int j = k;
    while (j < hi && !(e[size_t(j)] <= 20)) j++;
    // A glitch still rough at the upper passband edge has no good bins on that side to average, so
    // it is left as it is and the scan ends.
    if (j >= hi) break;
    int i = k;
    while (i > lo && !(e[size_t(i)] <= 20)) i--;
    // The margin grows with the width of the glitch. Each edge then moves outwards while its
    // roughness is more than four times that found q + 4 bins further out, so that the averages
    // below don't start on a flank. With i = 100 and j = 108, q is 2 and L is 6.
    int q = (j - i) / 4, L = q + 4;
    while (i > lo + L && i - q - 4 >= 0 && e[size_t(i)] > 4 * e[size_t(i - q - 4)]) i--;
    while (j < hi - L && j + q + 4 < N && e[size_t(j)] > 4 * e[size_t(j + q + 4)]) j++;
    for (int c = 0; c < R; c++) {
      // Both runs clipped to the spectrum; the mean of what remains.
      double sum = 0;
      int n = 0;
      for (int t = i; t > i - L && t >= 0; t--, n++) sum += pair(cal_pulse, R, t, c, 0);
      for (int t = j; t < j + L && t < N; t++, n++) sum += pair(cal_pulse, R, t, c, 0);
      float mean = n > 0 ? float(sum / n) : 0.0f;
      // With i = 100, j = 108 and L = 6, the mean of bins 95 to 100 and 108 to 113 replaces bins
      // 100 to 107. Each channel gets its own mean over the same bins.
      for (int t = i; t < j; t++) pair(cal_pulse, R, t, c, 0) = mean;
    }
    // j is beyond k, since a bin at 100 or more can't end the search at once, so the scan moves
    // forward and doesn't repair this stretch twice.
    k = j;
  }
  // Magnitude and phase become a complex value again. Bin 0 isn't rebuilt and keeps its normalised
  // value.
  for (int b = 1; b < N; b++)
    for (int c = 0; c < R; c++) {
      float mag = pair(cal_pulse, R, b, c, 0), ph = pair(cal_pulse, R, b, c, 1);
      pair(fft1_filtercorr, R, b, c, 0) = mag * std::cos(ph);
      pair(fft1_filtercorr, R, b, c, 1) = mag * std::sin(ph);
    }
  return true;
}

// The impulse response, the lost share per size; returns
// the suggested size.
int show_losses()
{
  int N = fft1_size, R = ui.rx_rf_channels, n = fft1_n;
  calibration_screen_header();
  // One sum over all the channels scales them alike, so their relative levels survive. An all-zero
  // correction gives zeros instead of a division by zero.
  double t = 0;
  for (size_t i = 0; i < size_t(2) * size_t(N) * size_t(R); i++) t += std::fabs(fft1_filtercorr[i]);
  std::vector<double> E(size_t(N), 0.0);
  std::vector<float> w(size_t(2) * size_t(N));
  for (int c = 0; c < R; c++) {
    for (int k = 0; k < N; k++)
      for (int v = 0; v < 2; v++) w[size_t(2 * k + v)] = t > 0 ? float(pair(fft1_filtercorr, R, k, c, v) * N / t) : 0.0f;
    fft_radix2_dif_perm16(N, n, w.data(), cal_size_table, cal_size_permute, 0);
    for (int k = 0; k < N; k++)
      for (int v = 0; v < 2; v++) pair(cal_time_function, R, k, c, v) = w[size_t(2 * k + v)] / float(N);
  }
  // E is a running sum over time and channels, so the energy in any stretch is the difference of
  // two entries and each size below costs no new loop.
  double acc = 0;
  for (int k = 0; k < N; k++) {
    for (int c = 0; c < R; c++) {
      double re = pair(cal_time_function, R, k, c, 0), im = pair(cal_time_function, R, k, c, 1);
      acc += re * re + im * im;
    }
    E[size_t(k)] = acc;
  }
  double base = (E[size_t(N / 2 + 8)] + E[size_t(N / 2 - 8)]) / 2;
  for (auto& v : E) v -= base;
  show_text_at_cell(10, 1, "Part of pulse energy lost outside range.");
  char line[128];
  int suggestion = N, last = n;
  double total = E[size_t(N - 1)] - E[0];
  bool found = false;
  int found_row = last;
  for (int i = 2; i <= last; i++) {
    // The response is centred on index 0 with its negative times at the end of the array, so a
    // range of 2r keeps both ends and loses points r to N - r. The lost energy is scaled by N / (N
    // - 2r) to compare densities: for N = 1024 and r = 128 the factor is 1024 / 768. At r = N / 2
    // that divisor would be zero, and the loss is shown as 0.
    int r = 1 << (i - 1);
    double lost = 0;
    if (r != N / 2 && total != 0) lost = N * (E[size_t(N - r)] - E[size_t(r - 1)]) / ((N - 2.0 * r) * total);
    snprintf(line, sizeof line, "Range=%d", 2 * r);
    show_text_at_cell(12, i, line);
    snprintf(line, sizeof line, "Lost=%.25f%%", lost);
    show_text_at_cell(25, i, line);
    // The first size of at least 8 whose loss is within the limit is kept; later rows are only
    // displayed. The last row is accepted regardless, so the full size is the fallback.
    if (!found && i >= 3 && (lost <= 0.0001 || i == last)) {
      found = true;
      found_row = i;
      suggestion = 1 << i;
    }
  }
  int row = last + 1;
  // Needing the full size or half of it suggests that the energy is spread over all times, as
  // noise is. With 1024 points this means a find in row 9 or 10.
  if ((found_row == last || found_row == last - 1) && found_row > 6) {
    set_text_color(14);
    show_text_at_cell(5, row, "The calibration function seems noisy.");
    show_text_at_cell(5, row + 1, "It could also need all the points.");
    show_text_at_cell(5, row + 2, "Make your own judgement!");
    set_text_color(7);
    row += 3;
  }
  snprintf(line, sizeof line, "Suggested new size for calibration function %d  (old = %d)", suggestion, N);
  show_text_at_cell(0, row + 2, line);
  screen_flush();
  return suggestion;
}

}  // namespace

void refine_filter_corrections()
{
  if (calmem_handle == nullptr || fft1_filtercorr == nullptr) return;
  int N0 = fft1_size, n0 = fft1_n;
  int R = ui.rx_rf_channels;
  // Reloads from the file only if the size was changed. N0 and n0 must therefore be taken before
  // fft1_size is touched.
  auto restore = [&] {
    if (fft1_size != N0) {
      fft1_size = N0;
      fft1_n = n0;
      load_filter_corrections_from(false);
    }
  };
  calibration_screen_header();
  // Only a loaded correction has a size of its own; the re-read is always
  // of the file.
  char name[96];
  filter_correction_filename(name);
  FILE* probe = fopen(name, "rb");
  if (probe == nullptr || !(correction_flags.load() & 1)) {
    if (probe != nullptr) fclose(probe);
    nothing_changed(5, "No filter correction file to refine.");
    return;
  }
  fclose(probe);
  cal_size = N0;
  cal_n = n0;
  // Works on the points the file really holds, not on values interpolated up to the current size.
  // The sizes are set first because the loader is called to fill the arrays for them.
  if (filtercorr_size >= 8 && filtercorr_size < N0) {
    fft1_size = filtercorr_size;
    fft1_n = filtercorr_n;
    load_filter_corrections_from(false);
    if (error_number.load() != 0) return;
  }
  int N = fft1_size;
  // show_losses uses these tables with N points, so they are built after the size is settled.
  init_fft_tables(0, fft1_n, N, cal_size_table, cal_size_permute);
  // The passband runs between the outermost bins where the desired response is at least 0.5.
  // Starting five bins in from each end keeps the neighbour sums in clean_correction inside the
  // array.
  int lo = 5;
  while (lo < N && !(fft1_desired[lo] >= 0.5f)) lo++;
  int hi = N - 6;
  while (hi > 0 && !(fft1_desired[hi] >= 0.5f)) hi--;
  if (hi <= lo || !clean_correction(lo, hi)) {
    nothing_changed(5, "Calibration data seems incorrect");
    restore();
    return;
  }
  (void)R;
  int P = show_losses();
  int qrow = fft1_n + 6;
  char line[128];
  for (;;) {
    if (kill_requested()) return;
    clear_text_lines(qrow, qrow + 1);
    snprintf(line, sizeof line, "Save modified calibration function in %d points? (Y/N,F1)", P);
    show_text_at_cell(0, qrow, line);
    await_processed_keyboard();
    if (kill_requested()) return;
    int key = tvk_inkey;
    if (key == 'N') {
      show_text_at_cell(0, qrow + 1, "Enter size to save calibration. 0 to skip.");
      int v = enter_integer(44, qrow + 1, 5, 0, N);
      if (v == 0 || kill_requested()) {
        restore();
        return;
      }
      // The typed size becomes a power of two, then the question is asked again with it; nothing
      // is written until Y.
      make_power_of_two(&v);
      P = v;
      continue;
    }
    if (key == key_f1) {
      show_help_text(310);
      // The help text has used the screen, so the table is drawn again. This also replaces a typed
      // size with the suggested one.
      P = show_losses();
      continue;
    }
    if (key != 'Y') continue;
    clear_text_lines(qrow, qrow + 3);
    if (P < 16) {
      nothing_changed(qrow, "Calibration data seems incorrect");
      restore();
      return;
    }
    if (P >= N) {
      show_text_at_cell(0, qrow, "Filter response needs current number of data points");
      show_text_at_cell(0, qrow + 1, "Data will be used without change");
      show_text_at_cell(0, qrow + 2, "Press any key");
      await_keyboard();
      restore();
      return;
    }
    // lp is the exponent of P, 8 for 256 points. The resampling reads and writes cal_time_function
    // in place, so the full-length response is gone afterwards.
    int lp = 0;
    while ((1 << lp) < P) lp++;
    resample_complex_response(0, N, cal_time_function, lp, P, cal_time_function);
    write_filter_corrections(P);
    if (error_number.load() != 0) return;
    snprintf(line, sizeof line, "Filter correction function saved in %d points", P);
    show_text_at_cell(0, qrow, line);
    // With two channels a point takes 20 bytes, so going from 1024 to 256 points shrinks the file
    // from 20560 to 5200 bytes.
    snprintf(line, sizeof line, "File size reduced from %d to %d bytes", (8 * R + 4) * N + 80, (8 * R + 4) * P + 80);
    show_text_at_cell(0, qrow + 1, line);
    show_text_at_cell(0, qrow + 2, "Press any key");
    await_keyboard();
    restore();
    return;
  }
}

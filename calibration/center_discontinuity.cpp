// Removing the centre discontinuity of a direct-conversion receiver: the
// installed correction split into its parts symmetric and antisymmetric
// about the centre, each fitted with a polynomial outside an excluded
// centre band, the fit put in place of the values near the centre, and the
// result saved as a per-bin file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "rxchain/fitting.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

// Takes the step out of an installed filter correction where its two halves meet at the middle of
// the spectrum. remove_center_discontinuity drives the work: it may switch to the stored
// resolution, splits mirrored bins into ratio, mean and half phases, and sends these four parts in
// turn through polynomial_fit and curve_fit_screen. Those two share the fit arrays, the fitted bin
// range and cal_time_function, so a fit has to come before its screen. The parts are joined again
// in cal_pulse_smooth, shown by result_screen, and written into fft1_filtercorr after S.
constexpr auto relaxed = std::memory_order_relaxed;

// Bins are the outer index, then channels, then the two values: with R = 2, value 1 of channel 1
// at bin 3 lies at 2 * (3 * 2 + 1) + 1 = 15. The caller keeps k, c and v in range.
inline float& pair(float* a, int R, int k, int c, int v) { return a[2 * (size_t(k) * size_t(R) + size_t(c)) + size_t(v)]; }

// Upper end of the fitted range, exclusive: the bins from here to the centre do not influence the
// polynomial.
int fit_limit_bin;
// Lower end of the fitted range, inclusive, and not below N / 4, which is also the left edge of
// the fit screen.
int fit_first_bin;

int screen_row(double y)
{
  // The negated comparison also catches NaN, which would otherwise reach the conversion to int.
  if (!(y >= 0)) return 0;
  if (y > screen_height - 1) return screen_height - 1;
  return int(y);
}

void draw_fit_limit_marker()
{
  int W = screen_width, H = screen_height, N = fft1_size;
  // Spreads bins N / 4 .. N / 2 over the screen width: with N = 1024 and W = 1000, bin 384 gives
  // 1000 * (1.5 - 1) = column 500. A bin below N / 4 comes out negative and is not drawn.
  double x = std::trunc(W * (4.0 * fit_limit_bin / N - 1));
  if (!(x >= 0 && x < W)) return;
  draw_line(int(x), screen_row(H * (cal_curve_centre + 0.29)), int(x), screen_row(H * (cal_curve_centre - 0.29)), 2);
}

// The weighted fit of one part (value v of each pair) and the
// fitted curve into cal_time_function; false when the solver fails.
bool polynomial_fit(int t0, int even, int v, float* data, float z)
{
  int N = fft1_size, R = ui.rx_rf_channels, T = fit_terms;
  // The limit is at most N / 2 - 1 and the first bin at least N / 4, so P stays below N / 4. Nine
  // terms then need less than 2.25 N of the 5 N floats that the caller gave fit_basis.
  int P = fit_limit_bin - fit_first_bin;
  fit_points = P;
  // x is 1 at bin 0 and 0 midway between the two centre bins, so mirrored bins have opposite x.
  // With N = 8, bin 3 gives 1 - 3 / 3.5 = 0.14 and bin 4 gives -0.14.
  auto xk = [&](int k) { return 1.0 - k / ((N - 1) / 2.0); };
  for (int j = 0; j < P; j++) {
    int k = fit_first_bin + j;
    // The factor f sets the symmetry: x leads to the odd powers x, x^3, x^5, and x * x to the even
    // powers x^2, x^4, x^6. The weight multiplies basis and data alike, so a bin of weight 0 drops
    // out of the fit.
    double x = xk(k), f = even ? x * x : x, w = cal_sum[k];
    // With t0 = 1, column 0 is a free constant and the powers start in column 1; with t0 = 0 there
    // is no constant and the curve is tied to z at the centre.
    if (t0 == 1) fit_basis[j] = float(w);
    for (int t = t0; t < T; t++) fit_basis[size_t(t) * P + j] = float(w * f * std::pow(x, 2 * (t - t0)));
    fit_data[2 * j] = float(w * (pair(data, R, k, 0, v) - z));
    // The second channel travels as the imaginary part, so one solve over the real basis fits both
    // channels; their coefficients come back side by side at 2 * t and 2 * t + 1.
    fit_data[2 * j + 1] = R > 1 ? float(w * (pair(data, R, k, 1, v) - z)) : 0.0f;
  }
  if (lsq_fit_complex() != 0) return false;
  // The curve is evaluated beyond the fitted bins, through the excluded band up to the centre.
  // That continuation is what may replace the measured values there.
  for (int k = 0; k <= N / 2; k++) {
    double x = xk(k), f = even ? x * x : x;
    for (int c = 0; c < R; c++) {
      double s = z + (t0 == 1 ? fit_coefficients[c] : 0.0);
      for (int t = t0; t < T; t++) s += fit_coefficients[2 * t + c] * f * std::pow(x, 2 * (t - t0));
      pair(cal_time_function, R, k, c, v) = float(s);
    }
  }
  return true;
}

// One part with its fit; 1..9 fit again, 0 raw, -2 fitted, -3 back
// to the limit screen, -1 leave.
int curve_fit_screen(int v, float* data, float z, const char* title, double* border)
{
  int N = fft1_size, R = ui.rx_rf_channels, W = screen_width, H = screen_height;
  char line[128];
  auto clampv = [](double y) {
    double r = cal_curve_range;
    // NaN fails this comparison too and is drawn at the lower clamp.
    if (!(y >= -r)) return -r;
    return y > r ? r : y;
  };
  for (;;) {
    calibration_screen_header();
    show_text_at_cell(0, 1, "Curve fitting to response of direct conversion receiver.");
    show_text_at_cell(0, 2, title);
    for (int c = 0; c < R; c++) {
      snprintf(line, sizeof line, "Ch%d", c);
      show_text_at_cell(0, 3 + c, line);
      for (int t = 0; t < fit_terms; t++) {
        float co = fit_coefficients[2 * t + c];
        snprintf(line, sizeof line, std::fabs(co) < 1000 ? "%.4f" : "%.0f", double(co));
        show_text_at_cell(4 + 11 * t, 3 + c, line);
      }
    }
    show_text_at_cell(2, 6, " +- => Change Y-scale");
    show_text_at_cell(50, 6, "L,R => Border left, right");
    show_text_at_cell(2, 7, "  0 => Use raw data without curve fit");
    show_text_at_cell(50, 7, "  B => Back, set low freq limit");
    show_text_at_cell(2, 8, "1-9 => Fit with new number of terms");
    show_text_at_cell(2, 9, "  A => Use curve fitted with current no of terms");
    show_text_at_cell_in_colour(0, 10, "Raw data.", 14);
    show_text_at_cell_in_colour(16, 10, "Difference raw to fitted.", 12);
    bool redraw = false;
    while (!redraw) {
      // The border is a fraction of N on the same scale as the limit marker: 0.4 gives 4 * 0.4 - 1
      // = 0.6 of the screen width.
      double bx = std::trunc(W * (4 * *border - 1));
      if (bx >= 0 && bx < W)
        draw_line(int(bx), screen_row((cal_curve_centre + 0.29) * H), int(bx), screen_row((cal_curve_centre - 0.29) * H), 1);
      draw_fit_limit_marker();
      snprintf(line, sizeof line, "Y-gain = %f     No of terms = %d    ", double(cal_yscale.load(relaxed)), fit_terms);
      show_text_at_cell(0, 5, line);
      draw_hline(0, screen_row(H * cal_curve_centre), W - 1, 1);
      draw_hline(0, screen_row(H * (cal_curve_centre + 0.29)), W - 1, 1);
      double ys = cal_yscale.load(relaxed);
      for (int x = 0; x < W; x++) {
        // The inverse of the marker's mapping: with N = 1024 and W = 1000, column 500 gives 512000
        // / 4000 + 256 = bin 384. The product is taken in 64 bits because x * N can exceed an int.
        int k = int((int64_t(x) * N) / (4 * W)) + N / 4;
        if (k > N / 2) break;
        for (int c = 0; c < R && c < 2; c++) {
          int16_t* r1 = cal_curve_store + size_t(4 * c) * size_t(W);
          int16_t* r2 = r1 + W;
          // The rows of the previous pass are kept in cal_curve_store, so the old pixels can be
          // blacked out before the new ones are set.
          set_pixel(x, r1[x], 0);
          set_pixel(x, r2[x], 0);
          // The second channel is drawn 0.29 of the screen height below the first.
          double off = c == 1 ? 0.29 : 0.0;
          double d = pair(data, R, k, c, v), f = pair(cal_time_function, R, k, c, v);
          int y1 = screen_row(std::trunc(H * (cal_curve_centre - (clampv((d - z) * ys * 0.1) - off))));
          int y2 = screen_row(std::trunc(H * (cal_curve_centre - (clampv((f - d) * ys * 0.1) - off))));
          r1[x] = int16_t(y1);
          r2[x] = int16_t(y2);
          set_pixel(x, y1, 14);
          set_pixel(x, y2, 12);
        }
      }
      await_processed_keyboard();
      if (kill_requested()) return -1;
      int key = tvk_inkey;
      // The border line is erased at its old column before L or R moves it; the next pass draws it
      // at the new place.
      if (bx >= 0 && bx < W)
        draw_line(int(bx), screen_row((cal_curve_centre + 0.29) * H), int(bx), screen_row((cal_curve_centre - 0.29) * H), 0);
      if (key == 'X') return -1;
      if (key == 'B') return -3;
      // A digit leaves the part's data as it was. The caller refits on 1 to 9, and every refit
      // therefore starts from the raw values, not from an earlier curve.
      if (key >= '0' && key <= '9') return key - '0';
      if (key == key_f1) {
        show_help_text(300);
        redraw = true;
      } else if (key == 'A') {
        // From the border to the centre the fitted curve replaces the data; below the border the
        // measured values stay. With N = 1024 and the border at 0.4, this starts at bin 409.
        for (int k = int(N * *border); k <= N / 2; k++)
          for (int c = 0; c < R; c++) pair(data, R, k, c, v) = pair(cal_time_function, R, k, c, v);
        return -2;
      } else if (key == '+') {
        cal_yscale.store(cal_yscale.load(relaxed) * 2, relaxed);
      } else if (key == '-') {
        cal_yscale.store(cal_yscale.load(relaxed) * 0.5f, relaxed);
      } else if (key == 'L') {
        *border = std::max(*border - 0.005, 0.3);
      } else if (key == 'R') {
        *border = std::min(*border + 0.005, 0.49);
      }
    }
  }
}

// The result screen (step 9); true on S.
bool result_screen()
{
  int N = fft1_size, R = ui.rx_rf_channels, W = screen_width, H = screen_height;
  cal_yscale.store(1, relaxed);
  // Never below one bin per screen: q must still move when p is halved.
  double p = double(W) / N, q0 = N / 2.0;
  const double p_min = double(W) / N;
  calibration_screen_header();
  show_text_at_cell(4, 2, "+/- => Y-scale");
  show_text_at_cell(4, 3, "E,C => Expand,Contract x-scale");
  show_text_at_cell(4, 4, "R,L => Right/Left x-scale");
  show_text_at_cell(4, 5, "X  => Exit without saving");
  show_text_at_cell(4, 6, "S  => Update RAM and save to disk");
  // Holds two curves for each of up to two channels, one row per column; -1 marks a column without
  // a point.
  std::vector<int16_t> old(size_t(4) * size_t(W), -1);
  auto clampv = [](double y) {
    double r = cal_curve_range;
    if (!(y >= -r)) return -r;
    return y > r ? r : y;
  };
  for (;;) {
    for (int c = 0; c < R && c < 2; c++)
      for (int part = 0; part < 2; part++) {
        // Erases the curves of the previous pass by drawing the same segments in colour 0, then
        // forgets them. This must come before the new rows are stored in the same array.
        int16_t* o = old.data() + size_t(2 * c + part) * size_t(W);
        for (int x = 1; x < W; x++)
          if (o[x - 1] >= 0 && o[x] >= 0) draw_line(x - 1, o[x - 1], x, o[x], 0);
        std::fill(o, o + W, int16_t(-1));
      }
    double ys = cal_yscale.load(relaxed);
    for (double q = 0; q < W; q += p) {
      int x = int(q);
      // The double fmod wraps the bin into 0 .. N - 1 for negative values as well, so scrolling
      // past an end comes round at the other: with N = 1024, -3 becomes -3 + 1024 = 1021.
      int k = int(std::fmod(std::fmod(std::trunc((q - W / 2.0) / p + q0), N) + N, N));
      for (int c = 0; c < R && c < 2; c++) {
        double off = c == 1 ? 0.29 : 0.0;
        float re = pair(cal_pulse_smooth, R, k, c, 0);  // magnitude
        float ph = pair(cal_pulse_smooth, R, k, c, 1);
        int y1 = screen_row(std::trunc((cal_curve_centre - (clampv(ys * 0.1 * re) - off)) * H));
        int y2 = screen_row(std::trunc((cal_curve_centre - (clampv(ys * 0.03 * ph) - off)) * H));
        int16_t* o1 = old.data() + size_t(2 * c) * size_t(W);
        int16_t* o2 = o1 + W;
        o1[x] = int16_t(y1);
        o2[x] = int16_t(y2);
        if (x > 0 && o1[x - 1] >= 0) draw_line(x - 1, o1[x - 1], x, y1, 13);
        if (x > 0 && o2[x - 1] >= 0) draw_line(x - 1, o2[x - 1], x, y2, 10);
      }
    }
    await_processed_keyboard();
    if (kill_requested()) return false;
    int key = tvk_inkey;
    if (key == '+') cal_yscale.store(cal_yscale.load(relaxed) * 2, relaxed);
    if (key == '-') cal_yscale.store(cal_yscale.load(relaxed) * 0.5f, relaxed);
    if (key == 'E') p *= 2;
    if (key == 'C') p = std::max(p * 0.5, p_min);
    // W / p bins are on the screen, so a step moves a quarter of the view: 256 bins when 1024 are
    // visible.
    if (key == 'L') q0 += 0.25 * W / p;
    if (key == 'R') q0 -= 0.25 * W / p;
    if (key == key_f1) show_help_text(309);
    if (key == 'X') return false;
    if (key == 'S') return true;
  }
}

}  // namespace

void remove_center_discontinuity()
{
  // The work uses the calibration buffers as scratch space and edits the installed table, so both
  // must exist.
  if (calmem_handle == nullptr || fft1_filtercorr == nullptr) return;
  int N0 = fft1_size, n0 = fft1_n;
  float bw0 = fft1_bin_width;
  // Puts the original transform size back and loads the correction from the mode's file at that
  // size. If the size was not changed it does nothing, and the table in memory stays as it is.
  auto restore = [&] {
    if (fft1_size != N0) {
      fft1_size = N0;
      fft1_n = n0;
      fft1_bin_width = bw0;
      load_filter_corrections_from(false);
    }
  };
  char name[96];
  filter_correction_filename(name);
  FILE* probe = fopen(name, "rb");
  // Both are needed: a file to start from and a correction that is really installed, since the
  // flat default has bit 1 clear.
  if (probe == nullptr || !(correction_flags.load() & 1)) {
    if (probe != nullptr) fclose(probe);
    calibration_screen_header();
    show_text_at_cell(0, 5, "Nothing changed");
    show_text_at_cell(0, 6, "Press any key");
    await_keyboard();
    return;
  }
  fclose(probe);
  cal_size = N0;
  cal_n = n0;
  // A correction stored with fewer points is edited at its own size, so that the saved result has
  // not been interpolated first. The bin width grows by the same ratio: from 16384 to 1024 points
  // each bin is 16 times as wide.
  if (filtercorr_size >= 8 && filtercorr_size < N0) {
    fft1_bin_width *= float(N0) / float(filtercorr_size);
    fft1_size = filtercorr_size;
    fft1_n = filtercorr_n;
    load_filter_corrections_from(false);
    if (error_number.load() != 0) return;
  }
  int N = fft1_size, R = ui.rx_rf_channels;
  std::vector<float> basis(static_cast<size_t>(N) * 5), rhs(static_cast<size_t>(N));
  fit_basis = basis.data();
  fit_data = rhs.data();
  // Starts with 500 Hz left out beside the centre. With N = 1024 and bins of 50 Hz this is 512 - 1
  // - 10 = bin 501, and the screen turns it back into (512 - 501 - 1) * 50 = 500 Hz.
  fit_limit_bin = int(N / 2 - 1 - 500 / fft1_bin_width);
  for (;;) {
    // Limit screen.
    for (;;) {
      calibration_screen_header();
      char line[96];
      show_text_at_cell(5, 5, "Remove center discontinuity");
      snprintf(line, sizeof line, "Currently %d Hz is excluded from polynomial fit",
               int((N / 2 - fit_limit_bin - 1) * fft1_bin_width));
      show_text_at_cell(5, 6, line);
      show_text_at_cell(5, 7, "as indicated by the green line.");
      show_text_at_cell(5, 9, "L=Change limit");
      show_text_at_cell(5, 10, "C=Continue with current value");
      draw_fit_limit_marker();
      await_processed_keyboard();
      if (kill_requested()) {
        restore();
        return;
      }
      int key = tvk_inkey;
      if (key == 'X') {
        restore();
        return;
      }
      if (key == key_f1) show_help_text(308);
      if (key == 'L') {
        show_text_at_cell(5, 13, "New limit (Hz):");
        int v = enter_integer(22, 13, 6, 0, 99999);
        // An entry of 0 keeps the present limit.
        if (v != 0) {
          fit_limit_bin = int(N / 2 - 1 - v / fft1_bin_width);
          if (fit_limit_bin < 0.3 * N) fit_limit_bin = int(0.31 * N);
        }
      }
      if (key != 'C') continue;
      // The split into the two parts.
      for (int k = 0; k < N / 2; k++) {
        int m = N - 1 - k;
        double best = 0;
        for (int c = 0; c < R; c++) {
          double ar = pair(fft1_filtercorr, R, k, c, 0), ai = pair(fft1_filtercorr, R, k, c, 1);
          double br = pair(fft1_filtercorr, R, m, c, 0), bi = pair(fft1_filtercorr, R, m, c, 1);
          double a = std::hypot(ar, ai), b = std::hypot(br, bi), pa = std::atan2(ai, ar), pb = std::atan2(bi, br);
          float A = 0, S = 0, fa = 0, fs = 0;
          if (a > 0 && b > 0) {
            // The ratio turns into its reciprocal when the two sides change places, while the
            // geometric mean stays the same; half the difference and half the sum do this for the
            // phases. Magnitudes 8 and 2 give A = 4 and S = 4, and joining returns 4 * 2 = 8 and 4
            // / 2 = 2.
            A = float(a / b), S = float(std::sqrt(a * b)), fa = float((pa - pb) / 2), fs = float((pa + pb) / 2);
            best = std::max(best, std::sqrt(a * b));
          } else if (a > 0) {
            // The mirror is zero, so a large finite ratio stands in for a division by it. Joining
            // gives back a on this side and a * 0.00001 on the other.
            A = 100000, S = float(a * std::sqrt(0.00001)), fa = fs = float(pa / 2);
          } else if (b > 0) {
            A = 0, S = float(std::sqrt(b)), fa = float(-pb / 2), fs = float(pb / 2);
          }
          pair(cal_smooth_power, R, k, c, 0) = A;
          pair(cal_smooth_power, R, k, c, 1) = fa;
          pair(cal_pulse_smooth, R, k, c, 0) = S;
          pair(cal_pulse_smooth, R, k, c, 1) = fs;
        }
        // The weight is the reciprocal of the strongest channel's mean, so bins with a large
        // correction count less. Where no channel has power on both sides the weight is 0.
        cal_sum[k] = best > 0 ? float(1 / best) : 0.0f;
      }
      fit_first_bin = 0;
      while (fit_first_bin < N / 2 && fft1_desired[fit_first_bin] != 1.0f) fit_first_bin++;
      // The fit starts where the wanted passband reaches exactly 1, but no earlier than the left
      // edge of the screen.
      fit_first_bin = std::max(fit_first_bin, N / 4);
      // At least N / 16 points are required: 64 when N = 1024.
      if (fit_limit_bin - fit_first_bin < N / 16) {
        // Stay here: a limit that leaves too few points is changed, not fatal.
        clear_text_lines(14, 15);
        show_text_at_cell(5, 15, "Too few points for curve fit. Change limit.");
        await_keyboard();
        continue;
      }
      break;
    }
    // s is the largest weight in the fitted range, so the smallest mean found there is brought to
    // 1 for fit and display: means of 0.002 to 0.01 give s = 500 and values of 1 to 5. It is
    // divided out again before saving.
    double s = 0;
    for (int k = fit_first_bin; k < fit_limit_bin; k++) s = std::max(s, double(cal_sum[k]));
    for (int k = 0; k < N / 2; k++)
      for (int c = 0; c < R; c++) pair(cal_pulse_smooth, R, k, c, 0) = float(pair(cal_pulse_smooth, R, k, c, 0) * s);
    // The ratio has z = 1 and no constant, since mirrored bins must agree at the centre; the other
    // parts have a free constant. The even flag selects even powers for the symmetric parts.
    struct part {
      float* data;
      int v, terms, t0, even;
      float z;
      const char* title;
    } parts[4] = {{cal_smooth_power, 0, 3, 0, 0, 1.0f, "Antisymmetric power (RF)"},
                  {cal_smooth_power, 1, 5, 1, 0, 0.0f, "Antisymmetric phase (AF)"},
                  {cal_pulse_smooth, 0, 6, 1, 1, 0.0f, "Symmetric power (AF)"},
                  {cal_pulse_smooth, 1, 3, 1, 1, 0.0f, "Symmetric phase (RF)"}};
    cal_yscale.store(1, relaxed);
    bool back = false;
    for (int i = 0; i < 4 && !back; i++) {
      fit_terms = parts[i].terms;
      double border = 0.4;
      for (;;) {
        if (!polynomial_fit(parts[i].t0, parts[i].even, parts[i].v, parts[i].data, parts[i].z)) {
          tvkerr(1050);
          restore();
          return;
        }
        // Both 0 and -2 move on to the next part: the first with its data untouched, the second
        // with the curve already copied in.
        int r = curve_fit_screen(parts[i].v, parts[i].data, parts[i].z, parts[i].title, &border);
        if (r >= 1 && r <= 9) {
          fit_terms = r;
          continue;
        }
        if (r == -1) {
          restore();
          return;
        }
        if (r == -3) back = true;
        break;
      }
      // A constant in the antisymmetric phase is added on one side of the centre and subtracted on
      // the other, which makes a step of twice its size. Taking it out closes the step, also when
      // the raw data were kept.
      if (i == 1 && !back)
        for (int k = 0; k <= N / 2 && k < N / 2; k++)
          for (int c = 0; c < R; c++) pair(cal_smooth_power, R, k, c, 1) -= fit_coefficients[c];
    }
    // Returns to the limit screen, where C splits the correction anew and discards the curves
    // taken so far.
    if (back) continue;
    // The parts joined again.
    std::vector<float> joined(size_t(2) * size_t(N) * size_t(R), 0.0f);
    for (int k = 0; k < N / 2; k++) {
      int m = N - 1 - k;
      for (int c = 0; c < R; c++) {
        float S = pair(cal_pulse_smooth, R, k, c, 0), fs = pair(cal_pulse_smooth, R, k, c, 1);
        float A = pair(cal_smooth_power, R, k, c, 0), fa = pair(cal_smooth_power, R, k, c, 1);
        // If either value is zero, both bins of the pair keep the zeros they were created with,
        // which also avoids dividing by a zero root.
        if (S > 0 && A > 0) {
          pair(joined.data(), R, k, c, 0) = S * std::sqrt(A);
          pair(joined.data(), R, k, c, 1) = fs + fa;
          pair(joined.data(), R, m, c, 0) = S / std::sqrt(A);
          pair(joined.data(), R, m, c, 1) = fs - fa;
        }
      }
    }
    // The joined result is held as magnitude and phase in the buffer that result_screen reads.
    std::copy(joined.begin(), joined.end(), cal_pulse_smooth);
    if (!result_screen()) {
      restore();
      return;
    }
    for (int k = 0; k < N; k++)
      for (int c = 0; c < R; c++) {
        // Removes the display scale s; if no fitted bin had any weight, s is 0 and the magnitude
        // is set to 0 instead of dividing.
        float mag = s > 0 ? float(pair(cal_pulse_smooth, R, k, c, 0) / s) : 0.0f;
        float ph = pair(cal_pulse_smooth, R, k, c, 1);
        pair(fft1_filtercorr, R, k, c, 0) = mag * std::cos(ph);
        pair(fft1_filtercorr, R, k, c, 1) = mag * std::sin(ph);
      }
    // Written while the working size is still set; restore may reload the table from the mode's
    // file at the original size, so it has to come afterwards.
    write_filter_corrections(0);
    restore();
    return;
  }
}

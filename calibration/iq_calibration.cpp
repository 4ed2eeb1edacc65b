// The I/Q balance calibration: a signal generator is tuned through the
// spectrum, the image of its tone is measured per segment, and the
// readings become the per-bin image correction, saved as dsp_<mode>_iqcorr.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Measures how strongly a tone shows up at its mirror bin N - j and turns that into a correction
// for every bin. In the thread loop, each pass takes one transform from the fft1 ring, leaves
// power and phase in cal_time_function, stores a reading for the tone's segment and redraws the
// spectrum. compute_iq_corrections later averages the full segments, interpolates between them and
// adds the result to fft1_iqcorr, which write_iq_corrections saves. The segment count fixes the
// layout of the stored readings, so they can't be read with another count. iqcal_ram_state tells
// the save whether there is something to write.
int iqcal_pixels;

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int readings_per_segment = 15;

int segments() { return iqcal_segments.load(relaxed); }

// Reading n of segment s for channel c (s runs to S, so rows are S + 1
// long and segment S never lands in the next row's segment 0).
size_t reading_index(int n, int s, int c)
{
  // The channel varies fastest and the reading number slowest. With 32 segments and two channels a
  // row holds 33 * 2 = 66 entries, so reading 1 of segment 0 starts at 66.
  return (size_t(n) * size_t(segments() + 1) + size_t(s)) * size_t(ui.rx_rf_channels) + size_t(c);
}

float clampf(float v, float lo, float hi)
{
  if (!(v >= lo)) return lo;  // NaN too
  return v > hi ? hi : v;
}

void draw_iq_screen()
{
  set_thread_status(THREAD_C_IQ, THRSTAT_RUNNING);
  // The lower limit is applied last and wins. At least 8 segments also means that the centre one
  // has a neighbour on each side for average_readings.
  int S = segments();
  if (S > 256) S = 256;
  if (S > fft1_size / 4) S = fft1_size / 4;
  if (S < 8) S = 8;
  iqcal_segments.store(S, relaxed);
  calibration_screen_header();
  char line[96];
  set_text_color(7);
  show_text_at_cell(0, 1, "Connect signal generator to antenna input(s).");
  snprintf(line, sizeof line, "The frequency range is split in %d segments.", S);
  show_text_at_cell(0, 2, line);
  show_text_at_cell(0, 3, "Tune and wait for each segment to become green.");
  set_text_color(14);
  show_text_at_cell(5, 4, "+/- => Change no of segments");
  show_text_at_cell(7, 5, "S => Save current RAM contents to disk");
  show_text_at_cell(7, 6, "C => Clear RAM");
  show_text_at_cell(7, 7, "U => Compute new calibration and store in RAM");
  set_text_color(7);
  // Runs to S inclusive, since a tone near the top of the spectrum is rounded into segment S.
  if (iqcal_restart.load(relaxed) != 0)
    for (int s = 0; s <= S; s++) iqcal_counts[s] = 0;
}

// Transforms waiting in the fft1 ring, in floats.
int fft1_backlog()
{
  // Masking the difference handles the wrap: with a mask of 4095, a ready position of 100 and a
  // read position of 4000 give 196. Equal positions mean empty.
  return (fft1_ready_pos.load(std::memory_order_acquire) - fft1_read_pos.load(relaxed)) & fft1_mask;
}

// Drops a transform unread. The position is derived from the number, so the two can't drift apart.
void skip_transform()
{
  int no = (fft1_read_no.load(relaxed) + 1) & fft1_no_mask;
  fft1_read_no.store(no, relaxed);
  fft1_read_pos.store((no * fft1_step) & fft1_mask, std::memory_order_release);
}

// Waits for a transform; false when the thread must stop or pause.
bool wait_for_transform()
{
  while (fft1_backlog() == 0) {
    if (!thread_may_run(THREAD_C_IQ)) return false;
    wait_wake_semaphore(THREAD_C_IQ, SEM_NARROW);
  }
  // When more than two transforms are waiting, old ones are dropped, one per wake, so that the
  // reading follows the tuning of the generator instead of lagging behind it.
  while (fft1_backlog() > 2 * fft1_step) {
    if (!thread_may_run(THREAD_C_IQ)) return false;
    wait_wake_semaphore(THREAD_C_IQ, SEM_NARROW);
    skip_transform();
  }
  return thread_may_run(THREAD_C_IQ);
}

// (power, phase) per bin and channel of the transform at fft1_read_pos;
// the bin of the largest power summed over the channels.
int take_transform()
{
  int N = fft1_size, R = ui.rx_rf_channels;
  int pos = fft1_read_pos.load(relaxed);
  const float* x = fft1 + pos;
  int peak = 0;
  // The comparison is strict, so the lowest bin wins a tie, and a transform without power gives
  // bin 0.
  float best = 0;
  for (int k = 0; k < N; k++) {
    float sum = 0;
    for (int c = 0; c < R; c++) {
      float re = x[2 * (k * R + c)], im = x[2 * (k * R + c) + 1];
      float P = re * re + im * im;
      cal_time_function[2 * (k * R + c)] = P;
      cal_time_function[2 * (k * R + c) + 1] = std::atan2(im, re);
      sum += P;
    }
    if (sum > best) {
      best = sum;
      peak = k;
    }
  }
  int no = (fft1_read_no.load(relaxed) + 1) & fft1_no_mask;
  fft1_read_no.store(no, relaxed);
  // Released only after the whole transform has been read, because the writer may reuse the space
  // from then on.
  fft1_read_pos.store((pos + fft1_step) & fft1_mask, std::memory_order_release);
  return peak;
}

// Valid only after take_transform has filled cal_time_function, and only until something else is
// written there.
float bin_power(int k, int c) { return cal_time_function[2 * (k * ui.rx_rf_channels + c)]; }
float bin_phase(int k, int c) { return cal_time_function[2 * (k * ui.rx_rf_channels + c) + 1]; }

struct tone_reading {
  float amplitude, phase, centre;
};

// The image ratio, phase sum and centre of the tone around the peak bin;
// false when the five bins hold no power.
bool analyse_channel(int peak, int c, tone_reading* r)
{
  int N = fft1_size;
  // Keeps the window of five bins, H - 2 to H + 2, inside the spectrum when the peak lies at an
  // edge.
  int k = peak < 2 ? 2 : peak;
  int H = k < N - 3 ? k : N - 3;
  double sp = 0, sa = 0, sf = 0, sj = 0;
  for (int j = H - 2; j <= H + 2; j++) {
    // The mirror of bin j is N - j; the remainder maps the mirror of bin 0 to bin 0 instead of one
    // past the end.
    int m = (N - j) % N;
    double Pj = bin_power(j, c), Pm = bin_power(m, c);
    double th = double(bin_phase(j, c)) + double(bin_phase(m, c));
    // Two phases within plus or minus pi can add up to twice that, so one turn brings the sum back
    // into range.
    if (th < -M_PI) th += 2 * M_PI;
    if (th > M_PI) th -= 2 * M_PI;
    sp += Pj;
    // P_j * sqrt(P_m / P_j), without 0 x infinity where P_j is 0.
    sa += std::sqrt(Pm * Pj);
    sf += Pj * th;
    sj += Pj * j;
  }
  if (!(sp > 0)) return false;
  // All three are averages weighted by tone power, so weak bins at the window's edge count little.
  // An image with a ten-thousandth of the tone's power gives an amplitude of 0.01. Equal power in
  // bins 100 and 101 alone gives a centre of 100.5.
  r->amplitude = float(sa / sp);
  r->phase = float(sf / sp);
  r->centre = float(sj / sp);
  return std::isfinite(r->amplitude) && std::isfinite(r->phase) && std::isfinite(r->centre);
}

// Sets bad if any displayed channel is out of range and never clears it, so one poor channel holds
// back the reading for all.
void show_levels(bool* bad)
{
  clear_text_lines(8, 9);
  char line[64];
  for (int i = 0; i < ui.rx_ad_channels && i < 4; i++) {
    // Multiplying in 64 bits avoids overflow. The percentage is cut to a whole number, so overload
    // starts at 91, a peak of 29819, and a signal counts as weak up to a peak of 1638.
    int p = int(ad_peak[i].load(relaxed) * 100LL / 32768);
    if (p > 90) {
      set_text_color(12);
      show_text_at_cell(10, 8, "O V E R L O A D");
      *bad = true;
    } else if (p < 5) {
      set_text_color(12);
      show_text_at_cell(10, 8, "Signal too weak");
      *bad = true;
    }
    set_text_color(7);
    snprintf(line, sizeof line, "A/D(%d) %.2f%%", i, double(p));
    show_text_at_cell(20 * i, 9, line);
  }
  statistics_reset_count.fetch_add(1, relaxed);
}

// Checks all the channels before storing anything, so a rejected tone leaves neither a partial
// reading nor a changed count.
void take_reading(int peak)
{
  int N = fft1_size, R = ui.rx_rf_channels, S = segments();
  tone_reading r[2];
  clear_text_lines(10, 10);
  for (int c = 0; c < R; c++) {
    if (!analyse_channel(peak, c, &r[c])) return;
    int K = int(std::trunc(r[c].centre + 0.5f));
    int hi = K + 4 < N - 1 ? K + 4 : N - 1;
    int lo = K - 4 > 0 ? K - 4 : 0;
    int H = (peak < 2 ? 2 : peak);
    if (H > N - 3) H = N - 3;
    // A steady tone has little power four bins from its centre. If those two bins together exceed
    // 2% of the peak bin, the tone is moving or smeared and the reading is dropped.
    if (bin_power(hi, c) + bin_power(lo, c) > 0.02f * bin_power(H, c)) {
      show_text_at_cell(0, 10, "Signal too unstable");
      return;
    }
  }
  clear_text_lines(10, 10);
  auto segment_of = [&](float f) {
    // Rounds to the nearest segment, so segment s is centred on bin s * N / S. With N = 1024 and S
    // = 32, bin 40 gives 1.25 and segment 1, while bin 48 gives 1.5 and segment 2.
    int s = int(std::trunc(double(S) * f / N + 0.5));
    return s > S ? S : (s < 0 ? 0 : s);
  };
  int s = segment_of(r[0].centre);
  // The count is kept per segment and not per channel, so both channels must store into the same
  // one.
  if (R == 2 && segment_of(r[1].centre) != s) {
    show_text_at_cell(0, 10, "Channels differ");
    return;
  }
  char line[64];
  if (iqcal_counts[s] >= readings_per_segment) {
    snprintf(line, sizeof line, "Segment %d ok", s);
    show_text_at_cell(0, 10, line);
  } else {
    int n = iqcal_counts[s];
    for (int c = 0; c < R; c++) {
      size_t i = reading_index(n, s, c);
      iqcal_bins[i] = int(std::trunc(r[c].centre + 0.5f));
      iqcal_phases[i] = r[c].phase;
      iqcal_amplitudes[i] = r[c].amplitude;
    }
    // Raised after every channel is stored, so a counted reading is complete. At 15 the segment is
    // full and further readings are shown but not kept.
    iqcal_counts[s] = n + 1;
  }
  for (int c = 0; c < R; c++) {
    snprintf(line, sizeof line, "Ch(%d) A=%f ph=%f", c, double(r[c].amplitude), double(r[c].phase));
    show_text_at_cell(30 * c, 11, line);
  }
}

void draw_spectrum()
{
  int N = fft1_size, R = ui.rx_rf_channels, S = segments();
  // Bins per pixel: 16 for 16384 bins on 1024 pixels. With fewer bins than pixels it is 1, and the
  // columns on the right repeat the last bin.
  int b = N / iqcal_pixels;
  if (b < 1) b = 1;
  for (int c = 0; c < R; c++) {
    int16_t* row = cal_curve_store + size_t(2 * c) * screen_width;
    for (int x = 0; x < iqcal_pixels; x++) {
      // row remembers where this column was last drawn, so only that pixel has to be blanked.
      set_pixel(x, row[x], 0);
      int G = x * b < N - b ? x * b : N - b;
      int from = G - b / 2 < 0 ? 0 : G - b / 2;
      double sum = 0;
      for (int k = from; k < from + b && k < N; k++) sum += bin_power(k, c);
      // A logarithmic scale: a mean power of 100000 gives 0.15 - 0.05 = 0.1, drawn at 0.4 of the
      // screen height. Zero power gives minus infinity, which the clamp turns into the lowest
      // position.
      float v = clampf(float(0.03 * std::log10(sum / b) - 0.05), -0.28f, 0.28f);
      if (c == 1) v -= 0.2f;
      int y = int((0.5f - v) * float(screen_height));
      // Rounded as in take_reading, so the colour shows the segment that a tone here would count
      // for: 15 for no readings, 13 for some, 10 for a full segment.
      int seg = int(std::trunc(double(G) * S / N + 0.5));
      if (seg > S) seg = S;
      int count = iqcal_counts[seg];
      int colour = count == 0 ? 15 : (count >= readings_per_segment ? 10 : 13);
      set_pixel(x, y, colour);
      row[x] = int16_t(y);
    }
  }
}

// Keeps emptying the ring while paused, so that no stale transforms are waiting on return. The
// screen is redrawn only on a return to running, not when the thread is told to stop.
void iq_pause(int n)
{
  set_thread_status(n, THRSTAT_PAUSED);
  while (thread_command_of(n) == THRCMD_PAUSE && !kill_requested()) {
    wait_semaphore_timed(SEM_NARROW, worker_wait_ms);
    while (fft1_backlog() != 0) skip_transform();
  }
  set_thread_status(n, THRSTAT_RUNNING);
  if (thread_command_of(n) == THRCMD_RUN && !kill_requested()) draw_iq_screen();
}

}  // namespace

void iq_calibration_loop()
{
  const int n = THREAD_C_IQ;
  // Started without the calibration block there is nothing to measure
  // into: the thread only follows the protocol.
  if (calmem_handle == nullptr || fft1 == nullptr) {
    idle_thread_protocol(n);
    return;
  }
  set_thread_status(n, THRSTAT_RUNNING);
  // Set before draw_iq_screen, which clears the counts only when a restart is asked for and also
  // limits the segment count stored below.
  iqcal_restart.store(1, relaxed);
  iqcal_ram_state.store(-1, relaxed);
  iqcal_segments.store(32, relaxed);
  iqcal_pixels = 1;
  while (iqcal_pixels * 2 <= screen_width) iqcal_pixels *= 2;
  draw_iq_screen();
  while (next_pass(n, iq_pause)) {
    screen_flush();
    bool bad = false;
    show_levels(&bad);
    // A false result means a stop or pause command, which next_pass deals with at the top of the
    // loop.
    if (!wait_for_transform()) continue;
    int peak = take_transform();
    // With a bad level the transform is still consumed and drawn, so the user can watch the signal
    // while adjusting it; only the reading is left out.
    if (!bad) take_reading(peak);
    draw_spectrum();
  }
  // The calibration block goes with the screen; a later run's gate must
  // not see a clear left over from here.
  iqcal_ram_state.store(-1, relaxed);
  end_thread(n);
}

// ---- key U --------------------------------------------------------------------

namespace {

struct segment_mean {
  int bin;
  float phase, amplitude;
};

// Row 0 is where the first reading was stored. average_readings overwrites it with the mean, so
// before that call this returns a raw reading.
segment_mean row0(int s, int c)
{
  size_t i = reading_index(0, s, c);
  return {iqcal_bins[i], iqcal_phases[i], iqcal_amplitudes[i]};
}

void set_row0(int s, int c, segment_mean m)
{
  size_t i = reading_index(0, s, c);
  iqcal_bins[i] = m.bin;
  iqcal_phases[i] = m.phase;
  iqcal_amplitudes[i] = m.amplitude;
}

void average_readings()
{
  int S = segments(), R = ui.rx_rf_channels;
  for (int s = 0; s < S; s++) {
    if (iqcal_counts[s] != readings_per_segment) continue;
    for (int c = 0; c < R; c++) {
      double sb = 0, ss = 0, sc = 0, sa = 0;
      for (int k = 0; k < readings_per_segment; k++) {
        size_t i = reading_index(k, s, c);
        sb += iqcal_bins[i];
        // Phases are averaged as unit vectors because they wrap: 3.1 and -3.1 have a plain mean of
        // 0, but their vectors point to pi, which is right.
        ss += std::sin(double(iqcal_phases[i]));
        sc += std::cos(double(iqcal_phases[i]));
        sa += iqcal_amplitudes[i];
      }
      set_row0(s, c, {int(std::trunc(sb * 0.06666667 + 0.5)), float(std::atan2(ss, sc)), float(sa / 15)});
    }
  }
  // The centre segment (where the image falls on the tone) from its
  // neighbours; one without readings has no row 0 to offer.
  int m = S / 2;
  for (int c = 0; c < R; c++) {
    // A neighbour with some but not all of its readings still serves, with its first reading in
    // place of a mean. If only one side has readings, it is used for both and the centre becomes a
    // copy of it.
    bool lo = iqcal_counts[m - 1] > 0, hi = iqcal_counts[m + 1] > 0;
    if (!lo && !hi) continue;
    segment_mean x = row0(m - 1, c), y = row0(m + 1, c);
    if (!lo) x = y;
    if (!hi) y = x;
    set_row0(m, c, {(x.bin + y.bin) / 2, (x.phase + y.phase) / 2, (x.amplitude + y.amplitude) / 2});
  }
}

// The readings spread over the bins, per channel, into cal_time_function.
void build_correction()
{
  int S = segments(), R = ui.rx_rf_channels, N = fft1_size;
  for (int c = 0; c < R; c++) {
    auto put = [&](int k, double re, double im) {
      cal_time_function[2 * (k * R + c)] = float(re);
      cal_time_function[2 * (k * R + c) + 1] = float(im);
    };
    // prev_w is the bin up to which values have been written, and pre and pim are the value of the
    // last full segment. Segments that aren't full are skipped and bridged by the interpolation.
    int prev = -1, prev_w = 0;
    double pre = 0, pim = 0;
    for (int s = 0; s < S; s++) {
      if (iqcal_counts[s] != readings_per_segment) continue;
      segment_mean v = row0(s, c);
      int w = v.bin < N ? v.bin : N;
      if (w < 0) w = 0;
      double re = v.amplitude * std::cos(double(v.phase)), im = v.amplitude * std::sin(double(v.phase));
      // Below the first measured bin there is nothing to interpolate from, so its value is held
      // constant down to bin 0.
      if (prev < 0) {
        for (int k = 0; k < w; k++) put(k, re, im);
      } else if (w > prev_w) {
        // Real and imaginary parts are interpolated separately, which avoids a false sweep where
        // the phase wraps. Between measured bins 100 and 200, bin 150 gets half of each value.
        for (int k = prev_w; k < w; k++) {
          double F = double(k - prev_w) / (w - prev_w);
          put(k, pre * (1 - F) + re * F, pim * (1 - F) + im * F);
        }
      }
      prev = s;
      prev_w = w;
      pre = re;
      pim = im;
    }
    // Holds the last value up to the end of the spectrum. Without any full segment this would fill
    // everything with zeros, a case that compute_iq_corrections excludes first.
    for (int k = prev_w; k < N; k++) put(k, pre, pim);
  }
}

// Draws two curves per channel, the real part in colour 13 and the imaginary in 10. sigma scales
// only the picture, not the correction.
void draw_result(float sigma)
{
  int N = fft1_size, R = ui.rx_rf_channels;
  calibration_screen_header();
  for (int c = 0; c < R; c++) {
    int16_t* rows[2] = {cal_curve_store + size_t(2 * c) * screen_width,
                        cal_curve_store + size_t(2 * c + 1) * screen_width};
    for (int x = 0; x < iqcal_pixels; x++) {
      int bin = int(int64_t(x) * N / iqcal_pixels);
      if (bin > N - 1) bin = N - 1;
      set_pixel(x, rows[0][x], 0);
      set_pixel(x, rows[1][x], 0);
      float re = cal_time_function[2 * (bin * R + c)], im = cal_time_function[2 * (bin * R + c) + 1];
      float v = clampf(sigma * re, -cal_curve_range, cal_curve_range);
      if (c == 1) v -= 0.32f;
      int y = int((cal_curve_centre - v) * float(screen_height));
      set_pixel(x, y, 13);
      rows[0][x] = int16_t(y);
      v = clampf(sigma * im, -cal_curve_range, cal_curve_range);
      if (c == 1) v -= 0.32f;
      y = int((0.5f - v) * float(screen_height));
      set_pixel(x, y, 10);
      rows[1][x] = int16_t(y);
    }
  }
  show_text_at_cell(0, 3, "Complex amplitude of spur frequency to add to signal.");
  show_text_at_cell(0, 4, "If amplitudes are large, run the routine once more");
  show_text_at_cell(0, 5, "to make sure second order effects are eliminated.");
  show_text_at_cell(7, 7, "Press + or - to change scale, any other key to exit.)");
  char line[48];
  snprintf(line, sizeof line, "Scale=%f ", double(sigma));
  show_text_at_cell(7, 8, line);
  screen_flush();
}

}  // namespace

// Adds this run's result to the correction already in use, so another run measures and removes
// what the first one left over. The curves shown are this run's share, not the total.
void compute_iq_corrections()
{
  if (calmem_handle == nullptr || fft1_iqcorr == nullptr) return;
  int S = segments(), R = ui.rx_rf_channels, N = fft1_size;
  average_readings();
  int d = -1;
  for (int s = 0; s < S && d < 0; s++)
    if (iqcal_counts[s] == readings_per_segment) d = s;
  // Nothing has been changed in fft1_iqcorr yet, so without a full segment the old correction
  // stays in use.
  if (d < 0) return;
  build_correction();
  // Goes through the per-segment form and back before use. write_iq_corrections converts to the
  // same form for the file.
  iq_table_to_segments(cal_time_function);
  iq_segments_to_table(cal_time_function, cal_work);
  with_wdsp_paused([&] {
    for (int c = 0; c < R; c++)
      for (int k = 0; k < N; k++) {
        // The centre bin is its own mirror, so tone and image can't be told apart there and its
        // correction is left alone.
        if (k == N / 2) continue;
        size_t i = 2 * (size_t(k) * R + c);
        fft1_iqcorr[i] += cal_time_function[i];
        // The imaginary part is applied with opposite signs in the two halves of the spectrum; the
        // real part is added in both.
        if (k < N / 2)
          fft1_iqcorr[i + 1] -= cal_time_function[i + 1];
        else
          fft1_iqcorr[i + 1] += cal_time_function[i + 1];
      }
  });
  float sigma = 5;
  for (;;) {
    draw_result(sigma);
    await_processed_keyboard();
    if (kill_requested()) return;
    int key = tvk_inkey.load();
    if (key == '+') {
      // The two factors are reciprocal, so + followed by - returns to the same scale: 5, 15.65, 5.
      sigma *= 3.13f;
    } else if (key == '-') {
      sigma *= 0.3194888f;
    } else if (key == key_f1) {
      show_help_text(312);
    } else {
      break;
    }
  }
  // Only now is there something for the save to write. A stop request during the display returns
  // earlier and leaves the state as it was.
  iqcal_ram_state.store(0, relaxed);
  correction_flags.fetch_or(2, relaxed);
}

void clear_iq_calibration()
{
  with_wdsp_paused([] { clear_iq_corrections(); });
}

// Both steps run inside one pause, and the flat correction is set before the calibration copy is
// updated.
void clear_filter_calibration()
{
  with_wdsp_paused([] {
    set_flat_filter_corrections();
    corrections_to_calibration_ram();
  });
}

// ---- key S --------------------------------------------------------------------

int write_correction_file(const char* name, const uint8_t* bytes, size_t size)
{
  // Written under a second name first, so the old file stays intact until the new one is complete.
  // The name may have up to 123 characters before .new no longer fits.
  char temporary[128];
  snprintf(temporary, sizeof temporary, "%s.new", name);
  FILE* f = fopen(temporary, "wb");
  if (f == nullptr) return 1;
  bool ok = write_exact(f, bytes, size);
  if (fflush(f) != 0 || ferror(f)) ok = false;
  // Closing can be the point where buffered data fails to reach the disk, so its result counts as
  // much as that of the write. It is called even after an earlier failure, to release the file.
  if (fclose(f) != 0) ok = false;
  if (ok && rename(temporary, name) != 0) ok = false;
  if (!ok) {
    remove(temporary);
    return 2;
  }
  return 0;
}

void write_iq_corrections()
{
  int state = iqcal_ram_state.load(relaxed);
  // State -1 means nothing new since the start or the last save, and 1 means cleared, which needs
  // a confirmation before an empty correction replaces the file.
  if (state == -1) {
    calibration_screen_header();
    show_text_at_cell(0, 5, "Nothing to write to disk.");
    show_text_at_cell(0, 6, "Update RAM first");
    show_text_at_cell(0, 8, "Press any key");
    await_keyboard();
    return;
  }
  if (state == 1) {
    calibration_screen_header();
    show_text_at_cell(0, 5, "RAM cleared.");
    show_text_at_cell(0, 6, "Do you really want to write cleared data to file to");
    show_text_at_cell(0, 7, "use as I/Q balancing (Y/N)");
    for (;;) {
      await_upper_keyboard();
      if (kill_requested()) return;
      int key = tvk_inkey.load();
      if (key == 'N') return;
      if (key == 'Y') break;
    }
  }
  if (iqcal_table == nullptr || fft1_iqcorr == nullptr) return;
  int S = segments(), R = ui.rx_rf_channels;
  iq_table_to_segments(fft1_iqcorr);
  int32_t header[10] = {S, ui.rx_input_mode & 4, ui.rx_ad_speed, R, 0x3B5F0001, 0, 0, 0, 0, 0};
  size_t floats = size_t(4) * S * 2 * R;
  // 40 bytes of header, the values, and the same header again at the end. With 32 segments and two
  // channels there are 512 floats, so the file is 2128 bytes.
  std::vector<uint8_t> bytes(80 + floats * 4);
  uint8_t* p = bytes.data();
  for (int i = 0; i < 10; i++) put_le32(p + 4 * i, uint32_t(header[i]));
  for (size_t i = 0; i < floats; i++) {
    // Copies the bits of the float into an integer so that they can be stored low byte first,
    // whatever the byte order of the machine.
    uint32_t u;
    memcpy(&u, &iqcal_table[i], 4);
    put_le32(p + 40 + 4 * i, u);
  }
  memcpy(p + 40 + floats * 4, p, 40);
  char name[96];
  iq_correction_filename(name);
  int r = write_correction_file(name, bytes.data(), bytes.size());
  if (r == 1) {
    tvkerr(1087);
    return;
  }
  if (r == 2) {
    tvkerr(1116);
    return;
  }
  // Reached only after a successful write, so a failed one can be tried again while a repeated
  // save reports nothing to write.
  iqcal_ram_state.store(-1, relaxed);
}

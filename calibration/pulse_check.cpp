// The pulse check: a pulse generator on every antenna input, its DC
// offset, extremes and level per A/D channel, its repetition period and
// signal-to-noise ratio, and a trace of one pulse. The period and the
// level go to the calibration menu, which sizes the pulse collection
// from them.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

// Measures pulses in cycles of N frames cut from the raw input ring. pulse_check_loop sizes the
// cycle, then one_cycle waits for a full cycle of input, has levels and summed channel power
// computed, smooths the power over the pulse width, and passes it on for period, noise and trace.
// A pulse_state on the loop's stack carries everything between the steps, and a file-level pointer
// lends it to the pause callback. Only pulse_level and pulse_period leave as results, through
// atomics.
constexpr auto relaxed = std::memory_order_relaxed;

struct pulse_state {
  int N;      // frames per cycle
  int B;      // bytes per cycle
  int mode;   // ui.rx_input_mode & 7
  int Na;     // A/D channels
  bool sixteen;
  double F;   // full scale
  float* P;   // N power deviations
  float* S;   // N smoothed
  double r;   // reference power
  int stored; // points of the last trace, -1 none
  int start;  // byte position of the cycle's first frame
};

double sample_at(const pulse_state* s, int frame, int c)
{
  // Unsigned arithmetic lets the byte position wrap, and the mask folds it back into the ring, so
  // a cycle may straddle the ring's end.
  return timf1_sample(int((unsigned(s->start) + unsigned(frame) * unsigned(snd[RXAD].framesize)) &
                          unsigned(timf1_mask)),
                      c, s->sixteen);
}

void draw_pulse_screen(pulse_state* s)
{
  pulse_level.store(0, relaxed);
  calibration_screen_header();
  set_text_color(7);
  show_text_at_cell(3, 1, "Connect pulse generator to all antenna inputs");
  show_text_at_cell(3, 2, "Press ENTER when OK.    (+),(-) for y-scale     E,C for x-scale");
  show_text_at_cell(0, 3, "DC offset");
  show_text_at_cell(5, 4, "Min");
  show_text_at_cell(5, 5, "Max");
  show_text_at_cell(3, 6, "Level");
  screen_flush();
  // The screen has just been redrawn, so there is no old trace to erase. Moving the read position
  // up to the write position makes the next cycle wait for fresh input.
  s->stored = -1;
  timf1_read_pos.store(timf1_write_pos.load(std::memory_order_acquire), std::memory_order_release);
  set_thread_status(THREAD_C_IN, THRSTAT_RUNNING);
}

// Statistics and P over the cycle's frames; the levels on the screen.
void levels_and_power(pulse_state* s)
{
  int N = s->N, Na = s->Na;
  std::vector<double> mean(size_t(Na), 0.0);
  char line[48];
  double smallest_v = -1;
  for (int c = 0; c < Na; c++) {
    double sum = 0;
    double mn = 2147483647.0, mx = -2147483648.0;
    for (int k = 0; k < N; k++) {
      double v = sample_at(s, k, c);
      sum += v;
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
    double m = sum / N;
    mean[size_t(c)] = m;
    snprintf(line, sizeof line, " %4.2f ", m);
    show_text_at_cell(10 + 15 * c, 3, line);
    snprintf(line, sizeof line, " %d ", int(mn));
    show_text_at_cell(10 + 15 * c, 4, line);
    snprintf(line, sizeof line, " %d ", int(mx));
    show_text_at_cell(10 + 15 * c, 5, line);
    // + 0.0: digital silence gives -0 from -mn, which would show as "-0.000000%".
    double V = std::max(-mn, mx) + 0.0;
    // An extreme that reaches full scale on either side counts as overflow. With 16-bit input F is
    // 32752, so a peak of 16376 shows as 50 %.
    if (mn > -s->F && mx < s->F)
      snprintf(line, sizeof line, " %1.6f%% ", V * 100 / s->F);
    else
      snprintf(line, sizeof line, "OVERFLOW");
    show_text_at_cell(10 + 15 * c, 6, line);
    if (smallest_v < 0 || V < smallest_v) smallest_v = V;
  }
  // The weakest channel sets the published level; smallest_v below zero means that no channel has
  // been seen yet.
  pulse_level.store(float(smallest_v / s->F), relaxed);
  // 2^32 is 65536 squared: it puts the power of 16-bit samples on the scale of 32-bit ones, so
  // later thresholds and drawing serve both.
  double scale = s->sixteen ? 4294967296.0 : 1.0;
  for (int k = 0; k < N; k++) {
    double p = 0;
    for (int c = 0; c < Na; c++) {
      double d = sample_at(s, k, c) - mean[size_t(c)];
      p += d * d;
    }
    s->P[k] = float(p * scale);
  }
  yield_cpu();
}

// P outside the cycle counts as quiet.
bool quiet(const pulse_state* s, int k, double limit) { return k < 0 || k >= s->N || s->P[k] < limit; }

// The strict comparison keeps the earliest of equal peaks; an empty range returns from.
int first_max(const float* P, int from, int to)
{
  int best = from;
  for (int k = from; k < to; k++)
    if (P[k] > P[best]) best = k;
  return best;
}

struct period_result {
  bool found;
  int first;  // the first whole pulse
  double sn;  // signal-to-noise ratio
};

// The pulses' period and the noise floor.
period_result period_and_noise(pulse_state* s, int R)
{
  int N = s->N;
  const float* P = s->P;
  const float* S = s->S;
  // Two thresholds give hysteresis: a pulse starts above T1, 15 dB under the reference, and ends
  // only below T2, a twentieth of T1, so ripple on its flank does not split it.
  double T1 = s->r * 0.0316455696, T2 = 0.05 * T1;
  period_result res{false, 0, 1.0};
  // The first pulse.
  int m = R, j = R;
  // A pulse already high at R may have been cut by the start of the cycle, so it is skipped. The
  // second search starts below T2 and therefore cannot stop at R again.
  for (;;) {
    while (m < N - 3 * R && !(S[m] > T1)) m++;
    if (m >= N - 3 * R) return res;
    j = m + 1;
    while (j < N - R && !(S[j] < T2)) j++;
    if (m != R) break;
    m = j;
    if (m >= N - 3 * R) return res;
  }
  int p = first_max(P, m, j);
  res.first = p;
  // From here on, a search that fails leaves the period at 0.
  pulse_period.store(0, relaxed);
  int list_max = fft1_size;
  float* d = cal_work;
  int U = 0;
  int k = j;
  while (k < N - R) {
    if (!(S[k] > T1)) {
      k++;
      continue;
    }
    int e = k;
    while (e < N - R && !(S[e] < T2)) e++;
    // A pulse that has not fallen by the end is dropped, because its true peak may lie outside the
    // cycle.
    if (e >= N - R) break;
    int w = first_max(P, k, e);
    // A peak closer than 4 R to the last one is taken as part of the same pulse: no interval is
    // stored and p stays.
    if (w - p >= 4 * R) {
      if (U < list_max) d[U++] = float(w - p);
      p = w;
      if (U >= list_max) break;
    }
    k = e;
  }
  std::sort(d, d + U);
  // Starting at the lower quartile passes over stray short intervals. The average then runs up the
  // sorted list until a step is too large, which keeps out gaps left by missed pulses. For 1000,
  // 1000, 1000, 2000: q is 1, d[2] is added, and 1000 is not above 0.7 * 2000, so T is 1000. At
  // least two intervals are needed, which also keeps n above zero.
  int q = U / 4;
  if (!(q + 1 < U && d[q] > 0.7f * d[q + 1])) return res;
  double sum = 0;
  int n = 0;
  for (int i = q; i + 1 < U; i++) {
    sum += d[i + 1];
    n++;
    if (i + 2 >= U || !(d[i + 1] > 0.7f * d[i + 2])) break;
  }
  double T = sum / n;
  double total = 0;
  int counts = 0;
  // Intervals near two or three periods count as that many, so a missed pulse still helps the
  // average: 1000, 1000, 1000, 2000 give 5000 / 5 = 1000. Others are ignored.
  for (int i = 0; i < U; i++) {
    double v = d[i];
    int c = 0;
    if (v > 0.8 * T && v < 1.2 * T) c = 1;
    if (v > 1.8 * T && v < 2.2 * T) c = 2;
    if (v > 2.7 * T && v < 3.3 * T) c = 3;
    if (c == 0) continue;
    total += v;
    counts += c;
  }
  if (counts == 0) return res;
  pulse_period.store(float(total / counts), relaxed);
  res.found = true;
  // Noise.
  double v = 0, sm = 0;
  bool any = false;
  for (int i = R; i < N - R; i++) {
    if (!any || S[i] > v) v = S[i];
    if (!any || S[i] < sm) sm = S[i];
    any = true;
  }
  if (!any) return res;
  // The first quiet limit is ten times the smallest smoothed power, held between a millionth and a
  // tenth of the largest.
  double o = std::min(0.1 * v, std::max(10 * sm, 1e-6 * v));
  double span = N - 2 * R;
  // Each pass averages P where S is under the limit and adjusts the limit. It is accepted when 40
  // to 60 % of the span is quiet, or when more is quiet and the limit lies at 2 to 4 times the
  // mean. With z = 10 and o = 50 the limit drops to 30, which passes next time if z holds. Without
  // acceptance in nine passes sn stays 1, shown as 0 dB.
  for (int pass = 0; pass < 9; pass++) {
    int cnt = 0;
    double z = 0;
    for (int i = R; i < N - R; i++)
      if (S[i] < o) {
        cnt++;
        z += P[i];
      }
    if (cnt > 0) z /= cnt;
    bool accept = false;
    if (cnt >= 0.4 * span) {
      if (cnt > 0.6 * span) {
        if (o > 4 * z)
          o = 3 * z;
        else if (o < 2 * z)
          o = 0.5 * o;
        else
          accept = true;
      } else {
        accept = true;
      }
    } else {
      o = 3.333 * o;
    }
    if (accept) {
      res.sn = z > 0 ? v / z : 1.0;
      break;
    }
  }
  return res;
}

int clamp_row(double y)
{
  if (!(y >= 0)) return 0;  // NaN too
  // Limiting comes before the conversion, since a double outside int's range has no defined int
  // value.
  if (y > screen_height - 1) return screen_height - 1;
  return int(y);
}

void draw_trace(pulse_state* s, int first, double h, double sn)
{
  int W = screen_width, H = screen_height, L = text_grid.line_height, N = s->N, Na = s->Na;
  int period = int(pulse_period.load(relaxed));
  // The curve store is used in rows of W: power in row 0, the channels in 1 to Na, the x positions
  // in Na + 1. Eight rows therefore allow six channels.
  if (period < 1 || Na + 2 > 8) return;
  int x0 = W / 8, D = 7 * (W / 8);
  // Moves the pulse by whole periods until x0 frames before it and D after it lie in the cycle.
  // With W = 1024, N = 4096, a period of 1000 and first = 3500, 3500 + 896 is too far, so 2500 is
  // used.
  long s0 = first;
  while (s0 + D > N) s0 -= period;
  while (s0 < x0) s0 += period;
  if (s0 + D > N) return;
  int16_t* xs = cal_curve_store + size_t(Na + 1) * W;
  // Erases the last trace by redrawing its stored points in colour 0, which must happen before the
  // new points overwrite them.
  for (int row = 0; row <= Na && s->stored > 1; row++) {
    int16_t* ys = cal_curve_store + size_t(row) * W;
    for (int n = 1; n < s->stored; n++) draw_line(xs[n - 1], ys[n - 1], xs[n], ys[n], 0);
  }
  int yz = int(std::trunc(0.3 * H + 7 * L));
  double Z = H - yz;
  bool split = s->mode == 2 || s->mode == 3 || s->mode == 6 || s->mode == 7;
  // 26214.4 is 0.4 * 65536, matching the power scale of 16-bit input. Mode 2 gets half of that, as
  // its channels share the area in two halves.
  double g = (s->mode & 1) ? 0.4 : (s->mode == 2 ? 13107.2 : 26214.4);
  double root = std::sqrt(h > 0 ? h : 1.0);
  double xscale = cal_xscale.load(relaxed), yscale = cal_yscale.load(relaxed);
  bool iq = (ui.rx_input_mode & 4) != 0;
  int n = 0;
  for (long j = s0 - x0; j < s0 + D; j++) {
    if (kill_requested()) return;
    double t = double(j - s0 + x0);
    // Tested before the conversion: a large scale puts x far off the screen.
    double xf = std::trunc((t - x0) * xscale + x0);
    if (!(xf >= 0 && xf < W) || n >= W) continue;
    if ((n & 127) == 127) yield_cpu();
    int x = int(xf);
    xs[n] = int16_t(x);
    // The floor keeps the logarithm finite where the power is zero.
    double pw = std::max(double(s->P[j]), double(FLT_MIN));
    cal_curve_store[n] = int16_t(clamp_row(std::trunc(7 * L + H * (0.4 - 0.008 * std::log(pw)))));
    for (int c = 0; c < Na; c++) {
      double u = sample_at(s, int(j), c) * g * yscale / root;
      double y;
      if (!split) {
        double f = u < -0.45 ? 0.95 : (u > 0.45 ? 0.05 : 0.5 - u);
        y = yz + Z * f;
      } else {
        u = std::clamp(u, -0.22, 0.22);
        bool second = (s->mode & 4) ? c >= 2 : c >= 1;
        y = yz + Z * ((second ? 0.75 : 0.25) - u);
      }
      cal_curve_store[size_t(1 + c) * W + n] = int16_t(clamp_row(y));
    }
    if (n > 0) {
      draw_line(xs[n - 1], cal_curve_store[n - 1], x, cal_curve_store[n], 15);
      for (int c = 0; c < Na; c++) {
        int16_t* ys = cal_curve_store + size_t(1 + c) * W;
        draw_line(xs[n - 1], ys[n - 1], x, ys[n], iq ? ((c & 1) ? 13 : 10) : 14);
      }
    }
    n++;
  }
  s->stored = n;
  char line[128];
  snprintf(line, sizeof line, "Scale x=%f  y=%f      S/N=%f dB      PRF %.1f Hz    ", xscale, yscale,
           10 * std::log10(sn), double(ui.rx_ad_speed) / double(pulse_period.load(relaxed)));
  show_text_at_cell(1, 7, line);
}

void one_cycle(pulse_state* s)
{
  int N = s->N;
  for (;;) {
    int fill = int((unsigned(timf1_write_pos.load(std::memory_order_acquire)) + unsigned(timf1_bytes) -
                    unsigned(timf1_read_pos.load(relaxed))) &
                   unsigned(timf1_mask));
    if (fill >= s->B) break;
    if (!thread_may_run(THREAD_C_IN)) return;
    wait_wake_semaphore(THREAD_C_IN, SEM_TIMF1);
  }
  // Takes the newest cycle, not the oldest unread one, so input that piled up during drawing is
  // passed over.
  s->start = int((unsigned(timf1_write_pos.load(std::memory_order_acquire)) + unsigned(timf1_bytes) -
                  unsigned(s->B)) &
                 unsigned(timf1_mask));
  timf1_read_pos.store(s->start, std::memory_order_release);
  levels_and_power(s);
  const float* P = s->P;
  int b = first_max(P, 0, N);
  double h = P[b];
  double limit = 0.05 * h;
  // Walks outwards from the strongest peak until four points in a row are below 5 % of it; half
  // the distance between the two ends, plus one, becomes R. Ends at 104 and 96 give R = 5.
  int i = b;
  if (b < N - 3) {
    while (i < N - 3 && !(quiet(s, i, limit) && quiet(s, i + 1, limit) && quiet(s, i + 2, limit) &&
                          quiet(s, i + 3, limit)))
      i++;
  }
  int bb = b;  // b' = b when there is no room to search back
  if (b > 2) {
    while (bb > 2 && !(quiet(s, bb, limit) && quiet(s, bb - 1, limit) && quiet(s, bb - 2, limit) &&
                       quiet(s, bb - 3, limit)))
      bb--;
  }
  int R = (i - bb) / 2 + 1;
  if (R < N) {
    double sum = 0;
    for (int k = 0; k <= R && k < N; k++) sum += P[k];
    // A sliding sum over R + 1 points, stored at its middle: with R = 4 and k = 10, P[6] to P[10]
    // go to S[8]. The ends of S are not written, so readers must stay within R to N - R - 1.
    for (int k = R; k < N; k++) {
      if (k > R) sum += double(P[k]) - double(P[k - R - 1]);
      s->S[k - R / 2] = float(sum / R);
    }
  }
  // The reference follows a stronger pulse at once and is halved after each cycle, so one missed
  // or weak cycle does not let noise pass as pulses.
  s->r = std::max(h, s->r);
  if (R < N / 16) {
    period_result pr = period_and_noise(s, R);
    if (pr.found) draw_trace(s, pr.first, h, pr.sn);
  }
  timf1_read_pos.store(int((unsigned(timf1_read_pos.load(relaxed)) + unsigned(s->B)) & unsigned(timf1_mask)),
                       std::memory_order_release);
  s->r *= 0.5;
  screen_flush();
}

// The pause callback receives only a thread number, so the state reaches it here; it must be set
// before the loop's first pass.
pulse_state* paused_state;

void pulse_pause(int n)
{
  skip_input_while_paused(n, paused_state->B);
  if (thread_command_of(n) == THRCMD_RUN && !kill_requested()) draw_pulse_screen(paused_state);
}

}  // namespace

void pulse_check_loop()
{
  const int n = THREAD_C_IN;
  if (calmem_handle == nullptr || timf1 == nullptr) {
    idle_thread_protocol(n);
    return;
  }
  set_thread_status(n, THRSTAT_RUNNING);
  int fs = snd[RXAD].framesize;
  // At most one second of input, and three blocks less than the ring holds.
  int64_t q = std::min<int64_t>(timf1_bytes - 3 * int64_t(timf1_blockbytes), int64_t(fs) * ui.rx_ad_speed);
  if (fs <= 0 || (!(double(q) >= 0.25 * fs * ui.rx_ad_speed) && !(fft1_size > 32767))) {
    tvkerr(1241);
    end_thread(n);
    return;
  }
  pulse_state s{};
  int frames = int(q / fs);
  make_power_of_two(&frames);
  s.N = frames / 2;
  s.B = s.N * fs;
  s.mode = ui.rx_input_mode & 7;
  s.Na = ui.rx_ad_channels;
  s.sixteen = !(ui.rx_input_mode & 1);
  // 2146435072 is 32752 * 65536, the same full scale in 32-bit samples.
  s.F = s.sixteen ? 32752.0 : 2146435072.0;
  s.r = 1.0;
  // P and S of the thread's own: the first FFT's area need not be as
  // large as two cycles.
  auto* store = static_cast<float*>(calloc(size_t(2) * size_t(s.N), sizeof(float)));
  // With N of at least 16 the pulse width limit N / 16 is not zero; free accepts the null pointer
  // of a failed allocation.
  if (store == nullptr || s.N < 16) {
    free(store);
    end_thread(n);
    return;
  }
  s.P = store;
  s.S = store + s.N;
  cal_yscale.store(1, relaxed);
  cal_xscale.store(1, relaxed);
  pulse_period.store(0, relaxed);
  paused_state = &s;
  draw_pulse_screen(&s);
  while (next_pass(n, pulse_pause)) one_cycle(&s);
  paused_state = nullptr;
  free(store);
  end_thread(n);
}

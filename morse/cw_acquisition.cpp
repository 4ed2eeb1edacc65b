// The decoder's acquisition: from a speed estimate to a measured dash
// waveform, the dashes of the region found by matched correlation, the
// speed from their spacing, and the dash and dot waveforms averaged from
// what was found.
#include "morse/cw_acquisition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "morse/coherent_graph.h"
#include "morse/coherent_setup.h"
#include "morse/cw_decoder.h"
#include "morse/cw_parts.h"
#include "rxchain/baseband.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fitting.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/third_fft.h"

// Interleaved complex points, real then imaginary. make_dash_waveform fills it with a synthetic
// dash and fit_dash_speed with a sum of received ones; fit_keying_waveform then fits it in place,
// and make_dot_waveform reads the result.
float* keying_waveform;
int keying_waveform_size;
// The non-zero stretch of the fitted keying waveform with one zero point at both ends.
// match_length counts those two zeros, and match_energy is the sum of the squared magnitudes.
float* match_waveform;
int match_length;
float match_energy;
// The edge of the synthetic dash, from its outermost kept point inward. fit_keying_waveform(1)
// fills it and fit_keying_waveform(0) reads it, so make_dash_waveform has to come before the first
// fit to received dashes.
float edge_table[16];
// The input of correlate_part, the first point of the window. The position, quality and amplitude
// below are its results and last until the next call.
int match_start;
float match_position;
float match_quality;
float match_amplitude[2];
float raw_amplitude[2];
float* dot_waveform;
// The waveform occupies the half-open range dot_first to dot_end of a window of dot_size points,
// whose centre is the index dot_sizhalf. The dash variables below follow the same scheme.
int dot_size, dot_sizhalf, dot_first, dot_end;
float* dash_template;
int dash_size, dash_sizhalf, dash_first, dash_end;
float wide_noise_ratio;

// ---- common ------------------------------------------------------------------

bool cw_halted() { return kill_flag.load(std::memory_order_relaxed) != 0 || cw_state == 4; }

// State 4 makes cw_halted() true, so the steps that follow return at once; cw_state_acquire then
// decides whether to try again.
void cw_fail() { cw_state = 4; }

// Room of the waveform arrays, in complex points.
static int waveform_room() { return int(14 * dot_samples_estimate); }

float ring_position(float x)
{
  const float B = float(baseband_size);
  x = std::fmod(x, B);
  if (x < 0) x += B;
  // Adding B to a tiny negative x can round to B itself, which would be one past the last valid
  // position.
  if (x >= B) x = 0;
  return x;
}

// The distance forward in time from a to b, both already within the ring. In a ring of 1024
// points, from 1000 to 24 is 48, not -976.
float ring_distance(float a, float b)
{
  float d = b - a;
  if (d < 0) d += float(baseband_size);
  return d;
}

void ring_sample(const float* ring, float position, float* z)
{
  // A NaN or infinity has no valid integer index, so it reads as silence.
  if (!std::isfinite(position)) {
    z[0] = z[1] = 0;
    return;
  }
  const float x = ring_position(position);
  // The mask makes the first point the neighbour of the last one, so interpolation works across
  // the ring's end.
  const int i = int(x) & baseband_mask, j = (i + 1) & baseband_mask;
  const float f = x - std::floor(x);
  z[0] = ring[2 * i] + f * (ring[2 * j] - ring[2 * i]);
  z[1] = ring[2 * i + 1] + f * (ring[2 * j + 1] - ring[2 * i + 1]);
}

static float norm2(const float* z) { return z[0] * z[0] + z[1] * z[1]; }

// ---- the dash waveform --------------------------------------------------------

int make_dash_waveform()
{
  const int N = mix2.size;
  const float P = cwbit_pts;
  // Room for 15 dots, rounded down to an even count because the fit folds the window about its
  // middle. With P = 10 this is 150 points around a dash of 30.
  keying_waveform_size = int(15 * P + 1) & ~1;
  if (!(P > 0) || keying_waveform_size > N || keying_waveform_size < 4 || keying_transform == nullptr) {
    cw_fail();
    return 0;
  }
  float* x = keying_transform;
  std::memset(x, 0, size_t(N) * 8);
  const int h = int(3 * P) / 2;
  for (int i = N / 2 - h; i < N / 2 + h; i++) x[2 * i] = 1;
  // The fraction of a point that whole samples cannot show is split over both ends as power. With
  // P = 10.5 the dash is 31.5 points: 30 ones and 0.75 at either end, stored as the amplitude
  // 0.866.
  const float edge = std::sqrt(std::max(0.0f, (3 * P - 2 * float(h)) * 0.5f));
  if (N / 2 - h - 1 >= 0) x[2 * (N / 2 - h - 1)] = edge;
  if (N / 2 + h < N) x[2 * (N / 2 + h)] = edge;
  fft_radix2_dif_perm16(N, mix2.n, x, mix2.table, mix2.permute, 0);
  // The keying as the baseband filter passes it: bin i scaled by the
  // filter's value one bin nearer the centre.
  int last = 0;
  for (int i = 1; i < N / 2; i++) {
    const int f = fft3_size / 2 + i - 1;
    if (baseband_filter == nullptr || f >= fft3_size || baseband_filter[f] == 0) break;
    const float g = baseband_filter[f];
    x[2 * i] *= g;
    x[2 * i + 1] *= g;
    // Bin N - i is the negative frequency belonging to bin i. Scaling both alike keeps the dash
    // symmetric about its centre.
    x[2 * (N - i)] *= g;
    x[2 * (N - i) + 1] *= g;
    last = i;
  }
  // Clears what the filter does not pass, on both sides of the middle of the spectrum; bins up to
  // last and their mirror images stay.
  for (int i = last + 1; i <= N - last - 1; i++) x[2 * i] = x[2 * i + 1] = 0;
  // Back to the time domain. A constant factor left by the two transforms does no harm, since the
  // fit scales the peak to 1.
  fft_radix2_dif_perm16_conj(N, mix2.n, x, mix2.table, mix2.permute, 0);
  const int W = keying_waveform_size;
  for (int i = 0; i < W; i++) {
    keying_waveform[2 * i] = x[2 * (N / 2 - W / 2 + i)];
    keying_waveform[2 * i + 1] = 0;
  }
  return fit_keying_waveform(1);
}

// Checks that the keying waveform looks like one dash, smooths its phase to a straight line, and
// derives the match waveform and a new cwbit_pts from it. Mode 1 is for the synthetic dash and
// also records its edge; mode 0 is for summed received dashes and borrows that edge. On a return
// of 0 the keying waveform may be left folded and must not be used as a waveform.
int fit_keying_waveform(int mode)
{
  const int W = keying_waveform_size;
  const int H = W / 2;
  if (W < 4 || keying_waveform == nullptr) return 0;
  float* w = keying_waveform;
  // Fold into the even part (first half) and the odd part (second half).
  for (int k = 0; k < H; k++) {
    // The centre lies between the two middle points, so with W = 150 point 74 pairs with 75 and
    // point 0 with 149.
    const int m = W - 1 - k;
    const float r1 = w[2 * k], i1 = w[2 * k + 1], r2 = w[2 * m], i2 = w[2 * m + 1];
    w[2 * k] = r1 + r2;
    w[2 * k + 1] = i1 - i2;
    w[2 * m] = r1 - r2;
    w[2 * m + 1] = i1 + i2;
  }
  // All these accessors take the same k: 0 is the outer end and H - 1 the point beside the centre.
  // The odd ones translate it into the second half of the array.
  auto even_re = [&](int k) -> float& { return w[2 * k]; };
  auto even_im = [&](int k) -> float& { return w[2 * k + 1]; };
  auto odd_re = [&](int k) -> float& { return w[2 * (W - 1 - k)]; };
  auto odd_im = [&](int k) -> float& { return w[2 * (W - 1 - k) + 1]; };
  auto even_power = [&](int k) { return even_re(k) * even_re(k) + even_im(k) * even_im(k); };
  // The -6 dB edges, from the centre outward.
  float P = 0, odd_real = 0, even_imag = 0, largest = 0;
  int e = H;  // the left edge: the outermost point still inside
  for (int k = H - 1; k >= 0; k--) {
    const float p = even_power(k);
    largest = std::max(largest, p);
    // A quarter of the power is half the amplitude. The maximum is the one met so far on the way
    // out, so a later, stronger neighbour cannot move the edge.
    if (p < 0.25f * largest) break;
    P += p;
    odd_real += odd_re(k) * odd_re(k);
    even_imag += even_im(k) * even_im(k);
    e = k;
  }
  const float span = 4.0f * float(H - e);  // both halves, in half samples
  // A dash of three dots spans 6 P in half samples. With P = 10 the nominal span is 60, and 45 to
  // 75 is accepted.
  if (!(P > 0) || span < 4.5f * cwbit_pts || span > 7.5f * cwbit_pts || odd_real > 0.05f * P ||
      even_imag > 0.03f * P)
    return 0;
  // The fit range: from the edge outward while the power keeps falling.
  int f = e;
  while (f > 0) {
    const float p = even_power(f - 1);
    if (!(p < even_power(f)) || p <= 0.05f * largest || even_re(f - 1) <= 0) break;
    f--;
  }
  // largest is a power, so its square root brings the peak amplitude to 1.
  const float scale = 1 / std::sqrt(largest);
  // The distance from the centre in half samples: 1 for the point beside it, then 3, 5 and so on.
  // It is never 0, so it can be divided by.
  auto distance = [&](int k) { return float(2 * (H - 1 - k) + 1); };
  double sum_w = 0, sum_wa = 0;
  for (int k = f; k < H; k++) {
    even_re(k) *= scale;
    even_im(k) *= scale;
    odd_re(k) *= scale;
    odd_im(k) *= scale;
    const float x = even_re(k), y = odd_im(k);
    const double p = double(x) * x + double(y) * y;
    sum_w += p;
    // Every point gives its own phase slope, its angle divided by its distance. Weighting with the
    // power keeps the weak outer points from deciding the result.
    sum_wa += p * std::atan2(double(y), double(x)) / distance(k);
  }
  const float A = sum_w > 0 ? float(sum_wa / sum_w) : 0.0f;
  double residual = 0, sum_x = 0;
  for (int k = f; k < H; k++) {
    const float x = even_re(k), y = odd_im(k);
    const float y2 = x * std::tan(A * distance(k));
    residual += double(y - y2) * (y - y2);
    sum_x += double(x) * x;
    odd_im(k) = y2;
  }
  // The straight line replaces the measured phase only if what it leaves unexplained is at most 5
  // per cent of the real part's power.
  if (residual > 0.05 * sum_x) return 0;
  // The fitted phase one point outside the half-amplitude edge: distance(e - 1) equals W - 2 * e +
  // 1. It sets the direction of the marker line on the density map.
  const float a = A * float(W - 2 * e + 1);
  const int map_centre_x = density_centre_x, map_centre_y = density_centre_y;
  phase_marker_x = map_centre_x + int(-1.5f * float(iq_map_size) * std::cos(a));
  phase_marker_y = map_centre_y + int(-1.5f * float(iq_map_size) * std::sin(a));
  if (mode == 1) {
    // Further out: scaled the same way while the even part is still there.
    int g = f;
    // Points outside f have not been scaled yet, hence the factor in the test. The edge is
    // followed down to 1 per cent of the peak.
    while (g > 0 && even_re(g - 1) * scale > 0.01f) {
      g--;
      even_re(g) *= scale;
      even_im(g) *= scale;
      odd_re(g) *= scale;
      odd_im(g) = even_re(g) * std::tan(A * distance(g));
    }
    // Exact zeros are needed here, because the search for the first and last non-zero point below
    // sets the match waveform's length.
    for (int k = 0; k < g; k++) even_re(k) = even_im(k) = odd_re(k) = odd_im(k) = 0;
    // Entry 0 is the outermost kept point. Entries past the centre are filled with 1, the height
    // of the dash's top.
    for (int i = 0; i < 16; i++) edge_table[i] = i < H - g ? even_re(g + i) : 1.0f;
    for (int i = 0; i < 16; i++) edge_table[i] = std::min(edge_table[i], 1.0f);
  } else {
    for (int k = 0; k < f; k++) even_re(k) = even_im(k) = odd_re(k) = odd_im(k) = 0;
    // The edge below the half-amplitude point is rebuilt from the
    // synthetic dash's edge, ending at 0.
    int j = f;
    for (int k = f; k < H; k++)
      if (std::fabs(even_re(k) - 0.5f) < std::fabs(even_re(j) - 0.5f)) j = k;
    float t = 0;
    for (int i = 0; i < 15; i++)
      if (edge_table[i] <= 0.5f && edge_table[i + 1] > 0.5f) {
        const float d = edge_table[i + 1] - edge_table[i];
        // The fractional table index where the edge crosses half amplitude. With 0.4 in entry 3
        // and 0.6 in entry 4, t is 3.5.
        t = float(i) + (d > 0 ? (0.5f - edge_table[i]) / d : 0.0f);
        break;
      }
    auto table_at = [&](float u) {
      if (u <= 0) return 0.0f;
      // At most 14, so that entry i + 1 still lies within the table.
      const int i = std::min(14, int(u));
      const float q = u - float(i);
      const float y0 = i > 0 ? edge_table[i - 1] : 0.0f, y1 = edge_table[i], y2 = edge_table[i + 1];
      // Quadratic through three neighbours.
      return std::max(0.0f, y1 + 0.5f * q * (y2 - y0) + 0.5f * q * q * (y2 - 2 * y1 + y0));
    };
    // Lines the table's half-amplitude crossing up with point j and steps outward one entry per
    // point. With t = 3.5 the points before j read 2.5, 1.5 and 0.5, and from there on 0. Points
    // from j inward keep their measured shape.
    for (int k = j - 1; k >= 0; k--) even_re(k) = table_at(t - float(j - k));
    for (int k = 0; k < H; k++) odd_im(k) = even_re(k) * std::tan(A * distance(k));
  }
  // Mirror: real part symmetric, imaginary part antisymmetric.
  for (int k = 0; k < H; k++) {
    const int m = W - 1 - k;
    const float x = even_re(k), y = odd_im(k);
    w[2 * k] = x;
    w[2 * k + 1] = y;
    w[2 * m] = x;
    w[2 * m + 1] = -y;
  }
  int lo = 0, hi = W - 1;
  while (lo < W && w[2 * lo] == 0 && w[2 * lo + 1] == 0) lo++;
  while (hi > lo && w[2 * hi] == 0 && w[2 * hi + 1] == 0) hi--;
  const int n = hi - lo + 1 + 2;
  // Nothing but zeros, or more points than the array holds. The test comes before the first write
  // to match_waveform.
  if (lo >= W || n > waveform_room() || match_waveform == nullptr) return 0;
  match_length = n;
  match_energy = 0;
  float top = 0;
  std::memset(match_waveform, 0, size_t(n) * 8);
  for (int i = lo; i <= hi; i++) {
    float* d = match_waveform + 2 * (i - lo + 1);
    d[0] = w[2 * i];
    d[1] = w[2 * i + 1];
    match_energy += norm2(d);
    top = std::max(top, norm2(d));
  }
  int strong = 0;
  // Counts the points with more than a sixth of the peak power as the dash's width. A dash is
  // three dots long, so 30 such points give a dot of 10. fit_dash_speed replaces this value with
  // the one from the spacing.
  for (int i = 0; i < n; i++) strong += norm2(match_waveform + 2 * i) > top / 6;
  if (!(match_energy > 0)) return 0;
  cwbit_pts = float(strong) / 3;
  return 1;
}

// ---- matched correlation -------------------------------------------------------------

// The normalised correlation of the match waveform with Coh1 at window
// start s, and the correlation itself.
static float window_correlation(int s, float* c)
{
  const int W = match_length;
  double re = 0, im = 0, power = 0;
  for (int i = 0; i < W; i++) {
    const int k = (s + i) & baseband_mask;
    const float* z = coherent_baseband + 2 * k;
    const float* m = match_waveform + 2 * i;
    // conj(z) x m
    re += double(z[0]) * m[0] + double(z[1]) * m[1];
    im += double(z[0]) * m[1] - double(z[1]) * m[0];
    power += baseband_power[k];
  }
  c[0] = float(re);
  c[1] = float(im);
  // Dividing by both energies makes the figure depend on the shape and not on the signal's
  // strength. A stretch without power gives 0 instead of a division by zero.
  const double d = std::sqrt(power * double(match_energy));
  return d > 0 ? float(std::sqrt(re * re + im * im) / d) : 0.0f;
}

// Moves the window from match_start towards the best correlation and leaves position, quality and
// amplitude in the globals. A match_quality of 0 means that nothing was found; the position must
// not be used then, as it may come from an abandoned step.
void correlate_part()
{
  // The three probes lie t points apart, at least 3: W = 36 gives 3 and W = 60 gives 5.
  const int W = match_length, t = std::max(3, W / 12);
  int x = match_start;
  int previous_step = 0, evaluations = 0;
  int starts[8];
  int start_count = 0;
  for (;;) {
    float c[3][2], q[3];
    q[0] = window_correlation(x - t, c[0]);
    q[1] = window_correlation(x, c[1]);
    q[2] = window_correlation(x + t, c[2]);
    if (q[0] < 0.33f && q[1] < 0.33f && q[2] < 0.33f) {
      match_quality = 0;
      return;
    }
    float peak, o;
    parabolic_peak(&peak, &o, q[0], q[1], q[2]);
    // The centre of the dash, not the start of the window. For x = 100, W = 36, t = 3 and an
    // offset o of 0.5 it is 100 + 18 + 1.5 = 119.5.
    match_position = ring_position(float(x) + float(W / 2) + float(t) * o);
    match_quality = peak;
    // The correlation conjugates the signal, so this is the conjugate of the dash's amplitude.
    // Multiplying the signal by it therefore turns the dash to phase zero, which fit_dash_speed
    // relies on.
    match_amplitude[0] = match_energy > 0 ? c[1][0] / match_energy : 0;
    match_amplitude[1] = match_energy > 0 ? c[1][1] / match_energy : 0;
    evaluations++;
    // A search that has not settled after three evaluations counts as a miss. This also bounds the
    // loop.
    if (evaluations > 3) {
      match_quality = 0;
      return;
    }
    const float move = float(t) * o;
    int step = int(move >= 0 ? std::floor(move + 0.5f) : std::ceil(move - 0.5f));
    if (step == 0) return;
    if (evaluations >= 2) {
      // The search has turned round, so it goes midway between the new target and the previous
      // start. After a step of +4, a wanted step of -2 becomes (-2 - 4) / 2 = -3.
      if ((step > 0) != (previous_step > 0)) step = (step - previous_step) / 2;
      for (int i = 0; i < start_count; i++)
        if (x + step == starts[i]) step /= 2;
      // From the second evaluation on, a move of one point is not worth another correlation; the
      // results just stored stand.
      if (step >= -1 && step <= 1) return;
    }
    if (start_count < 8) starts[start_count++] = x;
    previous_step = step;
    x += step;
  }
}

// ---- the dashes of a stretch ------------------------------------------------------

namespace {
// Keeps the results of one correlate_part call, since the next call overwrites the globals.
struct found_dash {
  float mid, coh[2];
};
}  // namespace

// Inserts the found dashes (newest first) into the list in time order, at
// the place their positions give.
static void insert_found(std::vector<found_dash>& found)
{
  std::reverse(found.begin(), found.end());
  for (const found_dash& d : found) {
    if (cw_halted()) return;
    // Positions are compared by their distance from region_start, because raw ring positions lose
    // their time order where the ring wraps.
    const float rel = ring_distance(float(region_start), d.mid);
    int i = 0;
    while (i < cw_parts_count && ring_distance(float(region_start), cw_parts[i].mid) < rel) i++;
    cw_ptr = i;
    // The globals still hold the last dash tried, so the values of this one are put back before
    // insert_part runs.
    match_position = d.mid;
    match_amplitude[0] = d.coh[0];
    match_amplitude[1] = d.coh[1];
    raw_amplitude[0] = raw_amplitude[1] = 0;
    insert_part(part_dash);
  }
}

// Walks the run table backward from `to`, tries each key-down run of plausible length against the
// match waveform, and adds the good ones to the parts list. A positive entry is key down and a
// negative one key up; its size at a run's last sample is the run's length, so subtracting it
// leads to the end of the run before.
void collect_dashes(int from, int to, int colour)
{
  if (cw_halted() || keying_runs == nullptr) return;
  const int mask = baseband_mask;
  from &= mask;
  to &= mask;
  // Under a steady carrier there is no key-up sample to start from, and
  // nothing to collect.
  if (keying_runs[to] >= 0) return;
  const int W = match_length;
  // With a match length of 40, runs of 16 to 60 points are tried. That leaves room for fading and
  // noise at the edges.
  const int lo = int(0.4f * float(W)), hi = int(1.5f * float(W));
  const int span = (to - from) & mask;
  std::vector<found_dash> found;
  int k = to;
  for (;;) {
    const int32_t v = keying_runs[k];
    const int len = v < 0 ? -v : v;
    // A length of 0 would keep the walk on the same sample for ever, and one beyond the ring
    // cannot be a run.
    if (len <= 0 || len > baseband_size) break;
    if (v > 0 && len >= lo && len <= hi) {
      // The middle of the run ending at k. For k = 129 and a length of 30 the run covers 100 to
      // 129 and the centre is 114.5.
      const float centre = float(k) - float(len - 1) * 0.5f;
      match_start = int(std::floor(centre)) - W / 2;
      correlate_part();
      if (match_quality > 0.82f) found.push_back({match_position, {match_amplitude[0], match_amplitude[1]}});
      if (kill_flag.load(std::memory_order_relaxed)) return;
    }
    const int next = (k - len) & mask;
    // A position before `from` wraps to a large number. From 100 to 200 in a ring of 1024, a next
    // position of 90 gives 1014, more than the span of 100.
    if (((next - from) & mask) > span) break;  // passed from
    // The same wrap test against region_floor: a distance above seven eighths of the ring means
    // that the walk has gone below it.
    if (((next - region_floor) & mask) > baseband_size - baseband_size / 8) break;
    k = next;
  }
  insert_found(found);
  char text[16];
  std::snprintf(text, sizeof text, "%4d    ", cw_parts_count);
  // The drawing settings are shared with the screen thread, which is held until the text colour is
  // back to 7.
  pause_screen_thread();
  set_text_color(colour);
  draw_text(514, 0, text);
  set_text_color(7);
  resume_thread(THREAD_SCRE);
}

// From position x: past the end of its key-down run and over the key-up
// run that follows. Returns -1 when the walk reaches the valid end.
static int skip_runs_forward(int x, int key_down_first);

int skip_key_runs_from(int x) { return skip_runs_forward(x, 1); }

static int skip_runs_forward(int x, int key_down_first)
{
  const int mask = baseband_mask, end = (cw_lookback_start - 1) & mask;
  int k = x & mask;
  for (int phase = key_down_first ? 0 : 1; phase < 2; phase++) {
    const bool down = phase == 0;
    while ((keying_runs[k] > 0) == down) {
      // The test sits inside the loop, before the step, so a steady carrier or a long silence
      // cannot send the walk round the ring.
      if (k == end) return -1;
      k = (k + 1) & mask;
    }
  }
  return k;
}

// Extends the list with what was received after its last part, starting at the key-down run that
// follows it. An empty list is no failure here, unlike in collect_dashes_before.
void collect_dashes_after()
{
  if (cw_halted() || cw_parts_count == 0) return;
  const int start = skip_runs_forward(int(cw_parts[cw_parts_count - 1].mid), 1);
  if (start < 0) return;
  // If start is already ahead of run_position, the difference wraps to nearly the whole ring and
  // nothing is collected. With 1024 points the limit is 896.
  if (((run_position - start) & baseband_mask) <= baseband_size - baseband_size / 8)
    collect_dashes(start, run_position, 14);
}

// Fills the list between region_start and its first part. The run at the region's start is
// skipped, since its beginning may have been cut off.
void collect_dashes_before()
{
  if (cw_halted()) return;
  if (cw_parts_count == 0) {
    cw_fail();
    return;
  }
  const int mask = baseband_mask;
  int k = region_start & mask;
  // A key-up stretch, then the first key-down run and its key-up run.
  while (keying_runs[k] < 0 && k != (int(cw_parts[0].mid) & mask)) k = (k + 1) & mask;
  const int start = skip_runs_forward(k, 1);
  if (start < 0) return;
  // The last key-up sample before the first part's key-down run.
  int end = int(cw_parts[0].mid) & mask;
  while (keying_runs[end] > 0 && end != start) end = (end - 1) & mask;
  const int a = (start - region_start) & mask, b = (end - start) & mask;
  // a is the way from region_start to the start and b the way on to the end. If the end lies
  // before the start, b wraps and the sum exceeds the limit.
  if (a + b <= baseband_size - baseband_size / 8) collect_dashes(start, end, 14);
}

// ---- the speed from the dashes ---------------------------------------------------------

// The even profile interpolated at fractional index u with four-point
// Lagrange weights; false when it needs a point outside the profile.
static bool cubic_at(const std::vector<float>& e, float u, float* v)
{
  const int i = int(std::floor(u));
  // The four weights need one point before u and two after it.
  if (i - 1 < 0 || i + 2 >= int(e.size())) return false;
  const float t = u - float(i);
  const float w0 = -t * (t - 1) * (t - 2) / 6, w1 = (t + 1) * (t - 1) * (t - 2) / 2;
  const float w2 = -(t + 1) * t * (t - 2) / 2, w3 = (t + 1) * t * (t - 1) / 6;
  *v = w0 * e[size_t(i - 1)] + w1 * e[size_t(i)] + w2 * e[size_t(i + 1)] + w3 * e[size_t(i + 2)];
  return true;
}

// Adds up the signal around the dashes first to count - 1, all turned to the same phase, and
// measures the dot length from where the neighbouring keying leaves gaps. The same sum becomes the
// new match waveform. It fails the decoder if no minimum is found or the sum does not look like a
// dash.
void fit_dash_speed(int first, int count)
{
  if (cw_halted()) return;
  const int W = keying_waveform_size;
  if (W < 4 || keying_waveform == nullptr) {
    cw_fail();
    return;
  }
  std::memset(keying_waveform, 0, size_t(W) * 8);
  for (int p = std::max(0, first); p < count && p < cw_parts_count; p++) {
    const cw_part& c = cw_parts[p];
    if (c.type != part_dash) continue;
    const float m = std::sqrt(norm2(c.coh));
    // A dash whose amplitude was never measured has no phase to turn by and is left out.
    if (!(m > 0)) continue;
    // The amplitude is not divided out of the signal, only the phase is turned, so strong dashes
    // count for more.
    const float ur = c.coh[0] / m, ui = c.coh[1] / m;
    const float s = c.mid - float(W / 2);
    for (int j = 0; j < W; j++) {
      float z[2];
      ring_sample(coherent_baseband, s + float(j), z);
      keying_waveform[2 * j] += z[0] * ur - z[1] * ui;
      keying_waveform[2 * j + 1] += z[0] * ui + z[1] * ur;
    }
  }
  std::vector<float> e(size_t(W / 2));
  // Adds the two points at equal distance before and after the dash centre; entry i lies i + 0.5
  // points from it.
  for (int i = 0; i < W / 2; i++) e[size_t(i)] = keying_waveform[2 * (W / 2 + i)] + keying_waveform[2 * (W / 2 - 1 - i)];
  const float P = cwbit_pts;
  auto v_at = [&](int i, float* v) {
    float ea, eb;
    // The entries at a third and two thirds of this distance. For i = 58 the distance is 58.5, the
    // parts are 19.5 and 39, and the indices 19 and 38.5.
    const float a = (float(i) + 0.5f) / 3 - 0.5f, b = 2 * (float(i) + 0.5f) / 3 - 0.5f;
    if (i < 0 || i >= W / 2 || !cubic_at(e, a, &ea) || !cubic_at(e, b, &eb)) return false;
    *v = e[size_t(i)] + 3 * (ea + eb);
    return true;
  };
  // For P = 10 and W = 150 the search runs from 29 to 74, limited by the half window and not by 12
  // dots.
  const int i0 = int(3 * P - 0.25f), i1 = std::min(int(12 * P), W / 2);
  float smallest = 0;
  int d = -1;
  for (int i = i0; i < i1; i++) {
    float v;
    if (!v_at(i, &v)) {
      cw_fail();
      return;
    }
    if (d < 0 || v < smallest) {
      smallest = v;
      d = i;
    } else if (v > 1.5f * smallest && float(i) >= 4.5f * P) {
      // Before a third of the distance leaves the dash itself, v is still
      // falling off the dash's own profile: a rise there is a neighbour's.
      break;
    }
  }
  float vm, v0, vp;
  // A minimum on the first searched point may still be falling outside the range, so it is
  // refused; the parabola also needs a value on both sides.
  if (d < 0 || d - 1 < i0 || !v_at(d - 1, &vm) || !v_at(d, &v0) || !v_at(d + 1, &vp)) {
    cw_fail();
    return;
  }
  float peak, o;
  // parabolic_peak looks for a maximum, so the values go in negated.
  parabolic_peak(&peak, &o, -vm, -v0, -vp);
  // The fit checks the width against the old cwbit_pts and then overwrites it with its own
  // estimate, so the value from the spacing has to be stored afterwards. A minimum at 6 dots
  // divided by 6 is one dot: 59 + 0.5 + 0.5 gives 10.
  if (fit_keying_waveform(0))
    cwbit_pts = (float(d) + o + 0.5f) / 6;
  else
    cw_fail();
}

// Compares the wideband signal around the dashes with the dash template scaled by each raw
// amplitude, and returns a figure that grows with the signal-to-residual ratio and the number of
// dashes. It needs the template and the amplitudes from average_dash_waveform. It ends by fitting
// the speed again, so the state must be checked after the call.
float collect_wb_ston()
{
  if (cw_halted()) return 0;
  double S = 0, R = 0;
  int dashes = 0;
  for (int p = 0; p < cw_parts_count; p++) {
    const cw_part& c = cw_parts[p];
    if (c.type != part_dash) continue;
    dashes++;
    // The template's points have the magnitude 1 / n, so the factor n restores the full height.
    const float n = float(dash_end - dash_first);
    for (int j = dash_first; j < dash_end; j++) {
      float z[2];
      ring_sample(baseband_wide, c.mid - float(dash_sizhalf) + float(j), z);
      const float* t = dash_template + 2 * j;
      // n x conj(raw) x template
      const float mr = n * (c.raw[0] * t[0] + c.raw[1] * t[1]);
      const float mi = n * (c.raw[0] * t[1] - c.raw[1] * t[0]);
      S += double(z[0]) * z[0] + double(z[1]) * z[1];
      R += double(z[0] - mr) * (z[0] - mr) + double(z[1] - mi) * (z[1] - mi);
    }
  }
  if (dashes == 0) return 0;
  if (!(S > 0) || !(R > 0)) {
    cw_fail();
    return 0;
  }
  wide_noise_ratio = float(R / S);
  // If a tenth of the power is left over from 16 dashes, this is 10 * 4 = 40.
  const float figure = float(S * std::sqrt(double(dashes)) / R);
  fit_dash_speed(0, cw_parts_count);
  return figure;
}

// ---- the averaged waveforms ------------------------------------------------------------

void set_dot_window()
{
  // Two dots and a margin, made even so that the half is exact: a dot of 10 points gives 24 and
  // 12.
  dot_size = int(2 * cwbit_pts + 4) & ~1;
  dot_sizhalf = dot_size / 2;
}

// Sums `size` points of the Wide ring around every part of the type,
// turned by its raw amplitude's phase; the number summed.
static int sum_wide_windows(uint8_t type, int size, int half, std::vector<float>& sum)
{
  sum.assign(size_t(2 * size), 0.0f);
  int n = 0;
  for (int p = 0; p < cw_parts_count; p++) {
    const cw_part& c = cw_parts[p];
    if (c.type != type) continue;
    const float m = std::sqrt(norm2(c.raw));
    // Without a raw amplitude there is no phase to turn by, so the part is left out and not
    // counted.
    if (!(m > 0)) continue;
    const float ur = c.raw[0] / m, ui = c.raw[1] / m;
    n++;
    for (int j = 0; j < size; j++) {
      float z[2];
      ring_sample(baseband_wide, c.mid - float(half) + float(j), z);
      sum[size_t(2 * j)] += z[0] * ur - z[1] * ui;
      sum[size_t(2 * j + 1)] += z[0] * ui + z[1] * ur;
    }
  }
  return n;
}

// The averaged waveform of the parts of one type: scaled, its range
// widened from the central one while the power stays above `floor_of(m)`,
// the phase fitted with `terms` terms; into `out` with its range.
// Returns false (the decoder fails) when it cannot be made.
static bool average_waveform(uint8_t type, int size, int half, int lo, int hi, int terms, bool sqrt_floor,
                             float* out, int room, int* first, int* end)
{
  if (size > room || size < 3 || out == nullptr) return false;
  std::vector<float> s;
  sum_wide_windows(type, size, half, s);
  // The mean real value of the three middle points becomes 1. A sum of 0, as when no part
  // contributed, or a NaN ends the attempt here.
  const float a = (s[size_t(2 * (half - 1))] + s[size_t(2 * half)] + s[size_t(2 * (half + 1))]) / 3;
  if (!(std::fabs(a) > 0) || !std::isfinite(a)) return false;
  for (float& v : s) v /= a;
  auto power = [&](int j) { return s[size_t(2 * j)] * s[size_t(2 * j)] + s[size_t(2 * j + 1)] * s[size_t(2 * j + 1)]; };
  lo = std::max(0, lo);
  hi = std::min(size, hi);
  if (hi <= lo) return false;
  double m = 0;
  for (int j = lo; j < hi; j++) m += power(j);
  m /= double(hi - lo);
  const float limit = sqrt_floor ? 0.5f * std::sqrt(float(m)) : 0.5f * float(m);
  while (lo > 0 && power(lo - 1) > limit) lo--;
  while (hi < size && power(hi) > limit) hi++;
  const int n = hi - lo;
  if (n < terms || n > fit_max_terms * 100) return false;
  std::vector<float> basis(size_t(terms) * size_t(n)), data(static_cast<size_t>(n));
  for (int j = 0; j < n; j++) {
    // Counting from the middle of the range keeps the powers small and balanced: five points run
    // from -2 to 2.
    const float u = float(j) - float(n - 1) / 2;
    for (int t = 0; t < terms; t++) basis[size_t(t * n + j)] = std::pow(u, float(t));
    data[size_t(j)] = s[size_t(2 * (lo + j) + 1)];
  }
  fit_points = n;
  fit_terms = terms;
  // The fit works through globals that point into local vectors here, so they are valid only until
  // this function returns.
  fit_basis = basis.data();
  fit_data = data.data();
  if (lsq_fit_real() != 0) return false;
  std::vector<float> y(static_cast<size_t>(n));
  double mean = 0;
  for (int j = 0; j < n; j++) {
    const float u = float(j) - float(n - 1) / 2;
    float v = 0;
    for (int t = 0; t < terms; t++) v += fit_coefficients[t] * std::pow(u, float(t));
    y[size_t(j)] = v;
    mean += v;
  }
  mean /= n;
  const float sm = std::sqrt(float(m));
  if (!(sm > 0)) return false;
  std::memset(out, 0, size_t(size) * 8);
  for (int j = 0; j < n; j++) {
    const float yy = y[size_t(j)] - float(mean);
    // The fitted curve supplies the imaginary part and the real part is what is missing to the
    // mean power. So the points get the same magnitude 1 / n, 0.04 for 25 points, and a
    // correlation with the signal gives its mean amplitude directly.
    out[2 * (lo + j)] = std::sqrt(std::max(0.0f, float(m) - yy * yy)) / (sm * float(n));
    out[2 * (lo + j) + 1] = yy / (sm * float(n));
  }
  *first = lo;
  *end = hi;
  return true;
}

// Every part of the type takes its correlation with the waveform as its
// raw amplitude.
static void correlate_raw(uint8_t type, const float* wave, int half, int first, int end)
{
  for (int p = 0; p < cw_parts_count; p++) {
    cw_part& c = cw_parts[p];
    if (c.type != type) continue;
    double re = 0, im = 0;
    for (int j = first; j < end; j++) {
      float z[2];
      ring_sample(baseband_wide, c.mid - float(half) + float(j), z);
      const float* t = wave + 2 * j;
      // The signal is conjugated as in correlate_part, so that sum_wide_windows can turn a part by
      // multiplying with this value.
      re += double(z[0]) * t[0] + double(z[1]) * t[1];
      im += double(z[0]) * t[1] - double(z[1]) * t[0];
    }
    c.raw[0] = float(re);
    c.raw[1] = float(im);
  }
}

void average_dash_waveform()
{
  if (cw_halted()) return;
  const float P = cwbit_pts;
  // A window of four dots and a margin. P = 10 gives 44 points with the centre at 22, and the call
  // below starts from the range 9 to 35, inside the 30 points of the dash. The phase is fitted
  // with three terms, a parabola.
  dash_size = int(4 * (P + 1)) & ~1;
  dash_sizhalf = dash_size / 2;
  const int h = dash_sizhalf;
  if (!average_waveform(part_dash, dash_size, h, int(float(h) - 1.275f * P), int(float(h) + 1.275f * P + 1), 3,
                        false, dash_template, waveform_room(), &dash_first, &dash_end)) {
    cw_fail();
    return;
  }
  correlate_raw(part_dash, dash_template, h, dash_first, dash_end);
}

void average_dot_waveform()
{
  if (cw_halted()) return;
  int dots = 0;
  for (int p = 0; p < cw_parts_count; p++) dots += cw_parts[p].type == part_dot;
  // Too few dots for an average is no failure: the waveform from make_dot_waveform stays in use.
  if (dots < 4) return;
  set_dot_window();
  const float P = cwbit_pts;
  const int h = dot_sizhalf;
  if (!average_waveform(part_dot, dot_size, h, int(float(h) - 0.425f * P), int(float(h) + 1 + 0.425f * P), 2, true,
                        dot_waveform, waveform_room() / 2, &dot_first, &dot_end)) {
    cw_fail();
    return;
  }
  correlate_raw(part_dot, dot_waveform, h, dot_first, dot_end);
}

// Derives a dot from the dash when no dots have been averaged yet: the first third of the dash
// range, taken from the keying waveform. average_dash_waveform must run first, because its range
// is used here.
void make_dot_waveform()
{
  if (cw_halted()) return;
  set_dot_window();
  // A third of the dash range, rounded up. 26 points give 9, placed at 7 to 16 in a window of 24.
  const int a = (dash_end - dash_first + 2) / 3;
  const int first = dot_sizhalf - (a + 1) / 2, end = first + a;
  const int W = keying_waveform_size;
  if (a <= 0 || first < 0 || end > dot_size || dot_size > waveform_room() / 2 || dot_waveform == nullptr) {
    cw_fail();
    return;
  }
  std::memset(dot_waveform, 0, size_t(dot_size) * 8);
  double sr = 0, si = 0, E = 0;
  for (int i = 0; i < a; i++) {
    // The dash range of the dash window, on the keying waveform's centre.
    const int k = dash_first + i - dash_sizhalf + W / 2;
    if (k < 0 || k >= W) {
      cw_fail();
      return;
    }
    const float* w = keying_waveform + 2 * k;
    dot_waveform[2 * (first + i)] = w[0];
    dot_waveform[2 * (first + i) + 1] = w[1];
    sr += w[0];
    si += w[1];
    E += double(w[0]) * w[0] + double(w[1]) * w[1];
  }
  const double S = std::sqrt(sr * sr + si * si);
  if (!(S > 0) || !(E > 0)) {
    cw_fail();
    return;
  }
  // Turns the phase of the sum to zero and makes the total energy 1 / a, the same as a points of
  // magnitude 1 / a. Raw amplitudes from this waveform are then comparable with those from
  // average_waveform.
  const double k = 1 / (S * std::sqrt(double(a) * E));
  for (int i = first; i < end; i++) {
    float* w = dot_waveform + 2 * i;
    // conj(w) x S / (|S| sqrt(a E))
    const double re = (w[0] * sr + w[1] * si) * k, im = (w[0] * si - w[1] * sr) * k;
    w[0] = float(re);
    w[1] = float(im);
  }
  dot_first = first;
  dot_end = end;
}

// ---- one acquisition attempt -----------------------------------------------------------

// The part (from the second on) with the largest sep, the last of equals;
// when enough dashes follow it and they come faster than the average,
// they are the ones to fit, else the fit starts at 1.
static int speed_fit_start()
{
  const int count = cw_parts_count;
  int d = 1;
  for (int i = 1; i < count; i++)
    if (cw_parts[i].sep >= cw_parts[d].sep) d = i;
  if (count - d >= 9) {
    const float all = ring_distance(cw_parts[0].mid, cw_parts[count - 1].mid) / float(count);
    const float tail = ring_distance(cw_parts[d].mid, cw_parts[count - 1].mid) / float(count - d);
    // An average spacing of 100 points against 60 after the largest gap exceeds the limit of 90,
    // so the fit uses the later, faster part.
    if (all > 1.5f * tail) return d;
  }
  return 1;
}

// Builds the parts list afresh from the whole region. Fewer than 5 dashes fail the attempt and
// leave the list empty.
static bool collect_region()
{
  cw_parts_count = 0;
  collect_dashes(region_floor, run_position, 12);
  if (cw_halted()) return false;
  if (cw_parts_count < 5) {
    cw_fail();
    cw_parts_count = 0;
    return false;
  }
  return true;
}

// Collects dashes, fits the speed and waveform to them, and repeats with the better waveform, at
// most two passes. Success sets cw_state to 5. The state has to be looked at between the steps,
// because they report failure through it and not by a return value.
void acquire_cw_region()
{
  if (cw_halted()) return;
  if (!collect_region()) return;
  // The first part has no predecessor, so its gap is counted from the start of the region.
  cw_parts[0].sep = ring_distance(float(region_start), cw_parts[0].mid);
  fit_dash_speed(speed_fit_start(), cw_parts_count);
  if (cw_halted()) return;
  for (int pass = 0; pass < 2; pass++) {
    // The list is rebuilt because the match waveform has changed since it was made.
    if (!collect_region()) return;
    if (check_parts_list(1) != 0) return;
    // Two dashes closer than three dots are not both dashes.
    for (int i = 1; i < cw_parts_count;) {
      // Neighbouring dashes are at least four dots apart from centre to centre, so with 10 points
      // per dot a gap under 30 is impossible.
      if (cw_parts[i].sep < 3 * cwbit_pts) {
        // The later one goes first, so that the index of the earlier one still holds.
        cw_ptr = i;
        remove_part();
        cw_ptr = i - 1;
        remove_part();
        // The part after the pair has moved down to i - 1 and has a new predecessor, so its gap is
        // measured again.
        if (i - 1 < cw_parts_count && i - 1 > 0)
          cw_parts[i - 1].sep = ring_distance(cw_parts[i - 2].mid, cw_parts[i - 1].mid);
        i = std::max(1, i);
        // The part that followed the pair is not examined.
        i++;
      } else {
        i++;
      }
    }
    if (check_parts_list(1) != 0) return;
    average_dash_waveform();
    make_dot_waveform();
    if (cw_halted()) return;
    show_debug_count("WIDE OK");
    const int added = short_region_guesses(0);
    if (cw_halted()) return;
    // The second pass brought no new parts, so another fit would have nothing to add.
    if (pass == 1 && added == 0) break;
    int d = speed_fit_start();
    for (int i = d; i < cw_parts_count; i++) {
      cw_part& c = cw_parts[i];
      // Zero amplitudes mark dashes that have not been through the matched correlation.
      if (c.type != part_dash || c.coh[0] != 0 || c.coh[1] != 0) continue;
      // Adding the ring size keeps the value positive before the mask. With 1024 points, a dash at
      // 5 and a match length of 36, the window starts at 1011.
      match_start = int(float(baseband_size) + c.mid - float(match_length / 2)) & baseband_mask;
      correlate_part();
      c.coh[0] = match_amplitude[0];
      c.coh[1] = match_amplitude[1];
      c.mid = match_position;
      if (i > 0) c.sep = ring_distance(cw_parts[i - 1].mid, c.mid);
      c.unk = uint8_t(part_gap(c.sep, i > 0 ? cw_parts[i - 1].len : 0, c.len, false));
      // Moving this dash also changes the gap to the next part. A following dash without an
      // amplitude is left alone here, since it gets its gap in its own turn.
      if (i + 1 < cw_parts_count && (cw_parts[i + 1].coh[0] != 0 || cw_parts[i + 1].coh[1] != 0)) {
        cw_part& n = cw_parts[i + 1];
        n.sep = ring_distance(c.mid, n.mid);
        n.unk = uint8_t(part_gap(n.sep, c.len, n.len, false));
      }
    }
    if (check_parts_list(1) != 0) return;
    fit_dash_speed(d, cw_parts_count);
    if (cw_halted()) return;
    for (int i = 0; i < d - 1 && i < cw_parts_count; i++) {
      cw_part& c = cw_parts[i];
      if (c.type != part_dash) continue;
      match_start = int(float(baseband_size) + c.mid - float(match_length / 2)) & baseband_mask;
      correlate_part();
      // These earlier dashes had no share in the fit, so they are tested against the new waveform.
      // After a removal both i and d step back, as the rest of the list has moved down.
      if (match_quality < 0.7f) {
        cw_ptr = i;
        remove_part();
        i--;
        d--;
      } else {
        c.coh[0] = match_amplitude[0];
        c.coh[1] = match_amplitude[1];
      }
    }
  }
  if (cw_parts_count > 4) {
    average_dash_waveform();
    make_dot_waveform();
  } else {
    cw_fail();
    cw_parts_count = 0;
    return;
  }
  if (cw_halted()) return;
  // The figure is computed first, since the speed fit inside collect_wb_ston can itself set the
  // failed state.
  if (collect_wb_ston() >= 8 && !cw_halted()) {
    cw_state = 5;
  } else {
    cw_fail();
    cw_parts_count = 0;
  }
}

// ---- states 1 and 4 ----------------------------------------------------------------

void cw_state_acquire()
{
  if (keying_spectrum_count < keying_spectrum_period) return;
  keying_spectrum_count = 0;
  int n = std::clamp(speed_estimate_count, 0, 3);
  speed_estimate_bin[n] = find_keying_speed();
  speed_estimate_weight[n] = keying_spectrum[0];
  // One dot and one space make a keying period, so a dot is half of it: a transform of 1024 points
  // and bin 50 give 10.24 points.
  if (speed_estimate_bin[n] > 0) cwbit_pts = float(mix2.size) * 0.5f / speed_estimate_bin[n];
  // The run table must be up to date before the region is collected, because collect_dashes walks
  // through it.
  track_keying_runs();
  make_dash_waveform();
  if (cw_state != 4) acquire_cw_region();
  if (cw_state != 4) return;
  n++;
  speed_estimate_count = n;
  cw_state = 1;
  if (n <= 3) return;
  float sum = 0;
  for (int i = 0; i < 4; i++) sum += speed_estimate_weight[i];
  // A third of the mean weight. Weights of 9, 12, 15 and 12 give 4.
  const float m = sum / 12;
  if (speed_estimate_weight[0] >= m) {
    double wsum = 0, bsum = 0;
    for (int i = 0; i < 4; i++) {
      wsum += speed_estimate_weight[i];
      bsum += double(speed_estimate_weight[i]) * speed_estimate_bin[i];
    }
    const double h = wsum > 0 ? bsum / wsum : 0;
    const double t = 0.1 * keying_spectrum_size;
    double w2 = 0, b2 = 0;
    for (int i = 0; i < 4; i++)
      if (std::fabs(h - speed_estimate_bin[i]) < t) {
        // The second mean leaves out estimates far from the first. If it then moves by more than
        // t, the estimates do not agree and the region is given up.
        w2 += speed_estimate_weight[i];
        b2 += double(speed_estimate_weight[i]) * speed_estimate_bin[i];
      }
    if (!(w2 > 0) || std::fabs(b2 / w2 - h) > t || !(b2 > 0)) {
      cw_state_failed();
      return;
    }
    cwbit_pts = float(mix2.size * 0.5 / (b2 / w2));
    cw_state = 1;
    make_dash_waveform();
    if (cw_state != 4) acquire_cw_region();
    if (cw_state == 4) cw_state_failed();
    return;
  }
  // Leading weak estimates are dropped; collection goes on.
  int k = 1;
  while (k < 4 && speed_estimate_weight[k] < m) k++;
  int j = 0;
  for (int i = k; i < 4; i++, j++) {
    speed_estimate_bin[j] = speed_estimate_bin[i];
    speed_estimate_weight[j] = speed_estimate_weight[i];
  }
  speed_estimate_count = j;
}

// Gives the region up and returns to state 0 with an empty parts list. The region keeps its start
// unless that has fallen too far behind the writer.
void cw_state_failed()
{
  cw_state = 0;
  const int w = baseband_write_pos.load(std::memory_order_relaxed);
  int d = (w - region_start) & baseband_mask;
  // An eighth of the ring stays free, so that the region is not overwritten while in use. With
  // 1024 points, a writer at 500 and a start at 510, the distance 1014 is cut to 896 and the start
  // moves to 628.
  const int limit = std::min(baseband_size - baseband_size / 8, int(120 * baseband_sampling_speed));
  if (d > limit) {
    d = limit;
    region_start = (w - d) & baseband_mask;
  }
  cw_parts_count = 0;
  // All the walk marks return to the region's start together, since the wrap tests compare them
  // with one another.
  region_origin = region_floor = region_mark = run_position = region_start;
}

// The pulse blanker on timf2: works on the weak part of the newest span
// (the limiter moved the strong signals to the strong part), keeps the
// noise level and the statistics, and publishes how far timf2 is ready.
#include "interference/limiter_blanker.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "interference/blanker_setup.h"
#include "interference/blanker_state.h"
#include "interference/sellim_weights.h"
#include "platform/cpu_features.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

using cplx = std::complex<float>;

// Cells shared with the screen thread are read whole this way, but relaxed order promises nothing
// about the order in which two different cells are seen to change.
template <typename T>
T relaxed(T& cell)
{
  return std::atomic_ref<T>(cell).load(std::memory_order_relaxed);
}
template <typename T>
void set_relaxed(T& cell, T v)
{
  std::atomic_ref<T>(cell).store(v, std::memory_order_relaxed);
}

int rf() { return ui.rx_rf_channels == 2 ? 2 : 1; }
int points() { return timf2_point_mask + 1; }
// The non-negative residue modulo the ring.
int wrap(int p) { return p & timf2_point_mask; }

// A float clamped into the int range, then truncated.
int trunc_int(double v)
{
  // The test is negated so that NaN lands here too and gives 0. The bound 2147483520 is the
  // largest float below 2^31; a plain conversion of a value outside the int range would be
  // undefined.
  if (!(v > -2147483520.0)) return v != v ? 0 : -2147483647;
  if (v > 2147483520.0) return 2147483647;
  return int(v);
}

// ---- timf2 point access in both sample forms ----
bool int16_form() { return fft1back_float == 0; }
// A point holds the weak complex value of each channel, then the strong ones: with two channels,
// values 0 to 3 are weak and 4 to 7 strong.
int point_values() { return 4 * rf(); }

cplx weak(int p, int c)
{
  int e = wrap(p) * point_values() + 2 * c;
  if (int16_form()) return {float(timf2_int16[e]), float(timf2_int16[e + 1])};
  return {timf2[e], timf2[e + 1]};
}
cplx strong(int p, int c)
{
  int e = wrap(p) * point_values() + 2 * rf() + 2 * c;
  if (int16_form()) return {float(timf2_int16[e]), float(timf2_int16[e + 1])};
  return {timf2[e], timf2[e + 1]};
}

int16_t saturate_to_int16(float v)
{
  // NaN fails its own comparison and becomes 0. The limits must come before the cast, which is
  // undefined outside the int16 range.
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return int16_t(v);
}

// Leaves the stored weak power as it was; a caller that changes a point must follow with
// set_power(), or later scans compare a stale power.
void set_weak(int p, int c, cplx v)
{
  int e = wrap(p) * point_values() + 2 * c;
  if (int16_form()) {
    timf2_int16[e] = saturate_to_int16(v.real());
    timf2_int16[e + 1] = saturate_to_int16(v.imag());
  } else {
    timf2[e] = v.real();
    timf2[e + 1] = v.imag();
  }
}

double power(int p)
{
  return int16_form() ? double(timf2_weak_power16[wrap(p)]) : double(timf2_weak_power[wrap(p)]);
}
void set_power(int p, double v)
{
  if (int16_form()) {
    // Negative values and NaN become 0 and large ones stop at the uint32 maximum; fractions are
    // dropped, so a power read back may be slightly lower than the one given.
    timf2_weak_power16[wrap(p)] = !(v > 0) ? 0u : v >= 4294967295.0 ? 4294967295u : uint32_t(v);
  } else {
    timf2_weak_power[wrap(p)] = float(v);
  }
}

// The weak power of values v[c] as the backward transform stores it:
// halved in the integer form with two channels.
float power_of(const cplx* v)
{
  float s = 0;
  for (int c = 0; c < rf(); c++) s += std::norm(v[c]);
  return int16_form() && rf() == 2 ? 0.5f * s : s;
}

// Clears the weak part and its power together; the strong part of the point stays.
void zero_weak(int p)
{
  for (int c = 0; c < rf(); c++) set_weak(p, c, 0);
  set_power(p, 0);
}

// The largest real or imaginary magnitude over the channels, not the modulus: 3 + 4i gives 4, not
// 5.
float amplitude(int p)
{
  float a = 0;
  for (int c = 0; c < rf(); c++) {
    cplx v = weak(p, c);
    a = std::max(a, std::max(std::fabs(v.real()), std::fabs(v.imag())));
  }
  return a;
}

// During a scan 0 means untouched, 1 a point that was the highest so far in a look-ahead, 65 a
// pulse left in place and 66 a pulse removed. The tests against 63 and 64 tell the handled pulses
// from the rest.
uint8_t& flag(int p) { return blanker_flags[wrap(p)]; }

// ---- display trackers ----
void track_peak(int p, float pw)
{
  // Power and point are two separate relaxed stores, so another thread may briefly see the new
  // power with the old point.
  if (pw > timf2_peak_power.load(std::memory_order_relaxed)) {
    timf2_peak_power.store(pw, std::memory_order_relaxed);
    set_relaxed(timf2_peak_point, p);
  }
}
void track_amplitude(int p)
{
  float a = amplitude(p);
  if (a > relaxed(timf2_peak_amplitude)) set_relaxed(timf2_peak_amplitude, a);
}

// The polarization of the pulse being fitted.
float pol_c1 = 1, pol_c2 = 0, pol_c3 = 0;

// The points of the last subtraction as they were, for the undo.
cplx saved_weak[256][2];
// 256 entries match the widest pulse class; remove_pulse() limits its width to W before it fills
// them.
double saved_power[256];

// The fit of one pulse (both forms): w holds 2 pw + 1 values, w[pw] for
// the pulse's largest point. Centred there, a pulse anywhere within half a
// point of it is fitted; centred one point later, a pulse on a sample
// lost all but 12 dB of its power.
float remove_pulse(int point, int width, cplx* w, bool dual)
{
  // Returns the weak power left divided by the power before, or a negative value when nothing was
  // removed: -1 no acceptable fit, -2 no curvature at the top, -5 subtracted and put back.
  // clever_scan() looks at the sign alone.
  int pw = blanker_pulsewidth, W = blanker_pulse_size;
  // The bound on pw keeps the table indices W/2 - pw to W/2 + pw within 1 .. W - 1.
  if (W <= 0 || pw < 1 || pw > W / 2 - 1 || blanker_reference_pulses == nullptr) return -1;
  const float* T = blanker_phase_table;
  // Takes out the phase advance of the filter's centre frequency, so that the points of one pulse
  // share a single phase.
  for (int i = 0; i <= 2 * pw; i++) w[i] *= std::conj(cplx(T[2 * (W / 2 - pw + i)], T[2 * (W / 2 - pw + i) + 1]));
  cplx g = 0;
  // Weighting each of the three middle values by its own magnitude lets the strongest set the
  // common phase; g therefore grows with the square of the amplitude.
  for (int i = pw - 1; i <= pw + 1; i++) g += w[i] * std::abs(w[i]);
  float ga = std::abs(g);
  if (dual ? !(ga >= 4) : !(ga * ga >= 32)) return -1;
  cplx rot = std::conj(g) / ga;
  double re2 = 0, im2 = 0;
  for (int i = 0; i <= 2 * pw; i++) {
    w[i] *= rot;
    re2 += double(w[i].real()) * w[i].real();
    im2 += double(w[i].imag()) * w[i].imag();
  }
  // After the rotation a true pulse lies almost wholly in the real parts; more than a quarter as
  // much energy in the imaginary parts means the points do not fit one pulse.
  if (im2 > 0.25 * re2) return -1;
  double u0 = w[pw - 1].real(), u1 = w[pw].real(), u2 = w[pw + 1].real();
  // Without curvature the three points have no parabola top, hence no sub-sample position.
  if (u0 + u2 - 2 * u1 == 0) return -2;
  int e = blanker_position_entry(u0, u1, u2, dual ? 2 : 1);
  const float* ref = blanker_reference_pulses + 2 * W * blanker_position_index[e];
  // The reference is 1 + 0i at its centre, so A is the pulse's value there: u1 gives the size and
  // g / ga turns it back to the phase taken out by rot.
  cplx A = float(u1) * sellim_weak_gain.load(std::memory_order_relaxed) * (g / ga);
  if (width > W) width = W;
  // The pulse's largest point must meet the reference's centre W/2: with W = 64 and width = 16, i
  // = 8 gives p = point and r = 32.
  int first = point - width / 2;
  double old_sum = 0, new_sum = 0;
  // sellim_project() multiplies channel 1 by c2 + j c3, so spreading the fitted pulse back over
  // the channels takes the conjugate.
  cplx pol2 = std::conj(cplx(pol_c2, pol_c3));
  for (int i = 0; i < width; i++) {
    int p = first + i;
    int r = W / 2 - width / 2 + i;
    cplx model = A * cplx(ref[2 * r], ref[2 * r + 1]);
    cplx v[2];
    for (int c = 0; c < rf(); c++) v[c] = saved_weak[i][c] = weak(p, c);
    saved_power[i] = power(p);
    old_sum += saved_power[i];
    if (dual) {
      v[0] -= pol_c1 * model;
      v[1] -= pol2 * model;
    } else {
      v[0] -= model;
    }
    float np = power_of(v);
    for (int c = 0; c < rf(); c++) set_weak(p, c, v[c]);
    set_power(p, np);
    // The integer form sums the power as stored, after truncation, so that it compares with
    // old_sum on equal terms.
    new_sum += int16_form() ? power(p) : double(np);
  }
  double ratio = new_sum / old_sum;
  // A subtraction that leaves more than half the power is undone: from 1000, a rest of 400 is kept
  // and 600 put back. The second test catches NaN, as from 0 / 0.
  if (ratio > 0.5 || !(ratio == ratio)) {
    for (int i = 0; i < width; i++) {
      for (int c = 0; c < rf(); c++) set_weak(first + i, c, saved_weak[i][c]);
      set_power(first + i, saved_power[i]);
    }
    return ratio == ratio ? -5 : -1;
  }
  return float(ratio);
}

// ---- the clever blanker over start .. end; returns where it stopped ----
int clever_scan(int start, int end, float limit, int* removed)
{
  int margin = blanker_margin;
  // Clears the flags of this span; those before start still hold the previous call's marks, which
  // the neighbour test at pk - 1 may read.
  for (int p = start; p != end; p = wrap(p + 1)) flag(p) = 0;
  int pos = start;
  while (pos != end) {
    if (!(power(pos) > limit) || flag(pos) > 64) {
      pos = wrap(pos + 1);
      continue;
    }
    // Looks for the strongest unhandled point in the next margin points, not just the first above
    // the limit; powers of 10 or less are passed over.
    int looked = 0, q = pos, pk = -1;
    float best = 10;
    while (looked < margin && q != end) {
      if (flag(q) < 64 && power(q) > best) {
        best = power(q);
        pk = q;
        flag(q) = 1;
      }
      q = wrap(q + 1);
      looked++;
    }
    // The pulse may go on beyond the span: the next call takes it up.
    if (looked < margin) break;
    if (pk < 0) {
      pos = wrap(pos + 1);
      continue;
    }
    // The fit needs the point after the peak, which is not in this span.
    if (wrap(pk + 1) == end) break;
    if (flag(pk - 1) > 63 || flag(pk + 1) > 63) {
      // Touches a pulse already handled: on to where the power rises again.
      int s = pk;
      bool at_end = false;
      while (true) {
        int s1 = wrap(s + 1);
        if (s1 == end) {
          at_end = true;
          break;
        }
        if (power(s1) > power(s) && flag(s1) <= 64) break;
        s = s1;
      }
      // pos has not moved, and the next span starts at or before it, so this peak is met again
      // with more points behind it.
      if (at_end) break;
      pos = wrap(s + 1);
      continue;
    }
    track_peak(pk, power(pk));
    track_amplitude(pk);
    float P = power(pk);
    float nl = float(relaxed(blanker_noise_level)) / 300.0f;
    int chosen = -1;
    for (int j = 0; j <= blanker_last_class; j++) {
      const blanker_pulse_class_record& k = blanker_pulse_class[j];
      // The classes run from narrow to wide. Once the power a pulse this strong leaks past the
      // class width is below nl, neither this class nor a wider one is needed.
      if (P * k.leakage < nl) break;
      // Each class sums its own ring on both sides of the peak: distance 1 for width 4, 2 to 3 for
      // width 8, 4 to 7 for width 16.
      int lo = j == 0 ? 1 : blanker_pulse_class[j - 1].width / 2, hi = k.width / 2 - 1;
      double s = 0;
      for (int d = lo; d <= hi; d++) s += double(power(pk - d)) + power(pk + d);
      // A class over its limit does not end the search, so a wider one may still be chosen.
      if (s / P <= k.limit) chosen = j;
    }
    float result = -1;
    if (chosen >= 0) {
      int width = blanker_pulse_class[chosen].width;
      if (rf() == 2) {
        // The order matters: the first call sets the polarization, the second uses it to fill
        // blanker_work, and the third reads both.
        if (sellim_polarization(pk) > 0) {
          sellim_project(pk);
          result = sellim_remove_dual(pk, width);
        }
      } else {
        result = sellim_remove_single(pk, width);
      }
    }
    // pos stays put after either mark. The mark takes pk out of later look-aheads, so every round
    // retires a peak and the loop moves on to the next strongest.
    if (result < 0) {
      sellim_mark_pulse(65, pk);
    } else {
      (*removed)++;
      sellim_mark_pulse(66, pk);
    }
  }
  return pos;
}

// The first point from p on, before end, whose weak power is above limit
// as the dumb blanker compares it, or end.
int next_above_plain(int p, int end, float limit)
{
  while (p != end && !(float(power(p)) > limit)) p = wrap(p + 1);
  return p;
}

// The same, with SSE2 passing over four points at a time where none is
// above: the float powers compared as they are, the 16-bit ones as int32
// (exact below 2^31; a larger one is left to the plain test).
int next_above_sse2(int p, int end, float limit)
{
  const __m128 lim = _mm_set1_ps(limit);
  const bool sixteen = int16_form();
  while (p != end) {
    int stop = end > p ? end : points();  // the ring's elements are consecutive up to here
    for (; p + 4 <= stop; p += 4) {
      __m128 maybe;
      if (sixteen) {
        __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(timf2_weak_power16 + p));
        // Powers from 2^31 up look negative as int32; the shift turns their sign bit into a full
        // mask, so they count as possible hits.
        maybe = _mm_or_ps(_mm_cmpgt_ps(_mm_cvtepi32_ps(u), lim), _mm_castsi128_ps(_mm_srai_epi32(u, 31)));
      } else {
        maybe = _mm_cmpgt_ps(_mm_loadu_ps(timf2_weak_power + p), lim);
      }
      if (_mm_movemask_ps(maybe) != 0) break;
    }
    int q = p, last = std::min(p + 4, stop);
    // Decides with the plain test, both for a group with a possible hit and for the last one to
    // three points before stop; wrap() then carries p past the ring's end.
    for (; q < last; q++)
      if (float(power(q)) > limit) return q;
    p = wrap(q);
  }
  return end;
}

// ---- the dumb blanker over start .. end; returns the points blanked ----
int dumb_blank(int start, int end, float limit, bool feed_trackers)
{
  auto next_above = sse2_present ? next_above_sse2 : next_above_plain;
  int pw = blanker_pulsewidth, R = rf();
  float noise = float(relaxed(blanker_noise_level));
  int blanked = 0, run_first = -1;
  float run_peak = 0;
  auto blank = [&](int p) {
    // The trackers have to see the point before it is zeroed. They are fed here only when the
    // clever blanker removed nothing.
    if (feed_trackers) {
      track_peak(p, power(p));
      track_amplitude(p);
    }
    zero_weak(p);
    blanked++;
  };
  for (int p = start; p != end; p = wrap(p + 1)) {
    if (run_first < 0) {
      // Between runs only the next point above the limit matters.
      p = next_above(p, end, limit);
      if (p == end) break;
    }
    float pp = power(p);
    if (pp > limit) {
      if (run_first < 0) {
        run_first = p;
        run_peak = pp;
      }
      run_peak = std::max(run_peak, pp);
      blank(p);
      continue;
    }
    if (run_first < 0) continue;
    double r = run_peak / (R * double(noise));
    if (r > 4) {
      // The widening grows with the square root of the peak over the noise and reaches the full
      // pulse width at r = 10000. With pw = 9 and r = 3600, s is 0.6, giving 3 points before the
      // run and 6 after.
      double s = 0.01 * std::sqrt(std::min(r, 10000.0));
      int before = int(((pw + 1) / 2) * s + 0.5), after = int((pw + 1) * s + 0.5);
      for (int i = 1; i <= before; i++) blank(run_first - i);
      // Starts at p, the point that ended the run, and leaves p on the last point blanked, so that
      // the outer loop steps to a fresh one and cannot run past end.
      for (int i = 0; i < after; i++) {
        blank(p);
        if (i + 1 < after) {
          if (wrap(p + 1) == end) break;
          p = wrap(p + 1);
        }
      }
    }
    run_first = -1;
  }
  return blanked;
}

void margin_peaks(int start, int end)
{
  int R = rf();
  float peak[2][2] = {{0, 0}, {0, 0}};  // [weak, strong][channel]
  for (int p = start; p != end; p = wrap(p + 1))
    for (int c = 0; c < R; c++) {
      cplx w = weak(p, c), s = strong(p, c);
      peak[0][c] = std::max({peak[0][c], std::fabs(w.real()), std::fabs(w.imag())});
      peak[1][c] = std::max({peak[1][c], std::fabs(s.real()), std::fabs(s.imag())});
    }
  for (int c = 0; c < R; c++) {
    // Caps at the int16 full scale, so the float form reports in the same range; the stored peaks
    // are only ever raised here.
    float w = std::min(peak[0][c], 32767.0f), s = std::min(peak[1][c], 32767.0f);
    if (w > timf2_weak_peak[c].load(std::memory_order_relaxed)) timf2_weak_peak[c].store(w, std::memory_order_relaxed);
    if (s > timf2_strong_peak[c].load(std::memory_order_relaxed))
      timf2_strong_peak[c].store(s, std::memory_order_relaxed);
  }
}

void publish_display()
{
  int count = timf2_display_count.load(std::memory_order_relaxed) + 1;
  timf2_display_count.store(count, std::memory_order_relaxed);
  int shown = timf2_pulse_position.load(std::memory_order_relaxed);
  // The period is at least 2, so every interval reaches this count and a fresh position is drawn
  // early in the interval after it was published.
  if (count == 2 && shown >= 0) screen_request[redraw_timf2_display].fetch_add(1, std::memory_order_relaxed);
  if (count < timf2_display_period) return;
  int q = timf2_peak_power.load(std::memory_order_relaxed) > 0 ? relaxed(timf2_peak_point) : 0;
  // The sign tells whether the point changed: with 120 shown, another 120 stores -120, a third
  // leaves that alone, and 300 then stores 300.
  if (q == shown)
    timf2_pulse_position.store(-q, std::memory_order_relaxed);
  else if (q != -shown)
    timf2_pulse_position.store(q, std::memory_order_relaxed);
  timf2_display_count.store(0, std::memory_order_relaxed);
  timf2_peak_power.store(0, std::memory_order_relaxed);
  set_relaxed(timf2_peak_amplitude, 0.0f);
}

void sellim_error()
{
  int lh = text_grid.line_height, cw = text_grid.advance;
  int y = relaxed(hg.ybottom) - lh - 1;
  // Draws nothing while there is no font height or the row would fall off the top of the screen.
  if (lh <= 0 || y <= 0) return;
  draw_text(relaxed(hg.xleft) + 5 * cw, y, "SELLIM ERROR");
}

// The noise means of this call and, at a period end,
// the levels, the percentages and the automatic limits.
void statistics(int start, int np, int blanked, int removed)
{
  int R = rf();
  blanker_pulse_count += removed;
  blanker_blanked_count += blanked;
  blanker_block_count += np;
  if (blanker_block_count == 0) return;
  // Blanked points add nothing to the sums, so the mean is taken over the rest, but over no fewer
  // than a twenty-fifth of the span. Every fourth point is summed: np = 1000 with 200 blanked
  // gives u = 800 and d = 200.
  int u = std::max(np - blanked - removed, np / 25);
  int d = std::max(1, (u + 2) / 4);
  // Both channels' sums in one pass over the points: two independent
  // chains of adds, each in the order of the points.
  double s[2] = {0, 0};
  if (R == 1) {
    for (int i = 4; i <= np; i += 4) s[0] += double(power(start + i));
  } else {
    // The stored power combines the channels, so separate levels have to come from the samples.
    for (int i = 4; i <= np; i += 4) {
      s[0] += double(std::norm(weak(start + i, 0)));
      s[1] += double(std::norm(weak(start + i, 1)));
    }
  }
  double m_call = 0;
  for (int c = 0; c < R; c++) {
    double m = std::max(s[c] / d, 10.0);
    blanker_noise_sum[c] += float(m);
    m_call += m;
  }
  // Up to a period's end only the sums and counters grow; what follows publishes them and starts
  // them afresh.
  if (++blanker_stat_count < blanker_stat_period) return;
  float share = weak_bin_share.load(std::memory_order_relaxed);
  if (share < 0.1f) {
    sellim_error();
    blanker_stat_count--;
    return;
  }
  // Turns the sum of the call means into one mean scaled up by the weak share: period 11 and share
  // 0.75 give S = 8.25, so a sum of 2201 becomes about 267.
  double S = double(blanker_stat_period) * share;
  for (int c = 0; c < 2; c++) set_relaxed(blanker_channel_level[c], float(blanker_noise_sum[c] / S));
  int points_done = blanker_block_count;
  // The product is formed in 64 bits, since a hundred times the count could pass the int range.
  blanker_percent[1].store(std::min(99, int(int64_t(blanker_pulse_count) * 100 / points_done)), std::memory_order_relaxed);
  int percent = std::min(99, int(int64_t(blanker_blanked_count) * 100 / points_done));
  blanker_percent[0].store(percent, std::memory_order_relaxed);
  // With one channel, level 1 comes from its restart value alone and adds just 1 / S.
  int L = trunc_int((double(relaxed(blanker_channel_level[0])) + relaxed(blanker_channel_level[1])) / R);
  int level = L;
  if (relaxed(hg.mode_dumb) == 1) {
    if (percent > 20) {
      if (L < 30) L = 30;
      // Past 20 percent blanked, the level and with it the limit rise steeply so that blanking
      // backs off: 30 percent doubles L, 50 percent makes it tenfold, and the factor stops at 31.
      double x = (percent - 20) * (percent - 20) * 0.01;
      level = trunc_int(L * (1 + std::min(30.0, x)));
    } else {
      double rate = blanker_transform_rate;
      // Moves L by 1 / rate of the way to this call's value: L = 300, m_call = 1230 and rate 93
      // give 310.
      level = trunc_int((m_call + double(L) * (rate - 1)) / rate);
    }
    set_relaxed(hg.limit_dumb, trunc_int(double(level) * relaxed(hg.factor_dumb)));
  }
  set_relaxed(blanker_noise_level, level);
  if (relaxed(hg.mode_clever) == 1) set_relaxed(hg.limit_clever, trunc_int(double(level) * relaxed(hg.factor_clever)));
  screen_request[redraw_blanker_levels].fetch_add(1, std::memory_order_relaxed);
  blanker_stat_count = 0;
  blanker_noise_sum[0] = blanker_noise_sum[1] = 1.0f;
  blanker_pulse_count = blanker_blanked_count = blanker_block_count = 0;
}

}  // namespace

int sellim_polarization(int point)
{
  int pw = blanker_pulsewidth;
  // Sums the channel powers and their cross product round the peak. After division by the total, m
  // is 0 when both channels carry one common signal and 0.25 when they are equally strong but
  // unrelated.
  double e = 0, f = 0, x = 0, y = 0;
  for (int p = point - pw + 1; p <= point + pw; p++) {
    cplx a = weak(p, 0), b = weak(p, 1);
    e += std::norm(b);
    f += std::norm(a);
    cplx ab = a * std::conj(b);
    x += ab.real();
    y += ab.imag();
  }
  double n = e + f;
  if (!(n > 0)) return -1;
  e /= n;
  f /= n;
  x /= n;
  y /= n;
  double l = x * x + y * y, m = e * f - l;
  if (m > 0.15) return -1;
  // No power is left for channel 0, so the pulse is taken to lie wholly in channel 1.
  if (f - m <= 0) {
    pol_c1 = 0, pol_c2 = 1, pol_c3 = 0;
    return 1;
  }
  double r = std::sqrt(f - m);
  if (e - m > 0 && l > 0) {
    double t = std::sqrt(e - m), sl = std::sqrt(l);
    // u + jv has the phase of a times conj(b), which brings channel 1 into phase with channel 0
    // when they are added; g makes the three coefficients a unit vector.
    double u = x * t / sl, v = y * t / sl;
    double g = 1 / std::sqrt(u * u + v * v + r * r);
    pol_c1 = float(r * g), pol_c2 = float(u * g), pol_c3 = float(v * g);
  } else {
    pol_c1 = 1, pol_c2 = 0, pol_c3 = 0;
  }
  return 1;
}

void sellim_project(int point)
{
  // Writes 2 pw + 1 values with the peak at index pw, as remove_pulse() expects. They fit in
  // blanker_work because sellim_blanker() starts the scan only with pw at most W/2 - 1.
  int pw = blanker_pulsewidth;
  cplx k2(pol_c2, pol_c3);
  auto* out = reinterpret_cast<cplx*>(blanker_work);
  for (int i = 0; i <= 2 * pw; i++) {
    int p = point - pw + i;
    out[i] = pol_c1 * weak(p, 0) + k2 * weak(p, 1);
  }
}

float sellim_remove_dual(int point, int width)
{
  int pw = blanker_pulsewidth;
  cplx w[257];
  if (pw < 1 || 2 * pw + 1 > 257 || blanker_work == nullptr) return -1;
  const auto* in = reinterpret_cast<const cplx*>(blanker_work);
  // Works on a copy, as remove_pulse() rotates the values in place.
  for (int i = 0; i <= 2 * pw; i++) w[i] = in[i];
  return remove_pulse(point, width, w, true);
}

float sellim_remove_single(int point, int width)
{
  int pw = blanker_pulsewidth;
  cplx w[257];
  if (pw < 1 || 2 * pw + 1 > 257) return -1;
  for (int i = 0; i <= 2 * pw; i++) w[i] = weak(point - pw + i, 0);
  return remove_pulse(point, width, w, false);
}

void sellim_mark_pulse(int value, int point)
{
  int pw = blanker_pulsewidth;
  for (int p = point - pw; p <= point + pw; p++) flag(p) = uint8_t(value);
  int start = blanker_span_start, end = blanker_span_end, half = points() / 2;
  for (int p = point - pw - 1;; p--) {
    int q = wrap(p);
    // A point before start has a large residue: with start 100 and a ring of 1024, point 95 gives
    // 1019, at least half the ring, and ends the walk.
    if (q == start || wrap(q - start) >= half) break;
    // Follows the flank while the power keeps falling away from the peak, so the skirts are not
    // taken for new pulses.
    if (!(power(q) < power(q + 1))) break;
    flag(q) = uint8_t(value);
  }
  for (int p = point + pw + 1;; p++) {
    int q = wrap(p);
    if (q == end || wrap(q - start) >= wrap(end - start)) break;
    if (!(power(q) < power(q - 1))) break;
    flag(q) = uint8_t(value);
  }
}

// One call handles the span from blanker_read_pos to a margin behind the write point: first the
// clever blanker, which needs whole pulses, then the dumb one on what is left, then the display,
// the new positions and the statistics.
void sellim_blanker()
{
  int R = rf();
  int start = blanker_read_pos.load(std::memory_order_relaxed);
  int written = timf2_write_pos.load(std::memory_order_acquire) / (4 * R);
  int margin = blanker_margin;
  // Too little behind the write point (the run's first transforms): the
  // span would wrap round the ring.
  if (wrap(written - start) < margin) return;
  // Rounding to a multiple of 4 matters: start is one too, so the loop below that steps by 4 meets
  // end exactly.
  int end = wrap(written - margin) & ~3;
  int n = wrap(end - start);
  if (float(n) < float(ui.rx_ad_speed) * receive_block_time || n == 0) return;
  blanker_span_start = start;
  blanker_span_end = end;
  if (show_margins.load(std::memory_order_relaxed)) margin_peaks(start, end);

  int removed = 0, blanked = 0, pos = end;
  int W = blanker_pulse_size;
  bool clever = relaxed(hg.mode_clever) != 0 && W > 0 && blanker_pulsewidth <= W / 2 - 1 &&
                blanker_flags != nullptr && blanker_reference_pulses != nullptr;
  if (clever) pos = clever_scan(start, end, float(relaxed(hg.limit_clever)), &removed);
  if (relaxed(hg.mode_dumb) != 0) blanked = dumb_blank(start, end, float(relaxed(hg.limit_dumb)), removed == 0);
  if (blanked == 0 && removed == 0) {
    for (int p = start; p != end; p = wrap(p + 4)) {
      float pp = power(p), peak = timf2_peak_power.load(std::memory_order_relaxed);
      // Size and power can rank differently: 8 + 8i has more power than 10 + 0i but a smaller
      // amplitude, so points well below the peak power are checked too.
      if (pp > peak / 3) track_amplitude(p);
      if (pp > peak) track_peak(p, pp);
    }
  }
  if (relaxed(hg.timf2_display) == 1) publish_display();

  int read = end;
  // Steps back 16 points so the next scan sees the surroundings again, but not before start: with
  // start 1000, pos 1010 gives 1000 and pos 1030 gives 1012.
  if (clever) read = wrap(pos - start) < 16 ? start : wrap(pos - 16) & ~3;
  blanker_read_pos.store(read, std::memory_order_relaxed);
  // Stored with release after the samples are changed, so a thread that acquires this position
  // sees the blanked values.
  timf2_ready_pos.store(end * 4 * R, std::memory_order_release);
  // Counts just the points the read position moved over, so those scanned again next time are not
  // counted twice.
  statistics(start, wrap(read - start), blanked, removed);
}

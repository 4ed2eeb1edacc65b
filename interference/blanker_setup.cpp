// The pulse blanker's set-up at each receive start with the second FFT:
// from the installed receive filter, the shape and width of a pulse after
// it, the pulse-width classes and the reference pulses the clever blanker
// fits at sub-sample positions.
#include "interference/blanker_setup.h"

#include "interference/blanker_afc_setup.h"

#include <cmath>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/memory.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/screen_requests.h"
#include "graphs/timf2_display.h"
#include "interference/blanker_state.h"
#include "interference/sellim_weights.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Two transforms of size N (a power of two, log2 n) on one table: the
// forward sense e^(+j) and the backward sense e^(-j).
struct transform {
  int N, n;
  float* sines;
  uint16_t* permute;
};

void forward(const transform& t, float* x) { fft_radix2_dif_perm16(t.N, t.n, x, t.sines, t.permute, 0); }
void backward(const transform& t, float* x) { fft_radix2_dif_perm16_conj(t.N, t.n, x, t.sines, t.permute, 0); }

int round_up16(int64_t bytes) { return int((bytes + 15) & ~int64_t(15)); }

// What the pulse analysis found: the widest class, the pulse width, or
// no pulse tables at all.
struct pulse_shape {
  bool usable = false;
  int last_class = 0, width = 0;
};

// The power profile of a pulse at eight sub-sample
// positions, the classes and the pulse width.
pulse_shape analyse_filter(const transform& t, const float* d, float* X, float* p2)
{
  int N = t.N;
  for (int j = 0; j < N / 2; j++) p2[j] = 0;
  for (int s = 0; s < 8; s++) {
    double delta = (s - 3.75) * (pi / 4) / N;
    for (int k = 0; k < N; k++) {
      X[2 * k] = float(d[k] * std::cos(k * delta));
      X[2 * k + 1] = float(d[k] * std::sin(k * delta));
    }
    backward(t, X);
    p2[0] += X[0] * X[0] + X[1] * X[1];
    for (int j = 1; j < N / 2; j++)
      p2[j] += X[2 * j] * X[2 * j] + X[2 * j + 1] * X[2 * j + 1] + X[2 * (N - j)] * X[2 * (N - j)] +
               X[2 * (N - j) + 1] * X[2 * (N - j) + 1];
  }
  pulse_shape r;
  if (!(p2[0] > 0)) return r;
  // Only classes whose width fits half the transform: their profile
  // points lie inside it.
  int classes = 0;
  for (int j = 0; j < 7; j++) {
    int wj = 4 << j;
    blanker_pulse_class[j] = {j + 2, wj, 0.0f, float((j + 1) * (j + 1) * wj)};
    if (wj <= N / 2) {
      blanker_pulse_class[j].leakage = 0.5f * (p2[wj / 2 - 1] + p2[wj / 2]) / p2[0];
      classes = j + 1;
    }
  }
  int k = classes - 1;
  while (k >= 0 && blanker_pulse_class[k].leakage < 1e-9f) blanker_pulse_class[k--].leakage = 0;
  if (k < 0) return r;
  int width = 0;
  for (int i = 2; i <= N / 2 - 1; i++)
    if (p2[i] <= 0.033f * p2[0]) {
      width = i;
      break;
    }
  if (width == 0) return r;
  r.usable = true;
  r.last_class = k;
  r.width = width;
  return r;
}

// The filter's pulse, W points centred on sample W/2, tapered
// where it wraps, and its spectrum Z.
void filter_pulse(const transform& t, const transform& tw, const float* d, float* X, float* Z)
{
  int N = t.N, W = tw.N;
  for (int k = 0; k < N; k++) {
    X[2 * k] = d[k];
    X[2 * k + 1] = 0;
  }
  backward(t, X);
  for (int i = 0; i < W / 2; i++) {
    Z[2 * i] = X[2 * i];
    Z[2 * i + 1] = X[2 * i + 1];
    Z[2 * (W / 2 + i)] = X[2 * (N - W / 2 + i)];
    Z[2 * (W / 2 + i) + 1] = X[2 * (N - W / 2 + i) + 1];
  }
  double h = 8 * pi / W;
  if (h < pi / 2)
    for (int i = 0; (i + 1) * h < pi / 2; i++) {
      float f = float(std::sin((i + 1) * h));
      for (int q = 0; q < 2; q++) {
        Z[2 * (W / 2 + i) + q] *= f;
        Z[2 * (W / 2 - i) + q] *= f;
      }
    }
  forward(tw, Z);
}

// Pulse p is the filter's pulse shifted by 1/2 - p/256 point,
// 1 + 0i at its centre sample W/2.
void reference_pulses(const transform& tw, const float* Z, float* Y)
{
  int W = tw.N;
  for (int p = 0; p < 256; p++) {
    double u = pi / 2 - p * pi / 256, phi = u;
    for (int t = 0; t < W; t++) {
      Y[2 * t] = float(Z[2 * t] * std::cos(phi));
      Y[2 * t + 1] = float(Z[2 * t] * std::sin(phi));
      phi -= u / (W / 2);
    }
    backward(tw, Y);
    double pr = Y[0], pi_ = Y[1], m = pr * pr + pi_ * pi_;
    float* out = blanker_reference_pulses + 2 * W * p;
    for (int i = 0; i < W; i++) {
      int j = (i + W / 2) % W;
      double yr = Y[2 * j], yi = Y[2 * j + 1];
      out[2 * i] = m > 0 ? float((yr * pr + yi * pi_) / m) : 0;
      out[2 * i + 1] = m > 0 ? float((yi * pr - yr * pi_) / m) : 0;
    }
  }
}

// The sub-sample position a three-point parabola of the real parts
// gives, as the index 0 .. 255 of a reference pulse.
int position_entry(double u0, double u1, double u2, double divisor, double scale)
{
  double h = u0 + u2 - 2 * u1;
  double D = h == 0 ? 0 : (u0 - u2) / (divisor * h);
  double a = (D >= 0 ? std::sqrt(D) : -std::sqrt(-D)) * scale;
  double e = (a + 0.5) * 256 + 0.5;
  if (!(e > 0)) return 0;
  if (e > 255) return 255;
  return int(e);
}

// The centre's phase step, the phase table and the map
// from a measured position to the nearest reference pulse.
void phase_and_positions(const float* d, int N, int W)
{
  double sk = 0, s = 0;
  for (int k = 0; k < N; k++) {
    sk += double(k) * d[k] * d[k];
    s += double(d[k]) * d[k];
  }
  double phi = -2 * pi * sk / (N * s);
  blanker_phase_step = float(phi);
  float* T = blanker_phase_table;
  for (int b = 0; b < W / 2; b++) {
    T[2 * (W / 2 + b)] = float(std::cos(b * phi));
    T[2 * (W / 2 + b) + 1] = float(std::sin(b * phi));
    T[2 * (W / 2 - b)] = float(std::cos(b * phi));
    T[2 * (W / 2 - b) + 1] = float(-std::sin(b * phi));
  }
  double theta = phi * W * W / 4;
  T[0] = float(std::cos(theta));
  T[1] = float(std::sin(theta));
  int32_t* index = blanker_position_index;
  for (int e = 0; e < 256; e++) index[e] = -1;
  for (int p = 0; p < 256; p++) {
    const float* pulse = blanker_reference_pulses + 2 * W * p;
    double u[3];
    for (int i = -1; i <= 1; i++) {
      int c = W / 2 + i;
      u[i + 1] = double(pulse[2 * c]) * T[2 * c] + double(pulse[2 * c + 1]) * T[2 * c + 1];
    }
    index[position_entry(u[0], u[1], u[2], 2, 0.7071067811865476)] = p;
  }
  int first = 0;
  while (first < 256 && index[first] < 0) first++;
  if (first == 256) {
    for (int e = 0; e < 256; e++) index[e] = 0;
    return;
  }
  for (int e = 0; e < first; e++) index[e] = 0;
  int last = 255;
  while (index[last] < 0) index[last--] = 255;
  for (int e = first; e <= last;) {
    if (index[e] >= 0) {
      e++;
      continue;
    }
    int end = e;
    while (index[end] < 0) end++;
    int left = index[e - 1], right = index[end], run = end - e;
    for (int i = 0; i < run; i++) index[e + i] = i < run / 2 ? left : right;
    e = end;
  }
}

// Before the block exists, or when it could not be had.
void forget_blanker_tables()
{
  blanker_reference_pulses = nullptr;
  blanker_phase_table = nullptr;
  blanker_position_index = nullptr;
  blanker_work = nullptr;
  blanker_flags = nullptr;
  timf2_display_y = nullptr;
}

}  // namespace

int blanker_position_entry(double u0, double u1, double u2, int rf)
{
  // Two channels: sqrt(|D| / 2) of the one-channel D, the same value up
  // to rounding.
  return rf == 2 ? position_entry(u0, u1, u2, 4, 1.0) : position_entry(u0, u1, u2, 2, 0.7071067811865476);
}

void init_blanker()
{
  int N = fft1_size, R = ui.rx_rf_channels == 2 ? 2 : 1;
  blanker_pulsewidth = 0;
  blanker_last_class = 0;
  blanker_pulse_size = 0;
  blanker_pulse_log2 = 0;
  blanker_margin = 48;
  blanker_range = 32;
  forget_blanker_tables();
  sellim_weak_gain.store(1.0f, std::memory_order_relaxed);

  // Scratch: the fft1 ring, which holds no transform before the run
  // starts, for two spectra of N points, the profile and the tables.
  int64_t scratch_floats = fft1 != nullptr ? fft1_bytes / 4 : 0;
  bool filter = (correction_flags.load(std::memory_order_relaxed) & 1) != 0 && fft1_desired != nullptr &&
                N >= 8 && scratch_floats >= 4 * int64_t(N) + 8 * 256;
  float* X = fft1;
  transform t{N, fft1_n, nullptr, nullptr};
  pulse_shape shape;
  if (filter) {
    float* p2 = X + 2 * N;
    t.sines = p2 + N / 2;
    t.permute = reinterpret_cast<uint16_t*>(t.sines + N);
    init_fft_tables(0, fft1_n, N, t.sines, t.permute);
    shape = analyse_filter(t, fft1_desired, X, p2);
  }
  int W = shape.usable ? blanker_pulse_class[shape.last_class].width : 0;

  static memalloc_entry table[16];
  blanker_block.handle = free_if_allocated(blanker_block.handle);
  blanker_block.table = table;
  init_memalloc(table, 15);
  mem(5, &timf2_display_y, round_up16(int64_t(2 * R + 1) * (screen_width + 1) * 2), 0);
  if (shape.usable) {
    mem(1, &blanker_reference_pulses, round_up16(int64_t(256) * W * 2 * 4), 0);
    mem(2, &blanker_phase_table, round_up16(int64_t(W) * 2 * 4), 0);
    mem(3, &blanker_position_index, 1024, 0);
    mem(4, &blanker_work, round_up16(int64_t(W) * 2 * R * 4), 0);
    mem(6, &blanker_flags, round_up16((int64_t(timf2_mask) * R) / 4 + 16), 0);
  }
  if (memalloc(&blanker_block.handle, blanker_block.name) == 0) {
    blanker_block.table = nullptr;
    forget_blanker_tables();
    if (fft1 != nullptr) memset(fft1, 0, size_t(fft1_bytes));
    tvkerr(1061);
    return;
  }
  if (shape.usable) {
    blanker_last_class = shape.last_class;
    blanker_pulse_size = W;
    blanker_pulse_log2 = shape.last_class + 2;
    blanker_pulsewidth = shape.width;
    // The W-point transforms' tables and work after the N-point spectrum.
    float* Z = X + 4 * N;
    float* Y = Z + 2 * W;
    transform tw{W, blanker_pulse_log2, Y + 2 * W, nullptr};
    tw.permute = reinterpret_cast<uint16_t*>(tw.sines + W);
    init_fft_tables(0, tw.n, W, tw.sines, tw.permute);
    filter_pulse(t, tw, fft1_desired, X, Z);
    reference_pulses(tw, Z, Y);
    phase_and_positions(fft1_desired, N, W);
    blanker_margin = W / 2 + blanker_pulsewidth;
    blanker_range = blanker_margin / 4 > 3 * blanker_pulsewidth ? blanker_margin / 4 : 3 * blanker_pulsewidth;
  }
  if (filter) memset(fft1, 0, size_t(fft1_bytes));
  layout_timf2_display();
  timf2_pulse_position.store(-1, std::memory_order_relaxed);
  timf2_display_count.store(0, std::memory_order_relaxed);
  blanker_overflow_count.store(0, std::memory_order_relaxed);
  memcheck(22, blanker_block.table, blanker_block.handle);
}

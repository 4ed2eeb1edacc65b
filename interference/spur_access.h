// The spur routines' view of the finest FFT in use and of the spur table's
// per-transform arrays: bins of a stored transform and of a spur's 7-bin
// history window as complex values, in float or in 16-bit form.
#pragma once

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>

#include "frame/mode_params.h"
#include "frame/relaxed.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace spur {

using cplx = std::complex<float>;

inline int bins() { return finest_size; }
inline int stored() { return finest_stored; }
inline int wrap(int t) { return t & (finest_stored - 1); }
inline int channels() { return rf_floats == 4 ? 2 : 1; }
inline int values() { return rf_floats; }  // floats (or int16) per bin
inline bool second_fft() { return genparm.enable_second_fft != 0; }
inline bool sixteen_bit() { return second_fft() && fft2_mmx != 0; }

inline int16_t truncate16(float v)
{
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return int16_t(v);
}

// Stored transforms and power rows are shared: the AFC, the high
// resolution graph and the network sender read them while the spur
// cancellation rewrites published transforms, so their cells are relaxed
// atomics (load_relaxed / store_relaxed).
// Bin b, channel c of stored transform t (0 outside the spectrum).
inline int64_t bin_offset(int t, int b, int c)
{
  int64_t step = second_fft() ? fft2_block : fft1_step;
  return int64_t(wrap(t)) * step + int64_t(b) * values() + 2 * c;
}
inline cplx bin(int t, int b, int c)
{
  if (b < 0 || b >= bins()) return 0;
  int64_t e = bin_offset(t, b, c);
  if (sixteen_bit()) {
    const int16_t* x = static_cast<const int16_t*>(spur_fft_transforms) + e;
    return {float(load_relaxed(x)), float(load_relaxed(x + 1))};
  }
  const float* x = static_cast<const float*>(spur_fft_transforms) + e;
  return {load_relaxed(x), load_relaxed(x + 1)};
}
inline void set_bin(int t, int b, int c, cplx v)
{
  if (b < 0 || b >= bins()) return;
  int64_t e = bin_offset(t, b, c);
  if (sixteen_bit()) {
    int16_t* x = static_cast<int16_t*>(spur_fft_transforms) + e;
    store_relaxed(x, truncate16(v.real()));
    store_relaxed(x + 1, truncate16(v.imag()));
  } else {
    float* x = static_cast<float*>(spur_fft_transforms) + e;
    store_relaxed(x, v.real());
    store_relaxed(x + 1, v.imag());
  }
}
// The power row values of bin b of transform t: 1 per bin, or the four
// components |x1|^2, |x2|^2, Im(x1 x2*), Re(x1 x2*) with two channels.
inline float* power_of_bin(int t, int b)
{
  int per = channels() == 2 ? 4 : 1;
  return spur_fft_power + (int64_t(wrap(t)) * bins() + b) * per;
}
inline void refresh_power(int t, int b)
{
  if (spur_fft_power == nullptr || b < 0 || b >= bins()) return;
  float* q = power_of_bin(t, b);
  cplx x1 = bin(t, b, 0);
  if (channels() == 1) {
    store_relaxed(q, std::norm(x1));
    return;
  }
  cplx x2 = bin(t, b, 1);
  store_relaxed(q, std::norm(x1));
  store_relaxed(q + 1, std::norm(x2));
  store_relaxed(q + 2, x1.imag() * x2.real() - x1.real() * x2.imag());
  store_relaxed(q + 3, x1.real() * x2.real() + x1.imag() * x2.imag());
}

// Window bin k (0..6), channel c of spur i's history at transform t.
inline int64_t history_offset(int i, int t, int k, int c)
{
  return ((int64_t(i) * stored() + wrap(t)) * 7 + k) * values() + 2 * c;
}
inline cplx history(int i, int t, int k, int c)
{
  int64_t e = history_offset(i, t, k, c);
  if (sixteen_bit()) {
    const int16_t* x = static_cast<const int16_t*>(spur_history) + e;
    return {float(x[0]), float(x[1])};
  }
  const float* x = static_cast<const float*>(spur_history) + e;
  return {x[0], x[1]};
}
inline void set_history(int i, int t, int k, int c, cplx v)
{
  int64_t e = history_offset(i, t, k, c);
  if (sixteen_bit()) {
    int16_t* x = static_cast<int16_t*>(spur_history) + e;
    x[0] = truncate16(v.real());
    x[1] = truncate16(v.imag());
  } else {
    float* x = static_cast<float*>(spur_history) + e;
    x[0] = v.real();
    x[1] = v.imag();
  }
}
// The 7 bins loc .. loc + 6 of transform t into spur i's history at t.
inline void copy_window(int i, int t, int loc)
{
  for (int k = 0; k < 7; k++)
    for (int c = 0; c < channels(); c++) set_history(i, t, k, c, bin(t, loc + k, c));
}

inline float* amplitude_history(int i, int t) { return spur_amplitude_history + (int64_t(i) * stored() + wrap(t)) * values(); }
inline int32_t& shape_index(int i, int t) { return spur_shape_index[int64_t(i) * stored() + wrap(t)]; }

// An angle brought into (-pi, pi] by one turn.
inline float wrap_pi(float a)
{
  if (a > float(M_PI)) a -= float(2 * M_PI);
  if (a <= -float(M_PI)) a += float(2 * M_PI);
  return a;
}

// A float clamped into the int range, then taken by floor.
inline int floor_int(double v)
{
  if (!(v > -2e9)) return v != v ? 0 : -2000000000;
  if (v > 2e9) return 2000000000;
  return int(std::floor(v));
}

}  // namespace spur

// Detection of each baseband block: signal power and carrier amplitude,
// coherent detection against the unit carrier, the AGC (forward and
// backward peak holds, a two-stage attack and a release), the I/Q density
// map, block statistics for the Morse decoder, the S-meter, and the
// detector output by mode and output setting.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "morse/cw_decoder.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/fm_detector.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

float agc_attack_factor, agc_attack_complement, agc_release_factor;
float am_average_factor, am_average_complement;

float* meter_mean;
float* meter_peak;
int meter_index;
int meter_mask;
int meter_pos;
int meter_fill;
int meter_capacity;
float smeter_scale = 1;
int meter_avgnum;

// Smoothing states of the AGC (the second set for the quadrature
// component of the coherent AGC) and the AM DC states.
static float agc_s1[2], agc_s2[2], agc_g[2];
static float am_dc_left, am_dc_right, am_dc_orth;

void reset_agc_state()
{
  for (int i = 0; i < 2; i++) {
    agc_s1[i] = agc_s2[i] = 0;
    agc_g[i] = 1;
  }
  am_dc_left = am_dc_right = am_dc_orth = 0;
}

void reset_baseband_state()
{
  pol_history_count = 0;
  bb_block_index = 0;
  std::atomic_ref<int>(meter_index).store(0, std::memory_order_release);
  std::atomic_ref<int>(meter_fill).store(0, std::memory_order_relaxed);
  meter_pos = 0;
  int per = rf_floats / 2;
  meter_capacity = meter_history_size / per;
  meter_mask = meter_capacity - 1;
  meter_mean = meter_history[0];
  meter_peak = meter_history[1];
  cw_lookback_start = 0;
  // The stage writes the new rings from 0 on; the decoder's region starts
  // there, so the keying spectrum never reads a sample not yet written.
  region_start = 0;
  reset_agc_state();
}

static inline float* cplx(float* ring, int k) { return ring + 2 * (k & baseband_mask); }
static inline float dc_step(float a, float* dc)
{
  *dc = am_average_complement * a + am_average_factor * *dc;
  return a - *dc;
}

// The S-meter entries from whole groups of mg "Avgnum" samples.
static void update_smeter(int p)
{
  const int G = meter_avgnum;
  if (G <= 0 || narrowband_state.load(std::memory_order_relaxed) != 0 || meter_mean == nullptr) return;
  int n = ((p - meter_pos + baseband_mask) & baseband_mask) / G;
  float gamma = smeter_scale;
  // Loaded once: the window thread moves the signal while Ndsp runs.
  const float signal = mix1_channel_freq[0].load(std::memory_order_relaxed);
  // The weight stays in a backward transform of 16-bit precision (any
  // version whose output or second FFT is 16-bit).
  if (genparm.enable_second_fft && fft1back_float == 0 && signal >= 0 && sellim_weight != nullptr) {
    int ratio = std::max(1, fft2_size / std::max(1, fft1_size));
    int b = int(signal * mix1_bins_per_hz) / ratio;
    // Loaded once: the limiter rewrites its weights while Ndsp runs.
    const float w = b >= 0 && b < fft1_size ? load_relaxed(sellim_weight + b) : 0.0f;
    if (w > 0) gamma /= w * w;
  }
  const int per = rf_floats / 2;
  for (int g = 0; g < n; g++) {
    for (int c = 0; c < per; c++) {
      float sum = 0, peak = 0;
      for (int i = 0; i < G; i++) {
        int k = (meter_pos + i) & baseband_mask;
        float P;
        if (c == 0) {
          P = baseband_power[k];
        } else {
          const float* o = cplx(baseband_orth, k);
          P = o[0] * o[0] + o[1] * o[1];
        }
        sum += P;
        peak = std::max(peak, P);
      }
      // Scre may still be drawing an entry this write laps: cells go whole.
      const int e = per * meter_index + c;
      std::atomic_ref<float>(meter_mean[e]).store(std::log10((1e-9f + sum) * gamma / G), std::memory_order_relaxed);
      std::atomic_ref<float>(meter_peak[e]).store(std::log10(std::max(1e-9f, peak) * gamma),
                                                  std::memory_order_relaxed);
    }
    // The S-meter graph (Scre) reads the entries up to the index.
    std::atomic_ref<int>(meter_index).store((meter_index + 1) & meter_mask, std::memory_order_release);
    meter_pos = (meter_pos + G) & baseband_mask;
  }
  std::atomic_ref<int>(meter_fill).store(std::min(meter_capacity, meter_fill + n), std::memory_order_relaxed);
  if (meter_graph_open.load(std::memory_order_relaxed))
    screen_request[redraw_meter_trace].fetch_add(1, std::memory_order_relaxed);
}

// Backward peak hold into agc_level from p - 1 down; returns the first
// sample that the gain smoothing starts from.
static int agc_level_pass(int p, int flag, bool morse)
{
  const int M2 = mix2.new_points;
  const int per = flag == 2 ? 2 : 1;
  float b[2] = {0, 0};
  int k = (p - 1) & baseband_mask, steps = 0;
  const int limit = baseband_size - mix2.size;
  for (;; steps++) {
    bool reached = false;
    for (int c = 0; c < per; c++) {
      float P;
      if (flag == 2) {
        const float* z = cplx(coherent_baseband, k);
        P = z[c] * z[c];
      } else {
        P = baseband_power[k];
      }
      if (flag == 2 || flag == 1 || morse) {
        float pk = agc_peak[per * k + c];
        b[c] = std::max(P, b[c] * peak_decay);
        agc_level[per * k + c] = std::max(pk, b[c]) / 4;
        if (b[c] >= pk) reached = true;
      }
    }
    if (steps >= M2 && reached) break;
    if (k == cw_lookback_start || steps >= limit) break;
    k = (k - 1) & baseband_mask;
  }
  return k;
}

// The keying spectrum for the decoder's speed search: the keying of the
// wide signal in phase with the carrier, over the mixer-block span that
// ends one sample before the newest, averaged into keying_spectrum while
// that span lies inside the decoder's region.
static void update_keying_spectrum(int p)
{
  const int N = mix2.size;
  const int s0 = (p - N - 1) & baseband_mask;
  if (((s0 - region_start) & baseband_mask) >= cw_lookback_limit) return;
  float* x = keying_transform;
  for (int i = 0; i < N; i++) {
    const int k = (s0 + i) & baseband_mask;
    const float e = carrier_amplitude[k] * carrier_amplitude[k] * 1e-11f;
    float v = 0;
    if (e > 0) {
      const float* w = cplx(baseband_wide, k);
      const float* c = cplx(baseband_carrier, k);
      v = (w[0] * c[0] + w[1] * c[1]) * std::sqrt(e) * 1e-21f * keying_window[i];
    }
    x[2 * i] = v;
    x[2 * i + 1] = 0;
  }
  fft_radix2_dif_perm16(N, mix2.n, x, mix2.table, mix2.permute, mix2_yield);
  const float f = keying_spectrum_factor;
  for (int b = 0; b < keying_spectrum_size; b++)
    store_relaxed(&keying_spectrum[b],
                  f * keying_spectrum[b] + (1 - f) * (x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1]));
  keying_spectrum_count++;
  screen_request[redraw_colour_strip].fetch_add(1, std::memory_order_relaxed);
}

static void agc_gain_pass(int from, int p, int flag)
{
  const int per = flag == 2 ? 2 : 1;
  for (int k = from; k != (p & baseband_mask); k = (k + 1) & baseband_mask) {
    for (int c = 0; c < per; c++) {
      float rel = flag == 2 && c == 0 ? agc_release_factor * agc_release_factor : agc_release_factor;
      agc_s1[c] = agc_level[per * k + c] * agc_attack_complement + agc_s1[c] * agc_attack_factor;
      agc_s2[c] = agc_s2[c] * agc_attack_factor + agc_attack_complement * agc_s1[c];
      agc_g[c] = std::max(agc_s2[c], agc_g[c] * rel);
      // RxDA reads the gain up to the write position, which this pass
      // still refines behind it: each cell is handed over whole.
      std::atomic_ref<float>(agc_gain[per * k + c]).store(std::sqrt(agc_g[c]), std::memory_order_relaxed);
    }
  }
}

static void set_output(int k, int ch, float re, float im)
{
  float* o = detector_output + 2 * (int64_t(det_channels) * (k & baseband_mask) + ch);
  o[0] = re;
  o[1] = im;
}

// Detector output of one sample (every mode but FM with coherent mode 0 or 1).
static bool detect_sample(int k, bool am)
{
  const float* bb = cplx(baseband, k);
  const float* coh = cplx(coherent_baseband, k);
  const bool two = det_channels == 2;
  const bool bfo = bfo_mode.load(std::memory_order_relaxed) != 0;
  if (delayed_output && two) {
    set_output(k + bg.delay_points, 0, bb[0], bb[1]);
    set_output(k, 1, bb[0], bb[1]);
    return true;
  }
  switch (coherent_mode) {
    case 0:
      if (bfo) {
        if (two && xy_output && rf_floats == 4) {
          const float* o = cplx(baseband_orth, k);
          set_output(k, 0, bb[0], bb[1]);
          set_output(k, 1, o[0], o[1]);
        } else {
          set_output(k, 0, bb[0], bb[1]);
        }
      } else if (am) {
        float a = std::sqrt(bb[0] * bb[0] + bb[1] * bb[1]);
        if (two && xy_output && rf_floats == 4) {
          const float* o = cplx(baseband_orth, k);
          set_output(k, 0, dc_step(a, &am_dc_left), 0);
          set_output(k, 1, dc_step(std::sqrt(o[0] * o[0] + o[1] * o[1]), &am_dc_orth), 0);
        } else {
          set_output(k, 0, dc_step(a, &am_dc_left), 0);
        }
      }
      return true;
    case 1:
      if (bfo) {
        const float* c = cplx(baseband_carrier, k);
        float A = carrier_amplitude[k & baseband_mask];
        set_output(k, 0, bb[0], bb[1]);
        if (two) set_output(k, 1, A * c[0], A * c[1]);
      } else if (am) {
        set_output(k, 0, dc_step(std::sqrt(baseband_power[k & baseband_mask]), &am_dc_left), 0);
        if (two) set_output(k, 1, dc_step(std::sqrt(carrier_amplitude[k & baseband_mask]), &am_dc_right), 0);
      }
      return true;
    case 2:
      if (am || mode_index.load(std::memory_order_relaxed) == mode_fm) {
        set_output(k, 0, dc_step(coh[0], &am_dc_left), 0);
        dc_step(coh[1], &am_dc_right);
        if (two) set_output(k, 1, coh[1], 0);
      } else {
        set_output(k, 0, coh[0], 0);
        if (two) set_output(k, 1, coh[1], 0);
      }
      return true;
    case 3: set_output(k, 0, am ? dc_step(coh[0], &am_dc_left) : std::max(coh[0], 0.0f), 0); return true;
    default: return false;
  }
}

int detect_baseband_block()
{
  const int M2 = mix2.new_points, N2 = mix2.size;
  const int p0 = baseband_write_pos.load(std::memory_order_relaxed);
  const int p = (p0 + M2) & baseband_mask;
  const int flag = bg.agc_flag;
  const bool morse = genparm.enable_morse_decoding != 0;
  const int per = flag == 2 ? 2 : 1;
  float fwd[2] = {0, 0};
  if (agc_peak != nullptr)
    for (int c = 0; c < per; c++) fwd[c] = agc_peak[per * ((p0 - 1) & baseband_mask) + c];
  float sum = 0, peak = 0;
  const float P_map = float(iq_map_size);
  const float sigma = output_max > 0 ? P_map * output_gain_factor.load(std::memory_order_relaxed) / output_max : 0.0f;
  for (int i = 0; i < M2; i++) {
    const int k = (p0 + i) & baseband_mask;
    const float* b = cplx(baseband, k);
    float P = b[0] * b[0] + b[1] * b[1];
    baseband_power[k] = P;
    sum += P;
    peak = std::max(peak, P);
    float* c = cplx(baseband_carrier, k);
    float A = std::sqrt(c[0] * c[0] + c[1] * c[1]);
    carrier_amplitude[k] = A;
    // With AGC flag 2 the ring holds the two coherent holds below (two
    // floats a sample), which are also what the level pass reads.
    if ((morse || flag == 1) && flag != 2 && agc_peak != nullptr) {
      fwd[0] = std::max(P, fwd[0] * peak_decay);
      agc_peak[k] = fwd[0];
    }
    if (A == 0) {
      carrier_amplitude[k] = 1e-13f;
    } else {
      c[0] /= A;
      c[1] /= A;
    }
    float* z = cplx(coherent_baseband, k);
    z[0] = b[0] * c[0] + b[1] * c[1];
    z[1] = b[1] * c[0] - b[0] * c[1];
    if (flag == 2 && agc_peak != nullptr) {
      z[0] -= carrier_amplitude[k];
      for (int e = 0; e < 2; e++) {
        fwd[e] = std::max(z[e] * z[e], fwd[e] * peak_decay);
        agc_peak[2 * k + e] = fwd[e];
      }
    }
    if (morse && trace_det != nullptr) {
      float* d = cplx(trace_det, k);
      float* e = cplx(trace_env, k);
      d[0] = d[1] = e[0] = e[1] = 0;
    }
    if (iq_density_map != nullptr && iq_map_size > 0) {
      float u = z[0] * sigma, v = z[1] * sigma, lim = 0.499f * P_map;
      float r = std::max(std::fabs(u), std::fabs(v));
      if (r > lim) {
        float len = std::sqrt(u * u + v * v);
        u *= lim / len;
        v *= lim / len;
      }
      int half = iq_map_size / 2;
      int cell = int(v + half) * iq_map_size + int(u + half);
      if (cell >= 0 && cell < iq_map_size * iq_map_size)
        store_relaxed(&iq_density_map[cell], load_relaxed(&iq_density_map[cell]) + 1);
    }
  }
  const int at = bb_block_index.load(std::memory_order_relaxed);
  store_relaxed(&block_peak_power[at], peak);
  store_relaxed(&block_mean_power[at], sum / float(N2 / 2));
  bb_block_index.store((at + 1) & block_power_mask, std::memory_order_relaxed);
  if (morse) {
    if (fft3_avg_count < 1) {
      yield_cpu();
      if (mix1_channel_freq[0].load(std::memory_order_relaxed) > 0) tvkerr(341296);
      return 0;
    }
    float noise = morse_noise_floor() * 2.818f / float(fft3_avg_count);
    cw_threshold_a = cw_threshold_factor_a * noise;
    cw_threshold_b = cw_threshold_factor_b * noise;
    if (keying_spectrum != nullptr) update_keying_spectrum(p);
  }
  if (++iq_map_updates > iq_map_interval) {
    iq_map_updates = 0;
    screen_request[redraw_iq_density_map].fetch_add(1, std::memory_order_relaxed);
  }
  update_smeter(p);
  if ((flag > 0 || morse) && agc_level != nullptr) {
    int from = agc_level_pass(p, flag, morse);
    if (flag > 0 && agc_gain != nullptr) agc_gain_pass(from, p, flag);
  }
  const bool am = mode_index.load(std::memory_order_relaxed) == mode_am;
  const bool fm = mode_index.load(std::memory_order_relaxed) == mode_fm;
  if (fm && coherent_mode <= 1 && !delayed_output) {
    fm_detect();
  } else {
    for (int i = 0; i < M2; i++)
      if (!detect_sample(p0 + i, am)) {
        tvkerr(82615);
        return 0;
      }
  }
  baseband_sample_count.store(baseband_sample_count.load(std::memory_order_relaxed) + float(N2 / 2),
                              std::memory_order_relaxed);
  cw_lookback_start = (p - int(20 * dot_samples_estimate) + baseband_size) & baseband_mask;
  return 1;
}

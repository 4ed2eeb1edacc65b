// The output resampler. Output frames sit at fractional baseband positions
// on a scale (output_base, output_ratio) that the D/A synchronisation
// corrects at each wrap of the output ring; each frame interpolates the
// detector output with a four-point Lagrange cubic, applies the output or
// AGC gain, shifts by the BFO, shapes the level and stores 8- or 16-bit
// samples.
#include "rxchain/output_resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "frame/errors.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

uint8_t* rx_output_ring;
int rx_output_size;
int rx_output_mask;
std::atomic<int> rx_output_write_pos;
std::atomic<int> rx_output_read_pos;
double output_base;
std::atomic<double> bfo_phasor_re{1.0}, bfo_phasor_im{0.0};
int output_right_sign = 1;
int resample_yield_count = 128;
int resample_min_ahead = 4;

int16_t baseband_stream_value(float v)
{
  float f = std::floor(v);
  if (!(f >= -32768.0f)) return f > 0 ? 32767 : -32768;  // NaN as the low end
  if (f > 32767.0f) return 32767;
  return int16_t(f);
}

// The level shaping values, loaded once per call: a filter change in Ndsp
// rewrites the expander while the output thread runs.
struct level_shaping {
  int shaping;
  float max, ratio, scale;
};

static level_shaping load_level_shaping()
{
  return {output_shaping, output_max, expander_ratio.load(std::memory_order_relaxed),
          expander_scale.load(std::memory_order_relaxed)};
}

// A'/A of the envelope limiter or the expander for a level A (0 at or
// below 0.5); *level gets A'.
static float level_factor(float A, float* level, const level_shaping& sh)
{
  if (A <= 0.5f) {
    *level = 0;
    return 0;
  }
  float Ap = std::min(A, sh.max);
  // An exponent of 0 leaves the level as it is (the limit of the curve).
  if (sh.shaping == 1 && sh.ratio != 0) Ap = (std::exp(sh.ratio * Ap) - 1) * sh.scale;
  *level = Ap;
  return Ap / A;
}

static float shape_level(float re, float im, double ur, double ui_, float* level, const level_shaping& sh)
{
  float o = float(re * ur - im * ui_);
  if (sh.shaping == 2) {
    o = std::clamp(o, -sh.max, sh.max);
    *level = std::fabs(o);
    return o;
  }
  return o * level_factor(std::sqrt(re * re + im * im), level, sh);
}

float shape_output_level(float re, float im, double ur, double ui_, float* level)
{
  return shape_level(re, im, ur, ui_, level, load_level_shaping());
}

static inline float cubic(float y0, float y1, float y2, float y3, double x)
{
  double v = 0.5 * ((y3 * x * (x - 1) * (x + 1) - y0 * x * (x - 1) * (x - 2)) / 3 +
                    y1 * (x - 2) * (x - 1) * (x + 1) - y2 * x * (x + 1) * (x - 2));
  return float(v);
}

static void store_sample(uint8_t* frame, int ch, float o)
{
  if (rx_da_bytes == 1) {
    frame[ch] = uint8_t(std::clamp(std::lround(o + 128.0f), 0L, 255L));
  } else {
    long v = std::clamp(std::lround(o), -32768L, 32767L);
    reinterpret_cast<int16_t*>(frame)[ch] = int16_t(v);
  }
}

static inline int sample_at(const uint8_t* frame, int ch)
{
  return rx_da_bytes == 1 ? int(frame[ch]) - 128 : reinterpret_cast<const int16_t*>(frame)[ch];
}

static bool resampler_keeps_running()
{
  return thread_command_of(THREAD_RXDA) == THRCMD_RUN && !kill_flag.load(std::memory_order_relaxed);
}

void resample_to_output()
{
  double pre = bfo_phasor_re.load(std::memory_order_relaxed);
  double pim = bfo_phasor_im.load(std::memory_order_relaxed);
  double n = std::hypot(pre, pim);
  if (n > 0) pre /= n, pim /= n;
  const level_shaping sh = load_level_shaping();
  const float gain = output_gain_factor.load(std::memory_order_relaxed);
  const float limit = output_limit_level.load(std::memory_order_relaxed);
  const int f = snd[RXDA].framesize > 0 ? snd[RXDA].framesize : rx_da_channels * rx_da_bytes;
  const bool stereo_det = det_channels == 2;
  double ratio = output_ratio.load(std::memory_order_relaxed);
  double t0 = rx_output_write_pos.load(std::memory_order_relaxed) / (f * ratio);
  bfo_step_pair step = read_bfo_step();
  int factor = std::max(1, step.divisor);
  int frames = 0;
  while (resampler_keeps_running()) {
    const int wpos = rx_output_write_pos.load(std::memory_order_relaxed);
    double t1 = (wpos + double(f)) / (f * ratio);
    int a = int(t0 + output_base + 0.5) & baseband_mask;
    int b = int(t1 + output_base + 0.5) & baseband_mask;
    int i1;
    if (std::abs(b - a) >= 2) {
      i1 = int((t0 + t1) / 2 + output_base);
    } else if (a != b) {
      i1 = a;
    } else {
      int t = int(t0 + output_base) & baseband_mask;
      i1 = t != a ? t : a;
    }
    i1 &= baseband_mask;
    int i0 = (i1 - 1) & baseband_mask, i2 = (i1 + 1) & baseband_mask, i3 = (i1 + 2) & baseband_mask;
    // Release: Ndsp overwrites the cells read in earlier frames only after
    // acquiring a read position stored after those reads.
    baseband_read_pos.store(i3, std::memory_order_release);
    const int bw = baseband_write_pos.load(std::memory_order_acquire);
    double count = bw - t1 - output_base;
    if (count < 0) count += baseband_size;
    baseband_sample_count.store(float(count), std::memory_order_relaxed);
    // On one processor a long run gives the narrowband chain its turn;
    // with more, the checks below end the run when the baseband runs
    // short, and a yield per frame would only spin.
    if (cpu_count < 2 && ++frames > 2 * resample_yield_count) yield_cpu();
    int fill = (rx_output_size + wpos - rx_output_read_pos.load(std::memory_order_acquire)) & rx_output_mask;
    if (fill > rx_output_size / 2) break;
    if (((bw - i3) & baseband_mask) < resample_min_ahead) break;
    double x = t0 + output_base - i1;
    if (x > baseband_size / 2) x -= baseband_size;
    // The BFO phasor advances one step per resampler step.
    double ur = pre * step.c - pim * step.s;
    double uim = pre * step.s + pim * step.c;
    pre = ur, pim = uim;
    float z[2][2];
    float G[2] = {gain, gain};
    for (int c = 0; c < det_channels; c++) {
      for (int e = 0; e < 2; e++) {
        auto y = [&](int i) { return detector_output[2 * (int64_t(det_channels) * i + c) + e]; };
        z[c][e] = cubic(y(i0), y(i1), y(i2), y(i3), x);
      }
    }
    // Ndsp may still be refining the gain here: each cell is loaded once.
    if (bg.agc_flag == 1 && agc_gain != nullptr) {
      float g = std::atomic_ref<float>(agc_gain[i1]).load(std::memory_order_relaxed);
      if (g > 0 && limit < g * G[0]) G[0] = G[1] = limit / g;
    } else if (bg.agc_flag == 2 && agc_gain != nullptr) {
      for (int e = 0; e < 2; e++) {
        float g = std::atomic_ref<float>(agc_gain[2 * i1 + e]).load(std::memory_order_relaxed);
        if (g > 0 && limit < g * G[e]) G[e] = limit / g;
      }
    }
    for (int c = 0; c < det_channels; c++) {
      int e = bg.agc_flag == 2 ? (stereo_det ? c : 0) : 0;
      float gr = bg.agc_flag == 2 && !stereo_det ? G[0] : G[e];
      float gi = bg.agc_flag == 2 && !stereo_det ? G[1] : G[e];
      z[c][0] *= gr;
      z[c][1] *= gi;
    }
    if ((ui.network_flag & network_baseband_send) && baseband_net_ring != nullptr) {
      float s = rx_da_bytes == 1 ? 256.0f : 1.0f;
      int pos = baseband_net_write_pos.load(std::memory_order_relaxed);
      for (int c = 0; c < det_channels; c++) {
        int16_t* p = baseband_net_ring + ((pos + 4 * c) & baseband_net_ring_mask) / 2;
        p[0] = baseband_stream_value(s * z[c][1]);
        p[1] = baseband_stream_value(s * z[c][0]);
      }
      baseband_net_write_pos.store((pos + 4 * det_channels) & baseband_net_ring_mask,
                                   std::memory_order_release);
    }
    float out[2], level = 0;
    if (stereo_det && (sh.shaping == 2 || bg.agc_flag == 2)) {
      for (int c = 0; c < 2; c++) {
        float o = float(z[c][0] * ur - z[c][1] * uim);
        out[c] = std::clamp(o, -sh.max, sh.max);
        level = std::max(level, std::fabs(out[c]));
      }
    } else if (stereo_det) {
      float k =
          level_factor(std::max(std::hypot(z[0][0], z[0][1]), std::hypot(z[1][0], z[1][1])), &level, sh);
      for (int c = 0; c < 2; c++) out[c] = float(z[c][0] * ur - z[c][1] * uim) * k;
    } else {
      out[0] = shape_level(z[0][0], z[0][1], ur, uim, &level, sh);
      out[1] = out[0] * output_right_sign;
    }
    output_peak.store(std::max(output_peak.load(std::memory_order_relaxed), level),
                      std::memory_order_relaxed);
    const uint8_t* prev = rx_output_ring + ((wpos - f + rx_output_size) & rx_output_mask);
    int last_frame = (wpos + (factor - 1) * f) & rx_output_mask;
    uint8_t* newest = rx_output_ring + last_frame;
    for (int c = 0; c < rx_da_channels; c++) store_sample(newest, c, out[std::min(c, 1)]);
    if (factor > 1) {
      for (int k = 1; k < factor; k++) {
        uint8_t* mid = rx_output_ring + ((wpos + (k - 1) * f) & rx_output_mask);
        for (int c = 0; c < rx_da_channels; c++) {
          int p0 = sample_at(prev, c), p1 = sample_at(newest, c);
          float v = p0 + float(k) * float(p1 - p0) / factor;
          store_sample(mid, c, v);
        }
      }
    }
    int next = (wpos + factor * f) & rx_output_mask;
    rx_output_write_pos.store(next, std::memory_order_release);
    t0 = t1;
    if (next == 0) {
      output_base += t1;
      if (output_base > baseband_size) output_base -= baseband_size;
      ratio = output_ratio_next.load(std::memory_order_relaxed);
      output_ratio.store(float(ratio), std::memory_order_relaxed);
      t0 = 0;
      if (bfo_mode.load(std::memory_order_relaxed)) {
        set_bfo();
        step = read_bfo_step();
        factor = std::max(1, step.divisor);
      }
    }
  }
  bfo_phasor_re.store(pre, std::memory_order_relaxed);
  bfo_phasor_im.store(pim, std::memory_order_relaxed);
}

// The FM detector. The instantaneous frequency is the phase step between
// successive samples; for noisy signals the phase is read from the peak of
// a short windowed transform of the samples before each one. A symmetric
// FIR (flat middle, tapered ends, gain 1) smooths it unless bg "FM factor"
// is 10.
#include "rxchain/fm_detector.h"

#include <cmath>

#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"

float* fm_phase_ring;
float fm_phase_state, fm_phase_state_2;

static constexpr float pi = 3.14159265358979323846f;
static constexpr int max_fm_fft = 32;
static float fm_fft_work[2 * max_fm_fft];
static float fm_window[max_fm_fft];
static float fm_fft_table[max_fm_fft];
static uint16_t fm_fft_permute[max_fm_fft];

// The work arrays hold max_fm_fft points, so fm_window_n may be at most 5 (1 << 5 = 32).
static int fm_fft_size() { return fm_window_n > 0 ? 1 << fm_window_n : 0; }

// Must run after a change of fm_window_n and before the next fm_sample_phase, which uses the
// window and tables built here. With the states at zero, the first difference afterwards is the
// phase itself.
void reset_fm_detector()
{
  fm_phase_state = fm_phase_state_2 = 0;
  const int N = fm_fft_size();
  if (N > 0) {
    init_fft_tables(0, fm_window_n, N, fm_fft_table, fm_fft_permute);
    build_window_float(4, N, 2, fm_window);
  }
}

float fm_sample_phase(int index, const float* ring, float* state)
{
  float phi;
  const int N = fm_fft_size();
  if (N == 0) {
    const float* z = ring + 2 * (index & baseband_mask);
    phi = std::atan2(z[1], z[0]);
  } else {
    for (int i = 0; i < N; i++) {
      // The window covers index - N to index - 1; the sample at index itself is used only when no
      // transform is set.
      const float* z = ring + 2 * ((index - N + i) & baseband_mask);
      fm_fft_work[2 * i] = fm_window[i] * z[0];
      fm_fft_work[2 * i + 1] = fm_window[i] * z[1];
    }
    fft_radix2_dif_perm16(N, fm_window_n, fm_fft_work, fm_fft_table, fm_fft_permute, 0);
    int k0 = 0;
    // Starting below zero makes an all-zero block pick bin 0.
    float best = -1;
    for (int i = 0; i < N; i++) {
      float p = fm_fft_work[2 * i] * fm_fft_work[2 * i] + fm_fft_work[2 * i + 1] * fm_fft_work[2 * i + 1];
      if (p > best) best = p, k0 = i;
    }
    int km = (k0 - 1 + N) % N, kp = (k0 + 1) % N;
    const float* a = fm_fft_work + 2 * k0;
    const float* m = fm_fft_work + 2 * km;
    const float* p = fm_fft_work + 2 * kp;
    float pm = m[0] * m[0] + m[1] * m[1];
    float re = (a[0] - m[0] - p[0]) * pm, im = (a[1] - m[1] - p[1]) * pm;
    // The half turn for odd km makes up for the sign that alternates from bin to bin when phase is
    // referred to the middle of the block. Without it, a peak moving from bin 3 to bin 4 would add
    // a false step of pi.
    phi = ((km & 1) ? pi : 0.0f) + std::atan2(im, re);
  }
  // A step from 3.0 to -3.0 gives -6.0, which wraps to about 0.28.
  float d = phi - *state;
  *state = phi;
  while (d > pi) d -= 2 * pi;
  while (d < -pi) d += 2 * pi;
  return d;
}

static float* second_ring() { return coherent_mode != 0 ? baseband_carrier : baseband_orth; }

static void set_out(int k, int ch, float v)
{
  float* o = detector_output + 2 * (int64_t(det_channels) * (k & baseband_mask) + ch);
  o[0] = v;
  o[1] = 0;
}

void fm_detect()
{
  const int a0 = baseband_write_pos.load(std::memory_order_relaxed);
  const int M2 = mix2.new_points;
  const bool stereo = det_channels == 2;
  const int per = stereo ? 2 : 1;
  if (bg.fm_factor == 10 || fm_phase_ring == nullptr) {
    for (int i = 0; i < M2; i++) {
      int k = a0 + i;
      set_out(k, 0, fm_sample_phase(k, baseband, &fm_phase_state));
      if (stereo) set_out(k, 1, fm_sample_phase(k, second_ring(), &fm_phase_state_2));
    }
    return;
  }
  for (int i = 0; i < M2; i++) {
    int k = (a0 + i) & baseband_mask;
    fm_phase_ring[per * k] = fm_sample_phase(k, baseband, &fm_phase_state);
    if (stereo) fm_phase_ring[per * k + 1] = fm_sample_phase(k, second_ring(), &fm_phase_state_2);
  }
  // Each output spans F + 2T + 2 differences. With T = 2 and F = 3 the flat part is k-6 .. k-2,
  // and taps[0] weights the outermost pair, k-8 and k. The ring must therefore still hold the F +
  // 2T + 1 differences before the block.
  const int T = fm_taper_len, F = fm_flat_len;
  auto delta = [&](int j, int c) { return fm_phase_ring[per * (j & baseband_mask) + c]; };
  for (int c = 0; c < per; c++) {
    // The flat sum over k-F-T-1 .. k-T, kept as a running sum.
    int k = a0;
    // Summed afresh for each block, so rounding errors of the running sum do not build up across
    // blocks.
    double flat = 0;
    for (int j = k - F - T - 1; j <= k - T; j++) flat += delta(j, c);
    for (int i = 0; i < M2; i++, k++) {
      if (i > 0) flat += delta(k - T, c) - delta(k - F - T - 2, c);
      double sum = flat;
      for (int t = 0; t < T; t++)
        sum += fm_smoothing_taps[t] * (delta(k - F - 2 * T - 1 + t, c) + delta(k - t, c));
      set_out(k, c, float(sum / fm_filter_norm));
    }
  }
}

// The Morse decoder on the baseband: the state machine, the keying-speed
// search and the run tracking of its first stage, and the reset.
#include "morse/cw_decoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "graphs/baseband_buffers.h"
#include "graphs/graph_setup.h"
#include "rxchain/receive_buffers.h"
#include "graphs/screen_requests.h"
#include "morse/coherent_graph.h"
#include "morse/coherent_setup.h"
#include "morse/cw_acquisition.h"
#include "morse/cw_parts.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/fitting.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_sizes.h"

int cw_state;
int keying_spectrum_period;
float speed_estimate_bin[4];
float speed_estimate_weight[4];
int speed_estimate_count;
float cwbit_pts = 1;
int run_position;
int region_floor;
int region_mark;
int region_origin;
int region_start;
int cw_lookback_limit;
int keying_spectrum_count;
float keying_spectrum_factor;
int32_t* keying_runs;
float* morse_work;
float* morse_ring;

// The screen thread reads the keying runs while Ndsp counts them.
static int32_t run_at(int k) { return std::atomic_ref<int32_t>(keying_runs[k]).load(std::memory_order_relaxed); }
static void set_run(int k, int32_t v)
{
  std::atomic_ref<int32_t>(keying_runs[k]).store(v, std::memory_order_relaxed);
}

// A position lies behind region_floor when it is further than 7/8 of the
// ring from it going forward.
static bool behind_floor(int k)
{
  return ((k - region_floor) & baseband_mask) > baseband_size - baseband_size / 8;
}

float find_keying_speed()
{
  const float* s = keying_spectrum;
  const int n = std::max(1, keying_spectrum_size), h = n / 2;
  auto pair = [&](int j) { return s[j] + s[j + 1]; };
  int i = n / 6 + 3;
  // A spectrum still falling from the low-frequency lobe: walk down it.
  if (i < h && i >= 1 && pair(i - 1) > pair(i)) {
    while (i < h && pair(i) < pair(i - 1)) i++;
  }
  int m = i;
  float max = i < n ? s[i] : 0;
  for (int j = i; j < h; j++)
    if (s[j] > max) {
      max = s[j];
      m = j;
    }
  // A peak near twice the first one's bin holding more than half its
  // power is the dot frequency; the first was a dash-rate line.
  const int lo = int(1.5f * float(m)), hi = std::min(int(2.5f * float(m) + 1), h);
  int m2 = 0;
  float max2 = 0;
  for (int j = lo; j < hi; j++)
    if (s[j] > max2) {
      max2 = s[j];
      m2 = j;
    }
  if (2 * max2 > max) m = m2;
  if (m >= n - 1 || m < 1) return float(m);
  float peak, offset;
  parabolic_peak(&peak, &offset, std::sqrt(s[m - 1]), std::sqrt(s[m]), std::sqrt(s[m + 1]));
  return float(m) + offset;
}

void track_keying_runs()
{
  const int mask = baseband_mask, e = cw_lookback_start;
  int k = run_position & mask;
  bool counted = false;
  while (k != e) {
    const int prev = (k - 1) & mask;
    const int32_t p = run_at(prev);
    const int agc_per = bg.agc_flag == 2 ? 2 : 1;
    if (baseband_power[k] > agc_level[agc_per * k])
      set_run(k, p > 0 ? p + 1 : 1);
    else
      set_run(k, p < 0 ? p - 1 : -1);
    k = (k + 1) & mask;
    counted = true;
  }
  const int g = int(2.5f * cwbit_pts);
  k = ((counted ? e : run_position) - 1) & mask;
  if (behind_floor(k)) {
    run_position = region_floor;
    return;
  }
  // Walk back run by run to the end of the newest key-up run of at least
  // g samples: a character or word gap.
  for (;;) {
    const int32_t v = run_at(k);
    if (v <= 0 && -int64_t(v) >= g) {
      run_position = k;
      return;
    }
    const int64_t len = v < 0 ? -int64_t(v) : int64_t(v);
    if (len <= 0 || len > baseband_size) {
      run_position = region_floor;
      return;
    }
    k = int((int64_t(k) - len) & mask);
    if (behind_floor(k)) {
      run_position = region_floor;
      return;
    }
  }
}

// State 0: a speed estimate and a run count every keying_spectrum_period
// spectrum updates.
static void cw_speed_search()
{
  if (keying_spectrum_count < keying_spectrum_period) return;
  keying_spectrum_count = 0;
  const float b = find_keying_speed();
  speed_estimate_bin[0] = b;
  speed_estimate_weight[0] = keying_spectrum[0];
  // b is at least 2 whenever the spectrum has 12 bins or more; a smaller
  // spectrum cannot say anything about the speed.
  if (b > 0) cwbit_pts = float(mix2.size) * 0.5f / b;
  track_keying_runs();
}

static void cw_state_idle() {}

using cw_state_handler = void (*)();

// The dispatch of cw_decode_step: 0 the speed search; 1 and 4 the
// acquisition; 5, 6, 10, 11, 20, 21 and 99 the decoding states.
static const auto cw_state_table = [] {
  struct table {
    cw_state_handler h[100];
  } t{};
  for (auto& h : t.h) h = cw_state_idle;
  t.h[0] = cw_speed_search;
  t.h[1] = cw_state_acquire;
  t.h[4] = cw_state_failed;
  t.h[5] = cw_decode_first;
  t.h[6] = cw_decode_more;
  t.h[10] = cw_decode_speed_check;
  t.h[11] = cw_decode_region;
  t.h[20] = cw_decode_finish;
  t.h[21] = cw_decode_idle;
  t.h[99] = cw_decode_stop_mark;
  return t;
}();

void cw_decode_step()
{
  if (cw_state > 99 || cw_state < 0) return;
  if (kill_flag.load(std::memory_order_relaxed)) return;
  cw_state_table.h[cw_state]();
}

// Clears the rings over [first, W) in ring order, in two calls where the
// stretch passes the ring end.
static void clear_stretch(int first, int w, bool keep_agc_gain)
{
  const int n = (w - first) & baseband_mask;
  if (n == 0) return;
  if (first + n <= baseband_size) {
    clear_baseband_rings(first, n, keep_agc_gain);
  } else {
    clear_baseband_rings(first, baseband_size - first, keep_agc_gain);
    clear_baseband_rings(0, n - (baseband_size - first), keep_agc_gain);
  }
}

void reset_coherent_processing(bool output_running)
{
  if (iq_density_map != nullptr && iq_map_size > 0)
    for (int64_t i = 0; i < int64_t(iq_map_size) * iq_map_size; i++)
      std::atomic_ref<float>(iq_density_map[i]).store(0.0f, std::memory_order_relaxed);
  const int w = baseband_write_pos.load(std::memory_order_relaxed);
  if (genparm.enable_morse_decoding && keying_spectrum != nullptr) {
    coherent_scope_shift();
    for (int i = 0; i < std::max(1, keying_spectrum_size); i++)
      std::atomic_ref<float>(keying_spectrum[i]).store(0.0f, std::memory_order_relaxed);
    // The old spectrum keeps a quarter of its weight over 600 / bins
    // updates; with more than 600 bins every update stands alone.
    const int q = 600 / std::max(1, keying_spectrum_size);
    keying_spectrum_period = int(float(q) * 0.33333334f + 0.5f);
    keying_spectrum_factor = q == 0 ? 0.0f : std::pow(0.25f, 1.0f / float(q));
    keying_spectrum_count = 0;
    cw_parts_count = 0;
    cw_state = 0;
  }
  if (baseband_size > 0 && baseband_power != nullptr) {
    const int first = (coherent_scope_start + coherent_scope_new + baseband_size - coherent_scope_columns -
                       coherent_scope_delay) &
                      baseband_mask;
    // The output thread still reads the gain it plays while the graph
    // asks for a reset.
    clear_stretch(first, w, output_running);
  }
  cw_lookback_start = w;
  run_position = region_mark = region_floor = region_origin = w;
  coherent_scope_start = w;
  meter_pos = w;
  region_start = w;
  if (!output_running) {
    // The output starts two samples behind the write position, less what
    // the output ring already holds.
    float r = 0;
    const float per_sample = float(snd[RXDA].framesize) * output_ratio.load(std::memory_order_relaxed);
    if (per_sample > 0) r = std::trunc(0.5f + float(rx_output_write_pos.load(std::memory_order_relaxed)) / per_sample);
    baseband_sample_count.store(2.0f, std::memory_order_relaxed);
    if (baseband_size > 0) output_base = double((w + baseband_size - 2 - int(r)) & baseband_mask);
  }
  if (block_peak_power != nullptr && mix2.size > 0) {
    bb_block_index = int((2 * int64_t(w)) / mix2.size) & block_power_mask;
    for (int i = 1; i <= level_blocks; i++) {
      const int j = (bb_block_index - i) & block_power_mask;
      block_peak_power[j] = 0;
      block_mean_power[j] = 0;
    }
  }
  reset_density_map_levels();
}

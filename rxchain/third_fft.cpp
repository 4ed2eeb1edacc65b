// The third FFT. Every selected channel's newest stretch of timf3 is
// windowed and transformed into its slot of the fft3 ring; the main
// channel's power over the shown bins feeds the averaged spectrum (a ring
// of rows with a running sum, re-summed a slice at a time) and the
// baseband waterfall.
#include "rxchain/third_fft.h"

#include <algorithm>
#include <cmath>

#include "frame/mode_params.h"
#include "frame/threads.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "rxchain/baseband.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

int fft3_size;
int fft3_n;
int fft3_new_points;
int fft3_slot_size;
int fft3_stored;
int fft3_ring_size;
int fft3_mask;
std::atomic<int> fft3_write_pos;
std::atomic<int> fft3_read_pos;
float fft3_bin_width;
float fft3_interval;
int fft3_first_bin;
int bg_points;

float* fft3;
float* fft3_window;
float* fft3_table;
uint16_t* fft3_permute;
float* bb_work;
float* fft3_power_weight;
float* fft3_power_ring;
float* fft3_power_avg;
float* fft3_power_acc;
int fft3_power_row;
int fft3_power_rows;
int fft3_recompute_pos;
int fft3_avg_count;
int fft3_spectrum_count;

int16_t* wf_picture;
int wf_size;
int wf_write_index;
int bg_x_width;
float bbwf_scale;
int bbwf_line_y = -1;
int bbwf_count;

// Window value at point k of the transform.
static inline float fft3_window_at(int k)
{
  const int h = fft3_size / 2;
  return k < h ? fft3_window[2 * k] : fft3_window[2 * (k - h) + 1];
}

// Channel ch's transform into its slot of the current step.
static void transform_channel(int ch)
{
  const int N = fft3_size, R2 = rf_floats;
  const float* area = timf3 + int64_t(ch) * timf3_size;
  const int r0 = timf3_read_pos.load(std::memory_order_relaxed);
  float* out = fft3 + fft3_write_pos.load(std::memory_order_relaxed) + int64_t(ch) * N * R2;
  for (int k = 0; k < N; k++) {
    float w = fft3_window_at(k);
    const float* x = area + ((r0 + R2 * k) & timf3_mask);
    for (int e = 0; e < R2; e++) bb_work[R2 * k + e] = x[e] * w;
  }
  if (R2 == 2) {
    fft_radix2_dif_perm16(N, fft3_n, bb_work, fft3_table, fft3_permute, 0);
    fft_swap_halves(N, bb_work);
    for (int i = 0; i < 2 * N; i++) out[i] = bb_work[i];
    return;
  }
  // Two channels: each transformed on its own from the twin points.
  float* one = bb_work + 4 * N;  // room for N complex points behind the twin data
  for (int c = 0; c < 2; c++) {
    for (int k = 0; k < N; k++) {
      one[2 * k] = bb_work[4 * k + 2 * c];
      one[2 * k + 1] = bb_work[4 * k + 2 * c + 1];
    }
    fft_radix2_dif_perm16(N, fft3_n, one, fft3_table, fft3_permute, 0);
    fft_swap_halves(N, one);
    for (int k = 0; k < N; k++) {
      out[4 * k + 2 * c] = one[2 * k];
      out[4 * k + 2 * c + 1] = one[2 * k + 1];
    }
  }
}

// The new power of shown bin i (px, and py for the orthogonal
// polarization of a two-channel radio).
static void bin_power(const float* t, int i, float* px, float* py)
{
  int b = fft3_first_bin + i;
  float wt = fft3_power_weight[b];
  if (rf_floats == 2) {
    const float* x = t + 2 * b;
    *px = (x[0] * x[0] + x[1] * x[1]) * wt;
    *py = 0;
    return;
  }
  const float* v = t + 4 * b;
  float p[2], q[2];
  pol_combine(v, v + 2, 1.0f, p, q);
  *px = (p[0] * p[0] + p[1] * p[1]) * wt;
  *py = (q[0] * q[0] + q[1] * q[1]) * wt;
}

static void update_power_average()
{
  const int B = bg_points, R = rf_floats / 2, A = fft3_power_rows;
  const float* t = fft3 + fft3_write_pos.load(std::memory_order_relaxed);
  // Scre reads the count for the spectrum's scale.
  std::atomic_ref<int> count(fft3_avg_count);
  if (count.load(std::memory_order_relaxed) < A) count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  const int r = fft3_recompute_pos;
  const int e = std::min(B, r + 1 + B / A);
  float* row = fft3_power_ring + fft3_power_row;
  const bool xy = xy_output != 0;
  for (int i = 0; i < B; i++) {
    float v[2];
    bin_power(t, i, &v[0], &v[1]);
    fft3_power_acc[i] += v[0] + (R == 2 && xy ? v[1] : 0.0f);
    for (int c = 0; c < R; c++) {
      int k = R * i + c;
      if (i >= r && i < e) {
        row[k] = v[c];
        float sum = 0;
        for (int a = 0; a < A; a++) sum += fft3_power_ring[int64_t(a) * B * R + k];
        store_relaxed(fft3_power_avg + k, sum);
      } else {
        // The baseband graph reads the average while it changes.
        float avg = fft3_power_avg[k] - row[k];
        row[k] = v[c];
        avg += v[c];
        float floor = R == 2 ? 1e-5f : 0.0f;
        if (avg < floor) avg = floor;
        store_relaxed(fft3_power_avg + k, avg);
      }
    }
  }
  fft3_recompute_pos = e == B ? 0 : e;
  fft3_power_row += R * B;
  if (fft3_power_row + R * B > A * R * B) fft3_power_row = 0;
}

void fft3_transform_and_power()
{
  const int channels = std::clamp(int(genparm.first_mixer_no_of_channels), 1, max_mix1_channels);
  for (int ch = 0; ch < channels; ch++)
    if (mix1_channel_freq[ch].load(std::memory_order_relaxed) >= 0) transform_channel(ch);
  if (mix1_channel_freq[0].load(std::memory_order_relaxed) >= 0) {
    update_power_average();
    timf3_read_pos.store(
        (timf3_read_pos.load(std::memory_order_relaxed) + rf_floats * fft3_new_points) & timf3_mask,
        std::memory_order_relaxed);
    if (++fft3_spectrum_count > (fft3_power_rows + 8) / 16 + 1) {
      fft3_spectrum_count = 0;
      screen_request[redraw_baseband_spectrum].fetch_add(1, std::memory_order_relaxed);
      post_semaphore(SEM_SCREEN);
    }
    if (++bbwf_count >= bg.waterfall_avgnum) make_baseband_waterfall_line();
  }
  fft3_write_pos.store((fft3_write_pos.load(std::memory_order_relaxed) + fft3_slot_size) & fft3_mask,
                       std::memory_order_release);
}

static inline float waterfall_value(float acc)
{
  float v = 100.0f * std::log10(acc * bbwf_scale);
  if (!(v >= -32767.0f)) v = -32767.0f;  // log of 0 included
  if (v > 32767.0f) v = 32767.0f;
  return v;
}

void make_baseband_waterfall_line()
{
  const int W = bg_x_width, q = std::max(1, int(bg.pixels_per_point));
  if (wf_picture != nullptr && W > 0 && wf_size >= W) {
    std::atomic_ref<int> index(wf_write_index);
    int16_t* line = wf_picture + index.load(std::memory_order_relaxed);
    if (q == 1) {
      for (int i = 0; i < W && i < bg_points; i++) line[i] = int16_t(waterfall_value(fft3_power_acc[i]));
    } else {
      float prev = waterfall_value(fft3_power_acc[0]);
      line[0] = int16_t(prev);
      float pix = prev;
      for (int j = 1; j < bg_points && j * q < W - q; j++) {
        float v = waterfall_value(fft3_power_acc[j]);
        float step = (v - prev) / float(q);
        for (int p = (j - 1) * q + 1; p <= j * q; p++) {
          pix += step;
          line[p] = int16_t(std::clamp(pix, -32767.0f, 32767.0f));
        }
        prev = v;
        pix = v;
      }
    }
    // Published after the line's cells: Scre draws up to it.
    int next = index.load(std::memory_order_relaxed) - W;
    if (next < 0) next += wf_size;
    index.store(next, std::memory_order_release);
  }
  for (int i = 0; i < bg_points; i++) fft3_power_acc[i] = 0;
  bbwf_count = 0;
  if (bbwf_line_y != -1) post_semaphore(SEM_SCREEN);
}

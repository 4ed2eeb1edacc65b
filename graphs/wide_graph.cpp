// The wide graph's layout values read by the FFT stages.
#include "graphs/wide_graph.h"

#include <cstdio>
#include <cstdlib>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/screen_requests.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
std::atomic<int> wide_sum_rows{1};

// STAND-IN: drawing the text into the graph; the line's text is only kept
void wide_graph_message(const char* text, int line)
{
  if (line < 0 || line >= wide_graph_message_lines) return;
  snprintf(wide_graph_message_text[line], wide_graph_message_size, "%s", text);
}

// Every bin until the graph is laid out (the range is cut at the last bin).
wide_graph_record wg{1, 0, 0, 65536, 1, 1, 1};
std::atomic<int> wide_pixels;
int waterfall_lines = -1;
int waterfall_size;
std::atomic<int> waterfall_line_pos;
int fft2_first_bin;
int fft2_bins_per_pixel;
int fft2_pixels_per_bin;
int spur_search_first_bin;
int spur_search_last_bin;

void limit_wide_averaging()
{
  if (wg.avg1num < 1) wg.avg1num = 1;
  if (wg.avg1num > 5) wg.avg1num = 5;
  int a = wg.avg1num;
  if (wg.spek_avgnum < a) wg.spek_avgnum = a;
  wg.spek_avgnum -= wg.spek_avgnum % a;
  int rows = (wg.spek_avgnum + a / 2) / a;
  if (rows > max_fft1_sumsq - 1) rows = max_fft1_sumsq - 1;
  if (rows < 1) rows = 1;
  wide_sum_rows.store(rows, std::memory_order_relaxed);
  if (genparm.enable_second_fft == 0) {
    int w = (wg.waterfall_avgnum + a / 2) / a * a;
    wg.waterfall_avgnum = w < a ? a : w;
  }
}

void wide_graph_scaling()
{
  if (wide_spectrum_scale == nullptr || fft1_size <= 0) return;
  int avg = wg.waterfall_avgnum > 0 ? wg.waterfall_avgnum : 1;
  float e = 0.14f / float(avg);
  if (genparm.enable_second_fft == 0 && wg.xpoints_per_pixel > 1) e *= float(ui.rx_rf_channels);
  for (int b = 0; b < fft1_size; b++) {
    float d = fft1_desired != nullptr ? fft1_desired[b] : 1.0f;
    wide_spectrum_scale[b] = d > 0.3162278f ? e / (d * d) : 10 * e;
  }
  wide_spectrum_scale[0] = e;
  wide_spectrum_scale[fft1_size - 1] = e;
}

void sum_fft1_power_rows(int first, int last)
{
  if (mode_end_code.load(std::memory_order_relaxed) == -6) return;
  if (first < 0) {
    tvkerr(521233);
    return;
  }
  if (last < first) {
    tvkerr(521234);
    return;
  }
  if (last >= fft1_size) {
    tvkerr(521235);
    return;
  }
  int rows = wide_sum_rows.load(std::memory_order_relaxed);
  int top = wide_sum_pos.load(std::memory_order_relaxed);
  for (int b = first; b <= last; b++) {
    float s = 0;
    for (int r = 0; r < rows; r++) s += fft1_sumsq[((top - r * fft1_size) & fft1_sumsq_mask) + b];
    store_relaxed(wide_spectrum_sum + b, s + 1e-7f);
  }
}

void make_wide_graph()
{
  // The fft2 thread writes waterfall lines into this memory: it must
  // stand still while the memory is replaced.
  bool fft2_paused = false;
  if (genparm.enable_second_fft != 0 &&
      thread_command[THREAD_FFT2].load(std::memory_order_relaxed) != THRCMD_IDLE) {
    pause_thread(THREAD_FFT2);
    fft2_paused = true;
  }
  waterfall_memory = free_if_allocated(waterfall_memory);
  wg.xpoints_per_pixel = 1;
  wg.pixels_per_xpoint = 0;
  int pixels = wg_last_bin - wg_first_bin + 1;
  if (pixels < 1) pixels = 1;
  waterfall_lines = 32;
  waterfall_size = pixels * waterfall_lines;
  auto* memory = static_cast<int16_t*>(malloc(size_t(waterfall_size) * sizeof(int16_t)));
  if (memory == nullptr) {
    waterfall_lines = -1;
    waterfall_size = 0;
  } else {
    for (int i = 0; i < waterfall_size; i++) memory[i] = -32768;
  }
  waterfall_memory = memory;
  wide_pixels.store(memory != nullptr ? pixels : 0, std::memory_order_relaxed);
  waterfall_line_pos.store(0, std::memory_order_relaxed);
  int ratio = genparm.enable_second_fft != 0 && fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
  spur_search_first_bin = wg_first_bin * ratio;
  spur_search_last_bin = wg_last_bin * ratio;
  if (genparm.enable_second_fft != 0) {
    fft2_first_bin = ratio * wg.first_xpoint;
    fft2_bins_per_pixel = ratio * wg.xpoints_per_pixel;
    fft2_pixels_per_bin = 0;
  }
  if (fft2_paused) resume_thread(THREAD_FFT2);
}

void draw_wide_spectrum()
{
  if (fft1_sumsq == nullptr || fft1_size <= 0) return;
  int guard = max_fft1_sumsq + 2;
  while (wide_sum_pos.load(std::memory_order_relaxed) != fft1_sumsq_pos.load(std::memory_order_acquire) &&
         guard-- > 0)
    update_fft1_power_sum();
}

// STAND-IN: the wide graph's geometry is not built; no axis, so no markers are placed.
int wide_graph_frequency_axis(wide_graph_axis* axis)
{
  *axis = wide_graph_axis{0, 0, 0.0, 1.0};
  return 0;
}

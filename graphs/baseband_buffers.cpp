// Sizing and allocation of the narrowband buffers. The fft3 resolution
// follows bg "bandwidth", bounded by timf3's capacity, the baseband
// storage time and memory; the baseband rate follows the filter's width
// (the decimation is chosen by the filter); every ring is a power of two.
#include "graphs/baseband_buffers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "morse/coherent_graph.h"
#include "morse/coherent_setup.h"
#include "morse/cw_acquisition.h"
#include "morse/cw_decoder.h"
#include "morse/cw_parts.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/fm_detector.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

// Two memory blocks are sized, allocated and reset here: one for the third FFT, one for the
// baseband rings. size_and_allocate_fft3 takes the points and rows left by layout_baseband_points,
// settles the transform size and fills the derived bin widths. baseband_buffer_sizes then builds
// on those bins, on mix2.size and on baseband_sampling_speed, with the output thread parked first.
// Both retry with half the size when memory is refused, and work out every dependent value again
// on each pass. Contents are reset only after an allocation succeeded.
float dot_samples_estimate = 1;
float peak_decay;
int mix2_yield;
int force_baseband_reallocation;
int coherent_scope_delay;
int level_blocks;
int iq_map_size;
int iq_map_interval;
int block_power_mask;
std::atomic<float> output_peak{0};

static memalloc_entry fft3_table_entries[24];
static memalloc_entry baseband_table_entries[48];
int16_t* fft3_spectrum_y;
uint8_t* fft3_grid_colour;
int16_t* filter_curve_y;
uint8_t* gain_bar_save;
int16_t* carrier_curve_y;
wf_stamp* wf_stamps;
int wf_rows;
int wf_stamp_slots;

// The fallbacks of 8 and 12 pixels keep widths and the divisions by line height valid while the
// font has no measures.
static int char_advance() { return text_grid.advance > 0 ? text_grid.advance : 8; }
static int line_height() { return text_grid.line_height > 0 ? text_grid.line_height : 12; }
// A channel takes two floats, so this is the number of complex channels.
static int rf_channels() { return rf_floats / 2; }

// Smallest power of two not below v: 1000 gives 1024, and 0 or less gives 1. The result stops at
// 2^30, so a larger v gets less than it asked for.
static int round_up_pow2(int64_t v)
{
  int64_t p = 1;
  while (p < v) p *= 2;
  return int(std::min<int64_t>(p, int64_t(1) << 30));
}

// Drawn while the layout runs (Scre paused); nothing before the window
// has a place on the screen.
static bool graph_on_screen()
{
  return screen_buffer != nullptr && bg.xleft >= 0 && bg.xright < screen_width && bg.ytop >= 0 &&
         bg.ybottom < screen_height && bg.xleft < bg.xright;
}

void show_limit_message(const char* text)
{
  // The text is repeated on each line from yborder down to the bottom, and the text colour goes
  // back to 7 afterwards.
  if (!graph_on_screen()) return;
  const int cw = char_advance(), lh = line_height();
  set_text_color(15);
  for (int y = bg.yborder; y < bg.ybottom - lh; y += lh) {
    draw_text(bg.xleft + 5 * cw, y, "LIMIT");
    draw_text(bg.xleft + 12 * cw, y, text);
  }
  set_text_color(7);
}

static void show_buffers_reduced()
{
  if (!graph_on_screen()) return;
  set_text_color(15);
  draw_text(bg.xleft + char_advance(), bg.ybottom - 4 * line_height(), "BUFFERS REDUCED");
  set_text_color(7);
}

void limit_fft3_average()
{
  // Averaged rows times the interval must fit in the storage time: 10 s at 0.5 s per transform
  // allows 20. An interval of 0 skips the division, and the clamp keeps at least one row, because
  // this count sizes the power ring.
  if (fft3_interval * bg.fft3_avgnum > genparm.baseband_storage_time && fft3_interval > 0)
    bg.fft3_avgnum = int(genparm.baseband_storage_time / fft3_interval);
  bg.fft3_avgnum = std::clamp(int(bg.fft3_avgnum), 1, 9999);
}

// The graph's columns and waterfall rows from its record.
void layout_baseband_points()
{
  int cw = char_advance(), lh = line_height();
  // Margins of four characters on the left and two on the right; graph_x_width in the filter code
  // uses the same ones, so change both together.
  int first = bg.xleft + 4 * cw, last = bg.xright - 2 * cw;
  bg_x_width = std::max(1, last - first + 1);
  int q = std::max(1, int(bg.pixels_per_point));
  bg.pixels_per_point = q;
  // The last point lies just past the right edge, so a curve reaches it: columns 32 to 631 at 2
  // pixels per point give 299 + 2 = 301 points, the last at column 632.
  bg_points = std::max(2, (last - first) / q + 2);
  wf_rows = std::max(1, int(bg.yborder - bg.ytop - lh - 4));
}

// Registers the "fft3" arrays and allocates the block; 0 on failure.
static int allocate_fft3_block()
{
  const int N = fft3_size, rf = rf_channels(), B = bg_points;
  // The old block goes before the new one is registered, so the two are not held together and no
  // old content survives a resize.
  fft3_block.handle = free_if_allocated(fft3_block.handle);
  fft3_block.table = fft3_table_entries;
  init_memalloc(fft3_table_entries, 23);
  // Bytes of n four-byte values, held at INT32_MAX instead of wrapping. The callers widen to 64
  // bits first, so that the product is exact before the limit.
  auto f = [](int64_t n) { return int(std::min<int64_t>(n * 4, INT32_MAX)); };
  mem(1, &fft3, f(int64_t(fft3_stored) * fft3_slot_size), 0);
  mem(2, &fft3_window, f(N), 0);
  // With one channel this is 4N floats. The filter code needs 2N of them, as N complex values for
  // a transform or as two real rows of N.
  mem(3, &bb_work, f(2 * int64_t(N) * (rf + 1)), 0);
  mem(4, &fft3_table, f(N), 0);
  mem(5, &fft3_permute, 2 * N + 16, 0);
  mem(6, &fft3_power_weight, f(N), 0);
  // Sized by bg.fft3_avgnum, so the average must be limited before this call; start_fft3_block
  // copies the same count to fft3_power_rows.
  mem(7, &fft3_power_ring, f(int64_t(bg.fft3_avgnum) * B * rf), 0);
  mem(8, &fft3_power_avg, f(int64_t(B) * rf), 0);
  // Indexed by screen column, not by graph point, hence the full screen width; the same holds for
  // the two filter curves below.
  mem(9, &fft3_spectrum_y, 2 * screen_width * rf + 16, 0);
  mem(10, &fft3_grid_colour, screen_height + 16, 0);
  mem(11, &baseband_filter, f(N), 0);
  mem(12, &filter_curve_y, 2 * screen_width + 16, 0);
  mem(13, &gain_bar_save, (5 * char_advance() / 2 + 2) * std::max(1, int(bg.ybottom + 2 - bg.ytop)) + 16, 0);
  mem(15, &carrier_filter, f(N), 0);
  mem(16, &carrier_curve_y, 2 * screen_width + 16, 0);
  mem(17, &fft3_power_acc, f(B), 0);
  wf_size = wf_rows * bg_x_width;
  mem(18, &wf_picture, 2 * wf_size + 16, 0);
  // One stamp per two text lines of waterfall, plus two: 240 rows at line height 12 give 12 slots.
  wf_stamp_slots = int(0.5 * wf_rows / line_height() + 2);
  mem(19, &wf_stamps, int(sizeof(wf_stamp)) * wf_stamp_slots, 0);
  mem(20, &window_response, f(N), 0);
  mem(21, &filter_response, f(N), 0);
  mem(22, &fir_taps, f(N), 0);
  mem(23, &carrier_fir_taps, f(N), 0);
  fft3_block_bytes = memalloc(&fft3_block.handle, fft3_block.name);
  return fft3_block_bytes != 0;
}

// Brings a newly allocated block to its starting state: positions and counters at 0, averages
// cleared, tables and windows made for the current fft3_size. It relies on the sizes that the
// successful allocation used.
static void start_fft3_block()
{
  const int N = fft3_size, rf = rf_channels(), B = bg_points;
  // Only the first two transform slots are cleared, not the whole ring; writing and reading both
  // start again at position 0.
  std::memset(fft3, 0,
              size_t(std::min<int64_t>(2 * fft3_slot_size, int64_t(fft3_stored) * fft3_slot_size)) * 4);
  std::memset(fft3_power_avg, 0, size_t(B) * rf * 4);
  std::memset(fft3_power_ring, 0, size_t(bg.fft3_avgnum) * B * rf * 4);
  std::memset(fft3_power_acc, 0, size_t(B) * 4);
  std::atomic_ref<int>(fft3_avg_count).store(0, std::memory_order_relaxed);
  fft3_power_rows = bg.fft3_avgnum;
  fft3_power_row = 0;
  fft3_recompute_pos = 0;
  fft3_spectrum_count = 0;
  bbwf_count = 0;
  std::atomic_ref<int>(wf_write_index).store(0, std::memory_order_release);
  fft3_write_pos.store(0, std::memory_order_relaxed);
  fft3_read_pos.store(0, std::memory_order_relaxed);
  for (int i = 0; i < wf_size; i++) wf_picture[i] = -32768;
  // A row of -1 means that no curve is drawn in the column. erase_curve skips it; leftover memory
  // would make it paint grid pixels at random rows.
  for (int i = 0; i < screen_width; i++) filter_curve_y[i] = carrier_curve_y[i] = -1;
  for (int i = 0; i < wf_stamp_slots; i++) {
    wf_stamps[i].y = 10000;
    wf_stamps[i].text[0] = 0;
  }
  init_fft_tables(0, fft3_n, N, fft3_table, fft3_permute);
  build_window_float(1, N, genparm.third_fft_window, fft3_window);
  build_window_float(6, N, 4, fft3_power_weight);
  // At least 1, since the scale is its reciprocal.
  float avg = float(std::max(1, int(bg.waterfall_avgnum)));
  bbwf_scale = 1.0f / avg;
  fft3_ring_size = fft3_stored * fft3_slot_size;
  // Masking works only while the ring size is a power of two, which needs the stored count, the
  // FFT size and the channel count each to be one.
  fft3_mask = fft3_ring_size - 1;
}

// Bins of a width in Hz, limited to least .. fft3_size before the cast.
int bins_of(float hz, int least)
{
  double b = double(hz) / fft3_bin_width;
  // Written as a negated test so that a NaN, such as 0 / 0, also returns least. 500 Hz at 46.875
  // Hz per bin is 10.67 and gives 10.
  if (!(b >= least)) return least;
  return b > fft3_size ? fft3_size : int(b);
}

// fft3 sizing, steps 1..4 of the layout; 0 when it cannot be allocated.
int size_and_allocate_fft3()
{
  const float fs3 = timf3_sampling_speed;
  const int rf = rf_channels();
  // No bandwidth set means 1/256 of the sampling rate, which asks for 512 points.
  float bw = bg.bandwidth > 0 ? bg.bandwidth : fs3 / 256;
  // A tiny bandwidth asks for more points than an int holds: limited in
  // floating point first.
  double want = 2.0 * fs3 / bw;
  int raw = std::isfinite(want) ? int(std::clamp(want, 1.0, 131072.0)) : 131072;
  int n = round_up_pow2(raw);
  // Takes the lower power when rounding up overshoots by more than half: 600 goes to 1024, above
  // 900, so 512 is used; 700 keeps 1024, which is below 1050.
  if (n > 1.5 * raw) n /= 2;
  while (n < bg_points) n *= 2;
  if (n > 65536) {
    n = 65536;
    show_limit_message("Max N = 16");
  }
  bool halved = false;
  // One step plus two floats per point and channel must stay within 80 percent of timf3. This can
  // push n below the number of graph points, which the loop further down resolves.
  while (n > 1 && timf3_step + 2 * int64_t(n) * rf > 0.8 * timf3_size) {
    n /= 2;
    halved = true;
  }
  if (halved) show_limit_message(genparm.enable_second_fft ? "fft2 storage time" : "fft1 storage time");
  halved = false;
  // Two transform lengths must fit in the storage time: 65536 points at 96000 Hz need 1.37 s, so a
  // limit of 1 s halves them to 32768.
  while (n > 1 && 2.0 * n / fs3 > genparm.baseband_storage_time) {
    n /= 2;
    halved = true;
  }
  if (halved) show_limit_message("baseband storage time");
  fft3_size = n;
  // Each pass tries one size and derives everything from it anew, as a halved size changes the
  // bins, the interval and the ring length.
  for (;;) {
    if (error_number != 0 || kill_flag.load(std::memory_order_relaxed)) return 0;
    if (fft3_size < 4) {
      tvkerr(1056);
      return 0;
    }
    // With fewer bins than points, each point is drawn twice as wide and half as many are shown,
    // until the graph fits inside the transform.
    while (fft3_size < bg_points) {
      bg.pixels_per_point *= 2;
      bg_points /= 2;
    }
    fft3_n = 0;
    while ((1 << fft3_n) < fft3_size) fft3_n++;
    // Centres the shown bins: 1024 bins and 301 points start at bin 361.
    fft3_first_bin = (fft3_size - bg_points) / 2;
    // The 1.9 makes the size stable when the record is read again. For 1024 bins the next layout
    // asks for 1077, rounds up to 2048, finds that above 1615 and returns to 1024. A factor much
    // smaller would let the size grow at each layout.
    bg.bandwidth = 1.9f * fs3 / fft3_size;
    fft3_bin_width = fs3 / fft3_size;
    flat_bins = bins_of(bg.filter_flat, 1);
    // The record holds the skirt as ten times its width in Hz; limit_filter_width writes it back
    // with the same factor.
    curved_bins = bins_of(0.1f * bg.filter_curved, 0);
    // Counted in floats, 16 per bin and channel; the byte size is four times this.
    fft3_slot_size = 16 * fft3_size * rf;
    // Assumes half overlap for now; baseband_buffer_sizes replaces it once the mixer's overlap is
    // known.
    fft3_interval = 0.5f * fft3_size / fs3;
    limit_fft3_average();
    int stored = bg.fft3_avgnum + 2;
    int M = genparm.enable_second_fft ? fft2_new_points : fft1_new_points;
    // Transforms arriving in two seconds, or in two input blocks if that is longer, at half
    // overlap. Bins of 46.875 Hz give 93.75 per second, so 187 must be stored and the ring becomes
    // 256.
    float P = 2 * fft3_bin_width * std::max(2.0f * M / timf1_sampling_speed, 2.0f);
    if (stored < P) stored = int(P);
    if (stored <= 3) stored = 4;
    fft3_stored = round_up_pow2(stored);
    // The ring alone may take 1 GiB at most. The product is formed in double because it can exceed
    // an int.
    if (double(fft3_stored) * fft3_slot_size * 4 > double(1 << 30)) {
      fft3_size /= 2;
      show_limit_message("RAM memory");
      // Here a size below the graph's points is still tried again, with a shorter average and
      // wider points; after a refusal by the allocator it ends in an error.
      if (fft3_size < bg_points) bg.fft3_avgnum = std::max(1, bg.fft3_avgnum / 2);
      continue;
    }
    if (allocate_fft3_block()) break;
    if (error_number != 0) return 0;
    // The allocator's refusal is answered by a smaller size.
    fft3_size /= 2;
    show_limit_message("RAM memory");
    if (fft3_size < bg_points) {
      tvkerr(1056);
      return 0;
    }
  }
  start_fft3_block();
  return 1;
}

// ---- the baseband block ------------------------------------------------------
void restart_output_for_baseband()
{
  // Returns at once when RxDA is idle, has returned or is already parked. Otherwise it can be
  // parked only while narrowband_state is 0; ten waits of 20 ms without that raise an error. A
  // kill request also ends the wait, so callers test kill_flag before they change buffers.
  const int r = THREAD_RXDA;
  for (int sleeps = 0;;) {
    uint8_t st = thread_status_of(r);
    if (st == THRSTAT_IDLE || st == THRSTAT_RETURNED || st == THRSTAT_WAIT_11) return;
    if (kill_flag.load(std::memory_order_relaxed)) return;
    if (narrowband_state.load(std::memory_order_relaxed) == 0) {
      pause_thread(r);
      // Parks only the paused thread: a stop written meanwhile stands, and
      // once RxDA was stopped (and perhaps released, status 0) nothing is
      // waited for.
      uint8_t paused = THRCMD_PAUSE;
      if (thread_command[r].compare_exchange_strong(paused, THRCMD_RXDA_PARK, std::memory_order_acq_rel)) {
        yield_cpu();
        for (;;) {
          const uint8_t st = thread_status_of(r);
          if (st == THRSTAT_WAIT_11 || st == THRSTAT_RETURNED || st == THRSTAT_IDLE) break;
          if (thread_command_of(r) != THRCMD_RXDA_PARK || kill_flag.load(std::memory_order_relaxed)) break;
          sleep_microseconds(1000);
        }
      }
      narrowband_restarts.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    sleep_microseconds(20000);
    if (++sleeps >= 10) {
      tvkerr(564292);
      return;
    }
  }
}

void set_agc_factors()
{
  float fs = baseband_sampling_speed > 0 ? baseband_sampling_speed : 1;
  // The factor's n-th power reaches one half after 2^attack / 5000 seconds: attack 3 gives 1.6 ms.
  // Release uses 2^release / 500, so 5 gives 64 ms.
  agc_attack_factor = std::pow(0.5f, 5000.0f / (std::ldexp(1.0f, bg.agc_attack) * fs));
  agc_attack_complement = 1 - agc_attack_factor;
  agc_release_factor = std::pow(0.5f, 500.0f / (std::ldexp(1.0f, bg.agc_release) * fs));
  reset_agc_state();
}

// The screen thread may be drawing from the rings while a restart clears
// them: the zeros go as relaxed atomics, so a drawing sees each point old
// or cleared.
static void zero_floats(float* p, int64_t count)
{
  for (int64_t i = 0; i < count; i++) std::atomic_ref<float>(p[i]).store(0.0f, std::memory_order_relaxed);
}

void clear_baseband_rings(int first, int n, bool keep_agc_gain)
{
  // Arrays that the current mode did not allocate are null and skipped. The range does not wrap:
  // first + n must not exceed baseband_size.
  auto zc = [&](float* p) {
    if (p) zero_floats(p + 2 * int64_t(first), 2 * int64_t(n));
  };
  auto zf = [&](float* p, int per) {
    if (p) zero_floats(p + int64_t(per) * first, int64_t(n) * per);
  };
  zc(baseband);
  zc(baseband_orth);
  zc(coherent_baseband);
  zc(baseband_carrier);
  zf(carrier_amplitude, 1);
  zf(baseband_power, 1);
  // agc_flag is also the number of interleaved values per sample. With AGC off but Morse on, level
  // and peak still exist with one value each, while agc_gain is null.
  int a = std::max(1, int(bg.agc_flag));
  if (!keep_agc_gain) zf(agc_gain, a);
  zf(agc_level, a);
  zf(agc_peak, a);
  if (genparm.enable_morse_decoding) {
    if (keying_runs) {
      // The whole ring reads as a key-up run of one dot.
      const int32_t up = -int32_t(dot_samples_estimate);
      std::fill(keying_runs, keying_runs + baseband_size, up);
    }
    zc(baseband_wide);
    zc(trace_det);
    zc(morse_ring);
    zc(trace_sh1);
    zc(trace_sh2);
    zc(trace_env);
  }
}

// Registers the baseband arrays; 0 when the block cannot be allocated.
static int allocate_baseband_block()
{
  const int B = baseband_size, M = mix2.size;
  const bool morse = genparm.enable_morse_decoding != 0, fm = mode_index.load() == mode_fm;
  const int agc = bg.agc_flag;
  auto c = [](int64_t n) { return int(std::min<int64_t>(n * 8, INT32_MAX)); };
  auto f = [](int64_t n) { return int(std::min<int64_t>(n * 4, INT32_MAX)); };
  baseband_block.handle = free_if_allocated(baseband_block.handle);
  baseband_block.table = baseband_table_entries;
  init_memalloc(baseband_table_entries, 47);
  // Arrays that depend on the mode are set to null first, because later code tests the pointer to
  // learn whether the array exists. A stale one would lead into the freed block.
  baseband_wide = trace_det = trace_env = keying_window = keying_transform = keying_spectrum = nullptr;
  coherent_scope_history = nullptr;
  keying_waveform = match_waveform = dash_template = dot_waveform = morse_work = morse_ring = trace_sh1 = trace_sh2 = nullptr;
  fm_phase_ring = agc_gain = agc_level = agc_peak = nullptr;
  keying_runs = nullptr;
  cw_parts = nullptr;
  mem(1, &detector_output, c(int64_t(det_channels) * B), 0);
  mem(2, &baseband_carrier, c(B), 0);
  mem(3, &baseband, c(B), 0);
  mem(4, &baseband_orth, c(B), 0);
  mem(5, &coherent_baseband, c(B), 0);
  mem(6, &baseband_power, f(B), 0);
  mem(7, &carrier_amplitude, f(B), 0);
  mem(8, &mix2.permute, 2 * M + 16, 0);
  mem(9, &mix2.table, f(M), 0);
  mem(10, &rx_output_ring, rx_output_size, 0);
  mem(11, &iq_density_map, f(int64_t(iq_map_size) * iq_map_size), 0);
  mem(13, &coherent_scope_history, 24 * 512 * 2, 0);
  // Two entries per mixer length: a ring of 16384 with a mixer of 1024 gives 32.
  int H = 2 * B / M;
  mem(16, &block_peak_power, f(H), 0);
  mem(17, &block_mean_power, f(H), 0);
  mem(171, &mix2.window, f(M / 2 + 1), 0);
  mem(172, &mix2.crossfade_cos, f(M / 2 + 1), 0);
  mem(173, &mix2.crossfade_sin, f(M / 2 + 1), 0);
  if (agc > 0) mem(18, &agc_gain, f(int64_t(agc) * B), 0);
  // The Morse code needs level and peak even when AGC is off, hence at least one value per sample.
  if (agc > 0 || morse) {
    int per = std::max(1, agc);
    mem(14, &agc_peak, f(int64_t(per) * B), 0);
    mem(15, &agc_level, f(int64_t(per) * B), 0);
  }
  if (morse) {
    const int W = int(14 * dot_samples_estimate);
    mem(27, &keying_runs, f(B), 0);
    mem(19, &trace_env, c(B), 0);
    mem(21, &match_waveform, c(W), 0);
    mem(215, &dash_template, c(W), 0);
    mem(225, &dot_waveform, f(W), 0);
    mem(23, &trace_det, c(B), 0);
    mem(24, &keying_window, f(M), 0);
    mem(25, &keying_transform, c(M), 0);
    mem(26, &morse_work, f(M), 0);
    mem(28, &morse_ring, c(B), 0);
    mem(29, &keying_waveform, c(M), 0);
    mem(281, &trace_sh1, c(B), 0);
    mem(282, &trace_sh2, c(B), 0);
    mem(283, &baseband_wide, c(B), 0);
    mem(30, &cw_parts, int(std::min<int64_t>(int64_t(sizeof(cw_part)) * cw_parts_capacity, INT32_MAX)), 0);
    // Mixer size over dot length, at most half the mixer size: 1024 points and 20 samples per dot
    // give 51.
    keying_spectrum_size = int(std::min(M / std::max(1.0f, dot_samples_estimate), M / 2.0f));
    mem(31, &keying_spectrum, f(std::max(1, keying_spectrum_size)), 0);
  }
  if (fm) mem(311, &fm_phase_ring, c(int64_t(det_channels) * B), 0);
  baseband_block_bytes = memalloc(&baseband_block.handle, baseband_block.name);
  return baseband_block_bytes != 0;
}

static void size_output_ring()
{
  const int rate = std::max(1, int(genparm.output_sampling_speed));
  // Whole seconds only, so shorter times become 0 and the 0.3 s floor below decides. At 48000 Hz
  // that is 14400 frames; with two channels of two bytes, 57600 bytes round up to 65536.
  int T = ui.rx_ad_speed > 0 ? (3 * finest_size) / ui.rx_ad_speed : 0;
  int frames = std::max(1024, int(std::max(float(T), 0.3f) * rate));
  frames = std::max(frames, 8 * snd[RXDA].block_frames);
  rx_output_size = round_up_pow2(int64_t(frames) * output_channels * output_bytes);
  rx_output_mask = rx_output_size - 1;
}

// Rebuilds the baseband block for the current mix2.size and baseband_sampling_speed, which the
// caller sets beforehand. The output thread is parked before the old block is freed, since it
// reads from these rings. On a kill request or an error it returns without the final reset.
void baseband_buffer_sizes()
{
  force_baseband_reallocation = 0;
  yield_cpu();
  restart_output_for_baseband();
  if (kill_flag.load(std::memory_order_relaxed)) return;
  baseband_block.handle = free_if_allocated(baseband_block.handle);
  size_output_ring();
  const int rate = std::max(1, int(genparm.output_sampling_speed));
  const int M = mix2.size;
  baseband_size =
      round_up_pow2(int64_t(baseband_sampling_speed *
                            std::max(1.5f * rx_output_size / rate, float(genparm.baseband_storage_time))));
  iq_map_size = (7 * char_advance() / 3 + 2) & ~1;
  int k = genparm.third_fft_window < 4 ? 2 : (genparm.third_fft_window == 8 ? 6 : 4);
  // Wider filters mean shorter dots: 1024 points, 10 flat bins, 5 curved and k = 4 give 512 / 24 =
  // 21.3 samples.
  dot_samples_estimate = 0.5f * M / float(std::max(1, flat_bins + 2 * curved_bins + k));
  // Raised to the number of samples in five dots, this factor gives one half.
  peak_decay = std::pow(0.5f, 0.2f / dot_samples_estimate);
  // One mixer block plus 50 dots. The ring must hold four times this: 1024 points and 21.3 samples
  // per dot give 2090, so at least 8360, which needs 16384.
  int L = int(M + 50 * dot_samples_estimate);
  coherent_scope_delay = L;
  while (baseband_size < 4 * L) baseband_size *= 2;
  baseband_size = std::max(baseband_size, 8 * M);
  for (;;) {
    // After the ring was halved, the delay is cut to keep it within a quarter of the ring.
    if (baseband_size < 4 * coherent_scope_delay) coherent_scope_delay = baseband_size / 4;
    coherent_scope_step.store(std::max(1, coherent_scope_delay / 2), std::memory_order_relaxed);
    baseband_mask = baseband_size - 1;
    cw_lookback_limit = baseband_size - baseband_size / 8;
    int H = 2 * baseband_size / M;
    cw_parts_capacity = int(baseband_size * 0.25f / dot_samples_estimate);
    block_power_mask = H - 1;
    // Blocks in five seconds, kept between 3 and one less than the ring of block powers holds: 32
    // entries, 6000 Hz and a ring of 16384 give 58, limited to 31.
    level_blocks = int(5.0f * H * baseband_sampling_speed / baseband_size);
    if (level_blocks <= 2) level_blocks = 3;
    if (level_blocks > H - 1) level_blocks = H - 1;
    iq_map_interval = level_blocks / 20;
    iq_map_updates = 0;
    set_agc_factors();
    // In single precision, as the first mixer does: the ratio of the sin^2
    // window is then exactly one half.
    mix2.interleave_points = int(float(window_interleave_ratio(23)) * float(M)) & ~1;
    mix2.new_points = M - mix2.interleave_points;
    // The overlap is scaled to the larger transform so that both advance by the same time: with
    // 4096 and 1024 points, an overlap of 512 becomes 2048.
    fft3_new_points = fft3_size - mix2.interleave_points * (fft3_size / M);
    fft3_interval = fft3_new_points / timf3_sampling_speed;
    if (allocate_baseband_block()) break;
    // The allocator refused: a smaller ring, down to 8 mixer blocks.
    baseband_size /= 2;
    if (baseband_size < 8 * M || error_number != 0 || kill_flag.load(std::memory_order_relaxed)) {
      tvkerr(1056);
      return;
    }
    show_buffers_reduced();
  }
  mix2.n = 0;
  while ((1 << mix2.n) < M) mix2.n++;
  // Yielding is considered only above 4096 points, and only if fewer CPUs may be blocked than the
  // limit, 4 with the second FFT and 2 without.
  mix2_yield = mix2.n > 12 && !(ui.max_blocked_cpus >= (genparm.enable_second_fft ? 4 : 2));
  make_mixer_tables(&mix2, 23);
  if (keying_window) build_window_float(4, M, genparm.third_fft_window, keying_window);
  std::memset(block_peak_power, 0, size_t(2 * baseband_size / M) * 4);
  std::memset(block_mean_power, 0, size_t(2 * baseband_size / M) * 4);
  // Only the first four mixer blocks of the large rings are cleared, or the whole ring if it is
  // shorter.
  int K = std::min(4 * M, baseband_size);
  clear_baseband_rings(0, K);
  if (cw_parts) {
    for (int i = 0; i < cw_parts_capacity; i++) {
      cw_parts[i].unk = 255;
      cw_parts[i].tmp = -1.0f;
    }
    yield_cpu();
  }
  if (keying_spectrum) std::memset(keying_spectrum, 0, size_t(std::max(1, keying_spectrum_size)) * 4);
  std::memset(detector_output, 0, size_t(det_channels) * K * 8);
  // Silence in the output ring: the first interpolated frame of a run
  // takes the frame before it, the ring's last, which nothing wrote yet.
  if (rx_output_ring != nullptr) std::memset(rx_output_ring, output_bytes == 1 ? 0x80 : 0, size_t(rx_output_size));
  std::memset(iq_density_map, 0, size_t(iq_map_size) * iq_map_size * 4);
  baseband_write_pos.store(0, std::memory_order_relaxed);
  baseband_read_pos.store(0, std::memory_order_relaxed);
  baseband_block_time = mix2.new_points / baseband_sampling_speed;
  restart_coherent_scope();
  output_peak.store(0, std::memory_order_relaxed);
  bfo_phasor_re = 1;
  bfo_phasor_im = 0;
  reset_baseband_state();
  // Halves in 2^release / 400 seconds, 80 ms for release 5, a little slower than the AGC release.
  am_average_factor = std::pow(0.5f, 400.0f / (baseband_sampling_speed * std::ldexp(1.0f, bg.agc_release)));
  am_average_complement = 1 - am_average_factor;
}

void free_baseband_buffers()
{
  // Only the handles are updated; the array pointers keep their old addresses, so no thread may
  // still use them.
  baseband_block.handle = free_if_allocated(baseband_block.handle);
  fft3_block.handle = free_if_allocated(fft3_block.handle);
}

// The receive chain's memory block, its tables and start state, the mixer
// tables and the release of a run's blocks.
#include "rxchain/receive_buffers.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fft_versions.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/screen_requests.h"
#include "graphs/station_database.h"
#include "interference/blanker_state.h"
#include "interference/spur_afc_state.h"
#include "io/raw_file.h"
#include "io/wav_file.h"
#include "morse/coherent_setup.h"
#include "platform/cpu_features.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/first_mixer.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/status_screens.h"

mixer_record mix1;
mixer_record mix2;

// 85 entries are not enough for TX TEST with the second FFT,
// AFC and spurs all on; the extra room only avoids a refused registration.
static constexpr int receive_block_entries = 96;
memalloc_entry receive_block_table[receive_block_capacity + 1 > receive_block_entries
                                       ? receive_block_capacity + 1
                                       : receive_block_entries + 1];
void* receive_block_handle = nullptr;

uint8_t* timf1;
int16_t* timf1_int16;
int32_t* timf1_int32;
float* fft1_window;
float* fft1_table;
float* fft1_work;
float* fft1back_work;
float* mix1_work;
uint8_t* rxad_block;
uint16_t* fft1_permute;
float* fft1_filtercorr;
float* fft1;
float* waterfall_power_sums;
float* fft1_sumsq;
float* fft1_power;
float* wide_spectrum_sum;
float* fft1_iqcorr;
int16_t* wide_prev_y;
float* fft1_desired;
float* wide_spectrum_scale;
float* timf3;
int16_t* bg_scope_y;
uint8_t* sellim_hold;
float* sellim_weight;
float* sellim_group_noise;
float* timf2_split;
float* sellim_fft2_power;
float* mix1_freq_window;
float* fft1back_invwin;
int16_t* fft1back_invwin16;
int16_t* fft1back_work16;
uint16_t* fft1back_permute;
bool fft1back_permute_plain;
float* hires_sum;
float* hires_pol_sum;
float* timf2;
int16_t* timf2_int16;
float* timf2_weak_power;
uint32_t* timf2_weak_power16;
float* fft1back_table;
int16_t* fft1back_twiddles16;
float* fft2_power;
float* fft2_power_sum;
int32_t* fft2_permute;
bool fft2_permute_plain;
int16_t* fft2_int16;
int16_t* fft2_twiddles16;
int16_t* fft2_window16;
float* fft2;
uint16_t* fft2_permute16;
float* fft2_table;
float* fft2_window;
float* afc_track;
float* afc_start_fq;
float* afc_fq_accel;
float* afc_fq_step;
int16_t* afc_avg_count;
float* afc_peak_fq;
float* afc_peak_power;
float* afc_avg_power;
float* afc_fit_fq;
void* spur_history;
int32_t* spur_location;
int32_t* spur_age;
float* spur_profile;
float* spur_d2;
float* spur_d1;
float* spur_d0;
float* spur_ampl;
float* spur_noise;
float* spur_mean_change;
float* spur_pol;
float* spur_shape;
float* spur_freq;
int32_t* spur_shape_index;
float* spur_amplitude_history;
float* spur_search_acc;
float* spur_search_avg;
uint8_t* spur_search_work[4];
int16_t* txtest_short[7];
float* txtest_float[3];
float* txtest_power;
uint8_t* meter_text_area;
float* meter_history[4];
uint8_t* meter_flags;
int meter_history_size;
uint8_t* fft1_net_ring;
int fft1_net_ring_mask;
int16_t* baseband_net_ring;
int baseband_net_ring_mask;
int baseband_net_chunk;

void* spur_fft_transforms;
float* spur_fft_power;
std::atomic<int>* spur_newest_no;
std::atomic<int>* spur_afc_no;
std::atomic<int>* spur_read_no;
int spur_no_mask;

std::atomic<float> mix1_channel_freq[max_mix1_channels];
std::atomic<int> mix1_pixel[max_mix1_channels];
std::atomic<int> narrowband_state{-1};
std::atomic<float> timf1_delay, fft1_delay, timf2_delay, fft2_delay, timf3_delay, fft3_delay, baseband_delay,
    da_delay;
std::atomic<float> total_delay;
std::atomic<int> show_margins;
std::atomic<int> show_delays;
std::atomic<int> audio_recording_request;
std::atomic<int> ad_resolution_mask;
std::atomic<int> input_overrun_count;
std::atomic<float> measured_input_rate{-1.0f};
int fft1back_att_n;
std::atomic<int> raw_recording_on;
std::atomic<int> ad_peak[4];
std::atomic<float> timf2_weak_peak[2];
std::atomic<float> timf2_strong_peak[2];

static constexpr float pi_f = 3.14159265358979f;

// ---- registration -------------------------------------------------------------
// Sizes are worked out in 64 bits; one the allocator cannot hold makes the
// whole block fail as out of memory, never a wrapped size.
static int registration_too_large;

static void reg(int id, void* pointer_variable, int64_t bytes, int margin)
{
  if (bytes < 0) bytes = 0;
  if (bytes > int64_t(INT_MAX) - 1024) {
    registration_too_large = 1;
    return;
  }
  mem(id, pointer_variable, int(bytes), margin);
}

static int window_builds(int power)
{
  return power != 0 && (power != 2 || mode_index.load(std::memory_order_relaxed) == mode_txtest);
}

void make_mixer_tables(mixer_record* m, int i)
{
  int power = genparm_item(i);
  if (window_builds(power) && m->window != nullptr) build_window_float(3, m->size, power, m->window);
  init_fft_tables(0, m->n, m->size, m->table, m->permute);
  m->crossover_points = 0;
  if (power == 0 || power == 2) return;
  int c;
  if (power == 9) {
    c = m->size / 8;
  } else if (power == 8) {
    c = m->size / 16;
  } else {
    // The stored window holds reciprocals, which only grow toward index 0:
    // the search for a drop to a tenth always runs to the end of its range.
    c = m->interleave_points / 2;
    if (c > m->new_points / 2) c = m->new_points / 2;
  }
  m->crossover_points = c;
  if (c <= 0 || m->window == nullptr || m->crossfade_cos == nullptr) return;
  int k = (m->size - m->new_points) / 2;
  int last = m->size / 2;  // the window holds size/2 + 1 entries
  for (int j = 0; j < c; j++) {
    float a = float(2 * j + 1) * pi_f / float(4 * c);
    int ic = k + c / 2 - j;
    int is = k - c / 2 + j;
    float wc = ic >= 0 && ic <= last ? m->window[ic] : 0.0f;
    float ws = is >= 0 && is <= last ? m->window[is] : 0.0f;
    float cs = std::cos(a), sn = std::sin(a);
    m->crossfade_cos[j] = cs * cs * wc;
    m->crossfade_sin[j] = sn * sn * ws;
  }
}

static void fill_floats(float* p, int64_t n, float v)
{
  if (p == nullptr) return;
  for (int64_t i = 0; i < n; i++) p[i] = v;
}

static void clear_bytes(void* p, int64_t n)
{
  if (p != nullptr && n > 0) memset(p, 0, size_t(n));
}

// The 16 bytes before a table read by the SIMD kernels: 0, -0, 0, -0.
static void put_sign_mask(float* table)
{
  float* m = table - 4;
  m[0] = 0.0f;
  m[1] = -0.0f;
  m[2] = 0.0f;
  m[3] = -0.0f;
}

// What the registration and the tables of one run depend on, read once.
struct run_layout {
  int mode, second_fft, rf;
  int64_t N, W, H;  // fft1 points, screen width and height
  int f4_restart, afc_on;
  int w1, w2;  // first and second FFT window powers
  int order1, kind1, order_back, order2, kind2;
  int64_t fs;  // finest_stored
  int S;       // spurs to cancel, once limited
  int64_t M;   // meter_history_size
};

static run_layout read_run_layout()
{
  run_layout p{};
  p.mode = mode_index.load(std::memory_order_relaxed);
  p.second_fft = genparm.enable_second_fft != 0;
  p.rf = ui.rx_rf_channels;
  p.N = fft1_size;
  p.W = screen_width;
  p.H = screen_height;
  p.f4_restart = mode_end_code.load(std::memory_order_relaxed) == -6;
  p.afc_on = genparm.enable_afc_spur_decode != 0;
  p.w1 = genparm.first_fft_window;
  p.w2 = genparm.second_fft_window;
  p.order1 = fft1_version_no >= 0 ? fft_version_table[fft1_version_no].order : 0;
  p.kind1 = fft1_version_no >= 0 ? fft_version_table[fft1_version_no].kind : 1;
  p.order_back = fft1back_version_no >= 0 ? fft_version_table[fft1back_version_no].order : 0;
  p.order2 = fft2_version_no >= 0 ? fft_version_table[fft2_version_no].order : 0;
  p.kind2 = fft2_version_no >= 0 ? fft_version_table[fft2_version_no].kind : 4;
  p.fs = finest_stored;
  return p;
}

// The first FFT's rings, tables and work areas, the mixer's tables, timf3
// and the limiter's arrays.
static void register_first_fft_arrays(const run_layout& p)
{
  const int64_t N = p.N, W = p.W;
  const int rf = p.rf;
  reg(2, &timf1, timf1_bytes, 0);
  reg(3, &fft1_window, int64_t(fft1_window_size) * 4, 0);
  reg(4, &fft1_table, int64_t(fft1_table_size) * 8, 64);
  reg(5, &fft1_work, int64_t(dsp_work_bytes) * 2, 32);
  reg(551, &fft1back_work, int64_t(dsp_work_bytes) * 2, 32);
  reg(552, &mix1_work, mix1_work_bytes, 32);
  reg(553, &rxad_block, snd[RXAD].block_bytes, 0);
  reg(6, &fft1_permute, int64_t(fft1_permute_size) * 2, 32);
  reg(7, &fft1_filtercorr, fft1_blockbytes, 32);
  reg(8, &fft1, fft1_bytes, 0);
  reg(9, &waterfall_power_sums, N * 4, 0);
  reg(10, &fft1_sumsq, int64_t(fft1_sumsq_size) * 4, 0);
  if (fft1_power_on) {
    if (rf == 1)
      reg(1011, &fft1_power, int64_t(fft1_stored) * N * 4, 0);
    else
      reg(2011, &fft1_power, int64_t(fft1_stored) * N * 16, 0);
  }
  reg(13, &wide_spectrum_sum, N * 4, 0);
  if (ui.rx_input_mode & 4) reg(14, &fft1_iqcorr, N * rf_floats * 4, 0);
  reg(15, &wide_prev_y, W * 2, 0);
  reg(16, &fft1_desired, N * 4, 0);
  reg(17, &wide_spectrum_scale, N * 4, 0);
  reg(18, &mix1.permute, int64_t(mix1.size) * 2, 0);
  reg(19, &mix1.table, int64_t(mix1.size) * 4, 0);
  reg(20, &timf3, timf3_total * 8, 0);
  reg(21, &bg_scope_y, rf * W * 2, 0);
  reg(22, &sellim_hold, N, 0);
  reg(23, &sellim_weight, N * 8, 0);
  reg(24, &sellim_group_noise, int64_t(sellim_group_count) * 4, 0);
}

// With the second FFT: the split input of the backward FFT and the
// limiter's work area for the second FFT.
static void register_backward_fft_input(const run_layout& p)
{
  if (!p.second_fft) return;
  if (fft1back_mmx)
    reg(25, &timf2_split, p.rf * p.N * 8, 16);
  else
    reg(25, &timf2_split, p.rf * p.N * 16, 0);
  reg(554, &sellim_fft2_power, int64_t(fft2_size) * 4, 0);
}

static void register_mixer_crossfade()
{
  reg(26, &mix1_freq_window, int64_t(mix1.size / 2) * 4 + 64, 0);
  reg(27, &mix1.crossfade_cos, int64_t(mix1.new_points) * 4, 0);
  reg(28, &mix1.crossfade_sin, int64_t(mix1.new_points) * 4, 0);
}

// The backward FFT, timf2, the second FFT and its rings, and the mixer's
// window behind them; without the second FFT only the mixer's window.
static void register_second_fft_arrays(const run_layout& p)
{
  const int64_t N = p.N, W = p.W;
  const int rf = p.rf;
  if (!p.second_fft) {
    if (window_builds(p.w1)) reg(1029, &mix1.window, int64_t(mix1.size / 2) * 4 + 4, 0);
    return;
  }
  if (p.w1 != 0 && p.w1 != 2) {
    if (fft1back_mmx)
      reg(2029, &fft1back_invwin16, (N / 2) * 16 + 256, 8);
    else
      reg(3029, &fft1back_invwin, (N / 2) * 4 + 64, 0);
  }
  reg(30, &fft1back_work16, rf * N * 8, 0);
  reg(31, &fft1back_permute, N * 2, 0);
  reg(3925, &hires_sum, W * 8, 0);
  if (rf == 2) reg(3926, &hires_pol_sum, int64_t(fft2_stored) * W * 8, 0);
  if (fft1back_mmx) {
    reg(32, &timf2_int16, rf * int64_t(timf2_points) * 8, 0);
    reg(33, &timf2_weak_power16, int64_t(timf2_points) * 4 + 32, 4);
  } else {
    reg(32, &timf2, rf * int64_t(timf2_points) * 16, 0);
    reg(33, &timf2_weak_power, p.f4_restart ? W * 8 : int64_t(timf2_points) * 4, 0);
  }
  if (p.order1 == 2) reg(34, &fft1back_table, N * 4, 0);
  if (fft1back_mmx) reg(35, &fft1back_twiddles16, N * 4, 32);
  int64_t per_bin = rf == 1 ? 4 : 16;
  reg(rf == 1 ? 1039 : 2039, &fft2_power, int64_t(fft2_size) * fft2_stored * per_bin, 0);
  reg(rf == 1 ? 1040 : 2040, &fft2_power_sum, int64_t(fft2_size) * per_bin, 0);
  reg(3039, &fft2_permute, int64_t(fft2_size) * 4, 64);
  if (fft2_mmx) {
    reg(3038, &fft2_int16, rf * int64_t(fft2_stored) * 4 * fft2_size, 0);
    reg(3040, &fft2_twiddles16, int64_t(fft2_size) * 4, 64);
    reg(3041, &fft2_window16, int64_t(fft2_size) * 2, 0);
  } else {
    reg(1036, &fft2, rf * int64_t(fft2_stored) * 8 * fft2_size, 0);
    reg(1037, &fft2_permute16, int64_t(fft2_size) * 2, 0);
    reg(1038, &fft2_table, int64_t(fft2_size) * 4, 0);
    if (p.w2 != 0) reg(1041, &fft2_window, int64_t(fft2_size) * 4, 0);
  }
  // Registered whenever the mixer tables build it (power 2 in TX TEST
  // too), so that the builder never writes through a null window.
  if (window_builds(p.w2) || p.f4_restart) reg(3042, &mix1.window, int64_t(mix1.size / 2) * 4 + 4, 0);
}

static void register_afc_arrays(const run_layout& p)
{
  if (!p.afc_on) return;
  const int64_t fs = p.fs;
  reg(43, &afc_track, 8 * fs * 4, 0);
  reg(44, &afc_start_fq, 8 * fs * 4, 0);
  reg(45, &afc_fq_accel, 8 * fs * 4, 0);
  reg(46, &afc_fq_step, 8 * fs * 4, 0);
  reg(47, &afc_avg_count, 8 * fs * 2, 0);
  reg(48, &afc_peak_fq, 8 * fs * 4, 0);
  reg(49, &afc_peak_power, 8 * fs * 4, 0);
  reg(50, &afc_avg_power, 8 * fs * 4, 0);
  reg(51, &afc_fit_fq, 8 * fs * 4, 0);
}

// The number of spurs to cancel, at most a seventh of the finest FFT's
// points; written back to genparm.
static int limit_spur_count()
{
  int S = genparm.max_no_of_spurs_to_cancel;
  if (S > finest_size / 7) S = finest_size / 7;
  if (S < 0) S = 0;
  genparm.max_no_of_spurs_to_cancel = S;
  return S;
}

// The spur fit's length and constants; 0 when the stored transforms are
// too few for a fit of that length.
static int set_spur_fit_constants()
{
  double L = double(genparm.spur_timeconstant) * 0.1 / finest_transform_time;
  spur_fit_length = L > 1e9 ? 1000000000 : int(L);
  if (spur_fit_length < 4) spur_fit_length = 4;
  if (int64_t(finest_stored) < 4 * int64_t(spur_fit_length)) return 0;
  int len = spur_fit_length;
  double m = len / 2.0;  // a real half, as the spur model takes it
  spur_search_count = 0;
  spur_fit_last = len - 1;
  spur_smooth_len = len / 3 < 10 ? len / 3 : 10;
  spur_change_limit = float(finest_new_fraction * M_PI / len);
  spur_threshold_factor = float(1.0 / std::sqrt(m));
  spur_weight_old = float(m / (m + 1));
  spur_weight_new = float(1 / (m + 1));
  double sum = 0;
  for (int i = 0; i < len; i++) sum += (i - (len - 1) / 2.0) * (i - (len - 1) / 2.0);
  spur_fit_sumsq = float(sum);
  return 1;
}

static void register_spur_arrays(const run_layout& p)
{
  const int64_t fs = p.fs;
  const int S = p.S;
  int64_t G = fs * rf_floats * 7;
  if (p.second_fft && fft2_mmx)
    reg(1052, &spur_history, G * S * 2, 0);
  else
    reg(2052, &spur_history, G * S * 4, 0);
  reg(53, &spur_location, int64_t(S) * 4, 0);
  reg(54, &spur_age, int64_t(S) * 4, 0);
  reg(56, &spur_d2, int64_t(S) * 4, 0);
  reg(57, &spur_d1, int64_t(S) * 4, 0);
  reg(58, &spur_d0, int64_t(S) * 4, 0);
  reg(59, &spur_ampl, int64_t(S) * 4, 0);
  reg(60, &spur_noise, int64_t(S) * 4, 0);
  reg(61, &spur_mean_change, int64_t(S) * 4, 0);
  reg(64, &spur_freq, int64_t(S) * 4, 0);
  reg(55, &spur_profile, 28, 0);
  reg(62, &spur_pol, int64_t(S) * 12, 0);
  reg(63, &spur_shape, 8192, 0);
  reg(65, &spur_shape_index, fs * S * 4, 0);
  reg(66, &spur_amplitude_history, int64_t(rf_floats) * fs * S * 4, 0);
  if (p.rf == 1)
    reg(67, &spur_search_acc, int64_t(finest_size) * 4, 0);
  else
    reg(68, &spur_search_acc, int64_t(finest_size) * 16, 0);
  reg(67, &spur_search_avg, int64_t(finest_size) * 4, 0);
}

static void register_txtest_arrays(const run_layout& p)
{
  if (p.mode != mode_txtest) return;
  static const int short_ids[7] = {7201, 7211, 7202, 7206, 7207, 7217, 7208};
  static const int float_ids[3] = {7204, 7205, 7215};
  for (int i = 0; i < 7; i++) reg(short_ids[i], &txtest_short[i], p.W * 2, 0);
  for (int i = 0; i < 3; i++) reg(float_ids[i], &txtest_float[i], p.W * 4, 0);
  reg(7203, &txtest_power, p.W * (5 * int64_t(max_fft1_sumsq) + 1) * 4, 0);
}

// The S-meter's text area, histories and flags; the history holds the
// screen width rounded up to a power of two.
static int64_t register_meter_arrays(const run_layout& p)
{
  meter_history_size = int(p.W < 1 ? 1 : p.W);
  int size = 1;
  while (size < meter_history_size) size <<= 1;
  meter_history_size = size;
  const int64_t M = meter_history_size;
  const int rf = p.rf;
  reg(7246, &meter_text_area, p.H * text_grid.advance * 3, 0);
  reg(7247, &meter_history[0], M * rf * 4, 0);
  reg(7254, &meter_history[1], M * rf * 4, 0);
  reg(7248, &meter_history[2], rf * 4 * M, 0);
  reg(7249, &meter_history[3], rf * 4 * M, 0);
  reg(7250, &meter_flags, p.H, 0);
  return M;
}

// The send rings of the FFT1 and baseband network streams.
static void register_network_rings(const run_layout& p)
{
  if (ui.network_flag & 0x08) {
    int64_t size = int64_t(fft1_blockbytes) * 32;
    fft1_net_ring_mask = int(size > INT_MAX ? 0 : size - 1);
    reg(7467, &fft1_net_ring, size, 0);
  }
  if (ui.network_flag & 0x40) {
    int64_t size = 1;
    double want = genparm.output_sampling_speed * double(p.rf) * 1.2;
    while (size < want) size <<= 1;
    baseband_net_ring_mask = int(size > INT_MAX ? 0 : size - 1);
    int64_t chunk = 1;
    int dma = ui.max_dma_rate > 0 ? ui.max_dma_rate : 1;
    double cw = 2.0 * genparm.output_sampling_speed * p.rf / dma;
    while (chunk < cw) chunk <<= 1;
    baseband_net_chunk = int(chunk > INT_MAX ? 0 : chunk);
    reg(7577, &baseband_net_ring, size, 0);
  }
}

// Registers every array of the run; 0 (mode_end_code -2) when spur removal
// is impossible with the storage time.
static int register_run_arrays(run_layout& p)
{
  one_rf_channel = p.rf == 1;
  registration_too_large = receive_sizes_too_large;
  init_memalloc(receive_block_table, receive_block_entries);
  register_first_fft_arrays(p);
  register_backward_fft_input(p);
  register_mixer_crossfade();
  register_second_fft_arrays(p);
  register_afc_arrays(p);
  p.S = limit_spur_count();
  if (p.S > 0) {
    if (!set_spur_fit_constants()) {
      mode_end_code = -2;
      return 0;
    }
    register_spur_arrays(p);
  }
  register_txtest_arrays(p);
  p.M = register_meter_arrays(p);
  register_network_rings(p);
  return 1;
}

// The block itself; 0 (mode_end_code 2) when it cannot be had.
static int allocate_run_block()
{
  if (registration_too_large || error_number.load(std::memory_order_relaxed) != 0) {
    receive_block_handle = nullptr;
    mode_end_code = 2;
    return 0;
  }
  receive_block_bytes = memalloc(&receive_block_handle, "fft1,fft2");
  hires_block_bytes = 0;
  fft3_block_bytes = 0;
  afc_block_bytes = 0;
  baseband_block_bytes = 0;
  if (receive_block_bytes == 0) {
    receive_block_handle = free_if_allocated(receive_block_handle);
    mode_end_code = 2;
    return 0;
  }
  return 1;
}

// Start values of the spur and AFC tables, and the views that share an
// array: timf1 as 16 and 32 bits, timf2 in the form the backward FFT does
// not write, the spur search's work areas.
static void set_views_and_tracks(const run_layout& p)
{
  const int64_t fs = p.fs;
  const int S = p.S;
  correction_flags = 0;
  if (S > 0)
    for (int64_t i = 0; i < fs * S; i++) spur_shape_index[i] = -1;
  if (p.afc_on) {
    fill_floats(afc_track, 8 * fs, -1.0f);
    fill_floats(afc_start_fq, 8 * fs, -1.0f);
    fill_floats(afc_fq_step, 8 * fs, 0.0f);
    fill_floats(afc_fq_accel, 8 * fs, 0.0f);
  }
  clear_mix1_state();
  if (p.second_fft) fill_floats(hires_sum, p.W * 2, 1.0f);
  timf1_int16 = reinterpret_cast<int16_t*>(timf1);
  timf1_int32 = reinterpret_cast<int32_t*>(timf1);
  if (p.second_fft) {
    if (fft1back_mmx) {
      timf2 = reinterpret_cast<float*>(timf2_int16);
      timf2_weak_power = reinterpret_cast<float*>(timf2_weak_power16);
    } else {
      timf2_int16 = reinterpret_cast<int16_t*>(timf2);
      timf2_weak_power16 = reinterpret_cast<uint32_t*>(timf2_weak_power);
    }
  }
  if (S > 0) {
    uint8_t* base =
        p.second_fft ? reinterpret_cast<uint8_t*>(sellim_fft2_power) : reinterpret_cast<uint8_t*>(fft1_work);
    for (int i = 0; i < 4; i++) spur_search_work[i] = base + int64_t(i) * finest_size;
    fill_floats(spur_search_avg, finest_size, 1.0f);
  }
}

// The 16-bit second FFT takes its window in permuted order, its
// permutation scaled to element offsets, and 48 bytes of sign pairs in
// front of the permutation.
static void build_fft2_int16_tables(const run_layout& p)
{
  build_window_int16(0, fft2_size, p.w2, fft2_window16);
  for (int i = 0; i < fft2_size; i++) {
    int q = fft2_permute_plain ? int(bitrev(unsigned(i), fft2_n)) : fft2_permute[i];
    if (q < i && q >= 0) {
      int16_t t = fft2_window16[i];
      fft2_window16[i] = fft2_window16[q];
      fft2_window16[q] = t;
    }
  }
  int scale = p.rf == 1 ? 8 : 16;
  if (!fft2_permute_plain)
    for (int i = 0; i < fft2_size; i++) fft2_permute[i] *= scale;
  static const int16_t pairs[24] = {0,  1, 1,  0, 0, -1, -1, 0, 1, 0,  1, 0,
                                    -1, 0, -1, 0, 0, 1,  0,  1, 0, -1, 0, -1};
  memcpy(reinterpret_cast<uint8_t*>(fft2_permute) - 48, pairs, 48);
  build_twiddles_int16(fft2_size, fft2_twiddles16);
}

// The mixer's tables behind the second FFT, the backward FFT's window,
// permutation and twiddles, and the second FFT's tables.
static void build_second_fft_tables(const run_layout& p)
{
  make_mixer_tables(&mix1, 11);
  if (p.w1 != 2 && p.w1 != 0) {
    if (fft1back_mmx)
      build_window_int16(3, fft1_size, p.w1, fft1back_invwin16);
    else
      build_window_float(3, fft1_size, p.w1, fft1back_invwin);
  }
  build_bitrev_table16(p.order_back, fft1_n, fft1_size, fft1back_permute);
  fft1back_permute_plain = table_is_bit_reversal(fft1back_permute, fft1_n, fft1_size);
  if (p.order1 == 2)
    build_twiddles_float(0, fft1_size, fft1back_table);
  else
    fft1back_table = fft1_table;
  if (fft1back_mmx) build_twiddles_int16(fft1_size, fft1back_twiddles16);
  fft2_permute_plain = fft2_mmx && p.rf == 2 && avx2_present && p.order2 == 0 && fft2_size >= 64;
  if (!fft2_permute_plain) build_bitrev_table32(p.order2, fft2_n, fft2_size, fft2_permute);
  if (fft2_mmx) {
    build_fft2_int16_tables(p);
  } else {
    build_twiddles_float(1, fft2_size, fft2_table);
    if (p.w2 != 0) build_window_float(p.kind2, fft2_size, p.w2, fft2_window);
  }
}

// Windows, twiddles and permutations of every transform of the run.
static void build_transform_tables(const run_layout& p)
{
  build_window_float(5, mix1.size, 4, mix1_freq_window);
  if (p.second_fft)
    build_second_fft_tables(p);
  else
    // Rebuilt on an F4 restart too: the block, and so the tables, are new.
    make_mixer_tables(&mix1, 1);
  build_twiddles_float(p.order1 == 2 ? 2 : 1, fft1_size, fft1_table);
  put_sign_mask(fft1_table);
  put_sign_mask(fft1_filtercorr);
  build_bitrev_table16(p.order1, fft1_n, fft1_size, fft1_permute);
  if (fft1_window_size > 0) build_window_float(p.kind1, fft1_size, p.w1, fft1_window);
}

// The filter and I/Q corrections, unless the first FFT comes from the
// network; 0 when the kill flag ended it.
static int load_run_corrections()
{
  if (ui.network_flag & 0x80000) return 1;
  load_filter_corrections();
  if (kill_flag.load(std::memory_order_relaxed)) return 0;
  if (ui.rx_input_mode & 4) {
    load_iq_corrections();
    if (kill_flag.load(std::memory_order_relaxed)) return 0;
  }
  return 1;
}

// Rings, sums and histories empty; power estimates at their start values.
static void clear_run_rings(const run_layout& p)
{
  const int64_t N = p.N, M = p.M, fs = p.fs;
  const int rf = p.rf;
  clear_bytes(fft1, fft1_bytes);
  clear_bytes(sellim_weight, N * 8);
  clear_bytes(sellim_hold, N);
  clear_bytes(wide_spectrum_sum, N * 4);
  clear_bytes(waterfall_power_sums, N * 4);
  clear_bytes(timf1, timf1_bytes);
  clear_bytes(fft1_sumsq, int64_t(fft1_sumsq_size) * 4);
  clear_bytes(timf3, timf3_total * 8);
  clear_bytes(meter_history[0], M * rf * 4);
  clear_bytes(meter_history[1], M * rf * 4);
  clear_bytes(meter_history[2], rf * 4 * M);
  clear_bytes(meter_history[3], rf * 4 * M);
  if (p.second_fft) {
    if (fft1back_mmx) {
      clear_bytes(timf2_int16, rf * int64_t(timf2_points) * 8);
      for (int64_t i = 0; i < int64_t(timf2_points) + 8; i++) timf2_weak_power16[i] = 4;
    } else {
      clear_bytes(timf2, rf * int64_t(timf2_points) * 16);
      if (!p.f4_restart) fill_floats(timf2_weak_power, timf2_points, 0.5f);
    }
    if (fft2_mmx)
      clear_bytes(fft2_int16, rf * int64_t(fft2_stored) * 4 * fft2_size);
    else
      clear_bytes(fft2, rf * int64_t(fft2_stored) * 8 * fft2_size);
    clear_bytes(fft2_power, int64_t(fft2_size) * fft2_stored * (rf == 1 ? 4 : 16));
  }
  if (fft1_power_on) clear_bytes(fft1_power, int64_t(fft1_stored) * N * (rf == 1 ? 4 : 16));
  if (p.afc_on) {
    fill_floats(afc_avg_power, 8 * fs, 1.0f);
    fill_floats(afc_peak_fq, 8 * fs, 1.0f);
  }
  if (p.mode == mode_txtest) {
    fill_floats(txtest_float[2], p.W, 0.1f);  // 7215
    fill_floats(txtest_float[0], p.W, 0.1f);  // 7204
    fill_floats(txtest_power, p.W * (5 * int64_t(max_fft1_sumsq) + 1), 0.1f);
  }
}

// Where the spur routines find the finest FFT.
static void point_spurs_at_finest_fft(int second_fft)
{
  if (second_fft) {
    spur_fft_transforms = fft2_mmx ? static_cast<void*>(fft2_int16) : static_cast<void*>(fft2);
    spur_fft_power = fft2_power;
    spur_newest_no = &fft2_newest_no;
    spur_afc_no = &fft2_afc_no;
    spur_read_no = &fft2_read_no;
    spur_no_mask = fft2_no_mask;
  } else {
    spur_fft_transforms = fft1;
    spur_fft_power = fft1_power;
    spur_newest_no = &fft1_newest_no;
    spur_afc_no = &fft1_afc_no;
    spur_read_no = &fft1_read_no;
    spur_no_mask = fft1_no_mask;
  }
}

// The run state that every run starts from: no signal, no delays, no
// spurs, screens and counters at rest.
static void start_run_state(const run_layout& p)
{
  for (int c = 0; c < max_mix1_channels; c++) {
    mix1_channel_freq[c].store(-1.0f, std::memory_order_relaxed);
    mix1_bin[c] = -1;
    mix1_pixel[c].store(-1, std::memory_order_relaxed);
  }
  narrowband_state = -1;
  timf1_delay = fft1_delay = timf2_delay = fft2_delay = timf3_delay = fft3_delay = 0;
  baseband_delay = da_delay = 0;
  total_delay = 0;
  afc_min_filled = 0;
  no_of_spurs = 0;
  point_spurs_at_finest_fft(p.second_fft);
  if (p.S > 0) make_spur_shape_table();
  show_margins = 0;
  show_delays = 0;
  numeric_entry_box.state.store(numeric_entry_closed, std::memory_order_release);
  screen_object_count = 0;
  fast_processing = 0;
  audio_recording_request = 0;
  ad_resolution_mask = 0;
  input_overrun_count = 0;
  measured_input_rate = -1.0f;
  fft1back_att_n = genparm.first_backward_fft_att_n;
  clear_amplitude_peaks();
  for (auto& p : ad_peak) p.store(1, std::memory_order_relaxed);
  // Started here as well: their owners restart them with every run.
  sellim_average_count = 0;
  sellim_noise_floor = 0;
  level_average_count = -1;
  cg_shown = 0;
  eg_shown = 0;
  moon_window_full = 0;
  meter_graph_open = 0;
  fg_shown = 0;
  clear_screen_requests();
}

void allocate_receive_buffers(int full)
{
  run_layout p = read_run_layout();
  if (!register_run_arrays(p)) return;
  if (!allocate_run_block()) return;
  if (!full) return;
  set_views_and_tracks(p);
  build_transform_tables(p);
  if (kill_flag.load(std::memory_order_relaxed)) return;
  if (!load_run_corrections()) return;
  clear_run_rings(p);
  start_run_state(p);
  memcheck(1, receive_block_table, receive_block_handle);
}

static void check_and_free(run_memory_block* b, int check)
{
  if (b->handle != nullptr && check) memcheck(99, b->table, b->handle);
}

void free_receive_buffers()
{
  int check = !kill_flag.load(std::memory_order_relaxed);
  if (check && receive_block_handle != nullptr) memcheck(99, receive_block_table, receive_block_handle);
  check_and_free(&baseband_block, check);
  check_and_free(&afc_block, check);
  check_and_free(&fft3_block, check);
  check_and_free(&hires_block, check);
  check_and_free(&radar_block, check);
  check_and_free(&blanker_block, check);
  if (raw_recording_on.load(std::memory_order_relaxed)) {
    close_raw_recording();
    raw_recording_on = 0;
  }
  // A .wav recording left on gets its sizes now, not never.
  if (audio_recording_on.load(std::memory_order_relaxed) == 1) stop_audio_recording(0);
  // The arrays' pointers go with their blocks (the TX TEST arrays too):
  // a late user finds null, never freed memory.
  if (receive_block_handle != nullptr) clear_registered_pointers(receive_block_table);
  for (run_memory_block* b : {&fft3_block, &hires_block, &blanker_block, &afc_block, &baseband_block})
    if (b->handle != nullptr) clear_registered_pointers(b->table);
  receive_block_handle = free_if_allocated(receive_block_handle);
  receive_block_bytes = 0;
  waterfall_memory = free_if_allocated(waterfall_memory);
  fft3_block.handle = free_if_allocated(fft3_block.handle);
  hires_block.handle = free_if_allocated(hires_block.handle);
  blanker_block.handle = free_if_allocated(blanker_block.handle);
  afc_block.handle = free_if_allocated(afc_block.handle);
  baseband_block.handle = free_if_allocated(baseband_block.handle);
  radar_block.handle = free_if_allocated(radar_block.handle);
  // A freed block keeps no table: the next run registers its own.
  for (run_memory_block* b : {&fft3_block, &hires_block, &blanker_block, &afc_block, &baseband_block, &radar_block})
    b->table = nullptr;
  free_station_table();
}

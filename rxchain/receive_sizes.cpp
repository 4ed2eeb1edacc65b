// Receive buffer sizing and the sound-device records.
#include "rxchain/receive_sizes.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fft_versions.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/screen_requests.h"
#include "interference/blanker_state.h"
#include "io/wave_audio.h"
#include "rxchain/first_fft.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/second_fft.h"

snd_record snd[4];

char receive_sizes_message[128];
int receive_sizes_too_large = 0;
int calibration_sizing = 0;
// The result of the last sizing, for the trial allocation behind it.
static int last_sizing_result = receive_sizes_done;

int fft1mode, rx_da_bytes, rx_da_channels, rf_floats, one_rf_channel;
int fft1_size, fft1_n, fft1_yield, fft1_step, fft1_permute_size, fft1_table_size;
int fft1_window_size, fft1_blockbytes;
float interleave_ratio;
int interleave_points, fft1_new_points;
float timf1_sampling_speed, fft1_transform_time, fft1_bandwidth, fft1_bin_width;
int fft2_size, fft2_n, fft2_yield;
float fft2_bandwidth;
int fft2_interleave_points, fft2_new_points;
float fft2_interleave_ratio, fft2_transform_time;
int fft2_att_passes, fft2_fft1_ratio, fft2_passes_per_step;
int finest_size, finest_stored;
float finest_transform_time, finest_new_fraction;
int mix1_yield;
float mix1_bins_per_hz, timf3_sampling_speed, receive_block_time;
int raw_block_bytes, raw18_source_bytes, dsp_work_bytes, mix1_work_bytes;
int max_fft1_sumsq, fft1_sumsq_size, fft1_sumsq_mask, fft1_power_on;
int wide_sum_slice, wg_last_bin;
int bg_scope_base[8];
int bg_scope_offset, bg_scope_backlog;
int fft1back_float, fft1back_mmx, fft2_mmx;
int fft1_version_no = -1, fft1back_version_no = -1, fft2_version_no = -1;

int64_t timf1_bytes;
int timf1_mask, timf1_release_bytes, timf1_blockbytes;
std::atomic<int> timf1_write_pos, timf1_block_pos, timf1_ready_pos, timf1_read_pos;
int fft1_stored, fft1_no_mask, fft1_mask;
int64_t fft1_bytes;
std::atomic<int> fft1_write_pos, fft1_ready_pos, fft1_read_pos, fft1_newest_no;
std::atomic<int> fft1_afc_no, fft1_read_no, fft1_net_write_pos, fft1_net_read_pos;
std::atomic<int> baseband_net_write_pos, baseband_net_read_pos;
int timf2_points, timf2_point_mask;
int64_t timf2_size;
int timf2_mask, timf2_fft1_step, timf2_step;
std::atomic<int> timf2_write_pos, timf2_ready_pos, timf2_read_pos;
int fft2_stored, fft2_block;
int64_t fft2_ring_size;
int fft2_mask, fft2_no_mask, fft2_last_no;
std::atomic<int> fft2_write_pos, fft2_newest_no, fft2_afc_no, fft2_read_no, fft2_valid_count;
int timf3_size, timf3_mask;
int64_t timf3_total;
int timf3_step;
std::atomic<int> timf3_write_pos, timf3_read_pos;

static constexpr int device_sdr14 = 10000;
static constexpr int device_sdriq = 10001;
static constexpr int device_perseus = 10002;

// The smallest power of two not less than v; 1 below 2.
static int64_t pow2_up(int64_t v)
{
  int64_t p = 1;
  while (p < v && p < (int64_t(1) << 62)) p <<= 1;
  return p;
}

static int log2_of(int64_t v)
{
  int n = 0;
  while ((int64_t(1) << n) < v && n < 62) n++;
  return n;
}

static bool is_pow2(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

static int iq_input() { return (ui.rx_input_mode & 4) != 0; }
static int input_32bit() { return (ui.rx_input_mode & 1) != 0; }

static int order_of(int row)
{
  return row >= 0 && row < fft_version_count ? fft_version_table[row].order : 0;
}
static int mmx_of(int row) { return row >= 0 && row < fft_version_count ? fft_version_table[row].mmx : 0; }

// A position of 32 bits must reach every element of a ring.
static int mask_of(int64_t size)
{
  if (size < 1 || size > int64_t(INT_MAX)) {
    receive_sizes_too_large = 1;
    return 0;
  }
  return int(size - 1);
}

long double window_interleave_ratio(int i)
{
  int n = genparm_item(i);
  if (n <= 0) return 0;
  if (n == 8) return 0.8L;
  if (n == 9) return 0.625L;
  return (2.0L / 3.14159265358979323846L) * asinl(powl(0.5L, 1.0L / n));
}

void set_fft1_block_timing()
{
  fft1_new_points = fft1_size - interleave_points;
  interleave_ratio = float(interleave_points) / float(fft1_size);
  timf1_sampling_speed = float(ui.rx_ad_speed);
  if (!iq_input()) timf1_sampling_speed *= 0.5f;
  fft1_transform_time = float(fft1_new_points) / timf1_sampling_speed;
}

// The sender's answer sets the sizes of a network run; refuse anything the
// rings cannot take before it is used. Fills the message on refusal.
static int check_network_sizes()
{
  const char* what = nullptr;
  int value = 0;
  int rf = ui.rx_rf_channels;
  int framesize = (input_32bit() ? 4 : 2) * ui.rx_ad_channels;
  int bb = snd[RXAD].block_bytes;
  if (ui.rx_ad_speed < net_min_ad_speed || ui.rx_ad_speed > net_max_ad_speed) {
    what = "A/D speed";
    value = ui.rx_ad_speed;
  } else if (rf != 1 && rf != 2) {
    what = "RF channels";
    value = rf;
  } else if (ui.rx_ad_channels != (iq_input() ? 2 * rf : rf)) {
    what = "A/D channels";
    value = ui.rx_ad_channels;
  } else if (!is_pow2(bb) || bb < net_min_block_bytes || bb > net_max_block_bytes || bb < framesize) {
    what = "block bytes";
    value = bb;
  } else if (ui.network_flag & network_fft1_input) {
    int limit = net_max_fft1_size;
    // The second FFT takes at most 2^15 points, and the stream's size
    // cannot be halved.
    if (genparm.enable_second_fft != 0 && !calibration_sizing) limit = 32768;
    int row = fft1_version_row((ui.rx_input_mode >> 1) & 3, genparm.first_forward_fft_version);
    int64_t permute = int64_t(fft1_size) * (order_of(row) == 2 ? 2 : 1);
    if (!is_pow2(fft1_size) || fft1_size < net_min_fft1_size || fft1_size > limit ||
        (int64_t(1) << (fft1_n & 63)) != fft1_size || fft1_n < 0 || fft1_n > 16 || permute > 65536 ||
        row < 0) {
      what = "FFT1 size";
      value = fft1_size;
    }
  }
  if (what == nullptr) return 1;
  snprintf(receive_sizes_message, sizeof receive_sizes_message, "Network data not usable: %s %d", what,
           value);
  return 0;
}

// The A/D block and its rate.
static void size_input_block(int n)
{
  snd_record& r = snd[RXAD];
  receive_block_time = float(std::fmin(0.1, double(n) / (4.0 * timf1_sampling_speed)));
  int64_t frames = pow2_up(int64_t(double(ui.rx_ad_speed) * receive_block_time));
  float rate = float(ui.rx_ad_speed) / float(frames);
  int dma = ui.max_dma_rate > 0 ? ui.max_dma_rate : 1;
  while (rate > dma && frames < (int64_t(1) << 24)) {
    rate *= 0.5f;
    frames *= 2;
  }
  int playback = file_input_state.load(std::memory_order_relaxed) == 2;
  int largest;
  if (playback)
    largest = ui.rx_ad_device_no <= 255 ? 4096 : 8192;
  else if (ui.rx_ad_device_no == device_perseus)
    largest = 262144;
  else
    largest = ui.rx_ad_device_no <= 255 ? 4096 : 8192;

  if (ui.network_flag & network_input_bits) {
    r.block_frames = r.block_bytes / r.framesize;
    r.interrupt_rate = float(ui.rx_ad_speed) / float(r.block_frames);
    return;
  }
  if (!playback && (ui.rx_ad_device_no == device_sdr14 || ui.rx_ad_device_no == device_sdriq)) {
    r.block_bytes = 8192;
    r.framesize = 4;
    r.block_frames = 2048;
    r.interrupt_rate = float(ui.rx_ad_speed) / 2048.0f;
    return;
  }
  int64_t bytes = r.framesize * frames;
  int t;
  if (ui.tx_enable != 0)
    t = 400;
  else if (ui.network_flag & 0x07)
    t = 200;
  else if (ui.network_flag & 0x38)
    t = 400;
  else
    t = 10;
  if (t > ui.max_dma_rate) t = ui.max_dma_rate;
  if (t < 10) t = 10;
  if (playback && (ui.network_flag & 0xFFFF) == 0) {
    while (rate > 200) {
      rate *= 0.5f;
      frames *= 2;
      bytes *= 2;
    }
  } else {
    while ((t > 2 * rate || bytes > largest) && frames > 1) {
      rate *= 2;
      frames /= 2;
      bytes /= 2;
    }
    while (bytes <= 31) {
      bytes *= 2;
      frames *= 2;
      rate *= 0.5f;
    }
  }
  r.block_frames = int(frames);
  r.block_bytes = int(bytes);
  r.interrupt_rate = rate;
}

// The run's output format, channel counts and the first FFT's overlap.
static void size_run_format()
{
  int rf = ui.rx_rf_channels;
  fft1mode = (ui.rx_input_mode >> 1) & 3;
  rx_da_bytes = (genparm.default_output_mode & 1) + 1;
  rx_da_channels = (genparm.default_output_mode & 2) ? 2 : 1;
  if (rx_da_channels < ui.rx_min_da_channels) rx_da_channels = ui.rx_min_da_channels;
  rf_floats = 2 * rf;
  one_rf_channel = rf == 1;
  interleave_ratio = float(window_interleave_ratio(1));
}

// The first FFT's size from its bandwidth, unless the network sent it.
static void choose_fft1_size()
{
  int64_t k;
  if (genparm.first_fft_bandwidth == 0)
    k = 65536;
  else
    k = int64_t(double(ui.rx_ad_speed) * 0.3536 /
                ((1.0 - interleave_ratio) * double(genparm.first_fft_bandwidth)));
  if (iq_input()) k *= 2;
  int64_t s = pow2_up(k + 1);
  if (s < 64) s = 64;
  // A size this large is halved below in any case.
  if (s > (int64_t(1) << 24)) s = int64_t(1) << 24;
  fft1_size = int(s);
}

static void choose_fft_versions()
{
  int rf = ui.rx_rf_channels;
  fft1_version_no = fft1_version_row(fft1mode, genparm.first_forward_fft_version);
  fft1back_version_no = fft1back_version_row(rf, genparm.first_backward_fft_version);
  fft2_version_no = fft2_version_row(rf, genparm.second_forward_fft_version);
  fft1back_mmx = mmx_of(fft1back_version_no);
  fft2_mmx = mmx_of(fft2_version_no);
  fft1back_float = !fft1back_mmx && !fft2_mmx;
}

// The first FFT's tables for the chosen version; halves fft1_size until the
// permutation fits.
static void size_fft1_tables(int mode, int second_fft)
{
  int order1 = order_of(fft1_version_no);
  for (;;) {
    fft1_n = log2_of(fft1_size);
    fft1_yield = fft1_n > 12 &&
                 ((second_fft && ui.max_blocked_cpus <= 2) || (!second_fft && ui.max_blocked_cpus <= 0));
    fft1_step = fft1_size * rf_floats;
    if (mode != mode_hardware_tune) {
      fft1_permute_size = order1 == 2 ? 2 * fft1_size : fft1_size;
      fft1_table_size = order1 == 2 ? 2 * (fft1_size / 2) : fft1_size / 2;
      fft1_window_size = order1 == 2 ? fft1_size + 16 : fft1_size;
    } else {
      fft1_permute_size = fft1_size;
      fft1_table_size = fft1_size;
      fft1_window_size = fft1_size;
    }
    if (genparm.first_fft_window == 0) fft1_window_size = 0;
    // The 16-bit permutation holds at most 65536 entries, also in hardware
    // tune, where the table is built the same way.
    if (fft1_permute_size <= 65536) return;
    fft1_size /= 2;
  }
}

// Bytes, frame size, overlap and bandwidth of the first FFT.
static void size_fft1_blocks()
{
  fft1_blockbytes = fft1_step * 4;
  snd[RXAD].framesize = (input_32bit() ? 4 : 2) * ui.rx_ad_channels;
  interleave_points = int(float(fft1_size) * interleave_ratio + 1) & ~1;
  fft1_bandwidth = float(ui.rx_ad_speed * 0.5 / (fft1_size * (1.0 - interleave_ratio)));
  if (iq_input()) fft1_bandwidth *= 2;
}

// The first FFT whole; with the second FFT it holds at most 2^15 points,
// except while the calibration menu sizes the run.
static void size_fft1(int mode, int second_fft)
{
  for (;;) {
    size_fft1_tables(mode, second_fft);
    size_fft1_blocks();
    if (!second_fft || calibration_sizing || fft1_n <= 15) return;
    fft1_size /= 2;
  }
}

// The first mixer when it reads the first FFT's transforms.
static void size_mixer_on_fft1()
{
  fft2_size = 0;
  timf2_points = 0;
  mix1.n = fft1_n - genparm.first_mixer_bandwidth_reduction;
  if (mix1.n < 3) mix1.n = 3;
  mix1.size = 1 << mix1.n;
  mix1.interleave_points = int(float(mix1.size) * interleave_ratio) & ~1;
  interleave_points = mix1.interleave_points * (fft1_size / mix1.size);
  set_fft1_block_timing();
  finest_size = fft1_size;
  finest_transform_time = fft1_transform_time;
  finest_new_fraction = float(fft1_new_points) / float(fft1_size);
  timf3_sampling_speed = timf1_sampling_speed * float(mix1.size) / float(fft1_size);
  mix1_yield = mix1.n >= 13 && ui.max_blocked_cpus <= 3;
}

// The second FFT grows from the first's size while its bandwidth, widened by
// the bandwidth factor, still covers one and a half of the first's.
static void choose_fft2_size(float g)
{
  int n = fft1_n;
  double h;
  for (;;) {
    h = ui.rx_ad_speed * 0.5 / (std::ldexp(1.0, n) * (1.0 - g));
    if (iq_input()) h *= 2;
    if (n < 30 && std::ldexp(1.0, genparm.second_fft_bandwidth_factor) * h >= 1.5 * fft1_bandwidth)
      n++;
    else
      break;
  }
  fft2_n = n;
  fft2_size = 1 << n;
  fft2_bandwidth = float(h);
  fft2_yield = fft2_n > 12 && ui.max_blocked_cpus == 0;
}

// The timf2 ring between the first backward FFT and the second FFT.
static void size_timf2_ring()
{
  int rf = ui.rx_rf_channels;
  double span = mode_end_code.load(std::memory_order_relaxed) == -6
                    ? double(timf1_sampling_speed) * genparm.first_fft_storage_time
                    : 2.0 * timf1_sampling_speed;
  int64_t p = int64_t(span);
  if (p > 300000000) p = 300000000;
  p = pow2_up(p);
  if (p < 4 * int64_t(fft2_size)) p = 4 * int64_t(fft2_size);
  while (p < 2 * int64_t(rf) * screen_width) p *= 2;
  timf2_points = int(p);
  timf2_point_mask = timf2_points - 1;
  timf2_size = p * 4 * rf;
  timf2_mask = mask_of(timf2_size);
  timf2_fft1_step = fft1_new_points * 4 * rf;
  timf2_write_pos = 0;
  timf2_ready_pos = 0;
  timf2_read_pos = 0;
}

// The first mixer when it reads the second FFT's transforms, and the
// second FFT's overlap.
static void size_mixer_on_fft2(float g)
{
  mix1.n = fft2_n - genparm.first_mixer_bandwidth_reduction;
  if (mix1.n < 3) {
    mix1.n = 3;
    mix1_yield = 0;
  } else {
    mix1_yield = mix1.n >= 13 && ui.max_blocked_cpus <= 3;
  }
  mix1.size = 1 << mix1.n;
  mix1.interleave_points = int(float(mix1.size) * g) & ~1;
  fft2_interleave_points = mix1.interleave_points * (fft2_size / mix1.size);
  fft2_new_points = fft2_size - fft2_interleave_points;
  fft2_interleave_ratio = float(fft2_interleave_points) / float(fft2_size);
  fft2_transform_time = float(fft2_new_points) / timf1_sampling_speed;
  finest_transform_time = fft2_transform_time;
}

// The fft2 ring of stored second-FFT transforms.
static void size_fft2_ring()
{
  int rf = ui.rx_rf_channels;
  fft2_block = fft2_size * rf_floats;
  int64_t stored = pow2_up(int64_t(genparm.second_fft_storage_time / fft2_transform_time));
  if (stored < 4) stored = 4;
  if (stored > (int64_t(1) << 29) / fft2_block) stored = (int64_t(1) << 29) / fft2_block;
  if (stored < 1) {
    stored = 1;
    receive_sizes_too_large = 1;
  }
  fft2_stored = int(stored);
  fft2_ring_size = int64_t(fft2_block) * fft2_stored;
  fft2_mask = mask_of(fft2_ring_size);
  fft2_no_mask = fft2_stored - 1;
  fft2_last_no = fft2_no_mask;
  timf3_sampling_speed = timf1_sampling_speed * float(mix1.size) / float(fft2_size);
  fft2_write_pos = 0;
  fft2_newest_no = 0;
  fft2_afc_no = 0;
  fft2_read_no = 0;
  fft2_valid_count = 0;
  timf2_step = fft2_new_points * rf * 4;
  finest_new_fraction = float(fft2_new_points) / float(fft2_size);
  // As a real quotient: an integer one can be 0 when the second FFT
  // overlaps more than the first.
  double per = double(fft2_new_points) / double(fft1_new_points);
  int passes = int(fft2_n / per + 1) & ~1;
  fft2_passes_per_step = passes < 2 ? 2 : passes;
}

// The second FFT, its rings and the first mixer behind it; also starts the
// blanker statistics, which count per first-FFT transform.
static void size_fft2_and_mixer()
{
  set_fft1_block_timing();
  int f = int((ui.rx_ad_speed + fft1_new_points / 2) / fft1_new_points);
  init_blanker_statistics(ui.rx_rf_channels, f);
  float g = float(window_interleave_ratio(11));
  choose_fft2_size(g);
  size_timf2_ring();
  size_mixer_on_fft2(g);
  size_fft2_ring();
}

// Byte counts of the input as the first FFT and the recordings take it,
// the bin width and the baseband scope's rows.
static void size_input_bytes()
{
  snd_record& r = snd[RXAD];
  raw_block_bytes = input_32bit() ? int(int64_t(r.block_bytes) * 18 / 32) : r.block_bytes;
  raw18_source_bytes = r.block_bytes;
  timf1_release_bytes = r.framesize * fft1_size;
  if (timf1_release_bytes < r.block_bytes) timf1_release_bytes = r.block_bytes;
  timf1_blockbytes = r.framesize * fft1_new_points;
  fft1_bin_width = float(ui.rx_ad_speed) / float(fft1_size);
  if (!iq_input()) {
    fft1_bin_width *= 0.5f;
    timf1_blockbytes *= 2;
    timf1_release_bytes *= 2;
  }
  // Half a second of timf3 for every input: timf3 is complex either way.
  bg_scope_offset = rf_floats * int(timf3_sampling_speed / 2);
  for (int k = 1; k <= 8; k++)
    bg_scope_base[k - 1] = screen_height - k * (screen_height / (2 * (rf_floats + 1)));
}

// The timf3 ring behind the first mixer: the storage time and 5 s more,
// and never fewer than 32000 floats in all.
static void size_timf3_ring(int second_fft)
{
  float w = second_fft ? float(genparm.second_fft_storage_time) + fft2_size / timf1_sampling_speed
                       : float(genparm.first_fft_storage_time) + fft1_size / timf1_sampling_speed;
  w += 5;
  int channels = genparm.first_mixer_no_of_channels > 0 ? genparm.first_mixer_no_of_channels : 1;
  for (;;) {
    int64_t pts = pow2_up(int64_t(double(w) * timf3_sampling_speed));
    while (pts < 2 * int64_t(screen_width)) pts *= 2;
    int64_t size = pts * rf_floats;
    timf3_size = size > INT_MAX ? INT_MAX : int(size);
    timf3_mask = mask_of(size);
    timf3_total = size * channels;
    if (timf3_total > 31999) break;
    w *= 2;
  }
  mix1.new_points = mix1.size - mix1.interleave_points;
  timf3_step = rf_floats * mix1.new_points;
  bg_scope_backlog = bg_scope_offset + rf_floats * (mix1.new_points + screen_width / 2);
  timf3_write_pos = 0;
  timf3_read_pos = 0;
}

// The fft1 ring of stored first-FFT transforms.
static void size_fft1_ring(int second_fft)
{
  int64_t stored;
  if (second_fft) {
    stored = 8;
  } else {
    stored = pow2_up(int64_t(genparm.first_fft_storage_time / fft1_transform_time));
    if (stored < 8) stored = 8;
  }
  if (fft1_size * stored > (int64_t(1) << 27)) stored = (int64_t(1) << 27) / fft1_size;
  int64_t total = fft1_size * stored;
  if (total < 8 * int64_t(snd[RXAD].block_bytes)) total = 8 * int64_t(snd[RXAD].block_bytes);
  fft1_stored = int(total / fft1_size);
  fft1_no_mask = fft1_stored - 1;
  fft1_mask = mask_of(total * rf_floats);
  fft1_bytes = total * rf_floats * 4;
}

// The ring of first-FFT power sums: rows for the storage time and one
// second more, ten times as many in radar mode.
static void size_fft1_power_sums(int mode, int second_fft)
{
  int64_t e = int64_t((genparm.first_fft_storage_time + 1) / fft1_transform_time);
  int64_t rows;
  if (mode == mode_radar) {
    rows = 10 * e;
    int64_t cap = int64_t(1e8 / fft1_size);
    if (rows > cap) rows = cap;
    rows = pow2_up(rows);
  } else {
    e /= 5;
    rows = pow2_up(e + 1);
    if (e == 0 || rows <= 63) rows = fft1_stored;
  }
  max_fft1_sumsq = int(rows - 1);
  int64_t size = rows * fft1_size;
  fft1_sumsq_size = size > INT_MAX ? INT_MAX : int(size);
  fft1_sumsq_mask = mask_of(size);
  fft1_power_on = !second_fft && genparm.enable_afc_spur_decode != 0;
}

// The timf1 ring of raw input, at least one second of it, and the start
// positions of timf1 and fft1.
static void size_timf1_ring(int mode)
{
  snd_record& r = snd[RXAD];
  int64_t a = 4 * int64_t(fft1_blockbytes);
  int64_t b = 3 * int64_t(r.block_bytes) + int64_t(r.framesize) * fft1_size;
  int64_t t = (a > b ? a : b) + r.framesize;
  int64_t second = int64_t(ui.rx_ad_speed) * r.framesize;
  if (second > t) t = second;
  timf1_bytes = pow2_up(t);
  if (mode == mode_hardware_tune) timf1_bytes = 2 * fft1_bytes;
  timf1_mask = mask_of(timf1_bytes);
  timf1_write_pos = 0;
  timf1_block_pos = 0;
  timf1_ready_pos = 0;
  timf1_read_pos = 0;
  fft1_write_pos = 0;
  fft1_ready_pos = 0;
  fft1_read_pos = 0;
  fft1_newest_no = 0;
  fft1_afc_no = 0;
  fft1_read_no = 0;
  fft1_net_write_pos = 0;
  fft1_net_read_pos = 0;
  baseband_net_write_pos = 0;
  baseband_net_read_pos = 0;
  // The stage counters of the first and second FFT start with the rings.
  fft1_write_no = 0;
  fft1_filled = 0;
  fft1_sumsq_pos = 0;
  fft2_state = 0;
  fft1_sumsq_count = 0;
  wide_sum_pos = 0;
  waterfall_pos = 0;
  waterfall_count = 0;
  afc_transform_index = 0;
  wide_sum_slice = fft1_size / 2;
  wg_last_bin = fft1_size - 1;
}

// Work areas, the finest FFT, the limiter's groups and the mixer's bins.
static void size_work_areas(int second_fft)
{
  snd_record& r = snd[RXAD];
  dsp_work_bytes = fft1_blockbytes;
  if (second_fft && !fft1back_mmx) dsp_work_bytes *= 2;
  if (dsp_work_bytes < r.block_bytes) dsp_work_bytes = r.block_bytes;
  mix1_bins_per_hz = 1.0f / fft1_bin_width;
  if (second_fft) {
    finest_size = fft2_size;
    finest_stored = fft2_stored;
    int64_t bins = pow2_up(int64_t(500 / fft1_bin_width));
    if (bins < 16) bins = 16;
    sellim_group_count = int(bins);
    sellim_group_size = fft1_size / sellim_group_count;
    fft2_att_passes = fft2_n - 1 - genparm.second_forward_fft_att_n;
    fft2_fft1_ratio = fft2_size / fft1_size;
    mix1_bins_per_hz *= float(fft2_fft1_ratio);
  } else {
    finest_size = fft1_size;
    finest_stored = fft1_stored;
    sellim_group_count = 0;
  }
  if (genparm.enable_afc_spur_decode == 0) genparm.max_no_of_spurs_to_cancel = 0;
  int64_t m = int64_t(mix1.size) * ui.rx_rf_channels * 8;
  mix1_work_bytes = m > dsp_work_bytes ? int(m) : dsp_work_bytes;
  if (fft1_bytes < dsp_work_bytes) fft1_bytes = dsp_work_bytes;
}

// Everything from the first mixer on, for the mixer bandwidth reduction
// genparm holds now.
static void size_from_the_mixer(int mode, int second_fft)
{
  if (second_fft)
    size_fft2_and_mixer();
  else
    size_mixer_on_fft1();
  size_input_block(second_fft ? fft2_size : fft1_size);
  size_input_bytes();
  size_timf3_ring(second_fft);
  size_fft1_ring(second_fft);
  size_fft1_power_sums(mode, second_fft);
  size_timf1_ring(mode);
  size_work_areas(second_fft);
}

// How the mixer bandwidth reduction must change for the mixer just sized:
// +1 for a narrower mixer, -1 for a wider one, 0 when it fits. The TX TEST
// mixer spans 2550 to 5300 Hz (given up after 64 changes); no mixer holds
// more than 32768 points.
static int mixer_reduction_step(int mode, int* txtest_rounds)
{
  if (mode == mode_txtest && *txtest_rounds < 64) {
    float span = float(mix1.size) * fft1_bin_width;
    if (span > 5300) {
      ++*txtest_rounds;
      return 1;
    }
    if (span < 2550) {
      ++*txtest_rounds;
      return -1;
    }
  }
  return mix1.size > 32768 ? 1 : 0;
}

static const genparm_key& mixer_reduction_key()
{
  int i = 0;
  while (i + 1 < genparm_count &&
         genparm_key_table[i].field != &genparm_record::first_mixer_bandwidth_reduction)
    i++;
  return genparm_key_table[i];
}

// The mixer sized again until it fits. A reduction that ends beyond its
// limits is refused, and genparm keeps the value it came with, so that no
// illegal value reaches a mode file; on the way the reduction may leave
// its limits and come back.
static int fit_the_mixer(int mode, int second_fft)
{
  const int32_t given = genparm.first_mixer_bandwidth_reduction;
  int txtest_rounds = 0;
  for (;;) {
    size_from_the_mixer(mode, second_fft);
    int step = mixer_reduction_step(mode, &txtest_rounds);
    if (step == 0) break;
    genparm.first_mixer_bandwidth_reduction += step;
  }
  const genparm_key& key = mixer_reduction_key();
  const int32_t ended = genparm.first_mixer_bandwidth_reduction;
  if (ended == given || (ended >= key.min && ended <= key.max)) return receive_sizes_done;
  snprintf(receive_sizes_message, sizeof receive_sizes_message,
           "First mixer too %s: needs %s = %d (%d to %d)", ended > given ? "wide" : "narrow", key.key, ended,
           key.min, key.max);
  genparm.first_mixer_bandwidth_reduction = given;
  return receive_sizes_mixer_refused;
}

// The whole sizing in its order: the first FFT, then everything from the
// mixer on until the mixer fits.
static int size_receive_chain()
{
  if (receive_block_handle != nullptr) {
    tvkerr(1002);
    return receive_sizes_block_exists;
  }
  receive_sizes_message[0] = 0;
  if ((ui.network_flag & network_input_bits) && !check_network_sizes()) return receive_sizes_network_refused;
  receive_sizes_too_large = 0;
  int mode = mode_index.load(std::memory_order_relaxed);
  int second_fft = genparm.enable_second_fft != 0;
  size_run_format();
  if (!(ui.network_flag & network_fft1_input)) choose_fft1_size();
  choose_fft_versions();
  size_fft1(mode, second_fft);
  int r = fit_the_mixer(mode, second_fft);
  if (r != receive_sizes_done) return r;
  clear_screen_requests();
  return receive_sizes_done;
}

int compute_receive_sizes()
{
  last_sizing_result = size_receive_chain();
  return last_sizing_result;
}

void update_sound_buffer_record(int i)
{
  if (i < 0 || i > 3) return;
  snd_record& r = snd[i];
  if (rx_output_state.load(std::memory_order_relaxed) == -1) return;
  if (i == RXDA) {
    if (ui.native_alsa & 0x04) {
      r.free_frames = r.buffer_frames - r.block_frames;
    } else {
      for (int tries = 0;; tries++) {
        if (rx_output_state.load(std::memory_order_relaxed) == -1) return;
        int free_blocks = rx_output_free_header_count();
        if (free_blocks < 0) break;
        r.free_frames = free_blocks * r.block_frames;
        if (free_blocks > 0 || tries >= 4) break;
        if (kill_flag.load(std::memory_order_relaxed)) return;
        sleep_microseconds(3000);
        if (kill_flag.load(std::memory_order_relaxed)) return;
      }
    }
  }
  r.queued_frames = r.buffer_frames - r.free_frames;
  r.free_bytes = r.free_frames * r.framesize;
  r.queued_bytes = r.buffer_bytes - r.free_bytes;
  if (int64_t(r.block_bytes) * r.buffer_blocks != r.buffer_bytes) tvkerr(73197);
  if (int64_t(r.buffer_blocks) * r.block_frames != r.buffer_frames) tvkerr(73198);
  if (r.min_queued_frames > r.queued_frames) r.min_queued_frames = r.queued_frames.load();
}

// ---- services for the mode-parameter screens ------------------------------------
int sizes_for_parameter_screen(mode_sizes* s)
{
  if (compute_receive_sizes() != receive_sizes_done) return 0;
  s->fft1_size = fft1_size;
  s->fft1_n = fft1_n;
  s->fft2_size = fft2_size;
  s->fft2_n = fft2_n;
  s->fft1_bandwidth = fft1_bandwidth;
  s->fft2_bandwidth = fft2_bandwidth;
  return 1;
}

void report_receive_sizes_failure()
{
  if (last_sizing_result != receive_sizes_mixer_refused) return;
  show_parameter_error(receive_sizes_message);
  mode_end_code = -1;
}

// Whether the block of the sizes just computed fits in memory; sizes that
// were refused have nothing to try.
void trial_allocation()
{
  mode_end_code = 0;
  if (last_sizing_result != receive_sizes_done) {
    report_receive_sizes_failure();
    return;
  }
  allocate_receive_buffers(0);
  receive_block_handle = free_if_allocated(receive_block_handle);
  receive_block_bytes = 0;
}

// The common input path, run by the input thread for every block.
#include "rxchain/input_path.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"
#include "io/file_playback.h"
#include "io/network_control.h"
#include "io/network_send.h"
#include "io/raw_file.h"
#include "rxchain/packed18.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

int screen_block_interval = 1;
int screen_block_countdown = 1;
std::atomic<int> unit_protocol_state;
double unit_step_time;
int ad_peak_reset_seen;
int rx_block_time_stamp;
std::atomic<int> timf1_lapped_count;
std::atomic<int> rx_input_blocks_total;

static constexpr int ms_per_day = 86400000;

void start_rx_input_block_pacing()
{
  int n = int(0.1f * snd[RXAD].interrupt_rate);
  screen_block_interval = n < 1 ? 1 : n;
  screen_block_countdown = screen_block_interval;
}

// Whether the block just written at timf1_block_pos covered bytes that
// Wdsp has not read yet: its next transform starts the overlap before
// timf1_read_pos, and everything up to the previous write position is
// still to be read.
static bool block_lapped_reader(int block_pos, int block_bytes)
{
  int point_bytes = snd[RXAD].framesize * ((ui.rx_input_mode & 4) ? 1 : 2);
  int64_t overlap = int64_t(interleave_points) * point_bytes;
  int64_t unread = ring_fill(block_pos, timf1_read_pos.load(std::memory_order_acquire), timf1_mask);
  return overlap + unread + block_bytes > timf1_bytes;
}

static int block_time_stamp()
{
  if ((ui.network_flag & network_send_bits) == 0) return 0;
  int state = file_input_state.load(std::memory_order_relaxed);
  if (state == 0 || state == 1) return ms_of_day_utc(1);
  double t = playback_block_seconds();
  double day = 86400.0 * double(int64_t(t / 86400.0));
  int64_t ms = int64_t(1000.0 * (t - day)) % ms_per_day;
  if (ms < 0) ms += ms_per_day;
  return int(ms);
}

// Writes the raw recording of this block; returns whether the block was
// packed to 18 bits on the way (32-bit input).
static bool write_raw_recording(const uint8_t* block, int block_bytes)
{
  if (raw_recording_on.load(std::memory_order_relaxed) != 1) return false;
  bool packed = (ui.rx_input_mode & 1) != 0;
  const uint8_t* data = block;
  int bytes = block_bytes;
  if (packed) {
    pack_raw18();
    data = rxad_block;
    bytes = raw_block_bytes;
  }
  // The toggle after a short write only clears the writer's stop.
  if (raw_recording_write(data, bytes) < bytes) toggle_raw_recording();
  return packed;
}

// Cuts the low bits of every sample for the resolution test; the first
// FFT sees the result, the recording and the streams had the original.
static void truncate_samples(uint8_t* block, int mask)
{
  int samples = ui.rx_ad_channels * snd[RXAD].block_frames;
  int64_t half = (int64_t(mask) + 1) / 2;
  bool wide = (ui.rx_input_mode & 1) != 0;
  if (wide) {
    auto* s = reinterpret_cast<int32_t*>(block);
    for (int i = 0; i < samples; i++) {
      int64_t v = (int64_t(s[i]) & ~int64_t(mask)) + half;
      s[i] = int32_t(v > INT32_MAX ? INT32_MAX : v);
    }
  } else {
    auto* s = reinterpret_cast<int16_t*>(block);
    for (int i = 0; i < samples; i++) {
      int v = (int(s[i]) & ~mask) + int(half);
      s[i] = int16_t(v > INT16_MAX ? INT16_MAX : v);
    }
  }
  char text[48];
  snprintf(text, sizeof text, "INPUT TRUNCATED TO %d bits", (wide ? 32 : 16) - std::popcount(unsigned(mask)));
  show_text_at_cell(0, 0, text);
}

static void record_ad_peaks(const uint8_t* block)
{
  int reset = statistics_reset_count.load(std::memory_order_relaxed);
  int channels = ui.rx_ad_channels;
  if (channels > 4) channels = 4;
  if (channels < 1) return;
  if (reset != ad_peak_reset_seen) {
    ad_peak_reset_seen = reset;
    for (auto& p : ad_peak) p.store(1, std::memory_order_relaxed);
  }
  int peak[4];
  for (int c = 0; c < channels; c++) peak[c] = ad_peak[c].load(std::memory_order_relaxed);
  int frames = snd[RXAD].block_frames;
  int stride = ui.rx_ad_channels;
  if (ui.rx_input_mode & 1) {
    auto* s = reinterpret_cast<const int32_t*>(block);
    for (int f = 0; f < frames; f++)
      for (int c = 0; c < channels; c++) {
        int v = std::abs(int(s[f * stride + c] >> 16));
        if (v > peak[c]) peak[c] = v;
      }
  } else {
    auto* s = reinterpret_cast<const int16_t*>(block);
    for (int f = 0; f < frames; f++)
      for (int c = 0; c < channels; c++) {
        int v = std::abs(int(s[f * stride + c]));
        if (v > peak[c]) peak[c] = v;
      }
  }
  for (int c = 0; c < channels; c++) ad_peak[c].store(peak[c], std::memory_order_relaxed);
}

void finish_rx_input_block(uint8_t* block)
{
  int block_bytes = snd[RXAD].block_bytes;
  int block_pos = timf1_block_pos.load(std::memory_order_relaxed);
  int write_pos = timf1_write_pos.load(std::memory_order_relaxed);

  if (--screen_block_countdown <= 0) {
    screen_block_countdown = screen_block_interval < 1 ? 1 : screen_block_interval;
    post_semaphore(SEM_SCREEN);
  }

  // Programming errors of the input thread; the close-down follows.
  if (block != timf1 + block_pos) tvkerr(8888999);
  if (((block_pos + block_bytes) & timf1_mask) != write_pos) tvkerr(777999);
  if (block_lapped_reader(block_pos, block_bytes)) timf1_lapped_count.fetch_add(1, std::memory_order_relaxed);

  if (unit_protocol_state.load(std::memory_order_relaxed) != 0) {
    double now = hires_seconds();
    if (now - unit_step_time > 0.005) {
      unit_protocol_step();
      unit_step_time = now;
    }
  }

  read_hand_key();

  int stamp = block_time_stamp();
  rx_block_time_stamp = stamp;

  if ((ui.network_flag & network_input_bits) != 0 && std::abs(net_report_time - stamp) > 1500) {
    net_report_time = stamp;
    net_report_frequency(input_thread_index.load(std::memory_order_relaxed));
  }

  bool packed = write_raw_recording(block, block_bytes);

  reset_net_packet_headers();
  if ((ui.network_flag & network_send_bits) != 0)
    net_send_streams(block, packed ? rxad_block : nullptr, stamp);

  int mask = ad_resolution_mask.load(std::memory_order_relaxed);
  if (mask != 0) truncate_samples(block, mask);

  if (show_margins.load(std::memory_order_relaxed)) record_ad_peaks(block);

  // Wdsp is woken once per transform's worth of new input, and only sees
  // whole blocks.
  int ready = timf1_ready_pos.load(std::memory_order_relaxed);
  if (ring_fill(write_pos, ready, timf1_mask) >= timf1_release_bytes) {
    timf1_ready_pos.store(write_pos, std::memory_order_release);
    post_semaphore(SEM_TIMF1);
  }

  input_block_count.fetch_add(1, std::memory_order_relaxed);
  rx_input_blocks_total.fetch_add(1, std::memory_order_relaxed);
  if (fft1_yield) yield_cpu();
}

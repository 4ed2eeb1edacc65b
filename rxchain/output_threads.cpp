// The receive output threads. RxDA owns the output device: it parks on the
// start handshake at every narrowband restart, trims the output delay to
// the goal, runs the resampler, keeps the D/A rate in step with the input
// from the measured total delay and records the audio. RxDB (wave output
// only) hands whole blocks of the output ring to the device and bridges a
// device about to run dry with a block of silence of its own.
//
// The ring's read position has one mover at a time and only moves
// forward: without sound RxDA drains it while RxDB sleeps; with a device
// RxDB (or the PortAudio callback) moves it.
#include "rxchain/output_threads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "graphs/wide_graph.h"
#include "io/file_playback.h"
#include "io/portaudio_out.h"
#include "io/wav_file.h"
#include "io/wave_audio.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/status_screens.h"
#include "rxchain/third_fft.h"

std::atomic<int> rxdb_start_count{0};
std::atomic<int> output_running{0};
std::atomic<int> da_sync_errors{0};
std::atomic<int> rx_underrun_count{0};
int64_t blocks_written;

// ---- RxDB -----------------------------------------------------------------

static bool rxdb_may_run() { return thread_may_run(THREAD_RXDB); }

// The pacing sleeps of both threads last up to 0.8 of a block period,
// which a slow device makes long: they are cut into waits of at most
// worker_wait_ms, each followed by a look at the command byte and
// kill_flag, so that a stop is seen at once.
static void paced_sleep(int n, int us)
{
  while (us > 0 && thread_may_run(n)) {
    int step = std::min(us, worker_wait_ms * 1000);
    sleep_microseconds(step);
    us -= step;
  }
}

static int ring_fill_bytes()
{
  return (rx_output_size + rx_output_write_pos.load(std::memory_order_acquire) -
          rx_output_read_pos.load(std::memory_order_relaxed)) &
         rx_output_mask;
}

// Without sound the ring is RxDA's alone.
static bool without_sound()
{
  return fast_processing.load(std::memory_order_relaxed) != 0 || rx_output_state.load() == -1;
}

void rx_output_feed_loop()
{
  const int n = THREAD_RXDB;
  os_thread_raise_priority_highest();
  set_thread_status(n, THRSTAT_RUNNING);
  const float rate = snd[RXDA].interrupt_rate > 0 ? snd[RXDA].interrupt_rate : 10;
  const int full = int(800000 / rate), half = int(400000 / rate);
  const int block = std::max(1, int(snd[RXDA].block_bytes));
  std::vector<uint8_t> silence(size_t(block), rx_da_bytes == 1 ? 128 : 0);
  int countdown = int(rate), stats_seen = statistics_reset_count.load();
  while (rxdb_may_run()) {
    if (--countdown <= 0) {
      int st = statistics_reset_count.load(std::memory_order_relaxed);
      if (st != stats_seen) {
        stats_seen = st;
        snd[RXDA].min_queued_frames.store(snd[RXDA].buffer_frames, std::memory_order_relaxed);
      }
      countdown = int(rate);
    }
    // A negative count is RxDA's start delay, counted up one a
    // millisecond: RxDA waits for it to reach 0.
    int c = rxdb_start_count.fetch_add(1) + 1;
    while (c < 0 && rxdb_may_run()) {
      sleep_microseconds(1000);
      c = rxdb_start_count.fetch_add(1) + 1;
    }
    if (c > 2) {
      rxdb_start_count.store(0);
      paced_sleep(n, full);
    } else {
      paced_sleep(n, half);
    }
    if (without_sound()) {
      // RxDA drains the ring; RxDB leaves it alone.
      paced_sleep(n, full);
      continue;
    }
    update_sound_buffer_record(RXDA);
    while (snd[RXDA].queued_bytes.load() > rx_output_size / 2 && rxdb_may_run()) {
      paced_sleep(n, full);
      update_sound_buffer_record(RXDA);
    }
    if (!rxdb_may_run()) break;
    if (ring_fill_bytes() > block) {
      int r = rx_output_read_pos.load(std::memory_order_relaxed);
      write_rx_audio_block(rx_output_ring + r);
      rx_output_read_pos.store((r + block) & rx_output_mask, std::memory_order_release);
      continue;
    }
    if (rxdb_start_count.load() >= 0 && snd[RXDA].queued_bytes.load() > 2 * block) {
      paced_sleep(n, full);
      update_sound_buffer_record(RXDA);
      rxdb_start_count.store(0);
    }
    if (snd[RXDA].queued_bytes.load() < block / 4) {
      // A recording that has ended and played out (playback parked) leaves
      // the device to run dry: that silence is no underrun.
      if (output_running.load() && file_input_state.load() < 8) {
        char text[48];
        snprintf(text, sizeof text, "RX%s%d", " UNDERRUN_ERROR ", rx_underrun_count.fetch_add(1) + 1);
        wide_graph_message(text, 4);
      } else if (rxdb_start_count.load() >= 0) {
        paced_sleep(n, full);
      }
      // Silence from RxDB's own block: the ring and its read position stay.
      write_rx_audio_block(silence.data());
    }
  }
  end_thread(n);
}

// ---- RxDA ---------------------------------------------------------------------

struct rxda_state {
  int channels, bytes;
  float block_time;
  bool use_rxdb;
  bool first_run;
  da_sync_state sync;
  double rate_check_time, rate_start_time;
  int free_at_start;
  bool rate_measured;
};

static bool rxda_running() { return thread_may_run(THREAD_RXDA); }

static void stop_feed_thread(rxda_state* s)
{
  if (s->use_rxdb && thread_command_of(THREAD_RXDB) != THRCMD_IDLE) stop_thread(THREAD_RXDB);
}

static void start_feed_thread(rxda_state* s, int start_count)
{
  if (!s->use_rxdb || kill_requested()) return;
  rxdb_start_count.store(start_count);
  yield_cpu();
  launch_worker_thread(THREAD_RXDB);
}

static void remember_format(rxda_state* s)
{
  s->channels = rx_da_channels;
  s->bytes = rx_da_bytes;
  s->block_time = baseband_block_time;
}

static void open_output(rxda_state* s)
{
  open_rx_audio_output();
  s->use_rxdb = rx_output_state.load() != -1 && (ui.native_alsa & 4) == 0;
}

// Sync interval: 7 transforms of the slowest FFT, in whole seconds.
static double sync_interval()
{
  double t = 0;
  if (timf3_sampling_speed > 0) t = std::max(t, std::trunc(7.0 * fft3_size / timf3_sampling_speed));
  if (timf1_sampling_speed > 0) {
    t = std::max(t, std::trunc(7.0 * fft1_size / timf1_sampling_speed));
    if (genparm.enable_second_fft) t = std::max(t, std::trunc(7.0 * fft2_size / timf1_sampling_speed));
  }
  return t;
}

void start_da_sync(da_sync_state* s, double now)
{
  s->count = 0;
  s->sum = 0;
  s->last_avg = s->prev_avg = s->reference = -1.5;
  s->ratio_time = s->check_time = now;
}

static void start_sync(rxda_state* s, double now)
{
  start_da_sync(&s->sync, now);
  s->rate_check_time = now + 1;
}

bool take_da_sync_delay(da_sync_state* s, double d, double now)
{
  if (s->reference >= 0 && std::fabs(d - s->reference) > 0.5) {
    s->sum += d;
    s->count = 1;
    return false;
  }
  s->sum += d;
  if (++s->count < 15) return true;
  double avg = s->sum / 15;
  s->sum = 0;
  s->count = 0;
  s->last_avg = avg;
  double dt = now - s->ratio_time;
  s->ratio_time = now;
  if (s->prev_avg <= 0) {
    if (s->reference < 0)
      s->reference = avg;
    else
      s->prev_avg = avg;
  } else {
    if (dt > 0)
      output_ratio_next.store(
          float(output_ratio.load() * (dt + (s->prev_avg - avg) * 0.5 + 0.2 * (s->reference - avg)) / dt));
    s->prev_avg = avg;
  }
  return true;
}

bool trim_output_delay()
{
  const float rate = float(genparm.output_sampling_speed);
  do {
    sleep_microseconds(3000);
    compute_buffer_delays();
    if (kill_requested() || !rxda_running()) return false;
    double e = total_delay.load() - output_delay_goal.load();
    if (rate * e > resample_yield_count) {
      int k = int(e * baseband_sampling_speed);
      k = std::min(k, int(baseband_sample_count.load()));
      if (k > 0) {
        baseband_read_pos.store((baseband_read_pos.load() + k) & baseband_mask, std::memory_order_release);
        baseband_sample_count.store(baseband_sample_count.load() - float(k), std::memory_order_relaxed);
      }
      e -= k / baseband_sampling_speed;
    }
    if (!(baseband_sampling_speed * e > 6 * resample_min_ahead)) break;
  } while (true);
  return true;
}

// A recording played at its own pace keeps its delay in step as live
// input does: a stall that ran the device dry while the playback caught
// up would otherwise leave the output that far behind for the rest of the
// run, until the backlog filled the chain's rings. Paused or fast
// playback and the play-out after the end have no steady delay to hold.
static bool delay_is_steady()
{
  const int f = file_input_state.load();
  return f == 0 || (f == 2 && fast_processing.load() == 0 && playback_paused.load() == 0);
}

bool check_da_sync(da_sync_state* s, double now, double T)
{
  if (!delay_is_steady() || narrowband_state.load() != 0 || now - s->check_time <= T) return false;
  s->check_time = now;
  compute_buffer_delays();
  double d = total_delay.load();
  if (show_delays.load()) {
    char text[32];
    snprintf(text, sizeof text, "sync:%f ", d - s->reference);
    show_text_at_cell(26, std::max(0, text_grid.last_row), text);
  }
  if (take_da_sync_delay(s, d, now)) return false;
  char text[40];
  snprintf(text, sizeof text, "DA SYNC ERRORS %d", da_sync_errors.fetch_add(1) + 1);
  wide_graph_message(text, 0);
  narrowband_restarts.fetch_add(1);
  return true;
}

static void set_up_run(rxda_state* s)
{
  double ratio = std::max(1e-6f, output_ratio.load());
  resample_yield_count = int(snd[RXDA].block_bytes / (2 * ratio));
  resample_min_ahead = std::max(int(1 / ratio + 1), resample_yield_count / 16);
  // Every run measures the played rate afresh: the device was reset and
  // output_running cleared at the restart.
  s->rate_measured = false;
}

// The once-a-second work of the run loop: the played rate and the D/A
// synchronisation.
static void measure_and_sync(rxda_state* s, double now, double T)
{
  if (!fast_processing.load()) {
    s->rate_check_time = now + 1;
    update_sound_buffer_record(RXDA);
    if (!s->rate_measured) {
      s->rate_measured = true;
      s->free_at_start = snd[RXDA].free_bytes.load();
      snd[RXDA].min_queued_frames.store(snd[RXDA].buffer_frames);
      blocks_written = 0;
      output_running.store(1);
      s->rate_start_time = now;
    } else if (now > s->rate_start_time && snd[RXDA].framesize > 0) {
      measured_output_rate.store(float(
          (snd[RXDA].free_bytes.load() + double(snd[RXDA].block_bytes) * blocks_written - s->free_at_start) /
          (snd[RXDA].framesize * (now - s->rate_start_time))));
    }
  }
  if (check_da_sync(&s->sync, now, T)) s->first_run = true;
}

// Records and counts the blocks consumed since the last pass.
static void account_blocks(int from, int to)
{
  const int block = std::max(1, int(snd[RXDA].block_bytes));
  int consumed = ((to - from) & rx_output_mask) / block;
  for (int i = 0; i < consumed; i++) {
    if (audio_recording_on.load() == 1)
      write_audio_recording_block(rx_output_ring + ((from + i * block) & rx_output_mask), block);
    blocks_written++;
  }
}

static void run_output(rxda_state* s)
{
  const int n = THREAD_RXDA;
  const float rate = snd[RXDA].interrupt_rate > 0 ? snd[RXDA].interrupt_rate : 10;
  const int sleep_us = int(800000 / rate);
  const int block = std::max(1, int(snd[RXDA].block_bytes));
  const double T = sync_interval();
  set_up_run(s);
  if (!trim_output_delay()) return;
  output_base = (baseband_read_pos.load() - 2) & baseband_mask;
  double now = hires_seconds();
  if (s->first_run) {
    start_sync(s, now);
    s->first_run = false;
  }
  rx_output_write_pos.store(0, std::memory_order_relaxed);
  rx_output_read_pos.store(0, std::memory_order_relaxed);
  snd[RXDA].min_queued_frames.store(snd[RXDA].buffer_frames);
  rx_output_min_fill.store(baseband_size);
  int countdown = int(rate), stats_seen = statistics_reset_count.load();
  bool first_pass = true;
  int seen_read = rx_output_read_pos.load();
  while (rxda_running()) {
    // Every pass resamples or sleeps: only one processor needs the yield.
    if (cpu_count < 2) yield_cpu();
    if (--countdown <= 0) {
      int st = statistics_reset_count.load();
      if (first_pass || st != stats_seen) snd[RXDA].min_queued_frames.store(snd[RXDA].buffer_frames);
      if (first_pass) rx_output_min_fill.store(baseband_size);
      stats_seen = st;
      first_pass = false;
      countdown = int(rate);
      now = hires_seconds();
      if (now > s->rate_check_time) measure_and_sync(s, now, T);
      if (!rxda_running()) break;
    }
    int free_room = (rx_output_read_pos.load(std::memory_order_acquire) - block - rx_output_write_pos.load() +
                     rx_output_size) &
                    rx_output_mask;
    int waiting =
        (baseband_write_pos.load(std::memory_order_acquire) - baseband_read_pos.load()) & baseband_mask;
    if (free_room > rx_output_size / 2 && waiting > resample_yield_count) resample_to_output();
    if (!rxda_running()) break;
    if (without_sound()) {
      // Nothing plays the ring: the resampler stopped at half a ring, so
      // baseband may wait still, and a sleep would hold the narrowband
      // chain, and with it fast processing, to half a ring per sleep.
      bool more = ring_fill_bytes() > rx_output_size / 2;
      // The only mover of the read position, whole blocks forward.
      while (ring_fill_bytes() > block)
        rx_output_read_pos.store((rx_output_read_pos.load() + block) & rx_output_mask,
                                 std::memory_order_release);
      if (!more) paced_sleep(n, sleep_us);
    } else if (rx_output_read_pos.load() == seen_read) {
      paced_sleep(n, sleep_us);
    }
    int r = rx_output_read_pos.load(std::memory_order_acquire);
    account_blocks(seen_read, r);
    seen_read = r;
  }
}

void rx_output_loop()
{
  const int n = THREAD_RXDA;
  rxda_state s{};
  s.first_run = true;
  set_thread_status(n, THRSTAT_RUNNING);
  remember_format(&s);
  rx_output_write_pos.store(0);
  rx_output_read_pos.store(0);
  output_running.store(0);
  open_output(&s);
  if (!kill_requested()) {
    resample_yield_count = 128;
    // RxDB's bytes are RxDA's only while RxDA feeds a wave output through
    // it: otherwise whoever else started thread 24 owns them. Only a feed
    // thread that was never started is reset; one that runs is stopped
    // properly, never orphaned.
    if (s.use_rxdb && thread_status_of(THREAD_RXDB) == THRSTAT_IDLE)
      set_thread_command(THREAD_RXDB, THRCMD_IDLE);
    start_feed_thread(&s, 0);
  }
  while (rxda_running()) sleep_microseconds(3000);
  for (;;) {
    stop_feed_thread(&s);
    if (thread_command_of(n) != THRCMD_PAUSE || kill_requested()) break;
    if (rx_output_state.load() != -1) reset_rx_audio_output();
    set_thread_status(n, THRSTAT_PAUSED);
    sleep_microseconds(10000);
    while (thread_command_of(n) == THRCMD_PAUSE && !kill_requested()) sleep_microseconds(5000);
    // Both positions 0 before the parked status: the ring may be replaced
    // while RxDA is parked.
    rx_output_write_pos.store(0);
    rx_output_read_pos.store(0);
    while (thread_command_of(n) == THRCMD_RXDA_PARK && !kill_requested()) {
      set_thread_status(n, THRSTAT_WAIT_11);
      if (wait_semaphore_timed(SEM_RXDA_START, worker_wait_ms) < 0) sleep_microseconds(10000);
    }
    if (!rxda_running()) break;
    if (rx_output_state.load() != -1 &&
        (s.channels != rx_da_channels || s.bytes != rx_da_bytes || s.block_time != baseband_block_time)) {
      close_rx_audio_output();
      yield_cpu();
      if (kill_requested()) break;
      open_output(&s);
      reset_rx_audio_output();
      remember_format(&s);
      s.first_run = true;
    }
    // Cleared before the status shows the run: whoever sees it running
    // sees this run's own measurement.
    output_running.store(0);
    set_thread_status(n, THRSTAT_RUNNING);
    if (s.use_rxdb) {
      start_feed_thread(&s, -25);
      while (rxdb_start_count.load() < 0 && rxda_running()) sleep_microseconds(5000);
      if (!rxda_running()) continue;
    }
    run_output(&s);
  }
  output_running.store(0);
  stop_feed_thread(&s);
  if (rx_output_state.load() != -1) {
    if (rx_output_state.load() == 0)
      while (rx_output_state.load() == tx_input_state.load() && !kill_requested()) sleep_microseconds(10000);
    close_rx_audio_output();
  }
  end_thread(n);
}

// File playback: the Rxfi thread, its sample conversions, the synthetic
// test signal and the playback-times dialogue.
#include "io/file_playback.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "io/recording_lists.h"
#include "rxchain/input_path.h"
#include "rxchain/packed18.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Feeds a recording, or a computed test signal, into the timf1 ring, one block per round. The
// thread paces itself by the clock or by the free room in the ring, counts the block, takes the
// next ring position, fills it and hands it on through finish_rx_input_block. The dialogue works
// outside that thread on the same raw_file and atomics, so it raises the pause flag and waits for
// the thread's pause step before it moves the file position. At the end of the data, or at a stop
// block, playback either jumps back to its start or runs on until the delay has passed and parks.
std::atomic<double> playback_block_count;
// In blocks from the start of the data; negative means that no start was chosen, and playback then
// begins where the data begins.
std::atomic<double> playback_start_block{-1};
// Byte offset in raw_file that belongs to playback_start_block; it has a meaning only while that
// block is not negative.
std::atomic<int64_t> playback_start_pos;
// The last block to play; a value of zero or less means no stop.
std::atomic<double> playback_stop_block{-1};
// Byte offset of the first sample, taken from the file position when the thread starts without a
// chosen start block.
std::atomic<int64_t> recording_data_pos;
double synthetic_phase;
double synthetic_sweep;
double synthetic_tone2_phase;
int synthetic_block_counter;
// Half of a handshake: the dialogue sets this flag, and the thread answers in
// playback_pause_reached once it is at a point where it does not touch the file.
std::atomic<int> playback_paused;
std::atomic<int> playback_pause_reached;

constexpr double two_pi = 2 * std::numbers::pi;
constexpr int seconds_per_day = 86400;

// Time of day of the current block in seconds, not reduced to one day. Without a sampling rate the
// start time stands alone, which avoids a division by zero.
double playback_block_seconds()
{
  if (ui.rx_ad_speed <= 0) return recording_start;
  return snd[RXAD].block_frames * playback_block_count.load() / ui.rx_ad_speed + recording_start;
}

void clear_playback_positions()
{
  playback_start_block.store(-1);
  playback_stop_block.store(-1);
}

void clear_synthetic_signal()
{
  synthetic_phase = 0;
  synthetic_sweep = 0;
  synthetic_tone2_phase = 0;
  synthetic_block_counter = 0;
}

// ---- sample conversions -----------------------------------------------------

int file_bytes_per_block(int m)
{
  // The result is the file size of one full ring block, so it depends on how far each format grows
  // when converted. For a block of 8192 bytes, 8-bit samples need 4096 file bytes, 16-bit samples
  // and 32-bit floats 8192, and 24-bit samples 6144; the remaining case is the packed 18-bit
  // format with its own fixed size.
  int b = snd[RXAD].block_bytes;
  if (!(m & 1)) return (m & 8) ? b / 2 : b;
  if (m & 64) return b;
  if (m & 8) return b / 4 * 3;
  return raw_block_bytes;
}

// Scales so that 1.0 is full scale, and limits the value before the cast, because converting an
// out-of-range double to an integer is undefined. 0.5 gives 1073741824, while 1.0 would give
// 2147483648 and becomes INT32_MAX.
int32_t float_to_sample32(float v)
{
  if (std::isnan(v)) return 0;
  double s = std::trunc(double(v) * 2147483648.0);
  if (s >= 2147483647.0) return INT32_MAX;
  if (s <= -2147483648.0) return INT32_MIN;
  return int32_t(s);
}

// Returns how many bytes of the block came from the file; the rest is zeroed, so a short read ends
// in silence. got must not exceed file_bytes_per_block(m), since the length is limited after the
// samples are written. In the wide formats, an incomplete last sample or group is dropped by the
// integer division.
int convert_file_block(const uint8_t* file, int got, int m, uint8_t* block)
{
  int b = snd[RXAD].block_bytes;
  int filled = 0;
  if (!(m & 1) && !(m & 8)) {
    filled = got;
    memcpy(block, file, size_t(got));
  } else if (!(m & 1)) {
    // 8-bit samples are unsigned with 128 as zero, and move to the upper byte of a 16-bit sample:
    // 255 becomes 127 * 256 = 32512, and 0 becomes -32768.
    for (int i = 0; i < got; i++) put_le16(block + 2 * i, uint32_t(int(file[i]) - 128) << 8);
    filled = 2 * got;
  } else if (m & 64) {
    int n = got / 4;
    for (int i = 0; i < n; i++) {
      uint32_t u = get_le32(file + 4 * i);
      float v;
      memcpy(&v, &u, 4);
      put_le32(block + 4 * i, uint32_t(float_to_sample32(v)));
    }
    filled = 4 * n;
  } else if (m & 8) {
    int n = got / 3;
    for (int i = 0; i < n; i++) {
      // The three file bytes become the upper bytes of the little-endian 32-bit sample, which
      // keeps the sign in place and scales the value by 256.
      block[4 * i] = 0;
      memcpy(block + 4 * i + 1, file + 3 * i, 3);
    }
    filled = 4 * n;
  } else {
    int groups = got / raw18_group_packed_bytes;
    unpack_raw18_block(file, groups * raw18_group_source_bytes, block);
    filled = groups * raw18_group_source_bytes;
  }
  if (filled > b) filled = b;
  if (filled < b) memset(block + filled, 0, size_t(b - filled));
  return filled;
}

// ---- synthetic signal ---------------------------------------------------------

static double wrap_phase(double p)
{
  // A single correction is enough only while one step changes the phase by less than a full turn.
  if (p > two_pi) p -= two_pi;
  if (p < -two_pi) p += two_pi;
  return p;
}

void make_synthetic_block(uint8_t* block)
{
  // The counter runs from 1 to 513 and then starts again at 1. It gates the weak second tone,
  // which is present in 31 of these 513 blocks for wide samples and in 127 of them for 16-bit
  // samples.
  if (synthetic_block_counter > 512) synthetic_block_counter = 0;
  synthetic_block_counter++;
  int m = ui.rx_input_mode;
  bool wide = (m & 1) != 0;
  int sample_bytes = wide ? 4 : 2;
  int samples = snd[RXAD].block_bytes / sample_bytes;
  double d = passband_direction.load();
  bool two = ui.rx_rf_channels == 2;
  bool round_down = ad_resolution_mask.load() != 0;
  // The second tone is 100 times weaker than the first for wide samples and 1000 times weaker for
  // 16-bit ones. The 16-bit peak sum, about 32288, still fits in an int16_t.
  double amp = wide ? 2113929.216 : 32256.0;
  double amp2 = wide ? 21139.29216 : 32.256;
  bool tone2 = wide ? synthetic_block_counter <= 31 : synthetic_block_counter < 128;
  // Values per time step: one I/Q pair for each RF channel. With two channels the same pair is
  // written to both.
  int per_step = two ? 4 : 2;
  for (int i = 0; i + per_step <= samples; i += per_step) {
    double re = std::sin(synthetic_phase) * amp, im = std::cos(synthetic_phase) * amp;
    if (tone2) {
      re += std::sin(synthetic_tone2_phase) * amp2;
      im += std::cos(synthetic_tone2_phase) * amp2;
    }
    if (wide) {
      // The step swings between 0.5 and 1.5 times d; at 0.01 radians per time step one swing takes
      // about 628 steps.
      synthetic_phase += (0.5 * std::sin(synthetic_sweep) + 1) * d;
      synthetic_sweep += 0.01;
      if (synthetic_sweep > std::numbers::pi) synthetic_sweep -= two_pi;
    } else {
      // The step grows linearly from d to 1.4 d and then jumps back. At 0.2 per second of signal,
      // the ramp to 0.4 lasts about 2 s at any sampling rate.
      synthetic_phase += (synthetic_sweep + 1) * d;
      synthetic_sweep += 0.2 / ui.rx_ad_speed;
      if (synthetic_sweep > 0.4) synthetic_sweep = 0;
    }
    synthetic_tone2_phase = wrap_phase(synthetic_tone2_phase + 1.2 * d);
    synthetic_phase = wrap_phase(synthetic_phase);
    double vi = round_down ? std::floor(re) : std::nearbyint(re);
    double vq = round_down ? std::floor(im) : std::nearbyint(im);
    for (int c = 0; c < per_step; c += 2) {
      uint8_t* p = block + size_t(i + c) * size_t(sample_bytes);
      if (wide) {
        put_le32(p, uint32_t(int32_t(vi)));
        put_le32(p + 4, uint32_t(int32_t(vq)));
      } else {
        put_le16(p, uint32_t(int16_t(vi)));
        put_le16(p + 2, uint32_t(int16_t(vq)));
      }
    }
  }
}

// ---- the thread ------------------------------------------------------------------

static bool running()
{
  return thread_command[THREAD_RXFI].load(std::memory_order_relaxed) == THRCMD_RUN &&
         !kill_flag.load(std::memory_order_relaxed);
}

// The real-time lead sleep, in short steps while the thread is to run;
// F3 ends it, so that fast processing starts at once rather than up to a
// few block periods later.
static void sleep_while_running(double seconds)
{
  while (seconds > 0 && running() && fast_processing.load(std::memory_order_relaxed) == 0) {
    double step = seconds < 0.01 ? seconds : 0.01;
    sleep_microseconds(int(step * 1e6));
    seconds -= step;
  }
}

static uint8_t status_of(int n) { return thread_status[n].load(std::memory_order_relaxed); }

// The shared budget of the fast-pacing waits (about 4 s of 1 ms polls: a
// coarser poll leaves the chain idle for most of a step at every drain);
// false after the internal error of the wait that ran out.
static bool wait_idle(int* polls, bool (*idle)(), int error)
{
  while (!idle()) {
    if (!running()) return false;
    if (--*polls < 0) {
      tvkerr(error);
      return false;
    }
    sleep_microseconds(1000);
  }
  return true;
}

// A screen thread paused by a dialogue (status 4) draws nothing more.
static bool dsp_and_screen_idle()
{
  uint8_t s = status_of(THREAD_SCRE);
  return status_of(THREAD_WDSP) == THRSTAT_SEM_WAIT && (s == THRSTAT_SEM_WAIT || s == THRSTAT_PAUSED);
}
static bool fft2_idle()
{
  // With the second FFT disabled its thread has no work to wait for, so it counts as idle.
  return genparm.enable_second_fft == 0 || status_of(THREAD_FFT2) == THRSTAT_SEM_WAIT;
}
static bool narrowband_idle()
{
  uint8_t s = status_of(THREAD_NDSP);
  return narrowband_state.load() > 0 || s == THRSTAT_SEM_WAIT || s == THRSTAT_WAIT_13;
}

// Pacing state of one uninterrupted stretch: ref is the clock time that n is measured from, check
// the time of the last drain or pacing step, and n the number of blocks played since the stretch
// began.
struct playback_round {
  double ref;
  double check;
  int n;
};

static int64_t free_room()
{
  // Bytes between the ready position and the reader, with one block held back. In a ring of 65536
  // bytes with blocks of 8192, a reader at 0 and a ready position of 16384 give -24576, which
  // wraps to 40960. Equal positions mean an empty ring and give 57344.
  int64_t r = int64_t(timf1_read_pos.load(std::memory_order_acquire)) -
              timf1_ready_pos.load(std::memory_order_relaxed) - snd[RXAD].block_bytes;
  r %= timf1_bytes;
  return r < 0 ? r + timf1_bytes : r;
}

// Fast pacing: false when the thread is to stop.
static bool pace_fast(playback_round* r)
{
  float rate = snd[RXAD].interrupt_rate;
  while (free_room() < 2 * int64_t(snd[RXAD].block_bytes)) {
    // Wakes the consumer of the ring, since room appears only when it reads on.
    post_semaphore(SEM_TIMF1);
    // A ring's worth is a few ms of fast processing: a short step.
    sleep_microseconds(1000);
    if (!running()) return false;
    if (fast_processing.load() == 0) return true;
  }
  yield_cpu();
  double now = hires_seconds();
  // Four times a second the producer stops until the later threads have caught up, so that
  // unprocessed data does not pile up behind the ring. The three waits share one budget of 4000
  // polls.
  if (now - r->check > 0.25) {
    int polls = 4000;
    if (!wait_idle(&polls, dsp_and_screen_idle, 88777)) return false;
    if (!wait_idle(&polls, fft2_idle, 88778)) return false;
    if (!wait_idle(&polls, narrowband_idle, 88779)) return false;
    sleep_microseconds(5000);
    now = hires_seconds();
    r->check = now;
  }
  // Moves the time origin along so that real-time pacing can take over at any round. With n - 0.4
  // blocks counted as elapsed, the next round finds itself 0.1 block behind schedule and does not
  // sleep, instead of waiting out all the blocks that were played fast.
  r->ref = now - (r->n - 0.4) / rate;
  return true;
}

static void pace_real_time(playback_round* r)
{
  // The first blocks of a stretch go out without a wait, which gives the ring a small lead.
  if (r->n <= 5) return;
  float rate = snd[RXAD].interrupt_rate;
  double now = hires_seconds();
  // The lead over the clock in blocks, less 1.5. At 20 blocks per second, n = 10 after 0.3 s gives
  // 10 - 1.5 - 6 = 2.5 blocks, a sleep of 0.125 s.
  double ahead = r->n - 1.5 - rate * (now - r->ref);
  if (ahead > 0) sleep_while_running(ahead / rate);
  now = hires_seconds();
  r->check = now;
  if (now > r->ref) measured_input_rate.store(float(snd[RXAD].block_frames * (r->n - 0.75) / (now - r->ref)));
}

// The playback's own state while the thread runs.
struct playback_state {
  uint8_t* file_buffer;
  int file_bytes;
  int block_bytes;
  bool have_block;  // a block has been taken since the thread started
  int received;     // block bytes the last taken block got from the file
};

// Takes the next block position in timf1.
static uint8_t* take_block(playback_state* p)
{
  // The position is kept in timf1_block_pos because the write position moves on before the block
  // is filled. The mask wraps it, so the ring size must be a power of two, and a block must divide
  // it for the block to lie in one piece.
  int pos = timf1_write_pos.load(std::memory_order_relaxed);
  timf1_block_pos.store(pos, std::memory_order_relaxed);
  timf1_write_pos.store((pos + p->block_bytes) & timf1_mask, std::memory_order_relaxed);
  p->have_block = true;
  return timf1 + pos;
}

// The file block into the ring; false at the end of the data (the block
// is then taken with what could be read).
static bool read_file_block(playback_state* p)
{
  uint8_t* block = take_block(p);
  size_t got = fread(p->file_buffer, 1, size_t(p->file_bytes), raw_file);
  // The received count stays in the state so that end_of_playback knows where the file data
  // stopped.
  p->received = convert_file_block(p->file_buffer, int(got), ui.rx_input_mode, block);
  return int(got) == p->file_bytes;
}

static void park()
{
  thread_status[THREAD_RXFI].store(THRSTAT_RETURNED, std::memory_order_relaxed);
  // The status goes out first and the thread then stays until it is told to be idle. The repeated
  // post keeps the screen thread from sleeping on its semaphore meanwhile.
  while (thread_command[THREAD_RXFI].load(std::memory_order_relaxed) != THRCMD_IDLE) {
    post_semaphore(SEM_SCREEN);
    sleep_microseconds(5000);
  }
}

// The end of the data or the stop block: the block last taken gets its
// tail zeroed and is delivered (again, where it is, when this round took
// none). False when the thread has parked.
static bool end_of_playback(playback_state* p)
{
  // With repeat on, file position and block count go back together; if one moved alone, the
  // displayed time and the stop block would no longer match the data.
  if (recording_repeat != 0) {
    double start = playback_start_block.load();
    if (start < 0) {
      fseeko(raw_file, recording_data_pos.load(), SEEK_SET);
      playback_block_count.store(0);
    } else {
      fseeko(raw_file, playback_start_pos.load(), SEEK_SET);
      playback_block_count.store(start);
    }
  } else {
    // First arrival at the end: the count restarts at 2 and from now on measures the run-out time.
    // At 20 blocks per second and a total delay of 1.5 s, the thread parks when the count reaches
    // 30.
    if (file_input_state.load() == 2) {
      playback_block_count.store(2);
      file_input_state.store(4);
    }
    if (file_input_state.load() == 4 &&
        playback_block_count.load() / snd[RXAD].interrupt_rate >= total_delay.load()) {
      file_input_state.store(8);
      park();
      return false;
    }
  }
  if (!p->have_block) {
    // Nothing was ever read: the chain runs out on silence.
    memset(take_block(p), 0, size_t(p->block_bytes));
    p->received = 0;
  }
  uint8_t* block = timf1 + timf1_block_pos.load(std::memory_order_relaxed);
  // Never before the block's own start, whatever it received.
  int from = p->received - 500;
  if (from < 0) from = 0;
  // The last 500 received bytes are cleared too. A full block of 8192 is zeroed from 7692 on; one
  // that received 300 bytes is zeroed entirely.
  memset(block + from, 0, size_t(p->block_bytes - from));
  finish_rx_input_block(block);
  return true;
}

void file_input_thread()
{
  // Each receive run starts its own thread: the signal starts afresh.
  clear_synthetic_signal();
  start_rx_input_block_pacing();
  playback_state p{};
  p.block_bytes = snd[RXAD].block_bytes;
  int mode = ui.rx_input_mode;
  p.file_bytes = file_bytes_per_block(mode);
  p.file_buffer = static_cast<uint8_t*>(malloc(size_t(p.file_bytes > 0 ? p.file_bytes : 1)));
  // An open recording is required even when the synthetic signal is chosen, and a positive
  // interrupt rate because the pacing divides by it.
  bool usable = p.file_buffer != nullptr && raw_file != nullptr && p.block_bytes > 0 && timf1 != nullptr &&
                timf1_bytes > 0 && snd[RXAD].interrupt_rate > 0;
  if (p.file_buffer == nullptr) tvkerr(1285);
  if (usable) {
    if (playback_start_block.load() < 0) {
      // The file must stand at its first sample here, behind any header, because repeats and the
      // dialogue count from this offset.
      recording_data_pos.store(ftello(raw_file));
      playback_block_count.store(0);
    } else {
      fseeko(raw_file, playback_start_pos.load(), SEEK_SET);
      playback_block_count.store(playback_start_block.load());
    }
  }
  thread_status[THREAD_RXFI].store(THRSTAT_RUNNING, std::memory_order_relaxed);
  // Without a recording there is nothing to play; the thread still runs
  // until its command says otherwise.
  while (!usable && running()) sleep_microseconds(10000);
  bool parked = false;
  while (usable && running() && !parked) {
    screen_block_countdown = screen_block_interval;
    // Each pass of the outer loop begins a new stretch with a new time origin and n = 0.
    playback_round r{hires_seconds(), 0, 0};
    r.check = r.ref;
    thread_status[THREAD_RXFI].store(THRSTAT_RUNNING, std::memory_order_relaxed);
    bool restart = false;
    while (running()) {
      if (fast_processing.load() == 0)
        pace_real_time(&r);
      else if (!pace_fast(&r))
        break;
      // Tested before any file access of the round, so once the pause is reported the dialogue can
      // move the file position.
      if (playback_paused.load() == 1) {
        playback_pause_reached.store(1);
        sleep_microseconds(100000);
        restart = true;
        continue;
      }
      playback_pause_reached.store(0);
      // After a pause the old origin would make playback look far behind the clock and send blocks
      // out in a burst, so a new stretch begins.
      if (restart) break;
      double count = playback_block_count.load() + 1;
      playback_block_count.store(count);
      double stop = playback_stop_block.load();
      // The count is already that of the block about to be read: with a stop at 100, block 100 is
      // still played and 101 is not.
      if (stop > 0 && count > stop) {
        if (!end_of_playback(&p)) parked = true;
        if (parked || kill_flag.load()) break;
        continue;
      }
      r.n++;
      if (synthetic_input.load() != 0) {
        make_synthetic_block(take_block(&p));
        p.received = p.block_bytes;
        finish_rx_input_block(timf1 + timf1_block_pos.load(std::memory_order_relaxed));
      } else if (file_input_state.load() == 4) {
        // During the run-out the file is no longer read; each round goes through end_of_playback
        // until the delay has passed.
        if (!end_of_playback(&p)) parked = true;
      } else if (!read_file_block(&p)) {
        if (!end_of_playback(&p)) parked = true;
      } else {
        finish_rx_input_block(timf1 + timf1_block_pos.load(std::memory_order_relaxed));
      }
      if (parked || kill_flag.load()) break;
    }
  }
  playback_pause_reached.store(0);
  free(p.file_buffer);
  // If end_of_playback has parked the thread, the idle command has already been seen and a second
  // wait is not needed.
  if (!parked) park();
}

// ---- playback times -----------------------------------------------------------------

int parse_playback_time(const char* text)
{
  // Accepts one to three fields of digits separated by dots; missing fields count as zero, so
  // "10.30" gives 37800 and "1.5" gives 3900. The result is in seconds, or -1 for an empty or
  // malformed entry.
  if (*text == 0) return -1;
  for (const char* c = text; *c; c++)
    if ((*c < '0' || *c > '9') && *c != '.') return -1;
  // Each field at most two digits ("%02d").
  int f[3] = {0, 0, 0};
  int k = 0, digits = 0;
  for (const char* c = text; *c; c++) {
    if (*c == '.') {
      if (++k > 2) return -1;
      digits = 0;
      continue;
    }
    // The limit of two digits also keeps the sum in f far from overflow.
    if (++digits > 2) return -1;
    f[k] = f[k] * 10 + (*c - '0');
  }
  if (f[0] > 24 || f[1] > 60 || f[2] > 60) return -1;
  return f[0] * 3600 + f[1] * 60 + f[2];
}

// Waits until Rxfi reads no file: at its pause step, or not running.
static void wait_for_pause_step()
{
  // Waits at most 300 steps of 10 ms, about 3 s. A thread that is not running needs no wait.
  for (int i = 0; i < 300; i++) {
    if (playback_pause_reached.load() == 1 || kill_flag.load()) return;
    if (thread_status[THREAD_RXFI].load() != THRSTAT_RUNNING) return;
    sleep_microseconds(10000);
  }
}

// Asks for a time at (column, row); -2 for an empty entry, -3 to leave
// (X after an error or the kill flag), else seconds of the day.
static int ask_time(int row, const char* prompt, int column)
{
  for (;;) {
    for (int r = row; r <= row + 3; r++)
      show_text_at_cell(0, r, "                                                  ");
    show_text_at_cell(0, row, prompt);
    char text[96] = {};
    enter_file_name(column, row, text);
    // Tested before the empty entry, as a shutdown with nothing typed could otherwise pass for the
    // choice of the default.
    if (kill_flag.load()) return -3;
    if (text[0] == 0) return -2;
    int t = parse_playback_time(text);
    if (t >= 0) return t;
    set_text_color(12);
    show_text_at_cell(10, row + 2, "ERROR");
    show_text_at_cell(10, row + 3, "Press any key");
    set_text_color(7);
    await_processed_keyboard();
    if (kill_flag.load() || tvk_inkey.load() == 'X') return -3;
  }
}

void edit_playback_times()
{
  // Only while a run plays: its block sizes place the times.
  if (snd[RXAD].block_frames <= 0 || ui.rx_ad_speed <= 0) return;
  // The flag must be up before the wait, as the thread reports its pause step only in answer to
  // it.
  playback_paused.store(1);
  wait_for_pause_step();
  save_whole_screen();
  screen_clear();
  set_text_color(15);
  show_text_at_cell(10, 3, "EDIT times for playback of recorded file. (X to return)");
  set_text_color(14);
  show_text_at_cell(20, 5, recording_name);
  set_text_color(7);
  int start = int(std::fmod(std::rint(recording_start), double(seconds_per_day)));
  if (start < 0) start += seconds_per_day;
  char line[80];
  snprintf(line, sizeof line, "File starts at: %02d.%02d.%02d", start / 3600, start / 60 % 60, start % 60);
  show_text_at_cell(0, 8, line);
  FILE* f = raw_file;
  int64_t size = 0;
  // Finding the size moves the file position, so the present one is kept for the case that the
  // user leaves.
  int64_t here = f != nullptr ? ftello(f) : -1;
  if (f != nullptr && fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  int fb = file_bytes_per_block(ui.rx_input_mode);
  double length =
      fb > 0 ? double(size - recording_data_pos.load()) / fb * snd[RXAD].block_frames / ui.rx_ad_speed : 0;
  int end = int(std::fmod(std::rint(start + length), double(seconds_per_day)));
  snprintf(line, sizeof line, "ends at: %02d.%02d.%02d", end / 3600, end / 60 % 60, end % 60);
  show_text_at_cell(7, 9, line);
  // A recording that passes midnight gets an end above 86400, and entered times before the start
  // are moved to the next day in the same way. With a start at 23.59.00 (86340) and an end at
  // 00.01.00 (86460), an entry of 00.00.30 becomes 86430, an offset of 90 s.
  if (end < start) end += seconds_per_day;
  bool leave = false;
  int64_t new_pos = here;
  for (;;) {
    int t = ask_time(11, "Start playback at (hh.mm.ss):", 31);
    if (t == -3) {
      leave = true;
      break;
    }
    double offset = 0;
    if (t == -2) {
      for (int r = 11; r <= 14; r++)
        show_text_at_cell(0, r, "                                                  ");
      show_text_at_cell(0, 11, "Starting from beginning of file");
    } else {
      if (t < start) t += seconds_per_day;
      if (t >= end) {
        set_text_color(12);
        show_text_at_cell(10, 13, "ERROR");
        show_text_at_cell(10, 14, "Press any key");
        set_text_color(7);
        await_processed_keyboard();
        if (kill_flag.load() || tvk_inkey.load() == 'X') {
          leave = true;
          break;
        }
        continue;
      }
      offset = t - start;
    }
    // Rounded to whole blocks so that the byte offset falls on a block boundary of the file. 10 s
    // at 96000 frames per second with blocks of 4096 frames is 234.375, hence block 234.
    double block = std::rint(offset * ui.rx_ad_speed / snd[RXAD].block_frames);
    new_pos = recording_data_pos.load() + int64_t(block) * fb;
    playback_block_count.store(block);
    playback_start_block.store(block);
    playback_start_pos.store(new_pos);
    break;
  }
  while (!leave) {
    int t = ask_time(13, "Stop playback at (hh.mm.ss):", 30);
    // Leaving at this question keeps the start time already stored and the earlier stop block.
    if (t == -3) break;
    if (t == -2) {
      playback_stop_block.store(-1);
      break;
    }
    if (t < start) t += seconds_per_day;
    if (t >= end)
      playback_stop_block.store(-1);
    else
      playback_stop_block.store(std::rint((t - start) * double(ui.rx_ad_speed) / snd[RXAD].block_frames));
    break;
  }
  // Goes to the chosen start, or back to where the file stood if the user left at the first
  // question. This has to come before the pause flag is cleared, because the thread then reads on
  // from this position.
  if (f != nullptr && new_pos >= 0) fseeko(f, new_pos, SEEK_SET);
  restore_whole_screen();
  playback_paused.store(0);
  yield_cpu();
}

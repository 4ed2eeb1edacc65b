#include "io/wave_audio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/wide_graph.h"
#include "io/portaudio_out.h"
#include "platform/os_thread.h"
#include "platform/sync.h"
#include "rxchain/baseband.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> rx_output_state{-1};
std::atomic<int> tx_input_state{-1};
std::atomic<int> tx_output_state{-1};
std::atomic<int> rx_input_open{0};
std::atomic<int> rx_input2_open{0};
std::atomic<int> rx_input_event_exists{0};

wave_format capture_format;
int rx_input_buffer_count;

namespace {

// ---- the open capture ---------------------------------------------------------
wave_device* rx_input_device[2];
os_event* rx_input_event[2];
int rx_input_devices;           // 1 or 2 while open
uint8_t* rx_input_data;         // the buffers of every device
wave_header* rx_input_headers;  // devices x n headers, then the ready rings
// Per device: the ring of filled header numbers, written by the device's
// notification and read by RxAD. The positions count every buffer since
// the open (the slot is the count modulo the buffer count), so that a ring
// holding every buffer is told from an empty one.
int32_t* rx_input_ready_ring[2];
std::atomic<int64_t> rx_input_ring_write[2];
std::atomic<int64_t> rx_input_ring_read[2];

// ---- the open wave output ----------------------------------------------------
wave_device* rx_output_device;
wave_header* rx_output_headers;
uint8_t* rx_output_data;
int rx_output_header_count;
int rx_output_next_header;

int pow2_up(int v)
{
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

// Offset that moves p forward onto a multiple of align.
size_t align_offset(const void* p, int align)
{
  if (align <= 1) return 0;
  size_t r = reinterpret_cast<uintptr_t>(p) % size_t(align);
  return r == 0 ? 0 : size_t(align) - r;
}

bool input_stopping() { return !thread_may_run(THREAD_RXAD); }

void free_rx_input_memory()
{
  free(rx_input_data);
  free(rx_input_headers);
  rx_input_data = nullptr;
  rx_input_headers = nullptr;
  rx_input_ready_ring[0] = rx_input_ready_ring[1] = nullptr;
}

// Closes whatever capture devices are open, after a failure of the open.
void abandon_rx_input()
{
  for (int k = 1; k >= 0; k--) {
    if (rx_input_device[k] == nullptr) continue;
    wave_in_reset(rx_input_device[k]);
    wave_in_close(rx_input_device[k]);
    rx_input_device[k] = nullptr;
  }
  rx_input_open.store(0);
  rx_input2_open.store(0);
  free_rx_input_memory();
}

int open_error_number(int result)
{
  switch (result) {
    case wave_bad_device: return 1146;
    case wave_allocated: return 1192;
    case wave_no_driver: return 1147;
    case wave_no_memory: return 1155;
    case wave_bad_format: return 1156;
    default: return 1227;
  }
}

void input_notification(int k, int message, wave_header* header)
{
  if (message == wave_msg_data) {
    int32_t* ring = rx_input_ready_ring[k];
    int n = rx_input_buffer_count;
    if (ring == nullptr || n <= 0) return;
    int64_t w = rx_input_ring_write[k].load(std::memory_order_relaxed);
    ring[w % n] = int32_t(header->user);
    rx_input_ring_write[k].store(w + 1, std::memory_order_release);
    if (rx_input_event[k]) os_event_set(rx_input_event[k]);
  } else if (message == wave_msg_close) {
    (k == 0 ? rx_input_open : rx_input2_open).store(0);
  }
}

}  // namespace

void init_audio_state()
{
  rx_output_state.store(-1);
  tx_input_state.store(-1);
  tx_output_state.store(-1);
}

void clear_sound_input_flags()
{
  rx_input_open.store(0);
  rx_input2_open.store(0);
}

void mark_sound_input_event_absent()
{
  rx_input_event[0] = nullptr;
  rx_input_event_exists.store(0);
}

void set_capture_format(int channels, int bits)
{
  bool extensible = (ui.native_alsa & 1) != 0;
  if (bits == 24 && !extensible) {
    tvkerr(2654844);
    return;
  }
  wave_format& f = capture_format;
  memset(&f, 0, sizeof f);
  if (bits == 24) {
    f.bits_per_sample = 32;
    f.valid_bits_per_sample = 24;
  } else {
    f.bits_per_sample = 16;
    f.valid_bits_per_sample = 16;
  }
  f.format_tag = extensible ? wave_format_extensible : wave_format_pcm;
  f.extra_size = extensible ? 22 : 0;
  f.channels = uint16_t(channels);
  f.samples_per_sec = uint32_t(ui.rx_ad_speed);
  f.channel_mask = 7;
  memcpy(f.sub_format, wave_subformat_pcm, sizeof f.sub_format);
  f.block_align = uint16_t(f.channels * f.bits_per_sample / 8);
  f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
}

void rx_input_callback1(wave_device*, int message, wave_header* header, void*)
{
  input_notification(0, message, header);
}

void rx_input_callback2(wave_device*, int message, wave_header* header, void*)
{
  input_notification(1, message, header);
}

void open_rx_audio_input()
{
  if (rx_input_open.load()) {
    tvkerr(869233);
    return;
  }
  int bits = 16;
  if (ui.rx_input_mode & 1) {
    if ((ui.native_alsa & 1) == 0) {
      tvkerr(1157);
      return;
    }
    bits = 24;
  }
  int devices = ui.rx_ad_device_no >= 256 ? 2 : 1;
  int first = devices == 2 ? (ui.rx_ad_device_no & 255) : ui.rx_ad_device_no;
  int second = (ui.rx_ad_device_no >> 8) - 1;
  set_capture_format(devices == 2 ? ui.rx_ad_channels / 2 : ui.rx_ad_channels, bits);
  if (error_number.load()) return;

  rx_input_device[0] = rx_input_device[1] = nullptr;
  int r = wave_in_open(&rx_input_device[0], first, &capture_format, rx_input_callback1, nullptr);
  if (r != wave_ok) {
    rx_input_device[0] = nullptr;
    tvkerr(open_error_number(r));
    return;
  }
  rx_input_open.store(1);
  rx_input_event[0] = os_event_create("rxin1_buf");
  if (rx_input_event[0] == nullptr) {
    abandon_rx_input();
    tvkerr(1223);
    return;
  }
  // A set left from an earlier open would wake RxAD with nothing to take.
  while (os_event_wait(rx_input_event[0], 0) == 0) {
  }
  rx_input_event_exists.store(1);
  if (devices == 2) {
    r = wave_in_open(&rx_input_device[1], second, &capture_format, rx_input_callback2, nullptr);
    if (r != wave_ok) {
      rx_input_device[1] = nullptr;
      abandon_rx_input();
      tvkerr(1228);
      return;
    }
    rx_input2_open.store(1);
    rx_input_event[1] = os_event_create("rxin2_buf");
    if (rx_input_event[1] == nullptr) {
      abandon_rx_input();
      tvkerr(1229);
      return;
    }
    while (os_event_wait(rx_input_event[1], 0) == 0) {
    }
  }
  rx_input_devices = devices;

  // The whole blocks in 0.1 s, at least 4.
  int block_bytes = snd[RXAD].block_bytes;
  int n = 4;
  if (block_bytes > 0) {
    double blocks = double(snd[RXAD].framesize) * ui.rx_ad_speed * 0.1 / block_bytes;
    if (blocks > n) n = blocks > 65536 ? 65536 : int(blocks);
  }
  rx_input_buffer_count = n;
  int align = capture_format.block_align;
  size_t data_bytes = size_t(n) * size_t(block_bytes > 0 ? block_bytes : 0) + size_t(align);
  size_t header_bytes = size_t(devices) * size_t(n) * (sizeof(wave_header) + sizeof(int32_t));
  rx_input_data = static_cast<uint8_t*>(calloc(1, data_bytes));
  rx_input_headers = static_cast<wave_header*>(calloc(1, header_bytes));
  if (rx_input_data == nullptr || rx_input_headers == nullptr || block_bytes <= 0) {
    abandon_rx_input();
    tvkerr(1236);
    return;
  }
  for (int i = 0; i < devices * n; i++) new (&rx_input_headers[i]) wave_header{};
  auto* rings = reinterpret_cast<int32_t*>(rx_input_headers + devices * n);
  for (int k = 0; k < devices; k++) {
    rx_input_ready_ring[k] = rings + k * n;
    rx_input_ring_write[k].store(0);
    rx_input_ring_read[k].store(0);
  }
  uint8_t* base = rx_input_data + align_offset(rx_input_data, align);
  int part = devices == 2 ? block_bytes / 2 : block_bytes;
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < devices; k++) {
      wave_header& h = rx_input_headers[k * n + i];
      h.data = base + size_t(devices * i + k) * size_t(part);
      h.length = uint32_t(part);
      h.user = uintptr_t(i);
      int fail = 0;
      if (wave_in_prepare(rx_input_device[k], &h) != wave_ok)
        fail = 1245;
      else if (wave_in_add(rx_input_device[k], &h) != wave_ok)
        fail = 1247;
      if (fail) {
        abandon_rx_input();
        tvkerr(fail);
        return;
      }
    }
  }
  for (int k = 0; k < devices; k++) wave_in_start(rx_input_device[k]);
}

void close_rx_audio_input()
{
  if (!rx_input_open.load()) return;
  for (int k = rx_input_devices - 1; k >= 0; k--) {
    if (rx_input_device[k] == nullptr) continue;
    wave_in_reset(rx_input_device[k]);
    wave_in_close(rx_input_device[k]);
    rx_input_device[k] = nullptr;
  }
  // The layer notifies the close before it returns; the wait is only a
  // bound on a device that never does.
  for (int i = 0; i < 500 && (rx_input_open.load() || rx_input2_open.load()); i++) sleep_microseconds(1000);
  rx_input_open.store(0);
  rx_input2_open.store(0);
  free_rx_input_memory();
  rx_input_event[1] = nullptr;
  rx_input_event[0] = nullptr;
  rx_input_event_exists.store(0);
  rx_input_devices = 0;
}

namespace {

void show_overrun_line()
{
  int count = input_overrun_count.fetch_add(1, std::memory_order_relaxed) + 1;
  char line[wide_graph_message_size];
  snprintf(line, sizeof line, "RX%s%d", " OVERRUN_ERROR ", count);
  wide_graph_message(line, 3);
}

// Filled buffers of device k not yet taken: 0 .. the buffer count.
int ready_buffers(int k)
{
  return int(rx_input_ring_write[k].load(std::memory_order_acquire) -
             rx_input_ring_read[k].load(std::memory_order_relaxed));
}

// Waits until device k has a filled buffer to take (or RxAD is told to
// stop: false). A time-out never takes a buffer: it only looks at the
// command byte and kill_flag again. The notification stores its buffer
// before it signals, so a signal can come for a buffer already taken on
// an earlier one: a wake with nothing filled waits on.
bool take_ready(int k, bool* overrun)
{
  int n = rx_input_buffer_count;
  int ready = ready_buffers(k);
  if (ready >= n - 2) *overrun = true;
  if (ready <= 1) {
    for (;;) {
      if (os_event_wait(rx_input_event[k], worker_wait_ms) == 0 && ready_buffers(k) > 0) break;
      if (input_stopping()) return false;
    }
  }
  return true;
}

wave_header* header_at_read(int k)
{
  int n = rx_input_buffer_count;
  int32_t i = rx_input_ready_ring[k][rx_input_ring_read[k].load(std::memory_order_relaxed) % n];
  if (i < 0 || i >= n) return nullptr;
  return &rx_input_headers[k * n + i];
}

void advance_read(int k)
{
  rx_input_ring_read[k].store(rx_input_ring_read[k].load(std::memory_order_relaxed) + 1,
                              std::memory_order_release);
}

// A captured block into the raw ring. The capture never waits for Wdsp:
// a block may overwrite bytes Wdsp is still reading (the lap the ring
// allows and counts), which the thread checker is told to let pass by
// this routine's name.
static void copy_capture_block(uint8_t* to, const uint8_t* from, int bytes) { memcpy(to, from, size_t(bytes)); }

// Interleaves the two devices' half blocks: each frame takes its samples
// from the first device, then as many from the second.
void interleave_devices(uint8_t* out, const uint8_t* a, const uint8_t* b, int block_bytes, int sample_bytes)
{
  int per_device = ui.rx_ad_channels / 2;
  if (per_device < 1) per_device = 1;
  int chunk = per_device * sample_bytes;
  int frames = block_bytes / (2 * chunk);
  for (int f = 0; f < frames; f++) {
    memcpy(out, a, size_t(chunk));
    memcpy(out + chunk, b, size_t(chunk));
    out += 2 * chunk;
    a += chunk;
    b += chunk;
  }
}

// Status 12; unless everything is being stopped, wait for command 0.
void finish_rxad()
{
  if (kill_requested())
    set_thread_status(THREAD_RXAD, THRSTAT_RETURNED);
  else
    end_thread(THREAD_RXAD);
}

}  // namespace

void rx_audio_input_thread()
{
  open_rx_audio_input();
  if (kill_requested() || !rx_input_open.load()) {
    close_rx_audio_input();
    finish_rxad();
    return;
  }
  os_thread_raise_priority_highest();
  int count = int(snd[RXAD].interrupt_rate * 0.1f);
  if (count < 1) count = 1;
  start_rx_input_block_pacing();
  screen_block_interval = count;
  screen_block_countdown = count;
  set_thread_status(THREAD_RXAD, THRSTAT_RUNNING);

  // Scre must be running before the first block asks it for work.
  if (thread_command_of(THREAD_SCRE) != THRCMD_IDLE) {
    while (!thread_in_loop(THREAD_SCRE)) {
      if (thread_command_of(THREAD_RXAD) == THRCMD_STOP || kill_requested()) {
        close_rx_audio_input();
        finish_rxad();
        return;
      }
      sleep_microseconds(10000);
    }
  }

  int countdown = int(2.5 * count);
  bool timing = false;
  double start_time = 0;
  long long total_blocks = 0;
  int block_bytes = snd[RXAD].block_bytes;
  int sample_bytes = (ui.rx_input_mode & 1) ? 4 : 2;
  while (thread_command_of(THREAD_RXAD) == THRCMD_RUN) {
    if (--countdown <= 0) {
      double now = hires_seconds();
      if (!timing) {
        timing = true;
        start_time = now;
      } else {
        total_blocks += count;
        if (now > start_time)
          measured_input_rate.store(float(snd[RXAD].block_frames * double(total_blocks) / (now - start_time)),
                                    std::memory_order_relaxed);
      }
      countdown = count;
    }
    bool overrun = false;
    if (!take_ready(0, &overrun)) break;
    int p = timf1_write_pos.load(std::memory_order_relaxed);
    timf1_block_pos.store(p, std::memory_order_relaxed);
    timf1_write_pos.store((p + block_bytes) & timf1_mask, std::memory_order_relaxed);
    wave_header* h1 = header_at_read(0);
    if (h1 == nullptr || (h1->flags.load() & wave_flag_done) == 0) {
      tvkerr(1225);
      break;
    }
    if (rx_input_devices == 1) {
      copy_capture_block(timf1 + p, h1->data, block_bytes);
      // Every buffer had been filled.
      if (ready_buffers(0) >= rx_input_buffer_count) overrun = true;
      if (wave_in_add(rx_input_device[0], h1) != wave_ok) {
        tvkerr(1226);
        break;
      }
      advance_read(0);
    } else {
      if (!take_ready(1, &overrun)) break;
      wave_header* h2 = header_at_read(1);
      if (h2 == nullptr || (h2->flags.load() & wave_flag_done) == 0) {
        tvkerr(1231);
        break;
      }
      interleave_devices(timf1 + p, h1->data, h2->data, block_bytes, sample_bytes);
      if (wave_in_add(rx_input_device[0], h1) != wave_ok) {
        tvkerr(1232);
        break;
      }
      if (wave_in_add(rx_input_device[1], h2) != wave_ok) {
        tvkerr(1233);
        break;
      }
      advance_read(0);
      advance_read(1);
    }
    if (overrun) show_overrun_line();
    finish_rx_input_block(timf1 + p);
    if (kill_requested()) break;
  }
  close_rx_audio_input();
  finish_rxad();
}

// ---- receive output ------------------------------------------------------------

void rx_output_callback(wave_device*, int, wave_header*, void*) {}

int rx_output_free_header_count()
{
  if (rx_output_state.load() != 0 || rx_output_headers == nullptr) return -1;
  int free_blocks = 0;
  for (int i = 0; i < rx_output_header_count; i++)
    if ((rx_output_headers[i].flags.load(std::memory_order_acquire) & wave_flag_queued) == 0) free_blocks++;
  return free_blocks;
}

namespace {

void free_rx_output_memory()
{
  free(rx_output_data);
  free(rx_output_headers);
  rx_output_data = nullptr;
  rx_output_headers = nullptr;
  rx_output_header_count = 0;
}

// The block sizes of snd[RXDA] from the output rate and the block times.
void size_rx_output()
{
  snd_record& r = snd[RXDA];
  r.framesize = rx_da_bytes * rx_da_channels;
  float t = receive_block_time;
  float b = baseband_block_time / (file_input_state.load() < 2 ? 4.0f : 1.0f);
  if (b > t) t = b;
  if (t > 1) t = 1;
  float speed = float(genparm.output_sampling_speed);
  double frames = double(speed) * 0.75 * t;
  int block_frames = pow2_up(frames >= 1 << 30 ? 1 << 30 : int(frames));
  if (block_frames < 32) block_frames = pow2_up(32);
  float rate = speed / float(block_frames);
  // A rate below 10 is never written by the set-up; it would keep the
  // halving below from ending.
  int max_rate = ui.max_dma_rate < 10 ? 10 : ui.max_dma_rate;
  while (rate > float(max_rate) && block_frames < (1 << 24)) {
    rate /= 2;
    block_frames *= 2;
  }
  while (rate < 10 && block_frames > 32) {
    rate *= 2;
    block_frames /= 2;
  }
  r.block_frames = block_frames;
  r.interrupt_rate = rate;
  r.block_bytes = r.framesize * block_frames;
  int blocks = pow2_up(int(rate * 0.3f));
  if (blocks < 8) blocks = 8;
  r.buffer_blocks = blocks;
  r.buffer_bytes = blocks * r.block_bytes;
  r.buffer_frames = blocks * block_frames;
}

bool feed_stopping() { return !thread_may_run(THREAD_RXDB); }

}  // namespace

void open_rx_audio_output()
{
  // Any open output (wave or PortAudio) stays as it is: a second stream
  // would leave the first running, never closed.
  if (ui.rx_da_device_no == -2 || rx_output_state.load() != -1) return;
  size_rx_output();
  if (ui.native_alsa & 4) {
    open_rx_output_stream();
    return;
  }
  snd_record& r = snd[RXDA];
  wave_format f{};
  f.format_tag = wave_format_pcm;
  f.channels = uint16_t(rx_da_channels);
  f.samples_per_sec = uint32_t(genparm.output_sampling_speed);
  f.bits_per_sample = uint16_t(8 * rx_da_bytes);
  f.block_align = uint16_t(rx_da_channels * rx_da_bytes);
  f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
  wave_device* device = nullptr;
  if (wave_out_open(&device, ui.rx_da_device_no, &f, rx_output_callback, nullptr) != wave_ok) {
    tvkerr(1234);
    return;
  }
  rx_output_device = device;
  int n = r.buffer_blocks;
  rx_output_data = static_cast<uint8_t*>(calloc(1, size_t(n) * size_t(r.block_bytes) + f.block_align));
  rx_output_headers = static_cast<wave_header*>(calloc(size_t(n), sizeof(wave_header)));
  bool ok = rx_output_data != nullptr && rx_output_headers != nullptr;
  if (ok) {
    rx_output_header_count = n;
    uint8_t* base = rx_output_data + align_offset(rx_output_data, f.block_align);
    for (int i = 0; i < n && ok; i++) {
      wave_header* h = new (&rx_output_headers[i]) wave_header{};
      h->data = base + size_t(i) * size_t(r.block_bytes);
      h->length = uint32_t(r.block_bytes);
      ok = wave_out_prepare(device, h) == wave_ok;
    }
  }
  if (!ok) {
    free_rx_output_memory();
    wave_out_close(device);
    rx_output_device = nullptr;
    rx_output_state.store(-1);
    tvkerr(1237);
    return;
  }
  rx_output_next_header = 0;
  rx_output_state.store(0);
}

int write_rx_audio_block(const uint8_t* block)
{
  if (rx_output_state.load() != 0 || rx_output_headers == nullptr || block == nullptr) return 0;
  wave_header* h = &rx_output_headers[rx_output_next_header];
  while (h->flags.load(std::memory_order_acquire) & wave_flag_queued) {
    if (feed_stopping()) return 0;
    sleep_microseconds(10000);
  }
  memcpy(h->data, block, size_t(snd[RXDA].block_bytes));
  wave_out_write(rx_output_device, h);
  rx_output_next_header = (rx_output_next_header + 1) % rx_output_header_count;
  return 0;
}

void reset_rx_audio_output()
{
  if (ui.native_alsa & 4) return;
  if (rx_output_state.load() != 0) {
    tvkerr(745251);
    return;
  }
  wave_out_reset(rx_output_device);
}

void close_rx_audio_output()
{
  int state = rx_output_state.load();
  if (state == -1) return;
  if (state == 1) {
    close_portaudio_stream();
    rx_output_state.store(-1);
    return;
  }
  if (wave_out_reset(rx_output_device) != wave_ok) {
    tvkerr(25344);
    return;
  }
  for (int i = 0; i < rx_output_header_count; i++) {
    wave_header* h = &rx_output_headers[i];
    // Reset returns every block at once; the polls only bound a device
    // that doesn't.
    for (int k = 0; k < 40 && (h->flags.load() & wave_flag_queued); k++) sleep_microseconds(3000);
    if (wave_out_unprepare(rx_output_device, h) != wave_ok) {
      tvkerr(25144);
      return;
    }
  }
  if (wave_out_close(rx_output_device) != wave_ok) {
    tvkerr(25344);
    return;
  }
  rx_output_device = nullptr;
  free_rx_output_memory();
  rx_output_state.store(-1);
}

// ---- transmit sound ------------------------------------------------------------

void setup_tx_soundcard() {}

void tx_output_callback(wave_device*, int message, wave_header*, void*)
{
  if (message == wave_msg_open) tx_output_state.store(0);
  if (message == wave_msg_close) tx_output_state.store(-1);
}


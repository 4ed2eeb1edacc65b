/*
 * Plays the receiver's output ring through a PortAudio callback stream and lets the user choose
 * the device for it. start_or_stop_portaudio brings the library up or down to match the set-up.
 * While it is up, open_rx_output_stream starts a stream on the device held in ui, and
 * close_portaudio_stream ends it. In between, PortAudio calls the callback on its own thread,
 * which takes one block at a time from the ring and shares state with the other threads through
 * atomics. The device test probes what the devices accept and stores the chosen one's limits in ui
 * for later opens.
 */
#include "io/portaudio_out.h"

#include <portaudio.h>

#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/soundcard_setup.h"
#include "io/wave_audio.h"
#include "platform/wave_device.h"
#include "rxchain/baseband.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// 1 from a successful Pa_Initialize until Pa_Terminate. The stream functions and the callback
// check it before they go on.
std::atomic<int> portaudio_ready{0};
// Lowest number of bytes left in the ring after a block was taken, since the last statistics
// reset; 0 once a block had to be replaced by silence.
std::atomic<int> rx_output_min_fill{0};

const char* const portaudio_kind_names[4] = {"Rx input", "Rx output", "Tx input", "Tx output"};

namespace {

// Set once a stream has started and nulled when it is closed, so it never holds a stream that
// failed to open.
PaStream* rx_output_stream = nullptr;
// The callback's copy of statistics_reset_count.
int callback_reset_seen;

// Ascending, ended by -1; the search loops in probe_device depend on both.
const int portaudio_rate_table[] = {8000,  9600,  11025, 12000, 16000, 22050,  24000,
                                    32000, 44100, 48000, 88200, 96000, 192000, -1};
constexpr int max_probed_devices = 128;

// What one device accepts. The fields may be partly filled when a probe fails, so they count only
// when valid is 1.
struct probed_device {
  int valid;
  double min_rate, max_rate;
  int min_bytes, max_bytes;
  int min_channels, max_channels;
};

void log_text(const char* text)
{
  if (soundboard_log != nullptr) fputs(text, soundboard_log);
}

// Must not block, so every path fills the buffer and returns at once, or aborts the stream with an
// error number.
int rx_output_stream_callback(const void*, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*)
{
  if (portaudio_ready.load(std::memory_order_relaxed) != 1) {
    tvkerr(701400);
    return paAbort;
  }
  const snd_record& r = snd[RXDA];
  // block_bytes is copied whatever PortAudio asks for, so another frame count would leave the
  // buffer part filled or overrun it.
  if (long(frames) != long(r.block_frames)) {
    tvkerr(520673);
    return paAbort;
  }
  auto* out = static_cast<uint8_t*>(output);
  size_t bytes = size_t(r.block_bytes);
  // Silence of the sample kind: 8-bit samples carry an offset of 128.
  int silence = rx_da_bytes == 1 ? 128 : 0;
  // A pause leaves the read position alone, so the data in the ring is still there afterwards.
  if (thread_command_of(THREAD_RXDA) == THRCMD_PAUSE || thread_status_of(THREAD_RXDA) == THRSTAT_PAUSED) {
    memset(out, silence, bytes);
    return paContinue;
  }
  int reset = statistics_reset_count.load(std::memory_order_relaxed);
  // The callback restarts the minimum itself when the counter has moved, so the resetting thread
  // need not write it.
  if (reset != callback_reset_seen) {
    callback_reset_seen = reset;
    rx_output_min_fill.store(baseband_size, std::memory_order_relaxed);
  }
  if (fast_processing.load(std::memory_order_relaxed) || rx_output_ring == nullptr) {
    memset(out, silence, bytes);
    return paContinue;
  }
  int read = rx_output_read_pos.load(std::memory_order_relaxed);
  int write = rx_output_write_pos.load(std::memory_order_acquire);
  int fill = ring_fill(write, read, rx_output_mask);
  // A fill of exactly one block still counts as short: with blocks of 1024 bytes, 1024 waiting
  // gives silence and nothing is consumed.
  if (fill > r.block_bytes) {
    size_t first = bytes;
    // A block that crosses the ring's end is copied in two parts. With a ring of 4096 and read at
    // 3584, a block of 1024 takes 512 bytes from the end and 512 from the start, and read becomes
    // 512.
    if (size_t(read) + first > size_t(rx_output_size)) first = size_t(rx_output_size - read);
    memcpy(out, rx_output_ring + read, first);
    if (first < bytes) memcpy(out + first, rx_output_ring, bytes - first);
    // Stored after the copy and with release order, so the space is not given back before its
    // bytes have been read.
    rx_output_read_pos.store((read + r.block_bytes) & rx_output_mask, std::memory_order_release);
    int left = fill - r.block_bytes;
    if (left < rx_output_min_fill.load(std::memory_order_relaxed))
      rx_output_min_fill.store(left, std::memory_order_relaxed);
  } else {
    // The output never waits: a short ring plays silence.
    rx_output_min_fill.store(0, std::memory_order_relaxed);
    memset(out, silence, bytes);
  }
  return paContinue;
}

}  // namespace

// Pa_Terminate also closes streams still open, but rx_output_stream is not cleared here, so
// close_portaudio_stream belongs before this call.
void terminate_portaudio()
{
  if (portaudio_ready.load() != 1) {
    tvkerr(701401);
    return;
  }
  Pa_Terminate();
  portaudio_ready.store(0);
}

void start_or_stop_portaudio()
{
  // Any of bits 1 to 4 asks for PortAudio: a value of 2 or 16 does, 1 alone does not.
  bool wanted = (ui.native_alsa & 30) != 0;
  bool ready = portaudio_ready.load() == 1;
  // Doing nothing when the state already fits keeps each Pa_Initialize paired with one
  // Pa_Terminate. After a failure the flag is unchanged, so a later call tries again.
  if (wanted == ready) return;
  if (wanted) {
    quiet_sound_library_messages();
    if (Pa_Initialize() < 0) {
      tvkerr(847297);
      return;
    }
    portaudio_ready.store(1);
  } else {
    if (Pa_Terminate() < 0) {
      tvkerr(847298);
      return;
    }
    portaudio_ready.store(0);
  }
}

void open_rx_output_stream()
{
  if (portaudio_ready.load() != 1) {
    tvkerr(701401);
    return;
  }
  snd_record& r = snd[RXDA];
  PaStreamParameters p{};
  p.device = ui.rx_da_device_no;
  p.channelCount = rx_da_channels;
  p.sampleFormat = rx_da_bytes == 1 ? paUInt8 : paInt16;
  // One interrupt period, for example 0.02 s at a rate of 50; 0.1 s when no rate is set, which
  // also avoids dividing by zero.
  p.suggestedLatency = r.interrupt_rate > 0 ? 1.0 / r.interrupt_rate : 0.1;
  p.hostApiSpecificStreamInfo = nullptr;
  double speed = genparm.output_sampling_speed;
  // The range check comes first and short-circuits, so a negative device number is never passed on
  // to PortAudio.
  bool ok = p.device >= 0 && p.device < Pa_GetDeviceCount() &&
            Pa_IsFormatSupported(nullptr, &p, speed) == paFormatIsSupported;
  PaStream* stream = nullptr;
  if (ok)
    ok = Pa_OpenStream(&stream, nullptr, &p, speed, unsigned(r.block_frames), paClipOff,
                       rx_output_stream_callback, nullptr) == paNoError;
  // The callback may run as soon as the stream starts.
  r.buffer_bytes = r.block_bytes * r.buffer_blocks;
  // Written before the stream starts; from then on the callback alone changes it, so a plain int
  // is enough.
  callback_reset_seen = statistics_reset_count.load();
  if (ok && Pa_StartStream(stream) != paNoError) {
    Pa_CloseStream(stream);
    ok = false;
  }
  if (!ok) {
    // The negative number makes a later open fail at the range check until a device is chosen
    // again.
    ui.rx_da_device_no = -2;
    rx_output_state.store(-1);
    return;
  }
  rx_output_stream = stream;
  rx_output_state.store(1);
}

void close_portaudio_stream()
{
  PaStream* s = rx_output_stream;
  rx_output_stream = nullptr;
  // Closing without an open stream is reported with the same error number as a failed close.
  if (s == nullptr || Pa_CloseStream(s) != paNoError) tvkerr(1168);
}

namespace {

// One probe, logged; the result code.
int probe(PaStreamParameters* p, PaSampleFormat format, double rate)
{
  char line[160];
  snprintf(line, sizeof line, "\nTesting %d %f", int(p->device), rate);
  log_text(line);
  p->sampleFormat = format;
  PaError e = Pa_IsFormatSupported(nullptr, p, rate);
  snprintf(line, sizeof line, "  err=%d  %s", int(e), Pa_GetErrorText(e));
  log_text(line);
  return e;
}

// These two codes end the probing of a device at once; other errors just mean that the combination
// tried is not supported.
bool device_gone(int e) { return e == paInvalidDevice || e == paDeviceUnavailable; }

// Rates, sample sizes and channel counts of one device; false drops it.
bool probe_device(int id, const PaDeviceInfo* info, probed_device* d)
{
  PaStreamParameters p{};
  p.device = id;
  // The rates and sample sizes are probed with all output channels; the smallest channel count is
  // searched for afterwards.
  p.channelCount = info->maxOutputChannels;
  p.suggestedLatency = 0;
  char line[200];
  // A device with this name gets fixed rates and sizes instead of probed ones; its channel counts
  // are still probed, at 192000.
  bool juli = strncmp(info->name ? info->name : "", "ASIO 2.0 - ESI Juli@", 19) == 0;
  if (juli) {
    d->min_rate = 44100;
    d->max_rate = 192000;
    d->min_bytes = 1;
    d->max_bytes = 4;
  } else {
    int k = 0;
    int e = 0;
    // Searches upwards for the lowest rate; the loop below searches downwards for the highest.
    // Rates between them are not tried: if 44100 and 96000 are the ends found, 48000 is taken for
    // granted.
    for (; portaudio_rate_table[k] > 0; k++) {
      e = probe(&p, paInt16, portaudio_rate_table[k]);
      if (device_gone(e)) return false;
      if (e == paFormatIsSupported) break;
    }
    if (portaudio_rate_table[k] < 0) return false;
    int low = k;
    d->min_rate = portaudio_rate_table[low];
    d->max_rate = d->min_rate;
    int top = 0;
    while (portaudio_rate_table[top + 1] > 0) top++;
    for (int j = top; j > low; j--) {
      e = probe(&p, paInt16, portaudio_rate_table[j]);
      if (device_gone(e)) return false;
      if (e == paFormatIsSupported) {
        d->max_rate = portaudio_rate_table[j];
        break;
      }
    }
    // 16 bits already passed at this rate, so 2 bytes is the fallback for both the smallest and
    // the largest size.
    e = probe(&p, paUInt8, d->max_rate);
    if (device_gone(e)) return false;
    d->min_bytes = e == paFormatIsSupported ? 1 : 2;
    snprintf(line, sizeof line, "\nminBytes=%i", d->min_bytes);
    log_text(line);
    e = probe(&p, paInt32, d->max_rate);
    if (device_gone(e)) return false;
    d->max_bytes = e == paFormatIsSupported ? 4 : 2;
    snprintf(line, sizeof line, "\nmaxBytes=%i", d->max_bytes);
    log_text(line);
  }
  d->max_channels = info->maxOutputChannels;
  d->min_channels = 0;
  int e = paInvalidChannelCount;
  for (int c = 1; c <= info->maxOutputChannels; c++) {
    p.channelCount = c;
    e = probe(&p, paInt16, d->max_rate);
    if (device_gone(e)) return false;
    if (e == paFormatIsSupported) {
      d->min_channels = c;
      break;
    }
  }
  if (d->min_channels == 0) {
    snprintf(line, sizeof line, "\nminOutputChannels=%i samplerate=%6.0f err=%d  %s", d->min_channels,
             d->max_rate, int(e), Pa_GetErrorText(e));
    log_text(line);
    return false;
  }
  snprintf(line, sizeof line, "\nminOutputChannels=%i", d->min_channels);
  log_text(line);
  return true;
}

void press_any_key(int column, int row)
{
  show_text_at_cell(column, row, "Press any key");
  await_keyboard();
}

}  // namespace

// Needs an initialised library: otherwise Pa_GetDeviceCount is negative and the test ends with an
// error. On return *row is the next row for the caller to use.
void portaudio_device_test(int kind, int* row)
{
  if (kind < 0 || kind > 3) kind = portaudio_rx_output;
  const char* kind_name = portaudio_kind_names[kind];
  char line[200];
  if (soundboard_log != nullptr) {
    snprintf(line, sizeof line, "\nTESTING PORTAUDIO DEVICES FOR %s\n", kind_name);
    log_text(line);
    snprintf(line, sizeof line, "\nPortAudio ver %d \n%s\n", Pa_GetVersion(), Pa_GetVersionText());
    log_text(line);
  }
  screen_clear();
  *row = 4;
  int count = Pa_GetDeviceCount();
  if (count < 0) {
    tvkerr(1166);
    return;
  }
  if (count == 0) {
    show_text_at_cell(5, 2, "No portaudio device detected for testing.");
    log_text("No portaudio device detected for testing.");
    press_any_key(5, 4);
    return;
  }
  snprintf(line, sizeof line, "\nNumber of portaudio devices to be tested=%i\n", count);
  log_text(line);
  set_text_color(14);
  snprintf(line, sizeof line, "List of valid portaudio devices for %s", kind_name);
  show_text_at_cell(20, 0, line);
  set_text_color(7);
  if (count > max_probed_devices) {
    show_text_at_cell(20, *row, "TOO MANY DEVICES. List truncated.");
    (*row)++;
    count = max_probed_devices;
  }
  // The three heading lines end just above the first list row: with *row at 4 they take rows 1 to
  // 3.
  int head = *row - 3;
  show_text_at_cell(85, head, "SAMPLE RATE");
  show_text_at_cell(101, head, "CHANNELS");
  show_text_at_cell(116, head, "BYTES");
  show_text_at_cell(12, head + 1, "ID         NAME");
  show_text_at_cell(64, head + 1, "HOST-API");
  show_text_at_cell(87, head + 1, "MIN/MAX");
  show_text_at_cell(101, head + 1, "MIN/MAX");
  show_text_at_cell(115, head + 1, "MIN/MAX");
  show_text_at_cell(12, head + 2, "--  ------------------------");
  show_text_at_cell(64, head + 2, "-------");
  show_text_at_cell(84, head + 2, "-------------");
  show_text_at_cell(101, head + 2, "-------");
  show_text_at_cell(115, head + 2, "-------");

  static probed_device devices[max_probed_devices];
  int valid_count = 0;
  for (int id = 0; id < count; id++) {
    probed_device& d = devices[id];
    // The table is static and keeps the values of an earlier test, so each entry is cleared before
    // a device can be skipped.
    d = probed_device{};
    const PaDeviceInfo* info = Pa_GetDeviceInfo(id);
    if (info == nullptr) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    const char* api_name = api && api->name ? api->name : "";
    snprintf(line, sizeof line, "\n\nid=%d device=%s hostapi=%s max_inp_chan=%d max_outp_chan=%d", id,
             info->name ? info->name : "", api_name, info->maxInputChannels, info->maxOutputChannels);
    log_text(line);
    if (kind == portaudio_rx_output && info->maxOutputChannels < 1) continue;
    if (!probe_device(id, info, &d)) continue;
    snprintf(line, sizeof line, "%02d  %s", id, info->name ? info->name : "");
    show_text_at_cell(12, *row, line);
    snprintf(line, sizeof line, " %s", api_name);
    show_text_at_cell(63, *row, line);
    snprintf(line, sizeof line, "%6.0f/%6.0f", d.min_rate, d.max_rate);
    show_text_at_cell(83, *row, line);
    snprintf(line, sizeof line, "%2d/%2d", d.min_channels, d.max_channels);
    show_text_at_cell(101, *row, line);
    snprintf(line, sizeof line, "%i/%i", d.min_bytes, d.max_bytes);
    show_text_at_cell(117, *row, line);
    (*row)++;
    d.valid = 1;
    valid_count++;
    // Probing can be slow, so a program shutdown is noticed after each listed device.
    if (kill_flag.load()) return;
  }
  log_text("\n\nEND TESTING PORTAUDIO DEVICES\n\n");
  (*row)++;
  set_text_color(14);
  if (valid_count == 0) {
    show_text_at_cell(10, *row, "No valid portaudio device detected ");
    log_text("No valid portaudio device detected ");
    show_text_at_cell(10, *row + 1, "Press any key");
    set_text_color(7);
    await_keyboard();
    (*row) += 2;
    return;
  }
  snprintf(line, sizeof line, "Select device for %s from list", kind_name);
  show_text_at_cell(10, *row, line);
  log_text(line);
  set_text_color(7);
  int column = 10 + int(strlen(line)) + 1;
  int chosen;
  for (;;) {
    chosen = enter_integer(column, *row, 2, 0, count - 1);
    if (kill_flag.load()) return;
    // Devices that were dropped leave gaps in the ids, so a number within range is asked for again
    // when its entry is not valid.
    if (chosen >= 0 && chosen < count && devices[chosen].valid) break;
  }
  (*row)++;
  snprintf(line, sizeof line, "\nUser selected %i\n", chosen);
  log_text(line);
  if (kind != portaudio_rx_output) return;
  const probed_device& d = devices[chosen];
  ui.rx_da_device_no = chosen;
  ui.rx_min_da_speed = int(d.min_rate);
  ui.rx_max_da_speed = int(d.max_rate);
  ui.rx_min_da_bytes = d.min_bytes;
  // The stream is opened with 8-bit or 16-bit samples, so a device that takes 4 bytes is stored as
  // 2.
  ui.rx_max_da_bytes = d.max_bytes > 2 ? 2 : d.max_bytes;
  ui.rx_min_da_channels = d.min_channels < 2 ? 1 : 2;
  // The stored channel limits are 1 or 2: a device with 1 to 8 channels is kept as 1 to 2.
  ui.rx_max_da_channels = d.max_channels < 2 ? 1 : 2;
}

#include "platform/wave_device.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

const uint8_t wave_subformat_pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

namespace {

constexpr int worker_wait_ms = 100;

struct device_entry {
  std::string pcm;   // the name ALSA opens
  std::string name;  // the name shown
};

std::mutex list_lock;
std::vector<device_entry> device_lists[2];  // 0 playback, 1 capture

int stream_index(snd_pcm_stream_t s) { return s == SND_PCM_STREAM_CAPTURE ? 1 : 0; }

// Hardware PCMs that work in this direction, as "hw:card,device".
void add_hardware_devices(snd_pcm_stream_t stream, std::vector<device_entry>& list)
{
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char ctl_name[32];
    snprintf(ctl_name, sizeof ctl_name, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ctl_name, 0) < 0) continue;
    snd_ctl_card_info_t* card_info;
    snd_ctl_card_info_alloca(&card_info);
    std::string card_name = ctl_name;
    if (snd_ctl_card_info(ctl, card_info) == 0) card_name = snd_ctl_card_info_get_name(card_info);
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
      snd_pcm_info_t* info;
      snd_pcm_info_alloca(&info);
      snd_pcm_info_set_device(info, unsigned(dev));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, stream);
      if (snd_ctl_pcm_info(ctl, info) < 0) continue;
      char pcm[32];
      snprintf(pcm, sizeof pcm, "hw:%d,%d", card, dev);
      list.push_back({pcm, card_name + ": " + snd_pcm_info_get_name(info) + " (" + pcm + ")"});
    }
    snd_ctl_close(ctl);
  }
}

// "default", then the PCMs the configuration defines as records of their
// own; templates that take arguments and plain aliases are left out.
void add_configured_devices(std::vector<device_entry>& list)
{
  if (snd_config_update() < 0 || snd_config == nullptr) return;
  snd_config_t* pcms = nullptr;
  if (snd_config_search(snd_config, "pcm", &pcms) < 0) return;
  // A user's configuration may replace the record by a single value
  // ("!pcm x"); the library's iteration aborts on anything but a record.
  if (snd_config_get_type(pcms) != SND_CONFIG_TYPE_COMPOUND) return;
  std::vector<std::string> names;
  bool have_default = false;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, pcms)
  {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(entry, &id) < 0 || id == nullptr) continue;
    if (strcmp(id, "default") == 0) {
      have_default = true;
      continue;
    }
    if (snd_config_get_type(entry) != SND_CONFIG_TYPE_COMPOUND) continue;
    snd_config_t* args = nullptr;
    if (snd_config_search(entry, "@args", &args) == 0) continue;
    names.push_back(id);
  }
  std::sort(names.begin(), names.end());
  if (have_default) list.push_back({"default", "default"});
  for (const std::string& n : names) list.push_back({n, n});
}

void build_list(snd_pcm_stream_t stream)
{
  static std::once_flag quiet_once;
  std::call_once(quiet_once, quiet_sound_library_messages);
  std::vector<device_entry> list;
  add_hardware_devices(stream, list);
  add_configured_devices(list);
  if (list.size() > size_t(wave_max_devices)) list.resize(wave_max_devices);
  device_lists[stream_index(stream)] = std::move(list);
}

// The PCM name of a device number; false when out of range.
bool device_pcm(snd_pcm_stream_t stream, int number, std::string* pcm, std::string* name)
{
  std::lock_guard<std::mutex> g(list_lock);
  std::vector<device_entry>& list = device_lists[stream_index(stream)];
  if (list.empty()) build_list(stream);
  if (number < 0 || size_t(number) >= list.size()) return false;
  *pcm = list[size_t(number)].pcm;
  if (name) *name = list[size_t(number)].name;
  return true;
}

int open_error(int e)
{
  switch (-e) {
    case EBUSY: return wave_allocated;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EINVAL: return wave_no_driver;  // e.g. a card that isn't there
    case ENOMEM: return wave_no_memory;
    default: return wave_failed;
  }
}

// The ALSA formats that can carry the format's samples, best first.
int candidate_formats(const wave_format* f, bool capture, snd_pcm_format_t* out)
{
  if (f->format_tag != wave_format_pcm && f->format_tag != wave_format_extensible) return 0;
  if (f->channels < 1 || f->samples_per_sec < 1) return 0;
  if (f->block_align != f->channels * f->bits_per_sample / 8) return 0;
  int valid = f->format_tag == wave_format_extensible ? f->valid_bits_per_sample : f->bits_per_sample;
  if (f->bits_per_sample == 8 && valid == 8 && !capture) {
    out[0] = SND_PCM_FORMAT_U8;
    return 1;
  }
  if (f->bits_per_sample == 16 && valid == 16) {
    out[0] = SND_PCM_FORMAT_S16_LE;
    return 1;
  }
  if (f->bits_per_sample == 32 && valid == 24 && f->format_tag == wave_format_extensible) {
    out[0] = SND_PCM_FORMAT_S32_LE;
    if (!capture) return 1;
    out[1] = SND_PCM_FORMAT_S24_LE;
    out[2] = SND_PCM_FORMAT_S24_3LE;
    return 3;
  }
  return 0;
}

// Access, channels, the exact rate without resampling and the first
// format that fits; period and buffer when asked for (frames, 0: leave).
int configure(snd_pcm_t* pcm, const wave_format* f, bool capture, snd_pcm_format_t* chosen,
              snd_pcm_uframes_t period, snd_pcm_uframes_t buffer, bool apply)
{
  snd_pcm_format_t formats[3];
  int nformats = candidate_formats(f, capture, formats);
  if (nformats == 0) return wave_bad_format;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return wave_failed;
  if (snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) < 0) return wave_bad_format;
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return wave_bad_format;
  if (snd_pcm_hw_params_set_channels(pcm, hw, f->channels) < 0) return wave_bad_format;
  if (snd_pcm_hw_params_set_rate(pcm, hw, f->samples_per_sec, 0) < 0) return wave_bad_format;
  int k = 0;
  while (k < nformats && snd_pcm_hw_params_test_format(pcm, hw, formats[k]) < 0) k++;
  if (k == nformats) return wave_bad_format;
  if (snd_pcm_hw_params_set_format(pcm, hw, formats[k]) < 0) return wave_bad_format;
  *chosen = formats[k];
  if (!apply) return wave_ok;
  if (period > 0) {
    snd_pcm_uframes_t p = period;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &p, nullptr);
  }
  if (buffer > 0) {
    snd_pcm_uframes_t b = buffer;
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b);
  }
  int r = snd_pcm_hw_params(pcm, hw);
  if (r == -ENOMEM) return wave_no_memory;
  if (r < 0) return wave_bad_format;
  return wave_ok;
}

int alsa_sample_bytes(snd_pcm_format_t f)
{
  switch (f) {
    case SND_PCM_FORMAT_U8: return 1;
    case SND_PCM_FORMAT_S16_LE: return 2;
    case SND_PCM_FORMAT_S24_3LE: return 3;
    default: return 4;
  }
}

}  // namespace

struct wave_device {
  bool capture = false;
  snd_pcm_t* pcm = nullptr;
  wave_format format{};
  snd_pcm_format_t alsa_format = SND_PCM_FORMAT_S16_LE;
  int frame_bytes = 0;       // in the buffers
  int alsa_frame_bytes = 0;  // as ALSA moves them
  wave_callback callback = nullptr;
  void* user = nullptr;

  std::mutex lock;
  std::condition_variable wake;
  std::deque<wave_header*> queue;
  uint32_t front_done = 0;    // bytes of the front buffer (playback: the one being written) handled
  // Playback: the queue's first written_blocks are with ALSA, each ending
  // at the frame count in block_ends; frames_written counts every frame
  // given to ALSA, and the pace runs from pace_base at pace_start.
  size_t written_blocks = 0;
  std::deque<uint64_t> block_ends;
  uint64_t frames_written = 0;
  uint64_t pace_base = 0;
  std::chrono::steady_clock::time_point pace_start = std::chrono::steady_clock::now();
  bool started = false;       // capture: reading allowed
  bool configured = false;    // playback: period and buffer set
  bool drop_request = false;  // the worker drops what ALSA holds
  bool dead = false;          // the device failed: nothing more moves
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> generation{0};  // raised by every reset
  uint32_t max_length = 0;              // longest buffer prepared
  // Held while a data or done notification runs, so that they never
  // overlap.
  std::mutex deliver;
  std::thread worker;
};

namespace {

void notify(wave_device* d, int message, wave_header* h)
{
  if (d->callback) d->callback(d, message, h, d->user);
}

// Takes the front buffer off the queue as done; the caller holds the lock.
wave_header* finish_front(wave_device* d)
{
  wave_header* h = d->queue.front();
  d->queue.pop_front();
  // Playback's front_done belongs to the block being written, which is not
  // the front while earlier blocks wait to be played.
  if (d->capture) {
    h->bytes_recorded = d->front_done;
    d->front_done = 0;
  }
  h->flags.fetch_and(~wave_flag_queued);
  h->flags.fetch_or(wave_flag_done);
  return h;
}

// Copies frames from ALSA's layout into the buffer's: 24-bit samples end
// up on top of a 32-bit word with a zero low byte.
void convert_capture(const wave_device* d, const uint8_t* in, uint8_t* out, size_t frames)
{
  size_t samples = frames * d->format.channels;
  switch (d->alsa_format) {
    case SND_PCM_FORMAT_S24_LE:
      for (size_t i = 0; i < samples; i++) {
        uint32_t v;
        memcpy(&v, in + 4 * i, 4);
        v <<= 8;
        memcpy(out + 4 * i, &v, 4);
      }
      break;
    case SND_PCM_FORMAT_S24_3LE:
      for (size_t i = 0; i < samples; i++) {
        uint32_t v =
            (uint32_t(in[3 * i]) << 8) | (uint32_t(in[3 * i + 1]) << 16) | (uint32_t(in[3 * i + 2]) << 24);
        memcpy(out + 4 * i, &v, 4);
      }
      break;
    default: memcpy(out, in, samples * size_t(alsa_sample_bytes(d->alsa_format))); break;
  }
}

bool recoverable(int r) { return r == -EPIPE || r == -ESTRPIPE || r == -EINTR; }

// Waits for work; false when the worker must end. Handles a drop request.
bool wait_for_work(wave_device* d, std::unique_lock<std::mutex>& l)
{
  for (;;) {
    if (d->stop.load()) return false;
    if (d->drop_request) {
      d->drop_request = false;
      snd_pcm_drop(d->pcm);
      snd_pcm_prepare(d->pcm);
      continue;
    }
    bool ready = !d->queue.empty() && !d->dead && (d->capture ? d->started : d->configured);
    if (ready) return true;
    d->wake.wait_for(l, std::chrono::milliseconds(worker_wait_ms));
  }
}

void capture_worker(wave_device* d)
{
  // The worker's own buffers: ALSA's samples and the converted ones.
  std::vector<uint8_t> raw, converted;
  std::unique_lock<std::mutex> l(d->lock);
  while (wait_for_work(d, l)) {
    wave_header* h = d->queue.front();
    size_t left = (h->length - d->front_done) / size_t(d->frame_bytes);
    if (left == 0) {
      // A buffer shorter than a frame (or its odd tail): hand it back.
      wave_header* done = finish_front(d);
      l.unlock();
      {
        std::lock_guard<std::mutex> g(d->deliver);
        notify(d, wave_msg_data, done);
      }
      l.lock();
      continue;
    }
    size_t frames = std::min(left, size_t(d->max_length) / size_t(d->frame_bytes));
    if (frames == 0) frames = left;
    uint64_t gen = d->generation.load();
    raw.resize(frames * size_t(d->alsa_frame_bytes));
    converted.resize(frames * size_t(d->frame_bytes));
    l.unlock();
    snd_pcm_sframes_t r = snd_pcm_readi(d->pcm, raw.data(), frames);
    if (r == -EAGAIN || r == 0) {
      snd_pcm_wait(d->pcm, worker_wait_ms);
      l.lock();
      continue;
    }
    if (r < 0) {
      // An overrun while nothing was queued is the normal way input is
      // dropped; other failures mean the device is gone.
      bool ok = recoverable(int(r)) && snd_pcm_recover(d->pcm, int(r), 1) == 0;
      l.lock();
      if (!ok) d->dead = true;
      continue;
    }
    convert_capture(d, raw.data(), converted.data(), size_t(r));
    l.lock();
    if (gen != d->generation.load() || d->queue.empty() || d->queue.front() != h) continue;
    memcpy(h->data + d->front_done, converted.data(), size_t(r) * size_t(d->frame_bytes));
    d->front_done += uint32_t(r) * uint32_t(d->frame_bytes);
    if (h->length - d->front_done >= uint32_t(d->frame_bytes)) continue;
    wave_header* done = finish_front(d);
    l.unlock();
    {
      std::lock_guard<std::mutex> g(d->deliver);
      notify(d, wave_msg_data, done);
    }
    l.lock();
  }
}

// Frames the device has played of those written: ALSA's delay tells what
// it still holds, and a device that takes data faster than real time (a
// file or null PCM) is paced by the monotonic clock from the moment it
// last ran dry.
uint64_t played_frames(wave_device* d)
{
  uint64_t played = d->frames_written;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(d->pcm, &delay) == 0 && delay > 0)
    played -= std::min<uint64_t>(played, uint64_t(delay));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - d->pace_start).count();
  uint64_t paced = d->pace_base + uint64_t(seconds * d->format.samples_per_sec);
  return std::min(played, paced);
}

// Hands back, as done, the written blocks the device has played; the
// caller holds the lock, which is let go around the notifications.
void finish_played(wave_device* d, std::unique_lock<std::mutex>& l)
{
  while (d->written_blocks > 0) {
    uint64_t gen = d->generation.load();
    if (d->block_ends.front() > played_frames(d)) return;
    d->block_ends.pop_front();
    d->written_blocks--;
    wave_header* done = finish_front(d);
    l.unlock();
    {
      std::lock_guard<std::mutex> g(d->deliver);
      notify(d, wave_msg_done, done);
    }
    l.lock();
    if (gen != d->generation.load()) return;
  }
}

// Milliseconds until the oldest written block has played (1..100).
int wait_for_played_ms(wave_device* d)
{
  if (d->written_blocks == 0) return worker_wait_ms;
  uint64_t played = played_frames(d);
  uint64_t left = d->block_ends.front() > played ? d->block_ends.front() - played : 0;
  double ms = 1000.0 * double(left) / d->format.samples_per_sec;
  return std::clamp(int(ms) + 1, 1, worker_wait_ms);
}

// A block stays queued until the device has played it, not only until
// ALSA took it: the output's underrun test and rate measurement count the
// queued blocks.
void playback_worker(wave_device* d)
{
  // A copy of the block: the owner may refill it once a reset returned it.
  std::vector<uint8_t> block;
  std::unique_lock<std::mutex> l(d->lock);
  for (;;) {
    if (d->stop.load()) return;
    if (d->drop_request) {
      d->drop_request = false;
      snd_pcm_drop(d->pcm);
      snd_pcm_prepare(d->pcm);
      d->written_blocks = 0;
      d->block_ends.clear();
      d->frames_written = 0;
      d->pace_base = 0;
      d->pace_start = std::chrono::steady_clock::now();
      continue;
    }
    finish_played(d, l);
    if (d->stop.load() || d->drop_request) continue;
    bool can_write = d->configured && !d->dead && d->queue.size() > d->written_blocks;
    if (!can_write) {
      // A last block shorter than ALSA's start threshold must still play.
      if (d->written_blocks > 0 && snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(d->pcm);
      d->wake.wait_for(l, std::chrono::milliseconds(wait_for_played_ms(d)));
      continue;
    }
    wave_header* h = d->queue[d->written_blocks];
    size_t frames = h->length / size_t(d->frame_bytes);
    size_t off = d->front_done / uint32_t(d->frame_bytes);
    if (off == 0) {
      if (block.size() < h->length) block.resize(h->length);
      memcpy(block.data(), h->data, frames * size_t(d->frame_bytes));
      // After running dry the pace starts again from now.
      if (played_frames(d) >= d->frames_written) {
        d->pace_base = d->frames_written;
        d->pace_start = std::chrono::steady_clock::now();
      }
    }
    uint64_t gen = d->generation.load();
    l.unlock();
    bool failed = false;
    snd_pcm_sframes_t r = 0;
    if (off < frames) {
      r = snd_pcm_writei(d->pcm, block.data() + off * size_t(d->frame_bytes), frames - off);
      if (r == -EAGAIN || r == 0) {
        snd_pcm_wait(d->pcm, std::min(worker_wait_ms, wait_for_played_ms(d)));
        r = 0;
      } else if (r < 0) {
        // An underrun is bridged by the next block.
        if (recoverable(int(r)) && snd_pcm_recover(d->pcm, int(r), 1) == 0)
          r = 0;
        else
          failed = true;
      }
    }
    l.lock();
    if (failed) d->dead = true;
    if (gen != d->generation.load() || d->queue.size() <= d->written_blocks || d->queue[d->written_blocks] != h)
      continue;
    off += size_t(std::max<snd_pcm_sframes_t>(r, 0));
    d->frames_written += uint64_t(std::max<snd_pcm_sframes_t>(r, 0));
    d->front_done = uint32_t(off) * uint32_t(d->frame_bytes);
    if (off < frames) continue;
    d->front_done = 0;
    d->block_ends.push_back(d->frames_written);
    d->written_blocks++;
  }
}

int open_device(wave_device** device, int number, const wave_format* format, wave_callback callback,
                void* user, bool query_only, snd_pcm_stream_t stream)
{
  if (device) *device = nullptr;
  if (format == nullptr) return wave_bad_format;
  std::string pcm_name;
  if (!device_pcm(stream, number, &pcm_name, nullptr)) return wave_bad_device;
  bool capture = stream == SND_PCM_STREAM_CAPTURE;
  snd_pcm_format_t formats[3];
  if (candidate_formats(format, capture, formats) == 0) return wave_bad_format;
  snd_pcm_t* pcm = nullptr;
  int r = snd_pcm_open(&pcm, pcm_name.c_str(), stream, SND_PCM_NONBLOCK);
  if (r < 0) return open_error(r);
  snd_pcm_format_t chosen;
  if (query_only) {
    r = configure(pcm, format, capture, &chosen, 0, 0, false);
    snd_pcm_close(pcm);
    return r;
  }
  if (device == nullptr) {
    snd_pcm_close(pcm);
    return wave_failed;
  }
  // Capture: periods of about 20 ms in half a second of buffer. Playback
  // is set up when the block size is known (the first prepare).
  snd_pcm_uframes_t rate = format->samples_per_sec;
  r = configure(pcm, format, capture, &chosen, capture ? std::max<snd_pcm_uframes_t>(32, rate / 50) : 0,
                capture ? std::max<snd_pcm_uframes_t>(256, rate / 2) : 0, capture);
  if (r != wave_ok) {
    snd_pcm_close(pcm);
    return r;
  }
  auto* d = new (std::nothrow) wave_device;
  if (d == nullptr) {
    snd_pcm_close(pcm);
    return wave_no_memory;
  }
  d->capture = capture;
  d->pcm = pcm;
  d->format = *format;
  d->alsa_format = chosen;
  d->frame_bytes = format->block_align;
  d->alsa_frame_bytes = alsa_sample_bytes(chosen) * format->channels;
  d->callback = callback;
  d->user = user;
  if (capture) snd_pcm_prepare(pcm);
  d->worker = std::thread(capture ? capture_worker : playback_worker, d);
  *device = d;
  notify(d, wave_msg_open, nullptr);
  return wave_ok;
}

int prepare_header(wave_device* d, wave_header* h)
{
  if (d == nullptr || h == nullptr) return wave_failed;
  std::lock_guard<std::mutex> g(d->lock);
  if (d->max_length < h->length) d->max_length = h->length;
  h->flags.fetch_or(wave_flag_prepared);
  return wave_ok;
}

int queue_header(wave_device* d, wave_header* h)
{
  if (d == nullptr || h == nullptr) return wave_failed;
  if ((h->flags.load() & wave_flag_prepared) == 0) return wave_failed;
  std::lock_guard<std::mutex> g(d->lock);
  if (h->flags.load() & wave_flag_queued) return wave_still_queued;
  h->flags.fetch_and(~wave_flag_done);
  h->flags.fetch_or(wave_flag_queued);
  h->bytes_recorded = 0;
  d->queue.push_back(h);
  d->wake.notify_all();
  return wave_ok;
}

// Every queued buffer comes back as done; the worker drops what ALSA holds.
int reset_device(wave_device* d, int message)
{
  if (d == nullptr) return wave_failed;
  std::vector<wave_header*> returned;
  {
    std::lock_guard<std::mutex> g(d->lock);
    d->generation.fetch_add(1);
    while (!d->queue.empty()) returned.push_back(finish_front(d));
    d->front_done = 0;
    d->started = false;
    d->drop_request = true;
    d->wake.notify_all();
  }
  std::lock_guard<std::mutex> g(d->deliver);
  for (wave_header* h : returned) notify(d, message, h);
  return wave_ok;
}

void end_device(wave_device* d)
{
  d->stop.store(true);
  {
    std::lock_guard<std::mutex> g(d->lock);
    d->wake.notify_all();
  }
  if (d->worker.joinable()) d->worker.join();
  snd_pcm_close(d->pcm);
  notify(d, wave_msg_close, nullptr);
  delete d;
}

int device_caps(snd_pcm_stream_t stream, int number, wave_caps* caps)
{
  if (caps == nullptr) return wave_failed;
  memset(caps, 0, sizeof *caps);
  std::string pcm_name, name;
  if (!device_pcm(stream, number, &pcm_name, &name)) return wave_bad_device;
  snprintf(caps->name, sizeof caps->name, "%s", name.c_str());
  snd_pcm_t* pcm = nullptr;
  int r = snd_pcm_open(&pcm, pcm_name.c_str(), stream, SND_PCM_NONBLOCK);
  if (r < 0) return open_error(r);
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int result = wave_ok;
  if (snd_pcm_hw_params_any(pcm, hw) < 0) {
    result = wave_failed;
  } else {
    if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_U8) == 0) caps->formats |= wave_caps_8bit;
    if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0) caps->formats |= wave_caps_16bit;
  }
  snd_pcm_close(pcm);
  return result;
}

int device_count(snd_pcm_stream_t stream)
{
  std::lock_guard<std::mutex> g(list_lock);
  build_list(stream);
  return int(device_lists[stream_index(stream)].size());
}

}  // namespace

int wave_in_device_count() { return device_count(SND_PCM_STREAM_CAPTURE); }
int wave_out_device_count() { return device_count(SND_PCM_STREAM_PLAYBACK); }
int wave_in_caps(int device, wave_caps* caps) { return device_caps(SND_PCM_STREAM_CAPTURE, device, caps); }
int wave_out_caps(int device, wave_caps* caps) { return device_caps(SND_PCM_STREAM_PLAYBACK, device, caps); }

int wave_in_open(wave_device** device, int number, const wave_format* format, wave_callback callback,
                 void* user, bool query_only)
{
  return open_device(device, number, format, callback, user, query_only, SND_PCM_STREAM_CAPTURE);
}

int wave_in_prepare(wave_device* device, wave_header* header) { return prepare_header(device, header); }
int wave_in_add(wave_device* device, wave_header* header) { return queue_header(device, header); }

int wave_in_start(wave_device* device)
{
  if (device == nullptr) return wave_failed;
  std::lock_guard<std::mutex> g(device->lock);
  device->started = true;
  device->wake.notify_all();
  return wave_ok;
}

int wave_in_reset(wave_device* device) { return reset_device(device, wave_msg_data); }

int wave_in_close(wave_device* device)
{
  if (device == nullptr) return wave_failed;
  reset_device(device, wave_msg_data);
  end_device(device);
  return wave_ok;
}

int wave_out_open(wave_device** device, int number, const wave_format* format, wave_callback callback,
                  void* user, bool query_only)
{
  return open_device(device, number, format, callback, user, query_only, SND_PCM_STREAM_PLAYBACK);
}

// The first prepare sets ALSA's buffer to about two blocks of this size:
// the queued flag then tells how much is still waiting to be played.
int wave_out_prepare(wave_device* device, wave_header* header)
{
  if (device == nullptr || header == nullptr) return wave_failed;
  {
    std::lock_guard<std::mutex> g(device->lock);
    if (!device->configured) {
      snd_pcm_uframes_t period = std::max<uint32_t>(1, header->length / uint32_t(device->frame_bytes));
      snd_pcm_format_t chosen;
      int r = configure(device->pcm, &device->format, false, &chosen, period, 2 * period, true);
      if (r != wave_ok) return r;
      snd_pcm_prepare(device->pcm);
      device->configured = true;
    }
  }
  return prepare_header(device, header);
}

int wave_out_write(wave_device* device, wave_header* header) { return queue_header(device, header); }
int wave_out_reset(wave_device* device) { return reset_device(device, wave_msg_done); }

int wave_out_unprepare(wave_device* device, wave_header* header)
{
  if (device == nullptr || header == nullptr) return wave_failed;
  if (header->flags.load() & wave_flag_queued) return wave_still_queued;
  header->flags.fetch_and(~wave_flag_prepared);
  return wave_ok;
}

int wave_out_close(wave_device* device)
{
  if (device == nullptr) return wave_failed;
  {
    std::lock_guard<std::mutex> g(device->lock);
    if (!device->queue.empty()) return wave_still_queued;
  }
  end_device(device);
  return wave_ok;
}

namespace {
void silent_alsa_handler(const char*, int, const char*, int, const char*, ...) {}
void silent_jack_handler(const char*) {}
}  // namespace

void quiet_sound_library_messages()
{
  snd_lib_error_set_handler(silent_alsa_handler);
  // PortAudio's JACK host prints its own lines when no JACK server runs.
  void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (jack == nullptr) return;
  using setter = void (*)(void (*)(const char*));
  auto set_error = reinterpret_cast<setter>(dlsym(jack, "jack_set_error_function"));
  auto set_info = reinterpret_cast<setter>(dlsym(jack, "jack_set_info_function"));
  if (set_error) set_error(silent_jack_handler);
  if (set_info) set_info(silent_jack_handler);
  dlclose(jack);
}

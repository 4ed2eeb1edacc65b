// Wave-audio devices over ALSA: device lists, format queries, capture into
// queued buffers and playback of queued blocks, with notifications from a
// thread of the layer.
#pragma once

#include <atomic>
#include <cstdint>

// Result codes of every call below.
constexpr int wave_ok = 0;
constexpr int wave_failed = 1;      // any other failure
constexpr int wave_bad_device = 2;  // device number out of range
constexpr int wave_allocated = 4;   // the device is busy
constexpr int wave_no_driver = 6;   // no such device
constexpr int wave_no_memory = 7;
constexpr int wave_bad_format = 32;    // parameters refused
constexpr int wave_still_queued = 33;  // a block is still queued

// Format tags.
constexpr uint16_t wave_format_pcm = 1;
constexpr uint16_t wave_format_extensible = 0xfffe;

// The format record of every open; the extension fields count only for
// the extensible tag.
struct wave_format {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;        // container bits: 8, 16 or 32
  uint16_t extra_size;             // 0 plain, 22 extensible
  uint16_t valid_bits_per_sample;  // 16 or 24 in a 32-bit container
  uint32_t channel_mask;
  uint8_t sub_format[16];
};
// 00000001-0000-0010-8000-00AA00389B71 in its stored byte order.
extern const uint8_t wave_subformat_pcm[16];

// Header flags.
constexpr uint32_t wave_flag_done = 0x01;
constexpr uint32_t wave_flag_prepared = 0x02;
constexpr uint32_t wave_flag_queued = 0x10;

// One buffer handed to a device. The flags change on the layer's thread
// while the owner polls them.
struct wave_header {
  uint8_t* data;
  uint32_t length;          // bytes
  uint32_t bytes_recorded;  // capture: bytes filled
  std::atomic<uint32_t> flags;
  uint32_t reserved;
  uintptr_t user;
};

// Notifications.
constexpr int wave_msg_open = 1;
constexpr int wave_msg_close = 2;
constexpr int wave_msg_data = 3;  // capture: a buffer is filled
constexpr int wave_msg_done = 4;  // playback: a block was taken

struct wave_device;
// Called on the layer's thread for data and done, on the caller's thread
// for open and close. It must not call back into the layer.
using wave_callback = void (*)(wave_device* device, int message, wave_header* header, void* user);

// Capability record of one device; formats has these bits.
constexpr uint32_t wave_caps_8bit = 1;
constexpr uint32_t wave_caps_16bit = 2;
struct wave_caps {
  char name[64];
  uint32_t formats;
};

// The devices: hardware PCMs first, then "default", then the PCMs the
// configuration defines by name, in name order; at most 32 each way.
// Counting reads the configuration again.
constexpr int wave_max_devices = 32;
int wave_in_device_count();
int wave_out_device_count();
int wave_in_caps(int device, wave_caps* caps);
int wave_out_caps(int device, wave_caps* caps);

// Opening with query_only asks whether the format can be used and opens
// nothing (device may then be null).
int wave_in_open(wave_device** device, int number, const wave_format* format, wave_callback callback,
                 void* user, bool query_only = false);
int wave_in_prepare(wave_device* device, wave_header* header);
int wave_in_add(wave_device* device, wave_header* header);
int wave_in_start(wave_device* device);
// Stops capture and returns every queued buffer as done.
int wave_in_reset(wave_device* device);
// Resets, ends the layer's thread, sends the close notification and frees
// the device; the buffers are never touched afterwards.
int wave_in_close(wave_device* device);

int wave_out_open(wave_device** device, int number, const wave_format* format, wave_callback callback,
                  void* user, bool query_only = false);
int wave_out_prepare(wave_device* device, wave_header* header);
// Queues the block (flag 0x10 set until the device has taken it).
int wave_out_write(wave_device* device, wave_header* header);
// Clears the queued flag of every block at once and drops what is playing.
int wave_out_reset(wave_device* device);
// Fail with wave_still_queued while a block is queued.
int wave_out_unprepare(wave_device* device, wave_header* header);
int wave_out_close(wave_device* device);

// Keeps the sound libraries' own messages off standard error.
void quiet_sound_library_messages();

// RAW to WAV converter.
#include "io/raw_to_wav.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/file_names.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "io/recording_lists.h"
#include "io/wav_file.h"
#include "rxchain/packed18.h"
#include "rxchain/receive_sizes.h"

// Turns a raw recording into a .wav file by streaming it in fixed blocks from raw_file through
// unpacking, scaling and an optional I/Q exchange to append_wav_bytes. A packed recording is read
// twice: a first pass finds the peak that decides between 16 and 24 bits, then the file is opened
// again for the conversion. Each pass has to step over the calibration blocks before it reads
// samples. Format and channel count travel in the shared ui and rx_da settings, which are filled
// in before the output is started.
constexpr int input_block_bytes = 8192;
// Nine bytes hold four 18-bit samples, so 4608 packed bytes unpack to 2048 samples of 4 bytes,
// exactly input_block_bytes.
constexpr int packed_block_bytes = input_block_bytes * 9 / 16;  // 2048 samples
constexpr int block_samples = input_block_bytes / 4;

int convert_wide_samples(const int32_t* s, int n, bool out24, int d, uint8_t* out)
{
  if (out24) {
    for (int i = 0; i < n; i++) {
      // The lowest byte is dropped and the rest goes out low byte first: 0x12345678 becomes 56 34
      // 12.
      uint32_t v = uint32_t(s[i]);
      out[3 * i] = uint8_t(v >> 8);
      out[3 * i + 1] = uint8_t(v >> 16);
      out[3 * i + 2] = uint8_t(v >> 24);
    }
    return 3 * n;
  }
  for (int i = 0; i < n; i++) {
    // The product is formed in 64 bits because it can pass the 32-bit range: 0x10000000 times 8 is
    // 2147483648, which is cut to 2147483647 and stored as 32767 instead of wrapping to a negative
    // value.
    int64_t v = int64_t(s[i]) * d;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    put_le16(out + 2 * i, uint32_t(v) >> 16);
  }
  return 2 * n;
}

void swap_iq_pairs(uint8_t* data, int bytes, int sample_bytes)
{
  uint8_t t[4];
  // A pair that is incomplete at the end stays as it is. The scratch limits sample_bytes to 4.
  for (int i = 0; i + 2 * sample_bytes <= bytes; i += 2 * sample_bytes) {
    memcpy(t, data + i, size_t(sample_bytes));
    memcpy(data + i, data + i + sample_bytes, size_t(sample_bytes));
    memcpy(data + i + sample_bytes, t, size_t(sample_bytes));
  }
}

// Reads up to bytes into buf, zero-filling the rest; the bytes read.
static int read_block(uint8_t* buf, int bytes)
{
  // Callers take a count below the request as the end of the recording. The zero fill keeps the
  // unpacking of a short block from using bytes of the block before.
  size_t got = fread(buf, 1, size_t(bytes), raw_file);
  if (int(got) < bytes) memset(buf + got, 0, size_t(bytes) - got);
  return int(got);
}

static void show_summary(int64_t bytes)
{
  char line[64];
  if (bytes < 100000)
    snprintf(line, sizeof line, "%d bytes written", int(bytes));
  else if (bytes < 10000000)
    snprintf(line, sizeof line, "%.2f kilobytes written", bytes * 0.001);
  else
    snprintf(line, sizeof line, "%.2f megabytes written", bytes * 0.000001);
  show_text_at_cell(1, 9, line);
  show_text_at_cell(5, 11, "Press any key");
}

// The name of the recording, asked until one opens, completed with the
// data folder and ".raw" as key S completes it; false for an empty name
// or the kill flag.
static bool open_converter_input(char* name, char* path, int size)
{
  char dir[512];
  tarvik_data_dir(dir, sizeof dir);
  for (;;) {
    screen_clear();
    set_text_color(14);
    show_text_at_cell(10, 1, "RAW to WAV file converter.");
    set_text_color(7);
    show_text_at_cell(1, 2, "Input file name:");
    int len = enter_file_name(17, 2, name);
    if (kill_flag.load() || len == 0) return false;
    // A name that can't be completed is tried as it was typed. A failed open has already shown its
    // message and awaited a key, so the loop just asks again.
    if (complete_file_name(name, ".raw", dir, path, size) != 0) snprintf(path, size_t(size), "%s", name);
    if (open_raw_recording(path) == 0) return true;
    if (kill_flag.load()) return false;
  }
}

// Scans the packed recording for its largest sample and asks for the
// output format; false when the conversion ends.
static bool choose_wide_format(const char* path, uint8_t* in, uint8_t* packed, int* r, bool* out24, int* d)
{
  show_text_at_cell(1, *r - 1, "Scanning file for largest sample.");
  // Leaves the file at the first sample; without it the calibration data would count towards the
  // peak.
  if (check_raw_calibration_blocks() == 0) return false;
  int64_t m = 0;
  double blocks = 0;
  bool more = true;
  while (more && !kill_flag.load()) {
    blocks++;
    // The last, short block is scanned too; its zero filling can't raise the peak.
    more = read_block(packed, packed_block_bytes) == packed_block_bytes;
    unpack_raw18_block(packed, input_block_bytes, in);
    for (int i = 0; i < block_samples; i++) {
      // Widened before the sign change, since the negative of -2147483648 does not fit in 32 bits.
      int64_t v = int32_t(get_le32(in + 4 * i));
      if (v < 0) v = -v;
      if (v > m) m = v;
    }
    char line[64];
    snprintf(line, sizeof line, "Blk %.0f  (max ampl 0x%x)", blocks, unsigned(m));
    show_text_at_cell(1, *r, line);
  }
  // Silence has all the headroom there is.
  int64_t h = m == 0 ? 2147483647 : 2147483647 / m;
  char line[64];
  snprintf(line, sizeof line, "Headroom to saturation is a factor %d", int(h));
  show_text_at_cell(1, *r + 1, line);
  *out24 = false;
  // A factor of 8 or more means a peak of at most 268435455, and 8 times that is 2147483640, so
  // the fixed gain of 8 can't clip. A peak of 0x10000000 gives 7 and leads to the question
  // instead.
  if (h > 7) {
    show_text_at_cell(1, *r + 2, "The .WAV file will be written in 16 bit format (left shifted by 2)");
    *d = 8;
    *r += 4;
  } else {
    snprintf(line, sizeof line, "The input file uses %d significant bits", h == 1 ? 18 : 17);
    show_text_at_cell(1, *r + 2, line);
    show_text_at_cell(1, *r + 3, "Do you wish to use 24 bit .WAV format (Y/N)?");
    for (;;) {
      await_upper_keyboard();
      if (kill_flag.load()) return false;
      // Other keys are ignored. With N the 16-bit output is scaled by the headroom itself, for
      // example by 3 for a peak of 0x20000000.
      int k = tvk_inkey.load();
      if (k == 'Y') *out24 = true;
      if (k == 'Y' || k == 'N') break;
    }
    *d = int(h);
    *r += 5;
  }
  // The scan has used up the file. Opening it again closes the old handle and returns to the first
  // calibration block, where the conversion expects to start.
  if (open_raw_recording(path) != 0) {
    tvkerr(954362);
    return false;
  }
  return true;
}

void raw_to_wav_converter()
{
  char name[96] = {}, path[1024];
  if (!open_converter_input(name, path, sizeof path)) return;
  screen_clear();
  int ad = ui.rx_ad_channels;
  if (ad != 1 && ad != 2) {
    close_input_recording();
    char line[64];
    show_text_at_cell(0, 0, "Can only write 1 or 2 audio channels.");
    snprintf(line, sizeof line, "This file has %d channels.", ad);
    show_text_at_cell(0, 2, line);
    show_text_at_cell(5, 3, "Press any key");
    flush_and_await_keyboard();
    return;
  }
  // Bit 0 of the input mode marks packed 18-bit samples; without it they are 16-bit and pass
  // through unscaled.
  bool wide = (ui.rx_input_mode & 1) != 0;
  rx_da_channels = ad;
  genparm.output_sampling_speed = ui.rx_ad_speed;
  rx_da_bytes = 2;
  snd[RXAD].block_bytes = input_block_bytes;
  auto* in = static_cast<uint8_t*>(malloc(input_block_bytes));
  auto* packed = static_cast<uint8_t*>(malloc(packed_block_bytes));
  // Large enough for either format: 2048 samples take 6144 bytes at 24 bits, and a 16-bit block is
  // read straight into it.
  auto* out = static_cast<uint8_t*>(malloc(input_block_bytes));
  int64_t written = 0;
  if (in == nullptr || out == nullptr)
    tvkerr(34214);
  else if (packed == nullptr)
    tvkerr(34124);
  if (in == nullptr || packed == nullptr || out == nullptr) {
    free(in);
    free(packed);
    free(out);
    close_input_recording();
    return;
  }
  char line[160];
  snprintf(line, sizeof line, "Input file %s uses %d bits per sample", name, wide ? 18 : 16);
  show_text_at_cell(0, 0, line);
  bool exchange = fg_direction() < 0 && (ui.rx_input_mode & 4);
  if (exchange) show_text_at_cell(0, 1, "The passband direction flag is set, I and Q will be exchanged");
  // The scan writes its first line at row r - 1, so the notice in row 1 needs r one higher.
  int r = exchange ? 3 : 2;
  bool out24 = false;
  int d = 1;
  bool go = !wide || choose_wide_format(path, in, packed, &r, &out24, &d);
  bool created = false;
  if (go) {
    if (out24) rx_da_bytes = 3;
    toggle_audio_recording(r);
    // Any state but 1 means that no output was started, so the input and the buffers are given up
    // here.
    if (audio_recording_on.load() != 1) {
      audio_recording_on.store(0);
      go = false;
      free(in);
      free(packed);
      free(out);
      close_input_recording();
      return;
    }
    created = true;
  }
  // Needed for both formats: the 16-bit path has not passed the calibration blocks yet, and the
  // packed path has just reopened the file.
  if (go && check_raw_calibration_blocks() == 0) {
    stop_audio_recording(0);
    go = false;
  }
  double blocks = 0;
  bool more = go;
  while (more && !kill_flag.load()) {
    // Only the whole frames read: a short last block is no silence the
    // recording holds.
    int bytes;
    if (wide) {
      int got = read_block(packed, packed_block_bytes);
      more = got == packed_block_bytes;
      unpack_raw18_block(packed, input_block_bytes, in);
      int32_t s[block_samples];
      for (int i = 0; i < block_samples; i++) s[i] = int32_t(get_le32(in + 4 * i));
      // Whole nine-byte groups count: 100 bytes read give 11 groups and 44 samples, and the
      // zero-filled remainder is left out.
      int samples = got / 9 * 4;
      bytes = convert_wide_samples(s, samples - samples % ad, out24, d, out);
    } else {
      int got = read_block(out, input_block_bytes);
      more = got == input_block_bytes;
      // Cuts to whole frames: 8191 bytes of two channels become 8188.
      bytes = got - got % (2 * ad);
    }
    // A recording that ends exactly on a block boundary is noticed only by this further read,
    // which returns nothing.
    if (bytes == 0) break;
    if (exchange) swap_iq_pairs(out, bytes, out24 ? 3 : 2);
    blocks++;
    if (!append_wav_bytes(out, bytes)) {
      stop_audio_recording(0);
      show_text_at_cell(1, 7, "ERROR on write. File too big?");
      go = false;
      break;
    }
    snprintf(line, sizeof line, "%.0f ", blocks);
    show_text_at_cell(1, 7, line);
  }
  // Stays 0 when no output was created, so the summary can't show the count of another recording.
  if (created) written = audio_bytes_written;
  // When the program is ending the output is still closed below, but no success is reported.
  if (go && !kill_flag.load()) {
    stop_audio_recording(0);
    show_text_at_cell(1, 7, "Conversion sucessful.");
  } else if (audio_recording_on.load() == 1) {
    stop_audio_recording(0);
  }
  show_summary(written);
  free(in);
  free(packed);
  free(out);
  close_input_recording();
  flush_and_await_keyboard();
}

// .wav recording of the audio output and .wav files as input.
#include "io/wav_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/file_names.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "io/recording_lists.h"
#include "rxchain/receive_sizes.h"

// 1 while recording, 0 after a stop, -1 after a failed start. Only 1 counts as on, so a toggle
// after a failure tries to start again.
std::atomic<int> audio_recording_on;
// Sample bytes flushed to the file, without the header; the final header takes its lengths from
// here.
int64_t audio_bytes_written;
FILE* wav_file;

// Where the header starts in wav_file, and the mark of the output
// thread's write in progress (a stop waits for it to clear).
static int64_t wav_header_pos;
std::atomic<int> wav_write_busy{0};

constexpr int wav_list_help = 313;

// The placeholder length wav_max_data_bytes marks the first call, which remembers where the header
// starts. A call with another count seeks back there and overwrites the header in place. Returns 0
// when written, 1 after an error message.
int write_wav_header(int data_bytes)
{
  if (data_bytes == wav_max_data_bytes) {
    wav_header_pos = ftello(wav_file);
    if (wav_header_pos < 0) {
      tvkerr(1114);
      return 1;
    }
  } else if (fseeko(wav_file, wav_header_pos, SEEK_SET) != 0) {
    tvkerr(1111);
    return 1;
  }
  uint32_t rate = uint32_t(genparm.output_sampling_speed);
  uint32_t align = uint32_t(rx_da_bytes * rx_da_channels);
  uint8_t h[wav_header_bytes];
  memcpy(h, "RIFF", 4);
  // The RIFF length leaves out its own first 8 bytes: 36 more header bytes plus the samples, so
  // 100 data bytes give 136.
  put_le32(h + 4, uint32_t(data_bytes) + 36u);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);
  put_le16(h + 22, uint32_t(rx_da_channels));
  put_le32(h + 24, rate);
  // Bytes per second: 48000 frames of two 2-byte channels give 48000 x 4 = 192000.
  put_le32(h + 28, rate * align);
  put_le16(h + 32, align);
  put_le16(h + 34, uint32_t(8 * rx_da_bytes));
  memcpy(h + 36, "data", 4);
  put_le32(h + 40, uint32_t(data_bytes));
  if (!write_exact(wav_file, h, sizeof h)) {
    tvkerr(1112);
    return 1;
  }
  return 0;
}

static void show_audio_letter(int row)
{
  if (row != 0) return;
  show_recording_letter(2, audio_recording_on.load() == 1);
  screen_flush();
}

static void start_audio_recording(int row)
{
  name_box box;
  char path[1024];
  int r = ask_recording_name(row, "Enter name for audio output file", ".wav", 1031, &box, path, sizeof path);
  if (r < 0) return;
  // Opening with "wb" would empty the file that is being played, so that name is refused first.
  if (r == 1 && names_open_input(path)) {
    show_playing_file_error(path, row + 2);
    audio_recording_on.store(-1);
  } else if (r > 0) {
    // fopen is not called for a name that is too long, so errno is set by hand to give the message
    // below its reason.
    errno = r == 1 ? 0 : ENAMETOOLONG;
    FILE* f = r == 1 ? fopen(path, "wb") : nullptr;
    bool ok = f != nullptr;
    int err = errno;
    if (ok) {
      wav_file = f;
      // Flushed at once, so that a full disk shows here and not at the first block.
      ok = write_wav_header(wav_max_data_bytes) == 0 && fflush(f) == 0;
      if (!ok) {
        err = errno;  // the report says why, not what the clean-up did
        fclose(f);
        wav_file = nullptr;
        remove(path);
      }
    }
    if (ok) {
      // The flag is set last: from then on the output thread may write, and it needs the file, the
      // header and the zeroed count.
      audio_bytes_written = 0;
      audio_recording_on.store(1, std::memory_order_seq_cst);
    } else {
      errno = err;
      show_create_error(path, row + 2);
      audio_recording_on.store(-1);
    }
  }
  close_name_box(&box);
  show_audio_letter(row);
}

void stop_audio_recording(int row)
{
  // The exchange lets only one caller go on to close the file, even if the output thread stops
  // after a write error while a key press does the same. The flag is cleared before the wait, so
  // no new block can start once the current one is done.
  if (audio_recording_on.exchange(0, std::memory_order_seq_cst) != 1) return;
  if (!wait_for_recording_writer(wav_write_busy)) return;
  if (wav_file != nullptr) {
    bool ok = write_wav_header(int(audio_bytes_written)) == 0 && fflush(wav_file) == 0;
    // A block cut short by a full disk is no part of the recording.
    off_t whole = off_t(wav_header_pos + wav_header_bytes + audio_bytes_written);
    struct stat st;
    // The truncation stands before "&& ok" so that it is tried even when the header failed, while
    // an earlier failure is still kept.
    if (fstat(fileno(wav_file), &st) == 0 && st.st_size > whole) ok = ftruncate(fileno(wav_file), whole) == 0 && ok;
    // Saved here because fclose may change errno; if fclose itself fails, its own reason replaces
    // this one.
    int err = errno;
    if (fclose(wav_file) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) show_recording_failure("WAV FILE CLOSE FAILED:", err);
  }
  wav_file = nullptr;
  show_audio_letter(row);
}

void toggle_audio_recording(int row)
{
  if (audio_recording_on.load() == 1)
    stop_audio_recording(row);
  else
    start_audio_recording(row);
}

// A block that would pass the limit is refused whole, before anything is written. The count grows
// only after a successful flush.
bool append_wav_bytes(const uint8_t* data, int bytes)
{
  if (audio_bytes_written + bytes > wav_max_data_bytes) return false;
  // Flushed at once, so that a full disk shows at this block and the
  // header never counts bytes that only sat in the buffer.
  if (!write_exact(wav_file, data, size_t(bytes)) || fflush(wav_file) != 0) return false;
  audio_bytes_written += bytes;
  return true;
}

void write_audio_recording_block(const uint8_t* data, int bytes)
{
  // The busy mark is set before the flag is read, while a stop clears the flag before it reads the
  // mark. So either the stop sees the mark and waits, or this thread sees the cleared flag and
  // leaves the file alone. In the reverse order the file could be closed under the write.
  wav_write_busy.store(1, std::memory_order_seq_cst);
  if (audio_recording_on.load(std::memory_order_seq_cst) != 1) {
    wav_write_busy.store(0, std::memory_order_seq_cst);
    return;
  }
  bool ok = append_wav_bytes(data, bytes);
  int err = errno;
  // Must be cleared before the stop below, which waits for this very mark.
  wav_write_busy.store(0, std::memory_order_seq_cst);
  if (!ok) {
    // Reaching the size limit is a normal end and gives no message; other failures are reported.
    if (audio_bytes_written + bytes <= wav_max_data_bytes) show_recording_failure("WAV FILE WRITE FAILED:", err);
    stop_audio_recording(0);
  }
}

// ---- .wav input -----------------------------------------------------------

// Reads a little-endian word of 2 or 4 bytes.
static bool read_word(FILE* f, int bytes, uint32_t* v)
{
  uint8_t b[4];
  if (!read_exact(f, b, size_t(bytes))) return false;
  *v = bytes == 2 ? get_le16(b) : get_le32(b);
  return true;
}

// Moves forward over n bytes that must lie inside the file.
static bool skip_forward(FILE* f, int64_t n, int64_t file_size)
{
  int64_t pos = ftello(f);
  // fseeko accepts positions beyond the end of a file, so the length has to be compared first.
  if (pos < 0 || n > file_size - pos) return false;
  return fseeko(f, pos + n, SEEK_SET) == 0;
}

// Returns -1 with f standing at the first sample, else the number of the step that failed. The
// numbers 11, 12 and 13 each have two causes, one in the format part and one in the chunk loop.
int read_wav_header(FILE* f, int64_t file_size, wav_input_format* w)
{
  *w = wav_input_format{};
  char id[4];
  uint32_t v;
  if (!read_exact(f, id, 4)) return 0;
  if (memcmp(id, "RIFF", 4) != 0) return 1;
  if (!read_word(f, 4, &v) || !read_exact(f, id, 4) || memcmp(id, "WAVE", 4) != 0) return 2;
  if (!read_exact(f, id, 4) || memcmp(id, "fmt ", 4) != 0) return 3;
  uint32_t fmt_length;
  // 14 is the sum of the fields read below: 2 + 2 + 4 + 4 + 2 bytes. What follows them, including
  // any bits-per-sample field, is skipped.
  if (!read_word(f, 4, &fmt_length) || fmt_length < 14) return 4;
  int64_t fmt_start = ftello(f);
  if (fmt_start < 0 || int64_t(fmt_length) > file_size - fmt_start) return 4;
  if (!read_word(f, 2, &v) || (v != 1 && v != 3)) return 5;
  w->format_tag = int(v);
  if (!read_word(f, 2, &v) || (v != 1 && v != 2)) return 6;
  w->channels = int(v);
  if (!read_word(f, 4, &v) || v < 1 || v > uint32_t(max_input_speed)) return 7;
  w->rate = int(v);
  // The bytes per second are read only to move past them.
  if (!read_word(f, 4, &v)) return 8;
  if (!read_word(f, 2, &v)) return 9;
  // The width comes from the frame size: 6 bytes with 2 channels give 3 per sample. Integer
  // samples (tag 1) may have 1 to 3 bytes, floating point (tag 3) only 4.
  w->bytes_per_sample = int(v) / w->channels;
  bool pcm = w->format_tag == 1;
  switch (w->bytes_per_sample) {
    case 1:
      if (!pcm) return 10;
      w->rx_input_mode = 8;
      break;
    case 2:
      if (!pcm) return 11;
      w->rx_input_mode = 0;
      break;
    case 3:
      if (!pcm) return 12;
      w->rx_input_mode = 9;
      break;
    case 4:
      if (pcm) return 13;
      w->rx_input_mode = 65;
      break;
    default: return 9;
  }
  // An 18-byte format chunk leaves 4 bytes to skip; an odd length has one pad byte more.
  if (!skip_forward(f, int64_t(fmt_length) - 14 + (fmt_length & 1), file_size)) return 11;
  for (;;) {
    if (!read_exact(f, id, 4)) return 12;
    // Also tells the branches below which chunk this is; 25 stands for one whose content is passed
    // over.
    int length_error = 25;
    if (memcmp(id, "rcvr", 4) == 0) length_error = 13;
    if (memcmp(id, "auxi", 4) == 0) length_error = 14;
    uint32_t length;
    if (!read_word(f, 4, &length)) return length_error;
    // The data length stays unused: an unfinished recording keeps the
    // placeholder, and the samples run to the end of the file.
    if (memcmp(id, "data", 4) == 0) return -1;
    int64_t start = ftello(f);
    if (start < 0 || int64_t(length) > file_size - start) return length_error;
    uint8_t b[112];
    // A chunk too short for the fields is skipped without an error. The stored frequency is scaled
    // by a millionth, so 7100000 becomes 7.1.
    if (length_error == 13 && length >= 36) {
      if (!read_exact(f, b, 36)) return 13;
      w->frequency = int32_t(get_le32(b)) * 0.000001;
      w->start_time = int32_t(get_le32(b + 8));
      w->has_start = 1;
    } else if (length_error == 14 && length >= 112) {
      if (!read_exact(f, b, 112)) return 14;
      // Seconds of the day: 12, 30 and 15 give 43200 + 1800 + 15 = 45015. If both kinds of chunk
      // are present, the later one wins.
      w->start_time = get_le16(b + 8) * 3600.0 + get_le16(b + 10) * 60.0 + get_le16(b + 12);
      w->frequency = get_le32(b + 32) * 0.000001;
      w->has_start = 1;
    }
    // The rest of the chunk and its pad byte.
    int64_t end = start + int64_t(length) + (length & 1);
    // A last chunk of odd length may lack its pad byte, which would put end one byte past the
    // file.
    if (end > file_size) end = file_size;
    if (fseeko(f, end, SEEK_SET) != 0) return length_error;
  }
}

// text is used only with a negative error and may be null otherwise. Returns 1 so that the caller
// can pass it straight on.
static int refuse_wav(const char* text, int error)
{
  if (error >= 0) {
    char line[48];
    snprintf(line, sizeof line, "Error in .wav file header [%d]", error);
    show_text_at_cell(5, 4, line);
  } else {
    show_text_at_cell(5, 4, text);
  }
  show_text_at_cell(5, 5, recording_name);
  flush_and_await_keyboard();
  return 1;
}

int open_wav_recording(int select)
{
  screen_clear();
  FILE* list = open_recording_list("adwav");
  if (list == nullptr) {
    show_help_text(wav_list_help);
    return 1;
  }
  // The list reader works from the global list_select, so the caller's choice is put there for one
  // call and the old value restored before the result is tested.
  int kept = list_select;
  list_select = select;
  int r = read_recording_list_line(list, wav_list_help);
  list_select = kept;
  if (r != 0) return 1;
  // The previous input is closed only after a name was obtained, so leaving the list keeps it
  // open.
  close_input_recording();
  FILE* f = fopen(recording_name, "rb");
  if (f == nullptr) return refuse_wav("Can not open file", -1);
  recording_start = 0;
  set_fg_freq(0);
  int64_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  wav_input_format w;
  // A size that can not be found counts as error 0, the same as a file too short for its first
  // four bytes.
  int error = size < 0 || fseeko(f, 0, SEEK_SET) != 0 ? 0 : read_wav_header(f, size, &w);
  if (error >= 0) {
    fclose(f);
    if (error == 5) show_text_at_cell(5, 3, "Unknown wFormatTag.");
    return refuse_wav(nullptr, error);
  }
  // The file now belongs to raw_file and stays open, standing at the first sample.
  raw_file = f;
  ui.rx_input_mode = w.rx_input_mode;
  ui.rx_ad_channels = w.channels;
  ui.rx_ad_speed = w.rate;
  // Without a recorded start the zero time and frequency set above remain.
  if (w.has_start) {
    recording_start = w.start_time;
    set_fg_freq(w.frequency);
    frequency_from_input.store(1);
  }
  file_input_state.store(2);
  raw_save_flags = 0;
  set_fg_direction(0);
  passband_direction.store(0);
  return 0;
}

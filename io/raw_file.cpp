// Raw recordings: header and calibration blocks, key S, the append of the
// common input path, and reading the header back.
#include "io/raw_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calibration/calibration_setup.h"
#include "calibration/correction_loading.h"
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
#include "graphs/wide_graph.h"
#include "io/file_bytes.h"
#include "io/file_playback.h"
#include "io/recording_lists.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

double recording_start;

// The recording being written, and the mark of the input thread's write
// in progress: a stop waits for it to clear before it closes the file.
static FILE* raw_record_file;
std::atomic<int> raw_write_busy{0};

bool write_raw_file_header(FILE* f, const raw_file_header* h)
{
  uint8_t b[raw_header_bytes];
  put_le32(b, uint32_t(-1));
  put_le_double(b + 4, h->start_time);
  put_le_double(b + 12, h->frequency);
  put_le32(b + 20, uint32_t(h->direction));
  put_le32(b + 24, uint32_t(h->rx_input_mode));
  put_le32(b + 28, uint32_t(h->rx_rf_channels));
  put_le32(b + 32, uint32_t(h->rx_ad_channels));
  put_le32(b + 36, uint32_t(h->rx_ad_speed));
  b[40] = h->save_flags;
  return write_exact(f, b, sizeof b);
}

bool names_open_input(const char* path)
{
  if (raw_file == nullptr) return false;
  struct stat playing, named;
  if (fstat(fileno(raw_file), &playing) != 0 || stat(path, &named) != 0) return false;
  return playing.st_dev == named.st_dev && playing.st_ino == named.st_ino;
}

bool wait_for_recording_writer(const std::atomic<int>& busy)
{
  // At the program's exit the writer still ends its block: the file is
  // closed after it, with its true size, unless the write hangs.
  double limit = 0;
  while (busy.load(std::memory_order_seq_cst) != 0) {
    if (kill_flag.load(std::memory_order_relaxed)) {
      double now = hires_seconds();
      if (limit == 0) limit = now + 2;
      if (now > limit) return false;
    }
    sleep_microseconds(1000);
  }
  return true;
}

void show_recording_failure(const char* what, int err)
{
  char text[wide_graph_message_size];
  snprintf(text, sizeof text, "%s %s", what, strerror(err));
  wide_graph_message(text, 5);
}

void show_playing_file_error(const char* path, int row)
{
  show_text_at_cell(0, row, "This file is being played!!");
  show_text_at_cell(0, row + 1, path);
  show_text_at_cell(0, row + 2, "Choose another name.");
  show_text_at_cell(0, row + 3, "Press any key");
  flush_and_await_keyboard();
}

bool plausible_frequency_mhz(double mhz) { return std::fabs(mhz) <= 1e6; }

bool plausible_start_time(double seconds) { return std::fabs(seconds) <= 1e11; }

int read_raw_file_header(FILE* f, raw_file_header* h)
{
  uint8_t b[raw_header_bytes];
  *h = raw_file_header{};
  h->direction = 1;
  if (!read_exact(f, b, 4)) return 1;
  int32_t first = int32_t(get_le32(b));
  const uint8_t* rest = b + 4;
  if (first < 0) {
    if (!read_exact(f, b + 4, raw_header_bytes - 4)) return 1;
    h->marker = 1;
    h->start_time = get_le_double(b + 4);
    h->frequency = get_le_double(b + 12);
    if (!plausible_start_time(h->start_time) || !plausible_frequency_mhz(h->frequency)) return 1;
    h->direction = int32_t(get_le32(b + 20));
    if (h->direction != 1 && h->direction != -1) return 1;
    h->rx_input_mode = int32_t(get_le32(b + 24));
    rest = b + 28;
  } else {
    // No marker: the first word was already the input mode.
    if (!read_exact(f, b + 4, 13)) return 1;
    h->rx_input_mode = first;
  }
  h->rx_rf_channels = int32_t(get_le32(rest));
  h->rx_ad_channels = int32_t(get_le32(rest + 4));
  h->rx_ad_speed = int32_t(get_le32(rest + 8));
  h->save_flags = rest[12];
  int rf = h->rx_rf_channels, ad = h->rx_ad_channels;
  if (h->rx_input_mode < 0 || h->rx_input_mode > 127) return 1;
  if (rf != 1 && rf != 2) return 1;
  if (ad < 1 || ad > 4 || (ad != rf && ad != 2 * rf)) return 1;
  if (h->rx_ad_speed < 1 || h->rx_ad_speed > max_input_speed) return 1;
  return 0;
}

int64_t calibration_block_words(const int32_t head[calibration_head_words], int kind, int rf)
{
  if (kind == raw_filter_block) {
    if (head[6] != rf) return -1;
    int64_t n = head[7] != 0 ? head[7] : head[1];
    if (n <= 0) return -1;
    return n * (2 * rf + 1);
  }
  if (head[3] != rf || head[0] <= 0) return -1;
  return int64_t(head[0]) * head[3] * 8;
}

bool read_calibration_head(FILE* f, int32_t head[calibration_head_words])
{
  uint8_t b[4 * calibration_head_words];
  if (!read_exact(f, b, sizeof b)) return false;
  for (int i = 0; i < calibration_head_words; i++) head[i] = int32_t(get_le32(b + 4 * i));
  return true;
}

// ---- writing --------------------------------------------------------------

void show_recording_letter(int column, bool on)
{
  // Near the wide graph's top right corner.
  int x = wg.xright - column * text_grid.advance - 2;
  if (x < 2) x = 2;
  set_text_color(14);
  draw_text(x, wg.ytop + 2, on ? (column == 1 ? "S" : "W") : " ");
  set_text_color(7);
}

// Copies the mode's correction file into the recording; false when the
// file can't be opened (nothing written) or a write fell short (*failed).
static bool copy_correction_file(const char* name, FILE* out, bool* failed)
{
  FILE* in = fopen(name, "rb");
  if (in == nullptr) return false;
  uint8_t buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0)
    if (!write_exact(out, buf, n)) {
      *failed = true;
      break;
    }
  // A read error is no end of the file: the block would be short.
  if (ferror(in)) *failed = true;
  fclose(in);
  return true;
}

static bool write_words(FILE* f, const int32_t* w, int n)
{
  uint8_t b[4 * calibration_head_words];
  for (int i = 0; i < n; i++) put_le32(b + 4 * i, uint32_t(w[i]));
  return write_exact(f, b, size_t(4 * n));
}

static bool write_floats(FILE* f, const float* v, int64_t n)
{
  uint8_t b[4096];
  int64_t done = 0;
  while (done < n) {
    int k = int(n - done < 1024 ? n - done : 1024);
    for (int i = 0; i < k; i++) {
      uint32_t u;
      memcpy(&u, &v[done + i], 4);
      put_le32(b + 4 * i, u);
    }
    if (!write_exact(f, b, size_t(4 * k))) return false;
    done += k;
  }
  return true;
}

// The filter block made from the installed correction.
static bool write_filter_block_from_memory(FILE* f)
{
  int32_t head[calibration_head_words] = {fft1_n,
                                          fft1_size,
                                          mode_index.load(),
                                          ui.rx_input_mode,
                                          genparm.first_forward_fft_version,
                                          ui.rx_ad_speed,
                                          ui.rx_rf_channels,
                                          0,
                                          0,
                                          0};
  if (fft1_filtercorr == nullptr || fft1_desired == nullptr) return false;
  return write_words(f, head, calibration_head_words) &&
         write_floats(f, fft1_filtercorr, int64_t(fft1_size) * 2 * ui.rx_rf_channels) &&
         write_floats(f, fft1_desired, fft1_size) && write_words(f, head, calibration_head_words);
}

// Header and calibration blocks of a new recording; false on a short
// write.
static bool write_recording_start(FILE* f)
{
  raw_file_header h{};
  h.marker = 1;
  if (file_input_state.load() < 2) {
    // Seconds of the UTC day, as every reader of the field takes it.
    h.start_time = ms_of_day_utc(0) / 1000.0;
  } else {
    double d =
        std::trunc(snd[RXAD].block_frames * playback_block_count.load() / ui.rx_ad_speed + recording_start);
    h.start_time = std::fmod(d, 86400.0);
  }
  h.frequency = fg_freq();
  h.direction = fg_direction();
  h.rx_input_mode = ui.rx_input_mode;
  h.rx_rf_channels = ui.rx_rf_channels;
  h.rx_ad_channels = ui.rx_ad_channels;
  h.rx_ad_speed = ui.rx_ad_speed;
  int flags = 0;
  int corr = correction_flags.load();
  char filter_name[300], iq_name[300];
  filter_correction_filename(filter_name);
  iq_correction_filename(iq_name);
  if (corr & 1) flags |= raw_filter_block;
  // Without its file the I/Q table in memory has no segment layout to
  // store, so the block is left out.
  bool iq_file = false;
  if ((ui.rx_input_mode & 4) && (corr & 2)) {
    FILE* t = fopen(iq_name, "rb");
    if (t != nullptr) {
      iq_file = true;
      fclose(t);
      flags |= raw_iq_block;
    }
  }
  h.save_flags = uint8_t(flags);
  if (!write_raw_file_header(f, &h)) return false;
  bool failed = false;
  if (flags & raw_filter_block) {
    if (!copy_correction_file(filter_name, f, &failed) && !write_filter_block_from_memory(f)) return false;
    if (failed) return false;
  }
  if (iq_file && (!copy_correction_file(iq_name, f, &failed) || failed)) return false;
  raw_save_flags = flags;
  // A full disk shows now, not at the first block.
  return fflush(f) == 0;
}

static void start_raw_recording()
{
  name_box box;
  char path[1024];
  int r = ask_recording_name(0, "Enter file name for raw data.", ".raw", 1047, &box, path, sizeof path);
  if (r < 0) return;
  if (r == 1 && names_open_input(path)) {
    show_playing_file_error(path, 3);
  } else if (r > 0) {
    errno = r == 1 ? 0 : ENAMETOOLONG;
    FILE* f = r == 1 ? fopen(path, "wb") : nullptr;
    if (f != nullptr && write_recording_start(f)) {
      raw_record_file = f;
      raw_recording_on.store(1, std::memory_order_seq_cst);
    } else {
      const int err = errno;  // the report says why, not what the clean-up did
      if (f != nullptr) {
        fclose(f);
        remove(path);
      }
      errno = err;
      show_create_error(path, 3);
    }
  }
  close_name_box(&box);
  show_recording_letter(1, raw_recording_on.load() == 1);
}

void close_raw_recording()
{
  if (raw_recording_on.exchange(0, std::memory_order_seq_cst) != 1) return;
  // A write that hangs at the program's exit: the file is left to the exit
  // rather than closed under it.
  if (!wait_for_recording_writer(raw_write_busy)) return;
  if (raw_record_file != nullptr && fclose(raw_record_file) != 0)
    show_recording_failure("RAW FILE CLOSE FAILED:", errno);
  raw_record_file = nullptr;
  show_recording_letter(1, false);
}

// Set on the input thread by its own short write, which has already
// stopped the recording: the input path's toggle that follows is its echo.
static thread_local bool stopped_by_short_write;

void toggle_raw_recording()
{
  if (stopped_by_short_write) {
    stopped_by_short_write = false;
    return;
  }
  if (raw_recording_on.load() == 1) {
    close_raw_recording();
    return;
  }
  if (wav_input == 1 && file_input_state.load() >= 2) return;
  start_raw_recording();
}

int raw_recording_write(const uint8_t* data, int bytes)
{
  raw_write_busy.store(1, std::memory_order_seq_cst);
  if (raw_recording_on.load(std::memory_order_seq_cst) != 1) {
    raw_write_busy.store(0, std::memory_order_seq_cst);
    return bytes;
  }
  size_t n = fwrite(data, 1, size_t(bytes), raw_record_file);
  raw_write_busy.store(0, std::memory_order_seq_cst);
  if (n < size_t(bytes)) {
    show_recording_failure("RAW FILE WRITE FAILED:", errno);
    stopped_by_short_write = true;
    close_raw_recording();
  }
  return int(n);
}

// ---- reading --------------------------------------------------------------

static int refuse_recording(const char* path, bool too_large)
{
  if (too_large) show_text_at_cell(5, 3, "File too large.");
  show_text_at_cell(5, 4, "Can not open file (Corrupted?)");
  show_text_at_cell(5, 5, path);
  flush_and_await_keyboard();
  return 1;
}

int open_raw_recording(const char* path)
{
  while (*path == ' ') path++;
  if (*path == 0) {
    show_text_at_cell(5, 4, "No file name given.");
    flush_and_await_keyboard();
    return 1;
  }
  close_input_recording();
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return refuse_recording(path, errno == EFBIG || errno == EOVERFLOW);
  file_input_state.store(2);
  raw_file_header h;
  if (read_raw_file_header(f, &h) != 0) {
    fclose(f);
    return refuse_recording(path, false);
  }
  raw_file = f;
  recording_start = h.start_time;
  set_fg_freq(h.frequency);
  set_fg_direction(h.direction);
  passband_direction.store(h.direction);
  if (h.marker) frequency_from_input.store(1);
  ui.rx_input_mode = h.rx_input_mode;
  ui.rx_rf_channels = h.rx_rf_channels;
  ui.rx_ad_channels = h.rx_ad_channels;
  ui.rx_ad_speed = h.rx_ad_speed;
  raw_save_flags = h.save_flags;
  return 0;
}

// Skips one block at the file's position in pieces of the scratch; false
// when its header, size or trailer is wrong.
static bool skip_calibration_block(FILE* f, int kind, int rf, int64_t file_left)
{
  int32_t head[calibration_head_words], tail[calibration_head_words];
  if (!read_calibration_head(f, head)) return false;
  int64_t words = calibration_block_words(head, kind, rf);
  if (words < 0 || words * 4 + 8 * calibration_head_words > file_left) return false;
  static uint8_t scratch[8192];
  int64_t left = words * 4;
  while (left > 0) {
    size_t k = size_t(left < int64_t(sizeof scratch) ? left : int64_t(sizeof scratch));
    if (!read_exact(f, scratch, k)) return false;
    left -= int64_t(k);
  }
  if (!read_calibration_head(f, tail)) return false;
  if (memcmp(head, tail, sizeof head) != 0) return false;
  if (kind == raw_iq_block) iqcal_segments.store(head[0]);
  return true;
}

int check_raw_calibration_blocks()
{
  FILE* f = raw_file;
  bool ok = f != nullptr;
  if (ok) {
    int64_t pos = ftello(f), end = -1;
    if (fseeko(f, 0, SEEK_END) == 0) end = ftello(f);
    ok = pos >= 0 && end >= pos && fseeko(f, pos, SEEK_SET) == 0;
    int rf = ui.rx_rf_channels;
    if (ok && (raw_save_flags & raw_filter_block))
      ok = skip_calibration_block(f, raw_filter_block, rf, end - ftello(f));
    if (ok && (raw_save_flags & raw_iq_block))
      ok = skip_calibration_block(f, raw_iq_block, rf, end - ftello(f));
  }
  if (ok) return 1;
  show_text_at_cell(1, 7, "ERROR. File corrupted");
  return 0;
}

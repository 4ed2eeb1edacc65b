// The own station: own_info, the own-station screen of key M, and the
// small file and number helpers of the EME folder.
#include "graphs/station_info.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/file_names.h"
#include "frame/key_codes.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/moon_position.h"
#include "graphs/station_database.h"
#include "platform/files.h"

// Keeps the own station's settings in memory, in the file own_info and on an edit screen, with
// locale-free number conversion and whole-file reading and replacing underneath. read_own_info
// hands the file to parse_own_info, which fills own_station and records the outcome in
// own_info_state. own_info_setup starts from that data or from zeros, passes each typed value to
// apply_own_station_entry, then rebuilds the station database and only after that saves own_info.
// Position and locator_text are kept in step: setting either one recomputes the other.
own_station_record own_station;
std::atomic<int> own_info_state{0};

static bool killed() { return kill_flag.load(std::memory_order_relaxed) != 0; }

// ---- numbers in the C notation ------------------------------------------------

static bool blank_char(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The start of a number as "%f" and "%d" find it: blanks skipped, a '+'
// dropped. Returns the index of its first character.
static int number_start(const char* text, int length)
{
  int i = 0;
  while (i < length && blank_char(text[i])) i++;
  // std::from_chars takes a '-' but no '+', so the plus is skipped here. It stays when a '-'
  // follows, so that "+-5" fails instead of reading as -5.
  if (i < length && text[i] == '+' && i + 1 < length && text[i + 1] != '-') i++;
  return i;
}

// The returned count includes the skipped blanks and plus, so a caller can add it straight to its
// position: "  +51.5]" stores 51.5 and returns 7.
int scan_float_c(const char* text, int length, double* value)
{
  int i = number_start(text, length);
  double v;
  auto r = std::from_chars(text + i, text + length, v, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument || r.ptr == text + i) return 0;
  // Out of the range of double: too small reads as 0, too large as
  // infinite, as "%f" gives them.
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v unset when out of range, so the sign of the exponent in the text
    // decides: "1e-400" gives 0, "1e400" gives infinity.
    bool tiny = false;
    for (const char* c = text + i; c < r.ptr; c++)
      if ((*c == 'e' || *c == 'E') && c + 1 < r.ptr && c[1] == '-') tiny = true;
    v = tiny ? 0.0 : HUGE_VAL;
    if (text[i] == '-') v = -v;
  }
  *value = v;
  return int(r.ptr - text);
}

// Unlike scan_float_c, a number too large for long counts as no number and returns 0. Reading
// stops at the first character that is no digit: "12.7" gives 12 and returns 2.
int scan_int_c(const char* text, int length, long* value)
{
  int i = number_start(text, length);
  long v;
  auto r = std::from_chars(text + i, text + length, v);
  if (r.ec != std::errc() || r.ptr == text + i) return 0;
  *value = v;
  return int(r.ptr - text);
}

// One byte of size is held back for the terminator. When the digits do not fit, out becomes an
// empty text and 0 is returned; 59.5 with 6 decimals gives "59.500000" and 9.
int format_fixed_c(double value, int decimals, char* out, int size)
{
  auto r = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    out[0] = 0;
    return 0;
  }
  *r.ptr = 0;
  return int(r.ptr - out);
}

// ---- files of the EME folder ---------------------------------------------------

int emedir_path(const char* name, char* out, int size)
{
  char folder[1024];
  emedir_dir(folder, sizeof folder);
  // Folder and name are joined without a separator, so the folder text has to end in one. snprintf
  // returns the length it needed, hence n >= size means the path was cut.
  int n = snprintf(out, size_t(size), "%s%s", folder, name);
  return n >= 0 && n < size;
}

int make_emedir()
{
  char path[1024];
  if (!emedir_path("", path, sizeof path)) return 0;
  return os_make_folder(path) ? 1 : 0;
}

// The old file is touched only by the final rename, after write, flush and close have all
// succeeded. The temporary lies beside the target, so the rename stays within one folder.
int replace_emedir_file(const char* name, const char* data, int length)
{
  char path[1024], temporary[1100];
  if (!make_emedir() || !emedir_path(name, path, sizeof path)) return 0;
  snprintf(temporary, sizeof temporary, "%s.tmp", path);
  FILE* f = fopen(temporary, "wb");
  if (f == nullptr) return 0;
  int ok = fwrite(data, 1, size_t(length), f) == size_t(length);
  // fwrite may only have filled the stdio buffer; a full disk can show up first at the flush or
  // the close, so both results count.
  if (fflush(f) != 0 || ferror(f)) ok = 0;
  if (fclose(f) != 0) ok = 0;
  if (ok && rename(temporary, path) != 0) ok = 0;
  if (!ok) remove(temporary);
  return ok;
}

// The buffer starts at 64 KB and doubles while reads fill it. On 1 the caller owns the buffer and
// must free it; otherwise *data stays null.
int read_whole_file(const char* path, char** data, int* length)
{
  *data = nullptr;
  *length = 0;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return 0;
  size_t size = 0, room = 65536;
  char* buffer = static_cast<char*>(malloc(room + 1));
  if (buffer == nullptr) {
    fclose(f);
    return -1;
  }
  for (;;) {
    size_t n = fread(buffer + size, 1, room - size, f);
    size += n;
    // A short read means end of file or an error, told apart below. A file of exactly 65536 bytes
    // fills the room, so one more round is needed to find its end.
    if (size < room) break;
    // Station lists are small; a file past 256 MB is none of them.
    if (room >= (size_t(1) << 28)) break;
    // The result goes to a second pointer because a failed realloc leaves the old block allocated,
    // and it must still be freed.
    char* bigger = static_cast<char*>(realloc(buffer, room * 2 + 1));
    if (bigger == nullptr) {
      free(buffer);
      fclose(f);
      return -1;
    }
    buffer = bigger;
    room *= 2;
  }
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    free(buffer);
    return 0;
  }
  buffer[size] = 0;
  *data = buffer;
  *length = int(size);
  return 1;
}

// ---- own_info -------------------------------------------------------------------

static const char* const own_keys[4] = {"Auto init", "UTC correction", "Latitude (+ for N)",
                                        "Longitude (+ for E)"};
static const char* const own_labels[5] = {"Auto init", "UTC correction", "Latitude (+ for N)",
                                          "Longitude (+ for E)", "Locator"};

constexpr int own_info_buffer_bytes = 131072;
// A read that reaches this limit can't show whether more bytes follow, so read_own_info treats a
// file of 4096 bytes or more as damaged.
constexpr int own_info_read_limit = 4096;

static void own_info_data_error(const char* path)
{
  own_info_state.store(0, std::memory_order_relaxed);
  screen_clear();
  char text[1200];
  snprintf(text, sizeof text, "Data error in file %s", path);
  show_text_at_cell(5, 5, text);
  show_text_at_cell(8, 8, "PRESS ANY KEY");
  await_keyboard();
}

// The values of the own-station screen's limits: beyond them the file is
// damaged.
static bool own_value_in_limits(int key, double v)
{
  // Infinite and NaN values are refused for every key. Key 0 has no further limit here, while the
  // UTC correction may run from -23 to 23.
  if (!std::isfinite(v)) return false;
  switch (key) {
    case 1: return std::fabs(v) < 24;
    case 2: return std::fabs(v) <= 90;
    case 3: return std::fabs(v) <= 180;
    default: return true;
  }
}

// Parses the keys of own_info; 0 on a data error. Every scan stops at the
// end of the bytes read.
static int parse_own_info(const char* data, int length, int state_on_entry)
{
  int pos = 0;
  // The four keys must appear in the order of own_keys. Text between a key and its '[' and
  // anything after the number on that line is ignored. Values are stored as they are read, so
  // after an error own_station may be partly changed, and own_info_state is what counts.
  for (int k = 0; k < 4; k++) {
    while (pos < length && (data[pos] == ' ' || data[pos] == '\n' || data[pos] == '\r')) pos++;
    size_t kl = strlen(own_keys[k]);
    // The remaining length is compared first, so memcmp never reads past the data.
    if (size_t(length - pos) < kl || memcmp(data + pos, own_keys[k], kl) != 0) return 0;
    pos += int(kl);
    while (pos < length && data[pos] != '[') pos++;
    if (pos >= length) return 0;
    pos++;
    if (k < 2) {
      long v;
      int used = scan_int_c(data + pos, length - pos, &v);
      // long can be wider than int, so the range is checked before the value is narrowed.
      if (used == 0 || v < -2147483647L || v > 2147483647L || !own_value_in_limits(k, double(v))) return 0;
      pos += used;
      if (k == 0) {
        own_station.auto_init = int(v);
        // Only a reading that began in state 0 stops here; in state 1 or 2 the remaining keys are
        // read even with "Auto init" 0.
        if (state_on_entry == 0 && v == 0) {
          own_info_state.store(1, std::memory_order_relaxed);
          return 1;
        }
      } else {
        own_station.utc_correction = int(v);
      }
    } else {
      double v;
      int used = scan_float_c(data + pos, length - pos, &v);
      if (used == 0 || !own_value_in_limits(k, v)) return 0;
      pos += used;
      if (k == 2)
        own_station.latitude = float(v);
      else
        own_station.longitude = float(v);
    }
    while (pos < length && data[pos] != '\n' && data[pos] != '\r') pos++;
  }
  locator_from_position(own_station.longitude, own_station.latitude);
  own_info_state.store(2, std::memory_order_relaxed);
  return 1;
}

void read_own_info()
{
  char path[1024];
  if (!emedir_path("own_info", path, sizeof path)) {
    own_info_state.store(0, std::memory_order_relaxed);
    return;
  }
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    own_info_state.store(0, std::memory_order_relaxed);
    return;
  }
  char* buffer = static_cast<char*>(calloc(own_info_buffer_bytes, 1));
  if (buffer == nullptr) {
    fclose(f);
    tvkerr(1075);
    return;
  }
  int length = int(fread(buffer, 1, own_info_read_limit, f));
  bool failed = ferror(f) != 0;
  fclose(f);
  // Taken before parsing, because parse_own_info changes the state and decides by the value on
  // entry.
  const int entry_state = own_info_state.load(std::memory_order_relaxed);
  if (failed || length >= own_info_read_limit || !parse_own_info(buffer, length, entry_state))
    own_info_data_error(path);
  free(buffer);
}

// own_info with the four keys, through a temporary file.
int write_own_info()
{
  char text[512], a[64], b[64];
  // The coordinates are formatted apart because "%f" follows the locale: written as "51,500000", a
  // latitude would be read back as 51.
  format_fixed_c(own_station.latitude, 6, a, sizeof a);
  format_fixed_c(own_station.longitude, 6, b, sizeof b);
  int n =
      snprintf(text, sizeof text, "%s [%d]\n%s [%d]\n%s [%s]\n%s [%s]\n", own_keys[0], own_station.auto_init,
               own_keys[1], own_station.utc_correction, own_keys[2], a, own_keys[3], b);
  return replace_emedir_file("own_info", text, n);
}

// ---- the own-station screen -------------------------------------------------------

static void show_own_station_screen()
{
  screen_clear();
  char text[256], value[64];
  snprintf(text, sizeof text, "Locator: %6s (%d to enter new)", locator_text, 4);
  show_text_at_cell(10, 0, text);
  // The correction is added in seconds before the division into minutes. At 3600 seconds with
  // correction 1, m is 120 and the screen shows 2.00.
  int64_t m = (seconds_since_1970() + 3600 * int64_t(own_station.utc_correction)) / 60;
  snprintf(text, sizeof text, "UTC time is %d.%02d (set correction if needed)", int((m / 60) % 24),
           int(m % 60));
  show_text_at_cell(10, 1, text);
  snprintf(text, sizeof text, "%d  %s  [%d]", 0, own_keys[0], own_station.auto_init);
  show_text_at_cell(0, 2, text);
  snprintf(text, sizeof text, "%d  %s  [%d]", 1, own_keys[1], own_station.utc_correction);
  show_text_at_cell(0, 3, text);
  format_fixed_c(own_station.latitude, 6, value, sizeof value);
  snprintf(text, sizeof text, "%d  %s  [%s]", 2, own_keys[2], value);
  show_text_at_cell(0, 4, text);
  format_fixed_c(own_station.longitude, 6, value, sizeof value);
  snprintf(text, sizeof text, "%d  %s  [%s]", 3, own_keys[3], value);
  show_text_at_cell(0, 5, text);
  show_text_at_cell(8, 9, "Enter line number to change.");
  show_text_at_cell(8, 10, "(9 to save and exit)");
}

void apply_own_station_entry(int line, const char* entry)
{
  int length = int(strlen(entry));
  if (length == 0) return;
  if (line == 4) {
    // A short locator is padded with blanks to six characters and a longer one is cut.
    // locator_text must be complete before position_from_locator, whose results are copied below.
    memset(locator_text, ' ', 6);
    memcpy(locator_text, entry, size_t(length < 6 ? length : 6));
    locator_text[6] = 0;
    position_from_locator();
    own_station.longitude = locator_longitude;
    own_station.latitude = locator_latitude;
    return;
  }
  if (line < 2) {
    long v;
    if (scan_int_c(entry, length, &v) == 0 || v < -2147483647L || v > 2147483647L) return;
    if (line == 0) own_station.auto_init = v != 0 ? 1 : 0;
    // A correction out of range becomes 0 and is not clamped: 23 is kept, 24 gives 0. Latitude and
    // longitude below are treated the same way.
    if (line == 1) own_station.utc_correction = (v >= 24 || v <= -24) ? 0 : int(v);
    return;
  }
  double v;
  // A text that is no finite number changes nothing, as an empty one.
  if (scan_float_c(entry, length, &v) == 0 || !std::isfinite(v)) return;
  if (line == 2) own_station.latitude = std::fabs(v) > 90 ? 0.0f : float(v);
  if (line == 3) own_station.longitude = std::fabs(v) > 180 ? 0.0f : float(v);
  locator_from_position(own_station.longitude, own_station.latitude);
}

// The question before the edit screen: 1 edit, 0 keep the old data.
static int ask_update()
{
  // F1 shows the help and asks again; any other key leaves the loop, and only M leads to editing.
  for (;;) {
    screen_clear();
    show_text_at_cell(5, 5, "Press M to update, F1 for help.");
    show_text_at_cell(5, 6, "Any other key to use old data.");
    await_upper_keyboard();
    if (killed()) return 0;
    int key = tvk_inkey.load();
    if (key == key_f1) {
      show_help_text(301);
      if (killed()) return 0;
      continue;
    }
    return key == 'M';
  }
}

void own_info_setup()
{
  if (killed()) return;
  screen_clear();
  // In state 0 nothing is loaded and editing starts from zeros. Otherwise the state on entry is
  // not 0, so read_own_info takes all four keys and ends in state 2 unless something fails.
  if (own_info_state.load(std::memory_order_relaxed) != 0) read_own_info();
  if (killed() || error_number.load(std::memory_order_relaxed) != 0) return;
  if (own_info_state.load(std::memory_order_relaxed) == 2) {
    if (!ask_update()) return;
  } else {
    own_station = own_station_record{0, 0, 0, 0};
    memset(locator_text, 0, sizeof locator_text);
  }
  for (;;) {
    show_own_station_screen();
    await_keyboard();
    if (killed()) return;
    int key = tvk_inkey.load();
    if (key == '9') break;
    if (key < '0' || key > '4') continue;
    int line = key - '0';
    char prompt[96];
    snprintf(prompt, sizeof prompt, "Enter new value for %s", own_labels[line]);
    show_text_at_cell(8, 12, prompt);
    char entry[96];
    entry[0] = 0;
    enter_file_name(8 + int(strlen(prompt)) + 2, 12, entry);
    if (killed()) return;
    apply_own_station_entry(line, entry);
  }
  // own_info is saved only after the rebuild succeeded. When it fails or is stopped, the edits
  // stay in own_station but the file keeps its old values.
  if (!rebuild_station_database()) return;
  if (!write_own_info()) tvkerr(1121);
}

// The EME station database: the station lists, their merge, the sorted
// file tarvik_dxdata and its reading for the moon window.
#include "graphs/station_database.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/memory.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/moon_position.h"
#include "graphs/station_info.h"
#include "platform/files.h"

station_record* station_table = nullptr;
int station_count = 0;

static FILE* location_errors_file = nullptr;

void free_station_table()
{
  station_table = static_cast<station_record*>(free_if_allocated(station_table));
  station_count = 0;
}

static bool killed() { return kill_flag.load(std::memory_order_relaxed) != 0; }

void close_location_errors()
{
  if (location_errors_file != nullptr) fclose(location_errors_file);
  location_errors_file = nullptr;
}

// ---- merge ---------------------------------------------------------------------

// " lon %.2f lat %.2f" pieces of a report line.
static void append_position(char* line, size_t size, float longitude_west, float latitude)
{
  char a[48], b[48];
  format_fixed_c(longitude_west, 2, a, sizeof a);
  format_fixed_c(latitude, 2, b, sizeof b);
  size_t n = strlen(line);
  snprintf(line + n, size - n, "lon %s lat %s", a, b);
}

// Reports two positions of one call more than 200 km apart. 0 after fatal
// error 1133.
static int report_location_error(const station_record* old_rec, const station_record* new_rec, float distance)
{
  if (location_errors_file == nullptr) {
    char path[1024];
    if (!make_emedir() || !emedir_path("location_errors.txt", path, sizeof path) ||
        (location_errors_file = fopen(path, "wb")) == nullptr) {
      tvkerr(1133);
      return 0;
    }
  }
  char line[256];
  // The call has no terminator: exactly its 12 bytes.
  memcpy(line, old_rec->call, 12);
  snprintf(line + 12, sizeof line - 12, " %d km   ", int(distance));
  append_position(line, sizeof line, old_rec->longitude_west, old_rec->latitude);
  size_t n = strlen(line);
  snprintf(line + n, sizeof line - n, "          [");
  append_position(line, sizeof line, new_rec->longitude_west, new_rec->latitude);
  n = strlen(line);
  snprintf(line + n, sizeof line - n, "]\n");
  fwrite(line, 1, strlen(line), location_errors_file);
  return 1;
}

void merge_station()
{
  if (station_count < 1 || station_table == nullptr) return;
  station_record* rec = &station_table[station_count];
  for (int i = 0; i < station_count; i++) {
    station_record* old_rec = &station_table[i];
    if (memcmp(old_rec->call, rec->call, 12) != 0) continue;
    if (old_rec->longitude_west == missing_coordinate) old_rec->longitude_west = rec->longitude_west;
    if (old_rec->latitude == missing_coordinate) old_rec->latitude = rec->latitude;
    if (rec->longitude_west == missing_coordinate) rec->longitude_west = old_rec->longitude_west;
    if (rec->latitude == missing_coordinate) rec->latitude = old_rec->latitude;
    if (std::fabs(old_rec->longitude_west - rec->longitude_west) > 0.1f ||
        std::fabs(old_rec->latitude - rec->latitude) > 0.1f) {
      float distance, azimuth;
      great_circle(&distance, &azimuth, old_rec->latitude, old_rec->longitude_west, rec->latitude,
                   rec->longitude_west);
      if (distance > 200 && !report_location_error(old_rec, rec, distance)) return;
    }
    // The mean of two longitudes on either side of the 180 degree meridian
    // lies beside them, not at Greenwich.
    float lon_new = rec->longitude_west;
    if (old_rec->longitude_west != missing_coordinate) {
      if (lon_new - old_rec->longitude_west > 180) lon_new -= 360;
      if (lon_new - old_rec->longitude_west < -180) lon_new += 360;
    }
    float lon = (old_rec->longitude_west + lon_new) / 2;
    if (old_rec->longitude_west != missing_coordinate) {
      if (lon > 180) lon -= 360;
      if (lon < -180) lon += 360;
    }
    old_rec->longitude_west = lon;
    old_rec->latitude = (old_rec->latitude + rec->latitude) / 2;
    station_count--;
    return;
  }
}

// The record at station_count is complete: merge it and count it.
static int add_station()
{
  merge_station();
  if (error_number.load(std::memory_order_relaxed) != 0) return 0;
  station_count++;
  if (station_count > station_build_capacity - 1) {
    tvkerr(1123);
    return 0;
  }
  return 1;
}

static station_record* next_record() { return &station_table[station_count]; }

static void set_call(station_record* rec, const char* call, int length)
{
  memset(rec->call, ' ', 12);
  memcpy(rec->call, call, size_t(length));
}

static bool line_end(char c) { return c == '\n' || c == '\r'; }

static int skip_line_ends(const char* data, int length, int pos)
{
  while (pos < length && line_end(data[pos])) pos++;
  return pos;
}

static int skip_to_line_end(const char* data, int length, int pos)
{
  while (pos < length && !line_end(data[pos])) pos++;
  return pos;
}

static char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// A coordinate read from a list: a number that is not finite or lies
// outside +-limit degrees counts as missing.
static float checked_coordinate(bool ok, double v, double limit)
{
  if (!ok || !std::isfinite(v) || std::fabs(v) > limit) return missing_coordinate;
  return float(v);
}

// ---- allcalls.dta --------------------------------------------------------------

int read_allcalls(const char* data, int length)
{
  int pos = 0;
  for (;;) {
    if (pos > 0) pos = skip_line_ends(data, length, pos);
    if (pos >= length) return 1;
    int start = pos;
    pos = skip_to_line_end(data, length, pos);
    int n = pos - start;
    if (n == 0) return 1;
    if (n >= 12) {
      tvkerr(1122);
      return 0;
    }
    station_record* rec = next_record();
    set_call(rec, data + start, n);
    rec->longitude_west = missing_coordinate;
    rec->latitude = missing_coordinate;
    if (!add_station()) return 0;
  }
}

// ---- eme.dta -------------------------------------------------------------------

constexpr int eme_record_bytes = 277;

int read_eme_dta(const char* data, int length)
{
  for (int r = 0; (r + 1) * eme_record_bytes <= length; r++) {
    // Each number is read within its own record.
    char rec_bytes[eme_record_bytes + 1];
    memcpy(rec_bytes, data + r * eme_record_bytes, eme_record_bytes);
    rec_bytes[eme_record_bytes] = 0;
    if (rec_bytes[0] == '\\') return 1;
    station_record* rec = next_record();
    int n = 0;
    while (n < 11) {
      unsigned char c = static_cast<unsigned char>(rec_bytes[n]);
      if (c == ' ' || c == '(' || (c >= 0x61 && c <= 0x7f)) break;
      // A line end in a damaged record ends the call too: tarvik_dxdata
      // holds one station a line and would not read back.
      if (line_end(char(c))) break;
      n++;
    }
    set_call(rec, rec_bytes, n);
    double v = 0;
    bool ok = scan_float_c(rec_bytes + 166, eme_record_bytes - 166, &v) > 0;
    float latitude = checked_coordinate(ok, v, 90);
    int hemisphere = -1;
    for (int i = 167; i <= 174 && hemisphere < 0; i++) {
      char c = upper(rec_bytes[i]);
      if (c == 'N' || c == 'S') hemisphere = i;
    }
    float longitude = missing_coordinate;
    int side = -1;
    if (hemisphere >= 0) {
      if (upper(rec_bytes[hemisphere]) == 'S' && latitude != missing_coordinate) latitude = -latitude;
      int from = hemisphere + 1;
      ok = scan_float_c(rec_bytes + from, eme_record_bytes - from, &v) > 0;
      longitude = checked_coordinate(ok, v, 180);
      for (int i = from; i <= 180 && side < 0; i++) {
        char c = upper(rec_bytes[i]);
        if (c == 'E' || c == 'W') side = i;
      }
      // The table keeps west positive.
      if (side >= 0 && upper(rec_bytes[side]) == 'E' && longitude != missing_coordinate)
        longitude = -longitude;
    }
    // Without both letters, or with a number that is none, the record
    // has no position.
    if (side < 0 || latitude == missing_coordinate || longitude == missing_coordinate)
      latitude = longitude = missing_coordinate;
    rec->latitude = latitude;
    rec->longitude_west = longitude;
    if (!add_station()) return 0;
  }
  return 1;
}

// ---- dir.skd -------------------------------------------------------------------

static bool has_control_byte(const char* bytes, int n)
{
  for (int i = 0; i < n; i++)
    if (static_cast<unsigned char>(bytes[i]) < 32 || bytes[i] == 127) return true;
  return false;
}


enum field_result { field_ok, field_end_of_file, field_too_long };

// Reads a field ended by a comma from data[*pos]; *pos ends after the
// comma. More than max characters is too long (found as soon as it is
// passed); the end of the data before the comma is field_end_of_file.
static field_result read_comma_field(const char* data, int length, int* pos, int max, int* start, int* n)
{
  *start = *pos;
  *n = 0;
  for (;;) {
    if (*pos >= length) return field_end_of_file;
    char c = data[(*pos)++];
    if (c == ',') return field_ok;
    if (++*n > max) return field_too_long;
  }
}

// A coordinate field of dir.skd: the number from its start, the last
// hemisphere letter from its end. The field without its letter is
// missing.
static float dir_coordinate(const char* field, int n, char positive, char negative, double limit)
{
  char copy[16];
  memcpy(copy, field, size_t(n));
  copy[n] = 0;
  double v = 0;
  bool ok = scan_float_c(copy, n, &v) > 0;
  float value = checked_coordinate(ok, v, limit);
  for (int i = n - 1; i >= 0; i--) {
    char c = upper(copy[i]);
    if (c == positive) return value;
    if (c == negative) return value == missing_coordinate ? value : -value;
  }
  return missing_coordinate;
}

// A coordinate field at data[*pos]: 1 read (an empty field is missing),
// 0 the end of the file (the list ends there), -1 too long (reported).
static int dir_coordinate_field(const char* data, int length, int* pos, char positive, char negative,
                                double limit, float* value)
{
  *value = missing_coordinate;
  if (*pos < length && data[*pos] == ',') {
    (*pos)++;
    return 1;
  }
  int start, n;
  field_result f = read_comma_field(data, length, pos, 9, &start, &n);
  if (f == field_too_long) {
    tvkerr(1124);
    return -1;
  }
  if (f == field_end_of_file) return 0;
  *value = dir_coordinate(data + start, n, positive, negative, limit);
  return 1;
}

int read_dir_skd(const char* data, int length)
{
  int pos = 0;
  for (;;) {
    int start, n;
    field_result f = read_comma_field(data, length, &pos, 11, &start, &n);
    if (f == field_too_long) {
      tvkerr(1124);
      return 0;
    }
    if (f == field_end_of_file || n == 0) return 1;
    // A line without its commas runs into the next one: a call holding
    // a line end is that line's error, never a call.
    if (has_control_byte(data + start, n)) {
      tvkerr(1124);
      return 0;
    }
    station_record* rec = next_record();
    set_call(rec, data + start, n);
    float latitude, longitude;
    int r = dir_coordinate_field(data, length, &pos, 'N', 'S', 90, &latitude);
    if (r <= 0) return r < 0 ? 0 : 1;
    // The table keeps west positive.
    r = dir_coordinate_field(data, length, &pos, 'W', 'E', 180, &longitude);
    if (r <= 0) return r < 0 ? 0 : 1;
    if (latitude == 0 && longitude == 0) latitude = longitude = missing_coordinate;
    rec->latitude = latitude;
    rec->longitude_west = longitude;
    if (!add_station()) return 0;
    pos = skip_to_line_end(data, length, pos);
    pos = skip_line_ends(data, length, pos);
    if (pos >= length) return 1;
  }
}

// ---- CALL3.TXT -----------------------------------------------------------------

// Reads up to a comma or the end of the data; *n counts the characters
// up to max + 1 (past that the field is too long and reading stops).
static void read_call3_field(const char* data, int length, int* pos, int max, int* start, int* n)
{
  *start = *pos;
  *n = 0;
  while (*pos < length && data[*pos] != ',') {
    (*pos)++;
    if (++*n > max) return;
  }
  if (*pos < length) (*pos)++;  // the comma
}

// The length of the first max characters of the field at data[start].
static int call3_field_head(const char* data, int length, int start, int max)
{
  int n = 0;
  while (n < max && start + n < length && data[start + n] != ',') n++;
  return n;
}

static void show_bytes_at_cell(int column, int row, const char* bytes, int n)
{
  char text[96];
  if (n > int(sizeof text) - 1) n = int(sizeof text) - 1;
  memcpy(text, bytes, size_t(n));
  text[n] = 0;
  show_text_at_cell(column, row, text);
}

int read_call3(const char* data, int length)
{
  int pos = 0;
  if (length > 0 && data[0] == '/') {
    while (pos < length && data[pos] == '/') {
      pos = skip_to_line_end(data, length, pos);
      pos = skip_line_ends(data, length, pos);
    }
  }
  for (;;) {
    const int line_start = pos;
    int start, n;
    read_call3_field(data, length, &pos, 11, &start, &n);
    if (n > 11 || has_control_byte(data + start, n)) {
      screen_clear();
      show_text_at_cell(0, 0, "This line is in error (field too long)");
      show_bytes_at_cell(0, 2, data + line_start, pos - line_start);
      show_text_at_cell(0, 4, "Press any key");
      await_keyboard();
      tvkerr(1230);
      return 0;
    }
    if (n == 0) return 1;
    if (n == 6 && memcmp(data + start, "ZZZZZZ", 6) == 0) return 1;
    station_record* rec = next_record();
    set_call(rec, data + start, n);
    int lstart, ln;
    read_call3_field(data, length, &pos, 6, &lstart, &ln);
    if (ln > 6) {
      screen_clear();
      show_bytes_at_cell(0, 0, data + start, n);
      show_text_at_cell(0, 2, "field too long");
      show_bytes_at_cell(0, 4, data + lstart, call3_field_head(data, length, lstart, 8));
      show_text_at_cell(0, 6, "Press any key");
      await_keyboard();
      tvkerr(1230);
      return 0;
    }
    memset(locator_text, ' ', 6);
    memcpy(locator_text, data + lstart, size_t(ln));
    locator_text[6] = 0;
    bool blank = true;
    for (int i = 0; i < 6; i++)
      if (locator_text[i] != ' ') blank = false;
    // An empty locator is a missing position; the merge fills it from
    // another list instead of averaging with a point near the pole.
    if (blank) {
      rec->latitude = rec->longitude_west = missing_coordinate;
    } else {
      position_from_locator();
      rec->latitude = locator_latitude;
      rec->longitude_west = -locator_longitude;
      if (rec->latitude == 0 && rec->longitude_west == 0)
        rec->latitude = rec->longitude_west = missing_coordinate;
    }
    if (!add_station()) return 0;
    pos = skip_to_line_end(data, length, pos);
    pos = skip_line_ends(data, length, pos);
    if (pos >= length) return 1;
  }
}

// ---- sort and the database file --------------------------------------------------

static int compare_calls(const station_record* a, const station_record* b)
{
  for (int i = 0; i < 12; i++) {
    signed char x = static_cast<signed char>(a->call[i]);
    signed char y = static_cast<signed char>(b->call[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int sort_station_table()
{
  for (int i = 0; i < station_count; i++) {
    for (int j = i + 1; j < station_count; j++) {
      int c = compare_calls(&station_table[j], &station_table[i]);
      if (c == 0) {
        tvkerr(1129);
        return 0;
      }
      if (c < 0) {
        station_record t = station_table[i];
        station_table[i] = station_table[j];
        station_table[j] = t;
      }
    }
  }
  return 1;
}

int write_station_file()
{
  // Count line, one line of at most 12 + 2 + 2 * 9 + 2 bytes per station
  // (coordinates within station_coordinate_limit), count line.
  const size_t size = size_t(station_count) * 40 + 64;
  char* text = static_cast<char*>(malloc(size));
  if (text == nullptr) {
    tvkerr(1128);
    return 0;
  }
  int n = snprintf(text, size, "%d\n", station_count);
  for (int i = 0; i < station_count; i++) {
    const station_record& r = station_table[i];
    memcpy(text + n, r.call, 12);
    n += 12;
    char a[48], b[48];
    format_fixed_c(r.latitude, 2, a, sizeof a);
    format_fixed_c(r.longitude_west, 2, b, sizeof b);
    n += snprintf(text + n, size - size_t(n), "  %s %s\n", a, b);
  }
  n += snprintf(text + n, size - size_t(n), "%d\n", station_count);
  int ok = replace_emedir_file("tarvik_dxdata", text, n);
  free(text);
  if (!ok) {
    tvkerr(1128);
    return 0;
  }
  return 1;
}

int rebuild_station_database()
{
  free_station_table();
  station_table = static_cast<station_record*>(calloc(station_build_capacity, sizeof(station_record)));
  if (station_table == nullptr) {
    tvkerr(1075);
    return 0;
  }
  station_count = 0;
  screen_clear();
  static const char* const list_names[4] = {"allcalls.dta", "eme.dta", "dir.skd", "CALL3.TXT"};
  static int (*const list_readers[4])(const char*, int) = {read_allcalls, read_eme_dta, read_dir_skd,
                                                           read_call3};
  char folder[1024];
  int ok = emedir_path("", folder, sizeof folder);
  for (int k = 0; k < 4 && ok && !killed(); k++) {
    char path[1200];
    // Lists may come from another system with their names in other case.
    if (!os_find_file_nocase(folder, list_names[k], path, sizeof path)) continue;
    char* data = nullptr;
    int length = 0;
    int r = read_whole_file(path, &data, &length);
    if (r < 0) {
      tvkerr(1075);
      ok = 0;
    } else if (r > 0) {
      ok = list_readers[k](data, length);
    }
    free(data);
  }
  close_location_errors();
  if (killed() || error_number.load(std::memory_order_relaxed) != 0) ok = 0;
  if (ok) ok = sort_station_table();
  if (ok) ok = write_station_file();
  free_station_table();
  return ok;
}

// ---- reading tarvik_dxdata -------------------------------------------------------

constexpr int station_line_limit = 79;

// A line of at most station_line_limit characters from data[*pos], ended
// by LF or CR before the end of the data. False otherwise.
static bool take_station_line(const char* data, int length, int* pos, int* start, int* n)
{
  *start = *pos;
  int end = skip_to_line_end(data, length, *pos);
  *n = end - *start;
  if (end >= length || *n > station_line_limit) return false;
  *pos = end;
  return true;
}

static int station_file_error()
{
  free_station_table();
  tvkerr(1131);
  return 0;
}

int read_station_file()
{
  if (station_table != nullptr) {
    tvkerr(81975);
    return 0;
  }
  char path[1024];
  char* data = nullptr;
  int length = 0;
  int r = emedir_path("tarvik_dxdata", path, sizeof path) ? read_whole_file(path, &data, &length) : 0;
  if (r <= 0) {
    free(data);
    tvkerr(r < 0 ? 1132 : 1130);
    return 0;
  }
  int pos = 0, start, n;
  long count = -1;
  if (!take_station_line(data, length, &pos, &start, &n) || n < 1) {
    free(data);
    return station_file_error();
  }
  // The count: a whole number 0..10000 and nothing but blanks after it.
  int used = scan_int_c(data + start, n, &count);
  while (used > 0 && used < n && (data[start + used] == ' ' || data[start + used] == '\t')) used++;
  if (used != n || count < 0 || count > station_file_limit) {
    free(data);
    return station_file_error();
  }
  station_table =
      static_cast<station_record*>(malloc(size_t(count > 0 ? count : 1) * sizeof(station_record)));
  if (station_table == nullptr) {
    free(data);
    tvkerr(1132);
    return 0;
  }
  for (int i = 0; i < int(count); i++) {
    pos = skip_line_ends(data, length, pos);
    if (!take_station_line(data, length, &pos, &start, &n) || n < 12) {
      free(data);
      return station_file_error();
    }
    double lat = 0, lon = 0;
    int a = scan_float_c(data + start + 12, n - 12, &lat);
    int b = a > 0 ? scan_float_c(data + start + 12 + a, n - 12 - a, &lon) : 0;
    if (a == 0 || b == 0 || !(std::fabs(lat) <= station_coordinate_limit) ||
        !(std::fabs(lon) <= station_coordinate_limit)) {
      free(data);
      return station_file_error();
    }
    station_record& rec = station_table[i];
    memcpy(rec.call, data + start, 12);
    rec.latitude = float(lat);
    rec.longitude_west = float(lon);
  }
  station_count = int(count);
  free(data);
  return 1;
}

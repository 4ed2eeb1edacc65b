// Parameter files: line format, trailer, table-driven reader and the
// replace-when-complete writer.
#include "frame/params.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

int read_parameter_text(FILE* file, char* buffer)
{
  int n = 0;
  int c;
  while ((c = getc(file)) != EOF) {
    // Windows-made files are counted and parsed as if read in text mode.
    if (c == '\r') {
      int d = getc(file);
      if (d == '\n')
        c = '\n';
      else if (d != EOF)
        ungetc(d, file);
    }
    buffer[n++] = static_cast<char>(c);
    if (n >= parameter_file_limit) break;
  }
  int failed = ferror(file);
  fclose(file);
  buffer[n] = 0;
  if (failed || n >= parameter_file_limit) return -1;
  return n;
}

// Reads the number after a "[" at data[p]. Returns 1 when the value was
// stored or there was no number (value kept), 0 when the number does not
// fit its type.
static int parse_value(const char* data, int length, int p, int type, void* value)
{
  char text[80];
  int n = 0;
  while (p + n < length && n < static_cast<int>(sizeof(text)) - 1) {
    text[n] = data[p + n];
    n++;
  }
  text[n] = 0;
  char* end = nullptr;
  errno = 0;
  if (type == parameter_int) {
    long v = strtol(text, &end, 10);
    if (end == text) return 1;
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    *static_cast<int32_t*>(value) = static_cast<int32_t>(v);
    return 1;
  }
  double v = strtod(text, &end);
  if (end == text) return 1;
  // An infinity or NaN would slip through every later range test.
  if (!std::isfinite(v)) return 0;
  if (type == parameter_float) {
    if (std::fabs(v) > FLT_MAX) return 0;
    *static_cast<float*>(value) = static_cast<float>(v);
  } else {
    *static_cast<double*>(value) = v;
  }
  return 1;
}

int parse_parameter_line(const char* data, int length, int* pos, const char* key, int type, void* value)
{
  int p = *pos;
  while (p < length && (data[p] == ' ' || data[p] == '\n')) p++;
  if (p >= length) return parameter_read_end;
  int k = static_cast<int>(strlen(key));
  if (k > length - p || memcmp(data + p, key, k) != 0) return parameter_read_bad_key;
  p += k;
  while (p < length && data[p] != '[') p++;
  if (p >= length) return parameter_read_bad_key;
  p++;
  if (!parse_value(data, length, p, type, value)) return parameter_read_bad_key;
  while (p < length && data[p] != '\n') p++;
  if (p >= length) return parameter_read_bad_key;
  *pos = p + 1;
  return parameter_read_ok;
}

int parse_parameter_table(const char* data, int length, const parameter_entry* table, int count,
                          int* failed_key)
{
  int pos = 0;
  for (int i = 0; i < count; i++) {
    int r = parse_parameter_line(data, length, &pos, table[i].key, table[i].type, table[i].value);
    if (r != parameter_read_ok) {
      if (failed_key) *failed_key = i;
      return r;
    }
  }
  return parameter_read_ok;
}

int read_parameter_file(const char* name, const parameter_entry* table, int count, int stamp_key,
                        int32_t stamp, int* failed_key)
{
  FILE* file = fopen(name, "r");
  if (!file) return parameter_read_missing;
  char* buffer = static_cast<char*>(malloc(parameter_buffer_size));
  if (!buffer) {
    fclose(file);
    return parameter_read_no_memory;
  }
  int r;
  int length = read_parameter_text(file, buffer);
  if (length < 0) {
    r = parameter_read_too_long;
  } else {
    r = parse_parameter_table(buffer, length, table, count, failed_key);
    if (r == parameter_read_ok && stamp_key >= 0 && stamp_key < count &&
        *static_cast<const int32_t*>(table[stamp_key].value) != stamp) {
      if (failed_key) *failed_key = stamp_key;
      r = parameter_read_bad_stamp;
    }
  }
  free(buffer);
  return r;
}

// Files being written: each open temporary file with the name it replaces.
// Writers run on several threads (main menu, window, Cmds, Ndsp), hence the lock.
namespace {
struct pending_file {
  FILE* file;
  std::string temporary;
  std::string final_name;
};
constexpr int pending_max = 16;
pending_file pending[pending_max];
std::mutex pending_lock;
}  // namespace

int parameter_temporary_name(const char* name, char* out, int size)
{
  int n = snprintf(out, size, "%s.tvknew", name);
  return n >= 0 && n < size;
}

FILE* open_parameter_file_for_writing(const char* name)
{
  char temporary_text[4096];
  if (!parameter_temporary_name(name, temporary_text, sizeof(temporary_text))) return nullptr;
  return open_parameter_file_for_writing_to(name, temporary_text);
}

FILE* open_parameter_file_for_writing_to(const char* name, const char* temporary)
{
  std::lock_guard<std::mutex> hold(pending_lock);
  int slot = -1;
  for (int i = 0; i < pending_max; i++) {
    if (pending[i].file == nullptr) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return nullptr;
  FILE* file = fopen(temporary, "w");
  if (!file) return nullptr;
  pending[slot].file = file;
  pending[slot].temporary = temporary;
  pending[slot].final_name = name;
  return file;
}

// Takes the names of an open file out of the pending list; 0 when it was
// not opened by open_parameter_file_for_writing.
static int take_pending(FILE* file, std::string* temporary, std::string* final_name)
{
  std::lock_guard<std::mutex> hold(pending_lock);
  for (int i = 0; i < pending_max; i++) {
    if (pending[i].file == file) {
      *temporary = std::move(pending[i].temporary);
      *final_name = std::move(pending[i].final_name);
      pending[i].file = nullptr;
      pending[i].temporary.clear();
      pending[i].final_name.clear();
      return 1;
    }
  }
  return 0;
}

// The text of a float or double value between the brackets. The fixed
// forms lose what lies below their last decimal, and from 1e79 up a double
// outgrows the characters the reader looks at; such a value is written
// with the significant digits that bring it back exactly, a form the
// reader takes as well.
static void real_value_text(int type, const void* value, char* text, int size)
{
  const bool is_float = type == parameter_float;
  const double v =
      is_float ? static_cast<double>(*static_cast<const float*>(value)) : *static_cast<const double*>(value);
  snprintf(text, size, is_float ? "%.15f" : "%.30f", v);
  // Seeded with a NaN, which no text the reader accepts gives.
  union {
    float f;
    double d;
  } back;
  if (is_float)
    back.f = std::nanf("");
  else
    back.d = std::nan("");
  const size_t bytes = is_float ? sizeof(float) : sizeof(double);
  if (parse_value(text, static_cast<int>(strlen(text)), 0, type, &back) && memcmp(&back, value, bytes) == 0)
    return;
  snprintf(text, size, is_float ? "%.9g" : "%.17g", v);
}

int write_parameter_line(FILE* file, const char* key, int type, const void* value)
{
  if (type == parameter_int)
    return fprintf(file, PARAMETER_INT_FORMAT, key, *static_cast<const int32_t*>(value)) >= 0;
  // "%.30f" of the largest double needs 341 characters.
  char text[400];
  real_value_text(type, value, text, sizeof text);
  return fprintf(file, "%s [%s]\n", key, text) >= 0;
}

int write_parameter_table(FILE* file, const parameter_entry* table, int count)
{
  int ok = 1;
  for (int i = 0; i < count; i++) {
    if (!write_parameter_line(file, table[i].key, table[i].type, table[i].value)) ok = 0;
  }
  return ok;
}

int write_parameter_trailer(FILE* file)
{
  int ok = 1;
  if (fprintf(file, "\nChange only between brackets.") < 0) ok = 0;
  if (fprintf(file, "\nIf file has errors, Tarvik will ignore file and use defaults") < 0) ok = 0;
  if (fprintf(file, "\nor prompt for a complete set of new parameters\n") < 0) ok = 0;
  if (fprintf(file, "\n%s", program_version) < 0) ok = 0;
  // The error flag also remembers a failed write of an earlier line that
  // its writer did not test.
  if (fflush(file) != 0 || ferror(file)) ok = 0;
  // Forget the file before closing it: another open may reuse the pointer.
  std::string temporary, final_name;
  int registered = take_pending(file, &temporary, &final_name);
  if (fclose(file) != 0) ok = 0;
  if (!registered) return ok;
  if (ok && std::rename(temporary.c_str(), final_name.c_str()) != 0) ok = 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

void abandon_parameter_file(FILE* file)
{
  std::string temporary, final_name;
  int registered = take_pending(file, &temporary, &final_name);
  fclose(file);
  if (registered) std::remove(temporary.c_str());
}

int write_parameter_file(const char* name, const parameter_entry* table, int count)
{
  FILE* file = open_parameter_file_for_writing(name);
  if (!file) return parameter_write_create_failed;
  int ok = write_parameter_table(file, table, count);
  if (!write_parameter_trailer(file)) ok = 0;
  return ok ? parameter_write_ok : parameter_write_failed;
}

// Parameter files: the one line format every settings file uses, the
// trailer that closes them, a table-driven reader and the writer that
// replaces a file only once the new one is complete.
//
// A file is one "key [value]" line per setting, in the order of its owner's
// key table, every key once; whatever follows "]" on a line, and blanks and
// empty lines between settings, are ignored. The whole file is smaller than
// 4095 bytes (counted with CR LF as one line feed). The trailer follows the
// last setting and is never read.
#pragma once

#include <cstdint>
#include <cstdio>

// The version text that ends every parameter file (and titles the window).
inline constexpr const char program_version[] = "Tarvik-03.11";

// Readers read at most parameter_file_limit bytes; a file that fills them
// is rejected. Buffers for the text are parameter_buffer_size bytes.
constexpr int parameter_file_limit = 4095;
constexpr int parameter_buffer_size = 4096;

// Line formats, by type below. A float or double that its fixed form would
// not bring back exactly (digits below its last decimal, or too long for
// the reader) is written "%.9g" or "%.17g" between the brackets instead.
#define PARAMETER_INT_FORMAT "%s [%d]\n"

enum parameter_type : int {
  parameter_int = 0,     // int32_t, "%s [%d]"
  parameter_float = 1,   // float, "%s [%.15f]" or "%s [%.9g]"
  parameter_double = 2,  // double, "%s [%.30f]" or "%s [%.17g]"
};

// One row of a key table: the key text as it stands in the file, the kind
// of value and where it lives.
struct parameter_entry {
  const char* key;
  int type;
  void* value;
};

// Results of reading a parameter file.
enum parameter_read_status : int {
  parameter_read_ok = 1,
  parameter_read_missing = 0,     // the file could not be opened
  parameter_read_too_long = -1,   // 4095 bytes or more, or a read error
  parameter_read_end = -2,        // the data ended before the next key
  parameter_read_bad_key = -3,    // a key not at its place, its "[" or its
                                  // line end missing, or a value that is
                                  // out of the type's range
  parameter_read_bad_stamp = -4,  // the stamp key holds another value
  parameter_read_no_memory = -5,  // the read buffer could not be allocated
};

// Reads at most parameter_file_limit bytes of an open file into buffer
// (parameter_buffer_size bytes), turning CR LF into LF, terminates it with
// a 0 and closes the file. Returns the length, or -1 when the text reaches
// the limit or the read fails: the file is then rejected.
int read_parameter_text(FILE* file, char* buffer);

// Parses one setting at data[*pos]: skips blanks and line feeds, the key
// must stand there character for character, then the next "[", the value
// after it, and the line feed ending the line. Text that is no number
// leaves the value as it was. On success *pos is just past the line feed.
// Returns parameter_read_ok, parameter_read_end (nothing but blanks before
// the end of the data) or parameter_read_bad_key.
int parse_parameter_line(const char* data, int length, int* pos, const char* key, int type, void* value);

// Parses the keys of a table in order. Returns parameter_read_ok, or the
// failure of the first key that failed with its index in *failed_key (when
// failed_key is not null).
int parse_parameter_table(const char* data, int length, const parameter_entry* table, int count,
                          int* failed_key);

// Opens, reads and parses a parameter file. When stamp_key is not -1, the
// int key at that index must hold stamp afterwards. A read buffer that
// cannot be allocated returns parameter_read_no_memory; the caller reports
// it under its own error number.
int read_parameter_file(const char* name, const parameter_entry* table, int count, int stamp_key,
                        int32_t stamp, int* failed_key);

// Writing. A parameter file is written to a temporary file in the same
// folder, which write_parameter_trailer renames over the old file once
// every write and the close have succeeded; until then the old file stays
// as it was.
//
// Opens that temporary file for name; null when it cannot be created.
FILE* open_parameter_file_for_writing(const char* name);
// The same with the temporary file named by the caller, for files that
// several threads may save at once (each needs a name of its own).
FILE* open_parameter_file_for_writing_to(const char* name, const char* temporary);
// Name of the temporary file used while name is being written; 0 when it
// does not fit in size.
int parameter_temporary_name(const char* name, char* out, int size);
// One line in the formats above; 1 when the write succeeded. Every value
// the reader accepts is read back from it unchanged.
int write_parameter_line(FILE* file, const char* key, int type, const void* value);
// Every line of a table in order; 1 when every write succeeded.
int write_parameter_table(FILE* file, const parameter_entry* table, int count);
// Appends the trailer, closes the file and, for a file opened with
// open_parameter_file_for_writing, renames it over the old file. Returns 1
// when every write of the file, the close and the rename succeeded; on 0
// the temporary file is removed and the old file is left untouched.
int write_parameter_trailer(FILE* file);
// Closes a file opened for writing and removes its temporary file, for a
// writer that gives up.
void abandon_parameter_file(FILE* file);

// Results of write_parameter_file.
enum parameter_write_status : int {
  parameter_write_ok = 1,
  parameter_write_create_failed = 0,
  parameter_write_failed = -1,  // a write, the close or the rename failed
};
// Writes a whole table and the trailer to name.
int write_parameter_file(const char* name, const parameter_entry* table, int count);

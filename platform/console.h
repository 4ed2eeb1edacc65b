// The console: standard output for text, standard input for answers.
#pragma once

#include <cstdio>

void os_console_write(const char* text);
void os_console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text for standard error (flushed at once).
void os_console_error(const char* text);
void os_console_flush();

// Reads one line of standard input into buffer (at most size - 1
// characters and a terminating 0, without the line end; a CR before the
// LF is dropped). The rest of a longer line is read and discarded.
// Standard output is flushed first, since a piped stdout is fully
// buffered. Returns the length, or -1 at end of input (or a read error)
// before any character of a line.
int os_console_read_line(char* buffer, int size);
// The same, from any open stream.
int os_console_read_line_from(FILE* in, char* buffer, int size);

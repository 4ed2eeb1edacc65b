// Console text on stdout and answers from stdin.
#include "platform/console.h"

#include <cstdarg>

// Passes text to stdout and stderr and reads answers line by line from a stream. Output may wait
// in the stdout buffer until os_console_flush or os_console_read_line flushes it.
void os_console_write(const char* text) { fputs(text, stdout); }

void os_console_printf(const char* format, ...)
{
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
}

void os_console_error(const char* text)
{
  fputs(text, stderr);
  fflush(stderr);
}

void os_console_flush() { fflush(stdout); }

int os_console_read_line_from(FILE* in, char* buffer, int size)
{
  if (size <= 0) return -1;
  int len = 0;
  int c;
  bool any = false;
  while ((c = getc(in)) != EOF) {
    // Tells an empty line, which returns 0, from the end of input, which returns -1.
    any = true;
    if (c == '\n') break;
    if (len < size - 1) buffer[len++] = char(c);
  }
  if (!any) {
    buffer[0] = 0;
    return -1;
  }
  // CR LF line ends as well as LF.
  if (len > 0 && buffer[len - 1] == '\r') len--;
  buffer[len] = 0;
  return len;
}

int os_console_read_line(char* buffer, int size)
{
  fflush(stdout);
  return os_console_read_line_from(stdin, buffer, size);
}

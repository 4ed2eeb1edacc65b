/*
 * Feeds known bytes to the console line reader, through temporary files and through a pipe put in
 * place of standard input, and checks the text and the returned length. A result of 0 is an empty
 * line, while -1 means that the input has ended.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A stream holding the given bytes, read from the start.
FILE* stream_of(const std::string& bytes)
{
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

TEST(console, lines_then_end_of_input)
{
  FILE* f = stream_of("first\nsecond\r\n\nlast");
  char buf[16];
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "first");
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // A last line without its line end still counts.
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), -1);
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), -1);
  fclose(f);
}

TEST(console, rest_of_an_over_long_line_is_discarded)
{
  FILE* f = stream_of("12345678901234567890\r\nnext\n");
  char buf[8];
  // Eight bytes hold seven characters and the terminating zero. The other 13 digits and the line
  // end are consumed by the same call, so the next one starts at "next".
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "next");
  EXPECT_EQ(os_console_read_line_from(f, buf, sizeof buf), -1);
  fclose(f);
}

TEST(console, standard_input_at_end_returns_minus_one)
{
  // Standard input from a pipe whose writer has written one line and
  // closed.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Descriptor 0 is duplicated first so that the real standard input can be put back afterwards.
  int saved = dup(0);
  ASSERT_EQ(write(fds[1], "yes\n", 4), 4);
  close(fds[1]);
  dup2(fds[0], 0);
  close(fds[0]);
  // The stream's end-of-file mark outlives a change of descriptor, so it is cleared here and again
  // after the restore.
  clearerr(stdin);
  char buf[16];
  EXPECT_EQ(os_console_read_line(buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "yes");
  EXPECT_EQ(os_console_read_line(buf, sizeof buf), -1);
  dup2(saved, 0);
  close(saved);
  clearerr(stdin);
}

}  // namespace

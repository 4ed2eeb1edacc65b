// What the fuzz targets share: a scratch folder the process works in (its
// HOME as well, so that the data and EME folders land there), the input
// written as the file a reader opens, and the screen some readers write
// their messages on.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/fonts/fonts.h"
#include "frame/key_ring.h"
#include "frame/screen.h"

// The stand-in USB serial library's entry (fuzz/device_library.c): the
// bytes its reads return next.
extern "C" void fuzz_device_feed(const uint8_t* data, size_t size);

namespace fuzz {

inline std::string& folder()
{
  static std::string path;
  return path;
}

inline void remove_folder()
{
  if (folder().empty()) return;
  std::string command = "rm -rf '" + folder() + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder().c_str());
}

// Once per process: a folder of its own under TMPDIR (or /tmp), entered.
inline void enter_folder()
{
  if (!folder().empty()) return;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/tvk_fuzzXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) abort();
  folder() = pattern;
  setenv("HOME", pattern.c_str(), 1);
  atexit(remove_folder);
}

inline void write_file(const char* name, const uint8_t* data, size_t size)
{
  FILE* f = fopen(name, "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  if (fclose(f) != 0) abort();
}

inline std::string read_file(const char* name)
{
  std::string s;
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return s;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  fclose(f);
  return s;
}

// A small screen in memory for the readers that show a message.
inline void set_up_screen()
{
  static bool done = false;
  if (done) return;
  done = true;
  if (!set_screen_size(800, 600)) abort();
  build_palette();
  select_font(1);
}

// A key typed beforehand for a reader that shows its error and waits for
// a key; the ring is emptied again by the next call.
inline void type_key_ahead()
{
  static int32_t ring[key_ring_size];
  key_ring = ring;
  key_ring_read = key_ring_write.load();
  key_ring_put(' ');
}

}  // namespace fuzz

// A broken promise of the reader under test: a crash libFuzzer reports.
#define FUZZ_CHECK(c)                                                       \
  do {                                                                      \
    if (!(c)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      abort();                                                              \
    }                                                                       \
  } while (0)

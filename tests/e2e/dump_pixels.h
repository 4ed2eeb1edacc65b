// A GIF screen dump (key G) read back through ImageMagick once the
// program has written it whole, its pixels compared with palette colours
// (build_palette first).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "frame/screen.h"
#include "tests/e2e/e2e_util.h"

struct dump_pixels {
  int w = 0, h = 0;
  std::string rgb;
  // The dump keeps the palette's 6-bit values.
  bool is(int x, int y, int colour) const
  {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * size_t(w) + size_t(x)) * 3;
    for (int k = 0; k < 3; k++)
      if ((p[k] >> 2) != (palette[3 * colour + k] >> 2)) return false;
    return true;
  }
};

// Waits up to 10 s for the file's trailer; the pixels go through rgb_path.
inline bool read_dump(const std::string& gif, const std::string& rgb_path, dump_pixels* d)
{
  std::string text;
  for (int i = 0; i < 200 && (text.size() < 14 || text.back() != 0x3b); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = read_file(gif);
  }
  std::string size;
  if (run_shell("identify -format '%w %h' '" + gif + "'", &size) != 0 ||
      sscanf(size.c_str(), "%d %d", &d->w, &d->h) != 2 ||
      run_shell("convert '" + gif + "' -depth 8 'rgb:" + rgb_path + "'") != 0)
    return false;
  d->rgb = read_file(rgb_path);
  return d->rgb.size() == size_t(d->w) * size_t(d->h) * 3;
}

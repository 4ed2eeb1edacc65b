// Whether a text stands at a text cell of the picture, in whatever
// colour: the cells' pixels as drawn now against the font's ink for the
// text. The picture is only read, so a thread drawing there meanwhile
// loses nothing.
#pragma once

#include <cstring>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"

inline bool text_shown(int column, int row, const char* text)
{
  const font_metrics_record& f = font_metrics;
  const int n = int(strlen(text)), a = text_grid.advance;
  int w = n * a;
  int h = text_grid.line_height;
  int x = column * a, y = row * text_grid.line_height + 1;
  std::vector<uint8_t> now(size_t(w) * h);
  get_box(x, y, w, h, now.data());
  for (int i = 0; i < n; i++) {
    const uint8_t* ink = glyph_ink(uint8_t(text[i]));
    if (!ink) return false;
    for (int r = 0; r < h; r++)
      for (int c = 0; c < a; c++) {
        // Glyph pixels carry its ink; the gaps beside and below are blank.
        const bool inked = r < f.glyph_height && c < f.glyph_width && ink[r * f.glyph_width + c] != 0;
        if ((now[size_t(r) * w + size_t(i * a + c)] != 0) != inked) return false;
      }
  }
  return true;
}

// Whether a text stands at a text cell of the picture, in whatever
// colour: the cells' pixels as drawn now against the same text drawn
// there afresh (the picture is left as it was).
#pragma once

#include <cstring>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"

inline bool text_shown(int column, int row, const char* text)
{
  int w = int(strlen(text)) * text_grid.advance;
  int h = text_grid.line_height;
  int x = column * text_grid.advance, y = row * text_grid.line_height + 1;
  std::vector<uint8_t> now(size_t(w) * h), want(size_t(w) * h);
  get_box(x, y, w, h, now.data());
  fill_box(x, y, w, h, 0);
  set_text_color(7);
  show_text_at_cell(column, row, text);
  get_box(x, y, w, h, want.data());
  put_box(x, y, w, h, now.data());
  for (size_t i = 0; i < now.size(); i++)
    if ((now[i] != 0) != (want[i] != 0)) return false;
  return true;
}

// Choosing the font: the source table expanded to one byte per pixel,
// doubled for the large scales, and the text grid derived from it.
#include "frame/fonts/fonts.h"

#include <cstdlib>

#include "frame/errors.h"
#include "frame/screen.h"

font_metrics_record font_metrics = {nullptr, 0, 0, 0, 0, 0};
text_grid_record text_grid = {0, 0, 0, 0, 0};
int font_store_fail_test = 0;

// 1 where a glyph has ink, so that any colour (0 included) can be set and
// later changed again.
static uint8_t* ink_mask = nullptr;

struct font_choice {
  const uint8_t* table;
  int rows;
  int doubled;
  int column_gap;
  int line_gap;
};

static font_choice font_of_scale(int scale)
{
  switch (scale) {
    case 1: return {font_8x8.data(), 8, 0, 0, 2};
    case 2: return {font_8x12.data(), 12, 0, 0, 2};
    case 3: return {font_8x13.data(), 13, 0, 1, 2};
    case 4: return {font_8x8.data(), 8, 1, 0, 4};
    default: return {font_8x12.data(), 12, 1, 0, 2};
  }
}

void compute_text_grid()
{
  text_grid.advance = font_metrics.glyph_width + font_metrics.column_gap;
  text_grid.line_height = font_metrics.glyph_height + font_metrics.line_gap;
  text_grid.last_x = screen_width - 1;
  if (text_grid.advance <= 0 || text_grid.line_height <= 0) {
    text_grid.last_column = -1;
    text_grid.last_row = -1;
    return;
  }
  text_grid.last_column = screen_width / text_grid.advance - 1;
  text_grid.last_row = (screen_height - 1) / text_grid.line_height - 1;
}

void select_font(int scale)
{
  free(font_metrics.glyph_store);
  free(ink_mask);
  font_metrics.glyph_store = nullptr;
  ink_mask = nullptr;

  font_choice f = font_of_scale(scale);
  int k = f.doubled ? 2 : 1;
  int width = 8 * k;
  int height = f.rows * k;
  size_t bytes = size_t(width) * size_t(height);
  uint8_t* store = font_store_fail_test ? nullptr : static_cast<uint8_t*>(malloc(256 * bytes));
  uint8_t* mask = font_store_fail_test ? nullptr : static_cast<uint8_t*>(malloc(256 * bytes));
  if (!store || !mask) {
    free(store);
    free(mask);
    error_number.store(1035);
    return;
  }
  for (int g = 0; g < 256; g++) {
    uint8_t* glyph = mask + size_t(g) * bytes;
    for (int r = 0; r < f.rows; r++) {
      uint8_t bits = f.table[g * f.rows + r];
      for (int c = 0; c < 8; c++) {
        uint8_t ink = (bits >> (7 - c)) & 1;
        // A doubled glyph keeps its shape: each pixel becomes a 2 x 2 block.
        for (int dy = 0; dy < k; dy++)
          for (int dx = 0; dx < k; dx++) glyph[(r * k + dy) * width + c * k + dx] = ink;
      }
    }
  }
  for (size_t i = 0; i < 256 * bytes; i++) store[i] = mask[i] ? 7 : 0;
  font_metrics = {store, width, height, int(bytes), f.column_gap, f.line_gap};
  ink_mask = mask;
  compute_text_grid();
}

const uint8_t* glyph_ink(int g)
{
  if (!ink_mask) return nullptr;
  return ink_mask + size_t(uint8_t(g)) * size_t(font_metrics.glyph_bytes);
}

// Every thread draws in a colour of its own: one thread's colour change
// never recolours the text another is drawing.
static thread_local int own_text_colour = 7;

void set_text_color(int c) { own_text_colour = c; }

int text_color() { return own_text_colour; }

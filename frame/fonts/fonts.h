// Bitmap fonts: the three glyph tables, the expanded glyph store of the
// chosen font, its metrics and the text grid derived from them.
#pragma once

#include <array>
#include <cstdint>

// Source tables: 256 glyphs each, one byte per glyph row, top row first,
// most significant bit leftmost. Glyphs 24..27 are arrows (up, down,
// right, left) in all three.
extern const std::array<uint8_t, 256 * 8> font_8x8;
extern const std::array<uint8_t, 256 * 12> font_8x12;
extern const std::array<uint8_t, 256 * 13> font_8x13;

// The chosen font: glyph g is glyph_bytes bytes from glyph_store +
// g * glyph_bytes, row after row; 0 is background, other bytes colour 7.
// Text is drawn from the glyphs' ink in the drawing thread's text colour.
struct font_metrics_record {
  uint8_t* glyph_store;
  int glyph_width;
  int glyph_height;
  int glyph_bytes;
  int column_gap;
  int line_gap;
};
extern font_metrics_record font_metrics;

// Text cells: column c at x = c * advance, row r at y = r * line_height + 1.
struct text_grid_record {
  int advance;      // glyph width + column gap
  int line_height;  // glyph height + line gap
  int last_column;  // screen_width / advance - 1
  int last_row;     // (screen_height - 1) / line_height - 1
  int last_x;       // screen_width - 1
};
extern text_grid_record text_grid;

// Builds the font of scale 1 (8x8), 2 (8x12), 3 (8x13, one column gap),
// 4 (8x8 doubled) or any other (8x12 doubled), in colour 7. No memory for
// the glyphs sets error_number to 1035 (without tvkerr) and returns.
void select_font(int scale);
// The text grid from the font's metrics and the screen size.
void compute_text_grid();
// All following text of the calling thread is drawn in colour c (7 until
// a thread sets one); other threads' colours stay as they are.
void set_text_color(int c);
int text_color();
// Glyph g's ink: glyph_bytes bytes, 1 where it is drawn, 0 elsewhere;
// nullptr without a font.
const uint8_t* glyph_ink(int g);

// Test seam: while set, select_font finds no memory for the glyphs.
extern int font_store_fail_test;

// The 8-bit screen picture, its fixed palette, the changed-byte range and
// the drawing primitives. Drawing never talks to the window: it writes
// bytes and widens dirty_range; screen_flush copies the changed rows.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

// Geometry, fixed at start-up before any other thread draws. The picture
// is bottom-up: pixel (x, y), y in 0..screen_height, is byte
// (screen_height - y) * screen_width + x. Window row screen_height is the
// first row in memory; pixels and lines reach it, boxes and text do not.
extern int screen_width;  // a multiple of 4
extern int screen_height;
extern int screen_bytes;  // (screen_height + 1) * screen_width
extern uint8_t* screen_buffer;

// 256 entries of 8-bit red, green, blue (768 bytes), built by
// build_palette from the program's 6-bit table.
constexpr int palette_size = 256;
extern uint8_t palette[palette_size * 3];
void build_palette();
// The 6-bit values of entry j (the 8-bit ones shifted right by 2).
void palette_rgb6(int j, int* r, int* g, int* b);

// dirty_min in the high 32 bits, dirty_max in the low 32 bits of one word,
// so that a widen and a flush's read-and-reset never lose each other.
// Clean is dirty_min = INT_MAX and dirty_max = 0.
extern std::atomic<uint64_t> dirty_range;
constexpr uint64_t dirty_range_clean = uint64_t(uint32_t(INT_MAX)) << 32;
void mark_screen_clean();
// The whole picture is dirty.
void mark_screen_dirty();
// Widens the range to include the bytes lo..hi.
void widen_dirty_range(int lo, int hi);
// Reads and resets the range in one step; false when it was clean.
bool take_dirty_range(int* lo, int* hi);

// Start-up: the picture's size from the desktop and the two percentages
// (the width rounded down to a multiple of 4).
void set_screen_geometry(int desktop_width, int desktop_height, int width_percent, int height_percent);
// Start-up: builds the palette and allocates the picture (all colour 0).
// False (fatal error 10003 reported) when the picture can't be had.
bool init_screen_picture();
// Replaces the picture by a clean one of the given size (start-up and
// test fixtures); recomputes the text grid. False when it can't be had.
bool set_screen_size(int width, int height);

// Drawing. An index outside 0..screen_bytes - 1 is a fatal error and the
// call changes nothing (draw_line keeps the pixels before the bad one).
void set_pixel(int x, int y, int colour);                    // 1210
void draw_hline(int x1, int y, int x2, int colour);          // 1214
void draw_line(int x1, int y1, int x2, int y2, int colour);  // 10008 / 10007
// A w x h block, top row first, its top left corner at (x, y). Only the
// two index tests are made, so a block crossing the right edge goes on at
// the left edge of the row above. w <= 0 or h <= 0 changes nothing.
void put_box(int x, int y, int w, int h, const uint8_t* bytes);  // 1211
void get_box(int x, int y, int w, int h, uint8_t* bytes);        // 1212
void fill_box(int x, int y, int w, int h, int colour);           // 1213
// The two index tests of the box routines.
bool box_inside_picture(int x, int y, int w, int h);
// The text at pixel (x, y) in the current font and text colour, cut after
// the last whole character that fits; nothing when it would not fit in
// height. A carriage return is never drawn.
void draw_text(int x, int y, const char* text);
// The same in colour c of its own: the shared text colour stays as it is,
// so that any thread may draw so.
void draw_text_in_colour(int x, int y, const char* text, int c);

// Colour 0 over window rows 0..screen_height - 1, then the whole picture
// is copied to the window.
void screen_clear();
// Copies the rows of dirty_range to the window and resets the range.
void screen_flush();

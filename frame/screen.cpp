// The screen picture, palette, changed-byte range and drawing primitives.
#include "frame/screen.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "platform/window.h"

int screen_width = 0;
int screen_height = 0;
int screen_bytes = 0;
uint8_t* screen_buffer = nullptr;
uint8_t palette[palette_size * 3];
std::atomic<uint64_t> dirty_range{dirty_range_clean};

// The program's colours as 6-bit red, green, blue. 0..15 are the VGA text
// colours; entries from 59 on are black.
static const uint8_t palette_6bit[59][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},
    {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63},
    {63, 63, 21}, {63, 63, 63}, {0, 23, 0},   {5, 5, 5},    {8, 8, 8},    {11, 11, 11}, {14, 14, 14},
    {17, 17, 17}, {20, 20, 20}, {24, 24, 24}, {28, 28, 28}, {32, 32, 32}, {36, 36, 36}, {40, 40, 40},
    {45, 45, 45}, {50, 50, 50}, {56, 56, 56}, {26, 24, 8},  {32, 63, 32}, {0, 0, 18},   {0, 0, 23},
    {23, 0, 0},   {0, 0, 8},    {0, 0, 16},   {0, 0, 24},   {0, 10, 26},  {0, 15, 28},  {0, 22, 29},
    {0, 28, 23},  {0, 33, 20},  {0, 35, 5},   {10, 40, 0},  {30, 40, 0},  {37, 35, 0},  {48, 33, 0},
    {50, 28, 0},  {52, 22, 0},  {58, 15, 0},  {63, 10, 10}, {63, 20, 20}, {63, 31, 31}, {63, 43, 43},
    {34, 41, 14}, {0, 18, 18},  {63, 48, 48},
};

void build_palette()
{
  memset(palette, 0, sizeof palette);
  for (int j = 0; j < 59; j++)
    for (int k = 0; k < 3; k++) palette[3 * j + k] = uint8_t(palette_6bit[j][k] * 4);
}

void palette_rgb6(int j, int* r, int* g, int* b)
{
  if (j < 0 || j >= palette_size) {
    *r = *g = *b = 0;
    return;
  }
  *r = palette[3 * j] >> 2;
  *g = palette[3 * j + 1] >> 2;
  *b = palette[3 * j + 2] >> 2;
}

// ---- changed-byte range ----------------------------------------------------

static uint64_t pack_range(int lo, int hi) { return (uint64_t(uint32_t(lo)) << 32) | uint32_t(hi); }

void mark_screen_clean() { dirty_range.store(dirty_range_clean, std::memory_order_release); }

void widen_dirty_range(int lo, int hi)
{
  uint64_t old = dirty_range.load(std::memory_order_relaxed);
  // Always a read-modify-write, even when the range already covers the
  // bytes: a flush that takes the range then also sees these pixels.
  for (;;) {
    int mn = int(uint32_t(old >> 32));
    int mx = int(uint32_t(old));
    uint64_t widened = pack_range(lo < mn ? lo : mn, hi > mx ? hi : mx);
    if (dirty_range.compare_exchange_weak(old, widened, std::memory_order_release, std::memory_order_relaxed))
      return;
  }
}

void mark_screen_dirty()
{
  if (screen_bytes > 0) widen_dirty_range(0, screen_bytes - 1);
}

bool take_dirty_range(int* lo, int* hi)
{
  uint64_t old = dirty_range.exchange(dirty_range_clean, std::memory_order_acq_rel);
  *lo = int(uint32_t(old >> 32));
  *hi = int(uint32_t(old));
  return *hi >= *lo;
}

// ---- geometry ----------------------------------------------------------------

void set_screen_geometry(int desktop_width, int desktop_height, int width_percent, int height_percent)
{
  screen_width = int(double(desktop_width) * width_percent / 100) & ~3;
  screen_height = int(double(desktop_height) * height_percent / 100);
  screen_bytes = (screen_height + 1) * screen_width;
}

bool set_screen_size(int width, int height)
{
  free(screen_buffer);
  screen_buffer = nullptr;
  screen_width = width;
  screen_height = height;
  screen_bytes = (height + 1) * width;
  mark_screen_clean();
  if (width <= 0 || height <= 0) return false;
  screen_buffer = static_cast<uint8_t*>(calloc(size_t(screen_bytes), 1));
  compute_text_grid();
  return screen_buffer != nullptr;
}

bool init_screen_picture()
{
  build_palette();
  if (!set_screen_size(screen_width, screen_height)) {
    tvkerr(10003);
    return false;
  }
  return true;
}

// ---- primitives ----------------------------------------------------------------

// The window's copy (screen_flush on whichever thread asks) reads the
// picture while other threads draw, and threads draw side by side: the
// picture is written and read only as relaxed atomics, so a concurrent
// copy sees each byte old or new. Runs of bytes go as aligned 8-byte
// words (a plain byte loop made a full redraw two to three times slower),
// single pixels and the ends of a run as bytes; each aligned access of
// either size is indivisible on the processors this runs on, and the
// window's reader takes its words the same way. The compiler's atomic
// builtins (what std::atomic_ref stands on) are used directly and forced
// inline, so that the loops stay plain moves in an unoptimised build too:
// through the wrapper calls a debug build's copies were slow enough to
// change the timing its tests see.
[[gnu::always_inline]] static inline void store_byte(uint8_t* p, uint8_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
[[gnu::always_inline]] static inline uint8_t load_byte(uint8_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
[[gnu::always_inline]] static inline void store_word(uint8_t* p, uint64_t w)
{
  __atomic_store_n(reinterpret_cast<uint64_t*>(p), w, __ATOMIC_RELAXED);
}
[[gnu::always_inline]] static inline uint64_t load_word(uint8_t* p)
{
  return __atomic_load_n(reinterpret_cast<uint64_t*>(p), __ATOMIC_RELAXED);
}
[[gnu::always_inline]] static inline bool word_aligned(const uint8_t* p)
{
  return (reinterpret_cast<uintptr_t>(p) & 7) == 0;
}

static void put_byte(int64_t i, int colour) { store_byte(screen_buffer + i, uint8_t(colour)); }

static void fill_bytes(int64_t at, int colour, size_t n)
{
  uint8_t* p = screen_buffer + at;
  uint8_t c = uint8_t(colour);
  for (; n > 0 && !word_aligned(p); n--, p++) store_byte(p, c);
  uint64_t w = 0x0101010101010101ull * c;
  for (; n >= 8; n -= 8, p += 8) store_word(p, w);
  for (; n > 0; n--, p++) store_byte(p, c);
}

static void copy_in(int64_t at, const uint8_t* from, size_t n)
{
  uint8_t* p = screen_buffer + at;
  for (; n > 0 && !word_aligned(p); n--, p++, from++) store_byte(p, *from);
  for (; n >= 8; n -= 8, p += 8, from += 8) {
    uint64_t w;
    __builtin_memcpy(&w, from, 8);
    store_word(p, w);
  }
  for (; n > 0; n--, p++, from++) store_byte(p, *from);
}

static void copy_out(uint8_t* to, int64_t at, size_t n)
{
  uint8_t* p = screen_buffer + at;
  for (; n > 0 && !word_aligned(p); n--, p++, to++) *to = load_byte(p);
  for (; n >= 8; n -= 8, p += 8, to += 8) {
    uint64_t w = load_word(p);
    __builtin_memcpy(to, &w, 8);
  }
  for (; n > 0; n--, p++, to++) *to = load_byte(p);
}

static int64_t pixel_index(int x, int y) { return (int64_t(screen_height) - y) * screen_width + x; }

static bool index_inside(int64_t i) { return i >= 0 && i < screen_bytes; }

void set_pixel(int x, int y, int colour)
{
  int64_t i = pixel_index(x, y);
  if (!index_inside(i)) {
    tvkerr(1210);
    return;
  }
  put_byte(i, colour);
  widen_dirty_range(int(i), int(i));
}

void draw_hline(int x1, int y, int x2, int colour)
{
  if (x1 > x2) {
    int t = x1;
    x1 = x2;
    x2 = t;
  }
  int64_t first = pixel_index(x1, y);
  int64_t last = pixel_index(x2, y);
  if (!index_inside(first) || !index_inside(last)) {
    tvkerr(1214);
    return;
  }
  fill_bytes(first, colour, size_t(last - first + 1));
  widen_dirty_range(int(first), int(last));
}

void draw_line(int x1, int y1, int x2, int y2, int colour)
{
  int dy = y2 - y1;
  int dx = x2 - x1;
  if (dy == 0) {
    if (dx == 0)
      set_pixel(x1, y1, colour);
    else
      draw_hline(x1, y1, x2, colour);
    return;
  }
  int adx = dx < 0 ? -dx : dx;
  int ady = dy < 0 ? -dy : dy;
  int lo = INT_MAX, hi = -1;
  if (adx >= ady) {
    // Steps along x; the rounding offset follows the sign of the step.
    float k = float(dy) / float(adx);
    float half = dy < 0 ? -0.5f : 0.5f;
    int step = dx < 0 ? -1 : 1;
    float t = float(y1);
    for (int x = x1;; x += step) {
      int64_t i = pixel_index(x, int(t + half));
      if (!index_inside(i)) {
        if (hi >= 0) widen_dirty_range(lo, hi);
        tvkerr(10008);
        return;
      }
      put_byte(i, colour);
      if (i < lo) lo = int(i);
      if (i > hi) hi = int(i);
      if (x == x2) break;
      t += k;
    }
  } else {
    float k = float(dx) / float(ady);
    float half = dx < 0 ? -0.5f : 0.5f;
    int step = dy < 0 ? -1 : 1;
    float t = float(x1);
    for (int y = y1;; y += step) {
      int64_t i = pixel_index(int(t + half), y);
      if (!index_inside(i)) {
        if (hi >= 0) widen_dirty_range(lo, hi);
        tvkerr(10007);
        return;
      }
      put_byte(i, colour);
      if (i < lo) lo = int(i);
      if (i > hi) hi = int(i);
      if (y == y2) break;
      t += k;
    }
  }
  widen_dirty_range(lo, hi);
}

// The two index tests of a box; on success *start is the index of its top
// left byte. Row k of the block starts screen_width bytes lower in memory
// than row k - 1.
static bool box_inside(int x, int y, int w, int h, int64_t* start)
{
  int64_t s = pixel_index(x, y);
  *start = s;
  return s - int64_t(h) * screen_width >= 0 && s + w <= screen_bytes;
}

bool box_inside_picture(int x, int y, int w, int h)
{
  int64_t s;
  return box_inside(x, y, w, h, &s);
}

void put_box(int x, int y, int w, int h, const uint8_t* bytes)
{
  int64_t s;
  if (!box_inside(x, y, w, h, &s)) {
    tvkerr(1211);
    return;
  }
  if (w <= 0 || h <= 0) return;
  for (int k = 0; k < h; k++)
    copy_in(s - int64_t(k) * screen_width, bytes + size_t(k) * size_t(w), size_t(w));
  widen_dirty_range(int(s - int64_t(h - 1) * screen_width), int(s + w - 1));
}

void get_box(int x, int y, int w, int h, uint8_t* bytes)
{
  int64_t s;
  if (!box_inside(x, y, w, h, &s)) {
    tvkerr(1212);
    return;
  }
  if (w <= 0 || h <= 0) return;
  for (int k = 0; k < h; k++)
    copy_out(bytes + size_t(k) * size_t(w), s - int64_t(k) * screen_width, size_t(w));
}

void fill_box(int x, int y, int w, int h, int colour)
{
  int64_t s;
  if (!box_inside(x, y, w, h, &s)) {
    tvkerr(1213);
    return;
  }
  if (w <= 0 || h <= 0) return;
  for (int k = 0; k < h; k++) fill_bytes(s - int64_t(k) * screen_width, colour, size_t(w));
  widen_dirty_range(int(s - int64_t(h - 1) * screen_width), int(s + w - 1));
}

// In the calling thread's text colour.
void draw_text(int x, int y, const char* text) { draw_text_in_colour(x, y, text, text_color()); }

void draw_text_in_colour(int x, int y, const char* text, int c)
{
  const font_metrics_record& f = font_metrics;
  if (!text || !text[0] || x < 0 || y < 0 || !f.glyph_store || !glyph_ink(0)) return;
  if (y + f.glyph_height >= screen_height) return;
  int advance = f.glyph_width + f.column_gap;
  uint8_t glyph[4096];
  if (f.glyph_bytes > int(sizeof glyph)) return;
  for (const char* p = text; *p; p++) {
    // A carriage return from a CR LF text would show as glyph 13.
    if (*p == '\r') continue;
    if (x + advance > screen_width) return;
    const uint8_t* ink = glyph_ink(*p);
    for (int i = 0; i < f.glyph_bytes; i++) glyph[i] = ink[i] ? uint8_t(c) : 0;
    put_box(x, y, f.glyph_width, f.glyph_height, glyph);
    x += advance;
  }
}

void screen_clear()
{
  if (screen_buffer && screen_width > 0)
    fill_bytes(screen_width, 0, size_t(screen_height) * size_t(screen_width));
  mark_screen_dirty();
  screen_flush();
}

void screen_flush()
{
  if (screen_width <= 0 || !screen_buffer) return;
  int lo, hi;
  if (!take_dirty_range(&lo, &hi)) return;
  int top = screen_height - hi / screen_width;
  int count = hi / screen_width - lo / screen_width + 1;
  // Window row screen_height (the first row in memory) is not part of the
  // picture the window shows.
  int last = top + count - 1;
  if (last > screen_height - 1) last = screen_height - 1;
  if (top < 0) top = 0;
  if (last < top) return;
  os_window_present(screen_buffer + screen_width, screen_width, screen_height, true, top, last - top + 1,
                    palette);
}

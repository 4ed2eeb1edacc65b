// GIF87a screen dump and its LZW encoder.
#include "frame/gif_dump.h"

#include <cstdlib>
#include <cstring>

// ---- encoder state (one file at a time) ------------------------------------

static FILE* gif_file = nullptr;
static uint8_t* gif_colour_table = nullptr;  // entries x 3 bytes, r g b
static int gif_table_entries = 0;
static int gif_table_bits = 0;
static int gif_resolution = 6;
static int gif_screen_width = 0;
static int gif_screen_height = 0;
static int gif_write_error = 0;

// Output sub-block: 255 bytes, the byte being filled and its free bits.
static uint8_t gif_block[255];
static int gif_block_index = 0;
static int gif_free_bits = 8;

// LZW tables.
constexpr int lzw_hash_size = 9973;  // prime
constexpr int lzw_hash_step = 2039;
constexpr int lzw_max_codes = 4096;
constexpr int32_t lzw_none = 0xFFFF;
static int32_t* lzw_hash = nullptr;
static int32_t* lzw_prefix = nullptr;
static uint8_t* lzw_suffix = nullptr;
static int lzw_count = 0;

// Pixel walk of next_gif_pixel.
static int gif_left, gif_top, gif_width, gif_height;
static int gif_x, gif_y;
static gif_pixel_routine gif_pixel = nullptr;

int bits_for_count(int n)
{
  if (n <= 0) return 0;
  int b = 1;
  while ((1 << b) < n) b++;
  return b;
}

static void gif_put_bytes(const void* data, size_t n)
{
  if (gif_write_error) return;
  if (fwrite(data, 1, n, gif_file) != n) gif_write_error = 1;
}

static void gif_put_byte(int v)
{
  uint8_t b = uint8_t(v);
  gif_put_bytes(&b, 1);
}

// One 16-bit value, low byte first, whatever the host order.
static void gif_put_word(int v)
{
  gif_put_byte(v & 0xFF);
  gif_put_byte((v >> 8) & 0xFF);
}

static void gif_put_descriptor(int separator, int a, int b, int c, int d, int flags)
{
  gif_put_byte(separator);
  gif_put_word(a);
  gif_put_word(b);
  gif_put_word(c);
  gif_put_word(d);
  gif_put_byte(flags);
}

static void gif_write_block(int length)
{
  if (length <= 0) return;
  gif_put_byte(length);
  gif_put_bytes(gif_block, size_t(length));
}

// Codes are packed least significant bit first. A sub-block goes out as
// soon as its 255th byte is complete, also in the middle of a code, so the
// buffer can never be overrun by a wide code that starts near its end.
static void gif_put_code(int code, int w)
{
  while (w > 0) {
    if (gif_free_bits == 8) gif_block[gif_block_index] = 0;
    int take = w < gif_free_bits ? w : gif_free_bits;
    gif_block[gif_block_index] |= uint8_t((code & ((1 << take) - 1)) << (8 - gif_free_bits));
    code >>= take;
    w -= take;
    gif_free_bits -= take;
    if (gif_free_bits == 0) {
      gif_block_index++;
      gif_free_bits = 8;
      if (gif_block_index == 255) {
        gif_write_block(255);
        gif_block_index = 0;
      }
    }
  }
}

static int lzw_slot(int prefix, int suffix) { return (prefix ^ (suffix << 8)) % lzw_hash_size; }

static int lzw_add_code(int prefix, int suffix)
{
  int n = lzw_count;
  if (n > lzw_max_codes - 1) return lzw_none;
  int slot = lzw_slot(prefix, suffix);
  while (lzw_hash[slot] != lzw_none) slot = (slot + lzw_hash_step) % lzw_hash_size;
  lzw_hash[slot] = n;
  lzw_prefix[n] = prefix;
  lzw_suffix[n] = uint8_t(suffix);
  lzw_count = n + 1;
  return n;
}

static void lzw_reset(int clear_code)
{
  for (int i = 0; i < lzw_hash_size; i++) lzw_hash[i] = lzw_none;
  lzw_count = 0;
  for (int i = 0; i <= clear_code + 1; i++) lzw_add_code(lzw_none, i);
}

// The code of string s followed by k, or -1.
static int lzw_find(int s, int k)
{
  int slot = lzw_slot(s, k);
  while (lzw_hash[slot] != lzw_none) {
    int c = lzw_hash[slot];
    if (lzw_prefix[c] == s && lzw_suffix[c] == k) return c;
    slot = (slot + lzw_hash_step) % lzw_hash_size;
  }
  return -1;
}

static int next_gif_pixel()
{
  if (gif_y >= gif_top + gif_height) return -1;
  int v = gif_pixel(gif_x, gif_y);
  if (++gif_x >= gif_left + gif_width) {
    gif_x = gif_left;
    gif_y++;
  }
  return v;
}

static void lzw_free()
{
  std::free(lzw_hash);
  std::free(lzw_prefix);
  std::free(lzw_suffix);
  lzw_hash = lzw_prefix = nullptr;
  lzw_suffix = nullptr;
}

int gif_begin(FILE* f, int width, int height, int colours, int resolution)
{
  gif_file = f;
  gif_write_error = 0;
  gif_screen_width = width;
  gif_screen_height = height;
  gif_resolution = resolution;
  gif_table_bits = bits_for_count(colours);
  gif_table_entries = 1 << gif_table_bits;
  gif_put_bytes("GIF87a", 6);
  gif_put_word(width);
  gif_put_word(height);
  gif_put_byte(0x80 | (((resolution - 1) & 7) << 4) | ((gif_table_bits - 1) & 7));
  gif_put_byte(0);  // background colour
  gif_put_byte(0);  // pixel aspect ratio
  if (gif_write_error) return 2;
  gif_colour_table = static_cast<uint8_t*>(std::calloc(size_t(gif_table_entries), 3));
  if (!gif_colour_table) return 3;
  return 0;
}

void set_gif_colour(int index, int r, int g, int b)
{
  if (!gif_colour_table || index < 0 || index >= gif_table_entries) return;
  int top = (1 << gif_resolution) - 1;
  gif_colour_table[3 * index] = uint8_t(r * 255 / top);
  gif_colour_table[3 * index + 1] = uint8_t(g * 255 / top);
  gif_colour_table[3 * index + 2] = uint8_t(b * 255 / top);
}

int gif_put_image(int left, int top, int width, int height, gif_pixel_routine pixel)
{
  if (!gif_colour_table) return 3;
  if (width < 0) {
    left = 0;
    width = gif_screen_width;
  } else if (left < 0) {
    left = 0;
  }
  if (height < 0) {
    top = 0;
    height = gif_screen_height;
  } else if (top < 0) {
    top = 0;
  }
  gif_put_bytes(gif_colour_table, size_t(gif_table_entries) * 3);
  gif_put_descriptor(',', left, top, width, height, 0);
  int m = gif_table_bits < 2 ? 2 : gif_table_bits;
  gif_put_byte(m);
  if (gif_write_error) return 2;

  lzw_suffix = static_cast<uint8_t*>(std::malloc(lzw_max_codes));
  lzw_prefix = static_cast<int32_t*>(std::malloc(lzw_max_codes * sizeof(int32_t)));
  lzw_hash = static_cast<int32_t*>(std::malloc(lzw_hash_size * sizeof(int32_t)));
  if (!lzw_suffix || !lzw_prefix || !lzw_hash) {
    lzw_free();
    return 3;
  }
  const int clear = 1 << m;
  const int end = clear + 1;
  int w = m + 1;
  int limit = (1 << w) - 1;
  gif_block_index = 0;
  gif_free_bits = 8;
  gif_left = left;
  gif_top = top;
  gif_width = width;
  gif_height = height;
  gif_x = left;
  gif_y = top;
  gif_pixel = pixel;
  lzw_reset(clear);
  gif_put_code(clear, w);

  int s = -1;  // empty string
  if (width > 0 && height > 0) {
    for (int k = next_gif_pixel(); k >= 0 && !gif_write_error; k = next_gif_pixel()) {
      if (s < 0) {
        s = k;
        continue;
      }
      int c = lzw_find(s, k);
      if (c >= 0) {
        s = c;
        continue;
      }
      gif_put_code(s, w);
      int n = lzw_add_code(s, k);
      if (n <= limit) {
        s = k;
      } else if (w + 1 > 12) {
        gif_put_code(clear, w);
        lzw_reset(clear);
        w = m + 1;
        limit = (1 << w) - 1;
        s = k;
      } else {
        w++;
        limit = (1 << w) - 1;
        s = k;
      }
    }
  }
  if (s >= 0) {
    gif_put_code(s, w);
    // The decoder adds a code for this last string before it reads the
    // end code, and widens its codes when that fills the current width.
    // Write the end code at the width it will read.
    if (lzw_count > limit && w < 12) w++;
  }
  gif_put_code(end, w);
  gif_write_block(gif_block_index + (gif_free_bits < 8 ? 1 : 0));
  lzw_free();
  gif_put_byte(0);  // block terminator
  return gif_write_error ? 2 : 0;
}

static void gif_release()
{
  std::free(gif_colour_table);
  gif_colour_table = nullptr;
  gif_file = nullptr;
}

int gif_finish()
{
  gif_put_byte(';');
  int result = gif_write_error ? 2 : 0;
  if (gif_file && fclose(gif_file) != 0) result = 2;
  gif_release();
  return result;
}

void gif_abandon()
{
  if (gif_file) fclose(gif_file);
  gif_release();
}

// ---- the dump -------------------------------------------------------------

#include <cerrno>
#include <cstdio>

#include "frame/errors.h"
#include "frame/file_names.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"

static const uint8_t* dump_picture = nullptr;
static uint8_t dump_colour_map[256];

// Pixel routine of the dump: the GIF index of the copy's byte.
static int screen_pixel_index(int x, int y)
{
  return dump_colour_map[dump_picture[size_t(x) + size_t(y) * size_t(screen_width)]];
}

int write_screen_gif(FILE* f, const char* path, const uint8_t* picture)
{
  const size_t n = size_t(screen_width) * size_t(screen_height);
  memset(dump_colour_map, 0, sizeof dump_colour_map);
  for (size_t i = 0; i < n; i++) dump_colour_map[picture[i]] = 1;
  int colours = 0;
  for (int v = 0; v < 256; v++) colours += dump_colour_map[v];
  int r = gif_begin(f, screen_width, screen_height, colours, 6);
  if (r == 0) {
    // The table holds the picture's colours in increasing palette order.
    int j = 0;
    for (int v = 0; v < 256; v++) {
      if (!dump_colour_map[v]) continue;
      int red, green, blue;
      palette_rgb6(v, &red, &green, &blue);
      set_gif_colour(j, red, green, blue);
      dump_colour_map[v] = uint8_t(j++);
    }
    dump_picture = picture;
    r = gif_put_image(0, 0, -1, -1, screen_pixel_index);
    dump_picture = nullptr;
  }
  if (r == 0) {
    r = gif_finish();
  } else {
    gif_abandon();
  }
  if (r != 0) remove(path);
  return r;
}

// The thread drawing the current mode's screen.
static int drawing_thread()
{
  switch (mode_index.load()) {
    case mode_txtest: return mode_end_code.load() == -6 ? THREAD_POWT : THREAD_TXTE;
    case mode_soundcard_test: return THREAD_ADTE;
    case mode_hardware_tune: return THREAD_TUNE;
    default: return THREAD_SCRE;
  }
}

// The name, completed and written through a temporary file in the same
// folder, so that a failed dump leaves an older file of that name alone.
static void save_named_gif(const char* name, const uint8_t* copy)
{
  char dir[512], path[1024], temp[1100];
  make_tarvik_data_dir(dir, sizeof dir);
  if (complete_file_name(name, ".gif", dir, path, sizeof path) != 0) {
    errno = ENAMETOOLONG;
    show_create_error(name, 4);
    return;
  }
  snprintf(temp, sizeof temp, "%s.tmp", path);
  errno = 0;
  FILE* f = fopen(temp, "wb");
  if (!f) {
    show_create_error(path, 4);
    return;
  }
  if (write_screen_gif(f, temp, copy) != 0 || rename(temp, path) != 0) {
    const int err = errno;
    remove(temp);
    errno = err;
    show_create_error(path, 4);
  }
}

void dump_screen_to_gif()
{
  int t = drawing_thread();
  bool paused = false;
  if (thread_command_of(t) == THRCMD_RUN) {
    pause_thread(t);
    paused = true;
  }
  const size_t n = size_t(screen_width) * size_t(screen_height);
  uint8_t* copy = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (!copy) {
    tvkerr(1033);
    if (paused) resume_thread(t);
    return;
  }
  get_box(0, 0, screen_width, screen_height, copy);
  // The name box, kept within the picture on a small screen.
  int bw = 48 * text_grid.advance, bh = 8 * text_grid.line_height;
  fill_box(0, 0, bw < screen_width ? bw : screen_width, bh < screen_height ? bh : screen_height, 10);
  show_text_at_cell(0, 0, "Screen saved.");
  show_text_at_cell(0, 1, "Enter file name to save screen as .GIF file.");
  show_text_at_cell(0, 2, "ENTER to skip.");
  show_text_at_cell(0, 3, "=>");
  char name[96] = {};
  int len = enter_file_name(2, 3, name);
  if (len > 0 && !kill_flag.load()) save_named_gif(name, copy);
  if (mode_end_code.load() == -6)
    screen_clear();
  else
    put_box(0, 0, screen_width, screen_height, copy);
  free(copy);
  if (paused) resume_thread(t);
}

// The text-screen kit: key readers, text at cells, small buttons, level
// bars and the entry fields.
#include "frame/textkit.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/gif_dump.h"
#include "frame/key_codes.h"
#include "frame/key_ring.h"
#include "frame/services.h"
#include "frame/threads.h"

std::atomic<int> tvk_inkey{0};
std::atomic<uint8_t> button_color{7};
int (*receive_run_memory_present)() = nullptr;

// ---- key readers -----------------------------------------------------------

// Takes the oldest key from the ring into tvk_inkey; false when empty.
static bool take_ring_key()
{
  if (!key_ring) return false;
  int r = key_ring_read.load(std::memory_order_relaxed);
  if (r == key_ring_write.load(std::memory_order_acquire)) return false;
  tvk_inkey.store(key_ring[r]);
  key_ring_read.store((r + 1) & key_ring_mask, std::memory_order_release);
  return true;
}

void poll_keyboard()
{
  if (kill_flag.load()) return;
  if (take_ring_key()) {
    // Each stored key posted one count. Between the writer's index move
    // and its post there is none yet; that count then only causes one
    // more look at the ring later.
    try_wait_semaphore(SEM_KEYBOARD);
  } else {
    tvk_inkey.store(0);
  }
}

void flush_keyboard()
{
  for (;;) {
    if (kill_flag.load()) return;
    poll_keyboard();
    if (tvk_inkey.load() == 0) return;
  }
}

void wait_keyboard()
{
  for (;;) {
    if (take_ring_key()) {
      sleep_microseconds(10000);
      return;
    }
    // Timed, so that a wake taken by another reader costs only a moment;
    // a timeout counts as a wake.
    if (wait_semaphore_timed(SEM_KEYBOARD, worker_wait_ms) < 0) sleep_microseconds(10000);
    if (kill_flag.load()) return;
  }
}

void await_keyboard()
{
  screen_flush();
  wait_keyboard();
}

void await_upper_keyboard()
{
  await_keyboard();
  tvk_inkey.store(key_to_upper(tvk_inkey.load()));
}

void await_processed_keyboard()
{
  await_keyboard();
  process_key();
}

void flush_and_await_keyboard()
{
  flush_keyboard();
  if (!kill_flag.load()) await_keyboard();
}

void process_key()
{
  int k = tvk_inkey.load();
  if (k == '\r') k = key_enter;
  k = key_to_upper(k);
  tvk_inkey.store(k);
  if (k != 'G') return;
  bool in_run = call_layer_hook(receive_run_memory_present) != 0;
  if (!in_run) {
    dump_screen_to_gif();
    tvk_inkey.store('G');
    return;
  }
  // A text entry box takes the "G" itself.
  if (numeric_entry_box.state.load(std::memory_order_acquire) == numeric_entry_text) return;
  dump_screen_to_gif();
  tvk_inkey.store(0);
}

// ---- text, buttons, bars ---------------------------------------------------

// c < 0: the shared text colour.
static void show_cell_text(int column, int row, const char* text, int c)
{
  if (column < 0 || row < 0 || row > text_grid.last_row || !text) return;
  int x = column * text_grid.advance;
  int y = row * text_grid.line_height + 1;
  size_t length = strlen(text);
  char cut[512];
  if (int64_t(column) + int64_t(length) > text_grid.last_column) {
    int n = text_grid.last_column + 1 - column;
    if (n <= 0) return;
    if (n > 511) n = 511;
    if (size_t(n) > length) n = int(length);
    memcpy(cut, text, size_t(n));
    cut[n] = 0;
    text = cut;
  }
  if (c < 0)
    draw_text(x, y, text);
  else
    draw_text_in_colour(x, y, text, c);
}

void show_text_at_cell(int column, int row, const char* text) { show_cell_text(column, row, text, -1); }

void show_text_at_cell_in_colour(int column, int row, const char* text, int c)
{
  show_cell_text(column, row, text, c < 0 ? 0 : c);
}

void publish_text(char* store, const char* text, int size)
{
  if (size <= 0) return;
  int n = 0;
  for (; n < size - 1 && text[n]; n++) std::atomic_ref<char>(store[n]).store(text[n], std::memory_order_relaxed);
  std::atomic_ref<char>(store[n]).store(0, std::memory_order_relaxed);
}

void read_published_text(char* to, const char* store, int size)
{
  if (size <= 0) return;
  // Read only: the const goes so that the bytes can be named as atomics.
  char* from = const_cast<char*>(store);
  int n = 0;
  for (; n < size - 1; n++) {
    char c = std::atomic_ref<char>(from[n]).load(std::memory_order_relaxed);
    if (!c) break;
    to[n] = c;
  }
  to[n] = 0;
}

// Top, bottom, left, right; stops early once kill_flag is set.
static void draw_rect_frame(const button_rect& r, int colour)
{
  draw_hline(r.x1, r.y1, r.x2, colour);
  if (kill_flag.load()) return;
  draw_hline(r.x1, r.y2, r.x2, colour);
  if (kill_flag.load()) return;
  draw_line(r.x1, r.y1, r.x1, r.y2, colour);
  if (kill_flag.load()) return;
  draw_line(r.x2, r.y1, r.x2, r.y2, colour);
}

void make_graph_button(int x, int y, button_rect* buttons, int i, int character)
{
  int a = text_grid.advance / 2;
  int l = text_grid.line_height / 2;
  char s[2] = {char(character), 0};
  draw_text(x - a + 1, y - l + 1, s);
  buttons[i] = {x - a - 2, x + a + 2, y - l - 1, y + l};
  draw_rect_frame(buttons[i], 7);
}

void draw_labelled_button(const button_rect* rect, const char* text)
{
  if (rect->x1 < 0 || rect->x1 >= screen_width || rect->y1 < 0 || rect->y2 >= screen_height) return;
  draw_rect_frame(*rect, button_color.load());
  draw_text(rect->x1 + text_grid.advance / 2 - 1, rect->y1 + 2, text);
}

void update_bar(int x1, int x2, int bottom, int new_top, int old_top, int colour, uint8_t* scratch)
{
  if (new_top == old_top) return;
  if (old_top < 0) old_top = bottom;
  int first, last, c;
  if (old_top > new_top) {
    first = new_top;  // the bar grows
    last = old_top;
    c = colour;
  } else if (old_top < new_top) {
    first = old_top;  // the bar shrinks
    last = new_top;
    c = 0;
  } else {
    return;
  }
  int w = x2 - x1 + 1;
  int h = last - first + 1;
  if (w <= 0) return;
  if (!box_inside_picture(x1, first, w, h)) {
    get_box(x1, first, w, h, scratch);  // reports the fault
    return;
  }
  get_box(x1, first, w, h, scratch);
  size_t n = size_t(w) * size_t(h);
  for (size_t i = 0; i < n; i++)
    if (scratch[i] != 7) scratch[i] = uint8_t(c);
  put_box(x1, first, w, h, scratch);
}

// ---- entry fields ------------------------------------------------------------

constexpr int field_max = 15;

// The field's text: the n characters typed, the cursor when shown and
// there is room, blanks up to the field's length.
static void draw_field(int column, int row, int length, const char* value, bool cursor)
{
  char t[64];
  int n = int(strlen(value));
  if (n > 62) n = 62;
  memcpy(t, value, size_t(n));
  int k = n;
  if (cursor && k < length) t[k++] = '_';
  while (k < length) t[k++] = ' ';
  t[k] = 0;
  show_text_at_cell(column, row, t);
}

static bool is_erase_key(int k) { return k == key_backspace || k == key_rubout || k == key_left; }

// The maximum as the field shows it: "%f" cut to the field's length
// without a trailing ".", never above the maximum itself.
static void float_limit_text(float maximum, int length, char* out)
{
  char buf[64];
  snprintf(buf, sizeof buf, "%f", double(maximum));
  buf[length] = 0;
  int n = int(strlen(buf));
  if (n > 0 && buf[n - 1] == '.') buf[--n] = 0;
  if (float(atof(buf)) <= maximum) {
    strcpy(out, buf);
    return;
  }
  // A negative maximum rises when its decimals are cut: round it down.
  for (int p = 6; p >= 0; p--) {
    double scale = pow(10.0, p);
    snprintf(buf, sizeof buf, "%.*f", p, floor(double(maximum) * scale) / scale);
    if (int(strlen(buf)) <= length && float(atof(buf)) <= maximum) {
      strcpy(out, buf);
      return;
    }
  }
  out[0] = 0;
}

float enter_float(int column, int row, int length, float minimum, float maximum)
{
  if (length < 1 || length > field_max) {
    tvkerr(8);
    return minimum;
  }
  char v[field_max + 1] = "";
  int n = 0;
  draw_field(column, row, length, v, true);
  for (;;) {
    await_processed_keyboard();
    if (kill_flag.load()) return minimum;
    int k = tvk_inkey.load();
    if (k >= '0' && k <= '9') {
      if (n >= length) continue;
      v[n] = char(k);
      v[n + 1] = 0;
      if (float(atof(v)) > maximum) float_limit_text(maximum, length, v);
      n = int(strlen(v));
      draw_field(column, row, length, v, true);
    } else if (k == '-') {
      if (n == 0) {
        strcpy(v, "-");
        n = 1;
      }
    } else if (k == '.') {
      if (!strchr(v, '.') && n < length) {
        v[n++] = '.';
        v[n] = 0;
      }
    } else if (is_erase_key(k)) {
      if (n > 0) {
        v[--n] = 0;
        draw_field(column, row, length, v, true);
      }
    } else if (k == key_enter) {
      if (n > 0) {
        float r = float(atof(v));
        return r < minimum ? minimum : r;
      }
    }
  }
}

// The typed digits as an int, clamped to the int range.
static int text_int(const char* s)
{
  long long v = strtoll(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

int enter_integer(int column, int row, int length, int minimum, int maximum)
{
  if (length < 1 || length > field_max) {
    tvkerr(8);
    return minimum;
  }
  char v[24] = "";
  int n = 0;
  draw_field(column, row, length, v, true);
  for (;;) {
    await_processed_keyboard();
    if (kill_flag.load()) return minimum;
    int k = tvk_inkey.load();
    if (k >= '0' && k <= '9') {
      if (n >= length) continue;
      v[n] = char(k);
      v[n + 1] = 0;
      int x = text_int(v);
      if (v[0] == '-' && x < minimum)
        snprintf(v, sizeof v, "%d", minimum);
      else if (v[0] != '-' && x > maximum)
        snprintf(v, sizeof v, "%d", maximum);
      n = int(strlen(v));
      draw_field(column, row, length, v, true);
    } else if (k == '-') {
      if (minimum < 0) {
        if (n == 0) {
          strcpy(v, "-");
          n = 1;
        }
        draw_field(column, row, length, v, true);
      }
    } else if (is_erase_key(k)) {
      if (n > 0) {
        v[--n] = 0;
        draw_field(column, row, length, v, true);
      }
    } else if (k == key_enter) {
      if (n > 0) {
        int x = text_int(v);
        if (x < minimum) {
          // The blank after the number clears what was typed beyond it.
          snprintf(v, sizeof v, "%d ", minimum);
          x = minimum;
        }
        draw_field(column, row, length, v, false);
        return x;
      }
    } else if (k == key_f1) {
      return minimum;  // F1 stays in tvk_inkey for the caller's help
    }
  }
}

static bool file_name_character(int k)
{
  return k == '+' || k == '-' || k == '.' || k == '/' || (k >= '0' && k <= '9') || k == ':' ||
         (k >= 'A' && k <= 'Z') || k == '\\' || k == '_' || (k >= 'a' && k <= 'z');
}

int enter_file_name(int column, int row, char* buffer)
{
  constexpr int name_max = 79;
  int n = 0;
  buffer[0] = 0;
  show_text_at_cell(column, row, buffer);
  for (;;) {
    await_keyboard();
    if (kill_flag.load()) return 0;
    int k = tvk_inkey.load();
    if (k == key_enter || k == '\r') return n;
    if (is_erase_key(k)) {
      if (n > 0) {
        buffer[n - 1] = ' ';
        show_text_at_cell(column, row, buffer);
        buffer[--n] = 0;
      }
    } else if (file_name_character(k) && n < name_max) {
      buffer[n++] = char(k);
      buffer[n] = 0;
    }
    show_text_at_cell(column, row, buffer);
  }
}

// ---- diagnostics ---------------------------------------------------------------

void log_line(const char*)
{
  tvkerr(1074);
  sleep_microseconds(100000);
}

void show_debug_count(const char* text)
{
  static int count = 0;
  char s[600];
  snprintf(s, sizeof s, "%.500s%3d", text, count);
  show_text_at_cell(25, 0, s);
  screen_flush();
  count = (count + 1) % 1000;
}

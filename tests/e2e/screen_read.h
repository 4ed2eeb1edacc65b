// The text rows of the program's window as they stand: the window is
// grabbed from the test's own X server and each text cell is matched
// against the program's own font, lit pixels against dark ones. A run
// can so wait for what its screen shows instead of for a fixed time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "tests/e2e/e2e_util.h"

struct window_picture {
  int w = 0, h = 0;
  std::vector<uint8_t> lit;  // 1 where the pixel is not black
};

// The window as a binary P6 picture; false when it could not be grabbed.
inline bool grab_window(const std::string& display, const std::string& window, const std::string& dir,
                        window_picture* p)
{
  std::string path = dir + "/.grab.ppm";
  if (run_shell("DISPLAY=" + display + " import -window " + window + " -depth 8 '" + path + "' 2>/dev/null") != 0)
    return false;
  std::string b = read_file(path);
  int w = 0, h = 0, maxv = 0, used = 0;
  if (sscanf(b.c_str(), "P6 %d %d %d%n", &w, &h, &maxv, &used) != 3 || maxv != 255) return false;
  size_t at = size_t(used) + 1;
  if (w <= 0 || h <= 0 || b.size() < at + size_t(w) * size_t(h) * 3) return false;
  p->w = w;
  p->h = h;
  p->lit.assign(size_t(w) * size_t(h), 0);
  for (size_t i = 0; i < p->lit.size(); i++) {
    const auto* c = reinterpret_cast<const uint8_t*>(b.data()) + at + 3 * i;
    p->lit[i] = (c[0] | c[1] | c[2]) != 0;
  }
  return true;
}

// The text of a row of cells: each cell is the printable character whose
// glyph lights exactly its pixels, a space when dark, '?' otherwise. The
// test's own screen is sized like the window and drawn on (font 1, the
// test settings' scale).
inline std::string screen_row(const window_picture& p, int row)
{
  if (!set_screen_size(p.w, p.h)) return "";
  select_font(1);
  const int A = text_grid.advance, L = text_grid.line_height;
  auto mask_of_screen = [&](int col) {
    std::vector<uint8_t> m;
    for (int y = 1; y < L; y++)
      for (int x = 0; x < A; x++) m.push_back(screen_buffer[(screen_height - (row * L + y)) * screen_width + col * A + x] != 0);
    return m;
  };
  // The glyphs, each drawn in this row's first cell.
  std::vector<std::vector<uint8_t>> glyph(95);
  for (int c = 32; c < 127; c++) {
    fill_box(0, row * L, A, L, 0);
    set_text_color(7);
    char t[2] = {char(c), 0};
    show_text_at_cell(0, row, t);
    glyph[size_t(c - 32)] = mask_of_screen(0);
  }
  std::string out;
  for (int col = 0; (col + 1) * A <= p.w; col++) {
    std::vector<uint8_t> m;
    for (int y = 1; y < L; y++)
      for (int x = 0; x < A; x++) m.push_back(p.lit[size_t(row * L + y) * size_t(p.w) + size_t(col * A + x)]);
    char found = '?';
    for (int c = 32; c < 127; c++)
      if (glyph[size_t(c - 32)] == m) {
        found = char(c);
        break;
      }
    out += found;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Grabs the window until `ok` holds for the text of `row`, at most
// timeout_s seconds; the last text read (empty when never grabbed).
template <typename F>
std::string wait_screen_row(const std::string& display, const std::string& window, const std::string& dir,
                            int row, F ok, int timeout_s)
{
  std::string last;
  for (int i = 0; i < timeout_s * 4; i++) {
    window_picture p;
    if (grab_window(display, window, dir, &p)) {
      last = screen_row(p, row);
      if (ok(last)) return last;
    }
    usleep(250000);
  }
  return last;
}

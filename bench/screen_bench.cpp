// What a full-screen redraw costs in the picture's drawing primitives and
// in the copy to the window's frame (no window needed: the frame is made
// all the same).
//
// One redraw on a 1920 x 1080 picture: the whole picture filled, every
// text row written across the screen, 2000 lines (a spectrum's worth of
// slopes and horizontals), 200 boxes of 64 x 64 saved and put back, then
// the changed rows copied to the frame.
//
//   bench_screen    prints the time of one redraw and of each step
#include <chrono>
#include <cstdio>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"

namespace {

using clk = std::chrono::steady_clock;

double micros(clk::time_point a) { return std::chrono::duration<double, std::micro>(clk::now() - a).count(); }

}  // namespace

int main()
{
  const int width = 1920, height = 1080;
  build_palette();
  if (!set_screen_size(width, height)) {
    std::printf("no memory for the picture\n");
    return 1;
  }
  select_font(2);
  std::vector<char> row(size_t(width / text_grid.advance) + 1, 'M');
  row.back() = 0;
  std::vector<uint8_t> box(64 * 64);
  const int rounds = 200;
  double fill = 0, text = 0, lines = 0, boxes = 0, flush = 0;
  for (int r = 0; r < rounds; r++) {
    auto a = clk::now();
    fill_box(0, 0, width, height, r & 15);
    fill += micros(a);
    a = clk::now();
    for (int y = 0; y + font_metrics.glyph_height < height; y += text_grid.line_height)
      draw_text_in_colour(0, y, row.data(), 14);
    text += micros(a);
    a = clk::now();
    for (int k = 0; k < 1000; k++) {
      int x = (k * 37) % (width - 2);
      draw_line(x, 10 + k % 500, x + 1, 600 - k % 400, 10);
      draw_hline(0, 100 + k % 800, width - 1, 12);
    }
    lines += micros(a);
    a = clk::now();
    for (int k = 0; k < 200; k++) {
      int x = (k * 97) % (width - 64), y = 64 + (k * 53) % (height - 128);
      get_box(x, y, 64, 64, box.data());
      put_box(x, y, 64, 64, box.data());
    }
    boxes += micros(a);
    a = clk::now();
    screen_flush();
    flush += micros(a);
  }
  double total = fill + text + lines + boxes + flush;
  std::printf("%d x %d, per redraw: %.0f us (fill %.0f, text %.0f, lines %.0f, boxes %.0f, copy to frame %.0f)\n",
              width, height, total / rounds, fill / rounds, text / rounds, lines / rounds, boxes / rounds,
              flush / rounds);
  return 0;
}

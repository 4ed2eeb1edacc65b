// The radar graph's image: one accumulated spectrum excerpt per image row,
// row 0 at the bottom, in the graph colours (screen item 30).
#include "graphs/radar_display.h"

#include <cmath>

#include "frame/screen.h"
#include "graphs/radar_graph.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/first_fft_power.h"

static bool in_box(int x, int y)
{
  for (int i = 4; i < radar_area_count; i++) {
    const button_rect& r = radar_graph_buttons[i];
    if (r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2) return true;
  }
  return false;
}

// The colour index of an accumulated value; an empty cell is the lowest.
static int colour_index(float value, float blocks, float gain, float zero)
{
  double v = value / blocks;
  if (!(v > 1e-30)) v = 1e-30;
  double c = gain * (std::log10(v) - zero);
  if (!(c > 0)) return 0;
  if (c > 22) return 22;
  return int(c);
}

void draw_radar_image()
{
  draw_radar_boxes();
  const int bins = radar_image_bins.load(std::memory_order_relaxed);
  const int rows = radar_image_rows.load(std::memory_order_relaxed);
  if (bins <= 0 || rows <= 0 || radar_image == nullptr) return;
  const int W = radar_image_width, H = radar_image_height;
  const int ppb = W / bins, ppr = H / rows;
  if (ppb <= 0 || ppr <= 0) return;
  const float blocks = float(radar_blocks_per_image.load(std::memory_order_relaxed) > 0
                                 ? radar_blocks_per_image.load(std::memory_order_relaxed)
                                 : 1);
  const float gain = radar_colour_gain.load(std::memory_order_relaxed);
  const float zero = radar_colour_zero.load(std::memory_order_relaxed);
  const int x0 = rg.xleft + 1, y0 = rg.ybottom - 1;
  for (int i = 0; i < rows; i++) {
    const float* line = radar_image + int64_t(i) * W;
    for (int j = 0; j < bins && j < W; j++) {
      const float a = load_relaxed(line + j);
      // The last bin has no right neighbour: it is drawn flat.
      const float b = j + 1 < bins && j + 1 < W ? load_relaxed(line + j + 1) : a;
      for (int q = 0; q < ppb; q++) {
        const float v = a + (b - a) * float(q) / float(ppb);
        const int colour = graph_colour(colour_index(v, blocks, gain, zero));
        const int x = x0 + j * ppb + q;
        for (int k = 0; k < ppr; k++) {
          const int y = y0 - i * ppr - k;
          if (!in_box(x, y)) set_pixel(x, y, colour);
        }
      }
    }
  }
}

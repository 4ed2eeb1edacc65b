// The coherent graph: its oscilloscope, colour strip and I/Q density map.
#include "morse/coherent_graph.h"

#include <algorithm>

#include "frame/screen.h"
#include "graphs/baseband_buffers.h"
#include "graphs/screen_requests.h"
#include "morse/coherent_setup.h"
#include "rxchain/receive_buffers.h"

int coherent_scope_start;
int coherent_scope_new;
int coherent_scope_columns;
int coherent_scope_kept;
int phase_marker;
float level_peak_max;

// STAND-IN: one coherent-oscilloscope update; nothing is drawn
void coherent_scope_update() {}

// STAND-IN: erasing and shifting the drawn traces; only the frame's sizes are kept
void coherent_scope_shift()
{
  coherent_scope_columns = std::min(screen_width / 2, 512);
  coherent_scope_new = std::min(mix2.new_points, coherent_scope_columns);
  coherent_scope_kept = std::max(0, coherent_scope_columns - coherent_scope_new);
}

// STAND-IN: the keying-spectrum colour strip; nothing is drawn
void draw_colour_strip() {}

// STAND-IN: the I/Q density map; nothing is drawn
void draw_iq_density_map() {}

void reset_density_map_levels()
{
  phase_marker = (iq_map_size / 2) * iq_map_size + iq_map_size / 2;
  level_peak_max = 0;
  if (level_average_count.load(std::memory_order_relaxed) > 0) {
    level_average_count.store(0, std::memory_order_relaxed);
    density_map_sum.store(0.0f, std::memory_order_relaxed);
  }
}

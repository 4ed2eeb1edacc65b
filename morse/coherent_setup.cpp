// The coherent graph's set-up and the review state of its oscilloscope.
#include "morse/coherent_setup.h"

#include <cstdint>

#include "frame/graph_window.h"
#include "graphs/meter_graph.h"

std::atomic<int> cg_shown{0};
std::atomic<float> coherent_scope_step{1.0f};
std::atomic<int> coherent_scope_flags{0};
std::atomic<int> density_map_switch{-1};
std::atomic<float> density_map_sum{0.0f};
button_rect coherent_graph_buttons[2];

static int clear_coherent_buttons()
{
  clear_button_rectangles(coherent_graph_buttons, 2);
  return 1;
}
static const int coherent_buttons_cleared = clear_coherent_buttons();

// The coherent graph's record "cg" as its file holds it.
struct coherent_graph_record {
  int32_t ytop, ybottom, xleft, xright;
  int32_t meter_graph_on;  // "Meter graph on"
  int32_t oscill_on;       // "Oscill on"
};
static coherent_graph_record cg;
static const char* const cg_keys[6] = {"ytop", "ybottom", "xleft", "xright", "Meter graph on", "Oscill on"};
static_assert(sizeof(coherent_graph_record) == 6 * 4);

// STAND-IN: laying out and drawing the coherent graph; only its meter switch is read and served
void init_coherent_graph()
{
  (void)coherent_buttons_cleared;
  graph_table[graph_cg].record = &cg;
  graph_table[graph_cg].int_keys = cg_keys;
  graph_table[graph_cg].float_keys = nullptr;
  if (load_graph_parameters(graph_cg) != 1) cg.meter_graph_on = 1;
  show_or_hide_meter_graph(cg.meter_graph_on);
}

// The oscilloscope is not drawn yet: there is no review to move.
// STAND-IN: scrolling the coherent graph's oscilloscope
void coherent_scope_scroll(int) {}

// The coherent graph's set-up and the review state of its oscilloscope.
#include "morse/coherent_setup.h"

#include "frame/graph_window.h"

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

// STAND-IN: reading and building the coherent graph
void init_coherent_graph() { (void)coherent_buttons_cleared; }

// The oscilloscope is not drawn yet: there is no review to move.
// STAND-IN: scrolling the coherent graph's oscilloscope
void coherent_scope_scroll(int) {}

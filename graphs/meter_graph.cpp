// The S-meter graph's history trace and scale.
#include "graphs/meter_graph.h"

#include "graphs/graph_setup.h"
#include "morse/coherent_setup.h"

// STAND-IN: the S-meter history trace; nothing is drawn
void draw_meter_trace() {}

// STAND-IN: the S-meter scale; nothing is drawn
void draw_meter_scale() {}

// STAND-IN: the S-meter graph is marked shown or not; nothing is laid out or drawn
void show_or_hide_meter_graph() { meter_graph_open.store(cg.meter_graph_on == 1 ? 1 : 0, std::memory_order_relaxed); }

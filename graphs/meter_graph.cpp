// The S-meter graph's history trace and scale.
#include "graphs/meter_graph.h"

// STAND-IN: the S-meter history trace; nothing is drawn
void draw_meter_trace() {}

// STAND-IN: the S-meter scale; nothing is drawn
void draw_meter_scale() {}

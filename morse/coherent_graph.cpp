// The coherent graph: its oscilloscope, colour strip and I/Q density map.
#include "morse/coherent_graph.h"

// STAND-IN: one coherent-oscilloscope update; nothing is drawn
void coherent_scope_update() {}

// STAND-IN: the keying-spectrum colour strip; nothing is drawn
void draw_colour_strip() {}

// STAND-IN: the I/Q density map; nothing is drawn
void draw_iq_density_map() {}

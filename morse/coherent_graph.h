// The coherent graph: its oscilloscope, colour strip and I/Q density map.
#pragma once

void coherent_scope_update();
void draw_colour_strip();
void draw_iq_density_map();

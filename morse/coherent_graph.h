// The coherent graph: its oscilloscope, colour strip and I/Q density map.
#pragma once

void coherent_scope_update();
void draw_colour_strip();
void draw_iq_density_map();

// The oscilloscope strip: the baseband index of the next update, the
// columns added per update, the strip's columns and those kept from the
// previous frame.
extern int coherent_scope_start;
extern int coherent_scope_new;
extern int coherent_scope_columns;
extern int coherent_scope_kept;
// Starts a new oscilloscope frame.
void coherent_scope_shift();

// The density map's phase marker (a cell index of the map), the largest
// block peak shown by the level lines.
extern int phase_marker;
extern float level_peak_max;
// Puts the density map's marker at its centre and the level lines' maxima
// and averages back to nothing.
void reset_density_map_levels();

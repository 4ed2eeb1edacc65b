// The S-meter graph's history trace and scale.
#pragma once

void draw_meter_trace();
void draw_meter_scale();

// Shows the S-meter graph when cg "Meter graph on" is 1, else hides it.
void show_or_hide_meter_graph();

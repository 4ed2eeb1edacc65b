// The high-resolution graph.
#include "graphs/hires_graph.h"

// No layout has been made: no columns and no marker rows.
int hires_x0 = 0, hires_x1 = 0;
int marker_ytop = 0, marker_ybottom = 0;
float hires_hz_per_pixel = 0.0f;
int hires_f0 = 0;
uint8_t* hires_row_colour = nullptr;

// STAND-IN: the graph keeps no sum yet
void rebuild_hires_average() {}

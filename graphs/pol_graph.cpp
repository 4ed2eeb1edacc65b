// The polarization graph.
#include "graphs/pol_graph.h"

// STAND-IN: the polarization ellipse; nothing is drawn
void draw_pol_ellipse() {}

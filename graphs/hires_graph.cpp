// The high-resolution graph.
#include "graphs/hires_graph.h"

// STAND-IN: the graph keeps no sum yet
void rebuild_hires_average() {}

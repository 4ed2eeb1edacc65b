// The TX TEST display in the wide graph.
#include "graphs/txtest_graph.h"

// STAND-IN: the channel-power measurement's set-up from the layout; nothing is set up
void txtest_setup() {}

// STAND-IN: the averaged channel-power spectrum of TX TEST; nothing is drawn
void draw_txtest_spectrum() {}

// The TX TEST display in the wide graph.
#include "graphs/txtest_graph.h"

// STAND-IN: the averaged channel-power spectrum of TX TEST; nothing is drawn
void draw_txtest_spectrum() {}

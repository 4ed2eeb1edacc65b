// The TX TEST display in the wide graph.
#pragma once

// The spectrum of TX TEST, drawn in place of the wide spectrum.
void draw_txtest_spectrum();

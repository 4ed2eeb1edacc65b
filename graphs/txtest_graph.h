// The TX TEST display in the wide graph.
#pragma once

// The wide graph's set-up for TX TEST, at each of its layouts.
void txtest_setup();
// The spectrum of TX TEST, drawn in place of the wide spectrum.
void draw_txtest_spectrum();

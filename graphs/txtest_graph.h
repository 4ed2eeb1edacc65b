// The TX TEST display in the wide graph and its thread TxTe, which takes
// the first-FFT transforms in this mode, serves the mouse of the windows
// Ndsp serves in receive modes and lays the wide graph out again at a
// statistics restart and after each of its own pauses.
#pragma once

// The wide graph's set-up for TX TEST, at each of its layouts.
void txtest_setup();
// The spectrum of TX TEST, drawn in place of the wide spectrum (Scre).
void draw_txtest_spectrum();
// One column of the spectrum line: the segment from the previous column's
// row to this column's row, in colour 15, after its old segment is erased.
void draw_spectrum_line_column(int column, int height);
// Body of the TxTe thread.
void txtest_loop();

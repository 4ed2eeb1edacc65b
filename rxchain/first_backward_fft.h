// The first backward FFT: each published fft1 transform back to the time
// domain into timf2, split into weak and strong parts.
#pragma once

// One transform from fft1_read_pos; advances fft1_read_pos and
// timf2_write_pos.
void first_backward_fft();

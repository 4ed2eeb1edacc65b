// The Morse decoder on the baseband: its entry, the decoder's region and
// the keying spectrum that its speed search reads.
#pragma once

#include <cstdint>

// One pass of the decoder over the new baseband points.
void cw_decode_step();
// Puts the baseband-rate coherent processing (the I/Q density map and the
// decoder's positions) at the current baseband write position.
void reset_coherent_processing();

// First baseband index of the decoder's current region.
extern int region_start;
// The baseband stage adds to the keying spectrum only while the span it
// transforms starts less than this many samples after region_start
// (7/8 of the baseband ring).
extern int cw_lookback_limit;
// Spectrum updates since the last speed estimate, and the weight of the
// old spectrum in the running average.
extern int keying_spectrum_count;
extern float keying_spectrum_factor;

// Baseband-rate arrays of the decoder (present with Morse decoding only):
// per sample +n for the n-th sample of a key-down run, -n of a key-up run;
// a float work area of one mixer block; a complex ring of baseband_size.
extern int16_t* keying_runs;
extern float* morse_work;
extern float* morse_ring;

// The Morse decoder on the baseband: its entry and state machine, the
// keying-speed search, the key-down and key-up run tracking, and the reset
// of every baseband-rate analysis position.
#pragma once

#include <cstdint>

// One pass of the decoder over the new baseband points (Ndsp, once per
// baseband block while the output runs).
void cw_decode_step();
// Puts the baseband-rate coherent processing (the I/Q density map, the
// oscilloscope, the decoder's positions, the block levels) at the current
// baseband write position. At a narrowband restart the output thread is
// parked and the output's read point moves to the write position too;
// asked by the coherent graph while the output plays (output_running),
// the output's read point and the AGC gain it reads are left alone.
void reset_coherent_processing(bool output_running = false);

// The fractional keying-spectrum bin of the keying-speed peak.
float find_keying_speed();
// Counts the key-down and key-up runs up to the valid end of the
// threshold and puts run_position at the newest character gap.
void track_keying_runs();

// Decoder state: 0 speed search; 1, 4, 5, 6, 10, 11, 20, 21, 99 the later
// stages; above 99 the decoder is stopped until the next reset.
extern int cw_state;
// Spectrum updates between two speed estimates.
extern int keying_spectrum_period;
// Per speed estimate: its fractional bin and keying_spectrum[0] at the time.
extern float speed_estimate_bin[4];
extern float speed_estimate_weight[4];
extern int speed_estimate_count;
// Baseband samples per Morse dot.
extern float cwbit_pts;
// Where the next run count starts, and the decoder's region pointers.
extern int run_position;
extern int region_floor;
extern int region_mark;
extern int region_origin;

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
// per sample +n for the n-th sample of a key-down run, -n of a key-up run
// (32 bits, so that no count of a long run wraps to 0); a float work area
// of one mixer block; a complex ring of baseband_size.
extern int32_t* keying_runs;
extern float* morse_work;
extern float* morse_ring;

// The FM detector: the phase difference between successive baseband
// samples, directly or from the peak of a short transform, smoothed by a
// symmetric FIR with a flat middle and tapered ends.
#pragma once

// Ring of phase differences (one float per sample, two for stereo).
extern float* fm_phase_ring;
extern float fm_phase_state, fm_phase_state_2;

// Phase difference of the sample at index of ring to the previous call of
// that channel, in -pi .. pi; updates state.
float fm_sample_phase(int index, const float* ring, float* state);
// Writes detector_output for the new block.
void fm_detect();
// The phase states and the short transform's tables from fm_window_n.
void reset_fm_detector();

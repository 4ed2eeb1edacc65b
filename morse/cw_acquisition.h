// The decoder's acquisition: the waveforms it builds from the found dashes
// and dots, kept in the baseband buffers (present with Morse decoding).
#pragma once

// Complex points (two floats each); room for (int)(14 x dot_samples_estimate)
// points in match_waveform and dash_template, as many floats in dot_waveform.
extern float* match_waveform;
extern float* dash_template;
extern float* dot_waveform;

// State 1: a speed estimate, the dash waveform and one acquisition attempt
// per estimate, up to four.
void cw_state_acquire();
// State 4: acquisition failed; the region restarts at most 120 seconds and
// 7/8 of the ring back, and the speed search begins again.
void cw_state_failed();

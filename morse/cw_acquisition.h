// The decoder's acquisition: the waveforms it builds from the found dashes
// and dots, kept in the baseband buffers (present with Morse decoding).
#pragma once

// Complex points (two floats each); room for (int)(14 x dot_samples_estimate)
// points in match_waveform and dash_template, as many floats in dot_waveform.
extern float* match_waveform;
extern float* dash_template;
extern float* dot_waveform;

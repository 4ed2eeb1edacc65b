// The speech-processor screen's drawing: spectrum traces and level bars.
#pragma once

#include <cstdint>

extern float speech_spectrum_scale;
extern int spectrum_base;
extern int screen_pass_count;
// 3 traces of spectrum_trace_points y values each (null when none).
extern int16_t* spectrum_traces;
extern int spectrum_trace_points;

// Draws the power spectrum of a block of complex points as trace 0..2.
void draw_tx_spectrum(const float* block, float threshold, int trace, int points);
// A level bar of 256 pixels at a text cell.
void draw_level_bar(int column, int row, int old_value, int new_value);
// The peak-to-mean ratio in dB of the rings (99 when the mean is too small).
float speech_ratio(float largest, float mean_sum);

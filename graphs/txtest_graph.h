// The TX TEST display in the wide graph and its thread TxTe, which cuts
// the span into channels 600 Hz apart, mixes each channel in turn from the
// same first-FFT transforms and measures its mean, peak and decaying peak
// power; it also serves the mouse of the windows Ndsp serves in receive
// modes and lays the wide graph out again at a statistics restart and
// after each of its own pauses.
#pragma once

#include <atomic>

// The channels of the last set-up: count n (0: no channel traces), first
// channel bin, bins per channel b, first channel column and pixels per
// channel; the decay weight v (the first FFT's transform time) and the
// power scale. Written by txtest_setup (in Wdsp or TxTe), read by TxTe at
// each round's start and by Scre.
extern std::atomic<int> txtest_channels;
extern std::atomic<int> txtest_first_bin;
extern std::atomic<int> txtest_channel_bins;
extern std::atomic<float> txtest_first_column;
extern std::atomic<float> txtest_channel_pixels;
extern std::atomic<float> txtest_decay_weight;
extern std::atomic<float> txtest_power_scale;
// Advanced by every set-up; TxTe starts its rounds again when it changed.
extern std::atomic<int> txtest_setups;
// Advanced each time TxTe starts its rounds (history cleared).
extern std::atomic<int> txtest_rounds;
// Advanced after every measured round.
extern std::atomic<int> txtest_measured;

// The wide graph's set-up for TX TEST, at each of its layouts.
void txtest_setup();
// Every stored round of mean powers := 0 (the main menu before the run,
// TxTe at every start of its rounds).
void clear_txtest_history();
// txtest_mean of each of n channels: the mean of its rounds stored values.
void txtest_average(int n, int rounds);
// The spectrum of TX TEST, drawn in place of the wide spectrum (Scre).
void draw_txtest_spectrum();
// One column of a trace: the segment from the previous column's row to
// this column's row after its old segment is erased.
void draw_spectrum_line_column(int column, int height);
void draw_mean_trace_column(int column, int height);
void draw_decayed_trace_column(int column, int height);
void draw_peak_trace_column(int column, int height);
// Body of the TxTe thread.
void txtest_loop();

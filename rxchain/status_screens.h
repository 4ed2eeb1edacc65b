// The delay and amplitude-margin status screens and the delay bookkeeping
// of the receive chain.
#pragma once

#include <atomic>

// Seconds held in the output ring; the output rate the output threads
// measure (-1 until measured).
extern std::atomic<float> output_buffer_delay;
extern std::atomic<float> measured_output_rate;

// Restarts the peaks of the margins screen.
void clear_amplitude_peaks();
// timf1_delay from the unread raw input (0 during playback).
void timf1_fill_seconds();
// timf2_delay and fft2_delay from the second-FFT side's backlogs.
void timf2_fill_seconds();
// Every stage delay and total_delay, in seconds; with no signal selected
// only the raw input (and fft1 with the second FFT) counts.
void compute_buffer_delays();

// The screens' areas filled with a colour (0 erases, 38 the background).
void clear_delay_area(int colour);
void clear_margin_area(int colour);
// The labels of one screen; the other screen is erased. Called with the
// screen thread paused after show_delays or show_margins was toggled.
void init_delay_screen();
void init_margin_screen();
// The numbers, from the screen thread; the input-rate check runs with
// every delay refresh, screen shown or not.
void show_delay_times();
void show_amplitude_margins();

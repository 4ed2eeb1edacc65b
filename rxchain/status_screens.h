// The delay and amplitude-margin status screens and the delay bookkeeping
// of the receive chain.
#pragma once

// timf1_delay from the unread raw input (0 during playback).
void timf1_fill_seconds();
// timf2_delay and fft2_delay from the second-FFT side's backlogs.
void timf2_fill_seconds();
// Every stage delay and total_delay, in seconds.
void compute_buffer_delays();

// Sets up the amplitude-margin screen (Cmds A) and the delay screen
// (Cmds T) after their switch changed.
void init_margin_screen();
void init_delay_screen();

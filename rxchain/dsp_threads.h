// The DSP threads Wdsp, Tf2, fft2 and Ndsp, their hand-offs through the
// rings and semaphores, their overload reports, the narrowband restart
// with its output-delay control, and the spur work done while waiting.
#pragma once

#include <atomic>

// Thread bodies, installed in the thread table by the conductor.
void wide_dsp_loop();
void timf2_loop();
void fft2_loop();
void narrow_dsp_loop();
// The start of a worker n that follows the screen thread: when Scre has a
// command, waits in 10 ms steps until it runs, is paused or waits. False
// when n is stopped meanwhile.
bool wait_for_screen_thread(int n);

// Positions the narrowband read positions for the wanted output delay and
// clears the start of timf3 (Ndsp only).
void restart_narrowband();
// Spur work while Wdsp (second FFT off) or fft2 (on) is about to wait.
void auto_spur_while_waiting();

// -1 idle, 3 starting, 2 trimming, 1 waiting for fresh input, 0 running:
// narrowband_state itself lives with the receive buffers' run state.
// Incremented by whoever needs the narrowband chain rebuilt.
extern std::atomic<int> narrowband_restarts;
extern std::atomic<float> output_delay_goal;  // seconds, input to output
extern std::atomic<int> wdsp_yield;
extern std::atomic<float> baseband_sample_count;
extern std::atomic<float> output_ratio;
extern std::atomic<float> output_ratio_next;

// Overload reports: the number of messages shown so far and the text last
// shown ("BUFFER ERROR (timf1) %d" on wide-graph line 3, "(timf2)" on 4,
// "(fft3)" on 0); the texts are read with read_published_text while the
// stages run.
extern std::atomic<int> timf1_overload_messages;
extern std::atomic<int> timf2_overload_messages;
extern std::atomic<int> fft3_overload_messages;
extern char timf1_overload_text[40];
extern char timf2_overload_text[40];
extern char fft3_overload_text[40];

// The 'E' (manual spur) and 'C' (clear spurs) key counts last seen.
extern int manual_spur_seen;
extern int clear_spur_seen;

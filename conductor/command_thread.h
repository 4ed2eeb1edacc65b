// The command thread Cmds: while a mode runs it takes the keys from the
// key ring and serves the key set of the current run_state. Its body,
// mode_command_loop, is declared with the other thread bodies in
// frame/threads.h.
#pragma once

#include <atomic>

#include "frame/key_codes.h"

// Advanced by the keys Z, A and T; every producer of running peaks, sums
// or averages restarts them when it sees a new value.
extern std::atomic<int> statistics_reset_count;

// Switches that only Cmds writes and the threads of a run read at their
// own pace. fast_processing (F3): a recording is processed as fast as the
// threads allow, without sound; it is cleared at every receive start by
// the receive allocation, which holds its definition for now.
extern std::atomic<int> fast_processing;
// F11: the playback thread makes its synthetic test signal instead of
// reading the recording.
extern std::atomic<int> synthetic_input;
// hires_seconds when T switched the delay screen on.
extern std::atomic<double> delay_screen_start;

// Routines of the receive screens and the recordings that some keys
// call. Each is set by the unit that provides it; while one is null the
// key's action is left out.
extern void (*init_margin_screen_hook)();      // A: the margin screen on or off
extern void (*init_delay_screen_hook)();       // T: the delay screen on or off
extern void (*edit_playback_times_hook)();     // F: the playback-times dialogue
// S: raw recording on or off (also used by the input path to stop a
// recording after a short write).
extern void (*toggle_raw_recording_hook)();
extern void (*toggle_audio_recording_hook)();  // W: audio recording on or off
// The audio recording's state; a negative value left by the toggle
// becomes 0. Null while the recording unit is not there.
extern std::atomic<int>* audio_recording_state_cell;

// Waits for the next key into tvk_inkey. Timed: it also returns, with
// tvk_inkey 0, once Cmds's command byte has left 2 or kill_flag is set.
// True when a key came.
bool wait_command_key();

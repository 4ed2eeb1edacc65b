// The command thread Cmds: while a mode runs it takes the keys from the
// key ring and serves the key set of the current run_state.
#pragma once

#include <atomic>

#include "frame/key_codes.h"
#include "frame/run_cells.h"

// Routines of the receive screens and the recordings that some keys
// call. Each is set by the unit that provides it; while one is null the
// key's action is left out.
extern void (*edit_playback_times_hook)();     // F: the playback-times dialogue
// S: raw recording on or off: toggle_raw_recording_hook (rxchain/input_path.h).
extern void (*toggle_audio_recording_hook)();  // W: audio recording on or off
// The audio recording's state; a negative value left by the toggle
// becomes 0. Null while the recording unit is not there.
extern std::atomic<int>* audio_recording_state_cell;

// Waits for the next key into tvk_inkey. Timed: it also returns, with
// tvk_inkey 0, once Cmds's command byte has left 2 or kill_flag is set.
// True when a key came.
bool wait_command_key();

// Body of the thread Cmds.
void mode_command_loop();

// The command thread Cmds: while a mode runs it takes the keys from the
// key ring and serves the key set of the current run_state.
#pragma once

#include <atomic>

#include "frame/run_cells.h"

// Key codes of the keys Cmds serves besides the printable ones.
constexpr int key_enter = 10;
constexpr int key_up = 256;
constexpr int key_down = 257;
constexpr int key_right = 258;
constexpr int key_left = 259;
constexpr int key_f1 = 267;
constexpr int key_f2 = 268;
constexpr int key_f3 = 269;
constexpr int key_f4 = 270;
constexpr int key_f5 = 271;
constexpr int key_f6 = 272;
constexpr int key_f9 = 275;
constexpr int key_f11 = 278;
constexpr int key_shift_f3 = 283;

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

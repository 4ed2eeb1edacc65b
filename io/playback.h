// Playback of raw and .wav recordings into the receive chain.
#pragma once

// Body of the thread Rxfi.
void file_input_thread();
// The playback start and stop positions back to none.
void clear_playback_positions();
// Seconds since midnight of the block being played (the recording's start
// time plus the blocks played so far).
double playback_block_seconds();
// The playback-times dialogue (Cmds F).
void edit_playback_times();

// Playback of raw and .wav recordings into the receive chain.
#include "io/playback.h"

#include "frame/threads.h"

// STAND-IN: reading the recording into timf1; follows the thread protocol only
void file_input_thread() { idle_thread_protocol(THREAD_RXFI); }

// STAND-IN: playback keeps no start and stop positions yet
void clear_playback_positions() {}

// STAND-IN: the recording's start time and the blocks played; always 0
double playback_block_seconds() { return 0.0; }

// STAND-IN: the playback-times dialogue
void edit_playback_times() {}

// Playback of raw and .wav recordings into the receive chain.
#include "io/playback.h"

#include "frame/threads.h"

// STAND-IN: reading the recording into timf1; follows the thread protocol only
void file_input_thread() { idle_thread_protocol(THREAD_RXFI); }

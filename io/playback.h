// Playback of raw and .wav recordings into the receive chain.
#pragma once

// Body of the thread Rxfi.
void file_input_thread();

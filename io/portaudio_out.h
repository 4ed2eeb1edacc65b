// PortAudio output.
#pragma once

#include <atomic>

// 1 after a successful Pa_Initialize, 0 after Pa_Terminate.
extern std::atomic<int> portaudio_ready;

// Called once at program end.
void terminate_portaudio();

// Starts PortAudio when any of bits 1..4 of ui.native_alsa (mask 30) is
// set, else ends it; nothing when it is already in the wanted state
// (starting it on ALSA is slow and noisy). Failures: 847297 starting,
// 847298 ending (the library then stays marked ready).
void start_or_stop_portaudio();

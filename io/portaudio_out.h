// PortAudio output.
#pragma once

#include <atomic>

// 1 after a successful Pa_Initialize, 0 after Pa_Terminate.
extern std::atomic<int> portaudio_ready;

// Called once at program end.
void terminate_portaudio();

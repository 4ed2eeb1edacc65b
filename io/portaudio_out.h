// PortAudio output of the receive audio and the PortAudio device test.
#pragma once

#include <atomic>

// 1 after a successful Pa_Initialize, 0 after Pa_Terminate.
extern std::atomic<int> portaudio_ready;
// Smallest fill of rx_output_ring (bytes) the stream callback saw since
// the last statistics reset.
extern std::atomic<int> rx_output_min_fill;

// Called at program end: Pa_Terminate when the library is started, else
// internal error 701401 (the clean-up calls it only while it is started).
void terminate_portaudio();

// Starts PortAudio when any of bits 1..4 of ui.native_alsa (mask 30) is
// set, else ends it; nothing when it is already in the wanted state
// (starting it on ALSA is slow and noisy). Failures: 847297 starting,
// 847298 ending (the library then stays marked ready).
void start_or_stop_portaudio();

// Opens and starts the output stream on ui.rx_da_device_no with the sizes
// of snd[RXDA]; a stream that can't be had sets ui.rx_da_device_no to -2
// and leaves the output closed.
void open_rx_output_stream();
// Closes the stream; a failure is internal error 1168.
void close_portaudio_stream();

// The four kinds of the device test.
constexpr int portaudio_rx_input = 0;
constexpr int portaudio_rx_output = 1;
constexpr int portaudio_tx_input = 2;
constexpr int portaudio_tx_output = 3;
extern const char* const portaudio_kind_names[4];

// Probes every PortAudio device, lists the usable ones from text row
// *row on and lets the user pick one; for the receive output the choice
// and its limits go to ui.
void portaudio_device_test(int kind, int* row);

// Sound input and output through the wave-audio layer.
#pragma once

#include <atomic>
#include <cstdint>

// -1 closed, 0 wave output, 1 PortAudio.
extern std::atomic<int> rx_output_state;
// Open states of the transmit audio input and output: -1 closed.
extern std::atomic<int> tx_input_state;
extern std::atomic<int> tx_output_state;
// 1 while the first or second capture device is open.
extern std::atomic<int> rx_input_open[2];
// 1 once the "rxin1_buf" event exists.
extern std::atomic<int> rx_input_event_exists;

// The open states of the start-up clearing.
void init_audio_state();
// Clears the two open flags of the sound input.
void clear_sound_input_flags();
// Marks the sound-input event as not existing.
void mark_sound_input_event_absent();

// Body of the thread RxAD, the sound-card input.
void rx_audio_input_thread();
// The sound-card set-up dialogue of the main menu.
void setup_soundcard();

// ---- receive audio output ------------------------------------------------
// Opens the output device of snd[RXDA] (rx_output_state 0 wave output, 1
// PortAudio, -1 when it could not be opened), closes it, drops what is
// queued, and queues one block of block_bytes from block (the caller
// moves the ring's read position).
void open_rx_audio_output();
void close_rx_audio_output();
void reset_rx_audio_output();
void write_rx_audio_block(const uint8_t* block);

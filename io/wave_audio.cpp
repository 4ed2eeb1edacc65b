#include "io/wave_audio.h"

#include "frame/threads.h"

std::atomic<int> rx_output_state{-1};
std::atomic<int> tx_input_state{-1};
std::atomic<int> tx_output_state{-1};
std::atomic<int> rx_input_open[2];
std::atomic<int> rx_input_event_exists{0};

void init_audio_state()
{
  rx_output_state.store(-1);
  tx_input_state.store(-1);
  tx_output_state.store(-1);
}

void clear_sound_input_flags()
{
  rx_input_open[0].store(0);
  rx_input_open[1].store(0);
}

void mark_sound_input_event_absent()
{
  rx_input_event_exists.store(0);
}

// STAND-IN: the capture of sound-card blocks; follows the thread protocol only
void rx_audio_input_thread()
{
  os_thread_raise_priority_highest();
  idle_thread_protocol(THREAD_RXAD);
}

// STAND-IN: the sound-card set-up dialogue
void setup_soundcard() {}

// STAND-IN: opening a sound device; the output stays closed, so the output thread runs without sound
void open_rx_audio_output() { rx_output_state.store(-1); }
// STAND-IN: closing the sound device; marks the output closed
void close_rx_audio_output() { rx_output_state.store(-1); }
// STAND-IN: dropping the device queue; there is no queue
void reset_rx_audio_output() {}
// STAND-IN: queueing a block at the device; the block is not played
void write_rx_audio_block(const uint8_t*) {}

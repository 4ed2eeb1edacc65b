#include "io/wave_audio.h"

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

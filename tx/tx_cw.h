// CW keying with shaped rise and fall, the pilot tone, and radar pulses.
#pragma once

#include <atomic>

// The keying ring: one float per key_decimation input frames. TxAD writes
// entries and publishes the write position (release); the generator moves
// the read position. A block without room is dropped and counted; the
// reader then starts again from the write position.
struct tx_keying_ring {
  float* data;
  int size, mask;
  std::atomic<int> write, read;
  std::atomic<int> drops;
};
extern tx_keying_ring mic_key;
extern int key_decimation;

extern float* cw_keying_shape;
extern int shape_size;
extern int shape_last;
extern int shape_rise_time;
extern int shape_index;
extern int tx_key_state;
extern float keying_position;
extern int keying_tone;
extern int keying_active;
extern int tx_switch_on;
extern int tx_switch_hang;
extern int radar_interval_steps;
extern int radar_pulse_steps;
extern int radar_phase;
// The tone level's previous input sample (the first channel).
extern int32_t keying_previous_sample;

void init_cw_transmit();
void make_cw_keying_shape();
void generate_cw_output();
// TxAD's work per input block in the CW-type modes and in RADAR.
void cw_keying_level();
void radar_pattern();
// Sets the generator's read position to the write position when TxAD has
// dropped blocks since the last look.
void follow_keying_drops();

// The transmit processor files: the CW settings "par_cwproc" and the SSB
// speech-processor settings "par_ssbproc", one file per processor number.
#pragma once

#include <cstdint>

struct tx_cw_settings {
  int32_t rise_time;       // "Rise time", microseconds
  int32_t hand_key;        // "Hand key"
  int32_t tone_key;        // "Tone key"
  int32_t ascii_input;     // "ASCII input" (kept and shown only)
  int32_t radar_interval;  // "Radar interval", ms
  int32_t radar_pulse;     // "Radar pulse", ms
  int32_t check;           // "Check"
};
struct tx_ssb_settings {
  int32_t lowest_freq;      // "Lowest freq", Hz
  int32_t highest_freq;     // "Highest freq", Hz
  int32_t slope;            // "Slope", dB/kHz
  int32_t bass;             // "Bass", dB
  int32_t treble;           // "Treble", dB
  int32_t mic_gain;         // "Mic gain", dB
  int32_t mic_out_gain;     // "Mic out gain", dB (60 is 0 dB)
  int32_t mic_agc_time;     // "Mic AGC time", 0.01 s
  int32_t mic_f_threshold;  // "Mic F threshold", dB
  int32_t mic_t_threshold;  // "Mic T threshold", dB
  int32_t rf1_gain;         // "RF1 gain", dB
  int32_t check;            // "Check"
};
extern tx_cw_settings txcw;
extern tx_ssb_settings txssb;

constexpr int32_t txcw_stamp = 3600251;
constexpr int32_t txssb_stamp = 5300125;

// The processor file of the current mode and number: its name in name
// (size bytes) and the record kind, 1 CW, 2 SSB, 0 none.
int make_tx_processor_file_name(char* name, int size);
// Writes the record of the mode's kind; with show the lines are listed on
// the screen, then "Parameters saved" and a key wait. A file that cannot be
// created or written keeps the old one and is internal error 381164.
void save_tx_processor_file(int show);
void set_cw_defaults();
void set_ssb_defaults();
// 1 when the transmit sound settings of ui are usable.
int check_tx_sound_parameters();

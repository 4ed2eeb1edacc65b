// The sound-card set-up dialogue: where the receive input comes from and
// where the receive audio goes, written into ui (saved by main-menu key W).
#pragma once

#include <cstdio>

// "soundboard_init.log" while the dialogue runs (the device probes write
// their findings into it), else null.
extern FILE* soundboard_log;
// Adds a note to that log while it is open.
void setup_log(const char* text);

// The radio interfaces offered, by key 1..4.
struct radio_interface {
  const char* name;
  int rf_channels;
  int ad_channels;
  int input_mode_bits;
};
extern const radio_interface radio_interface_names[4];

// Does nothing while a USB receiver library is open; returns when done or
// when kill_flag is set.
void setup_soundcard();

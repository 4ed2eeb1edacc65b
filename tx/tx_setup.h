// The transmitter's side of a run: the processor file check, the TX set-up
// menu, the TX window record and the transmit set-up of a run. No
// processor file can be validated yet, so transmission never starts.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/mouse.h"

// The TX control window record (the fields in use).
struct tx_window_record {
  int32_t ssbproc_no;  // "ssbproc no": number of the SSB processor file
  int32_t direction;
  double freq;     // MHz
  double fq_inc;   // "fq inc", MHz
  double band_fq;  // "band fq", MHz
};
extern tx_window_record tg;
extern std::atomic<double> tx_offset_mhz;
// Recomputes the transmit oscillator's phase step from tx_offset_mhz and
// the units' frequency correction.
void set_tx_nco_frequency();

// 1 when the mode's transmit processor file and the transmit sound
// settings are valid, else 0.
int read_tx_processor_file();
// Main-menu key V; returns at once (also on kill_flag).
void tx_setup_menu();
void init_cw_transmit();
void init_ssb_transmit();
void open_tx_window();
// Cmds Space: the TX frequency from the one shown for the selected signal.
void tx_frequency_from_display();

// The transmitter's memory block "txmem" (null when none).
extern void* txmem_handle;

extern button_rect tx_window_buttons[7];

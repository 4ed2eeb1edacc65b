// The transmitter's side of a run and of the main menu: the TX window
// record, the mode set-ups the main menu calls and the TX set-up menu.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/mouse.h"

// The TX control window record, saved as graph file "tg": the integer keys
// first, then the doubles. "freq" is also written by the retune in the
// SR14 and Pers threads: use atomic_ref on it outside the owner's thread.
struct tx_window_record {
  int32_t ytop, ybottom, xleft, xright;
  int32_t ssbproc_no;  // "ssbproc no": number of the processor file
  int32_t direction;
  double level_db;  // "level dB": output attenuation 0..120
  double freq;      // MHz
  double fq_inc;    // "fq inc", MHz
  double band_fq;   // "band fq", MHz
};
extern tx_window_record tg;
extern std::atomic<double> tx_offset_mhz;

// The mode set-ups (CW-type modes and RADAR; SSB). Both open the transmit
// output, which on this platform ends the run with an internal error.
void init_cw_transmit();
void init_ssb_transmit();
// Recomputes the transmit oscillator's phase step from tx_offset_mhz and
// the units' frequency correction.
void set_tx_nco_frequency();
// 1 when the mode's transmit processor file and the transmit sound
// settings are valid, else 0.
int read_tx_processor_file();
// Main-menu key V: the TX set-up menu. Returns the result of the sound
// check when it leaves through B or a failed check, else 0.
int tx_setup_menu();
// Registers and draws the TX window at a run start.
void open_tx_window();
// Cmds Space: the TX frequency from the one shown for the selected signal.
void tx_frequency_from_display();
// The TX window's press and help routines for the mouse table.
void register_tx_window_mouse_routines();

constexpr int tx_window_area_count = 11;
extern button_rect tx_window_areas[tx_window_area_count];

// Converter units, the transmit switch and the hand key on the parallel
// port; for the USB receivers the same frequency and gain routines only
// round the values and tell the receiver's thread.
#pragma once

#include <atomic>

// ui "parport" is non-zero and the port library is there.
extern std::atomic<int> parport_usable;

// One unit per address byte: its name ("Undef" for every other address),
// its last word (-1 unknown) and its word length in bits.
struct unit_table_entry {
  const char* name;
  std::atomic<int> word{-1};
  std::atomic<int> bits{0};
};
extern unit_table_entry unit_tables[256];

// Queued unit addresses, at most unit_stack_size; the last queued is sent
// first, always with the unit's latest word.
constexpr int unit_stack_size = 128;
// Entries held now (queued and not yet taken by the protocol).
int unit_stack_count();

// 1 after a reset while converter units may be used and while queued
// words are being sent; 0 once nothing is queued, and always for the USB
// receivers.
extern std::atomic<int> units_busy;
// Set by the protocol when a word went out without its echo.
extern std::atomic<int> unit_echo_errors;
// The last byte written to the control register. Bit 1 is the transmit
// switch (set: pin 14 low, transmit off); only set_tx_switch changes it.
extern std::atomic<int> unit_control_bits;
// 1 while the hand key on pin 13 is down.
extern std::atomic<int> hand_key_down;

// Frequency corrections of the units in use, Hz.
extern std::atomic<double> rx_unit_freq_correction;
extern std::atomic<double> tx_unit_freq_correction;

// Change counters watched by the USB receivers' threads (frequency, and
// gain), and every receive frequency change made with the units.
extern std::atomic<int> sdr14_change_count;
extern std::atomic<int> perseus_change_count;
extern std::atomic<int> sdr14_gain_count;
extern std::atomic<int> perseus_gain_count;
extern std::atomic<int> freq_change_count;

// A band segment of the unit chain.
struct unit_band_row {
  double step;  // MHz
  double low;   // MHz
  double high;  // MHz
  int direction;
  int type;
};
constexpr int unit_band_rows = 10;
extern const unit_band_row rx_unit_band_table[unit_band_rows];
extern const unit_band_row tx_unit_band_table[unit_band_rows];

// At start-up, when "parport" names a port: the port becomes usable when
// the library is there, and the control register gets its first value
// (transmit off).
void set_parport_usable();

// When the frequency window opens: all units unknown, nothing queued,
// the protocol idle.
void reset_unit_table();
// One step of the protocol; the input path calls it at most every 5 ms
// while unit_protocol_state is not 0. Never waits.
void unit_protocol_step();

// The queue routines, one per unit: n is the channel index within the
// segment; the result is the index left for the next unit.
int queue_rxka_band(int n);
int queue_rxkb_band(int n);
int queue_rxkc_band(int n);
int queue_rxkd_band(int w);
int queue_txka_band(int n);
int queue_txkb_band(int n);
int queue_txkcd_band(int n);
int queue_txkcd_word(int w);

// Tunes the receive side for fg.freq, and sets its gain for fg.gain.
void set_rx_unit_frequency();
void set_rx_attenuator();
// Tunes the transmit side for tg.freq.
void set_tx_unit_frequency();
// on = 1: transmit on (pin 14 high); any other value: off.
void set_tx_switch(int on);
// hand_key_down from pin 13.
void read_hand_key();

// fg.gain clamped to the device's range and steps (SDR-14, SDR-IQ and
// Perseus), as the attenuator routine leaves it.
int usb_receiver_gain(int device, int gain);

// Writes the control register with the given clock and data bits; bit 1
// (the transmit switch) stays as set_tx_switch left it. A switch that
// changes meanwhile is written again, so the register ends with the
// latest switch.
void write_unit_control(int value);

// The parallel-port test screen of the main menu.
void parport_test_screen();

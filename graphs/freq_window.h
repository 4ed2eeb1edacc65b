// The frequency-control window: the receive hardware's centre frequency
// and RF gain, the spectrum direction with the mirroring of the filter
// corrections, and the frequency read-outs of the hardware frequency and
// of the selected signal. The record fg and the set-up routines the run
// control calls are declared with the other window cells
// (graphs/graph_setup.h).
#pragma once

#include <atomic>

#include "graphs/graph_setup.h"

// The window's mouse areas (freq_window_buttons, index = area - 1).
constexpr int freq_area_count = 8;
constexpr int freq_area_freq_up = 5;
constexpr int freq_area_freq_down = 6;
constexpr int freq_area_gain_up = 7;
constexpr int freq_area_gain_down = 8;

// 1 from the window's layout until the run's buffers are made again.
extern std::atomic<int> fg_shown;
// The selected signal's frequency in kHz as item 19 last showed it; the
// TX window takes its frequency from it.
extern std::atomic<double> shown_signal_khz;

// Requests that Wdsp serves between two transforms: a spectrum-direction
// flip asked for by another thread, and the retune to the TX frequency
// asked for by the command keys.
extern std::atomic<int> spectrum_flip_request;
extern std::atomic<int> rx_retune_request;

// fg "freq" as other threads see it: read and written through atomic_ref,
// the record staying plain for its file.
double fg_freq();
void set_fg_freq(double mhz);
// fg.direction the same way: the network, SR14 and Pers threads set it
// while others read it.
int fg_direction();
void set_fg_direction(int direction);

// The record's defaults (geometry from the screen and the font).
void set_fg_defaults();
void draw_freq_window(int flag);
void fit_freq_window();
void freq_window_press();
void freq_window_drag();
void freq_window_help();
void freq_entry_done();
void gain_entry_done();
void show_rf_gain();
// Wdsp, once per pass: the pending flip and retune.
void serve_freq_window_requests();
// The frequency text of item 20 for fg freq (MHz): below 1000 MHz three
// integer places, blank-padded, above every digit; three decimals.
void hardware_frequency_text(double mhz, char* text, int size);

void show_signal_frequency();
void show_hardware_frequency();

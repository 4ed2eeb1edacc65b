// The frequency-control window's read-outs.
#include "graphs/freq_window.h"

// STAND-IN: the frequency of the selected signal; nothing is drawn
void show_signal_frequency() {}

// STAND-IN: the hardware frequency read-out; nothing is drawn
void show_hardware_frequency() {}

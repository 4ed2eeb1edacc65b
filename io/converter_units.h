// Converter units, the transmit switch and the hand key on the parallel
// port.
#pragma once

#include <atomic>

// ui "parport" is non-zero and the port library is there.
extern std::atomic<int> parport_usable;

// At start-up, when "parport" names a port.
void set_parport_usable();

// Hz that the receive hardware's converter adds to the first-FFT
// frequencies (its frequency correction); 0 without converter units.
extern std::atomic<double> rx_unit_freq_correction;

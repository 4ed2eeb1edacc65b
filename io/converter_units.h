// Converter units, the transmit switch and the hand key on the parallel
// port.
#pragma once

#include <atomic>

// ui "parport" is non-zero and the port library is there.
extern std::atomic<int> parport_usable;

// At start-up, when "parport" names a port.
void set_parport_usable();

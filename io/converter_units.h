// Converter units, the transmit switch and the hand key on the parallel
// port.
#pragma once

#include <atomic>

// ui "parport" is non-zero and the port library is there.
extern std::atomic<int> parport_usable;

// At start-up, when "parport" names a port.
void set_parport_usable();

// The parallel-port test screen of the main menu.
void parport_test_screen();
// One step of the converter units' bit-serial protocol, and the hand key;
// the input path calls both for every input block.
void unit_protocol_step();
void read_hand_key();

// The transmitter's threads.
#include "tx/tx_threads.h"

#include "frame/threads.h"

// STAND-IN: the transmit input; follows the thread protocol only
void tx_input_loop() { idle_thread_protocol(THREAD_TXAD); }

// STAND-IN: the transmit output; follows the thread protocol only
void tx_output_loop() { idle_thread_protocol(THREAD_TXDA); }

// The SDR-14 and SDR-IQ receivers on the USB port.
#include "io/sdr14.h"

#include "frame/threads.h"

// STAND-IN: the SDR-14/SDR-IQ input; follows the thread protocol only
void sdr14_input_thread() { idle_thread_protocol(THREAD_SR14); }

// STAND-IN: the USB receiver is never opened yet, so there is nothing to close
void close_sdr14() {}

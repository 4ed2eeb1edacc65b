// The SDR-14 and SDR-IQ receivers on the USB port.
#include "io/sdr14.h"

#include "frame/threads.h"

std::atomic<int> usb_device_state{-1};

// STAND-IN: the SDR-14/SDR-IQ input; follows the thread protocol only
void sdr14_input_thread() { idle_thread_protocol(THREAD_SR14); }

// STAND-IN: the USB receiver is never opened yet, so there is nothing to close
void close_sdr14() {}

// STAND-IN: no SDR is looked for on the USB port yet; the dialogue and "par_sdr14" are missing
int sdr14_setup() { return 0; }

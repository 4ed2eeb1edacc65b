#include "io/sdr14.h"

std::atomic<int> usb_device_state{-1};

// STAND-IN: no USB receiver is looked for yet; the dialogue, the device
// protocol and "par_sdr14" are missing.
int sdr14_setup() { return 0; }

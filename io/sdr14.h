// The SDR-14 and SDR-IQ receivers on the USB port.
#pragma once

// Body of the thread SR14.
void sdr14_input_thread();
// Closes the USB receiver and releases its library.
void close_sdr14();

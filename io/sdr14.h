// The SDR-14 and SDR-IQ receivers on the USB port.
#pragma once

#include <atomic>

// The open USB receiver library: -1 none, 0 Perseus, 1 SDR-14/SDR-IQ.
extern std::atomic<int> usb_device_state;

// Body of the thread SR14.
void sdr14_input_thread();
// Closes the USB receiver and releases its library.
void close_sdr14();
// The set-up dialogue of the sound-card set-up: 1 when an SDR was chosen
// (ui.rx_ad_device_no then names it), else 0.
int sdr14_setup();

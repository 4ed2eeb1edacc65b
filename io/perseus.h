// The Perseus receiver.
#pragma once

// Body of the thread Pers.
void perseus_input_thread();
// Closes the receiver and releases its library.
void close_perseus();
// The set-up dialogue of the sound-card set-up; leaves ui.rx_ad_device_no
// at 10002 when the Perseus was chosen, else at -1.
void perseus_setup();

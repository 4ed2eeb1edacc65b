// The Perseus receiver on the USB port.
#pragma once

// The set-up dialogue of the sound-card set-up; leaves ui.rx_ad_device_no
// at 10002 when the Perseus was chosen, else at -1.
void perseus_setup();

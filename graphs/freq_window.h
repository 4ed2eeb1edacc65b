// The frequency-control window's read-outs.
#pragma once

void show_signal_frequency();
void show_hardware_frequency();

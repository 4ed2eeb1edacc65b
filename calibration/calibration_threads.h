// The threads of the calibration and test tools: the A/D input test, the
// I/Q balance, pulse and filter calibrations and the converter-unit tune.
#pragma once

void ad_test_loop();
void iq_calibration_loop();
void pulse_check_loop();
// Restarts its measurement on command 5.
void filter_calibration_loop();
void unit_calibration_loop();

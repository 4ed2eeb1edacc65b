// The threads of the calibration and test tools: the A/D input test, the
// I/Q balance, pulse and filter calibrations and the converter-unit tune.
#pragma once

#include <atomic>
#include <cstdint>

void ad_test_loop();
void iq_calibration_loop();
void pulse_check_loop();
// Restarts its measurement on command 5.
void filter_calibration_loop();
void unit_calibration_loop();

// Missing echoes of the converter units counted during the gain tune.
extern std::atomic<int> unit_port_errors;
// The row of a gain-tune box for an accumulated power P: H - trunc(1000
// log10 P - nominal), kept inside 30 .. height - 9; no power (P <= 0 or
// NaN) lies at height - 9.
int tune_box_row(float power, int nominal, int height);

// Sample k (16-bit or 32-bit) of the raw-ring frame at byte position p,
// read across the ring's end.
int32_t timf1_sample(int p, int k, bool sixteen);

// A worker's pause that keeps up with the raw input: status 4 and, for
// every wake-up of semaphore 0 while the command stays 4, bytes skipped;
// then status 2.
void skip_input_while_paused(int n, int bytes);

// The pulse collection's calibration size: the smallest power of two at
// or above 1.7 pulse periods, and its log2. Set when C_fi starts.
extern int cal_size;
extern int cal_n;

// The window cut around a pulse at 0 of an N-point time function of P
// samples per pulse, from the smoothed power Pm aligned with it: it
// reaches 0.85 of the way to the next pulse (the strongest Pm within
// 0.5 ... 1.5 P after it; at fallback when none has power) and 0.75 of
// the way back to the previous one, but no more than half the
// calibration size M on either side. Returns we; *ws is its start.
int pulse_window(const float* Pm, int N, double P, int M, int fallback, int* ws);

// The calibration menu of a mode and the values of the calibration, A/D
// test and hardware-tune screens that the command keys change. The
// calibration screens are not built yet: the menu returns at once and the
// actions change nothing.
#pragma once

#include <atomic>

// Mode-menu key C. Returns at once (also on kill_flag); the main menu goes
// on as after the finished menu.
void calibration_menu();

// ---- A/D input test --------------------------------------------------------
// A double: doubling by + goes past the float range before it stops at
// 3e38.
extern std::atomic<double> adtest_scale;  // starts at 1.0
extern std::atomic<int> adtest_channel;   // 0 or 1
extern std::atomic<int> adtest_pause;     // keys P (1) and R (0)
extern std::atomic<int> adtest_line_mode; // key W: lines (1) or pixels (0)
// Raised by Cmds (release) after it stored a setting; ADte loads it
// (acquire) before it reads them and redraws when it changed.
extern std::atomic<int> adtest_key_count;

// ---- calibration screens ---------------------------------------------------
extern std::atomic<float> cal_yscale;
extern std::atomic<float> cal_xscale;
extern std::atomic<int> cal_time_view;
extern std::atomic<int> iqcal_restart;
extern std::atomic<int> iqcal_segments;
// The hardware tune refuses to start while this is 1.
extern std::atomic<int> iqcal_ram_state;
// First value of the averaged calibration pulse (negative: none yet).
extern std::atomic<float> cal_pulse_first;

void clear_iq_corrections();
void write_iq_corrections();
void compute_iq_corrections();
// n -1: into the calibration RAM.
void write_filter_corrections(int n);
// 1 on success, 0 on failure.
int compute_filter_corrections();
void set_flat_filter_corrections();
void corrections_to_calibration_ram();

// ---- hardware tune ---------------------------------------------------------
// The Tune thread's processing block in bytes, set before it starts.
extern std::atomic<int> tune_measure_bytes;
// Hundredths of a dB.
extern std::atomic<int> tune_nominal_gain;

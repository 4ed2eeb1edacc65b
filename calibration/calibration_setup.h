// The calibration menu of a mode and the values of the calibration, A/D
// test and hardware-tune screens that the command keys change.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/threads.h"

// Mode-menu key C: a receive chain for the calibration, the menu of the
// steps that fit the input and the chosen step. Returns at once on
// kill_flag; the main menu goes on as after a run.
void calibration_menu();
// The common head of every calibration screen: the screen cleared, the
// stored curve rows reset and the mode's title.
void calibration_screen_header();
// The pulse check's results: samples per pulse at the A/D rate (0 when
// none were found) and the peak level as a fraction of full scale.
extern std::atomic<float> pulse_period;
extern std::atomic<float> pulse_level;
// Key C (I/Q) of the calibration menu.
void remove_center_discontinuity();
// Key D (I/Q) or B (real) of the calibration menu.
void refine_filter_corrections();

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
// Key C of the I/Q screen: clear_iq_corrections with Wdsp paused.
void clear_iq_calibration();
// Key A of the filter calibration: the flat filter defaults, also in the
// calibration RAM, with Wdsp paused.
void clear_filter_calibration();
// Key S: dsp_<mode>_iqcorr from fft1_iqcorr (1087 when it cannot be
// created, 1116 when a write fails; the old file then stays).
void write_iq_corrections();
// Key U: the readings into the per-bin correction, added to fft1_iqcorr.
void compute_iq_corrections();
// The I/Q screen's width in pixels: the screen width rounded down to a
// power of two.
extern int iqcal_pixels;
// A file the user keeps, written to name.new in the same directory and
// renamed over name: 0 done, 1 not created, 2 a write or the close failed
// (the old file stays, the temporary one is removed).
int write_correction_file(const char* name, const uint8_t* bytes, size_t size);
// dsp_<mode>_corr: n < 0 the calibration RAM at the calibration size,
// n 0 the installed correction normalised, n > 0 the time response in
// cal_time_function of n points. 1144 when it cannot be created, 1145
// when a write fails; the old file then stays.
void write_filter_corrections(int n);
// fft1_filtercorr scaled to unit rms gain per channel over the desired
// passband, into dst (fft1_size records).
void normalize_filter_corrections(float* dst);
// 1 on success, 0 on failure.
int compute_filter_corrections();
void set_flat_filter_corrections();
void corrections_to_calibration_ram();
// f run with Wdsp paused when it runs: the tables it applies are being
// rewritten.
template <class F>
void with_wdsp_paused(F f)
{
  bool paused = thread_command_of(THREAD_WDSP) == THRCMD_RUN && thread_in_loop(THREAD_WDSP);
  if (paused) pause_thread(THREAD_WDSP);
  f();
  if (paused) resume_thread(THREAD_WDSP);
}

// ---- hardware tune ---------------------------------------------------------
// The Tune thread's processing block in bytes, set before it starts.
extern std::atomic<int> tune_measure_bytes;
// Hundredths of a dB.
extern std::atomic<int> tune_nominal_gain;

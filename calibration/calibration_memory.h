// The calibration memory block "calmem" that every calibration screen
// shares, its arrays and the display constants of the calibration curves.
// The block exists while the calibration menu runs a step.
#pragma once

#include <cstdint>

#include "frame/memory.h"

extern void* calmem_handle;  // null while no block exists
extern memalloc_entry calmem_table[26];

// N = fft1_size, R = ui.rx_rf_channels, W = screen width.
extern int16_t* cal_curve_store;          // 1: 8 rows of W
extern float* cal_fft1_table;             // 2: N/2 complex
extern uint16_t* cal_fft1_permute;        // 3: N
extern float* cal_size_table;             // 22: N/2 complex
extern uint16_t* cal_size_permute;        // 23: N
extern float* cal_window;                 // 4: N/2 + 1
extern float* cal_work;                   // 5: N records of R complex
extern float* cal_time_function;          // 6
extern int32_t* iqcal_counts;             // 7: 257
extern int32_t* iqcal_bins;               // 8: 257 x 15 per channel
extern float* iqcal_phases;               // 9
extern float* iqcal_amplitudes;           // 10
// 11 is iqcal_table (calibration/correction_loading.h).
extern float* cal_pulse;                  // 12
extern float* cal_pulse_smooth;           // 13
extern float* cal_average;                // 14
extern float* cal_sum;                    // 15
extern float* cal_smooth_power;           // 16
extern float* cal_time_power;             // 17
extern float* calibration_ram;            // 47: N records of R complex
extern float* calibration_ram_desired;    // 48: N

// Fractions of the screen height: the centre and half range of the
// calibration curves.
extern float cal_curve_centre;
extern float cal_curve_range;

// Registers and allocates the block for the current sizes (fatal error
// 1188 when memory is short) and builds its tables. False on failure.
bool allocate_calibration_memory();
// memcheck 199, then frees the block; the pointers are left dangling, so
// iqcal_table is set back to null.
void free_calibration_memory();

// Loading of the receiver's filter and I/Q corrections at receive start.
#pragma once

#include <atomic>

// Bit 0: a filter correction is installed; bit 1: an I/Q correction.
extern std::atomic<int> correction_flags;

// Puts the mode's filter correction into fft1_filtercorr and fft1_desired
// (bit 0 of correction_flags), else the flat default: every factor 1 + 0j
// and every desired amplitude 1.
void load_filter_corrections();
// For I/Q input the same for fft1_iqcorr (bit 1); else a zero correction.
void load_iq_corrections();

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

// The first and last fft1 bin in use, and the first bin the mirror-image
// correction touches.
extern std::atomic<int> fft1_first_used_bin;
extern std::atomic<int> fft1_last_used_bin;
extern std::atomic<int> fft1_mirror_first_bin;
// The wide graph's first shown bin (its last is wg_last_bin).
extern int wg_first_bin;

// The used bin range from the wide graph's shown range; all bins with the
// second FFT or the FFT1 network stream, where an installed filter
// correction whose desired amplitude is at least 0.5 over fewer than
// fft1_size / 32 bins stops the run (internal error 1057). Until the wide
// graph is built its shown range is every bin.
void set_fft1_used_range();

// ---- corrections received from a sending station -------------------------
// "dsp_<mode>_corr" and "dsp_<mode>_iqcorr" of the current mode: its
// parameter-file name with "par" replaced by "dsp" (size: at least 32).
void filter_correction_filename(char* buffer, int size);
void iq_correction_filename(char* buffer, int size);
// The I/Q segment table being installed (iqcal_segments segments,
// calibration/calibration_setup.h).
extern float* iqcal_table;
// Installs a filter correction of n time-domain points (records: n x
// rf_floats floats, amplitudes: n floats); the caller keeps the arrays.
void install_filter_corrections(int n, float* records, float* amplitudes);
// The same from size per-bin corrections (records converted in place).
void install_frequency_corrections(int log2_size, int size, float* records, float* amplitudes);
// Expands iqcal_table into the I/Q correction.
void install_iq_corrections();

// The receiver's correction tables, their files dsp_<mode>_corr and
// dsp_<mode>_iqcorr, the loaders run at every receive start, the
// installers shared with the recordings and the network link, the flat
// defaults, and the bin range the first FFT stage processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bit value 1: a filter correction is installed; 2: an I/Q correction.
extern std::atomic<int> correction_flags;
// The first FFT's amplitude normalisation (the flat correction's value).
extern float fft1_gain_factor;
// Point count and log2 of the loaded filter correction.
extern int filtercorr_size;
extern int filtercorr_n;
// +1 or -1: the spectrum direction fft1_filtercorr and fft1_desired are
// oriented for; loading sets +1.
extern int filtercorr_direction;
// The I/Q segment table of iqcal_segments segments (4S records of R
// complex floats) while it is loaded or built.
extern float* iqcal_table;

// The bin range (inclusive): bins corrected, measured and mixed; shown by
// the wide graph; where the desired amplitude is at least 0.5; the lowest
// bin of the image-correction pairs.
extern std::atomic<int> fft1_first_bin;
extern std::atomic<int> fft1_last_bin;
extern int wg_first_bin;
extern int sellim_first_bin;
extern int sellim_last_bin;
extern std::atomic<int> iqcorr_first_bin;

// The file names in a caller's buffer of at least 80 bytes: the mode's
// parameter-file name (or the last path component of a recording list's)
// with "_corr" / "_iqcorr" appended and its first three characters
// replaced by "dsp".
void filter_correction_filename(char* buffer);
void iq_correction_filename(char* buffer);

void load_filter_corrections();
// recording_first false: from the file even during raw playback with a
// filter block (the calibration's re-reads of the file it refines).
void load_filter_corrections_from(bool recording_first);
void load_iq_corrections();

// A time-domain response of n points (records of R complex floats) and n
// desired amplitudes, resampled to fft1_size bins, normalised and scaled by
// fft1_gain_factor. Returns 0 without changing the tables when the data is
// not usable (a zero or non-finite normalisation); 1161 for n < 8 and 1259
// for too narrow a desired curve stop the run.
int install_filter_corrections(int n, const float* response, const float* amplitudes);
// A per-bin table of size records (converted in place to a time response)
// and size amplitudes.
int install_frequency_corrections(int log2_size, int size, float* table, const float* amplitudes);
// iqcal_table (iqcal_segments) into fft1_iqcorr; sets bit value 2.
void install_iq_corrections();
void set_flat_filter_corrections();
void clear_iq_corrections();
void compute_fft1_gain_factor();

void resample_complex_response(int transform, int n, const float* src, int log2_size, int size, float* dst);
void resample_amplitude_curve(int src_len, const float* src, int dst_len, float* dst);
void response_to_time_domain(int log2_size, int size, float* table);
void iq_table_to_segments(const float* table);
void iq_segments_to_table(float* dst, float* scratch);

void set_fft1_used_range();

// ---- checks of outside data ------------------------------------------------
// The outcome of checking a header or count from a file, a recording or a
// peer: usable, rejected (the fallback of the source), or a response of
// 1 to 7 points, which stops the run with 1161 from a file or recording.
constexpr int correction_data_ok = 0;
constexpr int correction_data_rejected = 1;
constexpr int correction_data_too_short = 2;
// Words 0..9 of a filter header: every test of the file format and the
// size limits (word 7 zero or a power of two 8..65536; with word 7 zero,
// word 1 a power of two 8..65536 and word 0 its log2).
int check_filter_header(const int32_t* header);
// Words 0..9 of an I/Q header: segments 1..65536 and the format tests.
int check_iq_header(const int32_t* header);
// The record count of a filter correction from words 0, 1 and 7 (as the
// network link sends them), or -1 when they fail the size limits.
int filter_record_count(int32_t word0, int32_t word1, int32_t word7);
// True when every one of count floats is finite.
bool all_finite(const float* data, size_t count);

// ---- the network link ----------------------------------------------------------
// The sender's filter correction (words 0, 1, 7, count records and count
// amplitudes): installed only when every check of a file passes and the
// installers' fatal tests would pass too; else the flat defaults.
void install_network_filter_corrections(int32_t word0, int32_t word1, int32_t word7, const float* records,
                                        const float* amplitudes);
// The sender's I/Q segment table of S segments: installed, or the I/Q
// correction left off without a warning.
void install_network_iq_corrections(int32_t segments, const float* records);

// ---- calibration blocks of a raw recording ---------------------------------------
// The filter block built from the installed tables, oriented for the
// direction +1, and the I/Q block from fft1_iqcorr at iqcal_segments: the
// bytes written to out, 0 when room is too small or memory is short.
size_t installed_filter_block(uint8_t* out, size_t room);
size_t installed_iq_block(uint8_t* out, size_t room);

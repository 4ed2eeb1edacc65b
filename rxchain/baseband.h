// The baseband stage: filtering, polarization, S-meter and detection of
// each new fft3 transform into the baseband-rate rings.
#pragma once

#include <atomic>

// Sizes set by the baseband graph's buffer set-up; the write position is
// the stage's (stored with release after a whole block), the read
// position the output resampler's.
extern int baseband_size;
extern int baseband_mask;
extern float baseband_sampling_speed;
extern float baseband_block_time;  // seconds of signal per new block
extern std::atomic<int> baseband_write_pos;
extern std::atomic<int> baseband_read_pos;
extern int bb_fir_pos;  // float offset in channel 0's timf3 area

// Complex rings (two floats per sample) of baseband_size samples.
extern float* baseband;           // filtered, estimated polarization ("Raw")
extern float* baseband_orth;      // orthogonal polarization
extern float* baseband_carrier;   // carrier filter ("Carr")
extern float* baseband_wide;      // unfiltered, Morse decoding only ("Wide")
extern float* coherent_baseband;  // baseband x conj(unit carrier) ("Coh1")
extern float* detector_output;    // det_channels complex values per sample
extern float* trace_det;          // Morse traces "Det" and "Env"
extern float* trace_env;
// Float rings.
extern float* baseband_power;
extern float* carrier_amplitude;
extern float* agc_peak;          // forward peak hold (two per sample with AGC flag 2)
extern float* agc_level;         // a quarter of the larger peak hold
extern float* agc_gain;          // smoothed gain read by the resampler
extern float* block_peak_power;  // per block, masked by block_power_mask
extern float* block_mean_power;
// The entry written next; the coherent graph reads the entries before it
// while Ndsp writes (the power entries and the density map as relaxed
// atomics too).
extern std::atomic<int> bb_block_index;
extern float* iq_density_map;
extern int iq_map_updates;
extern float* keying_window;
extern float* keying_transform;
extern float* keying_spectrum;
extern int keying_spectrum_size;
extern int cw_lookback_start;
extern float cw_threshold_a, cw_threshold_b;
extern float cw_threshold_factor_a, cw_threshold_factor_b;

// AGC and AM coefficients (set by the baseband buffers from bg).
extern float agc_attack_factor, agc_attack_complement, agc_release_factor;
extern float am_average_factor, am_average_complement;

// The S-meter: per entry the mean and peak (log10), two floats with two RF
// channels; meter_index wraps with meter_mask.
extern float* meter_mean;
extern float* meter_peak;
extern int meter_index;
extern int meter_mask;
extern int meter_pos;
extern int meter_fill;
extern int meter_capacity;
extern float smeter_scale;
extern int meter_avgnum;  // mg "Avgnum"

// The polarization history of a two-channel radio.
extern int pol_history_count;

// Combines the two channels' values x, y with the polarization vector of
// pg and the weight F into p (estimated) and q (orthogonal).
void pol_combine(const float* x, const float* y, float F, float* p, float* q);

// One fft3 transform from fft3_read_pos into baseband samples.
void baseband_process();
// Resets between runs: AGC smoothing and the AM DC states.
void reset_agc_state();
// The per-restart state of the stage (polarization history, block and
// meter indices, look-back start).
void reset_baseband_state();
// The detection steps after the filters (called by baseband_process).
// Returns 0 when the block must wait (Morse decoding before the spectrum
// has an average).
int detect_baseband_block();
// First-channel power of the averaged spectrum at fft3 bin b; 0 for a bin
// outside the shown span (a filter may be wider than the graph).
float averaged_power(int b);
// Morse noise floor of the current average (0 without Morse decoding).
float morse_noise_floor();

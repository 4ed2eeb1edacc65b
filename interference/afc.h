// The automatic frequency control: per first-mixer channel the frequency
// at which the mixer takes each stored transform of the finest FFT
// (afc_track), found by an initial search and then followed with a drift fit.
#pragma once

#include <atomic>

// Per channel: the state (0 search, 1 held, 2 found, 3 and 4 tracking,
// 5 idle, 1000 frequency fixed) and the last AFC frequency.
extern int afc_state[8];
extern float afc_saved_freq[8];
// For the graphs: 14 searching or fixed, 10 signal found, 9 tracking.
extern std::atomic<int> afc_status_colour;
extern std::atomic<int> afc_tracking;
// The channel whose tracking step ran last.
extern std::atomic<int> afc_tracked_channel;

// Averaging: L (odd; -1 forces the next change), L / 2, the weights
// (afc_max_avg + 1 floats in the "afc" block) and the noise factor.
extern std::atomic<int> afc_avg_len;
extern int afc_avg_half;
extern float* afc_avg_weights;
extern float afc_noise_factor;
extern int afc_max_avg;
extern int afc_history_len;  // the AFC graph's plot width

// Derived at set-up and layout.
extern float afc_drift_bins;
extern float afc_search_bins;
extern int afc_map_width_max;
extern int afc_drift_count, afc_drift_half;
extern float afc_drift_unit;
extern float afc_fit_slope;
extern float afc_signal_level, afc_noise_level;

// The graph rings of the tracked channel (afc_graph_len entries, a power
// of two) and the first slot of the fit span.
extern int afc_graph_len;
extern float *afc_graph_fit, *afc_graph_peak, *afc_graph_snr, *afc_graph_track;
extern std::atomic<int> afc_graph_start;
// The search's work areas.
extern float *afc_map, *afc_map_pol, *afc_block_sums;

// Every channel back to its initial search (narrowband restart).
void restart_afc_channels();
void afc_track_step(float x);
void find_afc_peak(int k, int width);
int afc_fit_drift();
void set_afc_average(int len);
int verify_afc_signal();
void auto_afc_average();
void afc_initial_search();
// The layout values of the AFC graph: fit points, drift rows, delay and
// averaging, and the "afc" block.
void make_afc_graph(int erase);

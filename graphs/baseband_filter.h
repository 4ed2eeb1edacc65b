// The baseband filter made from the baseband graph's settings: its shape
// per fft3 bin, the narrower carrier filter, the notches, the displayed
// response and bandwidth, the FIR taps of both, the decimation to the
// baseband rate, and the output-side values (BFO, output divisor, gain,
// limiter level, expander, FM smoothing).
#pragma once

#include <atomic>
#include <cstdint>

// Arrays of fft3_size floats in the "fft3" block; index N/2 is zero
// baseband frequency.
extern float* baseband_filter;
extern float* carrier_filter;
extern float* window_response;
extern float* filter_response;
extern float* fir_taps;
extern float* carrier_fir_taps;
extern int bb_fir_taps;  // tap counts of the two FIR filters
extern int bb_carrier_fir_taps;

extern int flat_bins;         // at least 1
extern int curved_bins;       // at least 0
extern int filter_halfwidth;  // bins from the centre to the first zero
extern float filter_power_sum;
extern float carrier_filter_power_sum;
extern int window_skirt;  // reach of window_response, bins
extern int window_skirt_wide;
// Hz between the half-amplitude points of the displayed response, and
// that width in bins of the finest FFT.
extern float filter_bandwidth;
extern int filter_bandwidth_bins;
// filter_bandwidth_bins as the DSP threads read it while the screen thread may set it.
inline int filter_width_bins() { return std::atomic_ref<int>(filter_bandwidth_bins).load(std::memory_order_relaxed); }
extern int response_width;
extern int filter_shift_bins;
constexpr int max_notches = 9;
extern int notch_count;
extern int notch_pos[max_notches + 1];  // per mille of filter_halfwidth, 1..9
extern int notch_width[max_notches + 1];

// Output side.
extern float output_per_baseband;
extern std::atomic<int> output_divisor;  // 1, 2, 4 or 8; read by the output thread
// The gain, limiter and expander values are rewritten by a filter change
// in Ndsp while the output thread runs; it loads them once per call.
extern std::atomic<float> output_gain_factor;
extern float output_max;  // 126 for 8-bit output, else 32000; set at a restart
extern std::atomic<float> output_limit_level;
extern std::atomic<float> expander_ratio;
extern std::atomic<float> expander_scale;

// The BFO step (cos, sin of the per-step angle), rewritten by set_bfo in
// the command, window, output and Ndsp threads while the output thread
// reads it: published as one unit under a sequence count, one writer at a
// time. The output divisor the step was made for goes with it: the
// output thread takes its frames per step from here, never a divisor
// newer or older than the step.
struct bfo_step_pair {
  double c, s;
  int divisor = 1;
};
void publish_bfo_step(bfo_step_pair v);
bfo_step_pair read_bfo_step();

// FM detector set-up: taper taps (at most 15), their count, the running
// sum length and the normalisation; fm_window_n is 0 (direct phase) or
// "FM mode" + 2.
constexpr int max_fm_taper = 15;
extern float fm_smoothing_taps[max_fm_taper];
extern int fm_taper_len;
extern int fm_flat_len;
extern float fm_filter_norm;
extern int fm_window_n;

// The output settings of the baseband graph: detector channels (1 or 2),
// coherent mode (0..3), the delayed-stereo, X+Y and mono-on-two-channel
// outputs, and the level shaping (0 envelope limit, 1 expander, 2 clip).
extern int det_channels;
extern int coherent_mode;
extern int delayed_output;
extern int xy_output;
extern int mono_on_two_channels;
extern int output_shaping;
extern int output_channels;  // of the output device, 1 or 2
extern int output_bytes;     // per sample, 1 or 2

// The third-FFT window's response around a bin, made after every fft3
// allocation (uses bb_work as its work area).
void make_window_response();
// The whole filter and the output values from bg; may reallocate the
// baseband block (a new decimation) and then raises narrowband_restarts.
// Runs in Ndsp (or with Ndsp not yet running) with the screen thread
// paused.
void make_baseband_filter();
// Raised (release) by the command thread's Up and Down keys after they
// have set bg "filter flat": Ndsp makes the filter anew between blocks.
extern std::atomic<int> filter_change_requests;
void set_output_divisor();
void set_bfo();
// Erases the BFO markers from the baseband graph before the BFO moves.
void erase_bfo_markers();
// From the gain bar's row (first kept inside the spectrum area) to
// "Output gain" and output_gain_factor.
void set_output_gain();
// output_gain_factor from "Output gain" as it stands.
void set_output_gain_factor();
// Screen columns of the filter markers for a bin count and back.
int filter_marker_x(int bins);
int filter_marker_bins(int x);
// Columns of the markers drawn: flat part, skirt, and the BFO at scales
// 1, 0.1 and 0.01 (-1 none). The BFO's are moved by the keys and the
// wheel while the screen thread draws.
extern int flat_marker_x, curved_marker_x;
extern std::atomic<int> bfo_marker_x[3];
void set_limit_level();

// The decoder's acquisition: the dash waveform built from the speed
// estimate, the dashes found by matched correlation, the speed from their
// spacing, and the waveforms averaged from the found dashes and dots.
#pragma once

// The dash waveform being built or averaged: keying_waveform_size complex
// points (room for one mixer block).
extern float* keying_waveform;
extern int keying_waveform_size;
// The trimmed waveform used for correlation, with one zero point before
// and after: complex, room for (int)(14 x dot_samples_estimate) points.
extern float* match_waveform;
extern int match_length;
extern float match_energy;
// The rising edge of the dash waveform, normalised to its peak.
extern float edge_table[16];
// correlate_part: the window start it begins from, and what it found.
extern int match_start;
extern float match_position;
extern float match_quality;
extern float match_amplitude[2];
// The amplitude insert_part stores (0, 0: from the carrier).
extern float raw_amplitude[2];
// The normalised dot and dash waveforms (complex) with their windows and
// the range [first, end) where they are not zero.
extern float* dot_waveform;
extern int dot_size, dot_sizhalf, dot_first, dot_end;
extern float* dash_template;
extern int dash_size, dash_sizhalf, dash_first, dash_end;
// Residual over signal power of the wide-band match over all dashes.
extern float wide_noise_ratio;

// State 1: a speed estimate, the dash waveform and one acquisition attempt
// per estimate, up to four.
void cw_state_acquire();
// State 4: acquisition failed; the region restarts at most 120 seconds and
// 7/8 of the ring back, and the speed search begins again.
void cw_state_failed();

// True while the stages must return at once: the program closes, or the
// decoder has failed (state 4) and restarts its region at the next block.
bool cw_halted();
// A signal the decoder cannot follow: state 4.
void cw_fail();

// The complex value of a ring at a fractional baseband position, linearly
// interpolated between its two neighbours.
void ring_sample(const float* ring, float position, float* z);
// Distance from a to b going forward in the ring.
float ring_distance(float a, float b);
// A position moved by d, kept in the ring.
float ring_position(float x);

// From x past its key-down run and the key-up run after it: the next
// key-down start, or -1 at the valid end of the threshold.
int skip_key_runs_from(int x);

int make_dash_waveform();
int fit_keying_waveform(int mode);
void correlate_part();
void collect_dashes(int from, int to, int colour);
void collect_dashes_after();
void collect_dashes_before();
void fit_dash_speed(int first, int count);
// The wide-band signal-to-noise figure of the dashes; 0 without a dash.
float collect_wb_ston();
void set_dot_window();
void make_dot_waveform();
void average_dot_waveform();
void average_dash_waveform();
void acquire_cw_region();

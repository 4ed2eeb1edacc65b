// The first mixer: for every selected signal, one block of timf3 from each
// new transform of the finest FFT in use. The signal's bins are picked,
// weighted, back-transformed and rotated to zero frequency; blocks are
// joined by their overlap.
#pragma once

#include "rxchain/receive_buffers.h"  // max_mix1_channels, mix1_channel_freq

// Per channel: the centre bin of the current block (-1 not yet set, so the
// next block sees no bin change), the previous block's, the running
// rotation angle and its value before the latest block advance, the
// rotation per output point, the advance per block and the chirp of the
// previous block.
extern int mix1_bin[max_mix1_channels];
extern int mix1_old_bin[max_mix1_channels];
extern float mix1_phase[max_mix1_channels];
extern float mix1_old_phase[max_mix1_channels];
extern float mix1_phase_step[max_mix1_channels];
extern float mix1_block_phase[max_mix1_channels];
extern float mix1_prev_chirp[max_mix1_channels];

// Clears every channel's mixer state (a new run).
void clear_mix1_state();

// Sets bin, fractional step and phases of channel ch for one block. A
// frequency outside signal_freq_min .. signal_freq_max (or NaN) changes
// nothing and returns 0: the caller gives that channel a zero block.
int mix1_set_channel_frequency(float freq, int ch);
// timf3_step zero floats into channel ch's area from timf3_write_pos on.
void mix1_clear_channel(int ch);
// The core: mix1_work holds the picked bins of channel ch.
void mix1_channel(int ch, float freq_change);
// AFC frequency smoothing of channel ch, then mix1_channel.
void mix1_afc_phase_step(int ch);

// Fixed-frequency and AFC-driven drivers, from fft1 or fft2. Each
// processes one transform for every first-mixer channel.
void mix1_fixed_from_fft1();
void mix1_fixed_from_fft2();
void mix1_afc_from_fft1();
void mix1_afc_from_fft2();

// The FFT versions a user may choose for the three big transforms of the
// receive chain, the lists of rows allowed per transform, and the checks
// made when a mode's parameters are read.
#pragma once

#include <cstdint>

struct fft_version {
  uint8_t kind;   // window kind for build_window_float: 1 radix-2 DIF, 2 split radix, 4 radix-4 DIT and fft2
  uint8_t order;  // permutation kind: 1 radix-2 DIF, 2 split radix, 0 plain bit reversal
  uint8_t max_n;  // largest log2 size the version was written for (recorded only)
  uint8_t mmx;    // 1: 16-bit data with MMX instructions
  int32_t simd;   // 1: needs SSE
  const char* text;
};

constexpr int fft_version_count = 18;
extern const fft_version fft_version_table[fft_version_count];

// Rows allowed per transform; -1 marks an empty position. A version
// parameter is a position in its list.
constexpr int fft1_version_positions = 8;
constexpr int fft_rf_version_positions = 4;
extern const int32_t fft1_version_list[4][fft1_version_positions];        // by fft1mode
extern const int32_t fft1back_version_list[3][fft_rf_version_positions];  // by RF channels (1, 2)
extern const int32_t fft2_version_list[3][fft_rf_version_positions];      // by RF channels (1, 2)

extern const char fft1_version_message[];      // "FFT1 version incompatible with A/D mode"
extern const char fft_simd_message[];          // "Parameters say use SIMD - not supported by computer!"
extern const char fft_mmx_message[];           // "Parameters say use MMX - not supported by computer!"
extern const char fft1back_version_message[];  // "Backwards FFT1 version incompatible with no of channels"
extern const char fft2_version_message[];      // "FFT2 version incompatible with no of channels"

// The row at a position of a list, or -1 for an empty or out-of-range
// position (or an fft1mode / channel count outside the lists).
int fft1_version_row(int fft1mode, int position);
int fft1back_version_row(int rf_channels, int position);
int fft2_version_row(int rf_channels, int position);

// The checks of a mode's version parameters, in the order the parameter
// reader makes them. Returns nullptr when every version may run, else the
// message of the first failure (the parameter file is then rejected).
const char* check_fft_versions(int fft1mode, int rf_channels, int second_fft_enabled, int fft1_position,
                               int fft1back_position, int fft2_position);

// Upper limits offered by the parameter editor (the lower limit is 0):
// the position of the last valid entry, lowered past rows the processor
// cannot run.
int fft1_version_upper_limit(int fft1mode);
int fft1back_version_upper_limit(int rf_channels);
int fft2_version_upper_limit(int rf_channels);

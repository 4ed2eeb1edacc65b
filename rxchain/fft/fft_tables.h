// Builders of the sine tables, permutation tables and windows of the FFT
// library. Run at set-up; the tables are only read afterwards.
#pragma once

#include <cstdint>

// Float sine table: M pairs (sin, cos) of i*pi/M, sine first; M = N/2, or
// N for kind 2 (the angles of a 2N-point real transform).
void build_twiddles_float(int kind, int N, float* table);
void build_twiddles_double(int kind, int N, double* table);
// N/2 quadruples (c, s, -s, c) of 2*pi*i/N, each x32767.5 truncated.
void build_twiddles_int16(int N, int16_t* table);

// Permutation tables: kind 2 has 2N entries bitrev over n+1 bits; kind 1
// N entries bitrev XOR N/2 (halves swapped; a scatter map, not its own
// inverse); any other kind plain bit reversal of N entries.
// The 16-bit builder refuses more than 65536 entries (tvkerr 937).
// The low bits bits of i in reverse order.
unsigned bitrev(unsigned i, int bits);
void build_bitrev_table32(int kind, int n, int N, int32_t* table);
void build_bitrev_table16(int kind, int n, int N, uint16_t* table);
// Whether table[i] is bitrev(i, n) for every i below N = 2^n.
bool table_is_bit_reversal(const uint16_t* table, int n, int N);

void init_fft_tables(int kind, int n, int N, float* table, uint16_t* permute);
void init_fft_tables_double(int kind, int n, int N, double* table, uint16_t* permute);

// Windows. Float kinds: 1 pairs (w[m], w[m+N/2]) for the first radix-2
// pass, 2 half window of 2N points, 3 reciprocal, 4 full symmetric,
// 5 erfc step, 6 reciprocal-square erfc; power 0 writes nothing (kinds 5
// and 6 ignore it), 8 Gaussian, 9 flat top.
void build_window_float(int kind, int N, int power, float* w);
// 16-bit windows: mode 0 N values, mode 3 reciprocal groups of four,
// other modes N/2 groups of four.
void build_window_int16(int mode, int N, int power, int16_t* w);

// x87 radix-2 DIF kernels: the same passes as fft_radix2_dif_noperm
// (passes 1..n-2, reverse-sense twiddle, none for n <= 2) with each
// butterfly kept on the floating-point register stack.
#pragma once

void fft_radix2_dif_asm(int N, int n, float* data, const float* table, int yield);
// Both channels of twin data with the same twiddle.
void fft_twin_radix2_dif_asm(int N, int n, float* data, const float* table, int yield);

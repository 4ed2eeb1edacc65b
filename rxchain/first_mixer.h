// The first mixer: for every selected signal, one block of timf3 from each
// new transform of the finest FFT in use.
#pragma once

// Fixed-frequency and AFC-driven drivers, from fft1 or fft2. Each
// processes one transform for every first-mixer channel.
void mix1_fixed_from_fft1();
void mix1_fixed_from_fft2();
void mix1_afc_from_fft1();
void mix1_afc_from_fft2();

// The RAW to WAV converter of the main menu: a raw recording of one or two
// channels to a PCM .wav file, 16-bit, or 24-bit for packed 18-bit
// recordings when the user wants it.
#pragma once

#include <cstdint>

// The whole dialogue on the text screen; returns after a key.
void raw_to_wav_converter();

// One output block from n 32-bit samples: 24-bit keeps the upper three
// bytes of each, 16-bit the upper two after multiplying by d (saturating).
// Returns the bytes written to out.
int convert_wide_samples(const int32_t* samples, int n, bool out24, int d, uint8_t* out);
// Exchanges the two samples of every I/Q pair (sample_bytes each) of bytes.
void swap_iq_pairs(uint8_t* data, int bytes, int sample_bytes);

// The first backward FFT: each published fft1 transform back to the time
// domain into timf2, split into weak and strong parts.
#pragma once

#include <atomic>
#include <cstdint>

// Weak bins of the last transform; the running maxima of the 16-bit split
// (weak ch1, strong ch1, weak ch2, strong ch2) while the margins are shown.
extern std::atomic<int> timf2_weak_count;
extern std::atomic<int> fft1back_margins[4];

// One transform from fft1_read_pos; advances fft1_read_pos,
// timf2_write_pos and the weak-bin share.
void first_backward_fft();

// The parts of the stage by precision and version.
void split_fft1_bins_float();
// The bin loop of the float split: x holds 2 R floats per bin, split gets
// 4 R floats per bin (weak half, strong half); returns the weak bins. The
// plain form, and the SSE2 form the split runs when the processor has it,
// equal to it bit for bit.
int split_bins_float(const float* x, const float* weight, int N, int first, int last, int R, float* split);
int split_bins_float_sse2(const float* x, const float* weight, int N, int first, int last, int R,
                          float* split);
void split_fft1_bins_int16_1ch();
void split_fft1_bins_int16_2ch();
// The bin loop of the 16-bit splits: x holds 2 R floats per bin, split
// gets 4 R int16 per bin (weak half, strong half); returns the weak bins.
// The plain form, and the SSE2 form the splits run when the processor has
// it, equal to it bit for bit.
int split_bins_int16(const float* x, const float* weight, int N, int first, int last, int R, int16_t* split);
int split_bins_int16_sse2(const float* x, const float* weight, int N, int first, int last, int R,
                          int16_t* split);
// The same two bins per AVX2 register for two channels (R 2), bit for bit.
int split_bins_int16_avx2(const float* x, const float* weight, int N, int first, int last, int R,
                          int16_t* split);
// The two-channel split (AVX2) with bin b written to point place[b] of out
// (8 int16 per point); place the plain bit reversal of N points, N at
// least 8.
int split_bins_int16_2ch_placed_avx2(const float* x, const float* weight, int N, int first, int last,
                                     const uint16_t* place, int16_t* out);
// The float passes' first radix-4 pass from the split (F floats per point,
// 16-bit split when fft1back_float is 0) into work: the plain form, and
// the SSE2 form the passes run when the processor has it, equal to it bit
// for bit.
void float_first_pass(int F, float* work);
void float_first_pass_sse2(int F, float* work);
// The float passes' last pass for an odd number of bits, radix 2 with the
// twiddles of fft1back_table, on work in place: the plain form and the
// SSE2 form, equal to it bit for bit.
void float_last_radix2_pass(int F, float* work);
void float_last_radix2_pass_sse2(int F, float* work);
void fft1_back_passes_1ch();
void fft1_back_passes_2ch();
void fft1back_passes_mmx_1ch();
void fft1back_passes_mmx_2ch();
void store_timf2_block();
// float_last_radix2_pass_sse2 on fft1back_work and then the SSE2 store
// of store_timf2_block into the float ring in one sweep: the same ring
// and weak powers bit for bit (the work area keeps the pass's input).
void last_radix2_store_timf2_sse2();
// The 16-bit store; with SSE2 its adds and window products run a point
// per register, equal to the plain form bit for bit.
void store_timf2_block_mmx();
// The 16-bit passes over S complex streams per point (2 or 4) from the
// split in timf2_split into fft1back_work16: the scalar saturating model,
// and the SIMD passes the stage runs, equal to it bit for bit.
void fft1back_passes_int16(int S);
void fft1back_passes_simd(int S);
// The two-channel SIMD passes and then store_timf2_block_mmx; on AVX2,
// with no overlap or half, the last pass writes the ring itself (the same
// ring and weak powers bit for bit; the work area keeps that pass's input).
// split_in_work: the split stands in fft1back_work16 already, placed by
// split_bins_int16_2ch_placed_avx2 (only where fft1back_split_in_work).
void fft1back_passes_and_store_mmx_2ch(bool split_in_work = false);
// Whether the stage splits two channels straight into the work area: the
// AVX2 16-bit passes with a backward table that is a plain bit reversal.
bool fft1back_split_in_work();

// Conversions of the 16-bit path: saturation, nearest with ties to even,
// truncation toward zero (NaN gives 0), and the store's window product.
int16_t saturate16(int32_t v);
int16_t round_to_int16(float v);
int16_t truncate_to_int16(float v);
int16_t invwin_product16(int16_t x, int16_t v);

// The first FFT stage: one transform of new timf1 input into the fft1
// ring per call.
#pragma once

#include <atomic>
#include <bit>

// fft1_write_pos / fft1_step, and the transforms written since the run
// started, held at fft1_no_mask.
extern std::atomic<int> fft1_write_no;
extern std::atomic<int> fft1_filled;

// Reads the next transform's input from timf1_read_pos (the caller has
// made sure it is there and that the fft1 ring has room), windows and
// transforms it into the slot at fft1_write_pos: I/Q bin m holds
// conj(X((m + N/2) mod N)); real input bin j holds (Im X(j), Re X(j)) for
// the positive direction. Then the I/Q image correction and the mirroring
// for a negative passband direction, the FFT1 network copy, and the write
// side advances. Not yet visible to the later stages:
// fft1_correct_and_power publishes it.
void fft1_transform_block();

// The four readers by input format; each leaves the transform in the slot.
void fft1_iq_1ch();
void fft1_iq_2ch();
void fft1_real_1ch();
void fft1_real_2ch();
// In place on the transform x: the I/Q image correction of the bin pairs
// (i, N - i), and the exchange of the pairs with re and im swapped.
void fft1_iq_correction(float* x);
void fft1_mirror(float* x);

// f(r) for r = bitrev(j) over the bits of count (a power of 2), j = 0, 1,
// 2, ..., every r once. The next r flips the bits that j + 1 carries
// through, reversed: the top t + 1 bits below count for t trailing ones
// of j, found without a data-dependent loop.
template <typename F>
void in_bit_reversed_order(int count, F f)
{
  int bits = std::countr_zero(unsigned(count));
  unsigned r = 0;
  for (unsigned j = 0; j + 1 < unsigned(count); j++) {
    f(int(r));
    int t = std::countr_one(j);
    r ^= ((2u << t) - 1) << (bits - t - 1);
  }
  if (count > 0) f(int(r));
}

// The same order stepped by a reversed-carry increment one bit at a time
// (the reference of the form above).
template <typename F>
void in_bit_reversed_order_stepwise(int count, F f)
{
  int r = 0;
  for (int j = 0; j < count; j++) {
    f(r);
    int bit = count >> 1;
    while (bit && (r & bit)) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
}

// The first backward FFT. For now it only moves the positions: the fft1
// slot is freed and one transform's worth of timf2 counts as written.
#include "rxchain/first_backward_fft.h"

#include "rxchain/receive_sizes.h"

// STAND-IN: the backward transform to timf2; only the positions move
void first_backward_fft()
{
  fft1_read_pos.store((fft1_read_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask,
                      std::memory_order_release);
  timf2_write_pos.store((timf2_write_pos.load(std::memory_order_relaxed) + timf2_fft1_step) & timf2_mask,
                        std::memory_order_release);
}

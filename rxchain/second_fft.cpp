// The second FFT stage. For now one call completes a transform without
// computing it: timf2 is consumed and the fft2 slot published.
#include "rxchain/second_fft.h"

#include "rxchain/receive_sizes.h"

std::atomic<int> fft2_state{-1};

// STAND-IN: the second FFT itself; the slot is published uncomputed
void fft2_step()
{
  if (fft2_state.load(std::memory_order_relaxed) < 0) return;
  timf2_read_pos.store((timf2_read_pos.load(std::memory_order_relaxed) + timf2_step) & timf2_mask,
                       std::memory_order_release);
  int no = fft2_newest_no.load(std::memory_order_relaxed);
  fft2_last_no = no;
  no = (no + 1) & fft2_no_mask;
  int v = fft2_valid_count.load(std::memory_order_relaxed);
  if (v != fft2_no_mask) fft2_valid_count.store(v + 1, std::memory_order_relaxed);
  fft2_write_pos.store(fft2_block * no, std::memory_order_relaxed);
  fft2_newest_no.store(no, std::memory_order_release);
  fft2_state.store(-1, std::memory_order_relaxed);
}

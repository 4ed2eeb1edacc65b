// The first FFT stage. For now it only keeps the ring positions moving:
// the transform itself is not computed yet.
#include "rxchain/first_fft.h"

#include "rxchain/receive_sizes.h"

std::atomic<int> fft1_write_no;
std::atomic<int> fft1_filled;

// STAND-IN: the transform itself; only the ring positions move
void fft1_transform_block()
{
  timf1_read_pos.store((timf1_read_pos.load(std::memory_order_relaxed) + timf1_blockbytes) & timf1_mask,
                       std::memory_order_release);
  int w = (fft1_write_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask;
  fft1_write_pos.store(w, std::memory_order_relaxed);
  fft1_write_no.store(fft1_step > 0 ? w / fft1_step : 0, std::memory_order_relaxed);
  int f = fft1_filled.load(std::memory_order_relaxed);
  if (f != fft1_no_mask) fft1_filled.store(f + 1, std::memory_order_relaxed);
}

// placeholder
#include "rxchain/first_backward_fft.h"
#include "rxchain/receive_sizes.h"
void first_backward_fft()
{
  fft1_read_pos.store((fft1_read_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask,
                      std::memory_order_release);
  timf2_write_pos.store((timf2_write_pos.load(std::memory_order_relaxed) + timf2_fft1_step) & timf2_mask,
                        std::memory_order_release);
}

// First-FFT corrections and power spectra. For now only the publishing
// and the power-row position are kept: no correction or power is computed.
#include "rxchain/first_fft_power.h"

#include "rxchain/receive_sizes.h"

std::atomic<int> fft1_sumsq_pos;
int fft1_sumsq_count;

// STAND-IN: the filter correction and the power rows; only the publishing is done
void fft1_correct_and_power()
{
  // One transform per row until the wide graph's averaging is there.
  fft1_sumsq_count = 0;
  fft1_sumsq_pos.store((fft1_sumsq_pos.load(std::memory_order_relaxed) + fft1_size) & fft1_sumsq_mask,
                       std::memory_order_release);
  int no = (fft1_newest_no.load(std::memory_order_relaxed) + 1) & fft1_no_mask;
  fft1_newest_no.store(no, std::memory_order_release);
  fft1_ready_pos.store(fft1_step * no, std::memory_order_release);
}

// STAND-IN: the wide waterfall line from the power rows
void make_wide_waterfall_line() {}

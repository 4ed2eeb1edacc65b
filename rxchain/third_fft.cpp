// The third FFT. For now it only consumes timf3 and fills fft3 slots
// without transforming, so that the baseband stage sees steps arrive.
#include "rxchain/third_fft.h"

#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

int fft3_size;
int fft3_n;
int fft3_new_points;
int fft3_step;
int fft3_ring_size;
int fft3_mask;
std::atomic<int> fft3_write_pos;
std::atomic<int> fft3_read_pos;

// STAND-IN: the third FFT and its power spectra; the slots are filled untransformed
void fft3_transform_and_power()
{
  if (mix1_channel_freq[0].load(std::memory_order_relaxed) >= 0)
    timf3_read_pos.store((timf3_read_pos.load(std::memory_order_relaxed) + rf_floats * fft3_new_points) &
                             timf3_mask,
                         std::memory_order_relaxed);
  fft3_write_pos.store((fft3_write_pos.load(std::memory_order_relaxed) + fft3_step) & fft3_mask,
                       std::memory_order_release);
}

// STAND-IN: the baseband waterfall line from fft3_power_acc
void make_baseband_waterfall_line() {}

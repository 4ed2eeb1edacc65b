// The baseband stage. For now it consumes one fft3 step and counts its
// points as written, without filtering or detecting.
#include "rxchain/baseband.h"

#include "rxchain/dsp_threads.h"
#include "rxchain/third_fft.h"

int baseband_size;
int baseband_mask;
float baseband_sampling_speed;
int baseband_block_points;
std::atomic<int> baseband_write_pos;
std::atomic<int> baseband_read_pos;

// STAND-IN: the baseband filter and detectors; the points are only counted
void baseband_process()
{
  fft3_read_pos.store((fft3_read_pos.load(std::memory_order_relaxed) + fft3_step) & fft3_mask,
                      std::memory_order_relaxed);
  baseband_write_pos.store((baseband_write_pos.load(std::memory_order_relaxed) + baseband_block_points) &
                               baseband_mask,
                           std::memory_order_release);
  baseband_sample_count.store(baseband_sample_count.load(std::memory_order_relaxed) + baseband_block_points,
                              std::memory_order_relaxed);
}

// The baseband graph and the baseband settings it requests.
#include "graphs/baseband_graph.h"

#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

// STAND-IN: the settings the graph requests; the running values stay as they are
void apply_baseband_settings() {}

float baseband_block_time;

// STAND-IN: the graph's layout and drawing, its filter and its sizes from bg; fixed small rings
void make_baseband_graph(int rebuild)
{
  if (!rebuild) return;
  // Small rings of a fixed shape: enough for the stages to hand blocks on.
  mix2.size = 32;
  mix2.n = 5;
  mix2.interleave_points = 16;
  mix2.new_points = 16;
  fft3_n = 6;
  fft3_size = 64;
  fft3_new_points = 32;
  fft3_step = fft3_size * rf_floats * max_mix1_channels;  // a power of two
  fft3_ring_size = fft3_step * 8;
  fft3_mask = fft3_ring_size - 1;
  fft3_write_pos = 0;
  fft3_read_pos = 0;
  baseband_size = 8192;
  baseband_mask = baseband_size - 1;
  baseband_block_points = fft3_new_points / 2;
  baseband_sampling_speed = timf3_sampling_speed / 2;
  baseband_block_time = baseband_sampling_speed > 0 ? baseband_block_points / baseband_sampling_speed : 0;
  baseband_write_pos = 0;
  baseband_read_pos = 0;
}

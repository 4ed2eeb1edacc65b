// The decoder's acquisition.
#include "morse/cw_acquisition.h"

float* match_waveform;
float* dash_template;
float* dot_waveform;

#include <algorithm>

#include "morse/cw_decoder.h"
#include "morse/cw_parts.h"
#include "rxchain/baseband.h"

// STAND-IN: the keying waveform, the dash collection and the acquisition
void cw_state_acquire() {}

void cw_state_failed()
{
  cw_state = 0;
  const int w = baseband_write_pos.load(std::memory_order_relaxed);
  int d = (w - region_start) & baseband_mask;
  const int limit = std::min(baseband_size - baseband_size / 8, int(120 * baseband_sampling_speed));
  if (d > limit) {
    d = limit;
    region_start = (w - d) & baseband_mask;
  }
  cw_parts_count = 0;
  region_origin = region_floor = region_mark = run_position = region_start;
}

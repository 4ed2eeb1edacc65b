// The Morse decoder on the baseband.
#include "morse/cw_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/mode_params.h"
#include "graphs/baseband_buffers.h"
#include "rxchain/baseband.h"

int region_start;
int cw_lookback_limit;
int keying_spectrum_count;
float keying_spectrum_factor;
int16_t* keying_runs;
float* morse_work;
float* morse_ring;

// STAND-IN: the keying-speed estimate and the key-down and key-up tracking
void cw_decode_step() {}

// STAND-IN: the oscilloscope shift, the clearing of the shown stretch and the resets of the resampler, block powers, parts list and density-map marker
void reset_coherent_processing()
{
  if (iq_density_map != nullptr && iq_map_size > 0)
    std::memset(iq_density_map, 0, size_t(iq_map_size) * iq_map_size * sizeof(float));
  const int w = baseband_write_pos.load(std::memory_order_relaxed);
  if (genparm.enable_morse_decoding && keying_spectrum != nullptr) {
    std::memset(keying_spectrum, 0, size_t(std::max(1, keying_spectrum_size)) * sizeof(float));
    // The old spectrum keeps a quarter of its weight over 600 / bins
    // updates; with more than 600 bins every update stands alone.
    const int q = 600 / std::max(1, keying_spectrum_size);
    keying_spectrum_factor = q == 0 ? 0.0f : std::pow(0.25f, 1.0f / float(q));
    keying_spectrum_count = 0;
  }
  cw_lookback_start = w;
  region_start = w;
}

// The selective limiter's weights.
#include "interference/sellim_weights.h"

#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

static void all_bins_weak()
{
  if (sellim_weight == nullptr) return;
  for (int b = 0; b < fft1_size; b++) store_relaxed(sellim_weight + b, 0.0f);
}

// STAND-IN: no limiting yet; every bin counts as noise (weak part).
void sellim_weights_fft1() { all_bins_weak(); }

// STAND-IN: no limiting yet; every bin counts as noise (weak part).
void sellim_weights_fft2() { all_bins_weak(); }

// The receive memory of a small run (48 kHz I/Q, one RF channel, the
// first FFT), allocated once per process for the targets whose readers
// install into it: the correction files and the network link's
// calibration data.
#pragma once

#include "fuzz/fuzz_util.h"
#include "tests/rxchain/rx_settings.h"

namespace fuzz {

inline void set_up_run()
{
  static bool done = false;
  if (done) return;
  done = true;
  set_up_screen();
  set_rx_test_settings();
  genparm.first_fft_window = 0;
  genparm.first_fft_storage_time = 2;
  genparm.first_fft_amplitude = 1000;
  mode_index = 1;  // par_cw: dsp_cw_corr, dsp_cw_iqcorr
  set_rx_input(48000, 1, 1);
  if (compute_receive_sizes() != receive_sizes_done) abort();
  allocate_receive_buffers(1);
  if (receive_block_handle == nullptr || error_number.load() != 0) abort();
}

}  // namespace fuzz

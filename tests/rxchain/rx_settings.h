// Settings shared by the receive-chain tests: a sound card at 48 kHz with
// one real channel, the first FFT only, and a small screen.
#pragma once

#include "calibration/correction_loading.h"
#include "frame/fonts/fonts.h"
#include "frame/mouse.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/screen_requests.h"
#include "interference/blanker_state.h"
#include "io/wave_audio.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_sizes.h"

inline void set_rx_test_settings()
{
  error_number = 0;
  mode_end_code = 0;
  mode_index = 0;
  file_input_state = 0;
  calibration_sizing = 0;
  screen_width = 800;
  screen_height = 600;
  ui = user_interface{};
  ui.rx_input_mode = 0;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 1;
  ui.rx_ad_speed = 48000;
  ui.rx_ad_device_no = 0;
  // No output device: the output thread runs without sound.
  ui.rx_da_device_no = -2;
  ui.max_dma_rate = 1000;
  ui.max_blocked_cpus = 8;
  ui.rx_min_da_channels = 1;
  genparm = genparm_record{};
  genparm.first_fft_bandwidth = 100;
  genparm.first_fft_window = 2;
  genparm.first_forward_fft_version = 0;
  genparm.first_fft_storage_time = 20;
  genparm.enable_second_fft = 0;
  genparm.first_backward_fft_version = 0;
  genparm.second_fft_bandwidth_factor = 3;
  genparm.second_fft_window = 2;
  genparm.second_forward_fft_version = 0;
  genparm.second_forward_fft_att_n = 3;
  genparm.second_fft_storage_time = 10;
  genparm.spur_timeconstant = 50;
  genparm.first_mixer_bandwidth_reduction = 4;
  genparm.first_mixer_no_of_channels = 1;
  genparm.third_fft_window = 2;
  genparm.baseband_storage_time = 10;
  genparm.output_sampling_speed = 8000;
  genparm.default_output_mode = 0;
  snd[RXAD].block_bytes = 0;
}

// Sound card at rate with rf channels, I/Q when iq.
inline void set_rx_input(int rate, int rf, int iq)
{
  ui.rx_ad_speed = rate;
  ui.rx_rf_channels = rf;
  ui.rx_input_mode = iq ? 4 : 0;
  ui.rx_ad_channels = iq ? 2 * rf : rf;
}

// After the wide graph's layout: every bin processed and one transform per
// power row, as the stage tests measure them; the selectable range one
// bin inside the processed one.
inline void show_every_bin()
{
  wg.avg1num = 1;
  wg.spek_avgnum = 1;
  wg.waterfall_avgnum = 1;
  limit_wide_averaging();
  wg.first_xpoint = 0;
  wg.xpoints = fft1_size;
  set_fft1_used_range();
  signal_freq_min.store(float(fft1_first_bin.load() + 1) * fft1_bin_width);
  signal_freq_max.store(float(fft1_last_bin.load() - 1) * fft1_bin_width);
}

// The wide graph of a stage test: laid out on a picture of 640 x 480 (made
// when there is none) with the 8 x 8 glyphs, the text grid kept as the
// test set it, then showing every bin.
inline void lay_out_wide_graph()
{
  text_grid_record grid = text_grid;
  // A picture is kept only when it is as big as the screen says:
  // set_rx_test_settings names a screen size without making its picture.
  bool picture_fits = screen_buffer != nullptr && screen_bytes == (screen_height + 1) * screen_width;
  if (!picture_fits || screen_width < 640 || screen_height < 480) set_screen_size(640, 480);
  if (font_metrics.glyph_store == nullptr) select_font(1);
  text_grid = grid;
  if (text_grid.advance <= 0 || text_grid.line_height <= 0) compute_text_grid();
  clear_screen_objects();
  init_wide_graph();
  show_every_bin();
}

// One block of 16-bit input into timf1 as the input thread writes it,
// sample(i) for its i-th value, handed on through the common input path.
template <class F>
inline void feed_input_block(F sample)
{
  int pos = timf1_write_pos.load();
  int bytes = snd[RXAD].block_bytes;
  auto* s = reinterpret_cast<int16_t*>(timf1 + pos);
  for (int i = 0; i < bytes / 2; i++) s[i] = sample(i);
  timf1_block_pos = pos;
  timf1_write_pos = (pos + bytes) & timf1_mask;
  finish_rx_input_block(timf1 + pos);
}

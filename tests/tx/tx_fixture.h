// What every transmitter test starts from: 48 kHz in and out, 16-bit mono
// input, 32-bit stereo D/A, the oscillator at zero frequency, full level,
// output on; and the stage drivers that stand in for TxAD and TxDA.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"
#include "io/wave_audio.h"
#include "rxchain/receive_sizes.h"
#include "tests/frame/key_ring_util.h"
#include "tests/tx/tx_double.h"
#include "tx/tx_core.h"
#include "tx/tx_cw.h"
#include "tx/tx_params.h"
#include "tx/tx_setup.h"
#include "tx/tx_ssb.h"

struct TxFixture : ::testing::Test {
  user_interface saved_ui;
  tx_window_record saved_tg;
  tx_cw_settings saved_cw;
  tx_ssb_settings saved_ssb;
  int saved_mode;
  test_key_ring keys;

  void SetUp() override
  {
    keys.install();
    key_ring_read.store(0);
    key_ring_write.store(0);
    select_font(1);
    set_screen_size(800, 600);
    saved_ui = ui;
    saved_tg = tg;
    saved_cw = txcw;
    saved_ssb = txssb;
    saved_mode = mode_index.load();
    kill_flag.store(0);
    error_number.store(0);
    reset_tx_double();
    ui.tx_ad_speed = 48000;
    ui.tx_da_speed = 48000;
    ui.tx_ad_device_no = 0;
    ui.tx_da_device_no = 0;
    ui.tx_ad_channels = 1;
    ui.tx_da_channels = 2;
    ui.tx_ad_bytes = 2;
    ui.tx_da_bytes = 4;
    ui.tx_pilot_tone_db = 200;
    ui.tx_pilot_microsec = 0;
    ui.parport = 0;
    tg.level_db = 0;
    tg.ssbproc_no = 0;
    tx_offset_mhz.store(0);
    tx_unit_freq_correction.store(0);
    tx_output_on.store(1);
    hand_key_down.store(0);
    txcw = {10000, 0, 1, 0, 250, 10, txcw_stamp};
    txssb = {200, 2600, 0, 0, 0, 0, 60, 100, 0, 0, -20, txssb_stamp};
    mode_index.store(mode_normal_cw);
  }
  void TearDown() override
  {
    release_tx_resources();
    reset_tx_double();
    ui = saved_ui;
    tg = saved_tg;
    txcw = saved_cw;
    txssb = saved_ssb;
    mode_index.store(saved_mode);
    tx_output_on.store(0);
    hand_key_down.store(0);
    error_number.store(0);
    key_ring_read.store(0);
    key_ring_write.store(0);
    keys.restore();
  }

  // One input block as TxAD takes it: read into the microphone ring at
  // its write position, then the mode's step.
  static bool input_block()
  {
    tx_double.blocks_allowed.fetch_add(1);
    const int w = tx_mic.timf_write.load();
    uint8_t* at = static_cast<uint8_t*>(tx_mic.timf) + size_t(w) * size_t(ui.tx_ad_bytes);
    if (!read_tx_audio_input(at)) return false;
    tx_mic.timf_write.store((w + tx_input_block_samples) & tx_mic.timf_mask);
    const int m = mode_index.load();
    if (m == mode_radar)
      radar_pattern();
    else if (m == mode_ssb)
      ssb_mic_analysis();
    else
      cw_keying_level();
    return true;
  }
  // n blocks through the input step and one output pass each.
  static void run_blocks(int n)
  {
    for (int i = 0; i < n && error_number.load() == 0; i++) {
      input_block();
      if (mode_index.load() == mode_ssb)
        speech_processor_pass();
      else
        generate_cw_output();
    }
  }

  // The D/A samples as I + jQ (a stereo frame carries Q first).
  static std::vector<std::complex<double>> output()
  {
    std::vector<std::complex<double>> out;
    const bool wide = ui.tx_da_bytes == 4, stereo = ui.tx_da_channels == 2;
    const double scale = wide ? 2082995568.64 : 31783.99;
    for (const auto& b : tx_double.blocks) {
      const int size = wide ? 4 : 2, ch = stereo ? 2 : 1;
      const int frames = int(b.size()) / (size * ch);
      for (int f = 0; f < frames; f++) {
        auto at = [&](int c) {
          const uint8_t* p = b.data() + size_t(size) * size_t(f * ch + c);
          if (wide) {
            int32_t v;
            memcpy(&v, p, 4);
            return v / scale;
          }
          int16_t v;
          memcpy(&v, p, 2);
          return v / scale;
        };
        if (stereo)
          out.emplace_back(at(1), at(0));
        else
          out.emplace_back(at(0), 0.0);
      }
    }
    return out;
  }
};

// Power spectrum (Hann window) of n samples from start, bin k at k*fs/n
// for k < n/2 and (k - n)*fs/n above.
std::vector<double> bin_powers(const std::vector<std::complex<double>>& x, size_t start, int n);

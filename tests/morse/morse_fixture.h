// A receive run's narrowband buffers at a CW mode's sizes with Morse
// decoding, and a keyed carrier in white noise through the baseband
// detection, for the decoder's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "frame/run_cells.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_setup.h"
#include "morse/coherent_graph.h"
#include "morse/coherent_setup.h"
#include "morse/cw_acquisition.h"
#include "morse/cw_decoder.h"
#include "morse/cw_parts.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/output_resampler.h"
#include "rxchain/third_fft.h"
#include "tests/rxchain/rx_settings.h"
#include "tests/scratch_dir.h"

using cplx = std::complex<double>;

// The mark and space pattern of a Morse text in dots: +1 key down, -1 key
// up; dot 1, dash 3, gaps 1 inside a character, 3 between characters, 7
// between words.
inline std::vector<int> morse_key(const std::string& text)
{
  static const char* codes[26] = {".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
                                  ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
                                  "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
  std::vector<int> k;
  for (char ch : text) {
    if (ch == ' ') {
      k.insert(k.end(), 4, -1);  // with the character gap: 7
      continue;
    }
    for (const char* c = codes[ch - 'A']; *c; c++) {
      k.insert(k.end(), *c == '.' ? 1 : 3, 1);
      k.push_back(-1);
    }
    k.insert(k.end(), 2, -1);
  }
  return k;
}

struct MorseFixture : ::testing::Test {
  scratch_dir scratch;
  void SetUp() override
  {
    scratch.enter("tvk_speed_search");
    kill_flag = 0;
    set_rx_test_settings();
    text_grid.advance = 8;
    text_grid.line_height = 12;
    genparm.first_fft_storage_time = 5;
    genparm.enable_morse_decoding = 1;
    mode_index = mode_weak_cw;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    lay_out_wide_graph();
    set_bg_defaults();
    mix2.size = -1;
    make_baseband_graph(0);
    ASSERT_EQ(error_number.load(), 0);
    ASSERT_GT(mix2.size, 0);
    ASSERT_NE(keying_runs, nullptr);
    fft3_avg_count = 1;  // the stage waits for an averaged spectrum
    reset_coherent_processing();
  }
  void TearDown() override
  {
    free_receive_buffers();
    genparm.enable_morse_decoding = 0;
    fft3_avg_count = 0;
    keying_spectrum_count = 0;
    keying_spectrum_factor = 0;
    keying_spectrum_period = 0;
    region_start = region_floor = region_mark = region_origin = run_position = 0;
    cw_state = 0;
    cwbit_pts = 1;
    mode_index = 0;
    bg = baseband_graph_record{};
    for (int c = 0; c < max_mix1_channels; c++) mix1_channel_freq[c] = -1.0f;
    error_number = 0;
    scratch.leave();
  }

  // Keys a carrier by `pattern` (one entry per dot of `dot` samples) with
  // raised-cosine edges of a fifth of a dot, into the baseband and wide
  // rings with white noise at `snr_db` (carrier power over the noise power
  // in the bandwidth of one dot, 1/dot of the sampling rate), detects each
  // block and runs the decoder after it. Returns the true key per baseband
  // position written.
  long sample = 0;
  std::mt19937 rng{12345};
  std::vector<int8_t> truth;
  void key(const std::vector<int>& pattern, int dot, double snr_db, int blocks)
  {
    const double A = 1e8;
    // Noise in one dot's bandwidth: total noise power / dot.
    const double sigma = A * std::sqrt(double(dot) * std::pow(10.0, -snr_db / 10) / 2);
    std::normal_distribution<double> n(0, sigma);
    const int edge = std::max(1, dot / 5);
    auto level = [&](long s) {
      const long L = long(pattern.size()) * dot;
      auto on = [&](long t) { return pattern[size_t((t % L + L) % L) / size_t(dot)] > 0; };
      // Raised cosine across each transition.
      double sum = 0;
      for (int j = -edge / 2; j <= edge / 2; j++) sum += on(s + j) ? 1 : 0;
      return sum / double(2 * (edge / 2) + 1);
    };
    truth.resize(size_t(baseband_size));
    auto put = [](float* ring, int k, cplx z) {
      float* d = ring + 2 * (k & baseband_mask);
      d[0] = float(z.real());
      d[1] = float(z.imag());
    };
    for (int b = 0; b < blocks; b++) {
      int p = baseband_write_pos.load();
      for (int i = 0; i < mix2.new_points; i++, sample++) {
        const double a = level(sample);
        const long L = long(pattern.size()) * dot;
        truth[size_t((p + i) & baseband_mask)] = int8_t(pattern[size_t(sample % L) / size_t(dot)]);
        cplx z = std::polar(A * a, 0.7) + cplx(n(rng), n(rng));
        put(baseband, p + i, z);
        put(baseband_wide, p + i, z);
        put(baseband_carrier, p + i, std::polar(1e8, 0.7));
      }
      ASSERT_EQ(detect_baseband_block(), 1);
      ASSERT_EQ(error_number.load(), 0);
      baseband_write_pos = (p + mix2.new_points) & baseband_mask;
      cw_decode_step();
      ASSERT_EQ(error_number.load(), 0);
    }
  }
  // The distance of baseband position k from the nearest key edge, in
  // samples, within the positions counted.
  int edge_distance(int k, int limit)
  {
    for (int d = 0; d < limit; d++) {
      int a = (k - d) & baseband_mask, b = (k + d) & baseband_mask;
      int a1 = (a - 1) & baseband_mask, b1 = (b + 1) & baseband_mask;
      if (truth[size_t(a)] != truth[size_t(a1)] || truth[size_t(b)] != truth[size_t(b1)]) return d;
    }
    return limit;
  }
};


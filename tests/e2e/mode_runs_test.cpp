// Each receive mode of the main menu used as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "tests/e2e/run_fixture.h"

namespace {

const char sdr_parameters[] =
    "M_CIC2 [16]\nM_CIC5 [16]\nM_RCF [16]\nOL_RCF [0]\nSampl. clk adjust [0]\nAtt [0]\nInp.sel [0]\n"
    "Check [2150200]\n";

struct ModeRun : RunFixture {
  ModeRun() { sound_out = "sound.wav"; }
  void device_settings(int device, int speed, int input_mode, const char* file, const char* contents)
  {
    user_interface u = e2e_settings();
    u.rx_ad_device_no = device;
    u.rx_ad_speed = speed;
    u.rx_input_mode = input_mode;
    u.rx_ad_channels = 2;
    write_settings(dir, u);
    std::ofstream(dir + "/" + file) << contents;
  }
  // The peaks of the wide graph's spectrum once `count` of them show.
  std::vector<spectrum_peak> wait_peaks(const std::string& shot, const std::string& wg, size_t count)
  {
    std::vector<spectrum_peak> peaks;
    screen_picture s;
    for (int i = 0; i < 60 && peaks.size() < count; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (dump_screen(shot, &s)) peaks = wide_graph_peaks(s, wg);
    }
    return peaks;
  }
};

// Two tones 700 Hz apart, the second 10 dB below the first and to its
// right (higher) in the spectrum. A click on the stronger one in the
// waterfall puts it at the BFO offset; the read-out, BFO above the click,
// is the suppressed carrier, so the weaker one is heard 700 Hz lower and
// still 10 dB down, with nothing in the other sideband.
TEST_F(ModeRun, SsbFromAnSdrIqPlaysBothTonesAtTheirAudioFrequencies)
{
  constexpr double spacing = 700;
  device_settings(10001, 16276, 36, "par_sdr14", sdr_parameters);
  use_simulation("ftd2xx_good", "FTD2XX", "device SDR-IQ\ntone 1000\namplitude 3000\ntone2 1700 950\n");
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("d");
  at = wait_trace("launch SR14", at);
  ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  std::string wg = written_file("par_ssb_wg", 6660024);
  ASSERT_EQ(int(parameter_value(wg, "check")), 6660024) << wg;
  std::vector<spectrum_peak> peaks = wait_peaks("ssb", wg, 2);
  ASSERT_GE(peaks.size(), 2u) << "the tones are not in the spectrum";
  ASSERT_GT(peaks[1].column, peaks[0].column) << "the higher tone left of the lower one";
  const double hz_per_column = spacing / (peaks[1].column - peaks[0].column);
  const size_t before = played().first_channel.size();
  click(peaks[0].column, (int(parameter_value(wg, "ytop")) + int(parameter_value(wg, "yborder"))) / 2);
  std::string bg = written_file("par_ssb_bg", 8880309);
  ASSERT_EQ(int(parameter_value(bg, "check")), 8880309) << bg;
  const double bfo = parameter_value(bg, "BFO freq");
  wav_sound w = sound_after(before, 3);
  ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
  const size_t n = size_t(w.rate), from = w.first_channel.size() - n;
  double l1 = 0, l2 = 0, other = 0;
  // The click lands within a column of the tone.
  const double a1 = strongest_near(w, from, n, bfo, 1.5 * hz_per_column, &l1);
  const double a2 = strongest_near(w, from, n, a1 - spacing, 3, &l2);
  strongest_near(w, from, n, a1 + spacing, 3, &other);
  printf("BFO %.0f Hz, %.1f Hz a column: tones at %.1f and %.1f Hz, %.1f dB apart, other sideband %.1f dB\n",
         bfo, hz_per_column, a1, a2, 20 * std::log10(l2 / l1), 20 * std::log10(other / l1));
  EXPECT_NEAR(a1, bfo, hz_per_column);
  EXPECT_NEAR(a2 - a1, -spacing, 1.0);
  EXPECT_NEAR(20 * std::log10(l2 / l1), 20 * std::log10(950.0 / 3000), 1.0);
  EXPECT_LT(other, l2 / 30) << "the other sideband is heard";
  end_run(at);
  EXPECT_EQ(trace_lines(dir + "/.device_log").back(), "close");
  EXPECT_EQ(int(parameter_value(read_file(dir + "/par_ssb_bg"), "check")), 8880309);
}

}  // namespace

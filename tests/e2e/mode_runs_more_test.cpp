// More of the modes in the real program under Xvfb, checked on what the
// screen shows in the program's own font.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/mode_params.h"
#include "frame/userint.h"
#include "tests/e2e/run_fixture.h"

namespace {

// Key J refuses to tune on settings it cannot use, and says why on the
// screen; a key leads back to a menu and Tune never starts.
struct tune_refusal {
  const char* name;
  int input_mode, rf_channels, ad_channels, rate;
  std::vector<screen_text> texts;
  const char* menu;  // the menu a key leads back to
};

void PrintTo(const tune_refusal& r, std::ostream* os) { *os << r.name; }

class HardwareTuneRefusal : public RunFixture, public ::testing::WithParamInterface<tune_refusal> {};

TEST_P(HardwareTuneRefusal, ShowsTheReasonAndAKeyLeadsBack)
{
  const tune_refusal& r = GetParam();
  user_interface u = e2e_settings();
  u.rx_input_mode = r.input_mode;
  u.rx_rf_channels = r.rf_channels;
  u.rx_ad_channels = r.ad_channels;
  u.rx_ad_speed = r.rate;
  write_settings(dir, u);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u) << read_file(run.err_path);
  key("j");
  EXPECT_EQ(shows(r.texts), "") << read_file(trace);
  key("space");
  EXPECT_TRUE(stops_showing(r.texts));
  ASSERT_NE(wait_trace(r.menu, at), 0u) << read_file(trace);
  for (const std::string& l : trace_lines(trace)) EXPECT_NE(l.rfind("launch Tune", 0), 0u) << l;
  key("Escape");
  expect_clean_exit();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HardwareTuneRefusal,
    ::testing::Values(
        // One real channel at 48 kHz: not two I/Q channels at 96 kHz.
        tune_refusal{"one_real_channel",
                     0,
                     1,
                     1,
                     48000,
                     {{10, 10, "Incorrect soundcard settings"},
                      {5, 12, "Set Two Rx channels I/Q data, 96 kHz and 32 bit."},
                      {13, 14, "Press any key"}},
                     "menu main"},
        // Two I/Q channels of 32 bits at 96 kHz, but no filter correction
        // installed.
        tune_refusal{"no_calibration",
                     5,
                     2,
                     4,
                     96000,
                     {{3, 10, "Calibrate the RXKE (Read z_CALIBRATE.txt)"}, {5, 13, "Press any key"}},
                     "menu mode"}),
    [](const ::testing::TestParamInfo<tune_refusal>& info) { return std::string(info.param.name); });

}  // namespace

// The hardware tune in the real program under Xvfb when its sizing is
// refused: the user sees the reason and a key takes them back to the main
// menu; no tune thread is started.
#include <gtest/gtest.h>

#include <string>

#include "frame/userint.h"
#include "tests/e2e/run_fixture.h"

namespace {

using TuneSizingRun = RunFixture;

// Network input is switched on, but no network set-up ran before the
// hardware tune: the sizing finds no usable input block (its size is 0
// in a program that has not run yet) and refuses the network settings.
TEST_F(TuneSizingRun, ARefusedSizingShowsItsReasonBeforeTheMainMenu)
{
  user_interface u = e2e_settings();
  u.rx_input_mode = 4;
  u.rx_rf_channels = 2;
  u.rx_ad_channels = 4;
  u.rx_ad_speed = 96000;
  u.network_flag = network_raw16_input;
  write_settings(dir, u);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u) << read_file(trace);
  key("j");
  size_t refused = wait_trace("Network data not usable: block bytes 0", at);
  ASSERT_NE(refused, 0u) << read_file(trace);
  // The reason stays on the screen until a key is pressed.
  std::vector<std::string> lines = trace_lines(trace);
  for (size_t i = refused; i < lines.size(); i++) EXPECT_NE(lines[i], "menu main") << read_file(trace);
  key("space");
  ASSERT_NE(wait_trace("menu main", refused), 0u) << read_file(trace);
  for (const std::string& l : trace_lines(trace)) {
    EXPECT_NE(l.rfind("launch Tune", 0), 0u) << l;
    EXPECT_NE(l, "Incorrect soundcard settings");
  }
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

}  // namespace

// The frequency window in runs of the real program under Xvfb with a
// simulated SDR-14: a frequency typed into the window after an xdotool
// click reaches the receiver as its frequency message, the wide graph's
// scale is drawn anew for it, the window's file keeps it, and the next run
// tunes the receiver to it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/userint.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/run_fixture.h"

namespace {

// The SDR-14's frequency message for 7.05 MHz: item 0x0020, the frequency
// in Hz (7050000 = 0x6b9310) in four bytes, low byte first.
const char* const tune_705 = "msg 0a 00 20 00 00 10 93 6b 00 01";

size_t count_of(const std::vector<std::string>& lines, const std::string& line)
{
  size_t n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

struct FreqWindowRun : RunFixture {
  std::string log;

  void start_with_sdr14()
  {
    log = dir + "/.device_log";
    ASSERT_TRUE(x.start()) << "Xvfb could not start";
    run = start_program(dir, nullptr,
                        {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace,
                         "LD_LIBRARY_PATH=" + std::string(TARVIK_BINARY_DIR) + "/sim/ftd2xx_good",
                         "TARVIK_SIM_FTD2XX_SCRIPT=" + dir + "/.script", "TARVIK_SIM_FTD2XX_LOG=" + log});
    window = wait_for_window(run, x.name, 30);
    ASSERT_FALSE(window.empty()) << read_file(run.err_path);
  }
  // The window's file once its layout saved it.
  std::string wait_fg_file()
  {
    std::string text;
    for (int i = 0; i < 200 && text.find("freq [") == std::string::npos; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = read_file(dir + "/par_cw_fg");
    }
    return text;
  }
  bool wait_for_line(const std::string& line, size_t count)
  {
    for (int i = 0; i < 200; i++) {
      if (count_of(trace_lines(log), line) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The bytes of a screenshot of the wide graph's frequency scale row.
  std::string wide_scale_shot()
  {
    const std::string wg = read_file(dir + "/par_cw_wg");
    const int left = int(parameter_value(wg, "xleft")), right = int(parameter_value(wg, "xright"));
    const int top = int(parameter_value(wg, "ytop"));
    const std::string path = dir + "/scale.ppm";
    run_shell("DISPLAY=" + x.name + " import -window " + window + " -crop " +
              std::to_string(right - left - 1) + "x8+" + std::to_string(left + 1) + "+" +
              std::to_string(top + 2) + " -depth 8 '" + path + "' 2>/dev/null");
    return read_file(path);
  }
};

TEST_F(FreqWindowRun, TypedFrequencyTunesTheReceiverAndTheNextRunKeepsIt)
{
  write_sdr_settings(dir, 10000, "");
  start_with_sdr14();
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("b");
  ASSERT_NE(wait_trace("launch SR14", at, 20), 0u) << read_file(trace);
  std::string fg = wait_fg_file();
  ASSERT_NE(fg.find("yborder ["), std::string::npos) << fg;
  const int xleft = int(parameter_value(fg, "xleft")), ytop = int(parameter_value(fg, "ytop"));
  const int yborder = int(parameter_value(fg, "yborder"));
  // Give the input thread its start; then the upper half opens the box.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(count_of(trace_lines(log), tune_705), 0u) << read_file(log);
  const std::string scale_before = wide_scale_shot();
  ASSERT_FALSE(scale_before.empty());
  // It stays as it is while nothing is tuned.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(wide_scale_shot(), scale_before);
  click(xleft + 5 * 8, (ytop + yborder) / 2 + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const char* k : {"7", "period", "0", "5", "Return"}) key(k);
  EXPECT_TRUE(wait_for_line(tune_705, 1)) << read_file(log);
  double saved = 0;
  for (int i = 0; i < 100 && saved != 7.05; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    saved = parameter_value(read_file(dir + "/par_cw_fg"), "freq");
  }
  EXPECT_EQ(saved, 7.05) << read_file(dir + "/par_cw_fg");
  // The wide graph's scale shows the new spectrum base.
  bool redrawn = false;
  for (int i = 0; i < 40 && !redrawn; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string after = wide_scale_shot();
    redrawn = !after.empty() && after != scale_before;
  }
  EXPECT_TRUE(redrawn);
  key("x");
  size_t mode_menu = wait_trace("menu mode", at, 20);
  ASSERT_NE(mode_menu, 0u) << read_file(trace);
  // The next run starts on the frequency of the file.
  key("b");
  ASSERT_NE(wait_trace("launch SR14", mode_menu, 20), 0u) << read_file(trace);
  EXPECT_TRUE(wait_for_line(tune_705, 2)) << read_file(log);
  key("x");
  mode_menu = wait_trace("menu mode", mode_menu, 20);
  ASSERT_NE(mode_menu, 0u) << read_file(trace);
  key("x");
  ASSERT_NE(wait_trace("menu main", mode_menu), 0u) << read_file(trace);
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

}  // namespace

// Receive runs of the real program with a simulated USB receiver on the
// loader's path: the run's input thread opens it, programs and tunes it,
// takes its blocks, and X stops the run, the receiver and the thread.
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
#include "tests/frame/run_settings.h"

namespace {

// Counts the lines that begin with prefix: rfind with position 0 can match only at the start of a
// line. So "start " counts a line whatever follows the space, while the same text further into a
// line is not counted.
size_t count_of(const std::vector<std::string>& lines, const std::string& prefix)
{
  size_t n = 0;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) n++;
  return n;
}

struct receiver_case {
  const char* name;
  int device, speed, input_mode;
  const char* folder;    // of the simulated library
  const char* variable;  // its environment prefix
  const char* file;      // the receiver's parameter file
  const char* contents;
  const char* input_line;  // the run's input thread in the trace
  const char* data_line;   // a log line that shows the input flowing
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const receiver_case& c, std::ostream* os) { *os << c.name; }

class HardwareRun : public ::testing::TestWithParam<receiver_case> {
 protected:
  std::string dir, trace, log;
  // Destroyed with the fixture, after TearDown, so the X server is still up while a leftover
  // program is being ended.
  own_display x;
  program_run run;
  std::string window;

  void SetUp() override
  {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    trace = dir + "/.trace";
    log = dir + "/.device_log";
  }
  void TearDown() override
  {
    // A failed ASSERT leaves the test with the program still running. It gets about a second
    // before it is killed, and only then is its home directory removed. After a normal end
    // wait_program has set pid to -1 and this is skipped.
    if (run.pid > 0) wait_program(run, 1);
    run_shell("rm -rf '" + dir + "'");
  }
  void write_settings(const receiver_case& c)
  {
    user_interface u = e2e_settings();
    u.rx_ad_device_no = c.device;
    u.rx_ad_speed = c.speed;
    u.rx_input_mode = c.input_mode;
    u.rx_ad_channels = 2;
    ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
    // One parameter file for each mode. The two genparm functions take no arguments, so the
    // globals they work from are set first, and anew in each pass.
    for (int m = 0; m < mode_count; m++) {
      ui = u;
      mode_index = m;
      recording_par_name[0] = 0;
      set_genparm_defaults();
      // Set after the defaults, so that this is the stamp in place when the file is written.
      genparm.check = genparm_check_stamp;
      snprintf(genparm_file_name, sizeof genparm_file_name, "%s/%s", dir.c_str(), mode_file_names[m]);
      ASSERT_EQ(write_genparm_file(), 1) << mode_file_names[m];
    }
    std::ofstream(dir + "/" + c.file) << c.contents;
    std::ofstream(dir + "/.script") << "";
  }
  size_t wait_trace(const std::string& text, size_t from, int timeout_s = 20)
  {
    return wait_trace_line(trace, text, from, timeout_s);
  }
};

TEST_P(HardwareRun, TheRunTakesItsInputFromTheReceiverAndXStopsIt)
{
  const receiver_case& c = GetParam();
  write_settings(c);
  // For "FTD2XX" the variables become TARVIK_SIM_FTD2XX_SCRIPT and TARVIK_SIM_FTD2XX_LOG.
  std::string prefix = std::string("TARVIK_SIM_") + c.variable;
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  // The library folder has to be in the environment before the program is executed, as the dynamic
  // loader reads LD_LIBRARY_PATH at program start.
  run = start_program(dir, nullptr,
                      {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace,
                       "LD_LIBRARY_PATH=" + std::string(TARVIK_BINARY_DIR) + "/sim/" + c.folder,
                       prefix + "_SCRIPT=" + dir + "/.script", prefix + "_LOG=" + log});
  window = wait_for_window(run, x.name, 30);
  ASSERT_FALSE(window.empty()) << read_file(run.err_path);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  send_key(x.name, window, "b");
  ASSERT_NE(wait_trace(c.input_line, at), 0u) << read_file(trace);
  // The input flows for a while.
  bool flowing = false;
  // Up to 200 polls 50 ms apart, so at least 10 s before the input counts as missing.
  for (int i = 0; i < 200 && !flowing; i++) {
    flowing = count_of(trace_lines(log), c.data_line) > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(flowing) << read_file(log) << read_file(trace);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  send_key(x.name, window, "x");
  ASSERT_NE(wait_trace("menu mode", at), 0u) << read_file(trace);
  // Read only once the mode menu is back, so the receiver's shutdown must be in the log by then.
  std::vector<std::string> device = trace_lines(log);
  ASSERT_FALSE(device.empty());
  // The two receivers end differently: device 10002 must log exactly one stop and no close, while
  // for the other the close must be the very last line.
  if (c.device == 10002) {
    EXPECT_EQ(count_of(device, "stop"), 1u) << read_file(log);
    EXPECT_EQ(count_of(device, "close"), 0u);
  } else {
    EXPECT_EQ(device.back(), "close") << read_file(log);
  }
  send_key(x.name, window, "x");
  // The search starts after the first "menu main", at the index saved before the run, so only a
  // later return to the main menu satisfies it.
  ASSERT_NE(wait_trace("menu main", at), 0u) << read_file(trace);
  send_key(x.name, window, "Escape");
  run_result res = wait_program(run, 20);
  // A program killed at the timeout has status -1 and fails here too.
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, HardwareRun,
    ::testing::Values(receiver_case{"sdr14", 10000, 133333, 36, "ftd2xx_good", "FTD2XX", "par_sdr14",
                                    "M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [0]\nSampl. clk adjust [0]\n"
                                    "Att [0]\nInp.sel [0]\nCheck [2150200]\n",
                                    "launch SR14", "msg 08 00 18 00 81 02 00 00"},
                      receiver_case{"perseus", 10002, 96000, 37, "perseus_good", "PERSEUS", "par_perseus",
                                    "Rate no [2]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [1]\n"
                                    "Dither [0]\nCheck [245]\n",
                                    "launch Pers", "start "}),
    [](const ::testing::TestParamInfo<receiver_case>& info) { return std::string(info.param.name); });

}  // namespace

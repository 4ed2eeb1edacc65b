// The moon window in the real program: own data read at start-up, the
// station database read at the receive start and freed at its end, and a
// damaged database that stops the run with its error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/userint.h"
#include "tests/e2e/e2e_util.h"
#include "tests/frame/run_settings.h"

namespace {

struct MoonRun : ::testing::Test {
  std::string dir;
  own_display x;
  program_run run;
  std::string window;

  void SetUp() override
  {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    user_interface u = run_settings();
    ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
    // The weak-signal CW mode's file with its defaults.
    ui = u;
    mode_index = 1;
    recording_par_name[0] = 0;
    set_genparm_defaults();
    genparm.check = genparm_check_stamp;
    snprintf(genparm_file_name, sizeof genparm_file_name, "%s/%s", dir.c_str(), mode_file_names[1]);
    ASSERT_EQ(write_genparm_file(), 1);
    ASSERT_EQ(mkdir((dir + "/emedir").c_str(), 0755), 0);
    std::ofstream(dir + "/emedir/own_info") << "Auto init [1]\nUTC correction [0]\n"
                                               "Latitude (+ for N) [59.5]\nLongitude (+ for E) [17.25]\n";
  }
  void TearDown() override
  {
    if (run.pid > 0) wait_program(run, 1);
    run_shell("rm -rf '" + dir + "'");
  }
  void start_and_press(const char* k)
  {
    ASSERT_TRUE(x.start()) << "Xvfb could not start";
    run = start_program(dir, nullptr, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11"});
    window = wait_for_window(run, x.name, 30);
    ASSERT_FALSE(window.empty()) << read_file(run.err_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    send_key(x.name, window, k);
  }
  bool wait_for_file(const std::string& path, int seconds)
  {
    struct stat sb;
    for (int i = 0; i < seconds * 20; i++) {
      if (stat(path.c_str(), &sb) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(MoonRun, AReceiveRunMakesTheMoonWindowAndEndsCleanly)
{
  std::ofstream(dir + "/emedir/tarvik_dxdata") << "1\nSM5BSZ        59.33 -18.07\n1\n";
  start_and_press("b");
  // The window's layout saves its record.
  ASSERT_TRUE(wait_for_file(dir + "/par_cw_eg", 20)) << read_file(run.err_path);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  send_key(x.name, window, "Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  EXPECT_NE(read_file(dir + "/par_cw_eg").find("minim [1]"), std::string::npos);
}

TEST_F(MoonRun, ADamagedDatabaseStopsTheRunWithItsError)
{
  std::ofstream(dir + "/emedir/tarvik_dxdata") << "-1\n";
  start_and_press("b");
  // The error screen waits for a key; ESC then ends the program.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  send_key(x.name, window, "space");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  send_key(x.name, window, "Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 255) << res.err;
  EXPECT_NE(res.err.find("INTERNAL ERROR 1131"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
}

}  // namespace

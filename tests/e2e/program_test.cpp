// Runs of the real program: first-time set-up on the console, the window,
// ESC, start-up failures and exit statuses.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_util.h"

namespace {

// Answers for the normal-mode console set-up: font scale 1, normal
// priority, no parallel port, no blocked processor (asked only on
// machines with more than one), 50 % of the screen each way.
const char* normal_setup_answers = "S\n1\n0\n0\n0\n50\n50\n";

class ProgramRun : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override
  {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { run_shell("rm -rf '" + dir + "'"); }
};

TEST_F(ProgramRun, StandardInputClosedEndsTheConsoleSetUpWithAMessage)
{
  program_run r = start_program(dir, nullptr, {"SDL_VIDEODRIVER=offscreen"});
  run_result res = wait_program(r, 20);
  EXPECT_EQ(res.status, 0);
  EXPECT_NE(res.out.find("GLOBAL PARAMETERS SETUP"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("No more input"), std::string::npos) << res.out;
  struct stat sb;
  EXPECT_NE(stat((dir + "/par_userint").c_str(), &sb), 0) << "nothing is written";
}

TEST_F(ProgramRun, EndOfInputMidwayWritesNothing)
{
  program_run r = start_program(dir, "S\n1\n", {"SDL_VIDEODRIVER=offscreen"});
  run_result res = wait_program(r, 20);
  EXPECT_EQ(res.status, 0);
  struct stat sb;
  EXPECT_NE(stat((dir + "/par_userint").c_str(), &sb), 0);
}

TEST_F(ProgramRun, PortLibraryWithoutOut32EndsWithItsErrorNumber)
{
  std::string lib = std::string(TARVIK_BINARY_DIR) + "/sim/inpout_no_out32";
  program_run r =
      start_program(dir, normal_setup_answers, {"SDL_VIDEODRIVER=offscreen", "LD_LIBRARY_PATH=" + lib});
  run_result res = wait_program(r, 30);
  EXPECT_EQ(res.status, 255) << res.err;
  EXPECT_NE(res.err.find("INTERNAL ERROR 1197"), std::string::npos) << res.err;
}

TEST_F(ProgramRun, FirstStartAsksThenOpensTheWindowAndEscEndsIt)
{
  own_display x;
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  program_run r = start_program(dir, normal_setup_answers, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11"});
  std::string window = wait_for_window(r, x.name, 30);
  ASSERT_FALSE(window.empty()) << read_file(r.err_path);
  std::string name;
  run_shell("DISPLAY=" + x.name + " xdotool getwindowname " + window, &name);
  EXPECT_EQ(name, "Tarvik-03.11\n");
  sleep(1);
  send_key(x.name, window, "Escape");
  run_result res = wait_program(r, 30);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("GLOBAL PARAMETERS SETUP"), std::string::npos);
  EXPECT_NE(res.out.find("Tarvik will now open another window."), std::string::npos);
}

TEST_F(ProgramRun, NoDisplayIsAStartUpFailure)
{
  program_run r = start_program(dir, normal_setup_answers, {"SDL_VIDEODRIVER=x11", "DISPLAY=:12345"});
  run_result res = wait_program(r, 30);
  EXPECT_EQ(res.status, 1) << res.err;
  EXPECT_NE(res.out.find("failed"), std::string::npos) << res.out;
}

}  // namespace

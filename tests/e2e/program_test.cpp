// Runs of the real program: first-time set-up on the console, the window,
// ESC, start-up failures and exit statuses.
#include <gtest/gtest-spi.h>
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

// A program that wrote `err` to its error output and ended with status 0,
// as start_program leaves it for wait_program.
program_run ended_program(const std::string& dir, const std::string& err)
{
  program_run r;
  r.dir = dir;
  r.out_path = dir + "/.stdout";
  r.err_path = dir + "/.stderr";
  std::ofstream(r.out_path) << "";
  std::ofstream(r.err_path) << err;
  r.pid = fork();
  if (r.pid == 0) _exit(0);
  return r;
}

// Whatever a test checks afterwards, the wait for the program's end fails
// it on a sanitizer's report in the program's error output, ThreadSanitizer's
// included (it ends the program with status 0 when told to).
TEST_F(ProgramRun, SanitizerReportsOfTheProgramFailTheTest)
{
  const char* reports[] = {
      "==================\nWARNING: ThreadSanitizer: data race (pid=123)\n  Write of size 8\n",
      "WARNING: ThreadSanitizer: thread leak (pid=123)\n",
      "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n",
      "==1==ERROR: LeakSanitizer: detected memory leaks\n",
      "../io/raw_file.cpp:62:20: runtime error: nan is outside the range of representable values\n",
  };
  for (const char* report : reports) {
    SCOPED_TRACE(report);
    program_run r = ended_program(dir, std::string("Tarvik started\n") + report);
    EXPECT_NONFATAL_FAILURE(wait_program(r, 20), "a sanitizer reported in the program");
  }
  program_run clean = ended_program(dir, "Tarvik started\nINTERNAL ERROR 0 is never printed\n");
  run_result res = wait_program(clean, 20);
  EXPECT_EQ(res.status, 0);
}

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

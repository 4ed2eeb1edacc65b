// The main menu of the real program under Xvfb, each key as a user presses
// it: what the window then shows (read back from the X server and compared
// with the texts drawn in the program's own font) and the files written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/userint.h"
#include "io/network_setup.h"
#include "tests/e2e/run_fixture.h"

namespace {

const std::vector<screen_text> normal_menu = {
    {14, 0, "Tarvik-03.11"},
    {0, 2, "A=Weak signal CW"},
    {0, 3, "B=Normal CW"},
    {0, 4, "C=Meteor scatter CW"},
    {0, 5, "D=SSB"},
    {0, 6, "E=FM"},
    {0, 7, "F=AM"},
    {0, 8, "G=QRSS CW"},
    {0, 9, "H=TX TEST"},
    {0, 10, "I=SOUNDCARD TEST MODE"},
    {0, 11, "J=ANALOG HARDWARE TUNE"},
    {0, 12, "K=RADAR"},
    {30, 2, "1=Process first file named in 'adfile'"},
    {30, 3, "2=Process first file named in 'adwav'"},
    {30, 4, "3=Select file from 'adfile'"},
    {30, 5, "4=Select file from 'adwav'"},
    {30, 6, "5=File converter .raw to .wav"},
    {30, 7, "R=Toggle network input"},
    {30, 8, "T=Toggle network output"},
    {0, 14, "M=Init moon tracking and EME database"},
    {0, 15, "N=Network set up"},
    {0, 16, "S=Global parms set up"},
    {0, 17, "U=A/D and D/A set up for RX"},
    {0, 18, "V=TX mode set up"},
    {0, 19, "W=Save current parameters in par_userint"},
    {0, 20, "Z=Hardware interface test"},
    {0, 21, "F1=Show keyboard commands"},
    {0, 22, "F9=Emergency light"},
    {0, 23, "ESC=Quit program"},
};

// Row 25 of the normal menu, two rows below its ESC line.
const screen_text not_saved = {5, 25, "PARAMETERS NOT SAVED Press W to save"};
const screen_text not_saved_gone = {5, 25, std::string(36, ' ')};

struct MainMenuRun : RunFixture {
  // The program with the test settings (changed by `change`), at its main
  // menu; the trace index after the menu line.
  size_t start_at_menu(void (*change)(user_interface*) = nullptr)
  {
    user_interface u = e2e_settings();
    if (change) change(&u);
    write_settings(dir, u);
    start(nullptr);
    size_t at = wait_trace("menu main", 0);
    EXPECT_NE(at, 0u) << read_file(run.err_path);
    return at;
  }
  // ESC, and the program ends with status 0 and a clean sanitizer log.
  void expect_clean_exit()
  {
    run_result res = wait_program(run, 20);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }
  size_t trace_count(const std::string& prefix)
  {
    size_t n = 0;
    for (const std::string& l : trace_lines(trace)) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(MainMenuRun, TheNormalMenuListsEveryModeAndCommand)
{
  ASSERT_NE(start_at_menu(), 0u);
  EXPECT_EQ(shows(normal_menu), "");
  EXPECT_EQ(shows({not_saved_gone}), "");
  key("Escape");
  expect_clean_exit();
}

// Newcomer mode lists four modes and five commands; the keys it does not
// offer leave the menu as it is, and ESC asks first: N keeps the program,
// Y ends it with status 0.
TEST_F(MainMenuRun, NewcomerModeListsLessIgnoresTheRestAndAsksBeforeLeaving)
{
  size_t at = start_at_menu([](user_interface* u) { u->newcomer_mode = 1; });
  ASSERT_NE(at, 0u);
  const std::vector<screen_text> newcomer_menu = {
      {14, 1, "newcomer mode"},
      {0, 3, "B=Normal CW"},
      {0, 4, "D=SSB"},
      {0, 5, "E=FM"},
      {0, 6, "F=AM"},
      {0, 7, std::string(20, ' ')},
      {30, 3, "1=Process first file named in 'adfile'"},
      {30, 4, "2=Process first file named in 'adwav'"},
      {30, 5, "3=Select file from 'adfile'"},
      {30, 6, "4=Select file from 'adwav'"},
      {30, 7, std::string(30, ' ')},
      {0, 8, "S=Global parms set up"},
      {0, 9, "U=A/D and D/A set up for RX"},
      {0, 10, "W=Save current parameters in par_userint"},
      {0, 11, "F1=Show keyboard commands"},
      {0, 12, "ESC=Quit program"},
      {0, 13, std::string(40, ' ')},
  };
  ASSERT_EQ(shows(newcomer_menu), "");
  for (const char* k : {"a", "c", "g", "h", "i", "j", "k", "5", "m", "n", "r", "t", "v", "z", "F8", "F9"}) {
    SCOPED_TRACE(k);
    key(k);
    at = wait_trace("menu main", at);
    ASSERT_NE(at, 0u) << read_file(trace);
  }
  EXPECT_EQ(shows(newcomer_menu), "");
  EXPECT_EQ(trace_count("launch"), 0u) << read_file(trace);
  EXPECT_EQ(trace_count("setup"), 0u) << read_file(trace);
  EXPECT_EQ(shows({not_saved_gone}), "") << "no key changed a setting";

  key("Escape");
  const std::vector<screen_text> question = {
      {20, 10, "ESC key pressed"}, {5, 12, "Do you really want to exit from Tarvik now ?  (Y/N)=>"}};
  EXPECT_EQ(shows(question), "");
  // Only Y and N answer.
  key("b");
  key("n");
  EXPECT_EQ(shows(newcomer_menu), "");
  key("Escape");
  key("y");
  expect_clean_exit();
}

}  // namespace

// The mode menu that follows a run in the real program under Xvfb, and
// the calibration menu it leads to: each key as a user presses it, checked
// on the screen (read back from the X server and compared with the texts
// in the program's own font) and in the mode file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_fixture.h"

namespace {

struct ModeMenuRun : RunFixture {
  // From the main menu a run of the recording to the mode menu, C, the
  // calibration menu as `menu`, F1 its help page, a key the mode menu.
  void calibration_menu_and_help(const std::vector<screen_text>& menu, int help_number)
  {
    start(nullptr, start_env);
    size_t at = wait_trace("menu main", 0);
    ASSERT_NE(at, 0u);
    at = run_to_mode_menu(input_key, input_launch, at);
    ASSERT_NE(at, 0u);
    key("c");
    EXPECT_EQ(shows(menu), "");
    key("F1");
    std::vector<screen_text> help = help_page_top(help_number, 2);
    ASSERT_EQ(help.size(), 3u) << "help entry " << help_number;
    EXPECT_EQ(shows(help), "");
    key("space");
    at = wait_trace("menu mode", at);
    ASSERT_NE(at, 0u) << read_file(trace);
    mode_menu_at = at;
  }
  const char* input_key = "1";
  const char* input_launch = "launch Rxfi";
  std::vector<std::string> start_env;
  size_t mode_menu_at = 0;
};

// After a played recording the mode menu names the mode, the recording
// and the mode file with its values (normal CW's defaults). F1 shows help
// entry 281 (280 + the mode's index 1); B plays the recording again; P
// edits the mode file: a click on "First FFT storage time (s)", a new
// value, X, and the value is in the file and in the menu after the run.
TEST_F(ModeMenuRun, AfterARecordingItsKeysShowHelpRunAgainAndEditTheModeFile)
{
  write_recording_settings(dir, 1);
  write_listed_recording(dir, carrier_samples());
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  at = run_to_mode_menu("1", "launch Rxfi", at);
  ASSERT_NE(at, 0u);
  const std::vector<screen_text> menu = {
      {25, 0, "Tarvik-03.11"},
      {40, 0, "in.raw"},
      {11, 2, "F1 = Info about the Normal CW mode"},
      {12, 3, "B = Back to Normal CW without change"},
      {12, 4, "P = Change parameters"},
      {12, 5, "C = Calibrate"},
      {12, 6, std::string(30, ' ')},
      {2, 7, "Current parameters (file: par_in)"},
      {2, 8, "First FFT bandwidth (Hz) [100] "},
      {2, 9, "First FFT window (power of sin) [2] "},
      {2, 10, "First forward FFT version [0] "},
      {2, 11, "First FFT storage time (s) [1] "},
      {2, 12, "First FFT amplitude [1000] "},
  };
  EXPECT_EQ(shows(menu), "");

  key("F1");
  std::vector<screen_text> help = help_page_top(281, 2);
  ASSERT_EQ(help.size(), 3u) << "help entry 281";
  EXPECT_EQ(shows(help), "");
  key("space");
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u);

  at = run_to_mode_menu("b", "launch Rxfi", at);
  ASSERT_NE(at, 0u);
  EXPECT_EQ(shows(menu), "");

  key("p");
  // Screen 1 lists lines 0 on from row 3: line 3 stands on row 6.
  EXPECT_EQ(shows({{1, 6, "First FFT storage time (s) [1] "}}), "");
  click_cell(3, 6);
  EXPECT_EQ(shows({{1, 3, "Old value = 1"}, {1, 4, "Enter new value for:"}}), "");
  for (const char* k : {"BackSpace", "3", "Return"}) key(k);
  EXPECT_EQ(shows({{1, 6, "First FFT storage time (s) [3] "}}), "");
  key("x");
  at = run_to_mode_menu("", "launch Rxfi", at);
  ASSERT_NE(at, 0u);
  EXPECT_EQ(shows({{2, 11, "First FFT storage time (s) [3] "}}), "");
  EXPECT_EQ(parameter_value(read_file(dir + "/par_in"), "First FFT storage time (s)"), 3);
  end_at_mode_menu(at);
}

// C opens the calibration menu of real input; its F1 shows help page 303
// and leads back to the mode menu, as its X does.
TEST_F(ModeMenuRun, CalibrationMenuOfRealInputListsItsStepsAndHelp)
{
  write_settings(dir);
  input_key = "b";
  input_launch = "launch RxAD";
  const std::vector<screen_text> calibration_menu = {{5, 9, "A=> Calibrate frequency response"},
                                                     {5, 10, "B=> Refine amplitude and phase correction"},
                                                     {5, 11, "X=> Skip"},
                                                     {5, 12, "F1=> Help"},
                                                     {5, 13, std::string(40, ' ')}};
  calibration_menu_and_help(calibration_menu, 303);
  size_t at = mode_menu_at;
  ASSERT_NE(at, 0u);
  EXPECT_EQ(shows({{12, 3, "B = Back to Normal CW without change"}}), "");
  key("c");
  EXPECT_EQ(shows(calibration_menu), "");
  key("x");
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  end_at_mode_menu(at);
}

// With I/Q input the calibration menu offers the I/Q balance and the
// centre discontinuity too; its F1 shows help page 302.
TEST_F(ModeMenuRun, CalibrationMenuOfIqInputListsItsStepsAndHelp)
{
  write_recording_settings(dir, 1, 1, 0, 4, 48000);
  write_listed_recording(dir, carrier_samples(2), 1, 4, 48000);
  calibration_menu_and_help({{0, 5, "Running in IQ mode (direct conversion receiver)"},
                             {0, 6, "The I/Q phase and amplitude should be calibrated before"},
                             {0, 7, "the total amplitude and phase response is calibrated"},
                             {5, 9, "A=> Calibrate I/Q phase and amplitude."},
                             {5, 10, "B=> Calibrate total amplitude and phase"},
                             {5, 11, "C=> Remove center discontinuity"},
                             {5, 12, "D=> Refine amplitude and phase correction"},
                             {5, 13, "X=> Skip"},
                             {5, 14, "F1=> Help"}},
                            302);
  ASSERT_NE(mode_menu_at, 0u);
  end_at_mode_menu(mode_menu_at);
}

// A simulated SDR-IQ delivers I/Q samples already balanced in its own
// digital mixer: the calibration menu offers no I/Q balance (row 9 empty,
// A does nothing), the rest as with I/Q input; F1 shows help page 302.
TEST_F(ModeMenuRun, CalibrationMenuOfTheSdrIqHasNoIqBalance)
{
  write_sdr_settings(dir, 10001, "device SDR-IQ\n");
  start_env = {"LD_LIBRARY_PATH=" + std::string(TARVIK_BINARY_DIR) + "/sim/ftd2xx_good",
               "TARVIK_SIM_FTD2XX_SCRIPT=" + dir + "/.script"};
  input_key = "b";
  input_launch = "launch SR14";
  const std::vector<screen_text> menu = {{0, 5, std::string(56, ' ')},
                                         {5, 9, std::string(40, ' ')},
                                         {5, 10, "B=> Calibrate total amplitude and phase"},
                                         {5, 11, "C=> Remove center discontinuity"},
                                         {5, 12, "D=> Refine amplitude and phase correction"},
                                         {5, 13, "X=> Skip"},
                                         {5, 14, "F1=> Help"}};
  calibration_menu_and_help(menu, 302);
  size_t at = mode_menu_at;
  ASSERT_NE(at, 0u);
  key("c");
  EXPECT_EQ(shows(menu), "");
  key("a");
  key("x");
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  for (const std::string& l : trace_lines(trace)) EXPECT_NE(l.rfind("launch C_IQ", 0), 0u) << l;
  end_at_mode_menu(at);
}

// Two RF channels: the first run asks for the polarization (channel 2's
// sign toggled, saved); the mode menu then offers D, which opens the same
// set-up with the saved values, and a changed mode is saved.
TEST_F(ModeMenuRun, DWithTwoChannelsOpensThePolarizationSetUp)
{
  write_recording_settings(dir, 1);
  write_listed_recording(dir, carrier_samples(2), 2);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  const screen_text title = {5, 5, "INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO"};
  ASSERT_EQ(shows({title, {5, 13, "S => Save to disk and exit"}}), "");
  key("b");
  EXPECT_EQ(shows({{5, 9, "B => Toggle sign for channel 2             -"}}), "");
  key("s");
  at = run_to_mode_menu("", "launch Rxfi", at);
  ASSERT_NE(at, 0u);
  EXPECT_EQ(shows({{12, 6, "D = Select Pol. default"}, {2, 8, "Current parameters (file: par_in)"}}), "");
  key("d");
  EXPECT_EQ(shows({title,
                   {5, 9, "B => Toggle sign for channel 2             -"},
                   {5, 10, "C => Toggle mode                           Auto"}}),
            "");
  key("c");
  EXPECT_EQ(shows({{5, 10, "C => Toggle mode                           Man "}}), "");
  key("s");
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  const std::string pg = read_file(dir + "/par_in_pg");
  EXPECT_EQ(parameter_value(pg, "angle"), 180) << pg;
  EXPECT_EQ(parameter_value(pg, "adapt"), 1) << pg;
  end_at_mode_menu(at);
}

}  // namespace

// Transmission in the real program: a receive run with "Tx enable" opens
// the TX window and then the transmit output, which on this platform ends
// the run with an internal error; the rules that switch transmission off
// give a run without either; the TX set-up menu's screens stop the same
// way.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/userint.h"
#include "tests/e2e/run_fixture.h"
#include "tests/frame/run_settings.h"

namespace {

const char cw_processor[] =
    "Rise time [10000]\nHand key [0]\nTone key [1]\nASCII input [0]\nRadar interval [250]\nRadar pulse [10]\n"
    "Check [3600251]\n";
const char ssb_processor[] =
    "Lowest freq [200]\nHighest freq [2600]\nSlope [6]\nBass [-8]\nTreble [0]\nMic gain [20]\n"
    "Mic out gain [60]\nMic AGC time [100]\nMic F threshold [15]\nMic T threshold [10]\nRF1 gain [10]\n"
    "Check [5300125]\n";

struct TransmitRun : ::testing::Test {
  std::string dir;
  own_display x;
  program_run run;
  std::string window;
  user_interface u;

  void SetUp() override
  {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    u = e2e_settings();
    set_working_tx_settings(&u);
    // The mode files with their defaults; par_userint is written at the
    // start of each run.
    user_interface saved = ui;
    int saved_mode = mode_index.load();
    write_settings(dir);
    ui = saved;
    mode_index = saved_mode;
    genparm_file_name[0] = 0;
    std::ofstream(dir + "/par_cwproc00") << cw_processor;
    std::ofstream(dir + "/par_ssbproc00") << ssb_processor;
  }
  void TearDown() override
  {
    if (run.pid > 0) wait_program(run, 1);
    run_shell("rm -rf '" + dir + "'");
  }
  void start()
  {
    ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
    if (x.pid <= 0) {
      ASSERT_TRUE(x.start()) << "Xvfb could not start";
    }
    run = start_program(dir, "", {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11"});
    window = wait_for_window(run, x.name, 30);
    ASSERT_FALSE(window.empty()) << read_file(run.err_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  void press(const char* k)
  {
    send_key(x.name, window, k);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The error screen waits for a key; ESC then ends the program.
  run_result end_after_error()
  {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    press("space");
    press("Escape");
    return wait_program(run, 30);
  }
  // A run that goes on: a few seconds, then X and ESC.
  run_result end_running()
  {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    press("x");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    press("Escape");
    return wait_program(run, 30);
  }
};

void expect_clean(const run_result& res)
{
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

TEST_F(TransmitRun, EachTransmittingModeEndsAtTheTransmitOutput)
{
  struct mode_case {
    const char* key;
    const char* tg_file;
  } cases[] = {{"b", "par_cw_tg"}, {"d", "par_ssb_tg"}, {"k", "par_radar_tg"}};
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.key);
    // A stored number beyond 15 and a level below 0.
    std::ofstream(dir + "/" + c.tg_file) << "ytop [400]\nybottom [450]\nxleft [300]\nxright [440]\n"
                                            "ssbproc no [20]\ndirection [1]\nlevel dB [-40]\nfreq [0]\n"
                                            "fq inc [0.00001]\nband fq [0]\n";
    start();
    press(c.key);
    run_result res = end_after_error();
    EXPECT_EQ(res.status, 255) << res.err;
    EXPECT_NE(res.err.find("INTERNAL ERROR 1237"), std::string::npos) << res.err;
    expect_clean(res);
    const std::string tg = read_file(dir + "/" + c.tg_file);
    EXPECT_NE(tg.find("ssbproc no [15]"), std::string::npos) << tg;
    EXPECT_NE(tg.find("level dB [0"), std::string::npos) << tg;
  }
}

TEST_F(TransmitRun, ATransmitDeviceThatIsNoPlaybackDeviceEndsIn1234)
{
  u.tx_da_device_no = 60;
  start();
  press("b");
  run_result res = end_after_error();
  EXPECT_EQ(res.status, 255) << res.err;
  EXPECT_NE(res.err.find("INTERNAL ERROR 1234"), std::string::npos) << res.err;
}

TEST_F(TransmitRun, CwWithAnInputTooSlowForKeyingEndsBeforeTheOpen)
{
  u.tx_ad_speed = 8000;
  start();
  press("b");
  run_result res = end_after_error();
  EXPECT_EQ(res.status, 255) << res.err;
  EXPECT_NE(res.err.find("INTERNAL ERROR 1147"), std::string::npos) << res.err;
}

TEST_F(TransmitRun, RulesThatSwitchTransmissionOffGiveAPlainRun)
{
  struct off_case {
    const char* why;
    void (*change)(user_interface* u, const std::string& dir);
  } cases[] = {
      {"device -1", [](user_interface* u, const std::string&) { u->tx_da_device_no = -1; }},
      {"no processor file",
       [](user_interface*, const std::string& d) { std::remove((d + "/par_cwproc00").c_str()); }},
      {"unstamped file",
       [](user_interface*, const std::string& d) {
         std::ofstream(d + "/par_cwproc00") << std::string(cw_processor).substr(0, sizeof cw_processor - 16);
       }},
      {"input channels 0", [](user_interface* u, const std::string&) { u->tx_ad_channels = 0; }},
  };
  const user_interface good = u;
  for (const off_case& c : cases) {
    SCOPED_TRACE(c.why);
    u = good;
    std::ofstream(dir + "/par_cwproc00") << cw_processor;
    std::remove((dir + "/par_cw_tg").c_str());
    c.change(&u, dir);
    start();
    press("b");
    run_result res = end_running();
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("INTERNAL ERROR"), std::string::npos) << res.err;
    expect_clean(res);
    EXPECT_TRUE(read_file(dir + "/par_cw_tg").empty()) << "a TX window was opened";
  }
}

TEST_F(TransmitRun, SetUpMenuScreensStopAtTheTransmitOutput)
{
  struct menu_case {
    const char* screen;
    int pilot;
    const char* error;
  } cases[] = {{"d", 100001, "INTERNAL ERROR 1070"},
               {"d", 1000, "INTERNAL ERROR 1237"},
               {"c", 1000, "INTERNAL ERROR 1237"}};
  for (const menu_case& c : cases) {
    SCOPED_TRACE(c.error);
    u.tx_pilot_microsec = c.pilot;
    start();
    press("v");
    press(c.screen);
    run_result res = end_after_error();
    EXPECT_EQ(res.status, 255) << res.err;
    EXPECT_NE(res.err.find(c.error), std::string::npos) << res.err;
    expect_clean(res);
  }
}

TEST_F(TransmitRun, SetUpMenuWithUnusableSoundSettingsReturnsAtOnce)
{
  u.tx_ad_channels = 0;
  start();
  press("v");
  // Back in the main menu D starts an SSB run, without transmission; a
  // menu still shown would take D for the CW screen and end in 1237.
  press("d");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  press("x");
  press("Escape");
  run_result res = wait_program(run, 30);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("INTERNAL ERROR"), std::string::npos) << res.err;
}

}  // namespace

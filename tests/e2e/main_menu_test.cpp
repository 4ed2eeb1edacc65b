// The main menu of the real program under Xvfb, each key as a user presses
// it: what the window then shows (read back from the X server and compared
// with the texts drawn in the program's own font) and the files written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/userint.h"
#include "io/file_bytes.h"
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
  size_t start_at_menu(void (*change)(user_interface*) = nullptr, std::vector<std::string> env = {})
  {
    user_interface u = e2e_settings();
    if (change) change(&u);
    write_settings(dir, u);
    start(nullptr, env);
    size_t at = wait_trace("menu main", 0);
    EXPECT_NE(at, 0u) << read_file(run.err_path);
    return at;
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

// T and R switch the network streams on (FFT1 out and RAW16 in, as
// "par_network" has them):
// "NETSEND" and "NETWORK RX INPUT RAW16" on the title row, the file keys
// and Z gone with network input, the reminder to save below ESC. W shows
// "User interface setup saved" with the settings, writes them to
// "par_userint", and the reminder is gone. T and R again switch them off.
TEST_F(MainMenuRun, NetworkTogglesShowOnTheTitleRowAndWSavesThem)
{
  std::ofstream(dir + "/par_network") << "send group [0]\nreceive group [0]\nport [50000]\nsend_raw [0]\n"
                                         "send_fft1 [8]\nsend_fft2 [0]\nsend_timf2 [0]\nsend_baseb [0]\n"
                                         "receive_raw [65536]\nreceive_fft1 [0]\nreceive_baseb [0]\n"
                                         "check [2220222]\n";
  size_t at = start_at_menu();
  ASSERT_NE(at, 0u);
  key("t");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  EXPECT_EQ(
      shows({{0, 0, "NETSEND"}, {14, 0, "Tarvik-03.11"}, {0, 20, "Z=Hardware interface test"}, not_saved}),
      "");
  key("r");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u);
  // Without the file keys and Z the commands start a row higher.
  const std::vector<screen_text> network_menu = {
      {0, 0, "NETSEND"},
      {14, 0, "Tarvik-03.11   NETWORK RX INPUT RAW16"},
      {30, 2, "R=Toggle network input   "},
      {30, 3, "T=Toggle network output  "},
      {30, 4, std::string(40, ' ')},
      {0, 19, "W=Save current parameters in par_userint"},
      {0, 20, "F1=Show keyboard commands"},
      {0, 22, "ESC=Quit program"},
      {5, 24, "PARAMETERS NOT SAVED Press W to save"},
  };
  EXPECT_EQ(shows(network_menu), "");
  struct stat sb;
  ASSERT_NE(stat((dir + "/par_userint").c_str(), &sb), -1);
  const std::string before = read_file(dir + "/par_userint");
  key("w");
  EXPECT_EQ(shows({{0, 23, "User interface setup saved"},
                   {29, 23, "vga mode [10] "},
                   {29, 24, "shm mode [0] "},
                   {29, 25, "Screen width (%) [50] "},
                   {29, 26, "Screen height (%) [50] "},
                   {29, 27, "font scale [1] "}}),
            "");
  user_interface saved;
  ASSERT_EQ(load_user_parameters((dir + "/par_userint").c_str(), &saved), parameter_read_ok);
  EXPECT_EQ(saved.network_flag, 0x10000 | 8) << "RAW16 in, FFT1 out";
  EXPECT_NE(read_file(dir + "/par_userint"), before);
  key("space");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u);
  EXPECT_EQ(shows({{0, 22, "ESC=Quit program"}, {5, 24, std::string(36, ' ')}}), "") << "the reminder stays";
  key("r");
  at = wait_trace("menu main", at);
  key("t");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  EXPECT_EQ(shows({{0, 0, std::string(7, ' ')}, {30, 2, "1=Process first file named in 'adfile'"}}), "");
  key("Escape");
  expect_clean_exit();
}

// V with working transmit settings: the TX set-up menu; its B (the sound
// set-up, which has nothing to ask on this platform) and its X lead back
// to the main menu, where the settings count as changed.
TEST_F(MainMenuRun, TxSetUpMenuBAndXReturnToTheMainMenu)
{
  size_t at = start_at_menu(set_working_tx_settings);
  ASSERT_NE(at, 0u);
  const std::vector<screen_text> tx_menu = {{5, 6, "B=Soundcard setup for Tx."},
                                            {5, 7, "C=Speech processor setup."},
                                            {5, 8, "D=CW setup."},
                                            {5, 9, "X=Return to main menu"}};
  for (const char* k : {"b", "x"}) {
    SCOPED_TRACE(k);
    key("v");
    EXPECT_EQ(shows(tx_menu), "");
    key(k);
    at = wait_trace("menu main", at);
    ASSERT_NE(at, 0u) << read_file(trace);
    EXPECT_EQ(shows({normal_menu[1], not_saved}), "");
  }
  EXPECT_EQ(trace_count("launch"), 0u) << read_file(trace);
  key("Escape");
  expect_clean_exit();
}

// Z on the simulated parallel port at 0x378 (888): the port test screen
// shows the data bits and the status pins as the port reads them
// (unconnected pins read high, bit 7 inverted). Key 3 raises data bit 3,
// pin 5, the address line of the converter unit at 8 (its name shown);
// 3 again lowers it, and the port latches that unit's word.
TEST_F(MainMenuRun, ZTogglesADataBitOnThePortAndShowsItsInputPins)
{
  const std::string log = dir + "/port.log";
  size_t at = start_at_menu(
      [](user_interface* u) {
        u->parport = 888;
        u->parport_read_pin = 10;
      },
      {"LD_LIBRARY_PATH=" + std::string(TARVIK_BINARY_DIR) + "/sim/inpout_good",
       "TARVIK_SIM_INPOUT_LOG=" + log});
  ASSERT_NE(at, 0u);
  EXPECT_EQ(shows({{14, 0, "Tarvik-03.11   Parport 888:10"}}), "");
  key("z");
  const std::vector<screen_text> screen = {
      {3, 4, "DATA PORT (address, output only)"},
      {5, 8, "Bit:"},
      {11, 8, "0  1  2  3  4  5  6  7"},
      {5, 10, "Pin:"},
      {11, 10, "2  3  4  5  6  7  8  9"},
      {3, 22, "CONTROL PORT input pins"},
      {11, 25, "3  4  5  6  7"},
      {11, 26, "1  1  1  1  0"},
      {11, 27, "15 13 12 10 11"},
  };
  EXPECT_EQ(shows(screen), "");
  EXPECT_EQ(shows({{2, 9, "Status:"}, {11, 9, "0  0  0  0  0  0  0  0"}}), "");
  key("3");
  EXPECT_EQ(shows({{11, 9, "0  0  0  1  0  0  0  0"}}), "");
  key("3");
  EXPECT_EQ(shows({{11, 9, "0  0  0  0  0  0  0  0"}}), "");
  bool latched = false;
  for (int i = 0; i < 100 && !latched; i++) {
    latched = read_file(log).find("latch 8 ") != std::string::npos;
    if (!latched) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(latched) << read_file(log);
  key("x");
  ASSERT_NE(wait_trace("menu main", at), 0u);
  key("Escape");
  expect_clean_exit();
}

// N: the network set-up dialogue. A new base port (50123, stored rounded
// down to a multiple of 10) and FFT1 sending (on the base port + 3), then
// 0: "par_network" holds them, and the next start shows them.
TEST_F(MainMenuRun, NetworkSetUpAnswersAreInParNetworkAtTheNextStart)
{
  size_t at = start_at_menu();
  ASSERT_NE(at, 0u);
  key("n");
  EXPECT_EQ(shows({{3, 3, "CURRENT NETWORK SETTINGS ARE:"},
                   {1, 5, " 1:     Base port = 50000  "},
                   {1, 11, " 7: Send FFT1 transforms OFF"},
                   {0, 23, "Enter a line number to change, 0 to exit =>"}}),
            "");
  type_line("1");
  type_line("50123");
  type_line("7");
  const std::vector<screen_text> changed = {{1, 5, " 1:     Base port = 50120  "},
                                            {1, 11, " 7: Send FFT1 transforms ON  (port=50123)"}};
  EXPECT_EQ(shows(changed), "");
  type_line("0");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  network_parameters p{};
  const std::string text = read_file(dir + "/par_network");
  ASSERT_EQ(parse_network_parameters(text.data(), int(text.size()), &p), 1) << text;
  EXPECT_EQ(p.port, 50120);
  EXPECT_EQ(p.send_fft1, 8);
  key("Escape");
  expect_clean_exit();

  start(nullptr);
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u);
  key("n");
  EXPECT_EQ(shows(changed), "");
  type_line("0");
  ASSERT_NE(wait_trace("menu main", at), 0u);
  key("Escape");
  expect_clean_exit();
}

// A 16-bit mono .wav file of the samples at 48 kHz.
void write_wav(const std::string& path, const std::string& samples)
{
  uint8_t h[44] = {};
  memcpy(h, "RIFF", 4);
  put_le32(h + 4, uint32_t(36 + samples.size()));
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);
  put_le16(h + 22, 1);
  put_le32(h + 24, 48000);
  put_le32(h + 28, 96000);
  put_le16(h + 32, 2);
  put_le16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put_le32(h + 40, uint32_t(samples.size()));
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(h), 44);
  f << samples;
}

// Keys 1 and 2 play the first recording of "adfile" and "adwav"; 3 and 4
// list them and play the one chosen by its number. The mode menu after
// the run names the recording played. The mode file that the .wav list
// names is missing: the first run asks for the mode and the repeat and
// writes it, and the next run of that list asks nothing.
TEST_F(MainMenuRun, ListKeysPlayTheFirstOrTheChosenRecording)
{
  // The mode files too: the asked mode's is the one the .wav's starts from.
  write_settings(dir);
  write_recording_settings(dir, 1);
  const std::string samples = carrier_samples();
  write_listed_recording(dir, samples);
  ASSERT_EQ(rename((dir + "/in.raw").c_str(), (dir + "/first.raw").c_str()), 0);
  write_listed_recording(dir, samples);
  ASSERT_EQ(rename((dir + "/in.raw").c_str(), (dir + "/second.raw").c_str()), 0);
  std::ofstream(dir + "/adfile") << "first.raw par_in\nsecond.raw par_in\n";
  write_wav(dir + "/first.wav", samples);
  write_wav(dir + "/second.wav", samples);
  // No mode file yet for the .wav recordings: the first run asks for it.
  std::ofstream(dir + "/adwav") << "first.wav par_wav\nsecond.wav par_wav\n";
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  struct list_case {
    const char* key;
    const char* list_first;  // the first entry, when the list is shown
    const char* played;
    bool asks;  // for the mode and the repeat
  } cases[] = {{"1", nullptr, "first.raw", false},
               {"3", " 0:first.raw", "second.raw", false},
               {"2", nullptr, "first.wav", true},
               {"4", " 0:first.wav", "second.wav", false}};
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.key);
    key(c.key);
    if (c.list_first) {
      EXPECT_EQ(shows({{10, 0, "SELECT A NUMBER FROM THE LIST:"}, {0, 2, c.list_first}}), "");
      type_line("1");
    }
    if (c.asks) {
      EXPECT_EQ(shows({{0, 3, "B=Normal CW"}, {5, 14, "Select Rx mode"}}), "");
      key("b");
      EXPECT_EQ(shows({{5, 5, "Repeat recording endlessly (Y/N)?"}}), "");
      key("y");
    }
    at = wait_trace("launch Rxfi", at);
    ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
    key("x");
    at = wait_trace("menu mode", at);
    ASSERT_NE(at, 0u) << read_file(trace);
    EXPECT_EQ(shows({{40, 0, c.played}, {40 + int(strlen(c.played)), 0, "  "}}), "");
    key("x");
    at = wait_trace("menu main", at);
    ASSERT_NE(at, 0u);
  }
  key("Escape");
  expect_clean_exit();
}

// S on the graphics screen: each question in its place, answered; its
// closing note; the settings count as changed, and after W "par_userint"
// holds the answers.
TEST_F(MainMenuRun, GlobalSetUpAnswersAreInParUserintAfterW)
{
  size_t at = start_at_menu();
  ASSERT_NE(at, 0u);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  key("s");
  EXPECT_EQ(shows({{0, 0, "Enter font scale (1 to 5)"}}), "");
  key("1");
  EXPECT_EQ(shows({{0, 7, "Set process priority (0=NORMAL to 3=REALTIME)"}}), "");
  key("1");
  EXPECT_EQ(shows({{0, 3, "Parport address (lpt1=888, none=0):"}}), "");
  type_line("0");
  if (processors >= 2) {
    EXPECT_EQ(shows({{0, 3, "How many do you allow Tarvik to block?"}, {0, 8, "=>"}}), "");
    type_line("1");
  }
  EXPECT_EQ(shows({{0, 6, "Percentage of screen width to use:"}}), "");
  type_line("60");
  EXPECT_EQ(shows({{0, 7, "Percentage of screen height to use:"}}), "");
  type_line("70");
  EXPECT_EQ(shows({{0, 3, "Save the new parameters with 'W' in the main menu."},
                   {0, 5, "Then exit and restart Tarvik for any new"},
                   {5, 8, "Press any key"}}),
            "");
  key("space");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  EXPECT_EQ(shows({not_saved}), "");
  key("w");
  EXPECT_EQ(shows({{0, 24, "User interface setup saved"}}), "");
  user_interface saved;
  ASSERT_EQ(load_user_parameters((dir + "/par_userint").c_str(), &saved), parameter_read_ok);
  EXPECT_EQ(saved.font_scale, 1);
  EXPECT_EQ(saved.process_priority, 1);
  EXPECT_EQ(saved.parport, 0);
  EXPECT_EQ(saved.max_blocked_cpus, processors >= 2 ? 1 : 0);
  EXPECT_EQ(saved.screen_width, 60);
  EXPECT_EQ(saved.screen_height, 70);
  key("space");
  ASSERT_NE(wait_trace("menu main", at), 0u);
  key("Escape");
  expect_clean_exit();
}

// U over the sound devices of the scratch home (ALSA's "default" through
// the file plugin): the lists show it, the answers choose it for input and
// output, "soundboard_init.log" is written, and after W "par_userint" holds
// the choice.
TEST_F(MainMenuRun, SoundCardSetUpListsTheDevicesAndItsChoiceIsSavedByW)
{
  size_t at = start_at_menu();
  ASSERT_NE(at, 0u);
  const int in = scratch_sound_device(true), out = scratch_sound_device(false);
  key("u");
  ASSERT_EQ(shows({{20, 0, "Available soundcards."}, {10, 2 + in, std::to_string(in) + "  default"}}), "");
  if (row_showing(0, "Select (first) device for Rx input by line number:", 3) >= 0)
    type_line(std::to_string(in));
  ASSERT_GE(row_showing(0, "Do you need more channels from the same soundcard ? (Y/N)"), 0);
  key("n");
  ASSERT_GE(row_showing(0, "Use extended format (WAVEFORMATEXTENSIBLE) ? (Y/N)"), 0);
  key("n");
  ASSERT_GE(row_showing(0, "Sampling speed (Hz):"), 0);
  type_line("48000");
  ASSERT_EQ(shows({{0, 10, "Select radio interface:"}}), "") << read_file(run.err_path);
  key("1");
  ASSERT_EQ(shows({{0, 0, "Use Portaudio for rx output? (Y/N) =>"}}), "");
  key("n");
  ASSERT_EQ(shows({{10, 0, "Select device for Rx output"}, {0, 2 + out, std::to_string(out) + "  default"}}),
            "");
  if (row_showing(0, "Select device for Rx output by line number:", 3) >= 0) type_line(std::to_string(out));
  ASSERT_GE(row_showing(0, "Press Y to use device, N to disable"), 0);
  key("y");
  ASSERT_GE(row_showing(0, "Set max DMA rate in Hz (10-999) >"), 0);
  type_line("250");
  ASSERT_GE(row_showing(0, "(Do not forget to save with W on the main menu)"), 0);
  key("space");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  EXPECT_FALSE(read_file(dir + "/soundboard_init.log").empty());
  key("w");
  EXPECT_EQ(shows({{0, 24, "User interface setup saved"}}), "");
  user_interface saved;
  ASSERT_EQ(load_user_parameters((dir + "/par_userint").c_str(), &saved), parameter_read_ok);
  EXPECT_EQ(saved.rx_ad_device_no, in);
  EXPECT_EQ(saved.rx_ad_speed, 48000);
  EXPECT_EQ(saved.rx_da_device_no, out);
  EXPECT_EQ(saved.rx_min_da_speed, 8000);
  EXPECT_EQ(saved.rx_max_da_speed, 96000);
  EXPECT_EQ(saved.max_dma_rate, 250);
  key("space");
  ASSERT_NE(wait_trace("menu main", at), 0u);
  key("Escape");
  expect_clean_exit();
}

// M with no own station yet: locator JO65HP gives the centre of that
// sub-square (55 + 15.5 / 24 N, 12 + 7.5 / 12 E); 9 saves own_info and
// builds the station database from a CALL3.TXT of one station, FN31PR at
// 41 + 17.5 / 24 N, 72 + 8.5 / 12 W. (The positions are single-precision
// numbers: a few millionths of a degree off.)
TEST_F(MainMenuRun, MoonSetUpTakesTheLocatorAndBuildsTheStationDatabase)
{
  ASSERT_EQ(mkdir((dir + "/emedir").c_str(), 0755), 0);
  std::ofstream(dir + "/emedir/CALL3.TXT") << "// stations\nW1AW,FN31PR,\n";
  size_t at = start_at_menu();
  ASSERT_NE(at, 0u);
  key("m");
  EXPECT_EQ(shows({{8, 9, "Enter line number to change."}, {8, 10, "(9 to save and exit)"}}), "");
  key("4");
  EXPECT_EQ(shows({{8, 12, "Enter new value for Locator"}}), "");
  type_line("JO65HP");
  EXPECT_EQ(shows({{10, 0, "Locator: JO65hp (4 to enter new)"},
                   {0, 4, "2  Latitude (+ for N)  [55.6458"},
                   {0, 5, "3  Longitude (+ for E)  [12.6250"}}),
            "");
  key("9");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  const std::string own = read_file(dir + "/emedir/own_info");
  EXPECT_NEAR(parameter_value(own, "Latitude (+ for N)"), 55 + 15.5 / 24, 1e-5) << own;
  EXPECT_NEAR(parameter_value(own, "Longitude (+ for E)"), 12 + 7.5 / 12, 1e-5) << own;
  EXPECT_EQ(read_file(dir + "/emedir/tarvik_dxdata"), "1\nW1AW          41.73 72.71\n1\n");
  key("Escape");
  expect_clean_exit();
}

// F1 shows help entry 1 and "Press any key" below it; a key brings the
// menu back.
TEST_F(MainMenuRun, F1ShowsHelpEntryOneUntilAKey)
{
  size_t at = start_at_menu();
  ASSERT_NE(at, 0u);
  std::vector<std::string> help = help_entry_lines(1);
  ASSERT_GE(help.size(), 3u);
  // The entry's own tag is its first line; the entry's text ends with a
  // line feed, so an empty line follows its last line.
  std::vector<screen_text> page = {{0, 0, "[1]"}};
  for (size_t i = 0; i < help.size(); i++) page.push_back({0, int(i) + 1, help[i]});
  page.push_back({0, int(help.size()) + 1, std::string(40, ' ')});
  page.push_back({15, int(help.size()) + 4, "Press any key"});
  key("F1");
  EXPECT_EQ(shows(page), "");
  key("space");
  ASSERT_NE(wait_trace("menu main", at), 0u);
  EXPECT_EQ(shows({normal_menu.begin(), normal_menu.begin() + 3}), "");
  key("Escape");
  expect_clean_exit();
}

// F8: the font table, each character beside its code, then the code of
// each key pressed, until ESC ends the program.
TEST_F(MainMenuRun, F8ShowsTheFontAndThenEachKeysCode)
{
  ASSERT_NE(start_at_menu(), 0u);
  key("F8");
  // Code 16 r + c stands at column 8 c, row r + 2.
  EXPECT_EQ(shows({{0, 0, "Currently selected font (see fonts)"},
                   {8, 6, "A[41]"},
                   {72, 9, "y[79]"},
                   {0, 5, "0[30]"},
                   {64, 17, "\xf8[f8]"}}),
            "");
  key("a");
  EXPECT_EQ(shows({{0, 22, "tvk_inkey=97 =0x61"}}), "");
  key("Z");
  EXPECT_EQ(shows({{0, 22, "tvk_inkey=90 =0x5a"}}), "");
  key("Escape");
  expect_clean_exit();
}

// F9 lights the whole screen (half the 1280 x 1024 display each way, the
// window's top left) in colour 15 until a key.
TEST_F(MainMenuRun, F9LightsTheWholeScreen)
{
  size_t at = start_at_menu();
  ASSERT_NE(at, 0u);
  key("F9");
  bool lit = false;
  picture p;
  build_palette();
  for (int i = 0; i < 100 && !lit; i++) {
    ASSERT_TRUE(screenshot(&p));
    lit = true;
    for (int y = 0; y < 512 && lit; y++)
      for (int x0 = 0; x0 < 640 && lit; x0++) lit = p.is(x0, y, 15);
    if (!lit) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(lit) << "the screen is not all colour 15";
  EXPECT_TRUE(p.is(640, 0, 0) && p.is(0, 512, 0)) << "the window's margin stays dark";
  key("space");
  ASSERT_NE(wait_trace("menu main", at), 0u);
  EXPECT_EQ(shows({normal_menu.begin(), normal_menu.begin() + 3}), "");
  key("Escape");
  expect_clean_exit();
}

}  // namespace

// The CW and SSB processor files: names, reading, checking and saving.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/scratch_dir.h"
#include "tests/tx/tx_fixture.h"

namespace {

namespace fs = std::filesystem;

// Checks how processor files are named, validated, read and saved, using real files in a scratch
// folder. The file names are relative, so the folder is entered after the base setup and left
// before the base teardown. Tests write a file with spit or the program's own save, then let
// read_tx_processor_file find it through the current mode and processor number and return 1 or 0.
struct ProcessorFiles : TxFixture {
  scratch_dir dir;
  void SetUp() override
  {
    TxFixture::SetUp();
    dir.enter("tvk_txproc");
  }
  void TearDown() override
  {
    dir.leave();
    TxFixture::TearDown();
  }
  static void spit(const std::string& name, const std::string& text)
  {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test reads it. Binary mode keeps CR and LF as given.
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string slurp(const std::string& name)
  {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Builds a complete CW file with its keys in the order the reader demands, so a case can spoil
  // one value, the stamp or the line ends and leave the rest valid.
  static std::string cw_file(int rise, int interval, int pulse, int stamp = txcw_stamp,
                             const char* eol = "\n")
  {
    std::string e = eol;
    return "Rise time [" + std::to_string(rise) + "]" + e + "Hand key [0]" + e + "Tone key [1]" + e +
           "ASCII input [0]" + e + "Radar interval [" + std::to_string(interval) + "]" + e + "Radar pulse [" +
           std::to_string(pulse) + "]" + e + "Check [" + std::to_string(stamp) + "]" + e;
  }
};

TEST_F(ProcessorFiles, NamesFollowTheModeAndTheNumber)
{
  // The kind is 1 for a CW file, 2 for an SSB file and 0 for modes without one. Both kinds take
  // their number from ssbproc_no, padded to two digits.
  struct name_case {
    int mode, number;
    const char* name;
    int kind;
  } cases[] = {
      {mode_weak_cw, 0, "par_cwproc00", 1},
      {mode_qrss, 3, "par_cwproc03", 1},
      {mode_radar, 12, "par_cwproc12", 1},
      {mode_ssb, 7, "par_ssbproc07", 2},
      {mode_fm, 0, "", 0},
      {mode_txtest, 0, "", 0},
  };
  for (const name_case& c : cases) {
    mode_index.store(c.mode);
    tg.ssbproc_no = c.number;
    // Starts non-empty, so the cases that want an empty name show that the function cleared it.
    char name[32] = "x";
    EXPECT_EQ(make_tx_processor_file_name(name, sizeof name), c.kind) << c.name;
    EXPECT_STREQ(name, c.name);
  }
}

TEST_F(ProcessorFiles, CwFilesAreCheckedAgainstTheirLimits)
{
  // Cases sit on both sides of each limit: a pulse of 10 needs an interval of at least 4 x 10 =
  // 40, and a rise of 100000 needs a pulse of at least 100000 x 0.0001 = 10.
  struct file_case {
    std::string text;
    int valid;
    const char* why;
  } cases[] = {
      {cw_file(10000, 250, 10), 1, "defaults"},
      {cw_file(10000, 39, 10), 0, "interval below 4 x pulse"},
      {cw_file(10000, 40, 10), 1, "interval 4 x pulse"},
      {cw_file(100000, 250, 10), 1, "longest rise with pulse 10"},
      {cw_file(100000, 250, 9), 0, "pulse below rise x 0.0001"},
      {cw_file(999, 250, 10), 0, "rise too short"},
      {cw_file(10000, 250, 10, 3600252), 0, "wrong stamp"},
      {cw_file(10000, 250, 10, txcw_stamp, "\r\n"), 1, "CR LF lines"},
      {cw_file(10000, 250, 10, txcw_stamp, "\r"), 1, "CR lines"},
      {"Rise time [10000]\nTone key [1]\nHand key [0]\nASCII input [0]\nRadar interval [250]\nRadar pulse "
       "[10]\n"
       "Check [3600251]\n",
       0, "keys out of order"},
      {"rise time [10000]\nHand key [0]\nTone key [1]\nASCII input [0]\nRadar interval [250]\nRadar pulse "
       "[10]\n"
       "Check [3600251]\n",
       0, "key case"},
      {"Rise time [99999999999]\nHand key [0]\nTone key [1]\nASCII input [0]\nRadar interval [250]\n"
       "Radar pulse [10]\nCheck [3600251]\n",
       0, "value beyond int32"},
  };
  for (const file_case& c : cases) {
    spit("par_cwproc00", c.text);
    EXPECT_EQ(read_tx_processor_file(), c.valid) << c.why;
  }
  std::remove("par_cwproc00");
  EXPECT_EQ(read_tx_processor_file(), 0) << "missing file";
}

TEST_F(ProcessorFiles, FileOf4094BytesIsReadAndOf4095Rejected)
{
  const std::string body = cw_file(10000, 250, 10);
  for (int size : {4094, 4095}) {
    // The padding follows the last key and leaves room for the final newline, so both files hold
    // the same valid settings and differ only in length.
    std::string text = body + std::string(size_t(size) - body.size() - 1, ' ') + "\n";
    ASSERT_EQ(text.size(), size_t(size));
    spit("par_cwproc00", text);
    EXPECT_EQ(read_tx_processor_file(), size == 4094 ? 1 : 0) << size;
  }
}

TEST_F(ProcessorFiles, TransmitSoundSettingsGateEveryRead)
{
  // The file itself is valid throughout, so a read that returns 0 can only be due to the sound
  // setting under test.
  spit("par_cwproc00", cw_file(10000, 250, 10));
  struct setting_case {
    int32_t user_interface::*field;
    int32_t value;
    int valid;
  } cases[] = {
      {&user_interface::tx_ad_device_no, -1, 0},   {&user_interface::tx_da_device_no, 65, 0},
      {&user_interface::tx_da_device_no, 64, 1},   {&user_interface::tx_da_channels, 3, 0},
      {&user_interface::tx_da_bytes, 3, 0},        {&user_interface::tx_ad_bytes, 1, 0},
      {&user_interface::tx_ad_channels, 0, 0},     {&user_interface::tx_ad_channels, 2, 1},
      {&user_interface::tx_ad_speed, 0, 0},        {&user_interface::tx_ad_speed, 7999, 0},
      {&user_interface::tx_da_speed, 1999, 0},     {&user_interface::tx_da_speed, 8000, 1},
      {&user_interface::tx_pilot_microsec, -1, 0}, {&user_interface::tx_pilot_microsec, 0, 1},
  };
  const user_interface good = ui;
  for (const setting_case& c : cases) {
    // Restores every setting first, so one case's bad value can not make the next one fail.
    ui = good;
    ui.*c.field = c.value;
    EXPECT_EQ(check_tx_sound_parameters(), c.valid) << c.value;
    EXPECT_EQ(read_tx_processor_file(), c.valid) << c.value;
  }
}

TEST_F(ProcessorFiles, SavedSsbFileReadsBackWithItsStamp)
{
  mode_index.store(mode_ssb);
  tg.ssbproc_no = 7;
  // A zero stamp in memory, with 5300125 expected in the file, shows that saving supplies the
  // stamp itself.
  txssb.check = 0;
  txssb.slope = -12;
  // The key after "Press any key".
  key_ring_put(' ');
  save_tx_processor_file(1);
  EXPECT_EQ(error_number.load(), 0);
  const std::string text = slurp("par_ssbproc07");
  EXPECT_NE(text.find("Slope [-12]\n"), std::string::npos);
  EXPECT_NE(text.find("Check [5300125]\n"), std::string::npos);
  // Cleared so that the -12 checked below can only have come from the file.
  txssb.slope = 0;
  EXPECT_EQ(read_tx_processor_file(), 1);
  EXPECT_EQ(txssb.slope, -12);
}

TEST_F(ProcessorFiles, FailedSaveIsReportedAndKeepsWhatWasThere)
{
  // A folder in the file's place: the new file can not be put there.
  fs::create_directory("par_cwproc00");
  // A folder with something in it can not be replaced by renaming a file over it, and its content
  // shows afterwards whether the failed save touched it.
  spit("par_cwproc00/inside", "kept");
  save_tx_processor_file(0);
  EXPECT_EQ(error_number.load(), 381164);
  EXPECT_TRUE(fs::is_directory("par_cwproc00"));
  EXPECT_EQ(slurp("par_cwproc00/inside"), "kept");
  // A failed save must not leave its temporary file behind either.
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find("tvknew"), std::string::npos) << e.path();
}

}  // namespace

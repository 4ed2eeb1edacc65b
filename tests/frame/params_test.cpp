// The parameter-file reader and writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "frame/params.h"

namespace fs = std::filesystem;

namespace {

// The directory name joins the tag, the running test's name and two random numbers, so that tests
// running at the same time in separate processes do not meet in one folder. The folder exists on
// return, and removing it is left to the caller.
fs::path make_scratch_dir(const char* tag)
{
  std::random_device rd;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::temp_directory_path() /
                 (std::string(tag) + "_" + info->name() + "_" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

std::string slurp(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text)
{
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A small mixed table: two ints, a float and a double, the last int a stamp.
struct sample_values {
  int32_t alpha;
  float gain;
  double offset;
  int32_t check;
};

// The table entries hold pointers into v, so a read through the table fills v and a write takes
// its values from v. Tests therefore set or inspect v and pass the table along. Entry 3 is the
// stamp that the reader compares with 77.
struct ParamsFileTest : ::testing::Test {
  fs::path dir;
  sample_values v{};
  parameter_entry table[4];
  void SetUp() override
  {
    dir = make_scratch_dir("tvk_params");
    table[0] = {"alpha value", parameter_int, &v.alpha};
    table[1] = {"Gain (dB)", parameter_float, &v.gain};
    table[2] = {"offset", parameter_double, &v.offset};
    table[3] = {"check", parameter_int, &v.check};
  }
  void TearDown() override
  {
    // With an error_code, remove_all reports a failure through ec and does not throw it out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  // Clears v first, so that a value left from an earlier read or write cannot satisfy a later
  // check. The arguments after the table are its 4 entries, the index 3 of the stamp and the
  // stamp's expected value 77. A test that needs old values to survive has to call
  // read_parameter_file itself.
  int read(const std::string& name, int* failed = nullptr)
  {
    v = {};
    return read_parameter_file(name.c_str(), table, 4, 3, 77, failed);
  }
};

// Text in the writer's fixed form, with 15 decimals for a float and 30 for a double. It serves as
// a layout to read and as the old contents that a failed write must leave alone.
const char good_text[] =
    "alpha value [12]\n"
    "Gain (dB) [1.500000000000000]\n"
    "offset [-0.250000000000000000000000000000]\n"
    "check [77]\n"
    "\nChange only between brackets.";

TEST_F(ParamsFileTest, WrittenTableReadsBackWithTrailer)
{
  // 3.25 is exact in binary, while a third is not. The 30 decimals expected below are therefore
  // those of the nearest double, which turn away from 3 after the sixteenth digit.
  v = {-42, 3.25f, 1.0 / 3.0, 77};
  std::string name = path("par_sample");
  ASSERT_EQ(write_parameter_file(name.c_str(), table, 4), parameter_write_ok);
  std::string text = slurp(name);
  EXPECT_EQ(text,
            "alpha value [-42]\n"
            "Gain (dB) [3.250000000000000]\n"
            "offset [0.333333333333333314829616256247]\n"
            "check [77]\n"
            "\nChange only between brackets."
            "\nIf file has errors, Tarvik will ignore file and use defaults"
            "\nor prompt for a complete set of new parameters\n"
            "\nTarvik-03.11");
  // The writer works on a temporary file beside the target, with .tvknew added to its name. After
  // a successful write that file must be gone.
  EXPECT_FALSE(fs::exists(name + ".tvknew"));
  ASSERT_EQ(read(name), parameter_read_ok);
  EXPECT_EQ(v.alpha, -42);
  EXPECT_EQ(v.gain, 3.25f);
  EXPECT_EQ(v.offset, 1.0 / 3.0);
  EXPECT_EQ(v.check, 77);
}

// Whatever number the reader accepts, the writer brings back bit for bit:
// values too large for the fixed form's width, below its last decimal,
// negative and subnormal ones included. Ordinary values keep the fixed form.
TEST_F(ParamsFileTest, AcceptedValuesComeBackFromTheWriter)
{
  struct round_trip {
    const char* gain;
    const char* offset;
    const char* written;  // the offset as written, or null: any exact form
  };
  // Where written is given, the fixed form has to be kept: 0.1 comes out with the 30 decimals of
  // its double. The fixed form would lose 1e-40 altogether, as its last decimal is 1e-30, so such
  // rows leave the form open and only the value counts.
  const round_trip cases[] = {
      {"1.5", "0.1", "0.100000000000000005551115123126"},
      {"-2.75", "-123456.5", "-123456.500000000000000000000000000000"},
      {"2", "2e79", nullptr},
      {"0", "-0", "-0.000000000000000000000000000000"},
      {"3.4028234e38", "1e79", nullptr},
      {"-3.4028234e38", "-1e78", nullptr},
      {"1e30", "1.7976931348623157e308", nullptr},
      {"1e-8", "-1.7976931348623157e308", nullptr},
      {"1.1e-5", "1e-14", nullptr},
      {"-1e-30", "1e-40", nullptr},
      {"1.4e-45", "-2.5e-300", nullptr},
      {"1.17549435e-38", "4.9406564584124654e-324", nullptr},
      {"0.3", "123456789012345678901234567890123456789012345678.25", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gain) + " / " + c.offset);
    std::string name = path("par_round");
    spit(name, std::string("alpha value [-2147483648]\nGain (dB) [") + c.gain + "]\noffset [" + c.offset +
                   "]\ncheck [77]\n");
    ASSERT_EQ(read(name), parameter_read_ok);
    // The reference is what the reader made of the text, not the decimal in the case. A rounding
    // in the first read is thus no failure, but a further change on the way through the writer is.
    const sample_values first = v;
    ASSERT_EQ(write_parameter_file(name.c_str(), table, 4), parameter_write_ok);
    const std::string text = slurp(name);
    if (c.written) {
      EXPECT_NE(text.find(std::string("offset [") + c.written + "]\n"), std::string::npos) << text;
    }
    ASSERT_EQ(read(name), parameter_read_ok) << text;
    EXPECT_EQ(v.alpha, first.alpha);
    // Compares bytes because == takes -0 and 0 as equal, and the row with offset -0 must keep its
    // sign.
    EXPECT_EQ(memcmp(&v.gain, &first.gain, sizeof v.gain), 0) << v.gain << " was " << first.gain;
    EXPECT_EQ(memcmp(&v.offset, &first.offset, sizeof v.offset), 0)
        << v.offset << " was " << first.offset << "\n"
        << text;
  }
}

TEST_F(ParamsFileTest, AcceptedLayouts)
{
  struct layout {
    const char* what;
    std::string text;
  };
  // The three texts carry the same values, so one set of checks serves them all. The last one also
  // has spaces before a key, several spaces before a bracket and a second closing bracket, which
  // counts as part of the comment.
  const layout cases[] = {
      {"LF", good_text},
      {"CR LF", "alpha value [12]\r\nGain (dB) [1.5]\r\noffset [-0.25]\r\ncheck [77]\r\n\r\ntrailer"},
      {"comments after the bracket and blank lines",
       "\n\n  alpha value [12] set by hand\n\n"
       "Gain (dB)   [1.5]]x\n offset [-0.25]\ncheck [77]  stamp\nrest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = path("par_layout");
    spit(name, c.text);
    ASSERT_EQ(read(name), parameter_read_ok);
    EXPECT_EQ(v.alpha, 12);
    EXPECT_EQ(v.gain, 1.5f);
    EXPECT_EQ(v.offset, -0.25);
  }
}

TEST_F(ParamsFileTest, DamagedFilesAreRejected)
{
  struct damaged {
    const char* what;
    std::string text;
    int status;
    int failed_key;
  };
  // failed_key is the index of the table entry at which reading stopped. With offset left out, the
  // check line stands where entry 2 is expected, giving 2. Text that stops after a complete line
  // gives parameter_read_end, while a last line that lacks its line feed is a bad key, although
  // its bracket is closed.
  const damaged cases[] = {
      {"keys out of order", "Gain (dB) [1.5]\nalpha value [12]\noffset [0]\ncheck [77]\n\n",
       parameter_read_bad_key, 0},
      {"misspelt key", "alpha value [12]\nGain (db) [1.5]\noffset [0]\ncheck [77]\n\n",
       parameter_read_bad_key, 1},
      {"a key missing", "alpha value [12]\nGain (dB) [1.5]\ncheck [77]\n\n", parameter_read_bad_key, 2},
      {"data ends before the last key", "alpha value [12]\nGain (dB) [1.5]\noffset [0]\n", parameter_read_end,
       3},
      {"no bracket", "alpha value 12\nGain (dB) 1.5\noffset 0\ncheck 77\n", parameter_read_bad_key, 0},
      {"last line without its line end", "alpha value [12]\nGain (dB) [1.5]\noffset [0]\ncheck [77]",
       parameter_read_bad_key, 3},
      {"wrong stamp", "alpha value [12]\nGain (dB) [1.5]\noffset [0]\ncheck [78]\n\n",
       parameter_read_bad_stamp, 3},
      {"int too large", "alpha value [2147483648]\nGain (dB) [1.5]\noffset [0]\ncheck [77]\n\n",
       parameter_read_bad_key, 0},
      {"float beyond its range", "alpha value [1]\nGain (dB) [1e39]\noffset [0]\ncheck [77]\n\n",
       parameter_read_bad_key, 1},
      {"not a finite number", "alpha value [1]\nGain (dB) [1]\noffset [nan]\ncheck [77]\n\n",
       parameter_read_bad_key, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = path("par_damaged");
    spit(name, c.text);
    // No case expects -1, so a reader that did not set the index would fail the comparison.
    int failed = -1;
    EXPECT_EQ(read(name, &failed), c.status);
    EXPECT_EQ(failed, c.failed_key);
  }
  // An absent file has a status of its own, apart from the ones for damaged contents.
  EXPECT_EQ(read(path("par_absent")), parameter_read_missing);
}

TEST_F(ParamsFileTest, NoNumberKeepsTheValue)
{
  std::string name = path("par_nonumber");
  spit(name, "alpha value [abc]\nGain (dB) []\noffset [x]\ncheck [77]\n\n");
  // Calls the reader directly, since the fixture's read would zero v and hide what is tested here.
  // Brackets without a number are accepted, and the old value stays: alpha is still 5 after [abc]
  // and gain still 2 after [].
  v = {};
  v.alpha = 5;
  v.gain = 2.0f;
  ASSERT_EQ(read_parameter_file(name.c_str(), table, 4, 3, 77, nullptr), parameter_read_ok);
  EXPECT_EQ(v.alpha, 5);
  EXPECT_EQ(v.gain, 2.0f);
}

// The limit counts the text as read with CR LF turned into LF.
TEST_F(ParamsFileTest, SizeLimitCountsLineFeedsAfterCrLf)
{
  std::string head = "alpha value [12]\nGain (dB) [1.5]\noffset [-0.25]\ncheck [77]\n";
  // Returns a text that counts total bytes once CR LF has become LF. The head counts 59, so for
  // 4094 there follow 403 lines of 10 and then 5 single bytes.
  auto padded = [&](int total, bool crlf) {
    std::string body = head;
    if (crlf) {
      std::string converted;
      for (char c : body) {
        if (c == '\n') converted += '\r';
        converted += c;
      }
      body = converted;
    }
    int counted = static_cast<int>(head.size());
    std::string text = body;
    // Pad with CR LF or LF lines of 10 counted bytes, then single bytes.
    while (counted + 10 <= total) {
      // Nine marks and the line feed make the 10 counted bytes. The carriage return adds a byte on
      // disk but none to the count.
      text += crlf ? "#########\r\n" : "#########\n";
      counted += 10;
    }
    while (counted < total) {
      text += '#';
      counted++;
    }
    return text;
  };
  struct sized {
    int counted;
    bool crlf;
    int status;
  };
  // The edge lies between 4094, the longest text accepted here, and 4095. With CR LF the first of
  // these takes 4501 bytes on disk and must still pass.
  const sized cases[] = {
      {4094, false, parameter_read_ok},
      {4095, false, parameter_read_too_long},
      {6000, false, parameter_read_too_long},
      {4094, true, parameter_read_ok},  // well over 4095 bytes on disk
      {4095, true, parameter_read_too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.counted) + (c.crlf ? " CR LF" : " LF"));
    std::string name = path("par_sized");
    std::string text = padded(c.counted, c.crlf);
    // Makes sure the CR LF cases tell the two ways of counting apart: a limit on the raw file size
    // would refuse them both.
    if (c.crlf) {
      EXPECT_GT(text.size(), 4095u);
    }
    spit(name, text);
    EXPECT_EQ(read(name), c.status);
  }
}

TEST_F(ParamsFileTest, ReadTextTurnsCrLfIntoLf)
{
  std::string name = path("par_text");
  // Two of the carriage returns have no line feed after them, the one before [2] and the last
  // byte. Both must come through unchanged.
  spit(name, "a [1]\r\nb\r[2]\r\n\r");
  FILE* f = fopen(name.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buffer[parameter_buffer_size];
  int n = read_parameter_text(f, buffer);
  EXPECT_EQ(std::string(buffer, n), "a [1]\nb\r[2]\n\r");
}

TEST_F(ParamsFileTest, FileThatCannotBeCreated)
{
  spit(path("plain"), "x");
  // A folder that is a regular file fails even for root.
  for (std::string name : {path("plain") + "/par_sample", std::string("/proc/self/par_sample")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_parameter_file_for_writing(name.c_str()), nullptr);
    EXPECT_EQ(write_parameter_file(name.c_str(), table, 4), parameter_write_create_failed);
  }
}

// A failed write leaves the old file as it was and no temporary file.
TEST_F(ParamsFileTest, FailedWriteKeepsTheOldFile)
{
  std::string name = path("par_sample");
  spit(name, good_text);
  // The steps of a write are called one by one here, so that the test can spoil the stream between
  // the table and the trailer.
  FILE* f = open_parameter_file_for_writing(name.c_str());
  ASSERT_NE(f, nullptr);
  v = {1, 2, 3, 77};
  EXPECT_TRUE(write_parameter_table(f, table, 4));
  // Reading a stream opened for writing sets its error flag, as a full
  // disk would.
  EXPECT_EQ(fgetc(f), EOF);
  EXPECT_EQ(write_parameter_trailer(f), 0);
  // The new table went to the temporary file, so the old name still holds its bytes. The trailer
  // call, which returned 0, has also removed the temporary file.
  EXPECT_EQ(slurp(name), good_text);
  EXPECT_FALSE(fs::exists(name + ".tvknew"));
}

TEST_F(ParamsFileTest, FailedRenameKeepsTheOldEntry)
{
  // A folder in the file's place cannot be replaced by a file.
  std::string name = path("par_sample");
  fs::create_directory(name);
  // The file inside keeps the folder from being empty and shows afterwards that its contents
  // survived.
  spit(fs::path(name) / "inside", "kept");
  EXPECT_EQ(write_parameter_file(name.c_str(), table, 4), parameter_write_failed);
  EXPECT_TRUE(fs::is_directory(name));
  EXPECT_EQ(slurp(fs::path(name) / "inside"), "kept");
  EXPECT_FALSE(fs::exists(name + ".tvknew"));
}

TEST_F(ParamsFileTest, WriteToFullDeviceIsReported)
{
  FILE* f = fopen("/dev/full", "w");
  if (!f) GTEST_SKIP() << "no /dev/full";
  v = {1, 2, 3, 77};
  // The result is not checked, because the stream may hold the text in its buffer and meet the
  // full device only when flushed. The trailer call must report the failure in either case.
  write_parameter_table(f, table, 4);
  EXPECT_EQ(write_parameter_trailer(f), 0);
}

TEST_F(ParamsFileTest, AbandonedFileLeavesNothing)
{
  std::string name = path("par_sample");
  FILE* f = open_parameter_file_for_writing(name.c_str());
  ASSERT_NE(f, nullptr);
  // The temporary file exists from the moment of opening, before anything is written. Abandoning
  // removes it, and the real name is never created.
  EXPECT_TRUE(fs::exists(name + ".tvknew"));
  abandon_parameter_file(f);
  EXPECT_FALSE(fs::exists(name + ".tvknew"));
  EXPECT_FALSE(fs::exists(name));
}

}  // namespace

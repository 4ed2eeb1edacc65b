// Recording lists: parsing a line, the first line or the chosen one, the
// ".txt" fallback, CR LF lines, and the names of new recordings.
#include "frame/file_names.h"
#include "tests/io/io_fixture.h"

namespace {

struct ListLine {
  const char* name;
  const char* line;
  const char* recording;
  const char* par;
  // Zero means the line must parse; otherwise it is the expected error number, and the two name
  // fields are not compared.
  int error;
};

class ListLines : public ::testing::TestWithParam<ListLine> {
 protected:
  // The bad lines leave their number in error_number, so it is cleared before another test reads
  // it.
  void TearDown() override { error_number.store(0); }
};

TEST_P(ListLines, Parse)
{
  const ListLine& c = GetParam();
  error_number.store(0);
  // parse_list_line takes a writable buffer, so each case hands it a copy instead of the string
  // literal.
  std::string line = c.line;
  int r = parse_list_line(line.data());
  // The return value only tells success from failure; which failure it was is found in
  // error_number.
  EXPECT_EQ(r, c.error ? 1 : 0);
  EXPECT_EQ(error_number.load(), c.error);
  if (c.error == 0) {
    EXPECT_STREQ(recording_name, c.recording);
    EXPECT_STREQ(recording_par_name, c.par);
  }
}

// The table keeps only c_str() pointers into these strings, so they must live at namespace scope.
// They mark the limits: a name of 60 characters is accepted and 61 gives 1104, while a second word
// of 59 is accepted and 60 gives 1115.
const std::string name60(60, 'n');
const std::string name61(61, 'n');
const std::string par59 = "r " + std::string(59, 'p');
const std::string par60 = "r " + std::string(60, 'p');

INSTANTIATE_TEST_SUITE_P(
    Lines, ListLines,
    ::testing::Values(ListLine{"two_words", "rec1.raw  par_x", "rec1.raw", "par_x", 0},
                      ListLine{"alone", "rec1.raw", "rec1.raw", "", 0},
                      ListLine{"crlf", "rec1.raw\r\nnext.raw", "rec1.raw", "", 0},
                      ListLine{"par_then_crlf", "rec1.raw par_x\r\n", "rec1.raw", "par_x", 0},
                      ListLine{"trailing_blanks", "rec1.raw   \n", "rec1.raw", "", 0},
                      ListLine{"par_then_more", "a.raw par_a extra", "a.raw", "par_a", 0},
                      ListLine{"same_name", "rec1.raw rec1.raw", "", "", 1120},
                      ListLine{"name_60", name60.c_str(), name60.c_str(), "", 0},
                      ListLine{"name_61", name61.c_str(), "", "", 1104},
                      ListLine{"par_59", par59.c_str(), "r", par59.c_str() + 2, 0},
                      ListLine{"par_60", par60.c_str(), "", "", 1115}),
    [](const auto& info) { return std::string(info.param.name); });

struct Lists : IoFixture {
  // A raw recording that opens.
  void good_recording(const char* name)
  {
    std::string s;
    add32(s, 0);     // input mode, no marker
    add32(s, 1);     // rf
    add32(s, 1);     // ad
    add32(s, 8000);  // speed
    s.push_back(0);
    write_file(name, s);
  }
};

TEST_F(Lists, FirstNonEmptyLineIsOpened)
{
  good_recording("rec1.raw");
  // The first line is empty, the second holds only a CR and the third starts with blanks. The
  // third must be taken, without its blanks and without its CR.
  write_file("adfile", "\n\r\n   rec1.raw par_rec\r\nother.raw\n");
  ASSERT_EQ(open_input_recording(0), 0);
  EXPECT_STREQ(recording_name, "rec1.raw");
  EXPECT_STREQ(recording_par_name, "par_rec");
  EXPECT_EQ(file_input_state.load(), 2);
  EXPECT_EQ(ui.rx_ad_speed, 8000);
}

TEST_F(Lists, TxtListIsReadWhenThePlainOneIsMissing)
{
  good_recording("t.raw");
  write_file("adfile.txt", "t.raw\r\n");
  ASSERT_EQ(open_input_recording(0), 0);
  EXPECT_STREQ(recording_name, "t.raw");
  EXPECT_STREQ(recording_par_name, "");
}

TEST_F(Lists, MissingOrEmptyListOpensNothing)
{
  // Starts at a value that neither outcome gives, so a call that did not run cannot pass for one
  // that returned 1.
  int r = -1;
  run_answering([&] { r = open_input_recording(0); });
  EXPECT_EQ(r, 1);
  write_file("adfile", "\n");
  run_answering([&] { r = open_input_recording(0); });
  EXPECT_EQ(r, 1);
  // A line of blanks counts as empty too, and a list without names fails for the choosing call (2)
  // just as for the first-line call (0).
  write_file("adfile", "\n\n   \n\n");
  run_answering([&] { r = open_input_recording(2); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(raw_file, nullptr);
}

TEST_F(Lists, ChosenNumberNamesTheNonEmptyLineAndIsKeptForRepeats)
{
  good_recording("a.raw");
  good_recording("b.raw");
  good_recording("c.raw");
  // Numbers count the non-empty lines from 0: a.raw is 0, b.raw is 1 although it stands on the
  // fourth line, and c.raw is 2.
  write_file("adfile", "a.raw\n\n\r\nb.raw par_b\r\nc.raw\n");
  int r = -1;
  run_answering([&] { r = open_input_recording(2); }, "1\r");
  ASSERT_EQ(r, 0);
  EXPECT_STREQ(recording_name, "b.raw");
  EXPECT_STREQ(recording_par_name, "par_b");
  EXPECT_EQ(list_choice, 1);
  EXPECT_TRUE(was_shown(10, 0, "SELECT A NUMBER FROM THE LIST:")) << "the list was shown";
  // A restart of the mode: the same line, without asking.
  close_input_recording();
  looks.clear();
  screen_clear();
  ASSERT_EQ(open_input_recording(-1), 0);
  EXPECT_STREQ(recording_name, "b.raw");
  // Another main-menu key asks again.
  type_keys("2\r");
  // The newly typed 2 replaces the kept choice of 1, so the third non-empty line is opened.
  run_answering([&] { r = open_input_recording(2); });
  ASSERT_EQ(r, 0);
  EXPECT_STREQ(recording_name, "c.raw");
}

TEST(RecordingNames, CompletionForRawAndWav)
{
  // A plain name gets the folder in front, while one with a path of its own keeps it. The
  // extension is added unless the name already ends in it with something before it: ".raw" alone
  // becomes ".raw.raw", and "song.raw" asked for as .wav becomes "song.raw.wav".
  struct Case {
    const char* name;
    const char* ext;
    const char* want;
  } cases[] = {
      {"abc", ".raw", "/h/tarvik_data/abc.raw"},
      {"d:\\x", ".raw", "d:\\x.raw"},
      {"take1.raw", ".raw", "/h/tarvik_data/take1.raw"},
      {".raw", ".raw", "/h/tarvik_data/.raw.raw"},
      {"/tmp/t", ".wav", "/tmp/t.wav"},
      {"song.wav", ".wav", "/h/tarvik_data/song.wav"},
      {"song.raw", ".wav", "/h/tarvik_data/song.raw.wav"},
  };
  for (const Case& c : cases) {
    char out[256];
    ASSERT_EQ(complete_file_name(c.name, c.ext, "/h/tarvik_data/", out, sizeof out), 0);
    EXPECT_STREQ(out, c.want) << c.name;
  }
}

}  // namespace

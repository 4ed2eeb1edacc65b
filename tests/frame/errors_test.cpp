// tvkerr and the numbered help and error texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/key_ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "platform/dynlib.h"
#include "platform/sync.h"

namespace {

// Each accepted tvkerr call does two things that are checked here: it stores its number and posts
// closedown_semaphore. Once kill_flag is set it does neither, so the last number stored before
// closedown stays.
TEST(FatalReport, LaterReportsReplaceTheNumberUntilTheKillFlagIsSet)
{
  // These globals are shared by the whole test program, so the test sets its starting state here
  // and puts it back at the end.
  kill_flag.store(0);
  error_number.store(0);
  // The count starts at 0, so a successful trywait proves that the tvkerr just before it posted.
  // The trywait also takes that post away, which leaves 0 again for the next check.
  os_semaphore_create(&closedown_semaphore, 0, 1024);
  tvkerr(1201);
  EXPECT_EQ(error_number.load(), 1201);
  EXPECT_TRUE(os_semaphore_trywait(&closedown_semaphore));
  tvkerr(1035);
  EXPECT_EQ(error_number.load(), 1035);
  EXPECT_TRUE(os_semaphore_trywait(&closedown_semaphore));
  kill_flag.store(1);
  tvkerr(9871201);
  EXPECT_EQ(error_number.load(), 1035);
  EXPECT_FALSE(os_semaphore_trywait(&closedown_semaphore));
  os_semaphore_close(&closedown_semaphore);
  kill_flag.store(0);
  error_number.store(0);
}

// Gives each test an empty directory of its own, with write() to put files into it. TearDown
// removes the directory with everything in it.
class NumberedText : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/tarvik_numbered_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override
  {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Returns the full path, and replaces an earlier file of the same name. The check is an EXPECT
  // because a fatal ASSERT can't be used in a function that returns a value.
  std::string write(const char* name, const std::string& body)
  {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    return path;
  }
  std::string dir;
};

// One row of the lookup table: a file body, the number and version asked for, and the expected
// outcome. An empty lines list marks a row that must fail, and only then is message compared.
struct lookup_case {
  const char* what;
  std::string body;
  int n;
  int version;
  std::vector<std::string> lines;  // empty: not found
  std::string message;             // with %s for the file name
};

// Runs each table row through read_numbered_text with a freshly written file. The rows cover where
// an entry ends, how lines are split, what counts as a tag, and which message a failed lookup
// leaves.
TEST_F(NumberedText, LookupFindsTheFirstEntryWithItsOwnTag)
{
  const std::string long_line(300, 'x');
  // A tag of 603 characters that begins like [7] but is not number 7. It shows that an overlong
  // tag is passed over, neither cut short to a match nor ending the scan.
  const std::string long_tag = "[7" + std::string(600, '0') + "]";
  // An entry runs from its tag to the next bracketed tag or the end of the file. A final line feed
  // leaves an empty last string: "[4]four a\nfour b\n" gives three strings, the last one empty,
  // while "[2]last line" at the end of the file gives just one. The first six bytes belong to the
  // version, so in "27 [6][6]real" the first [6] lies inside them and the second is the one found.
  const lookup_case cases[] = {
      {"middle entry",
       "27    intro\n[3]three\n[4]four a\nfour b\n[5]five\n",
       4,
       27,
       {"[4]four a", "four b", ""},
       ""},
      {"last entry without a final line feed", "27    [1]one\n[2]last line", 2, 27, {"[2]last line"}, ""},
      {"CR LF line ends",
       "27    \r\n[1]\r\nfoot one\r\nfoot two\r\n[2]x",
       1,
       27,
       {"[1]", "foot one", "foot two", ""},
       ""},
      {"first of two entries with the number", "39    [9]first\n[9]second\n", 9, 39, {"[9]first", ""}, ""},
      {"bracket in the version bytes is not seen", "27 [6][6]real\n", 6, 27, {"[6]real", ""}, ""},
      {"300-character line splits at 256",
       "27    [8]\n" + long_line + "\n",
       8,
       27,
       {"[8]", std::string(256, 'x'), std::string(44, 'x'), ""},
       ""},
      {"tag too long is no match, scan goes on after it",
       "27    " + long_tag + "decoy\n[7]real\n",
       7,
       27,
       {"[7]real", ""},
       ""},
      {"tag too long at the end", "27    " + long_tag + "decoy\n", 7, 27, {}, "Could not find info no 7"},
      {"missing number", "27    [1]a\n[3]b\n", 2, 27, {}, "Could not find info no 2"},
      {"wrong version", "38    [1]a\n", 1240, 39, {}, "Error 1240. Wrong version number in %s"},
      {"no version", "      [1]a\n", 1, 27, {}, "Error 1. Wrong version number in %s"},
      {"shorter than six bytes", "27\n", 1, 27, {}, "File empty"},
  };
  for (const lookup_case& lc : cases) {
    SCOPED_TRACE(lc.what);
    std::string path = write("t.tvk", lc.body);
    // Made anew for each row, so no lines or message from the row before can satisfy a check.
    numbered_text t;
    read_numbered_text(path.c_str(), lc.n, lc.version, &t);
    if (lc.lines.empty()) {
      EXPECT_EQ(t.found, 0);
      char want[256];
      // The message serves as the format. Those without %s ignore the path argument.
      snprintf(want, sizeof want, lc.message.c_str(), path.c_str());
      EXPECT_EQ(t.message, want);
    } else {
      EXPECT_EQ(t.found, 1);
      EXPECT_EQ(t.lines, lc.lines);
    }
  }
}

// A bare name is looked up relative to the working directory, so the test moves into its own
// directory. The failure message must repeat the name as given, without a folder in front.
TEST_F(NumberedText, MissingFileKeepsTheBareNameAndTheWorkingDirectoryIsSearched)
{
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  numbered_text t;
  read_numbered_text("tarvik_test_absent.tvk", 1, 27, &t);
  EXPECT_EQ(t.found, 0);
  EXPECT_EQ(t.message, "Could not find tarvik_test_absent.tvk");

  write("tarvik_test_here.tvk", "27    [1]here\n");
  read_numbered_text("tarvik_test_here.tvk", 1, 27, &t);
  EXPECT_EQ(t.found, 1);
  ASSERT_FALSE(t.lines.empty());
  EXPECT_EQ(t.lines[0], "[1]here");
  // Going back matters for what follows: TearDown deletes this directory, and later tests run in
  // the same process.
  ASSERT_EQ(chdir(old), 0);
}

// Puts two files of the same name in place, one in the program's folder and one in the working
// directory, with different texts. The text returned tells which one was opened.
TEST_F(NumberedText, TheFileBesideTheProgramComesFirst)
{
  char folder[4096];
  ASSERT_GT(os_program_folder(folder, sizeof folder), 0);
  // A name of this test's own, so parallel runs don't meet.
  std::string name = "tarvik_beside_" + std::to_string(getpid()) + ".tvk";
  std::string beside = std::string(folder) + "/" + name;
  FILE* f = fopen(beside.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("27    [1]beside\n", f);
  fclose(f);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  write(name.c_str(), "27    [1]working directory\n");
  numbered_text t;
  read_numbered_text(name.c_str(), 1, 27, &t);
  // The directory is restored and the extra file removed before the checks, so a failed check
  // leaves neither behind.
  ASSERT_EQ(chdir(old), 0);
  remove(beside.c_str());
  EXPECT_EQ(t.found, 1);
  ASSERT_FALSE(t.lines.empty());
  EXPECT_EQ(t.lines[0], "[1]beside");
}

// Every literal number given to tvkerr or program_exit in the program's
// sources (the tests' own numbers are left out), with the file and line
// of its first use.
std::map<int, std::string> error_numbers_in_sources()
{
  namespace fs = std::filesystem;
  const fs::path top = TARVIK_SOURCE_DIR;
  // Only a plain decimal literal matches: tvkerr(1201) yields 1201, while tvkerr(n) or a sum does
  // not. Matching goes line by line, so a call broken across lines is not seen either.
  const std::regex call(R"(\b(?:tvkerr|program_exit)\s*\(\s*([0-9]+)\s*\))");
  std::map<int, std::string> found;
  std::error_code ec;
  // With the error code overloads a folder that can't be read ends the walk instead of throwing.
  // The map may then be short or empty, which is why the caller checks for known numbers.
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      // Depth 0 limits this to folders directly under the top. The rfind test means "starts with
      // build", so build-asan is skipped too, but a folder of that name further down is scanned.
      if (it.depth() == 0 && (name == "tests" || name == "run" || name.rfind("build", 0) == 0))
        it.disable_recursion_pending();
      if (name[0] == '.') it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
    std::ifstream in(it->path());
    std::string line;
    for (int row = 1; std::getline(in, line); row++) {
      for (std::sregex_iterator m(line.begin(), line.end(), call), end; m != end; ++m) {
        const int n = std::stoi((*m)[1].str());
        // emplace keeps an existing entry, so the place recorded is the first one met in the order
        // of the walk.
        found.emplace(n, fs::relative(it->path(), top).string() + ":" + std::to_string(row));
      }
    }
  }
  return found;
}

// Every help page the program's sources name: a literal number given to
// show_help_text, or a constant whose name speaks of help.
std::map<int, std::string> help_pages_in_sources()
{
  namespace fs = std::filesystem;
  const fs::path top = TARVIK_SOURCE_DIR;
  const std::regex literal(R"(\bshow_help_text\s*\(\s*([0-9]+)\s*\))");
  // (not the file's version number)
  const std::regex constant(R"(\bconstexpr\s+int\s+(?!help_file)\w*help\w*\s*=\s*([0-9]+)\s*;)");
  std::map<int, std::string> found;
  // Only these folders are scanned, so a new source folder that shows help pages has to be added
  // here. One that can't be opened is passed over without an error.
  for (const char* folder : {"conductor", "frame", "graphs", "io", "rxchain", "calibration", "interference", "morse",
                             "tx"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top / folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(it->path());
      std::string line;
      // Both patterns run over each line. A line such as "constexpr int list_help = 314;" yields
      // 314, while a name starting with help_file is shut out by the lookahead, so the version
      // number is not taken for a page.
      for (int row = 1; std::getline(in, line); row++)
        for (const std::regex* r : {&literal, &constant})
          for (std::sregex_iterator m(line.begin(), line.end(), *r), end; m != end; ++m)
            found.emplace(std::stoi((*m)[1].str()),
                          fs::relative(it->path(), top).string() + ":" + std::to_string(row));
    }
  }
  return found;
}

// Collects the page numbers from the sources and looks each one up in the shipped help file.
TEST(NumberedTextFiles, EveryHelpPageTheProgramShowsHasItsText)
{
  const std::string help = std::string(TARVIK_SOURCE_DIR) + "/data/help.tvk";
  std::map<int, std::string> pages = help_pages_in_sources();
  // Two pages known to be in use show that the scan worked. Without them an empty map would let
  // the loop below pass with nothing checked.
  EXPECT_TRUE(pages.count(315)) << "the network set-up's page not found in the sources";
  EXPECT_TRUE(pages.count(314)) << "the recording list's page not found in the sources";
  for (const auto& [n, where] : pages) {
    SCOPED_TRACE(testing::Message() << n << " (" << where << ")");
    numbered_text t;
    read_numbered_text(help.c_str(), n, help_file_version, &t);
    EXPECT_EQ(t.found, 1) << t.message;
    std::string all;
    for (const std::string& line : t.lines) all += line;
    // The tag itself takes the digits plus two brackets, 5 characters for [315], so an entry
    // holding just its tag fails.
    EXPECT_GT(all.size(), std::to_string(n).size() + 2);
  }
}

// Checks the help file's version through entry 1, then looks up in the errors file the numbers
// scanned from the sources together with a list kept by hand. A new number that reaches tvkerr
// through a variable must be added to that list, as the scan can't see it.
TEST(NumberedTextFiles, ShippedFilesCarryTheirVersionsAndTheEntriesInUse)
{
  const std::string data = std::string(TARVIK_SOURCE_DIR) + "/data/";
  numbered_text t;
  read_numbered_text((data + "help.tvk").c_str(), 1, help_file_version, &t);
  EXPECT_EQ(t.found, 1) << t.message;
  std::map<int, std::string> numbers = error_numbers_in_sources();
  // The scan reaches the base and the conductor.
  EXPECT_TRUE(numbers.count(1164)) << "graph file save failure not found in the sources";
  EXPECT_TRUE(numbers.count(1)) << "window failure at start-up not found in the sources";
  // The entries known to be in use, also those whose number reaches
  // tvkerr through a variable.
  for (int n : {8, 89, 937, 1029, 1032, 1033, 1035, 1074, 1078, 1081, 1082, 1125, 1136, 1164, 1197, 1201,
                1210, 1211, 1212, 1213, 1214, 1215, 1216, 1224, 1240, 3641, 10002, 10003, 10007, 10008, 83456,
                124121, 672319, 729532, 765934, 9871201,
                // the receivers' set-up results and the unit queues' overflows
                1083, 1084, 1085, 1089, 1090, 1092, 1096, 1097, 1163, 213766, 213767, 213768})
    numbers.emplace(n, "reported by number");
  // Scanned numbers keep their file and line here, because the hand-kept list was added with
  // emplace, which doesn't replace them.
  for (const auto& [n, where] : numbers) {
    SCOPED_TRACE(testing::Message() << n << " (" << where << ")");
    read_numbered_text((data + "errors.tvk").c_str(), n, errors_file_version, &t);
    EXPECT_EQ(t.found, 1) << t.message;
    // Every explanation says something beyond its tag.
    std::string all;
    for (const std::string& line : t.lines) all += line;
    EXPECT_GT(all.size(), std::to_string(n).size() + 2);
  }
}

}  // namespace

namespace {

// Console output and row counting of the numbered-text display.
class NumberedTextShown : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kill_flag.store(0);
    error_number.store(0);
    char templ[] = "/tmp/tarvik_shown_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    path = dir + "/shown.tvk";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Entry 5 has two lines and is followed by entry 6, so the test also sees that printing stops
    // at the next tag.
    fputs("39    [5]first\nsecond\n[6]x", f);
    fclose(f);
  }
  void TearDown() override
  {
    // The shared name still refers to this test's file, which is about to be deleted, so it is set
    // to errors.tvk first.
    text_file_path.store("errors.tvk");
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    error_number.store(0);
  }
  std::string dir, path;
};

// Compares the exact console text and how far the row counter moves, once for an entry that exists
// and once for one that doesn't.
TEST_F(NumberedTextShown, ConsoleLinesAndRowsForFoundAndMissingEntries)
{
  text_file_path.store(path.c_str());
  int row = 3;
  testing::internal::CaptureStdout();
  show_numbered_text(&row, 5, 0, 39, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n[5]first\nsecond\n");
  // The counter goes from 3 to 6, matching the three line feeds in the output: one in front and
  // one after each of the two lines.
  EXPECT_EQ(row, 6);

  row = 3;
  testing::internal::CaptureStdout();
  show_numbered_text(&row, 9, 0, 39, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nCould not find info no 9\nError[9] No info available in " + path + " .");
  // Two lines and a blank one.
  EXPECT_EQ(row, 6);
}

// The number comes from error_number and the file is found by its bare name in the working
// directory. The file does hold entry 1240, but its version 38 is refused, so "old words" must not
// appear.
TEST_F(NumberedTextShown, InternalErrorWithAWrongFileVersionNamesTheNumberAndTheFile)
{
  char folder[4096];
  ASSERT_GT(os_program_folder(folder, sizeof folder), 0);
  std::string beside = std::string(folder) + "/errors.tvk";
  // The program's folder is searched before the working directory, so a file there would hide the
  // one written below and the expected text could not come out.
  if (FILE* f = fopen(beside.c_str(), "rb")) {
    fclose(f);
    GTEST_SKIP() << "an errors.tvk lies beside the test program";
  }
  std::string old = dir + "/errors.tvk";
  FILE* f = fopen(old.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("38    [1240]old words\n", f);
  fclose(f);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  error_number.store(1240);
  testing::internal::CaptureStdout();
  show_internal_error(0);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(out,
            "\nINTERNAL ERROR: 1240\nError 1240. Wrong version number in errors.tvk"
            "\nError[1240] No info available in errors.tvk .");
}

// A screen thread that keeps only the thread protocol, as the base alone
// has no screen thread body of its own.
void protocol_only_screen_body() { idle_thread_protocol(THREAD_SCRE); }

// The whole-screen copies and the ESC question, with the screen thread
// as a controller finds it.
class WholeScreen : public ::testing::Test {
 protected:
  void SetUp() override
  {
    saved_screen_body = thread_table[THREAD_SCRE].body;
    thread_table[THREAD_SCRE].body = protocol_only_screen_body;
    kill_flag.store(0);
    error_number.store(0);
    // Commands and statuses left by earlier tests would mislead the waits and checks that read
    // them.
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    if (font_metrics.glyph_store == nullptr) select_font(1);
    ASSERT_TRUE(set_screen_size(96, 200));
    for (int i = 0; i <= 5; i++)
      if (!os_semaphore_is_open(&semaphore_table[i])) create_semaphore(i);
  }
  void TearDown() override
  {
    // A paused thread is resumed before it is told to stop. The join comes before the semaphores
    // are closed, so the thread can't still be waiting on one of them.
    if (thread_command[THREAD_SCRE].load() != 0) {
      if (thread_command[THREAD_SCRE].load() == THRCMD_PAUSE) resume_thread(THREAD_SCRE);
      stop_thread(THREAD_SCRE);
    }
    os_thread_join(&thread_handle[THREAD_SCRE]);
    close_run_semaphores();
    thread_table[THREAD_SCRE].body = saved_screen_body;
    kill_flag.store(0);
    error_number.store(0);
  }
  void (*saved_screen_body)() = nullptr;
  // Reads the whole screen back, one byte per pixel, so that two states can be compared with ==.
  std::vector<uint8_t> picture()
  {
    std::vector<uint8_t> p(size_t(screen_width) * size_t(screen_height));
    get_box(0, 0, screen_width, screen_height, p.data());
    return p;
  }
  // The small box in the next colour makes the picture uneven, so a copy put back shifted or
  // incomplete differs from the original. Callers use colours 20 apart, which keeps their pictures
  // distinct.
  void paint(int colour)
  {
    fill_box(0, 0, screen_width, screen_height, colour);
    fill_box(3, 5, 10, 7, colour + 1);
  }
  void start_screen_thread()
  {
    launch_worker_thread(THREAD_SCRE);
    // Polls up to 5000 times with 1 ms sleeps, about five seconds, until the thread reports that
    // it waits or runs. Running out of time is no failure here; the checks in the test would show
    // it.
    for (int i = 0; i < 5000 && thread_status[THREAD_SCRE].load() != THRSTAT_SEM_WAIT &&
                    thread_status[THREAD_SCRE].load() != THRSTAT_RUNNING;
         i++)
      sleep_microseconds(1000);
  }
};

// Two copies are alive at once: the dialogue's, holding colour 20, and the question's, holding
// colour 40. If they shared one store, the final restore would bring back the dialogue instead of
// the first picture.
TEST_F(WholeScreen, EscQuestionOverADialogueKeepsItsOwnCopyAndLeavesTheScreenThreadPaused)
{
  start_screen_thread();
  paint(20);
  const std::vector<uint8_t> before = picture();
  save_whole_screen();
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_PAUSED);
  paint(40);
  const std::vector<uint8_t> dialogue = picture();

  ask_exit(0);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_NE(picture(), dialogue);
  ask_exit(1);
  EXPECT_EQ(picture(), dialogue);
  // The dialogue paused it, so the dialogue resumes it.
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_PAUSE);

  restore_whole_screen();
  EXPECT_EQ(picture(), before);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_RUN);
  EXPECT_EQ(error_number.load(), 0);
}

// Here nothing has paused the thread beforehand, so the question must pause it and also resume it
// when it goes.
TEST_F(WholeScreen, EscQuestionPausesARunningScreenThreadAndResumesIt)
{
  start_screen_thread();
  paint(60);
  const std::vector<uint8_t> before = picture();
  ask_exit(0);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_PAUSE);
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_PAUSED);
  ask_exit(1);
  EXPECT_EQ(picture(), before);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_RUN);

  // Without a screen thread the question still comes and goes.
  stop_thread(THREAD_SCRE);
  ask_exit(0);
  ask_exit(1);
  EXPECT_EQ(picture(), before);
  // The stopped thread must keep its idle command. A resume sent regardless would show up here as
  // THRCMD_RUN.
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_IDLE);
  EXPECT_EQ(error_number.load(), 0);
}

// The thread is paused directly, without save_whole_screen, so there is no copy to put back. The
// picture must stay as painted, yet the thread must still be resumed or it would remain paused.
TEST_F(WholeScreen, RestoreWithoutACopyPutsNothingBackButResumes)
{
  start_screen_thread();
  pause_screen_thread();
  paint(80);
  const std::vector<uint8_t> now = picture();
  restore_whole_screen();
  EXPECT_EQ(picture(), now);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_RUN);
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

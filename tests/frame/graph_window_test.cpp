// Graph window frame: placement against the picture and the windows shown,
// the shared numeric helpers, and graph parameter files written and read
// back, damaged, over-long, or saved by several threads at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "platform/sync.h"
#include "tests/frame/file_util.h"

namespace {

// ---- fixtures ------------------------------------------------------------------

// A window record with two ints beyond the head and four doubles, laid out
// as the graph files expect (the TX window's shape).
struct tg_like {
  // Six ints take 24 bytes, so the doubles follow without padding. That matters because the tests
  // compare whole records with memcmp.
  int32_t ytop, ybottom, xleft, xright, a, b;
  double d[4];
};
// The keys stand in the order of the fields, since the files are written and read by position as
// well as by name.
const char* const tg_int_keys[6] = {"ytop", "ybottom", "xleft", "xright", "spproc no", "cwproc no"};
const char* const tg_double_keys[4] = {"level", "freq", "band fq", "fq inc"};

// The wide graph's shape: 14 ints and 4 floats.
struct wg_like {
  int32_t v[14];
  float f[4];
};
const char* const wg_int_keys[14] = {"ytop", "ybottom", "xleft", "xright", "yborder", "k5",  "k6",
                                     "k7",   "k8",      "k9",    "k10",    "k11",     "k12", "check"};
const char* const wg_float_keys[4] = {"yzero", "yrange", "waterfall db zero", "waterfall db gain"};

// Records live outside the fixture because graph_table holds pointers to them while a test runs.
tg_like tg_record;
wg_like wg_record;

class GraphWindowFiles : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/tvk_graphwin_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Parameter files are named without a folder, so working inside a fresh directory keeps them
    // away from real ones.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The table is shared by the whole program; every entry is copied here and put back in
    // TearDown.
    for (int g = 0; g < graph_count; g++) saved_graphs[g] = graph_table[g];
    saved_recording_par_name = recording_par_name;
    error_number.store(0);
    os_semaphore_create(&closedown_semaphore, 0, 1024);
    mode_index.store(1);
    // An empty recording name makes the file names follow the mode, which for mode 1 gives
    // par_cw_wg and par_cw_tg.
    recording_par_name[0] = 0;
    graph_table[graph_tg].record = &tg_record;
    graph_table[graph_tg].int_keys = tg_int_keys;
    graph_table[graph_tg].float_keys = tg_double_keys;
    graph_table[graph_wg].record = &wg_record;
    graph_table[graph_wg].int_keys = wg_int_keys;
    graph_table[graph_wg].float_keys = wg_float_keys;
    // Several of these doubles have no short decimal form, so a file with too few digits would not
    // bring them back exactly.
    tg_record = {10, 200, 30, 400, -7, 123456789, {0.1, -12345.678901234567, 1e-20, 144.123456789012345678}};
    // Gives -3003 for the first int, 0 for xright, 5005 for k8 and 10010 for check; the
    // damaged-file cases search for some of these texts.
    for (int i = 0; i < 14; i++) wg_record.v[i] = (i - 3) * 1001;
    wg_record.f[0] = 0.25f;
    wg_record.f[1] = -3.5e-7f;
    wg_record.f[2] = 12345.678f;
    wg_record.f[3] = 1.0f / 3.0f;
  }
  void TearDown() override
  {
    for (int g = 0; g < graph_count; g++) graph_table[g] = saved_graphs[g];
    snprintf(recording_par_name, sizeof recording_par_name, "%s", saved_recording_par_name.c_str());
    os_semaphore_close(&closedown_semaphore);
    // Leaves the directory before deleting it, so that the process is not left in a folder that no
    // longer exists.
    if (chdir("/tmp") == 0) {
      std::string cmd = "rm -rf '" + dir + "'";
      (void)system(cmd.c_str());
    }
  }
  std::string dir, saved_recording_par_name;
  graph_table_entry saved_graphs[graph_count];
};

// The text save_graph_parameters writes for the wide-graph record.
std::string wg_text()
{
  // Builds the expected text on its own, straight from the record: ints first, then floats with 15
  // decimals, each line ended by LF. Tests that change the record must call it afterwards.
  char line[200];
  std::string s;
  for (int i = 0; i < 14; i++) {
    snprintf(line, sizeof line, "%s [%d]\n", wg_int_keys[i], wg_record.v[i]);
    s += line;
  }
  for (int i = 0; i < 4; i++) {
    snprintf(line, sizeof line, "%s [%.15f]\n", wg_float_keys[i], double(wg_record.f[i]));
    s += line;
  }
  return s;
}

// Follows the last setting directly and has no line end after its final line, so a comparison of
// the whole file also checks how it closes.
const char trailer[] =
    "\nChange only between brackets."
    "\nIf file has errors, Tarvik will ignore file and use defaults"
    "\nor prompt for a complete set of new parameters\n"
    "\nTarvik-03.11";

// ---- files ---------------------------------------------------------------------

TEST_F(GraphWindowFiles, NamedAfterModeFileOrRecordingFile)
{
  char name[256];
  ASSERT_EQ(graph_parameter_file_name(graph_wg, name, sizeof name), 1);
  EXPECT_STREQ(name, "par_cw_wg");
  mode_index.store(10);
  ASSERT_EQ(graph_parameter_file_name(graph_rg, name, sizeof name), 1);
  EXPECT_STREQ(name, "par_radar_rg");
  // A recording name wins over the mode, which is still 10 here.
  snprintf(recording_par_name, sizeof recording_par_name, "my_rec_par");
  ASSERT_EQ(graph_parameter_file_name(graph_bg, name, sizeof name), 1);
  EXPECT_STREQ(name, "my_rec_par_bg");
}

TEST_F(GraphWindowFiles, SavedRecordsReadBackUnchanged)
{
  ASSERT_EQ(save_graph_parameters(graph_tg), 1);
  ASSERT_EQ(save_graph_parameters(graph_wg), 1);
  // Copies are needed because the records are cleared before loading, and the clearing makes a
  // field that the loader skips show up as zero.
  const tg_like tg_saved = tg_record;
  const wg_like wg_saved = wg_record;

  // Doubles with 30 decimals, ints first, the trailer without a final LF.
  const std::string tg_file = read_file("par_cw_tg");
  // A position of 0 means that the file begins with these lines, not merely that it contains them.
  EXPECT_EQ(tg_file.find("ytop [10]\nybottom [200]\nxleft [30]\nxright [400]\n"), 0u);
  char line[200];
  snprintf(line, sizeof line, "freq [%.30f]\n", tg_saved.d[1]);
  EXPECT_NE(tg_file.find(line), std::string::npos);
  EXPECT_EQ(read_file("par_cw_wg"), wg_text() + trailer);

  memset(&tg_record, 0, sizeof tg_record);
  memset(&wg_record, 0, sizeof wg_record);
  ASSERT_EQ(load_graph_parameters(graph_tg), 1);
  ASSERT_EQ(load_graph_parameters(graph_wg), 1);
  // Compares the bytes, so even a difference in the last bit of a double fails.
  EXPECT_EQ(memcmp(&tg_record, &tg_saved, sizeof tg_record), 0);
  EXPECT_EQ(memcmp(&wg_record, &wg_saved, sizeof wg_record), 0);
  EXPECT_EQ(error_number.load(), 0);
  // Nothing is left behind but the two files.
  EXPECT_EQ(access("par_cw_tg.1.tvknew", F_OK), -1);
}

// Values far from a window's usual ones come back bit for bit as well:
// the int32 extremes, floats and doubles too large or too small for the
// fixed forms, negative and subnormal ones.
TEST_F(GraphWindowFiles, ExtremeValuesReadBackUnchanged)
{
  struct extremes {
    int32_t i;
    float f[4];
    double d[4];
  };
  const float fmax = std::numeric_limits<float>::max();
  const double dmax = std::numeric_limits<double>::max();
  const extremes cases[] = {
      {INT32_MIN, {fmax, -fmax, 1e-30f, -1.4e-45f}, {dmax, -dmax, 1e79, -1e78}},
      {INT32_MAX, {1e-8f, -3.0e-39f, 0.1f, -0.0f}, {1e-40, -2.5e-300, 4.9406564584124654e-324, -0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.i);
    // -1 - x turns one int32 extreme into the other without overflow: -1 - INT32_MIN is
    // 2147483647. Both extremes are therefore tried in each case.
    for (int k = 0; k < 14; k++) wg_record.v[k] = k % 2 ? c.i : -1 - c.i;
    for (int k = 0; k < 4; k++) {
      wg_record.f[k] = c.f[k];
      tg_record.d[k] = c.d[k];
    }
    tg_record.a = c.i;
    ASSERT_EQ(save_graph_parameters(graph_tg), 1);
    ASSERT_EQ(save_graph_parameters(graph_wg), 1);
    // Taken after the save and before the clearing, so a save that altered the record would go
    // into the copy as well.
    const tg_like tg_saved = tg_record;
    const wg_like wg_saved = wg_record;
    memset(&tg_record, 0, sizeof tg_record);
    memset(&wg_record, 0, sizeof wg_record);
    ASSERT_EQ(load_graph_parameters(graph_tg), 1) << read_file("par_cw_tg");
    ASSERT_EQ(load_graph_parameters(graph_wg), 1) << read_file("par_cw_wg");
    // memcmp tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(memcmp(&tg_record, &tg_saved, sizeof tg_record), 0) << read_file("par_cw_tg");
    EXPECT_EQ(memcmp(&wg_record, &wg_saved, sizeof wg_record), 0) << read_file("par_cw_wg");
  }
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(GraphWindowFiles, WindowsMadeFilesWithCrLfRead)
{
  std::string text = wg_text();
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Over 4095 bytes as stored, under the limit once CR LF counts as LF.
  std::string pad(4094 - text.size(), 'x');
  // With LF alone the content is 4094 bytes, the largest size accepted. The 18 setting lines each
  // add a CR, so 4112 bytes are stored.
  write_file("par_cw_wg", crlf + pad);
  ASSERT_GT(crlf.size() + pad.size(), 4095u);
  memset(&wg_record, 0, sizeof wg_record);
  EXPECT_EQ(load_graph_parameters(graph_wg), 1);
  // check is the last of the ints, so all those before it have been read too.
  EXPECT_EQ(wg_record.v[13], 10 * 1001);
}

TEST_F(GraphWindowFiles, FileSizeLimit)
{
  const std::string text = wg_text();
  struct {
    size_t size;
    int expected;
  } cases[] = {{4094, 1}, {4095, 0}, {6000, 0}};
  for (const auto& c : cases) {
    // The settings are valid in each case and only blanks are added behind them, so the size alone
    // decides: 4094 loads and 4095 does not.
    write_file("par_cw_wg", text + std::string(c.size - text.size(), ' '));
    EXPECT_EQ(load_graph_parameters(graph_wg), c.expected) << c.size;
  }
}

TEST_F(GraphWindowFiles, DamagedFilesAreNotLoaded)
{
  const std::string good = wg_text() + trailer;
  // Changes the first match only. A text that is not found fails the test, so no case can pass by
  // quietly using the undamaged file.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
  };
  // New text goes in front of the old digits where the bracket stays open, so k10 becomes
  // 21474836487007. The value 1e39 is a fine double but too large for a float. The case that ends
  // inside the last line lacks nothing but the final LF, which shows that the loader wants the
  // line closed.
  struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"float key misspelt", replace("yrange [", "yrnage [")},
      {"keys out of order", replace("xleft [", "xright [")},
      {"missing [", replace("k7 [", "k7 ")},
      {"value not a number", replace("k8 [", "k8 [abc")},
      {"empty value", replace("k9 [", "k9 [] [")},
      {"int32 overflow", replace("k10 [", "k10 [2147483648")},
      {"int32 underflow", replace("k10 [", "k10 [-2147483649")},
      {"float infinite", replace("yzero [", "yzero [inf")},
      {"float nan", replace("yrange [", "yrange [nan")},
      {"float beyond float range", replace("yzero [0.250000000000000]", "yzero [1e39]")},
      {"ends before the last key", good.substr(0, good.find("waterfall db gain"))},
      {"ends inside the last line", wg_text().substr(0, wg_text().size() - 1)},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    write_file("par_cw_wg", c.text);
    EXPECT_EQ(load_graph_parameters(graph_wg), 0) << c.what;
  }
  // A file that is refused is no program error: the loader only returns 0, and the caller can go
  // on with defaults.
  EXPECT_EQ(error_number.load(), 0);
  // Missing file.
  remove("par_cw_wg");
  EXPECT_EQ(load_graph_parameters(graph_wg), 0);
  // Comments after "]" and blank lines between settings are fine.
  write_file("par_cw_wg", replace("k8 [5005]", "\n\n  k8 [5005] comment"));
  EXPECT_EQ(load_graph_parameters(graph_wg), 1);
  EXPECT_EQ(wg_record.v[8], 5005);
}

TEST_F(GraphWindowFiles, DoublesMustBeFinite)
{
  ASSERT_EQ(save_graph_parameters(graph_tg), 1);
  std::string s = read_file("par_cw_tg");
  size_t p = s.find("fq inc [");
  ASSERT_NE(p, std::string::npos);
  // The key with its bracket is 8 characters long, so "-inf" lands right behind the bracket. The
  // old number then starts at p + 12 and is erased up to the closing bracket, leaving "fq inc
  // [-inf]".
  s.insert(p + 8, "-inf");
  s.erase(p + 12, s.find(']', p) - (p + 12));
  write_file("par_cw_tg", s);
  EXPECT_EQ(load_graph_parameters(graph_tg), 0);
}

TEST_F(GraphWindowFiles, FailedSaveKeepsOldFileAndIsFatal)
{
  // The file's place is taken by a folder: the rename fails.
  ASSERT_EQ(mkdir("par_cw_wg", 0755), 0);
  EXPECT_EQ(save_graph_parameters(graph_wg), 0);
  EXPECT_EQ(error_number.load(), 1164);
  struct stat st;
  // The folder must still be there, so the failed save has not removed what stood under the name.
  ASSERT_EQ(stat("par_cw_wg", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(access("par_cw_wg.1.tvknew", F_OK), -1);
}

TEST_F(GraphWindowFiles, UncreatableFileIsFatal)
{
  // The recording name may hold a path; this one leads through a folder that does not exist, so no
  // file can be created.
  snprintf(recording_par_name, sizeof recording_par_name, "%s/no_such_folder/rec", dir.c_str());
  EXPECT_EQ(save_graph_parameters(graph_bg), 0);  // no record registered: nothing to do
  EXPECT_EQ(error_number.load(), 0);
  // The same path with a registered record does try to write, and so raises the error.
  EXPECT_EQ(save_graph_parameters(graph_wg), 0);
  EXPECT_EQ(error_number.load(), 1164);
}

TEST_F(GraphWindowFiles, SavesFromSeveralThreadsEachInstallOneRecord)
{
  // All writers save the same unchanged record, so there is only one correct content at any
  // moment. A mixture of two saves or a half-written file would differ from it.
  const std::string expected = wg_text() + trailer;
  std::atomic<int> running{1};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; t++) {
    writers.emplace_back([&] {
      for (int i = 0; i < 150; i++) {
        // Counted in an atomic because three threads may fail at once; the main thread checks the
        // number after they have ended.
        if (save_graph_parameters(graph_wg) != 1) failures++;
      }
    });
  }
  int reads = 0, bad = 0;
  std::thread reader([&] {
    // Reads over and over while the 450 saves run, so that it can catch the file in the middle of
    // a replacement.
    while (running.load()) {
      std::string s = read_file("par_cw_wg");
      if (s.empty()) continue;  // before the first rename
      // Plain ints are enough: only the reader touches them until it has been joined.
      reads++;
      if (s != expected) bad++;
    }
  });
  // Writers are joined first and the reader is stopped after them, so it watches up to the last
  // save.
  for (auto& w : writers) w.join();
  running.store(0);
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad, 0) << "of " << reads;
  EXPECT_EQ(read_file("par_cw_wg"), expected);
  EXPECT_EQ(load_graph_parameters(graph_wg), 1);
}

// ---- placement -------------------------------------------------------------------

class GraphWindowPlacement : public ::testing::Test {
 protected:
  void SetUp() override
  {
    for (int g = 0; g < graph_count; g++) saved_graphs[g] = graph_table[g];
    // The last column is then 639 and the last row 479, the limits in the expected rectangles
    // below.
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(2);
    compute_text_grid();
    // With no window marked as shown, each test starts from an empty picture and registers just
    // the windows it needs.
    for (auto& e : graph_table) {
      e.shown = nullptr;
      e.placement = nullptr;
    }
  }
  void TearDown() override
  {
    for (int g = 0; g < graph_count; g++) graph_table[g] = saved_graphs[g];
  }
  graph_table_entry saved_graphs[graph_count];
  // The placement functions receive only the window; the smallest size allowed comes from these
  // shared values, so set them before each call.
  static void require(int w, int h)
  {
    required_graph_width.store(w);
    required_graph_height.store(h);
  }
};

bool same(const graph_window& a, const graph_window& b)
{
  return a.ytop == b.ytop && a.ybottom == b.ybottom && a.xleft == b.xleft && a.xright == b.xright;
}

std::string show(const graph_window& w)
{
  return "{" + std::to_string(w.ytop) + "," + std::to_string(w.ybottom) + "," + std::to_string(w.xleft) +
         "," + std::to_string(w.xright) + "}";
}

TEST_F(GraphWindowPlacement, LimitsGiveSizeAndKeepOnPicture)
{
  // Sizes are plain differences of the edges. The window 200 to 290 is 90 wide, and growing to 100
  // about its centre 245 gives 195 to 295. The one 70 high that hangs over the bottom comes back
  // with just the required 50, at 429 to 479. Edges in reverse order must also end as a valid
  // rectangle.
  struct {
    const char* what;
    int W, H;
    graph_window in, out;  // ytop, ybottom, xleft, xright
  } cases[] = {
      {"fits", 100, 50, {10, 100, 20, 300}, {10, 100, 20, 300}},
      {"10 px narrow: widened about its centre", 100, 50, {10, 100, 200, 290}, {10, 100, 195, 295}},
      {"too low: grows about its centre", 100, 50, {100, 120, 0, 200}, {85, 135, 0, 200}},
      {"partly left of the picture", 100, 50, {10, 100, -40, 60}, {10, 100, 0, 100}},
      {"partly above the picture", 100, 50, {-30, 20, 10, 300}, {0, 50, 10, 300}},
      {"past the right edge", 100, 50, {10, 100, 600, 700}, {10, 100, 539, 639}},
      {"past the bottom", 100, 50, {450, 520, 10, 300}, {429, 479, 10, 300}},
      {"wider than the picture", 800, 50, {10, 100, 100, 300}, {10, 100, 0, 639}},
      {"higher than the picture", 100, 600, {10, 100, 100, 300}, {0, 479, 100, 300}},
      {"damaged extremes", 100, 50, {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, {0, 479, 0, 100}},
  };
  for (const auto& c : cases) {
    require(c.W, c.H);
    graph_window w = c.in;
    check_graph_limits(&w);
    EXPECT_TRUE(same(w, c.out)) << c.what << ": " << show(w);
  }
}

TEST_F(GraphWindowPlacement, FixedSizeKeepsCentreAndPicture)
{
  // The first case has its centre at x 250, y 200 and becomes 200 to 300 by 175 to 225. The second
  // would be 565 to 665 about its centre 615, so it is moved left by 26 to end at 639. A size
  // beyond the picture gives the whole picture.
  struct {
    const char* what;
    int W, H;
    graph_window in, out;
  } cases[] = {
      {"shrunk about its centre", 100, 50, {100, 300, 100, 400}, {175, 225, 200, 300}},
      {"off the right and bottom", 100, 50, {450, 470, 600, 630}, {429, 479, 539, 639}},
      {"off the left and top", 100, 50, {-20, 0, -90, -80}, {0, 50, 0, 100}},
      {"larger than the picture", 700, 500, {0, 10, 0, 10}, {0, 479, 0, 639}},
  };
  for (const auto& c : cases) {
    require(c.W, c.H);
    graph_window w = c.in;
    set_graph_fixed_size(&w);
    EXPECT_TRUE(same(w, c.out)) << c.what << ": " << show(w);
  }
}

TEST_F(GraphWindowPlacement, SeparationMovesTheCheapestEdge)
{
  // v stays where it is and only in is changed. In the second case its left edge goes from 350 to
  // 401, one past the right edge of v, which keeps columns 401 to 500.
  struct {
    const char* what;
    graph_window v, in, out;
  } cases[] = {
      {"no overlap: unchanged", {100, 300, 100, 400}, {10, 90, 10, 500}, {10, 90, 10, 500}},
      {"overlapping v's right part: left edge to R + 1",
       {100, 300, 100, 400},
       {150, 250, 350, 500},
       {150, 250, 401, 500}},
      {"equal horizontal and vertical cost: vertical, up",
       {200, 400, 200, 400},
       {100, 250, 100, 250},
       {100, 199, 100, 250}},
      {"equal left and right cost: left", {100, 400, 300, 320}, {50, 450, 291, 331}, {50, 450, 291, 299}},
      {"equal up and down cost: up (then rebuilt by the size check)",
       {100, 300, 0, 639},
       {151, 251, 100, 200},
       {125, 125, 100, 200}},
      // Damaged records: edge products beyond 64 bits.
      {"both spanning the int32 range",
       {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
       {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
       {0, 0, 0, 639}},
      {"an ordinary window against one spanning the int32 range",
       {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
       {100, 300, 100, 400},
       {100, 300, 639, 639}},
      {"spanning the int32 range against an ordinary window",
       {100, 300, 100, 400},
       {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
       {0, 99, 0, 639}},
  };
  // With no size required, a window is not widened again after it has been cut. In the case
  // rebuilt by the size check, ytop stays 151 while ybottom becomes 99; the centre is 125 and the
  // height 0, hence 125 to 125.
  require(0, 0);
  for (const auto& c : cases) {
    graph_window w = c.in;
    separate_graph_windows(&w, &c.v);
    EXPECT_TRUE(same(w, c.out)) << c.what << ": " << show(w);
  }
  // A window tested against itself stays.
  graph_window w = {150, 250, 350, 500};
  // place_graph_window can meet the window it is placing in the table, as the next test arranges,
  // and must not push it away from itself.
  separate_graph_windows(&w, &w);
  EXPECT_TRUE(same(w, graph_window{150, 250, 350, 500}));
}

TEST_F(GraphWindowPlacement, PlacedOffEveryShownWindow)
{
  // These two fill rows 0 to 200 over the full width, so row 201 is the first free one. The third
  // covers the whole picture, but its shown flag is 0 and it must not count.
  graph_window fg = {0, 40, 0, 639};
  graph_window wg = {41, 200, 0, 639};
  graph_window hidden = {0, 479, 0, 639};
  int fg_shown = 1, wg_shown = 1, hidden_shown = 0;
  graph_table[graph_fg].record = &fg;
  graph_table[graph_fg].shown = &fg_shown;
  graph_table[graph_wg].record = &wg;
  graph_table[graph_wg].shown = &wg_shown;
  graph_table[graph_mg].record = &hidden;
  graph_table[graph_mg].shown = &hidden_shown;
  // The baseband graph is placed after the others and is one of them.
  graph_window bg = {20, 300, 100, 400};
  int bg_shown = 1;
  graph_table[graph_bg].record = &bg;
  graph_table[graph_bg].shown = &bg_shown;
  // Both results must keep at least this size: 201 to 300 is 99 high, 201 to 249 still 48.
  require(200, 40);
  place_graph_window(&bg);
  EXPECT_TRUE(same(bg, graph_window{201, 300, 100, 400})) << show(bg);
  // A window whose placement rectangle differs from its head.
  graph_window work = {250, 479, 0, 639};
  // The record's own head is all zero and the real area stands in work, so the bottom edge moves
  // to 249 only if the placement rectangle is the one used.
  graph_window pg = {0, 0, 0, 0};
  int pg_shown = 1;
  graph_table[graph_pg].record = &pg;
  graph_table[graph_pg].placement = &work;
  graph_table[graph_pg].shown = &pg_shown;
  place_graph_window(&bg);
  EXPECT_TRUE(same(bg, graph_window{201, 249, 100, 400})) << show(bg);
  // The entries point to variables of this test, which are gone once it returns.
  for (auto& e : graph_table) {
    e.record = nullptr;
    e.shown = nullptr;
    e.placement = nullptr;
  }
}

// The buffer stores the rows in reverse: at a height of 480, y = 1 is row 479 of the buffer and y
// = 480 is row 0.
int pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }

TEST_F(GraphWindowPlacement, FramesAndOutlines)
{
  error_number.store(0);
  // yborder follows the four edges directly, as in a real window record, and the cast below
  // depends on that layout.
  struct {
    int32_t ytop, ybottom, xleft, xright, yborder;
  } w = {10, 60, 20, 120, 40};
  // Besides the outline this draws a line across the window at yborder, so row 40 is coloured and
  // row 41 is still background.
  draw_graph_frame(reinterpret_cast<const graph_window*>(&w), 14);
  EXPECT_EQ(pixel(20, 10), 14);
  EXPECT_EQ(pixel(120, 60), 14);
  EXPECT_EQ(pixel(70, 40), 14);
  EXPECT_EQ(pixel(70, 41), 0);
  // The highlighted side walks top, left, bottom, right.
  const int top[4] = {12, 10, 10, 10}, left[4] = {10, 12, 10, 10};
  const int bottom[4] = {10, 10, 12, 10}, right[4] = {10, 10, 10, 12};
  for (int phase = 0; phase < 4; phase++) {
    frame_phase.store(uint8_t(phase));
    draw_window_frame(200, 100, 300, 150);
    // The probes sit in the middle of each side, away from the corners where two sides with
    // different colours meet.
    EXPECT_EQ(pixel(250, 100), top[phase]) << phase;
    EXPECT_EQ(pixel(200, 125), left[phase]) << phase;
    EXPECT_EQ(pixel(250, 150), bottom[phase]) << phase;
    EXPECT_EQ(pixel(300, 125), right[phase]) << phase;
  }
  // An area partly off the picture is left out, in y as in x.
  draw_window_frame(400, -5, 450, 30);
  draw_window_frame(400, 470, 450, 480);
  draw_window_frame(630, 10, 640, 30);
  // Row 30 would be the bottom side of the first area and row 470 the top side of the second. Both
  // lie on the picture, so a zero here shows that the frame is dropped whole and not clipped.
  EXPECT_EQ(pixel(425, 30), 0);
  EXPECT_EQ(pixel(425, 470), 0);
  // Text rows 0..3 cleared, given in either order; row 4 keeps its frame.
  const int lh = text_grid.line_height;
  // Fills text rows 0 to 4, as row n covers n * lh + 1 to (n + 1) * lh. After the clearing, 4 * lh
  // is the last pixel row wiped and the one after it still holds 9.
  fill_box(0, 1, 640, 5 * lh, 9);
  clear_text_lines(3, 0);
  EXPECT_EQ(pixel(0, 1), 0);
  EXPECT_EQ(pixel(300, 4 * lh), 0);
  EXPECT_EQ(pixel(300, 4 * lh + 1), 9);
  EXPECT_EQ(error_number.load(), 0);
}

// ---- helpers -------------------------------------------------------------------

TEST(GraphWindowHelpers, PowerOfTwo)
{
  // The argument is rounded up in place to a power of two and the exponent is returned: 33 becomes
  // 64 and gives 6. An exact power stays as it is, and 0 becomes 1.
  struct {
    int n, size, log2;
  } cases[] = {{0, 1, 0},   {1, 1, 0},   {2, 2, 1},          {3, 4, 2},          {29, 32, 5},
               {32, 32, 5}, {33, 64, 6}, {65536, 65536, 16}, {65537, 131072, 17}};
  for (const auto& c : cases) {
    int n = c.n;
    EXPECT_EQ(make_power_of_two(&n), c.log2) << c.n;
    EXPECT_EQ(n, c.size) << c.n;
  }
}

TEST(GraphWindowHelpers, ScaleStep)
{
  // Steps are 1, 2 or 5 times a power of ten, and kind is that leading digit: 1234 goes up to 2000
  // with kind 2. Values such as 2, 5 and 10 stay, but 1 goes on to 2.
  struct {
    double v, step;
    int kind;
  } cases[] = {{0.3, 0.5, 5}, {3, 5, 5},    {7, 10, 1}, {10, 10, 1},  {12, 20, 2},     {1, 2, 2},
               {2, 2, 2},     {2.01, 5, 5}, {5, 5, 5},  {5.5, 10, 1}, {1234, 2000, 2}, {0.0042, 0.005, 5}};
  for (const auto& c : cases) {
    double v = c.v;
    EXPECT_EQ(adjust_scale_step(&v), c.kind) << c.v;
    // The tolerance is relative to the step, because powers of ten below 1 have no exact binary
    // form.
    EXPECT_NEAR(v, c.step, c.step * 1e-12) << c.v;
  }
  // Values that are not finite or not positive take the smallest step
  // instead of looping or passing NaN on.
  double smallest = 0.00001;
  // The limit itself is passed through the function first, so the exact comparisons below use the
  // value it really produces, rounding included.
  const int smallest_kind = adjust_scale_step(&smallest);
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 0.0, -3.0, 1e-30}) {
    double v = bad;
    EXPECT_EQ(adjust_scale_step(&v), smallest_kind) << bad;
    EXPECT_EQ(v, smallest) << bad;
  }
}

TEST(GraphWindowHelpers, UnusedButtonRectangles)
{
  button_rect r[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  // Only the first two of the three are cleared, which shows that the count is respected and the
  // third keeps its values.
  clear_button_rectangles(r, 2);
  EXPECT_EQ(r[0].x1, -1);
  EXPECT_EQ(r[1].y2, -1);
  EXPECT_EQ(r[2].x1, 9);
}

}  // namespace

// The user-interface settings: "par_userint", its checks, the console
// first-time dialogue and the output-channel clamp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "platform/sync.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"

namespace fs = std::filesystem;

namespace {

// Reads the file byte for byte, without line-end conversion. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A record that passes check_user_parameters(). The range tests change one thing at a time in it,
// so a refusal is down to that change. An input mode is set on purpose, because channel counts of
// 0 are accepted only while the mode is -1.
user_interface valid_ui()
{
  user_interface u{};
  u.vga_mode = 10;
  u.screen_width = 80;
  u.screen_height = 70;
  u.font_scale = 2;
  u.mouse_speed = 8;
  u.process_priority = 1;
  u.rx_input_mode = 6;
  u.rx_rf_channels = 2;
  u.rx_ad_channels = 4;
  u.rx_ad_speed = 96000;
  u.check = ui_check_stamp;
  return u;
}

// Runs in a scratch working directory with the console answers coming
// from a temporary file and the program's end recorded instead of taken.
struct UserintTest : ::testing::Test {
  fs::path dir;
  fs::path old_cwd;
  FILE* input = nullptr;
  int old_cpu_count = 0;

  void SetUp() override
  {
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The random numbers keep test programs that run at the same time out of each other's folders.
    dir = fs::temp_directory_path() /
          ("tvk_userint_" + std::string(info->name()) + "_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    old_cwd = fs::current_path();
    // The settings are saved under a relative file name, so the working directory decides where
    // the file lands.
    fs::current_path(dir);
    memset(&ui, 0, sizeof(ui));
    kill_flag.store(0);
    error_number.store(0);
    old_cpu_count = cpu_count;
    // A fixed count, because the processor question and its upper limit depend on it and the
    // machine's own count would change the dialogue.
    cpu_count = 4;
  }
  void TearDown() override
  {
    // Cleared before the file is closed, so that the global does not keep pointing at a closed
    // stream.
    user_parameters_input = nullptr;
    if (input) fclose(input);
    cpu_count = old_cpu_count;
    error_number.store(0);
    // Leaves the scratch folder before it is removed. Errors of the removal go into ec and do not
    // fail the test.
    fs::current_path(old_cwd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void answers(const std::string& text)
  {
    if (input) fclose(input);
    input = tmpfile();
    ASSERT_NE(input, nullptr);
    fputs(text.c_str(), input);
    // Writing left the position at the end; without this the dialogue would meet the end of input
    // at once.
    rewind(input);
    user_parameters_input = input;
  }
  bool file_written() const { return fs::exists(dir / user_parameter_file_name); }
  // Runs the console dialogue in a child process, which must end the
  // program there with status; returns what the child wrote on the
  // console. The child shares this scratch folder, so its files show.
  std::string dialogue_ends_with(int status)
  {
    // The "fast" style forks in the middle of the test, so the child inherits ui, the opened
    // answers and this folder. Parent and child share the read position of the answers file, so
    // answers() has to be called anew before each run.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    fs::path out = dir / "console.txt";
    // Text still buffered here would be copied into the child and come out in its console file as
    // well.
    fflush(stdout);
    EXPECT_EXIT(
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          read_user_parameters();
        },
        ::testing::ExitedWithCode(status), "");
    GTEST_FLAG_SET(death_test_style, style);
    std::string text = fs::exists(out) ? slurp(out) : "";
    fs::remove(out);
    return text;
  }
};

TEST_F(UserintTest, SavedSettingsReadBack)
{
  ui = valid_ui();
  // The loop stops before the last item, the check. The values tell the fields apart: item 0
  // becomes -17, item 1 becomes 983 and item 36 becomes 35983, the numbers looked for in the text
  // below.
  for (int i = 0; i < ui_count - 1; i++) {
    // Distinct values in every field that has no range rule.
    if (i == 0 || i == 1 || i == 5 || i == 6 || i == 8 || (i >= 12 && i <= 36) || i == 38)
      ui_item(i) = 1000 * i - 17;
  }
  ui.check = 0;  // key W stamps the file itself
  parameters_not_saved.store(1);
  ASSERT_EQ(save_user_parameters(), 1);
  EXPECT_EQ(parameters_not_saved.load(), 0);
  EXPECT_EQ(ui.check, ui_check_stamp);
  std::string text = slurp(dir / user_parameter_file_name);
  // A position of 0 means that the file starts with these lines, which fixes the order of the
  // first three items.
  EXPECT_EQ(text.rfind("vga mode [-17]\nshm mode [983]\nScreen width (%) [80]\n", 0), 0u);
  EXPECT_NE(text.find("\nTx pilot microsec. [35983]\nNewcomer mode [0]\n"), std::string::npos);
  EXPECT_NE(text.find("\ncheck [2220307]\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("parameters\n\nTarvik-03.11"));

  user_interface written = ui;
  // Every byte is set, so a field that the file did not fill would stay at -1 and show in the
  // comparison.
  memset(&ui, 0xff, sizeof(ui));
  // Set again so that the read itself has to clear it.
  parameters_not_saved.store(1);
  read_user_parameters();
  EXPECT_EQ(memcmp(&ui, &written, sizeof(ui)), 0);
  EXPECT_EQ(parameters_not_saved.load(), 0);
}

TEST_F(UserintTest, RangeRules)
{
  struct rule {
    const char* what;
    void (*change)(user_interface*);
    int accepted;
  };
  // The limits are tested from both sides where they matter: widths 24 and 101 are refused and 25
  // is accepted; heights 0 and 101 are refused and 100 is accepted. The last two rows show that a
  // mode of -1 permits channel counts of 0 but not 3 rf channels.
  const rule rules[] = {
      {"valid", [](user_interface*) {}, 1},
      {"font scale 0", [](user_interface* u) { u->font_scale = 0; }, 0},
      {"font scale 6", [](user_interface* u) { u->font_scale = 6; }, 0},
      {"font scale 5", [](user_interface* u) { u->font_scale = 5; }, 1},
      {"priority 4", [](user_interface* u) { u->process_priority = 4; }, 0},
      {"priority -1", [](user_interface* u) { u->process_priority = -1; }, 0},
      {"newcomer 2", [](user_interface* u) { u->newcomer_mode = 2; }, 0},
      {"check other", [](user_interface* u) { u->check = 2220308; }, 0},
      {"width 0", [](user_interface* u) { u->screen_width = 0; }, 0},
      {"width 24", [](user_interface* u) { u->screen_width = 24; }, 0},
      {"width 25", [](user_interface* u) { u->screen_width = 25; }, 1},
      {"width 101", [](user_interface* u) { u->screen_width = 101; }, 0},
      {"height 0", [](user_interface* u) { u->screen_height = 0; }, 0},
      {"height 100", [](user_interface* u) { u->screen_height = 100; }, 1},
      {"height 101", [](user_interface* u) { u->screen_height = 101; }, 0},
      {"rf channels 3", [](user_interface* u) { u->rx_rf_channels = 3; }, 0},
      {"rf channels 0 with input chosen", [](user_interface* u) { u->rx_rf_channels = 0; }, 0},
      {"ad channels 5", [](user_interface* u) { u->rx_ad_channels = 5; }, 0},
      {"ad channels 0 with input chosen", [](user_interface* u) { u->rx_ad_channels = 0; }, 0},
      {"ad channels -1", [](user_interface* u) { u->rx_ad_channels = -1; }, 0},
      {"no input chosen yet",
       [](user_interface* u) {
         u->rx_input_mode = -1;
         u->rx_rf_channels = 0;
         u->rx_ad_channels = 0;
       },
       1},
      {"no input chosen, rf channels 3",
       [](user_interface* u) {
         u->rx_input_mode = -1;
         u->rx_rf_channels = 3;
       },
       0},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(r.what);
    user_interface u = valid_ui();
    r.change(&u);
    EXPECT_EQ(check_user_parameters(&u), r.accepted);
    // The same through the file as key W would write it.
    ASSERT_EQ(write_user_parameters(user_parameter_file_name, &u), parameter_write_ok);
    user_interface back;
    int status = load_user_parameters(user_parameter_file_name, &back);
    // Either refusal will do, since a record with another check number may fail at its stamp and
    // not at a range.
    if (r.accepted)
      EXPECT_EQ(status, parameter_read_ok);
    else
      EXPECT_TRUE(status == user_parameters_out_of_range || status == parameter_read_bad_stamp) << status;
  }
}

// A rejected or missing file goes to the console dialogue; refusing its
// first question ends the program with status 0.
TEST_F(UserintTest, RejectedFileAsksOnTheConsole)
{
  user_interface u = valid_ui();
  u.screen_width = 0;
  ASSERT_EQ(write_user_parameters(user_parameter_file_name, &u), parameter_write_ok);
  // Kept to show that a refused dialogue leaves even a faulty file as it was.
  std::string before = slurp(dir / user_parameter_file_name);
  // "x" is neither of the accepted letters S and N, so it refuses the first question.
  answers("x\n");
  std::string out = dialogue_ends_with(0);
  EXPECT_NE(out.find("Setup file par_userint has errors"), std::string::npos);
  EXPECT_NE(out.find("Press N for NEWCOMER mode."), std::string::npos);
  EXPECT_EQ(slurp(dir / user_parameter_file_name), before);

  fs::remove(dir / user_parameter_file_name);
  answers("x\n");
  out = dialogue_ends_with(0);
  EXPECT_NE(out.find("Setup file par_userint missing."), std::string::npos);
}

// The tables fill this by position, so the order of the fields matters: {0, 3, 1, 888, 10, 2, 50,
// 60, 10} is normal mode, font scale 3, priority 1, port 888, read pin 10, two blocked processors,
// width 50, height 60 and vga mode 10.
struct expected_ui {
  int newcomer_mode, font_scale, process_priority, parport, parport_read_pin, max_blocked_cpus, screen_width,
      screen_height, vga_mode;
};

// The answers of either dialogue as they stand in ui.
void expect_ui(const expected_ui& w)
{
  EXPECT_EQ(ui.newcomer_mode, w.newcomer_mode);
  EXPECT_EQ(ui.font_scale, w.font_scale);
  EXPECT_EQ(ui.process_priority, w.process_priority);
  EXPECT_EQ(ui.parport, w.parport);
  EXPECT_EQ(ui.parport_read_pin, w.parport_read_pin);
  EXPECT_EQ(ui.max_blocked_cpus, w.max_blocked_cpus);
  EXPECT_EQ(ui.screen_width, w.screen_width);
  EXPECT_EQ(ui.screen_height, w.screen_height);
  EXPECT_EQ(ui.vga_mode, w.vga_mode);
}

TEST_F(UserintTest, ConsoleAnswers)
{
  struct dialogue {
    const char* what;
    int cpus;
    const char* input;
    expected_ui want;
  };
  // Answers follow the order of the questions: mode, font scale, priority, port, read pin,
  // processors, width, height. Port 0 skips the read pin, one processor skips the processor
  // question, and N goes straight to width and height. Priorities 2 and 3 need a y or N after
  // them, and N asks for the priority again. A question too many or too few shifts the later
  // answers, so the wrong fields show it.
  const dialogue cases[] = {
      {"normal mode", 4, "S\n3\n1\n888\n10\n2\n50\n60\n", {0, 3, 1, 888, 10, 2, 50, 60, 10}},
      {"newcomer, lower case", 4, "n\n50\n60\n", {1, 2, 1, 0, 0, 0, 50, 60, 12}},
      {"priority 3 refused, then 0", 4, "S\n2\n3\nN\n0\n0\n1\n50\n50\n", {0, 2, 0, 0, 0, 1, 50, 50, 10}},
      {"priority 2 confirmed", 4, "S\n2\n2\ny\n0\n1\n50\n50\n", {0, 2, 2, 0, 0, 1, 50, 50, 10}},
      {"font scale out of range asks again",
       4,
       "S\n0\n6\n\n5\n0\n0\n0\n25\n100\n",
       {0, 5, 0, 0, 0, 0, 25, 100, 10}},
      {"read pins 14, 9 and 16 refused",
       4,
       "S\n1\n0\n888\n14\n9\n16\n12\n0\n50\n50\n",
       {0, 1, 0, 888, 12, 0, 50, 50, 10}},
      {"non-numbers ask again",
       4,
       "S\n1\n0\nabc\n\n-5\n632\nten\n13\nx\n3\nhalf\n24\n101\n75\n40\n",
       {0, 1, 0, 632, 13, 3, 75, 40, 10}},
      {"rest of a long line dropped",
       4,
       "S\n31111111111\n0\n0\n0\n50abcdefghijk\n60\n",
       {0, 3, 0, 0, 0, 0, 50, 60, 10}},
      {"CR LF answers", 4, "S\r\n4\r\n1\r\n0\r\n2\r\n50\r\n60\r\n", {0, 4, 1, 0, 0, 2, 50, 60, 10}},
      {"one processor: no question", 1, "S\n1\n0\n0\n50\n60\n", {0, 1, 0, 0, 0, 0, 50, 60, 10}},
      {"negative processors become 0", 4, "S\n1\n0\n0\n-3\n50\n60\n", {0, 1, 0, 0, 0, 0, 50, 60, 10}},
      {"too many processors become the count", 4, "S\n1\n0\n0\n9\n50\n60\n", {0, 1, 0, 0, 0, 4, 50, 60, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cpu_count = c.cpus;
    answers(c.input);
    testing::internal::CaptureStdout();
    read_user_parameters();
    testing::internal::GetCapturedStdout();
    expect_ui(c.want);
    EXPECT_EQ(ui.mouse_speed, 8);
    EXPECT_EQ(ui.rx_input_mode, -1);
    EXPECT_EQ(ui.rx_da_device_no, -1);
    EXPECT_EQ(ui.tx_da_device_no, -1);
    // The answers stand in ui only, and the flag says that they still have to be saved.
    EXPECT_EQ(parameters_not_saved.load(), 1);
    // The answers alone write nothing; the file comes from key W.
    EXPECT_FALSE(file_written());
  }
}

TEST_F(UserintTest, NonNumberRepeatsTheQuestion)
{
  answers("S\n1\n0\nabc\n888\n10\n0\n50\n60\n");
  testing::internal::CaptureStdout();
  read_user_parameters();
  std::string out = testing::internal::GetCapturedStdout();
  const std::string prompt = "\nParport address (lpt1=888, none=0):\n=>";
  size_t first = out.find(prompt);
  ASSERT_NE(first, std::string::npos);
  // A second prompt after the first shows that "abc" was turned down and the same question asked
  // again; 888 then answers it.
  EXPECT_NE(out.find(prompt, first + 1), std::string::npos);
  EXPECT_EQ(ui.parport, 888);
}

// A first start answered in full, then key W: the file that results is
// accepted at the next start.
TEST_F(UserintTest, FirstStartThenSaveGivesAValidFile)
{
  answers("S\n3\n1\n888\n10\n2\n50\n60\n");
  testing::internal::CaptureStdout();
  read_user_parameters();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(save_user_parameters(), 1);
  user_interface back;
  ASSERT_EQ(load_user_parameters(user_parameter_file_name, &back), parameter_read_ok);
  // The whole record is compared, so fields the dialogue filled in without asking must survive the
  // file too.
  EXPECT_EQ(memcmp(&back, &ui, sizeof(ui)), 0);
}

TEST_F(UserintTest, EndOfInputEndsWithStatusZero)
{
  // The input ends at one question after another. "S\n3\n2\n" stops where priority 2 has to be
  // confirmed, the line with 888 stops at the read pin, and the one with port 0 goes past the pin
  // and stops at the processors. "S\nabc" ends within a line.
  const char* inputs[] = {
      "",
      "S\n",
      "S\n3\n",
      "S\n3\n2\n",
      "S\n3\n1\n",
      "S\n3\n1\n888\n",
      "S\n3\n1\n0\n",
      "S\n3\n1\n0\n2\n",
      "S\n3\n1\n0\n2\n50\n",
      "N\n",
      "N\n50\n",
      "S\nabc",
  };
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    answers(in);
    dialogue_ends_with(0);
    EXPECT_FALSE(file_written());
  }
}

// The program really ends, with status 0, also in a child of its own.
TEST_F(UserintTest, EndOfInputEndsTheProcess)
{
  // This style starts the test program afresh for the child, which runs the test from its
  // beginning and not from a copy of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  answers("S\n3\n1\n");
  EXPECT_EXIT(read_user_parameters(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(file_written());
}

TEST_F(UserintTest, FailedSaveIsFatalAndKeepsTheOldFile)
{
  // A folder in the file's place: the new file cannot take its name.
  fs::create_directory(dir / user_parameter_file_name);
  ui = valid_ui();
  parameters_not_saved.store(1);
  EXPECT_EQ(save_user_parameters(), 0);
  EXPECT_EQ(error_number.load(), 1029);
  // A failed save must leave the settings marked as unsaved, so that they are not taken for
  // stored.
  EXPECT_EQ(parameters_not_saved.load(), 1);
  EXPECT_TRUE(fs::is_directory(dir / user_parameter_file_name));

  // "plain" is an ordinary file, so nothing can be created underneath it and the write fails at
  // its first step.
  std::ofstream(dir / "plain") << "x";
  EXPECT_EQ(write_user_parameters((dir / "plain" / "par_userint").c_str(), &ui),
            parameter_write_create_failed);
}

TEST_F(UserintTest, OutputModeFollowsTheDevice)
{
  struct clamp {
    int32_t mode, min_channels, max_channels, want;
  };
  // In each row only the bit of value 2 may change. It is cleared when the device has fewer than
  // two channels at most (7 becomes 5) and set when it needs at least two (1 becomes 3); otherwise
  // the mode stays as it was.
  const clamp cases[] = {
      {3, 1, 1, 1},  // stereo asked, mono device
      {1, 2, 2, 3},  // mono asked, stereo-only device
      {6, 1, 2, 6}, {4, 1, 2, 4}, {2, 1, 4, 2},
      {2, 0, 0, 0},  // output not set up: stays mono, never negative
      {0, 0, 0, 0}, {7, 0, 0, 5}, {1, 4, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.min_channels << ".." << c.max_channels);
    ui.rx_min_da_channels = c.min_channels;
    ui.rx_max_da_channels = c.max_channels;
    EXPECT_EQ(limited_output_mode(c.mode), c.want);
    // The same row again through the global: limit_output_mode() has to store the result in place.
    genparm.default_output_mode = c.mode;
    limit_output_mode();
    EXPECT_EQ(genparm.default_output_mode, c.want);
  }
}

// The set-up screens in the program window, driven by typed keys.
struct UserintScreenTest : ::testing::Test {
  int old_cpu_count = 0;
  void SetUp() override
  {
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    // Remembered before the keyboard semaphore may be created below, so that restore() closes it
    // if this test opened it.
    own_semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    own_keys.install();
    flush_keyboard();
    kill_flag.store(0);
    error_number.store(0);
    memset(&ui, 0, sizeof(ui));
    old_cpu_count = cpu_count;
    cpu_count = 4;
  }
  void TearDown() override
  {
    cpu_count = old_cpu_count;
    own_keys.restore();
    own_semaphores.restore();
  }
  test_key_ring own_keys;
  test_semaphores own_semaphores;
  static void type_keys(const char* keys)
  {
    for (const char* k = keys; *k; k++) key_ring_put(*k);
  }
  // A dialogue that wants more keys than were typed would wait for ever:
  // after a while kill_flag ends it, as the close-down would.
  template <class F>
  static void run_with_watchdog(F body)
  {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread dog([&] {
      std::unique_lock<std::mutex> hold(m);
      // The wait gives false only if the 20 seconds pass with done still unset. Since done is
      // tested under the mutex, a body that ends before this thread starts waiting is noticed too.
      if (!cv.wait_for(hold, std::chrono::seconds(20), [&] { return done; })) {
        kill_flag.store(1);
        // The key brings a count to the semaphore, which wakes a reader waiting there so that it
        // can see kill_flag.
        key_ring_put(0);
      }
    });
    body();
    {
      std::lock_guard<std::mutex> hold(m);
      done = true;
    }
    cv.notify_all();
    // The thread uses m, cv and done by reference, so it has to end before they go out of scope.
    dog.join();
  }
};

TEST_F(UserintScreenTest, Answers)
{
  struct screens {
    const char* what;
    int newcomer;
    const char* keys;
    expected_ui want;
  };
  // Font scale and priority take a single key, while numbers end with Enter; the last space leaves
  // the final screen. The x keys are passed over as no valid answer. In the second row 1 is the
  // font scale, 3 is refused with n, 0 is the priority, 888 the port, 14 is refused and 12 taken.
  // Nine processors become 3 here with a cpu_count of 4, where the console dialogue gives 4.
  const screens cases[] = {
      {"normal mode; a width of 0 becomes 25", 0, "x310\n2\n0\n100\n ", {0, 3, 1, 0, 0, 2, 25, 100, 10}},
      {"priority 3 refused, read pin 14 refused",
       0,
       "13n0888\n14\n12\n9\n50\n60\n ",
       {0, 1, 0, 888, 12, 3, 50, 60, 10}},
      {"newcomer stays", 1, "50\n60\nxn ", {1, 2, 1, 0, 0, 0, 50, 60, 12}},
      {"newcomer changes to normal", 1, "50\n60\ny ", {0, 2, 1, 0, 0, 0, 50, 60, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memset(&ui, 0, sizeof(ui));
    // Set after the clearing, which would wipe it. It decides which set of questions comes up:
    // newcomers get width and height, then whether to change to normal mode.
    ui.newcomer_mode = c.newcomer;
    type_keys(c.keys);
    run_with_watchdog([] { setup_user_parameters(1); });
    // If the watchdog stepped in, the values in ui come from a dialogue cut short, and comparing
    // them would only mislead.
    ASSERT_EQ(kill_flag.load(), 0) << "the dialogue waited for more keys";
    expect_ui(c.want);
    // The other half of the check: leftover keys mean that a question was skipped, even where the
    // values happen to agree.
    EXPECT_EQ(key_ring_read.load(), key_ring_write.load()) << "keys left over";
    flush_keyboard();
  }
}

}  // namespace

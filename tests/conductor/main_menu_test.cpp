// The main menu and run control in-process: the menu thread runs in a
// scratch directory with its keys put into the key ring, the worker
// threads of the table (with test bodies where a case needs them), and
// the run control's trace to see what it did.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conductor/command_thread.h"
#include "conductor/main_menu.h"
#include "conductor/startup.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/sdr14.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/run_settings.h"

namespace fs = std::filesystem;

namespace {

// ---- test bodies of the run's input thread ---------------------------------
std::atomic<int> test_blocks_to_send{0};
std::atomic<int> test_zero_rate{0};

// Sends a few input blocks, then stays quiet; follows the protocol.
void test_input_body()
{
  const int n = THREAD_RXAD;
  thread_status[n].store(THRSTAT_RUNNING);
  // As a device that opens in its thread sets it, while the monitor starts.
  if (test_zero_rate.load()) std::atomic_ref<float>(snd[RXAD].interrupt_rate).store(0, std::memory_order_relaxed);
  // After the monitor's start (50 ms) and its zeroing of the count.
  sleep_microseconds(150000);
  int blocks = test_blocks_to_send.load();
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    if (blocks > 0) {
      input_block_count.fetch_add(1);
      blocks--;
    }
    sleep_microseconds(10000);
  }
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

// Wdsp stand-in that keeps reading the run's memory until well after it
// was told to stop: the release must wait for it.
std::atomic<int> slow_reader_done{0};
void slow_memory_reader()
{
  const int n = THREAD_WDSP;
  thread_status[n].store(THRSTAT_RUNNING);
  volatile uint8_t sink = 0;
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    sink = sink + timf1[0];
    sleep_microseconds(2000);
  }
  for (int i = 0; i < 100; i++) {
    sink = sink + timf1[i];
    sleep_microseconds(2000);
  }
  slow_reader_done.store(1);
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

// RxDA stand-in that never acknowledges a pause.
void deaf_output_body()
{
  const int n = THREAD_RXDA;
  thread_status[n].store(THRSTAT_RUNNING);
  while ((thread_command[n].load() == THRCMD_RUN || thread_command[n].load() == THRCMD_PAUSE) &&
         !kill_flag.load())
    sleep_microseconds(5000);
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

// The sound input without a device behind it: RxAD only follows the
// protocol.
static void idle_input_body() { idle_thread_protocol(THREAD_RXAD); }

struct RunControlFixture : ::testing::Test {
  int saved_usb_state = -1;
  fs::path dir, old_cwd;
  thread_entry saved[thread_count];
  std::thread menu;
  std::atomic<int> menu_done{0};
  std::string trace;
  test_key_ring own_keys;

  void SetUp() override
  {
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("tvk_run_" + std::string(info->name()) + "_" + std::to_string(rd()));
    fs::create_directories(dir);
    old_cwd = fs::current_path();
    fs::current_path(dir);
    setenv("HOME", dir.c_str(), 1);
    for (int n = 0; n < thread_count; n++) saved[n] = thread_table[n];
    thread_table[THREAD_RXAD].body = idle_input_body;
    kill_flag.store(0);
    error_number.store(0);
    threads_running.store(0);
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    for (int i = 0; i < semaphore_count; i++)
      if (os_semaphore_is_open(&semaphore_table[i])) os_semaphore_close(&semaphore_table[i]);
    create_semaphore(SEM_KEYBOARD);
    own_keys.install();
    key_ring_write.store(0);
    key_ring_read.store(0);
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    if (cpu_count < 1) cpu_count = 1;
    write_settings(run_settings());
    parameters_not_saved.store(0);
    // A USB receiver counts as in use, so the real sound-card set-up
    // returns at once; the trace shows that it was called.
    saved_usb_state = usb_device_state.load();
    usb_device_state.store(0);
    test_blocks_to_send.store(0);
    test_zero_rate.store(0);
    slow_reader_done.store(0);
    run_trace_enabled.store(1);
    char drop[4096];
    take_run_trace(drop, sizeof drop);
  }

  void TearDown() override
  {
    if (menu.joinable()) {
      if (!menu_done.load()) stop_all_threads();
      menu.join();
    }
    for (int n = 0; n < thread_count; n++) os_thread_join(&thread_handle[n]);
    for (int i = 0; i < semaphore_count; i++)
      if (os_semaphore_is_open(&semaphore_table[i])) os_semaphore_close(&semaphore_table[i]);
    for (int n = 0; n < thread_count; n++) thread_table[n] = saved[n];
    own_keys.restore();
    usb_device_state.store(saved_usb_state);
    run_trace_enabled.store(0);
    kill_flag.store(0);
    error_number.store(0);
    fs::current_path(old_cwd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static void write_settings(const user_interface& u)
  {
    ui = u;
    ASSERT_EQ(write_user_parameters(user_parameter_file_name, &u), parameter_write_ok);
    for (int m = 0; m < mode_count; m++) {
      ui = u;
      mode_index = m;
      recording_par_name[0] = 0;
      genparm_file_name[0] = 0;
      set_genparm_defaults();
      genparm.check = genparm_check_stamp;
      ASSERT_EQ(write_genparm_file(), 1);
    }
    ui = u;
  }

  void start_menu()
  {
    save_user_parameters_copy();
    menu = std::thread([this] {
      main_menu();
      menu_done.store(1);
    });
  }

  static void keys(const std::vector<int>& k)
  {
    for (int c : k) key_ring_put(c);
  }

  // The trace from the start, read so far.
  const std::string& read_trace()
  {
    char chunk[16384];
    take_run_trace(chunk, sizeof chunk);
    trace += chunk;
    return trace;
  }
  // Waits until a line that is (or with prefix 1, begins with) text occurs
  // after position from; the position after that line, or npos on timeout.
  size_t wait_line(const std::string& text, size_t from = 0, int timeout_ms = 10000, int prefix = 0)
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::string& t = read_trace();
      size_t at = t.find(prefix ? text : text + "\n", from);
      if (at != std::string::npos) return t.find('\n', at) + 1;
      if (std::chrono::steady_clock::now() > end) return std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  size_t count_of(const std::string& line)
  {
    read_trace();
    size_t n = 0;
    for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) n++;
    return n;
  }

  void end_program()
  {
    stop_all_threads();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!menu_done.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(menu_done.load(), 1) << "the menu thread did not return";
    menu.join();
  }
};

// ---- the run monitor ---------------------------------------------------------

using RunControlMonitor = RunControlFixture;

struct stall_case {
  const char* name;
  int blocks;
  int zero_rate;
  bool no_input_expected;
};

void PrintTo(const stall_case& c, std::ostream* os) { *os << c.name; }

class RunControlStall : public RunControlFixture, public ::testing::WithParamInterface<stall_case> {};

// After input has flowed, a stall of 60 half-block periods (at least 3 s)
// shows "No input"; with no block at all it is never shown. A block rate
// of 0 takes 50 ms steps instead of dividing by zero.
TEST_P(RunControlStall, NoInputOnlyAfterInputHasFlowed)
{
  thread_table[THREAD_RXAD].body = test_input_body;
  test_blocks_to_send.store(GetParam().blocks);
  test_zero_rate.store(GetParam().zero_rate);
  start_menu();
  size_t at = wait_line("menu main");
  ASSERT_NE(at, std::string::npos);
  keys({'B'});
  at = wait_line("launch RxAD", at);
  ASSERT_NE(at, std::string::npos) << read_trace();
  // The pass counter goes on from the passes that saw blocks.
  size_t seen = wait_line("No input ", at, GetParam().no_input_expected ? 5000 : 3600, 1);
  if (GetParam().no_input_expected) {
    ASSERT_NE(seen, std::string::npos) << read_trace();
    // The stall forces a load update.
    EXPECT_NE(wait_line("load", seen), std::string::npos);
    EXPECT_GE(process_cpu_load.load(), 0.0f);
  } else {
    EXPECT_EQ(seen, std::string::npos) << read_trace();
    EXPECT_EQ(count_of("No input"), 0u);
  }
  keys({'X'});
  EXPECT_NE(wait_line("menu mode", at), std::string::npos) << read_trace();
  end_program();
}

INSTANTIATE_TEST_SUITE_P(RunControlStalls, RunControlStall,
                         ::testing::Values(stall_case{"blocks_then_stall", 5, 0, true},
                                           stall_case{"no_block_at_all", 0, 0, false},
                                           stall_case{"zero_block_rate", 5, 1, true}),
                         [](const ::testing::TestParamInfo<stall_case>& i) {
                           return std::string(i.param.name);
                         });

// ---- menu keys -----------------------------------------------------------------

using RunControlMenu = RunControlFixture;

// Keys that newcomer mode does not offer start nothing; the menu is shown
// again after each.
TEST_F(RunControlMenu, NewcomerModeIgnoresTheKeysItDoesNotOffer)
{
  user_interface u = run_settings();
  u.newcomer_mode = 1;
  write_settings(u);
  start_menu();
  size_t at = wait_line("menu main");
  ASSERT_NE(at, std::string::npos);
  const int ignored[] = {'A', 'C', 'G', 'H', 'I', 'J', 'K', '5', 'M', 'N', 'R', 'T', 'V', 'Z', 274, 275};
  for (int k : ignored) {
    keys({k});
    at = wait_line("menu main", at);
    ASSERT_NE(at, std::string::npos) << "key " << k;
  }
  EXPECT_EQ(count_of("launch"), 0u) << read_trace();
  EXPECT_EQ(parameters_not_saved.load(), 0);
  end_program();
}

// A mode key after a first-time set-up (input mode -1) opens the sound-card
// set-up instead of a run; the settings count as changed.
TEST_F(RunControlMenu, ModeKeyWithoutInputSettingsOpensTheSoundCardSetUp)
{
  user_interface u = run_settings();
  u.rx_input_mode = -1;
  write_settings(u);
  start_menu();
  size_t at = wait_line("menu main");
  keys({'B'});
  ASSERT_NE(wait_line("menu main", at), std::string::npos);
  EXPECT_EQ(count_of("setup soundcard"), 1u);
  EXPECT_EQ(parameters_not_saved.load(), 1);
  EXPECT_EQ(count_of("launch"), 0u);
  end_program();
}

struct da_limit_case {
  int min_speed;
  bool refused;
};
void PrintTo(const da_limit_case& c, std::ostream* os) { *os << "min " << c.min_speed; }

class RunControlDaLimits : public RunControlFixture, public ::testing::WithParamInterface<da_limit_case> {};

// "Rx min da speed" 999 is refused, 1000 passes.
TEST_P(RunControlDaLimits, IllegalOutputSpeedLimitsAreRefused)
{
  user_interface u = run_settings();
  u.rx_min_da_speed = GetParam().min_speed;
  write_settings(u);
  start_menu();
  size_t at = wait_line("menu main");
  keys({'B'});
  if (GetParam().refused) {
    size_t r = wait_line("ERROR: illegal limits for Rx D/A speed", at);
    ASSERT_NE(r, std::string::npos) << read_trace();
    keys({' '});
    EXPECT_NE(wait_line("menu main", r), std::string::npos);
    EXPECT_EQ(count_of("setup soundcard"), 1u);
    EXPECT_EQ(count_of("launch"), 0u);
  } else {
    EXPECT_NE(wait_line("launch RxAD", at), std::string::npos) << read_trace();
    keys({'X'});
    EXPECT_NE(wait_line("menu mode", at), std::string::npos);
  }
  end_program();
}

INSTANTIATE_TEST_SUITE_P(RunControlDaLimitCases, RunControlDaLimits,
                         ::testing::Values(da_limit_case{999, true}, da_limit_case{1000, false}));

// W saves "par_userint", and the key that ends its display starts mode A
// without the menu being shown in between.
TEST_F(RunControlMenu, WThenAStartsTheModeWithoutShowingTheMenuAgain)
{
  fs::remove(user_parameter_file_name);
  start_menu();
  size_t at = wait_line("menu main");
  keys({'W'});
  for (int i = 0; i < 200 && !fs::exists(user_parameter_file_name); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(user_parameter_file_name));
  keys({'a'});
  size_t launch = wait_line("launch RxDA", at);
  ASSERT_NE(launch, std::string::npos) << read_trace();
  EXPECT_EQ(read_trace().find("menu main", at), std::string::npos) << read_trace();
  EXPECT_EQ(parameters_not_saved.load(), 0);
  user_interface saved;
  EXPECT_EQ(load_user_parameters(user_parameter_file_name, &saved), parameter_read_ok);
  keys({'X'});
  EXPECT_NE(wait_line("menu mode", launch), std::string::npos);
  end_program();
}

// ---- TX TEST's second phase --------------------------------------------------------

using RunControlTxTest = RunControlFixture;

// F4 in TX TEST ends the first phase with -6: the time display runs with
// its own threads, and its X restarts the mode.
TEST_F(RunControlTxTest, F4LeadsToTheTimeDisplayAndItsXRestartsTheMode)
{
  start_menu();
  size_t at = wait_line("menu main");
  keys({'H'});
  size_t first = wait_line("launch Scre", at);
  ASSERT_NE(first, std::string::npos) << read_trace();
  keys({key_f4});
  size_t second = wait_line("launch Wdsp", first);
  ASSERT_NE(second, std::string::npos) << read_trace();
  std::string phase2 = read_trace().substr(first, second - first);
  // Cmds says when it takes keys at a moment of its own: not part of the order.
  for (size_t k; (k = phase2.find("keys\n")) != std::string::npos;) phase2.erase(k, 5);
  EXPECT_NE(phase2.find("join Cmds\nstop RxAD\nstop Wdsp\nstop TxTe\nstop Scre\n"), std::string::npos)
      << phase2;
  EXPECT_NE(phase2.find("launch RxAD\nlaunch Cmds\nlaunch PowT\nlaunch Wdsp\n"), std::string::npos) << phase2;
  keys({'X'});
  // The restart of the mode: the first phase's threads again.
  size_t again = wait_line("launch TxTe", second);
  ASSERT_NE(again, std::string::npos) << read_trace();
  EXPECT_NE(read_trace().find("join Cmds\nstop PowT\nstop RxAD\nstop Wdsp\n", second), std::string::npos)
      << read_trace();
  EXPECT_EQ(run_state.load(), 1);
  keys({'X'});
  EXPECT_NE(wait_line("menu mode", again), std::string::npos);
  end_program();
}

// ---- exit path ---------------------------------------------------------------------

using RunControlExit = RunControlFixture;

// The close-down during a run: the menu thread frees the run's memory only
// after every thread has returned, even one that keeps using it for a
// while after the stop (the sanitizer would see a use after free).
TEST_F(RunControlExit, MemoryIsFreedOnlyAfterTheThreadsHaveReturned)
{
  thread_table[THREAD_WDSP].body = slow_memory_reader;
  start_menu();
  size_t at = wait_line("menu main");
  keys({'B'});
  ASSERT_NE(wait_line("launch RxAD", at), std::string::npos) << read_trace();
  ASSERT_NE(receive_block_handle, nullptr);
  end_program();
  EXPECT_EQ(slow_reader_done.load(), 1);
  EXPECT_EQ(threads_running.load(), 0);
  EXPECT_EQ(receive_block_handle, nullptr);
}

// RxDA that never pauses: fatal error 1167 after 501 steps of 10 ms; the
// close-down then ends the run.
TEST_F(RunControlExit, OutputThreadThatNeverPausesIsFatalError1167)
{
  thread_table[THREAD_RXDA].body = deaf_output_body;
  start_menu();
  size_t at = wait_line("menu main");
  keys({'B'});
  ASSERT_NE(wait_line("launch RxDA", at), std::string::npos);
  for (int i = 0; i < 1000 && error_number.load() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(error_number.load(), 1167);
  EXPECT_EQ(count_of("launch Cmds"), 0u);
  end_program();
}

}  // namespace

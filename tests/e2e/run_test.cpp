// Runs of the modes in the real program under Xvfb: the threads of each
// mode start and stop in their fixed order, X gives the mode menu and X
// again the main menu, ESC during a run ends the program cleanly, and W
// saves the settings that the next start reads. The program writes what
// its run control does to the file named by TARVIK_RUN_TRACE.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/userint.h"
#include "tests/e2e/run_fixture.h"

namespace {

// The launch, stop and join lines and the menus, without the monitor's
// load updates.
std::vector<std::string> order_lines(const std::vector<std::string>& lines, size_t from)
{
  std::vector<std::string> out;
  for (size_t i = from; i < lines.size(); i++) {
    const std::string& l = lines[i];
    if (l.rfind("launch ", 0) == 0 || l.rfind("stop ", 0) == 0 || l.rfind("join ", 0) == 0 ||
        l.rfind("menu ", 0) == 0)
      out.push_back(l);
  }
  return out;
}

struct mode_case {
  const char* key;
  std::vector<std::string> order;  // from the key to the mode menu
};

const std::vector<std::string> receive_order = {
    "launch RxDA", "launch Cmds", "launch Ndsp", "launch Wdsp", "launch Scre", "launch RxAD", "join Cmds",
    "stop RxDA",   "stop RxAD",   "stop Scre",   "stop Ndsp",   "stop Wdsp",   "menu mode"};

struct mode_group {
  const char* name;
  std::vector<mode_case> modes;
};

void PrintTo(const mode_group& g, std::ostream* os) { *os << g.name; }

class RunControlModes : public RunFixture, public ::testing::WithParamInterface<mode_group> {};

TEST_P(RunControlModes, ThreadsStartAndStopInTheirOrderAndXLeadsBackToTheMainMenu)
{
  write_settings(dir);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u) << read_file(run.err_path);
  for (const mode_case& m : GetParam().modes) {
    size_t from = at;
    key(m.key);
    // The input thread is the last one a run starts.
    std::string last_launch;
    for (const std::string& l : m.order)
      if (l.rfind("launch ", 0) == 0) last_launch = l;
    ASSERT_NE(wait_trace(last_launch, from), 0u) << "mode " << m.key << "\n" << read_file(trace);
    // X goes to the command thread once it takes keys.
    ASSERT_NE(wait_trace("keys", from), 0u) << "mode " << m.key << "\n" << read_file(trace);
    key("x");
    size_t mode_menu = wait_trace("menu mode", from);
    ASSERT_NE(mode_menu, 0u) << "mode " << m.key << "\n" << read_file(trace);
    EXPECT_EQ(order_lines(trace_lines(trace), from), m.order) << "mode " << m.key;
    key("x");
    at = wait_trace("menu main", mode_menu);
    ASSERT_NE(at, 0u) << "mode " << m.key;
  }
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

INSTANTIATE_TEST_SUITE_P(
    RunControlGroups, RunControlModes,
    ::testing::Values(
        mode_group{"weak_normal_meteor_ssb",
                   {{"a", receive_order}, {"b", receive_order}, {"c", receive_order}, {"d", receive_order}}},
        mode_group{"fm_am_qrss", {{"e", receive_order}, {"f", receive_order}, {"g", receive_order}}},
        mode_group{"test_modes_and_radar",
                   {{"h",
                     {"launch RxAD", "launch Cmds", "launch TxTe", "launch Wdsp", "launch Scre", "join Cmds",
                      "stop RxAD", "stop Wdsp", "stop TxTe", "stop Scre", "menu mode"}},
                    {"i",
                     {"launch RxAD", "launch Cmds", "launch ADte", "join Cmds", "stop RxAD", "stop ADte",
                      "menu mode"}},
                    {"k",
                     {"launch RxAD", "launch Cmds", "launch Radr", "launch Wdsp", "launch Scre", "join Cmds",
                      "stop RxAD", "stop Scre", "stop Radr", "stop Wdsp", "menu mode"}}}}),
    [](const ::testing::TestParamInfo<mode_group>& info) { return std::string(info.param.name); });

using RunControlProgram = RunFixture;

// The hardware tune needs two I/Q channels at 96 kHz; with one real
// channel it refuses and a key leads back to the main menu.
TEST_F(RunControlProgram, HardwareTuneWithTheWrongInputRefusesToStart)
{
  write_settings(dir);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("j");
  size_t refused = wait_trace("Incorrect soundcard settings", at);
  ASSERT_NE(refused, 0u) << read_file(trace);
  key("space");
  ASSERT_NE(wait_trace("menu main", refused), 0u) << read_file(trace);
  for (const std::string& l : trace_lines(trace)) EXPECT_NE(l.rfind("launch ", 0), 0u) << l;
  key("Escape");
  EXPECT_EQ(wait_program(run, 20).status, 0);
}

// ESC while the threads run: the close-down stops them and the program
// ends with status 0; nothing is freed while a thread still uses it, so
// the sanitizers stay silent.
TEST_F(RunControlProgram, EscDuringARunEndsTheProgramCleanly)
{
  write_settings(dir);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("b");
  ASSERT_NE(wait_trace("launch RxAD", at), 0u) << read_file(trace);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("INTERNAL ERROR"), std::string::npos) << res.err;
}

// First start: the console set-up, then W in the main menu saves
// "par_userint". The second start reads it and asks nothing.
TEST_F(RunControlProgram, WSavesTheSettingsThatTheNextStartReadsWithoutAsking)
{
  start("S\n1\n0\n0\n0\n50\n50\n");
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  struct stat sb;
  ASSERT_NE(stat((dir + "/par_userint").c_str(), &sb), 0) << "not saved before W";
  key("w");
  for (int i = 0; i < 100 && stat((dir + "/par_userint").c_str(), &sb) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(stat((dir + "/par_userint").c_str(), &sb), 0);
  user_interface saved;
  EXPECT_EQ(load_user_parameters((dir + "/par_userint").c_str(), &saved), parameter_read_ok);
  EXPECT_EQ(saved.screen_width, 50);
  key("space");
  // The key that ends the saved-settings display is handled as a menu
  // key (space: none), and the menu comes back.
  ASSERT_NE(wait_trace("menu main", at), 0u);
  key("Escape");
  run_result first = wait_program(run, 20);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("GLOBAL PARAMETERS SETUP"), std::string::npos);

  // Standard input closed: a question would end the program at once.
  size_t second = trace_lines(trace).size();
  run =
      start_program(dir, nullptr, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace});
  window = wait_for_window(run, x.name, 30);
  ASSERT_FALSE(window.empty()) << read_file(run.out_path);
  ASSERT_NE(wait_trace("menu main", second), 0u);
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out.find("GLOBAL PARAMETERS SETUP"), std::string::npos) << res.out;
}

}  // namespace

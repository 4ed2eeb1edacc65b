// The wide graph in a receive run of the real program under Xvfb: its
// file is written at the run start with a layout on the screen.
#include "tests/e2e/run_fixture.h"

#include <cstdio>
#include <cstring>

namespace {

struct WideGraphWindow : RunFixture {
  // The value of an integer key of the graph file, -1 when absent.
  static int file_key(const std::string& text, const char* key)
  {
    std::string k = std::string(key) + " [";
    size_t at = text.find(k);
    if (at == std::string::npos) return -1;
    return std::atoi(text.c_str() + at + k.size());
  }
  std::string wait_file(const std::string& path, const char* key, int not_value, int timeout_s = 10)
  {
    for (int i = 0; i < timeout_s * 20; i++) {
      std::string t = read_file(path);
      int v = file_key(t, key);
      if (v >= 0 && v != not_value) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(path);
  }
  // Starts a normal CW run; the graph file it wrote, or "" on failure.
  std::string start_run(size_t* at)
  {
    write_settings(dir);
    start(nullptr);
    *at = wait_trace("menu main", 0);
    if (*at == 0) return "";
    key("b");
    if (wait_trace("launch RxAD", *at) == 0) return "";
    return wait_file(dir + "/par_cw_wg", "check", -1);
  }
  void end_run(size_t at)
  {
    key("x");
    size_t mode_menu = wait_trace("menu mode", at);
    ASSERT_NE(mode_menu, 0u) << read_file(trace);
    key("x");
    ASSERT_NE(wait_trace("menu main", mode_menu), 0u);
    key("Escape");
    run_result res = wait_program(run, 20);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }
};

TEST_F(WideGraphWindow, RunStartLaysOutTheGraphOnTheScreen)
{
  size_t at = 0;
  std::string text = start_run(&at);
  ASSERT_EQ(file_key(text, "check"), 6660024) << text << read_file(run.err_path);
  // The picture is half of the 1280 x 1024 display.
  EXPECT_GE(file_key(text, "xleft"), 0);
  EXPECT_LE(file_key(text, "xright"), 639);
  EXPECT_LT(file_key(text, "ytop"), file_key(text, "yborder"));
  EXPECT_LT(file_key(text, "yborder"), file_key(text, "ybottom"));
  EXPECT_LE(file_key(text, "ybottom"), 511);
  EXPECT_GT(file_key(text, "xpoints"), 3);
  end_run(at);
}

}  // namespace

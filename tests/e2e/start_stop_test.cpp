// Many receive runs in one program: the real program under Xvfb plays a
// small repeating recording (key 1), X stops the run and X again leads to
// the main menu, 200 times. The resident memory after the 200th run is
// that after the 10th, within a small margin, and the sanitizers, which
// check for leaks at the program's exit, report nothing.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "io/file_bytes.h"
#include "tests/e2e/run_fixture.h"

namespace {

constexpr int run_count = 200;
constexpr int first_measured_run = 10;

struct StartStopProgram : RunFixture {
  void SetUp() override
  {
    RunFixture::SetUp();
    write_recording_settings(dir, 1);
    // Half a second of a 16-bit square wave at 48 kHz.
    std::string samples;
    for (int i = 0; i < 24000; i++) {
      uint8_t b[2];
      put_le16(b, uint32_t(int16_t(8000 * ((i / 12) % 2 ? 1 : -1))));
      samples.append(reinterpret_cast<char*>(b), 2);
    }
    write_listed_recording(dir, samples);
  }
};

TEST_F(StartStopProgram, TwoHundredRunsKeepTheirMemoryAndLeakNothing)
{
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  // The address sanitizer keeps freed memory aside (256 MB) to catch late
  // uses: it would fill over the runs and hide what the program holds.
  const char* asan = getenv("ASAN_OPTIONS");
  std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0";
  run = start_program(
      dir, nullptr, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace, asan_options});
  window = wait_for_window(run, x.name, 30);
  ASSERT_FALSE(window.empty()) << read_file(run.err_path);
  size_t at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u);
  long after_first = -1, after_last = -1;
  for (int r = 1; r <= run_count; r++) {
    key("1");
    at = wait_trace("launch Rxfi", at, 30);
    ASSERT_NE(at, 0u) << "run " << r << "\n" << read_file(run.err_path);
    key("x");
    at = wait_trace("menu mode", at, 30);
    ASSERT_NE(at, 0u) << "run " << r << "\n" << read_file(run.err_path);
    key("x");
    at = wait_trace("menu main", at, 30);
    ASSERT_NE(at, 0u) << "run " << r << "\n" << read_file(run.err_path);
    if (r == first_measured_run) after_first = resident_kb(run.pid);
    if (r == run_count) after_last = resident_kb(run.pid);
  }
  std::cout << "resident memory after run " << first_measured_run << ": " << after_first << " kB, after run "
            << run_count << ": " << after_last << " kB\n";
  RecordProperty("rss_kb_run_10", int(after_first));
  RecordProperty("rss_kb_run_200", int(after_last));
  ASSERT_GT(after_first, 0);
  // A run's memory is a few MB: a leak of one block per run would pass the
  // margin long before run 200.
  EXPECT_LE(after_last, after_first + after_first / 20 + 2048);
  key("Escape");
  run_result res = wait_program(run, 30);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

}  // namespace

// Soak: the real program under Xvfb (the test build, with its sanitizers)
// started and stopped over and over, each run a receive mode that needs
// no hardware playing a small repeating recording (key 1), X back to the
// mode menu and X to the main menu. Prints the resident memory after
// cycle 10 and after the last one, both normal CW runs: what the
// allocator gives back after a run depends on the mode that ran. Built without sanitizers it fails when
// they differ by more than 1 %, built with them (whose allocator keeps
// books of its own) it fails on any sanitizer report at the exit, the
// leak check.
// With --live each cycle is a program of its own on the sound card's
// capture (the scratch home's ALSA file plugin fed with silence): a
// receive mode is started from the main menu on it and left with ESC
// while it runs (odd cycles) or with X, X and ESC at the main menu (even
// cycles). Every program must end with status 0 and no sanitizer report;
// the resident memory during the run of cycle 10 and of the last cycle,
// both normal CW, is printed and, built without sanitizers, compared.
//   soak_start_stop [--cycles N] [--live]   (default 1000)
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/soak/soak_main.h"
#include "io/file_bytes.h"
#include "tests/e2e/run_fixture.h"

namespace {

int cycles = 1000;
bool live = false;
constexpr int first_measured = 10;
// The receive modes, each played from the recording in turn.
constexpr int modes[] = {mode_weak_cw, mode_normal_cw, mode_meteor_cw, mode_ssb, mode_fm, mode_am, mode_qrss};
constexpr int mode_total = int(sizeof modes / sizeof modes[0]);

struct StartStopSoak : RunFixture {
  void SetUp() override
  {
    RunFixture::SetUp();
    std::string samples;
    for (int i = 0; i < 24000; i++) {
      uint8_t b[2];
      put_le16(b, uint32_t(int16_t(8000 * ((i / 12) % 2 ? 1 : -1))));
      samples.append(reinterpret_cast<char*>(b), 2);
    }
    write_listed_recording(dir, samples);
    // One mode file per mode, named by the list line of its cycle.
    for (int m : modes) {
      write_recording_settings(dir, 1, m);
      std::string to = dir + "/par_in_" + std::to_string(m);
      ASSERT_EQ(rename((dir + "/par_in").c_str(), to.c_str()), 0);
    }
  }
  void list_mode(int m)
  {
    FILE* l = fopen((dir + "/adfile").c_str(), "w");
    ASSERT_NE(l, nullptr);
    fprintf(l, "in.raw par_in_%d\n", m);
    ASSERT_EQ(fclose(l), 0);
  }
};

TEST_F(StartStopSoak, RunsKeepTheirMemoryAndLeakNothing)
{
  if (live) GTEST_SKIP() << "--live runs the live cycles";
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  // The sanitizer's quarantine of freed memory would fill over the runs
  // and hide what the program holds.
  const char* asan = getenv("ASAN_OPTIONS");
  std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0";
  // The C library gives threads that allocate at the same time arenas of
  // their own, up to eight per processor, and keeps them: with a run's
  // threads coming and going they fill over the first hundred runs.
  // One arena, trimmed at every free, shows what the program itself holds.
  run = start_program(dir, nullptr,
                      {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace, asan_options,
                       "MALLOC_ARENA_MAX=1", "MALLOC_TRIM_THRESHOLD_=0"});
  window = wait_for_window(run, x.name, 60);
  ASSERT_FALSE(window.empty()) << read_file(run.err_path);
  size_t at = wait_trace("menu main", 0, 60);
  ASSERT_NE(at, 0u);
  long after_first = -1, after_last = -1;
  for (int r = 1; r <= cycles; r++) {
    int m = r == first_measured || r == cycles ? int(mode_normal_cw) : modes[(r - 1) % mode_total];
    list_mode(m);
    key("1");
    at = wait_trace("launch Rxfi", at, 60);
    ASSERT_NE(at, 0u) << "cycle " << r << " mode " << m << "\n" << read_file(run.err_path);
    key("x");
    at = wait_trace("menu mode", at, 60);
    ASSERT_NE(at, 0u) << "cycle " << r << " mode " << m << "\n" << read_file(run.err_path);
    key("x");
    at = wait_trace("menu main", at, 60);
    ASSERT_NE(at, 0u) << "cycle " << r << " mode " << m << "\n" << read_file(run.err_path);
    if (r == first_measured) after_first = resident_kb(run.pid);
    if (r == cycles) after_last = resident_kb(run.pid);
    if (r % 100 == 0) std::cout << "cycle " << r << ": " << resident_kb(run.pid) << " kB" << std::endl;
  }
  std::cout << "resident memory after cycle " << first_measured << ": " << after_first << " kB, after cycle "
            << cycles << ": " << after_last << " kB (" << 100.0 * (after_last - after_first) / after_first
            << " %)" << std::endl;
  ASSERT_GT(after_first, 0);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(std::labs(after_last - after_first) * 100, after_first);
#endif
  key("Escape");
  run_result res = wait_program(run, 60);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

struct LiveStartStopSoak : RunFixture {
  void SetUp() override
  {
    RunFixture::SetUp();
    write_settings(dir);
  }
};

// The program's end: status 0, no report of a sanitizer; "" then, else
// what went wrong.
std::string unclean_end(const run_result& res)
{
  if (res.status != 0) return "status " + std::to_string(res.status) + "\n" + res.err;
  for (const char* mark : {"Sanitizer", "runtime error"})
    if (res.err.find(mark) != std::string::npos) return res.err;
  return "";
}

TEST_F(LiveStartStopSoak, LiveRunsEndCleanlyAndKeepTheirMemory)
{
  if (!live) GTEST_SKIP() << "run with --live";
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0";
  long during_first = -1, during_last = -1;
  int unclean = 0;
  for (int r = 1; r <= cycles; r++) {
    const int m = r == first_measured || r == cycles ? int(mode_normal_cw) : modes[(r - 1) % mode_total];
    std::remove(trace.c_str());
    start(nullptr, {asan_options, "MALLOC_ARENA_MAX=1", "MALLOC_TRIM_THRESHOLD_=0"});
    if (HasFatalFailure()) return;
    size_t at = wait_trace("menu main", 0, 60);
    ASSERT_NE(at, 0u) << "cycle " << r << "\n" << read_file(run.err_path);
    const char letter[2] = {char('a' + m), 0};
    key(letter);
    at = wait_trace("launch RxAD", at, 60);
    ASSERT_NE(at, 0u) << "cycle " << r << " mode " << m << "\n" << read_file(trace) << read_file(run.err_path);
    // The capture delivers: the run's input blocks have begun.
    at = wait_trace("load", at, 60);
    ASSERT_NE(at, 0u) << "cycle " << r << " mode " << m << "\n" << read_file(trace) << read_file(run.err_path);
    if (r == first_measured) during_first = resident_kb(run.pid);
    if (r == cycles) during_last = resident_kb(run.pid);
    if (r % 2 == 0) {
      key("x");
      at = wait_trace("menu mode", at, 60);
      ASSERT_NE(at, 0u) << "cycle " << r << " mode " << m << "\n" << read_file(trace) << read_file(run.err_path);
      key("x");
      at = wait_trace("menu main", at, 60);
      ASSERT_NE(at, 0u) << "cycle " << r << " mode " << m << "\n" << read_file(trace) << read_file(run.err_path);
    }
    key("Escape");
    const std::string wrong = unclean_end(wait_program(run, 60));
    if (!wrong.empty()) {
      unclean++;
      ADD_FAILURE() << "cycle " << r << " mode " << m << ": " << wrong;
    }
    if (r % 50 == 0) std::cout << "cycle " << r << ": " << unclean << " unclean ends" << std::endl;
  }
  std::cout << cycles << " cycles, " << unclean << " unclean ends; resident memory during the run of cycle "
            << first_measured << ": " << during_first << " kB, of cycle " << cycles << ": " << during_last
            << " kB (" << 100.0 * (during_last - during_first) / during_first << " %)" << std::endl;
  ASSERT_GT(during_first, 0);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(std::labs(during_last - during_first) * 20, during_first);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
  for (int i = 1; i < argc; i++)
    if (std::string(argv[i]) == "--live") live = true;
  return soak_main(argc, argv, "--cycles", &cycles, first_measured);
}

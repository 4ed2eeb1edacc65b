// Recordings in the real program under Xvfb: main-menu key 1 plays the
// first recording of "adfile" through a receive run, key S records the
// played input to a new raw recording in $HOME/tarvik_data, and key 5
// turns that recording into a .wav file that sox reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "tests/e2e/run_fixture.h"

namespace {

struct RecordingProgram : ::testing::Test {
  std::string dir;
  std::string trace;
  own_display x;
  program_run run;
  std::string window;
  std::string samples;

  void SetUp() override
  {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    trace = dir + "/.trace";
    ASSERT_EQ(run_shell("mkdir -p '" + dir + "/tarvik_data'"), 0);
    write_settings();
    write_recording();
  }
  void TearDown() override
  {
    if (run.pid > 0) wait_program(run, 1);
    run_shell("rm -rf '" + dir + "'");
  }
  // "par_userint", and the mode file the recording's list line names: CW,
  // played once.
  void write_settings() { write_recording_settings(dir); }
  // Three seconds of 16-bit samples at 48 kHz, one channel.
  void write_recording()
  {
    for (int i = 0; i < 3 * 48000; i++) {
      uint8_t b[2];
      put_le16(b, uint32_t(int16_t((i * 37) ^ (i >> 5))));
      samples.append(reinterpret_cast<char*>(b), 2);
    }
    write_listed_recording(dir, samples);
  }
  size_t wait_trace(const std::string& text, size_t from, int timeout_s = 20)
  {
    return wait_trace_line(trace, text, from, timeout_s);
  }
  void key(const char* k) { send_key(x.name, window, k); }
  void type(const std::string& text) { send_text(x.name, window, text); }
  bool wait_file_size(const std::string& path, size_t at_least, int timeout_s = 10)
  {
    struct stat sb;
    for (int i = 0; i < timeout_s * 20; i++) {
      if (stat(path.c_str(), &sb) == 0 && size_t(sb.st_size) >= at_least) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(RecordingProgram, PlayedRecordingIsRecordedAgainAndConvertedToWav)
{
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  run =
      start_program(dir, nullptr, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace});
  window = wait_for_window(run, x.name, 30);
  ASSERT_FALSE(window.empty()) << read_file(run.err_path);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  at = wait_trace("launch Rxfi", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  // Key S while the recording plays: a new recording of the played input.
  key("s");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type("again");
  key("Return");
  std::string again = dir + "/tarvik_data/again.raw";
  ASSERT_TRUE(wait_file_size(again, size_t(raw_header_bytes) + 20000)) << read_file(trace);
  key("s");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key("x");
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  key("x");
  at = wait_trace("menu main", at);
  ASSERT_NE(at, 0u) << read_file(trace);

  std::string rec = read_file(again);
  ASSERT_GT(rec.size(), size_t(raw_header_bytes));
  EXPECT_EQ(get_le32(reinterpret_cast<const uint8_t*>(rec.data()) + 36), 48000u);
  double start = get_le_double(reinterpret_cast<const uint8_t*>(rec.data()) + 4);
  // The playback position's time of day: after the original start.
  EXPECT_GE(start, 3600);
  EXPECT_LT(start, 3600 + 4);
  // Its samples are a stretch of the played ones, at a whole sample.
  std::string head = rec.substr(raw_header_bytes, 4096);
  size_t found = samples.find(head);
  ASSERT_NE(found, std::string::npos);
  EXPECT_EQ(found % 2, 0u);
  size_t n = std::min(rec.size() - raw_header_bytes, samples.size() - found);
  EXPECT_EQ(rec.compare(raw_header_bytes, n, samples, found, n), 0);

  // Key 5: the RAW to WAV converter on the new recording, by the name
  // given at S.
  key("5");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type("again");
  key("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type("again");
  key("Return");
  std::string wav = dir + "/tarvik_data/again.wav";
  ASSERT_TRUE(wait_file_size(wav, 44 + n));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  key("space");
  std::string out;
  ASSERT_EQ(run_shell("for o in -r -c -b; do soxi $o '" + wav + "'; done 2>&1 | tr '\\n' ' '", &out), 0);
  EXPECT_EQ(out, "48000 1 16 ");
  std::string data = read_file(wav).substr(44);
  EXPECT_EQ(data.compare(0, n, rec, raw_header_bytes, n), 0) << "the .wav holds the recording's samples";
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

}  // namespace

// The A/D input test in the real program under Xvfb, fed by a recording
// of a steady tone with known extremes. Paused, the screen dump (key G)
// shows the largest and smallest sample of the last quarter second and a
// trace whose height is the tone's amplitude and whose period is the
// tone's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "tests/e2e/ad_test_dump.h"
#include "tests/e2e/run_fixture.h"

namespace {

constexpr int rate = 48000;
constexpr double tone_hz = 1200;  // 40 samples a period: its peaks are sampled exactly

struct ad_case {
  const char* name;
  int input_mode;    // 0: 16-bit, 9: 32-bit from a recording of 24-bit samples
  double amplitude;  // of the samples as the screen sees them
  double unit;       // of the trace: 32-bit samples are drawn in units of 2^16
  const char* max_text;
  const char* min_text;
};

void PrintTo(const ad_case& c, std::ostream* os) { *os << c.name; }

std::string tone_samples(const ad_case& c)
{
  std::string out;
  for (int i = 0; i < 6 * rate; i++) {
    double v = std::round(c.amplitude / 256 * std::sin(2 * M_PI * tone_hz * i / rate)) * 256;
    if (!(c.input_mode & 1)) v = std::round(c.amplitude * std::sin(2 * M_PI * tone_hz * i / rate));
    uint8_t b[4];
    if (c.input_mode & 1) {
      // The top three bytes of the 32-bit sample.
      put_le32(b, uint32_t(int32_t(v / 256)));
      out.append(reinterpret_cast<char*>(b), 3);
    } else {
      put_le16(b, uint32_t(uint16_t(int16_t(v))));
      out.append(reinterpret_cast<char*>(b), 2);
    }
  }
  return out;
}

class AdTestRun : public RunFixture, public ::testing::WithParamInterface<ad_case> {};

TEST_P(AdTestRun, TheDumpShowsTheExtremesAndTheToneItself)
{
  const ad_case& c = GetParam();
  write_recording_settings(dir, 1, mode_soundcard_test, 0, c.input_mode, rate);
  write_listed_recording(dir, tone_samples(c), 1, c.input_mode, rate);
  ASSERT_EQ(mkdir((dir + "/tarvik_data").c_str(), 0755), 0);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  at = wait_trace("launch Rxfi", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  at = wait_trace("launch ADte", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  // A few quarter seconds of statistics, then the picture stands still.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  key("p");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  key("g");
  for (const char* k : {"a", "d", "Return"}) key(k);
  std::string gif = dir + "/tarvik_data/ad.gif";
  for (int i = 0; i < 200 && read_file(gif).size() < 14; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(read_file(gif).size(), 14u) << "no screen dump\n" << read_file(run.err_path);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  end_run(at);

  check_ad_test_dump(gif, c.name, c.max_text, c.min_text, c.amplitude / c.unit, tone_hz, rate);
}

// A 16-bit tone of amplitude 20000, and a 32-bit one of 256 x 5120001
// (2^16 x 20000 + 256): divided by 2048 toward zero both extremes show
// 640000, where floor division would show -640001 for the minimum.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AdTestRun,
    ::testing::Values(ad_case{"bits16", 0, 20000, 1, "AD max = 020000   ", "AD min = -20000   "},
                      ad_case{"bits32", 9, 256.0 * 5120001, 65536, "AD max = 640000   ",
                              "AD min = -640000   "}),
    [](const ::testing::TestParamInfo<ad_case>& info) { return std::string(info.param.name); });

}  // namespace

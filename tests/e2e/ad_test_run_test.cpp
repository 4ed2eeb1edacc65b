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

  std::string size;
  ASSERT_EQ(run_shell("identify -format '%w %h' '" + gif + "'", &size), 0);
  int w = 0, h = 0;
  ASSERT_EQ(sscanf(size.c_str(), "%d %d", &w, &h), 2);
  ASSERT_EQ(run_shell("convert '" + gif + "' -depth 8 'rgb:" + dir + "/ad.rgb'"), 0);
  const std::string rgb = read_file(dir + "/ad.rgb");
  ASSERT_EQ(rgb.size(), size_t(w) * size_t(h) * 3);
  auto colour = [&](int x, int y) {
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };

  // The max and min row: lit where the program's font lights these texts.
  ASSERT_TRUE(set_screen_size(w, h));
  select_font(1);
  fill_box(0, 0, screen_width, screen_height, 0);
  set_text_color(7);
  show_text_at_cell(1, 9, c.max_text);
  show_text_at_cell(41, 9, c.min_text);
  int differing = 0;
  const int L = text_grid.line_height;
  for (int y = 9 * L + 1; y < 10 * L; y++)
    for (int x = text_grid.advance; x < 60 * text_grid.advance && x < w; x++) {
      bool here = screen_buffer[(screen_height - y) * screen_width + x] != 0;
      if (here != (colour(x, y) != 0)) differing++;
    }
  EXPECT_EQ(differing, 0) << "the dump does not show \"" << c.max_text << "\" and \"" << c.min_text << "\"";

  // The trace area: the rows filled with the commonest colour of the
  // lower half.
  std::map<int, int> count;
  for (int y = h / 2; y < h; y++)
    for (int x = 0; x < w; x++) count[colour(x, y)]++;
  int box = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
              return a.second < b.second;
            })->first;
  int top = -1, bottom = -1;
  for (int y = 0; y < h; y++) {
    int n = 0;
    for (int x = 0; x < w; x++) n += colour(x, y) == box;
    if (n > w * 9 / 10) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  ASSERT_GT(bottom - top, 20) << "no trace area";
  const double half = (bottom - top + 1) / 2.0, centre = top + half;
  // One trace pixel per column; full height is 40000 units.
  std::vector<double> level;
  // The box leaves out the last column.
  for (int x = 0; x < w - 1; x++) {
    int row = -1;
    for (int y = bottom; y >= top; y--)
      if (colour(x, y) != box) row = y;
    ASSERT_GE(row, 0) << "column " << x << " has no trace";
    level.push_back((centre - row) / half * 40000);
  }
  double hi = *std::max_element(level.begin(), level.end());
  double lo = *std::min_element(level.begin(), level.end());
  const double pixel = 40000 / half;
  double amplitude = c.amplitude / c.unit;
  printf("%s: trace from %.0f to %.0f (one row %.0f), tone %.0f\n", c.name, lo, hi, pixel, amplitude);
  EXPECT_NEAR(hi, amplitude, 1.5 * pixel);
  EXPECT_NEAR(lo, -amplitude, 1.5 * pixel);
  // The period from the rising crossings of the centre, one sample a column.
  std::vector<int> rises;
  for (int x = 1; x < w - 1; x++)
    if (level[size_t(x - 1)] < 0 && level[size_t(x)] >= 0) rises.push_back(x);
  ASSERT_GE(rises.size(), 3u);
  std::vector<int> periods;
  for (size_t i = 1; i < rises.size(); i++) periods.push_back(rises[i] - rises[i - 1]);
  std::sort(periods.begin(), periods.end());
  double hz = double(rate) / periods[periods.size() / 2];
  printf("%s: %zu rising crossings, %.1f Hz\n", c.name, rises.size(), hz);
  EXPECT_NEAR(hz, tone_hz, 1.0);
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

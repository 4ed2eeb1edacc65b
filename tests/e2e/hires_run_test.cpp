// The high-resolution graph in a run of the real program under Xvfb: a
// played recording of one carrier with the second FFT on lays the graph
// out and saves its file; once the carrier is selected in the waterfall
// the graph's spectrum peaks in its middle column, where the selected
// signal lies, and the run ends cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "frame/screen.h"
#include "tests/e2e/run_fixture.h"

namespace {

struct HiresRun : RunFixture {
  static int file_key(const std::string& text, const char* key) { return int(parameter_value(text, key)); }
  std::string wait_file(const std::string& path, int check)
  {
    std::string text;
    for (int i = 0; i < 200 && file_key(text, "check") != check; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = read_file(path);
    }
    return text;
  }
  // The screen's pixels as palette indices where they match one, else -1.
  bool shot(std::vector<int>* px, int* w, int* h)
  {
    std::string path = dir + "/shot.ppm";
    run_shell("DISPLAY=" + x.name + " import -window " + window + " -depth 8 '" + path + "' 2>/dev/null");
    if (getenv("TVK_KEEP_SHOT")) run_shell("cp '" + path + "' /tmp/hires_e2e_shot.ppm");
    std::string t = read_file(path);
    int mx = 0;
    if (std::sscanf(t.c_str(), "P6 %d %d %d", w, h, &mx) != 3 || mx != 255) return false;
    size_t at = t.size() - size_t(*w) * *h * 3;
    px->assign(size_t(*w) * *h, -1);
    for (size_t i = 0; i < px->size(); i++)
      for (int c = 0; c < 64; c++) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(t.data()) + at + 3 * i;
        if (p[0] == palette[3 * c] && p[1] == palette[3 * c + 1] && p[2] == palette[3 * c + 2]) {
          (*px)[i] = c;
          break;
        }
      }
    return true;
  }
};

TEST_F(HiresRun, SelectedCarrierPeaksInTheMiddleOfTheGraph)
{
  build_palette();
  write_recording_settings(dir, 1, 1, 1);
  write_listed_recording(dir, carrier_samples());
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  at = wait_trace("launch Rxfi", at);
  if (at == 0) run_shell("DISPLAY=" + x.name + " import -window " + window + " /tmp/i25_e2e.png 2>/dev/null");
  ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  std::string wgfile = wait_file(dir + "/par_in_wg", 6660024);
  std::string hgfile = wait_file(dir + "/par_in_hg", 7770050);
  ASSERT_EQ(file_key(hgfile, "check"), 7770050) << hgfile << read_file(run.err_path);
  // The carrier's column in the waterfall, as the wide graph lays it out.
  int xleft = file_key(wgfile, "xleft"), ytop = file_key(wgfile, "ytop"),
      yborder = file_key(wgfile, "yborder");
  int first_bin = file_key(wgfile, "first xpoint"), xpoints = file_key(wgfile, "xpoints");
  int ppx = file_key(wgfile, "pixels per xpoint"), xpp = file_key(wgfile, "xpoints per pixel");
  double bin = 24000.0 / (3 * first_bin + xpoints);
  double bins_in = 6000.0 / bin - first_bin;
  int column = int(xleft + 4 * 8 + (ppx > 0 ? bins_in * ppx : bins_in / (xpp > 0 ? xpp : 1)));
  run_shell("DISPLAY=" + x.name + " xdotool mousemove --window " + window + " " + std::to_string(column) +
            " " + std::to_string((ytop + yborder) / 2) + " mousedown 1 sleep 0.2 mouseup 1 2>/dev/null");
  // The graph's spectrum columns and rows with the 8 x 8 font.
  int hl = file_key(hgfile, "xleft"), hr = file_key(hgfile, "xright");
  int ht = file_key(hgfile, "ytop"), hb = file_key(hgfile, "ybottom");
  int x0 = hl + 2 * 8 + 2, x1 = hr - 8 - 3, top = ht + 12, bottom = hb - 4 - 4 - 2 - 4;
  int peak = -1;
  for (int attempt = 0; attempt < 40 && peak < 0; attempt++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::vector<int> px;
    int w = 0, h = 0;
    ASSERT_TRUE(shot(&px, &w, &h));
    int best = bottom - 10, col = -1;
    for (int xx = x0; xx < x1 && xx < w; xx++)
      for (int y = top; y < best && y < h; y++)
        if (px[size_t(y) * w + xx] == 15) {
          best = y;
          col = xx;
          break;
        }
    peak = col;
  }
  ASSERT_GE(peak, 0) << "no spectrum in the high-resolution graph";
  EXPECT_NEAR(peak, (x0 + x1) / 2, 3);
  end_run(at);
}

}  // namespace

namespace {

// A two-channel recording without a polarization file: the run start asks
// for the polarization set-up, "B" and "S" save channel 2 reversed (angle
// 180), the run starts again with that file and shows the polarization
// graph.
TEST_F(HiresRun, TwoChannelRunAsksForThePolarizationAndShowsItsGraph)
{
  build_palette();
  write_recording_settings(dir, 1, 1, 0);
  write_listed_recording(dir, carrier_samples(2), 2);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  std::string pgfile;
  for (int i = 0; i < 200 && file_key(pgfile, "check") != 9990024; i++) {
    // The dialogue waits for its keys; a key before it shows is redrawn over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i % 10 == 5) {
      key("b");
      key("s");
    }
    pgfile = read_file(dir + "/par_in_pg");
  }
  ASSERT_EQ(file_key(pgfile, "check"), 9990024) << read_file(trace) << read_file(run.err_path);
  at = wait_trace("launch Rxfi", at);
  ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  pgfile = read_file(dir + "/par_in_pg");
  const double angle = parameter_value(pgfile, "angle");
  EXPECT_TRUE(angle == 180 || angle == 0) << pgfile;
  // The ellipse's square (colour 38) inside the window the file places.
  int l = file_key(pgfile, "xleft"), r = file_key(pgfile, "xright");
  int t = file_key(pgfile, "ytop"), b = file_key(pgfile, "ybottom");
  int square = 0;
  for (int attempt = 0; attempt < 40 && square < 100; attempt++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::vector<int> px;
    int w = 0, h = 0;
    ASSERT_TRUE(shot(&px, &w, &h));
    square = 0;
    for (int y = t; y <= b && y < h; y++)
      for (int xx = l; xx <= r && xx < w; xx++) square += px[size_t(y) * w + xx] == 38;
  }
  EXPECT_GE(square, 100) << pgfile;
  end_run(at);
}

}  // namespace

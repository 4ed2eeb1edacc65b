// The wide graph in runs of the real program under Xvfb: a live run lays
// it out on the screen and saves it. With a played recording of one
// carrier the wide spectrum shows its peak, and an xdotool click on the
// waterfall above the peak selects it: channel 0's marker stands within
// one bin of the carrier; a click on a zoom button lays the graph out anew
// and saves the new zoom. The screen is read back with a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "tests/e2e/run_fixture.h"

namespace {

struct CarrierRun : RunFixture {
  int file_key(const std::string& text, const char* key)
  {
    std::string k = std::string(key) + " [";
    size_t at = text.find(k);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + k.size());
  }
  // Twelve seconds of a 6 kHz carrier at 48 kHz, one channel, listed in
  // "adfile" with the CW mode file "par_in".
  // Twelve seconds of a 6 kHz carrier with a little noise.
  void write_recording()
  {
    write_recording_settings(dir);
    write_listed_recording(dir, carrier_samples());
  }
  // Starts the recording's run (or, live, a normal CW run from the sound
  // card); the graph file it wrote.
  std::string start_run(size_t* at, bool live = false)
  {
    if (live)
      write_settings(dir);
    else
      write_recording();
    start(nullptr);
    *at = wait_trace("menu main", 0);
    if (*at == 0) return "";
    key(live ? "b" : "1");
    *at = wait_trace(live ? "launch RxAD" : "launch Rxfi", *at);
    if (*at == 0) return "";
    std::string path = dir + (live ? "/par_cw_wg" : "/par_in_wg");
    std::string text;
    for (int i = 0; i < 100 && file_key(text, "check") != 6660024; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = read_file(path);
    }
    return text;
  }
};

TEST_F(CarrierRun, RunStartLaysOutTheGraphOnTheScreen)
{
  size_t at = 0;
  std::string text = start_run(&at, true);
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

TEST_F(CarrierRun, ClickOnTheCarrierSelectsItWithinOneBin)
{
  build_palette();
  size_t at = 0;
  std::string wgfile = start_run(&at);
  ASSERT_EQ(file_key(wgfile, "check"), 6660024) << wgfile;
  int xleft = file_key(wgfile, "xleft"), xright = file_key(wgfile, "xright");
  int ytop = file_key(wgfile, "ytop"), yborder = file_key(wgfile, "yborder"),
      ybottom = file_key(wgfile, "ybottom");
  int ppx = file_key(wgfile, "pixels per xpoint");
  int first = xleft + 4 * 8, last = xright - 2 * 8;  // the 8 x 8 font
  // The averaged spectrum: the column whose dot stands highest.
  int peak = -1, peak_row = ybottom;
  for (int attempt = 0; attempt < 40 && peak < 0; attempt++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    picture p;
    ASSERT_TRUE(screenshot(&p));
    int best = ybottom, col = -1;
    for (int xx = first; xx <= last; xx++)
      for (int y = yborder + 1; y < ybottom - 1; y++)
        if (p.is(xx, y, 15) || p.is(xx, y, 12)) {
          if (y < best) best = y, col = xx;
          break;
        }
    // A peak well above the noise.
    if (col >= 0 && best < ybottom - 20) peak = col, peak_row = best;
  }
  ASSERT_GE(peak, 0) << "no spectrum peak";
  // The carrier's column from the layout: the full span starts a third of
  // the unshown bins in, the first FFT's bins cover 0 .. 24 kHz.
  int first_bin = file_key(wgfile, "first xpoint"), xpoints = file_key(wgfile, "xpoints");
  int xpp = file_key(wgfile, "xpoints per pixel");
  double bin = 24000.0 / (3 * first_bin + xpoints);
  double bins_in = 6000.0 / bin - first_bin;
  double expected = first + (ppx > 0 ? bins_in * ppx : bins_in / (xpp > 0 ? xpp : 1));
  EXPECT_NEAR(peak, expected, 2.0 * (ppx > 0 ? ppx : 1)) << wgfile;
  click(peak, (ytop + yborder) / 2);
  // Channel 0's marker: the column with most rows of colour 32.
  int marker = -1;
  for (int attempt = 0; attempt < 20 && marker < 0; attempt++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    picture p;
    ASSERT_TRUE(screenshot(&p));
    int most = 0;
    for (int xx = first; xx <= last; xx++) {
      int n = 0;
      for (int y = yborder + 1; y < ybottom - 1; y++) n += p.is(xx, y, 32);
      if (n > most) most = n, marker = xx;
    }
    if (most < (ybottom - yborder) / 4) marker = -1;
  }
  ASSERT_GE(marker, 0) << "no marker after the click; peak at " << peak << " row " << peak_row;
  int bin_pixels = ppx > 0 ? ppx : 1;
  EXPECT_LE(std::abs(marker - peak), bin_pixels) << "peak " << peak << " marker " << marker;
  end_run(at);
}

TEST_F(CarrierRun, ZoomButtonClickedDuringARunChangesTheGraph)
{
  size_t at = 0;
  std::string text = start_run(&at);
  ASSERT_EQ(file_key(text, "check"), 6660024) << text << read_file(run.err_path);
  int xright = file_key(text, "xright"), ytop = file_key(text, "ytop");
  int ppx = file_key(text, "pixels per xpoint"), xpp = file_key(text, "xpoints per pixel");
  // The top right corner button (zoom out, lower end kept), one advance
  // in from the right edge with the 8 x 8 font.
  click(xright - 8, ytop + 7);
  std::string after = text;
  for (int i = 0; i < 100 && file_key(after, "xpoints") == file_key(text, "xpoints"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = read_file(dir + "/par_in_wg");
  }
  EXPECT_NE(file_key(after, "xpoints"), file_key(text, "xpoints")) << after;
  // The lower end stays unless the wider span no longer fits above it.
  EXPECT_LE(file_key(after, "first xpoint"), file_key(text, "first xpoint")) << after;
  if (ppx > 1)
    EXPECT_EQ(file_key(after, "pixels per xpoint"), ppx / 2) << after;
  else
    EXPECT_GT(file_key(after, "xpoints per pixel"), xpp) << after;
  end_run(at);
}

}  // namespace

// The windows of a normal CW run in the real program under Xvfb: F1 with
// the pointer over a window shows that spot's help page, a drag on a
// window's top edge moves it, and the next start puts it where it was
// left. Places are read from the graph files each window keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/run_fixture.h"

namespace {

struct graph_place {
  int left = -1, top = -1, right = -1, bottom = -1;
};

int file_value(const std::string& text, const char* key)
{
  std::string k = std::string(key) + " [";
  size_t at = text.find(k);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + k.size());
}

// A point of the screen and the help page F1 shows there.
struct spot {
  std::string what;
  int x, y, help;
};

struct WindowRun : RunFixture {
  // The place in a graph file, once the run has written it.
  graph_place place_of(const char* file)
  {
    graph_place p;
    for (int i = 0; i < 200; i++) {
      std::string text = read_file(dir + "/" + file);
      p = {file_value(text, "xleft"), file_value(text, "ytop"), file_value(text, "xright"),
           file_value(text, "ybottom")};
      if (p.bottom > p.top && p.right > p.left) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return p;
  }
  void point_at(int px, int py)
  {
    run_shell("DISPLAY=" + x.name + " xdotool mousemove --window " + window + " " + std::to_string(px) + " " +
              std::to_string(py) + " 2>/dev/null");
  }
  void drag(int px, int py, int dy)
  {
    const std::string w = " mousemove --window " + window + " " + std::to_string(px) + " ";
    run_shell("DISPLAY=" + x.name + " xdotool" + w + std::to_string(py) + " mousedown 1 sleep 0.2" + w +
              std::to_string(py + dy / 3) + " sleep 0.2" + w + std::to_string(py + dy) +
              " sleep 0.2 mouseup 1 2>/dev/null");
  }
  // F1 with the pointer at each spot shows the top of its help page; a
  // key puts the run back.
  void expect_help_pages(const std::vector<spot>& spots)
  {
    for (const spot& s : spots) {
      SCOPED_TRACE(s.what);
      std::vector<screen_text> page = help_page_top(s.help, 1);
      ASSERT_EQ(page.size(), 2u) << "help entry " << s.help;
      point_at(s.x, s.y);
      key("F1");
      EXPECT_EQ(shows(page), "");
      key("space");
      EXPECT_TRUE(stops_showing(page)) << "the page stays";
    }
  }
  // The program started (trace from line `from` on), and from its main
  // menu a normal CW run of the sound input; the trace index after the
  // input's launch.
  size_t start_live_run(size_t from = 0)
  {
    start(nullptr);
    size_t at = wait_trace("menu main", from);
    EXPECT_NE(at, 0u) << read_file(run.err_path);
    if (at == 0) return 0;
    key("b");
    at = wait_trace("launch RxAD", at);
    EXPECT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
    return at;
  }
};

// F1 over the waterfall (help 2), the frequency window's upper and lower
// half (84, 87), the coherent graph's inside (68) and its top edge (101);
// a key after each page goes back to the run.
TEST_F(WindowRun, F1OverEachAreaShowsItsHelpPage)
{
  write_settings(dir);
  size_t at = start_live_run();
  ASSERT_NE(at, 0u);
  const graph_place wide = place_of("par_cw_wg"), freq = place_of("par_cw_fg"),
                    coherent = place_of("par_cw_cg");
  ASSERT_GT(wide.bottom, wide.top);
  ASSERT_GT(freq.bottom, freq.top);
  ASSERT_GT(coherent.bottom, coherent.top);
  const std::vector<spot> spots = {
      {"waterfall", (wide.left + wide.right) / 2, wide.top + (wide.bottom - wide.top) / 5, 2},
      {"frequency, upper half", (freq.left + freq.right) / 2, freq.top + (freq.bottom - freq.top) / 4, 84},
      {"frequency, lower half", (freq.left + freq.right) / 2, freq.bottom - (freq.bottom - freq.top) / 4, 87},
      {"coherent graph", (coherent.left + coherent.right) / 2, (coherent.top + coherent.bottom) / 2, 68},
      {"coherent graph's top edge", (coherent.left + coherent.right) / 2, coherent.top + 1, 101},
  };
  expect_help_pages(spots);
  end_run(at);
}

// The other windows of a receive run, all open at once: a recording of
// two RF channels (the polarization graph) with the second FFT (the
// high-resolution graph) and AFC (its graph) on; the baseband graph and
// the S-meter graph are there in every receive run. F1 at each window's
// top edge, on the AFC graph's first button and inside each graph shows
// the page of that spot.
TEST_F(WindowRun, F1OverTheOtherWindowsShowsTheirHelpPages)
{
  write_recording_settings(dir, 1, 1, 1);
  {
    const std::string path = dir + "/par_in", afc_off = "Enable AFC/SPUR/DECODE (2=auto spur) [0]";
    std::string text = read_file(path);
    size_t at = text.find(afc_off);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, afc_off.size(), "Enable AFC/SPUR/DECODE (2=auto spur) [1]");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  write_listed_recording(dir, carrier_samples(2), 2);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  // The polarization set-up of a first two-channel run, saved as it is.
  ASSERT_EQ(shows({{5, 13, "S => Save to disk and exit"}}), "");
  key("s");
  at = wait_trace("launch Rxfi", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  const graph_place base = place_of("par_in_bg"), hires = place_of("par_in_hg"), afc = place_of("par_in_ag"),
                    meter = place_of("par_in_mg"), pol = place_of("par_in_pg");
  std::string files;
  run_shell("ls " + dir, &files);
  for (const graph_place& p : {base, hires, afc, meter, pol}) ASSERT_GT(p.bottom, p.top) << files;
  select_font(1);
  const int cw = text_grid.advance, lh = text_grid.line_height;
  auto middle = [](const graph_place& p) { return (p.left + p.right) / 2; };
  // The baseband graph's border between waterfall and spectrum, and its
  // spectrum rows from a text line below the border to three lines above
  // the bottom.
  const int border = file_value(read_file(dir + "/par_in_bg"), "yborder");
  ASSERT_GT(border, base.top);
  const int spectrum_middle = (border + lh + 4 + base.bottom - 3 * lh) / 2;
  // The polarization graph's ellipse square of radius K below its top
  // edge, the phase scale under it and then the averaging bar, which
  // takes only the square's right half.
  const int pol_k = std::min(pol.bottom - pol.top - 3 * lh, pol.right - pol.left - 2) / 2;
  const int pol_bar_row = pol.top + 2 * pol_k + 2 + lh / 2 + lh;
  const std::vector<spot> spots = {
      {"baseband graph's top edge", middle(base), base.top + 1, 100},
      {"baseband graph's border line", middle(base), border, 100},
      {"baseband graph's spectrum", middle(base), spectrum_middle, 34},
      {"high-resolution graph's top edge", middle(hires), hires.top + 1, 100},
      {"high-resolution spectrum", middle(hires), hires.top + (hires.bottom - hires.top) / 3, 13},
      {"AFC graph's top edge", middle(afc), afc.top + 1, 100},
      {"AFC graph's range-down button", afc.left + cw + cw / 2, afc.top + lh / 2 + 3 + lh / 2, 25},
      {"S-meter graph's top edge", middle(meter), meter.top + 1, 102},
      {"S-meter graph's inside", middle(meter), (meter.top + meter.bottom) / 2, 312},
      {"polarization graph's top edge", middle(pol), pol.top + 1, 101},
      {"polarization ellipse", middle(pol), pol.top + pol_k + 2, 55},
      {"beside the polarization averaging bar", middle(pol) - pol_k / 2, pol_bar_row, 255},
  };
  expect_help_pages(spots);
  end_run(at);
}

// A drag on the top edge moves the frequency window and the coherent graph
// down; the next start of the program places them there again.
TEST_F(WindowRun, ADraggedWindowKeepsItsPlaceAtTheNextStart)
{
  write_settings(dir);
  size_t at = start_live_run();
  ASSERT_NE(at, 0u);
  const char* files[] = {"par_cw_fg", "par_cw_cg"};
  graph_place moved[2];
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(files[i]);
    graph_place p = place_of(files[i]);
    ASSERT_GT(p.bottom, p.top);
    drag((p.left + p.right) / 2, p.top + 1, 30);
    for (int k = 0; k < 200 && place_of(files[i]).top == p.top; k++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    moved[i] = place_of(files[i]);
    EXPECT_GT(moved[i].top, p.top) << "the drag did not move the window";
    EXPECT_EQ(moved[i].bottom - moved[i].top, p.bottom - p.top) << "the drag changed its height";
    EXPECT_EQ(moved[i].left, p.left);
  }
  end_run(at);

  at = start_live_run(at);
  ASSERT_NE(at, 0u);
  // The top edge is where the drag left it (help 101 there; left at its
  // old place the spot would be inside the window).
  const std::vector<screen_text> edge = help_page_top(101, 1);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(files[i]);
    point_at((moved[i].left + moved[i].right) / 2, moved[i].top + 1);
    key("F1");
    EXPECT_EQ(shows(edge), "");
    key("space");
    EXPECT_TRUE(stops_showing(edge)) << "the page stays";
    graph_place p = place_of(files[i]);
    EXPECT_EQ(p.top, moved[i].top);
    EXPECT_EQ(p.left, moved[i].left);
    EXPECT_EQ(p.bottom, moved[i].bottom);
  }
  end_run(at);
}

}  // namespace

// The windows of a normal CW run in the real program under Xvfb: F1 with
// the pointer over a window shows that spot's help page, a drag on a
// window's top edge moves it, and the next start puts it where it was
// left. Places are read from the graph files each window keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/run_fixture.h"
#include "tests/eventually.h"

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
  // menu a run of the sound input in the mode of `mode_key` (normal CW
  // unless said otherwise); the trace index after the input's launch.
  size_t start_live_run(size_t from = 0, const char* mode_key = "b")
  {
    start(nullptr);
    size_t at = wait_trace("menu main", from);
    EXPECT_NE(at, 0u) << read_file(run.err_path);
    if (at == 0) return 0;
    key(mode_key);
    at = wait_trace("launch RxAD", at);
    EXPECT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
    return at;
  }
  // par_userint, and the listed recording of two RF channels played
  // endlessly with the second FFT and AFC on (normal CW): every receive
  // window but the frequency window's and the coherent graph's is open in
  // its run.
  void write_two_channel_recording()
  {
    write_recording_settings(dir, 1, 1, 1);
    const std::string path = dir + "/par_in", afc_off = "Enable AFC/SPUR/DECODE (2=auto spur) [0]";
    std::string text = read_file(path);
    size_t at = text.find(afc_off);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, afc_off.size(), "Enable AFC/SPUR/DECODE (2=auto spur) [1]");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    write_listed_recording(dir, carrier_samples(2), 2);
  }
  // Own station data (and an empty station database): a live receive run
  // opens the moon window, small, at a free spot below the baseband graph
  // (left to itself it lands inside the baseband graph, see the report of
  // this branch). A recording with its own mode file plays without it.
  void write_own_station()
  {
    std::ofstream(dir + "/par_cw_eg") << "ytop [350]\nybottom [364]\nxleft [120]\nxright [135]\nminim [1]\n";
    ASSERT_EQ(mkdir((dir + "/emedir").c_str(), 0755), 0);
    std::ofstream(dir + "/emedir/own_info") << "Auto init [1]\nUTC correction [0]\n"
                                               "Latitude (+ for N) [59.5]\nLongitude (+ for E) [17.25]\n";
    std::ofstream(dir + "/emedir/tarvik_dxdata") << "0\n0\n";
  }
  // The program started (trace from line `from` on) and the recording
  // played; the first run of two channels asks for the polarization
  // set-up, which is saved as it is. The trace index after the launch.
  size_t start_recording_run(size_t from, bool first)
  {
    start(nullptr);
    size_t at = wait_trace("menu main", from);
    EXPECT_NE(at, 0u) << read_file(run.err_path);
    if (at == 0) return 0;
    key("1");
    if (first) {
      EXPECT_EQ(shows({{5, 13, "S => Save to disk and exit"}}), "");
      key("s");
    }
    at = wait_trace("launch Rxfi", at);
    EXPECT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
    return at;
  }
  // Each window of `files` dragged by the middle of its top edge `dy`
  // pixels down: its graph file has a new top further down and, for a
  // window that only moves (`moves_whole`), the same height and left
  // edge. The places after the drags.
  std::vector<graph_place> drag_tops(const std::vector<const char*>& files, int dy, bool moves_whole)
  {
    std::vector<graph_place> moved;
    for (const char* file : files) {
      SCOPED_TRACE(file);
      const graph_place p = place_of(file);
      moved.push_back(p);
      if (p.bottom <= p.top) {
        std::string listing;
        run_shell("ls " + dir, &listing);
        ADD_FAILURE() << "no place in " << file << "; files: " << listing;
        continue;
      }
      moved.pop_back();
      drag((p.left + p.right) / 2, p.top + 1, dy);
      for (int k = 0; k < 200 && place_of(file).top == p.top; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      moved.push_back(place_of(file));
      EXPECT_GT(moved.back().top, p.top) << "the drag did not move the window";
      if (!moves_whole) continue;
      EXPECT_EQ(moved.back().bottom - moved.back().top, p.bottom - p.top) << "the drag changed its height";
      EXPECT_EQ(moved.back().left, p.left);
    }
    return moved;
  }
  // After a new start each window of `files` is where `moved` says: F1 at
  // the middle of that top edge shows the edge's help page (at the old
  // place the spot would be inside the window), and its graph file still
  // holds the place.
  void expect_kept_places(const std::vector<const char*>& files, const std::vector<graph_place>& moved,
                          const std::vector<int>& edge_help)
  {
    ASSERT_EQ(moved.size(), files.size());
    std::vector<spot> spots;
    for (size_t i = 0; i < files.size(); i++)
      spots.push_back({std::string(files[i]) + "'s moved top edge", (moved[i].left + moved[i].right) / 2,
                       moved[i].top + 1, edge_help[i]});
    expect_help_pages(spots);
    for (size_t i = 0; i < files.size(); i++) {
      SCOPED_TRACE(files[i]);
      const graph_place p = place_of(files[i]);
      EXPECT_EQ(p.top, moved[i].top);
      EXPECT_EQ(p.left, moved[i].left);
      EXPECT_EQ(p.bottom, moved[i].bottom);
    }
  }
};

// F1 over the waterfall (help 2), the frequency window's upper and lower
// half (84, 87), the coherent graph's inside (68) and its top edge (101),
// the moon window's top edge (101) and its mode button (70); a key after
// each page goes back to the run.
TEST_F(WindowRun, F1OverEachAreaShowsItsHelpPage)
{
  write_settings(dir);
  write_own_station();
  size_t at = start_live_run();
  ASSERT_NE(at, 0u);
  const graph_place wide = place_of("par_cw_wg"), freq = place_of("par_cw_fg"),
                    coherent = place_of("par_cw_cg"), moon = place_of("par_cw_eg");
  ASSERT_GT(wide.bottom, wide.top);
  ASSERT_GT(freq.bottom, freq.top);
  ASSERT_GT(coherent.bottom, coherent.top);
  ASSERT_GT(moon.bottom, moon.top);
  // The moon window starts small: its top edge and the mode button, a
  // character cell in from the left edge and half a line above the bottom.
  select_font(1);
  const int cw = text_grid.advance, lh = text_grid.line_height;
  const std::vector<spot> spots = {
      {"waterfall", (wide.left + wide.right) / 2, wide.top + (wide.bottom - wide.top) / 5, 2},
      {"frequency, upper half", (freq.left + freq.right) / 2, freq.top + (freq.bottom - freq.top) / 4, 84},
      {"frequency, lower half", (freq.left + freq.right) / 2, freq.bottom - (freq.bottom - freq.top) / 4, 87},
      {"coherent graph", (coherent.left + coherent.right) / 2, (coherent.top + coherent.bottom) / 2, 68},
      {"coherent graph's top edge", (coherent.left + coherent.right) / 2, coherent.top + 1, 101},
      {"moon window's top edge", (moon.left + moon.right) / 2, moon.top + 1, 101},
      {"moon window's mode button", moon.left + cw - 1, moon.bottom - lh / 2 - 1, 70},
  };
  expect_help_pages(spots);
  end_run(at);
}

// The moon window in its full mode (own-station data, "minim" 0): F1 on
// each of its four edges (101), on the mode button (70), the locator
// field (71) and the callsign field (72); a click on the mode button then
// makes it small.
TEST_F(WindowRun, F1OverEachAreaOfTheFullMoonWindowShowsItsPage)
{
  write_settings(dir);
  write_own_station();
  select_font(1);
  const int cw = text_grid.advance, lh = text_grid.line_height;
  // Its full size (18 characters by 6 lines and 3 pixels) at a free spot
  // below the baseband graph; the line ends are CR LF so that the
  // program's own rewrite of the file shows.
  std::ofstream(dir + "/par_cw_eg") << "ytop [350]\r\nybottom [" << 350 + 6 * lh + 3 << "]\r\nxleft [120]\r\nxright ["
                                    << 120 + 18 * cw << "]\r\nminim [0]\r\n";
  size_t at = start_live_run();
  ASSERT_NE(at, 0u);
  const std::string eg = dir + "/par_cw_eg";
  ASSERT_TRUE(eventually([&] { return read_file(eg).find('\r') == std::string::npos; }, 60)) << read_file(eg);
  const graph_place moon = place_of("par_cw_eg");
  ASSERT_EQ(moon.right - moon.left, 18 * cw);
  ASSERT_EQ(moon.bottom - moon.top, 6 * lh + 3);
  const int middle_x = (moon.left + moon.right) / 2, middle_y = (moon.top + moon.bottom) / 2;
  // The locator field two lines below the top edge, the callsign field
  // under it, two characters further left, and the mode button left of
  // the callsign field, on its middle line.
  const int locator_x1 = moon.left + cw - 1 + int(3.5 * cw), locator_y1 = moon.top + 2 * lh;
  const int callsign_x1 = locator_x1 - 2 * cw, callsign_y1 = moon.top + 3 * lh + 2;
  const int mode_x = moon.left + cw - 1, mode_y = callsign_y1 + lh / 2;
  expect_help_pages({
      {"full moon window's top edge", middle_x, moon.top + 1, 101},
      {"its bottom edge", middle_x, moon.bottom - 1, 101},
      {"its left edge", moon.left + 1, middle_y, 101},
      {"its right edge", moon.right - 1, middle_y, 101},
      {"its mode button", mode_x, mode_y, 70},
      {"its locator field", locator_x1 + int(6.5 * cw) / 2, locator_y1 + lh / 2, 71},
      {"its callsign field", callsign_x1 + int(12.5 * cw) / 2, callsign_y1 + lh / 2, 72},
  });
  click(mode_x, mode_y);
  ASSERT_TRUE(eventually([&] { return file_value(read_file(eg), "minim") == 1; }, 60)) << read_file(eg);
  const graph_place small = place_of("par_cw_eg");
  EXPECT_EQ(small.right - small.left, 2 * cw - 1);
  EXPECT_EQ(small.bottom - small.top, int(1.5 * lh - 1));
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
  write_two_channel_recording();
  size_t at = start_recording_run(0, true);
  ASSERT_NE(at, 0u);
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

// A drag on the top edge moves the frequency window, the coherent graph
// and the moon window down; the next start of the program places them
// there again.
TEST_F(WindowRun, ADraggedWindowKeepsItsPlaceAtTheNextStart)
{
  write_settings(dir);
  write_own_station();
  size_t at = start_live_run();
  ASSERT_NE(at, 0u);
  const std::vector<const char*> files = {"par_cw_fg", "par_cw_cg", "par_cw_eg"};
  const std::vector<graph_place> moved = drag_tops(files, 30, true);
  end_run(at);

  at = start_live_run(at);
  ASSERT_NE(at, 0u);
  expect_kept_places(files, moved, {101, 101, 101});
  end_run(at);
}

// The same for the windows of a recording's run: the baseband,
// high-resolution, AFC, S-meter and polarization graphs, all in one run
// and its restart.
TEST_F(WindowRun, TheOtherDraggedWindowsKeepTheirPlacesAtTheNextStart)
{
  write_two_channel_recording();
  size_t at = start_recording_run(0, true);
  ASSERT_NE(at, 0u);
  const std::vector<const char*> files = {"par_in_bg", "par_in_hg", "par_in_ag",
                                          "par_in_mg", "par_in_pg"};
  const std::vector<graph_place> moved = drag_tops(files, 20, false);
  end_run(at);

  at = start_recording_run(at, false);
  ASSERT_NE(at, 0u);
  expect_kept_places(files, moved, {100, 100, 100, 102, 101});
  end_run(at);
}

// The radar graph of a RADAR run: F1 on its top edge (help 100) and
// inside (13); a drag on the top edge moves it, and the next start puts
// it there.
TEST_F(WindowRun, TheRadarGraphShowsItsHelpAndKeepsItsDraggedPlace)
{
  write_settings(dir);
  size_t at = start_live_run(0, "k");
  ASSERT_NE(at, 0u);
  const graph_place radar = place_of("par_radar_rg");
  ASSERT_GT(radar.bottom, radar.top);
  const int middle = (radar.left + radar.right) / 2;
  expect_help_pages({{"radar graph's top edge", middle, radar.top + 1, 100},
                     {"radar graph's inside", middle, (radar.top + radar.bottom) / 2, 13}});
  const std::vector<const char*> files = {"par_radar_rg"};
  const std::vector<graph_place> moved = drag_tops(files, 20, false);
  end_run(at);

  at = start_live_run(at, "k");
  ASSERT_NE(at, 0u);
  expect_kept_places(files, moved, {100});
  end_run(at);
}

}  // namespace

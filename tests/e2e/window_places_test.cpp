// The windows of a normal CW run in the real program under Xvfb: F1 with
// the pointer over a window shows that spot's help page, a drag on a
// window's top edge moves it, and the next start puts it where it was
// left. Places are read from the graph files each window keeps.
#include <gtest/gtest.h>

#include <chrono>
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
  struct spot {
    const char* what;
    int x, y, help;
  } spots[] = {
      {"waterfall", (wide.left + wide.right) / 2, wide.top + (wide.bottom - wide.top) / 5, 2},
      {"frequency, upper half", (freq.left + freq.right) / 2, freq.top + (freq.bottom - freq.top) / 4, 84},
      {"frequency, lower half", (freq.left + freq.right) / 2, freq.bottom - (freq.bottom - freq.top) / 4, 87},
      {"coherent graph", (coherent.left + coherent.right) / 2, (coherent.top + coherent.bottom) / 2, 68},
      {"coherent graph's top edge", (coherent.left + coherent.right) / 2, coherent.top + 1, 101},
  };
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

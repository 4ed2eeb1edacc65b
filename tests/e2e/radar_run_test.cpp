// RADAR on a live capture of an echo sounder: the radar graph shows the
// echo at the range of its delay, c * delay / 2, and nothing there
// without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/screen.h"
#include "tests/e2e/run_fixture.h"

namespace {

// The echo sounder: a 6 kHz carrier sent for 20 ms every 0.25 s with the
// receiver blanked while it sends, and between the pulses noise and the
// echo, 20 dB weaker, 80 ms after each pulse starts: a target at
// c * 0.08 s / 2 = 12 000 km.
constexpr int rate = 48000;
constexpr double period = 0.25, pulse = 0.02, delay = 0.08;

std::vector<int16_t> echo_sounder(double echo_amplitude)
{
  std::vector<int16_t> samples;
  uint32_t noise = 99;
  for (int i = 0; i < int(10 * period * rate); i++) {
    const double t = std::fmod(double(i) / rate, period);
    const double c = std::sin(2 * M_PI * 6000.0 * i / rate);
    noise = noise * 1103515245u + 12345u;
    double v = t < pulse ? 20000 * c : double((noise >> 16) % 601) - 300;
    if (t >= delay && t < delay + pulse) v += echo_amplitude * c;
    samples.push_back(int16_t(std::lround(v)));
  }
  return samples;
}

// The colour index (0 .. 22) of a dumped pixel of the radar image: the
// graph colours are palette colours 0, 36 to 55, then 15 twice.
int graph_index(const screen_picture& s, int x, int y)
{
  const int c = s.colour(x, y);
  if (c == dump_colour(0)) return 0;
  if (c == dump_colour(15)) return 21;
  for (int k = 36; k <= 55; k++)
    if (c == dump_colour(k)) return k - 35;
  return -1;
}

// A run of bright pixels up one column: its middle, in pixels above the
// image's bottom row.
struct bright_run {
  double middle;
  int top_colour;
};

struct radar_image_column {
  int x = -1;
  int noise = 0;                 // the median colour
  std::vector<bright_run> runs;  // from the bottom up
};

struct RadarLive : RunFixture {
  RadarLive() { live_capture = true; }

  int xleft = 0, ytop = 0, ybottom = 0;

  // Image rows of 5.3 ms transforms, so that the analysis locks within
  // three seconds (it looks at 500 rows first); the image's colours two to
  // a decade of power, from 1 up (Zero -1, Gain 0.2), so that noise, echo
  // and pulse stand apart; averaged over a second; the graph taller than
  // by default.
  void start_radar(double echo_amplitude)
  {
    write_settings(dir);
    std::ofstream(dir + "/par_radar_wg")
        << "ytop [0]\nybottom [179]\nxleft [0]\nxright [303]\nyborder [102]\nxpoints per pixel [0]\n"
           "pixels per xpoint [2]\nfirst xpoint [42]\nxpoints [128]\navg1num [1]\nspek avgnum [375]\n"
           "waterfall avgnum [750]\nspur_inhibit [0]\ncheck [6660024]\nyzero [1]\nyrange [32768]\n"
           "wat. db zero [20]\nwat. db gain [0.25]\n";
    std::ofstream(dir + "/par_radar_rg")
        << "ytop [181]\nybottom [490]\nxleft [258]\nxright [639]\nTime [1]\nZero [-1]\nGain [0.2]\n";
    feed_capture(echo_sounder(echo_amplitude));
    start(nullptr);
    size_t at = wait_trace("menu main", 0);
    ASSERT_NE(at, 0u);
    key("k");
    ASSERT_NE(wait_trace("launch Scre", at), 0u) << read_file(trace) << read_file(run.err_path);
    build_palette();
    // The rectangle as the graph placed it.
    const std::string rg = read_file(dir + "/par_radar_rg");
    xleft = int(parameter_value(rg, "xleft"));
    ytop = int(parameter_value(rg, "ytop"));
    ybottom = int(parameter_value(rg, "ybottom"));
  }

  // The carrier's column: the pulses saturate their bin for their whole
  // length, the bins beside it only at their edges. The column with the
  // most saturated pixels in the image's lower half (the middle of a tie).
  int carrier_column(const screen_picture& s) const
  {
    int best = -1, first = -1, last = -1;
    for (int x = xleft + 1; x < s.w && x < xleft + 1 + 400; x++) {
      int n = 0;
      for (int y = ybottom - 1; y > (ytop + ybottom) / 2; y--) n += graph_index(s, x, y) >= 21;
      if (n > best) best = n, first = last = x;
      else if (n == best && x == last + 1) last = x;
    }
    return best > 0 ? (first + last) / 2 : -1;
  }

  // Up column x: the median colour, and the runs of pixels at least four
  // colours (20 dB) above it.
  radar_image_column column_at(const screen_picture& s, int x) const
  {
    radar_image_column c;
    c.x = x;
    std::vector<int> colours;
    for (int y = ybottom - 1; y > ytop; y--) colours.push_back(graph_index(s, x, y));
    std::vector<int> sorted = colours;
    std::sort(sorted.begin(), sorted.end());
    c.noise = sorted[sorted.size() / 2];
    for (size_t h = 0; h < colours.size();) {
      if (colours[h] < c.noise + 4) {
        h++;
        continue;
      }
      size_t end = h;
      int top = 0;
      while (end < colours.size() && colours[end] >= c.noise + 4) top = std::max(top, colours[end++]);
      c.runs.push_back({0.5 * double(h + end - 1), top});
      h = end;
    }
    return c;
  }

  // The height of an image row in pixels: a row is one colour all up its
  // height in every column, and some rows differ from both neighbours,
  // so the shortest stretch of one colour up a column is one row. Away
  // from the boxes in the bottom corners, and below `height` pixels up
  // (the image's rows in use end below the graph's top).
  int row_height(const screen_picture& s, int height) const
  {
    int shortest = 1 << 20;
    for (int x = xleft + 48; x < xleft + 200; x++) {
      int y = ybottom - 1, colour = graph_index(s, x, y), length = 1;
      for (y--; y > ybottom - 1 - height; y--) {
        const int c = graph_index(s, x, y);
        if (c == colour) {
          length++;
          continue;
        }
        shortest = std::min(shortest, length);
        colour = c;
        length = 1;
      }
    }
    return shortest < (1 << 20) ? shortest : -1;
  }

  // Dumps until the image shows the pulse at its bottom and the next one
  // above it (the analysis has locked) with `runs` runs in all (the
  // echo's among them) in four dumps in a row: an image row that input
  // lost under load put out of place fades within seconds ("Time" 1 s).
  radar_image_column locked_image(screen_picture* s, size_t runs)
  {
    radar_image_column c;
    int seen = 0;
    for (int i = 0; i < 160 && seen < 4; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (!dump_screen("radar", s)) continue;
      const int x = carrier_column(*s);
      if (x < 0) continue;
      c = column_at(*s, x);
      const bool pulses = c.runs.size() >= 2 && c.runs.front().top_colour >= 21 && c.runs.back().top_colour >= 21;
      seen = pulses && c.runs.size() == runs ? seen + 1 : 0;
    }
    EXPECT_EQ(seen, 4) << "the image does not settle to " << runs << " runs\n" << read_file(trace);
    return c;
  }
};

// Image row 0 lies 10 rows before the pulse's trailing edge; the rows run
// up at one transform each, so the image shows this pulse near the
// bottom, the next one an interval higher, and the echo between them at
// delay / period of the way up from this pulse to the next. Measured by
// the middles of the runs, the pulses' edges blurred alike, the echo lies
// there to within a row of the image.
TEST_F(RadarLive, TheEchoIsShownAtTheRangeOfItsDelay)
{
  start_radar(2000);
  if (HasFatalFailure()) return;
  screen_picture s;
  radar_image_column c = locked_image(&s, 3);
  ASSERT_EQ(c.runs.size(), 3u) << "no echo";
  const bright_run &sent = c.runs[0], *echo = &c.runs[1], &next = c.runs[2];
  const double expected = sent.middle + delay / period * (next.middle - sent.middle);
  const int row = row_height(s, int(next.middle));
  ASSERT_GT(row, 0);
  printf("pulse at %.1f, next at %.1f pixels up (column %d, rows of %d pixels): echo at %.1f, expected %.1f "
         "(%.0f km); colours: noise %d, echo %d\n",
         sent.middle, next.middle, c.x, row, echo->middle, expected, 3e5 * delay / 2, c.noise, echo->top_colour);
  EXPECT_NEAR(echo->middle, expected, row);
  // The echo stands 35 to 40 dB over the noise in its bin.
  EXPECT_GE(echo->top_colour, c.noise + 6);
  // In the carrier's bin: three bins to either side it is weaker.
  for (int side : {-3, 3}) {
    int top = 0;
    for (int y = int(echo->middle) - 2; y <= int(echo->middle) + 2; y++)
      top = std::max(top, graph_index(s, c.x + side, ybottom - 1 - y));
    EXPECT_LT(top, echo->top_colour) << "column " << c.x + side;
  }
  end_run(0);
}

// Without the echo only the pulses are imaged: where the echo stood the
// carrier's bin shows the noise.
TEST_F(RadarLive, WithoutAnEchoNothingIsShownBetweenThePulses)
{
  start_radar(0);
  if (HasFatalFailure()) return;
  screen_picture s;
  radar_image_column c = locked_image(&s, 2);
  ASSERT_EQ(c.runs.size(), 2u);
  const bright_run &sent = c.runs.front(), &next = c.runs.back();
  const double expected = sent.middle + delay / period * (next.middle - sent.middle);
  printf("pulse at %.1f, next at %.1f pixels up (column %d), %zu runs; noise colour %d\n", sent.middle,
         next.middle, c.x, c.runs.size(), c.noise);
  for (int y = int(expected) - 8; y <= int(expected) + 8; y++)
    EXPECT_LE(graph_index(s, c.x, ybottom - 1 - y), c.noise + 1) << y << " pixels up";
  end_run(0);
}

}  // namespace

// A whole receive run of the real program under Xvfb, as a user makes it:
// a weak-signal CW run plays a listed recording of a carrier in noise
// (key 1), a click with xdotool on the carrier in the wide graph selects
// it, and the sound the program plays, written by ALSA's file plugin in
// the scratch home, holds the carrier's tone at the BFO offset well above
// the noise. A screen dump (key G) is a GIF of the screen's size, the
// graph files are written, and the program ends with status 0. With Morse
// decoding on, dragging the coherent graph leaves the sound without a jump,
// and the oscilloscope's run-count trace of a keyed carrier steps a run
// per dot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "graphs/wide_graph_draw.h"
#include "io/file_bytes.h"
#include "tests/e2e/dump_pixels.h"
#include "tests/e2e/run_fixture.h"
#include "tests/e2e/wav_tone.h"

namespace {

constexpr double carrier_hz = 6000.0;  // a bin centre of the first FFT at 48 kHz

// The largest jump of a sound holding one tone, from sample `from` on, as
// a fraction of its peak: each sample against its prediction from the two
// before it by the tone's own recursion, x[n] = c x[n-1] - x[n-2], with c
// fitted to the samples. A tone that glides in level or phase predicts
// well; a skipped or repeated stretch of output, or a step of the gain,
// does not.
double largest_jump(const std::vector<double>& x, size_t from)
{
  if (from < 2 || x.size() < from + 3) return 1;
  double num = 0, den = 0, peak = 0;
  for (size_t k = from; k < x.size(); k++) {
    num += (x[k] + x[k - 2]) * x[k - 1];
    den += x[k - 1] * x[k - 1];
    peak = std::max(peak, std::fabs(x[k]));
  }
  if (!(den > 0) || !(peak > 0)) return 1;
  const double c = num / den;
  double worst = 0;
  for (size_t k = from; k < x.size(); k++) worst = std::max(worst, std::fabs(x[k] - c * x[k - 1] + x[k - 2]));
  return worst / peak;
}

int value_of(const std::string& text, const char* key) { return int(parameter_value(text, key)); }

struct ReceiveRun : RunFixture {
  ReceiveRun() { sound_out = "sound.wav"; }

  // Twenty seconds of the carrier in white noise at 48 kHz, repeated;
  // with `morse_decoding` the mode file turns Morse decoding on.
  bool morse_decoding = false;
  double keyed_dot_seconds = 0;  // a keyed dot-space alternation when not 0
  void write_recording()
  {
    write_recording_settings(dir, 1, mode_weak_cw);
    if (morse_decoding) {
      for (const char* k : {"Enable AFC/SPUR/DECODE (2=auto spur)", "Enable Morse decoding"}) {
        ASSERT_TRUE(set_value(dir + "/par_in", k, "1")) << k;
      }
    }
    // Dots of keyed_dot_seconds with raised-cosine edges of 5 ms.
    auto key = [dot = keyed_dot_seconds](double t) {
      const double p = std::fmod(t, 2 * dot), e = 0.005;
      return p >= dot      ? 0
             : p < e       ? 0.5 - 0.5 * std::cos(M_PI * p / e)
             : p > dot - e ? 0.5 - 0.5 * std::cos(M_PI * (dot - p) / e)
                           : 1;
    };
    write_listed_recording(dir, carrier_in_noise(20, 3000, [](double) { return carrier_hz; }, 0,
                                                 keyed_dot_seconds > 0 ? std::function<double(double)>(key) : nullptr));
  }
  // The coherent graph's file once the program has written it.
  std::string coherent_graph_file()
  {
    std::string cg;
    for (int i = 0; i < 200 && cg.find("xright") == std::string::npos; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cg = read_file(dir + "/par_in_cg");
    }
    return cg;
  }
  // Plays the recording, clicks `offset` columns beside the carrier in the
  // wide graph and listens until the carrier's tone is heard at the BFO
  // offset (or gives up); *at is the trace position after the launch.
  void click_and_listen(int offset, size_t* at, double* bfo, wav_sound* w, tone* t)
  {
    write_recording();
    // From the end of an earlier run's trace on.
    const size_t from = trace_lines(trace).size();
    start(nullptr);
    *at = wait_trace("menu main", from, 30);
    ASSERT_NE(*at, 0u) << read_file(run.err_path);
    key("1");
    *at = wait_trace("launch Rxfi", *at, 30);
    ASSERT_NE(*at, 0u) << read_file(trace) << read_file(run.err_path);
    std::string wg = written_file("par_in_wg", 6660024);
    ASSERT_EQ(value_of(wg, "check"), 6660024) << wg << read_file(run.err_path);

    const int column = wide_graph_column(wg, carrier_hz);
    ASSERT_GE(column, 0) << "no column shows the carrier\n" << wg;
    click(column + offset, (value_of(wg, "ytop") + value_of(wg, "yborder")) / 2);

    std::string bg = written_file("par_in_bg", 8880309);
    ASSERT_EQ(value_of(bg, "check"), 8880309) << bg;
    *bfo = parameter_value(bg, "BFO freq");
    ASSERT_GT(*bfo, 50.0) << bg;
    // The tone once the output has run for a while after the selection.
    for (int i = 0; i < 60; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      *w = wav_sound{};
      if (!read_wav(read_file(dir + "/sound.wav"), w)) continue;
      *t = last_second_tone(*w, *bfo);
      if (std::fabs(t->hz - *bfo) <= 3 && t->level > 30 * t->noise && t->longest_silence < 32 &&
          tone_purity_db(*w, w->first_channel.size() - size_t(w->rate), *t) > 20)
        break;
    }
  }
  void quit(size_t at)
  {
    key("x");
    at = wait_trace("menu mode", at, 30);
    ASSERT_NE(at, 0u) << read_file(trace);
    key("x");
    ASSERT_NE(wait_trace("menu main", at, 30), 0u);
    key("Escape");
  }
  // Plays the recording with the carrier selected and the coherent graph
  // up; its file, or "" (with a failure) when it never came.
  std::string select_with_graph(size_t* at, wav_sound* w)
  {
    double bfo = 0;
    tone t;
    click_and_listen(0, at, &bfo, w, &t);
    if (HasFatalFailure()) return "";
    const std::string cg = coherent_graph_file();
    EXPECT_NE(cg.find("xright"), std::string::npos) << "no coherent graph\n" << read_file(run.err_path);
    return cg.find("xright") != std::string::npos ? cg : "";
  }
  // Quits from trace line `at` on; the program ends cleanly.
  void end_run(size_t at)
  {
    quit(at);
    if (HasFatalFailure()) return;
    run_result res = wait_program(run, 30);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }
  // Waits until `seconds` more of the sound have been played.
  void play(double seconds, wav_sound* w)
  {
    const size_t played = w->first_channel.size();
    for (int i = 0; i < 100 && w->first_channel.size() < played + size_t(seconds * w->rate); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      *w = wav_sound{};
      read_wav(read_file(dir + "/sound.wav"), w);
    }
  }
  // Clicks the coherent graph's 'o' button, one character in from its left
  // edge at the bottom, until its file holds "Oscill on" `want`.
  void press_oscill(const std::string& cg, int want)
  {
    click(value_of(cg, "xleft") + 7, value_of(cg, "ybottom") - 7);
    // A file without the key (not read yet, or read while written) reads
    // as 0, which must not end the wait for 0 before the press is served.
    auto holds = [want](const std::string& text) {
      return text.find("Oscill on") != std::string::npos && (value_of(text, "Oscill on") & 1) == want;
    };
    std::string now = read_file(dir + "/par_in_cg");
    for (int i = 0; i < 200 && !holds(now); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = read_file(dir + "/par_in_cg");
    }
    ASSERT_TRUE(holds(now)) << "\"Oscill on\" never became " << want << "\n" << now;
  }
  // A GIF dump (key G) named `name` in tarvik_data; its path.
  std::string dump(const std::string& name)
  {
    run_shell("mkdir -p '" + dir + "/tarvik_data'");
    key("g");
    for (const char* k : {name.c_str(), "Return"}) key(k);
    return dir + "/tarvik_data/" + name + ".gif";
  }
};

TEST_F(ReceiveRun, ASelectedCarrierIsHeardAtTheBfoOffset)
{
  size_t at = 0;
  double bfo = 0;
  wav_sound w;
  tone t;
  click_and_listen(0, &at, &bfo, &w, &t);
  if (HasFatalFailure()) return;
  ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
  EXPECT_EQ(w.rate, value_of(read_file(dir + "/par_in"), "Output sampling speed (Hz)"));
  EXPECT_NEAR(t.hz, bfo, 3.0) << "level " << t.level << " noise " << t.noise;
  EXPECT_GT(t.level, 30 * t.noise) << "at " << t.hz << " Hz";
  EXPECT_GT(t.level, 1000.0) << "at " << t.hz << " Hz";
  // A tone, not the filter's noise.
  EXPECT_GT(tone_purity_db(w, w.first_channel.size() - size_t(w.rate), t), 20.0);
  // No block of silence between the blocks of sound.
  EXPECT_LT(t.longest_silence, 32);

  // A screen dump under a name of our own, into the folder that the
  // start script makes.
  run_shell("mkdir -p '" + dir + "/tarvik_data'");
  key("g");
  for (const char* k : {"s", "h", "o", "t", "Return"}) key(k);
  std::string gif;
  for (int i = 0; i < 100 && gif.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gif = read_file(dir + "/tarvik_data/shot.gif");
  }
  ASSERT_GE(gif.size(), 14u) << "no screen dump";
  auto g = reinterpret_cast<const uint8_t*>(gif.data());
  EXPECT_TRUE(gif.compare(0, 6, "GIF87a") == 0 || gif.compare(0, 6, "GIF89a") == 0);
  // Half of the 1280 x 1024 display, the width a multiple of four.
  EXPECT_EQ(get_le16(g + 6), 640);
  EXPECT_EQ(get_le16(g + 8), 512);
  EXPECT_EQ(g[gif.size() - 1], 0x3b) << "the GIF's trailer";

  quit(at);
  run_result res = wait_program(run, 30);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  // The graph files are still whole after the run.
  EXPECT_EQ(value_of(read_file(dir + "/par_in_wg"), "check"), 6660024);
  EXPECT_EQ(value_of(read_file(dir + "/par_in_bg"), "check"), 8880309);
}

// A click one column (23 Hz) beside the carrier, which without
// the AFC puts the tone 23 Hz off the BFO offset: the AFC's search finds
// the carrier and the tone is heard at the offset.
TEST_F(ReceiveRun, AClickBesideTheCarrierLocksOnIt)
{
  size_t at = 0;
  double bfo = 0;
  wav_sound w;
  tone t;
  click_and_listen(1, &at, &bfo, &w, &t);
  if (HasFatalFailure()) return;
  ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
  EXPECT_NEAR(t.hz, bfo, 3.0) << "level " << t.level << " noise " << t.noise;
  EXPECT_GT(tone_purity_db(w, w.first_channel.size() - size_t(w.rate), t), 20.0);
  EXPECT_GT(t.level, 30 * t.noise) << "at " << t.hz << " Hz";
  quit(at);
  run_result res = wait_program(run, 30);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
}

// With Morse decoding on, the coherent graph shows under the baseband
// graph; dragging it by its top edge while the carrier plays moves it and
// resets the decoder's processing, but the sound goes on without a skip
// or a jump of its level.
TEST_F(ReceiveRun, DraggingTheCoherentGraphLeavesTheSoundAlone)
{
  morse_decoding = true;
  size_t at = 0;
  double bfo = 0;
  wav_sound w;
  tone t;
  click_and_listen(0, &at, &bfo, &w, &t);
  if (HasFatalFailure()) return;
  ASSERT_GT(t.level, 30 * t.noise) << "no steady tone before the drag\n" << read_file(run.err_path);
  const size_t before = w.first_channel.size() - size_t(w.rate) / 2;
  const std::string cg = coherent_graph_file();
  ASSERT_NE(cg.find("xright"), std::string::npos) << "no coherent graph\n" << read_file(run.err_path);
  const int top = value_of(cg, "ytop"), left = value_of(cg, "xleft"), right = value_of(cg, "xright");

  const std::string x0 = std::to_string((left + right) / 2);
  run_shell("DISPLAY=" + x.name + " xdotool mousemove --window " + window + " " + x0 + " " + std::to_string(top + 1) +
            " mousedown 1 sleep 0.2 mousemove --window " + window + " " + x0 + " " + std::to_string(top + 11) +
            " sleep 0.2 mousemove --window " + window + " " + x0 + " " + std::to_string(top + 31) +
            " sleep 0.2 mouseup 1 2>/dev/null");
  std::string moved;
  for (int i = 0; i < 200 && value_of(moved, "ytop") == top; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    moved = read_file(dir + "/par_in_cg");
  }
  ASSERT_NE(value_of(moved, "ytop"), top) << "the drag did not move the graph\n" << moved;

  // Two seconds of sound after the move.
  const size_t wanted = w.first_channel.size() + 2 * size_t(w.rate);
  for (int i = 0; i < 100 && w.first_channel.size() < wanted; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w = wav_sound{};
    read_wav(read_file(dir + "/sound.wav"), &w);
  }
  ASSERT_GE(w.first_channel.size(), wanted) << read_file(run.err_path) << read_file(trace);
  // Within the tone's own smooth changes (below 1 % of its peak here).
  EXPECT_LT(largest_jump(w.first_channel, before), 0.05) << "the sound skipped or its gain jumped";

  quit(at);
  run_result res = wait_program(run, 30);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

// The key-down and key-up runs of the run-count trace (row 2 of the
// oscilloscope, colour 10, ten rows with decoding on) in a GIF dump:
// their number and mean length in columns, whole runs only.
// With the baseband graph's file, also the keying strip: its brightest box
// beyond the centre lobe, in boxes from the centre (-1 when no strip).
struct run_trace_seen {
  int runs = 0;
  double length = 0;
  int peak_box = -1;
};
static void read_keying_strip(const dump_pixels& d, const std::string& bg, run_trace_seen* seen)
{
  // The colour level 0..22 of a strip pixel, -1 for any other colour.
  auto level = [&](int x, int y) {
    for (int i = graph_colour_count - 1; i >= 0; i--)
      if (d.is(x, y, graph_colour_table[i])) return i;
    return -1;
  };
  // The strip's centre box is the middle of the baseband graph's spectrum
  // area (four characters in from the left edge, two from the right, 8
  // pixels each); its boxes are 3 rows high and mirror each other about it.
  const int w = std::max(1, value_of(bg, "pixels/point"));
  const int first = value_of(bg, "xleft") + 4 * 8, last = value_of(bg, "xright") - 2 * 8;
  const int centre = w / 2 + (first + last) / 2 + 1;
  auto box_at = [&](int x, int y) {
    const int l = level(x, y);
    return l >= 0 && level(x, y + 1) == l && level(x, y + 2) == l ? l : -1;
  };
  // The boxes from the centre out to the first that is not mirrored.
  auto mirrored = [&](int y) {
    int j = 1;
    while (centre + j * w < last && box_at(centre + j * w, y) >= 0 &&
           box_at(centre + j * w, y) == box_at(centre - j * w, y))
      j++;
    return j;
  };
  // The strip's row: the most lit mirrored boxes, of several levels (a
  // line of the graph has one colour).
  int row = -1, boxes = 0, lit = 0;
  for (int y = value_of(bg, "ytop"); y + 2 <= value_of(bg, "ybottom"); y++) {
    if (box_at(centre, y) <= 0) continue;
    const int n = mirrored(y);
    int on = 0;
    std::vector<bool> levels(graph_colour_count, false);
    for (int j = 0; j < n; j++)
      if (box_at(centre + j * w, y) > 0) on++, levels[size_t(box_at(centre + j * w, y))] = true;
    if (std::count(levels.begin(), levels.end(), true) >= 3 && on > lit) lit = on, boxes = n, row = y;
  }
  if (row < 0) return;
  auto box = [&](int j) { return box_at(centre + j * w, row); };
  // Down the centre lobe to its first minimum, then the brightest box.
  int j = 0;
  while (j + 1 < boxes && box(j + 1) <= box(j)) j++;
  int top = -1;
  for (; j < boxes; j++)
    if (box(j) > top) top = box(j), seen->peak_box = j;
}
run_trace_seen read_run_trace(const std::string& gif, const std::string& rgb_path, const std::string& bg = "")
{
  run_trace_seen seen;
  dump_pixels d;
  if (!read_dump(gif, rgb_path, &d)) return seen;
  if (!bg.empty()) read_keying_strip(d, bg, &seen);
  const int w = d.w, h = d.h;
  auto green = [&](int x, int y) { return d.is(x, y, 10); };
  const int columns = std::min(w / 2, 512), x0 = w - 1 - columns, height = h / 10;
  const int zero = 2 * height + height / 2, A = height / 2 - 4;
  // +1 above the zero line (key down), -1 below it, 0 where the trace
  // crosses it or is not drawn.
  std::vector<int> sign;
  for (int x = x0 + 1; x < w; x++) {
    int up = 0, down = 0;
    for (int y = zero - A; y <= zero + A; y++)
      if (green(x, y)) (y < zero ? up : down)++;
    sign.push_back(up > 0 && down == 0 ? 1 : down > 0 && up == 0 ? -1 : 0);
  }
  std::vector<int> edges;
  int last = 0;
  for (size_t i = 0; i < sign.size(); i++) {
    if (sign[i] == 0) continue;
    if (last != 0 && sign[i] != last) edges.push_back(int(i));
    last = sign[i];
  }
  // Whole key-down and key-up pairs, so that the threshold's bias of the
  // one against the other cancels.
  if (edges.size() % 2 == 0 && !edges.empty()) edges.pop_back();
  if (edges.size() >= 3) {
    seen.runs = int(edges.size()) - 1;
    seen.length = double(edges.back() - edges.front()) / seen.runs;
  }
  return seen;
}

// A dot-space alternation played with Morse decoding on: with the
// oscilloscope switched on ('o'), a GIF dump (key G) shows the run-count
// trace stepping with the keying, a run per dot, and the keying strip at
// the baseband graph's top its brightest box beyond the centre lobe at the
// alternation's frequency. The runs are counted in baseband samples: a dot
// times the baseband rate, which is the keying transform's size (a power of
// two) over its span, 1.9 / bg "bandwidth" seconds; a strip box is one over
// that span, so the alternation (a period of two dots) lies span / (2 dot)
// boxes from the centre.
// The run trace is read for the 50 ms dots only: at 25 ms a run is under
// five columns, too short for the dump's reading of its sign.
struct keyed_case {
  double dot_seconds;
  bool runs_read;
};
void PrintTo(const keyed_case& c, std::ostream* os) { *os << c.dot_seconds << " s dots"; }
class KeyedRun : public ReceiveRun, public ::testing::WithParamInterface<keyed_case> {};

TEST_P(KeyedRun, TheRunTraceAndTheStripFollowTheKeying)
{
  build_palette();
  morse_decoding = true;
  keyed_dot_seconds = GetParam().dot_seconds;
  const bool runs_read = GetParam().runs_read;
  size_t at = 0;
  wav_sound w;
  const std::string cg = select_with_graph(&at, &w);
  if (cg.empty()) return;
  press_oscill(cg, 1);
  if (HasFatalFailure()) return;
  const std::string bg = read_file(dir + "/par_in_bg");
  const double span = 1.9 / parameter_value(bg, "bandwidth");
  const double expected_box = span / (2 * keyed_dot_seconds);
  // A dump for every second played until the trace fills the strip and
  // the spectrum has settled on the keying.
  run_trace_seen seen;
  for (int n = 0; n < 15 && ((runs_read && seen.runs < 30) || std::fabs(seen.peak_box - expected_box) > 1); n++) {
    play(1, &w);
    seen = read_run_trace(dump(std::string(1, char('a' + n))), dir + "/shot.rgb", bg);
    printf("dot %.3f s, dump %d: %d runs of %.2f columns, brightest strip box %d (expected %.2f)\n",
           keyed_dot_seconds, n, seen.runs, seen.length, seen.peak_box, expected_box);
  }
  if (runs_read) {
    ASSERT_GE(seen.runs, 30);
    // Runs of one length in baseband samples: the transform's size N.
    const double n = seen.length * span / keyed_dot_seconds;
    const double nearest = std::exp2(std::round(std::log2(n)));
    EXPECT_NEAR(n / nearest, 1.0, 0.1) << n;
  }
  EXPECT_NEAR(seen.peak_box, expected_box, 1.0);
  end_run(at);
}

INSTANTIATE_TEST_SUITE_P(Dots, KeyedRun, ::testing::Values(keyed_case{0.05, true}, keyed_case{0.025, false}));

// What a GIF dump shows of the oscilloscope and of the coherent graph: the
// oscilloscope's rows (ten with decoding on, across the screen's right
// half) whose zero line is drawn on at least three quarters of its columns
// in the zero line's colour 8 or a trace's (10, 12 to 15: a trace starts
// flat on its zero line), and the part of the coherent graph's outline
// (colour 7) that is drawn.
struct scope_seen {
  int zero_lines = 0;
  double outline = 0;
};
scope_seen read_scope(const std::string& gif, const std::string& rgb_path, const std::string& cg)
{
  scope_seen seen;
  dump_pixels d;
  if (!read_dump(gif, rgb_path, &d)) return seen;
  const int columns = std::min(d.w / 2, 512), x0 = d.w - 1 - columns, height = d.h / 10;
  for (int row = 0; row < 10; row++) {
    int on = 0;
    for (int x = x0; x < d.w - 1; x++)
      for (int colour : {8, 10, 12, 13, 14, 15})
        if (d.is(x, row * height + height / 2, colour)) {
          on++;
          break;
        }
    if (4 * on >= 3 * columns) seen.zero_lines++;
  }
  const int l = value_of(cg, "xleft"), r = value_of(cg, "xright"), t = value_of(cg, "ytop"),
            b = value_of(cg, "ybottom");
  int on = 0, all = 0;
  for (int x = l; x <= r; x++, all += 2) on += d.is(x, t, 7) + d.is(x, b, 7);
  for (int y = t; y <= b; y++, all += 2) on += d.is(l, y, 7) + d.is(r, y, 7);
  seen.outline = double(on) / all;
  return seen;
}

// The coherent graph's "Oscill on" as its file holds it at the start of a
// run decides whether the oscilloscope runs: with 1 it is drawn and the
// run asks the screen for its updates (the run trace says so at the mode
// menu), with 0 neither, while the coherent graph itself is drawn in both.
// The file is the program's own, switched with the graph's 'o' button: a
// first run writes it with the oscilloscope on, the second reads that and
// switches it off again, the third reads the 0.
TEST_F(ReceiveRun, TheGraphFilesOscilloscopeSwitchDecidesWhetherItRuns)
{
  build_palette();
  morse_decoding = true;
  keyed_dot_seconds = 0.05;
  // One run: the carrier selected, two seconds played with the coherent
  // graph up, dumps named from the letter `first` on (none when 0) as
  // `*dumps` says, 'o' pressed when `press`,
  // then back to the mode menu; the trace's lines of the run.
  auto one_run = [&](char first, int* dumps, bool press, scope_seen* seen, std::vector<std::string>* lines) {
    const size_t from = trace_lines(trace).size();
    size_t at = 0;
    wav_sound w;
    const std::string cg = select_with_graph(&at, &w);
    if (cg.empty()) return;
    const int was = value_of(read_file(dir + "/par_in_cg"), "Oscill on") & 1;
    if (first != 0) {
      play(2, &w);
      // Dumps a second apart until the oscilloscope is seen, up to `*dumps`
      // of them; with it off, as many as it took with it on.
      const int most = *dumps;
      for (int n = 0; n < most; n++) {
        *dumps = n + 1;
        const std::string name(1, char(first + n));
        *seen = read_scope(dump(name), dir + "/shot.rgb", cg);
        printf("Oscill on %d, dump %s: %d zero lines, outline %.2f\n", was, name.c_str(), seen->zero_lines,
               seen->outline);
        if (was == 1 && seen->zero_lines >= 8) break;
        if (n + 1 < most) play(1, &w);
      }
    }
    if (press) press_oscill(cg, was ^ 1);
    if (HasFatalFailure()) return;
    end_run(at);
    if (HasFatalFailure()) return;
    const std::vector<std::string> all = trace_lines(trace);
    lines->assign(all.begin() + long(std::min(from, all.size())), all.end());
  };
  auto asked = [](const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), "coherent scope asked") != lines.end();
  };
  scope_seen seen;
  std::vector<std::string> lines;
  int dumps = 0;
  one_run(0, &dumps, true, &seen, &lines);
  if (HasFatalFailure()) return;
  ASSERT_EQ(value_of(read_file(dir + "/par_in_cg"), "Oscill on"), 1) << read_file(dir + "/par_in_cg");

  dumps = 8;
  one_run('a', &dumps, true, &seen, &lines);
  if (HasFatalFailure()) return;
  EXPECT_GE(seen.zero_lines, 8) << "no oscilloscope drawn with \"Oscill on\" 1";
  EXPECT_GE(seen.outline, 0.8) << "no coherent graph drawn";
  EXPECT_TRUE(asked(lines)) << "the oscilloscope's updates were never asked for";
  ASSERT_EQ(value_of(read_file(dir + "/par_in_cg"), "Oscill on"), 0) << read_file(dir + "/par_in_cg");

  one_run('k', &dumps, false, &seen, &lines);
  if (HasFatalFailure()) return;
  EXPECT_EQ(seen.zero_lines, 0) << "an oscilloscope drawn with \"Oscill on\" 0";
  EXPECT_GE(seen.outline, 0.8) << "no coherent graph drawn";
  EXPECT_FALSE(asked(lines)) << "the oscilloscope's updates were asked for with \"Oscill on\" 0";
}

}  // namespace

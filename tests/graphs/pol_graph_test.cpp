// The polarization graph of a two-channel radio: the set-up dialogue and
// the file, the window's mouse, the ellipse and the working vector that
// other threads read whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "../eventually.h"
#include "../frame/key_ring_util.h"
#include "../frame/semaphore_util.h"
#include "frame/graph_window.h"
#include "frame/key_ring.h"
#include "frame/run_cells.h"
#include "frame/textkit.h"
#include "graphs/pol_graph.h"
#include "wide_graph_fixture.h"

namespace {

struct PolGraphRun : WideGraphRun {
  test_key_ring own_keys;
  test_semaphores own_semaphores;
  pol_graph_record saved_pg{}, saved_pg_file{};

  void SetUp() override
  {
    WideGraphRun::SetUp();
    own_semaphores.remember();
    own_keys.install();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    key_ring_read = key_ring_write.load();
    ui.rx_rf_channels = 2;
    saved_pg = pg;
    saved_pg_file = pg_saved;
    pol_phase = 0;
    pol_angle_degrees = 0;
    // Registers the record; without a file the run would ask for the dialogue.
    init_pol_graph();
    mode_end_code = 0;
  }
  void TearDown() override
  {
    pg = saved_pg;
    pg_saved = saved_pg_file;
    pg_shown = 0;
    pol_phase = 0;
    pol_angle_degrees = 0;
    own_keys.restore();
    own_semaphores.restore();
    WideGraphRun::TearDown();
  }

  // The dialogue with the keys typed ahead; the kill flag ends it should
  // it wait for a key too many.
  void run_dialogue(const std::vector<int>& keys)
  {
    for (int k : keys) key_ring_put(k);
    std::atomic<int> done{0};
    std::thread t([&] {
      polarization_setup();
      done = 1;
    });
    const bool finished = eventually([&] { return done.load() == 1; });
    if (!finished) kill_flag = 1;
    t.join();
    kill_flag = 0;
    ASSERT_TRUE(finished) << "the dialogue waited for more keys";
  }
  // A record of the given vector and angle written as the file.
  static void write_record(float angle, float c1, float c2, float c3)
  {
    pol_graph_defaults(&pg_saved);
    pg_saved.angle = angle;
    pg_saved.c1 = c1;
    pg_saved.c2 = c2;
    pg_saved.c3 = c3;
    ASSERT_EQ(save_graph_parameters(graph_pg), 1);
  }
  static int ax(int a) { return (pol_graph_buttons[a - 1].x1 + pol_graph_buttons[a - 1].x2) / 2; }
  static int ay(int a) { return (pol_graph_buttons[a - 1].y1 + pol_graph_buttons[a - 1].y2) / 2; }
  static void pol_click(int x, int y)
  {
    put_mouse(x, y);
    left_button_state = 1;
    pol_graph_press();
    ASSERT_NE(current_mouse_area.load(), 0);
    left_button_state = 2;
    mouse_callback();
  }
  static void vector(float* c) { read_pol_vector(c); }
};

TEST_F(PolGraphRun, DialogueAngleAndSign)
{
  struct angle_case {
    float angle;
    int b;
    char sign;
  };
  for (const angle_case& c :
       {angle_case{0, 0, '+'}, angle_case{135, 135, '+'}, angle_case{136, -44, '-'}, angle_case{220, 40, '-'},
        angle_case{315, 135, '-'}, angle_case{-44, -44, '+'}}) {
    int b;
    char sign;
    pol_dialogue_angle(c.angle, &b, &sign);
    EXPECT_EQ(b, c.b) << c.angle;
    EXPECT_EQ(sign, c.sign) << c.angle;
  }
}

// An angle chosen with "-" is saved as angle + 180, accepted by the next
// run start and shown with "-" again.
TEST_F(PolGraphRun, DialogueRoundTripKeepsTheMinusSign)
{
  run_dialogue({'a', '4', '0', 10, 'B', 'c', 'S'});
  EXPECT_FLOAT_EQ(pg_saved.angle, 220);
  EXPECT_EQ(pg_saved.adapt, 1);
  EXPECT_NEAR(pg_saved.c1, std::cos(220 * M_PI / 180), 1e-6);
  EXPECT_NEAR(pg_saved.c2, std::sin(220 * M_PI / 180), 1e-6);
  pg_saved = pol_graph_record{};
  init_pol_graph();
  EXPECT_EQ(mode_end_code.load(), 0) << "the saved record starts the run";
  EXPECT_FLOAT_EQ(pg.angle, 220);
  // The next dialogue shows 40 with "-": saving again keeps 220.
  run_dialogue({'S'});
  EXPECT_FLOAT_EQ(pg_saved.angle, 220);
  // "V" adds 90 degrees to the start vector.
  run_dialogue({'D', 'S'});
  EXPECT_NEAR(pg_saved.c1, std::cos(310 * M_PI / 180), 1e-6);
}

TEST_F(PolGraphRun, RunStartAcceptsOrAsksForTheDialogue)
{
  struct start_case {
    const char* what;
    float angle, c1, c2, c3;
    bool accepted;
  };
  const start_case cases[] = {
      {"unit vector", 30, 1, 0, 0, true},
      {"length squared 1.015", 0, std::sqrt(1.015f), 0, 0, true},
      {"length squared 1.03", 0, std::sqrt(1.03f), 0, 0, false},
      {"angle 359", 359, 1, 0, 0, true},
      {"angle 360", 360, 1, 0, 0, false},
      {"angle -179", -179, 1, 0, 0, true},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.what);
    mode_end_code = 0;
    error_number = 0;
    clear_screen_objects();
    write_record(c.angle, c.c1, c.c2, c.c3);
    pg_saved = pol_graph_record{};
    init_pol_graph();
    EXPECT_EQ(mode_end_code.load(), c.accepted ? 0 : -4);
    if (!c.accepted) {
      EXPECT_FLOAT_EQ(pg_saved.c1, 1) << "the defaults for the dialogue";
      continue;
    }
    // The run works with a unit vector; the file keeps what it read.
    float v[3];
    vector(v);
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-6);
    draw_pol_ellipse();
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_FLOAT_EQ(pg_saved.c1, c.c1);
  }
}

// A vector of linear polarization at 30 degrees from channel 1's antenna
// shows 30 degrees, and the moon window's Tx pol reads it.
TEST_F(PolGraphRun, EllipseShowsTheAngleOfTheVector)
{
  write_record(0, float(std::cos(M_PI / 6)), float(std::sin(M_PI / 6)), 0);
  init_pol_graph();
  ASSERT_EQ(mode_end_code.load(), 0);
  draw_pol_ellipse();
  EXPECT_NEAR(pol_angle_degrees.load(), 30, 0.01);
  // The angle of channel 1's antenna turns the shown angle.
  pg.angle = 20;
  draw_pol_ellipse();
  EXPECT_NEAR(pol_angle_degrees.load(), 10, 0.01);
}

TEST_F(PolGraphRun, MouseSetsTheWorkingVector)
{
  write_record(0, 1, 0, 0);
  init_pol_graph();
  float v[3];
  // Straight above the centre: vertical polarization.
  const button_rect a5 = pol_graph_buttons[4];
  const int J = (pg.xleft + pg.xright) / 2, R0 = (a5.y1 + a5.y2) / 2;
  pol_click(J, a5.y1 + 1);
  vector(v);
  EXPECT_NEAR(v[0], 0, 1e-6);
  EXPECT_NEAR(std::fabs(v[1]), 1, 1e-6);
  // The exact centre: channel 1 alone.
  pol_click(J, R0);
  vector(v);
  EXPECT_FLOAT_EQ(v[0], 1);
  EXPECT_FLOAT_EQ(v[1], 0);
  EXPECT_FLOAT_EQ(v[2], 0);
  // A phase click beyond the scale's right end: the largest phase, short
  // of a quarter turn.
  pol_click(ax(5) + 3, ay(5) - 3);
  pol_click(pol_graph_buttons[5].x2 - 3, ay(6));  // the right edge lies beyond
  draw_pol_ellipse();
  EXPECT_NEAR(pol_phase.load(), 1.5676547, 1e-5);
  EXPECT_EQ(error_number.load(), 0);
  // Area 8 released left of the bar: averaging over one estimate.
  pol_click(pol_graph_buttons[7].x1, ay(8));
  EXPECT_GE(pg.avg, 1);
  pg.avg = 0;
  put_mouse(J - 5, ay(8));
  left_button_state = 1;
  current_mouse_area = 8;
  mouse_callback = pol_graph_drag;
  left_button_state = 2;
  pol_graph_drag();
  EXPECT_EQ(pg.avg, 1);
  // A press in a gap of the window ends with its release.
  const int gx = pol_graph_buttons[7].x1 - 5, gy = pol_graph_buttons[7].y1 + 1;
  ASSERT_EQ(pol_graph_help_number(gx, gy), 255) << "a gap between the areas";
  put_mouse(gx, gy);
  left_button_state = 1;
  pol_graph_press();
  EXPECT_EQ(current_mouse_area.load(), 1);
  EXPECT_EQ(mouse_callback, default_mouse_callback);
  left_button_state = 2;
  mouse_callback();
  EXPECT_EQ(current_mouse_area.load(), 0);
}

// A vector whose c1 lies just above 1 (inside the file's tolerance) and
// one with a phase near half a turn draw without a fault.
TEST_F(PolGraphRun, EllipseSurvivesEdgeVectors)
{
  write_record(0, 1, 0, 0);
  init_pol_graph();
  struct edge_case {
    float c1, c2, c3;
  };
  for (const edge_case& c :
       {edge_case{1.0004f, 0, 0}, edge_case{0.6f, -0.7937f, 0.1f}, edge_case{0.6f, -0.8f, -1e-4f},
        edge_case{std::sqrt(0.5f), 0, std::sqrt(0.5f)}}) {
    error_number = 0;
    publish_pol_vector(c.c1, c.c2, c.c3);
    draw_pol_ellipse();
    EXPECT_EQ(error_number.load(), 0) << c.c1 << " " << c.c2 << " " << c.c3;
    EXPECT_TRUE(std::isfinite(pol_angle_degrees.load()));
  }
  // A vector far off unit length is an internal error.
  publish_pol_vector(0.5f, 0, 0);
  draw_pol_ellipse();
  EXPECT_EQ(error_number.load(), 887999);
}

// The vector is written whole: a reader never sees half of a new one.
TEST_F(PolGraphRun, ReadersSeeWholeVectors)
{
  std::atomic<int> stop{0};
  std::thread writer([&] {
    for (unsigned k = 0; !stop.load(); k++) {
      double a = (k % 1000) * 0.00314;
      publish_pol_vector(float(std::cos(a)), float(std::sin(a) * 0.6), float(std::sin(a) * 0.8));
      std::this_thread::yield();
    }
  });
  int bad = 0;
  for (int i = 0; i < 200000; i++) {
    float v[3];
    read_pol_vector(v);
    double n = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
    if (std::fabs(n - 1) > 1e-5) bad++;
  }
  stop = 1;
  writer.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace

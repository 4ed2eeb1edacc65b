// The moon window in the real program: own data read at start-up, the
// station database read at the receive start and freed at its end, and a
// damaged database that stops the run with its error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include <chrono>
#include <string>
#include <thread>

#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/userint.h"
#include "graphs/moon_position.h"
#include "graphs/station_info.h"
#include "tests/e2e/e2e_util.h"
#include "tests/frame/run_settings.h"

namespace {

struct MoonRun : ::testing::Test {
  std::string dir;
  own_display x;
  program_run run;
  std::string window;

  void SetUp() override
  {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    user_interface u = e2e_settings();
    ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
    // The weak-signal CW mode's file with its defaults.
    ui = u;
    mode_index = 1;
    recording_par_name[0] = 0;
    set_genparm_defaults();
    genparm.check = genparm_check_stamp;
    snprintf(genparm_file_name, sizeof genparm_file_name, "%s/%s", dir.c_str(), mode_file_names[1]);
    ASSERT_EQ(write_genparm_file(), 1);
    ASSERT_EQ(mkdir((dir + "/emedir").c_str(), 0755), 0);
    std::ofstream(dir + "/emedir/own_info") << "Auto init [1]\nUTC correction [0]\n"
                                               "Latitude (+ for N) [59.5]\nLongitude (+ for E) [17.25]\n";
  }
  void TearDown() override
  {
    if (run.pid > 0) wait_program(run, 1);
    run_shell("rm -rf '" + dir + "'");
  }
  void start_and_press(const char* k)
  {
    ASSERT_TRUE(x.start()) << "Xvfb could not start";
    run = start_program(dir, nullptr, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11"});
    window = wait_for_window(run, x.name, 30);
    ASSERT_FALSE(window.empty()) << read_file(run.err_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    send_key(x.name, window, k);
  }
  bool wait_for_file(const std::string& path, int seconds)
  {
    struct stat sb;
    for (int i = 0; i < seconds * 20; i++) {
      if (stat(path.c_str(), &sb) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(MoonRun, AReceiveRunMakesTheMoonWindowAndEndsCleanly)
{
  std::ofstream(dir + "/emedir/tarvik_dxdata") << "1\nSM5BSZ        59.33 -18.07\n1\n";
  start_and_press("b");
  // The window's layout saves its record.
  ASSERT_TRUE(wait_for_file(dir + "/par_cw_eg", 20)) << read_file(run.err_path);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  send_key(x.name, window, "Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  EXPECT_NE(read_file(dir + "/par_cw_eg").find("minim [1]"), std::string::npos);
}

TEST_F(MoonRun, ADamagedDatabaseStopsTheRunWithItsError)
{
  std::ofstream(dir + "/emedir/tarvik_dxdata") << "-1\n";
  start_and_press("b");
  // The error screen waits for a key; ESC then ends the program.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  send_key(x.name, window, "space");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  send_key(x.name, window, "Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 255) << res.err;
  EXPECT_NE(res.err.find("INTERNAL ERROR 1131"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
}

// The value of key in a graph file's text, or -1.
int graph_value(const std::string& text, const std::string& key)
{
  size_t at = text.find(key + " [");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size() + 2));
}

// The own line the screen thread draws in the full form is the moon
// computation's for a second of the run: the screen is saved as a
// picture and compared with the line drawn here for each second.
TEST_F(MoonRun, TheOwnMoonLineOnTheScreenIsThatOfTheClock)
{
  std::ofstream(dir + "/emedir/tarvik_dxdata") << "0\n0\n";
  std::ofstream(dir + "/par_cw_eg") << "ytop [300]\nybottom [400]\nxleft [300]\nxright [500]\nminim [0]\n";
  ASSERT_EQ(mkdir((dir + "/tarvik_data").c_str(), 0755), 0);
  const int64_t first = seconds_since_1970();
  start_and_press("b");
  ASSERT_TRUE(wait_for_file(dir + "/par_cw_eg", 20));
  // The narrowband thread asks for the moon lines three seconds after
  // its start.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  send_key(x.name, window, "g");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run_shell("DISPLAY=" + x.name + " xdotool type --window " + window + " moon");
  send_key(x.name, window, "Return");
  ASSERT_TRUE(wait_for_file(dir + "/tarvik_data/moon.gif", 10)) << read_file(run.err_path);
  const int64_t last = seconds_since_1970();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  send_key(x.name, window, "Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;

  std::string size;
  ASSERT_EQ(run_shell("identify -format '%w %h' '" + dir + "/tarvik_data/moon.gif'", &size), 0);
  int w = 0, h = 0;
  ASSERT_EQ(sscanf(size.c_str(), "%d %d", &w, &h), 2);
  ASSERT_EQ(run_shell("convert '" + dir + "/tarvik_data/moon.gif' -depth 8 'rgb:" + dir + "/moon.rgb'"), 0);
  const std::string rgb = read_file(dir + "/moon.rgb");
  ASSERT_EQ(rgb.size(), size_t(w) * size_t(h) * 3);

  const std::string eg = read_file(dir + "/par_cw_eg");
  const int xleft = graph_value(eg, "xleft"), ytop = graph_value(eg, "ytop");
  ASSERT_GE(xleft, 0);
  ASSERT_TRUE(set_screen_size(w, h));
  select_font(1);
  own_station = own_station_record{1, 0, 59.5f, 17.25f};
  own_cos_latitude = float(std::cos(59.5 * M_PI / 180));
  own_sin_latitude = float(std::sin(59.5 * M_PI / 180));
  dx_selected.store(0);
  bool found = false;
  std::string tried;
  for (int64_t t = first; t <= last && !found; t++) {
    moon_view v;
    compute_moon_view(t, &v);
    char line[64];
    snprintf(line, sizeof line, "az=%.1f el=%.1f      ", v.own_azimuth * 180 / M_PI,
             v.own_elevation * 180 / M_PI);
    line[17] = 0;
    tried += std::string(" \"") + line + "\"";
    fill_box(0, 0, screen_width, screen_height, 0);
    set_text_color(7);
    draw_text(xleft + text_grid.advance / 2, ytop + 2, line);
    // Lit where the line here is lit, dark elsewhere.
    int differing = 0;
    for (int y = ytop + 2; y < ytop + 1 + text_grid.line_height; y++) {
      for (int x = xleft + 1; x < xleft + 18 * text_grid.advance - 1; x++) {
        const bool here = screen_buffer[(screen_height - y) * screen_width + x] != 0;
        const char* p = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        if (here != ((p[0] | p[1] | p[2]) != 0)) differing++;
      }
    }
    found = differing == 0;
  }
  EXPECT_TRUE(found) << "none of" << tried;
  own_station = own_station_record{0, 0, 0, 0};
}

}  // namespace

// The baseband graph's record at receive start: the user's file is read
// so that the command keys edit it; a file that can't be used leaves a
// cleared record, whose save the graph's own check will reject.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "graphs/graph_setup.h"

namespace fs = std::filesystem;

namespace {

struct RunControlBasebandRecord : ::testing::Test {
  fs::path dir, old;
  void SetUp() override
  {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("tvk_bg_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
    mode_index = 1;
    recording_par_name[0] = 0;
  }
  void TearDown() override
  {
    fs::current_path(old);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Writes a valid record with the given wheel step through the file
  // writer, then forgets it.
  static void write_record(int wheel_step)
  {
    init_baseband_graph();  // registers the record with the graph table
    set_bg_defaults();
    bg.mouse_wheel_step = wheel_step;
    bg.filter_flat = 250;
    ASSERT_EQ(save_graph_parameters(graph_bg), 1);
    bg = baseband_graph_record{};
  }
};

TEST_F(RunControlBasebandRecord, AValidFileIsLoaded)
{
  write_record(7);
  init_baseband_graph();
  EXPECT_EQ(bg.check, bg_check_stamp);
  EXPECT_EQ(bg.mouse_wheel_step, 7);
  EXPECT_FLOAT_EQ(bg.filter_flat, 250.0f);
}

TEST_F(RunControlBasebandRecord, AMissingDamagedOrOutOfRangeFileGivesTheModeDefaults)
{
  mode_index = mode_ssb;
  bg.check = bg_check_stamp;
  bg.filter_flat = 99;
  init_baseband_graph();  // no file
  EXPECT_EQ(bg.check, bg_check_stamp);
  EXPECT_EQ(bg.filter_flat, 1200.0f);
  EXPECT_EQ(bg.output_gain, 5000.0f);
  EXPECT_EQ(bg.agc_flag, 1);

  write_record(3);
  char name[300];
  ASSERT_EQ(graph_parameter_file_name(graph_bg, name, sizeof name), 1);
  FILE* f = fopen(name, "w");
  ASSERT_NE(f, nullptr);
  fputs("ytop [1]\nnot a key [2]\n", f);
  fclose(f);
  bg.mouse_wheel_step = 5;
  init_baseband_graph();
  EXPECT_EQ(bg.check, bg_check_stamp);
  EXPECT_EQ(bg.mouse_wheel_step, 0);
  EXPECT_EQ(bg.filter_flat, 1200.0f);

  // A value outside its accepted range rejects the whole record.
  init_baseband_graph();
  set_bg_defaults();
  bg.fm_factor = 5;
  bg.filter_flat = 77;
  ASSERT_EQ(save_graph_parameters(graph_bg), 1);
  init_baseband_graph();
  EXPECT_EQ(bg.fm_factor, 10);
  EXPECT_EQ(bg.filter_flat, 1200.0f);
  mode_index = 0;
}

}  // namespace

// The files of a recording played with main-menu key 1, in a scratch
// directory: "par_userint", the recording's own parameter file "par_in"
// (its mode and whether it repeats) and "adfile" naming "in.raw", 16-bit
// samples of one channel at 48 kHz.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/userint.h"
#include "io/raw_file.h"
#include "tests/frame/run_settings.h"

// The mode file is written with the defaults of mode m; the globals it
// goes through are left as they were found.
inline void write_playback_settings(const std::string& dir, int m, int repeat)
{
  user_interface u = run_settings();
  ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
  user_interface saved_ui = ui;
  int saved_mode = mode_index.load();
  int saved_repeat = recording_repeat;
  genparm_record saved_genparm = genparm;
  ui = u;
  mode_index = m;
  recording_repeat = repeat;
  snprintf(recording_par_name, recording_par_name_size, "%s/par_in", dir.c_str());
  set_genparm_defaults();
  genparm.check = genparm_check_stamp;
  int written = write_genparm_file();
  recording_par_name[0] = 0;
  genparm_file_name[0] = 0;
  ui = saved_ui;
  mode_index = saved_mode;
  recording_repeat = saved_repeat;
  genparm = saved_genparm;
  ASSERT_EQ(written, 1);
}

// "in.raw" with its header (start 01:00:00, 7 MHz) and the given sample
// bytes, and the "adfile" line that plays it with "par_in".
inline void write_playback_recording(const std::string& dir, const std::string& samples)
{
  raw_file_header h{};
  h.marker = 1;
  h.start_time = 3600;
  h.frequency = 7.0;
  h.direction = 1;
  h.rx_input_mode = 0;
  h.rx_rf_channels = 1;
  h.rx_ad_channels = 1;
  h.rx_ad_speed = 48000;
  FILE* f = fopen((dir + "/in.raw").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  bool ok = write_raw_file_header(f, &h) && fwrite(samples.data(), 1, samples.size(), f) == samples.size();
  fclose(f);
  ASSERT_TRUE(ok);
  FILE* l = fopen((dir + "/adfile").c_str(), "w");
  ASSERT_NE(l, nullptr);
  fprintf(l, "in.raw par_in\n");
  fclose(l);
}

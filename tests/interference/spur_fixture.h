// The spur tests' run: a finest FFT of 1024 bins, 128 stored transforms,
// a fit length of 16 and a table of 8 spurs, the globals put back after.
#pragma once

#include <gtest/gtest.h>

#include "spur_store.h"

struct SpurRun : ::testing::Test, spur_store {
  genparm_record saved_genparm{};
  user_interface saved_ui{};
  int saved[10]{};
  float saved_fraction = 0;

  SpurRun() : spur_store(1024, 128, 16, 8) {}

  void SetUp() override
  {
    saved_genparm = genparm;
    saved_ui = ui;
    int s[10] = {finest_size, finest_stored, rf_floats, fft1_step, fft1_size, spur_fit_length, spur_smooth_len,
                 spur_search_first_bin, spur_search_last_bin, fft1_no_mask};
    std::copy(s, s + 10, saved);
    saved_fraction = finest_new_fraction;
    attach();
  }

  void TearDown() override
  {
    genparm = saved_genparm;
    ui = saved_ui;
    finest_size = saved[0];
    finest_stored = saved[1];
    rf_floats = saved[2];
    fft1_step = saved[3];
    fft1_size = saved[4];
    spur_fit_length = saved[5];
    spur_smooth_len = saved[6];
    spur_search_first_bin = saved[7];
    spur_search_last_bin = saved[8];
    fft1_no_mask = saved[9];
    finest_new_fraction = saved_fraction;
    detach();
  }
};

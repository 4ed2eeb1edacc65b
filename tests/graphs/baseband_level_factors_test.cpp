// The baseband graph's level factors: the power scale of the baseband
// stage's level numbers (the coherent graph's level lines) and of the
// waterfall, from the transform sizes, the window and the attenuations.
#include <gtest/gtest.h>

#include "frame/mode_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_setup.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

namespace {

// Worked by hand: without the second FFT Y = 1.5 rf^2; with it
// Y = A^2 2^reduction, A = 2^back_att 0.4 / fft2 size (times
// 2^fwd_att 1.4 for a 16-bit second FFT). E = (1 / (window + 0.5) + 1) /
// fft1 size Y / fft3 size; the power scale is 10 E / fft3 size and the
// waterfall's 20 / "Waterfall avgnum" of that.
TEST(BasebandLevelFactors, PowerScaleFollowsTheTransforms)
{
  const struct {
    const char* name;
    int second_fft, rf_floats, window, fft1, fft2, fft3, back_att, fwd_att, reduction, mmx;
    double power;
  } cases[] = {
      {"one channel, window 2", 0, 2, 2, 1024, 0, 64, 0, 0, 1, 0, 5.006790161132812e-06},
      {"two channels, no window", 0, 4, 0, 2048, 0, 128, 0, 0, 1, 0, 5.364418029785156e-06},
      {"second FFT", 1, 2, 2, 4096, 16384, 256, 3, 1, 2, 0, 7.958078640513123e-15},
      {"16-bit second FFT", 1, 2, 2, 4096, 16384, 256, 3, 1, 2, 1, 6.239133654162286e-14},
  };
  const genparm_record saved_genparm = genparm;
  const baseband_graph_record saved_bg = bg;
  const int saved[] = {rf_floats, fft1_size, fft2_size, fft3_size, fft2_mmx};
  const float saved_scale = power_scale, saved_wf = bbwf_scale;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    genparm.enable_second_fft = c.second_fft;
    genparm.first_fft_window = c.window;
    genparm.first_backward_fft_att_n = c.back_att;
    genparm.second_forward_fft_att_n = c.fwd_att;
    genparm.first_mixer_bandwidth_reduction = c.reduction;
    rf_floats = c.rf_floats;
    fft1_size = c.fft1;
    fft2_size = c.fft2;
    fft3_size = c.fft3;
    fft2_mmx = c.mmx;
    bg.waterfall_avgnum = 5;
    bg.yzero = 1;
    bg.db_per_pixel = 0.5f;
    power_scale = 1;
    set_baseband_level_factors();
    EXPECT_NEAR(power_scale, c.power, c.power * 1e-6);
    EXPECT_NEAR(bbwf_scale, c.power * 4, c.power * 4e-6);
  }
  genparm = saved_genparm;
  bg = saved_bg;
  rf_floats = saved[0];
  fft1_size = saved[1];
  fft2_size = saved[2];
  fft3_size = saved[3];
  fft2_mmx = saved[4];
  power_scale = saved_scale;
  bbwf_scale = saved_wf;
}

}  // namespace

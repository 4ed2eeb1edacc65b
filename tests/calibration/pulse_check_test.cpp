// The pulse check on a pulse generator's train in the raw ring: the
// repetition period in samples comes out as the generator's, also with a
// pulse missing; noiseless pulses (no power at all between them) draw
// their trace without a fault; silence finds no period.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "../rxchain/rx_settings.h"
#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "tests/calibration/pulse_check_fixture.h"
#include "tests/calibration/screen_text.h"
#include "tests/eventually.h"

namespace {

struct train_case {
  const char* name;
  int period;       // frames; 0: silence
  int missing;      // every missing-th pulse left out (0: none)
  double noise;     // rms of the noise added
  float expected;   // pulse_period
};

void PrintTo(const train_case& c, std::ostream* os) { *os << c.name; }

struct PulseCheck : PulseCheckFixture<train_case> {
  void start(const train_case& c)
  {
    allocate();
    if (HasFatalFailure()) return;
    feeding = true;
    feeder = std::thread([this, c] {
      int fs = snd[RXAD].framesize;
      int64_t frame = 0;
      uint32_t seed = 1;
      auto gauss = [&] {
        // Sum of uniforms: near enough to Gaussian for a floor.
        double s = 0;
        for (int i = 0; i < 12; i++) {
          seed = seed * 1664525u + 1013904223u;
          s += (seed >> 8) / 16777216.0;
        }
        return s - 6;
      };
      while (feeding) {
        int w = timf1_write_pos.load();
        for (int b = 0; b < timf1_blockbytes; b += fs, frame++) {
          double v = c.noise > 0 ? c.noise * gauss() : 0;
          if (c.period > 0 && frame % c.period == 0) {
            int64_t n = frame / c.period;
            if (!(c.missing > 0 && n % c.missing == c.missing - 1)) v += 12000;
          }
          // Noiseless pulses are doublets: no DC offset, so no power at
          // all between them.
          if (c.noise == 0 && c.period > 0 && frame % c.period == 1) v -= 12000;
          int16_t s = int16_t(std::lround(v));
          memcpy(timf1 + ((w + b) & timf1_mask), &s, 2);
        }
        int next = (w + timf1_blockbytes) & timf1_mask;
        timf1_write_pos.store(next);
        timf1_ready_pos.store(next);
        post_semaphore(SEM_TIMF1);
        sleep_microseconds(500);
      }
    });
    launch();
  }
};

TEST_P(PulseCheck, PeriodIsTheGenerators)
{
  const train_case& c = GetParam();
  start(c);
  if (c.expected > 0) {
    ASSERT_TRUE(eventually([&] { return std::fabs(pulse_period.load() - c.expected) < 0.5f; }))
        << pulse_period.load();
    // Its level: 12000 of the full scale 32752.
    EXPECT_NEAR(pulse_level.load(), 12000.0 / 32752, 0.02);
    // The trace is drawn, with its status line.
    EXPECT_TRUE(eventually([] { return text_shown(1, 7, "Scale x=1.000000  y=1.000000      S/N="); }));
  } else {
    // Some cycles have run: the level row shows the silence (a cycle can
    // take long on a loaded machine: the feeder and the check share it).
    ASSERT_TRUE(eventually([] { return text_shown(10, 6, " 0.000000% "); }, 60.0));
    EXPECT_EQ(pulse_period.load(), 0.0f);
  }
  EXPECT_EQ(error_number.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Trains, PulseCheck,
    ::testing::Values(train_case{"regular", 480, 0, 3.0, 480.0f},
                      train_case{"one_missing_in_three", 480, 3, 3.0, 480.0f},
                      train_case{"noiseless", 600, 0, 0.0, 600.0f},
                      train_case{"silence", 0, 0, 0.0, 0.0f}),
    [](const ::testing::TestParamInfo<train_case>& info) { return std::string(info.param.name); });

}  // namespace

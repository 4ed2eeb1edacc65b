// Damaged or unusual input at the edges of the pulse tools, each built
// directly in the ring or the calibration memory:
// - the pulse check given one cycle whose strongest pulse sits at its very
//   first frames, or whose loud stretch reaches its first frame: the
//   period still comes out as the generator's, and nothing is read before
//   the cycle's power array;
// - the window cut around a pulse, given neighbours at the regular period,
//   far away or missing: it never holds more than the calibration size;
// - the desired-filter editor given a response whose band reaches no
//   threshold below its centre (but does above it): the data is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "../rxchain/rx_settings.h"
#include "tests/calibration/pulse_fixture.h"
#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/key_ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/calibration/pulse_check_fixture.h"
#include "tests/calibration/screen_text.h"
#include "tests/eventually.h"
#include "tests/frame/key_ring_util.h"

namespace {

// One cycle of the pulse check, frame by frame from its first frame.
struct cycle_case {
  const char* name;
  int peak;        // frame of the strongest pulse; below 0 counted from the end
  int loud_first;  // a loud stretch around it, first and last frame (the
  int loud_last;   // same counting; first > last: none)
};
void PrintTo(const cycle_case& c, std::ostream* os) { *os << c.name; }

constexpr int period = 480;

struct PulseCheckCycle : PulseCheckFixture<cycle_case> {
  std::vector<int16_t> cycle;
};

TEST_P(PulseCheckCycle, PeriodIsTheGeneratorsWhateverLiesAtTheCycleEnds)
{
  const cycle_case& c = GetParam();
  allocate();
  if (HasFatalFailure()) return;
  launch();
  if (HasFatalFailure()) return;
  // The check's cycle: half of a second's frames (what the ring holds,
  // if less) rounded to a power of two.
  int fs = snd[RXAD].framesize;
  int64_t q = std::min<int64_t>(timf1_bytes - 3 * int64_t(timf1_blockbytes), int64_t(fs) * ui.rx_ad_speed);
  int frames = int(q / fs);
  make_power_of_two(&frames);
  int N = frames / 2;
  ASSERT_GT(N, 16 * period);
  cycle.assign(size_t(N), 0);
  uint32_t seed = 7;
  for (int k = 0; k < N; k++) {
    seed = seed * 1664525u + 1013904223u;
    double v = 6.0 * ((seed >> 8) / 16777216.0 - 0.5);
    if (k >= period && k % period == 0) v += 9000;
    auto frame = [N](int f) { return f < 0 ? N + f : f; };
    if (k >= frame(c.loud_first) && k <= frame(c.loud_last)) v += 6000;
    if (k == frame(c.peak)) v += 12000;
    cycle[size_t(k)] = int16_t(std::lround(v));
  }
  // Whole cycles, each made visible at once and written only after the
  // check has taken the one before: the newest N frames are always one
  // cycle from its first frame.
  feeding = true;
  feeder = std::thread([this, N, fs] {
    while (feeding) {
      if (timf1_read_pos.load() != timf1_write_pos.load()) {
        sleep_microseconds(1000);
        continue;
      }
      int w = timf1_write_pos.load();
      for (int k = 0; k < N; k++) memcpy(timf1 + ((w + k * fs) & timf1_mask), &cycle[size_t(k)], 2);
      int next = (w + N * fs) & timf1_mask;
      timf1_write_pos.store(next);
      timf1_ready_pos.store(next);
      post_semaphore(SEM_TIMF1);
    }
  });
  ASSERT_TRUE(eventually([] { return std::fabs(pulse_period.load() - float(period)) < 0.5f; }))
      << pulse_period.load();
  EXPECT_TRUE(eventually([] { return text_shown(1, 7, "Scale x=1.000000  y=1.000000      S/N="); }));
  EXPECT_EQ(error_number.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, PulseCheckCycle,
    ::testing::Values(cycle_case{"strongest_at_frame_0", 0, 1, 0},
                      cycle_case{"strongest_at_frame_2", 2, 1, 0},
                      cycle_case{"loud_from_frame_0", 5, 0, 8},
                      // The stretch's search back ends at frame 2, with
                      // frames 0 to 2 quiet.
                      cycle_case{"loud_from_frame_3", 6, 3, 11},
                      // Its search forward ends three frames before the end.
                      cycle_case{"loud_to_the_fourth_last_frame", -8, -12, -4}),
    [](const ::testing::TestParamInfo<cycle_case>& info) { return std::string(info.param.name); });

struct window_case {
  const char* name;
  int next, previous;  // neighbour positions after and before the pulse, 0: none
};
void PrintTo(const window_case& c, std::ostream* os) { *os << c.name; }

struct PulseWindow : ::testing::TestWithParam<window_case> {};

// P = 150 samples per pulse gives a calibration size of 256, the least
// power of two at or above 1.7 P; the transform holds 4096 points.
TEST_P(PulseWindow, FitsTheCalibrationSize)
{
  const window_case& c = GetParam();
  const int N = 4096, M = 256;
  const double P = 150;
  std::vector<float> Pm(size_t(N), c.next == 0 && c.previous == 0 ? -1.0f : 0.0f);
  for (int at : {c.next, c.previous})
    if (at > 0)
      for (int d = -2; d <= 2; d++) Pm[size_t((at + d) & (N - 1))] = d == 0 ? 1.0f : 0.5f;
  int ws = 0;
  // The fallback: the end of the peak's search, well past any neighbour.
  int we = pulse_window(Pm.data(), N, P, M, 1500, &ws);
  // The cut-out pulse is transformed at M points: its two sides together
  // must fit, or the part before the pulse lands on the part after it.
  EXPECT_LE(we + (N - ws), M) << we << " " << ws;
  EXPECT_GT(we, 0);
  EXPECT_LT(ws, N);
  if (c.next == int(P) && c.previous == N - int(P)) {
    // Regular pulses: 0.85 of the way to the next, 0.75 back.
    EXPECT_EQ(we, 127);
    EXPECT_EQ(ws, N - 113);  // 4096 - 112.5, truncated
  } else {
    // Never narrower than for regular pulses.
    EXPECT_GE(we, 127);
    EXPECT_LE(ws, N - 113);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Neighbours, PulseWindow,
    ::testing::Values(window_case{"regular", 150, 4096 - 150},
                      window_case{"both_far", 217, 4096 - 217},
                      window_case{"next_far", 222, 4096 - 150},
                      window_case{"none_with_power", 0, 0}),
    [](const ::testing::TestParamInfo<window_case>& info) { return std::string(info.param.name); });

// The pulse collection's settings and memory; the editor runs on the
// test's own thread.
using BandSearch = PulseCollection;

// A strong band of ten bins with a long weak shoulder below it (each bin
// under 1 % of the band, together heavy enough to pull the centre down to
// the band's lower edge): no bin below the centre reaches the threshold,
// bins above it do. An installed correction with a wide desired curve gives
// the editor room, so only the band's missing lower end can refuse it.
TEST_F(BandSearch, BandWithoutALowerEndIsRefused)
{
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_NE(receive_block_handle, nullptr);
  ASSERT_TRUE(allocate_calibration_memory());
  set_flat_filter_corrections();
  const int M = 512, N = fft1_size;
  ASSERT_GE(N, 2 * M);
  cal_size = M;
  cal_n = 9;
  init_fft_tables(0, cal_n, M, cal_size_table, cal_size_permute);
  // The desired curve covers calibration bins 140 ... 419.
  for (int j = 0; j < N; j++) {
    int k = int(int64_t(j) * M / N);
    fft1_desired[j] = (k >= 140 && k < 420) ? 1.0f : 0.0f;
  }
  correction_flags = correction_flags.load() | 1;
  std::fill(cal_average, cal_average + 2 * M, 0.0f);
  for (int k = 150; k < 300; k++) cal_average[2 * k] = 0.009f;
  for (int k = 300; k < 310; k++) cal_average[2 * k] = 1.0f;
  std::vector<float> corr(fft1_filtercorr, fft1_filtercorr + 2 * N);
  std::vector<float> desired(fft1_desired, fft1_desired + N);
  int result = -1;
  std::thread editor([&] { result = compute_filter_corrections(); });
  bool refused = eventually([] { return text_shown(0, 14, "Calibration data seems incorrect"); });
  // Any key ends the refusal; X leaves the editor should it have opened.
  key_ring_put(' ');
  key_ring_put('X');
  editor.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_TRUE(std::equal(corr.begin(), corr.end(), fft1_filtercorr));
  EXPECT_TRUE(std::equal(desired.begin(), desired.end(), fft1_desired));
}

}  // namespace

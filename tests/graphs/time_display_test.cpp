// The time display of TX TEST's second phase: a keyed carrier becomes
// samples of its amplitude and frequency, the trigger modes find the edge
// the trigger rule names, and the keys' drawing while paused never runs
// together with PowT's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/time_display_view.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/eventually.h"
#include "tests/rxchain/rx_settings.h"

namespace {

// A carrier at carrier_hz, keyed on for key_samples and off as long.
std::atomic<double> carrier_hz{0};
constexpr int key_samples = 960;
constexpr double carrier_amplitude = 8000;
void keyed_carrier_body()
{
  const int n = THREAD_RXAD;
  thread_status[n] = THRSTAT_RUNNING;
  start_rx_input_block_pacing();
  int64_t sample = 0;
  const double w = 2 * M_PI * carrier_hz.load() / ui.rx_ad_speed;
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    feed_input_block([&](int) {
      const int64_t t = sample++;
      const bool down = (t / key_samples) % 2 == 1;
      return int16_t(down ? std::lround(carrier_amplitude * std::cos(w * double(t))) : 0);
    });
    sleep_microseconds(1000);
  }
  thread_status[n] = THRSTAT_RETURNED;
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

struct TimeDisplay : ::testing::Test {
  thread_entry saved[thread_count];

  void SetUp() override
  {
    for (int n = 0; n < thread_count; n++) saved[n] = thread_table[n];
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    // The second phase's sizes, as the main menu makes them.
    mode_index = mode_txtest;
    run_state = 2;
    genparm.enable_second_fft = 1;
    genparm.first_fft_window = 2;
    genparm.second_fft_window = 2;
    genparm.first_fft_amplitude = 1000;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    set_fft1_used_range();
    genparm.enable_second_fft = 0;
    ASSERT_EQ(error_number.load(), 0);
    test_screen_pause = 0;
    test_screen_flags = 0;
  }
  void TearDown() override
  {
    for (int n : {THREAD_RXAD, THREAD_WDSP, THREAD_POWT})
      if (thread_command[n].load() != THRCMD_IDLE) stop_thread(n);
    for (int n = 0; n < thread_count; n++) os_thread_join(&thread_handle[n]);
    for (int n = 0; n < thread_count; n++) thread_table[n] = saved[n];
    for (int n = 0; n < thread_count; n++) thread_status[n] = 0;
    close_run_semaphores();
    free_receive_buffers();
    mode_index = 0;
    run_state = 0;
    test_screen_pause = 0;
    test_screen_flags = 0;
    time_display_start = -1;
    kill_flag = 0;
    error_number = 0;
  }
  static float* sample(int p) { return timf2 + 2 * (p & (time_display_ring_size.load() - 1)); }
  static uint8_t pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
};

// The four trigger modes on a pulse rising over 64 samples, flat, and
// falling over 64: each triggers one sample beyond the first sample below
// its threshold (0.1 or 0.95 of the peak), walking back from the peak for
// the rises and forward for the falls. A pulse that never falls below 0.1
// in the range triggers Low fall at the end of the search range.
TEST_F(TimeDisplay, TriggerModesFindTheirEdge)
{
  const int rise = 1000, fall = 1400, write = 5000;
  const int W = screen_width;  // time step 1
  struct {
    const char* name;
    int mode;
    bool flat;
    int expected;
  } cases[] = {{"Low rise", 0, false, rise + 5},
               {"Low fall", 1, false, fall + 59},
               {"High rise", 2, false, rise + 59},
               {"High fall", 3, false, fall + 5},
               {"Low fall that never falls", 1, true, write - W - 1}};
  for (auto c : cases) {
    ASSERT_TRUE(time_display_start_up());
    const int N = time_display_ring_size.load();
    ASSERT_GT(N, 2 * write);
    for (int p = 0; p < N; p++) {
      float a = 0;
      if (c.flat) {
        a = 1;
      } else if (p >= rise && p < rise + 64) {
        a = float(p - rise) / 64;
      } else if (p >= rise + 64 && p < fall) {
        a = 1;
      } else if (p >= fall && p < fall + 64) {
        a = 1 - float(p - fall) / 64;
      }
      sample(p)[0] = a;
      sample(p)[1] = 0;
    }
    time_display_write_pos = write;
    time_display_trigger_mode = c.mode;
    find_trigger();
    EXPECT_EQ(time_display_start.load(), c.expected) << c.name;
    time_display_release();
  }
}

// A keyed carrier: PowT's samples hold the carrier's amplitude while it is
// keyed and nothing between, their phase steps its frequency; the Low rise
// trigger sits on a rising edge and the display shows the amplitude trace.
// While paused PowT leaves the picture to the keys.
TEST_F(TimeDisplay, AKeyedCarrierShowsItsAmplitudeAndFrequency)
{
  const int k = (fft1_first_bin.load() + fft1_last_bin.load()) / 3;
  carrier_hz = k * fft1_bin_width;
  create_run_semaphores();
  thread_table[THREAD_RXAD].body = keyed_carrier_body;
  launch_worker_thread(THREAD_RXAD);
  launch_worker_thread(THREAD_POWT);
  launch_worker_thread(THREAD_WDSP);
  ASSERT_TRUE(eventually([] { return time_display_start.load() >= 0; }));
  // The ring runs at the first FFT's sampling speed (half the A/D rate
  // for real input).
  const int key = int(key_samples * double(timf1_sampling_speed) / ui.rx_ad_speed);
  const int N = time_display_ring_size.load();
  // The checks read three key periods from the trigger, but a trigger can
  // stand as little as a screen width before the newest sample: pause at
  // a trigger that has them all behind it, else resume for the next one.
  ASSERT_TRUE(eventually([&] {
    const int before = time_display_start.load();
    test_screen_pause = 0;
    if (!eventually([&] { return time_display_start.load() != before; })) return false;
    test_screen_pause = 1;
    // The keys' draw waits for PowT's pass to end.
    draw_time_display();
    return ring_fill(time_display_write_pos.load(), time_display_start.load(), N - 1) >= 3 * key;
  }));
  EXPECT_EQ(time_display_drawing.load(), 0);
  const int t = time_display_start.load();
  // One sample beyond the first below a tenth of the peak: the samples
  // after the trigger's next one rise into the keyed part.
  float peak = 0;
  for (int i = 0; i < 3 * key; i++) peak = std::max(peak, sample(t + i)[0]);
  ASSERT_GT(peak, 0);
  EXPECT_LT(sample(t + 1)[0], 0.1f * peak);
  EXPECT_GE(sample(t + 2)[0], 0.1f * peak);
  // Well inside the key-down and key-up stretches after the edge.
  double on = 0, off = 0, step = 0;
  for (int i = 100; i < key - 100; i++) {
    on += sample(t + i)[0];
    off += sample(t + key + i)[0];
    step += sample(t + i)[1];
  }
  const int count = key - 200;
  EXPECT_GT(on, 300 * off);
  const double hz = std::fabs(step / count) * timf1_sampling_speed / (2 * M_PI);
  EXPECT_NEAR(hz, carrier_hz.load(), 0.01 * carrier_hz.load());
  // The keyed part's amplitude trace: colour 15 above the base row in the
  // columns a quarter screen after the trigger.
  int drawn = 0;
  const int B = int(0.8 * screen_height), T = int(0.1 * screen_height);
  for (int x = screen_width / 4 + 100; x < screen_width / 4 + key - 100 && x < screen_width; x++)
    for (int y = T; y < B; y++)
      if (pixel(x, y) == 15) {
        drawn++;
        break;
      }
  EXPECT_GT(drawn, 100);

  // Paused: PowT draws nothing more; the picture is the keys'.
  for (int y = T; y < B; y++)
    for (int x = 0; x < screen_width; x++) screen_buffer[(screen_height - y) * screen_width + x] = 0;
  int read = fft1_read_pos.load();
  ASSERT_TRUE(eventually([&] { return fft1_read_pos.load() != read; }));
  read = fft1_read_pos.load();
  ASSERT_TRUE(eventually([&] { return fft1_read_pos.load() != read; }));
  int lit = 0;
  for (int y = T; y < B; y++)
    for (int x = 0; x < screen_width; x++) lit += pixel(x, y) != 0;
  EXPECT_EQ(lit, 0);
  stop_thread(THREAD_WDSP);
  stop_thread(THREAD_POWT);
  stop_thread(THREAD_RXAD);
  EXPECT_EQ(error_number.load(), 0);
}

// Paused in the middle of a PowT pass: the keys' draw waits until the pass
// has ended and only then draws, so the two never share the column cache.
TEST_F(TimeDisplay, TheKeysDrawOnlyAfterPowTsPassHasEnded)
{
  ASSERT_TRUE(time_display_start_up());
  time_display_start = 10;
  const int B = int(0.8 * screen_height);
  set_pixel(0, B, 0);
  test_screen_pause = 1;
  thread_status[THREAD_POWT] = THRSTAT_RUNNING;
  time_display_drawing = 1;  // PowT is inside a pass
  std::atomic<int> started{0}, done{0};
  std::thread keys([&] {
    started = 1;
    draw_time_display();
    done = 1;
  });
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  // Time enough for a draw that does not wait to have drawn.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.load(), 0);
  EXPECT_EQ(pixel(0, B), 0);
  time_display_drawing = 0;  // the pass ends
  EXPECT_TRUE(eventually([&] { return done.load() == 1; }));
  keys.join();
  EXPECT_EQ(pixel(0, B), 15);
  thread_status[THREAD_POWT] = THRSTAT_IDLE;
  time_display_release();
}

// The keys' draw never waits for a PowT that no longer runs, even when it
// ended in the middle of a pass.
TEST_F(TimeDisplay, TheKeysDrawWithoutAPowTInItsLoop)
{
  ASSERT_TRUE(time_display_start_up());
  time_display_start = 10;
  time_display_drawing = 1;
  thread_status[THREAD_POWT] = THRSTAT_RETURNED;
  std::atomic<int> done{0};
  std::thread keys([&] {
    draw_time_display();
    done = 1;
  });
  EXPECT_TRUE(eventually([&] { return done.load() == 1; }));
  keys.join();
  // Column 0 is always drawn: the base row and the trace's first point.
  EXPECT_EQ(pixel(0, int(0.8 * screen_height)), 15);
  time_display_drawing = 0;
  time_display_release();
}

// The GIF dump pauses PowT: with no transform arriving the pause is still
// taken and the thread runs on afterwards.
TEST_F(TimeDisplay, PowTPausesAndResumesWithoutTransforms)
{
  create_run_semaphores();
  launch_worker_thread(THREAD_POWT);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_POWT].load() == THRSTAT_SEM_WAIT; }));
  std::atomic<int> paused{0};
  std::thread dump([&] {
    pause_thread(THREAD_POWT);
    paused = 1;
  });
  EXPECT_TRUE(eventually([&] { return paused.load() == 1; }));
  dump.join();
  EXPECT_EQ(thread_status[THREAD_POWT].load(), THRSTAT_PAUSED);
  resume_thread(THREAD_POWT);
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_POWT].load() == THRSTAT_SEM_WAIT; }));
  stop_thread(THREAD_POWT);
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

// RADAR: periodic pulses with a delayed echo in the power rows lock the
// analysis to their interval and put the echo at its range in the image;
// the rg record keeps its typed limits; a silent or a carrier-filled
// recording neither breaks the analysis nor hangs it; the thread Radr
// works with power rows of several transforms and survives layouts while
// locked.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/radar_display.h"
#include "graphs/radar_graph.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/first_fft_power.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/eventually.h"
#include "tests/graphs/graph_run_fixture.h"
#include "tests/rxchain/rx_settings.h"
#include "tests/scratch_dir.h"

namespace {

// The synthetic echo sounder: one transmit pulse per `interval` rows in
// bin `centre`, the receiver blanked meanwhile (its noise 30 dB down), and
// a weak echo `delay` rows after each pulse in the same bin.
struct pulse_signal {
  int interval = 40, delay = 15, centre = 100, first_pulse = 5;
  float pulse = 1e9f, echo = 1e3f;
  // Every clean-th pulse row holds nothing but the pulse (0: none does).
  int clean = 0;
};

// Noise of about 1 that changes from bin to bin and row to row.
float noise_at(int row, int bin) { return 0.5f + float((row * 7919 + bin * 104729) % 1000) / 1000.0f; }

void write_row(float* P, int k, const pulse_signal& s)
{
  const int N = fft1_size;
  const int phase = ((k - s.first_pulse) % s.interval + s.interval) % s.interval;
  if (k >= s.first_pulse && phase == 0) {
    const bool clean = s.clean > 0 && (k - s.first_pulse) / s.interval % s.clean == 0;
    for (int b = 0; b < N; b++) P[b] = clean ? 0.0f : 0.001f * noise_at(k, b);
    const float skirt[3] = {s.pulse, s.pulse * 1e-2f, s.pulse * 1e-4f};
    for (int d = -2; d <= 2; d++) P[s.centre + d] = skirt[std::abs(d)];
    return;
  }
  for (int b = 0; b < N; b++) P[b] = noise_at(k, b);
  if (k >= s.first_pulse && phase == s.delay) P[s.centre] += s.echo;
}

float* row_ptr(int r) { return fft1_sumsq + int64_t(r & (fft1_sumsq_size / fft1_size - 1)) * fft1_size; }

// The image row holding the echo: the image starts 10 rows before the
// pulse's trailing edge, the first row after the pulse.
int echo_image_row(const pulse_signal& s) { return s.delay - 1 + 10; }

float image_at_row(int i, int bin)
{
  return radar_image[int64_t(i) * radar_image_width + (bin - radar_first_bin.load())];
}

int palette_index(uint8_t colour)
{
  for (int i = 0; i < graph_colour_count; i++)
    if (graph_colour_table[i] == colour) return i;
  return -1;
}

// Stands in for Wdsp: every `avg` transforms one power row is finished
// and published; a row being summed holds a marker no finished row has:
// a spike far stronger than any pulse, away from the pulses' bin.
std::atomic<int> producer_avg{1};
std::atomic<int> rows_made{0};
pulse_signal producer_signal;
void power_row_producer_body()
{
  const int n = THREAD_WDSP;
  thread_status[n] = THRSTAT_RUNNING;
  const int N = fft1_size;
  int k = 0, count = 0;
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    // Wdsp waits while the first-FFT ring is full.
    int ready = fft1_ready_pos.load();
    if (((ready + fft1_step) & fft1_mask) == fft1_read_pos.load()) {
      sleep_microseconds(200);
      continue;
    }
    float* row = fft1_sumsq + fft1_sumsq_pos.load();
    if (++count < producer_avg.load()) {
      for (int b = 0; b < N; b++) row[b] = 0.001f;
      row[50] = 1e20f;
    } else {
      count = 0;
      write_row(row, k++, producer_signal);
      fft1_sumsq_pos.store((fft1_sumsq_pos.load() + N) & fft1_sumsq_mask, std::memory_order_release);
      rows_made = k;
    }
    int no = (fft1_newest_no.load() + 1) & fft1_no_mask;
    fft1_newest_no.store(no);
    fft1_ready_pos.store(fft1_step * no, std::memory_order_release);
    post_semaphore(SEM_NARROW);
    sleep_microseconds(50);
  }
  thread_status[n] = THRSTAT_RETURNED;
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

struct Radar : GraphRun {
  int R = 0;

  void SetUp() override
  {
    begin("tvk_radar");
    run_state = 0;
    size_for(mode_radar);
    if (HasFatalFailure()) return;
    rg = radar_graph_record{};
    init_radar_graph();
    ASSERT_EQ(error_number.load(), 0);
    ASSERT_NE(radar_block.handle, nullptr);
    R = fft1_sumsq_size / fft1_size;
    ASSERT_GE(R, 1024);
    ASSERT_GT(fft1_size, 200);
  }
  void TearDown() override { end({THREAD_WDSP, THREAD_RADR, THREAD_SCRE}); }

  // The screen thread and Radr running, and a Wdsp that makes power rows
  // of the pulse signal from avg transforms each.
  void run_with_power_rows(int avg)
  {
    wg.avg1num = avg;
    producer_avg = avg;
    producer_signal = pulse_signal{};
    rows_made = 0;
    file_input_state = 2;
    create_run_semaphores();
    thread_table[THREAD_WDSP].body = power_row_producer_body;
    launch_worker_thread(THREAD_SCRE);
    launch_worker_thread(THREAD_RADR);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_RADR].load() == THRSTAT_SEM_WAIT; }));
    launch_worker_thread(THREAD_WDSP);
  }

  // Rows 0..rows-1 written and analysed one after another.
  void analyse(const pulse_signal& s, int rows)
  {
    radar_reset_analysis(0);
    for (int k = 0; k < rows; k++) {
      write_row(row_ptr(k), k, s);
      radar_analyse_row(k & (R - 1));
    }
  }
  // The image value of image row i at the centre bin.
  float image_at(int i, int bin)
  {
    return radar_image[int64_t(i) * radar_image_width + (bin - radar_first_bin.load())];
  }
  // The strongest image row at bin apart from the transmit pulses, which
  // lie at image row 9 and every interval after it.
  int strongest_row(int bin, int interval)
  {
    int best = 0;
    for (int i = 0; i < radar_image_rows.load(); i++)
      if ((i - 9) % interval != 0 && image_at(i, bin) > image_at(best, bin)) best = i;
    return best;
  }
};

// The echo sounder locks to its pulse interval and centre bin; the image
// holds the echo at its delay, with only noise beside it.
TEST_F(Radar, PulsesLockAndTheEchoLiesAtItsRange)
{
  pulse_signal s;
  analyse(s, 900);
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_EQ(radar_locked.load(), 1);
  EXPECT_EQ(radar_interval.load(), s.interval);
  EXPECT_EQ(radar_centre_bin.load(), s.centre);
  EXPECT_EQ(radar_image_rows.load(), std::min(s.interval + 20, radar_image_height));
  EXPECT_LE(radar_first_bin.load(), s.centre);
  EXPECT_GT(radar_first_bin.load() + radar_image_bins.load(), s.centre);
  EXPECT_EQ(strongest_row(s.centre, s.interval), echo_image_row(s));
  EXPECT_GT(image_at(echo_image_row(s), s.centre), 50 * image_at(echo_image_row(s), s.centre + 5));
  EXPECT_GT(image_at(echo_image_row(s), s.centre), 50 * image_at(echo_image_row(s) + 3, s.centre));
}

// A pulse row with nothing outside the pulse has no noise to divide its
// peak by: infinitely clear, it still counts as a pulse, and the
// threshold comes from the pulses whose ratio is finite, so the search
// locks as before (an infinite threshold would find no pulse ever).
TEST_F(Radar, PulsesWithNoNoiseBesideThemStillLock)
{
  for (int clean : {2, 3, 8}) {
    pulse_signal s;
    s.clean = clean;
    analyse(s, 900);
    ASSERT_EQ(error_number.load(), 0);
    ASSERT_EQ(radar_locked.load(), 1) << "every " << clean << " pulse clean";
    EXPECT_EQ(radar_interval.load(), s.interval);
    EXPECT_EQ(radar_centre_bin.load(), s.centre);
    EXPECT_EQ(strongest_row(s.centre, s.interval), echo_image_row(s));
  }
}

// The image drawn: the echo's pixel is brighter than the noise rows around
// it, row 0 at the bottom; the boxes keep their text.
TEST_F(Radar, TheImageShowsTheEchoAboveTheNoise)
{
  pulse_signal s;
  analyse(s, 900);
  ASSERT_EQ(radar_locked.load(), 1);
  rg.zero = -1;  // colour zero 0: levels from 1 upwards get colours
  rg.gain = 1;
  set_radar_scale();
  draw_radar_image();
  const int ppb = radar_image_width / radar_image_bins.load();
  const int ppr = radar_image_height / radar_image_rows.load();
  const int x = rg.xleft + 1 + (s.centre - radar_first_bin.load()) * ppb;
  auto colour_of_row = [&](int i) {
    return palette_index(screen_buffer[(screen_height - (rg.ybottom - 1 - i * ppr)) * screen_width + x]);
  };
  const int echo = colour_of_row(echo_image_row(s));
  EXPECT_GT(echo, colour_of_row(echo_image_row(s) - 4));
  EXPECT_GT(echo, colour_of_row(echo_image_row(s) + 4));
  EXPECT_GE(colour_of_row(echo_image_row(s) + 4), 0);
}

// A pulse whose peak lies two bins off the centre is not accumulated;
// one bin off it is.
TEST_F(Radar, OnlyPulsesWithinABinOfTheCentreAreAccumulated)
{
  struct {
    int offset;
    bool accumulated;
  } cases[] = {{2, false}, {1, true}, {0, true}};
  for (auto c : cases) {
    pulse_signal s;
    analyse(s, 900);
    ASSERT_EQ(radar_locked.load(), 1);
    pulse_signal moved = s;
    moved.centre = s.centre + c.offset;
    // Each pulse is accumulated two detections after its own: the count
    // is taken once only moved pulses are left to accumulate.
    int before = 0;
    for (int k = 900; k < 900 + 10 * s.interval; k++) {
      if (k == 900 + 4 * s.interval) before = radar_accumulated.load();
      write_row(row_ptr(k), k, moved);
      radar_analyse_row(k & (R - 1));
    }
    const int after = radar_accumulated.load();
    if (c.accumulated)
      EXPECT_GE(after - before, 4) << c.offset;
    else
      EXPECT_EQ(after - before, 0) << c.offset;
  }
}

// A silent recording: no NaN and no infinity in the analysis, no lock.
TEST_F(Radar, ASilentRecordingLeavesTheAnalysisFinite)
{
  radar_reset_analysis(0);
  for (int k = 0; k < 700; k++) {
    float* P = row_ptr(k);
    for (int b = 0; b < fft1_size; b++) P[b] = 0;
    radar_analyse_row(k);
  }
  for (int k = 0; k < 700; k++) {
    EXPECT_TRUE(std::isfinite(radar_noise[k]) && radar_noise[k] > 0) << k;
    EXPECT_TRUE(std::isfinite(radar_ratio[k])) << k;
  }
  EXPECT_EQ(radar_locked.load(), 0);
}

// A carrier in the centre bin keeps every row above 1 % of the pulse: the
// trailing-edge walk stops at the newest row instead of circling the ring.
TEST_F(Radar, ACarrierInTheCentreBinEndsTheTrailingEdgeWalk)
{
  pulse_signal s;
  analyse(s, 900);
  ASSERT_EQ(radar_locked.load(), 1);
  for (int k = 0; k < R; k++) row_ptr(k)[s.centre] += 0.1f * s.pulse;
  std::atomic<int> done{0};
  const int before = radar_accumulated.load();
  std::thread walker([&] {
    radar_accumulate((900 - 2 * s.interval) & (R - 1));
    done = 1;
  });
  bool ended = eventually([&] { return done.load() == 1; });
  if (ended)
    walker.join();
  else
    walker.detach();
  ASSERT_TRUE(ended);
  EXPECT_EQ(radar_accumulated.load(), before + 1);
}

// The typed limits: from the entries and from a file (a Time of 0 starts
// with 0.01); a file rectangle only 4 lines high is kept.
TEST_F(Radar, TypedAndStoredValuesKeepTheirLimits)
{
  struct {
    void (*enter)();
    float typed;
    float* field;
    float expected;
  } cases[] = {{enter_radar_time, 0, &rg.time, 0.01f},  {enter_radar_gain, 200, &rg.gain, 99},
               {enter_radar_zero, -150, &rg.zero, -99}, {enter_radar_time, 12.5f, &rg.time, 12.5f},
               {enter_radar_time, 5000, &rg.time, 999}, {enter_radar_gain, 0, &rg.gain, 0.01f}};
  for (auto c : cases) {
    numeric_entry_box.float_result = c.typed;
    c.enter();
    EXPECT_FLOAT_EQ(*c.field, c.expected) << c.typed;
  }
  const int L = text_grid.line_height;
  rg.ytop = 300;
  rg.ybottom = 300 + 4 * L + 1;
  rg.time = 0;
  rg.zero = 150;
  rg.gain = -3;
  ASSERT_EQ(save_graph_parameters(graph_rg), 1);
  rg = radar_graph_record{};
  clear_screen_objects();
  init_radar_graph();
  EXPECT_FLOAT_EQ(rg.time, 0.01f);
  EXPECT_FLOAT_EQ(rg.zero, 99);
  EXPECT_FLOAT_EQ(rg.gain, 0.01f);
  EXPECT_EQ(rg.ytop, 300);
  EXPECT_EQ(rg.ybottom, 300 + 4 * L + 1);
}

// Radr on a played recording with rows of three transforms each locks to
// the interval in rows, and decays per row; layouts that shrink and grow
// the window while it is locked pass the sanitizers, keep the lock and
// keep imaging the echo at its range.
TEST_F(Radar, RadrLocksOnRowsOfSeveralTransformsAndSurvivesLayouts)
{
  run_with_power_rows(3);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([] { return radar_locked.load() == 1; }));
  EXPECT_EQ(radar_interval.load(), producer_signal.interval);
  const graph_window wide = {rg.ytop, rg.ybottom, rg.xleft, rg.xright};
  for (int round = 0; round < 12; round++) {
    if (round % 2 == 0) {
      rg.xleft = wide.xright - 12 * text_grid.advance;
      rg.ytop = wide.ybottom - 5 * text_grid.line_height;
    } else {
      rg.xleft = wide.xleft;
      rg.ytop = wide.ytop;
    }
    // The layout of a drag's release (Wdsp's callback).
    make_radar_graph(1);
    ASSERT_EQ(error_number.load(), 0);
    EXPECT_LE(radar_image_rows.load(), radar_image_height);
    EXPECT_LE(radar_image_bins.load(), radar_image_width);
    int made = rows_made.load();
    ASSERT_TRUE(eventually([&] { return rows_made.load() > made + 20; }));
  }
  EXPECT_EQ(radar_locked.load(), 1);
  // The interval of the layout is 100 until the decay is computed again
  // at a lock; the image goes on with the last lock's interval rows.
  EXPECT_EQ(radar_interval.load(), 100);
  int made = rows_made.load();
  ASSERT_TRUE(eventually([&] { return rows_made.load() > made + 6 * producer_signal.interval; }));
  stop_thread(THREAD_WDSP);
  // Each finished row is analysed once, none before it is finished.
  EXPECT_TRUE(eventually([] { return radar_rows_analysed.load() == rows_made.load(); }))
      << radar_rows_analysed.load() << " of " << rows_made.load();
  stop_thread(THREAD_RADR);
  stop_thread(THREAD_SCRE);
  EXPECT_EQ(strongest_row(producer_signal.centre, producer_signal.interval), echo_image_row(producer_signal));
  // The decay of one pulse: rows of three transforms, 100 rows per pulse.
  double p = 3 * fft1_transform_time * 100;
  EXPECT_NEAR(radar_decay_factor.load(), std::pow(0.368, p / rg.time), 1e-6);
}

// Layouts one right after the other (a drag's releases): each parks Radr
// and lets it go, and the next must not ask while Radr still sleeps in the
// wait of the last, which once left both sides waiting for each other.
TEST_F(Radar, LayoutsInQuickSuccessionEachParkRadrAgain)
{
  // Power rows keep Radr waking, as Wdsp does.
  run_with_power_rows(1);
  if (HasFatalFailure()) return;
  std::atomic<int> done{0};
  std::thread layouts([&done] {
    for (int i = 0; i < 200; i++) make_radar_graph(1);
    done.store(1);
  });
  bool finished = eventually([&done] { return done.load() == 1; }, 20.0);
  // A hang is ended so that the test can report it.
  if (!finished) kill_flag.store(1);
  layouts.join();
  kill_flag.store(0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(error_number.load(), 0);
  stop_thread(THREAD_WDSP);
  stop_thread(THREAD_RADR);
  stop_thread(THREAD_SCRE);
}

// ---- a played recording through the first FFT ------------------------------------------

// The echo sounder as samples: a carrier burst of pulse_rows power rows
// every interval_rows rows with the receiver blanked (no noise) while it
// sends, noise between, and an echo a twelfth as strong (in amplitude)
// echo_delay_rows after each burst ends. The recording is read as fast as
// Wdsp takes it.
constexpr int interval_rows = 40, pulse_rows = 4, echo_delay_rows = 12;
std::atomic<int> row_samples{0};
std::atomic<double> burst_hz{0};
void echo_sounder_body()
{
  const int n = THREAD_RXAD;
  thread_status[n] = THRSTAT_RUNNING;
  start_rx_input_block_pacing();
  int64_t t = 0;
  uint32_t seed = 12345;
  const double w = 2 * M_PI * burst_hz.load() / ui.rx_ad_speed;
  const int64_t period = int64_t(interval_rows) * row_samples.load();
  const int64_t pulse = int64_t(pulse_rows) * row_samples.load();
  const int64_t echo = pulse + int64_t(echo_delay_rows) * row_samples.load();
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load()) {
    if (ring_fill(timf1_write_pos.load(), timf1_read_pos.load(), timf1_mask) > int(timf1_bytes / 4)) {
      sleep_microseconds(200);
      continue;
    }
    feed_input_block([&](int) {
      const int64_t phase = t % period;
      const double carrier = std::cos(w * double(t++));
      if (phase < pulse) return int16_t(std::lround(24000 * carrier));
      seed = seed * 1664525u + 1013904223u;
      double v = (double(seed >> 16) / 65536.0 - 0.5) * 600;
      if (phase >= echo && phase < echo + pulse) v += 2000 * carrier;
      return int16_t(std::lround(v));
    });
  }
  thread_status[n] = THRSTAT_RETURNED;
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}

struct RadarRun : GraphRun {
  void SetUp() override
  {
    begin("tvk_radar_run");
    genparm.first_fft_bandwidth = 400;
    genparm.first_fft_storage_time = 1;
    genparm.first_fft_amplitude = 1000;
    size_for(mode_radar);
    if (HasFatalFailure()) return;
    rg = radar_graph_record{};
    init_radar_graph();
    ASSERT_EQ(error_number.load(), 0);
    create_run_semaphores();
  }
  void TearDown() override { end({THREAD_RXAD, THREAD_WDSP, THREAD_RADR, THREAD_SCRE}); }
};

// With the wide graph's defaults (power rows of several transforms) the
// echo sounder, played from a recording (input state 2) or live (0),
// locks to its interval in rows, and the drawn image shows the echo at
// its range: image row 0 lies 10 rows before the burst's trailing edge,
// so the echo lies 10 + 12 rows up, give or take the row a burst edge
// shares with the noise.
void sounder_shows_echo_at_its_range(int input_state)
{
  ASSERT_GT(wg.avg1num, 1);
  const int k = (fft1_first_bin.load() + fft1_last_bin.load()) / 2;
  burst_hz = k * fft1_bin_width;
  // Samples of one power row at the A/D rate (real input: two per point).
  row_samples = int(std::lround(fft1_transform_time * wg.avg1num * ui.rx_ad_speed));
  file_input_state = input_state;
  monitor_running = 1;
  thread_table[THREAD_RXAD].body = echo_sounder_body;
  launch_worker_thread(THREAD_SCRE);
  launch_worker_thread(THREAD_RADR);
  launch_worker_thread(THREAD_WDSP);
  launch_worker_thread(THREAD_RXAD);
  ASSERT_TRUE(eventually([] { return radar_locked.load() == 1; }, 120));
  EXPECT_EQ(radar_interval.load(), interval_rows);
  EXPECT_NEAR(radar_centre_bin.load(), k, 1);
  const int drawn = screen_done[redraw_radar_image].load();
  ASSERT_TRUE(eventually([&] { return screen_done[redraw_radar_image].load() > drawn + 3; }, 120));
  stop_thread(THREAD_RXAD);
  stop_thread(THREAD_WDSP);
  stop_thread(THREAD_RADR);
  stop_thread(THREAD_SCRE);
  ASSERT_EQ(error_number.load(), 0);

  const int bins = radar_image_bins.load(), rows = radar_image_rows.load();
  ASSERT_GT(bins, 0);
  ASSERT_GT(rows, 10 + echo_delay_rows + pulse_rows);
  const int ppb = radar_image_width / bins, ppr = radar_image_height / rows;
  const int x = rg.xleft + 1 + (k - radar_first_bin.load()) * ppb;
  auto colour_of_row = [&](int i) {
    return palette_index(screen_buffer[(screen_height - (rg.ybottom - 1 - i * ppr)) * screen_width + x]);
  };
  // The brightest image row between the burst and the next one.
  int best = 10;
  for (int i = 10; i < rows && i < interval_rows; i++)
    if (image_at_row(i, k) > image_at_row(best, k)) best = i;
  EXPECT_GE(best, 10 + echo_delay_rows - 1);
  EXPECT_LE(best, 10 + echo_delay_rows + pulse_rows + 1);
  // The colour zero set at the noise between the echoes (as a user
  // would set "Zero"), one colour step per dB.
  const double noise = image_at_row(best + 8, k) / radar_blocks_per_image.load();
  rg.zero = float(10 * std::log10(noise) - 1);
  rg.gain = 1;
  set_radar_scale();
  draw_radar_image();
  EXPECT_GT(colour_of_row(best), colour_of_row(best + 8));
  EXPECT_GT(colour_of_row(best), colour_of_row(10 + echo_delay_rows - 6));
}

TEST_F(RadarRun, APlayedEchoSounderShowsTheEchoAtItsRange) { sounder_shows_echo_at_its_range(2); }

TEST_F(RadarRun, ALiveEchoSounderShowsTheEchoAtItsRange) { sounder_shows_echo_at_its_range(0); }

}  // namespace

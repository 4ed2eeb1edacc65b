// A filter calibration's pulse collection running on synthetic first-FFT
// transforms: a pulse generator's train seen through a known receiver
// filter h, fed one transform at a time as the first FFT would give them.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "../rxchain/rx_settings.h"
#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "calibration/correction_loading.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "io/file_bytes.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/calibration/screen_text.h"
#include "tests/eventually.h"
#include "tests/frame/key_ring_util.h"


using cd = std::complex<double>;

// A band-pass FIR (a windowed sinc pair around a quarter of the rate) and
// an echo of 0.3 at 23 samples: several ripple periods in the passband.
inline std::vector<double> receiver_filter(bool echo)
{
  const int L = 41;
  std::vector<double> b(L);
  for (int n = 0; n < L; n++) {
    double t = n - (L - 1) / 2.0;
    double lp = t == 0 ? 0.5 : std::sin(M_PI * 0.5 * t) / (M_PI * t);
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / (L - 1));
    b[size_t(n)] = lp * w * 2 * std::cos(M_PI * 0.5 * t);
  }
  std::vector<double> h(b.size() + 23, 0.0);
  for (size_t n = 0; n < b.size(); n++) {
    h[n] += b[n];
    if (echo) h[n + 23] += 0.3 * b[n];
  }
  return h;
}

// The filter's response at calibration bin k of M in the receiver's
// transform sense (the ring holds sum x e^(+j...)).
inline cd response(const std::vector<double>& h, int k, int M)
{
  cd s = 0;
  for (size_t n = 0; n < h.size(); n++) s += h[n] * std::polar(1.0, 2 * M_PI * double(k) * double(n) / M);
  return s;
}

// The rms of an unwrapped phase about its least-squares straight line
// over the bins.
inline double rms_about_line(const std::vector<int>& bins, const std::vector<double>& ph)
{
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < bins.size(); i++) {
    double k = bins[i];
    sw += 1;
    sx += k;
    sy += ph[i];
    sxx += k * k;
    sxy += k * ph[i];
  }
  double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx), icpt = (sy - slope * sx) / sw, e2 = 0;
  for (size_t i = 0; i < bins.size(); i++) {
    double e = ph[i] - (icpt + slope * bins[i]);
    e2 += e * e;
  }
  return std::sqrt(e2 / double(bins.size()));
}

struct PulseCollection : ::testing::Test {
  void (*saved_body)() = nullptr;
  std::mt19937 rng{4242};
  std::vector<float> table;
  std::vector<uint16_t> permute;
  test_key_ring keys;

  void SetUp() override
  {
    keys.install();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(1024, 768));
    build_palette();
    select_font(1);
    compute_text_grid();
    genparm.first_fft_window = 4;
    genparm.first_fft_storage_time = 2;
    genparm.first_fft_bandwidth = 10;
    genparm.first_fft_amplitude = 1000;
    set_rx_input(48000, 1, 0);
    saved_body = thread_table[THREAD_C_FI].body;
    thread_table[THREAD_C_FI].body = filter_calibration_loop;
  }
  void TearDown() override
  {
    if (thread_command_of(THREAD_C_FI) != THRCMD_IDLE) {
      stop_thread(THREAD_C_FI);
      join_worker_thread(THREAD_C_FI);
    }
    close_run_semaphores();
    thread_table[THREAD_C_FI].body = saved_body;
    keys.restore();
    correction_flags = 0;
    free_calibration_memory();
    free_receive_buffers();
    pulse_period = 0;
    cal_pulse_first = -1;
    cal_time_view = 0;
    cal_xscale = 1;
    cal_yscale = 1;
    error_number = 0;
  }
  // With `install`, the tables it leaves are the installed correction C_fi
  // starts from (flat defaults otherwise).
  void start(float period, void (*install)() = nullptr)
  {
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    ASSERT_TRUE(allocate_calibration_memory());
    set_flat_filter_corrections();
    if (install != nullptr) install();
    int N = fft1_size;
    table.assign(size_t(N), 0);
    permute.assign(size_t(N), 0);
    init_fft_tables(0, fft1_n, N, table.data(), permute.data());
    fft1_read_pos = 0;
    fft1_ready_pos = 0;
    pulse_period = period;
    create_run_semaphores();
    launch_worker_thread(THREAD_C_FI);
    ASSERT_TRUE(eventually([] { return thread_in_loop(THREAD_C_FI); }));
  }
  // One transform of the time function: the pulses h every period samples
  // from a random offset, a little noise, the first FFT's window, and the
  // transform in the receiver's sense. It waits until C_fi has taken it.
  void feed(const std::vector<double>& h, int period, int missing, double amplitude, double noise)
  {
    int N = fft1_size;
    std::vector<float> z(size_t(2) * size_t(N), 0.0f);
    std::normal_distribution<double> gauss(0.0, 1.0);
    int offset = int(rng() % unsigned(period));
    for (int i = 0, t = offset; t < N; i++, t += period) {
      if (missing > 0 && i % missing == missing - 1) continue;
      for (size_t n = 0; n < h.size() && t + int(n) < N; n++) z[2 * (size_t(t) + n)] += float(amplitude * h[n]);
    }
    for (int k = 0; k < N; k++) {
      float w = k <= N / 2 ? cal_window[k] : cal_window[N - k];
      z[2 * size_t(k)] = float((z[2 * size_t(k)] + noise * gauss(rng)) * w);
      z[2 * size_t(k) + 1] = float(noise * gauss(rng) * w);
    }
    fft_radix2_dif_perm16(N, fft1_n, z.data(), table.data(), permute.data(), 0);
    int pos = fft1_ready_pos.load();
    for (int i = 0; i < 2 * N; i++) fft1[pos + i] = z[size_t(i)] / float(N);
    int next = (pos + fft1_step) & fft1_mask;
    fft1_ready_pos.store(next);
    post_semaphore(SEM_NARROW);
    ASSERT_TRUE(eventually([next] { return fft1_read_pos.load() == next || thread_status_of(THREAD_C_FI) != 2; }));
  }
  // The average is read with C_fi paused, as the command thread reads it.
  void pause_collection()
  {
    pause_thread(THREAD_C_FI);
    ASSERT_EQ(thread_status_of(THREAD_C_FI), THRSTAT_PAUSED);
  }
};

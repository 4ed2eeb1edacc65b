// The I/Q balance calibration fed with first-FFT transforms of a signal
// generator's tone and its image. A receiver whose I and Q paths are out
// of balance shows every tone T a second time at the mirror bin as
// beta x conj(T), beta the same for every tone of a constant imbalance.
// The correction that key U builds must take that image away under the
// bin-pair rule of the first FFT stage; the file key S writes is the one
// the loader accepts, and a failed write keeps the old file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../rxchain/rx_settings.h"
#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/key_ring.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "tests/eventually.h"
#include "tests/frame/key_ring_util.h"

namespace {

using cf = std::complex<float>;

std::string file_bytes(const char* name)
{
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct IqCalibration : ::testing::Test {
  char dir[64] = "/tmp/tvk_iqcalXXXXXX";
  char old_dir[512] = "";
  std::mt19937 rng{12345};
  void (*saved_body)() = nullptr;
  test_key_ring keys;

  void SetUp() override
  {
    keys.install();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(1280, 1024));
    build_palette();
    select_font(1);
    compute_text_grid();
    mode_index = 1;  // dsp_cw_iqcorr
    genparm.first_fft_window = 4;
    genparm.first_fft_storage_time = 2;
    genparm.first_fft_amplitude = 1000;
    saved_body = thread_table[THREAD_C_IQ].body;
    thread_table[THREAD_C_IQ].body = iq_calibration_loop;
  }
  void TearDown() override
  {
    stop_iq_thread();
    close_run_semaphores();
    thread_table[THREAD_C_IQ].body = saved_body;
    keys.restore();
    free_calibration_memory();
    free_receive_buffers();
    unlink("dsp_cw_iqcorr");
    unlink("dsp_cw_iqcorr.new");
    EXPECT_EQ(chdir(old_dir), 0);
    rmdir(dir);
    error_number = 0;
    correction_flags = 0;
    iqcal_ram_state = 0;
    iqcal_segments = 1;
    for (auto& p : ad_peak) p.store(0);
  }
  void start(int bandwidth, int rf = 1)
  {
    genparm.first_fft_bandwidth = bandwidth;
    set_rx_input(96000, rf, 1);
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    ASSERT_EQ(error_number.load(), 0);
    ASSERT_TRUE(allocate_calibration_memory());
    for (int i = 0; i < 4; i++) ad_peak[i].store(16384);  // 50 % of full scale
    fft1_read_pos = 0;
    fft1_ready_pos = 0;
    fft1_read_no = 0;
    create_run_semaphores();
    launch_worker_thread(THREAD_C_IQ);
    ASSERT_TRUE(eventually([] { return thread_in_loop(THREAD_C_IQ); }));
  }
  void stop_iq_thread()
  {
    if (thread_command_of(THREAD_C_IQ) == THRCMD_IDLE) return;
    stop_thread(THREAD_C_IQ);
    join_worker_thread(THREAD_C_IQ);
  }
  int N() const { return fft1_size; }
  // count transforms of a tone of amplitude 1000 at bin k with the image
  // beta x conj(T) at the mirror bin N - k, each taken before the next.
  // noise: the rms of a little Gaussian noise in every bin.
  void feed(int k, cf beta, int count, float noise = 0)
  {
    std::uniform_real_distribution<float> phase(-3.14159f, 3.14159f);
    std::normal_distribution<float> gauss(0.0f, noise > 0 ? noise : 1.0f);
    int R = ui.rx_rf_channels;
    for (int t = 0; t < count; t++) {
      int pos = fft1_ready_pos.load();
      float* x = fft1 + pos;
      std::fill(x, x + fft1_step, 0.0f);
      if (noise > 0)
        for (int i = 0; i < fft1_step; i++) x[i] = gauss(rng);
      for (int c = 0; c < R; c++) {
        cf T = std::polar(1000.0f, phase(rng));
        cf I = beta * std::conj(T);
        x[2 * (k * R + c)] += T.real();
        x[2 * (k * R + c) + 1] += T.imag();
        x[2 * ((N() - k) * R + c)] += I.real();
        x[2 * ((N() - k) * R + c) + 1] += I.imag();
      }
      int next = (pos + fft1_step) & fft1_mask;
      fft1_ready_pos.store(next);
      post_semaphore(SEM_NARROW);
      ASSERT_TRUE(eventually([&] { return fft1_read_pos.load() == next; }));
    }
  }
  // Key U as Cmds runs it: with C_IQ paused, and a key to leave its
  // result screen.
  void compute()
  {
    pause_thread(THREAD_C_IQ);
    key_ring_put('Q');
    compute_iq_corrections();
    resume();
  }
  // A paused C_IQ drops what arrives: feed only once it runs again.
  void resume()
  {
    resume_thread(THREAD_C_IQ);
    ASSERT_TRUE(eventually([] { return thread_status_of(THREAD_C_IQ) != THRSTAT_PAUSED; }));
  }
  // The image left after the pair rule of the first FFT stage, relative to
  // the tone, for a tone at bin k (channel c).
  double residual_image(int k, cf beta, int c = 0) const
  {
    int R = ui.rx_rf_channels;
    cf T = std::polar(1000.0f, 0.3f), I = beta * std::conj(T);
    auto K = [&](int b) { return cf(fft1_iqcorr[2 * (b * R + c)], fft1_iqcorr[2 * (b * R + c) + 1]); };
    int low = k < N() / 2 ? k : N() - k;
    cf Xlow = k < N() / 2 ? T : I, Xhigh = k < N() / 2 ? I : T;
    cf low_out = Xlow - K(N() - low) * std::conj(Xhigh);
    cf high_out = Xhigh - std::conj(K(low) * Xlow);
    cf image = k < N() / 2 ? high_out : low_out;
    return std::abs(image) / std::abs(T);
  }
};

double db(double r) { return 20.0 * std::log10(r); }

// Tones at the centre of every segment but the centre one, 15 readings
// each, with a little noise (-66 dB) and an imbalance that changes slowly
// over the band: after U the image falls from about -26 dB to far below.
TEST_F(IqCalibration, TheCorrectionRemovesTheImageOfEverySegment)
{
  start(100);
  auto beta = [&](int k) {
    double f = double(k) / N();
    return std::polar(float(0.05 * (1 + 0.2 * f)), float(0.7 + 0.4 * f));
  };
  int S = 32;
  ASSERT_EQ(iqcal_segments.load(), S);
  for (int s = 1; s < S; s++) {
    if (s == S / 2) continue;
    feed(s * N() / S, beta(s * N() / S), 16, 0.5f);
  }
  for (int s = 1; s < S; s++) {
    if (s != S / 2) {
      EXPECT_EQ(iqcal_counts[s], 15) << "segment " << s;
    }
  }
  clear_iq_corrections();
  compute();
  EXPECT_EQ(iqcal_ram_state.load(), 0);
  EXPECT_TRUE(correction_flags.load() & 2);
  double worst = -1000, best = 0;
  for (int s = 2; s < S - 1; s++) {
    if (s == S / 2) continue;
    int k = s * N() / S;
    double before = db(std::abs(beta(k)));
    double after = db(residual_image(k, beta(k)));
    EXPECT_LT(after, before - 20) << "segment " << s;
    if (after > worst) worst = after;
    if (after < best) best = after;
  }
  printf("image -26 dB uncorrected; corrected %.1f .. %.1f dB (N %d, S %d)\n", best, worst, N(), S);
}

// Segment 0 read at the bottom edge and segment S at the top half-segment,
// with different imbalances: neither spoils the other's readings, and no
// reading is NaN where the five-bin window meets bin 0.
TEST_F(IqCalibration, EdgeTonesKeepTheirOwnSegments)
{
  start(100);
  const cf low = std::polar(0.04f, 0.5f), high = std::polar(0.08f, -1.0f);
  int S = 32;
  feed(2, low, 15);
  EXPECT_EQ(iqcal_counts[0], 15);
  feed(N() - 2, high, 15);
  EXPECT_EQ(iqcal_counts[S], 15);
  EXPECT_EQ(iqcal_counts[0], 15);
  clear_iq_corrections();
  compute();
  // Only segment 0 counts (segment S is past the last point): the
  // correction is that of the low tone everywhere.
  for (int k : {2, N() / 8, N() / 3})
    EXPECT_LT(db(residual_image(k, low)), db(std::abs(low)) - 20) << "bin " << k;
  for (int i = 0; i < 2 * N(); i++) ASSERT_TRUE(std::isfinite(fft1_iqcorr[i])) << i;
}

// With the flat defaults the bins beside a tone hold no power at all:
// the readings stay finite and the table and the file hold no NaN.
TEST_F(IqCalibration, SilentBinsGiveFiniteReadings)
{
  start(100);
  const cf beta = std::polar(0.05f, 0.7f);
  for (int s : {3, 9, 20}) feed(s * N() / 32, beta, 15);
  clear_iq_corrections();
  compute();
  for (int i = 0; i < 2 * N(); i++) ASSERT_TRUE(std::isfinite(fft1_iqcorr[i])) << i;
}

// A first FFT of fewer bins than the screen's power-of-two width: each
// pixel shows at least one bin, so the tone stands out where it is.
TEST_F(IqCalibration, FewerBinsThanPixelsStillShowTheTone)
{
  start(2000);
  ASSERT_LT(N(), iqcal_pixels);
  int k = N() / 4;
  feed(k, std::polar(0.05f, 0.7f), 3);
  pause_thread(THREAD_C_IQ);
  // The tone's pixel is drawn far above the empty bins' floor.
  int floor_y = int((0.5f + 0.28f) * screen_height);
  EXPECT_LT(cal_curve_store[k], floor_y - 20);
  EXPECT_EQ(cal_curve_store[k + 5], floor_y);
  resume();
}

struct file_reader {
  std::string b;
  int32_t word(size_t i) const
  {
    int32_t v;
    memcpy(&v, b.data() + 4 * i, 4);
    return v;
  }
};

// S writes a file that the loader reads back: header {S, 4, rate, R,
// format mark, 0...}, 4S records of R complex floats, the header again;
// loading it gives back the table that was saved.
TEST_F(IqCalibration, SavedFileHasItsLayoutAndLoadsAgain)
{
  start(100, 2);
  const cf beta = std::polar(0.05f, 0.7f);
  for (int s = 1; s < 32; s++)
    if (s != 16) feed(s * N() / 32, beta, 15);
  clear_iq_corrections();
  compute();
  write_iq_corrections();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(iqcal_ram_state.load(), -1);
  file_reader f{file_bytes("dsp_cw_iqcorr")};
  int S = 32, R = 2;
  ASSERT_EQ(f.b.size(), size_t(80 + 4 * S * R * 8));
  const int32_t header[10] = {S, 4, 96000, R, 0x3B5F0001, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(f.word(i), header[i]) << "word " << i;
    EXPECT_EQ(f.word(10 + 4 * S * R * 2 + i), header[i]) << "trailer word " << i;
  }
  EXPECT_EQ(check_iq_header(header), correction_data_ok);
  std::vector<float> saved(fft1_iqcorr, fft1_iqcorr + 2 * R * N());
  // The loader's own table and the installed correction.
  stop_iq_thread();
  free_calibration_memory();
  clear_iq_corrections();
  load_iq_corrections();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_TRUE(correction_flags.load() & 2);
  for (int c = 0; c < R; c++)
    for (int s = 2; s < S - 1; s++) {
      if (s == 16) continue;
      int k = s * N() / S;
      cf a(saved[2 * (k * R + c)], saved[2 * (k * R + c) + 1]);
      cf b(fft1_iqcorr[2 * (k * R + c)], fft1_iqcorr[2 * (k * R + c) + 1]);
      EXPECT_LT(std::abs(a - b), 0.05 * std::abs(a)) << "bin " << k;
    }
}

// Nothing new: S says so and leaves the old file alone. A write that fails
// half-way raises 1116, removes the temporary file and keeps the old one.
TEST_F(IqCalibration, SaveWithoutNewDataOrAFailedWriteKeepsTheOldFile)
{
  start(100);
  {
    std::ofstream old("dsp_cw_iqcorr", std::ios::binary);
    old << std::string(300, 'x');
  }
  std::string before = file_bytes("dsp_cw_iqcorr");
  pause_thread(THREAD_C_IQ);
  key_ring_put('Q');
  write_iq_corrections();
  EXPECT_EQ(file_bytes("dsp_cw_iqcorr"), before);
  resume();

  const cf beta = std::polar(0.05f, 0.7f);
  feed(5 * N() / 32, beta, 15);
  compute();
  ASSERT_EQ(iqcal_ram_state.load(), 0);
  // Files may grow to 100 bytes only: the write of the table fails.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  write_iq_corrections();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error_number.load(), 1116);
  error_number = 0;
  EXPECT_EQ(file_bytes("dsp_cw_iqcorr"), before);
  EXPECT_NE(access("dsp_cw_iqcorr.new", F_OK), 0);
  EXPECT_EQ(iqcal_ram_state.load(), 0);
}

}  // namespace

// What the filter calibration does with the saves, sizes and curves that
// once stopped the program or damaged a file: S before any measurement, a
// full disk, a refinement without a file or during playback, a glitch next
// to the band's lower end, a desired curve that is a step, and scales far
// beyond the screen.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "tests/calibration/pulse_fixture.h"

namespace {

// The test's own working directory for the dsp_ files, mode 1's names.
struct DspFiles : PulseCollection {
  char dir[64] = "/tmp/tvk_pulsefaultXXXXXX";
  char old_dir[512] = "";
  int saved_mode = 0;
  void SetUp() override
  {
    PulseCollection::SetUp();
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    saved_mode = mode_index.load();
    mode_index = 1;  // dsp_cw_corr
  }
  void TearDown() override
  {
    PulseCollection::TearDown();
    file_input_state = 0;
    raw_save_flags = 0;
    filtercorr_size = 0;
    mode_index = saved_mode;
    for (const std::string& f : files()) unlink(f.c_str());
    EXPECT_EQ(chdir(old_dir), 0);
    rmdir(dir);
  }
  std::vector<std::string> files()
  {
    std::vector<std::string> out;
    DIR* d = opendir(".");
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    return out;
  }
  static std::string contents(const char* name)
  {
    std::ifstream f(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // C_fi gone, as when the calibration menu refines.
  void stop_collection()
  {
    stop_thread(THREAD_C_FI);
    join_worker_thread(THREAD_C_FI);
  }
};

// S before U or A: the file holds the correction installed when the
// collection started (flat), which the next start loads without 1259.
TEST_F(DspFiles, SaveBeforeAnyMeasurementWritesTheInstalledCorrection)
{
  start(200.0f);
  pause_collection();
  write_filter_corrections(-1);
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_EQ(contents("dsp_cw_corr").size(), size_t(80 + 12 * cal_size));
  stop_collection();
  correction_flags = 0;
  load_filter_corrections();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_TRUE(correction_flags.load() & 1);
  // Flat: every bin of the passband the same gain.
  int N = fft1_size;
  std::complex<double> ref(fft1_filtercorr[N], fft1_filtercorr[N + 1]);
  ASSERT_GT(std::abs(ref), 0);
  for (int k = N / 8; k < 7 * N / 8; k++)
    ASSERT_NEAR(std::abs(std::complex<double>(fft1_filtercorr[2 * k], fft1_filtercorr[2 * k + 1]) / ref), 1.0, 1e-3)
        << k;
}

// A disk that takes only part of the file: 1145, the old file stays byte
// for byte and no temporary file is left.
TEST_F(DspFiles, FailedSaveKeepsTheOldFile)
{
  start(200.0f);
  pause_collection();
  write_filter_corrections(-1);
  ASSERT_EQ(error_number.load(), 0);
  std::string old = contents("dsp_cw_corr");
  ASSERT_GT(old.size(), 80u);
  calibration_ram[2 * 40] *= 2;  // what S writes differs from the file
  struct rlimit saved_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  struct sigaction ignore {}, kept {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &kept);
  struct rlimit small = saved_limit;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  write_filter_corrections(-1);
  setrlimit(RLIMIT_FSIZE, &saved_limit);
  sigaction(SIGXFSZ, &kept, nullptr);
  EXPECT_EQ(error_number.load(), 1145);
  error_number = 0;
  EXPECT_EQ(contents("dsp_cw_corr"), old);
  EXPECT_EQ(files(), std::vector<std::string>{"dsp_cw_corr"});
}

// Flat defaults with a size left from another mode and no file: refining
// keeps the transform size and says nothing changed.
TEST_F(DspFiles, RefineWithoutAFileKeepsTheSize)
{
  start(200.0f);
  stop_collection();
  int N = fft1_size;
  filtercorr_size = 64;
  // The keys after the first would leave a refinement that went on.
  for (int k : {int(' '), int('N'), int('0'), 10}) key_ring_put(k);
  refine_filter_corrections();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(fft1_size, N);
  EXPECT_TRUE(text_shown(0, 6, "Nothing changed"));
  EXPECT_FALSE(correction_flags.load() & 1);
}

// During raw playback the loader would take a recording's filter block;
// refining reads the file it refines, before and after.
TEST_F(DspFiles, RefineDuringPlaybackReadsTheFile)
{
  start(200.0f);
  pause_collection();
  write_filter_corrections(-1);  // cal_size points
  ASSERT_EQ(error_number.load(), 0);
  stop_collection();
  load_filter_corrections();
  ASSERT_TRUE(correction_flags.load() & 1);
  int N = fft1_size;
  ASSERT_LT(filtercorr_size, N);
  std::vector<float> loaded(fft1_filtercorr, fft1_filtercorr + 2 * N);
  file_input_state = 2;
  raw_save_flags = 1;
  FILE* saved_raw = raw_file;
  raw_file = nullptr;
  // N, 0 and Enter: leave without saving.
  for (int k : {int('N'), int('0'), 10}) key_ring_put(k);
  refine_filter_corrections();
  raw_file = saved_raw;
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(fft1_size, N);
  EXPECT_TRUE(correction_flags.load() & 1);
  EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), fft1_filtercorr));
  EXPECT_EQ(key_ring_read.load(), key_ring_write.load());
}

// A correction of gain 1 whose phase jumps about over the bins just above
// the band's lower end: the repaired gain there is one mean of the gains
// around it, taken only from bins inside the spectrum. Of those only bin
// 0 has no gain (a per-bin save and load moves the desired curve one bin
// up, so bin 0 is outside it); the runs are at least 4 bins long on each
// side, so the mean is at least 0.9.
TEST_F(DspFiles, GlitchNextToTheLowerEndIsRepairedFromTheSpectrum)
{
  start(200.0f);
  stop_collection();
  int N = fft1_size;
  std::mt19937 r(13);
  std::uniform_real_distribution<double> jump(-1.5, 1.5);
  for (int k = 0; k < N; k++) {
    double ph = k >= 6 && k < 40 ? jump(r) : 0.0;
    fft1_filtercorr[2 * k] = float(std::cos(ph));
    fft1_filtercorr[2 * k + 1] = float(std::sin(ph));
    fft1_desired[k] = 1.0f;
  }
  correction_flags |= 1;
  write_filter_corrections(0);
  ASSERT_EQ(error_number.load(), 0);
  load_filter_corrections();
  ASSERT_EQ(error_number.load(), 0);
  for (int k : {int('N'), int('0'), 10}) key_ring_put(k);
  refine_filter_corrections();
  EXPECT_EQ(error_number.load(), 0);
  auto gain = [](int k) { return std::hypot(fft1_filtercorr[2 * k], fft1_filtercorr[2 * k + 1]); };
  double ref = gain(N / 2);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(fft1_filtercorr[0], 0.0f);
  double repaired = gain(6) / ref;
  EXPECT_GT(repaired, 0.9);
  EXPECT_LT(repaired, 1.0 + 1e-6);
  for (int k = 6; k < 40; k++) EXPECT_NEAR(gain(k) / ref, repaired, 1e-6) << k;
}

// An installed desired curve that is a step leaves the editor no slope to
// start from: the slopes are one bin wide (the erfc slope's first value,
// erfc(-2.2) / 2, next to the step), and Y installs a finite correction.
TEST_F(PulseCollection, InstalledStepDesiredCurveStillGivesACorrection)
{
  start(200.0f, [] {
    int N = fft1_size;
    for (int k = 0; k < N; k++) fft1_desired[k] = k > N / 8 && k < 7 * N / 8 ? 1.0f : 0.0f;
    correction_flags |= 1;
  });
  auto h = receiver_filter(true);
  for (int t = 0; t < 30 && !HasFatalFailure(); t++) feed(h, 200, 0, 1000.0, 0.5);
  pause_collection();
  ASSERT_GE(cal_pulse_first.load(), 0.0f);
  int b1 = 0;
  while (b1 < cal_size && calibration_ram_desired[b1] == 0) b1++;
  ASSERT_LT(b1, cal_size / 2);
  key_ring_put('Y');
  EXPECT_EQ(compute_filter_corrections(), 1);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(calibration_ram_desired[b1], 0.0f);
  EXPECT_NEAR(calibration_ram_desired[b1 + 1], 0.5 * std::erfc(-2.2), 1e-5);
  EXPECT_EQ(calibration_ram_desired[b1 + 2], 1.0f);
  int finite = 0;
  for (int i = 0; i < 2 * fft1_size; i++) finite += std::isfinite(fft1_filtercorr[i]) ? 1 : 0;
  EXPECT_EQ(finite, 2 * fft1_size);
  for (int k = 0; k < fft1_size; k++) ASSERT_TRUE(std::isfinite(fft1_desired[k])) << k;
}

// Horizontal scales far beyond the screen (E pressed without end) in the
// time and the frequency view: every pulse is still drawn inside the
// screen and measured.
TEST_F(PulseCollection, HugeHorizontalScalesStillDraw)
{
  start(200.0f);
  auto h = receiver_filter(true);
  for (float scale : {1024.0f, 1.0e9f}) {
    for (int view : {1, 0}) {
      pause_collection();
      cal_xscale = scale;
      cal_time_view = view;
      resume_thread(THREAD_C_FI);
      for (int t = 0; t < 4 && !HasFatalFailure(); t++) feed(h, 200, 0, 1000.0, 0.5);
    }
  }
  pause_collection();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_GE(cal_pulse_first.load(), 0.0f);
}

// Slopes made as steep as they go (E), the flat region narrowed until B
// can take no more, then wider slopes (F), which no longer fit: each F is
// undone, the editor takes every key and X leaves the tables as they were.
TEST_F(PulseCollection, WiderSlopesThanTheFlatRegionAreUndone)
{
  start(200.0f);
  auto h = receiver_filter(true);
  for (int t = 0; t < 30 && !HasFatalFailure(); t++) feed(h, 200, 0, 1000.0, 0.5);
  pause_collection();
  ASSERT_GE(cal_pulse_first.load(), 0.0f);
  std::vector<float> before(fft1_filtercorr, fft1_filtercorr + 2 * fft1_size);
  // Steps of 10 bins; the key ring holds 63 keys. 26 B take any flat
  // region of 512 bins down to the least.
  ASSERT_EQ(cal_size, 512);
  for (int i = 0; i < 10; i++) key_ring_put('E');
  for (int i = 0; i < 26; i++) key_ring_put('B');
  for (int i = 0; i < 3; i++) key_ring_put('F');
  key_ring_put('X');
  EXPECT_EQ(compute_filter_corrections(), 0);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(key_ring_read.load(), key_ring_write.load());
  EXPECT_FALSE(correction_flags.load() & 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), fft1_filtercorr));
}

}  // namespace

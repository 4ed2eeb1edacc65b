// The calibration screens in the real program under Xvfb. A signal
// generator swept through the band of an I/Q recording with a known
// amplitude and phase imbalance is calibrated twice: the second pass, made
// with the first file loaded, finds only a small remainder. X without S
// leaves the file as it was. The hardware tune refuses a receiver whose
// filter response was never calibrated.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "calibration/calibration_setup.h"
#include "calibration/correction_loading.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "rxchain/receive_sizes.h"
#include "tests/e2e/dump_pixels.h"
#include "tests/e2e/run_fixture.h"
#include "tests/eventually.h"

namespace {

constexpr int rate = 96000;
constexpr int segments = 32;

// I = cos(wt), Q = (1 + eps) sin(wt + phi): each tone has its image about
// 32 dB down at the mirror frequency.
constexpr double eps = 0.05, phi = 0.05;

// A tone at the centre of every segment but the middle one, each held
// 1.5 s with 0.2 s of silence after it: f = (s / 32 - 1/2) x 96 kHz. The
// tones carry a little noise; the generator is off between them and the
// recording holds zeros there. (The A/D level the calibration checks is
// the newest input's, so when the program lags, a transform of noise alone
// in a gap can pass as a reading of the next tone's level; a silent gap
// offers no reading.)
std::string swept_tones()
{
  std::string out;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 2.0);
  auto put = [&](double v, bool noisy = true) {
    long s = std::lround(noisy ? v + noise(rng) : v);
    if (s > 32767) s = 32767;
    if (s < -32768) s = -32768;
    uint8_t b[2];
    put_le16(b, uint32_t(uint16_t(int16_t(s))));
    out.append(reinterpret_cast<char*>(b), 2);
  };
  for (int s = 1; s < segments; s++) {
    if (s == segments / 2) continue;
    double f = (double(s) / segments - 0.5) * rate;
    int n = rate * 3 / 2;
    for (int i = 0; i < n; i++) {
      double w = 2 * M_PI * f * i / rate;
      put(16000 * std::cos(w));
      put(16000 * (1 + eps) * std::sin(w + phi));
    }
    for (int i = 0; i < rate / 5; i++) {
      put(0, false);
      put(0, false);
    }
  }
  return out;
}

struct iq_file {
  std::vector<int32_t> header, trailer;
  std::vector<std::complex<float>> records;
};

bool read_iq_file(const std::string& path, iq_file* f)
{
  std::string b = read_file(path);
  if (b.size() < 80) return false;
  auto u = reinterpret_cast<const uint8_t*>(b.data());
  for (int i = 0; i < 10; i++) f->header.push_back(int32_t(get_le32(u + 4 * i)));
  size_t n = size_t(4) * size_t(f->header[0]);
  if (b.size() != 80 + 8 * n) return false;
  for (size_t i = 0; i < n; i++) {
    uint32_t re = get_le32(u + 40 + 8 * i), im = get_le32(u + 44 + 8 * i);
    float a, c;
    memcpy(&a, &re, 4);
    memcpy(&c, &im, 4);
    f->records.push_back({a, c});
  }
  for (int i = 0; i < 10; i++) f->trailer.push_back(int32_t(get_le32(u + 40 + 8 * n + 4 * i)));
  return true;
}


// The image of each tone against the tone itself, in dB, in a transform
// of N = 4096 points (Hann window) from the middle of the tone, without
// and with the correction of a written table, the table expanded by the
// loader's own expansion. Bin m of the first FFT holds conj(X(m + N/2)),
// so segment s's tone lies in bin s N / 32 and its image in the bin
// mirrored about 0; the pair rule takes X[k] - K[N-k] conj(X[N-k]) and
// X[N-k] - conj(K[k] X[k]).
struct image_ratio {
  int segment;
  double before_db, after_db;
};
std::vector<image_ratio> image_ratios(const std::string& tones, const std::vector<std::complex<float>>& records)
{
  constexpr int N = 4096, n_log = 12;
  std::vector<float> table(2 * N), scratch(2 * N), rows(2 * records.size());
  for (size_t i = 0; i < records.size(); i++) {
    rows[2 * i] = records[i].real();
    rows[2 * i + 1] = records[i].imag();
  }
  int saved_size = fft1_size, saved_n = fft1_n, saved_rf = ui.rx_rf_channels;
  int saved_segments = iqcal_segments.load();
  float* saved_table = iqcal_table;
  fft1_size = N;
  fft1_n = n_log;
  ui.rx_rf_channels = 1;
  iqcal_segments = int(records.size() / 4);
  iqcal_table = rows.data();
  iq_segments_to_table(table.data(), scratch.data());
  iqcal_table = saved_table;
  iqcal_segments = saved_segments;
  ui.rx_rf_channels = saved_rf;
  fft1_n = saved_n;
  fft1_size = saved_size;
  auto K = [&](int k) { return std::complex<double>(table[2 * size_t(k)], table[2 * size_t(k) + 1]); };

  auto sample = [&](size_t frame, int part) {
    return double(int16_t(get_le16(reinterpret_cast<const uint8_t*>(tones.data()) + 4 * frame + 2 * part)));
  };
  std::vector<image_ratio> out;
  size_t start = 0;
  for (int s = 1; s < segments; s++) {
    if (s == segments / 2) continue;
    size_t from = start + rate * 3 / 4 - N / 2;
    start += rate * 3 / 2 + rate / 5;
    // The bin of the first FFT: conj of the transform at m + N/2.
    auto bin = [&](int m) {
      std::complex<double> x = 0;
      int q = (m + N / 2) % N;
      for (int i = 0; i < N; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / N);
        std::complex<double> z(sample(from + size_t(i), 0), sample(from + size_t(i), 1));
        x += w * z * std::polar(1.0, -2 * M_PI * double(q) * i / N);
      }
      return std::conj(x);
    };
    // The pair (k, N - k) with k below N / 2; the tone is in either.
    int tone = s * N / segments, k = std::min(tone, N - tone);
    std::complex<double> a = bin(k), b = bin(N - k);
    std::complex<double> ca = a - K(N - k) * std::conj(b), cb = b - std::conj(K(k) * a);
    if (tone != k) {
      std::swap(a, b);
      std::swap(ca, cb);
    }
    out.push_back({s, 10 * std::log10(std::norm(b) / std::norm(a)), 10 * std::log10(std::norm(cb) / std::norm(ca))});
  }
  return out;
}

// A time-domain filter-correction file at dir/name (the recording's mode
// file name with "_corr") that changes nothing.
void write_impulse_filter_file(const std::string& path, int input_mode, int rf)
{
  const std::string corr = impulse_filter_correction(input_mode, rate, rf);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(corr.data(), 1, corr.size(), f);
  fclose(f);
}

using CalibrationRun = RunFixture;

// The segments the I/Q screen shows as done: the spectrum curve spans the
// widest power of two of columns that fits, segment s around column
// s P / S, and a segment's part of the curve turns green once it holds
// all its readings. A column counts by its curve pixel (green, magenta
// while collecting, white before the first reading); its middle half is
// looked at, away from the neighbours.
int green_segments(const picture& p)
{
  build_palette();
  int P = 1;
  while (2 * P <= p.w) P *= 2;
  int green = 0;
  for (int s = 1; s < segments; s++) {
    if (s == segments / 2) continue;
    int from = (4 * s - 1) * P / (4 * segments), to = (4 * s + 1) * P / (4 * segments);
    bool all = from < to;
    for (int x = from; x < to && all; x++) {
      bool seen = false, other = false;
      for (int y = 0; y < p.h; y++) {
        if (p.is(x, y, 10)) seen = true;
        if (p.is(x, y, 13) || p.is(x, y, 15)) other = true;
      }
      all = seen && !other;
    }
    if (all) green++;
  }
  return green;
}

// C, A, a whole sweep, U, a key, S, X: the file; then the same again with
// the file loaded, and once more leaving with X after U. Each key waits
// for the screen that takes it: a key typed while the calibration handles
// the one before is discarded.
TEST_F(CalibrationRun, IqBalanceFromASweptGeneratorNeedsLittleSecondTime)
{
  std::string tones = swept_tones();
  double sweep_s = double(tones.size()) / (4.0 * rate);
  write_recording_settings(dir, 1, 1, 0, 4, rate);
  write_listed_recording(dir, tones, 1, 4, rate);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  at = run_to_mode_menu("1", "launch Rxfi", at);
  ASSERT_NE(at, 0u);
  std::string file = dir + "/dsp_in_iqcorr";
  const std::vector<screen_text> iq_screen = {{7, 7, "U => Compute new calibration and store in RAM"}};
  const std::vector<screen_text> result_screen = {
      {7, 7, "Press + or - to change scale, any other key to exit.)"}};
  constexpr int tone_segments = segments - 2;
  // Waits until at least `n` segments are green; the count last seen.
  auto wait_green = [&](int n, double seconds) {
    int g = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      picture p;
      if (screenshot(&p)) g = green_segments(p);
    } while (g < n && std::chrono::steady_clock::now() < end);
    return g;
  };
  auto file_id = [&] {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? int64_t(st.st_ino) : int64_t(-1);
  };
  auto calibrate = [&](bool save) -> size_t {
    key("c");
    EXPECT_EQ(shows({{5, 9, "A=> Calibrate I/Q phase and amplitude."}}, 30), "");
    key("a");
    EXPECT_EQ(shows(iq_screen, 30), "");
    // Every segment with a tone from wherever the playback stands, the
    // recording repeating until each is done (a few for the control).
    int want = save ? tone_segments : 3;
    int g = wait_green(want, 4 * sweep_s + 30);
    EXPECT_GE(g, want) << "segments done";
    key("u");
    EXPECT_EQ(shows(result_screen, 30), "");
    key("q");
    EXPECT_EQ(shows(iq_screen, 30), "");
    if (save) {
      // S clears the readings when it is done: the green segments then
      // go (they never do otherwise), and the next key is taken.
      int before = wait_green(3, 4 * sweep_s + 30);
      EXPECT_GE(before, 3);
      int64_t old_id = file_id();
      key("s");
      EXPECT_TRUE(eventually([&] { return file_id() != old_id && file_id() >= 0; }, 60)) << "no file written";
      EXPECT_TRUE(eventually(
          [&] {
            picture p;
            return screenshot(&p) && green_segments(p) < before;
          },
          60));
    }
    key("x");
    return wait_trace("menu mode", at, 30);
  };
  ASSERT_NE(at = calibrate(true), 0u) << read_file(trace) << read_file(run.err_path);
  iq_file first;
  ASSERT_TRUE(read_iq_file(file, &first)) << read_file(run.err_path);
  const std::vector<int32_t> header = {segments, 4, rate, 1, 0x3B5F0001, 0, 0, 0, 0, 0};
  EXPECT_EQ(first.header, header);
  EXPECT_EQ(first.trailer, header);
  std::string first_bytes = read_file(file);
  // The first file's correction on the recording's own tones.
  double worst_before = -1000, worst_after = -1000;
  for (const image_ratio& r : image_ratios(tones, first.records)) {
    printf("segment %2d: image %6.1f dB, corrected %6.1f dB\n", r.segment, r.before_db, r.after_db);
    worst_before = std::max(worst_before, r.before_db);
    worst_after = std::max(worst_after, r.after_db);
  }
  EXPECT_NEAR(worst_before, 20 * std::log10(std::abs(std::complex<double>(eps, phi)) / 2), 1.0);
  EXPECT_LT(worst_after, worst_before - 20);

  ASSERT_NE(at = calibrate(true), 0u) << read_file(trace);
  iq_file second;
  ASSERT_TRUE(read_iq_file(file, &second));
  ASSERT_EQ(second.records.size(), first.records.size());
  double d = 0, n = 0;
  for (size_t i = 0; i < first.records.size(); i++) {
    d += std::norm(second.records[i] - first.records[i]);
    n += std::norm(first.records[i]);
  }
  ASSERT_GT(n, 0);
  double residual_db = 10 * std::log10(d / n);
  // The imbalance's image: |eps + i phi| / 2 relative to the tone.
  double image_db = 20 * std::log10(std::abs(std::complex<double>(eps, phi)) / 2);
  printf("image %.1f dB; second calibration changed the table by %.1f dB of the first\n", image_db,
         residual_db);
  EXPECT_LT(residual_db, -15.0);

  // U and X without S: the file stays byte for byte.
  std::string kept = read_file(file);
  ASSERT_NE(at = calibrate(false), 0u) << read_file(trace);
  EXPECT_EQ(read_file(file), kept);
  key("x");
  ASSERT_NE(wait_trace("menu main", at), 0u);
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
}

// With a filter correction installed (the recording's dsp_in_corr), A
// of the I/Q calibration refuses: the balance is measured before the
// filter, so the user is told which file to remove; a key goes back, and
// no I/Q file was written.
TEST_F(CalibrationRun, IqBalanceRefusesWhileAFilterCorrectionIsInstalled)
{
  write_recording_settings(dir, 1, 1, 0, 4, rate);
  write_listed_recording(dir, carrier_samples(2), 1, 4, rate);
  write_impulse_filter_file(dir + "/dsp_in_corr", 4, 1);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  at = run_to_mode_menu("1", "launch Rxfi", at);
  ASSERT_NE(at, 0u);
  key("c");
  ASSERT_EQ(shows({{5, 9, "A=> Calibrate I/Q phase and amplitude."}}), "");
  key("a");
  const std::vector<screen_text> refusal = {{5, 5, "The amplitudes are already calibrated."},
                                            {1, 6, "Exit from Tarvik and remove the file dsp_in_corr"},
                                            {5, 8, "Press any key"}};
  EXPECT_EQ(shows(refusal), "");
  key("space");
  EXPECT_TRUE(stops_showing(refusal));
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  EXPECT_EQ(read_file(dir + "/dsp_in_iqcorr"), "");
  for (const std::string& l : trace_lines(trace)) EXPECT_NE(l.rfind("launch C_IQ", 0), 0u) << l;
  end_at_mode_menu(at);
}

// Six seconds of one tone at +12 kHz (segment 20 of 32) on the imbalanced
// I/Q channels, amplitude `a`, a little noise.
std::string imbalanced_tone(double a)
{
  std::string out;
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 2.0);
  auto put = [&](double v) {
    uint8_t b[2];
    put_le16(b, uint32_t(uint16_t(int16_t(std::lround(v + noise(rng))))));
    out.append(reinterpret_cast<char*>(b), 2);
  };
  for (int i = 0; i < 6 * rate; i++) {
    const double w = 2 * M_PI * 12000.0 * i / rate;
    put(a * std::cos(w));
    put(a * (1 + eps) * std::sin(w + phi));
  }
  return out;
}

// A on an I/Q recording of a tone with a known imbalance and no filter
// correction: the tone's readings fill its segment, U computes the
// correction, S saves it; the next start of the program loads it, and
// the image of the same recording stands at least 20 dB lower in the
// wide graph than in the first run, where it stood at the imbalance's
// |eps + i phi| / 2 (-29 dB).
TEST_F(CalibrationRun, IqBalanceSavedByASuppressesTheImageInTheNextRun)
{
  write_recording_settings(dir, 1, 1, 0, 4, rate);
  write_listed_recording(dir, imbalanced_tone(8000), 1, 4, rate);
  // The layout's own place and span; a spectrum of 20 transforms, its
  // bottom raised by 30 dB so that the tone stands below the top.
  std::ofstream(dir + "/par_in_wg")
      << "ytop [0]\nybottom [0]\nxleft [0]\nxright [0]\nyborder [0]\nxpoints per pixel [0]\n"
         "pixels per xpoint [0]\nfirst xpoint [0]\nxpoints [0]\navg1num [1]\nspek avgnum [20]\n"
         "waterfall avgnum [190]\nspur_inhibit [0]\ncheck [6660024]\nyzero [31.6]\nyrange [32768]\n"
         "wat. db zero [20]\nwat. db gain [0.25]\n";
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  ASSERT_NE(at = wait_trace("launch Rxfi", at), 0u) << read_file(trace);
  const image_reading before = read_image(*this, "par_in_wg", "before", -1);
  ASSERT_GE(before.image_column, 0) << "no tone and image in the spectrum";
  const double imbalance_db = 20 * std::log10(std::abs(std::complex<double>(eps, phi)) / 2);
  // A row of the graph is 1.2 dB.
  EXPECT_NEAR(before.image_db, imbalance_db, 2.5);
  key("x");
  ASSERT_NE(at = wait_trace("menu mode", at), 0u) << read_file(trace);

  key("c");
  ASSERT_EQ(shows({{5, 9, "A=> Calibrate I/Q phase and amplitude."}}), "");
  key("a");
  // The 16th reading of segment 20 tells that its 15 are taken.
  ASSERT_EQ(shows({{0, 10, "Segment 20 ok"}}, 60), "") << read_file(run.err_path);
  key("u");
  const std::vector<screen_text> result = {{7, 7, "Press + or - to change scale, any other key to exit.)"}};
  ASSERT_EQ(shows(result), "");
  key("q");
  ASSERT_TRUE(stops_showing(result));
  const std::string file = dir + "/dsp_in_iqcorr";
  key("s");
  iq_file saved;
  for (int i = 0; i < 200 && !read_iq_file(file, &saved); i++) {
    saved = {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::vector<int32_t> header = {segments, 4, rate, 1, 0x3B5F0001, 0, 0, 0, 0, 0};
  ASSERT_EQ(saved.header, header) << read_file(run.err_path);
  EXPECT_EQ(saved.trailer, header);
  key("x");
  ASSERT_NE(at = wait_trace("menu mode", at), 0u) << read_file(trace);
  key("x");
  ASSERT_NE(at = wait_trace("menu main", at), 0u);
  key("Escape");
  expect_clean_exit();

  // The next start: the same recording with the saved balance loaded.
  start(nullptr);
  ASSERT_NE(at = wait_trace("menu main", at), 0u);
  key("1");
  ASSERT_NE(at = wait_trace("launch Rxfi", at), 0u) << read_file(trace);
  const image_reading after = read_image(*this, "par_in_wg", "after", before.image_column);
  ASSERT_GE(after.tone_column, 0);
  EXPECT_NEAR(after.tone_column, before.tone_column, 1);
  printf("image %.1f dB before the calibration, %.1f dB in the next run (imbalance %.1f dB)\n", before.image_db,
         after.image_db, imbalance_db);
  EXPECT_LT(after.image_db, before.image_db - 20) << "the saved balance does not take the image away";
  end_run(at);
}

// Two I/Q channels at 96 kHz and a valid I/Q file, but no filter file:
// the hardware tune refuses to start.
TEST_F(CalibrationRun, HardwareTuneRefusesAnUncalibratedFilter)
{
  user_interface u = e2e_settings();
  u.rx_input_mode = 4;
  u.rx_rf_channels = 2;
  u.rx_ad_channels = 4;
  u.rx_ad_speed = rate;
  ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
  user_interface saved_ui = ui;
  ui = u;
  mode_index = mode_hardware_tune;
  recording_par_name[0] = 0;
  set_genparm_defaults();
  genparm.check = genparm_check_stamp;
  snprintf(genparm_file_name, sizeof genparm_file_name, "%s/%s", dir.c_str(), mode_file_names[mode_hardware_tune]);
  ASSERT_EQ(write_genparm_file(), 1);
  genparm_file_name[0] = 0;
  ui = saved_ui;
  {
    FILE* f = fopen((dir + "/dsp_tune_iqcorr").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const int32_t h[10] = {8, 4, rate, 2, 0x3B5F0001, 0, 0, 0, 0, 0};
    uint8_t b[40];
    for (int i = 0; i < 10; i++) put_le32(b + 4 * i, uint32_t(h[i]));
    fwrite(b, 1, 40, f);
    std::vector<uint8_t> zeros(size_t(4) * 8 * 2 * 8, 0);
    fwrite(zeros.data(), 1, zeros.size(), f);
    fwrite(b, 1, 40, f);
    fclose(f);
  }
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("j");
  size_t refused = wait_trace("Calibrate the RXKE (Read z_CALIBRATE.txt)", at);
  ASSERT_NE(refused, 0u) << read_file(trace);
  key("space");
  ASSERT_NE(wait_trace("menu mode", refused), 0u) << read_file(trace);
  for (const std::string& l : trace_lines(trace)) EXPECT_NE(l.rfind("launch Tune", 0), 0u) << l;
  key("Escape");
  run_result res = wait_program(run, 20);
  EXPECT_EQ(res.status, 0) << res.err;
}

// The sizes of a mode J run on the given settings, worked out as the
// program does, in a child process so that this one's globals stay as
// they are: the device block, the raw input block, the release and the
// bytes measured per gain step. Empty when the sizing failed.
struct tune_run_sizes {
  int block_bytes = 0, blockbytes = 0, release_bytes = 0, measure_bytes = 0;
  float interrupt_rate = 0;
};
bool size_tune_run(const user_interface& u, tune_run_sizes* out)
{
  int fd[2];
  if (pipe(fd) != 0) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(fd[0]);
    ui = u;
    mode_index = mode_hardware_tune;
    set_genparm_defaults();
    genparm.enable_second_fft = 0;
    tune_run_sizes z;
    if (compute_receive_sizes() == receive_sizes_done) {
      z.block_bytes = snd[RXAD].block_bytes;
      z.blockbytes = timf1_blockbytes;
      z.release_bytes = timf1_release_bytes;
      z.interrupt_rate = snd[RXAD].interrupt_rate;
      // At least 9600 frames, or two transforms' worth, in whole raw
      // blocks with one more.
      int64_t frames = 2 * int64_t(fft1_size) > 9598 ? 2 * int64_t(fft1_size) : 9600;
      int64_t bytes = frames * snd[RXAD].framesize;
      if (z.blockbytes > 0) z.measure_bytes = int((bytes / z.blockbytes + 1) * z.blockbytes);
    }
    ssize_t w = write(fd[1], &z, sizeof z);
    _exit(w == ssize_t(sizeof z) ? 0 : 1);
  }
  close(fd[1]);
  ssize_t got = read(fd[0], out, sizeof *out);
  close(fd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got == ssize_t(sizeof *out) && WIFEXITED(status) && WEXITSTATUS(status) == 0 && out->blockbytes > 0;
}

// The gain tune of unit B on the simulated parallel port, fed by a steady
// pulse train on two I/Q channels at 96 kHz with a filter and an I/Q file
// that pass the gate: the port log shows unit A's probe sequence, then
// one clocked word of unit B per gain step, and the transmit switch pin
// never changes after it was first set (off) at the start. Each step's
// word is latched when the next pass clears the data port, so two latches
// lie a whole pass apart: the clock and probe's three 1 ms sleeps, then
// the settling's two changes of the write position and the measurement's
// bytes beyond the 2 block_bytes + release it starts back, all new input,
// which the playback gives at one device block per block time. (The
// settling's first wait counts wake-ups, which may be of blocks that came
// before the step.) The pulses' level puts the boxes near the middle of
// the screen at the unit's nominal gain, where a dump shows them level
// and + raises them.
TEST_F(CalibrationRun, UnitGainTuneClocksTheStepsWithTheTransmitSwitchKept)
{
  std::string pulses;
  for (int i = 0; i < 4 * rate; i++)
    for (int s = 0; s < 4; s++) {
      uint8_t b[2];
      put_le16(b, uint32_t(uint16_t(int16_t(i % 96 == 0 ? 160 : 0))));
      pulses.append(reinterpret_cast<char*>(b), 2);
    }
  write_recording_settings(dir, 1, mode_hardware_tune, 0, 6, rate);
  write_listed_recording(dir, pulses, 2, 6, rate);
  user_interface u = e2e_settings();
  u.parport = 0x378;
  u.parport_read_pin = 10;
  ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
  // A time-domain filter file (an impulse) and a flat I/Q file, named
  // after the recording's mode file.
  write_impulse_filter_file(dir + "/dsp_in_corr", 6, 2);
  std::string iq;
  const std::vector<int32_t> ih = {8, 4, rate, 2, 0x3B5F0001, 0, 0, 0, 0, 0};
  put_words(&iq, ih);
  put_floats(&iq, size_t(4) * 8 * 2 * 2, 0.0f);
  put_words(&iq, ih);
  FILE* f = fopen((dir + "/dsp_in_iqcorr").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(iq.data(), 1, iq.size(), f);
  fclose(f);

  user_interface played = u;
  played.rx_input_mode = 6;
  played.rx_rf_channels = 2;
  played.rx_ad_channels = 4;
  played.rx_ad_speed = rate;
  tune_run_sizes z;
  ASSERT_TRUE(size_tune_run(played, &z));

  std::string log = dir + "/.port_log", script = dir + "/.port_script";
  run_shell("echo times > '" + script + "'");
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  run = start_program(dir, nullptr,
                      {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace,
                       "LD_LIBRARY_PATH=" + std::string(TARVIK_BINARY_DIR) + "/sim/inpout_good",
                       "TARVIK_SIM_INPOUT_LOG=" + log, "TARVIK_SIM_INPOUT_SCRIPT=" + script});
  window = wait_for_window(run, x.name, 30);
  ASSERT_FALSE(window.empty()) << read_file(run.err_path);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  at = wait_trace("launch Tune", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  key("b");
  // The log's lines that start with prefix, without their times; with
  // times, the microseconds of each.
  auto latches = [&](const std::string& prefix, std::vector<long long>* times = nullptr) {
    std::vector<std::string> out;
    for (const std::string& l : trace_lines(log)) {
      if (l.rfind(prefix, 0) != 0) continue;
      size_t at = l.find(" @");
      out.push_back(l.substr(0, at));
      if (times) times->push_back(at == std::string::npos ? -1 : std::stoll(l.substr(at + 2)));
    }
    return out;
  };
  // Unit B has five gain steps: two whole cycles and the next step.
  for (int i = 0; i < 600 && latches("latch 32 ").size() < 11; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> steps = latches("latch 32 ");
  EXPECT_GE(steps.size(), 11u) << read_file(log) << read_file(run.err_path);
  std::vector<std::string> all = latches("latch ");
  ASSERT_GE(all.size(), 4u) << read_file(log);
  for (int i = 0; i < 4; i++) EXPECT_EQ(all[size_t(i)].rfind("latch 16 ", 0), 0u) << all[size_t(i)];
  for (size_t i = 4; i < all.size(); i++) EXPECT_EQ(all[i].rfind("latch 32 ", 0), 0u) << all[i];
  // Unit B's five words in turn, least significant bit first: a single
  // one walked through its five bits.
  for (size_t i = 0; i < steps.size(); i++) {
    const char* words[5] = {"latch 32 16", "latch 32 8", "latch 32 4", "latch 32 2", "latch 32 1"};
    EXPECT_EQ(steps[i], words[i % 5]) << i << read_file(log);
  }
  EXPECT_EQ(latches("pin14 "), std::vector<std::string>{"pin14 0"}) << read_file(log);
  // No key has paused Tune since the unit was chosen: every pass ran whole.
  {
    const int back = 2 * z.block_bytes + z.release_bytes;
    ASSERT_GT(z.measure_bytes, back);
    ASSERT_GT(z.interrupt_rate, 0);
    const int new_blocks = 2 + (z.measure_bytes - back + z.block_bytes - 1) / z.block_bytes;
    const double least_us = 3000 + (new_blocks - 1) * 1e6 / z.interrupt_rate;
    std::vector<long long> at_us;
    latches("latch 32 ", &at_us);
    at_us.pop_back();  // Tune may still be writing the last one
    printf("latches at least %.0f us apart (%d new blocks of %.0f us):", least_us, new_blocks,
           1e6 / z.interrupt_rate);
    for (size_t i = 1; i < at_us.size(); i++) {
      ASSERT_GE(at_us[i - 1], 0) << read_file(log);
      printf(" %lld", at_us[i] - at_us[i - 1]);
      EXPECT_GE(double(at_us[i] - at_us[i - 1]), least_us) << "steps " << i - 1 << " and " << i;
    }
    printf("\n");
  }
  printf("port log:");
  for (const std::string& l : trace_lines(log)) printf(" [%s]", l.c_str());
  printf("\n");

  // The boxes in GIF dumps (key G): unit B's 20 per channel, channel 0 in
  // colour 10 from x = 30, channel 1 in colour 13 from x = 300, 12 pixels
  // apart. The steps pass the same pulses, so each channel's boxes are
  // level; + lowers the nominal by 1 dB, which raises every box by 100
  // pixels at the next finished cycle.
  build_palette();
  run_shell("mkdir -p '" + dir + "/tarvik_data'");
  auto box_rows = [&](const std::string& name, int channel) {
    std::vector<int> rows;
    dump_pixels d;
    if (!read_dump(dir + "/tarvik_data/" + name + ".gif", dir + "/boxes.rgb", &d)) return rows;
    for (int j = 0; j < 20; j++) {
      const int x = (channel == 0 ? 30 : 300) + 12 * j + 3;
      int row = -1;
      for (int y = 0; y < d.h && row < 0; y++)
        if (d.is(x, y, channel == 0 ? 10 : 13)) row = y;
      rows.push_back(row);
    }
    return rows;
  };
  auto dump_after_cycles = [&](const char* name, size_t cycles) {
    const size_t from = latches("latch 32 ").size();
    for (int i = 0; i < 600 && latches("latch 32 ").size() < from + 5 * cycles; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    key("g");
    for (const char* k : {name, "Return"}) key(k);
  };
  dump_after_cycles("a", 2);
  const std::vector<int> before[2] = {box_rows("a", 0), box_rows("a", 1)};
  key("plus");
  dump_after_cycles("b", 2);
  const std::vector<int> after[2] = {box_rows("b", 0), box_rows("b", 1)};
  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c);
    ASSERT_EQ(before[c].size(), 20u);
    ASSERT_EQ(after[c].size(), 20u);
    printf("channel %d rows before +:", c);
    for (int r : before[c]) printf(" %d", r);
    printf("\nchannel %d rows after +:", c);
    for (int r : after[c]) printf(" %d", r);
    printf("\n");
    // Level within a tenth of a dB (10 pixels): the four parts of a step
    // see slightly different shares of the pulses' lines. A step whose
    // measurement a key cut short (every key pauses Tune, and the pass
    // then starts again) may sit lower, so most boxes, not all, must have
    // risen by exactly 100 pixels.
    std::vector<int> sorted = before[c];
    std::sort(sorted.begin(), sorted.end());
    const int middle = sorted[10];
    EXPECT_GT(middle, 130);
    EXPECT_LT(middle, 512 - 9);
    int level = 0, risen = 0;
    for (int j = 0; j < 20; j++) {
      level += std::abs(before[c][j] - middle) <= 10;
      risen += after[c][j] == before[c][j] - 100;
    }
    EXPECT_GE(level, 16);
    EXPECT_GE(risen, 12);
  }
  end_run(at);
  // Nothing more on the pin after the run either.
  EXPECT_EQ(latches("pin14 "), std::vector<std::string>{"pin14 0"}) << read_file(log);
}

}  // namespace

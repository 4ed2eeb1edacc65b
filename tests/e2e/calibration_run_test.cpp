// The calibration screens in the real program under Xvfb. A signal
// generator swept through the band of an I/Q recording with a known
// amplitude and phase imbalance is calibrated twice: the second pass, made
// with the first file loaded, finds only a small remainder. X without S
// leaves the file as it was. The hardware tune refuses a receiver whose
// filter response was never calibrated.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "tests/e2e/run_fixture.h"

namespace {

constexpr int rate = 96000;
constexpr int segments = 32;

// I = cos(wt), Q = (1 + eps) sin(wt + phi): each tone has its image about
// 32 dB down at the mirror frequency.
constexpr double eps = 0.05, phi = 0.05;

// A tone at the centre of every segment but the middle one, each held
// 1.5 s with 0.2 s of silence after it: f = (s / 32 - 1/2) x 96 kHz.
std::string swept_tones()
{
  std::string out;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 2.0);
  auto put = [&](double v) {
    long s = std::lround(v + noise(rng));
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
      put(0);
      put(0);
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

using CalibrationRun = RunFixture;

// C, A, a whole sweep, U, a key, S, X: the file; then the same again with
// the file loaded, and once more leaving with X after U.
TEST_F(CalibrationRun, IqBalanceFromASweptGeneratorNeedsLittleSecondTime)
{
  std::string tones = swept_tones();
  double sweep_s = double(tones.size()) / (4.0 * rate);
  write_recording_settings(dir, 1, 1, 0, 4, rate);
  write_listed_recording(dir, tones, 1, 4, rate);
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("1");
  at = wait_trace("launch Rxfi", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  key("x");
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace);
  std::string file = dir + "/dsp_in_iqcorr";
  auto calibrate = [&](bool save) {
    key("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    key("a");
    // A whole sweep from wherever the playback stands (a part of it for
    // the control).
    double wait_s = save ? sweep_s + 3 : 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(int(1000 * wait_s)));
    key("u");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    key("q");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (save) {
      key("s");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    key("x");
    return wait_trace("menu mode", at);
  };
  ASSERT_NE(at = calibrate(true), 0u) << read_file(trace) << read_file(run.err_path);
  iq_file first;
  ASSERT_TRUE(read_iq_file(file, &first)) << read_file(run.err_path);
  const std::vector<int32_t> header = {segments, 4, rate, 1, 0x3B5F0001, 0, 0, 0, 0, 0};
  EXPECT_EQ(first.header, header);
  EXPECT_EQ(first.trailer, header);
  std::string first_bytes = read_file(file);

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

}  // namespace

// The pulse calibration in the real program under Xvfb, fed by a
// recording of a pulse generator's train seen through a known receiver
// filter H: a band-pass FIR with an echo that puts ripples into the
// passband in amplitude and phase. The written correction C must make
// C H flat where the desired response D is not small, in amplitude and in
// phase up to a straight line; against the filter without its echo, or
// against the conjugate phase, it must not. The file loads again at the
// next start: a second calibration made through it gives the same
// correction, and refining it into a short time response keeps it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "tests/e2e/run_fixture.h"
#include "tests/e2e/screen_read.h"

namespace {

using cd = std::complex<double>;

constexpr int rate = 48000;
constexpr int period = 400;  // 120 Hz; the menu halves it for real input
constexpr int echo_delay = 23;
constexpr double echo_gain = 0.18;  // its power stays below the pulse check's threshold

// A band-pass FIR about a quarter of the rate (its zeros at 0 and half
// the rate), with or without its echo. A narrower band leaves the second
// calibration's wider desired response where the receiver has no gain.
std::vector<double> receiver_filter(bool echo)
{
  const int L = 41;
  std::vector<double> b(L);
  for (int n = 0; n < L; n++) {
    double t = n - (L - 1) / 2.0;
    double lp = t == 0 ? 0.5 : std::sin(M_PI * 0.5 * t) / (M_PI * t);
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / (L - 1));
    b[size_t(n)] = lp * w * 2 * std::cos(M_PI * 0.5 * t);
  }
  std::vector<double> h(b.size() + echo_delay, 0.0);
  for (size_t n = 0; n < b.size(); n++) {
    h[n] += b[n];
    if (echo) h[n + echo_delay] += echo_gain * b[n];
  }
  return h;
}

// H at f: sum h[n] e^(-j 2 pi f n / fs).
cd response(const std::vector<double>& h, double f)
{
  cd s = 0;
  for (size_t n = 0; n < h.size(); n++) s += h[n] * std::polar(1.0, -2 * M_PI * f * double(n) / rate);
  return s;
}

// Four seconds at fs (a whole number of periods of `every` samples, so the
// repeating playback stays regular) of unit impulses through h, peak about
// 12000, with a little Gaussian noise; 16-bit little-endian, I and Q
// interleaved when iq.
std::string pulse_train(const std::vector<cd>& h, int fs = rate, int every = period, bool iq = false)
{
  double peak = 0;
  for (cd v : h) peak = std::max(peak, std::max(std::fabs(v.real()), std::fabs(v.imag())));
  const double scale = 12000 / peak;
  const int n = 4 * fs;
  std::vector<cd> x(size_t(n), 0.0);
  for (int p = 0; p < n; p += every)
    for (size_t k = 0; k < h.size(); k++) x[size_t(p + int(k)) % size_t(n)] += scale * h[k];
  std::mt19937 rng(29);
  std::normal_distribution<double> noise(0.0, 2.0);
  std::string out;
  auto put = [&](double v) {
    uint8_t b[2];
    put_le16(b, uint32_t(uint16_t(int16_t(std::lround(v + noise(rng))))));
    out.append(reinterpret_cast<char*>(b), 2);
  };
  for (cd v : x) {
    put(v.real());
    if (iq) put(v.imag());
  }
  return out;
}
std::string pulse_train(const std::vector<double>& h) { return pulse_train(std::vector<cd>(h.begin(), h.end())); }

struct corr_file {
  std::vector<int32_t> header, trailer;
  std::vector<cd> c;      // one channel
  std::vector<float> d;   // the desired response
  size_t bytes = 0;
};

bool read_corr_file(const std::string& path, corr_file* f)
{
  std::string b = read_file(path);
  f->bytes = b.size();
  if (b.size() < 80) return false;
  auto u = reinterpret_cast<const uint8_t*>(b.data());
  auto word = [&](size_t i) { return int32_t(get_le32(u + 4 * i)); };
  auto real = [&](size_t i) {
    uint32_t w = get_le32(u + 4 * i);
    float v;
    memcpy(&v, &w, 4);
    return v;
  };
  f->header.clear();
  for (size_t i = 0; i < 10; i++) f->header.push_back(word(i));
  size_t n = size_t(f->header[7] > 0 ? f->header[7] : f->header[1]);
  if (b.size() != 80 + 12 * n) return false;
  f->c.clear();
  f->d.clear();
  for (size_t k = 0; k < n; k++) f->c.push_back(cd(real(10 + 2 * k), real(11 + 2 * k)));
  for (size_t k = 0; k < n; k++) f->d.push_back(real(10 + 2 * n + k));
  f->trailer.clear();
  for (size_t i = 0; i < 10; i++) f->trailer.push_back(word(10 + 3 * n + i));
  return true;
}

double rms_about_line(const std::vector<int>& x, const std::vector<double>& y)
{
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); i++) {
    sw += 1;
    sx += x[i];
    sy += y[i];
    sxx += double(x[i]) * x[i];
    sxy += x[i] * y[i];
  }
  double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx), icpt = (sy - slope * sx) / sw, e2 = 0;
  for (size_t i = 0; i < x.size(); i++) {
    double e = y[i] - (icpt + slope * x[i]);
    e2 += e * e;
  }
  return std::sqrt(e2 / double(x.size()));
}

// The spread (max - min, dB) of |q[k]| and the rms (rad) of arg q[k] after
// its least-squares line, over the bins where D is at least `share` of
// its top.
struct flatness {
  double spread_db, phase_rms;
};
flatness flatness_of(const std::vector<cd>& q, const std::vector<float>& d, float share = 0.5f, bool halves = false)
{
  if (halves) {
    // I/Q: the measured phase is rebuilt for each half of the band apart,
    // each with a line of its own.
    size_t M = q.size();
    std::vector<cd> lower(q), upper(q);
    std::vector<float> dl(d), du(d);
    for (size_t k = 0; k < M; k++) (k < M / 2 ? du : dl)[k] = 0;
    float top = *std::max_element(d.begin(), d.end());
    // Each half against the whole band's top.
    dl[0] = du[0] = top;
    lower[0] = upper[0] = 0;
    flatness a = flatness_of(lower, dl, share), b = flatness_of(upper, du, share);
    double lo = 1e9, hi = -1e9;
    for (size_t k = 0; k < M; k++)
      if (d[k] >= share * top && std::abs(q[k]) > 0) {
        lo = std::min(lo, 20 * std::log10(std::abs(q[k])));
        hi = std::max(hi, 20 * std::log10(std::abs(q[k])));
      }
    return {hi - lo, std::sqrt((a.phase_rms * a.phase_rms + b.phase_rms * b.phase_rms) / 2)};
  }
  float top = *std::max_element(d.begin(), d.end());
  std::vector<int> bins;
  std::vector<double> ph;
  double lo = 1e9, hi = -1e9, last = 0;
  for (size_t k = 0; k < q.size(); k++) {
    if (!(d[k] >= share * top) || std::abs(q[k]) == 0) continue;
    double a = 20 * std::log10(std::abs(q[k]));
    lo = std::min(lo, a);
    hi = std::max(hi, a);
    double p = std::arg(q[k]);
    if (!ph.empty()) p = last + std::remainder(p - last, 2 * M_PI);
    last = p;
    bins.push_back(int(k));
    ph.push_back(p);
  }
  if (bins.size() < 8) return {1e9, 1e9};
  return {hi - lo, rms_about_line(bins, ph)};
}

// File bin k of M is ring bin k N / M, at k fs / (2 M) for real input:
// C H / D, or with `conjugate` C conj(H) / D.
std::vector<cd> corrected(const corr_file& f, const std::vector<double>& h, bool conjugate)
{
  size_t M = f.c.size();
  std::vector<cd> q(M);
  for (size_t k = 0; k < M; k++) {
    cd H = response(h, double(k) * rate / (2.0 * double(M)));
    q[k] = (conjugate ? f.c[k] * std::conj(H) : f.c[k] * H) / double(f.d[k] > 0 ? f.d[k] : 1);
  }
  return q;
}

// The loader's own header check, for a program set to the recording's
// input.
int header_check(const std::vector<int32_t>& header, int input_mode = 0, int fs = rate)
{
  user_interface saved = ui;
  ui.rx_input_mode = input_mode;
  ui.rx_rf_channels = 1;
  ui.rx_ad_speed = fs;
  int r = check_filter_header(header.data());
  ui = saved;
  return r;
}

// A text standing anywhere in a screen row.
inline auto has(const char* t)
{
  return [t](const std::string& s) { return s.find(t) != std::string::npos; };
}

// The number after `label` in a row, -1 when there is none.
double number_after(const std::string& s, const char* label)
{
  size_t p = s.find(label);
  return p == std::string::npos ? -1.0 : std::atof(s.c_str() + p + strlen(label));
}

// A time-response file of one channel back in the frequency domain at M
// points, as the loader brings it to the first FFT's size.
std::vector<cd> spectrum_of(const corr_file& f, int M)
{
  const int P = int(f.c.size());
  std::vector<float> times(size_t(2 * P)), spectrum(size_t(2 * M));
  for (int t = 0; t < P; t++) {
    times[size_t(2 * t)] = float(f.c[size_t(t)].real());
    times[size_t(2 * t + 1)] = float(f.c[size_t(t)].imag());
  }
  const int saved_rf = ui.rx_rf_channels;
  ui.rx_rf_channels = 1;
  resample_complex_response(1, P, times.data(), int(std::lround(std::log2(M))), M, spectrum.data());
  ui.rx_rf_channels = saved_rf;
  std::vector<cd> back(static_cast<size_t>(M));
  for (int k = 0; k < M; k++) back[size_t(k)] = cd(spectrum[size_t(2 * k)], spectrum[size_t(2 * k + 1)]);
  return back;
}

// A run of the program on the recording written, taken to the mode menu;
// its screen rows read while they change.
struct PulseRun : RunFixture {
  size_t at = 0;  // the trace line reached
  void to_mode_menu()
  {
    start(nullptr);
    at = wait_trace("menu main", 0);
    ASSERT_NE(at, 0u);
    key("1");
    at = wait_trace("launch Rxfi", at);
    ASSERT_NE(at, 0u) << read_file(trace);
    key("x");
    at = wait_trace("menu mode", at);
    ASSERT_NE(at, 0u) << read_file(trace);
  }
  template <typename F>
  std::string row(int r, F ok, int timeout_s = 30)
  {
    return wait_screen_row(x.name, window, dir, r, ok, timeout_s);
  }
  // The first row from `from` on that shows text (its whole row in
  // *line), waiting for it; -1 when none does.
  int row_with(const std::string& text, int from, std::string* line)
  {
    for (int i = 0; i < 120; i++) {
      window_picture pic;
      if (grab_window(x.name, window, dir, &pic))
        for (int r = from; r < 30; r++) {
          std::string t = screen_row(pic, r);
          if (t.find(text) != std::string::npos) {
            *line = t;
            return r;
          }
        }
      usleep(250000);
    }
    return -1;
  }
  // The screen's rows, to show what stood there when a step failed.
  void dump_screen()
  {
    window_picture pic;
    if (grab_window(x.name, window, dir, &pic))
      for (int r = 0; r < 30; r++) printf("%2d|%s\n", r, screen_row(pic, r).c_str());
  }
  // From the mode menu: C, the pulse calibration's menu key (its item
  // standing in menu_row), the pulse check until it shows the generator's
  // rate, Enter, the collection until it has accepted 60 pulses, U, Y, S
  // until the file differs from `before`, X back to the mode menu.
  void calibrate(int menu_row, const char* item, const char* menu_key, int prf_hz, const std::string& file,
                 const std::string& before)
  {
    key("c");
    std::string menu = row(menu_row, has(item));
    ASSERT_NE(menu.find(item), std::string::npos) << "[" << menu << "]";
    key(menu_key);
    std::string prf = row(7, [&](const std::string& s) { return std::fabs(number_after(s, "PRF") - prf_hz) < 1; });
    ASSERT_NE(prf.find("PRF " + std::to_string(prf_hz)), std::string::npos) << prf << read_file(run.err_path);
    key("Return");
    std::string accepted = row(2, [&](const std::string& s) { return number_after(s, "Accepted") >= 60; }, 60);
    ASSERT_GE(number_after(accepted, "Accepted"), 60) << accepted << read_file(run.err_path);
    printf("%s\n", accepted.c_str());
    key("u");
    ASSERT_NE(row(13, has("Y=>Accept")).find("Y=>Accept"), std::string::npos) << read_file(run.err_path);
    key("y");
    ASSERT_NE(row(8, has("A => Clear RAM")).find("A =>"), std::string::npos) << read_file(run.err_path);
    key("s");
    for (int i = 0; i < 200 && (read_file(file) == before || read_file(file).size() < 80); i++) usleep(50000);
    if (read_file(file) == before) dump_screen();
    ASSERT_TRUE(read_file(file) != before) << "S wrote nothing new\n" << read_file(run.err_path);
    key("x");
    at = wait_trace("menu mode", at);
    ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  }
  // At the calibration menu: the refinement's key, the question, N and
  // `points` entered, Y; the file rewritten, the texts "Filter correction
  // function saved in <points> points" and `also` (when given) shown; a
  // key back to the mode menu.
  void refine(const char* menu_key, int points, const std::string& file, const std::string& also)
  {
    key(menu_key);
    // The question stands below the table of losses, whose length depends
    // on the size.
    std::string question;
    const int question_row = row_with("points? (Y/N,F1)", 8, &question);
    ASSERT_GE(question_row, 0) << read_file(run.err_path);
    printf("%s\n", question.c_str());
    key("n");
    type_line(std::to_string(points));
    const std::string asked = "in " + std::to_string(points) + " points?";
    ASSERT_NE(row(question_row, has(asked.c_str())).find(asked), std::string::npos) << read_file(run.err_path);
    const std::string kept = read_file(file);
    key("y");
    std::string saved;
    ASSERT_GE(row_with("Filter correction function saved in " + std::to_string(points) + " points", question_row,
                       &saved),
              0)
        << read_file(run.err_path);
    if (!also.empty()) {
      EXPECT_GE(row_with(also, question_row, &saved), 0) << read_file(run.err_path);
    }
    EXPECT_NE(read_file(file), kept);
    key("space");
    at = wait_trace("menu mode", at);
    ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  }
  // X from the mode menu, Esc: the program ends cleanly.
  void leave()
  {
    key("x");
    ASSERT_NE(wait_trace("menu main", at), 0u);
    key("Escape");
    run_result res = wait_program(run, 20);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }
};

using PulseCalibrationRun = PulseRun;

TEST_F(PulseCalibrationRun, CorrectionFlattensTheReceiverAndLoadsAgain)
{
  const std::vector<double> h = receiver_filter(true), plain = receiver_filter(false);
  write_recording_settings(dir, 1, 1, 0, 0, rate);
  write_listed_recording(dir, pulse_train(h), 1, 0, rate);
  const std::string file = dir + "/dsp_in_corr";
  to_mode_menu();
  if (HasFatalFailure()) return;
  calibrate(9, "A=> Calibrate frequency response", "a", 120, file, "");
  if (HasFatalFailure()) return;
  corr_file first;
  ASSERT_TRUE(read_corr_file(file, &first)) << first.bytes << " bytes";
  const int M = int(first.c.size());
  // 1.7 times the halved period, rounded up to a power of two.
  EXPECT_EQ(M, 512);
  EXPECT_EQ(first.header, first.trailer);
  EXPECT_EQ(first.header[0], 9);
  EXPECT_EQ(first.header[1], 512);
  EXPECT_EQ(first.header[2], 1);
  EXPECT_EQ(first.header[3], 0);
  EXPECT_EQ(first.header[5], rate);
  EXPECT_EQ(first.header[6], 1);
  EXPECT_EQ(first.header[7], 0);
  EXPECT_EQ(header_check(first.header), correction_data_ok);

  // The ring holds the conjugate spectrum: the correction meets conj(H).
  flatness ok = flatness_of(corrected(first, h, true), first.d);
  flatness no_echo = flatness_of(corrected(first, plain, true), first.d);
  flatness unconj = flatness_of(corrected(first, h, false), first.d);
  printf("first file: |C H|/D spread %.3f dB, arg(C conj H) rms %.4f rad; against the filter without echo "
         "%.2f dB %.3f rad; arg(C H): %.3f rad\n",
         ok.spread_db, ok.phase_rms, no_echo.spread_db, no_echo.phase_rms, unconj.phase_rms);
  // Bounds some twenty times the floor of a receiver without the echo
  // (0.013 dB, 0.0003 rad), far below what a mirrored axis or the
  // wrong phase sense gives.
  EXPECT_LT(ok.spread_db, 0.3);
  EXPECT_LT(ok.phase_rms, 0.02);
  EXPECT_GT(no_echo.spread_db, 2.0);
  EXPECT_GT(no_echo.phase_rms, 0.08);
  EXPECT_GT(unconj.phase_rms, 0.08);

  // The next start loads the file: the second calibration measures the
  // receiver through it and comes back to the same correction.
  calibrate(9, "A=> Calibrate frequency response", "a", 120, file, read_file(file));
  if (HasFatalFailure()) return;
  corr_file second;
  ASSERT_TRUE(read_corr_file(file, &second));
  ASSERT_EQ(second.c.size(), first.c.size());
  std::vector<cd> ratio(static_cast<size_t>(M));
  for (int k = 0; k < M; k++) ratio[size_t(k)] = std::abs(first.c[size_t(k)]) > 0 ? second.c[size_t(k)] / first.c[size_t(k)] : 0;
  // The second desired response is wider (the first correction's slopes
  // lie inside the band it measures): C2 / C1 on the flat region of both.
  std::vector<float> both(static_cast<size_t>(M));
  for (int k = 0; k < M; k++) both[size_t(k)] = std::min(first.d[size_t(k)], second.d[size_t(k)]);
  flatness round = flatness_of(ratio, both, 0.99f);
  printf("round trip: C2/C1 spread %.3f dB, phase rms %.4f rad\n", round.spread_db, round.phase_rms);
  EXPECT_LT(round.spread_db, 0.5);
  EXPECT_LT(round.phase_rms, 0.03);

  // B refines the saved correction into 128 time points; back in the
  // frequency domain as the loader does it, it is the correction it came
  // from.
  key("c");
  ASSERT_NE(row(10, has("B=> Refine")).find("B=>"), std::string::npos);
  // The noise leaves a trace up to the last size, so the suggestion is all
  // the points; 128 hold all but about a millionth of the pulse energy.
  const int P = 128;
  refine("b", P, file, "");
  if (HasFatalFailure()) return;
  corr_file refined;
  ASSERT_TRUE(read_corr_file(file, &refined)) << refined.bytes << " bytes";
  EXPECT_EQ(refined.header[7], P);
  EXPECT_EQ(refined.bytes, size_t(80 + 12 * P));
  EXPECT_EQ(header_check(refined.header), correction_data_ok);
  ASSERT_GE(P, 16);
  std::vector<cd> back = spectrum_of(refined, M);
  for (int k = 0; k < M; k++) back[size_t(k)] = std::abs(second.c[size_t(k)]) > 0 ? back[size_t(k)] / second.c[size_t(k)] : 0;
  flatness refine = flatness_of(back, both, 0.99f);
  printf("refined to %d points: against the file it came from spread %.3f dB, phase rms %.4f rad\n", P, refine.spread_db,
         refine.phase_rms);
  EXPECT_LT(refine.spread_db, 1.0);
  EXPECT_LT(refine.phase_rms, 0.1);

  leave();
}

// The floor of the measures: the same calibration on a receiver without
// the echo, measured against that receiver.
TEST_F(PulseCalibrationRun, FilterWithoutEchoGivesTheFloorOfTheMeasures)
{
  const std::vector<double> plain = receiver_filter(false);
  write_recording_settings(dir, 1, 1, 0, 0, rate);
  write_listed_recording(dir, pulse_train(plain), 1, 0, rate);
  const std::string file = dir + "/dsp_in_corr";
  to_mode_menu();
  if (HasFatalFailure()) return;
  calibrate(9, "A=> Calibrate frequency response", "a", 120, file, "");
  if (HasFatalFailure()) return;
  corr_file f;
  ASSERT_TRUE(read_corr_file(file, &f)) << f.bytes << " bytes";
  flatness floor = flatness_of(corrected(f, plain, true), f.d);
  printf("floor without echo: |C H|/D spread %.3f dB, arg(C conj H) rms %.4f rad\n", floor.spread_db,
         floor.phase_rms);
  EXPECT_LT(floor.spread_db, 0.3);
  EXPECT_LT(floor.phase_rms, 0.02);
  leave();
}

constexpr int iq_rate = 96000;
constexpr int iq_period = 200;  // 480 Hz

// A low-pass windowed sinc passing most of the band (to 0.425 fs on
// either side: the desired response starts from the margins) with a
// complex echo, whose ripple is lopsided about 0 Hz.
std::vector<cd> lopsided_filter(bool echo)
{
  const int L = 41;
  std::vector<cd> h(L + echo_delay, 0.0);
  for (int n = 0; n < L; n++) {
    double t = n - (L - 1) / 2.0;
    double lp = t == 0 ? 0.85 : std::sin(M_PI * 0.85 * t) / (M_PI * t);
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / (L - 1));
    cd b = lp * w;
    h[size_t(n)] += b;
    if (echo) h[size_t(n) + echo_delay] += std::polar(echo_gain, 0.7) * b;
  }
  return h;
}

// File bin k of M at (k - M/2) fs / M (mirrored: at minus that): C conj(H) / D.
std::vector<cd> iq_corrected(const corr_file& f, const std::vector<cd>& h, bool mirrored)
{
  size_t M = f.c.size();
  std::vector<cd> q(M);
  for (size_t k = 0; k < M; k++) {
    double fr = (double(k) - double(M / 2)) / double(M);
    cd H = 0;
    for (size_t n = 0; n < h.size(); n++) H += h[n] * std::polar(1.0, -2 * M_PI * (mirrored ? -fr : fr) * double(n));
    q[k] = f.c[k] * std::conj(H) / double(f.d[k] > 0 ? f.d[k] : 1);
  }
  return q;
}

// A per-bin I/Q file of the values c, desired response 1 everywhere.
std::string per_bin_file(const std::vector<cd>& c)
{
  const int n = int(c.size());
  std::string out;
  int lg = 0;
  while ((1 << lg) < n) lg++;
  const std::vector<int32_t> h = {lg, n, 1, 4, 0, iq_rate, 1, 0, 0, 0};
  auto word = [&](uint32_t w) {
    uint8_t b[4];
    put_le32(b, w);
    out.append(reinterpret_cast<char*>(b), 4);
  };
  auto real = [&](float v) {
    uint32_t w;
    memcpy(&w, &v, 4);
    word(w);
  };
  for (int32_t v : h) word(uint32_t(v));
  for (const cd& v : c) {
    real(float(v.real()));
    real(float(v.imag()));
  }
  for (int k = 0; k < n; k++) real(1.0f);
  for (int32_t v : h) word(uint32_t(v));
  return out;
}

// A per-bin I/Q file of n points whose two halves mirror each other
// (bin k and bin n - 1 - k alike), desired response 1 everywhere.
std::string mirrored_file(int n, std::vector<cd>* want)
{
  want->assign(size_t(n), 0);
  for (int k = 0; k < n; k++) {
    double u = std::fabs(k - (n - 1) / 2.0);
    (*want)[size_t(k)] = std::polar(1 + 0.2 * std::cos(0.01 * u), 0.3 * std::sin(0.02 * u));
  }
  return per_bin_file(*want);
}

// The same on I/Q input at 96 kHz (menu B): file bin k of M stands at
// (k - M/2) fs / M, and only that axis (not the mirrored one) matches the
// echo's lopsided ripple. Then C on a file whose halves mirror each other: with the raw data kept in all four fits, S writes the
// same correction back, up to one scale factor.
TEST_F(PulseCalibrationRun, IqCorrectionFlattensALopsidedReceiverAndKeepsAMirroredOne)
{
  const std::vector<cd> h = lopsided_filter(true), plain = lopsided_filter(false);
  write_recording_settings(dir, 1, 1, 0, 4, iq_rate);
  write_listed_recording(dir, pulse_train(h, iq_rate, iq_period, true), 1, 4, iq_rate);
  const std::string file = dir + "/dsp_in_corr";
  to_mode_menu();
  if (HasFatalFailure()) return;

  calibrate(10, "B=> Calibrate total", "b", 480, file, "");
  if (HasFatalFailure()) return;
  corr_file first;
  ASSERT_TRUE(read_corr_file(file, &first)) << first.bytes << " bytes";
  EXPECT_EQ(first.c.size(), 512u);
  EXPECT_EQ(first.header, first.trailer);
  EXPECT_EQ(first.header[3] & 4, 4);
  EXPECT_EQ(first.header[5], iq_rate);
  EXPECT_EQ(header_check(first.header, 4, iq_rate), correction_data_ok);
  flatness ok = flatness_of(iq_corrected(first, h, false), first.d, 0.5f, true);
  flatness mirrored = flatness_of(iq_corrected(first, h, true), first.d, 0.5f, true);
  flatness no_echo = flatness_of(iq_corrected(first, plain, false), first.d, 0.5f, true);
  printf("I/Q file: |C H|/D spread %.3f dB, arg(C conj H) rms %.4f rad; mirrored axis %.2f dB %.3f rad; "
         "without echo %.2f dB %.3f rad\n",
         ok.spread_db, ok.phase_rms, mirrored.spread_db, mirrored.phase_rms, no_echo.spread_db, no_echo.phase_rms);
  // Bounds some twenty times the floor of a receiver without the echo
  // (0.013 dB, 0.0003 rad), far below what a mirrored axis or the
  // wrong phase sense gives.
  EXPECT_LT(ok.spread_db, 0.3);
  EXPECT_LT(ok.phase_rms, 0.02);
  EXPECT_GT(mirrored.spread_db, 2.0);
  EXPECT_GT(mirrored.phase_rms, 0.08);
  EXPECT_GT(no_echo.spread_db, 2.0);
  EXPECT_GT(no_echo.phase_rms, 0.08);

  // C on a per-bin file whose halves mirror each other: L, C continue,
  // "0" for each of the four fits, S on the result screen.
  const int n = 1024;
  std::vector<cd> want;
  {
    std::string b = mirrored_file(n, &want);
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  std::string input = read_file(file);
  key("c");
  ASSERT_NE(row(11, has("C=> Remove center")).find("C=>"), std::string::npos);
  key("c");
  ASSERT_NE(row(10, has("C=Continue with current value")).find("C="), std::string::npos) << read_file(run.err_path);
  for (const char* k : {"c", "0", "0", "0", "0", "s"}) key(k);
  for (int i = 0; i < 300 && read_file(file) == input; i++) usleep(50000);
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  corr_file out;
  ASSERT_TRUE(read_corr_file(file, &out)) << out.bytes << " bytes";
  ASSERT_EQ(out.c.size(), size_t(n));
  EXPECT_EQ(out.header[7], 0);
  cd r0 = out.c[size_t(n / 3)] / want[size_t(n / 3)];
  ASSERT_GT(std::abs(r0), 0);
  double worst = 0;
  for (int k = 8; k < n - 8; k++) worst = std::max(worst, std::abs(out.c[size_t(k)] / (want[size_t(k)] * r0) - 1.0));
  printf("centre removal on a mirrored file: worst deviation from the input %.5f (one scale factor)\n", worst);
  EXPECT_LT(worst, 0.01);

  leave();
}

// A direct-conversion receiver's correction of 1024 bins, mirrored about
// the centre, smooth: magnitude 1 + 0.1 x^2 and phase 0.2 x^2 with
// x = 1 - k / 511.5 (1 at the band edge, 0 at the centre), which the
// centre removal's even fits of 6 and 3 terms hold exactly. `spike` adds
// the discontinuity at the centre: 1.5 times the magnitude on the 12
// bins about it, inside the 500 Hz (5 bins of 93.75 Hz) kept out of the
// fits.
std::vector<cd> centred_correction(bool spike)
{
  const int n = 1024;
  std::vector<cd> c(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) {
    const int pair = std::min(k, n - 1 - k);
    const double x = 1 - pair / ((n - 1) / 2.0);
    const double m = (1 + 0.1 * x * x) * (spike && pair >= n / 2 - 6 ? 1.5 : 1.0);
    c[size_t(k)] = std::polar(m, 0.2 * x * x);
  }
  return c;
}

// The largest |out / (want r) - 1| over the bins but `edge` at either
// end, r the one scale factor at bin n / 4.
double worst_deviation(const std::vector<cd>& out, const std::vector<cd>& want, size_t edge = 1)
{
  const cd r = out[want.size() / 4] / want[want.size() / 4];
  double worst = 0;
  for (size_t k = edge; k + edge < want.size(); k++) worst = std::max(worst, std::abs(out[k] / (want[k] * r) - 1.0));
  return worst;
}

// On I/Q input, from the menu of the running program: C on a correction
// with a discontinuity at the centre, the fitted curve taken ("A") in each
// of the four fits and saved: the per-bin file comes back with the centre
// band as smooth as the rest. D then refines that file into a time
// response of 64 points: the file shrinks to (8 R + 4) 64 + 80 bytes, and
// back in the frequency domain it is the correction it came from.
TEST_F(PulseCalibrationRun, IqCentreFitAndRefineRewriteTheCorrection)
{
  write_recording_settings(dir, 1, 1, 0, 4, iq_rate);
  write_listed_recording(dir, pulse_train(lopsided_filter(false), iq_rate, iq_period, true), 1, 4, iq_rate);
  const std::string file = dir + "/dsp_in_corr";
  const std::vector<cd> smooth = centred_correction(false), spiked = centred_correction(true);
  {
    const std::string b = per_bin_file(spiked);
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  // The discontinuity the fit must take away.
  ASSERT_GT(worst_deviation(spiked, smooth), 0.4);
  const std::string input = read_file(file);
  to_mode_menu();
  if (HasFatalFailure()) return;

  key("c");
  ASSERT_NE(row(11, has("C=> Remove center")).find("C=>"), std::string::npos);
  key("c");
  // The limit 5 bins (500 Hz) below the centre: trunc((512 - 505 - 1) 93.75) Hz left out.
  const std::string limit = row(6, has("Hz is excluded"));
  EXPECT_NE(limit.find("Currently 562 Hz is excluded from polynomial fit"), std::string::npos)
      << "[" << limit << "]" << read_file(run.err_path);
  key("c");
  for (const char* title :
       {"Antisymmetric power (RF)", "Antisymmetric phase (AF)", "Symmetric power (AF)", "Symmetric phase (RF)"}) {
    ASSERT_NE(row(2, has(title)).find(title), std::string::npos) << read_file(run.err_path);
    key("a");
  }
  ASSERT_NE(row(6, has("S  => Update RAM and save to disk")).find("S  =>"), std::string::npos);
  key("s");
  for (int i = 0; i < 300 && read_file(file) == input; i++) usleep(50000);
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  corr_file fitted;
  ASSERT_TRUE(read_corr_file(file, &fitted)) << fitted.bytes << " bytes";
  EXPECT_EQ(fitted.bytes, size_t(80 + 12 * 1024));
  EXPECT_EQ(fitted.header, (std::vector<int32_t>{10, 1024, 1, 4, fitted.header[4], iq_rate, 1, 0, 0, 0}));
  EXPECT_EQ(fitted.trailer, fitted.header);
  ASSERT_EQ(fitted.c.size(), smooth.size());
  // Bin 0 gets no desired response when the file is installed, so the
  // join leaves the pair of bins 0 and N - 1 at zero.
  EXPECT_EQ(std::abs(fitted.c.front()) + std::abs(fitted.c.back()), 0.0);
  const double fit_worst = worst_deviation(fitted.c, smooth);
  printf("centre fit: worst deviation from the smooth correction %.5f (the spike: %.2f)\n", fit_worst,
         worst_deviation(spiked, smooth));
  EXPECT_LT(fit_worst, 0.01);
  key("c");
  ASSERT_NE(row(12, has("D=> Refine")).find("D=>"), std::string::npos);
  const int P = 64;
  refine("d", P, file, "File size reduced from 12368 to 848 bytes");
  if (HasFatalFailure()) return;
  corr_file refined;
  ASSERT_TRUE(read_corr_file(file, &refined)) << refined.bytes << " bytes";
  EXPECT_EQ(refined.bytes, size_t(80 + 12 * P));
  EXPECT_EQ(refined.header[7], P);
  EXPECT_EQ(refined.trailer, refined.header);
  EXPECT_EQ(header_check(refined.header, 4, iq_rate), correction_data_ok);
  const std::vector<cd> back = spectrum_of(refined, 1024);
  // 64 points cut the long response of the step at that zeroed pair: its
  // ripple reaches a few per cent into the band. A correction left flat,
  // or its phase mirrored, would be 20 to 40 per cent off.
  const double refine_worst = worst_deviation(back, smooth, 8);
  printf("refined to %d points: worst deviation from the smooth correction %.5f\n", P, refine_worst);
  EXPECT_LT(refine_worst, 0.05);
  leave();
}

// The spread in dB of the pulse train's lines in the wide graph's
// spectrum over columns `from` .. `to`, leaving out 8 columns either side
// of `centre`: the top row of each stretch of `lines` columns (one line
// each) against the others, the graph's rows being 20 log10("yrange") /
// (ybottom - yborder - 1) dB each. The middle of four dumps once the
// spectrum's average has filled; -1 without dumps.
double line_spread_db(RunFixture& f, const std::string& wg, int from, int to, int centre, int lines)
{
  const int y0 = int(parameter_value(wg, "yborder")) + 1, y1 = int(parameter_value(wg, "ybottom")) - 1;
  const double db_per_row = 20 * std::log10(parameter_value(wg, "yrange")) / (y1 - y0);
  std::vector<double> spreads;
  screen_picture s;
  for (int i = 0; i < 40 && spreads.size() < 6; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!f.dump_screen("pulses", &s)) continue;
    int lo = y1, hi = y0;
    for (int x = from; x + lines <= to; x += lines) {
      if (std::abs(x - centre) <= 8 || std::abs(x + lines - 1 - centre) <= 8) continue;
      int top = y1;
      for (int c = x; c < x + lines; c++)
        for (int y = y0; y < top; y++)
          if (s.colour(c, y) == 0xffffff) top = y;
      lo = std::min(lo, top);
      hi = std::max(hi, top);
    }
    spreads.push_back(db_per_row * (hi - lo));
  }
  if (spreads.size() < 6) return -1;
  std::sort(spreads.begin() + 2, spreads.end());
  return (spreads[3] + spreads[4]) / 2;
}

// The pulse calibration of each input, its file loaded at the next start.
struct next_start_case {
  const char* name;
  bool iq;
  int fs, every;            // a whole number of lines every 8 bins
  int menu_row;             // the calibration's item, and its key
  const char* item;
  const char* menu_key;
  int prf;                  // as the pulse check shows it, whole hertz
  int first_point;          // the graph's first transform point
  const char* per_column;   // and its points a column ("xpoints per pixel")
  const char* per_point;    // or columns a point ("pixels per xpoint"): 2
  int from, to, centre, lines;  // the graph's columns measured
};
void PrintTo(const next_start_case& c, std::ostream* os) { *os << c.name; }
struct NextStartPulses : PulseRun, ::testing::WithParamInterface<next_start_case> {};

// The calibration writes the correction of a receiver whose echo ripples
// its passband by 20 log10(1.18 / 0.82) = 3.2 dB; at the program's next
// start the file is loaded and the pulse train's lines (every 8 bins of
// the transform, 4 columns of the graph: no line falls between two bins)
// stand level across the middle of the band, where in the first run they
// showed the ripple.
TEST_P(NextStartPulses, CorrectionFlattensTheSpectrumAtTheNextStart)
{
  const next_start_case& c = GetParam();
  write_recording_settings(dir, 1, 1, 0, c.iq ? 4 : 0, c.fs);
  const std::vector<double> real_filter = receiver_filter(true);
  const std::vector<cd> h = c.iq ? lopsided_filter(true) : std::vector<cd>(real_filter.begin(), real_filter.end());
  write_listed_recording(dir, pulse_train(h, c.fs, c.every, c.iq), 1, c.iq ? 4 : 0, c.fs);
  // The layout's place and span; a spectrum of 20 transforms over 40 dB
  // (yrange 100) from 60 dB up (yzero 1000).
  std::ofstream(dir + "/par_in_wg")
      << "ytop [0]\nybottom [0]\nxleft [0]\nxright [0]\nyborder [0]\nxpoints per pixel [0]\n"
         "pixels per xpoint [0]\nfirst xpoint [0]\nxpoints [0]\navg1num [1]\nspek avgnum [20]\n"
         "waterfall avgnum [190]\nspur_inhibit [0]\ncheck [6660024]\nyzero [1000]\nyrange [100]\n"
         "wat. db zero [20]\nwat. db gain [0.25]\n";
  const std::string file = dir + "/dsp_in_corr";
  const double ripple_db = 20 * std::log10((1 + echo_gain) / (1 - echo_gain));
  auto played_spread = [&] {
    key("1");
    at = wait_trace("launch Rxfi", at);
    EXPECT_NE(at, 0u) << read_file(trace);
    if (at == 0) return -1.0;
    const std::string wg = written_file("par_in_wg", 6660024);
    // The graph's span from the layout: the columns measured.
    EXPECT_EQ(parameter_value(wg, "first xpoint"), c.first_point) << wg;
    EXPECT_EQ(parameter_value(wg, c.per_column), 0) << wg;
    EXPECT_EQ(parameter_value(wg, c.per_point), 2) << wg;
    const double spread = line_spread_db(*this, wg, c.from, c.to, c.centre, c.lines);
    key("x");
    at = wait_trace("menu mode", at);
    EXPECT_NE(at, 0u) << read_file(trace);
    return spread;
  };
  start(nullptr);
  at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  const double before = played_spread();
  ASSERT_FALSE(HasFailure());
  calibrate(c.menu_row, c.item, c.menu_key, c.prf, file, "");
  if (HasFatalFailure()) return;
  corr_file written;
  ASSERT_TRUE(read_corr_file(file, &written)) << written.bytes << " bytes";
  EXPECT_EQ(header_check(written.header, c.iq ? 4 : 0, c.fs), correction_data_ok);
  leave();
  if (HasFatalFailure()) return;

  at = trace_lines(trace).size();
  start(nullptr);
  ASSERT_NE(at = wait_trace("menu main", at), 0u);
  const double after = played_spread();
  printf("the lines' spread: %.2f dB before the calibration, %.2f dB at the next start (echo ripple %.2f dB)\n",
         before, after, ripple_db);
  // A row of the graph is 0.53 dB.
  EXPECT_NEAR(before, ripple_db, 1.1);
  EXPECT_LT(after, 1.1) << "the correction saved is not in use at the next start";
  leave();
}

// Columns from 32 pixels in. I/Q at 96 kHz, B: 2048 points of 46.9 Hz,
// two a column from point 288: the centre (point 1024, the band's 0 Hz)
// in column 400, +-20 kHz either side.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NextStartPulses,
    ::testing::Values(next_start_case{"iq", true, iq_rate, 256, 10, "B=> Calibrate total", "b", 375, 288,
                                      "pixels per xpoint", "xpoints per pixel", 400 - 216, 400 + 216, 400, 4}),
    [](const ::testing::TestParamInfo<next_start_case>& i) { return std::string(i.param.name); });

// Real input at 48 kHz, A: points of 46.9 Hz, two columns each from point
// 85 (4 kHz): 8.5 to 15.5 kHz of the receiver's 6 to 18 kHz passband.
INSTANTIATE_TEST_SUITE_P(
    RealInput, NextStartPulses,
    ::testing::Values(next_start_case{"real", false, rate, 256, 9, "A=> Calibrate frequency response", "a", 187, 85,
                                      "xpoints per pixel", "pixels per xpoint", 224, 524, -100, 8}),
    [](const ::testing::TestParamInfo<next_start_case>& i) { return std::string(i.param.name); });

// Recordings the pulse calibration must refuse after the pulse check:
// silence gives no period at all, and a train at 400 Hz (120 samples,
// halved for real input to 60) leaves no room for a pulse window of more
// than 128 points. Either shows its text and a key returns to the mode
// menu, with no collection started.
struct refused_case {
  const char* name;
  int every;  // samples between pulses, 0 for silence
  const char* text;
};
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class RefusedPulses : public PulseRun, public ::testing::WithParamInterface<refused_case> {};

TEST_P(RefusedPulses, PulseCheckResultIsRefusedWithItsReason)
{
  const refused_case& c = GetParam();
  std::string samples;
  if (c.every > 0) {
    const std::vector<double> h = receiver_filter(false);
    samples = pulse_train(std::vector<cd>(h.begin(), h.end()), rate, c.every);
  } else {
    samples.assign(size_t(2) * 4 * rate, '\0');
  }
  write_recording_settings(dir, 1, 1, 0, 0, rate);
  write_listed_recording(dir, samples, 1, 0, rate);
  to_mode_menu();
  if (HasFatalFailure()) return;
  key("c");
  ASSERT_NE(row(9, has("A=> Calibrate frequency response")).find("A=>"), std::string::npos);
  key("a");
  // A cycle of the check has shown the input's extremes.
  auto level_shown = [](const std::string& s) { return s.find("Min") != std::string::npos && s.find_first_of("0123456789", 9) != std::string::npos; };
  ASSERT_TRUE(level_shown(row(4, level_shown))) << read_file(run.err_path);
  key("Return");
  std::string shown = row(5, has(c.text));
  EXPECT_NE(shown.find(c.text), std::string::npos) << "[" << shown << "]";
  EXPECT_NE(row(10, has("Press any key")).find("Press any key"), std::string::npos);
  key("space");
  at = wait_trace("menu mode", at);
  ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  leave();
}

INSTANTIATE_TEST_SUITE_P(Recordings, RefusedPulses,
                         ::testing::Values(refused_case{"silence", 0, "No pulses found."},
                                           refused_case{"prf_400_hz", 120, "Pulse repetition frequency too high."}),
                         [](const ::testing::TestParamInfo<refused_case>& i) { return std::string(i.param.name); });

}  // namespace

// The filter calibration's pulse collection fed with first-FFT transforms
// of a pulse generator's train seen through a known receiver filter h.
// Each pulse that comes out of the receiver is h itself, so the averaged
// power per calibration bin must follow |H|^2 and the rebuilt phase must
// follow arg H up to a straight line. An echo inside h puts ripples into
// both, which a mirrored axis or a wrong sign of the phase cannot match.
#include "tests/calibration/pulse_fixture.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

struct train_case {
  const char* name;
  int missing;  // every missing-th pulse left out, 0 none
  double noise;  // rms per part of every sample
};
void PrintTo(const train_case& c, std::ostream* os) { *os << c.name; }

struct PulseTrains : PulseCollection, ::testing::WithParamInterface<train_case> {};

// The measures of the averaged response against the filter: the spread
// in dB of the power ratio about its mean and the rms of the phase error
// after its weighted straight line, over the bins within 10 dB of the
// passband's peak.
struct fit_measure {
  double spread_db, phase_rms;
};
fit_measure measure(const std::vector<double>& h, int sign = 1)
{
  int M = cal_size;
  // The pulse is cut out centred on its peak: the filter taken from there.
  size_t peak = 0;
  for (size_t n = 0; n < h.size(); n++)
    if (std::fabs(h[n]) > std::fabs(h[peak])) peak = n;
  std::vector<double> centred(h.begin() + long(peak), h.end());
  std::vector<cd> H(static_cast<size_t>(M));
  double top = 0;
  for (int k = 0; k < M; k++) {
    H[size_t(k)] = response(centred, k, M);
    for (size_t n = 0; n < peak; n++)
      H[size_t(k)] += h[n] * std::polar(1.0, -2 * M_PI * double(k) * double(peak - n) / M);
    top = std::max(top, std::norm(H[size_t(k)]));
  }
  double lo = 1e300, hi = -1e300;
  std::vector<int> bins;
  std::vector<double> d;
  for (int k = M / 16; k < M - M / 16; k++) {
    double p = std::norm(H[size_t(k)]);
    if (p < 0.1 * top) continue;
    bins.push_back(k);
    double r = 10 * std::log10(cal_average[2 * k] / p);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    // The phase error, unwrapped along the band.
    double e = double(cal_average[2 * k + 1]) - sign * std::arg(H[size_t(k)]);
    if (!d.empty()) e = d.back() + std::remainder(e - d.back(), 2 * M_PI);
    d.push_back(e);
  }
  if (bins.size() < 8) return {1e9, 1e9};
  return {hi - lo, rms_about_line(bins, d)};
}

TEST_P(PulseTrains, AverageFollowsTheReceiverFilter)
{
  const int period = 200;
  start(float(period));
  ASSERT_GE(fft1_size, 4096);
  auto h = receiver_filter(true);
  for (int t = 0; t < 60; t++) {
    feed(h, period, GetParam().missing, 1000.0, GetParam().noise);
    if (HasFatalFailure()) return;
  }
  pause_collection();
  // 1.7 periods rounded up to a power of two.
  EXPECT_EQ(cal_size, 512);
  ASSERT_GE(cal_pulse_first.load(), 0.0f) << "no pulse accepted";
  fit_measure m = measure(h);
  EXPECT_LT(m.spread_db, 1.0);
  EXPECT_LT(m.phase_rms, 0.05);
  // The same measures against the filter without its echo are far off:
  // the test sees the ripple.
  fit_measure plain = measure(receiver_filter(false));
  fit_measure mirrored = measure(h, -1);
  EXPECT_GT(plain.spread_db, 3.0);
  EXPECT_GT(plain.phase_rms, 0.1);
  // Nor does the conjugate phase match.
  EXPECT_GT(mirrored.phase_rms, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Trains, PulseTrains,
                         ::testing::Values(train_case{"regular", 0, 0.5}, train_case{"one_missing_in_three", 3, 0.5},
                                           // Nothing between the pulses: a missing neighbour is not
                                           // found at all, and the window must still fit.
                                           train_case{"noiseless_one_missing_in_three", 3, 0.0}),
                         [](const auto& i) { return std::string(i.param.name); });

// The correction C installed by U and Y, per ring bin m in the flat
// region of the desired filter, against the filter's response there: the
// spread in dB of |C H| and the rms of arg(C H) after its straight line.
fit_measure correction_against(const std::vector<double>& h, int sign)
{
  int N = fft1_size;
  std::vector<int> bins;
  std::vector<double> mag, ph;
  for (int m = 0; m < N; m++) {
    if (!(fft1_desired[m] >= 0.999f)) continue;
    cd H = 0;
    for (size_t n = 0; n < h.size(); n++) H += h[n] * std::polar(1.0, sign * 2 * M_PI * double(m) * double(n) / N);
    cd C(fft1_filtercorr[2 * m], fft1_filtercorr[2 * m + 1]);
    cd v = C * H;
    bins.push_back(m);
    mag.push_back(20 * std::log10(std::abs(v)));
    double e = std::arg(v);
    if (!ph.empty()) e = ph.back() + std::remainder(e - ph.back(), 2 * M_PI);
    ph.push_back(e);
  }
  if (bins.size() < 8) return {1e9, 1e9};
  auto [lo, hi] = std::minmax_element(mag.begin(), mag.end());
  return {*hi - *lo, rms_about_line(bins, ph)};
}

// U, then Y at once: the correction installed makes the receiver flat
// where the desired filter is flat, in amplitude and in phase.
TEST_F(PulseCollection, AcceptedCorrectionFlattensTheReceiver)
{
  start(200.0f);
  auto h = receiver_filter(true);
  for (int t = 0; t < 40; t++) {
    feed(h, 200, 0, 1000.0, 0.5);
    if (HasFatalFailure()) return;
  }
  pause_collection();
  ASSERT_GE(cal_pulse_first.load(), 0.0f);
  key_ring_put('Y');
  ASSERT_EQ(compute_filter_corrections(), 1);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_TRUE(correction_flags.load() & 1);
  fit_measure m = correction_against(h, 1);
  fit_measure conjugate = correction_against(h, -1);
  fit_measure plain = correction_against(receiver_filter(false), 1);
  EXPECT_LT(m.spread_db, 1.0);
  EXPECT_LT(m.phase_rms, 0.05);
  EXPECT_GT(plain.spread_db, 2.0);
  EXPECT_GT(conjugate.phase_rms, 0.1);
}

// S after Y: the calibration RAM in the file's layout, which the loader
// accepts at the next start and installs as the same correction.
TEST_F(PulseCollection, SavedCorrectionLoadsAgainAsTheSameCorrection)
{
  char dir[64] = "/tmp/tvk_pulsecalXXXXXX", old_dir[512] = "";
  ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  int saved_mode = mode_index.load();
  mode_index = 1;  // dsp_cw_corr
  start(200.0f);
  auto h = receiver_filter(true);
  for (int t = 0; t < 40 && !HasFatalFailure(); t++) feed(h, 200, 0, 1000.0, 0.5);
  pause_collection();
  key_ring_put('Y');
  EXPECT_EQ(compute_filter_corrections(), 1);
  write_filter_corrections(-1);
  EXPECT_EQ(error_number.load(), 0);
  std::ifstream f("dsp_cw_corr", std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  int M = cal_size;
  ASSERT_EQ(b.size(), size_t(80 + 12 * M));
  int32_t head[10], tail[10];
  for (int i = 0; i < 10; i++) {
    head[i] = int32_t(get_le32(reinterpret_cast<const uint8_t*>(b.data()) + 4 * i));
    tail[i] = int32_t(get_le32(reinterpret_cast<const uint8_t*>(b.data()) + b.size() - 40 + 4 * i));
    EXPECT_EQ(head[i], tail[i]) << i;
  }
  EXPECT_EQ(head[0], 9);
  EXPECT_EQ(head[1], 512);
  EXPECT_EQ(head[2], 1);
  EXPECT_EQ(head[5], 48000);
  EXPECT_EQ(head[6], 1);
  EXPECT_EQ(head[7], 0);
  EXPECT_EQ(check_filter_header(head), correction_data_ok);
  fit_measure installed = correction_against(h, 1);
  set_flat_filter_corrections();
  load_filter_corrections();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_TRUE(correction_flags.load() & 1);
  fit_measure loaded = correction_against(h, 1);
  EXPECT_LT(installed.spread_db, 1.0);
  EXPECT_LT(loaded.spread_db, 1.0);
  EXPECT_LT(loaded.phase_rms, 0.05);

  // Refined and saved in 128 points (N, 100, Enter, Y): a time response
  // of that many points that loads again as nearly the same correction.
  for (int k : {int('N'), int('1'), int('0'), int('0'), 10, int('Y'), int(' ')}) key_ring_put(k);
  refine_filter_corrections();
  EXPECT_EQ(error_number.load(), 0);
  std::ifstream g("dsp_cw_corr", std::ios::binary);
  std::string r((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
  ASSERT_EQ(r.size(), size_t(80 + 12 * 128));
  EXPECT_EQ(int32_t(get_le32(reinterpret_cast<const uint8_t*>(r.data()) + 28)), 128);
  set_flat_filter_corrections();
  load_filter_corrections();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_TRUE(correction_flags.load() & 1);
  fit_measure refined = correction_against(h, 1);
  EXPECT_LT(refined.spread_db, 1.0);
  EXPECT_LT(refined.phase_rms, 0.1);
  unlink("dsp_cw_corr");
  mode_index = saved_mode;
  EXPECT_EQ(chdir(old_dir), 0);
  rmdir(dir);
}

// Centre removal on a correction whose two halves mirror each other: the
// antisymmetric parts are neutral, so keeping the raw data in all four
// fits and saving writes the same correction back, up to its scale.
TEST_F(PulseCollection, MirroredCorrectionComesBackFromCentreRemoval)
{
  char dir[64] = "/tmp/tvk_centreXXXXXX", old_dir[512] = "";
  ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  int saved_mode = mode_index.load();
  mode_index = 1;
  set_rx_input(96000, 1, 1);
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_TRUE(allocate_calibration_memory());
  set_flat_filter_corrections();
  int N = fft1_size;
  std::vector<std::complex<float>> want(static_cast<size_t>(N));
  for (int k = 0; k < N; k++) {
    double u = std::fabs(k - (N - 1) / 2.0);
    want[size_t(k)] = std::polar(float(1 + 0.2 * std::cos(0.01 * u)), float(0.3 * std::sin(0.02 * u)));
    fft1_filtercorr[2 * k] = want[size_t(k)].real();
    fft1_filtercorr[2 * k + 1] = want[size_t(k)].imag();
    fft1_desired[k] = 1.0f;
  }
  correction_flags |= 1;
  write_filter_corrections(0);
  load_filter_corrections();
  ASSERT_EQ(error_number.load(), 0);
  // A limit of 40 kHz leaves too few points: the limit screen stays, and
  // X leaves it.
  for (int k : {int('L'), int('4'), int('0'), int('0'), int('0'), int('0'), 10, int('C'), int(' '), int('X')})
    key_ring_put(k);
  remove_center_discontinuity();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(key_ring_read.load(), key_ring_write.load());
  for (int k : {int('C'), int('0'), int('0'), int('0'), int('0')}) key_ring_put(k);
  // The result screen contracted far past one bin per screen still draws
  // and takes the next key.
  for (int i = 0; i < 40; i++) key_ring_put('C');
  key_ring_put('S');
  remove_center_discontinuity();
  EXPECT_EQ(error_number.load(), 0);
  // Every key was taken: the four fits, then S on the result screen.
  EXPECT_EQ(key_ring_read.load(), key_ring_write.load());
  set_flat_filter_corrections();
  load_filter_corrections();
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_TRUE(correction_flags.load() & 1);
  std::complex<double> r0(fft1_filtercorr[2 * (N / 3)], fft1_filtercorr[2 * (N / 3) + 1]);
  r0 /= std::complex<double>(want[size_t(N / 3)]);
  double worst = 0;
  for (int k = 8; k < N - 8; k++) {
    std::complex<double> r(fft1_filtercorr[2 * k], fft1_filtercorr[2 * k + 1]);
    r /= std::complex<double>(want[size_t(k)]) * r0;
    worst = std::max(worst, std::abs(r - 1.0));
  }
  EXPECT_LT(worst, 0.01);
  unlink("dsp_cw_corr");
  mode_index = saved_mode;
  EXPECT_EQ(chdir(old_dir), 0);
  rmdir(dir);
}

// The editor's keys never stop the program: the slopes made as steep as
// they go, the flat region narrowed, then the slopes widened again; X
// leaves the installed correction as it was.
TEST_F(PulseCollection, EditorKeysToTheirLimitsThenXChangeNothing)
{
  start(200.0f);
  auto h = receiver_filter(true);
  for (int t = 0; t < 30; t++) {
    feed(h, 200, 0, 1000.0, 0.5);
    if (HasFatalFailure()) return;
  }
  pause_collection();
  ASSERT_GE(cal_pulse_first.load(), 0.0f);
  std::vector<float> before(fft1_filtercorr, fft1_filtercorr + 2 * fft1_size);
  for (int i = 0; i < 20; i++) key_ring_put('E');
  for (int i = 0; i < 12; i++) key_ring_put('B');
  for (int i = 0; i < 20; i++) key_ring_put('F');
  key_ring_put('M');
  key_ring_put('B');
  key_ring_put('X');
  EXPECT_EQ(compute_filter_corrections(), 0);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_FALSE(correction_flags.load() & 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), fft1_filtercorr));
}

// A restart (after A, an accepted U or F1) forgets the average: U is
// refused until a pulse measured from then on is accepted.
TEST_F(PulseCollection, RestartRefusesUUntilANewPulseIsAccepted)
{
  start(200.0f);
  auto h = receiver_filter(true);
  for (int t = 0; t < 20 && !HasFatalFailure(); t++) feed(h, 200, 0, 1000.0, 0.5);
  pause_collection();
  ASSERT_GE(cal_pulse_first.load(), 0.0f);
  set_thread_command(THREAD_C_FI, 5);
  ASSERT_TRUE(eventually([] { return thread_command_of(THREAD_C_FI) == THRCMD_RUN; }));
  pause_collection();
  EXPECT_LT(cal_pulse_first.load(), 0.0f);
  resume_thread(THREAD_C_FI);
  for (int t = 0; t < 20 && !HasFatalFailure(); t++) feed(h, 200, 0, 1000.0, 0.5);
  pause_collection();
  EXPECT_GE(cal_pulse_first.load(), 0.0f);
}

// A response with power in one bin only reaches no threshold below its
// centre: U shows that the data is wrong and changes nothing.
TEST_F(PulseCollection, ResponseWithoutABandIsRefused)
{
  start(200.0f);
  feed(receiver_filter(true), 200, 0, 1000.0, 0.5);
  pause_collection();
  std::vector<float> before(fft1_filtercorr, fft1_filtercorr + 2 * fft1_size);
  std::fill(cal_average, cal_average + 2 * cal_size, 0.0f);
  cal_average[2 * 100] = 1.0f;
  key_ring_put(' ');
  EXPECT_EQ(compute_filter_corrections(), 0);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_FALSE(correction_flags.load() & 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), fft1_filtercorr));
}

// Digital silence holds no pulse: nothing is accepted, U stays refused and
// the average holds no NaN.
TEST_F(PulseCollection, SilenceIsCountedWeakAndLeavesNoAverage)
{
  start(200.0f);
  std::vector<double> none(1, 0.0);
  for (int t = 0; t < 12; t++) {
    feed(none, 200, 0, 0.0, 0.0);
    if (HasFatalFailure()) return;
  }
  pause_collection();
  EXPECT_LT(cal_pulse_first.load(), 0.0f);
  for (int i = 0; i < 2 * cal_size; i++) ASSERT_TRUE(std::isfinite(cal_average[i])) << i;
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace

// QRSS CW from the network: two instances of the real program in a
// private network namespace (multicast on its loopback only). The sender
// plays a recording of a slowly keyed carrier and sends it on; the
// receiver runs QRSS CW on that network input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/textkit.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "tests/e2e/run_fixture.h"

namespace {

// The carrier is keyed `key_s` seconds down, then as long up.
constexpr double key_s = 1.0;

// Twelve seconds of a 6 kHz carrier at 48 kHz keyed key_s on, key_s off
// (soft edges of 5 ms), with a little noise; 16-bit little-endian.
std::string keyed_carrier()
{
  std::string samples;
  uint32_t noise = 4711;
  for (int i = 0; i < 12 * 48000; i++) {
    noise = noise * 1103515245u + 12345u;
    const double t = std::fmod(i / 48000.0, 2 * key_s);
    const double key = std::clamp(std::min(t, key_s - t) / 0.005, 0.0, 1.0);
    const double v = 8000 * key * std::sin(2 * M_PI * 6000.0 * i / 48000.0) + double((noise >> 16) % 61) - 30;
    uint8_t b[2];
    put_le16(b, uint32_t(int16_t(std::lround(v))));
    samples.append(reinterpret_cast<char*>(b), 2);
  }
  return samples;
}

// A waterfall line for every transform, so that it fills in seconds;
// the place and span are left to the layout (zero: its defaults).
void write_fast_waterfall(const std::string& dir)
{
  std::ofstream(dir + "/par_qrss_wg")
      << "ytop [0]\nybottom [0]\nxleft [0]\nxright [0]\nyborder [0]\nxpoints per pixel [0]\n"
         "pixels per xpoint [0]\nfirst xpoint [0]\nxpoints [0]\navg1num [1]\nspek avgnum [20]\n"
         "waterfall avgnum [1]\nspur_inhibit [0]\ncheck [6660024]\nyzero [1]\nyrange [32768]\n"
         "wat. db zero [20]\nwat. db gain [0.25]\n";
}

// One instance: its folder, display and run, with RunFixture's helpers.
struct Instance : RunFixture {
  void TestBody() override {}
};

struct NetworkRun : ::testing::Test {
  int home_ns = -1;
  bool in_private = false;
  Instance sender, receiver;

  void SetUp() override
  {
    home_ns = open("/proc/self/ns/net", O_RDONLY);
    if (home_ns < 0 || unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no private network namespace here";
    in_private = true;
    if (system("ip link set lo up && ip link set lo multicast on && "
               "ip route add 239.255.0.0/16 dev lo src 127.0.0.1") != 0)
      GTEST_SKIP() << "no multicast on the private namespace's loopback";
    sender.SetUp();
    receiver.SetUp();
  }
  void TearDown() override
  {
    if (in_private) {
      receiver.TearDown();
      sender.TearDown();
      // The other tests of the binary run where this one started.
      EXPECT_EQ(setns(home_ns, CLONE_NEWNET), 0);
    }
    if (home_ns >= 0) close(home_ns);
  }

  // The sender plays the keyed carrier over and over in QRSS CW and sends
  // `stream`; the receiver takes `input`; both started to the launch of
  // their input threads.
  void start_pair(int send_flag, int receive_flag, const char* receiver_thread)
  {
    write_recording_settings(sender.dir, 1, mode_qrss);
    write_listed_recording(sender.dir, keyed_carrier());
    user_interface u = e2e_settings();
    u.network_flag = send_flag;
    ASSERT_EQ(write_user_parameters((sender.dir + "/par_userint").c_str(), &u), parameter_write_ok);
    write_network(sender.dir, send_flag & 7, send_flag & network_fft1_send, 0, 0);
    u = e2e_settings();
    u.network_flag = receive_flag;
    write_settings(receiver.dir, u);
    write_network(receiver.dir, 0, 0, receive_flag & 0x70000, receive_flag & network_fft1_input);
    write_fast_waterfall(receiver.dir);

    sender.start(nullptr);
    if (HasFatalFailure()) return;
    size_t at = sender.wait_trace("menu main", 0, 60);
    ASSERT_NE(at, 0u);
    sender.key("1");
    ASSERT_NE(sender.wait_trace("launch Rxfi", at, 60), 0u) << read_file(sender.trace)
                                                            << read_file(sender.run.err_path);
    receiver.start(nullptr);
    if (HasFatalFailure()) return;
    at = receiver.wait_trace("menu main", 0, 60);
    ASSERT_NE(at, 0u);
    receiver.key("g");
    ASSERT_NE(receiver.wait_trace(receiver_thread, at, 60), 0u) << read_file(receiver.trace)
                                                                << read_file(receiver.run.err_path);
  }
};

// The brightness of a dump pixel.
int brightness(int rgb) { return (rgb >> 16 & 255) + (rgb >> 8 & 255) + (rgb & 255); }

// The runs of lit (true) and dark rows down a waterfall column from row
// y0 to y1 or to the first line not drawn yet (all black), without the
// first and the last (cut by the graph's edges or still filling): each
// run's state and length.
std::vector<std::pair<bool, int>> keying_runs(const screen_picture& s, int column, int y0, int y1)
{
  std::vector<std::pair<bool, int>> runs;
  for (int y = y0; y < y1; y++) {
    bool drawn = false;
    for (int x = column - 30; x < column + 30 && !drawn; x++) drawn = s.colour(x, y) != 0;
    if (!drawn) break;
    const bool lit = brightness(s.colour(column, y)) > 300;
    if (runs.empty() || runs.back().first != lit)
      runs.push_back({lit, 1});
    else
      runs.back().second++;
  }
  if (runs.size() < 2) return {};
  return {runs.begin() + 1, runs.end() - 1};
}

struct Stream {
  const char* name;
  int send_flag, receive_flag;
  const char* receiver_thread;
};

void PrintTo(const Stream& s, std::ostream* out) { *out << s.name; }

struct NetworkStreamRun : NetworkRun, ::testing::WithParamInterface<Stream> {};

// The keyed carrier sent on: the receiver's waterfall shows it in the
// sender's column, lit while the key is down and dark while it is up, as
// long one as the other; its frequency scale reads as the sender's.
TEST_P(NetworkStreamRun, QrssShowsTheSlowKeyingAtTheSendersFrequency)
{
  start_pair(GetParam().send_flag, GetParam().receive_flag, GetParam().receiver_thread);
  if (HasFatalFailure()) return;
  std::string wg = receiver.written_file("par_qrss_wg", 6660024);
  ASSERT_EQ(int(parameter_value(wg, "check")), 6660024) << wg;
  const std::string sender_wg = sender.written_file("par_in_wg", 6660024);
  ASSERT_EQ(int(parameter_value(sender_wg, "check")), 6660024) << sender_wg;
  const int ytop = int(parameter_value(wg, "ytop")), yborder = int(parameter_value(wg, "yborder"));
  select_font(1);
  const int scale_rows = text_grid.line_height;
  // The sender's carrier: the highest peak of its spectrum.
  screen_picture sent;
  std::vector<spectrum_peak> sender_peaks;
  for (int i = 0; i < 80 && sender_peaks.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (sender.dump_screen("sent", &sent)) sender_peaks = wide_graph_peaks(sent, sender_wg);
  }
  ASSERT_FALSE(sender_peaks.empty()) << "no carrier in the sender's spectrum\n" << sender_wg;
  const int column = sender_peaks.front().column;
  // The receiver's highest peak in that column, and a lit and a dark run
  // whole there: a keying period shown.
  screen_picture s;
  std::vector<spectrum_peak> peaks;
  std::vector<std::pair<bool, int>> runs;
  // Below the strip at the waterfall's top where the newest lines are
  // drawn in, down to the border.
  const int y0 = ytop + scale_rows + (yborder - ytop - scale_rows - 4) / 16 + 8, y1 = yborder - 1;
  for (int i = 0; i < 120 && (runs.size() < 2 || std::abs(peaks.front().column - column) > 1); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!receiver.dump_screen("qrss", &s)) continue;
    peaks = wide_graph_peaks(s, wg);
    if (!peaks.empty()) runs = keying_runs(s, column, y0, y1);
  }
  ASSERT_FALSE(peaks.empty()) << "no carrier in the receiver's spectrum\n" << wg;
  EXPECT_NEAR(peaks.front().column, column, 1) << "the receiver's carrier is not at the sender's frequency";
  ASSERT_GE(runs.size(), 2u) << "the waterfall at column " << column << " shows no keying";
  int lit = 0, dark = 0;
  for (const auto& r : runs) (r.first ? lit : dark) += r.second;
  // Key down as long as key up (a row either way at each edge).
  EXPECT_NEAR(double(lit) / dark, 1.0, 0.25) << lit << " lit rows, " << dark << " dark";
  // In the middle of a key-down run the waterfall is dark beside the
  // carrier: the lit rows are the carrier's, not noise.
  std::vector<int> lit_column;
  for (int y = y0; y < y1; y++) lit_column.push_back(brightness(s.colour(column, y)) > 300);
  for (int y = y0 + 5; y < y1 - 5; y++)
    if (std::count(lit_column.begin() + (y - y0 - 5), lit_column.begin() + (y - y0 + 6), 1) == 11) {
      EXPECT_LE(brightness(s.colour(column + 20, y)), 300) << "row " << y;
    }

  // The frequency scale over the waterfall reads as the sender's.
  const int xleft = int(parameter_value(wg, "xleft")), xright = int(parameter_value(wg, "xright"));
  ASSERT_EQ(xleft, int(parameter_value(sender_wg, "xleft")));
  ASSERT_EQ(xright, int(parameter_value(sender_wg, "xright")));
  ASSERT_EQ(ytop, int(parameter_value(sender_wg, "ytop")));
  int differing = 0, shown = 0;
  for (int y = ytop + 1; y < ytop + scale_rows; y++)
    for (int x = xleft + 16; x < xright - 16; x++) {
      differing += s.colour(x, y) != sent.colour(x, y);
      shown += brightness(s.colour(x, y)) > 300;
    }
  EXPECT_GT(shown, 100) << "no frequency scale drawn";
  EXPECT_EQ(differing, 0) << "the receiver's frequency scale differs from the sender's";

  receiver.end_run(0);
  sender.end_run(0);
}

// A live-capture sender in QRSS CW with a filter correction installed
// whose passband starts at 7.5 kHz (nothing below), capturing a 12 kHz
// carrier keyed as above and a steady 6 kHz tone as strong. It hands the
// correction to the receiver over the link; installed there, it takes
// the 6 kHz tone out of the receiver's spectrum as out of the sender's,
// while the waterfall shows the carrier's keying. The RAW16 receiver
// corrects its own first FFT; the FFT1 stream carries the sender's
// transforms before their filter correction, so there too the receiver's
// installed copy does the work.
struct CorrectionLinkRun : NetworkRun, ::testing::WithParamInterface<Stream> {
  CorrectionLinkRun() { sender.live_capture = true; }

  // The sender on the settings given (sending the stream) captures
  // `samples` (frames of its channels at its rate) in QRSS CW; the
  // receiver takes the stream in QRSS CW; both started to the launch of
  // their input threads.
  void start_live_pair(user_interface u, const std::vector<int16_t>& samples)
  {
    const Stream& stream = GetParam();
    u.network_flag = stream.send_flag;
    write_settings(sender.dir, u);
    write_network(sender.dir, stream.send_flag & 7, stream.send_flag & network_fft1_send, 0, 0);
    const int channels = u.rx_ad_channels, rate = u.rx_ad_speed;
    u = e2e_settings();
    u.network_flag = stream.receive_flag;
    write_settings(receiver.dir, u);
    write_network(receiver.dir, 0, 0, stream.receive_flag & 0x70000, stream.receive_flag & network_fft1_input);
    sender.feed_capture(samples, channels, rate);
    for (Instance* i : {&sender, &receiver}) {
      i->start(nullptr);
      ASSERT_FALSE(HasFatalFailure());
      const size_t at = i->wait_trace("menu main", 0, 60);
      ASSERT_NE(at, 0u);
      i->key("g");
      const char* input = i == &sender ? "launch RxAD" : stream.receiver_thread;
      ASSERT_NE(i->wait_trace(input, at, 60), 0u) << read_file(i->trace) << read_file(i->run.err_path);
    }
  }
};

TEST_P(CorrectionLinkRun, TheReceiverInstallsTheLiveSendersFilterCorrection)
{
  constexpr int rate = 48000;
  std::vector<int16_t> samples;
  uint32_t noise = 4711;
  for (int i = 0; i < 8 * rate; i++) {
    noise = noise * 1103515245u + 12345u;
    const double t = std::fmod(double(i) / rate, 2 * key_s);
    const double key = std::clamp(std::min(t, key_s - t) / 0.005, 0.0, 1.0);
    samples.push_back(int16_t(std::lround(8000 * key * std::sin(2 * M_PI * 12000.0 * i / rate) +
                                          8000 * std::sin(2 * M_PI * 6000.0 * i / rate) +
                                          double((noise >> 16) % 61) - 30)));
  }
  // 64 points over 0 .. 24 kHz: zero up to point 20 (7.5 kHz), then flat.
  std::vector<float> passband(64, 1.0f);
  for (int k = 0; k <= 20; k++) passband[size_t(k)] = 0;
  {
    std::ofstream(sender.dir + "/dsp_qrss_corr", std::ios::binary) << impulse_filter_correction(0, rate, 1, passband);
  }
  for (Instance* i : {&sender, &receiver}) write_fast_waterfall(i->dir);
  start_live_pair(e2e_settings(), samples);
  if (HasFatalFailure()) return;
  const std::string wg = receiver.written_file("par_qrss_wg", 6660024);
  ASSERT_EQ(int(parameter_value(wg, "check")), 6660024) << wg;
  // The carrier: the sender's highest peak once it stands near the top.
  const int yborder = int(parameter_value(wg, "yborder"));
  screen_picture sent;
  int column = -1;
  for (int i = 0; i < 80 && column < 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!sender.dump_screen("sent", &sent)) continue;
    std::vector<spectrum_peak> p = wide_graph_peaks(sent, wg);
    if (!p.empty() && p.front().row <= yborder + 10) column = p.front().column;
  }
  ASSERT_GE(column, 0) << "no carrier in the sender's spectrum\n" << wg;
  // Columns of the waterfall by frequency: the spectrum starts 32 pixels
  // in, at transform point "first xpoint", "xpoints per pixel" a column;
  // point k is k times the point spacing, which the 12 kHz carrier's
  // column gives.
  const int x0 = int(parameter_value(wg, "xleft")) + 32, first = int(parameter_value(wg, "first xpoint"));
  const int per_column = int(parameter_value(wg, "xpoints per pixel"));
  ASSERT_GT(per_column, 0) << wg;
  const double hz_per_point = 12000.0 / ((column - x0) * per_column + first);
  auto column_of = [&](double hz) { return x0 + int(std::lround((hz / hz_per_point - first) / per_column)); };
  // The time stamps stand left of 5 kHz.
  const int tone = column_of(6000), below = column_of(5000), cut = column_of(7000), above = column_of(8500);
  ASSERT_GE(below, x0) << "5 kHz is off the graph";
  select_font(1);
  const int ytop = int(parameter_value(wg, "ytop"));
  const int y0 = ytop + text_grid.line_height + (yborder - ytop - text_grid.line_height - 4) / 16 + 8;
  screen_picture s;
  std::vector<std::pair<bool, int>> runs;
  for (int i = 0; i < 120 && runs.size() < 2; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (receiver.dump_screen("qrss", &s)) runs = keying_runs(s, column, y0, yborder - 1);
  }
  ASSERT_GE(runs.size(), 2u) << "the receiver's waterfall at column " << column << " shows no keying";
  int lit = 0, dark = 0;
  for (const auto& r : runs) (r.first ? lit : dark) += r.second;
  EXPECT_NEAR(double(lit) / dark, 1.0, 0.25) << lit << " lit rows, " << dark << " dark";
  // Below the passband (the 6 kHz tone's column included) the waterfall
  // is black in every line drawn; above it the noise shows.
  int drawn_rows = 0, lit_below = 0, shown_above = 0;
  for (int y = y0; y < yborder - 1; y++) {
    if (s.colour(above, y) == 0 && s.colour(column, y) == 0) continue;  // not drawn yet
    drawn_rows++;
    for (int x = below; x <= cut; x++) lit_below += s.colour(x, y) != 0;
    for (int x = above; x < column - 5; x++) shown_above += s.colour(x, y) != 0;
  }
  ASSERT_GT(drawn_rows, 20);
  EXPECT_EQ(lit_below, 0) << "the sender's correction is not in use: the 6 kHz tone's column is "
                          << brightness(s.colour(tone, y0 + 4));
  EXPECT_GT(shown_above, drawn_rows * (column - 5 - above) / 2) << "no noise drawn above the passband's edge";
  receiver.end_run(0);
  sender.end_run(0);
}

// A live-capture sender on I/Q input (48 kHz) in QRSS CW whose capture
// has an amplitude and phase imbalance, I = cos wt, Q = 1.05 sin(wt +
// 0.05): a tone at +3 kHz has its image at -3 kHz, |0.05 + 0.05 i| / 2
// (-29 dB) of it. The sender's I/Q balance file holds the one complex
// constant that takes the image away in every bin; handed over the link,
// it takes the image out of the RAW16 receiver's spectrum. The FFT1
// stream carries the transforms after the sender's image correction: the
// receiver takes them as they are (its installed copy must not correct
// them again) and shows the image as low.
TEST_P(CorrectionLinkRun, TheReceiverInstallsTheLiveSendersIqBalance)
{
  constexpr int rate = 48000;
  constexpr double eps = 0.05, phi = 0.05, tone_hz = 3000;
  std::vector<int16_t> samples;
  uint32_t noise = 4711;
  for (int i = 0; i < 4 * rate; i++) {
    const double w = 2 * M_PI * tone_hz * i / rate;
    for (int part = 0; part < 2; part++) {
      noise = noise * 1103515245u + 12345u;
      const double v = part == 0 ? std::cos(w) : (1 + eps) * std::sin(w + phi);
      samples.push_back(int16_t(std::lround(8000 * v + double((noise >> 16) % 5) - 2)));
    }
  }
  // The capture is alpha e^(jwt) + beta e^(-jwt); the transform keeps
  // the conjugate of each bin, so the image bin holds conj(beta) and the
  // tone's conj(alpha): the image goes with K = conj(beta) / alpha.
  const std::complex<double> alpha = (1.0 + (1 + eps) * std::polar(1.0, phi)) / 2.0;
  const std::complex<double> beta = (1.0 - (1 + eps) * std::polar(1.0, -phi)) / 2.0;
  const std::complex<double> K = std::conj(beta) / alpha;
  {
    // 32 segments; the table's first point K, every other 0: K in every bin.
    const std::vector<int32_t> h = {32, 4, rate, 1, 0x3B5F0001, 0, 0, 0, 0, 0};
    std::string file;
    put_words(&file, h);
    put_floats(&file, 1, float(K.real()));
    put_floats(&file, 1, float(K.imag()));
    put_floats(&file, 32 * 8 - 2, 0.0f);
    put_words(&file, h);
    std::ofstream(sender.dir + "/dsp_qrss_iqcorr", std::ios::binary) << file;
  }
  // The bottom of the receiver's spectrum raised 40 dB, so that the tone
  // stands below its top.
  write_fast_waterfall(receiver.dir);
  ASSERT_TRUE(set_value(receiver.dir + "/par_qrss_wg", "yzero", "100"));
  user_interface u = e2e_settings();
  u.rx_input_mode = 4;
  u.rx_ad_channels = 2;
  start_live_pair(u, samples);
  if (HasFatalFailure()) return;
  const std::string wg = receiver.written_file("par_qrss_wg", 6660024);
  ASSERT_EQ(int(parameter_value(wg, "check")), 6660024) << wg;
  // The tone's column gives the transform's size N: column 32 + (point -
  // "first xpoint") / "xpoints per pixel", the tone at point N (1/2 +
  // 3/48), its image at N (1/2 - 3/48).
  const image_reading tone = read_image(receiver, "par_qrss_wg", "qrss", 0);
  ASSERT_GE(tone.tone_column, 0) << "no tone in the receiver's spectrum\n" << wg;
  const int x0 = int(parameter_value(wg, "xleft")) + 32, first = int(parameter_value(wg, "first xpoint"));
  const int per_column = int(parameter_value(wg, "xpoints per pixel"));
  ASSERT_GT(per_column, 0) << wg;
  const double N = ((tone.tone_column - x0) * per_column + first) / (0.5 + tone_hz / rate);
  // A transform of a power of two points: the tone is where it belongs.
  const double log2_N = std::log2(N);
  ASSERT_NEAR(log2_N, std::round(log2_N), 0.01) << N << " points\n" << wg;
  const int image_column = x0 + int(std::lround((std::exp2(std::round(log2_N)) * (0.5 - tone_hz / rate) - first) / per_column));
  const image_reading r = read_image(receiver, "par_qrss_wg", "qrss", image_column);
  ASSERT_GE(r.tone_column, 0);
  printf("transform of %.0f points: the image in column %d stands %.1f dB below the tone in column %d\n", N,
         image_column, -r.image_db, r.tone_column);
  EXPECT_LT(r.image_db, 20 * std::log10(std::abs(beta / alpha)) - 20) << "the sender's I/Q balance is not in use";
  receiver.end_run(0);
  sender.end_run(0);
}

// The streams a station takes as its input with the first FFT done or
// to be done here.
const auto input_streams = ::testing::Values(Stream{"Raw16", network_raw16_send, network_raw16_input, "launch Rxrn"},
                                             Stream{"Fft1", network_fft1_send, network_fft1_input, "launch Rxfn"});
std::string stream_name(const ::testing::TestParamInfo<Stream>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Streams, NetworkStreamRun, input_streams, stream_name);
INSTANTIATE_TEST_SUITE_P(Streams, CorrectionLinkRun, input_streams, stream_name);

}  // namespace

// The AFC in whole weak-signal CW runs of the real program: a recording of
// a carrier that holds still for three seconds, drifts up 4 Hz/s for
// five and then back down, selected with one click in the wide graph.
// The sound the program plays (.wav) is measured in one-second blocks:
// with the AFC's manual mode the tone stays at the BFO offset through the
// drift and its reversal; with the AFC's mode 0 the tone follows the drift
// and fades as the carrier leaves the filter. After the AFC runs, a
// run with the AFC off steps the signal with the arrow keys again.
// Spur cancellation and the AFC are also measured in the FFT2 and BASEBAND
// network streams, taken on loopback in a private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "io/network_send.h"
#include "io/network_setup.h"
#include "tests/e2e/run_fixture.h"
#include "tests/e2e/wav_tone.h"

namespace {

constexpr double start_hz = 6000.0;  // a bin centre of the 2048-point first FFT at 48 kHz
constexpr double drift_hz_per_s = 4.0;
constexpr double still_s = 3, turn_s = 8, length_s = 14;
constexpr double spur_hz = 6003.7;  // between bins of both FFTs

// The carrier's frequency at second s of the recording (steady without
// the drift).
double carrier_at(double s, bool drift = true)
{
  if (s < still_s || !drift) return start_hz;
  if (s < turn_s) return start_hz + drift_hz_per_s * (s - still_s);
  return start_hz + drift_hz_per_s * (turn_s - still_s) - drift_hz_per_s * (s - turn_s);
}

int value_of(const std::string& text, const char* key) { return int(parameter_value(text, key)); }

struct AfcRunE2e : RunFixture {
  AfcRunE2e() { sound_out = "sound.wav"; }
  size_t at = 0;  // the trace position after the last step

  // The drifting (or steady) carrier in white noise, 16-bit at 48 kHz, repeated.
  void write_drifting_recording(bool drift = true)
  {
    write_recording_settings(dir, 1, mode_weak_cw);
    write_listed_recording(
        dir, carrier_in_noise(length_s, 1000, [drift](double s) { return carrier_at(s, drift); }));
    // The AFC searches drifts up to 300 Hz a minute (5 Hz/s).
    ASSERT_TRUE(set_value(dir + "/par_in", "AFC max drift Hz/minute", "300"));
  }
  // Twelve seconds of a steady carrier at spur_hz in white noise, played
  // with the second FFT on, repeated.
  void write_spur_recording()
  {
    write_recording_settings(dir, 1, mode_weak_cw, 1);
    write_listed_recording(dir, carrier_in_noise(12, 1000, [](double) { return spur_hz; }));
  }
  // A file once the program has written it whole (its check line).
  std::string written_file(const std::string& name, int check)
  {
    std::string text;
    for (int i = 0; i < 200 && value_of(text, "check") != check; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = read_file(dir + "/" + name);
    }
    return text;
  }
  void click(int px, int py, int button = 1)
  {
    const std::string b = std::to_string(button);
    run_shell("DISPLAY=" + x.name + " xdotool mousemove --window " + window + " " + std::to_string(px) + " " +
              std::to_string(py) + " mousedown " + b + " sleep 0.2 mouseup " + b + " 2>/dev/null");
  }
  // Key 1 from the main menu (or the mode menu) plays the recording; a
  // click on the column of `hz` in the wide graph selects the carrier.
  // The BFO offset of the baseband graph.
  double launch_and_select(double hz)
  {
    key("1");
    at = wait_trace("launch Rxfi", at, 30);
    EXPECT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
    if (at == 0) return 0;
    std::string wg = written_file("par_in_wg", 6660024);
    EXPECT_EQ(value_of(wg, "check"), 6660024) << wg << read_file(run.err_path);
    const int column = wide_graph_column(wg, hz);
    EXPECT_GE(column, 0) << "no column shows the carrier\n" << wg;
    click(column, (value_of(wg, "ytop") + value_of(wg, "yborder")) / 2);
    std::string bg = written_file("par_in_bg", 8880309);
    return parameter_value(bg, "BFO freq");
  }
  // The sound once it holds `seconds` of output (or what there is after
  // a minute).
  wav_sound sound_of(double seconds)
  {
    wav_sound w;
    for (int i = 0; i < 600; i++) {
      w = wav_sound{};
      if (read_wav(read_file(dir + "/sound.wav"), &w) && w.rate > 0 &&
          double(w.first_channel.size()) >= seconds * w.rate)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return w;
  }
  // X back to the mode menu and on to the main menu.
  void back_to_main_menu()
  {
    key("x");
    at = wait_trace("menu mode", at, 30);
    ASSERT_NE(at, 0u) << read_file(trace);
    key("x");
    at = wait_trace("menu main", at, 30);
    ASSERT_NE(at, 0u) << read_file(trace);
  }
  void end_program()
  {
    key("Escape");
    run_result res = wait_program(run, 30);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }
};

// The tone of every second of the sound from second `from` to second `to`.
struct second_tone {
  tone t;
  double purity_db = 0;  // against the filter's noise beside it
};
std::vector<second_tone> seconds_of(const wav_sound& w, int from, int to, double bfo)
{
  std::vector<second_tone> blocks;
  for (int s = from; s < to; s++) {
    const size_t at = size_t(s) * size_t(w.rate);
    second_tone b;
    b.t = tone_at(w, at, bfo);
    b.purity_db = tone_purity_db(w, at, b.t);
    blocks.push_back(b);
  }
  return blocks;
}

double db(double a, double b) { return 20 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); }

TEST_F(AfcRunE2e, ManualModeHoldsTheToneAndModeZeroLetsItDrift)
{
  write_drifting_recording();
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);

  // The AFC's manual mode (the default record).
  double bfo = launch_and_select(start_hz);
  ASSERT_GT(bfo, 50.0);
  wav_sound w = sound_of(length_s - 1);
  ASSERT_GE(double(w.first_channel.size()), (length_s - 1) * w.rate) << read_file(run.err_path);
  if (getenv("TVK_KEEP_SOUND")) run_shell("cp '" + dir + "/sound.wav' /tmp/afc_e2e_mode2.wav");
  std::vector<second_tone> held = seconds_of(w, 2, int(length_s) - 1, bfo);
  double worst = 0, weakest = 1e9;
  for (size_t i = 0; i < held.size(); i++) {
    const second_tone& b = held[i];
    std::printf(
        "AFC mode 2, second %zu: tone %.1f Hz (BFO %.1f), %.1f dB above the filter's noise, level %.0f\n",
        i + 2, b.t.hz, bfo, b.purity_db, b.t.level);
    worst = std::max(worst, std::fabs(b.t.hz - bfo));
    weakest = std::min(weakest, b.purity_db);
  }
  EXPECT_LE(worst, 2.0) << "the tone left the BFO offset";
  EXPECT_GT(weakest, 20.0) << "no clean tone in every second";
  back_to_main_menu();
  if (HasFatalFailure()) return;

  // The same with the record's mode 0: the frequency stays where it was clicked.
  ASSERT_TRUE(set_value(dir + "/par_in_ag", "mode", "0")) << read_file(dir + "/par_in_ag");
  run_shell("rm -f '" + dir + "/sound.wav'");
  bfo = launch_and_select(start_hz);
  ASSERT_GT(bfo, 50.0);
  w = sound_of(turn_s + 1);
  ASSERT_GE(double(w.first_channel.size()), (turn_s + 1) * w.rate) << read_file(run.err_path);
  if (getenv("TVK_KEEP_SOUND")) run_shell("cp '" + dir + "/sound.wav' /tmp/afc_e2e_mode0.wav");
  std::vector<second_tone> free_run = seconds_of(w, 1, int(turn_s) + 1, bfo);
  for (size_t i = 0; i < free_run.size(); i++)
    std::printf("AFC mode 0, second %zu: tone %.1f Hz, %.1f dB above the filter's noise, level %.0f\n", i + 1,
                free_run[i].t.hz, free_run[i].purity_db, free_run[i].t.level);
  // Still at first, then off the offset by the drift, then gone: what is
  // left at the filter's edge is its noise, weaker and no clean tone.
  const second_tone& still = free_run[1];
  EXPECT_NEAR(still.t.hz, bfo, 2.0);
  EXPECT_GT(still.purity_db, 20.0);
  bool moved = false;
  for (const second_tone& b : free_run)
    if (std::fabs(b.t.hz - bfo) >= 3 && b.purity_db > 15) moved = true;
  EXPECT_TRUE(moved) << "the tone never followed the drift";
  const second_tone& gone = free_run.back();
  EXPECT_LT(db(gone.t.level, still.t.level), -3.0) << "the tone did not fade";
  EXPECT_LT(gone.purity_db, 20.0) << "a clean tone is still heard";
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

// A run with the AFC in its manual mode, then one with the AFC off in the
// same session: the arrow keys step the selected frequency by 1/32 of a
// bin (the default wheel step), so 16 presses move the tone half a bin.
TEST_F(AfcRunE2e, ArrowKeysStepTheSignalInARunWithoutTheAfc)
{
  write_drifting_recording(false);
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);
  double bfo = launch_and_select(start_hz);
  ASSERT_GT(bfo, 50.0);
  ASSERT_EQ(value_of(written_file("par_in_ag", 5550024), "mode"), 2);
  back_to_main_menu();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(set_value(dir + "/par_in", "Enable AFC/SPUR/DECODE (2=auto spur)", "0"));
  run_shell("rm -f '" + dir + "/sound.wav'");
  bfo = launch_and_select(start_hz);
  ASSERT_GT(bfo, 50.0);
  const std::string wg = read_file(dir + "/par_in_wg");
  const double bin_hz = 24000.0 / (3 * value_of(wg, "first xpoint") + value_of(wg, "xpoints"));
  wav_sound w = sound_of(3);
  ASSERT_GE(w.first_channel.size(), 3u * size_t(w.rate)) << read_file(run.err_path);
  const tone before = last_second_tone(w, bfo);
  EXPECT_NEAR(before.hz, bfo, 1.0);
  EXPECT_GT(tone_purity_db(w, w.first_channel.size() - size_t(w.rate), before), 20.0);
  for (int i = 0; i < 16; i++) key("Right");
  // Four seconds of sound after the keys: the sound lags the input by
  // about two.
  const double heard = double(w.first_channel.size()) / w.rate;
  w = sound_of(heard + 4);
  const tone after = last_second_tone(w, bfo);
  const double step = 16 * bin_hz / 32;
  std::printf("16 arrow presses: tone %.1f Hz -> %.1f Hz, %.2f Hz expected\n", before.hz, after.hz, step);
  EXPECT_NEAR(std::fabs(after.hz - before.hz), step, 1.0) << "the arrow keys did not step the signal";
  EXPECT_GT(tone_purity_db(w, w.first_channel.size() - size_t(w.rate), after), 20.0);
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

// Spur cancellation on the second FFT, automatic (genparm "Enable
// AFC/SPUR/DECODE" 2): a steady carrier at a fractional bin, selected and
// heard while "Max no of spurs to cancel" is 0, is taken out of the
// spectrum as a spur when the maximum is 8, and its tone leaves the sound.
TEST_F(AfcRunE2e, AutomaticSpurCancellationTakesTheCarrierOutOfTheSound)
{
  const double hz = spur_hz;
  write_spur_recording();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(set_value(dir + "/par_in", "Enable AFC/SPUR/DECODE (2=auto spur)", "2"));
  ASSERT_TRUE(set_value(dir + "/par_in", "Max no of spurs to cancel", "0"));
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);

  double bfo = launch_and_select(hz);
  ASSERT_GT(bfo, 50.0);
  wav_sound w = sound_of(6);
  ASSERT_GE(w.first_channel.size(), 6u * size_t(w.rate)) << read_file(run.err_path);
  if (getenv("TVK_KEEP_SOUND")) run_shell("cp '" + dir + "/sound.wav' /tmp/spur_e2e_off.wav");
  const size_t last = w.first_channel.size() - size_t(w.rate);
  const tone heard = last_second_tone(w, bfo);
  const double purity = tone_purity_db(w, last, heard);
  std::printf("no spur cancellation: tone %.1f Hz, level %.0f, %.1f dB above the filter's noise\n", heard.hz,
              heard.level, purity);
  ASSERT_GT(purity, 20.0) << "the carrier is not heard";
  back_to_main_menu();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(set_value(dir + "/par_in", "Max no of spurs to cancel", "8"));
  run_shell("rm -f '" + dir + "/sound.wav'");
  bfo = launch_and_select(hz);
  ASSERT_GT(bfo, 50.0);
  // The search needs 3 N + 2 transforms of the second FFT, the fit N more:
  // the level at the tone's frequency in the last second, until it has
  // fallen 20 dB or 14 seconds have played.
  double drop = 0, seconds = 4;
  size_t end = 0;
  for (;; seconds += 0.5) {
    w = sound_of(seconds);
    ASSERT_GE(double(w.first_channel.size()), seconds * w.rate) << read_file(run.err_path);
    end = w.first_channel.size() - size_t(w.rate);
    const double at_tone = amplitude_at(w.first_channel, end, size_t(w.rate), heard.hz, w.rate);
    drop = 20 * std::log10(std::max(at_tone, 1e-9) / heard.level);
    if (drop < -20 || seconds >= 14) break;
  }
  EXPECT_LT(drop, -20.0) << "the carrier is still heard";
  // And by the eighth second.
  if (seconds < 8) {
    w = sound_of(8);
    end = w.first_channel.size() - size_t(w.rate);
    drop =
        20 * std::log10(std::max(amplitude_at(w.first_channel, end, size_t(w.rate), heard.hz, w.rate), 1e-9) /
                        heard.level);
    seconds = double(w.first_channel.size()) / w.rate;
  }
  if (getenv("TVK_KEEP_SOUND")) run_shell("cp '" + dir + "/sound.wav' /tmp/spur_e2e_on.wav");
  const tone left = last_second_tone(w, bfo);
  std::printf(
      "8 spurs cancelled: %.1f dB at the tone's %.1f Hz after %.1f s of sound; strongest %.1f Hz, "
      "%.1f dB above the filter's noise\n",
      drop, heard.hz, seconds, left.hz, tone_purity_db(w, end, left));
  EXPECT_LT(tone_purity_db(w, end, left), 20.0) << "a clean tone is still heard";
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

// Manual spur cancellation (genparm "Enable AFC/SPUR/DECODE" 1): with the
// pointer on the selected carrier key E takes it out of the sound, and key
// C, which empties the spur table, brings it back.
TEST_F(AfcRunE2e, KeyERemovesTheCarrierUnderThePointerAndKeyCBringsItBack)
{
  write_spur_recording();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(set_value(dir + "/par_in", "Enable AFC/SPUR/DECODE (2=auto spur)", "1"));
  ASSERT_TRUE(set_value(dir + "/par_in", "Max no of spurs to cancel", "8"));
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);
  // The click leaves the pointer on the carrier's column.
  const double bfo = launch_and_select(spur_hz);
  ASSERT_GT(bfo, 50.0);
  wav_sound w = sound_of(5);
  ASSERT_GE(w.first_channel.size(), 5u * size_t(w.rate)) << read_file(run.err_path);
  const tone heard = last_second_tone(w, bfo);
  ASSERT_GT(tone_purity_db(w, w.first_channel.size() - size_t(w.rate), heard), 20.0)
      << "the carrier is not heard";
  // The level at the tone's frequency in the last second, against the
  // tone's level before, once it is below (or above) `limit` dB, or after
  // 12 more seconds of sound; the seconds of sound that took.
  auto level_until = [&](double limit, bool below, double* took) {
    const double start = double(w.first_channel.size()) / w.rate;
    double level = 0;
    for (double now = start + 1;; now += 0.5) {
      w = sound_of(now);
      const size_t from = w.first_channel.size() - size_t(w.rate);
      level = 20 * std::log10(
                       std::max(amplitude_at(w.first_channel, from, size_t(w.rate), heard.hz, w.rate), 1e-9) /
                       heard.level);
      *took = double(w.first_channel.size()) / w.rate - start;
      if ((below ? level < limit : level > limit) || *took > 12 ||
          double(w.first_channel.size()) < now * w.rate)
        break;
    }
    return level;
  };
  double took_e = 0, took_c = 0;
  key("e");
  const double removed = level_until(-20, true, &took_e);
  key("c");
  const double back = level_until(-6, false, &took_c);
  std::printf("key E: %.1f dB at the tone's %.1f Hz after %.1f s of sound; key C: %.1f dB after %.1f s\n",
              removed, heard.hz, took_e, back, took_c);
  EXPECT_LT(removed, -20.0) << "key E left the carrier";
  EXPECT_GT(back, -6.0) << "key C did not bring the carrier back";
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

// Two first-mixer channels: the AFC follows the carrier selected with the
// left button; a second carrier added with the right button (no restart)
// gets a track of its own, and the run goes on, its sound too, and ends
// with status 0.
TEST_F(AfcRunE2e, SecondCarrierAddedWithTheRightButtonKeepsTheRunGoing)
{
  const double second_hz = 7500;
  write_recording_settings(dir, 1, mode_weak_cw);
  write_listed_recording(dir, carrier_in_noise(
                                  12, 1000, [](double) { return start_hz; }, second_hz));
  ASSERT_TRUE(set_value(dir + "/par_in", "First mixer no of channels", "2"));
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);
  const double bfo = launch_and_select(start_hz);
  ASSERT_GT(bfo, 50.0);
  wav_sound w = sound_of(3);
  ASSERT_GE(w.first_channel.size(), 3u * size_t(w.rate)) << read_file(run.err_path);
  const std::string wg = read_file(dir + "/par_in_wg");
  const int column = wide_graph_column(wg, second_hz);
  ASSERT_GE(column, 0) << wg;
  click(column, (value_of(wg, "ytop") + value_of(wg, "yborder")) / 2, 3);
  // Three seconds more of sound, the first carrier's tone still clean.
  const double now = double(w.first_channel.size()) / w.rate;
  w = sound_of(now + 3);
  ASSERT_GE(double(w.first_channel.size()), (now + 3) * w.rate) << "the sound stopped\n"
                                                                << read_file(run.err_path);
  const tone t = last_second_tone(w, bfo);
  const double purity = tone_purity_db(w, w.first_channel.size() - size_t(w.rate), t);
  std::printf("two channels: tone %.1f Hz, %.1f dB above the filter's noise, 3 s after the second carrier\n",
              t.hz, purity);
  EXPECT_NEAR(t.hz, bfo, 2.0);
  EXPECT_GT(purity, 20.0);
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

// The FFT2 and BASEBAND streams the program sends, taken on loopback in a
// private network namespace of the test's own: the test's thread enters
// it before the display and the program start, so both live there, and
// leaves it at the end.
struct stream_capture {
  int original = -1;  // the test thread's own network namespace
  int sockets[2] = {-1, -1};  // FFT2, BASEBAND
  std::atomic<int> stop{0};
  std::mutex lock;
  std::vector<std::string> packets[2];
  std::thread reader;

  static constexpr int base_port = 50000;
  bool open_namespace()
  {
    original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0) return false;
    if (unshare(CLONE_NEWNET) != 0) return false;
    if (system("ip link set lo up") != 0) return false;
    const int ports[2] = {base_port + NET_FFT2, base_port + NET_BASEBAND};
    for (int k = 0; k < 2; k++) {
      sockets[k] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int size = 8 << 20;
      setsockopt(sockets[k], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      timeval t{0, 100000};
      setsockopt(sockets[k], SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(ports[k]));
      if (bind(sockets[k], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    }
    reader = std::thread([this] {
      char b[2000];
      while (!stop.load()) {
        pollfd p[2] = {{sockets[0], POLLIN, 0}, {sockets[1], POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        for (int k = 0; k < 2; k++) {
          if ((p[k].revents & POLLIN) == 0) continue;
          ssize_t n = recv(sockets[k], b, sizeof b, MSG_DONTWAIT);
          if (n == net_packet_bytes) {
            std::lock_guard<std::mutex> g(lock);
            packets[k].emplace_back(b, size_t(n));
          }
        }
      }
    });
    return true;
  }
  // The packets of stream k (0 FFT2, 1 BASEBAND) from now on, the older ones dropped.
  void restart(int k)
  {
    std::lock_guard<std::mutex> g(lock);
    packets[k].clear();
  }
  std::vector<std::string> taken(int k)
  {
    std::lock_guard<std::mutex> g(lock);
    return packets[k];
  }
  size_t count(int k)
  {
    std::lock_guard<std::mutex> g(lock);
    return packets[k].size();
  }
  ~stream_capture()
  {
    stop = 1;
    if (reader.joinable()) reader.join();
    for (int s : sockets)
      if (s >= 0) close(s);
    if (original >= 0) {
      EXPECT_EQ(setns(original, CLONE_NEWNET), 0);
      close(original);
    }
  }
};

// The second FFT's transforms rebuilt from FFT2 packets of float bins
// (one channel: re, im per bin; floats, or int16 for the 16-bit form): the header's offset places a packet's
// first value in its transform; a gap in the packet numbers, or an offset
// that does not follow on, drops the transform being filled. Bin powers per transform.
std::vector<std::vector<double>> fft2_powers(const std::vector<std::string>& packets, int* size_out)
{
  std::vector<std::vector<double>> rows;
  int n = 0, width = 4;
  for (const std::string& p : packets) {
    net_packet_header h{};
    read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
    if ((h.packet_no & 1) && h.stream_tag > 4 && h.stream_tag < 20) n = h.stream_tag;
    if ((h.packet_no & 1) == 0 && h.stream_tag != 0) width = h.stream_tag < 0 ? 4 : 2;
  }
  *size_out = n == 0 ? 0 : 1 << n;
  if (n == 0) return rows;
  const int block = 2 << n;
  std::vector<float> t(size_t(block), 0.0f);
  int cursor = -1;
  bool whole = false;  // the transform being filled was filled from its start
  int last_no = -1;
  for (const std::string& p : packets) {
    net_packet_header h{};
    read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
    if (last_no < 0 || uint16_t(last_no + 1) != h.packet_no || h.block_offset != cursor) {
      if (h.block_offset < 0 || h.block_offset >= block) {
        cursor = -1;
        continue;
      }
      cursor = h.block_offset;
      whole = cursor == 0;
    }
    last_no = h.packet_no;
    for (int i = 0; i < net_payload_bytes / width; i++) {
      const char* v = p.data() + net_header_bytes + width * i;
      if (width == 4) {
        memcpy(&t[size_t(cursor)], v, 4);
      } else {
        int16_t x;
        memcpy(&x, v, 2);
        t[size_t(cursor)] = x;
      }
      if (++cursor == block) {
        if (whole) {
          std::vector<double> row(size_t(block / 2));
          for (int b = 0; b < block / 2; b++)
            row[size_t(b)] = double(t[size_t(2 * b)]) * t[size_t(2 * b)] +
                             double(t[size_t(2 * b + 1)]) * t[size_t(2 * b + 1)];
          rows.push_back(row);
        }
        whole = true;
        cursor = 0;
      }
    }
  }
  return rows;
}

// Bin powers averaged over transforms.
std::vector<double> mean_row(const std::vector<std::vector<double>>& rows)
{
  std::vector<double> m(rows.empty() ? 0 : rows[0].size(), 0.0);
  for (const auto& r : rows)
    for (size_t b = 0; b < m.size(); b++) m[b] += r[b] / double(rows.size());
  return m;
}

// The complex baseband (I, Q) from BASEBAND packets, in order, int16 Q
// then I per sample; a gap in the packet numbers is filled with zeros
// of one packet.
std::vector<std::complex<double>> baseband_of(const std::vector<std::string>& packets)
{
  std::vector<std::complex<double>> z;
  int last_no = -1;
  for (const std::string& p : packets) {
    net_packet_header h{};
    read_net_packet_header(reinterpret_cast<const uint8_t*>(p.data()), &h);
    if (last_no >= 0 && uint16_t(last_no + 1) != h.packet_no) z.resize(z.size() + net_payload_bytes / 4);
    last_no = h.packet_no;
    for (int i = 0; i < net_payload_bytes / 4; i++) {
      int16_t q, v;
      memcpy(&q, p.data() + net_header_bytes + 4 * i, 2);
      memcpy(&v, p.data() + net_header_bytes + 4 * i + 2, 2);
      z.emplace_back(v, q);
    }
  }
  return z;
}

// The strongest frequency of z[from, from + n) within ±span Hz, in
// steps of 0.25 Hz, and its amplitude.
tone complex_tone(const std::vector<std::complex<double>>& z, size_t from, size_t n, int rate, double span)
{
  tone best;
  for (double f = -span; f <= span; f += 0.25) {
    std::complex<double> s = 0;
    const std::complex<double> w = std::polar(1.0, -2 * M_PI * f / rate);
    std::complex<double> r = 1;
    for (size_t i = 0; i < n; i++) {
      s += z[from + i] * r;
      r *= w;
    }
    const double a = std::abs(s) / double(n);
    if (a > best.level) {
      best.level = a;
      best.hz = f;
    }
  }
  return best;
}

constexpr size_t fft2_packets = 3000;

struct AfcStreamsE2e : AfcRunE2e {
  stream_capture capture;
  bool have_network = false;
  // par_userint with the streams of `send` on (FFT2 and BASEBAND bits),
  // and par_network sending them to loopback.
  void enable_streams(int send = network_fft2_send | network_baseband_send)
  {
    user_interface u = e2e_settings();
    u.network_flag = send;
    ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
    FILE* f = fopen((dir + "/par_network").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "send group [-1]\nreceive group [0]\nport [%d]\nsend_raw [0]\nsend_fft1 [0]\nsend_fft2 [%d]\n"
            "send_timf2 [0]\nsend_baseb [%d]\nreceive_raw [0]\nreceive_fft1 [0]\nreceive_baseb [0]\n"
            "check [%d]\nTarvik-03.11\n",
            stream_capture::base_port, send & network_fft2_send, send & network_baseband_send,
            network_check_stamp);
    fclose(f);
    f = fopen((dir + "/par_netsend_ip").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("127.0.0.1\n", f);
    fclose(f);
  }
  // Bin powers of the second FFT's transforms averaged over the next
  // `packets` FFT2 packets; the transform size in *size.
  std::vector<double> fft2_mean(size_t packets, int* size)
  {
    capture.restart(0);
    EXPECT_TRUE(wait_packets(0, packets)) << "no FFT2 stream\n" << read_file(run.err_path);
    const std::vector<std::string> got = capture.taken(0);
    const std::vector<std::vector<double>> rows = fft2_powers(got, size);
    std::printf("%zu FFT2 packets, %zu whole transforms\n", got.size(), rows.size());
    return mean_row(rows);
  }
  // Waits until stream k holds `packets` packets since its restart.
  bool wait_packets(int k, size_t packets)
  {
    for (int i = 0; i < 600 && capture.count(k) < packets; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return capture.count(k) >= packets;
  }
};

// Automatic spur cancellation seen in the FFT2 stream: the steady carrier
// between bins, averaged over transforms, against the run with "Max no of
// spurs to cancel" 0; the bins a few away keep their noise.
TEST_F(AfcStreamsE2e, Fft2StreamShowsTheSpurCancelledAndItsNeighboursKept)
{
  // Twenty seconds, so that no capture spans the recording's repeat,
  // where the carrier's phase jumps and the spur is searched again.
  write_recording_settings(dir, 1, mode_weak_cw, 1);
  write_listed_recording(dir, carrier_in_noise(20, 1000, [](double) { return spur_hz; }));
  if (HasFatalFailure()) return;
  enable_streams();
  ASSERT_TRUE(set_value(dir + "/par_in", "Enable AFC/SPUR/DECODE (2=auto spur)", "2"));
  ASSERT_TRUE(set_value(dir + "/par_in", "Max no of spurs to cancel", "0"));
  if (!capture.open_namespace()) GTEST_SKIP() << "no private network namespace here";
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);

  // Each run: a few seconds to settle (and, with cancellation, for the
  // search and fit), then the transforms of the next packets.
  auto averaged = [&](double settle_s, int* size) {
    std::vector<double> mean;
    if (launch_and_select(spur_hz) <= 50.0) return mean;
    sound_of(settle_s);
    return fft2_mean(fft2_packets, size);
  };
  int size = 0;
  const std::vector<double> off = averaged(3, &size);
  ASSERT_GT(off.size(), 16u);
  back_to_main_menu();
  if (HasFatalFailure()) return;
  // The carrier's bin: the strongest.
  const size_t peak = size_t(std::max_element(off.begin(), off.end()) - off.begin());

  ASSERT_TRUE(set_value(dir + "/par_in", "Max no of spurs to cancel", "8"));
  int size_on = 0;
  const std::vector<double> on = averaged(8, &size_on);
  ASSERT_EQ(on.size(), off.size());
  auto change = [&](size_t b) { return 10 * std::log10(std::max(on[b], 1e-30) / std::max(off[b], 1e-30)); };
  const double spur = change(peak);
  std::printf("FFT2 stream, %d-point transforms: carrier bin %zu %.1f dB above the mean of bins 4..6 away;\n"
              "  with 8 spurs cancelled: carrier bin %+.1f dB, bins -6..-4 %+.2f %+.2f %+.2f, +4..+6 %+.2f %+.2f %+.2f dB\n",
              size, peak, 10 * std::log10(off[peak] / ((off[peak - 4] + off[peak - 5] + off[peak - 6] + off[peak + 4] + off[peak + 5] + off[peak + 6]) / 6)),
              spur, change(peak - 6), change(peak - 5), change(peak - 4), change(peak + 4), change(peak + 5), change(peak + 6));
  EXPECT_LT(spur, -20.0) << "the carrier is still in the transforms";
  // The six neighbours together, so that the noise of the average stays small.
  double near_on = 0, near_off = 0;
  for (int d : {-6, -5, -4, 4, 5, 6}) {
    near_on += on[size_t(int(peak) + d)];
    near_off += off[size_t(int(peak) + d)];
  }
  const double near = 10 * std::log10(near_on / near_off);
  double far_on = 0, far_off = 0;
  for (int d = 20; d <= 40; d++)
    for (int sign : {-1, 1}) {
      far_on += on[size_t(int(peak) + sign * d)];
      far_off += off[size_t(int(peak) + sign * d)];
    }
  std::printf("  bins 4..6 away together: %+.2f dB; 20..40 away: %+.2f dB\n", near, 10 * std::log10(far_on / far_off));
  EXPECT_NEAR(near, 0.0, 1.0) << "the neighbouring bins changed";
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

// The AFC seen in the BASEBAND stream: the drifting carrier, selected with
// one click, stays at one baseband frequency in the AFC's manual mode
// through the drift and its reversal; with the AFC's mode 0 it moves with
// the drift. The stream is measured in half-second blocks of its samples
// (it carries only part of the baseband here, in whole chunks, so a block
// may join pieces of different times).
TEST_F(AfcStreamsE2e, BasebandStreamShowsTheAfcHoldingTheDriftingCarrier)
{
  write_drifting_recording();
  if (HasFatalFailure()) return;
  // The FFT2 stream needs the second FFT; this run sends the baseband only.
  enable_streams(network_baseband_send);
  if (!capture.open_namespace()) GTEST_SKIP() << "no private network namespace here";
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);

  // One run: the baseband tone of each half second of the stream over
  // `seconds` seconds of sound after the click; the baseband comes at the
  // output's rate, that of the played sound.
  auto blocks_of_baseband = [&](double seconds, const char* what) {
    std::vector<tone> blocks;
    run_shell("rm -f '" + dir + "/sound.wav'");
    if (launch_and_select(start_hz) <= 50.0) return blocks;
    capture.restart(1);
    wav_sound w = sound_of(1);
    const double heard = double(w.first_channel.size()) / std::max(w.rate, 1);
    w = sound_of(heard + seconds);
    const int rate = w.rate;
    const std::vector<std::string> got = capture.taken(1);
    const std::vector<std::complex<double>> z = baseband_of(got);
    const size_t n = size_t(rate / 2);
    for (size_t from = 0; n > 0 && from + n <= z.size(); from += n)
      blocks.push_back(complex_tone(z, from, n, rate, 30));
    std::printf("BASEBAND, %s: %zu packets, %.1f s of baseband at %d Hz in %.1f s of sound; tone by half second:",
                what, got.size(), double(z.size()) / std::max(rate, 1), rate,
                double(w.first_channel.size()) / std::max(rate, 1) - heard);
    for (const tone& t : blocks) std::printf(" %+.2f", t.hz);
    std::printf(" Hz\n");
    return blocks;
  };
  auto widest = [](const std::vector<tone>& blocks) {
    double d = 0;
    for (const tone& t : blocks) d = std::max(d, std::fabs(t.hz - blocks[0].hz));
    return d;
  };
  // The stream carries only part of the baseband, so a half second can join
  // pieces from different moments: one block may stray, the others stay
  // within 2 Hz of their median.
  auto strays = [](const std::vector<tone>& blocks) {
    std::vector<double> hz;
    for (const tone& t : blocks) hz.push_back(t.hz);
    std::sort(hz.begin(), hz.end());
    const double median = hz[hz.size() / 2];
    size_t n = 0;
    for (double f : hz) n += std::fabs(f - median) > 2.0;
    return n;
  };
  const std::vector<tone> held = blocks_of_baseband(length_s - 2, "AFC mode 2");
  ASSERT_GE(held.size(), 3u) << read_file(run.err_path);
  EXPECT_LE(strays(held), 1u) << "the carrier moved in the baseband";
  back_to_main_menu();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(set_value(dir + "/par_in_ag", "mode", "0")) << read_file(dir + "/par_in_ag");
  const std::vector<tone> free_run = blocks_of_baseband(turn_s, "AFC mode 0");
  ASSERT_GE(free_run.size(), 3u) << read_file(run.err_path);
  EXPECT_GE(widest(free_run), 3.0) << "the carrier did not follow the drift";
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

// Manual spur cancellation seen in the FFT2 stream, two carriers between
// bins: key E with the pointer on the selected one takes that one out of
// the transforms and leaves the other; key C brings it back.
TEST_F(AfcStreamsE2e, KeyERemovesOneOfTwoCarriersInTheFft2Stream)
{
  const double other_hz = 6153.1;  // 51 bins of the second FFT above, also between bins
  write_recording_settings(dir, 1, mode_weak_cw, 1);
  write_listed_recording(dir, carrier_in_noise(30, 1000, [](double) { return spur_hz; }, other_hz));
  if (HasFatalFailure()) return;
  enable_streams();
  ASSERT_TRUE(set_value(dir + "/par_in", "Enable AFC/SPUR/DECODE (2=auto spur)", "1"));
  ASSERT_TRUE(set_value(dir + "/par_in", "Max no of spurs to cancel", "8"));
  if (!capture.open_namespace()) GTEST_SKIP() << "no private network namespace here";
  start(nullptr);
  at = wait_trace("menu main", 0, 30);
  ASSERT_NE(at, 0u) << read_file(run.err_path);
  // The click leaves the pointer on the first carrier's column.
  ASSERT_GT(launch_and_select(spur_hz), 50.0);
  sound_of(3);
  int size = 0;
  const std::vector<double> before = fft2_mean(1500, &size);
  ASSERT_GT(before.size(), 16u);
  // Each carrier's bin: the strongest within 5 of where its frequency
  // falls (24 kHz of complex samples).
  auto bin_of = [&](double hz) {
    const size_t c = size_t(std::lround(hz * size / 24000.0));
    size_t best = c - 5;
    for (size_t b = c - 5; b <= c + 5; b++)
      if (before[b] > before[best]) best = b;
    return best;
  };
  const size_t first = bin_of(spur_hz), second = bin_of(other_hz);
  auto change = [&](const std::vector<double>& now, size_t b) {
    return 10 * std::log10(std::max(now[b], 1e-30) / std::max(before[b], 1e-30));
  };
  // The transforms of about a second at a time, until the first carrier
  // is 20 dB down (or `up` dB from it for key C), for at most 15 of them.
  auto until = [&](bool down, std::vector<double>* now) {
    for (int i = 0; i < 15; i++) {
      int n = 0;
      *now = fft2_mean(1000, &n);
      if (now->size() != before.size()) return false;
      const double c = change(*now, first);
      if (down ? c < -20 : c > -3) return true;
    }
    return false;
  };
  key("e");
  std::vector<double> removed;
  EXPECT_TRUE(until(true, &removed)) << "key E left the carrier";
  ASSERT_EQ(removed.size(), before.size());
  const double first_e = change(removed, first), second_e = change(removed, second);
  key("c");
  std::vector<double> back;
  EXPECT_TRUE(until(false, &back)) << "key C did not bring the carrier back";
  ASSERT_EQ(back.size(), before.size());
  std::printf("FFT2 stream, key E: carrier under the pointer (bin %zu) %+.1f dB, the other (bin %zu) %+.2f dB; "
              "key C: %+.2f dB and %+.2f dB\n",
              first, first_e, second, second_e, change(back, first), change(back, second));
  EXPECT_NEAR(second_e, 0.0, 1.0) << "key E took the other carrier too";
  EXPECT_NEAR(change(back, second), 0.0, 1.0);
  back_to_main_menu();
  if (HasFatalFailure()) return;
  end_program();
}

}  // namespace

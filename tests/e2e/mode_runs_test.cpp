// Each receive mode of the main menu used as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/textkit.h"
#include "io/file_bytes.h"
#include "frame/screen.h"
#include "tests/e2e/ad_test_dump.h"
#include "tests/e2e/run_fixture.h"

namespace {

const char sdr_parameters[] =
    "M_CIC2 [16]\nM_CIC5 [16]\nM_RCF [16]\nOL_RCF [0]\nSampl. clk adjust [0]\nAtt [0]\nInp.sel [0]\n"
    "Check [2150200]\n";

// A 16-bit mono .wav file of the samples at the rate.
void write_wav(const std::string& path, const std::vector<int16_t>& x, int rate)
{
  std::string out = "RIFF0000WAVEfmt ";
  uint8_t b[4];
  auto le32 = [&](uint32_t v) {
    put_le32(b, v);
    out.append(reinterpret_cast<char*>(b), 4);
  };
  auto le16 = [&](uint32_t v) {
    put_le16(b, v);
    out.append(reinterpret_cast<char*>(b), 2);
  };
  le32(16);
  le16(1);
  le16(1);
  le32(uint32_t(rate));
  le32(uint32_t(2 * rate));
  le16(2);
  le16(16);
  out += "data";
  le32(uint32_t(2 * x.size()));
  for (int16_t v : x) le16(uint16_t(v));
  put_le32(b, uint32_t(out.size() - 8));
  out.replace(4, 4, reinterpret_cast<char*>(b), 4);
  std::ofstream(path, std::ios::binary) << out;
}

// The mean energy of the output in frames of 1 / `frames_per_second` over
// the last `seconds`, in time order.
std::vector<double> frame_energy_series(const wav_sound& w, double seconds, int frames_per_second)
{
  const size_t frame = size_t(w.rate / frames_per_second), n = size_t(seconds * w.rate);
  std::vector<double> e;
  for (size_t at = w.first_channel.size() - n; at + frame <= w.first_channel.size(); at += frame) {
    double sum = 0;
    for (size_t i = at; i < at + frame; i++) sum += w.first_channel[i] * w.first_channel[i];
    e.push_back(sum / double(frame));
  }
  return e;
}

// The energy of the output in 40 ms frames over the last `seconds`, sorted.
std::vector<double> frame_energies(const wav_sound& w, double seconds)
{
  std::vector<double> e = frame_energy_series(w, seconds, 25);
  std::sort(e.begin(), e.end());
  return e;
}

struct ModeRun : RunFixture {
  ModeRun() { sound_out = "sound.wav"; }
  void device_settings(int device, int speed, int input_mode, const char* file, const char* contents)
  {
    user_interface u = e2e_settings();
    u.rx_ad_device_no = device;
    u.rx_ad_speed = speed;
    u.rx_input_mode = input_mode;
    u.rx_ad_channels = 2;
    write_settings(dir, u);
    std::ofstream(dir + "/" + file) << contents;
  }
  // Starts the program and the mode of main-menu key k, up to the launch
  // of its input thread; the trace position after it.
  size_t start_mode(const char* k, const char* input_line)
  {
    start(nullptr);
    size_t at = wait_trace("menu main", 0);
    EXPECT_NE(at, 0u);
    key(k);
    at = wait_trace(input_line, at);
    EXPECT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
    return at;
  }
  // The wide graph file of the mode file "name" once written, its
  // spectrum's peaks once `count` show (dumped as "shot"), and a click in
  // the waterfall on the highest; the baseband graph file it writes. With
  // carrier_hz (a 48 kHz one-channel input) the click waits for a peak in
  // the column of that frequency, give or take two, and goes there: a
  // message written over the spectrum (an overrun under load) is white
  // too, and can stand higher.
  std::string select_highest(const std::string& name, const char* shot, size_t count,
                             std::vector<spectrum_peak>* peaks, size_t* sound_before, double carrier_hz = 0)
  {
    std::string wg = written_file(name + "_wg", 6660024);
    EXPECT_EQ(int(parameter_value(wg, "check")), 6660024) << wg;
    const int column = carrier_hz > 0 ? wide_graph_column(wg, carrier_hz) : -1;
    if (carrier_hz > 0) {
      EXPECT_GE(column, 0) << wg;
    }
    int dumps = 0;
    *peaks = wait_peaks(shot, wg, count, &dumps, column);
    const spectrum_peak* at = peak_near(*peaks, column);
    if (peaks->size() < count || at == nullptr) {
      ADD_FAILURE() << "the signal is not in the spectrum of " << dumps << " dumps\n" << wg;
      return std::string();
    }
    *sound_before = played().first_channel.size();
    click(at->column, (int(parameter_value(wg, "ytop")) + int(parameter_value(wg, "yborder"))) / 2);
    std::string bg = written_file(name + "_bg", 8880309);
    EXPECT_EQ(int(parameter_value(bg, "check")), 8880309) << bg;
    return bg;
  }
  // The highest of the peaks within two columns of `column`, or with
  // column -1 the highest of all; nullptr when there is none.
  static const spectrum_peak* peak_near(const std::vector<spectrum_peak>& peaks, int column)
  {
    for (const spectrum_peak& p : peaks)
      if (column < 0 || std::abs(p.column - column) <= 2) return &p;
    return nullptr;
  }
  // The S-meter's level row in a dump of the graph of mg: in a wide
  // graph the mean trace (colour 14), the median of the last ten columns
  // it has reached; in a narrow one the top of its level bar (colour 52).
  int meter_row(const std::string& shot, const std::string& mg)
  {
    screen_picture s;
    if (!dump_screen(shot, &s)) return -1;
    std::vector<int> rows;
    for (int colour : {14, 52}) {
      const int rgb = dump_colour(colour);
      for (int c = int(parameter_value(mg, "xleft")); c < int(parameter_value(mg, "xright")); c++)
        for (int y = int(parameter_value(mg, "ytop")); y < int(parameter_value(mg, "ybottom")); y++)
          if (s.colour(c, y) == rgb) {
            rows.push_back(y);
            break;
          }
      if (rows.size() >= 3) break;
      rows.clear();
    }
    if (rows.empty()) return -1;
    if (rows.size() > 10) rows.erase(rows.begin(), rows.end() - 10);
    std::sort(rows.begin(), rows.end());
    return rows[rows.size() / 2];
  }
  // The peaks of the wide graph's spectrum once `count` of them show (and
  // one near `column` unless that is -1).
  std::vector<spectrum_peak> wait_peaks(const std::string& shot, const std::string& wg, size_t count, int* dumps,
                                        int column = -1)
  {
    std::vector<spectrum_peak> peaks;
    screen_picture s;
    for (int i = 0; i < 80 && (peaks.size() < count || peak_near(peaks, column) == nullptr); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (dump_screen(shot, &s)) {
        peaks = wide_graph_peaks(s, wg);
        ++*dumps;
      }
    }
    return peaks;
  }
};

struct LiveRun : ModeRun {
  LiveRun() { live_capture = true; }
};

// The amplitude of the tone f in each 10 ms frame of the last `seconds`.
std::vector<double> tone_envelope(const wav_sound& w, double f, double seconds)
{
  const size_t frame = size_t(w.rate / 100), n = size_t(seconds * w.rate);
  std::vector<double> e;
  for (size_t at = w.first_channel.size() - n; at + frame <= w.first_channel.size(); at += frame)
    e.push_back(amplitude_at(w.first_channel, at, frame, f, w.rate));
  return e;
}

// A 6 kHz carrier keyed 0.3 s on and 0.3 s off, captured live: clicked
// in the waterfall, its tone is heard at the BFO offset, keyed alike,
// every 0.6 s for half of the time.
TEST_F(LiveRun, NormalCwPlaysTheCapturedKeyingAlike)
{
  constexpr int rate = 48000;
  write_settings(dir);
  std::vector<int16_t> samples;
  uint32_t noise = 777;
  for (int i = 0; i < 6 * rate; i++) {
    noise = noise * 1103515245u + 12345u;
    const double t = std::fmod(double(i) / rate, 0.6);
    const double key = std::clamp(std::min(t, 0.3 - t) / 0.005, 0.0, 1.0);
    samples.push_back(int16_t(std::lround(3000 * key * std::sin(2 * M_PI * 6000.0 * i / rate) +
                                          double((noise >> 16) % 61) - 30)));
  }
  feed_capture(samples);
  size_t at = start_mode("b", "launch RxAD");
  ASSERT_NE(at, 0u);
  std::vector<spectrum_peak> peaks;
  size_t before = 0;
  std::string bg = select_highest("par_cw", "cw", 1, &peaks, &before, 6000);
  if (HasFailure()) return;
  const double bfo = parameter_value(bg, "BFO freq");
  wav_sound w = sound_after(before, 4);
  ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
  double level = 0;
  const double hz = strongest_near(w, w.first_channel.size() - size_t(3 * w.rate), size_t(3 * w.rate), bfo, 30,
                                   &level);
  std::vector<double> e = tone_envelope(w, hz, 3);
  std::vector<double> sorted = e;
  std::sort(sorted.begin(), sorted.end());
  const double on = sorted[sorted.size() * 9 / 10], off = sorted[sorted.size() / 10];
  // Key down above half the keyed level, up below a fifth of it: a 10 ms
  // frame's level wanders with the tone's phase in it.
  std::vector<size_t> rises;
  size_t on_frames = 0;
  bool down = e[0] >= on / 2;
  for (size_t i = 1; i < e.size(); i++) {
    if (!down && e[i] >= on / 2) rises.push_back(i);
    down = down ? e[i] >= on / 5 : e[i] >= on / 2;
    on_frames += down;
  }
  ASSERT_GE(rises.size(), 3u) << "no keying heard: on " << on << " off " << off;
  std::vector<double> gaps;
  for (size_t i = 1; i < rises.size(); i++) gaps.push_back(0.01 * double(rises[i] - rises[i - 1]));
  std::sort(gaps.begin(), gaps.end());
  const double period = gaps[gaps.size() / 2];
  printf("tone %.1f Hz (BFO %.0f), keyed %.1f dB, %zu rises, every %.3f s (median), on %.0f %% of the time\n", hz, bfo,
         20 * std::log10(on / off), rises.size(), period, 100.0 * on_frames / double(e.size() - 1));
  // The carrier lies on the clicked column's frequency.
  EXPECT_NEAR(hz, bfo, 5);
  // The carrier (amplitude 3000) stands far over the capture's noise
  // (within +-30 over 24 kHz): between the dots the output falls by
  // about 58 dB, the AGC lifting the noise there.
  EXPECT_GT(on, 100 * off) << "the keying is not heard";
  // Rises are found to a 10 ms frame.
  EXPECT_NEAR(period, 0.6, 0.015);
  EXPECT_NEAR(double(on_frames) / double(e.size() - 1), 0.5, 0.05);
  end_run(at);
}

// A 1200 Hz tone of amplitude 20000 captured live: the A/D test screen
// shows its extremes, and paused, its trace has the tone's height and
// period.
TEST_F(LiveRun, SoundcardTestShowsTheCapturedTonesLevelAndFrequency)
{
  constexpr int rate = 48000;
  constexpr double tone_hz = 1200;  // 40 samples a period: its peaks are sampled exactly
  write_settings(dir);
  std::vector<int16_t> samples;
  for (int i = 0; i < 6 * rate; i++)
    samples.push_back(int16_t(std::lround(20000 * std::sin(2 * M_PI * tone_hz * i / rate))));
  feed_capture(samples);
  size_t at = start_mode("i", "launch ADte");
  ASSERT_NE(at, 0u);
  const char *max_text = "AD max = 020000   ", *min_text = "AD min = -20000   ";
  const std::string gif = dir + "/tarvik_data/ad.gif";
  screen_picture s;
  int differing = -1;
  for (int i = 0; i < 60 && differing != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (dump_screen("ad", &s)) differing = ad_texts_differing(gif, max_text, min_text);
  }
  EXPECT_EQ(differing, 0) << "the extremes are not shown";
  key("p");
  // A key typed while the screen changes to its paused form can be lost:
  // the dump is asked for again.
  bool dumped = false;
  for (int i = 0; i < 3 && !dumped; i++) dumped = dump_screen("ad", &s);
  ASSERT_TRUE(dumped);
  check_ad_test_dump(gif, "live", max_text, min_text, 20000, tone_hz, rate);
  end_run(at);
}

// The top row of colour c in each column of the wide graph's spectrum
// area (-1 where there is none).
std::vector<int> top_rows(const screen_picture& s, const std::string& wg, int c)
{
  const int y0 = int(parameter_value(wg, "yborder")) + 2, y1 = int(parameter_value(wg, "ybottom")) - 1;
  std::vector<int> rows(size_t(std::max(s.w, 0)), -1);
  for (int x = 0; x < s.w; x++)
    for (int y = y0; y <= y1 && rows[size_t(x)] < 0; y++)
      if (s.colour(x, y) == dump_colour(c)) rows[size_t(x)] = y;
  return rows;
}

// The highest stretch of a trace (its top row and middle column) among
// the columns farther than `away` from column `from`.
spectrum_peak highest_stretch(const std::vector<int>& rows, int from = -1, int away = 0)
{
  spectrum_peak p{-1, 1 << 20};
  int first = -1, last = -1;
  for (int x = 0; x < int(rows.size()); x++) {
    if (rows[size_t(x)] < 0 || (from >= 0 && std::abs(x - from) <= away)) continue;
    if (rows[size_t(x)] < p.row) {
      p.row = rows[size_t(x)];
      first = last = x;
    } else if (rows[size_t(x)] == p.row && x <= last + 2) {
      last = x;
    }
  }
  if (first >= 0) p.column = (first + last) / 2;
  return p;
}

// Two tones captured live, 6 kHz apart, the second 20 dB below the first.
// The mean channel power trace (colour 12) stands over each tone's
// channels, 20 dB apart on the graph's scale (its rows are
// 20 log10("yrange") / (ybottom - yborder - 1) dB each), and as far apart
// as the tones on the frequency scale. F4 then starts the power-versus-time
// display, which draws its amplitude trace (colour 15) across the screen;
// X there starts the mode again.
TEST_F(LiveRun, TxTestShowsTheChannelPowersOfTwoCapturedTones)
{
  constexpr int rate = 48000;
  build_palette();
  write_settings(dir);
  // The graph's bottom raised to 80 dB (yzero 10000) so that both
  // channel powers show below its top.
  std::ofstream(dir + "/par_txtest_wg")
      << "ytop [0]\nybottom [179]\nxleft [0]\nxright [639]\nyborder [102]\nxpoints per pixel [0]\n"
         "pixels per xpoint [1]\nfirst xpoint [144]\nxpoints [592]\navg1num [5]\nspek avgnum [95]\n"
         "waterfall avgnum [190]\nspur_inhibit [0]\ncheck [6660024]\nyzero [10000]\nyrange [32768]\n"
         "wat. db zero [20]\nwat. db gain [0.25]\n";
  std::vector<int16_t> samples;
  for (int i = 0; i < 8 * rate; i++)
    samples.push_back(int16_t(std::lround(1000 * std::sin(2 * M_PI * 6000.0 * i / rate) +
                                          100 * std::sin(2 * M_PI * 12000.0 * i / rate))));
  feed_capture(samples);
  size_t at = start_mode("h", "launch TxTe");
  ASSERT_NE(at, 0u);
  const std::string wg = written_file("par_txtest_wg", 6660024);
  ASSERT_EQ(parameter_value(wg, "yzero"), 10000) << wg;
  const double db_per_row =
      20 * std::log10(parameter_value(wg, "yrange")) / (parameter_value(wg, "ybottom") - parameter_value(wg, "yborder") - 1);
  // The frequency scale: the columns a kilohertz from its labels' ticks
  // is the bin width's; the graph shows one bin a column here.
  const double columns_per_hz = parameter_value(wg, "pixels per xpoint") / (double(rate) / 2048);
  const int bottom = int(parameter_value(wg, "ybottom")) - 1;
  spectrum_peak strong{-1, 0}, weak{-1, 0};
  screen_picture s;
  // A dump pauses the measurement, and every resume clears the stored
  // rounds: the mean trace then climbs again as the rounds fill, and a
  // picture taken meanwhile may hold one channel's new height beside the
  // other's old one. So the time left to the averaging before each dump
  // doubles until two dumps in a row show both channels at the same rows
  // (the middle of a channel's flat top may move by a column): the average
  // had filled both times.
  spectrum_peak last_strong{-1, 0}, last_weak{-1, 0};
  bool settled = false;
  for (int i = 0, gap_ms = 500; i < 8 && !settled; i++, gap_ms = std::min(2 * gap_ms, 4000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    if (!dump_screen("tx", &s)) continue;
    std::vector<int> mean = top_rows(s, wg, 12);
    strong = highest_stretch(mean);
    weak = highest_stretch(mean, strong.column, int(3000 * columns_per_hz));
    printf("after %d ms: mean trace rows %d and %d, columns %d and %d\n", gap_ms, strong.row, weak.row, strong.column,
           weak.column);
    const bool shown = strong.column >= 0 && weak.column >= 0 && weak.row < bottom - 4 && strong.row + 10 < weak.row;
    if (shown && strong.row == last_strong.row && weak.row == last_weak.row &&
        std::abs(strong.column - last_strong.column) <= 2 && std::abs(weak.column - last_weak.column) <= 2)
      settled = true;
    last_strong = strong;
    last_weak = weak;
  }
  ASSERT_GE(strong.column, 0) << "no mean trace";
  ASSERT_GE(weak.column, 0) << "no second channel power";
  ASSERT_TRUE(settled) << "the mean trace never stood still between two dumps";
  const double db = (weak.row - strong.row) * db_per_row, hz = (weak.column - strong.column) / columns_per_hz;
  printf("mean trace rows %d and %d (%.1f dB apart, %.3f dB a row), columns %d and %d (%.0f Hz apart)\n", strong.row,
         weak.row, db, db_per_row, strong.column, weak.column, hz);
  EXPECT_NEAR(db, 20, 1.5);
  EXPECT_NEAR(hz, 6000, 600);  // a channel

  key("F4");
  size_t powt = wait_trace("launch PowT", at);
  ASSERT_NE(powt, 0u) << read_file(trace);
  int drawn = 0;
  for (int i = 0; i < 40 && drawn < s.w / 2; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!dump_screen("time", &s)) continue;
    drawn = 0;
    for (int x = 0; x < s.w; x++) {
      bool lit = false;
      for (int y = s.h / 4; y < s.h && !lit; y++) lit = s.colour(x, y) == dump_colour(15);
      drawn += lit;
    }
  }
  printf("amplitude trace in %d of %d columns\n", drawn, s.w);
  EXPECT_GE(drawn, s.w / 2) << "no amplitude trace";
  // X ends the time display; the mode starts again at its first phase.
  key("x");
  size_t again = wait_trace("launch TxTe", powt);
  ASSERT_NE(again, 0u) << read_file(trace);
  end_run(again);
}

// Two tones 700 Hz apart, the second 10 dB below the first and to its
// right (higher) in the spectrum. A click on the stronger one in the
// waterfall puts it at the BFO offset; the read-out, BFO above the click,
// is the suppressed carrier, so the weaker one is heard 700 Hz lower and
// still 10 dB down, with nothing in the other sideband.
TEST_F(ModeRun, SsbFromAnSdrIqPlaysBothTonesAtTheirAudioFrequencies)
{
  constexpr double spacing = 700;
  device_settings(10001, 16276, 36, "par_sdr14", sdr_parameters);
  use_simulation("ftd2xx_good", "FTD2XX", "device SDR-IQ\ntone 1000\namplitude 3000\ntone2 1700 950\n");
  size_t at = start_mode("d", "launch SR14");
  ASSERT_NE(at, 0u);
  std::vector<spectrum_peak> peaks;
  size_t before = 0;
  std::string bg = select_highest("par_ssb", "ssb", 2, &peaks, &before);
  if (HasFailure()) return;
  ASSERT_GT(peaks[1].column, peaks[0].column) << "the higher tone left of the lower one";
  const double hz_per_column = spacing / (peaks[1].column - peaks[0].column);
  const double bfo = parameter_value(bg, "BFO freq");
  wav_sound w = sound_after(before, 3);
  ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
  const size_t n = size_t(w.rate), from = w.first_channel.size() - n;
  double l1 = 0, l2 = 0, other = 0;
  // The click lands within a column of the tone.
  const double a1 = strongest_near(w, from, n, bfo, 1.5 * hz_per_column, &l1);
  const double a2 = strongest_near(w, from, n, a1 - spacing, 3, &l2);
  strongest_near(w, from, n, a1 + spacing, 3, &other);
  printf("BFO %.0f Hz, %.1f Hz a column: tones at %.1f and %.1f Hz, %.1f dB apart, other sideband %.1f dB\n",
         bfo, hz_per_column, a1, a2, 20 * std::log10(l2 / l1), 20 * std::log10(other / l1));
  EXPECT_NEAR(a1, bfo, hz_per_column);
  EXPECT_NEAR(a2 - a1, -spacing, 1.0);
  EXPECT_NEAR(20 * std::log10(l2 / l1), 20 * std::log10(950.0 / 3000), 1.0);
  EXPECT_LT(other, l2 / 30) << "the other sideband is heard";
  end_run(at);
  EXPECT_EQ(trace_lines(dir + "/.device_log").back(), "close");
  EXPECT_EQ(int(parameter_value(read_file(dir + "/par_ssb_bg"), "check")), 8880309);
}

// A carrier frequency modulated by 800 Hz with 400 Hz deviation: a click
// on it gives the 800 Hz tone, its second harmonic far below.
TEST_F(ModeRun, FmFromAPerseusPlaysTheModulatingTone)
{
  constexpr double modulation = 800;
  device_settings(10002, 48000, 37, "par_perseus",
                  "Rate no [0]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [1]\nDither [0]\nCheck [245]\n");
  use_simulation("perseus_good", "PERSEUS", "tone 3000\nfm 400 800\n");
  size_t at = start_mode("e", "launch Pers");
  ASSERT_NE(at, 0u);
  std::vector<spectrum_peak> peaks;
  size_t before = 0;
  select_highest("par_fm", "fm", 1, &peaks, &before);
  if (HasFailure()) return;
  wav_sound w = sound_after(before, 3);
  ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
  const size_t n = size_t(w.rate), from = w.first_channel.size() - n;
  double level = 0, harmonic = 0;
  const double hz = strongest_near(w, from, n, modulation, 50, &level);
  strongest_near(w, from, n, 2 * modulation, 3, &harmonic);
  printf("tone at %.1f Hz, level %.0f, second harmonic %.1f dB\n", hz, level, 20 * std::log10(harmonic / level));
  EXPECT_NEAR(hz, modulation, 1.0);
  EXPECT_GT(level, 300.0);
  EXPECT_LT(harmonic, level / 10);
  end_run(at);
  std::vector<std::string> log = trace_lines(dir + "/.device_log");
  EXPECT_NE(std::find(log.begin(), log.end(), "stop"), log.end()) << read_file(dir + "/.device_log");
}

// An AM carrier, 50 % modulated by 600 Hz, stepped down 20 dB while it
// plays: the 600 Hz tone is heard before and after the step (the AGC
// keeps its level), and the S-meter's trace falls by 20 dB of its scale
// ("ygain" pixels a bel), or its level bar in a narrow graph.
TEST_F(ModeRun, AmFromAnSdr14PlaysTheToneAndTheSMeterFollowsA20DbStep)
{
  constexpr double modulation = 600;
  build_palette();
  device_settings(10000, 16276, 36, "par_sdr14", sdr_parameters);
  use_simulation("ftd2xx_good", "FTD2XX", "tone 2000\namplitude 10000\nam 0.5 600\nstep_when " + dir + "/.step -20\n");
  // The S-meter's scale moved down (yzero) so that the carrier's level
  // shows on it.
  std::ofstream(dir + "/par_am_mg") << "ytop [180]\nybottom [400]\nxleft [527]\nxright [576]\nScale type [0]\nAvgnum [512]\nTracks [0]\nCheck [1290024]\nygain [22.1]\nyzero [-66]\nCal dBm [0]\nCal S-units [0]\n";
  size_t at = start_mode("f", "launch SR14");
  ASSERT_NE(at, 0u);
  std::vector<spectrum_peak> peaks;
  size_t before = 0;
  select_highest("par_am", "am", 1, &peaks, &before);
  if (HasFailure()) return;
  const std::string mg = written_file("par_am_mg", 1290024, "Check");
  ASSERT_EQ(int(parameter_value(mg, "Check")), 1290024) << mg;
  const double ygain = parameter_value(mg, "ygain");
  ASSERT_GT(ygain, 0.0);

  double level[2] = {0, 0}, hz[2] = {0, 0};
  int row[2] = {-1, -1};
  for (int step = 0; step < 2; step++) {
    wav_sound w = sound_after(before, 3);
    ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
    const size_t n = size_t(w.rate), from = w.first_channel.size() - n;
    hz[step] = strongest_near(w, from, n, modulation, 50, &level[step]);
    row[step] = meter_row(step == 0 ? "before" : "after", mg);
    ASSERT_GE(row[step], 0) << "no S-meter trace";
    before = w.first_channel.size();
    if (step == 0) std::ofstream(dir + "/.step") << "";
  }
  const double step_db = 10 * (row[1] - row[0]) / ygain;
  printf("tone %.1f Hz level %.0f, after the step %.1f Hz level %.0f; S-meter rows %d -> %d, %.2f dB\n", hz[0],
         level[0], hz[1], level[1], row[0], row[1], step_db);
  for (int i = 0; i < 2; i++) {
    EXPECT_NEAR(hz[i], modulation, 1.0) << i;
    EXPECT_GT(level[i], 300.0) << i;
  }
  EXPECT_NEAR(step_db, 20.0, 1.0);
  end_run(at);
  EXPECT_EQ(trace_lines(dir + "/.device_log").back(), "close");
}

// Meteor pings (a 6 kHz carrier, 0.25 s in every second) in noise
// with a strong one-sample impulse every 20 ms, played from a .wav file
// with the second FFT on. The pulse blanker (its automatic mode, "A",
// the default) keeps the impulses out of the gaps between the pings;
// switched off by its button the gaps fill with their clicks, while the
// pings stay as they were. The blanker's level bars are drawn.
// The noise (+-100) keeps the ping's full-band power (5000) well below
// the blanker's limit of five times the noise level.
// "Sellim maxlevel" is raised from 6000 to 30000: a row of five 128-point
// transforms holding an impulse reaches 2e8 to 4.5e8 a bin, above the
// selective limiter's clip level 6000^2 x 5 x 128 / 512 = 4.5e7, so the
// limiter would move those bins to the strong part, which the blanker
// never sees; which impulses went there would hang on how far the
// backward transform lags the weights' update. At 30000 the clip level
// is 1.1e9 and every impulse stays in the weak part.
TEST_F(ModeRun, MeteorScatterBlankerTakesTheImpulsesOutOfTheOutput)
{
  constexpr int rate = 48000;
  build_palette();
  write_recording_settings(dir, 1, mode_meteor_cw, 1, 0, rate, true);
  {
    std::string mode = read_file(dir + "/par_in");
    const std::string key = "Sellim maxlevel [";
    size_t k = mode.find(key);
    ASSERT_NE(k, std::string::npos) << mode;
    size_t v = k + key.size(), e = mode.find(']', v);
    ASSERT_NE(e, std::string::npos) << mode;
    mode.replace(v, e - v, "30000");
    std::ofstream(dir + "/par_in") << mode;
  }
  std::vector<int16_t> samples;
  uint32_t noise = 12345;
  for (int i = 0; i < 12 * rate; i++) {
    noise = noise * 1103515245u + 12345u;
    const double t = double(i % rate) / rate;
    const double ramp = std::clamp(std::min(t, 0.25 - t) / 0.005, 0.0, 1.0);
    double v = 100 * ramp * std::sin(2 * M_PI * 6000.0 * i / rate) + double((noise >> 16) % 201) - 100;
    if (i % (rate / 50) == 0) v += 25000;
    samples.push_back(int16_t(std::lround(std::clamp(v, -32768.0, 32767.0))));
  }
  write_wav(dir + "/in.wav", samples, rate);
  std::ofstream(dir + "/adwav") << "in.wav par_in\n";
  start(nullptr);
  size_t at = wait_trace("menu main", 0);
  ASSERT_NE(at, 0u);
  key("2");
  at = wait_trace("launch Rxfi", at);
  ASSERT_NE(at, 0u) << read_file(trace) << read_file(run.err_path);
  std::string hg = written_file("par_in_hg", 7770050);
  ASSERT_EQ(int(parameter_value(hg, "check")), 7770050) << hg;
  ASSERT_EQ(int(parameter_value(hg, "mode (dumb)")), 1) << hg;
  std::vector<spectrum_peak> peaks;
  size_t before = 0;
  select_highest("par_in", "ms", 1, &peaks, &before);
  if (HasFailure()) return;

  // The bars: the level bar (colour 2) from the bars' left end and the
  // limit line (colour 14) on one row near the graph's bottom.
  ASSERT_TRUE(set_screen_size(640, 512));
  select_font(1);
  const int cw = text_grid.advance, L = text_grid.line_height;
  const int left = int(parameter_value(hg, "xleft")), bottom = int(parameter_value(hg, "ybottom"));
  const int button_y = bottom - L / 2 - 2, bar_top = button_y - L / 2, bar_x0 = left + 3 * cw + 3 * cw / 2;
  int level_bar = 0, limit_line = 0;
  screen_picture s;
  for (int i = 0; i < 40 && (level_bar == 0 || limit_line == 0); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(dump_screen("bars", &s));
    level_bar = limit_line = 0;
    for (int c = bar_x0; s.colour(c, bar_top + 1) == dump_colour(2); c++) level_bar++;
    for (int c = bar_x0; c < int(parameter_value(hg, "xright")); c++)
      limit_line += s.colour(c, bar_top + 1) == dump_colour(14);
  }
  EXPECT_GT(level_bar, 0) << "no level bar";
  EXPECT_GT(limit_line, 0) << "no limit line";

  // Gaps (a frame of the quietest quarter: each holds two impulses) and
  // pings (of the loudest twentieth), blanker on and then off ("A" to "M"
  // to "-").
  double gaps[2], pings[2];
  for (int off = 0; off < 2; off++) {
    if (off) {
      for (int k = 0; k < 2; k++) {
        click(left + cw, button_y);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      for (int i = 0; i < 100 && int(parameter_value(hg, "mode (dumb)")) != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hg = read_file(dir + "/par_in_hg");
      }
      ASSERT_EQ(int(parameter_value(hg, "mode (dumb)")), 0) << hg;
      before = played().first_channel.size();
    }
    wav_sound w = sound_after(before, 4);
    ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
    std::vector<double> e = frame_energies(w, 2);
    gaps[off] = e[e.size() / 4];
    pings[off] = e[e.size() * 19 / 20];
  }
  printf("limit %d: gaps %.1f dB, pings %.1f dB with the blanker on; without it %.1f dB, %.1f dB\n", int(parameter_value(hg, "limit (dumb)")),
         10 * std::log10(gaps[0]), 10 * std::log10(pings[0]), 10 * std::log10(gaps[1]), 10 * std::log10(pings[1]));
  // The automatic limit leaves a little of each impulse: the gaps drop by
  // about 21 dB. A loud frame holds a ping and two impulses: unblanked,
  // these are as loud as the ping, so the ping's own energy is the loud
  // frame's less a gap's.
  EXPECT_GT(gaps[1], 30 * gaps[0]) << "the impulses are not taken out";
  ASSERT_GT(pings[1], gaps[1]);
  EXPECT_NEAR(10 * std::log10((pings[1] - gaps[1]) / (pings[0] - gaps[0])), 0, 1.5);
  EXPECT_GT(pings[0], 30 * gaps[0]);
  end_run(at);
}

// The keyed recording scripts/cw_wav.py writes for a new user, listed in
// "adwav" and played with key 2 in normal CW, its carrier clicked in the
// waterfall: the output is keyed as the text. At 12 words per minute a
// dot lasts 1.2 / 12 = 0.1 s and a dash three times as long.
TEST_F(ModeRun, TheGeneratedCwRecordingIsHeardKeyedAsItsText)
{
  write_recording_settings(dir, 1, mode_normal_cw, 0, 0, 48000, true);
  std::string out;
  ASSERT_EQ(run_shell(std::string("python3 ") + TARVIK_SOURCE_DIR + "/scripts/cw_wav.py '" + dir +
                          "/in.wav' 'EEEE TTTT' --wpm 12 2>&1",
                      &out),
            0)
      << out;
  std::ofstream(dir + "/adwav") << "in.wav par_in\n";
  size_t at = start_mode("2", "launch Rxfi");
  ASSERT_NE(at, 0u);
  std::vector<spectrum_peak> peaks;
  size_t before = 0;
  select_highest("par_in", "cw", 1, &peaks, &before);
  if (HasFailure()) return;
  // The last six of eight seconds (the text takes 4.8 s) in 5 ms frames;
  // a frame is loud above a tenth of the loudest frames' energy.
  wav_sound w = sound_after(before, 8);
  ASSERT_GT(w.rate, 0) << "nothing played\n" << read_file(run.err_path);
  ASSERT_GE(w.first_channel.size(), size_t(6 * w.rate));
  const std::vector<double> e = frame_energy_series(w, 6, 200);
  std::vector<double> sorted = e;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[sorted.size() * 19 / 20], threshold = 0.1 * loud;
  ASSERT_GT(loud, 100 * sorted[sorted.size() / 10]) << "the output is not keyed";
  // The key goes up after the last loud frame before 40 ms of quiet (a
  // key-down starts slowly out of the narrow filter and the AGC, and dips
  // for a moment; its end is sharp). "E" is a dot and three units of gap:
  // key-ups 0.4 s apart; "T" a dash and the gap: 0.6 s; from the last "E"
  // to the first "T" 1.0 s, and from the last "T" over the end of the text
  // to the first "E" again 0.8 s.
  std::vector<double> ups;  // seconds
  for (size_t i = 0; i + 8 < e.size(); i++) {
    if (e[i] <= threshold) continue;
    bool quiet = true;
    for (size_t k = i + 1; k <= i + 8; k++) quiet = quiet && e[k] <= threshold;
    if (quiet) ups.push_back(double(i) / 200);
  }
  ASSERT_GE(ups.size(), 6u) << "too few key-ups";
  int dots = 0, dashes = 0;
  for (size_t i = 1; i < ups.size(); i++) {
    const double d = ups[i] - ups[i - 1];
    if (std::fabs(d - 0.4) < 0.03)
      dots++;
    else if (std::fabs(d - 0.6) < 0.03)
      dashes++;
    else if (std::fabs(d - 0.8) >= 0.03 && std::fabs(d - 1.0) >= 0.03)
      ADD_FAILURE() << "key-ups " << d << " s apart, at " << ups[i] << " s";
  }
  EXPECT_GE(dots, 2);
  EXPECT_GE(dashes, 2);
  end_run(at);
}

}  // namespace

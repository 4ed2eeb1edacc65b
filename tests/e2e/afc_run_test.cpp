// The AFC in whole weak-signal CW runs of the real program: a recording of
// a carrier that holds still for three seconds, drifts up 4 Hz/s for
// five and then back down, selected with one click in the wide graph.
// The sound the program plays (.wav) is measured in one-second blocks:
// with the AFC's manual mode the tone stays at the BFO offset through the
// drift and its reversal; with the AFC's mode 0 the tone follows the drift
// and fades as the carrier leaves the filter. After the AFC runs, a
// run with the AFC off steps the signal with the arrow keys again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "io/file_bytes.h"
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

}  // namespace

// A run of the real program under Xvfb with its settings files written by
// the program's own writers and its run-control trace read back.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "tests/e2e/e2e_util.h"
#include "tests/frame/run_settings.h"

// "par_userint" (the test settings unless u is given) and the eleven mode
// files with their defaults, written by the program's own writers.
inline void write_settings(const std::string& dir, const user_interface& u = e2e_settings())
{
  ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
  for (int m = 0; m < mode_count; m++) {
    ui = u;
    mode_index = m;
    recording_par_name[0] = 0;
    set_genparm_defaults();
    genparm.check = genparm_check_stamp;
    snprintf(genparm_file_name, sizeof genparm_file_name, "%s/%s", dir.c_str(), mode_file_names[m]);
    ASSERT_EQ(write_genparm_file(), 1) << mode_file_names[m];
  }
}

// "par_userint", and the mode file "par_in" (normal CW unless `mode`
// says otherwise) that a recording list line names, played once (repeat
// 0) or endlessly (1), with "Enable second FFT" as `second_fft` says;
// with an input mode the mode file is that of one channel of that input
// (I/Q with bit value 4, 32-bit with bit value 1) at rate; with `wav`
// its header is that of a .wav recording of real samples. The globals the
// writers go through are left as they were found.
inline void write_recording_settings(const std::string& dir, int repeat = 0, int mode = 1, int second_fft = 0,
                                     int input_mode = 0, int rate = 48000, bool wav = false)
{
  user_interface u = e2e_settings();
  ASSERT_EQ(write_user_parameters((dir + "/par_userint").c_str(), &u), parameter_write_ok);
  user_interface saved_ui = ui;
  genparm_record saved_genparm = genparm;
  int saved_mode = mode_index.load();
  int saved_repeat = recording_repeat;
  int saved_wav[3] = {wav_input, wav_iq, wav_invert};
  wav_input = wav ? 1 : 0;
  wav_iq = wav_invert = 0;
  ui = u;
  if (input_mode != 0) {
    ui.rx_input_mode = input_mode;
    ui.rx_ad_channels = (input_mode & 4) ? 2 : 1;
    ui.rx_ad_speed = rate;
  }
  mode_index = mode;
  recording_repeat = repeat;
  snprintf(recording_par_name, recording_par_name_size, "%s/par_in", dir.c_str());
  set_genparm_defaults();
  genparm.check = genparm_check_stamp;
  genparm.enable_second_fft = second_fft;
  if (second_fft) {
    // The recording's small first FFT allows less attenuation.
    genparm.first_backward_fft_att_n = 2;
    genparm.second_forward_fft_att_n = 2;
  }
  int written = write_genparm_file();
  recording_par_name[0] = 0;
  genparm_file_name[0] = 0;
  ui = saved_ui;
  genparm = saved_genparm;
  mode_index = saved_mode;
  recording_repeat = saved_repeat;
  wav_input = saved_wav[0];
  wav_iq = saved_wav[1];
  wav_invert = saved_wav[2];
  ASSERT_EQ(written, 1);
}

// Twelve seconds of a 6 kHz carrier at 48 kHz with a little noise, 16-bit
// little-endian; with two channels interleaved, the second channel's
// carrier at `second` of the first's amplitude.
inline std::string carrier_samples(int channels = 1, double second = 0.5)
{
  std::string samples;
  for (int i = 0; i < 12 * 48000; i++) {
    double v = 8000 * std::sin(2 * M_PI * 6000.0 * i / 48000.0);
    for (int c = 0; c < channels; c++) {
      uint8_t b[2];
      double k = c == 0 ? 1.0 : second;
      put_le16(b, uint32_t(int16_t(std::lround(k * v + ((int64_t(i) * 7919) % 61 - 30)))));
      samples.append(reinterpret_cast<char*>(b), 2);
    }
  }
  return samples;
}

// "in.raw": 16-bit samples at 48 kHz on one channel (or two real RF
// channels, interleaved; or, with input mode 4, I/Q channels at the rate
// given) from 01:00:00, listed first in "adfile" with "par_in".
inline void write_listed_recording(const std::string& dir, const std::string& samples, int rf = 1,
                                   int input_mode = 0, int rate = 48000)
{
  raw_file_header h{};
  h.marker = 1;
  h.start_time = 3600;
  h.frequency = 7.0;
  h.direction = 1;
  h.rx_input_mode = input_mode != 0 ? input_mode : (rf == 2 ? 2 : 0);
  h.rx_rf_channels = rf;
  h.rx_ad_channels = (input_mode & 4) ? 2 * rf : rf;
  h.rx_ad_speed = rate;
  FILE* f = fopen((dir + "/in.raw").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_raw_file_header(f, &h));
  fwrite(samples.data(), 1, samples.size(), f);
  fclose(f);
  FILE* l = fopen((dir + "/adfile").c_str(), "w");
  ASSERT_NE(l, nullptr);
  fprintf(l, "in.raw par_in\n");
  fclose(l);
}

// The value of a parameter file's line "key [value]", 0 when missing.
inline double parameter_value(const std::string& text, const char* key)
{
  std::string k = std::string(key) + " [";
  size_t at = text.find(k);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + k.size());
}

// The samples of a .wav file and their format; the sizes in the headers
// are not trusted, since the file plugin fixes them only at its close.
struct wav_sound {
  int rate = 0, channels = 0, bits = 0;
  std::vector<double> first_channel;
};

inline bool read_wav(const std::string& text, wav_sound* w)
{
  if (text.size() < 12 || text.compare(0, 4, "RIFF") != 0 || text.compare(8, 4, "WAVE") != 0) return false;
  auto u = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 12;
  while (at + 8 <= text.size()) {
    uint32_t len = get_le32(u + at + 4);
    if (text.compare(at, 4, "fmt ") == 0 && at + 24 <= text.size()) {
      w->channels = get_le16(u + at + 10);
      w->rate = int(get_le32(u + at + 12));
      w->bits = get_le16(u + at + 22);
    } else if (text.compare(at, 4, "data") == 0) {
      int bytes = w->bits / 8, frame = bytes * w->channels;
      if (frame <= 0 || (bytes != 1 && bytes != 2)) return false;
      for (size_t p = at + 8; p + size_t(frame) <= text.size(); p += size_t(frame))
        w->first_channel.push_back(bytes == 1 ? (u[p] - 128) * 256.0 : double(int16_t(get_le16(u + p))));
      return true;
    }
    at += 8 + len + (len & 1);
  }
  return false;
}

// The amplitude of the frequency f in the samples (a single-bin DFT).
inline double amplitude_at(const std::vector<double>& x, size_t from, size_t n, double f, int rate)
{
  double re = 0, im = 0;
  for (size_t i = 0; i < n; i++) {
    double a = 2 * M_PI * f * double(i) / rate;
    re += x[from + i] * std::cos(a);
    im -= x[from + i] * std::sin(a);
  }
  return 2 * std::hypot(re, im) / double(n);
}

// The strongest frequency within `span` Hz of `expected` in the n samples
// from `from` on, in half-hertz steps, and its amplitude.
inline double strongest_near(const wav_sound& w, size_t from, size_t n, double expected, double span,
                             double* level)
{
  double best = 0, hz = 0;
  for (double f = expected - span; f <= expected + span; f += 0.5) {
    double a = amplitude_at(w.first_channel, from, n, f, w.rate);
    if (a > best) best = a, hz = f;
  }
  if (level) *level = best;
  return hz;
}

// A screen dump as RGB pixels.
struct screen_picture {
  int w = 0, h = 0;
  std::string rgb;
  int colour(int x, int y) const
  {
    if (x < 0 || y < 0 || x >= w || y >= h) return -1;
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

// The peaks of the wide graph's spectrum in a screen dump, highest
// first: the middle column of each top (a run of columns whose highest
// white pixel stands above both neighbours, clear of the bottom line)
// and its row. The spectrum
// starts four characters (8 pixels each) in from the graph's left edge
// and lies between "yborder" and "ybottom" of the graph file wg.
struct spectrum_peak {
  int column, row;
};
inline std::vector<spectrum_peak> wide_graph_peaks(const screen_picture& s, const std::string& wg)
{
  int x0 = int(parameter_value(wg, "xleft")) + 4 * 8, x1 = int(parameter_value(wg, "xright")) - 8;
  int y0 = int(parameter_value(wg, "yborder")) + 1, y1 = int(parameter_value(wg, "ybottom")) - 1;
  std::vector<int> top;
  for (int c = x0; c < x1; c++) {
    int row = y1 + 1;
    for (int y = y0; y <= y1; y++)
      if (s.colour(c, y) == 0xffffff) {
        row = y;
        break;
      }
    top.push_back(row);
  }
  std::vector<spectrum_peak> peaks;
  for (size_t i = 0; i < top.size();) {
    size_t j = i;
    while (j + 1 < top.size() && top[j + 1] == top[i]) j++;
    bool left = i == 0 || top[i - 1] > top[i], right = j + 1 == top.size() || top[j + 1] > top[i];
    if (left && right && top[i] < y1 - 4) peaks.push_back({x0 + int(i + j) / 2, top[i]});
    i = j + 1;
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const spectrum_peak& a, const spectrum_peak& b) { return a.row < b.row; });
  return peaks;
}

// The colour a screen dump shows for palette index c: the dump keeps the
// palette's 6 bits a component, which the reader widens to 8.
inline int dump_colour(int c)
{
  int rgb[3];
  palette_rgb6(c, &rgb[0], &rgb[1], &rgb[2]);
  int v = 0;
  for (int k : rgb) v = (v << 8) | int(std::lround(k * 255.0 / 63));
  return v;
}

struct RunFixture : ::testing::Test {
  std::string dir;
  std::string trace;
  own_display x;
  program_run run;
  std::string window;
  const char* sound_out = nullptr;  // the played sound's .wav file in dir
  std::vector<std::string> env;     // more of the program's environment
  bool live_capture = false;        // the test feeds the capture (feed_capture)
  std::thread feeder;
  std::atomic<bool> feeder_stop{false};

  void SetUp() override
  {
    dir = make_scratch_dir(sound_out, !live_capture);
    ASSERT_FALSE(dir.empty());
    trace = dir + "/.trace";
  }
  void TearDown() override
  {
    if (run.pid > 0) wait_program(run, 1);
    feeder_stop = true;
    if (feeder.joinable()) feeder.join();
    run_shell("rm -rf '" + dir + "'");
  }

  // What the sound card captures, over and over: 16-bit samples (frames
  // of the capture's channels) written to the capture pipe whenever it
  // has room. The capture takes them at its own pace; a pipe that ran dry
  // would be read as silence, so it is kept full.
  void feed_capture(std::vector<int16_t> samples, int channels = 1)
  {
    feeder = std::thread([this, samples = std::move(samples), channels] {
      int fd = open((dir + "/sound_in").c_str(), O_RDWR | O_NONBLOCK);
      if (fd < 0) return;
      const size_t block = 480 * size_t(channels);
      std::vector<int16_t> chunk(block);
      size_t at = 0;
      while (!feeder_stop) {
        for (size_t i = 0; i < block; i++) chunk[i] = samples[(at + i) % samples.size()];
        if (write(fd, chunk.data(), 2 * block) == ssize_t(2 * block))
          at = (at + block) % samples.size();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      close(fd);
    });
  }

  void start(const char* stdin_text)
  {
    ASSERT_TRUE(x.start()) << "Xvfb could not start";
    std::vector<std::string> e = {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace};
    e.insert(e.end(), env.begin(), env.end());
    run = start_program(dir, stdin_text, e);
    window = wait_for_window(run, x.name, 30);
    ASSERT_FALSE(window.empty()) << read_file(run.err_path);
  }

  // Waits until the trace holds `count` lines equal to text from line
  // `from` on; the index after the last one, or 0 on timeout.
  size_t wait_trace(const std::string& text, size_t from, int timeout_s = 15)
  {
    return wait_trace_line(trace, text, from, timeout_s);
  }

  void key(const char* k) { send_key(x.name, window, k); }

  // The simulated device library of `folder` under build-test/sim/ on the
  // loader's path, with its script "script" (the lines given) and its
  // log ".device_log" in dir; `variable` is its environment prefix.
  void use_simulation(const char* folder, const char* variable, const std::string& script)
  {
    std::string prefix = std::string("TARVIK_SIM_") + variable;
    std::ofstream(dir + "/.script") << script;
    env.push_back("LD_LIBRARY_PATH=" + std::string(TARVIK_BINARY_DIR) + "/sim/" + folder);
    env.push_back(prefix + "_SCRIPT=" + dir + "/.script");
    env.push_back(prefix + "_LOG=" + dir + "/.device_log");
  }

  // A click of the left button at a window position.
  void click(int px, int py)
  {
    run_shell("DISPLAY=" + x.name + " xdotool mousemove --window " + window + " " + std::to_string(px) + " " +
              std::to_string(py) + " mousedown 1 sleep 0.2 mouseup 1 2>/dev/null");
  }

  // A parameter file of dir once the program has written it whole (its
  // line `key`, "check" or "Check", holds the stamp), or what stands
  // there after a while.
  std::string written_file(const std::string& name, int check, const char* key = "check")
  {
    std::string text;
    for (int i = 0; i < 200 && int(parameter_value(text, key)) != check; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = read_file(dir + "/" + name);
    }
    return text;
  }

  // What the program has played so far (sound_out).
  wav_sound played()
  {
    wav_sound w;
    if (sound_out) read_wav(read_file(dir + "/" + sound_out), &w);
    return w;
  }

  // The played sound once it holds `seconds` more than `after` samples
  // (or what there is after a long while).
  wav_sound sound_after(size_t after, double seconds)
  {
    wav_sound w = played();
    for (int i = 0; i < 600 && (w.rate <= 0 || double(w.first_channel.size()) < after + seconds * w.rate); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      w = played();
    }
    return w;
  }

  // A screen dump by key G under `name` (lower-case letters) into
  // $HOME/tarvik_data, read back as pixels.
  bool dump_screen(const std::string& name, screen_picture* s)
  {
    run_shell("mkdir -p '" + dir + "/tarvik_data'");
    std::string gif = dir + "/tarvik_data/" + name + ".gif";
    std::remove(gif.c_str());
    key("g");
    for (char c : name) key(std::string(1, c).c_str());
    key("Return");
    // Complete once the trailer is written.
    std::string g;
    for (int i = 0; i < 200 && (g.size() < 14 || g.back() != 0x3b); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      g = read_file(gif);
    }
    if (g.size() < 14 || g.back() != 0x3b) return false;
    if (getenv("TVK_KEEP_SHOT")) run_shell("cp '" + gif + "' /tmp/");
    std::string size;
    if (run_shell("identify -format '%w %h' '" + gif + "'", &size) != 0) return false;
    if (sscanf(size.c_str(), "%d %d", &s->w, &s->h) != 2) return false;
    if (run_shell("convert '" + gif + "' -depth 8 'rgb:" + dir + "/.shot.rgb'") != 0) return false;
    s->rgb = read_file(dir + "/.shot.rgb");
    return s->rgb.size() == size_t(s->w) * size_t(s->h) * 3;
  }

  // X ends the run from line `at` of the trace on, X leaves the mode menu,
  // Esc the program, which ends cleanly.
  void end_run(size_t at)
  {
    key("x");
    size_t mode_menu = wait_trace("menu mode", at);
    ASSERT_NE(mode_menu, 0u) << read_file(trace) << read_file(run.err_path);
    key("x");
    ASSERT_NE(wait_trace("menu main", mode_menu), 0u);
    key("Escape");
    run_result res = wait_program(run, 20);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }
};

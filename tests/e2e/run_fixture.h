// A run of the real program under Xvfb with its settings files written by
// the program's own writers and its run-control trace read back.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "io/network_setup.h"
#include "io/raw_file.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/wav_tone.h"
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
// given) from 01:00:00, listed first in "adfile" with "par_in"; the
// calibration blocks that save_flags name stand between header and samples.
inline void write_listed_recording(const std::string& dir, const std::string& samples, int rf = 1,
                                   int input_mode = 0, int rate = 48000, uint8_t save_flags = 0,
                                   const std::string& calibration_blocks = "")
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
  h.save_flags = save_flags;
  FILE* f = fopen((dir + "/in.raw").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_raw_file_header(f, &h));
  fwrite(calibration_blocks.data(), 1, calibration_blocks.size(), f);
  fwrite(samples.data(), 1, samples.size(), f);
  fclose(f);
  FILE* l = fopen((dir + "/adfile").c_str(), "w");
  ASSERT_NE(l, nullptr);
  fprintf(l, "in.raw par_in\n");
  fclose(l);
}

// The settings of an SDR-14 (device 10000) or SDR-IQ (10001) at 133333
// samples/s on I/Q input, its "par_sdr14" for that rate (66.67 MHz / 500)
// and the simulated receiver's script ".script".
inline void write_sdr_settings(const std::string& dir, int device, const char* script)
{
  user_interface u = e2e_settings();
  u.rx_ad_device_no = device;
  u.rx_ad_speed = 133333;
  u.rx_input_mode = 36;
  u.rx_ad_channels = 2;
  write_settings(dir, u);
  std::ofstream(dir + "/par_sdr14") << "M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [0]\n"
                                       "Sampl. clk adjust [0]\nAtt [0]\nInp.sel [0]\nCheck [2150200]\n";
  std::ofstream(dir + "/.script") << script;
}

// "par_network" in dir with the streams sent and received, written by
// the program's own writer; the settings in use are left as they were.
inline void write_network(const std::string& dir, int send_raw, int send_fft1, int receive_raw, int receive_fft1)
{
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  network_parameters saved = netpar;
  set_default_network_parameters(&netpar);
  netpar.send_raw = send_raw;
  netpar.send_fft1 = send_fft1;
  netpar.receive_raw = receive_raw;
  netpar.receive_fft1 = receive_fft1;
  int written = write_network_parameters();
  netpar = saved;
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(written, 1);
}

// The value of a parameter file's line "key [value]", 0 when missing.
inline double parameter_value(const std::string& text, const char* key)
{
  std::string k = std::string(key) + " [";
  size_t at = text.find(k);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + k.size());
}


// A parameter file's "key [value]" set to value; false when the key is missing.
inline bool set_value(const std::string& path, const char* key, const std::string& value)
{
  std::string text = read_file(path);
  const std::string k = std::string(key) + " [";
  const size_t at = text.find(k);
  if (at == std::string::npos) return false;
  const size_t v = at + k.size(), end = text.find(']', v);
  if (end == std::string::npos) return false;
  text = text.substr(0, v) + value + text.substr(end);
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  fputs(text.c_str(), f);
  return fclose(f) == 0;
}

// The little-endian words and floats of a correction file.
inline void put_words(std::string* out, const std::vector<int32_t>& w)
{
  for (int32_t v : w) {
    uint8_t b[4];
    put_le32(b, uint32_t(v));
    out->append(reinterpret_cast<char*>(b), 4);
  }
}
inline void put_floats(std::string* out, size_t n, float v)
{
  uint32_t u;
  memcpy(&u, &v, 4);
  for (size_t i = 0; i < n; i++) put_words(out, {int32_t(u)});
}

// A time-domain filter correction that changes nothing: a 64-point
// impulse on each of the rf channels and a flat passband (or the 64
// points of `passband`), behind and before the header words the loader
// checks (input mode, rate, channels, points). The bytes of a correction
// file and of a recording's block alike.
inline std::string impulse_filter_correction(int input_mode, int rate, int rf,
                                             const std::vector<float>& passband = {})
{
  std::string corr;
  const std::vector<int32_t> fh = {0, 0, 1, input_mode, 0, rate, rf, 64, 0, 0};
  put_words(&corr, fh);
  for (int t = 0; t < 64; t++)
    for (int c = 0; c < rf; c++) {
      put_floats(&corr, 1, 1.0f * (t == 0));
      put_floats(&corr, 1, 0.0f);
    }
  if (passband.size() == 64)
    for (float a : passband) put_floats(&corr, 1, a);
  else
    put_floats(&corr, 64, 1.0f);
  put_words(&corr, fh);
  return corr;
}

// An RGB picture read from a binary PPM file.
struct picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  bool is(int x, int y, int colour) const
  {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return p[0] == palette[3 * colour] && p[1] == palette[3 * colour + 1] && p[2] == palette[3 * colour + 2];
  }
};

inline bool read_ppm(const std::string& text, picture* p)
{
  size_t at = 0;
  std::vector<int> fields;
  if (text.compare(0, 2, "P6") != 0) return false;
  at = 2;
  while (fields.size() < 3 && at < text.size()) {
    char c = text[at];
    if (c == '#') {
      while (at < text.size() && text[at] != '\n') at++;
    } else if (c >= '0' && c <= '9') {
      int v = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') v = v * 10 + (text[at++] - '0');
      fields.push_back(v);
      continue;
    }
    at++;
  }
  if (fields.size() < 3 || fields[2] != 255) return false;
  at++;  // the one blank before the pixels
  p->w = fields[0];
  p->h = fields[1];
  size_t n = size_t(p->w) * p->h * 3;
  if (text.size() < at + n) return false;
  p->rgb.assign(text.begin() + long(at), text.begin() + long(at + n));
  return true;
}

// A text at a text cell, as the program writes it (on black).
struct screen_text {
  int column, row;
  std::string text;
};

// The number of pixels of the text's cells where the picture is lit and
// the program's font (scale 1) is dark, or the other way round; -1 when
// the cells are outside the picture. Blanks check that the cells are dark.
inline int text_mismatch(const picture& p, const screen_text& t)
{
  if (!set_screen_size(p.w, p.h)) return -1;
  build_palette();
  select_font(1);
  fill_box(0, 0, screen_width, screen_height, 0);
  show_text_at_cell(t.column, t.row, t.text.c_str());
  std::vector<uint8_t> drawn(size_t(screen_width) * size_t(screen_height));
  get_box(0, 0, screen_width, screen_height, drawn.data());
  const int L = text_grid.line_height, A = text_grid.advance;
  const int x0 = t.column * A, x1 = (t.column + int(t.text.size())) * A;
  const int y0 = t.row * L + 1, y1 = (t.row + 1) * L;
  if (x1 > p.w || y1 > p.h) return -1;
  int differing = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      if ((drawn[size_t(y) * size_t(screen_width) + size_t(x)] != 0) != !p.is(x, y, 0)) differing++;
  return differing;
}

// The tag of help entry n, "[n]". (Built with snprintf: "[" + to_string
// trips a false -Werror=restrict of GCC 12 at -O3.)
inline std::string help_tag(int n)
{
  char tag[16];
  snprintf(tag, sizeof tag, "[%d]", n);
  return tag;
}

// The lines of a numbered entry of the program's "help.tvk" after its tag.
inline std::vector<std::string> help_entry_lines(int n)
{
  std::vector<std::string> lines;
  std::stringstream s(read_file(std::string(TARVIK_BINARY_DIR) + "/help.tvk"));
  std::string line, head = help_tag(n);
  bool in = false;
  while (std::getline(s, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in && !line.empty() && line[0] == '[') break;
    if (in) lines.push_back(line);
    if (line == head) in = true;
  }
  return lines;
}

// The top of the help page of entry n as the program shows it: the
// entry's tag, then its first lines.
inline std::vector<screen_text> help_page_top(int n, int lines)
{
  std::vector<screen_text> out = {{0, 0, help_tag(n)}};
  std::vector<std::string> text = help_entry_lines(n);
  for (int i = 0; i < lines && i < int(text.size()); i++) out.push_back({0, i + 1, text[size_t(i)]});
  return out;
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
// palette's 6 bits a component and widens them to 8 as v * 255 / 63 in
// whole numbers (rounding would be one off for a third of the values).
inline int dump_colour(int c)
{
  int rgb[3];
  palette_rgb6(c, &rgb[0], &rgb[1], &rgb[2]);
  int v = 0;
  for (int k : rgb) v = (v << 8) | (k * 255 / 63);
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
  // of the capture's channels) written to the capture pipe at the
  // capture's rate by the monotonic clock. The file plugin over the null
  // device has no clock of its own: it would take the samples as fast as
  // the pipe gives them. A read it cannot fill from the pipe still returns
  // every frame asked for, the missing ones stale, which stretches the
  // captured signal: the pipe gets whole 4096-byte writes (atomic in a
  // pipe), a multiple of the program's power-of-two reads, so that every
  // read is filled or waits. The pipe holds less than two writes, and a
  // feeder held up (by load) does not catch up: a burst would overrun the
  // program's tenth of a second of capture buffers, which a card delivering
  // every few milliseconds never does.
  void feed_capture(std::vector<int16_t> samples, int channels = 1, int rate = 48000)
  {
    feeder = std::thread([this, samples = std::move(samples), channels, rate] {
      int fd = open((dir + "/sound_in").c_str(), O_RDWR | O_NONBLOCK);
      if (fd < 0) return;
      const size_t block = 2048, frames = block / size_t(channels);
      std::vector<int16_t> chunk(block);
      size_t at = 0;
      auto next = std::chrono::steady_clock::now();
      const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(double(frames) / rate));
      while (!feeder_stop) {
        const auto now = std::chrono::steady_clock::now();
        int queued = 0;  // bytes; a whole write still unread waits
        if (now < next || ioctl(fd, FIONREAD, &queued) != 0 || queued >= int(2 * block)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        for (size_t i = 0; i < block; i++) chunk[i] = samples[(at + i) % samples.size()];
        if (write(fd, chunk.data(), 2 * block) != ssize_t(2 * block)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        at = (at + block) % samples.size();
        next = std::max(next + period, now - period);
      }
      close(fd);
    });
  }

  // The program on a display of the test's own (kept for a second start),
  // with more of its environment in `env` and in `extra`.
  void start(const char* stdin_text, std::vector<std::string> extra = {})
  {
    if (x.pid <= 0) {
      ASSERT_TRUE(x.start()) << "Xvfb could not start";
    }
    std::vector<std::string> e = {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + trace};
    e.insert(e.end(), env.begin(), env.end());
    e.insert(e.end(), extra.begin(), extra.end());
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
  // A text, then Enter.
  void type_line(const std::string& text)
  {
    send_text(x.name, window, text);
    key("Return");
  }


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

  // A left click at a point of the window.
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

  // A left click in the middle of a text cell (the font of scale 1).
  void click_cell(int column, int row)
  {
    select_font(1);
    const int a = text_grid.advance, l = text_grid.line_height;
    click(column * a + a / 2, row * l + l / 2);
  }

  // The window as the X server shows it now. The window's own picture
  // from import can be an old one: the part of the whole screen it covers.
  bool screenshot(picture* p)
  {
    std::string path = dir + "/shot.ppm", where;
    std::remove(path.c_str());
    run_shell("DISPLAY=" + x.name + " xdotool getwindowgeometry --shell " + window + " 2>/dev/null", &where);
    int g[4] = {-1, -1, -1, -1};
    const char* names[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (int i = 0; i < 4; i++) {
      size_t at = where.find(std::string("\n") + names[i]);
      if (at != std::string::npos) g[i] = std::atoi(where.c_str() + at + 1 + strlen(names[i]));
    }
    if (g[2] <= 0 || g[3] <= 0) return false;
    char crop[80];
    snprintf(crop, sizeof crop, "%dx%d+%d+%d", g[2], g[3], g[0], g[1]);
    run_shell("DISPLAY=" + x.name + " import -window root -crop " + crop + " +repage -depth 8 '" + path +
              "' 2>/dev/null");
    bool ok = read_ppm(read_file(path), p);
    if (getenv("TVK_KEEP_SHOT")) run_shell("cp '" + path + "' /tmp/wg_e2e_shot.ppm");
    return ok;
  }

  // Waits until a row shows the text at the column: that row, or -1.
  int row_showing(int column, const std::string& text, int timeout_s = 15)
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
      picture p;
      if (screenshot(&p)) {
        select_font(1);
        for (int row = 0; (row + 1) * text_grid.line_height <= p.h; row++)
          if (text_mismatch(p, {column, row, text}) == 0) return row;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  // Waits until the window no longer shows all of the texts: true then.
  bool stops_showing(const std::vector<screen_text>& texts, int timeout_s = 15)
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
      picture p;
      if (screenshot(&p))
        for (const screen_text& t : texts)
          if (text_mismatch(p, t) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Waits until the window shows every text; "" then, else the first
  // text missing from the last picture.
  std::string shows(const std::vector<screen_text>& texts, int timeout_s = 15)
  {
    std::string missing = "no picture";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
      picture p;
      if (screenshot(&p)) {
        missing.clear();
        for (const screen_text& t : texts)
          if (text_mismatch(p, t) != 0) {
            missing = "\"" + t.text + "\" at column " + std::to_string(t.column) + ", row " +
                      std::to_string(t.row);
            break;
          }
        if (missing.empty()) return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return missing;
  }

  // The program ends with status 0 and a clean sanitizer log.
  void expect_clean_exit()
  {
    run_result res = wait_program(run, 20);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }

  // From trace line `at` on the run of key k (none: a run already
  // starting), ended with X at the mode menu; the trace index after
  // "menu mode".
  size_t run_to_mode_menu(const char* k, const char* input, size_t at)
  {
    if (k[0] != 0) key(k);
    at = wait_trace(input, at);
    EXPECT_NE(at, 0u) << read_file(trace);
    if (at == 0) return 0;
    key("x");
    at = wait_trace("menu mode", at);
    EXPECT_NE(at, 0u) << read_file(trace);
    return at;
  }

  // At the mode menu (trace line `at`): X gives the main menu, Esc ends
  // the program, which ends cleanly.
  void end_at_mode_menu(size_t at)
  {
    key("x");
    ASSERT_NE(wait_trace("menu main", at), 0u);
    key("Escape");
    expect_clean_exit();
  }

  // X ends the run from line `at` of the trace on, then as
  // end_at_mode_menu.
  void end_run(size_t at)
  {
    key("x");
    size_t mode_menu = wait_trace("menu mode", at);
    ASSERT_NE(mode_menu, 0u) << read_file(trace);
    end_at_mode_menu(mode_menu);
  }
};

// The top row of the wide graph's spectrum trace (white) over columns
// c - 2 .. c + 2, or the graph's bottom row where it is not drawn.
inline int spectrum_top(const screen_picture& s, const std::string& wg, int c)
{
  const int y0 = int(parameter_value(wg, "yborder")) + 1, y1 = int(parameter_value(wg, "ybottom")) - 1;
  for (int y = y0; y <= y1; y++)
    for (int x = c - 2; x <= c + 2; x++)
      if (s.colour(x, y) == 0xffffff) return y;
  return y1;
}

// The tone's image against the tone in the wide graph's spectrum, in dB
// (the median of four dumps once the spectrum has settled): the graph's
// rows are 20 log10("yrange") / (ybottom - yborder - 1) dB each. The
// tone is the highest peak; the image's column is the highest peak 40
// columns or more from it (image_column < 0) or the one given. The graph
// file is wg_file.
struct image_reading {
  int tone_column = -1, image_column = -1;
  double image_db = 0;
};
inline image_reading read_image(RunFixture& f, const char* wg_file, const std::string& shot, int image_column)
{
  image_reading r;
  const std::string wg = f.written_file(wg_file, 6660024);
  const double db_per_row = 20 * std::log10(parameter_value(wg, "yrange")) /
                            (parameter_value(wg, "ybottom") - parameter_value(wg, "yborder") - 1);
  screen_picture s;
  std::vector<double> readings;
  for (int i = 0; i < 40 && readings.size() < 6; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!f.dump_screen(shot, &s)) continue;
    std::vector<spectrum_peak> p = wide_graph_peaks(s, wg);
    if (p.empty()) continue;
    r.tone_column = p.front().column;
    r.image_column = image_column;
    for (size_t k = 1; k < p.size() && r.image_column < 0; k++)
      if (std::abs(p[k].column - r.tone_column) >= 40) r.image_column = p[k].column;
    if (r.image_column < 0) continue;
    readings.push_back(-db_per_row * (spectrum_top(s, wg, r.image_column) - spectrum_top(s, wg, r.tone_column)));
  }
  if (readings.size() < 6) return {};
  // The first two while the spectrum's average still fills.
  std::sort(readings.begin() + 2, readings.end());
  r.image_db = (readings[3] + readings[4]) / 2;
  return r;
}

// Helpers of the end-to-end tests: a scratch directory, the real program
// started with its standard streams redirected, and an X server of each
// test's own with xdotool to find the window and send keys.
#pragma once

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/frame/run_settings.h"

inline std::string program_path() { return std::string(TARVIK_BINARY_DIR) + "/tarvik"; }

// Feeds zeros into every capture pipe of the scratch homes at about
// 400 kB/s, so that the program's sound input delivers about as fast as a
// sound card would. A full pipe (nothing captures) drops what doesn't fit.
inline void feed_capture_pipe(int fd)
{
  // Never destroyed: the feeder runs until the process ends.
  static std::mutex* lock = new std::mutex;
  static std::vector<int>* fds = new std::vector<int>;
  static bool started = false;
  std::lock_guard<std::mutex> g(*lock);
  fds->push_back(fd);
  if (started) return;
  started = true;
  std::thread([] {
    static const char zeros[4096] = {};
    for (;;) {
      {
        std::lock_guard<std::mutex> g2(*lock);
        for (int f : *fds)
          if (write(f, zeros, sizeof zeros) < 0) {
          }
      }
      usleep(10000);
    }
  }).detach();
}

// The scratch directory is also the program's home: its sound
// configuration makes the first sound device (ALSA's "default") capture
// the zeros of a pipe and play into nothing, through the file plugin over
// the null device. With `sound_out` ("name" in the directory) what is
// played is written there instead, as a .wav file. Without `zeros` the
// pipe is left for the test to feed.
inline std::string make_scratch_dir(const char* sound_out = nullptr, bool zeros = true)
{
  char templ[] = "/tmp/tarvik_e2e_XXXXXX";
  char* d = mkdtemp(templ);
  if (!d) return std::string();
  std::string dir = d;
  std::string pipe = dir + "/sound_in";
  if (mkfifo(pipe.c_str(), 0600) == 0 && zeros) {
    // Held open for writing here, so the program's reads never see an end.
    int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) feed_capture_pipe(fd);
  }
  // Capture and playback are apart: the file plugin also writes what it
  // captures to its file, which would mix the capture into the played
  // sound's file.
  std::string out = sound_out ? dir + "/" + sound_out : std::string("/dev/null");
  std::ofstream(dir + "/.asoundrc") << "pcm.!default {\n  type asym\n"
                                       "  playback.pcm { type file; slave.pcm { type null }; file \""
                                    << out << "\"; format \"" << (sound_out ? "wav" : "raw")
                                    << "\" }\n"
                                       "  capture.pcm { type file; slave.pcm { type null }; file \"/dev/null\"; "
                                       "infile \""
                                    << pipe << "\"; format \"raw\" }\n}\n";
  return dir;
}

// The number the program gives ALSA's "default" device, which the scratch
// home's configuration routes to its file plugin. The program lists the
// stream's hardware devices first, so on a machine with a sound card
// number 0 would be that card.
inline int scratch_sound_device(bool capture)
{
  snd_pcm_stream_t stream = capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  int count = 0, card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char name[32];
    snprintf(name, sizeof name, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, name, 0) < 0) continue;
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
      snd_pcm_info_t* info;
      snd_pcm_info_alloca(&info);
      snd_pcm_info_set_device(info, unsigned(dev));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, stream);
      if (snd_ctl_pcm_info(ctl, info) == 0) count++;
    }
    snd_ctl_close(ctl);
  }
  return count;
}

// The settings of a run of the real program: those of every test run,
// with the sound going through the scratch home's "default" only.
inline user_interface e2e_settings()
{
  user_interface u = run_settings();
  u.rx_ad_device_no = scratch_sound_device(true);
  u.rx_da_device_no = scratch_sound_device(false);
  return u;
}

// Transmission on, through the scratch home's "default" both ways, with
// settings the transmit side accepts.
inline void set_working_tx_settings(user_interface* u)
{
  u->tx_enable = 1;
  u->tx_ad_device_no = scratch_sound_device(true);
  u->tx_da_device_no = scratch_sound_device(false);
  u->tx_ad_speed = 48000;
  u->tx_da_speed = 48000;
  u->tx_ad_channels = 1;
  u->tx_da_channels = 2;
  u->tx_ad_bytes = 2;
  u->tx_da_bytes = 2;
  u->tx_pilot_tone_db = 40;
  u->tx_pilot_microsec = 1000;
}

inline std::string read_file(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The resident memory of a process in kB, -1 when it can't be read.
inline long resident_kb(pid_t pid)
{
  std::stringstream s(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

// The lines of the run trace (or any text file) as they stand now.
inline std::vector<std::string> trace_lines(const std::string& path)
{
  std::vector<std::string> lines;
  std::stringstream s(read_file(path));
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// Waits until a line equal to text stands in the trace at or after line
// `from`; the index after it, or 0 on timeout.
inline size_t wait_trace_line(const std::string& trace, const std::string& text, size_t from, int timeout_s)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (std::chrono::steady_clock::now() < end) {
    std::vector<std::string> lines = trace_lines(trace);
    for (size_t i = from; i < lines.size(); i++)
      if (lines[i] == text) return i + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

inline int run_shell(const std::string& cmd, std::string* out = nullptr)
{
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) text += buf;
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct run_result {
  int status = -1;  // exit status, or -1 when killed or timed out
  std::string out, err;
};

// A running program with its standard input fed from a string (or
// closed), standard output and error captured to files.
struct program_run {
  pid_t pid = -1;
  std::string dir;
  std::string out_path, err_path;
};

inline program_run start_program(const std::string& dir, const char* stdin_text,
                                 const std::vector<std::string>& env_extra)
{
  program_run r;
  r.dir = dir;
  r.out_path = dir + "/.stdout";
  r.err_path = dir + "/.stderr";
  std::string in_path = dir + "/.stdin";
  if (stdin_text) {
    std::ofstream(in_path) << stdin_text;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (stdin_text) {
      int fd = open(in_path.c_str(), O_RDONLY);
      dup2(fd, 0);
      close(fd);
    } else {
      close(0);
    }
    int fo = open(r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    close(fo);
    close(fe);
    setenv("HOME", dir.c_str(), 1);
    for (const std::string& e : env_extra) putenv(strdup(e.c_str()));
    execl(program_path().c_str(), "tarvik", (char*)nullptr);
    _exit(121);
  }
  r.pid = pid;
  return r;
}

// True when a sanitizer reported in the program's error output: an
// AddressSanitizer, LeakSanitizer or ThreadSanitizer report, or an
// UndefinedBehaviorSanitizer "runtime error".
inline bool has_sanitizer_report(const std::string& err)
{
  return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

// Waits for the program's end (killing it after timeout_s). Every run's
// error output is checked here: a sanitizer's report of the program fails
// the test that ran it, whatever the test goes on to check.
inline run_result wait_program(program_run& r, int timeout_s)
{
  run_result res;
  int st = 0;
  for (int i = 0; i < timeout_s * 20; i++) {
    pid_t w = waitpid(r.pid, &st, WNOHANG);
    if (w == r.pid) {
      res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      r.pid = -1;
      break;
    }
    usleep(50000);
  }
  if (r.pid > 0) {
    kill(r.pid, SIGKILL);
    waitpid(r.pid, &st, 0);
    r.pid = -1;
  }
  res.out = read_file(r.out_path);
  res.err = read_file(r.err_path);
  if (has_sanitizer_report(res.err)) ADD_FAILURE() << "a sanitizer reported in the program:\n" << res.err;
  return res;
}

// The X window id of the program's window, or "" when it didn't appear.
inline std::string wait_for_window(const program_run& r, const std::string& display, int timeout_s)
{
  for (int i = 0; i < timeout_s * 10; i++) {
    std::string id;
    if (run_shell("DISPLAY=" + display + " xdotool search --name '^Tarvik-03.11$' 2>/dev/null | head -n 1",
                  &id) == 0 &&
        !id.empty()) {
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
      return id;
    }
    int st;
    if (waitpid(r.pid, &st, WNOHANG) != 0) return "";
    usleep(100000);
  }
  return "";
}

inline void send_key(const std::string& display, const std::string& window, const char* key)
{
  std::string x = "DISPLAY=" + display + " xdotool ";
  run_shell(x + "windowfocus --sync " + window + " 2>/dev/null; " + x + "key " + key + " 2>/dev/null");
}

// Digits, letters and the few signs file names need, one key each.
inline void send_text(const std::string& display, const std::string& window, const std::string& text)
{
  for (char c : text) {
    std::string k(1, c);
    if (c == '.') k = "period";
    if (c == '/') k = "slash";
    if (c == '_') k = "underscore";
    send_key(display, window, k.c_str());
  }
}

// Each window test gets an X server of its own: tests run in parallel and
// xdotool finds windows by title.
struct own_display {
  pid_t pid = -1;
  std::string name;  // ":N"
  bool start()
  {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (fds[1] != 3) {
        dup2(fds[1], 3);
        close(fds[1]);
      }
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      // No reset when the last client leaves: a reset drops a client that
      // is still connecting (the program opens the display twice, and
      // the window search comes and goes).
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = 0, got;
    while (n < (ssize_t)sizeof buf - 1 && (got = read(fds[0], buf + n, 1)) == 1 && buf[n] != '\n') n++;
    close(fds[0]);
    if (n <= 0) return false;
    buf[n] = 0;
    name = std::string(":") + buf;
    return true;
  }
  ~own_display()
  {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A scratch working directory and home for the recording tests, the text
// screen and keyboard the dialogues use, a key presser that answers every
// key wait, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conductor/startup.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "io/recording_lists.h"
#include "io/wav_file.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/frame/file_util.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"

// Little-endian fields appended to a byte string.
inline void add16(std::string& s, uint32_t v)
{
  uint8_t b[2];
  put_le16(b, v);
  s.append(reinterpret_cast<char*>(b), 2);
}
inline void add32(std::string& s, uint32_t v)
{
  uint8_t b[4];
  put_le32(b, v);
  s.append(reinterpret_cast<char*>(b), 4);
}
inline void add_double(std::string& s, double d)
{
  uint8_t b[8];
  put_le_double(b, d);
  s.append(reinterpret_cast<char*>(b), 8);
}
inline uint32_t field32(const std::string& s, size_t at)
{
  return get_le32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}
inline uint32_t field16(const std::string& s, size_t at)
{
  return get_le16(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// Output of a shell command (stdout only).
inline std::string command_output(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A file size limit for the process while it lives, as a full disk: a
// write past it fails with EFBIG (SIGXFSZ ignored meanwhile).
struct file_size_limit {
  struct rlimit old {};
  struct sigaction kept {};
  bool set = false;
  explicit file_size_limit(rlim_t bytes)
  {
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &kept);
    struct rlimit small = old;
    small.rlim_cur = bytes;
    set = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  // Lifts the limit before the end of its scope.
  void lift()
  {
    if (!set) return;
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &kept, nullptr);
    set = false;
  }
  ~file_size_limit() { lift(); }
};

struct IoFixture : ::testing::Test {
  std::string dir;
  std::string old_cwd;
  std::string old_home;
  bool had_home = false;
  user_interface saved_ui{};
  genparm_record saved_genparm{};
  freq_window_record saved_fg{};
  int saved_direction = 0, saved_mode = 0, saved_width = 0, saved_height = 0;
  std::string saved_name, saved_par_name;
  test_key_ring keys;
  test_semaphores semaphores;

  void SetUp() override
  {
    char tmpl[] = "/tmp/tarvik_io_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    if (const char* h = getenv("HOME")) {
      had_home = true;
      old_home = h;
    }
    setenv("HOME", dir.c_str(), 1);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    saved_width = screen_width;
    saved_height = screen_height;
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    compute_text_grid();
    semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    keys.install();
    flush_keyboard();
    kill_flag.store(0);
    error_number.store(0);
    saved_ui = ui;
    saved_genparm = genparm;
    saved_fg = fg;
    saved_direction = passband_direction.load();
    saved_mode = mode_index.load();
    saved_name = recording_name;
    saved_par_name = recording_par_name;
    mode_index.store(0);
    file_input_state.store(0);
    wav_input = 0;
    screen_clear();
  }
  void TearDown() override
  {
    close_raw_recording();
    stop_audio_recording(1);
    close_input_recording();
    audio_recording_on.store(0);
    raw_recording_on.store(0);
    file_input_state.store(0);
    frequency_from_input.store(0);
    wav_input = 0;
    recording_start = 0;
    raw_save_flags = 0;
    list_select = 0;
    list_choice = -1;
    ui = saved_ui;
    genparm = saved_genparm;
    fg = saved_fg;
    passband_direction.store(saved_direction);
    mode_index.store(saved_mode);
    snprintf(recording_name, recording_name_size, "%s", saved_name.c_str());
    snprintf(recording_par_name, recording_par_name_size, "%s", saved_par_name.c_str());
    error_number.store(0);
    flush_keyboard();
    keys.restore();
    semaphores.restore();
    if (saved_width > 0 && saved_height > 0) set_screen_size(saved_width, saved_height);
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    if (had_home)
      setenv("HOME", old_home.c_str(), 1);
    else
      unsetenv("HOME");
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  static void type_keys(const char* keys)
  {
    for (const char* k = keys; *k; k++) key_ring_put(*k);
  }

  // Screens seen while fn ran: a helper looks every 60 ms and, once no key
  // is waiting in the ring, presses the next of keys (space after them),
  // and looks again as soon as the key is taken: a screen drawn between a
  // look and the key, and cleared once the key is read, is seen too.
  std::vector<std::vector<uint8_t>> looks;
  void run_answering(const std::function<void()>& fn, const char* keys = "")
  {
    std::atomic<bool> done{false};
    looks.clear();
    std::mutex m;
    std::thread helper([&] {
      const char* k = keys;
      auto look_now = [&] {
        std::vector<uint8_t> look(size_t(screen_width) * size_t(screen_height));
        get_box(0, 0, screen_width, screen_height, look.data());
        std::lock_guard<std::mutex> g(m);
        looks.push_back(std::move(look));
      };
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        if (done) break;
        look_now();
        if (key_ring_read.load() != key_ring_write.load()) continue;
        key_ring_put(*k ? *k++ : ' ');
        // A reader holds on for 10 ms after taking a key.
        for (int t = 0; t < 60 && !done && key_ring_read.load() != key_ring_write.load(); t++)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done) look_now();
      }
    });
    fn();
    done = true;
    helper.join();
    flush_keyboard();
    // What the routine left on the screen counts too.
    std::vector<uint8_t> last(size_t(screen_width) * size_t(screen_height));
    get_box(0, 0, screen_width, screen_height, last.data());
    looks.push_back(std::move(last));
  }

  // Whether text stood at the cell in one of the looks: the look's cells
  // are compared with the text drawn on a row of colour background.
  bool was_shown(int column, int row, const char* text, int background = 0)
  {
    int x = column * text_grid.advance, y = row * text_grid.line_height;
    int w = int(strlen(text)) * text_grid.advance, h = text_grid.line_height;
    if (x + w > screen_width) w = screen_width - x;
    std::vector<uint8_t> keep(size_t(w) * size_t(h)), want(size_t(w) * size_t(h));
    get_box(x, y, w, h, keep.data());
    fill_box(x, y, w, h, background);
    set_text_color(7);
    show_text_at_cell(column, row, text);
    get_box(x, y, w, h, want.data());
    put_box(x, y, w, h, keep.data());
    for (auto& look : looks) {
      bool same = true;
      for (int r = 0; r < h && same; r++)
        same = memcmp(look.data() + size_t(y + r) * size_t(screen_width) + size_t(x),
                      want.data() + size_t(r) * size_t(w), size_t(w)) == 0;
      if (same) return true;
    }
    return false;
  }

  // Pixels of the colour in the w x h block at (x, y).
  static int pixels_in(int colour, int x, int y, int w, int h)
  {
    std::vector<uint8_t> box(size_t(w) * size_t(h));
    get_box(x, y, w, h, box.data());
    int n = 0;
    for (uint8_t b : box) n += b == colour;
    return n;
  }

  std::string data_dir() const { return dir + "/tarvik_data/"; }
  void make_data_dir() const { ASSERT_EQ(mkdir_p(data_dir()), 0); }
  static int mkdir_p(const std::string& d) { return std::system(("mkdir -p '" + d + "'").c_str()); }
};

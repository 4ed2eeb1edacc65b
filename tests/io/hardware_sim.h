// Helpers of the device tests: the simulated libraries' paths, their
// scripts and logs, a timf1 ring of the test's own, and polling waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "io/converter_units.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "platform/dynlib.h"
#include "tests/eventually.h"

inline std::string sim_library(const std::string& folder, const std::string& file)
{
  return std::string(TARVIK_BINARY_DIR) + "/sim/" + folder + "/" + file;
}

inline std::vector<std::string> read_lines(const std::string& path)
{
  std::vector<std::string> lines;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) lines.push_back(line);
  return lines;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// A simulated device's script and log in a scratch folder, named to the
// simulation through its two environment variables.
struct sim_files {
  std::string dir, script, log, script_var, log_var;
  void open(const std::string& prefix, const std::string& text)
  {
    std::string tmpl = "/tmp/tarvik_" + prefix + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    script = dir + "/script";
    log = dir + "/log";
    script_var = "TARVIK_SIM_" + prefix + "_SCRIPT";
    log_var = "TARVIK_SIM_" + prefix + "_LOG";
    std::ofstream(script) << text;
    setenv(script_var.c_str(), script.c_str(), 1);
    setenv(log_var.c_str(), log.c_str(), 1);
  }
  std::vector<std::string> lines() const { return read_lines(log); }
  void close()
  {
    if (dir.empty()) return;
    unsetenv(script_var.c_str());
    unsetenv(log_var.c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
    dir.clear();
  }
};

// The simulated parallel port library loaded with a script and reset, its
// two entries installed as start-up installs them; unload() puts the port
// back to "no library" and closes the handle once.
struct sim_port {
  os_library* lib = nullptr;
  sim_files files;
  void load(const std::string& script)
  {
    files.open("INPOUT", script);
    lib = os_library_open(sim_library("inpout_good", "libinpout32.so").c_str());
    ASSERT_NE(lib, nullptr);
    auto reset = reinterpret_cast<void (*)()>(os_library_symbol(lib, "sim_inpout_reset"));
    ASSERT_NE(reset, nullptr);
    reset();
    Inp32 = reinterpret_cast<inp32_entry>(os_library_symbol(lib, "Inp32"));
    Out32 = reinterpret_cast<out32_entry>(os_library_symbol(lib, "Out32"));
    port_library_loaded = 1;
  }
  void unload()
  {
    parport_usable = 0;
    port_library_loaded = 0;
    Inp32 = nullptr;
    Out32 = nullptr;
    if (lib) os_library_close(lib);
    lib = nullptr;
    files.close();
  }
};

// A timf1 ring of the test's own, with the input path's positions at 0;
// the previous values come back on restore.
struct test_ring {
  std::vector<uint8_t> memory;
  uint8_t* saved_timf1 = nullptr;
  int saved_mask = 0, saved_release = 0;
  int64_t saved_bytes = 0;
  int saved_block_bytes = 0, saved_block_frames = 0, saved_framesize = 0;
  float saved_rate = 0;
  void install(int bytes, int block_bytes, int block_frames, float rate)
  {
    memory.assign(size_t(bytes), 0);
    saved_timf1 = timf1;
    saved_mask = timf1_mask;
    saved_release = timf1_release_bytes;
    saved_bytes = timf1_bytes;
    saved_block_bytes = snd[RXAD].block_bytes;
    saved_block_frames = snd[RXAD].block_frames;
    saved_framesize = snd[RXAD].framesize;
    saved_rate = snd[RXAD].interrupt_rate;
    timf1 = memory.data();
    timf1_mask = bytes - 1;
    timf1_bytes = bytes;
    timf1_release_bytes = block_bytes;
    timf1_write_pos = 0;
    timf1_block_pos = 0;
    timf1_ready_pos = 0;
    timf1_read_pos = 0;
    snd[RXAD].block_bytes = block_bytes;
    snd[RXAD].block_frames = block_frames;
    snd[RXAD].framesize = block_bytes / block_frames;
    snd[RXAD].interrupt_rate = rate;
  }
  void restore()
  {
    timf1 = saved_timf1;
    timf1_mask = saved_mask;
    timf1_release_bytes = saved_release;
    timf1_bytes = saved_bytes;
    timf1_write_pos = 0;
    timf1_block_pos = 0;
    timf1_ready_pos = 0;
    timf1_read_pos = 0;
    snd[RXAD].block_bytes = saved_block_bytes;
    snd[RXAD].block_frames = saved_block_frames;
    snd[RXAD].framesize = saved_framesize;
    snd[RXAD].interrupt_rate = saved_rate;
  }
};

// Runs an input thread body in its slot and stops it the way the main
// menu does.
struct input_thread_run {
  int n = -1;
  thread_entry saved{};
  void launch(int slot, void (*body)())
  {
    n = slot;
    saved = thread_table[n];
    thread_table[n].body = body;
    launch_worker_thread(n);
  }
  // Stops the thread (when it still has a command) and joins it.
  void stop()
  {
    if (n < 0) return;
    if (thread_command[n].load() != THRCMD_IDLE) stop_thread(n);
    os_thread_join(&thread_handle[n]);
    thread_command[n] = THRCMD_IDLE;
    thread_status[n] = THRSTAT_IDLE;
    thread_table[n] = saved;
    n = -1;
  }
};

// What an input thread's run changes besides the ring: the settings, the
// frequency window's record, the first FFT's timing and the input path's
// pacing and counters. Saved at set-up, given back at the end.
struct saved_receiver_run {
  user_interface ui_copy;
  freq_window_record fg_copy;
  int new_points = 0;
  float ratio = 0, speed = 0, time = 0, bin_width = 0;
  int interval = 0, countdown = 0;
  void save()
  {
    ui_copy = ui;
    fg_copy = fg;
    new_points = fft1_new_points;
    ratio = interleave_ratio;
    speed = timf1_sampling_speed;
    time = fft1_transform_time;
    bin_width = fft1_bin_width;
    interval = screen_block_interval;
    countdown = screen_block_countdown;
    kill_flag = 0;
    error_number = 0;
    input_block_count = 0;
  }
  void restore()
  {
    ui = ui_copy;
    fg = fg_copy;
    fft1_new_points = new_points;
    interleave_ratio = ratio;
    timf1_sampling_speed = speed;
    fft1_transform_time = time;
    fft1_bin_width = bin_width;
    screen_block_interval = interval;
    screen_block_countdown = countdown;
    input_block_count = 0;
    input_overrun_count = 0;
    measured_input_rate = 0;
    kill_flag = 0;
    error_number = 0;
  }
};

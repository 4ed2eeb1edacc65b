// The fixture of the sound-card set-up tests: a screen, a key ring of its
// own, a working folder for the set-up log, and the dialogue run on a
// thread of its own with the keys typed beforehand.
#pragma once

#include <gtest/gtest.h>

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/portaudio_out.h"
#include "io/soundcard_setup.h"
#include "io/wave_audio.h"
#include "tests/frame/key_ring_util.h"
#include "tests/io/sound_env.h"

namespace sound_env {

inline std::string number(int n) { return std::to_string(n); }

struct SetupFixture : ::testing::Test {
  saved_settings keep;
  std::filesystem::path old_cwd;
  std::filesystem::path dir;
  test_key_ring own_keys;
  void SetUp() override
  {
    kill_flag = 0;
    error_number = 0;
    ASSERT_TRUE(set_screen_size(1024, 768));
    build_palette();
    select_font(1);
    own_keys.install();
    key_ring_write = 0;
    key_ring_read = 0;
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    while (try_wait_semaphore(SEM_KEYBOARD)) {
    }
    old_cwd = std::filesystem::current_path();
    dir = home() / ("setup_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    ui = user_interface{};
    ui.max_dma_rate = 50;
  }
  void TearDown() override
  {
    close_rx_audio_input();
    ui.native_alsa = 0;
    start_or_stop_portaudio();
    kill_flag = 0;
    error_number = 0;
    own_keys.restore();
    std::filesystem::current_path(old_cwd);
  }
  static void type(const std::vector<std::string>& answers)
  {
    for (const std::string& a : answers)
      for (char c : a) key_ring_put(c == '\n' ? 13 : uint8_t(c));
  }
  // Runs the dialogue until it returns; false when it waited for more keys.
  static bool run_setup()
  {
    std::atomic<int> done{0};
    std::thread t([&] {
      setup_soundcard();
      done = 1;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool finished = done.load() != 0;
    if (!finished) {
      kill_flag = 1;
      post_semaphore(SEM_KEYBOARD);
    }
    t.join();
    return finished && key_ring_read.load() == key_ring_write.load();
  }
};

}  // namespace sound_env

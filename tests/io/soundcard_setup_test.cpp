// The sound-card set-up dialogue driven by keys through the key ring, on
// the devices of the tests' ALSA configuration: the ui sound settings it
// writes for the answers given.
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

using namespace sound_env;

namespace {

std::string number(int n) { return std::to_string(n); }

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

TEST_F(SetupFixture, OneDeviceWaveOutputNormalMode)
{
  int in = wave_device_number("tvk_st16_a", true);
  int out = wave_device_number("tvk_out", false);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // First device, no second one, plain format, speed, radio interface 2,
  // wave output, keep it, DMA rate, any key.
  type({number(in) + "\n", "N", "N", "48000\n", "2", "N", number(out) + "\n", "Y", "200\n", " "});
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(ui.rx_ad_device_no, in);
  EXPECT_EQ(ui.rx_da_device_no, out);
  EXPECT_EQ(ui.native_alsa, 0);
  EXPECT_EQ(ui.rx_ad_speed, 48000);
  EXPECT_EQ(ui.rx_input_mode, 4);
  EXPECT_EQ(ui.rx_rf_channels, 1);
  EXPECT_EQ(ui.rx_ad_channels, 2);
  EXPECT_EQ(ui.rx_min_da_bytes, 1);
  EXPECT_EQ(ui.rx_max_da_bytes, 2);
  EXPECT_EQ(ui.rx_min_da_channels, 1);
  EXPECT_EQ(ui.rx_max_da_channels, 2);
  EXPECT_EQ(ui.rx_min_da_speed, 8000);
  EXPECT_EQ(ui.rx_max_da_speed, 96000);
  EXPECT_EQ(ui.max_dma_rate, 200);
  // The test open of the capture was closed again, the log written.
  EXPECT_EQ(rx_input_open.load(), 0);
  EXPECT_TRUE(std::filesystem::exists("soundboard_init.log"));
  EXPECT_EQ(soundboard_log, nullptr);
}

TEST_F(SetupFixture, TwoDevicesExtended24BitsPortAudioOutput)
{
  int first = wave_device_number("tvk_st32", true);
  int second = wave_device_number("tvk_st16_b", true);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ui.native_alsa = 4;
  start_or_stop_portaudio();
  int pa = portaudio_device_number("tvk_pa");
  ASSERT_GE(pa, 0);
  // The same device as second is asked again; radio interface 1 is not
  // offered for two devices and its key is ignored.
  type({number(first) + "\n", "Y", number(first) + "\n", number(second) + "\n", "Y", "96000\n", "24\n", "1",
        "4", "Y", number(pa) + "\n", "Y", "100\n", " "});
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(ui.rx_ad_device_no, second * 256 + first + 256);
  EXPECT_EQ(ui.native_alsa, 1 | 4);
  EXPECT_EQ(ui.rx_ad_speed, 96000);
  EXPECT_EQ(ui.rx_input_mode, 1 | 6);
  EXPECT_EQ(ui.rx_rf_channels, 2);
  EXPECT_EQ(ui.rx_ad_channels, 4);
  EXPECT_EQ(ui.rx_da_device_no, pa);
  EXPECT_EQ(ui.rx_min_da_speed, 8000);
  EXPECT_EQ(ui.rx_max_da_speed, 192000);
  EXPECT_EQ(ui.rx_min_da_bytes, 1);
  EXPECT_EQ(ui.rx_max_da_bytes, 2);
  EXPECT_EQ(ui.rx_min_da_channels, 1);
  EXPECT_EQ(ui.rx_max_da_channels, 2);
  EXPECT_EQ(ui.max_dma_rate, 100);
  EXPECT_EQ(portaudio_ready.load(), 1);
}

TEST_F(SetupFixture, NewcomerModeSkipsTheExpertQuestions)
{
  ui.newcomer_mode = 1;
  int in = wave_device_number("tvk_mono_a", true);
  int out = wave_device_number("tvk_out", false);
  type({number(in) + "\n", "8000\n", "1", "N", number(out) + "\n", " "});
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(ui.rx_ad_device_no, in);
  EXPECT_EQ(ui.native_alsa, 0);
  EXPECT_EQ(ui.rx_ad_speed, 8000);
  EXPECT_EQ(ui.rx_input_mode, 0);
  EXPECT_EQ(ui.rx_ad_channels, 1);
  EXPECT_EQ(ui.rx_da_device_no, out);
  EXPECT_EQ(ui.max_dma_rate, 70);
}

TEST_F(SetupFixture, DisablingTheOutputWidensItsLimits)
{
  int in = wave_device_number("tvk_st16_a", true);
  int out = wave_device_number("tvk_out", false);
  type({number(in) + "\n", "N", "N", "48000\n", "3", "N", number(out) + "\n", "N", "10\n", " "});
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(ui.rx_da_device_no, -2);
  EXPECT_EQ(ui.rx_rf_channels, 2);
  EXPECT_EQ(ui.rx_input_mode, 2);
  EXPECT_EQ(ui.rx_min_da_speed, 5000);
  EXPECT_EQ(ui.rx_max_da_speed, 192000);
  EXPECT_EQ(ui.max_dma_rate, 10);
}

}  // namespace

// The sound-card set-up dialogue driven by keys through the key ring, on
// the devices of the tests' ALSA configuration: the ui sound settings it
// writes for the answers given. The PortAudio path has a test binary of
// its own (tests/io/portaudio_setup).
#include <gtest/gtest.h>

#include "tests/io/setup_fixture.h"

using namespace sound_env;

namespace {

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

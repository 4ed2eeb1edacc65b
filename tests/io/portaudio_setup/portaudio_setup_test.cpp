// The sound-card set-up dialogue with the PortAudio output and its device
// test, driven by keys. PortAudio probes every output device it finds, and
// each probe of a device without a buffer limit (the null device) costs
// much memory: this binary's configuration holds one output device, and
// its tests run alone.
#include "tests/io/setup_fixture.h"

using namespace sound_env;

namespace {

::testing::Environment* const sound_environment = ::testing::AddGlobalTestEnvironment(new Environment(false));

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

}  // namespace

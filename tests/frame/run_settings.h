// The settings of a test run of a mode, in-process and in the real
// program: a sound card at 48 kHz, one real channel, output limits that
// pass the run start's check, no transmitter, no PortAudio, no network.
#pragma once

#include "frame/userint.h"

inline user_interface run_settings()
{
  user_interface u{};
  u.vga_mode = 10;
  u.screen_width = 50;
  u.screen_height = 50;
  u.font_scale = 1;
  u.mouse_speed = 8;
  u.max_dma_rate = 1000;
  u.rx_input_mode = 0;
  u.rx_rf_channels = 1;
  u.rx_ad_channels = 1;
  u.rx_ad_speed = 48000;
  u.rx_da_device_no = 0;
  u.rx_min_da_speed = 8000;
  u.rx_max_da_speed = 48000;
  u.rx_max_da_channels = 2;
  u.rx_max_da_bytes = 2;
  u.rx_min_da_channels = 1;
  u.rx_min_da_bytes = 1;
  u.tx_ad_device_no = -1;
  u.tx_da_device_no = -1;
  u.max_blocked_cpus = 0;
  u.check = ui_check_stamp;
  return u;
}

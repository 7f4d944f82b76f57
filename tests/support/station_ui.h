// The user-interface record of a plain station (96 kHz real input on one
// channel, output 5 to 48 kHz), shared by the tests and the fuzz targets.
#pragma once

#include "params/params.h"

namespace ombrix::test {

inline ui_record station_ui() {
  ui_record u{};
  u.vga_mode = 12;
  u.screen_width = 80;
  u.screen_height = 80;
  u.font_scale = 1;
  u.mouse_speed = 8;
  u.max_dma_rate = 500;
  u.rx_input_mode = 0;
  u.rx_rf_channels = 1;
  u.rx_ad_channels = 1;
  u.rx_ad_speed = 96000;
  u.rx_ad_device_no = 0;
  u.rx_min_da_speed = 5000;
  u.rx_max_da_speed = 48000;
  u.rx_min_da_channels = 1;
  u.rx_max_da_channels = 2;
  u.rx_min_da_bytes = 1;
  u.rx_max_da_bytes = 2;
  u.tx_da_device_no = -1;
  u.check = UI_CHECK;
  return u;
}

}  // namespace ombrix::test

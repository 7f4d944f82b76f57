// What the benchmarks of a receive run share: the frame buffer the window
// makers draw into, and a Normal CW run on one sound card with the mode's
// defaults, before the chain is sized.
#pragma once

#include <cstring>

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix::bench {

// A Normal CW run at `rate` Hz on one sound card of 2 x rf input channels
// (I/Q per RF channel), genparm from the mode's defaults.
inline void sound_card_run(int rate, int rf) {
  if (screen_pixels == nullptr) {
    make_frame_buffer(1024, 768);
    convert_palette();
    init_font(1);
  }
  ui.rx_rf_channels = rf;
  ui.rx_ad_channels = 2 * rf;
  ui.rx_ad_speed = rate;
  ui.rx_ad_device_no = 0;
  ui.max_dma_rate = 1000;
  ui.rx_min_da_channels = 1;
  ui.network_flag = 0;
  ui.tx_enable = 0;
  run_mode = 1;
  screen_kind = 2;
  std::memcpy(genparm, genparm_defaults[run_mode], sizeof genparm_defaults[run_mode]);
  genparm[MODE_AD_SPEED] = rate;
  run_status = 0;
}

}  // namespace ombrix::bench

// The output settings of the baseband stage: "Default output mode" taken
// apart and put together again, and the rule that keeps them within what
// the output sound card allows.
#include <algorithm>

#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

int bg_da_bytes = 1, bg_da_channels = 1, output_mode = 0, coh_mode = 0, delay_stereo = 0,
    xy_stereo = 0;
int bg_agc_request = 0;
int bb_channels = 1;
int da_block_frames = 0;
int afc2_on = 0;
int output_clip = 126;
float expander_k = 0.0f, expander_scale = 0.0f;
std::atomic<float> output_peak{0.0f};
float am_limit = 0.0f;

namespace {
constexpr int MODE_AM = 5;
}  // namespace

// Unpacks one bit field per setting: 71 (1 + 2 + 4 + 64) gives two bytes, two channels, output
// mode 1, coherent mode 0 and Del on. bg_output_mode_number packs the same fields back into 71.
void bg_output_settings(int32_t m) {
  bg_da_bytes = (m & 1) + 1;
  bg_da_channels = ((m >> 1) & 1) + 1;
  output_mode = (m >> 2) & 3;
  coh_mode = (m >> 4) & 3;
  delay_stereo = (m >> 6) & 1;
  xy_stereo = (m >> 7) & 1;
}

int bg_output_mode_number() {
  return (bg_da_bytes - 1) + 2 * (bg_da_channels - 1) + 4 * output_mode + 16 * coh_mode +
         64 * delay_stereo + 128 * xy_stereo;
}

void bg_output_mode_check() {
  int agc = bg_agc_request;
  if (agc > 2) agc = 0;
  // Flag 2, one envelope per channel, survives only in AM with coherent mode 2; elsewhere the mask
  // turns it into 0, not 1.
  if (!(run_mode == MODE_AM && coh_mode == 2)) agc &= 1;
  if (morse_decode_on()) agc = 0;
  bg.agc_flag = agc;
  bg_agc_request = agc;

  // A value outside the card's range falls to the card's minimum, not to the nearer limit.
  if (bg_da_bytes < ui.rx_min_da_bytes || bg_da_bytes > ui.rx_max_da_bytes)
    bg_da_bytes = ui.rx_min_da_bytes;
  da_bytes = bg_da_bytes;
  if (bg_da_channels < ui.rx_min_da_channels || bg_da_channels > ui.rx_max_da_channels)
    bg_da_channels = ui.rx_min_da_channels;
  da_channels = bg_da_channels;

  bb_channels = 1;
  if (coh_mode == 1 || coh_mode == 2 || delay_stereo || xy_stereo) {
    // Two baseband channels need two output channels, so on a one-channel card the modes that want
    // them are switched off.
    if (ui.rx_max_da_channels == 1) {
      if (coh_mode == 1 || coh_mode == 2) coh_mode = 0;
      delay_stereo = 0;
      xy_stereo = 0;
    } else {
      bb_channels = 2;
    }
  }
  if (bg_da_channels < bb_channels) da_channels = bb_channels;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  da_channels = std::clamp(da_channels.load(), ui.rx_min_da_channels,
                           std::max(ui.rx_min_da_channels, ui.rx_max_da_channels));
  bg_da_channels = da_channels;

  // The sign is -1 when a one-channel baseband fills two output channels although the card would
  // also take one.
  da_copy_sign = (bb_channels == 1 && da_channels == 2 && !delay_stereo && !xy_stereo &&
                  ui.rx_min_da_channels == 1)
                     ? -1
                     : 1;
  da_bytes_per_frame = da_channels * bg_da_bytes;
  da_block_frames = da_bytes_per_frame > 0 ? rx_output_bufbytes / da_bytes_per_frame : 0;
  afc2_on = ((afc_on() && ag.mode != 0) || coh_mode != 0) && bg.afc2_range != 0;
}

}  // namespace ombrix

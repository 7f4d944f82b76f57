// The output settings of the baseband stage: what "Default output mode" and
// the output card allow (sample bytes, channels, output and coherent modes,
// Del and X+Y), and the output constants that follow from them.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// Output settings from "Default output mode" (bit 0 bytes - 1, bit 1
// channels - 1, bits 2-3 output mode, bits 4-5 coherent mode, bit 6 Del,
// bit 7 X+Y), and the AGC flag asked for. Set by the run's set-up and the
// baseband graph's controls (narrowband thread), read by the chain.
extern int bg_da_bytes, bg_da_channels, output_mode, coh_mode, delay_stereo, xy_stereo;
extern int bg_agc_request;
// What the output settings decide (bg_output_mode_check): the baseband
// output channels, the frames of one output buffer, the AFC2 centring and
// the sign of the second output channel of a one-channel baseband. The
// output's sample bytes and channels themselves are da_bytes and
// da_channels (input/input.h).
extern int bb_channels;
extern int da_block_frames;
extern int afc2_on;
// Output constants: the largest output sample, the expander's constants and
// the output peak the level bar shows (set by the output, reset by the bar).
extern int output_clip;
extern float expander_k, expander_scale;
extern std::atomic<float> output_peak;
// The AM limiter's level (set with the baseband graph's scales).
extern float am_limit;
// The output settings from a "Default output mode" value, and the value
// they make.
void bg_output_settings(int32_t default_output_mode);
int bg_output_mode_number();
// The output-settings rule: the AGC flag, the sample bytes and channels the
// output card allows, the baseband channels the modes need, the frame and
// buffer sizes, the AFC2 centring.
void bg_output_mode_check();

}  // namespace ombrix

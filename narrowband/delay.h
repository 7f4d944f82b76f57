// The signal delay of every stage, measured from the ring positions, and the
// wanted delay from input to audio output that the audio start sets up.
#pragma once

namespace ombrix {

// The stage delays themselves (delay_total and the rest) are in
// input/input.h: the audio output's delay watch and the replay read them.
// Computes every stage's delay and delay_total (the audio output's delay
// watch calls it before each check). With no main signal only the input
// and the wideband rings count, and the audio delays are 0.
void update_delay_times();
// The baseband points between the resampler's next output sample and
// bb_write, measured from the ring positions (bb_ahead while no output
// format is set). update_delay_times only reports it as delay_baseband:
// the narrowband thread alone takes it over into bb_ahead.
float baseband_points_ahead();
// The rows of update_delay_times that the audio start also needs alone:
// delay_raw, and delay_timf2 with delay_fft2.
void raw_buffer_delay();
void timf2_fft2_delay();
// The seconds between two delay checks of the audio output: seven of the
// chain's longest transform, in whole seconds; 0 below one second.
double delay_check_interval();

// The wanted delay from input to audio output and how many source
// transforms the narrowband chain starts back from the newest.
struct output_delay_inputs {
  float margin_ms = 0.0f;   // "Output delay margin (ms)"
  int replaying = 0;        // file_state 2
  int da_block_frames = 0, output_rate = 1;
  int fft3_size = 0;
  float timf3_sampling_speed = 1.0f;
  int afc2_on = 0, afc2_delay = 0;
  float delay_raw = 0.0f;
  float delay_da = -1.0f;   // the output device's queue in seconds, -1 unknown
  int fft2_on = 0;
  int transform_size = 0;   // fft1_size, or fft2_size with the second FFT
  float timf1_sampling_speed = 1.0f;
  float transform_time = 1.0f;
  int afc_on = 0, afc_delay = 0;
  int ring_transforms = 0, valid_transforms = 0;
};
struct output_delay_plan {
  float target = 0.0f;
  int back_transforms = 0;
};
output_delay_plan plan_output_delay(const output_delay_inputs &in);
void init_output_delay();

}  // namespace ombrix

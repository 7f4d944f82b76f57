// The resampler: the baseband output ring interpolated into audio frames of
// the output rate, with the BFO rotation, the AGC, the expander, limiter and
// clip, and the announcement of whole audio buffers to the output thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// The audio ring da_buf (da_mask + 1 bytes of frames of da_channels samples;
// 8-bit samples unsigned, value + 128; 16-bit signed little-endian): the
// resampler writes frames at da_write, the narrowband thread announces whole
// buffers of rx_output_bufbytes on semaphore 2 up to da_posted, and the audio
// output thread reads behind it.
extern std::atomic<int> da_write, da_posted;
// Everything below is the narrowband thread's (the resampler, the audio
// start, the baseband graph's controls); the delay measurement and the
// audio output read it. The resampler's place in the baseband ring: the
// position that belongs to byte 0 of the current cycle of da_buf, the
// points between the next output sample and bb_write, and the newest point
// the next output sample needs.
// bb_out_pos is atomic: the output thread's delay check reads it.
extern std::atomic<float> bb_out_pos;
extern float bb_ahead;
extern int bb_out_needed;
// Output frames one computed sample spans (1, 2, 4 or 8), and the factor
// asked for (taken over when da_buf wraps).
extern int upsample_factor, upsample_request;
// The BFO rotation: the phasor, starting at (1, 0), and its step per
// computed sample.
struct bfo_rotation {
  double re = 1.0, im = 0.0;
  double step_re = 1.0, step_im = 0.0;
};
extern bfo_rotation bfo_phasor;
extern float output_gain_factor;   // linear audio gain
// +1 or -1: the second output channel of a one-channel baseband is the first
// times it.
extern int da_copy_sign;
extern float output_delay_target;  // seconds from input to audio output

// Everything one resampler call reads besides the rings.
struct resampler_config {
  int bytes_per_frame = 1;  // da_bytes_per_frame
  int sample_bytes = 1;     // 1 or 2
  int out_channels = 1;     // da_channels
  int bb_channels = 1;      // complex values per point of bb_out_ring
  int bb_size = 0;          // points of the baseband ring (a power of two)
  int agc_flag = 0;         // 0 none, 1 one envelope, 2 one per channel
  float gain = 1.0f;        // output_gain_factor
  float am_limit = 0.0f;
  float clip = 126.0f;      // output_clip
  int level_mode = 0;       // output_mode: 0 plain, 1 expander, 2 limiter
  float expander_k = 0.0f, expander_scale = 0.0f;
  int copy_sign = 1;        // second output channel of a one-channel baseband
  int use_bfo = 0;
  float bfo_freq = 0.0f;    // Hz
  int output_rate = 8000;
  int da_mask = 0;
  int bufbytes = 32;        // rx_output_bufbytes
};
// The resampler's own state between calls.
struct resampler_state {
  float bb_out_pos = 0.0f, bb_ahead = 0.0f;
  int bb_out_needed = 0;
  float ratio = 1.0f, step = 1.0f;
  int upsample_factor = 1, upsample_request = 1;
  bfo_rotation bfo;
  float peak = 0.0f;
  int da_write = 0;
};
// Interpolates bb_out_ring (bb_channels complex values per point, written up
// to bb_write) into frames of da_buf from st.da_write while more than one
// buffer is free before da_read and more than 2 points lie ahead. Returns 0,
// or 994578 when da_write left the ring.
int resample_to_audio(const resampler_config &c, resampler_state &st, const float *bb_out_ring,
                      const float *bb_agc_amp, int bb_write, int da_read, uint8_t *da_buf);
void baseband_to_output();
// Whole buffers waiting to be announced: unannounced bytes beyond one buffer
// and one baseband point's frames (frame_step bytes).
int audio_buffers_ready(int da_write, int da_posted, int da_mask, int bufbytes, int frame_step);
// Releases semaphore 2 once per whole buffer and advances da_posted; stops
// when the narrowband thread is asked to leave its run state.
void announce_audio_buffers();
// Output frames one computed sample spans for an output rate and ratio.
int upsample_factor_for(int output_rate, float ratio);
void bg_resample_factor();
// The BFO step: lowers the requested factor while the rotation per computed
// sample would pass 0.3 pi, and gives the step for the factor in force.
void bfo_step_for(int &request, int factor, float bfo_freq, int output_rate, bfo_rotation &r);

// The output gain from the gain slider's row (held in top .. bottom): the
// "Output gain" of the baseband graph and the linear factor.
struct output_gain_inputs {
  int top = 0, bottom = 1;
  int fm = 0;               // mode number 4
  int fft3_size = 1;
  int fft2_on = 0, fft2_size = 1, back_att_n = 0, fft2_att_n = 0, fft2_16bit = 0;
  int fft1_size = 1, fft1_window = 0;
  int sample_bytes = 1;
};
float output_gain_for(const output_gain_inputs &in, int &slider_y, float &output_gain);

}  // namespace ombrix

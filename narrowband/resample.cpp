// Resampler and audio hand-off: the output-ready baseband samples are
// interpolated at the output rate into frames of the audio ring, with the
// output gain, the AGC gain, the BFO rotation and the level mode; whole
// buffers are announced to the audio output thread on semaphore 2. At every
// restart the wanted delay from input to audio output is set and the read
// positions of the narrowband chain are moved back so that it can be met.
#include <algorithm>
#include <cmath>

#include "frame/frame.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> da_write{0}, da_posted{0};
std::atomic<float> bb_out_pos{0.0f};
float bb_ahead = 0.0f;
int bb_out_needed = 0;
int upsample_factor = 1, upsample_request = 1;
bfo_rotation bfo_phasor;
float output_gain_factor = 0.0f;
int da_copy_sign = 1;
float output_delay_target = 0.0f;

static constexpr double TWO_PI = 6.283185307179586;

// ================================================================ the resampler

namespace {

// A sample value into its bytes: 8-bit unsigned (value + 128), 16-bit
// signed little-endian, both truncated toward zero.
inline void put_sample(uint8_t *p, int sample_bytes, float v) {
  if (sample_bytes == 1) {
    // The offset is added before the cut to an integer, so -1.5 becomes byte 126 and reads back as
    // -2, while the 16-bit branch gives -1.
    float u = std::clamp(v + 128.0f, 0.0f, 255.0f);
    p[0] = static_cast<uint8_t>(static_cast<int>(u));
  } else {
    int s = static_cast<int>(std::clamp(v, -32768.0f, 32767.0f));
    p[0] = static_cast<uint8_t>(s & 0xff);
    p[1] = static_cast<uint8_t>((s >> 8) & 0xff);
  }
}

inline float get_sample(const uint8_t *p, int sample_bytes) {
  if (sample_bytes == 1) return static_cast<float>(static_cast<int>(p[0]) - 128);
  // The step through int16_t restores the sign: bytes 0xff 0xff read back as -1, not 65535.
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))));
}

// The level of a magnitude m above 0.5: held at the clip level, and with the
// expander bent exponentially.
inline float level_of(const resampler_config &c, float m) {
  float a = std::min(m, c.clip);
  if (c.level_mode == 1) a = (std::exp(a * c.expander_k) - 1.0f) * c.expander_scale;
  return a;
}

}  // namespace

// Computes one frame in every k and fills the gap behind it with straight lines. Positions count
// baseband points from bb_out_pos, the point of ring byte 0, so the place is derived anew from
// da_write on each call and only the cycle's start needs storing.
int resample_to_audio(const resampler_config &c, resampler_state &st, const float *ring,
                      const float *agc_amp, int bb_write, int da_read, uint8_t *da_buf) {
  const int b = c.bytes_per_frame;
  const int size = c.bb_size;
  const int mask = size - 1;
  const int ch = c.bb_channels;
  {
    // Repeated rotation lets rounding errors change the phasor's length, so each call scales it
    // back to 1. A zero phasor has no direction and restarts at (1, 0).
    double len = std::hypot(st.bfo.re, st.bfo.im);
    if (len > 0.0) {
      st.bfo.re /= len;
      st.bfo.im /= len;
    } else {
      st.bfo.re = 1.0;
      st.bfo.im = 0.0;
    }
  }
  int k = st.upsample_factor;
  double r = st.ratio;
  int write = st.da_write;
  // Frames since byte 0 divided by the ratio give points: byte 400 with 4-byte frames and ratio 2
  // is 50 points into the cycle. This holds only if one ratio served the whole cycle.
  double p = static_cast<double>(write) / (b * r);
  for (;;) {
    const double q = p + k / r;
    const double ap = st.bb_out_pos + p;
    const double aq = st.bb_out_pos + q;
    const int64_t j0 = static_cast<int64_t>(ap + 0.5);
    const int64_t j1 = static_cast<int64_t>(aq + 0.5);
    // The base is the point the four nodes are laid around. A step from 10.6 to 10.9 rounds to 11
    // at both ends and takes base 10, offset 0.6; a step from 10.6 to 11.6 takes base 11, offset
    // -0.4.
    int64_t base;
    if (j1 - j0 >= 2 || j0 - j1 >= 2)
      base = static_cast<int64_t>(st.bb_out_pos + (p + q) * 0.5);
    else if (j1 == j0)
      base = static_cast<int64_t>(ap);
    else
      base = j0;
    const int i0 = static_cast<int>(base & mask);
    // Set before the loop can stop, so that output_stage can compare it with bb_write and skip the
    // resampler until the point has arrived.
    st.bb_out_needed = (i0 + 2) & mask;
    double posq = std::fmod(aq, static_cast<double>(size));
    // Measured from the end of this step, not its start; a negative difference means that bb_write
    // has already wrapped.
    double ahead = bb_write - posq;
    if (ahead < 0.0) ahead += size;
    st.bb_ahead = static_cast<float>(ahead);
    // One byte is held back so that a full ring differs from an empty one: with mask 1023, write
    // 1000 and read 100 the result is 123, and equal positions give 1023.
    const int free_bytes = (da_read - write + c.da_mask) & c.da_mask;
    if (free_bytes <= c.bufbytes || ahead <= 2.0) break;
    // i0 is wrapped but ap is not, so the loop below takes off whole rings: with size 1024, ap
    // 1030.25 and i0 6 the offset 1024.25 becomes 0.25.
    double t = ap - i0;
    while (t > size / 2) t -= size;

    // Both old parts are kept because the new imaginary part needs the old real one. The phasor
    // turns backwards, and its conjugate in the output shifts the signal up by the BFO frequency.
    // It moves only after the stop test, so a stopped pass does not lose phase.
    const double re = st.bfo.re, im = st.bfo.im;
    st.bfo.re = re * st.bfo.step_re + im * st.bfo.step_im;
    st.bfo.im = im * st.bfo.step_re - re * st.bfo.step_im;

    // Four-point Lagrange weights at the nodes -1, 0, 1, 2.
    const double wm = -t * (t - 1) * (t - 2) / 6.0;
    // The weights add up to 1. At t = 0 only this one is left, and at t = 0.5 the four are
    // -0.0625, 0.5625, 0.5625 and -0.0625.
    const double w0 = (t + 1) * (t - 1) * (t - 2) / 2.0;
    const double w1 = -(t + 1) * t * (t - 2) / 2.0;
    const double w2 = (t + 1) * t * (t - 1) / 6.0;
    const int n[4] = {(i0 - 1) & mask, i0, (i0 + 1) & mask, (i0 + 2) & mask};
    const double w[4] = {wm, w0, w1, w2};
    float xr[2] = {0.0f, 0.0f}, xi[2] = {0.0f, 0.0f};
    for (int j = 0; j < ch; j++) {
      float g = c.gain;
      // The gain is lowered just enough to bring the envelope to am_limit: amplitude 200 at gain 1
      // with limit 100 gives 0.5. Flag 1 applies the same envelope to both channels; flag 2 reads
      // interleaved pairs.
      if (c.agc_flag == 1 && agc_amp != nullptr) {
        float amp = agc_amp[i0];
        if (amp * g > c.am_limit) g = c.am_limit / amp;
      } else if (c.agc_flag == 2 && agc_amp != nullptr) {
        float amp = agc_amp[2 * i0 + j];
        if (amp * g > c.am_limit) g = c.am_limit / amp;
      }
      double sr = 0.0, si = 0.0;
      for (int m = 0; m < 4; m++) {
        const float *y = ring + 2 * (static_cast<int64_t>(n[m]) * ch + j);
        sr += w[m] * y[0];
        si += w[m] * y[1];
      }
      xr[j] = static_cast<float>(sr * g * 0.5);
      xi[j] = static_cast<float>(si * g * 0.5);
    }

    // Level and BFO: out = Re(x times the conjugate of the phasor).
    const float pr = static_cast<float>(st.bfo.re), pi = static_cast<float>(st.bfo.im);
    // These zeros are the output when the magnitude is 0.5 or less outside the limiter mode, which
    // also keeps m away from zero in the division.
    float v[2] = {0.0f, 0.0f};
    if (ch == 1) {
      float out = xr[0] * pr + xi[0] * pi;
      // The limiter clips the waveform itself. The other modes scale it by a / m, so the envelope
      // is limited and the wave shape under it is kept.
      if (c.level_mode == 2) {
        v[0] = std::clamp(out, -c.clip, c.clip);
        st.peak = std::max(st.peak, v[0]);
      } else {
        float m = std::hypot(xr[0], xi[0]);
        if (m > 0.5f) {
          float a = level_of(c, m);
          st.peak = std::max(st.peak, a);
          v[0] = a / m * out;
        }
      }
      v[1] = static_cast<float>(c.copy_sign) * v[0];
      if (c.sample_bytes == 2) v[1] = static_cast<float>(c.copy_sign * static_cast<int>(v[0]));
    } else {
      float out0 = xr[0] * pr + xi[0] * pi;
      float out1 = xr[1] * pr + xi[1] * pi;
      if (c.level_mode == 2 || c.agc_flag == 2) {
        v[0] = std::clamp(out0, -c.clip, c.clip);
        v[1] = std::clamp(out1, -c.clip, c.clip);
        st.peak = std::max(st.peak, std::max(v[0], v[1]));
      } else {
        // Both channels get one factor, taken from the stronger, so that their level ratio is
        // kept.
        float m = std::max(std::hypot(xr[0], xi[0]), std::hypot(xr[1], xi[1]));
        if (m > 0.5f) {
          float a = level_of(c, m);
          st.peak = std::max(st.peak, a);
          v[0] = a / m * out0;
          v[1] = a / m * out1;
        }
      }
    }
    // v holds two values, so at most two channels of a frame are written.
    const int outs = std::min(c.out_channels, 2);
    for (int j = 0; j < outs; j++) put_sample(da_buf + write + j * c.sample_bytes, c.sample_bytes, v[j]);

    // The frames between the previous computed frame and this one lie on
    // straight lines.
    if (k > 1) {
      const int prev = (write - k * b) & c.da_mask;
      for (int j = 0; j < outs; j++) {
        const int off = j * c.sample_bytes;
        // The earlier frame is read back from the ring, so the line also joins across calls. From
        // 10 to 20 with k = 4 the frames between are 12, 15 and 17 after truncation.
        const float y0 = get_sample(da_buf + prev + off, c.sample_bytes);
        const float y1 = get_sample(da_buf + write + off, c.sample_bytes);
        for (int f = 1; f < k; f++) {
          const float y = y0 + static_cast<float>(f) * (y1 - y0) / static_cast<float>(k);
          put_sample(da_buf + ((prev + f * b) & c.da_mask) + off, c.sample_bytes, y);
        }
      }
    }
    write = (write + k * b) & c.da_mask;
    if (write > c.da_mask || write < 0) {
      st.da_write = write;
      return 994578;
    }
    p = q;
    // A cycle of da_buf is complete. bb_out_pos must move on by the whole cycle, because the next
    // call counts from byte 0 again. A new ratio or factor is taken over only here, since a change
    // within the cycle would falsify the position derived from da_write. The test needs a ring
    // that is a multiple of k frames, or the write position would step over 0.
    if (write == 0) {
      double pos = st.bb_out_pos + q;
      if (pos > size) pos -= size;
      st.bb_out_pos = static_cast<float>(pos);
      p = 0.0;
      st.ratio = st.step;
      r = st.ratio;
      st.upsample_factor = st.upsample_request;
      k = st.upsample_factor;
      if (c.use_bfo != 0) {
        // The angle covers the k frames of one computed sample: 1000 Hz at 8000 frames per second
        // and k = 1 is an eighth of a turn. It is remade here because k may just have changed.
        double theta = k * static_cast<double>(c.bfo_freq) * TWO_PI / c.output_rate;
        st.bfo.step_re = std::cos(theta);
        st.bfo.step_im = std::sin(theta);
      }
    }
  }
  st.da_write = write;
  return 0;
}

// Gathers the shared settings and state into plain structures, runs the resampler on them and
// writes back what it moved. The requested step and factor are only read, so they stay with
// whoever sets them.
void baseband_to_output() {
  if (bb_out_ring == nullptr || da_buf == nullptr || bb_size <= 0) return;
  resampler_config c;
  c.bytes_per_frame = da_bytes_per_frame;
  c.sample_bytes = da_bytes;
  c.out_channels = da_channels;
  c.bb_channels = std::clamp(bb_channels, 1, 2);
  c.bb_size = bb_size;
  c.agc_flag = bg.agc_flag;
  c.gain = output_gain_factor;
  c.am_limit = am_limit;
  c.clip = static_cast<float>(output_clip);
  c.level_mode = output_mode;
  c.expander_k = expander_k;
  c.expander_scale = expander_scale;
  c.copy_sign = da_copy_sign;
  c.use_bfo = use_bfo;
  c.bfo_freq = bg.bfo_freq;
  c.output_rate = genparm[DA_OUTPUT_SPEED];
  c.da_mask = da_mask;
  c.bufbytes = rx_output_bufbytes;
  resampler_state st;
  st.bb_out_pos = bb_out_pos;
  st.bb_ahead = bb_ahead;
  st.bb_out_needed = bb_out_needed;
  st.ratio = resample_ratio;
  st.step = resample_step.load(std::memory_order_relaxed);
  st.upsample_factor = upsample_factor;
  st.upsample_request = upsample_request;
  st.bfo = bfo_phasor;
  st.peak = output_peak.load(std::memory_order_relaxed);
  st.da_write = da_write.load(std::memory_order_relaxed);
  const float peak_before = st.peak;
  int result = resample_to_audio(c, st, bb_out_ring, bg.agc_flag != 0 ? bb_agc_amp : nullptr,
                                 bb_write.load(std::memory_order_acquire),
                                 da_read_pos.load(std::memory_order_acquire), da_buf);
  bb_out_pos = st.bb_out_pos;
  bb_ahead = st.bb_ahead;
  bb_out_needed = st.bb_out_needed;
  resample_ratio = st.ratio;
  upsample_factor = st.upsample_factor;
  bfo_phasor = st.bfo;
  // The screen side resets the peak; only a new maximum is written back.
  if (st.peak > peak_before) output_peak.store(st.peak, std::memory_order_relaxed);
  // The release store follows the writing of the frames, so a thread that loads da_write with
  // acquire also sees their bytes.
  da_write.store(st.da_write, std::memory_order_release);
  if (result != 0) omberr(result);
}

// ================================================================ the hand-off

int audio_buffers_ready(int write, int posted, int mask, int bufbytes, int frame_step) {
  if (bufbytes <= 0) return 0;
  int unannounced = (write - posted) & mask;
  int n = 0;
  // The extra frame_step keeps back the newest frames, since those after the last computed one are
  // filled only when the next is computed. With 224 bytes waiting, buffers of 64 and a step of 16,
  // three buffers are ready and 32 bytes stay.
  while (unannounced >= bufbytes + frame_step) {
    unannounced -= bufbytes;
    n++;
  }
  return n;
}

void announce_audio_buffers() {
  const int frame_step = nb_frame_step();
  int n = audio_buffers_ready(da_write.load(std::memory_order_acquire),
                              da_posted.load(std::memory_order_relaxed), da_mask,
                              rx_output_bufbytes, frame_step);
  for (int i = 0; i < n; i++) {
    // Tested before each post, so on an early return da_posted still matches the buffers really
    // announced.
    if (thread_request[THREAD_NARROWBAND_DSP] != THRQ_RUN) return;
    sem_post(SEM_AUDIO);
    da_posted.store((da_posted.load(std::memory_order_relaxed) + rx_output_bufbytes) & da_mask,
                    std::memory_order_release);
  }
}

// ================================================================ set-up routines

float output_gain_for(const output_gain_inputs &in, int &slider_y, float &output_gain) {
  // The caller's slider row is itself corrected.
  slider_y = std::clamp(slider_y, in.top, in.bottom);
  const int mid = (in.top + in.bottom) / 2;
  const int span = std::max(1, in.bottom - in.top);
  // The slider spans seven decades around 10 at mid-height, louder towards the top: with rows 0 to
  // 100, row 50 gives 10 and row 0 about 31600.
  output_gain = 10.0f * std::pow(10.0f, 7.0f * static_cast<float>(mid - slider_y) /
                                            static_cast<float>(span));
  // FM leaves before the scaling by transform sizes, and so also before the 16-bit factor.
  if (in.fm != 0) return output_gain * 0.005f;
  double f = output_gain * 0.5 / in.fft3_size;
  if (in.fft2_on != 0) {
    f *= std::ldexp(1.0, in.back_att_n) / in.fft2_size;
    if (in.fft2_16bit != 0) f *= std::ldexp(1.0, in.fft2_att_n);
  }
  f *= std::sqrt((1.0 / in.fft1_size) * (1.0 / (in.fft1_window + 0.5) + 1.0));
  // 16-bit samples have 8 more bits than 8-bit ones, hence the factor 256 for the same relative
  // level.
  if (in.sample_bytes == 2) f *= 256.0;
  return static_cast<float>(f);
}

int upsample_factor_for(int output_rate, float ratio) {
  int factor = 1;
  // Rate 48000 with ratio 20 goes to 24000 and 10, then 12000 and 5, where it stops with factor 4.
  // The loop condition caps the factor at 8.
  if (output_rate > 7000 && ratio > 5.0f) {
    do {
      output_rate /= 2;
      ratio *= 0.5f;
      factor *= 2;
    } while (output_rate > 7000 && ratio > 5.0f && factor < 8);
  }
  return factor;
}

void bg_resample_factor() {
  // Only the request changes here; the resampler adopts it when da_buf wraps.
  upsample_request = upsample_factor_for(genparm[DA_OUTPUT_SPEED], resample_ratio);
}

void bfo_step_for(int &request, int factor, float bfo_freq, int output_rate, bfo_rotation &r) {
  // For 2000 Hz at 48000 frames per second one frame turns 0.26 radians, so a request of 8 is
  // halved twice, to 2. The step below still uses the factor in force, because the request waits
  // for the wrap.
  const double per_frame = static_cast<double>(bfo_freq) * TWO_PI / std::max(1, output_rate);
  while (request * per_frame > 0.9424778 && request > 1) request /= 2;
  r.step_re = std::cos(factor * per_frame);
  r.step_im = std::sin(factor * per_frame);
}

// ================================================================ the output delay

output_delay_plan plan_output_delay(const output_delay_inputs &in) {
  // Adds up the delay the chain needs, then works out how many transforms back reading must start
  // so that enough input is at hand to fill it.
  output_delay_plan d;
  double target = in.margin_ms * 0.001;
  if (in.replaying == 0) target += static_cast<double>(in.da_block_frames) / in.output_rate;
  const int a = in.afc2_on != 0 ? in.afc2_delay : 0;
  target += in.fft3_size * (a + 2) * 0.5 / in.timf3_sampling_speed;
  // Delay already held in the raw ring and the output need not come from older transforms. A
  // negative delay_da leaves the output's share out.
  double rest = target - in.delay_raw;
  if (in.delay_da >= 0.0f) rest -= in.delay_da;
  rest = std::max(rest, 0.0);
  const double span = in.fft3_size * 0.5 / in.timf3_sampling_speed + rest + 0.1;
  target += static_cast<double>(in.transform_size) / in.timf1_sampling_speed;
  int n = 0;
  if (in.transform_time > 0.0f) {
    n = static_cast<int>(span / in.transform_time);
    // The division cuts off the fraction, which matters for long transforms: a span of 0.9 s at
    // 0.4 s each gives 2, raised to 3.
    if (in.transform_time > 0.25f) n++;
  }
  if (in.afc_on != 0) {
    // The mixer runs afc_delay transforms behind the AFC, so reading starts that much earlier and
    // the target grows by the same time.
    n += in.afc_delay;
    target += in.afc_delay * static_cast<double>(in.transform_time);
  }
  // Reading may go back neither into the last three slots of the ring nor past the valid
  // transforms. A very small ring makes this negative, which the max below turns into 0.
  n = std::min(n, in.ring_transforms - 3);
  n = std::min(n, in.valid_transforms);
  d.back_transforms = std::max(n, 0);
  d.target = static_cast<float>(target);
  return d;
}

// Measures the present delays, has plan_output_delay choose the starting point, moves the read
// positions there and clears the later stages. narrowband_rebuild calls it after the baseband
// buffers are made and sets bb_out_pos afterwards.
void init_output_delay() {
  const bool fft2_on = second_fft_on();
  // The stage delays (the raw ring's among them) as they stand now.
  update_delay_times();
  output_delay_inputs in;
  in.margin_ms = static_cast<float>(genparm[OUTPUT_DELAY_MARGIN]);
  in.replaying = file_state == 2 ? 1 : 0;
  in.da_block_frames = da_bytes_per_frame > 0 ? rx_output_bufbytes / da_bytes_per_frame : 0;
  in.output_rate = std::max(1, genparm[DA_OUTPUT_SPEED]);
  in.fft3_size = fft3_size;
  in.timf3_sampling_speed = timf3_sampling_speed > 0.0f ? timf3_sampling_speed : 1.0f;
  in.afc2_on = afc2_on;
  in.afc2_delay = bg.afc2_delay;
  in.delay_raw = delay_raw;
  if (rx_output_state != -1 && rx_output_cb_state == rx_output_state) {
    const int frames = rx_output_queued_frames();
    if (kill_all_flag) return;
    delay_da = static_cast<float>(frames) / static_cast<float>(in.output_rate);
    in.delay_da = delay_da;
  }
  in.fft2_on = fft2_on ? 1 : 0;
  in.transform_size = fft2_on ? fft2_size : fft1_size;
  in.timf1_sampling_speed = timf1_sampling_speed > 0.0f ? timf1_sampling_speed : 1.0f;
  in.transform_time = fft2_on ? fft2_transform_time : fft1_transform_time;
  in.afc_on = afc_on() ? 1 : 0;
  in.afc_delay = afc_delay;
  in.ring_transforms = fft2_on ? fft2_ring_transforms : fft1_ring_transforms;
  in.valid_transforms = fft2_on ? fft2_valid_transforms.load() : fft1_valid_transforms.load();
  output_delay_plan d = plan_output_delay(in);
  output_delay_target = d.target;
  if (!fft2_on) {
    if (fft1_ring_transforms > 0) {
      // Adding the ring size keeps the index from going negative: write index 5, 10 transforms
      // back in a ring of 64, gives slot 59. The AFC and the mixer start on the same slot.
      int slot = (fft1_write_index - d.back_transforms + fft1_ring_transforms) %
                 fft1_ring_transforms;
      afc_read_fft1 = slot;
      mix1_read_fft1 = slot;
      fft1_back_pos = slot * fft1_block;
    }
  } else {
    request_screen_job(JOB_HIRES_FREQ_SCALE);
    if (fft2_ring_transforms > 0) {
      int slot = (fft2_index - d.back_transforms + fft2_ring_transforms) % fft2_ring_transforms;
      mix1_read_fft2 = slot;
      afc_read_fft2 = slot;
    }
  }
  // The narrowband chain starts empty.
  if (timf3_buf != nullptr) std::fill(timf3_buf, timf3_buf + timf3_block, 0.0f);
  // The write position starts one block ahead of the read position, so the block just cleared
  // counts as input.
  timf3_write = timf3_block;
  timf3_read = 0;
  bg_scope_pos = 0;
  fft3_write = 0;
  fft3_read = 0;
  fft3_avg_count = 0;
  const int rf = std::max(1, ui.rx_rf_channels);
  // The screen thread may be drawing the baseband spectrum from it.
  if (fft3_power_avg != nullptr)
    for (int i = 0; i < rf * bg_points; i++) shared_store(fft3_power_avg[i], 0.0f);
  if (fft3_power_hist != nullptr)
    std::fill(fft3_power_hist, fft3_power_hist + int64_t{rf} * fft3_hist_length, 0.0f);
  da_write = 0;
  da_posted = 0;
  if (baseband_sampling_speed > 0.0f)
    resample_ratio = static_cast<float>(genparm[DA_OUTPUT_SPEED]) / baseband_sampling_speed;
  // Ratio and step start equal, so the first wrap of da_buf changes nothing unless the step is
  // altered meanwhile.
  resample_step = resample_ratio.load();
  pol_history_count = 0;
}

}  // namespace ombrix

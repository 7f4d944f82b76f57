// The signal delay of every stage of the receive chain, from the A/D
// converter to the D/A converter, computed from the ring positions as they
// stand. The delay display shows them; the narrowband chain holds the audio
// output at its wanted delay with them. The positions are written by other
// threads without locks: each delay is a snapshot and may be off by a block.
#include <algorithm>
#include <cmath>

#include "frame/frame.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

// a / b, 0 while b is not a positive size (a stage not made yet).
float ratio(double a, double b) { return b > 0.0 ? static_cast<float>(a / b) : 0.0f; }

bool main_signal() { return sel_freq[0] >= 0.0f; }

void fft1_delay() {
  double transforms;
  if (second_fft_on() || !afc_on()) {
    transforms = ratio((fft1_write_pos - fft1_back_pos) & fft1_ring_mask, fft1_block);
  } else {
    transforms = (fft1_write_index - mix1_read_fft1) & fft1_transform_mask;
  }
  delay_fft1 = static_cast<float>(transforms * fft1_transform_time);
}

// The narrowband stages and the audio output; returns their sum.
float narrowband_delays() {
  const int output_rate = genparm[DA_OUTPUT_SPEED];
  delay_timf3 =
      ratio(ratio((timf3_write - timf3_read) & timf3_mask, point_floats), timf3_sampling_speed);
  const int fft3_transforms =
      fft3_block > 0 ? ((fft3_write - fft3_read) & fft3_mask) / fft3_block : 0;
  delay_fft3 = ratio(fft3_transforms * 0.5 * fft3_size, timf3_sampling_speed);
  const float ahead = baseband_points_ahead();
  delay_baseband = ratio(ahead, baseband_sampling_speed);
  delay_buf = ratio(ratio((da_write - da_read_pos) & da_mask, da_bytes_per_frame), output_rate);
  if (rx_output_state == -1) {
    delay_da = 0.0f;
    rx_output_max_free = 0;
  } else {
    delay_da = ratio(rx_output_queued_frames(), output_rate);
  }
  return delay_timf3 + delay_fft3 + delay_baseband + delay_buf + delay_da;
}

}  // namespace

float baseband_points_ahead() {
  const double per_point = static_cast<double>(da_bytes_per_frame) * resample_ratio;
  // No output format yet: the output thread is not running, the
  // narrowband thread's own count stands.
  if (per_point <= 0.0) return bb_ahead;
  float ahead = static_cast<float>(bb_write - (da_write + da_bytes_per_frame) / per_point -
                                   bb_out_pos);
  if (ahead < 0.0f) ahead += static_cast<float>(bb_size);
  return ahead;
}

void raw_buffer_delay() {
  if (file_state == 2) {
    delay_raw = 0.0f;
    return;
  }
  delay_raw =
      ratio(ratio((timf1_write_pos - timf1_read_pos) & timf1_mask, bytes_per_fragment),
            ui.rx_ad_speed);
}

void timf2_fft2_delay() {
  delay_timf2 = static_cast<float>(
      ratio((timf2_write_pos - timf2_blanked_pos) & timf2_mask, timf2_block) *
      static_cast<double>(fft1_transform_time));
  delay_fft2 = static_cast<float>(((fft2_index - mix1_read_fft2) & fft2_transform_mask) *
                                  static_cast<double>(fft2_transform_time));
}

void update_delay_times() {
  raw_buffer_delay();
  // Summed apart and stored once: a reader on another thread never sees a
  // total that holds only some of the stages.
  float total = delay_raw;
  const bool signal = main_signal();
  if (!second_fft_on()) {
    if (signal) {
      fft1_delay();
      total += delay_fft1;
    } else {
      delay_fft1 = 0.0f;
    }
  } else {
    fft1_delay();
    total += delay_fft1;
    if (signal) {
      timf2_fft2_delay();
      total += delay_timf2 + delay_fft2;
    } else {
      delay_timf2 = 0.0f;
      delay_fft2 = 0.0f;
    }
  }
  if (!signal) {
    delay_buf = 0.0f;
    delay_da = 0.0f;
  } else {
    total += narrowband_delays();
  }
  delay_total = total;
}

double delay_check_interval() {
  double t = 0.0;
  if (timf3_sampling_speed > 0.0f) t = std::max(t, 7.0 * fft3_size / timf3_sampling_speed);
  if (timf1_sampling_speed > 0.0f) {
    t = std::max(t, 7.0 * fft1_size / timf1_sampling_speed);
    if (second_fft_on()) t = std::max(t, 7.0 * fft2_size / timf1_sampling_speed);
  }
  t = std::trunc(t);
  return t < 1.0 ? 0.0 : t;
}

}  // namespace ombrix

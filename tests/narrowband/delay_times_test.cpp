// The delay of every stage from the ring positions: the rows the selected
// signal and the second FFT decide, the masked differences of rings that
// have wrapped, and the audio delays of a closed output device.
#include <gtest/gtest.h>

#include "params/params.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

// A chain at rest with every ring holding a known amount, the writers of
// timf1, the fft1 ring, timf3 and the audio ring wrapped past the readers.
struct delay_chain {
  delay_chain() {
    genparm[SECOND_FFT_ENABLE] = 0;
    genparm[AFC_ENABLE] = 0;
    genparm[DA_OUTPUT_SPEED] = 8000;
    file_state = 0;
    // timf1: 1000 frames of 4 bytes at 48 kHz.
    ui.rx_ad_speed = 48000;
    bytes_per_fragment = 4;
    timf1_mask = 65535;
    timf1_read_pos = 64536;
    timf1_write_pos = 3000;
    // fft1: 3 transforms of 2048 floats, 10 ms each, in a ring of 8.
    fft1_block = 2048;
    fft1_ring_mask = 8 * 2048 - 1;
    fft1_transform_mask = 7;
    fft1_transform_time = 0.01f;
    fft1_back_pos = 7 * 2048;
    fft1_write_pos = 2 * 2048;
    fft1_write_index = 2;
    mix1_read_fft1 = 6;  // 4 behind with the AFC
    // timf2: 2 backward transforms of 512 numbers; fft2: 5 of 20 ms.
    timf2_mask = 4095;
    timf2_block = 512;
    timf2_blanked_pos = 3584;
    timf2_write_pos = 512;
    fft2_transform_mask = 15;
    fft2_transform_time = 0.02f;
    fft2_index = 1;
    mix1_read_fft2 = 12;
    // timf3: 600 points of one RF channel at 6000 Hz.
    point_floats = 2;
    timf3_mask = 4095;
    timf3_read = 3896;
    timf3_write = 1000;
    timf3_sampling_speed = 6000.0f;
    // fft3: 2 transforms of 1024 points (blocks of 16384 floats).
    fft3_block = 16384;
    fft3_mask = 4 * 16384 - 1;
    fft3_size = 1024;
    fft3_read = 3 * 16384;
    fft3_write = 16384;
    // Baseband: 1000 points a second; the resampler 125.25 points into the
    // audio ring's cycle (2 bytes a frame, 4 frames a point), which began
    // 100 points into the baseband ring.
    baseband_sampling_speed = 1000.0f;
    bb_size = 4096;
    bb_mask = 4095;
    da_bytes_per_frame = 2;
    resample_ratio = 4.0f;
    bb_out_pos = 100.0f;
    bb_write = 1000;
    // Audio ring: 750 frames waiting, at 8000 Hz.
    da_mask = 8191;
    da_write = 1000;
    da_read_pos = 1000 - 1500 + 8192;
    rx_output_state = -1;
    rx_output_max_free = 77;
    // Delays of the narrowband stages left by an earlier call.
    delay_timf3 = 1.0f, delay_fft3 = 2.0f, delay_baseband = 3.0f;
    delay_buf = 4.0f, delay_da = 5.0f;
    sel_freq[0] = SEL_FREQ_NONE;
  }
  ~delay_chain() {
    sel_freq[0] = SEL_FREQ_NONE;
    genparm[SECOND_FFT_ENABLE] = 0;
    genparm[AFC_ENABLE] = 0;
  }
};

constexpr float RAW = 1000.0f / 48000.0f;

TEST(DelayTimes, WithoutASignalOnlyTheInputAndTheWidebandRingsCount) {
  delay_chain c;
  update_delay_times();
  EXPECT_FLOAT_EQ(delay_raw, RAW);
  EXPECT_FLOAT_EQ(delay_fft1, 0.0f);
  EXPECT_FLOAT_EQ(delay_total, RAW);
  // The narrowband delays keep their values and are not added; the audio
  // ones are 0.
  EXPECT_FLOAT_EQ(delay_timf3, 1.0f);
  EXPECT_FLOAT_EQ(delay_fft3, 2.0f);
  EXPECT_FLOAT_EQ(delay_baseband, 3.0f);
  EXPECT_FLOAT_EQ(delay_buf, 0.0f);
  EXPECT_FLOAT_EQ(delay_da, 0.0f);

  // With the second FFT the fft1 ring counts, timf2 and fft2 do not.
  genparm[SECOND_FFT_ENABLE] = 1;
  delay_timf2 = delay_fft2 = 9.0f;
  update_delay_times();
  EXPECT_FLOAT_EQ(delay_fft1, 0.03f);
  EXPECT_FLOAT_EQ(delay_timf2, 0.0f);
  EXPECT_FLOAT_EQ(delay_fft2, 0.0f);
  EXPECT_FLOAT_EQ(delay_total, RAW + 0.03f);

  // A replayed recording has no input delay.
  file_state = 2;
  update_delay_times();
  EXPECT_FLOAT_EQ(delay_raw, 0.0f);
  EXPECT_FLOAT_EQ(delay_total, 0.03f);
  file_state = 0;
}

TEST(DelayTimes, WithASignalEveryStageCounts) {
  delay_chain c;
  sel_freq[0] = 0.0f;  // a main signal at 0 Hz is selected
  bb_ahead = 5.0f;
  update_delay_times();
  EXPECT_FLOAT_EQ(delay_raw, RAW);
  EXPECT_FLOAT_EQ(delay_fft1, 0.03f);
  EXPECT_FLOAT_EQ(delay_timf3, 0.1f);
  EXPECT_FLOAT_EQ(delay_fft3, 2 * 512 / 6000.0f);
  // (1000 + 2) / 8 from the start of the cycle: 1000 - 125.25 - 100 ahead.
  EXPECT_FLOAT_EQ(baseband_points_ahead(), 774.75f);
  EXPECT_FLOAT_EQ(delay_baseband, 0.77475f);
  // The measurement only reports the resampler's lead: bb_ahead is the
  // narrowband thread's, which takes the measured value over itself.
  EXPECT_FLOAT_EQ(bb_ahead, 5.0f);
  EXPECT_FLOAT_EQ(delay_buf, 750 / 8000.0f);
  // A closed output device holds nothing, and its least free count is reset.
  EXPECT_FLOAT_EQ(delay_da, 0.0f);
  EXPECT_EQ(rx_output_max_free.load(), 0);
  EXPECT_NEAR(delay_total, RAW + 0.03f + 0.1f + 1024 / 6000.0f + 0.77475f + 750 / 8000.0f, 1e-6);

  // The resampler past the writer in the ring's cycle: a ring size is added.
  bb_write = 200;
  update_delay_times();
  EXPECT_FLOAT_EQ(baseband_points_ahead(), 200 - 125.25f - 100 + 4096);
  EXPECT_FLOAT_EQ(delay_baseband, (200 - 125.25f - 100 + 4096) / 1000.0f);

  // With the AFC the fft1 delay is the first mixer's lag behind the newest
  // transform.
  genparm[AFC_ENABLE] = 1;
  update_delay_times();
  EXPECT_FLOAT_EQ(delay_fft1, 0.04f);

  // With the second FFT: the fft1 ring again, and timf2 and fft2.
  genparm[SECOND_FFT_ENABLE] = 1;
  update_delay_times();
  EXPECT_FLOAT_EQ(delay_fft1, 0.03f);
  EXPECT_FLOAT_EQ(delay_timf2, 2 * 0.01f);
  EXPECT_FLOAT_EQ(delay_fft2, 5 * 0.02f);
}

}  // namespace
}  // namespace ombrix

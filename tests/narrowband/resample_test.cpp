// Resampler, audio hand-off, output gain, up-sampling factor, BFO step and
// the wanted output delay.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

// ---------------------------------------------------------------- a running chain

// A baseband producer, the resampler and an audio consumer, run block by
// block as the narrowband thread and the audio output thread run them. The
// baseband ring holds a complex tone A e^(i w m) at absolute point m; the
// consumer takes whole buffers of bufbytes from da_buf at its own rate.
struct chain {
  resampler_config c;
  resampler_state st;
  std::vector<float> ring;
  std::vector<uint8_t> da;
  double tone_per_point = 0.0;  // radians per baseband point
  double amplitude = 0.0;
  int64_t written = 0;          // baseband points written (absolute)
  int da_read = 0;
  std::vector<std::vector<float>> out;  // per output channel, every frame read
  double consumer_clock = 0.0;          // frames the consumer may have taken

  chain(int rate, float bb_rate, int bb_size, int sample_bytes, int channels, int mask_bytes,
        int bufbytes) {
    c.bytes_per_frame = sample_bytes * channels;
    c.sample_bytes = sample_bytes;
    c.out_channels = channels;
    c.bb_channels = 1;
    c.bb_size = bb_size;
    c.gain = 1.0f;
    c.clip = sample_bytes == 1 ? 126.0f : 32000.0f;
    c.output_rate = rate;
    c.da_mask = mask_bytes - 1;
    c.bufbytes = bufbytes;
    st.ratio = st.step = static_cast<float>(rate) / bb_rate;
    st.upsample_factor = st.upsample_request = upsample_factor_for(rate, st.ratio);
    ring.assign(2 * bb_size, 0.0f);
    da.assign(mask_bytes, sample_bytes == 1 ? 128 : 0);
    out.resize(channels);
  }
  void write_points(int count) {
    for (int i = 0; i < count; i++, written++) {
      int m = static_cast<int>(written & (c.bb_size - 1));
      ring[2 * m] = static_cast<float>(amplitude * std::cos(tone_per_point * written));
      ring[2 * m + 1] = static_cast<float>(amplitude * std::sin(tone_per_point * written));
    }
  }
  int bb_write() const { return static_cast<int>(written & (c.bb_size - 1)); }
  int resample() {
    return resample_to_audio(c, st, ring.data(), nullptr, bb_write(), da_read, da.data());
  }
  float sample(int byte) const {
    if (c.sample_bytes == 1) return static_cast<float>(da[byte]) - 128.0f;
    return static_cast<float>(static_cast<int16_t>(da[byte] | (da[byte + 1] << 8)));
  }
  // The consumer takes every whole buffer the narrowband thread would have
  // announced.
  int consume_all() {
    const int frame_step = static_cast<int>(static_cast<float>(c.bytes_per_frame) * st.ratio);
    int n = audio_buffers_ready(st.da_write, da_read, c.da_mask, c.bufbytes, frame_step);
    for (int i = 0; i < n; i++) take_buffer();
    return n;
  }
  // The output stage of one pass of the narrowband thread, repeated while
  // the listener keeps taking buffers: returns the first error.
  int run_output() {
    for (;;) {
      int e = resample();
      if (e != 0) return e;
      if (consume_all() == 0) return 0;
    }
  }
  void take_buffer() {
    for (int b = 0; b < c.bufbytes; b += c.bytes_per_frame)
      for (int j = 0; j < c.out_channels; j++)
        out[j].push_back(sample((da_read + b + j * c.sample_bytes) & c.da_mask));
    da_read = (da_read + c.bufbytes) & c.da_mask;
  }
};

struct rate_case {
  const char *name;
  int rate;
  float bb_rate;
  int sample_bytes, channels;
  int factor;  // frames per computed sample
};

const rate_case rate_cases[] = {
    {"8k_16bit_mono", 8000, 1000.0f, 2, 1, 2},
    {"6k_16bit_mono", 6000, 1000.0f, 2, 1, 1},
    {"48k_16bit_stereo", 48000, 1000.0f, 2, 2, 8},
    {"11025_8bit_mono", 11025, 4000.0f, 1, 1, 1},
    {"22050_8bit_stereo", 22050, 2000.0f, 1, 2, 4},
};

class ResamplerRun : public ::testing::TestWithParam<rate_case> {};

// Five seconds of a 90 Hz tone, written in blocks of 64 points and read in
// whole buffers: the output is the tone at the output rate, sample by
// sample, across every call, every wrap of the audio ring and of the
// baseband ring; the frames made per baseband point are the rate ratio.
TEST_P(ResamplerRun, ToneAtOutputRateContinuousAcrossBlocks) {
  const rate_case &rc = GetParam();
  const int bufbytes = 256 * rc.sample_bytes * rc.channels;
  chain ch(rc.rate, rc.bb_rate, 4096, rc.sample_bytes, rc.channels, 8 * bufbytes, bufbytes);
  ASSERT_EQ(ch.st.upsample_factor, rc.factor);
  const double f0 = 90.0;
  ch.tone_per_point = 2 * M_PI * f0 / rc.bb_rate;
  ch.amplitude = rc.sample_bytes == 1 ? 200.0 : 20000.0;  // 100 or 10000 after the 0.5
  ch.c.copy_sign = -1;
  // The resampler starts two points behind the writer, as the narrowband
  // thread places it.
  ch.write_points(64);
  ch.st.bb_out_pos = static_cast<float>(ch.bb_write() - 2);
  const double start = ch.st.bb_out_pos;
  const int blocks = static_cast<int>(5.0 * rc.bb_rate / 64);
  for (int b = 0; b < blocks; b++) {
    ch.write_points(64);
    ASSERT_EQ(ch.run_output(), 0);
    // The resampler keeps up with the writer: it stops only when the next
    // sample would need a point that is not written yet.
    ASSERT_LE(ch.st.bb_ahead, 2.0f) << b;
  }
  const std::vector<float> &y = ch.out[0];
  // Frames made against baseband points used: the ratio, to within one
  // audio ring and the two points kept behind the writer.
  double used = static_cast<double>(ch.written) - start - ch.st.bb_ahead;
  double frames = static_cast<double>(y.size()) + ((ch.st.da_write - ch.da_read) & ch.c.da_mask) /
                                                      ch.c.bytes_per_frame;
  EXPECT_NEAR(frames / used, static_cast<double>(rc.rate) / rc.bb_rate, 0.01);
  ASSERT_GT(y.size(), static_cast<size_t>(4 * rc.rate));
  // Frame j belongs to baseband position start + j / ratio.
  const double ratio = static_cast<double>(rc.rate) / rc.bb_rate;
  const double a = ch.amplitude * 0.5;
  double worst = 0.0;
  for (size_t j = static_cast<size_t>(rc.factor); j < y.size(); j++) {
    double want = a * std::cos(ch.tone_per_point * (start + j / ratio));
    worst = std::max(worst, std::fabs(y[j] - want));
  }
  // Interpolation, the straight lines between computed frames and the
  // truncation to whole output units: within 1% of the amplitude + 1 unit.
  EXPECT_LT(worst, 0.01 * a + 1.0);
  if (rc.channels == 2) {
    // A one-channel baseband on two output channels: the second inverted
    // (to within the truncations of each channel).
    for (size_t j = 0; j < y.size(); j++)
      ASSERT_NEAR(ch.out[1][j], -y[j], rc.sample_bytes == 1 ? 2.0f : 1.0f) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRun, ::testing::ValuesIn(rate_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Resampler, NewRatioAndFactorOnlyWhenTheAudioRingWraps) {
  chain ch(8000, 1000.0f, 4096, 2, 1, 8 * 512, 512);
  ch.tone_per_point = 0.3;
  ch.amplitude = 1000.0;
  ch.write_points(64);
  ch.st.bb_out_pos = 62.0f;
  ch.st.step = 8.5f;
  ch.st.upsample_request = 1;
  bool wrapped = false;
  for (int b = 0; b < 200 && !wrapped; b++) {
    ch.write_points(64);
    int before = ch.st.da_write;
    ASSERT_EQ(ch.resample(), 0);
    if (ch.st.da_write < before || (before != 0 && ch.st.da_write == 0)) {
      wrapped = true;
    } else {
      EXPECT_EQ(ch.st.ratio, 8.0f);
      EXPECT_EQ(ch.st.upsample_factor, 2);
    }
    ch.consume_all();
  }
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(ch.st.ratio, 8.5f);
  EXPECT_EQ(ch.st.upsample_factor, 1);
}

TEST(Resampler, LevelModesSilenceAndPeak) {
  // One baseband channel, 16-bit mono, k = 1 (6 kHz).
  auto run = [](int mode, float value_re, float clip, float &peak) {
    chain ch(6000, 1000.0f, 256, 2, 1, 4 * 512, 512);
    ch.c.level_mode = mode;
    ch.c.clip = clip;
    for (int m = 0; m < 256; m++) {
      ch.ring[2 * m] = value_re;
      ch.ring[2 * m + 1] = 0.0f;
    }
    ch.written = 200;
    ch.st.bb_out_pos = 10.0f;
    ch.st.peak = 0.0f;
    EXPECT_EQ(ch.resample(), 0);
    peak = ch.st.peak;
    EXPECT_GT(ch.st.da_write, 0);
    return ch.sample(ch.st.da_write - 2);
  };
  float peak = 0.0f;
  // |x| after the 0.5 of the interpolation is 0.5: exact silence.
  EXPECT_EQ(run(0, 1.0f, 32000.0f, peak), 0.0f);
  EXPECT_EQ(peak, 0.0f);
  EXPECT_EQ(run(0, 3.0f, 32000.0f, peak), 1.0f);  // 1.5 truncated
  // Plain mode holds the magnitude at the clip level.
  EXPECT_EQ(run(0, 100000.0f, 32000.0f, peak), 32000.0f);
  EXPECT_EQ(peak, 32000.0f);
  // The expander bends the level: at the clip level it gives the clip.
  // Limiter: values beyond the clip are cut; a negative value does not
  // raise the peak.
  EXPECT_EQ(run(2, 100000.0f, 32000.0f, peak), 32000.0f);
  EXPECT_EQ(peak, 32000.0f);
  EXPECT_EQ(run(2, -100000.0f, 32000.0f, peak), -32000.0f);
  EXPECT_EQ(peak, 0.0f);
}

TEST(Resampler, ExpanderMapsTheClipLevelToItself) {
  chain ch(6000, 1000.0f, 256, 2, 1, 4 * 512, 512);
  ch.c.level_mode = 1;
  ch.c.clip = 32000.0f;
  const float exponent = 3.0f;
  ch.c.expander_k = exponent / ch.c.clip;
  ch.c.expander_scale = ch.c.clip / (std::exp(exponent) - 1.0f);
  for (float level : {32000.0f, 16000.0f}) {
    for (int m = 0; m < 256; m++) ch.ring[2 * m] = 2.0f * level, ch.ring[2 * m + 1] = 0.0f;
    ch.written = 200;
    ch.st.bb_out_pos = 10.0f;
    ch.st.da_write = 0;
    ch.da_read = 0;
    ASSERT_EQ(ch.resample(), 0);
    float want = (std::exp(level * ch.c.expander_k) - 1.0f) * ch.c.expander_scale;
    EXPECT_NEAR(ch.sample(ch.st.da_write - 2), want, 1.0f) << level;
  }
}

TEST(Resampler, BfoTurnsACarrierIntoATone) {
  // A constant baseband value (a carrier at the centre) with a 600 Hz BFO
  // at 8 kHz: a 600 Hz tone, counted by its zero crossings.
  chain ch(8000, 1000.0f, 4096, 2, 1, 8 * 512, 512);
  ch.c.use_bfo = 1;
  ch.c.bfo_freq = 600.0f;
  bfo_step_for(ch.st.upsample_request, ch.st.upsample_factor, 600.0f, 8000, ch.st.bfo);
  ch.tone_per_point = 0.0;
  ch.amplitude = 8000.0;
  ch.write_points(64);
  ch.st.bb_out_pos = 62.0f;
  for (int b = 0; b < 200; b++) {
    ch.write_points(64);
    ASSERT_EQ(ch.resample(), 0);
    ch.consume_all();
  }
  const std::vector<float> &y = ch.out[0];
  ASSERT_GT(y.size(), 8000u);
  int crossings = 0;
  for (size_t j = 1; j < 8001; j++)
    if ((y[j - 1] < 0) != (y[j] < 0)) crossings++;
  EXPECT_NEAR(crossings / 2.0, 600.0, 2.0);
  float top = 0.0f;
  for (float v : y) top = std::max(top, v);
  EXPECT_NEAR(top, 4000.0f, 40.0f);
}

TEST(Resampler, TwoBasebandChannelsKeepTheirOwnValues) {
  chain ch(6000, 1000.0f, 256, 2, 2, 4 * 1024, 1024);
  ch.c.bb_channels = 2;
  ch.ring.assign(4 * 256, 0.0f);
  for (int m = 0; m < 256; m++) {
    ch.ring[4 * m] = 2000.0f;      // channel a
    ch.ring[4 * m + 2] = -600.0f;  // channel b
  }
  ch.written = 200;
  ch.st.bb_out_pos = 10.0f;
  ASSERT_EQ(ch.resample(), 0);
  int last = ch.st.da_write - 4;
  EXPECT_EQ(ch.sample(last), 1000.0f);
  EXPECT_EQ(ch.sample(last + 2), -300.0f);
}

TEST(Resampler, AgcHoldsTheAmplitudeAtTheLimit) {
  chain ch(6000, 1000.0f, 256, 2, 1, 4 * 512, 512);
  ch.c.agc_flag = 1;
  ch.c.gain = 4.0f;
  ch.c.am_limit = 1000.0f;
  std::vector<float> agc(256);
  for (int m = 0; m < 256; m++) {
    ch.ring[2 * m] = 5000.0f;
    ch.ring[2 * m + 1] = 0.0f;
    agc[m] = 5000.0f;  // 4 x 5000 is above the limit: gain 1000 / 5000
  }
  ch.written = 200;
  ch.st.bb_out_pos = 10.0f;
  ASSERT_EQ(resample_to_audio(ch.c, ch.st, ch.ring.data(), agc.data(), 200, 0, ch.da.data()), 0);
  EXPECT_EQ(ch.sample(ch.st.da_write - 2), 500.0f);  // 5000 x 0.2 x 0.5
}

// ---------------------------------------------------------------- hand-off

TEST(AudioHandOff, WholeBuffersBeyondOneBufferAndAFrameStep) {
  struct row {
    int write, posted, frame_step, want;
  } rows[] = {
      {0, 0, 16, 0},
      {512 + 16, 0, 16, 1},       // one buffer and the frame step
      {512 + 15, 0, 16, 0},
      {3 * 512 + 100, 0, 16, 3},
      {100, 4096 - 2 * 512, 16, 2},  // across the wrap: 1124 unannounced
  };
  for (const row &r : rows)
    EXPECT_EQ(audio_buffers_ready(r.write, r.posted, 4095, 512, r.frame_step), r.want) << r.write;
}

// ---------------------------------------------------------------- set-up routines

TEST(OutputSetup, UpsampleFactor) {
  struct row {
    int rate;
    float ratio;
    int want;
  } rows[] = {
      {7000, 48.0f, 1},    // 7000 Hz or less: every frame computed
      {48000, 5.0f, 1},    // ratio 5 or less
      {8000, 8.0f, 2},     // 4000 Hz after one halving
      {48000, 48.0f, 8},   // at most 8
      {16000, 12.0f, 4},   // 4000 Hz
      {48000, 12.0f, 4},   // the ratio reaches 3
  };
  for (const row &r : rows) EXPECT_EQ(upsample_factor_for(r.rate, r.ratio), r.want) << r.rate;
}

TEST(OutputSetup, BfoStepBelowAThirdOfPiPerComputedSample) {
  bfo_rotation r;
  int request = 8;
  // 2000 Hz at 48 kHz: 0.262 rad per frame; 8 and 4 frames are too many.
  bfo_step_for(request, 2, 2000.0f, 48000, r);
  EXPECT_EQ(request, 2);
  EXPECT_NEAR(std::atan2(r.step_im, r.step_re), 2 * 2 * M_PI * 2000.0 / 48000, 1e-12);
  request = 8;
  bfo_step_for(request, 8, 100.0f, 48000, r);  // 8 x 0.013 rad: stays
  EXPECT_EQ(request, 8);
  request = 1;
  bfo_step_for(request, 1, 3000.0f, 8000, r);  // 2.36 rad, but 1 is the least
  EXPECT_EQ(request, 1);
}

TEST(OutputSetup, GainSliderCoversSevenDecades) {
  output_gain_inputs in;
  in.top = 100;
  in.bottom = 300;
  in.fm = 1;
  int y = 200;
  float gain = 0.0f;
  EXPECT_FLOAT_EQ(output_gain_for(in, y, gain), 10.0f * 0.005f);
  EXPECT_FLOAT_EQ(gain, 10.0f);
  y = 50;  // above the slider: held at the top
  output_gain_for(in, y, gain);
  EXPECT_EQ(y, 100);
  EXPECT_NEAR(std::log10(gain), 1.0 + 3.5, 1e-5);
  y = 300;
  output_gain_for(in, y, gain);
  EXPECT_NEAR(std::log10(gain), 1.0 - 3.5, 1e-5);
  // Other modes: the fft scaling, and 256 more for 16-bit output.
  in.fm = 0;
  in.fft3_size = 512;
  in.fft1_size = 4096;
  in.fft1_window = 2;
  y = 200;
  float f8 = output_gain_for(in, y, gain);
  EXPECT_NEAR(f8, 10.0 * 0.5 / 512 * std::sqrt((1.0 / 4096) * (1.0 / 2.5 + 1.0)), 1e-9);
  in.sample_bytes = 2;
  EXPECT_FLOAT_EQ(output_gain_for(in, y, gain), 256.0f * f8);
  in.fft2_on = 1;
  in.fft2_size = 8192;
  in.back_att_n = 3;
  in.fft2_att_n = 2;
  in.fft2_16bit = 1;
  EXPECT_FLOAT_EQ(output_gain_for(in, y, gain), 256.0f * f8 * 8.0f / 8192 * 4.0f);
}

// ---------------------------------------------------------------- the wanted delay

TEST(OutputDelay, TargetAndStartBack) {
  output_delay_inputs in;
  in.margin_ms = 100.0f;
  in.da_block_frames = 800;
  in.output_rate = 8000;          // one buffer: 0.1 s
  in.fft3_size = 1024;
  in.timf3_sampling_speed = 8000.0f;  // 2 half transforms: 0.128 s
  in.delay_raw = 0.05f;
  in.transform_size = 8192;
  in.timf1_sampling_speed = 96000.0f;  // 0.0853 s
  in.transform_time = 0.04f;
  in.ring_transforms = 64;
  in.valid_transforms = 50;
  output_delay_plan d = plan_output_delay(in);
  const double target = 0.1 + 0.1 + 0.128;
  EXPECT_NEAR(d.target, target + 8192.0 / 96000, 1e-6);
  // rest = target - raw delay; span = half a transform + rest + 0.1 s.
  double span = 0.064 + (target - 0.05) + 0.1;
  EXPECT_EQ(d.back_transforms, static_cast<int>(span / 0.04));
  // Replaying: no output buffer in the target.
  in.replaying = 1;
  EXPECT_NEAR(plan_output_delay(in).target, target - 0.1 + 8192.0 / 96000, 1e-6);
  in.replaying = 0;
  // The AFC adds its delay in transforms to both.
  in.afc_on = 1;
  in.afc_delay = 5;
  output_delay_plan a = plan_output_delay(in);
  EXPECT_EQ(a.back_transforms, d.back_transforms + 5);
  EXPECT_NEAR(a.target, d.target + 5 * 0.04, 1e-6);
  // Never further back than the ring allows or holds.
  in.valid_transforms = 3;
  EXPECT_EQ(plan_output_delay(in).back_transforms, 3);
  in.valid_transforms = 200;
  in.ring_transforms = 16;
  EXPECT_EQ(plan_output_delay(in).back_transforms, 13);
  // A queue in the device beyond the rest keeps the span at its least.
  in.ring_transforms = 64;
  in.afc_on = 0;
  in.delay_da = 5.0f;
  EXPECT_EQ(plan_output_delay(in).back_transforms, static_cast<int>((0.064 + 0.1) / 0.04));
}

// The delay from the baseband writer to the listener settles at the delay it
// started with when the sound card's clock runs 0.2% fast: the output thread
// measures the delay every second, averages 15 measurements and corrects the
// ratio it hands over (resample_step), which the resampler takes at every
// wrap of the audio ring. Without the correction the delay would fall by
// 0.24 s in two minutes.
TEST(OutputDelay, SettlesAtTheWantedDelayWithADriftingCard) {
  const int rate = 8000;
  const float bb_rate = 1000.0f;
  const int bufbytes = 512;  // 256 frames: 32 ms
  chain ch(rate, bb_rate, 8192, 2, 1, 16 * bufbytes, bufbytes);
  ch.tone_per_point = 0.2;
  ch.amplitude = 2000.0;
  const double card_rate = rate * 1.002;
  // Start: the resampler 300 points (0.3 s) behind the writer.
  ch.write_points(400);
  ch.st.bb_out_pos = 100.0f;
  const double dt = 0.064;  // one baseband block of 64 points
  auto delay = [&]() {
    double bb = ch.bb_write() - std::fmod(ch.st.bb_out_pos + ch.st.da_write /
                                                             (2.0 * ch.st.ratio), 8192.0);
    if (bb < 0) bb += 8192;
    double audio = ((ch.st.da_write - ch.da_read) & ch.c.da_mask) / 2.0;
    return bb / bb_rate + audio / card_rate;
  };
  double t = 0.0, next_check = 1.0, sum = 0.0, last_avg_time = 0.0;
  int count = 0;
  double ref = -1.5, prev = -1.5;
  double worst = 0.0, last_avg = 0.0;
  for (int b = 0; t < 240.0; b++) {
    ch.write_points(64);
    ASSERT_EQ(ch.resample(), 0);
    // The card takes its buffers at its own clock.
    ch.consumer_clock += card_rate * dt;
    while (ch.consumer_clock >= bufbytes / 2 &&
           ((ch.st.da_write - ch.da_read) & ch.c.da_mask) >= bufbytes) {
      ch.da_read = (ch.da_read + bufbytes) & ch.c.da_mask;
      ch.consumer_clock -= bufbytes / 2;
    }
    t += dt;
    if (t >= next_check) {
      next_check += 1.0;
      double d = delay();
      if (ref >= 0) worst = std::max(worst, std::fabs(d - ref));
      sum += d;
      if (++count == 15) {
        double avg = sum / 15;
        sum = 0;
        count = 0;
        double span = t - last_avg_time;
        last_avg_time = t;
        if (prev > 0) {
          ch.st.step = static_cast<float>(
              ch.st.ratio * (span + 0.5 * (prev - avg) + 0.2 * (ref - avg)) / span);
          prev = avg;
        } else if (ref >= 0) {
          prev = avg;
        } else {
          ref = avg;
        }
        last_avg = avg;
      }
    }
  }
  ASSERT_GT(ref, 0.2);
  // Never a sync error (0.5 s from the reference), and in the end the
  // average is back within 10 ms of it, the ratio following the card.
  EXPECT_LT(worst, 0.5);
  EXPECT_NEAR(last_avg, ref, 0.01);
  EXPECT_NEAR(ch.st.ratio / 8.0, 1.002, 0.0005);
}

// ---------------------------------------------------------------- the entry points

TEST(OutputEntryPoints, InitOutputDelayStartsTheChainBack) {
  genparm[SECOND_FFT_ENABLE] = 0;
  genparm[OUTPUT_DELAY_MARGIN] = 100;
  genparm[DA_OUTPUT_SPEED] = 8000;
  genparm[AFC_ENABLE] = 0;
  rx_output_state = -1;
  da_bytes_per_frame = 2;
  rx_output_bufbytes = 512;
  fft3_size = 1024;
  timf3_sampling_speed = 8000.0f;
  fft1_size = 8192;
  timf1_sampling_speed = 96000.0f;
  fft1_transform_time = 0.04f;
  fft1_ring_transforms = 64;
  fft1_valid_transforms = 64;
  fft1_block = 16384;
  fft1_write_index = 5;
  std::vector<float> timf3(4096, 7.0f);
  timf3_buf = timf3.data();
  timf3_block = 256;
  timf3_write = 999;
  timf3_read = 17;
  fft3_write = 64;
  fft3_read = 32;
  fft3_power_avg = nullptr;
  fft3_power_hist = nullptr;
  da_write = 100;
  da_posted = 50;
  baseband_sampling_speed = 1000.0f;
  delay_raw = 0.05f;
  init_output_delay();
  output_delay_inputs in;
  in.margin_ms = 100.0f;
  in.da_block_frames = 256;
  in.output_rate = 8000;
  in.fft3_size = 1024;
  in.timf3_sampling_speed = 8000.0f;
  in.delay_raw = delay_raw;
  in.transform_size = 8192;
  in.timf1_sampling_speed = 96000.0f;
  in.transform_time = 0.04f;
  in.ring_transforms = 64;
  in.valid_transforms = 64;
  output_delay_plan d = plan_output_delay(in);
  ASSERT_GT(d.back_transforms, 5);
  EXPECT_FLOAT_EQ(output_delay_target, d.target);
  const int slot = (5 - d.back_transforms + 64) % 64;
  EXPECT_EQ(mix1_read_fft1, slot);
  EXPECT_EQ(afc_read_fft1, slot);
  EXPECT_EQ(fft1_back_pos, slot * 16384);
  EXPECT_EQ(timf3_write, 256);
  EXPECT_EQ(timf3_read, 0);
  EXPECT_EQ(timf3[0], 0.0f);
  EXPECT_EQ(timf3[255], 0.0f);
  EXPECT_EQ(timf3[256], 7.0f);
  EXPECT_EQ(fft3_write, 0);
  EXPECT_EQ(fft3_read, 0);
  EXPECT_EQ(da_write, 0);
  EXPECT_EQ(da_posted, 0);
  EXPECT_FLOAT_EQ(resample_ratio, 8.0f);
  EXPECT_FLOAT_EQ(resample_step, 8.0f);
  timf3_buf = nullptr;
}

TEST(OutputEntryPoints, BasebandToOutputAndTheAnnouncement) {
  // A carrier in the baseband ring through the globals of a run: 8 kHz
  // 16-bit mono from 1 kHz; the buffers announced on semaphore 2.
  std::vector<float> ring(2 * 1024);
  for (int m = 0; m < 1024; m++) ring[2 * m] = 1000.0f;
  std::vector<uint8_t> audio(8 * 512);
  bb_out_ring = ring.data();
  da_buf = audio.data();
  bb_size = 1024;
  bb_channels = 1;
  da_bytes_per_frame = 2;
  da_bytes = 2;
  da_channels = 1;
  da_mask = 8 * 512 - 1;
  rx_output_bufbytes = 512;
  genparm[DA_OUTPUT_SPEED] = 8000;
  use_bfo = 0;
  bg.agc_flag = 0;
  output_gain_factor = 2.0f;
  output_mode = 0;
  output_clip = 32000;
  da_copy_sign = 1;
  resample_ratio = 8.0f;
  resample_step = 8.0f;
  upsample_factor = upsample_request = 2;
  bfo_phasor = bfo_rotation{};
  bb_out_pos = 10.0f;
  bb_write = 500;
  da_write = 0;
  da_posted = 0;
  da_read_pos = 0;
  output_peak = 0.0f;
  baseband_to_output();
  // Stopped with one buffer free: 7 buffers of frames of 1000 x 2 x 0.5.
  EXPECT_EQ(da_write, 7 * 512);
  EXPECT_EQ(audio[2 * 100] | (audio[2 * 100 + 1] << 8), 1000);
  EXPECT_FLOAT_EQ(output_peak, 1000.0f);
  EXPECT_NEAR(bb_out_pos + da_write / (2 * 8.0f), 10.0f + 7 * 256 / 8.0f, 1e-3);
  // Six whole buffers lie beyond one buffer and a point's 16 bytes.
  create_run_semaphores();
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_RUN;
  announce_audio_buffers();
  EXPECT_EQ(da_posted, 6 * 512);
  int units = 0;
  while (semaphores[2].load()->try_wait()) units++;
  EXPECT_EQ(units, 6);
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_NONE;
  close_run_semaphores();
  bb_out_ring = nullptr;
  da_buf = nullptr;
}

}  // namespace
}  // namespace ombrix

// Baseband filter design and the "baseband" plan.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "params/params.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "tests/support/support.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

// ---------------------------------------------------------------- design table

struct design_case {
  const char *name;
  int fft3_size;
  float timf3_rate;
  int output_rate;
  int use_bfo, afc2_on, morse;
  int wf_width, pixels_per_point;
  float flat_hz, curved_tenths;  // bg "filter flat", "filter curved"
  // Expected:
  int f, s, end, decimation, N;
  float rate;
  float flat_out, curved_out;
  bool stable = true;  // designing again from the written-back widths gives the same filter
};

// Hz per bin is timf3_rate / fft3_size: 7.8125, 31.25 and 125 Hz, exact in
// binary so that the widths written back compare exactly.
const design_case design_cases[] = {
    // 150 Hz flat -> 20 bins, 25 Hz skirt -> 4 bins (x = k / 8, seven skirt
    // bins); D = 2 x 1052 / 28 = 75 -> 128 -> 16: R = 500 Hz, baseband
    // 1000 Hz, N = 2 x 1024 / 16 = 128. Nothing is cut, nothing rewritten.
    {"narrow_cw", 1024, 8000.0f, 8000, 1, 0, 0, 1000, 1, 150.0f, 250.0f,
     20, 4, 28, 16, 128, 1000.0f, 150.0f, 250.0f},
    // Morse decoding halves the decimation: twice the baseband rate.
    {"morse", 1024, 8000.0f, 8000, 1, 0, 1, 1000, 1, 150.0f, 250.0f,
     20, 4, 28, 8, 256, 2000.0f, 150.0f, 250.0f},
    // 5000 Hz flat does not fit in M - 4 = 124 bins: cut to 124 flat bins
    // and one skirt bin, written back as 123 x 31.25 Hz and 1 x 31.25 x 10,
    // which reads back as 2 skirt bins; the skirt stops two bins short of M.
    {"cut_to_limit", 256, 8000.0f, 48000, 1, 0, 0, 1000, 1, 5000.0f, 250.0f,
     124, 2, 126, 1, 256, 8000.0f, 3843.75f, 312.5f},
    // With a BFO at 8 kHz output the limit is 0.35 x 8000 / 31.25 = 89; the
    // cut filter decimates by 1 (8 kHz, above half the output rate) and is
    // narrowed until D = 2 gives 4000 Hz.
    {"narrowed_for_output", 256, 8000.0f, 8000, 1, 0, 0, 1000, 1, 3000.0f, 250.0f,
     67, 1, 69, 2, 256, 8000.0f, 2062.5f, 234.375f},
    // AFC2: the limit is also 200 / (2 x 2) - 17 = 33 bins; the cut gives a
    // negative skirt, so f = 39 - 6 + 1 and one skirt bin (read back as 2).
    {"afc2_cut", 1024, 8000.0f, 8000, 1, 1, 0, 200, 2, 400.0f, 250.0f,
     34, 2, 38, 8, 256, 2000.0f, 257.8125f, 78.125f, false},
    // Widths a record may hold, far beyond any band (the floats of the bg
    // record have no range): the 1.5e12 Hz flat width of the record with
    // which fuzz_graphrec found the fault (about 5e10 bins, converted to
    // int) is cut like 5000 Hz; a skirt of 1e30 tenths of a hertz is cut to
    // all the band leaves besides one flat bin, read back as one bin more.
    {"record_flat_past_int", 256, 8000.0f, 48000, 1, 0, 0, 1000, 1, 1.5e12f, 250.0f,
     124, 2, 126, 1, 256, 8000.0f, 3843.75f, 312.5f},
    {"record_skirt_past_int", 256, 8000.0f, 48000, 1, 0, 0, 1000, 1, 150.0f, 1e30f,
     1, 123, 126, 1, 256, 8000.0f, 0.0f, 38125.0f},
    // AM (no BFO): D = 2 keeps the timf3 rate and N = fft3_size.
    {"am_keeps_timf3_rate", 64, 8000.0f, 48000, 0, 0, 0, 1000, 1, 1000.0f, 1250.0f,
     9, 2, 13, 2, 64, 8000.0f, 1000.0f, 1250.0f},
};

class DesignTable : public ::testing::TestWithParam<design_case> {};

TEST_P(DesignTable, SizesRatesAndWidths) {
  const design_case &c = GetParam();
  bb_filter_inputs in;
  in.fft3_size = c.fft3_size;
  in.fft3_hz_per_bin = c.timf3_rate / static_cast<float>(c.fft3_size);
  in.timf3_sampling_speed = c.timf3_rate;
  in.output_rate = c.output_rate;
  in.use_bfo = c.use_bfo;
  in.afc2_on = c.afc2_on;
  in.morse = c.morse;
  in.bg_wf_width = c.wf_width;
  in.pixels_per_point = c.pixels_per_point;
  in.coh_factor = 8;
  std::vector<float> F(c.fft3_size, -1.0f), G(c.fft3_size, -1.0f);
  float flat = c.flat_hz, curved = c.curved_tenths;
  bb_filter_design_result r = design_bb_filters(in, flat, curved, F.data(), G.data());
  EXPECT_EQ(r.outcome, 0);
  EXPECT_EQ(r.flat_bins, c.f);
  EXPECT_EQ(r.curved_bins, c.s);
  EXPECT_EQ(r.end_bin, c.end);
  EXPECT_EQ(r.decimation, c.decimation);
  EXPECT_EQ(r.transform_size, c.N);
  EXPECT_FLOAT_EQ(r.baseband_sampling_speed, c.rate);
  EXPECT_TRUE(r.size_changed);
  EXPECT_FLOAT_EQ(flat, c.flat_out);
  EXPECT_FLOAT_EQ(curved, c.curved_out);
  // The shape: 1.0 over M - f .. M + f - 1, skirts of 1 - x^2 with x = k / 2s,
  // zero from the end bin outward on both sides.
  const int M = c.fft3_size / 2;
  for (int i = 1; i <= c.f; i++) {
    EXPECT_EQ(F[M + i - 1], 1.0f) << i;
    EXPECT_EQ(F[M - i], 1.0f) << i;
  }
  for (int i = c.f + 1; i < c.end; i++) {
    float x = static_cast<float>(i - c.f) / static_cast<float>(2 * c.s);
    EXPECT_NEAR(F[M + i - 1], 1.0f - x * x, 1e-6f) << i;
    EXPECT_EQ(F[M - i], F[M + i - 1]) << i;
  }
  for (int i = c.end; i <= M; i++) {
    EXPECT_EQ(F[M + i - 1], 0.0f) << i;
    EXPECT_EQ(F[M - i], 0.0f) << i;
  }
  if (!c.stable) return;
  // A second design from the written-back widths is the same filter.
  std::vector<float> F2(c.fft3_size), G2(c.fft3_size);
  in.bb_transform_size = r.transform_size;
  in.baseband_sampling_speed = r.baseband_sampling_speed;
  bb_filter_design_result r2 = design_bb_filters(in, flat, curved, F2.data(), G2.data());
  EXPECT_EQ(r2.flat_bins, r.flat_bins);
  EXPECT_FALSE(r2.size_changed);
  EXPECT_EQ(F2, F);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesignTable, ::testing::ValuesIn(design_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CarrierFilter, ThreeFullBinsThenParabolicFall) {
  bb_filter_inputs in;
  in.fft3_size = 1024;
  in.fft3_hz_per_bin = 7.8125f;
  in.timf3_sampling_speed = 8000.0f;
  in.output_rate = 8000;
  in.use_bfo = 1;
  in.coh_factor = 7;  // g = 7 / (20 + 2 x 4) = 0.25
  std::vector<float> F(1024), G(1024, -1.0f);
  float flat = 150.0f, curved = 250.0f;
  design_bb_filters(in, flat, curved, F.data(), G.data());
  const int M = 512;
  EXPECT_EQ(G[M], 1.0f);
  EXPECT_EQ(G[M - 1], 1.0f);
  EXPECT_EQ(G[M + 1], 1.0f);
  for (int i = 2; i <= 4; i++) {
    float k = static_cast<float>(i - 1) * 0.25f;
    EXPECT_NEAR(G[M + i], 1.0f - k * k, 1e-6f) << i;
    EXPECT_EQ(G[M - i], G[M + i]) << i;
  }
  // At i = 5 the value would be 1 - 1 = 0: the filter ends.
  for (int i = 5; i <= M; i++) EXPECT_EQ(G[M - i], 0.0f) << i;
  for (int i = 5; i < M; i++) EXPECT_EQ(G[M + i], 0.0f) << i;
}

TEST(CarrierFilter, WideFilterWithFactorOneStopsAtTheLastBin) {
  // coh factor 1 with a filter as wide as the band: g = 1 / 128, so the
  // values stay positive all the way out. The upper side must end at bin
  // M + M - 1; the lower side reaches bin 0.
  bb_filter_inputs in;
  in.fft3_size = 256;
  in.fft3_hz_per_bin = 31.25f;
  in.timf3_sampling_speed = 8000.0f;
  in.output_rate = 48000;
  in.use_bfo = 1;
  in.coh_factor = 1;
  std::vector<float> F(256);
  std::vector<float> G(257, -7.0f);  // one sentinel float past the filter
  float flat = 5000.0f, curved = 250.0f;
  bb_filter_design_result r = design_bb_filters(in, flat, curved, F.data(), G.data());
  ASSERT_EQ(r.flat_bins + 2 * r.curved_bins, 128);
  EXPECT_EQ(G[256], -7.0f);
  EXPECT_NEAR(G[255], 1.0f - (126.0f / 128) * (126.0f / 128), 1e-5f);
  EXPECT_NEAR(G[0], 1.0f - (127.0f / 128) * (127.0f / 128), 1e-5f);
}

// ---------------------------------------------------------------- measured response

// Filters a generated complex tone through the designed filter the way the
// baseband stage does (transform, multiply per bin in frequency order,
// transform back) and returns the output amplitude over the input
// amplitude, measured in the middle of the block where the sin^2 window
// is 1 +- 1%.
class ToneResponse : public ::testing::Test {
 protected:
  static constexpr int N = 1024, n = 10, M = N / 2;
  static constexpr float RATE = 8000.0f;  // 7.8125 Hz per bin
  void SetUp() override {
    sincos.resize(sincos_table_size(0, N));
    permute.resize(permute_table_size(0, N));
    init_fft_tables(0, n, N, sincos.data(), static_cast<int>(sincos.size()), permute.data(),
                    static_cast<int>(permute.size()));
    bb_filter_inputs in;
    in.fft3_size = N;
    in.fft3_hz_per_bin = RATE / N;
    in.timf3_sampling_speed = RATE;
    in.output_rate = 8000;
    in.use_bfo = 1;
    in.coh_factor = 8;
    F.assign(N, 0.0f);
    G.assign(N, 0.0f);
    float flat = 300.0f, curved = 1000.0f;  // 39 flat bins, 13 (+1) skirt bins
    r = design_bb_filters(in, flat, curved, F.data(), G.data());
  }
  // Frequency in Hz of the tone; window: apply a sin^2 window as the third
  // FFT does (leakage over neighbouring bins), else rectangular.
  double response(double freq, bool window) {
    std::vector<float> x(2 * N), w(2 * N);
    for (int t = 0; t < N; t++) {
      double win = window ? std::pow(std::sin(M_PI * (t + 0.5) / N), 2) : 1.0;
      double ph = 2 * M_PI * freq * t / RATE;
      x[2 * t] = static_cast<float>(win * std::cos(ph));
      x[2 * t + 1] = static_cast<float>(win * std::sin(ph));
    }
    // Natural order, then the halves exchanged: frequency order with zero
    // frequency at bin M, as the filter is laid out.
    dif_fft_neg(N, n, x.data(), sincos.data(), permute.data());
    swap_complex_halves(N, x.data());
    for (int k = 0; k < N; k++) {
      x[2 * k] *= F[k];
      x[2 * k + 1] *= F[k];
    }
    swap_complex_halves(N, x.data());
    dif_fft_pos(N, n, x.data(), sincos.data(), permute.data());
    // Amplitude in the middle eighth of the block against the window there.
    double num = 0.0, den = 0.0;
    for (int t = 7 * N / 16; t < 9 * N / 16; t++) {
      double win = window ? std::pow(std::sin(M_PI * (t + 0.5) / N), 2) : 1.0;
      num += std::hypot(x[2 * t], x[2 * t + 1]) / N;
      den += win;
    }
    return num / den;
  }
  std::vector<float> sincos, F, G;
  std::vector<uint16_t> permute;
  bb_filter_design_result r;
};

TEST_F(ToneResponse, PassbandFlatStopbandDown) {
  const double h = RATE / N;
  ASSERT_EQ(r.outcome, 0);
  const int f = r.flat_bins, end = r.end_bin;
  // Tones on bin centres and between bins, across the flat part of both
  // sides of the centre: gain 1.
  for (int b = -(f - 3); b <= f - 3; b += 3) {
    EXPECT_NEAR(response(b * h, false), 1.0, 1e-4) << b;
    EXPECT_NEAR(response((b + 0.5) * h, true), 1.0, 1e-3) << b;
  }
  // The skirt falls monotonically; half amplitude lies where 1 - x^2 = 0.5.
  double prev = 1.0;
  for (int k = 1; k < 2 * r.curved_bins; k++) {
    double g = response((f + k - 1) * h, false);
    EXPECT_LT(g, prev + 1e-6) << k;
    prev = g;
  }
  double half_bin = f - 1 + std::sqrt(0.5) * 2 * r.curved_bins;
  EXPECT_NEAR(response(half_bin * h, true), 0.5, 0.03);
  EXPECT_NEAR(response(-(half_bin + 1) * h, true), 0.5, 0.03);
  // Beyond the skirt, on both sides, the tone is gone: 80 dB down on bin
  // centres; between bins, once the window's leakage has died away, 60 dB.
  for (int b = end + 1; b < M - 2; b += 7) {
    EXPECT_LT(response(b * h, false), 1e-4) << b;
    EXPECT_LT(response(-(b + 1) * h, false), 1e-4) << b;
  }
  for (int b = end + 20; b < M - 20; b += 23) {
    EXPECT_LT(response((b + 0.5) * h, true), 1e-3) << b;
    EXPECT_LT(response(-(b + 0.5) * h, true), 1e-3) << b;
  }
}

// ---------------------------------------------------------------- plan sizes

struct size_case {
  const char *name;
  baseband_size_inputs in;
  int limit;
  baseband_sizes want;
};

baseband_size_inputs size_inputs(int rate, int bpf, int bufbytes, float storage, float bb_rate,
                                 int N, int flat, int curved) {
  baseband_size_inputs in;
  in.output_rate = rate;
  in.da_bytes_per_frame = bpf;
  in.rx_output_bufbytes = bufbytes;
  in.storage_time = storage;
  in.baseband_sampling_speed = bb_rate;
  in.transform_size = N;
  in.flat_bins = flat;
  in.curved_bins = curved;
  in.text_width = 8;
  in.agc_release = 4;
  return in;
}

baseband_sizes sizes(int frames, int mask, int bb, int scope, int tmpl, int cap, int blocks,
                     int span, int keying, float filter_time) {
  baseband_sizes z;
  z.da_ring_frames = frames;
  z.da_mask = mask;
  z.bb_size = bb;
  z.cg_scope_points = scope;
  z.cw_template_len = tmpl;
  z.cw_capacity = cap;
  z.bb_blocks = blocks;
  z.cg_block_span = span;
  z.keying_spectrum_size = keying;
  z.bb_filter_time = filter_time;
  return z;
}

const size_case size_cases[] = {
    // 8 kHz 16-bit mono, 512-byte buffers: 3200 / 512 = 6 -> 8 buffers of 512
    // frames; 30 s of 1 kHz baseband -> 32768 points.
    {"storage_time_decides", size_inputs(8000, 2, 512, 30.0f, 1000.0f, 128, 24, 4), 0,
     sizes(4096, 8191, 32768, 228, 28, 4096, 512, 78, 60, 2.0f)},
    // 48 kHz 16-bit stereo: 38400 / 4096 = 9 -> 16 buffers; no storage time:
    // 1.5 x the audio ring (2.048 s) of 8 kHz baseband.
    {"audio_ring_decides", size_inputs(48000, 4, 4096, 0.0f, 8000.0f, 1024, 100, 78), 0,
     sizes(65536, 262143, 16384, 1124, 28, 2048, 32, 31, 434, 2.0f)},
    // A long oscilloscope: 1024 points doubled while below 4 x 3712.
    {"doubled_for_scope", size_inputs(8000, 1, 256, 1.0f, 1000.0f, 512, 2, 1), 0,
     sizes(2048, 2047, 16384, 3712, 896, 64, 64, 19, 7, 64.0f)},
    // After failed allocations: the size given, the oscilloscope cut to a
    // quarter of it.
    {"halved", size_inputs(8000, 1, 256, 1.0f, 1000.0f, 512, 2, 1), 8192,
     sizes(2048, 2047, 8192, 2048, 896, 32, 32, 19, 7, 64.0f)},
};

class SizeTable : public ::testing::TestWithParam<size_case> {};

TEST_P(SizeTable, PlanSizes) {
  const size_case &c = GetParam();
  baseband_sizes z = compute_baseband_sizes(c.in, c.limit);
  const baseband_sizes &w = c.want;
  EXPECT_EQ(z.da_ring_frames, w.da_ring_frames);
  EXPECT_EQ(z.da_mask, w.da_mask);
  EXPECT_EQ(z.bb_size, w.bb_size);
  EXPECT_EQ(z.bb_mask, w.bb_size - 1);
  EXPECT_EQ(z.bb_half_ring, w.bb_size / 2);
  EXPECT_EQ(z.cw_span_max, w.bb_size / 8 * 7);
  EXPECT_EQ(z.cg_scope_points, w.cg_scope_points);
  EXPECT_EQ(z.cg_scroll_step, w.cg_scope_points / 2);
  EXPECT_EQ(z.cw_template_len, w.cw_template_len);
  EXPECT_EQ(z.cw_capacity, w.cw_capacity);
  EXPECT_EQ(z.bb_blocks, w.bb_blocks);
  EXPECT_EQ(z.bb_block_mask, w.bb_blocks - 1);
  EXPECT_EQ(z.cg_block_span, w.cg_block_span);
  EXPECT_EQ(z.cg_tick_limit, w.cg_block_span / 20);
  EXPECT_EQ(z.keying_spectrum_size, w.keying_spectrum_size);
  EXPECT_FLOAT_EQ(z.bb_filter_time, w.bb_filter_time);
  EXPECT_EQ(z.cg_picture_size, 20);  // 8 x 7 / 3 + 2
  // The audio ring is a power of two of bytes.
  EXPECT_EQ((z.da_mask + 1) & z.da_mask, 0);
  // The decaying peak halves over 0.2 filter times... per point it falls by
  // 0.5^(0.2 / filter time); the carrier average's constants add up to 1.
  EXPECT_NEAR(std::pow(z.bb_peak_decay, z.bb_filter_time / 0.2f), 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(z.dc_decay + z.dc_gain, 1.0f);
  EXPECT_NEAR(std::pow(z.dc_decay, 16.0 * c.in.baseband_sampling_speed / 100.0), 0.5, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeTable, ::testing::ValuesIn(size_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- limits

TEST(BasebandLimits, AvgnumHeldByStorageTimeAndRange) {
  struct row {
    int avgnum, afc2_delay, storage;
    float interval;
    int want_avgnum, want_delay;
  } rows[] = {
      {50, 30, 2, 0.125f, 16, 9},      // 50 x 0.125 s > 2 s: 16 transforms
      {10, 3, 60, 0.125f, 10, 3},      // fits: unchanged
      {0, 5, 60, 0.125f, 1, 1},        // at least 1; the AFC2 delay follows
      {20000, 0, 100000, 0.001f, 9999, 0},
  };
  for (const row &r : rows) {
    bg.fft3_avgnum = r.avgnum;
    bg.afc2_delay = r.afc2_delay;
    genparm[BASEBAND_STORAGE_TIME] = r.storage;
    fft3_interval = r.interval;
    bg_avgnum_limits();
    EXPECT_EQ(bg.fft3_avgnum, r.want_avgnum) << r.avgnum;
    EXPECT_EQ(bg.afc2_delay, r.want_delay) << r.avgnum;
  }
}

TEST(BasebandLimits, CohFactorFromTheDrawnFilter) {
  // Columns 10 .. 49; rows between 20 and 60 (exclusive) count.
  std::vector<int16_t> rows(100, 100);
  for (int x = 20; x < 40; x++) rows[x] = 30;  // 20 columns high up
  rows[40] = 20;                               // on the border: not counted
  struct row {
    int factor, bfo, step, want;
  } cases[] = {
      {8, 1, 1, 8},     // 20 columns: at most 10
      {15, 1, 1, 10},
      {15, 1, 2, 5},    // every other column: 10 counted
      {0, 0, 1, 1},     // at least 1 without a BFO
      {1, 1, 1, 3},     // at least 3 with a BFO
  };
  for (const row &c : cases)
    EXPECT_EQ(coh_factor_limit(c.factor, c.bfo, rows.data(), 10, 49, c.step, 20, 60), c.want)
        << c.factor << " " << c.step;
  // A curve that is nowhere high leaves 1.
  std::vector<int16_t> low(100, 100);
  EXPECT_EQ(coh_factor_limit(8, 1, low.data(), 10, 49, 1, 20, 60), 1);
}

TEST(BasebandLimits, AgcConstantsGiveTheirHalfTimes) {
  baseband_sampling_speed = 2000.0f;
  bg.agc_attack = 3;   // 8 ms
  bg.agc_release = 5;  // 320 ms
  bb_agc_state[0].agc_hold = 7.0f;
  bb_agc_state[1].agc_lp1 = 3.0f;
  bg_agc_constants();
  EXPECT_NEAR(std::pow(agc_attack_factor, 0.008f * 2000.0f), 0.5f, 1e-4f);
  EXPECT_NEAR(std::pow(agc_release_factor, 0.32f * 2000.0f), 0.5f, 1e-4f);
  EXPECT_FLOAT_EQ(agc_attack_gain, 1.0f - agc_attack_factor);
  for (const agc_state &a : bb_agc_state) {
    EXPECT_EQ(a.agc_hold, 1.0f);
    EXPECT_EQ(a.agc_lp1, 0.0f);
    EXPECT_EQ(a.agc_lp2, 0.0f);
  }
}

// ---------------------------------------------------------------- the entry points

// The globals a design reads, for a 1 kHz-wide baseband graph on a test
// screen; bb_filter and coh_filter point at local arrays.
class FilterDesignRun : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    F.assign(1024, 0.0f);
    G.assign(1024, 0.0f);
    rows.assign(screen_width, -1);
    coh_rows.assign(screen_width, -1);
    bb_filter = F.data();
    coh_filter = G.data();
    bg_filter_rows = rows.data();
    bg_coh_filter_rows = coh_rows.data();
    fft3_size = 1024;
    fft3_n = 10;
    timf3_sampling_speed = 8000.0f;
    fft3_hz_per_bin = 7.8125f;
    genparm[DA_OUTPUT_SPEED] = 8000;
    genparm[CW_DECODE_ENABLE] = 0;
    genparm[BASEBAND_STORAGE_TIME] = 10;
    use_bfo = 1;
    afc2_on = 0;
    run_mode = 1;
    bg = bg_record{};
    bg.xleft = 10;
    bg.ybottom = 400;
    bg.yborder = 150;
    bg.pixels_per_point = 1;
    bg.coh_factor = 8;
    bg.agc_release = 4;
    bg.filter_flat = 150.0f;
    bg.filter_curved = 250.0f;
    bg.bfo_freq = 475.0f;
    bg_first_x = 50;
    bg_last_x = 560;
    bg_first_bin = fft3_size / 2 - 255;
    bg_spectrum_top = 170;
    bg_spectrum_bottom = 360;
    bg_marker_y1 = (bg_spectrum_bottom + 2 * bg_spectrum_top) / 3;
    bg_marker_y2 = (bg_spectrum_top + 2 * bg_spectrum_bottom) / 3;
    bb_transform_size = -1;
    baseband_sampling_speed = 0.0f;
    bb_channels = 1;
    da_bytes_per_frame = 2;
    rx_output_bufbytes = 512;
    afc_bins_per_hz = 0.5f;
    narrowband_restart_count = 0;
  }
  void TearDown() override {
    memblock_baseband = free_and_null(memblock_baseband);
    baseband_memsize = 0;
    bb_filter = coh_filter = nullptr;
    bg_filter_rows = bg_coh_filter_rows = nullptr;
    run_ready = 0;
  }
  std::vector<float> F, G;
  std::vector<int16_t> rows, coh_rows;
};

TEST_F(FilterDesignRun, BeforeTheRunTheDesignBuildsThePlan) {
  run_ready = 0;
  bg_filter_design();
  EXPECT_EQ(bb_flat_bins, 20);
  EXPECT_EQ(bb_curved_bins, 4);
  EXPECT_EQ(bb_transform_size, 128);
  EXPECT_EQ(bb_transform_n, 7);
  EXPECT_FLOAT_EQ(baseband_sampling_speed, 1000.0f);
  EXPECT_FLOAT_EQ(resample_ratio, 8.0f);
  EXPECT_FLOAT_EQ(bb_filter_hz, 2.0f * 24 * 7.8125f);
  EXPECT_EQ(afc_filter_bins, static_cast<int>(bb_filter_hz * 0.5f));
  EXPECT_EQ(narrowband_restart_count, 0);
  // The plan: rings of bb_size points, the audio ring, the tables.
  ASSERT_GT(baseband_memsize, 0);
  ASSERT_NE(da_buf, nullptr);
  ASSERT_NE(bb_out_ring, nullptr);
  EXPECT_EQ(bb_size, 16384);  // 10 s of 1 kHz
  EXPECT_EQ(da_mask + 1, da_ring_frames * 2);
  EXPECT_EQ(bb_write, 0);
  EXPECT_EQ(bb_agc_amp, nullptr);  // no "AGC flag"
  EXPECT_EQ(cw, nullptr);          // no Morse decoding
  // Writing every array end to end leaves the guards whole.
  for (int64_t i = 0; i < int64_t{bb_size} * 2; i++) bb_raw[i] = 1.0f;
  for (int i = 0; i <= da_mask; i++) da_buf[i] = 0x55;
  mem_check(1, memplan_baseband, &memblock_baseband);
  EXPECT_EQ(internal_error_code, 0);
  // The size-N tables transform: a tone in bin 3 comes out at bin 3.
  std::vector<float> x(2 * 128);
  for (int t = 0; t < 128; t++) {
    x[2 * t] = static_cast<float>(std::cos(2 * M_PI * 3 * t / 128));
    x[2 * t + 1] = static_cast<float>(std::sin(2 * M_PI * 3 * t / 128));
  }
  dif_fft_neg(128, bb_transform_n, x.data(), bb_sincos, bb_permute);
  EXPECT_NEAR(x[2 * 3], 128.0f, 1e-3f);
  EXPECT_NEAR(std::hypot(x[2 * 5], x[2 * 5 + 1]), 0.0f, 1e-3f);
}

TEST_F(FilterDesignRun, DuringTheRunANewSizeAsksForARestart) {
  run_ready = 0;
  bg_filter_design();
  void *block = memblock_baseband;
  run_ready = 1;
  bg.filter_flat = 600.0f;  // wider: a smaller decimation, a longer transform
  bg_filter_design();
  EXPECT_EQ(narrowband_restart_count, 1);
  EXPECT_EQ(bb_transform_size, 512);  // D = 2 x 1109 / 85 = 26 -> 32 -> 4
  EXPECT_EQ(memblock_baseband, block);  // the plan is not touched while running
  // The same widths again change nothing.
  bg_filter_design();
  EXPECT_EQ(narrowband_restart_count, 1);
}

TEST_F(FilterDesignRun, MorseDecodingPlanHoldsTheDecoderArrays) {
  genparm[CW_DECODE_ENABLE] = 1;
  bg.pixels_per_point = 1;
  bg_wf_width = bg_last_x - bg_first_x + 1;
  run_ready = 0;
  bg_filter_design();
  ASSERT_GT(baseband_memsize, 0);
  EXPECT_FLOAT_EQ(baseband_sampling_speed, 2000.0f);
  ASSERT_NE(cw, nullptr);
  ASSERT_GT(cw_capacity, 0);
  for (int i = 0; i < cw_capacity; i++) {
    EXPECT_EQ(cw[i].tmp, -1.0f);
    EXPECT_EQ(cw[i].unk, 255);
  }
  EXPECT_NE(bb_wide, nullptr);
  EXPECT_NE(keying_spectrum, nullptr);
  EXPECT_NE(cw_threshold, nullptr);
  // The keying window is the type-9 window of N points.
  std::vector<float> w(bb_transform_size);
  make_window(9, bb_transform_size, 2, w.data(), bb_transform_size);
  for (int i = 0; i < bb_transform_size; i++) EXPECT_EQ(keying_window[i], w[i]);
  genparm[CW_DECODE_ENABLE] = 0;
}

TEST_F(FilterDesignRun, BfoMarkersAtTheBfoOffset) {
  run_ready = 0;
  bg_filter_design();
  // 475 Hz / 7.8125 Hz per bin = 60.8 columns right of the centre column.
  const int x0 = (fft3_size / 2 - bg_first_bin) + bg_first_x;
  EXPECT_EQ(bfo_marker_x[0], static_cast<int>(x0 + 0.5f + 60.8f));
  EXPECT_EQ(bfo_marker_x[1], static_cast<int>(x0 + 0.5f + 6.08f));
  EXPECT_EQ(bfo_marker_x[2], static_cast<int>(x0 + 0.5f + 0.608f));
  EXPECT_EQ(test::screen_pixel(bfo_marker_x[0], bg_spectrum_top + 1), 12);
  EXPECT_EQ(test::screen_pixel(bfo_marker_x[2], bg_spectrum_bottom - 1), 12);
  // The rotation per computed sample is the BFO frequency over the output
  // rate, times the frames a computed sample spans.
  double theta = std::atan2(bfo_phasor.step_im, bfo_phasor.step_re);
  EXPECT_NEAR(theta, upsample_factor * 2 * M_PI * 475.0 / 8000.0, 1e-9);
  // A BFO offset off the band (a record's floats have no range) puts every
  // marker on the spectrum's edge on that side, the offset never becoming
  // a column of its own (before the mend 1e30 Hz was converted to int).
  for (const float bfo : {1e30f, -1e30f, 3e9f}) {
    bg.bfo_freq = bfo;
    bg_bfo_markers();
    const int edge = bfo > 0 ? bg_last_x : bg_first_x;
    for (int i = 0; i < 3; i++) EXPECT_EQ(bfo_marker_x[i], edge) << bfo << " marker " << i;
  }
}

}  // namespace
}  // namespace ombrix

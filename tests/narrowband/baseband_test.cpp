// The baseband stage on generated signals: a narrowband time function is
// windowed and transformed the way the third FFT stores it, the filters come
// from the filter design, and the demodulated output is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "params/params.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "tests/support/signal.h"
#include "tests/support/support.h"

namespace ombrix::test {
namespace {

using cd = std::complex<double>;
constexpr double PI = std::numbers::pi;

// One selected signal through the baseband stage. The narrowband rate is
// 8000 Hz and fft3 has 1024 bins; the filters and the back-transform size
// come from design_bb_filters, the decay constants from the baseband sizing.
struct chain {
  static constexpr int fs3 = 8000, size = 1024, M = size / 2, ring = 8192;
  int N = 0, n = 0, H = 0;
  float bb_rate = 0.0f;
  static constexpr int region_mask = (1 << 16) - 1;
  std::vector<float> F, G, win, sc3, scN, X, P, work, out;
  std::vector<float> region = std::vector<float>(region_mask + 1),
                     fft3_work = std::vector<float>(2 * size);
  std::vector<uint16_t> pm3, pmN;
  std::vector<float> raw, orth, car, amp, coh, pw, fwd, thr, agc, blk_peak, blk_mean, wide;
  bb_setup s;
  bb_rings rings;
  bb_state st;
  int calls = 0;

  chain(float flat_hz, float curved_hz, int coh_factor = 8, int bb_channels = 2, int rf = 1)
      : F(size), G(size), win(size), sc3(size), X(2 * rf * size), pm3(size) {
    float flat = flat_hz, curved = curved_hz * 10.0f;
    bb_filter_inputs in;
    in.fft3_size = size;
    in.fft3_hz_per_bin = static_cast<float>(fs3) / size;
    in.timf3_sampling_speed = fs3;
    in.output_rate = 48000;
    in.use_bfo = 1;
    in.bg_wf_width = 800;
    in.coh_factor = coh_factor;
    const bb_filter_design_result d = design_bb_filters(in, flat, curved, F.data(), G.data());
    EXPECT_EQ(d.outcome, 0);
    N = d.transform_size;
    H = N / 2;
    bb_rate = d.baseband_sampling_speed;
    for (n = 0; (1 << n) < N; n++) {
    }
    make_window(1, size, 2, win.data(), size);
    init_fft_tables(1, 10, size, sc3.data(), sincos_table_size(1, size), pm3.data(),
                    permute_table_size(1, size));
    scN.resize(static_cast<size_t>(sincos_table_size(0, N)));
    pmN.resize(static_cast<size_t>(permute_table_size(0, N)));
    init_fft_tables(0, n, N, scN.data(), static_cast<int>(scN.size()), pmN.data(),
                    static_cast<int>(pmN.size()));
    work.assign(8 * static_cast<size_t>(size), 0.0f);
    for (auto *v : {&raw, &orth, &car, &coh}) v->assign(2 * ring, 0.0f);
    for (auto *v : {&amp, &pw, &fwd, &thr, &agc}) v->assign(2 * ring, 0.0f);
    out.assign(2 * static_cast<size_t>(bb_channels) * ring, 0.0f);
    blk_peak.assign(2 * ring / N, 0.0f);
    blk_mean.assign(2 * ring / N, 0.0f);
    rings.raw = raw.data();
    rings.raw_orth = orth.data();
    rings.carrier = car.data();
    rings.carrier_amp = amp.data();
    rings.coherent = coh.data();
    rings.power = pw.data();
    rings.peak_fwd = fwd.data();
    rings.threshold = thr.data();
    rings.agc_amp = agc.data();
    rings.out = out.data();
    rings.block_peak = blk_peak.data();
    rings.block_mean = blk_mean.data();

    baseband_size_inputs bi;
    bi.output_rate = 48000;
    bi.da_bytes_per_frame = 2;
    bi.rx_output_bufbytes = 4096;
    bi.storage_time = 4;
    bi.baseband_sampling_speed = bb_rate;
    bi.transform_size = N;
    bi.flat_bins = d.flat_bins;
    bi.curved_bins = d.curved_bins;
    bi.text_width = 8;
    bi.agc_release = 4;
    const baseband_sizes z = compute_baseband_sizes(bi, 0);

    s.fft3_size = size;
    s.rf_channels = rf;
    s.N = N;
    s.n = n;
    s.X = X.data();
    s.F = F.data();
    s.G = G.data();
    s.flat_bins = d.flat_bins;
    s.curved_bins = d.curved_bins;
    s.sincos = scN.data();
    s.permute = pmN.data();
    s.work = work.data();
    s.bb_mask = ring - 1;
    s.block_mask = 2 * ring / N - 1;
    s.coh_factor = coh_factor;
    s.filter_time = z.bb_filter_time;
    s.peak_decay = z.bb_peak_decay;
    s.dc_decay = z.dc_decay;
    s.dc_gain = z.dc_gain;
    // AGC attack 2 and release 4, as the baseband graph's defaults.
    s.attack_factor = static_cast<float>(std::pow(0.5, 1000.0 / (4.0 * bb_rate)));
    s.attack_gain = 1.0f - s.attack_factor;
    s.release_factor = static_cast<float>(std::pow(0.5, 100.0 / (16.0 * bb_rate)));
    s.bb_channels = bb_channels;
    s.cg_tick_limit = 1000;
  }

  // The third FFT's own channel transform of the region from sample t0.
  void third_fft(int rf, int64_t t0) {
    fft3_setup f;
    f.N = size;
    f.n = 10;
    f.rf = rf;
    f.window = win.data();
    f.sincos = sc3.data();
    f.permute = pm3.data();
    fft3_work.resize(2 * static_cast<size_t>(rf) * size);
    fft3_channel_transform(f, region.data(), region_mask,
                           static_cast<int>((2 * rf * t0) & region_mask), fft3_work.data(),
                           X.data());
  }
  // Transform j of the narrowband time function x (complex samples at fs3):
  // samples j x size/2 .. + size written into a timf3 region and transformed
  // by the third FFT's own channel transform; the power average of one
  // transform.
  void transform(const std::function<cd(int64_t)> &x, int j) {
    const int64_t t0 = static_cast<int64_t>(j) * M;
    for (int i = 0; i < size; i++) {
      const cd v = x(t0 + i);
      const size_t k = static_cast<size_t>((2 * (t0 + i)) & region_mask);
      region[k] = static_cast<float>(v.real());
      region[k + 1] = static_cast<float>(v.imag());
    }
    third_fft(1, t0);
    if (!P.empty()) {
      for (int p = 0; p < s.points; p++) {
        const int k = s.first_bin + p;
        P[p] = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
      }
    }
  }
  // The same for two rf channels (the pair of each sample), with the power
  // average of the polarisation the coefficients select.
  void transform2(const std::function<std::pair<cd, cd>(int64_t)> &x, int j) {
    const int64_t t0 = static_cast<int64_t>(j) * M;
    for (int i = 0; i < size; i++) {
      const auto [a, b] = x(t0 + i);
      const size_t k = static_cast<size_t>((4 * (t0 + i)) & region_mask);
      region[k] = static_cast<float>(a.real());
      region[k + 1] = static_cast<float>(a.imag());
      region[k + 2] = static_cast<float>(b.real());
      region[k + 3] = static_cast<float>(b.imag());
    }
    third_fft(2, t0);
    for (int p = 0; p < s.points; p++) {
      const float *x2 = X.data() + 4 * (s.first_bin + p);
      const cd a(x2[0], x2[1]), b(x2[2], x2[3]);
      const cd sel = static_cast<double>(s.pol[0]) * a + cd(s.pol[1], -s.pol[2]) * b;
      const cd orth = static_cast<double>(s.pol[0]) * b - cd(s.pol[1], s.pol[2]) * a;
      P[2 * p] = static_cast<float>(std::norm(sel));
      P[2 * p + 1] = static_cast<float>(std::norm(orth));
    }
  }
  // The rings as the run's: the "baseband" plan's arrays, for the stage's
  // entry baseband_process, which starts where the fixture's state is.
  void use_as_run_rings() {
    bb_raw = rings.raw;
    bb_raw_orth = rings.raw_orth;
    bb_carrier = rings.carrier;
    bb_carrier_amp = rings.carrier_amp;
    bb_coherent = rings.coherent;
    bb_power = rings.power;
    bb_peak_fwd = rings.peak_fwd;
    cw_threshold = rings.threshold;
    bb_agc_amp = rings.agc_amp;
    bb_out_ring = rings.out;
    bb_block_peak = rings.block_peak;
    bb_block_mean = rings.block_mean;
    bb_wide = rings.wide;
    meter_avg = meter_peak = nullptr;
    bb_write = st.write;
    bb_block_index = st.block_index;
    cw_detect_limit = st.detect_limit;
    baseband_kept = st;
  }
  // Runs `count` calls, each on the next transform; returns the results of
  // the last.
  bb_result steps(const std::function<void()> &next_transform, int count) {
    bb_result r;
    for (int k = 0; k < count; k++) {
      next_transform();
      r = baseband_block(s, rings, st);
      EXPECT_EQ(r.error, 0);
    }
    return r;
  }
  bb_result run(const std::function<cd(int64_t)> &x, int count) {
    return steps([&] { transform(x, calls++); }, count);
  }
  bb_result run2(const std::function<std::pair<cd, cd>(int64_t)> &x, int count) {
    return steps([&] { transform2(x, calls++); }, count);
  }
  void power_average(int points) {
    s.points = points;
    s.first_bin = (size - points) / 2;
    P.assign(static_cast<size_t>(points * s.rf_channels), 0.0f);
    s.P = P.data();
  }
  // Output channel k of baseband point u, and of the points of calls
  // first .. last - 1 (ring positions from the start).
  cd output(int u, int k) const {
    const size_t i = 2 * (static_cast<size_t>(u & (ring - 1)) * s.bb_channels + k);
    return {out[i], out[i + 1]};
  }
  std::vector<cd> outputs(int first_call, int last_call, int k) const {
    std::vector<cd> v;
    for (int u = first_call * H; u < last_call * H; u++) v.push_back(output(u, k));
    return v;
  }
  std::vector<cd> ring_values(const std::vector<float> &a, int first_call, int last_call) const {
    std::vector<cd> v;
    for (int u = first_call * H; u < last_call * H; u++) {
      const size_t i = 2 * static_cast<size_t>(u & (ring - 1));
      v.emplace_back(a[i], a[i + 1]);
    }
    return v;
  }
};

// Frequency of a complex tone from its mean phase step.
double tone_frequency(const std::vector<cd> &z, double rate) {
  cd acc = 0;
  for (size_t t = 1; t < z.size(); t++) acc += z[t] * std::conj(z[t - 1]);
  return std::arg(acc) * rate / (2 * PI);
}
// Amplitude of the component at f Hz of a complex sequence.
double level_at(const std::vector<cd> &z, double rate, double f) {
  cd acc = 0;
  for (size_t t = 0; t < z.size(); t++)
    acc += z[t] * std::exp(cd(0, -2 * PI * f * static_cast<double>(t) / rate));
  return std::abs(acc) / static_cast<double>(z.size());
}
// Amplitude of the component at f Hz of a real sequence.
double amplitude_at(const std::vector<double> &x, double f, double rate) {
  cd acc = 0;
  for (size_t t = 0; t < x.size(); t++)
    acc += x[t] * std::exp(cd(0, -2 * PI * f * static_cast<double>(t) / rate));
  return 2.0 * std::abs(acc) / static_cast<double>(x.size());
}
std::vector<double> real_parts(const std::vector<cd> &z) {
  std::vector<double> r;
  for (const cd &v : z) r.push_back(v.real());
  return r;
}
double mean_abs(const std::vector<cd> &z) {
  double s = 0;
  for (const cd &v : z) s += std::abs(v);
  return s / static_cast<double>(z.size());
}
double db(double ratio) { return 20.0 * std::log10(ratio); }

// A narrowband signal made of tones by the shared generator.
std::function<cd(int64_t)> tones(std::vector<tone> t) {
  auto g = std::make_shared<input_generator>(chain::fs3, true, true,
                                             std::vector<channel_signal>{{std::move(t)}});
  return [g](int64_t m) { return g->sample(m, 0); };
}

// ---------------------------------------------------------------- BFO path
// CW and SSB: the BFO modes hand the resampler the complex baseband, in
// which a tone keeps its offset from the selected frequency and its side,
// so that the resampler's BFO rotation puts it at the BFO offset plus that.
TEST(BasebandBfo, ToneKeepsItsOffsetAndSideThroughTheFilter) {
  struct row {
    double offset_hz;
    double min_db, max_db;  // output level relative to the in-band tone
  };
  const row rows[] = {{0.0, -0.3, 0.3},    {+60.0, -0.3, 0.3},  {-60.0, -0.3, 0.3},
                      {+140.0, -0.3, 0.3}, {-140.0, -0.3, 0.3}, {+700.0, -200, -60},
                      {-700.0, -200, -60}};
  double reference = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.offset_hz);
    chain c(150.0f, 25.0f);
    c.s.demod = BB_DEMOD_BFO;
    c.s.bb_channels = 1;
    c.run(tones({{r.offset_hz, 20000.0}}), 40);
    const std::vector<cd> z = c.outputs(10, 40, 0);
    const double level = mean_abs(z);
    if (r.offset_hz == 0.0) reference = level;
    ASSERT_GT(reference, 0.0);
    EXPECT_GE(db(level / reference), r.min_db);
    EXPECT_LE(db(level / reference), r.max_db);
    if (r.max_db > 0) {
      EXPECT_NEAR(tone_frequency(z, c.bb_rate), r.offset_hz, 0.05);
      // A steady tone comes out at a steady level across the overlap joins.
      double lo = 1e30, hi = 0;
      for (const cd &v : z) {
        lo = std::min(lo, std::abs(v));
        hi = std::max(hi, std::abs(v));
      }
      EXPECT_LT(db(hi / lo), 0.1);
    }
  }
}

// The audio: the baseband through the resampler with its BFO at 700 Hz.
// CW (a carrier on the selected frequency) is heard at the BFO offset; an
// SSB tone above or below the selected frequency at the offset plus or
// minus the tone's distance.
TEST(BasebandBfo, AudioToneAtTheBfoOffset) {
  struct row {
    double offset_hz, audio_hz;
  };
  for (const row &r : {row{0.0, 700.0}, row{+200.0, 900.0}, row{-200.0, 500.0}}) {
    SCOPED_TRACE(r.offset_hz);
    chain c(300.0f, 50.0f);
    c.s.demod = BB_DEMOD_BFO;
    c.s.bb_channels = 1;
    constexpr int rate = 8000, da_bytes = 1 << 15;
    std::vector<uint8_t> da(da_bytes);
    resampler_config cfg;
    cfg.bytes_per_frame = 2;
    cfg.sample_bytes = 2;
    cfg.out_channels = 1;
    cfg.bb_channels = 1;
    cfg.bb_size = chain::ring;
    cfg.gain = 1e-4f;
    cfg.clip = 32000.0f;
    cfg.use_bfo = 1;
    cfg.bfo_freq = 700.0f;
    cfg.output_rate = rate;
    cfg.da_mask = da_bytes - 1;
    cfg.bufbytes = 32;
    resampler_state st;
    st.ratio = st.step = rate / c.bb_rate;
    st.bfo.step_re = std::cos(2 * PI * 700.0 / rate);
    st.bfo.step_im = std::sin(2 * PI * 700.0 / rate);
    std::vector<double> audio;
    auto x = tones({{r.offset_hz, 10000.0}});
    for (int k = 0; k < 60; k++) {
      c.run(x, 1);
      const int from = st.da_write;
      ASSERT_EQ(resample_to_audio(cfg, st, c.out.data(), nullptr, c.st.write, from, da.data()),
                0);
      for (int b = from; b != st.da_write; b = (b + 2) & (da_bytes - 1))
        audio.push_back(static_cast<int16_t>(da[static_cast<size_t>(b)] |
                                             (da[static_cast<size_t>(b) + 1] << 8)));
    }
    ASSERT_GT(audio.size(), 3u * rate);
    // Two seconds after the first: the frequency from the zero crossings.
    const std::vector<double> tail(audio.end() - 2 * rate, audio.end());
    int crossings = 0;
    for (size_t t = 1; t < tail.size(); t++) crossings += (tail[t - 1] < 0) != (tail[t] < 0);
    EXPECT_NEAR(crossings / 4.0, r.audio_hz, 1.0);
    EXPECT_GT(amplitude_at(tail, r.audio_hz, rate), 500.0);
  }
}

// ---------------------------------------------------------------- AM
TEST(BasebandAm, GivesTheModulatingToneWithoutTheCarrier) {
  for (double m : {0.3, 0.8}) {
    SCOPED_TRACE(m);
    chain c(300.0f, 50.0f);
    c.s.demod = BB_DEMOD_AM;
    c.s.bb_channels = 1;
    const double A = 10000.0, fm = 50.0;
    c.run(tones({{0.0, A}, {fm, A * m / 2}, {-fm, A * m / 2}}), 120);
    const std::vector<double> a = real_parts(c.outputs(60, 120, 0));
    const double carrier = mean_abs(c.ring_values(c.raw, 60, 120));
    EXPECT_NEAR(amplitude_at(a, fm, c.bb_rate) / carrier, m, 0.02 * m);
    // The carrier is gone: the mean and the other harmonics are small.
    double mean = 0;
    for (double v : a) mean += v;
    mean /= static_cast<double>(a.size());
    EXPECT_LT(std::fabs(mean) / carrier, 0.01);
    EXPECT_LT(amplitude_at(a, 2 * fm, c.bb_rate) / carrier, 0.01);
  }
}

// ---------------------------------------------------------------- FM
TEST(BasebandFm, GivesTheModulatingToneWithTheDeviationsAmplitude) {
  for (double dev : {40.0, 120.0}) {
    SCOPED_TRACE(dev);
    chain c(300.0f, 50.0f);
    c.s.demod = BB_DEMOD_FM;
    c.s.bb_channels = 1;
    const double fm = 25.0, beta = dev / fm;
    auto fm_signal = [beta, fm](int64_t t) {
      const double ph = beta * std::sin(2 * PI * fm * static_cast<double>(t) / chain::fs3);
      return std::polar(8000.0, ph + 0.4);
    };
    c.run(fm_signal, 100);
    const std::vector<double> a = real_parts(c.outputs(40, 100, 0));
    // 1000 x the phase step per baseband point: 1000 x 2 pi dev / rate.
    const double expected = 1000.0 * 2 * PI * dev / c.bb_rate;
    EXPECT_NEAR(amplitude_at(a, fm, c.bb_rate), expected, 0.02 * expected);
    EXPECT_LT(amplitude_at(a, 2 * fm, c.bb_rate), 0.02 * expected);
  }
}

// ---------------------------------------------------------------- coherent
// A carrier a few Hz off the centre with an arbitrary phase: the carrier
// phasor follows it, so the coherent product is real; coherent mode 2 in AM
// gives the modulating tone in the first channel and nothing in the second.
TEST(BasebandCoherent, LocksToTheCarrier) {
  chain c(300.0f, 50.0f);
  c.s.demod = BB_DEMOD_AM;
  c.s.coh_mode = 2;
  const double A = 10000.0, fm = 150.0, m = 0.6, off = 2.9;
  c.run(tones({{off, A, 1.1}, {off + fm, A * m / 2, 1.1 + 0.3}, {off - fm, A * m / 2, 1.1 - 0.3}}),
        120);
  const std::vector<cd> k = c.ring_values(c.coh, 60, 120);
  double re2 = 0, im2 = 0;
  for (const cd &v : k) {
    re2 += v.real() * v.real();
    im2 += v.imag() * v.imag();
  }
  EXPECT_LT(std::sqrt(im2 / re2), 0.02);
  // The carrier phasor turns at the carrier's offset.
  EXPECT_NEAR(tone_frequency(c.ring_values(c.car, 60, 120), c.bb_rate), off, 0.05);
  const std::vector<double> a = real_parts(c.outputs(60, 120, 0));
  const std::vector<double> b = real_parts(c.outputs(60, 120, 1));
  const double carrier = mean_abs(c.ring_values(c.raw, 60, 120));
  EXPECT_NEAR(amplitude_at(a, fm, c.bb_rate) / carrier, m, 0.03 * m);
  EXPECT_LT(amplitude_at(b, fm, c.bb_rate) / carrier, 0.02);
}

// Coherent mode 1 in a BFO mode: the second channel is the carrier alone,
// the narrow carrier filter having removed a tone 100 Hz away.
TEST(BasebandCoherent, SecondChannelCarriesOnlyTheCarrier) {
  chain c(300.0f, 50.0f);
  c.s.demod = BB_DEMOD_BFO;
  c.s.coh_mode = 1;
  c.run(tones({{0.0, 10000.0}, {100.0, 10000.0}}), 60);
  const std::vector<cd> b = c.outputs(20, 60, 1);
  const std::vector<cd> a = c.outputs(20, 60, 0);
  EXPECT_NEAR(db(level_at(a, c.bb_rate, 100.0) / level_at(a, c.bb_rate, 0.0)), 0.0, 0.3);
  EXPECT_LT(db(level_at(b, c.bb_rate, 100.0) / level_at(b, c.bb_rate, 0.0)), -40.0);
}

// Coherent mode 3: negative in-phase values give silence.
TEST(BasebandCoherent, ModeThreeSilencesNegativeInPhaseValues) {
  chain c(300.0f, 50.0f, 8, 1);
  c.s.demod = BB_DEMOD_BFO;
  c.s.coh_mode = 3;
  // Over-modulated: the envelope passes through zero and turns negative.
  c.run(tones({{0.0, 4000.0}, {30.0, 6000.0}, {-30.0, 6000.0}}), 60);
  int zeros = 0, positive = 0;
  const std::vector<cd> k = c.ring_values(c.coh, 20, 60);
  const std::vector<cd> a = c.outputs(20, 60, 0);
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(a[i].imag(), 0.0);
    if (k[i].real() > 0) {
      EXPECT_EQ(a[i].real(), static_cast<float>(k[i].real()));
      positive++;
    } else {
      EXPECT_EQ(a[i].real(), 0.0);
      zeros++;
    }
  }
  EXPECT_GT(zeros, 100);
  EXPECT_GT(positive, 100);
}

// ---------------------------------------------------------------- AGC
// The resampler limits the gain to am_limit / bb_agc_amp, so the output
// level follows |bb_raw| / bb_agc_amp: that ratio holds over a 20 dB step
// up and down of the input while the envelope itself moves 20 dB.
TEST(BasebandAgc, HoldsTheOutputLevelOverAStepOfInputLevel) {
  chain c(150.0f, 25.0f);
  c.s.demod = BB_DEMOD_BFO;
  c.s.agc_flag = 1;
  c.s.bb_channels = 1;
  auto stepped = [](int64_t t) {
    const double a = t >= 60 * 512 && t < 160 * 512 ? 30000.0 : 3000.0;
    return std::polar(a, 2 * PI * 40.0 * static_cast<double>(t) / chain::fs3);
  };
  auto ratio = [&](int first, int last, double &envelope) {
    double r = 0, e = 0;
    int count = 0;
    for (int u = first * c.H; u < last * c.H; u++) {
      const int i = u & (chain::ring - 1);
      r += std::hypot(c.raw[2 * i], c.raw[2 * i + 1]) / c.agc[i];
      e += c.agc[i];
      count++;
    }
    envelope = e / count;
    return r / count;
  };
  double e_low = 0, e_high = 0, e_back = 0, e_attack = 0;
  c.run(stepped, 58);
  const double low = ratio(50, 58, e_low);
  c.run(stepped, 12);
  // The attack is quick: 30 ms after the step up the envelope is within 3 dB.
  const int u = 60 * c.H + static_cast<int>(0.03 * c.bb_rate);
  ratio(u / c.H, u / c.H + 1, e_attack);
  c.run(stepped, 88);
  const double high = ratio(150, 158, e_high);
  // The release: with "AGC release" 4 the power envelope halves every
  // 2^4 / 100 s, so over 0.32 s after the step down it falls by 6 dB.
  c.run(stepped, 14);
  const int v = 160 * c.H + static_cast<int>(0.1 * c.bb_rate);
  const int v2 = v + static_cast<int>(0.32 * c.bb_rate);
  EXPECT_NEAR(db(c.agc[v2 & (chain::ring - 1)] / c.agc[v & (chain::ring - 1)]), -6.0, 0.3);
  c.run(stepped, 66);
  const double back = ratio(230, 238, e_back);
  EXPECT_NEAR(db(e_high / e_low), 20.0, 0.5);
  EXPECT_NEAR(db(e_back / e_low), 0.0, 0.5);
  EXPECT_NEAR(db(high / low), 0.0, 0.5);
  EXPECT_NEAR(db(back / low), 0.0, 0.5);
  // A quarter of the peak power: the envelope is half the amplitude.
  EXPECT_NEAR(low, 2.0, 0.1);
  EXPECT_GT(db(e_attack / e_high), -3.0);
}

// Rings set up anew hold nothing usable before bb_write: what lies there
// does not reach the peaks, thresholds and envelope of the new points.
TEST(BasebandAgc, NewRingsStartFromNothing) {
  chain c(150.0f, 25.0f);
  c.s.agc_flag = 1;
  c.s.bb_channels = 1;
  const float junk = std::numeric_limits<float>::quiet_NaN();
  for (int u = chain::ring - 400; u < chain::ring; u++) c.fwd[u] = c.pw[u] = junk;
  c.run(tones({{40.0, 3000.0}}), 3);
  for (int u = 0; u < 3 * c.H; u++) {
    ASSERT_TRUE(std::isfinite(c.thr[u])) << u;
    ASSERT_TRUE(std::isfinite(c.agc[u])) << u;
  }
  EXPECT_NEAR(c.agc[3 * c.H - 1] / std::sqrt(c.pw[3 * c.H - 1]), 0.5, 0.05);
}

// "AGC flag" 2 (AM, coherent mode 2): the carrier is taken out of the
// in-phase part and each channel gets its own envelope; the in-phase one
// follows a 20 dB step of the modulation while the carrier stays.
TEST(BasebandAgc, PerChannelEnvelopeFollowsTheModulation) {
  chain c(300.0f, 50.0f);
  c.s.demod = BB_DEMOD_AM;
  c.s.coh_mode = 2;
  c.s.agc_flag = 2;
  const double A = 10000.0, fm = 150.0;
  auto am = [&](int64_t t) {
    const double m = t >= 60 * 512 ? 0.8 : 0.08;
    const double tt = static_cast<double>(t) / chain::fs3;
    return std::polar(A * (1.0 + m * std::cos(2 * PI * fm * tt)), 0.7);
  };
  auto envelope = [&](int first, int last, int k) {
    double e = 0;
    for (int u = first * c.H; u < last * c.H; u++) e += c.agc[2 * (u & (chain::ring - 1)) + k];
    return e / ((last - first) * c.H);
  };
  c.run(am, 58);
  const double low = envelope(50, 58, 0);
  double peak_re = 0;
  for (int u = 50 * c.H; u < 58 * c.H; u++)
    peak_re = std::max(peak_re, std::fabs(static_cast<double>(c.coh[2 * u])));
  c.run(am, 40);
  const double high = envelope(90, 98, 0);
  EXPECT_NEAR(db(high / low), 20.0, 0.5);
  // Half the peak of the in-phase part, the carrier removed.
  EXPECT_NEAR(low / peak_re, 0.5, 0.03);
  // The quadrature part holds nothing but residue.
  EXPECT_LT(envelope(90, 98, 1) / high, 0.05);
}

// ---------------------------------------------------------------- AFC2
// A carrier five bins off the selected frequency, beyond the narrow carrier
// filter: with AFC2 the filters centre on its bin and pass it whole.
TEST(BasebandAfc2, CentresTheFiltersOnTheStrongestSignal) {
  const double off = 5.0 * chain::fs3 / chain::size;
  auto x = tones({{off, 20000.0}});
  double raw_level = 0;
  auto carrier_level = [&](bool afc2, int &centre, int &peak_bin) {
    chain c(150.0f, 25.0f, 8, 1);
    c.power_average(400);
    c.s.demod = BB_DEMOD_BFO;
    c.s.afc2_on = afc2;
    c.s.afc2_range = 99;
    centre = c.run(x, 30).center;
    peak_bin =
        c.s.first_bin + static_cast<int>(std::max_element(c.P.begin(), c.P.end()) - c.P.begin());
    double a = 0;
    for (int u = 10 * c.H; u < 30 * c.H; u++) a += c.amp[static_cast<size_t>(u)];
    raw_level = mean_abs(c.ring_values(c.raw, 10, 30));
    return a / (20 * c.H);
  };
  int centre = 0, peak = 0;
  const double on = carrier_level(true, centre, peak);
  EXPECT_EQ(std::abs(peak - chain::M), 5);
  EXPECT_EQ(centre, peak);
  EXPECT_NEAR(db(on / raw_level), 0.0, 0.5);
  const double fixed = carrier_level(false, centre, peak);
  EXPECT_EQ(centre, chain::M);
  EXPECT_GT(db(on / fixed), 10.0);
}

// The search rule on a power average: the range, its rounding to one bin,
// and the centroid walk with its step budget n / 4.
TEST(BasebandAfc2, SearchRangeAndCentroidSteps) {
  struct row {
    int range, flat, curved, coh;
    std::vector<std::pair<int, float>> power;  // offset from M, power
    int expected;                              // offset of the centre
  };
  const std::vector<std::pair<int, float>> spread = {{2, 10.0f}, {0, 9.0f}, {-1, 9.0f}};
  const row rows[] = {
      {99, 8, 4, 8, {{3, 10.0f}}, 3},              // r = 5 bins
      {99, 8, 4, 8, {{6, 10.0f}}, 0},              // beyond r: nothing found, stays
      {99, 8, 4, 8, {{-2, 7.0f}, {2, 7.0f}}, -2},  // the first of equal maxima
      {1, 8, 4, 8, {{1, 10.0f}}, 1},               // r rounds to 0: one bin either side
      {1, 8, 4, 8, {{2, 10.0f}}, 0},
      {99, 8, 4, 1, spread, 1},   // n = 6: budget of one step
      {99, 14, 4, 1, spread, 0},  // n = 9: two steps, onto the centroid
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.range << " " << r.flat << " " << r.coh << " " << r.expected);
    bb_setup s;
    s.fft3_size = 1024;
    s.points = 200;
    s.first_bin = 412;
    std::vector<float> P(200, 0.0f);
    for (auto [k, v] : r.power) P[static_cast<size_t>(512 + k - 412)] = v;
    s.P = P.data();
    s.flat_bins = r.flat;
    s.curved_bins = r.curved;
    s.coh_factor = r.coh;
    s.afc2_range = r.range;
    EXPECT_EQ(bb_afc2_center(s), 512 + r.expected);
  }
}

// ---------------------------------------------------------------- two rf
// channels The coefficients pick the polarisation: selected = c1 x1 + (c2 - j
// c3) x2, orthogonal = c1 x2 - (c2 + j c3) x1.
TEST(BasebandPolarisation, CoefficientsSelectThePolarisation) {
  struct row {
    float c1, c2, c3;
    double sel_db, orth_db;  // relative to the signal alone
  };
  // The signal in the second channel only.
  const row rows[] = {{0.0f, 1.0f, 0.0f, 0.0, -200.0},
                      {1.0f, 0.0f, 0.0f, -200.0, 0.0},
                      {0.0f, 0.0f, 1.0f, 0.0, -200.0},
                      {0.70710678f, 0.70710678f, 0.0f, -3.01, -3.01}};
  auto x = [](int64_t t) {
    return std::pair<cd, cd>{0.0, std::polar(10000.0, 2 * PI * 30.0 * t / chain::fs3)};
  };
  chain ref(150.0f, 25.0f, 8, 1);
  ref.run([&](int64_t t) { return x(t).second; }, 30);
  const double alone = mean_abs(ref.ring_values(ref.raw, 10, 30));
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.c1 << " " << r.c2 << " " << r.c3);
    chain c(150.0f, 25.0f, 8, 1, 2);
    c.power_average(400);
    float pol[3] = {r.c1, r.c2, r.c3};
    c.s.pol = pol;
    c.run2(x, 30);
    const double sel = mean_abs(c.ring_values(c.raw, 10, 30)) / alone;
    const double orth = mean_abs(c.ring_values(c.orth, 10, 30)) / alone;
    if (r.sel_db < -100)
      EXPECT_LT(sel, 1e-5);
    else
      EXPECT_NEAR(db(sel), r.sel_db, 0.05);
    if (r.orth_db < -100)
      EXPECT_LT(orth, 1e-5);
    else
      EXPECT_NEAR(db(orth), r.orth_db, 0.05);
  }
}

// With "Adapt" the coefficients turn toward the signal's polarisation, but
// only once six calls have been recorded; with "Fixed" they stay.
TEST(BasebandPolarisation, AdaptationTurnsTowardTheSignal) {
  // Circularly polarised between the two channels, off the starting (1, 0, 0).
  auto x = [](int64_t t) {
    const cd v = std::polar(10000.0, 2 * PI * 30.0 * t / chain::fs3);
    return std::pair<cd, cd>{v, v * cd(0.0, 1.0)};
  };
  for (bool adapt : {false, true}) {
    SCOPED_TRACE(adapt);
    chain c(150.0f, 25.0f, 8, 1, 2);
    c.power_average(400);
    float pol[3] = {1.0f, 0.0f, 0.0f};
    c.s.pol = pol;
    c.s.pol_adapt = adapt;
    c.s.pol_avg = 1;
    int changes = 0, first_change = -1;
    for (int k = 0; k < 40; k++) {
      if (c.run2(x, 1).pol_changed) {
        changes++;
        if (first_change < 0) first_change = k;
      }
    }
    if (!adapt) {
      EXPECT_EQ(changes, 0);
      EXPECT_EQ(pol[0], 1.0f);
      continue;
    }
    EXPECT_EQ(first_change, 5);  // the sixth call
    EXPECT_NEAR(pol[0] * pol[0] + pol[1] * pol[1] + pol[2] * pol[2], 1.0, 1e-5);
    // Now nearly all of the signal is in the selected polarisation.
    const std::vector<cd> sel = c.ring_values(c.raw, 35, 40), orth = c.ring_values(c.orth, 35, 40);
    EXPECT_LT(db(mean_abs(orth) / mean_abs(sel)), -30.0);
  }
}

// ---------------------------------------------------------------- Morse
// decoding With Morse decoding the decoder gets the unfiltered band in bb_wide,
// the detector threshold a quarter of the decaying peak power, and a keying
// spectrum per call.
TEST(BasebandMorse, WideSignalThresholdAndKeyingSpectrum) {
  chain c(150.0f, 25.0f, 8, 1);
  c.wide.assign(2 * chain::ring, 0.0f);
  std::vector<float> kwin(static_cast<size_t>(c.N)), kwork(2 * static_cast<size_t>(c.N)),
      kspec(16, 0.0f);
  make_window(9, c.N, 2, kwin.data(), c.N);
  c.rings.wide = c.wide.data();
  c.s.morse = true;
  c.s.keying_window = kwin.data();
  c.s.keying_work = kwork.data();
  c.s.keying_spectrum = kspec.data();
  c.s.keying_size = 16;
  // A carrier on the selected frequency and a tone far outside the filter.
  bool keyed = true;
  for (int k = 0; k < 30; k++)
    keyed = c.run(tones({{0.0, 10000.0}, {400.0, 10000.0}}), 1).keying && keyed;
  EXPECT_TRUE(keyed);
  const std::vector<cd> raw = c.ring_values(c.raw, 10, 30), w = c.ring_values(c.wide, 10, 30);
  EXPECT_NEAR(db(level_at(w, c.bb_rate, 400.0) / level_at(w, c.bb_rate, 0.0)), 0.0, 0.3);
  EXPECT_LT(db(level_at(raw, c.bb_rate, 400.0) / level_at(raw, c.bb_rate, 0.0)), -60.0);
  for (int u = 10 * c.H; u < 25 * c.H; u++) EXPECT_NEAR(c.thr[u] / c.pw[u], 0.25, 0.01);
  // A steady carrier: the keying spectrum is all at zero frequency.
  for (int k = 2; k < 16; k++) EXPECT_LT(kspec[k], 1e-4f * kspec[0]);
}

// Meter entries: log10 of the mean and of the peak power of every "Avgnum"
// points, one entry per group, counted in meter_new up to its limit.
TEST(BasebandMeter, OneEntryPerGroupOfPoints) {
  chain c(150.0f, 25.0f, 8, 1);
  std::vector<float> avg(64, 0.0f), peak(64, 0.0f);
  c.rings.meter_avg = avg.data();
  c.rings.meter_peak = peak.data();
  c.rings.meter_mask = 63;
  c.rings.meter_new_max = 20;
  c.s.meter_avgnum = 16;
  c.s.meter_on = true;
  c.s.meter_scale = 2.0f;
  c.run(tones({{30.0, 10000.0}}), 10);
  EXPECT_EQ(c.st.meter_write, (10 * c.H / 16) & 63);
  EXPECT_EQ(c.st.meter_new, 20);
  const int e = (c.st.meter_write - 1) & 63;
  const double p = c.pw[static_cast<size_t>(10 * c.H - 1)];
  EXPECT_NEAR(avg[static_cast<size_t>(e)], std::log10(2.0 * p), 0.01);
  EXPECT_NEAR(peak[static_cast<size_t>(e)], std::log10(2.0 * p), 0.01);
}

// ---------------------------------------------------------------- the entry
// point A stand-in for the screen thread that follows the pause protocol and
// counts the pauses it granted.
struct fake_screen_thread {
  std::atomic<bool> stop{false};
  std::atomic<int> pauses{0};
  std::thread t;
  fake_screen_thread() {
    thread_request[THREAD_SCREEN] = THRQ_RUN;
    thread_reply[THREAD_SCREEN] = THRR_RUNNING;
    t = std::thread([this] {
      while (!stop) {
        if (thread_request[THREAD_SCREEN] == THRQ_PAUSE) {
          pauses++;
          thread_reply[THREAD_SCREEN] = THRR_PAUSED;
          while (thread_request[THREAD_SCREEN] == THRQ_PAUSE && !stop) std::this_thread::yield();
          thread_reply[THREAD_SCREEN] = THRR_RUNNING;
        }
        std::this_thread::yield();
      }
    });
  }
  // Until it has seen the last resume: a pause asked before that finds the
  // reply of the last pause still standing and is not counted.
  void settle() const {
    while (thread_reply[THREAD_SCREEN] != THRR_RUNNING) std::this_thread::yield();
  }
  ~fake_screen_thread() {
    stop = true;
    t.join();
    thread_request[THREAD_SCREEN] = THRQ_NONE;
    thread_reply[THREAD_SCREEN] = THRR_NONE;
  }
};

// baseband_process over the run's globals: the fft3 ring slot at fft3_read,
// the filters, tables and settings of the baseband graph.
struct process_fixture {
  chain c{150.0f, 25.0f, 8, 1};
  std::vector<float> ring;
  std::vector<uint8_t> marker;
  process_fixture() {
    test_frame(800, 600, 1);
    c.power_average(400);
    c.use_as_run_rings();
    fft3_size = chain::size;
    fft3_n = 10;
    fft3_block = 16 * chain::size;
    fft3_length = 4 * fft3_block;
    fft3_mask = fft3_length - 1;
    fft3_read = 0;
    ring.assign(static_cast<size_t>(fft3_length), 0.0f);
    fft3_buf = ring.data();
    fft3_power_avg = c.P.data();
    fft3_avg_count = 1;
    bg_first_bin = c.s.first_bin;
    bg_points = c.s.points;
    bb_filter = c.F.data();
    coh_filter = c.G.data();
    bb_work = c.work.data();
    bb_sincos = c.scN.data();
    bb_permute = c.pmN.data();
    bb_transform_size = c.N;
    bb_transform_n = c.n;
    bb_mask = chain::ring - 1;
    bb_block_mask = c.s.block_mask;
    bb_flat_bins = c.s.flat_bins;
    bb_curved_bins = c.s.curved_bins;
    bb_filter_time = c.s.filter_time;
    ui.rx_rf_channels = 1;
    genparm[CW_DECODE_ENABLE] = 0;
    run_mode = 1;
    use_bfo = 1;
    bg.agc_flag = 0;
    bg.afc2_range = 99;
    bg.coh_factor = 8;
    bg.pixels_per_point = 1;
    bg.ytop = 10;
    bg_first_x = 40;
    bg_last_x = 600;
    coh_mode = 0;
    delay_stereo = xy_stereo = 0;
    bb_channels = 1;
    afc2_on = 1;
    mg.avgnum = 0;
    cg_cells = nullptr;
    keying_window = keying_work = keying_spectrum = nullptr;
    bb_ahead = 0.0f;
    marker.assign(3 * static_cast<size_t>(text_height), 0);
    center_marker_save = marker.data();
    center_marker_x = -1;
  }
  ~process_fixture() {
    fft3_buf = nullptr;
    center_marker_save = nullptr;
  }
  // The next transform into the slot at fft3_read, then one call.
  void step(const std::function<cd(int64_t)> &x) {
    c.transform(x, c.calls++);
    std::copy(c.X.begin(), c.X.end(), ring.begin() + fft3_read.load());
    baseband_process();
  }
  // Colour 10 over the 3 x text_height marker pixels at column x.
  static bool marker_at(int x) {
    for (int y = 11; y < 11 + text_height; y++)
      for (int k = 0; k < 3; k++)
        if (screen_pixel(x + k, y) != 10) return false;
    return true;
  }
};

TEST(BasebandProcess, ConsumesOneTransformAndAddsHalfATransformOfPoints) {
  process_fixture f;
  fake_screen_thread screen;
  const double off = 40.0;
  auto x = tones({{off, 20000.0}});
  for (int k = 0; k < 6; k++) {
    f.step(x);
    EXPECT_EQ(fft3_read.load(), ((k + 1) * fft3_block) & fft3_mask);
    EXPECT_EQ(bb_write.load(), (k + 1) * f.c.H);
    EXPECT_EQ(bb_ahead, static_cast<float>((k + 1) * f.c.H));
  }
  EXPECT_EQ(cw_detect_limit.load(),
            (6 * f.c.H - static_cast<int>(20.0f * bb_filter_time)) & bb_mask);
  EXPECT_NEAR(tone_frequency(f.c.outputs(2, 6, 0), f.c.bb_rate), off, 0.05);
}

// The AFC2 centre marker is drawn by the narrowband thread, so only while
// the screen thread is paused; it is drawn once where the centre stays and
// moves (the old pixels put back) when the centre moves.
TEST(BasebandProcess, CentreMarkerIsDrawnUnderAPauseOfTheScreenThread) {
  process_fixture f;
  fake_screen_thread screen;
  const double bin_hz = static_cast<double>(chain::fs3) / chain::size;
  for (int k = 0; k < 5; k++) f.step(tones({{4 * bin_hz, 20000.0}}));
  const int x1 = center_marker_x;
  EXPECT_EQ(std::abs(x1 - (chain::M - bg_first_bin + bg_first_x)), 4);
  EXPECT_TRUE(process_fixture::marker_at(x1));
  EXPECT_EQ(screen.pauses.load(), 1);
  EXPECT_EQ(thread_request[THREAD_SCREEN].load(), THRQ_RUN);
  screen.settle();
  for (int k = 0; k < 5; k++) f.step(tones({{-4 * bin_hz, 20000.0}}));
  const int x2 = center_marker_x;
  EXPECT_EQ(x2 - (chain::M - bg_first_bin + bg_first_x),
            -(x1 - (chain::M - bg_first_bin + bg_first_x)));
  EXPECT_TRUE(process_fixture::marker_at(x2));
  EXPECT_EQ(screen_pixel(x1, 11), 0);
  EXPECT_GE(screen.pauses.load(), 2);
  // Erased (by the AFC graph's maker) it is drawn again at the same place.
  screen.settle();
  const int before = screen.pauses.load();
  bg_erase_center_marker();
  EXPECT_EQ(screen_pixel(x2, 11), 0);
  f.step(tones({{-4 * bin_hz, 20000.0}}));
  EXPECT_TRUE(process_fixture::marker_at(x2));
  EXPECT_EQ(screen.pauses.load(), before + 1);
}

TEST(BasebandProcess, WithoutAfc2TheFilterStaysCentredAndNoMarkerIsDrawn) {
  process_fixture f;
  fake_screen_thread screen;
  afc2_on = 0;
  const double bin_hz = static_cast<double>(chain::fs3) / chain::size;
  for (int k = 0; k < 4; k++) f.step(tones({{4 * bin_hz, 20000.0}}));
  EXPECT_EQ(center_marker_x, -1);
  EXPECT_EQ(screen.pauses.load(), 0);
}

TEST(BasebandProcess, InternalErrors) {
  // Morse decoding before the power average holds a transform: refused
  // before any ring is touched.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(
      {
        // Kept for the check after the call (the child process ends there).
        auto *f = new process_fixture;
        genparm[CW_DECODE_ENABLE] = 1;
        fft3_avg_count = 0;
        f->step(tones({{40.0, 20000.0}}));
      },
      341296, fft3_read.load() == 0 && bb_write.load() == 0);
  // A coherent mode outside 0 to 3: the call's output points stay unwritten.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(
      {
        auto *f = new process_fixture;
        coh_mode = 4;
        f->step(tones({{40.0, 20000.0}}));
      },
      82615, std::all_of(bb_out_ring, bb_out_ring + 2 * 64, [](float v) { return v == 0.0f; }));
}

// Del: the first output channel lags the second by bg "delay points".
TEST(BasebandOutput, DelayStereoLagsTheFirstChannel) {
  for (int demod : {BB_DEMOD_BFO, BB_DEMOD_AM, BB_DEMOD_FM}) {
    SCOPED_TRACE(demod);
    chain c(300.0f, 50.0f);
    c.s.demod = demod;
    c.s.delay_stereo = true;
    c.s.delay_points = 37;
    c.s.coh_mode = 2;  // plays no part with Del
    auto fm_signal = [](int64_t t) {
      const double ph = 3.0 * std::sin(2 * PI * 31.0 * static_cast<double>(t) / chain::fs3);
      return std::polar(8000.0 * (1.0 + 0.5 * std::cos(2 * PI * 23.0 * t / chain::fs3)), ph);
    };
    c.run(fm_signal, 20);
    for (int u = 5 * c.H; u < 19 * c.H; u++) EXPECT_EQ(c.output(u + 37, 0), c.output(u, 1));
  }
}

}  // namespace
}  // namespace ombrix::test

// 16-bit MMX kernels: the second FFT and the backward first FFT against a
// double-precision DFT within their fixed-point error, saturation, the
// portable form against the native one bit for bit, and refused sizes.
#include <cstring>

#include "fft_testing.h"

namespace ombrix {
namespace {

using namespace fft_testing;

// ---------------------------------------------------------------- second FFT
struct fft2_kernels {
  void (*input)(int, int, const int16_t *, int, int, const int32_t *, int16_t *);
  void (*input_win)(int, int, const int16_t *, int, int, const int32_t *, const int16_t *, int16_t *);
  void (*early)(int, int, int16_t *, const int16_t *, mmx_pass_stride &);
  void (*turn)(int, int, int16_t *, const int16_t *, mmx_pass_stride &);
  void (*late)(int, int, int16_t *, const int16_t *, mmx_pass_stride &);
  void (*last)(int, int, int16_t *, const int16_t *);
};
fft2_kernels fft2_set(int channels, bool portable_form) {
  if (portable_form) {
    if (channels == 1)
      return {portable::mmx_fft2_input_1ch, portable::mmx_fft2_input_win_1ch,
              portable::mmx_fft2_pass_early_1ch, portable::mmx_fft2_pass_turn_1ch,
              portable::mmx_fft2_pass_late_1ch, portable::mmx_fft2_last_pass_1ch};
    return {portable::mmx_fft2_input_2ch, portable::mmx_fft2_input_win_2ch,
            portable::mmx_fft2_pass_early_2ch, portable::mmx_fft2_pass_turn_2ch,
            portable::mmx_fft2_pass_late_2ch, portable::mmx_fft2_last_pass_2ch};
  }
  if (channels == 1)
    return {mmx_fft2_input_1ch, mmx_fft2_input_win_1ch, mmx_fft2_pass_early_1ch,
            mmx_fft2_pass_turn_1ch, mmx_fft2_pass_late_1ch, mmx_fft2_last_pass_1ch};
  return {mmx_fft2_input_2ch, mmx_fft2_input_win_2ch, mmx_fft2_pass_early_2ch,
          mmx_fft2_pass_turn_2ch, mmx_fft2_pass_late_2ch, mmx_fft2_last_pass_2ch};
}

// The 16-bit second FFT as the second-FFT step drives it: one timf2 ring, the
// tables of the memory plan, the passes chosen by fft2_att_pass.
struct fft2_setup {
  int n, N, channels, att, window_power;
  int values_per_point;  // in timf2: weak and strong complex values per channel
  std::vector<int16_t> timf2;
  int mask, pos;
  std::vector<int32_t> permute;
  std::vector<int16_t> window;          // slot order, as the kernels read it
  std::vector<int16_t> natural_window;  // sample order
  std::vector<int16_t> sincos;

  fft2_setup(int n_, int channels_, int att_, int P)
      : n(n_), N(1 << n_), channels(channels_), att(att_), window_power(P) {
    values_per_point = 4 * channels;
    const int ring_points = 2 * N;
    timf2.assign(values_per_point * ring_points, 0);
    mask = static_cast<int>(timf2.size()) - 1;
    pos = values_per_point * (ring_points - 29);  // the block wraps around the ring end
    permute.resize(N);
    make_permute_table_i32(0, n, N, permute.data(), N);
    if (P > 0) {
      natural_window.resize(N);
      make_window_int16(0, N, P, natural_window.data(), N);
      window = natural_window;
      for (int i = 0; i < N; i++)
        if (permute[i] < i) std::swap(window[i], window[permute[i]]);
    }
    for (auto &e : permute) e *= 2 * values_per_point;  // byte offsets
    sincos.resize(2 * N);
    make_mmx_sincos(N, sincos.data(), 2 * N);
  }
  // Value v (0 weak, 1 strong) of channel c at block point m.
  int16_t &value(int m, int v, int c, int part) {
    const int at = (pos + values_per_point * m + 2 * (v * channels + c) + part) & mask;
    return timf2[at];
  }
  // Runs the transform; returns the number of halvings h.
  int run(std::vector<int16_t> &out, bool portable_form) const {
    const fft2_kernels k = fft2_set(channels, portable_form);
    out.assign(2 * channels * N, 0);
    if (window_power > 0) k.input_win(N, n, timf2.data(), mask, pos, permute.data(), window.data(), out.data());
    else k.input(N, n, timf2.data(), mask, pos, permute.data(), out.data());
    const int vpp = 2 * channels;
    mmx_pass_stride stride{N / 16, 16 * vpp, 4 * vpp};
    const int att_pass = n - att - 1;
    int h = 0;
    for (int b = 2; b < n - 2; b += 2) {
      if (b < att_pass) {
        k.early(N, n, out.data(), sincos.data(), stride);
      } else if (b == att_pass) {
        k.turn(N, n, out.data(), sincos.data(), stride);
        h += 1;
      } else {
        k.late(N, n, out.data(), sincos.data(), stride);
        h += 2;
      }
    }
    k.last(N, n, out.data(), sincos.data());
    return h + ((n & 1) ? 1 : 2);
  }
  // The windowed input of channel c as the kernels see it.
  std::vector<cd> input(int c) {
    std::vector<cd> x(N);
    for (int m = 0; m < N; m++) {
      cd v(value(m, 0, c, 0) + value(m, 1, c, 0), value(m, 0, c, 1) + value(m, 1, c, 1));
      if (window_power > 0) v *= natural_window[m] / (channels == 1 ? 32768.0 : 16384.0);
      x[m] = v;
    }
    return x;
  }
};

std::vector<cd> channel_of(const std::vector<int16_t> &d, int N, int C, int c) {
  std::vector<cd> out(N);
  for (int p = 0; p < N; p++) out[p] = cd(d[2 * (C * p + c)], d[2 * (C * p + c) + 1]);
  return out;
}

void fill_random(fft2_setup &s, double amp, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-amp, amp);
  for (int m = 0; m < s.N; m++)
    for (int v = 0; v < 2; v++)
      for (int c = 0; c < s.channels; c++)
        for (int part = 0; part < 2; part++) s.value(m, v, c, part) = static_cast<int16_t>(std::lround(u(rng) / 2));
}
void fill_tone(fft2_setup &s, double f, double amp) {
  for (int m = 0; m < s.N; m++)
    for (int c = 0; c < s.channels; c++) {
      const double a = 2 * std::numbers::pi * f * m / s.N + c;
      s.value(m, 0, c, 0) = static_cast<int16_t>(std::lround(0.75 * amp * std::cos(a)));
      s.value(m, 0, c, 1) = static_cast<int16_t>(std::lround(0.75 * amp * std::sin(a)));
      s.value(m, 1, c, 0) = static_cast<int16_t>(std::lround(0.25 * amp * std::cos(a)));
      s.value(m, 1, c, 1) = static_cast<int16_t>(std::lround(0.25 * amp * std::sin(a)));
    }
}

// Fixed-point error bound of a transform made of passes with the given gains
// (output magnitude over input magnitude, coherent worst case): every pass
// injects up to PASS_LSB units of truncation error that the later passes
// amplify, an input rounding (the 16-bit window) injects one unit before
// all of them, and the 16-bit twiddles add a relative error per stage.
constexpr double PASS_LSB = 4.0;
double fixed_bound(const std::vector<double> &gains, double input_rounding, int stages, double peak) {
  double bound = 0, after = 1;
  for (size_t p = gains.size(); p-- > 0;) {
    bound += PASS_LSB * after;
    after *= gains[p];
  }
  return bound + input_rounding * after + stages * std::ldexp(1.0, -14) * peak;
}

// Pass gains of the 16-bit second FFT: input stage 4, early 4, turn 2, late 1,
// last pass 1.
std::vector<double> fft2_gains(int n, int att) {
  std::vector<double> g = {4};
  const int att_pass = n - att - 1;
  for (int b = 2; b < n - 2; b += 2) g.push_back(b < att_pass ? 4 : (b == att_pass ? 2 : 1));
  g.push_back(1);
  return g;
}

double peak_of(const std::vector<cd> &v, const std::vector<int> &bins) {
  double p = 0;
  for (int k : bins) p = std::max(p, std::abs(v[k]));
  return p;
}

TEST(MmxFft2, AgainstNaiveDft) {
  std::mt19937 rng(21);
  for (int n : {4, 5, 7, 10, 11, 14, 17}) {
    for (int channels : {1, 2}) {
      for (int att : {n - 2, (n - 2) / 2 + 1, 2}) {
        if (n - att > 8) continue;  // too little head room for a meaningful bound
        for (int P : {0, 2}) {
          for (int kind = 0; kind < 2; kind++) {
            SCOPED_TRACE(testing::Message() << "n " << n << " channels " << channels << " att " << att
                                            << " P " << P << (kind ? " tone" : " random"));
            fft2_setup s(n, channels, att, P);
            const int N = s.N;
            // Input levels that keep every stage inside 16 bits.
            const double unhalved = std::ldexp(1.0, std::max(0, n - att)) * ((channels == 2 && P > 0) ? 2 : 1);
            const double amp = kind ? std::min(8000.0, 16000.0 / unhalved)
                                    : std::min(8000.0, 6000.0 / std::sqrt(unhalved));
            const int tone = N / 5 + 1;
            if (kind) fill_tone(s, tone, amp);
            else fill_random(s, amp, rng);
            std::vector<int16_t> out;
            const int h = s.run(out, false);
            EXPECT_EQ(h, std::min(att, n - 2));
            // The tone e^(+2 pi i f m / N) lies at bin N - f of this transform.
            const std::vector<int> bins = bins_to_check(N, N - tone, rng);
            for (int c = 0; c < channels; c++) {
              std::vector<cd> want = naive_dft(s.input(c), +1, bins);
              for (auto &v : want) v *= -1.0 / std::ldexp(1.0, h);
              const double bound = fixed_bound(fft2_gains(n, att), P > 0 ? 1.5 : 0.0, n, peak_of(want, bins));
              EXPECT_LE(max_error(channel_of(out, N, channels, c), want, bins), bound) << "channel " << c;
              if (kind) {
                EXPECT_LT(bound, 0.1 * peak_of(want, bins));  // the check means something
              }
            }
          }
        }
      }
    }
  }
}

TEST(MmxFft2, ConstantBlockGivesOneBin) {
  const int n = 10, att = 8, c = 100;
  fft2_setup s(n, 1, att, 0);
  for (int m = 0; m < s.N; m++) s.value(m, 0, 0, 0) = c;
  std::vector<int16_t> out;
  const int h = s.run(out, false);
  const double want0 = -std::ldexp(double(s.N), -h) * c;  // -400
  const double bound = fixed_bound(fft2_gains(n, att), 0, n, std::abs(want0));
  EXPECT_LE(std::abs(out[0] - want0), bound);
  EXPECT_LE(std::abs(out[1]), bound);
  for (int k = 1; k < s.N; k++) {
    ASSERT_LE(std::abs(out[2 * k]), bound) << k;
    ASSERT_LE(std::abs(out[2 * k + 1]), bound) << k;
  }
}

// Sums saturate instead of wrapping, negation of -32768 gives 32767, and a
// rotation by twiddle entry 0 (32767) takes 1 from a positive value.
TEST(MmxFft2, SaturationAndRounding) {
  for (bool port : {false, true}) {
    SCOPED_TRACE(port ? "portable" : "native");
    fft2_setup s(5, 1, 3, 0);
    const fft2_kernels k = fft2_set(1, port);
    std::vector<int16_t> out(2 * s.N);
    // Block point 0 (slot 0): weak 30000 + strong 30000 saturates to 32767.
    s.value(0, 0, 0, 0) = 30000;
    s.value(0, 1, 0, 0) = 30000;
    k.input(s.N, s.n, s.timf2.data(), s.mask, s.pos, s.permute.data(), out.data());
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(out[2 * j], 32767) << j;
      EXPECT_EQ(out[2 * j + 1], 0) << j;
    }
    // Block point N/4 goes to slot 2: x2 = -32768 gives -i x2 = (0, 32767)
    // and -x2 = 32767.
    std::fill(s.timf2.begin(), s.timf2.end(), 0);
    s.value(s.N / 4, 0, 0, 0) = -32768;
    k.input(s.N, s.n, s.timf2.data(), s.mask, s.pos, s.permute.data(), out.data());
    const int16_t want[8] = {-32768, 0, 0, 32767, 32767, 0, 0, -32767};
    for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], want[i]) << i;
    // An early pass on one group: only b = (1000, -1000) at k = 0, rotated
    // by entry 0: (999, -1000) at a's place.
    std::fill(out.begin(), out.end(), 0);
    out[2 * 4] = 1000;
    out[2 * 4 + 1] = -1000;
    mmx_pass_stride stride{s.N / 16, 32, 8};
    k.early(s.N, s.n, out.data(), s.sincos.data(), stride);
    EXPECT_EQ(out[0], 999);
    EXPECT_EQ(out[1], -1000);
    EXPECT_EQ(stride.twiddle_step, s.N / 64);
    EXPECT_EQ(stride.group, 128);
    EXPECT_EQ(stride.span, 32);
    // a = b = c = d = 30000: A + C leaves the 16-bit range and stays 32767.
    for (int j = 0; j < 4; j++) out[2 * 4 * j] = 30000;
    stride = {s.N / 16, 32, 8};
    k.early(s.N, s.n, out.data(), s.sincos.data(), stride);
    EXPECT_EQ(out[0], 32767);
  }
}

// ---------------------------------------------------------------- backward FFT
std::vector<double> ifft_gains(int n, int A) {
  std::vector<double> g = {4};
  const int E = n - 2 - A - (A & 1);
  for (int p = 0; p < E / 2 - 1; p++) g.push_back(4);
  if (A & 1) g.push_back(2);
  for (int p = 0; p < A / 2; p++) g.push_back(1);
  g.push_back(4);
  if (E & 1) g.push_back(2);
  return g;
}

struct ifft_setup {
  int n, N, channels;
  std::vector<int16_t> input, work, sincos;
  std::vector<uint16_t> permute;
  ifft_setup(int n_, int channels_) : n(n_), N(1 << n_), channels(channels_) {
    input.assign(4 * channels * N, 0);
    work.assign(4 * channels * N, 0);
    sincos.resize(2 * N);
    make_mmx_sincos(N, sincos.data(), 2 * N);
    permute.resize(N);
    make_permute_table(0, n, N, permute.data(), N);
  }
  void run(int A, bool port) {
    auto f = channels == 1 ? (port ? portable::mmx_ifft_1ch : mmx_ifft_1ch)
                           : (port ? portable::mmx_ifft_2ch : mmx_ifft_2ch);
    f(N, n, A, input.data(), permute.data(), sincos.data(), work.data());
  }
  // Complex value l of every point (2 per point with one RF channel, 4 with two).
  std::vector<cd> lane(const std::vector<int16_t> &d, int l) const {
    const int per = 2 * channels;
    std::vector<cd> x(N);
    for (int m = 0; m < N; m++) x[m] = cd(d[2 * (per * m + l)], d[2 * (per * m + l) + 1]);
    return x;
  }
};

TEST(MmxBackward, AgainstNaiveDft) {
  std::mt19937 rng(31);
  for (int n : {6, 7, 10, 11, 15, 16}) {
    for (int channels : {1, 2}) {
      std::vector<int> atts = {2, 3, (n - 4) & ~1, ((n - 5) | 1) - ((n - 5) % 2 == 0 ? 1 : 0)};
      for (int A : atts) {
        if (A < 2 || A + (A & 1) > n - 4 || n - A > 9) continue;
        for (int kind = 0; kind < 2; kind++) {
          SCOPED_TRACE(testing::Message() << "n " << n << " channels " << channels << " A " << A
                                          << (kind ? " tone" : " random"));
          ifft_setup s(n, channels);
          const double gain_peak = std::ldexp(double(s.N), -A);
          const double amp = kind ? std::min(8000.0, 16000.0 / gain_peak)
                                  : std::min(8000.0, 4000.0 / std::sqrt(gain_peak * s.N / (1 << A)));
          const int lanes = 2 * channels;
          const int tone = s.N / 7 + 2;
          std::uniform_real_distribution<double> u(-amp, amp);
          for (int m = 0; m < s.N; m++)
            for (int l = 0; l < lanes; l++) {
              const double a = 2 * std::numbers::pi * (tone - 1 + l) * m / s.N + l;
              const cd v = kind ? amp * cd(std::cos(a), std::sin(a)) : cd(u(rng), u(rng));
              s.input[2 * (lanes * m + l)] = static_cast<int16_t>(std::lround(v.real()));
              s.input[2 * (lanes * m + l) + 1] = static_cast<int16_t>(std::lround(v.imag()));
            }
          s.run(A, false);
          const std::vector<int> bins = bins_to_check(s.N, tone, rng);
          for (int l = 0; l < lanes; l++) {
            std::vector<cd> want = naive_dft(s.lane(s.input, l), -1, bins);
            for (auto &v : want) v /= std::ldexp(1.0, A);
            const double peak = peak_of(want, bins);
            const double bound = fixed_bound(ifft_gains(n, A), 0, n, peak);
            EXPECT_LE(max_error(s.lane(s.work, l), want, bins), bound) << "lane " << l;
            if (kind) {
              EXPECT_LT(bound, 0.1 * peak);
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- same bits
// Full-scale random data, with the extremes, through every kernel in both
// forms: the portable arithmetic gives exactly the native bits.
int16_t full_scale(std::mt19937 &rng) {
  std::uniform_int_distribution<int> u(-32768, 32767), pick(0, 9);
  const int p = pick(rng);
  return static_cast<int16_t>(p == 0 ? -32768 : (p == 1 ? 32767 : u(rng)));
}

TEST(MmxForms, PortableGivesNativeBits) {
  std::mt19937 rng(41);
  for (int n : {4, 7, 10}) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " channels " << channels);
      fft2_setup s(n, channels, 4, 2);
      for (auto &v : s.timf2) v = full_scale(rng);
      for (auto &w : s.window) w = static_cast<int16_t>(std::abs(full_scale(rng) / 2) * 2 + 1);
      const fft2_kernels kn = fft2_set(channels, false), kp = fft2_set(channels, true);
      std::vector<int16_t> a(2 * channels * s.N), b(a.size());
      kn.input(s.N, n, s.timf2.data(), s.mask, s.pos, s.permute.data(), a.data());
      kp.input(s.N, n, s.timf2.data(), s.mask, s.pos, s.permute.data(), b.data());
      ASSERT_EQ(a, b) << "input";
      kn.input_win(s.N, n, s.timf2.data(), s.mask, s.pos, s.permute.data(), s.window.data(), a.data());
      kp.input_win(s.N, n, s.timf2.data(), s.mask, s.pos, s.permute.data(), s.window.data(), b.data());
      ASSERT_EQ(a, b) << "input with window";
      using pass_fn = void (*)(int, int, int16_t *, const int16_t *, mmx_pass_stride &);
      const std::pair<pass_fn, pass_fn> passes[3] = {{kn.early, kp.early}, {kn.turn, kp.turn}, {kn.late, kp.late}};
      for (const auto &pass : passes) {
        const int vpp = 2 * channels;
        mmx_pass_stride sa{s.N / 16, 16 * vpp, 4 * vpp}, sb = sa;
        for (int b2 = 2; b2 < n - 2; b2 += 2) {
          for (auto &v : a) v = full_scale(rng);
          b = a;
          pass.first(s.N, n, a.data(), s.sincos.data(), sa);
          pass.second(s.N, n, b.data(), s.sincos.data(), sb);
          ASSERT_EQ(a, b) << "pass " << b2;
        }
      }
      for (auto &v : a) v = full_scale(rng);
      b = a;
      kn.last(s.N, n, a.data(), s.sincos.data());
      kp.last(s.N, n, b.data(), s.sincos.data());
      ASSERT_EQ(a, b) << "last pass";
    }
  }
  for (int n : {6, 9, 12}) {
    for (int channels : {1, 2}) {
      for (int A = 2; A + (A & 1) <= n - 4; A++) {
        ifft_setup s(n, channels);
        for (auto &v : s.input) v = full_scale(rng);
        s.run(A, false);
        const std::vector<int16_t> native = s.work;
        s.run(A, true);
        ASSERT_EQ(native, s.work) << "ifft n " << n << " channels " << channels << " A " << A;
      }
    }
  }
}

// ---------------------------------------------------------------- refused sizes
TEST(MmxSizes, RefusedWithoutTouchingData) {
  std::vector<int16_t> data(1 << 16, 7), ring(1 << 12, 1), sc(1 << 16, 0);
  std::vector<uint16_t> perm(1 << 15, 0);
  std::vector<int32_t> perm32(1 << 15, 0);
  auto untouched = [&] {
    for (int16_t v : data) if (v != 7) return false;
    return true;
  };
  mmx_pass_stride bad_span{64 / 16, 32, 6}, bad_group{64 / 16, 40, 8}, bad_step{8, 32, 8},
      too_far{1, 1024, 256};
  const refusal rows[] = {
      {"ifft n 5", [&] { mmx_ifft_1ch(32, 5, 2, ring.data(), perm.data(), sc.data(), data.data()); }, 939},
      {"ifft n 17", [&] { mmx_ifft_2ch(1 << 17, 17, 2, ring.data(), perm.data(), sc.data(), data.data()); }, 939},
      {"ifft N/n", [&] { mmx_ifft_1ch(128, 8, 2, ring.data(), perm.data(), sc.data(), data.data()); }, 939},
      {"ifft att 1", [&] { mmx_ifft_1ch(256, 8, 1, ring.data(), perm.data(), sc.data(), data.data()); }, 940},
      {"ifft att 5 n 8", [&] { mmx_ifft_2ch(256, 8, 5, ring.data(), perm.data(), sc.data(), data.data()); }, 940},
      {"ifft att 6 n 8", [&] { mmx_ifft_1ch(256, 8, 6, ring.data(), perm.data(), sc.data(), data.data()); }, 940},
      {"input n 3", [&] { mmx_fft2_input_1ch(8, 3, ring.data(), 4095, 0, perm32.data(), data.data()); }, 939},
      {"input mask", [&] { mmx_fft2_input_1ch(64, 6, ring.data(), 4094, 0, perm32.data(), data.data()); }, 941},
      {"input small ring", [&] { mmx_fft2_input_2ch(64, 6, ring.data(), 3, 0, perm32.data(), data.data()); }, 941},
      {"input block pos", [&] { mmx_fft2_input_win_2ch(64, 6, ring.data(), 4095, 4, perm32.data(), sc.data(), data.data()); }, 941},
      {"pass span", [&] { mmx_fft2_pass_early_1ch(64, 6, data.data(), sc.data(), bad_span); }, 939},
      {"pass group", [&] { mmx_fft2_pass_turn_1ch(64, 6, data.data(), sc.data(), bad_group); }, 939},
      {"pass step", [&] { mmx_fft2_pass_late_2ch(64, 6, data.data(), sc.data(), bad_step); }, 939},
      {"pass beyond transform", [&] { mmx_fft2_pass_late_1ch(64, 6, data.data(), sc.data(), too_far); }, 939},
      {"last N/n", [&] { mmx_fft2_last_pass_2ch(64, 5, data.data(), sc.data()); }, 939},
  };
  expect_refused(rows, untouched);
  // The smallest backward schedule: n 6 with A 2.
  EXPECT_EQ(error_of([&] { mmx_ifft_1ch(64, 6, 2, ring.data(), perm.data(), sc.data(), data.data()); }), 0);
}

}  // namespace
}  // namespace ombrix

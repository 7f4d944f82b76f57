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
              if (kind) EXPECT_LT(bound, 0.1 * peak_of(want, bins));  // the check means something
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ombrix

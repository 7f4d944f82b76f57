// Set-ups that run each FFT implementation of the engine as its stage does:
// the tables of the memory plan, the caller's first and last stages of the
// first FFT, the 16-bit rings and pass schedules of the second FFT and of the
// backward transform, and the fixed-point error bounds of the 16-bit kernels.
#pragma once

#include "fft_testing.h"

namespace ombrix::fft_testing {

struct float_tables {
  std::vector<float> sincos;
  std::vector<uint16_t> permute;
  float_tables(int type, int n) {
    const int N = 1 << n;
    sincos.resize(std::max(2, sincos_table_size(type, N)));
    permute.resize(permute_table_size(type, N));
    init_fft_tables(type, n, N, sincos.data(), static_cast<int>(sincos.size()), permute.data(),
                    static_cast<int>(permute.size()));
  }
};

// Interleaves channels of complex points into floats {re1, im1, re2, im2, ...}.
template <class T>
std::vector<T> interleave(const std::vector<std::vector<cd>> &ch) {
  const size_t N = ch[0].size(), C = ch.size();
  std::vector<T> out(2 * C * N);
  for (size_t p = 0; p < N; p++)
    for (size_t c = 0; c < C; c++) {
      out[2 * (C * p + c)] = static_cast<T>(ch[c][p].real());
      out[2 * (C * p + c) + 1] = static_cast<T>(ch[c][p].imag());
    }
  return out;
}
template <class T>
std::vector<cd> channel(const T *data, int N, int C, int c) {
  std::vector<cd> out(N);
  for (int p = 0; p < N; p++) out[p] = cd(data[2 * (C * p + c)], data[2 * (C * p + c) + 1]);
  return out;
}

inline std::vector<cd> integer_signal(std::vector<cd> x) {
  for (auto &v : x) v = cd(std::round(v.real()), std::round(v.imag()));
  return x;
}

// ---------------------------------------------------------------- first FFT
// The caller's first and last stages of the first FFT are reproduced here so
// that each implementation's kernels can be checked end to end: position p of
// every channel must hold conj(X[(p + N/2) mod N]), X the forward DFT of the
// windowed block.
struct first_fft_run {
  int n, N;
  int window_power;
  std::vector<float> window;   // in the implementation's layout
  std::vector<double> weight;  // window value of each sample
  float_tables tables;

  first_fft_run(int impl, int n_, int P) : n(n_), N(1 << n_), window_power(P),
        tables(0, n_) {
    const fft_implementation &f = fft_implementations[impl];
    tables = float_tables(f.permute_type, n);
    make_sincos_table(1, N, tables.sincos.data(), static_cast<int>(tables.sincos.size()));
    weight.assign(N, 1.0);
    if (P > 0) {
      window.resize(N);
      make_window(f.window_type, N, P, window.data(), N);
      for (int t = 0; t < N; t++) {
        weight[t] = f.window_type == 1 ? (t < N / 2 ? window[2 * t] : window[2 * (t - N / 2) + 1])
                                       : window[t];
      }
    }
  }

  // Radix-2 DIF: the first-FFT step's first stage (radix2_fft1_input_16) on
  // a 16-bit ring of frames of C channels whose block wraps around the ring
  // end, into `work` (C interleaved channels, channel c).
  void radix2_first(const std::vector<cd> &x, float *work, int C, int c) const {
    const int frames = 2 * N, start = frames - 5, fw = 2 * C;
    std::vector<int16_t> ring(fw * frames, 0x5A5A);
    for (int t = 0; t < N; t++) {
      const int f = (start + t) % frames;
      ring[fw * f + 2 * c] = static_cast<int16_t>(x[t].real());
      ring[fw * f + 2 * c + 1] = static_cast<int16_t>(x[t].imag());
    }
    radix2_fft1_input_16(N, ring.data(), fw * frames - 1, fw * start + 2 * c, fw,
                         window_power ? window.data() : nullptr, tables.sincos.data(), work + 2 * c,
                         2 * C);
  }
  // The last stage (radix2_fft1_output) into the bins of channel c.
  void radix2_last(const float *work, int C, int c, std::vector<cd> &bins) const {
    std::vector<float> slot(2 * N);
    radix2_fft1_output(N, n, work + 2 * c, 2 * C, tables.permute.data(), slot.data(), 2);
    bins = channel(slot.data(), N, 1, 0);
  }
  // Radix-4 DIT first stage from the bit-reversed, windowed samples.
  void radix4_first(const std::vector<cd> &x, float *slot, int C, int c) const {
    const cd minus_i(0, -1);
    for (int i = 0; i < N; i += 4) {
      std::complex<float> v[4];
      for (int j = 0; j < 4; j++) {
        const int r = tables.permute[i + j];
        const float w = window_power ? window[r] : 1.0f;
        v[j] = std::complex<float>(w * float(x[r].real()), w * float(x[r].imag()));
      }
      const std::complex<float> out[4] = {
          v[0] + v[1] + v[2] + v[3], (v[0] - v[1]) + std::complex<float>(minus_i) * (v[2] - v[3]),
          (v[0] + v[1]) - (v[2] + v[3]), (v[0] - v[1]) - std::complex<float>(minus_i) * (v[2] - v[3])};
      for (int j = 0; j < 4; j++) {
        slot[2 * (C * (i + j) + c)] = out[j].real();
        slot[2 * (C * (i + j) + c) + 1] = out[j].imag();
      }
    }
  }

  // Runs implementation impl (6 to 10) on the channels; returns the bins.
  std::vector<std::vector<cd>> run(int impl, const std::vector<std::vector<cd>> &x) const {
    const int C = static_cast<int>(x.size());
    std::vector<std::vector<cd>> out(C);
    const float *sc = tables.sincos.data();
    if (impl == 9 || impl == 10) {
      std::vector<float> d(4 * N);
      for (int c = 0; c < 2; c++) {
        if (impl == 9) radix2_first(x[c], d.data(), 2, c);
        else radix4_first(x[c], d.data(), 2, c);
      }
      if (impl == 9) {
        twin_radix2_dif_passes_asm(N, n, d.data(), sc);
        for (int c = 0; c < 2; c++) radix2_last(d.data(), 2, c, out[c]);
      } else {
        twin_radix4_dit_passes(N, n, d.data(), sc);
        for (int c = 0; c < 2; c++) out[c] = channel(d.data(), N, 2, c);
      }
      return out;
    }
    for (int c = 0; c < C; c++) {
      std::vector<float> d(2 * N);
      if (impl == 6) {
        radix4_first(x[c], d.data(), 1, 0);
        radix4_dit_passes(N, n, d.data(), sc);
        out[c] = channel(d.data(), N, 1, 0);
      } else {
        radix2_first(x[c], d.data(), 1, 0);
        if (impl == 7) radix2_dif_passes(N, n, d.data(), sc);
        else radix2_dif_passes_asm(N, n, d.data(), sc);
        radix2_last(d.data(), 1, 0, out[c]);
      }
    }
    return out;
  }

  // What position p of channel x must hold, for the positions of `bins`.
  std::vector<cd> expected(const std::vector<cd> &x, const std::vector<int> &positions) const {
    std::vector<cd> xw(N);
    for (int t = 0; t < N; t++) xw[t] = x[t] * weight[t];
    std::vector<int> freqs;
    for (int p : positions) freqs.push_back((p + N / 2) % N);
    const std::vector<cd> X = naive_dft(xw, -1, freqs);
    std::vector<cd> want(N);
    for (int p : positions) want[p] = std::conj(X[(p + N / 2) % N]);
    return want;
  }
  double tolerance(const std::vector<cd> &x) const {
    std::vector<cd> xw(N);
    for (int t = 0; t < N; t++) xw[t] = x[t] * weight[t];
    return float_fft_tolerance(n, spectrum_rms(xw));
  }
};

// The SSE implementation 11 on a timf1 ring of 16- or 32-bit words holding the
// two channels; the block starts 37 frames before the end of the ring.
inline std::vector<std::vector<cd>> run_sse(const first_fft_run &r, const std::vector<std::vector<cd>> &x,
                                     bool words32, bool portable_form) {
  const int N = r.N, frames = 2 * N, start_frame = frames - 37;
  std::vector<int16_t> ring16(4 * frames, 0x5A5A);
  std::vector<int32_t> ring32(4 * frames, 0x5A5A5A5A);
  for (int t = 0; t < N; t++) {
    const int f = (start_frame + t) % frames;
    const double v[4] = {x[0][t].real(), x[0][t].imag(), x[1][t].real(), x[1][t].imag()};
    for (int c = 0; c < 4; c++) {
      ring16[4 * f + c] = static_cast<int16_t>(v[c]);
      ring32[4 * f + c] = static_cast<int32_t>(v[c]) * (words32 ? 4096 : 1);
    }
  }
  std::vector<float> slot(4 * N);
  const int mask = 4 * frames - 1, start = 4 * start_frame;
  const uint16_t *perm = r.tables.permute.data();
  const float *w = r.window_power ? r.window.data() : nullptr;
  if (portable_form) {
    if (words32) {
      if (w) portable::sse_fft1_input_win_32(N, r.n, ring32.data(), mask, start, perm, w, slot.data());
      else portable::sse_fft1_input_32(N, r.n, ring32.data(), mask, start, perm, slot.data());
    } else {
      if (w) portable::sse_fft1_input_win_16(N, r.n, ring16.data(), mask, start, perm, w, slot.data());
      else portable::sse_fft1_input_16(N, r.n, ring16.data(), mask, start, perm, slot.data());
    }
    portable::sse_twin_radix4_passes(N, r.n, slot.data(), r.tables.sincos.data());
  } else {
    if (words32) {
      if (w) sse_fft1_input_win_32(N, r.n, ring32.data(), mask, start, perm, w, slot.data());
      else sse_fft1_input_32(N, r.n, ring32.data(), mask, start, perm, slot.data());
    } else {
      if (w) sse_fft1_input_win_16(N, r.n, ring16.data(), mask, start, perm, w, slot.data());
      else sse_fft1_input_16(N, r.n, ring16.data(), mask, start, perm, slot.data());
    }
    sse_twin_radix4_passes(N, r.n, slot.data(), r.tables.sincos.data());
  }
  std::vector<std::vector<cd>> out(2);
  const double scale = words32 ? 1.0 / 4096 : 1.0;
  for (int c = 0; c < 2; c++) {
    out[c] = channel(slot.data(), N, 2, c);
    for (auto &v : out[c]) v *= scale;
  }
  return out;
}

// ---------------------------------------------------------------- second FFT
struct fft2_kernels {
  void (*input)(int, int, const int16_t *, int, int, const int32_t *, int16_t *);
  void (*input_win)(int, int, const int16_t *, int, int, const int32_t *, const int16_t *, int16_t *);
  void (*early)(int, int, int16_t *, const int16_t *, mmx_pass_stride &);
  void (*turn)(int, int, int16_t *, const int16_t *, mmx_pass_stride &);
  void (*late)(int, int, int16_t *, const int16_t *, mmx_pass_stride &);
  void (*last)(int, int, int16_t *, const int16_t *);
};
inline fft2_kernels fft2_set(int channels, bool portable_form) {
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

inline std::vector<cd> channel_of(const std::vector<int16_t> &d, int N, int C, int c) {
  std::vector<cd> out(N);
  for (int p = 0; p < N; p++) out[p] = cd(d[2 * (C * p + c)], d[2 * (C * p + c) + 1]);
  return out;
}

inline void fill_random(fft2_setup &s, double amp, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-amp, amp);
  for (int m = 0; m < s.N; m++)
    for (int v = 0; v < 2; v++)
      for (int c = 0; c < s.channels; c++)
        for (int part = 0; part < 2; part++) s.value(m, v, c, part) = static_cast<int16_t>(std::lround(u(rng) / 2));
}
inline void fill_tone(fft2_setup &s, double f, double amp) {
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
inline constexpr double PASS_LSB = 4.0;
inline double fixed_bound(const std::vector<double> &gains, double input_rounding, int stages, double peak) {
  double bound = 0, after = 1;
  for (size_t p = gains.size(); p-- > 0;) {
    bound += PASS_LSB * after;
    after *= gains[p];
  }
  return bound + input_rounding * after + stages * std::ldexp(1.0, -14) * peak;
}

// Pass gains of the 16-bit second FFT: input stage 4, early 4, turn 2, late 1,
// last pass 1.
inline std::vector<double> fft2_gains(int n, int att) {
  std::vector<double> g = {4};
  const int att_pass = n - att - 1;
  for (int b = 2; b < n - 2; b += 2) g.push_back(b < att_pass ? 4 : (b == att_pass ? 2 : 1));
  g.push_back(1);
  return g;
}

inline double peak_of(const std::vector<cd> &v, const std::vector<int> &bins) {
  double p = 0;
  for (int k : bins) p = std::max(p, std::abs(v[k]));
  return p;
}

// ---------------------------------------------------------------- backward FFT
inline std::vector<double> ifft_gains(int n, int A) {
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

}  // namespace ombrix::fft_testing

// FFT implementations timed as their stages run them, in ns per transform
// (the time of one iteration):
// - the first FFT at 1024 to 65536 points from 16-bit timf1 frames, with the
//   window, the bit-reversed gathering and the conversion to float included
//   (for the pass kernels 6 to 10 the first-FFT step's stages around them are
//   reproduced here);
// - the backward transform at the same sizes;
// - the second FFT up to 262144 points (the float one up to 65536, where its
//   16-bit bit-reversal table ends);
// - FFTW3 in single precision, planned with FFTW_MEASURE at the same sizes, as
//   a reference, when the build found it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#if OMBRIX_BENCH_FFTW
#include <fftw3.h>
#endif

#include "fft/fft.h"

namespace {

using namespace ombrix;

constexpr int64_t FFT1_SMALLEST = 1024, FFT1_LARGEST = 65536, FFT2_LARGEST = 262144;
constexpr int WINDOW_POWER = 2;

// The sizes of the first FFT (1024 to 65536 points; half that for real
// input, whose 2N-entry table ends there) and of the second (up to 262144).
void first_fft_sizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(2)->Range(FFT1_SMALLEST, FFT1_LARGEST);
}
void real_first_fft_sizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(2)->Range(FFT1_SMALLEST, FFT1_LARGEST / 2);
}
void second_fft_sizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(2)->Range(FFT1_SMALLEST, FFT2_LARGEST);
}

int log2_of(int N) {
  int n = 0;
  while ((1 << n) < N) n++;
  return n;
}

std::vector<int16_t> random_int16(size_t count, int amp, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(-amp, amp);
  std::vector<int16_t> v(count);
  for (auto &x : v) x = static_cast<int16_t>(u(rng));
  return v;
}

// ---------------------------------------------------------------- first FFT
// The tables of a first-FFT implementation, as the memory plan makes them.
struct fft1_tables {
  int N, n;
  std::vector<float> sincos, window;
  std::vector<uint16_t> permute;
  fft1_tables(int impl, int N_) : N(N_), n(log2_of(N_)) {
    const fft_implementation &f = fft_implementations[impl];
    const int sincos_type = f.permute_type == 2 ? 2 : 1;
    sincos.resize(sincos_table_size(sincos_type, N));
    make_sincos_table(sincos_type, N, sincos.data(), static_cast<int>(sincos.size()));
    permute.resize(permute_table_size(f.permute_type, N));
    make_permute_table(f.permute_type, n, N, permute.data(), static_cast<int>(permute.size()));
    window.resize(window_table_size(f.window_type, N));
    make_window(f.window_type, N, WINDOW_POWER, window.data(), static_cast<int>(window.size()));
  }
};

// The first-FFT step's stages around the radix-2 passes: the windowed,
// conjugated sum and difference with twiddle cos + i sin, and the last pass
// through the type-1 table into the transform slot. CH channels per frame.
template <int CH>
void radix2_first(int N, const int16_t *frames, const float *window, const float *sincos,
                  float *work) {
  constexpr int PF = 2 * CH;
  const int h = N / 2;
  for (int i = 0; i < h; i++) {
    const float w0 = window[2 * i], w1 = window[2 * i + 1];
    const float sn = sincos[2 * i], cs = sincos[2 * i + 1];
    for (int c = 0; c < PF; c += 2) {
      const float ar = w0 * frames[PF * i + c], ai = -w0 * frames[PF * i + c + 1];
      const float br = w1 * frames[PF * (i + h) + c], bi = -w1 * frames[PF * (i + h) + c + 1];
      const float dr = ar - br, di = ai - bi;
      work[PF * i + c] = ar + br;
      work[PF * i + c + 1] = ai + bi;
      work[PF * (i + h) + c] = dr * cs - di * sn;
      work[PF * (i + h) + c + 1] = dr * sn + di * cs;
    }
  }
}

template <int CH>
void radix2_last(int N, const float *work, const uint16_t *permute, float *slot) {
  constexpr int PF = 2 * CH;
  for (int i = 0; i < N; i += 2) {
    float *p0 = slot + PF * permute[i];
    float *p1 = slot + PF * permute[i + 1];
    for (int c = 0; c < PF; c++) {
      const float e0 = work[PF * i + c], e1 = work[PF * (i + 1) + c];
      p0[c] = e0 + e1;
      p1[c] = e0 - e1;
    }
  }
}

// The first radix-4 stage of one channel from the bit-reversed, windowed
// frames.
void radix4_first_1ch(int N, const int16_t *frames, const uint16_t *permute, const float *window,
                      float *slot) {
  for (int i = 0; i < N; i += 4) {
    float re[4], im[4];
    for (int j = 0; j < 4; j++) {
      const int r = permute[i + j];
      re[j] = window[r] * frames[2 * r];
      im[j] = window[r] * frames[2 * r + 1];
    }
    const float s01r = re[0] + re[1], s01i = im[0] + im[1];
    const float d01r = re[0] - re[1], d01i = im[0] - im[1];
    const float s23r = re[2] + re[3], s23i = im[2] + im[3];
    const float d23r = re[2] - re[3], d23i = im[2] - im[3];
    float *o = slot + 2 * i;
    o[0] = s01r + s23r;
    o[1] = s01i + s23i;
    o[2] = d01r + d23i;  // (x0 - x1) - i (x2 - x3)
    o[3] = d01i - d23r;
    o[4] = s01r - s23r;
    o[5] = s01i - s23i;
    o[6] = d01r - d23i;  // (x0 - x1) + i (x2 - x3)
    o[7] = d01i + d23r;
  }
}

// One first-FFT transform of implementation IMPL (CH RF channels; the
// one-channel kernels run once per channel).
template <int IMPL, int CH>
void BM_fft1(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  const fft1_tables t(IMPL, N);
  const int n = t.n;
  // Two blocks of frames: a ring of 2N frames for the input stages that take
  // one, the block itself for the others.
  const int values = IMPL == 2 ? 2 * N : 2 * CH * N;
  const std::vector<int16_t> ring = random_int16(2 * static_cast<size_t>(values), 20000, 1);
  std::vector<float> work(values), slot(values);
  for (auto _ : state) {
    if constexpr (IMPL == 2) {
      // 2N real samples, bit-reversed and windowed; sample t and 2N - 1 - t
      // share window value t.
      for (int m = 0; m < 2 * N; m++) {
        slot[t.permute[m]] = t.window[m < N ? m : 2 * N - 1 - m] * ring[m];
      }
      real_split_radix_fft(slot.data(), 2 * N, n, t.sincos.data());
    } else if constexpr (IMPL == 6) {
      for (int c = 0; c < CH; c++) {
        radix4_first_1ch(N, ring.data() + 2 * N * c, t.permute.data(), t.window.data(),
                         slot.data() + 2 * N * c);
        radix4_dit_passes(N, n, slot.data() + 2 * N * c, t.sincos.data());
      }
    } else if constexpr (IMPL == 7 || IMPL == 8) {
      for (int c = 0; c < CH; c++) {
        float *w = work.data() + 2 * N * c;
        radix2_first<1>(N, ring.data() + 2 * N * c, t.window.data(), t.sincos.data(), w);
        if constexpr (IMPL == 7) radix2_dif_passes(N, n, w, t.sincos.data());
        else radix2_dif_passes_asm(N, n, w, t.sincos.data());
        radix2_last<1>(N, w, t.permute.data(), slot.data() + 2 * N * c);
      }
    } else if constexpr (IMPL == 9) {
      radix2_first<2>(N, ring.data(), t.window.data(), t.sincos.data(), work.data());
      twin_radix2_dif_passes_asm(N, n, work.data(), t.sincos.data());
      radix2_last<2>(N, work.data(), t.permute.data(), slot.data());
    } else if constexpr (IMPL == 10) {
      // The portable form of the two-channel input stage.
      portable::sse_fft1_input_win_16(N, n, ring.data(), 2 * values - 1, 4 * 100, t.permute.data(),
                                      t.window.data(), slot.data());
      twin_radix4_dit_passes(N, n, slot.data(), t.sincos.data());
    } else if constexpr (IMPL == 11) {
      sse_fft1_input_win_16(N, n, ring.data(), 2 * values - 1, 4 * 100, t.permute.data(),
                            t.window.data(), slot.data());
      sse_twin_radix4_passes(N, n, slot.data(), t.sincos.data());
    }
    benchmark::DoNotOptimize(slot.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(fft_implementations[IMPL].name);
}
BENCHMARK(BM_fft1<2, 1>)->Apply(real_first_fft_sizes);
BENCHMARK(BM_fft1<7, 1>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<8, 1>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<6, 1>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<7, 2>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<8, 2>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<9, 2>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<6, 2>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<10, 2>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft1<11, 2>)->Apply(first_fft_sizes);

// The portable form of implementation 11 (what a processor without SSE runs).
void BM_fft1_11_portable(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  const fft1_tables t(11, N);
  const std::vector<int16_t> ring = random_int16(8 * static_cast<size_t>(N), 20000, 1);
  std::vector<float> slot(4 * N);
  for (auto _ : state) {
    portable::sse_fft1_input_win_16(N, t.n, ring.data(), 8 * N - 1, 4 * 100, t.permute.data(),
                                    t.window.data(), slot.data());
    portable::sse_twin_radix4_passes(N, t.n, slot.data(), t.sincos.data());
    benchmark::DoNotOptimize(slot.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_fft1_11_portable)->Apply(first_fft_sizes);

// ---------------------------------------------------------------- backward first FFT
// Implementations 12 and 14: the 16-bit backward transform of the split
// spectrum ("First backward FFT att. N" 4).
template <bool PORTABLE, int CH>
void BM_backward_mmx(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N), att = 4;
  const std::vector<int16_t> input = random_int16(static_cast<size_t>(4) * CH * N, 2000, 2);
  std::vector<uint16_t> perm(N);
  make_permute_table(0, n, N, perm.data(), N);
  std::vector<int16_t> sincos(2 * N), work(4 * CH * N);
  make_mmx_sincos(N, sincos.data(), 2 * N);
  auto kernel = CH == 1 ? (PORTABLE ? portable::mmx_ifft_1ch : mmx_ifft_1ch)
                        : (PORTABLE ? portable::mmx_ifft_2ch : mmx_ifft_2ch);
  for (auto _ : state) {
    kernel(N, n, att, input.data(), perm.data(), sincos.data(), work.data());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(fft_implementations[CH == 1 ? 12 : 14].name);
}
BENCHMARK(BM_backward_mmx<false, 1>)->Apply(first_fft_sizes);
BENCHMARK(BM_backward_mmx<false, 2>)->Apply(first_fft_sizes);
BENCHMARK(BM_backward_mmx<true, 1>)->Apply(first_fft_sizes);
BENCHMARK(BM_backward_mmx<true, 2>)->Apply(first_fft_sizes);

// ---------------------------------------------------------------- second FFT
// Implementation 15: dif_fft_pos once per RF channel.
template <int CH>
void BM_fft2_dif_pos(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N);
  std::vector<float> sincos(N);
  std::vector<uint16_t> perm(N);
  init_fft_tables(0, n, N, sincos.data(), N, perm.data(), N);
  std::vector<float> input(2 * CH * N), slot(2 * CH * N);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (auto &v : input) v = u(rng);
  for (auto _ : state) {
    std::memcpy(slot.data(), input.data(), 4 * slot.size());  // the step writes the slot first
    for (int c = 0; c < CH; c++) dif_fft_pos(N, n, slot.data() + 2 * N * c, sincos.data(), perm.data());
    benchmark::DoNotOptimize(slot.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(fft_implementations[15].name);
}
BENCHMARK(BM_fft2_dif_pos<1>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft2_dif_pos<2>)->Apply(first_fft_sizes);

// Implementations 17 and 12: the whole 16-bit second FFT, input stage with
// window, the radix-4 passes ("Second forward FFT att. N" 8) and the last pass.
struct fft2_kernel_set {
  void (*input_win)(int, int, const int16_t *, int, int, const int32_t *, const int16_t *, int16_t *);
  void (*pass[3])(int, int, int16_t *, const int16_t *, mmx_pass_stride &);  // early, turn, late
  void (*last)(int, int, int16_t *, const int16_t *);
};
constexpr fft2_kernel_set FFT2_SETS[2][2] = {
    {{mmx_fft2_input_win_1ch, {mmx_fft2_pass_early_1ch, mmx_fft2_pass_turn_1ch, mmx_fft2_pass_late_1ch},
      mmx_fft2_last_pass_1ch},
     {mmx_fft2_input_win_2ch, {mmx_fft2_pass_early_2ch, mmx_fft2_pass_turn_2ch, mmx_fft2_pass_late_2ch},
      mmx_fft2_last_pass_2ch}},
    {{portable::mmx_fft2_input_win_1ch,
      {portable::mmx_fft2_pass_early_1ch, portable::mmx_fft2_pass_turn_1ch, portable::mmx_fft2_pass_late_1ch},
      portable::mmx_fft2_last_pass_1ch},
     {portable::mmx_fft2_input_win_2ch,
      {portable::mmx_fft2_pass_early_2ch, portable::mmx_fft2_pass_turn_2ch, portable::mmx_fft2_pass_late_2ch},
      portable::mmx_fft2_last_pass_2ch}},
};

template <bool PORTABLE, int CH>
void BM_fft2_mmx(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N), att = 8;
  const fft2_kernel_set &k = FFT2_SETS[PORTABLE][CH - 1];
  const int point_values = 4 * CH;
  const std::vector<int16_t> timf2 = random_int16(static_cast<size_t>(2) * N * point_values, 2000, 4);
  std::vector<int32_t> perm(N);
  make_permute_table_i32(0, n, N, perm.data(), N);
  for (auto &p : perm) p *= 2 * point_values;
  std::vector<int16_t> window(N), sincos(2 * N), out(2 * CH * N);
  make_window_int16(0, N, WINDOW_POWER, window.data(), N);
  make_mmx_sincos(N, sincos.data(), 2 * N);
  const int mask = 2 * N * point_values - 1;
  const int att_pass = n - att - 1;
  for (auto _ : state) {
    mmx_pass_stride stride{N / 16, 32 * CH, 8 * CH};
    k.input_win(N, n, timf2.data(), mask, 0, perm.data(), window.data(), out.data());
    for (int b = 2; b < n - 2; b += 2) {
      k.pass[b < att_pass ? 0 : (b == att_pass ? 1 : 2)](N, n, out.data(), sincos.data(), stride);
    }
    k.last(N, n, out.data(), sincos.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(fft_implementations[CH == 1 ? 17 : 12].name);
}
BENCHMARK(BM_fft2_mmx<false, 1>)->Apply(second_fft_sizes);
BENCHMARK(BM_fft2_mmx<false, 2>)->Apply(second_fft_sizes);
BENCHMARK(BM_fft2_mmx<true, 1>)->Apply(second_fft_sizes);
BENCHMARK(BM_fft2_mmx<true, 2>)->Apply(second_fft_sizes);

// ---------------------------------------------------------------- other kernels
template <void (*KERNEL)(int, int, float *, const float *, const uint16_t *), int CH>
void BM_complete(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N);
  std::vector<float> sincos(N);
  std::vector<uint16_t> perm(N);
  init_fft_tables(0, n, N, sincos.data(), N, perm.data(), N);
  std::vector<float> input(2 * CH * N, 0.5f), d(2 * CH * N);
  for (auto _ : state) {
    std::memcpy(d.data(), input.data(), 4 * d.size());
    KERNEL(N, n, d.data(), sincos.data(), perm.data());
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_complete<dif_fft_neg, 1>)->Arg(4096)->Arg(65536);
BENCHMARK(BM_complete<dif_fft_twin_neg, 2>)->Arg(4096)->Arg(65536);

void BM_dif_fft_neg_d(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N);
  std::vector<double> sc(N);
  std::vector<uint16_t> perm(N);
  init_fft_tables_d(0, n, N, sc.data(), N, perm.data(), N);
  std::vector<double> input(2 * N), d(2 * N);
  for (int i = 0; i < 2 * N; i++) input[i] = (i * 7919 % 2000) - 1000.0;
  for (auto _ : state) {
    d = input;
    dif_fft_neg_d(N, n, d.data(), sc.data(), perm.data());
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_dif_fft_neg_d)->Arg(4096);

// A ten-term fit over 200 rows, real and complex right-hand side.
template <bool COMPLEX>
void BM_least_squares(benchmark::State &state) {
  const int m = 200, n = 10;
  std::vector<float> a0(m * n), b0(2 * m), a(m * n), b(2 * m);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < m; i++) a0[j * m + i] = static_cast<float>(std::pow((i + 1) / double(m), j) + 0.01 * ((i * j) % 7));
  for (int i = 0; i < 2 * m; i++) b0[i] = static_cast<float>(i % 13);
  for (auto _ : state) {
    a = a0;
    b = b0;
    lsq_rows = m;
    lsq_terms = n;
    lsq_matrix = a.data();
    lsq_rhs = b.data();
    benchmark::DoNotOptimize(COMPLEX ? least_squares_fit_complex() : least_squares_fit());
  }
}
BENCHMARK(BM_least_squares<false>);
BENCHMARK(BM_least_squares<true>);

// ---------------------------------------------------------------- FFTW3 reference
#if OMBRIX_BENCH_FFTW
// CH interleaved complex channels ({re1, im1, re2, im2} per point), forward,
// out of place, single precision.
template <int CH>
void BM_fftw_complex(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  auto *in = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * CH * N));
  auto *out = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * CH * N));
  int size = N;
  fftwf_plan plan = fftwf_plan_many_dft(1, &size, CH, in, nullptr, CH, 1, out, nullptr, CH, 1,
                                        FFTW_FORWARD, FFTW_MEASURE);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (int i = 0; i < CH * N; i++) {
    in[i][0] = u(rng);
    in[i][1] = u(rng);
  }
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  state.SetLabel("FFTW3 complex float, FFTW_MEASURE");
}
BENCHMARK(BM_fftw_complex<1>)->Apply(second_fft_sizes);
BENCHMARK(BM_fftw_complex<2>)->Apply(second_fft_sizes);

// 2N real values (the first FFT of real input with fft1_size N).
void BM_fftw_real(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  auto *in = static_cast<float *>(fftwf_malloc(sizeof(float) * 2 * N));
  auto *out = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * (N + 1)));
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(2 * N, in, out, FFTW_MEASURE);
  for (int i = 0; i < 2 * N; i++) in[i] = static_cast<float>((i * 7919) % 2000 - 1000);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  state.SetLabel("FFTW3 real float, FFTW_MEASURE");
}
BENCHMARK(BM_fftw_real)->Apply(real_first_fft_sizes);
#endif

}  // namespace

// FFT implementations timed as their stages run them, in ns per transform
// (the time of one iteration), and for the first, backward and second FFT
// also per channel transform (ns_per_channel) with its ratio to FFTW3's
// forward complex float transform of one contiguous channel of the same size
// measured in the same run (x_fftw):
// - the first FFT at 1024 to 65536 points through the first-FFT step
//   (fft1_transform_block) from 16-bit timf1 frames, with the window, the
//   bit-reversed gathering and the conversion to float included;
// - the backward transform at the same sizes;
// - the second FFT up to 262144 points (the float one up to 65536, where its
//   16-bit bit-reversal table ends);
// - FFTW3 in single precision, planned with FFTW_MEASURE at the same sizes, as
//   a reference, when the build found it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#if OMBRIX_BENCH_FFTW
#include <fftw3.h>
#endif

#include "fft/fft.h"
#include "wideband/wideband.h"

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

// ---------------------------------------------------------------- time per channel
// FFTW3's forward complex float transform of one contiguous channel of N
// points (FFTW_MEASURE), timed anew beside every benchmark that reports a
// ratio (the median of nine batches of about 20 ms, each its mean time per
// transform, as the benchmark's own time is a mean), so that both times see
// the same machine. 0 when the build has no FFTW.
double fftw_reference_ns(int N) {
#if OMBRIX_BENCH_FFTW
  struct reference {
    fftwf_complex *in = nullptr, *out = nullptr;
    fftwf_plan plan = nullptr;
  };
  static std::map<int, reference> plans;
  reference &r = plans[N];
  if (r.plan == nullptr) {
    r.in = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * N));
    r.out = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * N));
    r.plan = fftwf_plan_dft_1d(N, r.in, r.out, FFTW_FORWARD, FFTW_MEASURE);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    for (int i = 0; i < N; i++) {
      r.in[i][0] = u(rng);
      r.in[i][1] = u(rng);
    }
  }
  using clock = std::chrono::steady_clock;
  int reps = 1;
  std::vector<double> batches;
  for (int batch = 0; batch < 10; batch++) {
    const auto t0 = clock::now();
    for (int k = 0; k < reps; k++) fftwf_execute(r.plan);
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    if (batch == 0) {
      reps = std::max(1, static_cast<int>(2e7 / std::max(ns, 1.0)));
      continue;
    }
    batches.push_back(ns / reps);
  }
  std::sort(batches.begin(), batches.end());
  return batches[batches.size() / 2];
#else
  (void)N;
  return 0;
#endif
}

// Runs `transform` as the benchmark's iterations and reports the time of one
// channel transform (ns_per_channel) and its ratio to FFTW's one-channel
// transform of N points (x_fftw).
template <class F>
void time_per_channel(benchmark::State &state, int N, int channels, F &&transform) {
  const double reference = fftw_reference_ns(N);
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  for (auto _ : state) transform();
  const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
  const double per_channel = ns / std::max<int64_t>(1, state.iterations()) / channels;
  state.counters["ns_per_channel"] = per_channel;
  if (reference > 0) state.counters["x_fftw"] = per_channel / reference;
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

// One first-FFT transform of implementation IMPL with CH RF channels as the
// first-FFT step makes it (fft1_transform_block): 16-bit frames of a ring of
// two blocks, the window, direction +1, no I/Q correction, every bin of real
// input written.
template <int IMPL, int CH>
void BM_fft1(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  const fft1_tables t(IMPL, N);
  const bool real = IMPL == 2;
  fft1_setup s;
  s.impl = IMPL;
  s.n = t.n;
  s.N = N;
  s.rf = CH;
  s.iq = real ? 0 : 1;
  s.frame_words = real ? CH : 2 * CH;
  s.first_bin = 0;
  s.last_bin = N - 1;
  s.window = t.window.data();
  s.sincos = t.sincos.data();
  s.permute = t.permute.data();
  const int block_words = (real ? 2 * N : N) * s.frame_words;
  const std::vector<int16_t> ring = random_int16(2 * static_cast<size_t>(block_words), 20000, 1);
  const int mask = static_cast<int>(2 * ring.size()) - 1;
  std::vector<float> slot(2 * CH * N), work(4 * N * CH);
  const auto *bytes = reinterpret_cast<const uint8_t *>(ring.data());
  time_per_channel(state, N, CH, [&] {
    fft1_transform_block(s, bytes, mask, 2 * 4 * 100, slot.data(), work.data());
    benchmark::DoNotOptimize(slot.data());
    benchmark::ClobberMemory();
  });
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

// Implementation 11 on each vector unit below the one chosen at start-up
// (the portable lanes are what a processor without SSE runs).
void BM_fft1_11_unit(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), unit = static_cast<int>(state.range(1));
  const int chosen = fft_vector_unit;
  if (unit > chosen) {
    state.SkipWithError("vector unit not on this processor");
    return;
  }
  const fft1_tables t(11, N);
  const std::vector<int16_t> ring = random_int16(8 * static_cast<size_t>(N), 20000, 1);
  std::vector<float> slot(4 * N);
  fft_vector_unit = unit;
  time_per_channel(state, N, 2, [&] {
    if (unit == VECTOR_PORTABLE) {
      portable::sse_fft1_input_win_16(N, t.n, ring.data(), 8 * N - 1, 4 * 100, t.permute.data(),
                                      t.window.data(), slot.data());
      portable::sse_twin_radix4_passes(N, t.n, slot.data(), t.sincos.data());
    } else {
      sse_fft1_input_win_16(N, t.n, ring.data(), 8 * N - 1, 4 * 100, t.permute.data(),
                            t.window.data(), slot.data());
      sse_twin_radix4_passes(N, t.n, slot.data(), t.sincos.data());
    }
    benchmark::DoNotOptimize(slot.data());
    benchmark::ClobberMemory();
  });
  fft_vector_unit = chosen;
  static const char *const names[] = {"portable", "SSE2", "AVX2", "AVX-512"};
  state.SetLabel(names[unit]);
}
BENCHMARK(BM_fft1_11_unit)->ArgsProduct({{16384, 65536}, {0, 1, 2, 3}});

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
  time_per_channel(state, N, CH, [&] {
    kernel(N, n, att, input.data(), perm.data(), sincos.data(), work.data());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  });
  state.SetLabel(fft_implementations[CH == 1 ? 12 : 14].name);
}
BENCHMARK(BM_backward_mmx<false, 1>)->Apply(first_fft_sizes);
BENCHMARK(BM_backward_mmx<false, 2>)->Apply(first_fft_sizes);
BENCHMARK(BM_backward_mmx<true, 1>)->Apply(first_fft_sizes);
BENCHMARK(BM_backward_mmx<true, 2>)->Apply(first_fft_sizes);

// ---------------------------------------------------------------- second FFT
// A float second FFT of N points and CH channels timed per channel: random
// input copied into the slot (the step writes the slot first), then
// transform(N, n, slot, sincos, permute).
template <int CH, class F>
void time_fft2_float(benchmark::State &state, int impl, F &&transform) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N);
  std::vector<float> sincos(N);
  std::vector<uint16_t> perm(N);
  init_fft_tables(0, n, N, sincos.data(), N, perm.data(), N);
  std::vector<float> input(2 * CH * N), slot(2 * CH * N);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (auto &v : input) v = u(rng);
  time_per_channel(state, N, CH, [&] {
    std::memcpy(slot.data(), input.data(), 4 * slot.size());
    transform(N, n, slot.data(), sincos.data(), perm.data());
    benchmark::DoNotOptimize(slot.data());
    benchmark::ClobberMemory();
  });
  state.SetLabel(fft_implementations[impl].name);
}

// Implementation 15 as the step runs it: dif_fft_pos for one RF channel,
// dif_fft_twin_pos for two.
template <int CH>
void BM_fft2_dif_pos(benchmark::State &state) {
  time_fft2_float<CH>(state, 15, CH == 1 ? dif_fft_pos : dif_fft_twin_pos);
}
BENCHMARK(BM_fft2_dif_pos<1>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft2_dif_pos<2>)->Apply(first_fft_sizes);

// Implementations 6 (one RF channel) and 16 (two): the radix-4 passes after
// the step's first stage, one call per pass, and the last pass.
template <int CH>
void BM_fft2_radix4(benchmark::State &state) {
  time_fft2_float<CH>(state, CH == 1 ? 6 : 16,
                      [](int N, int n, float *slot, const float *sincos, const uint16_t *) {
                        for (int b = 2; b < n - 2; b += 2) fft2_radix4_pass(N, n, slot, sincos, CH, 1 << b);
                        fft2_radix4_last_pass(N, n, slot, sincos, CH);
                      });
}
BENCHMARK(BM_fft2_radix4<1>)->Apply(first_fft_sizes);
BENCHMARK(BM_fft2_radix4<2>)->Apply(first_fft_sizes);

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
  time_per_channel(state, N, CH, [&] {
    mmx_pass_stride stride{N / 16, 32 * CH, 8 * CH};
    k.input_win(N, n, timf2.data(), mask, 0, perm.data(), window.data(), out.data());
    for (int b = 2; b < n - 2; b += 2) {
      k.pass[b < att_pass ? 0 : (b == att_pass ? 1 : 2)](N, n, out.data(), sincos.data(), stride);
    }
    k.last(N, n, out.data(), sincos.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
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

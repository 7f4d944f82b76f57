// FFT kernels at the sizes the stages use. Each iteration copies a fresh
// input block into the work array (as the stages do with their first pass)
// and runs the kernel on it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft.h"

namespace {

using namespace ombrix;

int log2_of(int N) {
  int n = 0;
  while ((1 << n) < N) n++;
  return n;
}

std::vector<float> random_floats(size_t count) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  std::vector<float> v(count);
  for (auto &x : v) x = u(rng);
  return v;
}

std::vector<int16_t> random_int16(size_t count, int amp) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> u(-amp, amp);
  std::vector<int16_t> v(count);
  for (auto &x : v) x = static_cast<int16_t>(u(rng));
  return v;
}

struct float_set {
  int N, n;
  std::vector<float> sincos;
  std::vector<uint16_t> permute;
  float_set(int N_, int permute_type, int sincos_type) : N(N_), n(log2_of(N_)) {
    sincos.resize(sincos_table_size(sincos_type, N));
    permute.resize(permute_table_size(permute_type, N));
    make_permute_table(permute_type, n, N, permute.data(), static_cast<int>(permute.size()));
    make_sincos_table(sincos_type, N, sincos.data(), static_cast<int>(sincos.size()));
  }
};

template <void (*KERNEL)(int, int, float *, const float *, const uint16_t *), int CH>
void BM_complete(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  float_set t(N, 0, 0);
  const std::vector<float> input = random_floats(2 * CH * N);
  std::vector<float> d(input.size());
  for (auto _ : state) {
    std::memcpy(d.data(), input.data(), 4 * d.size());
    KERNEL(N, t.n, d.data(), t.sincos.data(), t.permute.data());
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_complete<dif_fft_neg, 1>)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_complete<dif_fft_pos, 1>)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_complete<dif_fft_twin_neg, 2>)->Arg(4096);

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
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_dif_fft_neg_d)->Arg(4096);

void BM_real_split_radix(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  float_set t(count / 2, 2, 2);
  const std::vector<float> input = random_floats(count);
  std::vector<float> d(count);
  for (auto _ : state) {
    std::memcpy(d.data(), input.data(), 4 * d.size());
    real_split_radix_fft(d.data(), count, t.n, t.sincos.data());
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_real_split_radix)->Arg(4096)->Arg(65536);

// Pass kernels of the first FFT (the caller's first and last stages excluded).
template <void (*KERNEL)(int, int, float *, const float *), int CH>
void BM_passes(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  float_set t(N, 0, 1);
  const std::vector<float> input = random_floats(2 * CH * N);
  std::vector<float> d(input.size());
  for (auto _ : state) {
    std::memcpy(d.data(), input.data(), 4 * d.size());
    KERNEL(N, t.n, d.data(), t.sincos.data());
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_passes<radix2_dif_passes, 1>)->Arg(2048)->Arg(16384)->Arg(65536);
BENCHMARK(BM_passes<radix2_dif_passes_asm, 1>)->Arg(2048)->Arg(16384)->Arg(65536);
BENCHMARK(BM_passes<twin_radix2_dif_passes_asm, 2>)->Arg(2048)->Arg(16384)->Arg(65536);
BENCHMARK(BM_passes<radix4_dit_passes, 1>)->Arg(2048)->Arg(16384)->Arg(65536);
BENCHMARK(BM_passes<twin_radix4_dit_passes, 2>)->Arg(2048)->Arg(16384)->Arg(65536);
BENCHMARK(BM_passes<sse_twin_radix4_passes, 2>)->Arg(2048)->Arg(16384)->Arg(65536);
BENCHMARK(BM_passes<portable::sse_twin_radix4_passes, 2>)->Arg(16384);

// SSE input stage plus passes: the whole "Twin Radix 4 DIT SIMD" transform
// from a 16-bit timf1 ring, with window.
void BM_sse_fft1_16(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0));
  float_set t(N, 0, 1);
  std::vector<float> window(N);
  make_window(4, N, 2, window.data(), N);
  const std::vector<int16_t> ring = random_int16(8 * N, 20000);
  std::vector<float> slot(4 * N);
  for (auto _ : state) {
    sse_fft1_input_win_16(N, t.n, ring.data(), 8 * N - 1, 4 * 100, t.permute.data(), window.data(),
                          slot.data());
    sse_twin_radix4_passes(N, t.n, slot.data(), t.sincos.data());
    benchmark::DoNotOptimize(slot.data());
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_sse_fft1_16)->Arg(2048)->Arg(16384)->Arg(65536);

// The whole 16-bit second FFT: input stage with window, the radix-4 passes
// and the last pass.
struct fft2_set {
  void (*input_win)(int, int, const int16_t *, int, int, const int32_t *, const int16_t *, int16_t *);
  void (*pass[3])(int, int, int16_t *, const int16_t *, mmx_pass_stride &);  // early, turn, late
  void (*last)(int, int, int16_t *, const int16_t *);
};
constexpr fft2_set FFT2_SETS[2][2] = {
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
void BM_mmx_fft2(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N), att = 8;
  const fft2_set &k = FFT2_SETS[PORTABLE][CH - 1];
  const int point_values = 4 * CH;
  const std::vector<int16_t> timf2 = random_int16(static_cast<size_t>(2) * N * point_values, 2000);
  std::vector<int32_t> perm(N);
  make_permute_table_i32(0, n, N, perm.data(), N);
  for (auto &p : perm) p *= 2 * point_values;
  std::vector<int16_t> window(N), sincos(2 * N), out(2 * CH * N);
  make_window_int16(0, N, 2, window.data(), N);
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
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_mmx_fft2<false, 1>)->Arg(16384)->Arg(262144);
BENCHMARK(BM_mmx_fft2<false, 2>)->Arg(16384)->Arg(262144);
BENCHMARK(BM_mmx_fft2<true, 1>)->Arg(16384);
BENCHMARK(BM_mmx_fft2<true, 2>)->Arg(16384);

template <bool PORTABLE, int CH>
void BM_mmx_ifft(benchmark::State &state) {
  const int N = static_cast<int>(state.range(0)), n = log2_of(N), att = 6;
  const std::vector<int16_t> input = random_int16(static_cast<size_t>(4) * CH * N, 2000);
  std::vector<uint16_t> perm(N);
  make_permute_table(0, n, N, perm.data(), N);
  std::vector<int16_t> sincos(2 * N), work(4 * CH * N);
  make_mmx_sincos(N, sincos.data(), 2 * N);
  auto kernel = CH == 1 ? (PORTABLE ? portable::mmx_ifft_1ch : mmx_ifft_1ch)
                        : (PORTABLE ? portable::mmx_ifft_2ch : mmx_ifft_2ch);
  for (auto _ : state) {
    kernel(N, n, att, input.data(), perm.data(), sincos.data(), work.data());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_mmx_ifft<false, 1>)->Arg(2048)->Arg(16384);
BENCHMARK(BM_mmx_ifft<false, 2>)->Arg(2048)->Arg(16384);
BENCHMARK(BM_mmx_ifft<true, 1>)->Arg(16384);
BENCHMARK(BM_mmx_ifft<true, 2>)->Arg(16384);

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

}  // namespace

// The first mixer and the third FFT per block, as the narrowband thread
// runs them for one signal: one mixer pass (the bins around the signal, the
// taper, the back transform and the join into timf3, fixed bin or AFC
// rotation) and one third-FFT transform with the power average.
//
// Mixer arguments: log2 of the block size, the overlap in percent of it (0,
// 50 or 64 as the window powers 0, 2 and 4 give), RF channels, AFC (0/1).
// Third FFT arguments: log2 of the transform size, RF channels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fft/fft.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace {

using namespace ombrix;

std::vector<float> noise(size_t count) {
  std::mt19937 rng(1);
  std::normal_distribution<float> d(0.0f, 1000.0f);
  std::vector<float> v(count);
  for (float &x : v) x = d(rng);
  return v;
}

void BM_MixerPass(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0)), N = 1 << n;
  const int rf = static_cast<int>(state.range(2));
  const bool afc = state.range(3) != 0;
  mix1_setup s;
  s.N = N;
  s.n = n;
  s.V = static_cast<int>(N * state.range(1) / 100) & ~1;
  s.P = N - s.V;
  s.rf = rf;
  std::vector<float> taper(N / 2 + 16), dewindow(N / 2 + 16), fade_out(s.P), fade_in(s.P);
  std::vector<float> sincos(N);
  std::vector<uint16_t> permute(N);
  make_window(5, N, 4, taper.data(), N / 2 + 16);
  make_window(3, N, 4, dewindow.data(), N / 2 + 16);
  if (s.V > 0 && s.V != s.P)
    s.F = mix1_overlap_tapers(dewindow.data(), N / 2 + 1, s.V, s.P, fade_out.data(), fade_in.data());
  init_fft_tables(0, n, N, sincos.data(), N, permute.data(), N);
  s.taper = taper.data();
  s.dewindow = dewindow.data();
  s.fade_out = fade_out.data();
  s.fade_in = fade_in.data();
  s.sincos = sincos.data();
  s.permute = permute.data();
  const int pf = 2 * rf, source_bins = 16 * N;
  const std::vector<float> transform = noise(static_cast<size_t>(pf) * source_bins);
  std::vector<float> work(static_cast<size_t>(pf) * N);
  const int region_floats = 64 * N * pf;
  std::vector<float> region(region_floats);
  mix1_state st;
  st.bin = st.prev_bin = 5 * N + 3;
  st.block_step = 0.7f;
  int pos = 0;
  for (auto _ : state) {
    if (afc) mix1_afc_frequency(s, (st.bin + 0.21f) * 10.0f, 0.1f, st);
    mix1_collect_bins(s, transform.data(), st.bin, 0, source_bins, afc, work.data());
    mix1_block_transform(s, work.data());
    if (afc)
      mix1_join_afc(s, work.data(), st, region.data(), region_floats - 1, pos);
    else
      mix1_join_fixed(s, work.data(), st, region.data(), region_floats - 1, pos);
    pos = (pos + s.P * pf) & (region_floats - 1);
    benchmark::DoNotOptimize(region.data());
  }
  state.SetItemsProcessed(state.iterations() * s.P);  // timf3 points
}
BENCHMARK(BM_MixerPass)
    ->ArgsProduct({{6, 8, 10}, {0, 50, 64}, {1, 2}, {0, 1}});

void BM_ThirdFft(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0)), N = 1 << n;
  const int rf = static_cast<int>(state.range(1)), pf = 2 * rf;
  std::vector<float> window(N), sincos(N), power_corr(N), work(static_cast<size_t>(pf) * N);
  std::vector<uint16_t> permute(N);
  make_window(1, N, 2, window.data(), N);
  init_fft_tables(1, n, N, sincos.data(), N, permute.data(), N);
  make_window(6, N, 4, power_corr.data(), N);
  const fft3_setup s{N, n, rf, window.data(), sincos.data(), permute.data()};
  const int region_floats = 8 * N * pf;
  const std::vector<float> region = noise(region_floats);
  std::vector<float> slot(static_cast<size_t>(pf) * N);
  const int points = N / 2, avgnum = 50;
  std::vector<float> hist(static_cast<size_t>(rf) * avgnum * points), avg(rf * points),
      wf_sum(points);
  fft3_average a;
  a.hist = hist.data();
  a.avg = avg.data();
  a.wf_sum = wf_sum.data();
  a.power_corr = power_corr.data();
  a.points = points;
  a.first_bin = (N - points) / 2;
  a.avgnum = avgnum;
  a.rf = rf;
  int read = 0;
  for (auto _ : state) {
    fft3_channel_transform(s, region.data(), region_floats - 1, read, work.data(), slot.data());
    fft3_power_update(slot.data(), a);
    read = (read + rf * N) & (region_floats - 1);
    benchmark::DoNotOptimize(slot.data());
  }
  state.SetItemsProcessed(state.iterations() * N / 2);  // timf3 points consumed
}
BENCHMARK(BM_ThirdFft)->ArgsProduct({{8, 11, 13}, {1, 2}});

}  // namespace

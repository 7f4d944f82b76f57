// The first mixer and the third FFT per block, as the narrowband thread
// runs them for one signal: one mixer pass (the bins around the signal, the
// taper, the back transform and the join into timf3, fixed bin or AFC
// rotation) and one third-FFT transform with the power average; and the
// Morse decoder alone on keyed baseband points.
//
// Mixer arguments: log2 of the block size, the overlap in percent of it (0,
// 50 or 64 as the window powers 0, 2 and 4 give), RF channels, AFC (0/1).
// Third FFT arguments: log2 of the transform size, RF channels.
//
// The AFC per source transform, as the narrowband thread runs it on a
// planned Normal CW run at 96 kHz with the AFC graph made: the AFC's step
// for every selected channel (the search at its start, then measurement,
// fit and track) and the first mixer's AFC pass that follows it. Argument:
// first-mixer channels, each with a selected frequency. Counter
// transforms_per_s: source transforms the AFC and mixer keep up with, in
// units of the run's real-time transform rate (realtime).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "fft/fft.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "tests/morse/morse_fixture.h"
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

void BM_AfcTransform(benchmark::State &state) {
  const int channels = static_cast<int>(state.range(0));
  char cwd[4096];
  const std::string old = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  std::string dir = "/tmp/ombrix_afc_bench_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    state.SkipWithError("no working directory");
    return;
  }
  if (!bench::set_up_run(96000, 1, 0, true, channels)) {
    bench::tear_down_run();
    state.SkipWithError("the run could not be set up");
    return;
  }
  // Power spectra of noise with a tone 3 kHz below the middle, in every
  // slot of the ring.
  std::mt19937 rng(1);
  std::exponential_distribution<float> d(1.0f);
  const int N = fft1_size;
  const int tone = N / 2 - static_cast<int>(3000.0f / fft1_hz_per_bin);
  for (int t = 0; t < fft1_ring_transforms; t++)
    for (int b = 0; b < N; b++)
      fft1_power[static_cast<int64_t>(t) * N + b] = d(rng) * (b == tone ? 20.0f : 1.0f);
  fft1_valid_transforms = fft1_transform_mask;
  for (int c = 0; c < channels; c++) {
    const float f = (tone + 0.2f) * fft1_hz_per_bin + 500.0f * c;
    publish_selection(c, f, static_cast<int>(f / fft1_hz_per_bin + 0.5f), -1, true);
  }
  afc_restart_channels();
  const int start = fft1_transform_mask / 2;
  fft1_power_index = start;
  afc_read_fft1 = start;
  mix1_read_fft1 = start;
  for (auto _ : state) {
    fft1_power_index = (fft1_power_index + 1) & fft1_transform_mask;
    afc_update_channels();
    while (afc_lead() > afc_delay) mix1_afc_fft1();
    benchmark::DoNotOptimize(timf3_buf);
  }
  const double per_second = 1.0 / fft1_transform_time;
  state.counters["realtime"] = benchmark::Counter(1.0 / per_second,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["afc_locked"] = afc_locked.load();
  bench::tear_down_run();
  if (!old.empty() && chdir(old.c_str()) != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_AfcTransform)->ArgName("channels")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);


// The Morse decoder alone on a keyed 20 WPM signal at the Normal CW
// baseband rate of a 20 WPM filter (93.75 Hz, transforms of 128 points, a
// keying spectrum of 28 bins): each iteration is one baseband block (64
// points) and one call of cw_decode; every pass that ends is started again.
// realtime: baseband seconds per CPU second; passes and accepted count the
// passes that ended and the estimates the waveform check accepted (on this
// synthetic signal the check refuses them, so the timing is that of the
// search: estimates, dash templates, scans and waveform checks).
void BM_MorseDecoder(benchmark::State &state) {
  constexpr int RING = 4096, N = 128, NK = 28, H = N / 2;
  constexpr float RATE = 93.75f, DOT = 0.06f * RATE;
  const float dot_max = cw_longest_dot(N, NK);
  const int wb = cw_wideband_template_points(dot_max);
  test::morse_arrays a(RING, N, NK, 60, wb, 1024, static_cast<int>(RING * 0.25f / 4.27f), dot_max);
  cw_in.filter_time = 4.27f;
  cw_in.sampling_speed = RATE;
  for (int k = 0; k < 12; k++) a.filter[N + k] = k < 8 ? 1.0f : 1.0f - (k - 7) * 0.2f;
  // "CQ" keyed again and again: -.-. --.- and a word gap, through a
  // five-point running mean, about the baseband filter's rise.
  const char *key = "111010111010000111011101011100000000";
  const int units = 36;
  auto keyed = [&](int p) { return key[static_cast<int>(p / DOT) % units] == '1' ? 1.0f : 0.0f; };
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (int p = 0; p < RING; p++) {
    float v = 0.0f;
    for (int q = p - 2; q <= p + 2; q++) v += 0.2f * keyed(q);
    a.coherent[2 * p] = v + noise(rng);
    a.coherent[2 * p + 1] = noise(rng);
    a.wide[2 * p] = a.coherent[2 * p];
    a.wide[2 * p + 1] = a.coherent[2 * p + 1];
    a.raw[2 * p] = a.coherent[2 * p];
    a.power[p] = a.coherent[2 * p] * a.coherent[2 * p] + a.coherent[2 * p + 1] * a.coherent[2 * p + 1];
    a.threshold[p] = 0.25f;
  }
  std::vector<float> &keying = a.keying;
  // The keying spectrum with its line at the dot rate, bin N / (2 dot).
  auto restart = [&] {
    cw_in.write = 0;
    cw_restart(RING);
    for (int k = 0; k < NK; k++) keying[k] = k < 4 ? 4.0f - k : 0.02f;
    const int line = static_cast<int>(N / (2.0f * DOT) + 0.5f);
    keying[line] = 1.0f;
    keying[line - 1] = keying[line + 1] = 0.4f;
  };
  restart();
  int write = 0, passes = 0, accepted = 0;
  for (auto _ : state) {
    write = (write + H) & (RING - 1);
    cw_in.write = write;
    cw_in.detect_limit = (write - static_cast<int>(20.0f * 4.27f) + RING) & (RING - 1);
    cw_block_count++;
    cw_decode();
    if (cw_state == 5) accepted++;
    if (cw_state == 100 || write == 0) {
      passes += cw_state == 100;
      restart();
      write = 0;
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(H / RATE, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["passes"] = passes;
  state.counters["accepted"] = accepted;
  state.counters["cwbit_pts"] = cwbit_pts;
}
BENCHMARK(BM_MorseDecoder);

}  // namespace

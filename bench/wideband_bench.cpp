// The wideband chain without the second FFT, as the wideband thread runs it
// for each input block, on generated I/Q input as fast as it can: the
// block into timf1, then for every transform the input allows the thread's
// own steps (the first FFT, the power spectra, the spectrum average and the
// waterfall line), with the consumer taking each transform at once.
//
// Each iteration is one input block; the counter "realtime" is the input
// rate sustained as a multiple of real time (seconds of input per second).
// Arguments: sampling rate, RF channels, "First forward FFT version".
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "bench/bench_run.h"
#include "params/params.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "wideband/wideband.h"

namespace {

using namespace ombrix;

// A Normal CW run (first FFT 100 Hz, window power 3) on one sound card.
void set_up_run(int rate, int rf, int version) {
  bench::sound_card_run(rate, rf);
  ui.rx_input_mode = 4 | (rf == 2 ? 2 : 0);
  genparm[FIRST_FFT_VERSION] = version;
  genparm[SECOND_FFT_ENABLE] = 0;
  plan_dsp_sizes();
  allocate_fft1_fft2(1);
  // The wide graph: the whole transform on up to 1024 pixel columns.
  wg.first_xpoint = 0;
  wg.xpoints = fft1_size;
  wf_width = fft1_size < 1024 ? fft1_size : 1024;
  wg.xpoints_per_pixel = fft1_size / wf_width > 1 ? fft1_size / wf_width : 1;
  wg.pixels_per_xpoint = 1;
  wg.avg1num = 1;
  wg.spek_avgnum = 4;
  wg.waterfall_avgnum = 4;
  spectrum_avg_slots = 4;
  wf_height = 200;
  waterfall_size = 256 * wf_width;
  waterfall = static_cast<int16_t *>(std::malloc(2 * static_cast<size_t>(waterfall_size)));
  for (int b = 0; b < fft1_size; b++) fft1_power_corr[b] = 1.0f;
  set_fft1_bin_range();
  run_started = 1;
}

// One second of input: a few tones and a pseudo-random noise floor, in
// 16-bit I/Q frames of every RF channel.
std::vector<int16_t> generated_input(int rate, int rf) {
  std::vector<int16_t> v(static_cast<size_t>(rate) * 2 * rf);
  uint32_t noise = 12345;
  for (int m = 0; m < rate; m++) {
    for (int c = 0; c < rf; c++) {
      const double a = 2 * std::numbers::pi * (1234.5 * (c + 1)) * m / rate;
      noise = noise * 1664525u + 1013904223u;
      const double n = static_cast<int>(noise >> 24) - 128;
      v[(static_cast<size_t>(m) * rf + c) * 2] = static_cast<int16_t>(8000 * std::cos(a) + n);
      v[(static_cast<size_t>(m) * rf + c) * 2 + 1] = static_cast<int16_t>(8000 * std::sin(a) + n);
    }
  }
  return v;
}

void BM_WidebandChain(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0));
  const int rf = static_cast<int>(state.range(1));
  set_up_run(rate, rf, static_cast<int>(state.range(2)));
  const std::vector<int16_t> input = generated_input(rate, rf);
  const size_t input_bytes = 2 * input.size();
  size_t source = 0;
  int p = ad_read_bytes;
  for (auto _ : state) {
    const int w = timf1_write_pos;
    const uint8_t *from = reinterpret_cast<const uint8_t *>(input.data()) + source;
    std::memcpy(timf1 + w, from, static_cast<size_t>(ad_read_bytes));
    source = (source + ad_read_bytes) % (input_bytes - ad_read_bytes);
    timf1_write_pos = (w + ad_read_bytes) & timf1_mask;
    while (fft1_step(timf1_write_pos, p)) {
      wideband_spectra_step();
      fft1_back_pos = fft1_ready_pos.load();
    }
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(ad_block_frames) / rate,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["fft1_size"] = fft1_size;
  state.SetLabel(fft_implementations[fft_version_implementation(FFT_STAGE_FFT1, fft1mode,
                                                                genparm[FIRST_FFT_VERSION])]
                     .name);
  run_started = 0;
  release_dsp_memory();
}

BENCHMARK(BM_WidebandChain)
    ->ArgNames({"rate", "rf", "version"})
    ->Args({96000, 1, 0})
    ->Args({96000, 1, 2})
    ->Args({96000, 2, 0})
    ->Args({96000, 2, 5})
    ->Args({192000, 1, 0})
    ->Args({192000, 1, 2})
    ->Args({192000, 2, 0})
    ->Args({192000, 2, 5});

}  // namespace

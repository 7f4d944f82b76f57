// The transmitter's per-block work as threads 7 and 8 do it, without the
// devices (the output block is converted, not played): one SSB microphone
// block (the input transform and every later stage) and one CW keying
// block, per iteration; "realtime" is the share of a block's time it takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "frame/frame.h"
#include "params/params.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace {

using namespace ombrix;

void tx_ui(int rate) {
  ui.tx_ad_speed = rate, ui.tx_da_speed = rate;
  ui.tx_ad_channels = 1, ui.tx_ad_bytes = 2;
  ui.tx_da_channels = 2, ui.tx_da_bytes = 2;
  tx_output_fd = -1;
}

void BM_SsbMicrophoneBlock(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0));
  tx_ui(rate);
  take_ssb_proc(ssb_proc_values{{200, 2600, 0, 0, 0, 40, 40, 50, 0, 0, 20, 0, SSB_PROC_CHECK}});
  size_tx_input_blocks(16);
  setup_ssb_tx();
  if (tx_chain != TX_CHAIN_SSB) {
    state.SkipWithError("SSB set-up failed");
    return;
  }
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 6000.0f);
  double t = 0.0;
  for (auto _ : state) {
    const int w = tx_in_write;
    for (int i = 0; i < tx_in.block_words; i++, t += 1.0 / rate)
      tx_in_ring16[w + i] = static_cast<int16_t>(
          std::clamp(8000.0 * std::sin(2 * M_PI * 900 * t) + noise(random), -32767.0, 32767.0));
    tx_in_write = (w + tx_in.block_words) & tx_in.mask;
    ssb_input_transform();
    ssb_process_step();
    benchmark::DoNotOptimize(tx_output_buffer);
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(tx_in.block) / rate, benchmark::Counter::kIsIterationInvariantRate);
  txmem_block = free_and_null(txmem_block);
}
BENCHMARK(BM_SsbMicrophoneBlock)->ArgName("rate")->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

void BM_CwKeyingBlock(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0));
  tx_ui(rate);
  ui.tx_pilot_microsec = 1000, ui.tx_pilot_tone_db = 20;
  take_cw_proc(cw_proc_values{{5000, 0, 0, 1, 0, 0}});
  size_tx_input_blocks(8);
  setup_cw_tx();
  if (tx_chain != TX_CHAIN_CW) {
    state.SkipWithError("CW set-up failed");
    return;
  }
  double t = 0.0;
  int block_no = 0;
  for (auto _ : state) {
    // A keying tone, on for ten blocks and off for ten.
    const bool on = (block_no++ / 10) % 2 == 0;
    const int w = tx_in_write;
    for (int i = 0; i < tx_in.block_words; i++, t += 1.0 / rate)
      tx_in_ring16[w + i] = on ? static_cast<int16_t>(20000.0 * std::sin(2 * M_PI * 6000 * t)) : 0;
    tx_in_write = (w + tx_in.block_words) & tx_in.mask;
    cw_tone_levels();
    cw_keying_block();
    benchmark::DoNotOptimize(tx_output_buffer);
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(tx_in.block) / rate, benchmark::Counter::kIsIterationInvariantRate);
  txmem_block = free_and_null(txmem_block);
}
BENCHMARK(BM_CwKeyingBlock)->ArgName("rate")->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

}  // namespace

// The whole receive chain in one thread, unpaced: generated I/Q input of one
// RF channel (a tone in noise) block by block into timf1, the wideband work
// for every transform the input allows (first FFT, power spectra, spectrum
// average, waterfall line), then for one selected signal the narrowband
// passes in the narrowband thread's order (first mixer, third FFT, baseband
// stage, resampler into the audio ring and the announcement of whole audio
// buffers), and an audio consumer that takes the announced buffers as the
// output thread does, at the output rate measured in input time (a sound
// card that runs as fast as the input is delivered).
//
// The run is set up as a Normal CW receive run with its defaults: the
// planned "fft1,fft2" plan, the wide graph and the baseband graph, the
// output sized as the output thread sizes it, a couple of seconds of input
// with nothing selected, a click on the tone in the wide graph and the
// narrowband thread's restart (output mode check, baseband graph, "baseband"
// plan, output delay); then the audio start (filling, trimming, start) runs
// untimed and the timed iterations continue the running chain.
//
// Each iteration is one input block. Counters:
//   realtime        input rate sustained, as a multiple of real time
//                   (seconds of input per second of CPU)
//   delay_target_ms the wanted delay from input to audio output, as
//                   init_output_delay computes it (output_delay_target):
//                   the delay a listener hears once the start has trimmed
//                   the chain to it
//   delay_chain_ms  the delay of the running chain as update_delay_times
//                   measures it from the ring positions (delay_total), the
//                   mean of one measurement per second of input; without an
//                   output device its queue (delay_da) is 0
//   underruns       buffers the consumer found missing (0 when the chain
//                   keeps up)
//   audio_peak      largest output sample, a check that the tone is heard
// Argument: the sampling rate.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "params/params.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace {

using namespace ombrix;

// The run reads and writes its window records in the working directory:
// a fresh temporary one for the life of the object.
struct scratch_working_dir {
  std::string path, old;
  bool ok = false;
  scratch_working_dir() {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) old = buf;
    std::string name = "/tmp/ombrix_chain_bench_XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return;
    path = name;
    ok = chdir(path.c_str()) == 0;
  }
  ~scratch_working_dir() {
    if (!old.empty() && chdir(old.c_str()) != 0) return;
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// One second of 16-bit I/Q frames: a tone at offset_hz (a whole number of
// hertz, so that the second repeats without a seam) in noise.
std::vector<int16_t> tone_in_noise(int rate, double offset_hz) {
  std::vector<int16_t> v(2 * static_cast<size_t>(rate));
  uint32_t state = 12345;
  auto noise = [&state] {
    int sum = 0;
    for (int k = 0; k < 4; k++) {
      state = state * 1664525u + 1013904223u;
      sum += static_cast<int>(state >> 24) - 128;
    }
    return 2.0 * sum;  // about 300 units rms
  };
  for (int m = 0; m < rate; m++) {
    const double a = 2 * std::numbers::pi * offset_hz * m / rate;
    v[2 * static_cast<size_t>(m)] = static_cast<int16_t>(500 * std::cos(a) + noise());
    v[2 * static_cast<size_t>(m) + 1] = static_cast<int16_t>(500 * std::sin(a) + noise());
  }
  return v;
}

// An internal error or a failed step of the run's set-up.
bool run_failed() { return kill_all_flag || internal_error_code != 0 || run_status != 0; }

// A Normal CW receive run with the mode's defaults on one I/Q channel of a
// sound card that plays one or two channels of 8 or 16 bits, as the run
// driver starts it (before its threads).
bool set_up_run(int rate) {
  bench::sound_card_run(rate, 1);
  ui.rx_input_mode = 4;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_bytes = 1;
  ui.rx_max_da_bytes = 2;
  ui.rx_da_device_no = 0;
  work_state = 0;
  file_state = 0;
  rx_direction = 1;
  use_bfo = 1;
  genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
  internal_error_code = 0;
  plan_dsp_sizes();
  if (run_failed()) return false;
  allocate_fft1_fft2(1);
  if (run_failed() || memblock_fft1_fft2 == nullptr) return false;
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) {
    sel_freq[c] = SEL_FREQ_NONE;
    sel_pixel[c] = -1;
  }
  window_count = 0;
  wg = {};
  hg = {};
  bg = {};
  init_wide_graph();
  // A flat power correction, as without a filter calibration (the plan
  // leaves the array as allocated).
  for (int b = 0; b < fft1_size; b++) fft1_power_corr[b] = 1.0f;
  init_bg_window();
  if (run_failed() || memblock_fft3 == nullptr) return false;
  // The output thread sizes its buffers when it opens the device.
  size_rx_output(da_bytes_per_frame, dsp_block_time, genparm[DA_OUTPUT_SPEED], ui.max_dma_rate,
                 rx_output_bufbytes, rx_output_rate);
  rx_output_state = -1;
  da_read_pos = 0;
  da_state = -1;
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_RUN;  // announce_audio_buffers posts while set
  run_started = 1;
  run_ready = 1;
  return true;
}

void tear_down_run() {
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_NONE;
  run_ready = 0;
  run_started = 0;
  da_state = -1;
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) sel_freq[c] = SEL_FREQ_NONE;
  free_fft3_plan();
  release_dsp_memory();
  run_status = 0;
}

// Ends a benchmark run that could not go on, with the internal error if any.
void give_up(benchmark::State &state, const char *what) {
  const std::string why = std::string(what) + " (internal error " +
                          std::to_string(internal_error_code.load()) + ", run status " +
                          std::to_string(run_status.load()) + ")";
  tear_down_run();
  state.SkipWithError(why.c_str());
}

// The chain driven as the input, wideband, narrowband and output threads
// drive it, in one thread.
struct chain {
  std::vector<int16_t> input;
  int rate = 0;
  int64_t frame = 0;     // next input frame of the generated second
  int p = 0;             // the wideband thread's position in timf1
  bool more = false;     // a narrowband stage could do more
  int slack = 2;         // the running output's slack in baseband points
  double card_frames = 0.0;  // output frames the card has played meanwhile
  int underruns = 0;

  explicit chain(int r) : rate(r), p(ad_read_bytes) {}

  // One input block into timf1, as an input thread writes it.
  void input_block() {
    const int bytes_per_frame = bytes_per_fragment;  // 16-bit I and Q
    uint8_t *to = timf1 + timf1_write_pos;
    int left = ad_block_frames;
    while (left > 0) {
      const int n = std::min<int64_t>(left, rate - frame);
      std::memcpy(to, input.data() + 2 * frame, static_cast<size_t>(n) * bytes_per_frame);
      to += n * bytes_per_frame;
      left -= n;
      frame = (frame + n) % rate;
    }
    timf1_write_pos = (timf1_write_pos + ad_read_bytes) & timf1_mask;
  }

  // The wideband thread's work for the block; the transforms made.
  int wideband() {
    int made = 0;
    while (fft1_transform_due(timf1_write_pos, p, timf1_mask, timf1_blockbytes, fft1_write_pos,
                              fft1_block, fft1_ring_mask, fft1_back_pos)) {
      p = (p + timf1_blockbytes) & timf1_mask;
      fft1_transform();
      fft1_power_spectra();
      while (fft1_spectrum_pos != fft1_power_sums_pos) update_spectrum_average();
      fft1_waterfall_line();
      made++;
    }
    return made;
  }

  // Nothing selected: the idle narrowband thread lets the read positions
  // follow the writers.
  static void idle_pass() {
    mix1_read_fft1 = fft1_power_index.load();
    afc_read_fft1 = fft1_power_index.load();
    fft1_back_pos = fft1_ready_pos.load();
    nb_resynchronise();
  }

  // One pass of the narrowband thread's stages with a selected signal, each
  // stage when the thread would run it (its pass is private to the thread):
  // true when a stage could do more at once.
  bool pass() {
    bool again = false;
    if (mix1_read_fft1 != fft1_power_index) {
      while (nb_timf3_free() >= timf3_block) {
        mix1_fixed_fft1();
        if (mix1_read_fft1 == fft1_power_index) break;
      }
      if (mix1_read_fft1 != fft1_power_index) again = true;
    }
    auto fft3_due = [] {
      return nb_timf3_filled() >= point_floats * fft3_size && nb_fft3_free() > fft3_block;
    };
    if (fft3_due()) {
      fft3_transform();
      if (fft3_due()) again = true;
    }
    auto baseband_due = [] {
      return nb_fft3_ready() >= fft3_block && nb_baseband_free() > bb_transform_size + 16;
    };
    if (baseband_due()) {
      baseband_process();
      if (baseband_due()) again = true;
    }
    if (da_state == 0 && ((bb_out_needed - bb_write) & bb_mask) > slack) {
      if (nb_audio_free() > rx_output_bufbytes) baseband_to_output();
      announce_audio_buffers();
    }
    return again;
  }

  // The audio start of the narrowband thread, one step per input block:
  // filling (3) until the chain holds more than the wanted delay, trimming
  // the excess from the baseband ring (2), then the start (1) with the rest
  // trimmed.
  void start_up_step() {
    const int fs = std::max(nb_frame_step(), 1);
    bb_ahead = static_cast<float>(
        (bb_write - static_cast<int>(da_write.load() / fs + 1.5 + bb_out_pos) + bb_size) &
        bb_mask);
    update_delay_times();
    const float excess = delay_total - output_delay_target - delay_da;
    float pos = bb_out_pos, ahead = bb_ahead;
    switch (da_state.load()) {
      case 3:
        if (excess > 0.0f) da_state = 2;
        return;
      case 2:
        if (nb_trim_delay(excess, genparm[DA_OUTPUT_SPEED], baseband_sampling_speed, bb_size,
                          false, pos, ahead))
          da_state = 1;
        break;
      default:
        da_state = 0;
        slack = nb_output_slack(rx_output_rate, baseband_sampling_speed, bb_channels);
        nb_trim_delay(excess, genparm[DA_OUTPUT_SPEED], baseband_sampling_speed, bb_size, true,
                      pos, ahead);
        card_frames = 0.0;
        break;
    }
    bb_out_pos = pos;
    bb_ahead = ahead;
  }

  // The output thread on a card that plays at the output rate in input
  // time: one announced buffer per buffer's duration.
  void play(double seconds) {
    if (da_state != 0) return;
    card_frames += seconds * genparm[DA_OUTPUT_SPEED];
    const int frames_per_buffer = rx_output_bufbytes / std::max(1, da_bytes_per_frame);
    while (card_frames >= frames_per_buffer) {
      card_frames -= frames_per_buffer;
      if (((da_posted - da_read_pos) & da_mask) >= rx_output_bufbytes)
        da_read_pos = (da_read_pos + rx_output_bufbytes) & da_mask;
      else
        underruns++;
    }
  }

  // One input block through the whole chain.
  void block() {
    input_block();
    const int made = wideband();
    if (sel_freq[0] < 0.0f) {
      idle_pass();
      return;
    }
    if (made > 0 || more) {
      do {
        more = pass();
      } while (more);
    }
    if (da_state > 0) {
      start_up_step();
      if (da_state == 0) {
        do {
          more = pass();
        } while (more);
      }
    }
    play(static_cast<double>(ad_block_frames) / rate);
  }
};

void BM_WholeChain(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0));
  scratch_working_dir dir;
  if (!dir.ok) {
    state.SkipWithError("no working directory");
    return;
  }
  if (!set_up_run(rate)) {
    give_up(state, "the run could not be set up");
    return;
  }
  // The tone where a click at the middle column of the wide graph selects.
  const int column = (wg_first_x + wg_last_x) / 2;
  const float clicked = (column - wg_first_x) * wg_hz_per_pixel + wg_first_freq;
  const double offset = std::round(clicked - fft1_size / 2 * fft1_hz_per_bin);
  chain ch(rate);
  ch.input = tone_in_noise(rate, offset);
  const int blocks_per_second = static_cast<int>(rate / ad_block_frames) + 1;

  // Two seconds with nothing selected fill the fft1 ring.
  for (int b = 0; b < 2 * blocks_per_second; b++) ch.block();
  // The click, and the narrowband thread's restart on it.
  mouse_x = column;
  left_click_state = 2;
  wg_spectrum_click();
  da_state = 3;
  bg_output_mode_check();
  make_bg_window(1);
  init_baseband_buffers();
  init_output_delay();
  if (run_failed() || memblock_baseband == nullptr || sel_freq[0] < 0.0f) {
    give_up(state, "the restart failed");
    return;
  }
  // The audio start, at most a minute of input.
  for (int b = 0; b < 60 * blocks_per_second && da_state != 0; b++) ch.block();
  if (da_state != 0 || run_failed()) {
    give_up(state, "the audio did not start");
    return;
  }
  // Half a second of running output before the timing.
  for (int b = 0; b < blocks_per_second / 2; b++) ch.block();
  ch.underruns = 0;
  output_peak = 0.0f;

  double delay_sum = 0.0;
  int delay_count = 0, until_check = blocks_per_second;
  for (auto _ : state) {
    ch.block();
    if (--until_check == 0) {
      until_check = blocks_per_second;
      update_delay_times();
      delay_sum += delay_total;
      delay_count++;
    }
  }
  if (run_failed()) {
    give_up(state, "internal error in the running chain");
    return;
  }
  if (delay_count == 0) {
    update_delay_times();
    delay_sum = delay_total;
    delay_count = 1;
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(ad_block_frames) / rate,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["delay_target_ms"] = 1000.0 * output_delay_target;
  state.counters["delay_chain_ms"] = 1000.0 * delay_sum / delay_count;
  state.counters["underruns"] = ch.underruns;
  state.counters["audio_peak"] = output_peak.load();
  state.counters["fft1_size"] = fft1_size;
  state.counters["fft3_size"] = fft3_size;
  state.counters["bb_rate"] = baseband_sampling_speed;
  tear_down_run();
}

BENCHMARK(BM_WholeChain)->ArgName("rate")->Arg(96000)->Arg(192000)->Unit(benchmark::kMicrosecond);

}  // namespace

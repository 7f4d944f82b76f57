// The whole receive chain in one thread, unpaced: generated I/Q input of one
// or two RF channels (a tone in noise) block by block into timf1, the
// wideband work for every transform the input allows (first FFT, power
// spectra, spectrum average, waterfall line; with the second FFT the
// strong-signal map, the backward transform into timf2, the blanker's pass
// and the second FFT with its power rows, waterfall lines and
// high-resolution average instead of the waterfall line), then for one
// selected signal
// the narrowband passes in the narrowband thread's order (first mixer, third
// FFT, baseband stage, resampler into the audio ring and the announcement of
// whole audio buffers), and an audio consumer that takes the announced
// buffers as the output thread does, at the output rate measured in input
// time (a sound card that runs as fast as the input is delivered).
//
// The run is set up as a Normal CW receive run with its defaults on one
// sound card ("One rx channel I/Q" or "Two rx channels I/Q"): the planned
// "fft1,fft2" plan, the wide graph and the baseband graph, the output sized
// as the output thread sizes it, a couple of seconds of input with nothing
// selected, a click on the tone in the wide graph and the narrowband
// thread's restart (output mode check, baseband graph, "baseband" plan,
// output delay); then the audio start (filling, trimming, start) runs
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
//   afc_locked      with the AFC: 1 when it locked on the tone
//   fft1_size, fft1_bw_hz, fft3_size, bb_rate, block_frames
//                   the sizes of the run: first FFT points and the "First FFT
//                   bandwidth (Hz)" that gave them, third FFT points, baseband
//                   rate, frames per input block (one iteration)
// The label names the first FFT's implementation.
// Arguments:
//   rate   the sampling rate in Hz
//   rf     RF channels: 1 (One rx channel I/Q) or 2 (Two rx channels I/Q,
//          four A/D channels)
//   fft1   0: the mode's stored "First FFT bandwidth (Hz)"; else a first
//          FFT size, made by the largest bandwidth that the sizing turns
//          into that size (every other parameter at the mode's default)
//   fft2   "Enable second FFT" (the limiter as the mode sets it); 1 with
//          the blankers off (their pass only moves over timf2), 2 with
//          both blankers on in automatic mode (the high-resolution graph
//          made with a band-pass filter calibration, which gives the
//          clever blanker its pulse model) on input with 1000 impulses a
//          second; the counter fft2_size gives its size, and with the
//          blankers blanked_pct and removed_pct their last shares
//   afc    1: "Enable AFC/SPUR/DECODE" on, the AFC graph made, the AFC
//          ahead of the first mixer
//   channels first-mixer channels, each with a selected frequency
//   morse  1: "Enable Morse decoding" on (with the AFC), the tone keyed at
//          20 WPM and a baseband filter of 80 Hz flat with 80 Hz skirts
//          (the decoder's state and dot length are reported as cw_state
//          and cwbit_pts)
//   spurs  that many strong steady carriers in the input, 1 to 4 kHz below
//          the tone, with the automatic spur search on ("Enable
//          AFC/SPUR/DECODE" 2) and as many spurs allowed; the timing starts
//          once all are tracked (counter spurs_tracked)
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

#include "app/app.h"
#include "bench/bench_run.h"
#include "tests/support/tune_files.h"
#include "params/params.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace {

using namespace ombrix;
using namespace ombrix::bench;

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

// One second of 16-bit I/Q frames of `rf` RF channels: a tone at offset_hz
// (a whole number of hertz, so that the second repeats without a seam) in
// noise, the second channel's tone a quarter turn after the first's.
// keyed: the tone keyed at 20 WPM (dots of 60 ms) in a pattern of ten dot
// lengths: a dash, a dot, a character gap, a dot and a gap.
// impulses: about that many impulses a second of 8000 units on the first
// channel, at random times.
std::vector<int16_t> tone_in_noise(int rate, int rf, double offset_hz, bool keyed = false,
                                   int impulses = 0) {
  std::vector<int16_t> v(2 * static_cast<size_t>(rf) * rate);
  uint32_t state = 12345, pulse_state = 777;
  auto noise = [&state] {
    int sum = 0;
    for (int k = 0; k < 4; k++) {
      state = state * 1664525u + 1013904223u;
      sum += static_cast<int>(state >> 24) - 128;
    }
    return 2.0 * sum;  // about 300 units rms
  };
  for (int m = 0; m < rate; m++) {
    for (int c = 0; c < rf; c++) {
      const double a = 2 * std::numbers::pi * offset_hz * m / rate + c * std::numbers::pi / 2;
      const size_t at = 2 * (static_cast<size_t>(m) * rf + c);
      const int u = static_cast<int>(int64_t{m} * 1000 / rate / 60 % 10);
      const double key = !keyed || u < 3 || u == 4 || u == 8 ? 1.0 : 0.0;
      // At random times (a fixed rate would be a comb of strong lines that
      // the limiter takes for carriers).
      pulse_state = pulse_state * 22695477u + 1u;
      const double pulse =
          c == 0 && impulses > 0 && (pulse_state >> 8) % static_cast<uint32_t>(rate / impulses) == 0 ? 8000.0 : 0.0;
      v[at] = static_cast<int16_t>(500 * key * std::cos(a) + noise() + pulse);
      v[at + 1] = static_cast<int16_t>(500 * key * std::sin(a) + noise());
    }
  }
  return v;
}

// Adds n steady carriers of 3000 units to the second of frames, at whole
// hertz 1, 1.4, 1.8, ... kHz below offset_hz (every channel alike): the
// automatic search walks up from the lowest bin and so fills the table
// with them before it reaches the tone, which stays to be heard.
void add_carriers(std::vector<int16_t> &v, int rate, int rf, double offset_hz, int n) {
  for (int k = 0; k < n; k++) {
    const double hz = offset_hz - (1000.0 + 400.0 * k);
    for (int m = 0; m < rate; m++) {
      const double a = 2 * std::numbers::pi * hz * m / rate;
      for (int c = 0; c < rf; c++) {
        const size_t at = 2 * (static_cast<size_t>(m) * rf + c);
        v[at] = static_cast<int16_t>(std::clamp(v[at] + 3000 * std::cos(a), -32767.0, 32767.0));
        v[at + 1] =
            static_cast<int16_t>(std::clamp(v[at + 1] + 3000 * std::sin(a), -32767.0, 32767.0));
      }
    }
  }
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
  nb_pass_state nb;      // what the narrowband thread's passes keep
  double card_frames = 0.0;  // output frames the card has played meanwhile
  int underruns = 0;

  explicit chain(int r) : rate(r), p(ad_read_bytes) {}

  // One input block into timf1, as an input thread writes it.
  void input_block() {
    const int bytes_per_frame = bytes_per_fragment;  // 16-bit I and Q per RF channel
    const int words_per_frame = bytes_per_frame / 2;
    uint8_t *to = timf1 + timf1_write_pos;
    int left = ad_block_frames;
    while (left > 0) {
      const int n = std::min<int64_t>(left, rate - frame);
      std::memcpy(to, input.data() + words_per_frame * frame,
                  static_cast<size_t>(n) * bytes_per_frame);
      to += n * bytes_per_frame;
      left -= n;
      frame = (frame + n) % rate;
    }
    timf1_write_pos = (timf1_write_pos + ad_read_bytes) & timf1_mask;
  }

  // The wideband thread's steps for the block, and its spur search turn
  // before it waits again; the transforms made.
  int wideband() {
    int made = 0;
    while (fft1_step(timf1_write_pos, p)) {
      wideband_spectra_step();
      if (second_fft_on()) second_fft_step();
      made++;
    }
    if (genparm[MAX_NO_OF_SPURS] > 0) spur_search_turn(false, false);
    return made;
  }

  // The narrowband thread's passes while it would run them without new
  // input: on and on while a stage can do more, but a step of the audio
  // start that makes no progress waits for the next block, as the thread
  // waits for new input. The waits on the other threads have nothing to
  // wait for here.
  void narrowband() {
    static constexpr nb_thread_waits no_waits = {nullptr, nullptr};
    const int state_before = da_state;
    for (;;) {
      const int state = da_state;
      if (narrowband_pass(nb, no_waits) == nb_next::leave) return;
      if (!nb.more || (da_state > 0 && da_state == state)) break;
    }
    if (state_before > 0 && da_state == 0) card_frames = 0.0;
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

  // One input block through the whole chain: the wideband thread wakes on
  // the block, the narrowband thread on a new transform or a stage with
  // more to do.
  void block() {
    input_block();
    const int made = wideband();
    if (made > 0 || nb.more) narrowband();
    play(static_cast<double>(ad_block_frames) / rate);
  }
};

void BM_WholeChain(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0));
  const int rf = static_cast<int>(state.range(1));
  const int fft1 = static_cast<int>(state.range(2));
  const int fft2 = static_cast<int>(state.range(3));
  const bool afc = state.range(4) != 0;
  const int channels = static_cast<int>(state.range(5));
  const bool morse = state.range(6) != 0;
  const int spurs = static_cast<int>(state.range(7));
  scratch_working_dir dir;
  if (!dir.ok) {
    state.SkipWithError("no working directory");
    return;
  }
  if (!set_up_run(rate, rf, fft1, afc, channels, fft2 != 0 ? 1 : 0, morse, spurs)) {
    give_up(state, "the run could not be set up");
    return;
  }
  if (fft2 == 2) {
    // Both blankers on: the filter calibration, the pulse model and the
    // high-resolution graph with its default record (both modes 1).
    char name[CORR_FILE_NAME_SIZE];
    make_corr_file_name(name);
    test::write_band_pass_calibration(name, ui.rx_input_mode, rate, rf, run_mode);
    read_filter_calibration();
    memblock_blanker = free_and_null(memblock_blanker);
    setup_noise_blanker();
    init_hires_graph();
    if (run_failed() || pulse_template_size == 0 || hg.mode_clever != 1 || hg.mode_dumb != 1) {
      give_up(state, "the blankers could not be set up");
      return;
    }
  }
  // The tone where a click at the middle column of the wide graph selects.
  const int column = (wg_first_x + wg_last_x) / 2;
  const float clicked = (column - wg_first_x) * wg_hz_per_pixel + wg_first_freq;
  const double offset = std::round(clicked - fft1_size / 2 * fft1_hz_per_bin);
  chain ch(rate);
  ch.input = tone_in_noise(rate, rf, offset, morse, fft2 == 2 ? 100 : 0);
  if (spurs > 0) add_carriers(ch.input, rate, rf, offset, spurs);
  const int blocks_per_second = static_cast<int>(rate / ad_block_frames) + 1;

  // Two seconds with nothing selected fill the fft1 ring.
  for (int b = 0; b < 2 * blocks_per_second; b++) ch.block();
  // The click, and the narrowband thread's restart on it.
  mouse_x = column;
  left_click_state = 2;
  wg_spectrum_click();
  // The other channels at frequencies of their own, 500 Hz apart.
  for (int c = 1; c < channels; c++) {
    const float f = sel_freq[0] + 500.0f * c;
    publish_selection(c, f, static_cast<int>(f / fft1_hz_per_bin + 0.5f), -1, true);
  }
  // The baseband graph's filter of the Morse run changes the sizes at the
  // first rebuild, which asks for one more, as the thread would do.
  for (int seen = -1, k = 0; k < 3 && seen != narrowband_restart_count; k++) {
    seen = narrowband_restart_count;
    narrowband_rebuild(ch.nb);
  }
  if (run_failed() || memblock_baseband == nullptr || sel_freq[0] < 0.0f) {
    give_up(state, "the restart failed");
    return;
  }
  // The audio start, at most a minute of input.
  for (int b = 0; b < 60 * blocks_per_second && da_state != 0; b++) ch.block();
  if (da_state != 0 || run_failed()) {
    update_delay_times();
    give_up(state, ("the audio did not start: state " + std::to_string(da_state.load()) +
                    ", total delay " + std::to_string(delay_total) + " s").c_str());
    return;
  }
  // Half a second of running output before the timing, and with spurs
  // until the search has found them all (at most half a minute more).
  for (int b = 0; b < blocks_per_second / 2; b++) ch.block();
  for (int b = 0; b < 30 * blocks_per_second && spur_count < spurs; b++) ch.block();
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
  if (afc) state.counters["afc_locked"] = afc_locked.load();
  state.counters["fft1_size"] = fft1_size;
  state.counters["fft2_size"] = fft2_size;
  if (fft2 == 2) {
    state.counters["blanked_pct"] = blanker_percent_b;
    state.counters["removed_pct"] = blanker_percent_a;
  }
  state.counters["fft3_size"] = fft3_size;
  state.counters["bb_rate"] = baseband_sampling_speed;
  state.counters["fft1_bw_hz"] = genparm[FIRST_FFT_BANDWIDTH];
  state.counters["block_frames"] = ad_block_frames;
  if (spurs > 0) state.counters["spurs_tracked"] = spur_count.load();
  if (morse) {
    state.counters["cw_state"] = cw_state.load();
    state.counters["cwbit_pts"] = cwbit_pts;
  }
  state.SetLabel(fft_implementations[fft_version_implementation(FFT_STAGE_FFT1, fft1mode,
                                                                genparm[FIRST_FFT_VERSION])]
                     .name);
  tear_down_run();
}

// The stored Normal CW defaults at 48, 96 and 192 kHz, and a first FFT of
// 16384 points at 96 kHz, each with one and two RF channels; the second
// FFT at 96 kHz with one RF channel and at 192 kHz with two, each with the
// blankers off and with both on (input with impulses); at 96 kHz with
// the AFC on for one and for eight first-mixer channels; and at 96 kHz on
// one channel with Morse decoding on (keyed input, a 20 WPM filter); at
// 96 kHz on one channel with one, two, four and eight spurs tracked.
BENCHMARK(BM_WholeChain)
    ->ArgNames({"rate", "rf", "fft1", "fft2", "afc", "channels", "morse", "spurs"})
    ->ArgsProduct({{48000, 96000, 192000}, {1, 2}, {0}, {0}, {0}, {1}, {0}, {0}})
    ->ArgsProduct({{96000}, {1, 2}, {16384}, {0}, {0}, {1}, {0}, {0}})
    ->Args({96000, 1, 0, 1, 0, 1, 0, 0})
    ->Args({192000, 2, 0, 1, 0, 1, 0, 0})
    ->Args({96000, 1, 0, 2, 0, 1, 0, 0})
    ->Args({192000, 2, 0, 2, 0, 1, 0, 0})
    ->ArgsProduct({{96000}, {1}, {0, 16384}, {0}, {1}, {1, 8}, {0}, {0}})
    ->Args({96000, 1, 0, 0, 0, 1, 1, 0})
    ->ArgsProduct({{96000}, {1}, {0}, {0}, {1}, {1}, {0}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

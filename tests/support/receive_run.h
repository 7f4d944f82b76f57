// A receive run of real threads as the run driver makes it: a Normal CW run
// on one I/Q channel at 48 kHz planned with its "fft1,fft2" plan, the wide
// graph over the middle half of the transform at one column per bin, the
// baseband graph, the threads 5, 10, 9 and 6 in the driver's start order,
// and the input fed by a generator at its real rate. The tests of the
// narrowband thread and of the Morse decoder run in it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "input/input.h"
#include "narrowband/narrowband.h"
#include "tests/support/signal.h"
#include "tests/support/test_wide_graph.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix::test {

struct receive_run {
  planned_run run;
  input_generator gen;
  input_feeder feed;
  std::thread input;
  std::atomic<bool> running{true};
  std::atomic<bool> feeding{true};

  // make: the input, made once the run is planned (its sizes known);
  // storage: "Baseband storage time (s)"; morse: "Enable Morse decoding".
  receive_run(const run_settings &settings, const std::function<input_generator()> &make, int storage,
              bool morse)
      : run(settings), gen(make()), feed(gen) {
    use_bfo = 1;
    genparm[OUTPUT_MODE] = 1;  // 16-bit samples, one channel
    genparm[CW_DECODE_ENABLE] = morse ? 1 : 0;
    genparm[BASEBAND_STORAGE_TIME] = storage;
    ui.rx_min_da_channels = 1, ui.rx_max_da_channels = 2;
    ui.rx_min_da_bytes = 1, ui.rx_max_da_bytes = 2;
    ui.rx_da_device_no = 0;
    for (int c = 0; c < MIX1_MAX_CHANNELS; c++) {
      sel_freq[c] = SEL_FREQ_NONE;
      sel_pixel[c] = -1;
    }
    window_count = 0;
    wg = {};
    place_test_wide_graph(1, fft1_size / 4, fft1_size / 2);
    init_wide_graph();
    hg = {};
    bg = {};
    init_bg_window();
  }
  bool made() const {
    return run_status == 0 && internal_error_code == 0 && memblock_fft3 != nullptr &&
           wg_hz_per_pixel > 0.0f;
  }
  void start() {
    create_run_semaphores();
    gen.start_frame = ad_block_frames;
    announce_thread(THREAD_SCREEN);  // as the driver does: it starts last
    for (int n : {THREAD_RX_OUTPUT, THREAD_NARROWBAND_DSP, THREAD_WIDEBAND_DSP, THREAD_SCREEN})
      start_thread(n);
    // One block per block time, as a sound card delivers them.
    input = std::thread([this] {
      const double start = now_seconds();
      int64_t fed = 0;
      while (running) {
        const int64_t due = static_cast<int64_t>((now_seconds() - start) * interrupt_rate);
        for (; fed < due; fed++)
          if (feeding) feed.block();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    run_started = 1;
    run_ready = 1;
  }
  // The driver's stop after thread 11 ended.
  void stop() {
    stop_thread(THREAD_RX_OUTPUT);
    running = false;
    input.join();
    stop_thread(THREAD_SCREEN);
    stop_thread(THREAD_NARROWBAND_DSP);
    stop_thread(THREAD_WIDEBAND_DSP);
    close_run_semaphores();
  }
  // A left click on the column of the bin `bins` above the tuned frequency,
  // released: the wide graph's own selection of the main signal.
  static void click_bin(int bins) {
    const int bin = fft1_size / 2 + bins;
    mouse_x = wg_first_x + (bin - wg.first_xpoint) * wg.pixels_per_xpoint;
    left_click_state = 2;
    wg_spectrum_click();
  }
};

}  // namespace ombrix::test

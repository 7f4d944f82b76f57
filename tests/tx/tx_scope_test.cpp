// TX TEST's second stage, the oscilloscope: its trigger on the amplitude of
// a filled ring as a table of modes, and the traces drawn from transforms
// the wideband steps make of a generated signal with a known amplitude
// pulse and phase step, read back from the frame buffer at several time
// scales; a pause of the real thread holds the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "tests/wideband/wideband_testing.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

using test::planned_run;
using test::run_settings;

constexpr int RATE = 96000;

run_settings scope_settings() {
  run_settings r;
  r.mode = 7;
  r.rate = RATE;
  r.fft2 = 1;
  r.window = 2;
  return r;
}

// The second stage as the run driver makes it: the plan sized with the
// second FFT, which is then switched off, and the oscilloscope's four
// arrays outside the plan.
struct scope_run {
  planned_run run{scope_settings(), false};
  std::vector<uint16_t> permute;
  std::vector<float> sincos, power, ring;
  int read_pos = 0;
  int64_t frame = 0;
  explicit scope_run(int rf = 1) {
    ui.rx_rf_channels = rf;
    run_status = -6;
    run.plan();
    genparm[SECOND_FFT_ENABLE] = 0;
    int ring_points = static_cast<int>(genparm[FIRST_FFT_STORAGE_TIME] * timf1_sampling_speed);
    round_up_pow2(ring_points);
    permute.assign(2 * static_cast<size_t>(fft1_size), 0);
    sincos.assign(2 * static_cast<size_t>(fft1_size), 0.0f);
    power.assign(2 * static_cast<size_t>(rf) * screen_width, 0.0f);
    ring.assign(2 * static_cast<size_t>(ring_points), 0.0f);
    fft2_permute = permute.data();
    fft2_sincos = sincos.data();
    timf2_power = power.data();
    fft2_ring = ring.data();
    fft2_size = fft1_size;
    fft2_ring_transforms = ring_points / fft1_size;
    read_pos = ad_read_bytes;
    // The bins the first stage's wide graph processed: here all of them.
    test::show_whole_transform();
    clear_screen();
    tx_scope_setup();
  }
  ~scope_run() {
    fft2_permute = nullptr;
    fft2_sincos = nullptr;
    timf2_power = nullptr;
    fft2_ring = nullptr;
    ui.rx_rf_channels = 1;
  }
  // Input blocks of the signal s(frame) (I/Q, one RF channel) into timf1,
  // every transform they complete made and collected into the ring.
  // With collect false the oscilloscope thread takes the transforms: it is
  // woken after every block.
  void feed(const std::function<std::complex<double>(int64_t)> &s, int blocks,
            bool collect = true) {
    for (int b = 0; b < blocks; b++) {
      int pos = timf1_write_pos;
      for (int k = 0; k < ad_block_frames; k++, frame++) {
        const std::complex<double> z = s(frame);
        const int16_t words[2] = {static_cast<int16_t>(std::lround(z.real())),
                                  static_cast<int16_t>(std::lround(z.imag()))};
        for (int16_t w : words) {
          timf1[pos] = static_cast<uint8_t>(w & 0xff);
          timf1[(pos + 1) & timf1_mask] = static_cast<uint8_t>((w >> 8) & 0xff);
          pos = (pos + 2) & timf1_mask;
        }
      }
      timf1_write_pos = pos;
      while (fft1_step(timf1_write_pos, read_pos)) wideband_spectra_step();
      if (!collect) {
        sem_post(SEM_TRANSFORMS);
        continue;
      }
      while (((fft1_ready_pos - fft1_back_pos + fft1_ring_mask + 1) & fft1_ring_mask) > fft1_block)
        tx_scope_collect();
    }
  }
};

// One ring point's amplitude (channel c).
float &amplitude(int n, int c) {
  return fft2_ring[2 * (static_cast<int64_t>(n & timf2_mask) * ui.rx_rf_channels + c)];
}

// With two RF channels the trigger walks from the first largest sum of
// amplitudes to the pulse's edge the mode names, at 10 % or 95 % of it;
// with one channel it stays on the largest amplitude whatever the mode.
TEST(TxScope, TheTriggerFindsTheEdgeItsModeNames) {
  struct trigger_case {
    int rf, mode;
    int want;  // offset from the pulse's start
  };
  // The pulse: a rise over points 0..19 to 1 (at 20), flat to 59, a fall
  // over 60..79 (point k of a ramp at k / 20); its largest value first at
  // 20.
  const trigger_case cases[] = {
      {2, 0, 2},   // low rise: the first point at 10 %
      {2, 2, 19},  // high rise: the first at 95 %
      {2, 1, 79},  // low fall: one past the first below 10 %
      {2, 3, 62},  // high fall: one past the first below 95 % (60 is at 95 %)
      {1, 0, 20}, {1, 1, 20}, {1, 2, 20}, {1, 3, 20},
  };
  for (const trigger_case &c : cases) {
    SCOPED_TRACE("rf " + std::to_string(c.rf) + " mode " + std::to_string(c.mode));
    scope_run s(c.rf);
    const int start = 5 * screen_width;
    auto pulse = [](int k) -> float {
      if (k < 0 || k >= 80) return 0.0f;
      if (k < 20) return k / 20.0f;
      if (k < 60) return 1.0f;
      return (79 - k) / 20.0f;
    };
    for (int k = -10; k < 90; k++)
      for (int ch = 0; ch < c.rf; ch++) amplitude(start + k, ch) = pulse(k) / c.rf;
    timf2_write_pos = start + 100 + screen_width;
    scope_trigger_mode = c.mode;
    EXPECT_EQ(tx_scope_trigger(), 1);
    EXPECT_EQ(timf2_blanked_pos, start + c.want);
  }
}

// The rows the traces are drawn at in column x: the amplitude (colour 15)
// and the phase step (colour 12) between the picture's top and base rows;
// -1 where none.
int trace_row(int x, int colour, int top, int base) {
  for (int y = top; y < base; y++)
    if (test::screen_pixel(x, y) == colour) return y;
  return -1;
}

// A carrier of amplitude A with a triangular pulse to 3 A, and 400 points
// after the pulse's peak a phase step of a quarter turn: the picture puts
// the peak a quarter of the screen from the left, the phase step's spike
// 400 / time-scale columns to the right of it, and labels the carrier's
// frequency.
TEST(TxScope, TheTracesShowThePulseAndThePhaseStepAtTheirTimes) {
  for (int time_scale : {1, 2, 4}) {
    SCOPED_TRACE("time scale " + std::to_string(time_scale));
    scope_run s;
    const double f = 3000.0, A = 3000.0;
    const int64_t peak = 30000, step = peak + 400;
    s.feed(
        [&](int64_t m) {
          const double t = static_cast<double>(m - peak);
          const double a = A * (1.0 + 2.0 * std::max(0.0, 1.0 - std::abs(t) / 60.0));
          // The quarter turn over 16 points.
          const double turn = std::clamp(static_cast<double>(m - step) / 16.0, 0.0, 1.0);
          const double phase = 2.0 * M_PI * f * m / RATE + turn * M_PI / 2;
          return std::polar(a, phase);
        },
        40000 / ad_block_frames + 8);
    scope_time_scale = time_scale;
    tx_scope_trigger();
    draw_tx_scope();
    const int top = static_cast<int>(0.1 * screen_height), base = static_cast<int>(0.8 * screen_height);
    // The amplitude's highest point.
    int best_x = -1, best_row = base;
    for (int x = 0; x < screen_width; x++) {
      const int r = trace_row(x, 15, top, base);
      if (r >= 0 && r < best_row) {
        best_row = r;
        best_x = x;
      }
    }
    EXPECT_NEAR(best_x, screen_width / 4, 3);
    // The phase step: the columns where the phase trace leaves the middle
    // (by the quarter turn's 0.1 rad per point, about 49 rows), 16 points
    // long.
    const int middle = static_cast<int>(0.5 * screen_height);
    int first = -1, last = -1;
    for (int x = 0; x < screen_width; x++) {
      const int r = trace_row(x, 12, top, base + 1);
      if (r < 0 || std::abs(r - middle) <= 20) continue;
      if (first < 0) first = x;
      last = x;
    }
    EXPECT_NEAR(first, screen_width / 4 + 400 / time_scale, 2);
    EXPECT_NEAR(last - first + 1, 16 / time_scale, 1);
    // The carrier's frequency from the phase step at the trigger.
    const std::string label = test::screen_read_px(screen_width / 2, base + text_height, 12);
    EXPECT_NEAR(std::atof(label.c_str()), f / 1000.0, 0.005) << label;
    EXPECT_NE(label.find("kHz"), std::string::npos) << label;
  }
}

std::vector<uint8_t> screen_copy() {
  std::lock_guard<std::recursive_mutex> lock(screen_lock);
  return std::vector<uint8_t>(screen_pixels, screen_pixels + screen_size);
}

// The real thread: it draws the picture as the input comes; P holds it
// while new input arrives and is dropped; R lets it move again.
TEST(TxScope, APauseHoldsThePictureUntilRestarted) {
  scope_run s;
  create_run_semaphores();
  start_thread(THREAD_TX_SCOPE);
  auto tone = [](double f, double a) {
    return [f, a](int64_t m) { return std::polar(a, 2.0 * M_PI * f * m / RATE); };
  };
  auto settled = [] {
    return test::wait_until([] {
      // It keeps the newest transform for the next wake.
      return thread_reply[THREAD_TX_SCOPE] == THRR_SEM_WAIT &&
             semaphores[SEM_TRANSFORMS].load()->count() == 0 &&
             ((fft1_ready_pos - fft1_back_pos + fft1_ring_mask + 1) & fft1_ring_mask) <= fft1_block;
    });
  };
  s.feed(tone(3000.0, 3000.0), 60, false);
  ASSERT_TRUE(test::wait_until([] { return timf2_blanked_pos >= 0; }));
  ASSERT_TRUE(settled());
  scope_pause = 1;
  show_tx_scope_help();
  EXPECT_EQ(test::screen_text_at(10, 0, 28), "Press R to restart sampling.");
  const std::vector<uint8_t> held = screen_copy();
  s.feed(tone(9000.0, 9000.0), 60, false);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(screen_copy() == held);
  scope_pause = 0;
  s.feed(tone(9000.0, 9000.0), 60, false);
  EXPECT_TRUE(test::wait_until([&] { return screen_copy() != held; }));
  stop_thread(THREAD_TX_SCOPE);
  close_run_semaphores();
}

}  // namespace
}  // namespace ombrix

// The wideband thread fed through timf1 by a generated input, with real
// threads and semaphores: the transforms, spectrum average and waterfall
// lines the input implies, the ring-full rule with a stalled consumer (and
// the slots kept behind it), and a pause that keeps consuming the input.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "tests/support/signal.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::channel_signal;
using test::input_feeder;
using test::input_generator;
using test::planned_run;
using test::run_settings;

constexpr double TONE_AMPLITUDE = 8000.0;
constexpr int TONE_BINS = 20;  // above the tuned frequency

using test::wait_until;

// The narrowband side as far as the wideband thread sees it: wakes on
// semaphore 1 and, while `consume` is set, takes every transform that has
// its power spectra.
struct consumer {
  std::atomic<int> wakes{0};
  std::atomic<bool> consume{true};
  std::atomic<bool> running{true};
  std::thread t;
  consumer() {
    t = std::thread([this] {
      while (running) {
        sem_wait(SEM_TRANSFORMS);
        if (!running) break;
        wakes++;
        while (consume && fft1_back_pos != fft1_ready_pos)
          fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
      }
    });
  }
  void stop() {
    running = false;
    sem_post(SEM_TRANSFORMS);
    t.join();
  }
};

// A run of the wideband thread on one I/Q channel at 48 kHz with a tone
// TONE_BINS bins above the tuned frequency, the wide graph's waterfall
// made by hand: 4 bins per pixel, a line per 2 transforms.
struct thread_run {
  planned_run run;
  input_generator gen;
  input_feeder feed;
  consumer eat;
  static run_settings settings(int storage) {
    run_settings r;
    r.rate = 48000;
    r.storage = storage;
    return r;
  }
  explicit thread_run(int storage)
      : run(settings(storage)),
        gen(48000, true, false,
            {channel_signal{{{TONE_BINS * 48000.0 / 1024, TONE_AMPLITUDE, 0.3}}}}),
        feed(gen),
        eat((create_run_semaphores(), consumer())) {}
  ~thread_run() {
    stop_thread(THREAD_WIDEBAND_DSP);
    eat.stop();
    close_run_semaphores();
    run_started = 0;
  }
  void start() {
    EXPECT_EQ(fft1_size, 1024);
    gen.start_frame = ad_block_frames;
    wg.first_xpoint = 0;
    wg.xpoints = fft1_size;
    wg.xpoints_per_pixel = 4;
    wg.pixels_per_xpoint = 1;
    wg.avg1num = 1;
    wg.spek_avgnum = 4;
    wg.waterfall_avgnum = 2;
    spectrum_avg_slots = 4;
    set_fft1_bin_range();
    test::make_waterfall(fft1_size / 4, 32);
    wf_height = 100;
    run_started = 1;
    start_thread(THREAD_WIDEBAND_DSP);
  }
  // Feeds blocks no faster than the thread takes them (the input never
  // waits in a run; here the ring must keep every sample for the checks),
  // or, settled, each block only after the thread has taken every unit of
  // semaphore 0 released so far.
  void feed_blocks(int count, bool paced = true, bool settled = false) {
    for (int i = 0; i < count; i++) {
      if (paced) {
        ASSERT_TRUE(wait_until(
            [] { return ((timf1_write_pos - timf1_read_pos) & timf1_mask) < timf1_bytes / 2; }));
      }
      if (settled) {
        ASSERT_TRUE(wait_until([] { return semaphores[0].load()->count() == 0; }));
      }
      feed.block();
    }
  }
  int transforms() const { return fft1_valid_transforms; }
};

// The power of the tone's bin in one transform of complete input.
double tone_power() {
  double w = 0;
  for (int i = 0; i < fft1_size; i++)
    w += i < fft1_size / 2 ? fft1_window[2 * i] : fft1_window[2 * (i - fft1_size / 2) + 1];
  const double a = TONE_AMPLITUDE * w * fft1_amplitude_scale;
  return a * a;
}

TEST(WidebandThread, TransformsSpectrumAndWaterfallFromTheInput) {
  thread_run r(1);
  r.start();
  const int blocks = 64;
  r.feed_blocks(blocks);
  // The 0.1 s ticks of the input side wake the thread for the last
  // transforms that the per-transform releases have not covered yet.
  for (int i = 0; i < 4; i++) sem_post(SEM_INPUT);
  const int expected = blocks * ad_read_bytes / timf1_blockbytes;
  ASSERT_TRUE(wait_until([&] { return r.transforms() == expected && r.eat.wakes == expected; }))
      << r.transforms() << " transforms, " << r.eat.wakes << " releases";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r.transforms(), expected);  // no transform beyond the input
  EXPECT_EQ(r.eat.wakes, expected);
  EXPECT_EQ(fft1_write_index, 1 + expected);
  EXPECT_EQ(fft1_power_index, expected);
  EXPECT_EQ(timf1_read_pos, (expected * timf1_blockbytes) & timf1_mask);

  // One waterfall line per two transforms, from the top of the ring
  // downwards; the lines not made yet still say "no data".
  const int lines = expected / 2;
  const int tone_pixel = (fft1_size / 2 + TONE_BINS) / 4;
  const double want = 100 * std::log10(2 * tone_power());
  for (int j = 0; j < 32; j++) {
    const int offset = j == 0 ? 0 : waterfall_size - j * wf_width;
    const int16_t *line = waterfall + offset;
    if (j >= lines) {
      for (int p = 0; p < wf_width; p++) ASSERT_EQ(line[p], static_cast<int16_t>(0x8000)) << j;
      continue;
    }
    for (int p = 0; p < wf_width; p++) ASSERT_NE(line[p], static_cast<int16_t>(0x8000)) << j;
    // The first two lines hold the start of the input, where the ring held
    // zeros; from the third on every transform has the whole tone.
    if (j >= 2) {
      EXPECT_NEAR(line[tone_pixel], want, 1.5) << "line " << j;
      EXPECT_LT(line[tone_pixel + 20], want - 600) << "line " << j;
    }
  }
  // The spectrum average holds the last four transforms.
  const int tone_bin = fft1_size / 2 + TONE_BINS;
  EXPECT_NEAR(fft1_spectrum_avg[tone_bin] / (4 * tone_power()), 1.0, 0.01);
  EXPECT_GT(screen_counts[JOB_WG_SPECTRUM], 0);
}

TEST(WidebandThread, FullRingStopsTransformsButTicksGoOn) {
  thread_run r(0);
  ASSERT_EQ(fft1_ring_transforms, 8);
  r.eat.consume = false;
  r.start();
  r.feed_blocks(40, false, true);
  // Slot 0 is where the consumer stands, so six transforms fill the ring.
  ASSERT_TRUE(wait_until([&] { return r.transforms() == 6; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r.transforms(), 6);
  const int before = r.eat.wakes;
  const int tick = static_cast<int>(ad_read_bytes * interrupt_rate * 0.1f);
  const int more = 100;
  r.feed_blocks(more, false, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int ticks = r.eat.wakes - before;
  const int most = more * ad_read_bytes / tick;
  EXPECT_GE(ticks, most - 1);
  EXPECT_LE(ticks, most + 1);
  EXPECT_EQ(r.transforms(), 6);
  // Once the consumer takes the transforms, the thread goes on.
  r.eat.consume = true;
  sem_post(SEM_TRANSFORMS);
  ASSERT_TRUE(wait_until([] { return fft1_back_pos == fft1_ready_pos; }));
  r.feed_blocks(20, false);
  EXPECT_TRUE(wait_until([&] { return r.transforms() == 7; }, 2.0))
      << "write " << timf1_write_pos << " read " << timf1_read_pos << " fft1 write " << fft1_write_pos
      << " back " << fft1_back_pos << " ready " << fft1_ready_pos;
}

// The slots the AFC still reads behind the consumer are not written again:
// with two of them kept, four transforms fill the ring of eight.
TEST(WidebandThread, SlotsKeptBehindTheConsumerAreNotOverwritten) {
  thread_run r(0);
  ASSERT_EQ(fft1_ring_transforms, 8);
  r.eat.consume = false;
  fft1_kept_behind = 2;
  r.start();
  r.feed_blocks(40, false, true);
  ASSERT_TRUE(wait_until([&] { return r.transforms() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r.transforms(), 4);
  fft1_kept_behind = 0;
}

TEST(WidebandThread, PauseKeepsConsumingTheInput) {
  thread_run r(1);
  r.start();
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      r.feed.block();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  ASSERT_TRUE(wait_until([&] { return r.transforms() > 4; }));
  pause_thread(THREAD_WIDEBAND_DSP);
  EXPECT_EQ(thread_reply[THREAD_WIDEBAND_DSP], THRR_PAUSED);
  const int made = r.transforms();
  const int64_t fed_before = r.feed.blocks;
  // More than a ring of input goes in during the pause, and the thread's
  // position stays with it: at most a few transforms behind the write
  // position.
  ASSERT_TRUE(wait_until([&] { return r.feed.blocks - fed_before > timf1_bytes / ad_read_bytes; }));
  EXPECT_LE(r.transforms(), made + 1);  // at most the one in progress
  const int behind = (timf1_write_pos - timf1_read_pos) & timf1_mask;
  EXPECT_LT(behind, 4 * timf1_blockbytes + timf1_release_margin);
  resume_thread(THREAD_WIDEBAND_DSP);
  EXPECT_TRUE(wait_until([&] { return r.transforms() > made + 3; }));
  feeding = false;
  feeder.join();
}

}  // namespace
}  // namespace ombrix

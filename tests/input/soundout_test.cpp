// RX audio output as it runs: a real thread 5 takes buffers of the audio
// ring to SDL's disk playback driver (the played audio lands in a file) and
// to a WAV file. The test plays the narrowband chain's part: it writes the
// ring, announces buffers on semaphore 2, and resumes, holds and pauses the
// thread the way the chain does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "input/input.h"
#include "narrowband/narrowband.h"
#include "tests/input/input_testing.h"
#include "tests/support/audio.h"

namespace ombrix {
namespace {

constexpr int RING = 8192;  // bytes of the audio ring: 16 buffers
constexpr int OUT = THREAD_RX_OUTPUT;

TEST(RxOutputSizing, BuffersHoldThreeQuartersOfABlockAndKeepBelowTheDmaRate) {
  struct row {
    int bytes_per_frame;
    float block_time;
    int rate, max_dma_rate;
    int bufbytes;
    float per_second;
  };
  const row rows[] = {
      {4, 0.1f, 48000, 500, 16384, 11.71875f},  // 14400 bytes raised to 16384
      {4, 0.01f, 48000, 500, 2048, 93.75f},     // 1440 raised to 2048
      {4, 0.01f, 48000, 50, 4096, 46.875f},     // doubled once for the DMA rate
      {1, 0.1f, 8000, 500, 1024, 7.8125f},      // 600 bytes of 8-bit mono
  };
  for (const row &r : rows) {
    int bufbytes = 0;
    float per_second = 0.0f;
    size_rx_output(r.bytes_per_frame, r.block_time, r.rate, r.max_dma_rate, bufbytes, per_second);
    EXPECT_EQ(bufbytes, r.bufbytes) << r.block_time << " " << r.max_dma_rate;
    EXPECT_FLOAT_EQ(per_second, r.per_second) << r.block_time << " " << r.max_dma_rate;
  }
}

class RxOutput : public test::input_fixture {
 protected:
  std::vector<uint8_t> ring;
  int posted = 0;  // bytes announced so far in this start (the ring position)

  void SetUp() override {
    input_fixture::SetUp();
    create_run_semaphores();
    ring.assign(RING, 0xEE);
    da_buf = ring.data();
    da_mask = RING - 1;
    da_channels = 2;
    da_sample_bytes = 2;
    da_bytes_per_frame = 4;
    genparm[DA_OUTPUT_SPEED] = 8000;
    dsp_block_time = 0.016f;  // 384 bytes raised to 512: 128 frames per buffer
    ui.max_dma_rate = 500;
    ui.rx_da_device_no = 0;
    da_state = -1;
    file_state = 0;
    fast_mode = 0;
    wg_open = 0;
  }
  void TearDown() override {
    stop_thread(OUT);
    close_wav_output();
    close_run_semaphores();
    da_buf = nullptr;
    da_mask = 0;
    fast_mode = 0;
    da_state = -1;
    wg_open = 0;
    input_fixture::TearDown();
  }
  bool wait_for(const std::function<bool()> &done, double seconds = 10.0) {
    for (double end = now_seconds() + seconds; now_seconds() < end; sleep_us(500))
      if (done()) return true;
    return false;
  }
  bool wait_reply(uint8_t reply) {
    return wait_for([reply] { return thread_reply[OUT] == reply; });
  }
  // The chain's start of the output: resume, and wait until the thread
  // waits on semaphore 2.
  void start_output() {
    posted = 0;
    resume_thread(OUT);
    ASSERT_TRUE(wait_reply(THRR_SEM_WAIT));
  }
  // Writes the samples into the ring from the last announced position and
  // announces them buffer by buffer; each buffer is taken before the next.
  void announce(const std::vector<int16_t> &samples) {
    const std::string bytes = test::pcm16(samples);
    ASSERT_EQ(bytes.size() % static_cast<size_t>(rx_output_bufbytes), 0u);
    for (size_t b = 0; b < bytes.size(); b += static_cast<size_t>(rx_output_bufbytes)) {
      for (int i = 0; i < rx_output_bufbytes; i++)
        ring[static_cast<size_t>((posted + i) & da_mask)] = static_cast<uint8_t>(bytes[b + i]);
      posted = (posted + rx_output_bufbytes) & da_mask;
      sem_post(SEM_AUDIO);
      const int expected = posted;
      ASSERT_TRUE(wait_for([expected] {
        return da_read_pos == expected && thread_reply[OUT] == THRR_SEM_WAIT;
      }));
    }
  }
  // Until the device has played everything it was given.
  void wait_played() {
    ASSERT_TRUE(wait_for([] { return rx_output_free_bytes() == rx_output_total; }));
  }
  // The narrowband chain's hold around a restart: pause, hold, pause.
  void hold() {
    pause_thread(OUT);
    ASSERT_EQ(thread_reply[OUT].load(), THRR_PAUSED);
    thread_request[OUT] = THRQ_HOLD;
    ASSERT_TRUE(wait_reply(THRR_HELD));
    sleep_us(1000);
    thread_request[OUT] = THRQ_PAUSE;
    sleep_us(1000);
    sem_post(SEM_AUDIO);
    ASSERT_TRUE(wait_reply(THRR_PAUSED));
  }
  static std::vector<int16_t> run_of(int frames, int first) {
    std::vector<int16_t> v;
    for (int i = 0; i < 2 * frames; i++) v.push_back(static_cast<int16_t>(first + i));
    return v;
  }
  static std::vector<int16_t> without_silence(const std::vector<int16_t> &v) {
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < v.size(); i += 2)
      if (v[i] != 0 || v[i + 1] != 0) {
        out.push_back(v[i]);
        out.push_back(v[i + 1]);
      }
    return out;
  }
  // The WAV output as key W starts it, to ombrix_data/name.wav.
  void start_wav(const std::string &name) {
    keys(name + "\n");
    toggle_wav_output(1);
    ASSERT_EQ(wav_output_state.load(), 1);
  }
};

TEST_F(RxOutput, BuffersComeOutInOrderWithNoGapOrRepeatAfterAHoldAndTheWavHasTheSame) {
  test::disk_audio audio(wd.file("in.raw"), wd.file("played.raw"), 2);
  start_wav("out");
  start_thread(OUT);
  ASSERT_TRUE(wait_reply(THRR_PAUSED));
  EXPECT_EQ(rx_output_bufbytes, 512);
  // The device's own open message set the callback state.
  EXPECT_EQ(rx_output_state.load(), 0);
  EXPECT_EQ(rx_output_cb_state.load(), 0);
  const std::vector<int16_t> a = run_of(12 * 128, 1);
  const std::vector<int16_t> b = run_of(12 * 128, 10001);
  start_output();
  announce(a);
  wait_played();
  hold();
  EXPECT_EQ(da_read_pos.load(), 0);
  // A unit of semaphore 2 left over from the pause stands for no buffer.
  sem_post(SEM_AUDIO);
  start_output();
  announce(b);
  wait_played();
  stop_thread(OUT);
  EXPECT_EQ(rx_output_state.load(), -1);
  EXPECT_EQ(rx_output_cb_state.load(), -1);
  close_wav_output();

  std::vector<int16_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(without_silence(test::samples16(test::read_file(wd.file("played.raw")))), expected);
  const std::string wav = test::read_file(std::string(DATA_DIRECTORY) + "out.wav");
  ASSERT_GE(wav.size(), 44u);
  uint8_t header[WAV_HEADER_BYTES];
  encode_wav_header(header, 2, 8000, 2, static_cast<int32_t>(expected.size() * 2));
  EXPECT_EQ(wav.substr(0, 44), std::string(reinterpret_cast<char *>(header), 44));
  EXPECT_EQ(test::samples16(wav.substr(44)), expected);
}

TEST_F(RxOutput, InFastModeNothingReachesTheDeviceButTheWavGetsEveryBuffer) {
  test::disk_audio audio(wd.file("in.raw"), wd.file("played.raw"), 2);
  fast_mode = 1;
  start_wav("fast");
  start_thread(OUT);
  ASSERT_TRUE(wait_reply(THRR_PAUSED));
  const std::vector<int16_t> a = run_of(6 * 128, 7);
  start_output();
  announce(a);
  stop_thread(OUT);
  close_wav_output();
  EXPECT_TRUE(without_silence(test::samples16(test::read_file(wd.file("played.raw")))).empty());
  const std::string wav = test::read_file(std::string(DATA_DIRECTORY) + "fast.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(test::samples16(wav.substr(44)), a);
}

TEST_F(RxOutput, HalfAMinuteOfAudioPlaysWholeWithNoGapAndNoClippedSample) {
  // Buffers of 1024 frames (128 ms), played by the disk driver eight times
  // faster than real time; a ring of 64 buffers, which the test fills as
  // the thread empties it, round and round. The device can run dry only
  // when both stall for more than its 128 queued buffers, two seconds here.
  test::disk_audio audio(wd.file("in.raw"), wd.file("played.raw"), 16);
  dsp_block_time = 0.1f;
  constexpr int BIG_RING = 64 * 4096;
  ring.assign(BIG_RING, 0xEE);
  da_buf = ring.data();
  da_mask = BIG_RING - 1;
  start_thread(OUT);
  ASSERT_TRUE(wait_reply(THRR_PAUSED));
  ASSERT_EQ(rx_output_bufbytes, 4096);
  const int frames_per_buffer = rx_output_bufbytes / 4, buffers = 235;  // 30.08 s
  // A keyed tone on the left, a steady one on the right, each over a floor
  // of small noise; no frame of it is silent.
  std::vector<int16_t> fed;
  uint32_t noise = 12345;
  for (int f = 0; f < buffers * frames_per_buffer; f++) {
    noise = noise * 1103515245u + 12345u;
    const int floor = static_cast<int>((noise >> 16) % 61) - 30;
    const bool key_down = (f / 480) % 3 != 2;  // 120 ms on, 60 ms off
    const double t = f / 8000.0;
    const auto left = static_cast<int16_t>((key_down ? 20000.0 * std::sin(2 * M_PI * 475 * t) : 0.0) + floor);
    const auto right = static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * 700 * t) + floor / 2);
    fed.push_back(left);
    fed.push_back(left == 0 && right == 0 ? int16_t{1} : right);
  }
  const std::string bytes = test::pcm16(fed);
  start_output();
  // Announces every buffer once the thread has taken the one that was in
  // its place.
  int announced = 0;
  const auto waiting = [&] {
    return ((announced * rx_output_bufbytes - da_read_pos) & da_mask) / rx_output_bufbytes;
  };
  while (announced < buffers) {
    ASSERT_TRUE(wait_for([&] { return waiting() < 62; }, 60.0)) << announced;
    const size_t from = static_cast<size_t>(announced) * rx_output_bufbytes;
    const size_t at = from & static_cast<size_t>(da_mask);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(from + rx_output_bufbytes), ring.begin() + at);
    announced++;
    sem_post(SEM_AUDIO);
  }
  ASSERT_TRUE(wait_for([&] { return waiting() == 0 && thread_reply[OUT] == THRR_SEM_WAIT; }, 60.0));
  ASSERT_TRUE(wait_for([] { return rx_output_free_bytes() == rx_output_total; }, 60.0));
  stop_thread(OUT);

  // Read back as played: the fed audio from its first frame to its last,
  // with no gap, no sample at the clip level and nothing lost or repeated.
  const std::vector<int16_t> played = test::samples16(test::read_file(wd.file("played.raw")));
  const test::played_audio a = test::measure_played(played, 2, 32000);
  EXPECT_EQ(a.longest_gap, 0u) << "at frame " << a.gap_at - a.first;
  EXPECT_EQ(a.loud, 0u);
  ASSERT_EQ(a.end - a.first, fed.size() / 2);
  EXPECT_TRUE(std::equal(fed.begin(), fed.end(), played.begin() + static_cast<std::ptrdiff_t>(2 * a.first)));
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(RxOutput, TheFirstAverageOfTheDelayIsTheReferenceAndADriftOfHalfASecondRestarts) {
  test::disk_audio audio(wd.file("in.raw"), wd.file("played.raw"), 2);
  wg_open = 1;
  wg.xleft = 0;
  wg.xright = 640;
  wg.ytop = 0;
  wg.ybottom = 400;
  // Every buffer is a delay check (no stage sizes: the interval is 0).
  fft1_size = fft3_size = 0;
  timf1_sampling_speed = timf3_sampling_speed = 0.0f;
  da_state = 0;
  resample_ratio = 1.0f;
  resample_step = 1.0f;
  narrowband_restart_count = 0;
  // With no signal selected and the second FFT off the total delay is the
  // input waiting in timf1: 20000 bytes of 2-byte frames a second.
  sel_freq[0] = -1.0f;
  genparm[SECOND_FFT_ENABLE] = 0;
  ui.rx_ad_speed = 10000;
  bytes_per_fragment = 2;
  test::reset_input_side(65536, 1024);
  const auto set_delay = [](double seconds) { timf1_write_pos = static_cast<int>(seconds * 20000); };
  set_delay(1.0);
  start_thread(OUT);
  ASSERT_TRUE(wait_reply(THRR_PAUSED));
  start_output();  // the first sample
  const std::vector<int16_t> one = run_of(128, 3);
  for (int k = 0; k < 14; k++) announce(one);
  EXPECT_FLOAT_EQ(delay_ref, 1.0f);
  EXPECT_FLOAT_EQ(delay_prev_avg, -1.5f);
  for (int k = 0; k < 15; k++) announce(one);
  EXPECT_FLOAT_EQ(delay_prev_avg, 1.0f);
  EXPECT_FLOAT_EQ(resample_step.load(), 1.0f);
  // The delay grows by 0.2 s: the ratio is corrected down.
  set_delay(1.2);
  for (int k = 0; k < 15; k++) announce(one);
  EXPECT_FLOAT_EQ(delay_avg, 1.2f);
  EXPECT_LT(resample_step.load(), 1.0f);
  EXPECT_EQ(narrowband_restart_count.load(), 0);
  // The message goes one text row above the wide graph's last.
  const int row = wg.ybottom / text_height - 1 - 2;
  EXPECT_EQ(test::screen_row_text(row).find("DA SYNC ERRORS"), std::string::npos);
  // 0.6 s away from the reference: a sync error, and the watch starts over.
  set_delay(1.6);
  announce(one);
  EXPECT_EQ(narrowband_restart_count.load(), 1);
  EXPECT_NE(test::screen_row_text(row).find("DA SYNC ERRORS 1"), std::string::npos)
      << test::screen_row_text(row);
  EXPECT_FLOAT_EQ(delay_ref, -1.5f);
  EXPECT_EQ(da_sync_free, -1);
  stop_thread(OUT);
  EXPECT_EQ(internal_error_code.load(), 0);
  test::reset_input_side(0, 0);
}

}  // namespace
}  // namespace ombrix

// Sound-card input as it runs: a real thread 0 reads SDL's disk capture
// driver (a file of known samples stands for the sound card) into timf1
// through the buffer rings of one or two devices.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/input/input_testing.h"
#include "tests/support/audio.h"

namespace ombrix {
namespace {

constexpr int RING_BLOCKS = 256;

// Interleaved samples, every one different from its neighbours.
std::vector<int16_t> samples_16(int count) {
  std::vector<int16_t> v(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) v[i] = static_cast<int16_t>((i * 37 + 11) % 60000 - 30000);
  return v;
}
std::vector<int32_t> samples_32(int count) {
  std::vector<int32_t> v(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) v[i] = static_cast<int32_t>(static_cast<uint32_t>(i * 7919 + 13) << 8);
  return v;
}

class SoundcardInput : public test::input_fixture {
 protected:
  std::vector<uint8_t> ring;
  int block = 0;

  void SetUp() override {
    input_fixture::SetUp();
    create_run_semaphores();
    wg_open = 0;
    thread_request[THREAD_SCREEN] = THRQ_NONE;
    thread_reply[THREAD_SCREEN] = THRR_NONE;
    measured_ad_speed = -1.0f;
  }
  void TearDown() override {
    stop_thread(THREAD_SOUNDCARD_INPUT);
    thread_request[THREAD_SCREEN] = THRQ_NONE;
    thread_reply[THREAD_SCREEN] = THRR_NONE;
    close_run_semaphores();
    timf1 = nullptr;
    wg_open = 0;
    input_fixture::TearDown();
  }
  // The chain's sizes for `channels` channels of 16-bit samples or 32-bit
  // words (from one device or, devices 2, half of them from each) in
  // blocks of block_bytes.
  void size_input(int rate, int devices, int channels, bool words32, int block_bytes) {
    ui.rx_ad_speed = rate;
    ui.rx_ad_channels = channels;
    ui.rx_input_mode = words32 ? 1 : 0;
    ui.rx_ad_device_no = devices == 2 ? 256 : 0;  // two devices: device 0 twice
    block = block_bytes;
    ring.assign(static_cast<size_t>(RING_BLOCKS) * block_bytes, 0xEE);
    timf1 = ring.data();
    test::reset_input_side(RING_BLOCKS * block_bytes, block_bytes);
    bytes_per_fragment = (words32 ? 4 : 2) * channels;
    ad_block_frames = block_bytes / bytes_per_fragment;
    interrupt_rate = static_cast<float>(rate) / ad_block_frames;
    timf1_blockbytes = block_bytes;
    timf1_release_margin = 0;
  }
  bool wait_blocks(int n, double seconds = 10.0) {
    for (double end = now_seconds() + seconds; now_seconds() < end; sleep_us(1000))
      if (timf1_write_pos >= n * block) return true;
    return false;
  }
  std::string ring_bytes(int from, int n) const {
    return std::string(reinterpret_cast<const char *>(ring.data()) + from, static_cast<size_t>(n));
  }
};

TEST_F(SoundcardInput, OneCardsSamplesArriveInTimf1AsTheCaptureFileHoldsThem) {
  struct form {
    bool words32;
    const char *name;
  };
  for (const form f : {form{false, "16-bit samples"}, form{true, "32-bit words"}}) {
    SCOPED_TRACE(f.name);
    const std::string file = f.words32 ? test::pcm32(samples_32(2 * 256 * 64))
                                       : test::pcm16(samples_16(2 * 256 * 64));
    test::write_file("card.raw", file);
    test::disk_audio audio(wd.file("card.raw"), wd.file("out.raw"), 2);
    size_input(8000, 1, 2, f.words32, f.words32 ? 2048 : 1024);
    start_thread(THREAD_SOUNDCARD_INPUT);
    ASSERT_TRUE(wait_blocks(12));
    stop_thread(THREAD_SOUNDCARD_INPUT);
    EXPECT_EQ(sndin_open[0].load(), 0);
    const int written = timf1_write_pos;
    ASSERT_GE(written, 12 * block);
    EXPECT_EQ(ring_bytes(0, written), file.substr(0, static_cast<size_t>(written)));
    // At least 4 buffers of 50 ms each, here 4.
    EXPECT_EQ(sndin_buffers, 4);
  }
}

TEST_F(SoundcardInput, TwoCardsAreInterleavedFrameByFrame) {
  // Both devices are the disk driver's one capture device: each reads the
  // file from its start, so frame k of the block is frame k of the file
  // from the first device, then the same from the second.
  const std::string file = test::pcm16(samples_16(2 * 256 * 64));
  test::write_file("card.raw", file);
  test::disk_audio audio(wd.file("card.raw"), wd.file("out.raw"), 2);
  size_input(8000, 2, 4, false, 2048);
  start_thread(THREAD_SOUNDCARD_INPUT);
  ASSERT_TRUE(wait_blocks(8));
  stop_thread(THREAD_SOUNDCARD_INPUT);
  EXPECT_EQ(sndin_open[0].load(), 0);
  EXPECT_EQ(sndin_open[1].load(), 0);
  const int frames = timf1_write_pos / 8;
  ASSERT_GE(frames, 8 * 256);
  // Each ring frame holds one frame of the first device, then one of the
  // second. The two devices run on their own clocks: on a loaded machine one
  // may lose a buffer the other keeps, so each device's frames are checked
  // to come from the file in its order, both starting at its first frame.
  std::map<std::string, int> position;
  for (size_t k = 0; k + 4 <= file.size(); k += 4) position[file.substr(k, 4)] = static_cast<int>(k / 4);
  int last[2] = {-1, -1};
  int in_step = 0;
  for (int k = 0; k < frames; k++) {
    for (int d = 0; d < 2; d++) {
      const auto it = position.find(ring_bytes(8 * k + 4 * d, 4));
      ASSERT_NE(it, position.end()) << "frame " << k << " device " << d;
      ASSERT_GT(it->second, last[d]) << "frame " << k << " device " << d;
      if (k == 0) {
        EXPECT_EQ(it->second, 0) << "device " << d;
      }
      last[d] = it->second;
    }
    if (last[0] == k && last[1] == k) ++in_step;
  }
  // With no loss at all the two halves are the same frame of the file.
  EXPECT_GE(in_step, 256);
}

TEST(SoundcardFrames, DevicesSamplesGoIntoTheRingsWordsInFrameOrder) {
  // Two devices of two channels, three frames; samples a0 a1 | b0 b1 per frame.
  const std::vector<int16_t> a16 = {101, -102, 103, -104, 105, -106};
  const std::vector<int16_t> b16 = {201, -202, 203, -204, 205, -206};
  const std::vector<int32_t> a32 = {0x01020300, -0x01020300, 0x04050600, -0x04050600, 7 << 8, -(7 << 8)};
  const std::vector<int32_t> b32 = {0x11121300, -0x11121300, 0x14151600, -0x14151600, 9 << 8, -(9 << 8)};
  struct fold {
    const char *name;
    int devices, device_bits;
    bool words32;
    std::string expected;
  };
  std::vector<int16_t> one16, two16;
  std::vector<int32_t> one32, two32, widened;
  for (int f = 0; f < 3; f++) {
    for (int c = 0; c < 2; c++) {
      one16.push_back(a16[2 * f + c]);
      one32.push_back(a32[2 * f + c]);
    }
    for (const auto *d : {&a16, &b16})
      for (int c = 0; c < 2; c++) {
        two16.push_back((*d)[2 * f + c]);
        widened.push_back(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>((*d)[2 * f + c])) << 16));
      }
    for (const auto *d : {&a32, &b32})
      for (int c = 0; c < 2; c++) two32.push_back((*d)[2 * f + c]);
  }
  const fold folds[] = {
      {"one device, 16-bit", 1, 16, false, test::pcm16(one16)},
      {"one device, 32-bit", 1, 32, true, test::pcm32(one32)},
      {"two devices, 16-bit", 2, 16, false, test::pcm16(two16)},
      {"two devices, 32-bit", 2, 32, true, test::pcm32(two32)},
      // 32-bit words asked for, 16-bit samples delivered: each sample is
      // read as 16 bits and goes to the top of its word.
      {"two devices, 16-bit samples into 32-bit words", 2, 16, true, test::pcm32(widened)},
  };
  for (const fold &f : folds) {
    SCOPED_TRACE(f.name);
    const std::string a = f.device_bits == 16 ? test::pcm16(a16) : test::pcm32(a32);
    const std::string b = f.device_bits == 16 ? test::pcm16(b16) : test::pcm32(b32);
    std::string out(f.expected.size() + 8, '\x55');
    sndin_frames_to_ring(reinterpret_cast<const uint8_t *>(a.data()),
                         reinterpret_cast<const uint8_t *>(b.data()), f.devices, 3, 2,
                         f.device_bits, f.words32, reinterpret_cast<uint8_t *>(out.data()));
    EXPECT_EQ(out.substr(0, f.expected.size()), f.expected);
    EXPECT_EQ(out.substr(f.expected.size()), std::string(8, '\x55'));  // nothing beyond the block
  }
}

TEST_F(SoundcardInput, AConsumerAFullRingBehindShowsOverrunAndGoesOnWithTheOldestBuffer) {
  test::test_frame(800, 600, 1);
  wg_open = 1;
  wg.xleft = 0;
  wg.xright = 640;
  wg.ytop = 0;
  wg.ybottom = 400;
  const std::string file = test::pcm16(samples_16(2 * 256 * 400));
  test::write_file("card.raw", file);
  test::disk_audio audio(wd.file("card.raw"), wd.file("out.raw"), 1);
  size_input(8000, 1, 2, false, 1024);
  // The screen thread is part of the run but not running yet: thread 0
  // opens the device and waits while the device fills every buffer.
  thread_request[THREAD_SCREEN] = THRQ_RUN;
  thread_reply[THREAD_SCREEN] = THRR_CREATED;
  start_thread(THREAD_SOUNDCARD_INPUT);
  for (int i = 0; i < 2000 && sndin_cb_index[0] == 0; i++) sleep_us(1000);
  sleep_us(100000);
  EXPECT_EQ(timf1_write_pos.load(), 0);
  thread_reply[THREAD_SCREEN] = THRR_SEM_WAIT;
  ASSERT_TRUE(wait_blocks(8));
  stop_thread(THREAD_SOUNDCARD_INPUT);
  // Four text rows above the wide graph's last.
  const int row = wg.ybottom / text_height - 4 - 2;
  EXPECT_NE(test::screen_row_text(row).find("OVERRUN_ERROR"), std::string::npos)
      << test::screen_row_text(row);
  // The four buffers filled while the thread waited come first, in order;
  // what the device recorded with no buffer to fill is lost.
  EXPECT_EQ(ring_bytes(0, 4 * block), file.substr(0, 4 * static_cast<size_t>(block)));
  EXPECT_NE(ring_bytes(4 * block, block), file.substr(4 * static_cast<size_t>(block), block));
}

TEST_F(SoundcardInput, AStopWhileWaitingForTheScreenThreadClosesTheDeviceFirst) {
  test::write_file("card.raw", test::pcm16(samples_16(2 * 256 * 64)));
  test::disk_audio audio(wd.file("card.raw"), wd.file("out.raw"), 2);
  size_input(8000, 1, 2, false, 1024);
  thread_request[THREAD_SCREEN] = THRQ_RUN;
  thread_reply[THREAD_SCREEN] = THRR_CREATED;
  start_thread(THREAD_SOUNDCARD_INPUT);
  for (int i = 0; i < 2000 && sndin_open[0] == 0; i++) sleep_us(1000);
  ASSERT_EQ(sndin_open[0].load(), 1);
  stop_thread(THREAD_SOUNDCARD_INPUT);
  EXPECT_EQ(sndin_open[0].load(), 0);
  EXPECT_EQ(timf1_write_pos.load(), 0);
  // The device can be opened again.
  open_soundcard_input();
  EXPECT_EQ(sndin_open[0].load(), 1);
  close_soundcard_input();
  EXPECT_EQ(sndin_open[0].load(), 0);
}

TEST_F(SoundcardInput, TheMeasuredRateIsTheRateTheDriverDelivers) {
  // 256 frames every 5 ms: the driver delivers about 51200 frames a second
  // whatever rate the device was opened with.
  test::write_file("card.raw", test::pcm16(samples_16(2 * 256 * 64)));
  test::disk_audio audio(wd.file("card.raw"), wd.file("out.raw"), 5);
  size_input(8000, 1, 2, false, 1024);
  start_thread(THREAD_SOUNDCARD_INPUT);
  // The test's own view of the same blocks.
  std::vector<double> arrival;
  int seen = 0;
  for (double end = now_seconds() + 20.0; now_seconds() < end && arrival.size() < 180; sleep_us(200)) {
    const int p = timf1_write_pos;
    if (p != seen) {
      for (int k = seen; k != p; k = (k + block) % (RING_BLOCKS * block)) arrival.push_back(now_seconds());
      seen = p;
    }
  }
  stop_thread(THREAD_SOUNDCARD_INPUT);
  // Two blocks may land between two looks: the first 180 count.
  ASSERT_GE(arrival.size(), 180u);
  arrival.resize(180);
  ASSERT_GT(measured_ad_speed, 0.0f);
  const double observed = 256.0 * (arrival.size() - 1 - 77) / (arrival.back() - arrival[77]);
  EXPECT_NEAR(measured_ad_speed, observed, 0.05 * observed);
  EXPECT_NEAR(measured_ad_speed, 51200.0, 0.2 * 51200.0);
}

}  // namespace
}  // namespace ombrix

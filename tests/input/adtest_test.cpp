// The A/D input test: which words feed the traces, the trace rows, and the
// real thread 14 fed through timf1 and semaphore 0, read back from the
// screen.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/input/input_testing.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

TEST(AdTest, PixmodeFromChannelRfChannelsAndInputMode) {
  struct row {
    int channel, rf, mode, pixmode;
  };
  const row table[] = {
      {0, 1, 1, 0},  // 32-bit real
      {0, 1, 0, 1},  // 16-bit real
      {0, 1, 5, 2},  // 32-bit I/Q
      {0, 1, 4, 3},  // 16-bit I/Q
      {0, 2, 2, 5},  // 16-bit, two RF channels
      {1, 1, 4, 11}, // channel 1 with one RF channel
      {1, 2, 7, 14}, // 32-bit I/Q, two RF channels, channel 1
      {1, 2, 6, 15}, // 16-bit I/Q, two RF channels, channel 1
  };
  for (const row &r : table)
    EXPECT_EQ(ad_pixmode(r.channel, r.rf, r.mode), r.pixmode) << r.channel << r.rf << r.mode;
}

TEST(AdTest, EachPixmodeReadsItsWordsOfTheFrame) {
  const int16_t ring16[8] = {100, -200, 300, -400, 500, -600, 700, -800};
  const int32_t ring32[4] = {65536, -131072, 2147483647, -2147483647 - 1};
  struct row {
    int pixmode;
    bool words32;
    float first, second;
    int32_t max1, min1, max2, min2;
  };
  // Frame at p = 0 of the 16-bit ring, p = 0 of the 32-bit ring.
  const row table[] = {
      {1, false, 100, 0, 100, 0, 0, 0},
      {3, false, 100, -200, 100, 0, 0, -200},
      {13, false, -200, 0, 0, -200, 0, 0},
      {15, false, 300, -400, 300, 0, 0, -400},
      {9, false, 0, 0, 0, 0, 0, 0},
      {0, true, 1.0f, 0, 65536, 0, 0, 0},
      {2, true, 1.0f, -2.0f, 65536, 0, 0, -131072},
      {14, true, 32768.0f, -32768.0f, 2147483647, 0, 0, -2147483647 - 1},
  };
  for (const row &r : table) {
    ad_extremes e;
    float first = -9, second = -9;
    ad_frame_values(r.pixmode, r.words32 ? static_cast<const void *>(ring32) : ring16, r.words32,
                    0, r.words32 ? 3 : 7, first, second, e);
    EXPECT_FLOAT_EQ(first, r.first) << r.pixmode;
    EXPECT_FLOAT_EQ(second, r.second) << r.pixmode;
    EXPECT_EQ(e.max1, r.max1) << r.pixmode;
    EXPECT_EQ(e.min1, r.min1) << r.pixmode;
    EXPECT_EQ(e.max2, r.max2) << r.pixmode;
    EXPECT_EQ(e.min2, r.min2) << r.pixmode;
  }
}

TEST(AdTest, TraceRowsReachTheBandsEdgesAt40000TimesTheGain) {
  EXPECT_EQ(ad_trace_row(0.0f, 1.0, 500, 100), 500);
  EXPECT_EQ(ad_trace_row(40000.0f, 1.0, 500, 100), 400);
  EXPECT_EQ(ad_trace_row(-1e9f, 1.0, 500, 100), 600);
  EXPECT_EQ(ad_trace_row(20000.0f, 1.0, 500, 100), 450);
  EXPECT_EQ(ad_trace_row(10000.0f, 4.0, 500, 100), 400);
  EXPECT_EQ(ad_trace_row(std::nanf(""), 1.0, 500, 100), 600);
}

// Thread 14 fed by a test input: blocks into timf1 and one unit of
// semaphore 0 per block.
class AdTestThread : public test::input_fixture {
 protected:
  std::vector<uint8_t> ring;
  std::atomic<bool> feeding{false};
  std::thread feeder;
  void SetUp() override {
    input_fixture::SetUp();
    ring.assign(8192, 0);
    timf1 = ring.data();
    test::reset_input_side(8192, 256);
    timf1_blockbytes = 256;
    display_change_count = 0;
    sem_create(SEM_INPUT);
  }
  void TearDown() override {
    stop_feeding();
    stop_thread(THREAD_AD_INPUT_TEST);
    sem_close(SEM_INPUT);
    timf1 = nullptr;
    input_fixture::TearDown();
  }
  void input(int mode, int rf, int ad, int speed) {
    ui.rx_input_mode = mode;
    ui.rx_rf_channels = rf;
    ui.rx_ad_channels = ad;
    ui.rx_ad_speed = speed;
    bytes_per_fragment = ad * ((mode & 1) != 0 ? 4 : 2);
  }
  // Blocks whose frames hold the given words in turn.
  void feed(const std::vector<int32_t> &words, bool words32) {
    feeding = true;
    feeder = std::thread([this, words, words32] {
      size_t k = 0;
      while (feeding) {
        const int pos = timf1_write_pos;
        for (int b = 0; b < 256; b += words32 ? 4 : 2, k++) {
          const int32_t w = words[k % words.size()];
          if (words32)
            put_le32(timf1 + pos + b, static_cast<uint32_t>(w));
          else
            put_le16(timf1 + pos + b, static_cast<uint16_t>(w));
        }
        timf1_write_pos = (pos + 256) & timf1_mask;
        sem_post(SEM_INPUT);
        sleep_us(1000);
      }
    });
  }
  void stop_feeding() {
    feeding = false;
    if (feeder.joinable()) feeder.join();
  }
  bool wait_row(int row, const std::string &text) {
    for (int i = 0; i < 3000; i++) {
      if (test::screen_row_text(row).find(text) != std::string::npos) return true;
      sleep_us(1000);
    }
    ADD_FAILURE() << "row " << row << " reads \"" << test::screen_row_text(row) << "\"";
    return false;
  }
};

TEST_F(AdTestThread, SixteenBitIqShowsBothPairsOfExtremes) {
  input(4, 1, 2, 8000);
  start_thread(THREAD_AD_INPUT_TEST);
  EXPECT_TRUE(wait_row(0, "TEST OF A/D INPUT for RX"));
  EXPECT_TRUE(test::screen_shows(38, 0, "Make sure frequency and gain are set."));
  EXPECT_TRUE(wait_row(8, "pixmode=3      scale=0.000dB (1.000000)"));
  EXPECT_TRUE(test::screen_row_is(4, "   'P' to pause."));
  // I swings between 12000 and -12000, Q between 9000 and -9000.
  feed({12000, 9000, -12000, -9000, 3, 4}, false);
  EXPECT_TRUE(wait_row(9, "AD max = 012000"));
  EXPECT_TRUE(test::screen_shows(1, 9, "AD max = 012000"));
  EXPECT_TRUE(test::screen_shows(22, 9, "009000"));
  EXPECT_TRUE(test::screen_shows(41, 9, "AD min = -12000"));
  EXPECT_TRUE(test::screen_shows(62, 9, "-09000"));
  // A key redraws the texts; P pauses the traces.
  scope_pause = 1;
  ++ad_test_key_count;
  EXPECT_TRUE(wait_row(4, "'R' to resume."));
  // The run's pause and resume.
  pause_thread(THREAD_AD_INPUT_TEST);
  EXPECT_EQ(thread_reply[THREAD_AD_INPUT_TEST], THRR_PAUSED);
  resume_thread(THREAD_AD_INPUT_TEST);
  for (int i = 0; i < 1000 && thread_reply[THREAD_AD_INPUT_TEST] != THRR_RUNNING; i++) sleep_us(1000);
  EXPECT_EQ(thread_reply[THREAD_AD_INPUT_TEST], THRR_RUNNING);
}

TEST_F(AdTestThread, ThirtyTwoBitWordsArePrintedIn2048ths) {
  input(1, 1, 1, 8000);
  start_thread(THREAD_AD_INPUT_TEST);
  feed({2147483647, -2147483647 - 1, 0}, true);
  EXPECT_TRUE(wait_row(9, "AD max = 1048575"));
  EXPECT_TRUE(test::screen_shows(41, 9, "AD min = -1048576"));
  EXPECT_TRUE(wait_row(8, "pixmode=0"));
}

}  // namespace
}  // namespace ombrix

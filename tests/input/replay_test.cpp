// The replay thread as it runs: a real thread 3 with the run's semaphores
// reads a raw recording into timf1 and hands every block over; the test
// takes the blocks as the wideband thread would, one per unit of semaphore 0.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

constexpr int SPEED = 5120;       // frames per second of the recordings
constexpr int BLOCK = 512;        // bytes per block: 256 frames of one 16-bit channel
constexpr int RATE = 20;          // blocks per second
constexpr int RING = 65536;       // room for every block of the first second
constexpr double START = 1000.0;  // the recordings' start time

// A recording of `blocks` whole blocks and a last block of `tail` bytes,
// every 16-bit sample different.
std::string samples_of(int blocks, int tail) {
  std::string s;
  for (int i = 0; i < (blocks * BLOCK + tail) / 2; i++) s += test::le16(i * 3 + 1);
  return s;
}

class Replay : public test::input_fixture {
 protected:
  std::vector<uint8_t> ring;
  std::string samples;
  struct block_seen {
    std::string bytes;
    double at;    // now_seconds when it was taken
    int time_ms;  // its time stamp
  };
  int spare_units = 0;  // units of semaphore 0 with no new block behind them

  void SetUp() override {
    input_fixture::SetUp();
    ring.assign(RING, 0xEE);
    timf1 = ring.data();
    test::reset_input_side(RING, BLOCK);
    ad_block_frames = BLOCK / 2;
    bytes_per_fragment = 2;
    interrupt_rate = RATE;
    timf1_blockbytes = BLOCK;  // a transform's worth is one block here
    timf1_release_margin = 0;
    fast_mode = 0;
    replay_pause = 0;
    replay_loop = 0;
    delay_total = 0.3f;
    create_run_semaphores();
  }
  void TearDown() override {
    stop_thread(THREAD_FILE_INPUT);
    close_run_semaphores();
    timf1 = nullptr;
    fast_mode = 0;
    input_fixture::TearDown();
  }
  // With a copy of the filter correction, which no one reads here: the
  // replay begins at the samples all the same.
  void start(int blocks, int tail, bool with_copy = false) {
    samples = samples_of(blocks, tail);
    test::write_file("rec.raw", test::raw_header_bytes(START, 7.01, 1, 0, 1, 1, SPEED, with_copy ? 1 : 0) +
                                    (with_copy ? test::filter_block(5, 1, SPEED) : "") + samples);
    ASSERT_EQ(open_raw_recording("rec.raw"), 0);
    started_at = now_seconds();
    start_thread(THREAD_FILE_INPUT);
  }
  double started_at = 0.0;  // before the thread took its pacing origin
  // The real-time pacing over the whole run: block k (from 0) goes out no
  // earlier than (k - 0.6) / RATE after the run's start (less the
  // millisecond that a sleep's resolution may cut), once the first second's
  // blocks are out. True when every block seen kept that.
  ::testing::AssertionResult paced(const std::vector<block_seen> &seen) const {
    for (size_t k = RATE + 1; k < seen.size(); k++) {
      const double earliest = started_at + (static_cast<double>(k) - 0.6) / RATE - 0.002;
      if (seen[k].at < earliest)
        return ::testing::AssertionFailure() << "block " << k << " came " << earliest - seen[k].at
                                             << " s early";
    }
    return ::testing::AssertionSuccess();
  }
  // Takes n blocks, one per unit of semaphore 0, within the time.
  std::vector<block_seen> take(int n, double seconds = 10.0) {
    std::vector<block_seen> seen;
    const double end = now_seconds() + seconds;
    while (static_cast<int>(seen.size()) < n && now_seconds() < end) {
      if (!semaphores[0].load()->try_wait()) {
        sleep_us(1000);
        continue;
      }
      const int r = timf1_read_pos;
      if (r == timf1_write_pos) {
        spare_units++;
        continue;
      }
      seen.push_back({std::string(reinterpret_cast<char *>(timf1 + r), BLOCK), now_seconds(),
                      input_block_time});
      timf1_read_pos = (r + BLOCK) & timf1_mask;
    }
    return seen;
  }
  std::string file_block(int k) const { return samples.substr(static_cast<size_t>(k) * BLOCK, BLOCK); }
  // Which whole block of the recording the bytes are; -1 for none.
  int which_block(const std::string &bytes) const {
    for (int k = 0; (k + 1) * BLOCK <= static_cast<int>(samples.size()); k++)
      if (bytes == file_block(k)) return k;
    return -1;
  }
  bool wait_reply(uint8_t reply, double seconds) {
    for (double end = now_seconds() + seconds; now_seconds() < end; sleep_us(1000))
      if (thread_reply[THREAD_FILE_INPUT] == reply) return true;
    return false;
  }
};

TEST_F(Replay, BlocksArriveInOrderAtTheRecordingsRateThenTheChainDrains) {
  start(30, 400, true);
  const std::vector<block_seen> seen = take(31);
  ASSERT_EQ(seen.size(), 31u);
  for (int k = 0; k < 30; k++) {
    EXPECT_EQ(seen[k].bytes, file_block(k)) << "block " << k;
    // Stamped with the recording's start plus the frames up to and with it
    // (seen here once the blocks come one by one, after the first second's).
    if (k >= 20) {
      EXPECT_EQ(seen[k].time_ms, static_cast<int>(START * 1000) + (k + 1) * 50) << "block " << k;
    }
  }
  EXPECT_EQ(spare_units, 0);
  // The first second of blocks goes out at once, the rest at 20 per second.
  EXPECT_LT(seen[19].at - seen[0].at, 0.5);
  EXPECT_GE(seen[29].at - seen[0].at, 1.3);
  EXPECT_LT(seen[29].at - seen[0].at, 5.0);
  // The last, short block: its data up to 200 bytes before its end, then zeros.
  EXPECT_EQ(seen[30].bytes.substr(0, 200), samples.substr(30 * BLOCK, 200));
  EXPECT_EQ(seen[30].bytes.substr(200), std::string(BLOCK - 200, '\0'));
  // The chain is fed until the delay has passed; then the thread ends itself.
  EXPECT_TRUE(wait_reply(THRR_FINISHED, 5.0));
  EXPECT_EQ(file_state, 8);
  EXPECT_EQ(timf1_write_pos, 31 * BLOCK % RING);
}

TEST_F(Replay, FastModeFillsTheRingUpToTwoBlocksOfRoomAndWaitsForTheReader) {
  fast_mode = 1;
  start(200, 0);
  // Nothing is read: the ring fills until fewer than four blocks of room are left.
  auto filled = [] { return (timf1_write_pos - timf1_read_pos + RING) & (RING - 1); };
  // Waits (5 s at most, however loaded the machine) until the condition holds.
  auto settles = [](auto cond) {
    for (int i = 0; i < 500 && !cond(); ++i) sleep_us(10000);
    return cond();
  };
  EXPECT_TRUE(settles([&] { return filled() == RING - 3 * BLOCK; })) << filled();
  sleep_us(100000);
  EXPECT_EQ(filled(), RING - 3 * BLOCK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(timf1), RING - 3 * BLOCK),
            samples.substr(0, RING - 3 * BLOCK));
  // The reader takes four blocks: four more come.
  timf1_read_pos = 4 * BLOCK;
  const int expected_write = (4 * BLOCK + RING - 3 * BLOCK) & (RING - 1);
  EXPECT_TRUE(settles([&] { return timf1_write_pos == expected_write; })) << timf1_write_pos;
  sleep_us(100000);
  EXPECT_EQ(filled(), RING - 3 * BLOCK);
  EXPECT_EQ(timf1_write_pos, expected_write);
  EXPECT_EQ(thread_reply[THREAD_FILE_INPUT], THRR_RUNNING);
}

// The first FFT's transform also reads its overlap behind timf1_read_pos:
// the replay leaves that part alone as well, so the blocks the next
// transform reads are still those of the recording when it reads them.
TEST_F(Replay, FastModeLeavesTheTransformsOverlapBehindTheReaderUntouched) {
  constexpr int OVERLAP = 5 * BLOCK;
  timf1_release_margin = BLOCK + OVERLAP;  // one transform reads its new block and the overlap
  fast_mode = 1;
  start(200, 0);
  auto filled = [] { return (timf1_write_pos - timf1_read_pos + RING) & (RING - 1); };
  auto settles = [](auto cond) {
    for (int i = 0; i < 500 && !cond(); ++i) sleep_us(10000);
    return cond();
  };
  EXPECT_TRUE(settles([&] { return filled() == RING - 3 * BLOCK - OVERLAP; })) << filled();
  // The reader has taken four blocks; its next transform reads from the
  // ring's end (the overlap wraps) up to block 4.
  timf1_read_pos = 4 * BLOCK;
  const int expected_write = RING - 3 * BLOCK - OVERLAP + 4 * BLOCK;
  EXPECT_TRUE(settles([&] { return timf1_write_pos == expected_write; })) << timf1_write_pos;
  sleep_us(100000);
  EXPECT_EQ(timf1_write_pos, expected_write);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(timf1), 4 * BLOCK), samples.substr(0, 4 * BLOCK));
}

TEST_F(Replay, ALoopingReplayStartsAgainAtTheFirstSampleAndNeverEnds) {
  replay_loop = 1;
  start(24, 400);
  const std::vector<block_seen> seen = take(60);
  ASSERT_EQ(seen.size(), 60u);
  for (int k = 0; k < 60; k++) {
    const int in_pass = k % 25;
    if (in_pass < 24) {
      EXPECT_EQ(seen[k].bytes, file_block(in_pass)) << "block " << k;
    } else {
      EXPECT_EQ(seen[k].bytes.substr(0, 200), samples.substr(24 * BLOCK, 200)) << "block " << k;
      EXPECT_EQ(seen[k].bytes.substr(200), std::string(BLOCK - 200, '\0')) << "block " << k;
    }
    // Each pass stamps its blocks from the recording's start again.
    if (in_pass >= 20 && in_pass < 24) {
      EXPECT_EQ(seen[k].time_ms, static_cast<int>(START * 1000) + (in_pass + 1) * 50)
          << "block " << k;
    }
  }
  // The pacing goes on across the wraps: after the run's first second no
  // pass sends its blocks ahead of real time.
  EXPECT_TRUE(paced(seen));
  EXPECT_LT(seen[19].at - seen[0].at, 0.5);
  EXPECT_GE(seen[44].at - seen[25].at, 0.5);
  sleep_us(100000);
  EXPECT_EQ(thread_reply[THREAD_FILE_INPUT], THRR_RUNNING);
  EXPECT_EQ(file_state, 2);
}

// A looped recording shorter than a second (here four blocks and a short
// one, a quarter of a second) is paced like a long one: ten passes and more
// take real time, block by block, instead of going out as fast as the
// thread can turn.
TEST_F(Replay, ALoopShorterThanASecondIsPacedToo) {
  replay_loop = 1;
  start(4, 300);
  const std::vector<block_seen> seen = take(60);
  ASSERT_EQ(seen.size(), 60u);
  for (int k = 0; k < 60; k++) {
    const int in_pass = k % 5;
    if (in_pass < 4) {
      EXPECT_EQ(seen[k].bytes, file_block(in_pass)) << "block " << k;
    } else {
      EXPECT_EQ(seen[k].bytes, samples.substr(4 * BLOCK, 100) + std::string(BLOCK - 100, '\0'))
          << "block " << k;
    }
  }
  EXPECT_TRUE(paced(seen));
  // Not slower either, however loaded the machine: 39 blocks after the
  // first second's take just under two seconds.
  EXPECT_LT(seen[59].at - seen[20].at, 10.0);
}

// The stop of the shutdown (every thread asked to leave, 30 passes of 20
// ms at most) asked just after a wrap, when a pass of a little over a
// second begins: the thread is between two blocks of its pacing and ends
// within the stop's wait, at the first, second and third wrap alike.
TEST_F(Replay, AStopAskedAtAWrapEndsTheThreadWithinTheShutdownsWait) {
  replay_loop = 1;
  for (int wrap = 1; wrap <= 3; wrap++) {
    SCOPED_TRACE("wrap " + std::to_string(wrap));
    const std::string log = wd.file("stop.log");
    auto r = test::run_in_child(
        [&] {
          dump_file = std::fopen(log.c_str(), "w");
          start(21, 100);
          double last = 0.0;
          int seen = 0;
          const bool wrapped = test::wait_until(
              [&] {
                const double count = replay_block_count;
                if (count < last) seen++;
                last = count;
                return seen == wrap;
              },
              15.0);
          if (!wrapped) return 1;
          std::thread(stop_all_threads).detach();  // parks for good when a thread stays
          const bool stopped = test::wait_until([] { return numbered_threads_running == 0; }, 3.0);
          test::child_say(stopped ? "stopped" : "still running");
          return 0;
        },
        20.0);
    EXPECT_EQ(r.output, "stopped");
    EXPECT_EQ(test::read_file(log).find("THREAD(S) FAIL TO STOP"), std::string::npos);
  }
}

TEST_F(Replay, ARingShorterThanTheFirstSecondLosesNoBlockOfItNorOfTheNextPasses) {
  // Eight blocks of ring, twenty blocks a second: the first second, sent
  // unpaced, would run round the ring before the reader took a block.
  constexpr int SMALL = 8 * BLOCK;
  test::reset_input_side(SMALL, BLOCK);
  replay_loop = 1;
  start(12, 400);
  auto filled = [] { return (timf1_write_pos - timf1_read_pos + SMALL) & (SMALL - 1); };
  bool settled = false;
  for (int i = 0; i < 500 && !settled; ++i, sleep_us(10000)) settled = filled() == SMALL - 3 * BLOCK;
  EXPECT_TRUE(settled) << filled();
  EXPECT_LT(replay_block_count, 8.0);
  // Every block comes in the file's order, pass after pass: 12 whole blocks
  // and the short one, its data up to 200 bytes before its end.
  const std::vector<block_seen> seen = take(45);
  ASSERT_EQ(seen.size(), 45u);
  for (int k = 0; k < 45; k++) {
    const int in_pass = k % 13;
    if (in_pass < 12) {
      EXPECT_EQ(which_block(seen[k].bytes), in_pass) << "block " << k;
    } else {
      EXPECT_EQ(seen[k].bytes.substr(0, 200), samples.substr(12 * BLOCK, 200)) << "block " << k;
      EXPECT_EQ(seen[k].bytes.substr(200), std::string(BLOCK - 200, '\0')) << "block " << k;
    }
  }
  EXPECT_EQ(spare_units, 0);
}

TEST_F(Replay, PausedTheThreadReadsNothingAndStopsWhenAsked) {
  replay_pause = 1;
  start(30, 0);
  sleep_us(300000);
  EXPECT_EQ(timf1_write_pos, 0);
  EXPECT_GE(replay_block_count, 2.0);  // one per 100 ms turn
  replay_pause = 0;
  EXPECT_EQ(take(3).size(), 3u);
  stop_thread(THREAD_FILE_INPUT);
  EXPECT_EQ(thread_reply[THREAD_FILE_INPUT], THRR_NONE);
}

}  // namespace
}  // namespace ombrix

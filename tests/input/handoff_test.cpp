// The input block hand-off: semaphore 0 per transform's worth and the 0.1 s
// tick, the A/D peaks, the time stamps of replayed blocks, and the filling
// of the network packets across blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

// Semaphore 0 exists for the test and counts what the hand-off released.
struct semaphore0 {
  semaphore0() {
    if (semaphores[0].load() == nullptr) sem_create(SEM_INPUT);
    while (semaphores[0].load()->try_wait()) {
    }
  }
  ~semaphore0() { sem_close(SEM_INPUT); }
  int taken() {
    int n = 0;
    while (semaphores[0].load()->try_wait()) n++;
    return n;
  }
};

class HandOff : public ::testing::Test {
 protected:
  std::vector<uint8_t> ring;
  void SetUp() override {
    test::reset_input_side(4096, 256);
    ui.rx_input_mode = 0;
    ui.rx_ad_channels = 1;
    file_state = 0;
    ring.assign(4096, 0);
    input_block_count = 0;
  }
  // One block as an input thread delivers it.
  void deliver() {
    const int pos = timf1_write_pos;
    timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
    rx_input_block(ring.data() + pos);
  }
};

TEST_F(HandOff, Semaphore0PerTransformWorthBeyondOneWholeTransform) {
  semaphore0 s0;
  timf1_blockbytes = 512;
  timf1_release_margin = 1024;
  interrupt_rate = 1e9f;  // no tick
  // Releases once the input passes one whole transform, then one per
  // transform's worth, that is every second block of 256 bytes.
  const int expected[] = {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  int total = 0;
  for (int call = 0; call < 20; call++) {
    deliver();
    const int got = s0.taken();
    EXPECT_EQ(got, expected[call]) << "call " << call + 1;
    total += got;
  }
  EXPECT_EQ(input_block_count, total);
}

TEST_F(HandOff, TheTickReleasesOncePerTenthOfASecondOfBlocks) {
  semaphore0 s0;
  timf1_blockbytes = 512;
  timf1_release_margin = 1 << 20;  // never a whole transform
  interrupt_rate = 100.0f;          // 100 blocks per second: the 11th call ticks
  for (int call = 1; call <= 33; call++) {
    deliver();
    EXPECT_EQ(s0.taken(), call % 11 == 0 ? 1 : 0) << "call " << call;
  }
  EXPECT_EQ(input_block_count, 3);
}

TEST_F(HandOff, PeaksPerChannelRestartWhenTheDisplayChanges) {
  interrupt_rate = 1e9f;
  timf1_blockbytes = 0;
  ad_level_monitor = 1;
  ui.rx_ad_channels = 2;
  ad_read_bytes = 16;
  // 16-bit frames {c0, c1}.
  const int16_t frames[] = {100, -200, -32768, 5, 300, 7, -1, 32767};
  std::memcpy(ring.data(), frames, sizeof frames);
  ++display_change_count;
  rx_input_block(ring.data());
  EXPECT_EQ(ad_peak[0], 32768);
  EXPECT_EQ(ad_peak[1], 32767);
  // A smaller block keeps the peaks; a display change starts them at 1.
  const int16_t quiet[] = {10, -20, 0, 0, 0, 0, 0, 0};
  std::memcpy(ring.data(), quiet, sizeof quiet);
  rx_input_block(ring.data());
  EXPECT_EQ(ad_peak[0], 32768);
  ++display_change_count;
  rx_input_block(ring.data());
  EXPECT_EQ(ad_peak[0], 10);
  EXPECT_EQ(ad_peak[1], 20);
  std::memset(ring.data(), 0, 16);
  ++display_change_count;
  rx_input_block(ring.data());
  EXPECT_EQ(ad_peak[0], 1);
  // 32-bit words: the upper half counts.
  ui.rx_input_mode = 1;
  ui.rx_ad_channels = 1;
  const int32_t words[] = {0x12345678, static_cast<int32_t>(0xFFFE0000u), 0, 0};
  std::memcpy(ring.data(), words, sizeof words);
  ++display_change_count;
  rx_input_block(ring.data());
  EXPECT_EQ(ad_peak[0], 0x1234);
}

TEST(ReplayTime, TheRecordingsStartPlusTheFramesDeliveredAsTimeOfDay) {
  struct row {
    double start, blocks;
    int frames, speed, ms;
  };
  const row table[] = {
      {0.0, 0, 1024, 48000, 0},
      {0.0, 375, 1024, 48000, 8000},                    // 8 s of input
      {86399.5, 0, 24000, 48000, 86399500},             // half a second before midnight
      {86399.5, 1, 24000, 48000, 0},                    // midnight: the day wraps
      {86399.5, 2, 24000, 48000, 500},
      {1700000000.25, 0, 1024, 48000, 80000250},        // 2023-11-14 22:13:20.25 UTC
      {1700000000.25, 2, 24000, 48000, 80001250},
  };
  for (const row &r : table)
    EXPECT_EQ(replay_time_of_day_ms(r.start, r.blocks, r.frames, r.speed), r.ms)
        << r.start << " + " << r.blocks;
  // The hand-off stamps a replayed block with it.
  file_state = 2;
  raw_file_start_time = 1700000000.25;
  replay_block_count = 2.0;
  ad_block_frames = 24000;
  ui.rx_ad_speed = 48000;
  ui.network_flag = 0;
  timf1_bytes = 0;
  interrupt_rate = 1e9f;
  uint8_t block[32] = {};
  ad_read_bytes = 32;
  rx_input_block(block);
  EXPECT_EQ(input_block_time, 80001250);
  file_state = 0;
}

// ---------------------------------------------------------------- network packets

std::vector<std::string> sent;
net_packet *capture_packet = nullptr;
void capture() {
  sent.emplace_back(reinterpret_cast<const char *>(capture_packet->bytes), NET_PACKET_BYTES);
}

int32_t field32(const std::string &p, int at) { return static_cast<int32_t>(get_le32(reinterpret_cast<const uint8_t *>(p.data()) + at)); }

TEST(NetworkPackets, RawStreamsSpanBlocksAndCarryWhereTheirFirstValueLay) {
  struct stream {
    const char *name;
    int kind;      // 16, 18 or 24
    bool words32;
    int value_bytes, block_step;  // packet bytes per value and block bytes per value
  };
  const stream table[] = {
      {"raw16 of 16-bit input", 16, false, 2, 2},
      {"raw16 of 32-bit input", 16, true, 2, 4},
      {"raw18", 18, false, 1, 1},
      {"raw24", 24, true, 3, 4},
  };
  for (const stream &t : table) {
    SCOPED_TRACE(t.name);
    net_packet p{};
    net_send_state s;
    capture_packet = &p;
    sent.clear();
    net_set_block_fields(p, 43200000, 14.2, -1);
    net_set_rate_channels(p, -1.0f, -1);
    // Blocks of 1000 bytes whose bytes count up; the values the stream takes.
    std::string values;
    std::vector<int> value_offsets;  // block number x 1000 + byte offset of each value
    for (int b = 0; b < 4; b++) {
      std::vector<uint8_t> block(1000);
      for (int i = 0; i < 1000; i++) block[i] = static_cast<uint8_t>(b * 1000 + i * 7);
      for (int i = 0; i < 1000; i += t.block_step) {
        const int skip = t.kind == 18 ? 0 : t.block_step - t.value_bytes;
        values.append(reinterpret_cast<char *>(block.data()) + i + skip, t.value_bytes);
        value_offsets.push_back(b * 1000 + i);
      }
      if (t.kind == 16)
        net_fill_raw16(block.data(), 1000, t.words32, p, s, capture);
      else if (t.kind == 18)
        net_fill_raw18(block.data(), 1000, p, s, capture);
      else
        net_fill_raw24(block.data(), 1000, p, s, capture);
    }
    const int per_packet = NET_DATA_BYTES / t.value_bytes;
    ASSERT_EQ(sent.size(), values.size() / NET_DATA_BYTES);
    for (size_t k = 0; k < sent.size(); k++) {
      const std::string &q = sent[k];
      EXPECT_EQ(q.substr(24), values.substr(k * NET_DATA_BYTES, NET_DATA_BYTES)) << "packet " << k;
      EXPECT_EQ(get_le16(reinterpret_cast<const uint8_t *>(q.data()) + 20), k + 1);
      // The offset of the packet's first value in the block it came from,
      // in 16-bit units for raw16 of 32-bit input.
      const int first = value_offsets[k * per_packet] % 1000;
      EXPECT_EQ(field32(q, 16), t.kind == 16 && t.words32 ? first / 2 : first) << "packet " << k;
      EXPECT_EQ(field32(q, 8), 43200000);
      EXPECT_EQ(get_le_double(reinterpret_cast<const uint8_t *>(q.data())), 14.2);
      EXPECT_EQ(get_le_float(reinterpret_cast<const uint8_t *>(q.data()) + 12), -1.0f);
      EXPECT_EQ(static_cast<int8_t>(q[22]), -1);
      EXPECT_EQ(static_cast<int8_t>(q[23]), -1);
    }
    EXPECT_EQ(s.fill, static_cast<int>(values.size() % NET_DATA_BYTES));
  }
}

TEST(NetworkPackets, TheSequenceFieldWrapsAndAPacketEndingABlockOffsetsTheNextAt0) {
  net_packet p{};
  net_send_state s;
  s.sequence = 65534;
  capture_packet = &p;
  sent.clear();
  // Exactly two packets of 16-bit samples per block.
  std::vector<uint8_t> block(2 * NET_DATA_BYTES, 1);
  net_fill_raw16(block.data(), static_cast<int>(block.size()), false, p, s, capture);
  net_fill_raw16(block.data(), static_cast<int>(block.size()), false, p, s, capture);
  ASSERT_EQ(sent.size(), 4u);
  const int sequences[] = {65535, 0, 1, 2};
  const int offsets[] = {0, NET_DATA_BYTES, 0, NET_DATA_BYTES};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(get_le16(reinterpret_cast<const uint8_t *>(sent[k].data()) + 20), sequences[k]);
    EXPECT_EQ(field32(sent[k], 16), offsets[k]);
  }
}

TEST(NetworkPackets, TheFft1StreamSendsWhatWaitsWithinHalfABlockOfItsShare) {
  net_packet p{};
  capture_packet = &p;
  std::vector<uint8_t> buf(32768);
  for (size_t i = 0; i < buf.size(); i++) buf[i] = static_cast<uint8_t>(i * 13);
  struct row {
    int write_pos, read_pos;
    bool words32;
    int sent_bytes;
  };
  // ad_read_bytes 1024, overlap 0.5: a share of 2048 bytes (4096 for 16-bit
  // input); transforms of 4096 bytes.
  const row table[] = {
      {20000, 0, false, 4608},      // much waiting: half a block more
      {7000, 0, false, 4096},       // between: the share
      {5000, 0, true, 2048},
      {5000, 0, false, 4096 - 512}, // less than 1.5 shares: half a block less
      {3000, 0, false, 0},          // no more than that waits: nothing
      {3000, 0, true, 2048 - 512},
      {3500, 31000, true, 2048},    // the buffer wraps
  };
  for (const row &r : table) {
    net_send_state s;
    s.read_pos = r.read_pos;
    sent.clear();
    net_fill_fft1(buf.data(), 32768, r.write_pos, 1024, 0.5f, r.words32, 4096, p, s, capture);
    EXPECT_EQ(s.read_pos, (r.read_pos + r.sent_bytes) & 32767) << r.write_pos;
    EXPECT_EQ(static_cast<int>(sent.size()) * NET_DATA_BYTES + s.fill, r.sent_bytes);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].substr(24, 16),
                std::string(reinterpret_cast<char *>(buf.data()) + r.read_pos, 16));
      EXPECT_EQ(field32(sent[0], 16), 0);
    }
    if (sent.size() > 1) {
      EXPECT_EQ(field32(sent[1], 16), (r.read_pos + NET_DATA_BYTES) & 4095);
    }
  }
}

}  // namespace
}  // namespace ombrix

// The receive side's step functions on the packets the sender's own fill
// routines make: every raw stream and the fft1 stream rebuilt byte for
// byte, a lost packet as zeros at its place with one sequence error, long
// gaps resynchronised, and hostile packets (offsets outside the block or
// off the unit, wrong lengths, a frequency that is no number, a bad
// direction) refused without a write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "input/input.h"
#include "net/net.h"
#include "net/receive.h"

namespace ombrix {
namespace {

// Every packet the fill routines hand to the send routine.
std::vector<std::vector<uint8_t>> sent;
net_packet *filling = nullptr;
void capture() { sent.emplace_back(filling->bytes, filling->bytes + NET_PACKET_BYTES); }

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(g());
  return v;
}

// The receiver's blocks, one after the other.
struct block_sink {
  std::vector<uint8_t> out;
  std::vector<uint8_t> block;
  int block_bytes = 0;
  const uint8_t *packed = nullptr;
  int packed_bytes = 0;
};
uint8_t *sink_begin(void *u) {
  auto *s = static_cast<block_sink *>(u);
  s->block.assign(static_cast<size_t>(s->block_bytes), 0xee);
  return s->block.data();
}
void sink_end(void *u, uint8_t *block) {
  auto *s = static_cast<block_sink *>(u);
  // The raw18 stream fills the packed block: that is what the receiver keeps.
  if (s->packed != nullptr)
    s->out.insert(s->out.end(), s->packed, s->packed + s->packed_bytes);
  else
    s->out.insert(s->out.end(), block, block + s->block_bytes);
}

struct raw_case {
  const char *name;
  int stream;
  int sender_bytes;  // one block as the sender's fill routine takes it
};

// The sender's stream of `blocks` blocks, as packets.
std::vector<uint8_t> send_blocks(const raw_case &c, int blocks, unsigned seed) {
  sent.clear();
  net_packet p{};
  net_send_state s{};
  filling = &p;
  const std::vector<uint8_t> data = random_bytes(static_cast<size_t>(c.sender_bytes) * blocks, seed);
  for (int b = 0; b < blocks; b++) {
    const uint8_t *block = data.data() + static_cast<size_t>(b) * c.sender_bytes;
    net_set_block_fields(p, 1000 + b, 14.1, 1);
    net_set_rate_channels(p, -1.0f, -1);
    if (c.stream == NET_RAW16) net_fill_raw16(block, c.sender_bytes, false, p, s, capture);
    if (c.stream == NET_RAW18) net_fill_raw18(block, c.sender_bytes, p, s, capture);
    if (c.stream == NET_RAW24) net_fill_raw24(block, c.sender_bytes, p, s, capture);
  }
  return data;
}

// What the receiver should hold of the sender's data: raw24 a zero low byte
// and the upper three.
std::vector<uint8_t> as_received(const raw_case &c, std::vector<uint8_t> data) {
  if (c.stream == NET_RAW24)
    for (size_t i = 0; i < data.size(); i += 4) data[i] = 0;
  return data;
}

constexpr raw_case RAW_CASES[] = {
    {"raw16", NET_RAW16, 4096},
    {"raw18", NET_RAW18, 2304},  // the packed form of a 4096-byte block of 32-bit words
    {"raw24", NET_RAW24, 4096},
};

struct receiver {
  block_sink sink;
  std::vector<uint8_t> packed;
  net_raw_rx r;
  receiver(const raw_case &c, int fft1_blockbytes) {
    const int block = c.stream == NET_RAW18 ? 4096 : c.sender_bytes;
    sink.block_bytes = block;
    if (c.stream == NET_RAW18) {
      packed.assign(static_cast<size_t>(c.sender_bytes), 0);
      sink.packed = packed.data();
      sink.packed_bytes = c.sender_bytes;
    }
    net_raw_rx_init(r, c.stream, block, packed.empty() ? nullptr : packed.data(), c.sender_bytes,
                    fft1_blockbytes);
    r.user = &sink;
    r.begin_block = sink_begin;
    r.end_block = sink_end;
  }
  // The packets in order but `skip`; the verdicts.
  std::vector<int> take(const std::vector<std::vector<uint8_t>> &packets, int skip = -1,
                        int count = -1) {
    std::vector<int> v;
    for (int i = 0; i < static_cast<int>(packets.size()) && (count < 0 || i < count); i++)
      if (i != skip) v.push_back(net_raw_rx_packet(r, packets[static_cast<size_t>(i)].data()));
    return v;
  }
};

int count_of(const std::vector<int> &v, int verdict) {
  int n = 0;
  for (int x : v) n += x == verdict;
  return n;
}

TEST(NetReceive, RawStreamsRebuildTheSendersBlocksByteForByte) {
  for (const raw_case &c : RAW_CASES) {
    const std::vector<uint8_t> data = as_received(c, send_blocks(c, 12, 7));
    receiver rx(c, 65536);
    const std::vector<int> verdicts = rx.take(sent);
    EXPECT_EQ(count_of(verdicts, NET_RX_TAKEN), static_cast<int>(sent.size())) << c.name;
    // Every whole block that arrived.
    ASSERT_GE(rx.sink.out.size(), static_cast<size_t>(10) * c.sender_bytes) << c.name;
    EXPECT_TRUE(std::equal(rx.sink.out.begin(), rx.sink.out.end(), data.begin())) << c.name;
  }
}

// One lost packet: its data come back as zeros at its place, the data after
// it in their place, and the loss counts as one sequence error.
TEST(NetReceive, ALostPacketIsZerosAtItsPlaceAndOneError) {
  for (const raw_case &c : RAW_CASES) {
    std::vector<uint8_t> data = as_received(c, send_blocks(c, 12, 11));
    receiver rx(c, 65536);
    const int lost = 5;
    const std::vector<int> verdicts = rx.take(sent, lost);
    EXPECT_EQ(count_of(verdicts, NET_RX_SEQUENCE_ERROR), 1) << c.name;
    EXPECT_EQ(count_of(verdicts, NET_RX_REFUSED), 0) << c.name;
    // The lost packet's span of the receiver's data.
    const size_t per_packet = c.stream == NET_RAW24 ? 464 * 4 : NET_DATA_BYTES;
    const size_t from = lost * per_packet, to = from + per_packet;
    for (size_t i = from; i < to; i++) data[i] = 0;
    ASSERT_GE(rx.sink.out.size(), to + per_packet) << c.name;
    EXPECT_TRUE(std::equal(rx.sink.out.begin(), rx.sink.out.end(), data.begin())) << c.name;
  }
}

// A gap of at least the limit (two transforms of bytes, 9/8 of one for
// raw18) is not filled: the receiver resynchronises to the new packet's
// offset, and the data of the new packet land at their place in the block.
TEST(NetReceive, ALongGapResynchronisesWithoutZeros) {
  for (const raw_case &c : RAW_CASES) {
    const std::vector<uint8_t> data = as_received(c, send_blocks(c, 12, 13));
    receiver rx(c, 512);  // a limit below one packet's data
    std::vector<int> v = rx.take(sent, -1, 3);
    const size_t before = rx.sink.out.size();
    // Packets 3 and 4 lost.
    v.push_back(net_raw_rx_packet(rx.r, sent[5].data()));
    EXPECT_EQ(count_of(v, NET_RX_SEQUENCE_ERROR), 1) << c.name;
    const net_header h5 = net_read_header(sent[5].data());
    EXPECT_EQ(rx.r.expected, h5.sequence) << c.name;
    // No zero fill: at most the block of packet 2 was finished meanwhile.
    EXPECT_LE(rx.sink.out.size(), before + static_cast<size_t>(rx.sink.block_bytes)) << c.name;
    (void)data;
  }
}

// A packet whose data offset lies outside the block, or off the unit, is
// refused: nothing is written (AddressSanitizer would see a write beside
// the block), and the stream goes on with the next good packet.
TEST(NetReceive, OffsetsOutsideTheBlockAreRefused) {
  for (const raw_case &c : RAW_CASES) {
    send_blocks(c, 4, 17);
    receiver rx(c, 65536);
    const int block_limit = rx.r.block_limit;
    const int32_t offsets[] = {-2, -4, block_limit, block_limit + 2, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min(), 1, c.stream == NET_RAW24 ? 2 : 3};
    rx.take(sent, -1, 1);
    const size_t out_before = rx.sink.out.size();
    const std::vector<uint8_t> block_before = rx.sink.block;
    for (int32_t off : offsets) {
      std::vector<uint8_t> p = sent[1];
      put_le32(p.data() + 16, static_cast<uint32_t>(off));
      EXPECT_EQ(net_raw_rx_packet(rx.r, p.data()), NET_RX_REFUSED) << c.name << " " << off;
    }
    EXPECT_EQ(rx.sink.out.size(), out_before) << c.name;
    EXPECT_EQ(rx.sink.block, block_before) << c.name;
    EXPECT_EQ(net_raw_rx_packet(rx.r, sent[1].data()), NET_RX_TAKEN) << c.name;
  }
}

TEST(NetReceive, DatagramsOfAnotherFormAreRefused) {
  std::vector<uint8_t> good(NET_PACKET_BYTES, 0);
  net_packet p{};
  net_set_block_fields(p, 0, 7.05, -1);
  std::memcpy(good.data(), p.bytes, NET_HEADER_BYTES);
  struct form_case {
    const char *name;
    int length;
    double freq;
    int direction;
    int verdict;
  } cases[] = {
      {"a packet", NET_PACKET_BYTES, 7.05, -1, NET_DATAGRAM_TAKEN},
      {"direction +1", NET_PACKET_BYTES, 7.05, 1, NET_DATAGRAM_TAKEN},
      {"one byte short", NET_PACKET_BYTES - 1, 7.05, 1, NET_DATAGRAM_LENGTH},
      {"one byte long", NET_PACKET_BYTES + 1, 7.05, 1, NET_DATAGRAM_LENGTH},
      {"empty", 0, 7.05, 1, NET_DATAGRAM_LENGTH},
      {"NaN frequency", NET_PACKET_BYTES, std::nan(""), 1, NET_DATAGRAM_FREQ},
      {"infinite frequency", NET_PACKET_BYTES, HUGE_VAL, 1, NET_DATAGRAM_FREQ},
      {"direction 0", NET_PACKET_BYTES, 7.05, 0, NET_DATAGRAM_DIRECTION},
      {"direction 2", NET_PACKET_BYTES, 7.05, 2, NET_DATAGRAM_DIRECTION},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> d = good;
    d.resize(NET_PACKET_BYTES + 1);
    net_packet q{};
    net_set_block_fields(q, 0, c.freq, c.direction);
    std::memcpy(d.data(), q.bytes, NET_HEADER_BYTES);
    EXPECT_EQ(net_check_datagram(d.data(), c.length), c.verdict) << c.name;
  }
}

// ---------------------------------------------------------------- fft1

struct fft1_sink {
  int transforms = 0;
  int last_write_pos = -1;
};
void fft1_done(void *u, int write_pos) {
  auto *s = static_cast<fft1_sink *>(u);
  s->transforms++;
  s->last_write_pos = write_pos;
}

// The sender's fft1 stream of `count` transforms of `block` floats.
std::vector<float> send_transforms(int block, int count, unsigned seed) {
  sent.clear();
  const int bytes = 4 * block;
  std::vector<uint8_t> ring(static_cast<size_t>(8) * bytes);
  std::mt19937 g(seed);
  std::vector<float> all;
  net_packet p{};
  net_send_state s{};
  filling = &p;
  int wp = 0;
  for (int t = 0; t < count; t++) {
    for (int i = 0; i < block; i++) {
      const float v = static_cast<float>(static_cast<int>(g() % 20001) - 10000);
      all.push_back(v);
      std::memcpy(ring.data() + wp + 4 * i, &v, 4);
    }
    wp = (wp + bytes) % static_cast<int>(ring.size());
    net_set_block_fields(p, t, 14.1, 1);
    net_set_rate_channels(p, 0.0f, 0);
    net_fill_fft1(ring.data(), static_cast<int>(ring.size()), wp, bytes, 0.0f, true, bytes, p, s, capture);
  }
  return all;
}

// A receiver of the fft1 stream into a ring of eight transforms.
struct fft1_receiver {
  std::vector<float> ring;
  fft1_sink sink;
  net_fft1_rx r;
  explicit fft1_receiver(int block) : ring(static_cast<size_t>(8) * block, -1.0f) {
    net_fft1_rx_init(r, ring.data(), static_cast<int>(ring.size()), block, 0);
    r.user = &sink;
    r.transform_done = fft1_done;
  }
};

TEST(NetReceive, Fft1StreamFillsTheRingAndALostPacketIsZeros) {
  const int block = 1024;
  const std::vector<float> all = send_transforms(block, 40, 3);
  ASSERT_GT(sent.size(), 20u);
  for (int lost : {-1, 9}) {
    fft1_receiver rx(block);
    std::vector<float> &ring = rx.ring;
    net_fft1_rx &r = rx.r;
    int errors = 0;
    const int packets = 20;  // 20 x 348 floats: within the ring of 8 transforms
    for (int i = 0; i < packets; i++) {
      if (i == lost) continue;
      const int v = net_fft1_rx_packet(r, sent[static_cast<size_t>(i)].data());
      EXPECT_NE(v, NET_RX_REFUSED);
      errors += v == NET_RX_SEQUENCE_ERROR;
    }
    EXPECT_EQ(errors, lost < 0 ? 0 : 1);
    EXPECT_EQ(rx.sink.transforms, packets * 348 / block);
    const int floats = packets * 348;
    for (int i = 0; i < floats && i < static_cast<int>(ring.size()); i++) {
      const bool zero = lost >= 0 && i >= lost * 348 && i < (lost + 1) * 348;
      ASSERT_EQ(ring[static_cast<size_t>(i)], zero ? 0.0f : all[static_cast<size_t>(i)])
          << "float " << i << " lost " << lost;
    }
  }
}

TEST(NetReceive, Fft1OffsetsOutsideTheTransformAreRefused) {
  const int block = 1024;
  send_transforms(block, 8, 5);
  fft1_receiver rx(block);
  net_fft1_rx &r = rx.r;
  for (int32_t off : {-4, 4 * block, 4 * block + 4, 2, std::numeric_limits<int32_t>::max()}) {
    std::vector<uint8_t> p = sent[0];
    put_le32(p.data() + 16, static_cast<uint32_t>(off));
    EXPECT_EQ(net_fft1_rx_packet(r, p.data()), NET_RX_REFUSED) << off;
  }
  for (float v : rx.ring) ASSERT_EQ(v, -1.0f);
  EXPECT_EQ(net_fft1_rx_packet(r, sent[0].data()), NET_RX_TAKEN);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A stream so far behind the first FFT that less than two transforms of
// room are left goes on from the newest transform (the older slots are
// being written again): the next packet starts with it, at offset 0.
TEST(NetSend, AnFft1StreamFarBehindGoesOnFromTheNewestTransform) {
  const int bytes = 4096;
  std::vector<uint8_t> ring(static_cast<size_t>(8) * bytes);
  for (size_t i = 0; i < ring.size(); i++) ring[i] = static_cast<uint8_t>(i / bytes * 16 + i % 7);
  sent.clear();
  net_packet p{};
  net_send_state s{};
  filling = &p;
  const int write_pos = 7 * bytes;  // seven transforms wait, the newest in slot 6
  net_fill_fft1(ring.data(), static_cast<int>(ring.size()), write_pos, bytes, 0.0f, true, bytes, p, s,
                capture);
  // Nothing older than slot 6 went out; what goes out next starts there.
  for (int k = 0; k < 4 && sent.empty(); k++)
    net_fill_fft1(ring.data(), static_cast<int>(ring.size()), (write_pos + (k + 1) * bytes) % (8 * bytes),
                  bytes, 0.0f, true, bytes, p, s, capture);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(net_read_header(sent[0].data()).offset, 0);
  EXPECT_TRUE(std::equal(sent[0].begin() + NET_HEADER_BYTES, sent[0].end(), ring.begin() + 6 * bytes));
}

}  // namespace
}  // namespace ombrix

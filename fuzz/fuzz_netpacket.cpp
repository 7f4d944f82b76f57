// The network receive path (net/receive.cpp): each input is a run of
// datagrams, every 1416 bytes one (the last one shorter), checked as the
// receive threads check them and taken by a receiver of each raw format and
// of the fft1 stream into blocks and a ring of exactly their size, so that
// a write beside them is seen.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support.h"
#include "input/input.h"
#include "net/net.h"
#include "net/receive.h"

using namespace ombrix;

namespace {

struct blocks {
  std::vector<uint8_t> block;
  int bytes = 0;
  int done = 0;
};
uint8_t *begin_block(void *u) {
  auto *b = static_cast<blocks *>(u);
  b->block.assign(static_cast<size_t>(b->bytes), 0);
  return b->block.data();
}
void end_block(void *u, uint8_t *) { static_cast<blocks *>(u)->done++; }
void transform_done(void *u, int) { ++*static_cast<int *>(u); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::begin_input();
  constexpr int BLOCK = 4096, PACKED = 4096 * 18 / 32, TRANSFORM = 512;
  blocks b[3];
  std::vector<uint8_t> packed(PACKED);
  net_raw_rx raw[3];
  const int formats[3] = {NET_RAW16, NET_RAW18, NET_RAW24};
  for (int i = 0; i < 3; i++) {
    b[i].bytes = BLOCK;
    net_raw_rx_init(raw[i], formats[i], BLOCK, packed.data(), PACKED, 4 * TRANSFORM);
    raw[i].user = &b[i];
    raw[i].begin_block = begin_block;
    raw[i].end_block = end_block;
  }
  std::vector<float> ring(static_cast<size_t>(4) * TRANSFORM);
  int transforms = 0;
  net_fft1_rx f;
  net_fft1_rx_init(f, ring.data(), static_cast<int>(ring.size()), TRANSFORM, 0);
  f.user = &transforms;
  f.transform_done = transform_done;
  for (size_t at = 0; at < size; at += NET_PACKET_BYTES) {
    const size_t n = size - at < NET_PACKET_BYTES ? size - at : NET_PACKET_BYTES;
    // The datagram in a buffer of its own length, as recvfrom leaves it.
    std::vector<uint8_t> d(data + at, data + at + n);
    if (net_check_datagram(d.data(), static_cast<int>(n)) != NET_DATAGRAM_TAKEN) continue;
    for (auto &r : raw) net_raw_rx_packet(r, d.data());
    net_fft1_rx_packet(f, d.data());
  }
  fuzz::end_input();
  return 0;
}

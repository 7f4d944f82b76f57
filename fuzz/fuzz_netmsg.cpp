// The control channel's messages as thread 19 takes them (net/tcp.cpp):
// each input is what a receiver sends, handed over in pieces of the sizes
// its first bytes give into a buffer of the server's size, parsed message
// by message, and each message's reply made.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/support.h"
#include "net/net.h"

using namespace ombrix;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::begin_input();
  uint8_t buf[NET_MSG_BYTES + 4 * NET_FREQ_LIST_MAX];
  int fill = 0;
  size_t at = 0;
  const uint8_t *pieces = data;
  const size_t piece_count = size < 4 ? size : 4;
  at = piece_count;
  for (size_t k = 0; at < size; k++) {
    // The piece sizes of a TCP stream: 1 to 64 bytes, as the first bytes say.
    size_t piece = piece_count > 0 ? 1 + pieces[k % piece_count] % 64 : 8;
    if (piece > size - at) piece = size - at;
    if (piece > sizeof buf - static_cast<size_t>(fill)) piece = sizeof buf - static_cast<size_t>(fill);
    std::memcpy(buf + fill, data + at, piece);
    fill += static_cast<int>(piece);
    at += piece;
    for (;;) {
      net_message m;
      const int used = net_parse_message(buf, fill, m);
      if (used == 0) break;
      if (used < 0) {
        fill = 0;  // the peer is dropped; a new one starts clean
        break;
      }
      if (used > fill || m.count < 0 || m.count > NET_FREQ_LIST_MAX) __builtin_trap();
      uint8_t reply[NET_REPLY_MAX];
      if (net_reply(m.code, reply) > NET_REPLY_MAX) __builtin_trap();
      std::memmove(buf, buf + used, static_cast<size_t>(fill - used));
      fill -= used;
    }
    if (fill >= static_cast<int>(sizeof buf)) fill = 0;
  }
  fuzz::end_input();
  return 0;
}

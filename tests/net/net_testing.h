// What the network tests share: the lines of a "par_network" file built
// from its fourteen values, independently of the program's writer, and a
// harness client of the control channel on the loopback.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "input/input.h"
#include "net/net.h"

namespace ombrix::test {

inline std::string par_network_lines(const int32_t (&v)[PAR_NETWORK_KEYS]) {
  static const char *const keys[PAR_NETWORK_KEYS] = {
      "send group", "receive group", "port", "send_raw", "send_fft1", "send_fft2", "send_timf2",
      "receive_raw", "receive_fft1", "ip1", "ip2", "ip3", "ip4", "check"};
  std::string t;
  for (int i = 0; i < PAR_NETWORK_KEYS; i++) t += std::string(keys[i]) + " [" + std::to_string(v[i]) + "]\n";
  return t;
}

// One message of the control channel: code and value, then the extra
// 32-bit words a frequency list carries.
inline std::vector<uint8_t> message(int32_t code, int32_t value, const std::vector<int32_t> &extra = {}) {
  std::vector<uint8_t> b(8 + 4 * extra.size());
  put_le32(b.data(), static_cast<uint32_t>(code));
  put_le32(b.data() + 4, static_cast<uint32_t>(value));
  for (size_t i = 0; i < extra.size(); i++) put_le32(b.data() + 8 + 4 * i, static_cast<uint32_t>(extra[i]));
  return b;
}

// A receiver's connection to the control channel of the sender on this
// host (fd -1 when the connection failed).
struct client {
  int fd = -1;
  client() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(NET_TCP_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~client() {
    if (fd >= 0) ::close(fd);
  }
  client(const client &) = delete;
  client &operator=(const client &) = delete;
  void send_bytes(const std::vector<uint8_t> &b) const {
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Up to n bytes within `seconds`; fewer when the server closes.
  std::vector<uint8_t> receive(size_t n, double seconds = 5.0) const {
    std::vector<uint8_t> b;
    const double end = now_seconds() + seconds;
    while (b.size() < n && now_seconds() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t t[256];
      const ssize_t r = ::recv(fd, t, std::min(sizeof t, n - b.size()), 0);
      if (r <= 0) break;
      b.insert(b.end(), t, t + r);
    }
    return b;
  }
  // True when the server closed the connection within `seconds`.
  bool closed_by_server(double seconds = 5.0) const {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t t[64];
      if (::recv(fd, t, sizeof t, 0) <= 0) return true;
    }
    return false;
  }
};

}  // namespace ombrix::test

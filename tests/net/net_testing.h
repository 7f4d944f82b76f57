// What the network tests share: the lines of a "par_network" file built
// from its fourteen values, independently of the program's writer.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace ombrix::test

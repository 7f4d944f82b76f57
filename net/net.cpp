#include "net/net.h"

#include <unistd.h>

#include "frame/frame.h"

namespace ombrix {

std::atomic<int> net_sockets[NET_SOCKET_SLOTS];
int net_receiver_count = 0;
int net_last_report = 0;
int net_errors = 0;
int net_freq_table[NET_FREQ_SLOTS];
int net_freq_time[NET_FREQ_SLOTS];
int net_markers[NET_FREQ_SLOTS];
int net_send_sequence[NET_SEND_STREAMS];
int net_send_fill[NET_SEND_STREAMS];
int net_send_offset[NET_SEND_STREAMS];

// The network threads are not built yet: they only follow the protocol.
void net_raw_input_thread() { thread_protocol_only(THREAD_NET_RAW_INPUT); }
void net_fft1_input_thread() { thread_protocol_only(THREAD_NET_FFT1_INPUT); }
void net_server_thread() { thread_protocol_only(THREAD_NET_SERVER); }

void net_close_all() {
  for (auto &s : net_sockets) {
    int fd = s.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace ombrix

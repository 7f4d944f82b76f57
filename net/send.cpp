// The six send streams: one UDP socket per stream to the send group's
// multicast address on the base port plus the stream's offset, and the send
// routine that puts the packet the input hand-off filled on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "frame/frame.h"
#include "input/input.h"
#include "net/net.h"

namespace ombrix {

// Written by net_start in the driver thread before the run's threads start;
// read by the input thread's send routines.
sockaddr_in net_send_sockaddr[NET_STREAM_COUNT];

int net_stream_slot(int stream) {
  static constexpr int slots[NET_STREAM_COUNT] = {NET_SLOT_RAW16, NET_SLOT_RAW18, NET_SLOT_RAW24,
                                                  NET_SLOT_FFT1,  NET_SLOT_TIMF2, NET_SLOT_FFT2};
  return slots[stream];
}

int net_stream_port_offset(int stream) {
  // raw16, raw18, raw24, fft1, timf2, fft2: the stream's number.
  return stream;
}

bool net_open_send_sockets(uint32_t mask, int group, int port) {
  char address[24];
  net_group_string(group, address, sizeof address);
  for (int stream = 0; stream < NET_STREAM_COUNT; stream++) {
    if ((mask & (1u << stream)) == 0) continue;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
      omberr(1249);
      return false;
    }
    net_sockets[net_stream_slot(stream)] = fd;
    // The streams stay on the local network, and an instance on the same
    // host hears them.
    unsigned char ttl = 1, loop = 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in &a = net_send_sockaddr[stream];
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port + net_stream_port_offset(stream)));
    inet_pton(AF_INET, address, &a.sin_addr);
  }
  return true;
}

namespace {

// One datagram of the whole packet; a failed send is left to the
// receivers' sequence check.
void send_packet(int stream, const net_packet &p) {
  const int fd = net_sockets[net_stream_slot(stream)];
  if (fd < 0) return;
  ::sendto(fd, p.bytes, NET_PACKET_BYTES, 0,
           reinterpret_cast<const sockaddr *>(&net_send_sockaddr[stream]), sizeof(sockaddr_in));
}

}  // namespace

void net_send_raw16() { send_packet(NET_RAW16, net_raw16_packet); }
void net_send_raw18() { send_packet(NET_RAW18, net_raw18_packet); }
void net_send_raw24() { send_packet(NET_RAW24, net_raw24_packet); }
void net_send_fft1() { send_packet(NET_FFT1, net_fft1_packet); }
void net_send_timf2() { send_packet(NET_TIMF2, net_timf2_packet); }
void net_send_fft2() { send_packet(NET_FFT2, net_fft2_packet); }

}  // namespace ombrix

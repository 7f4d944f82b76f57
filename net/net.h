// Network: multicast send and receive streams, the TCP control channel, the
// network settings file "par_network" and its set-up screen.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "input/input.h"

namespace ombrix {

void net_raw_input_thread();   // numbered thread 1
void net_fft1_input_thread();  // 2
void net_server_thread();      // 19

// Puts the network's routines into the tables of the layers below: the send
// routine of each stream and the frequency report for the input hand-off
// and the narrowband thread, and the close of every socket for
// stop_all_threads. Start-up calls it.
void register_net_routines();

// Closes every open socket; safe with nothing open.
void net_close_all();

// The main menu's network keys: 0 the set-up screen, -65536 toggles the
// network input, 65535 the network output (bits of ui.network_flag).
void net_enable(int what);
// Opens the sockets of the enabled streams at the start of a run; as a
// receiver it takes the sender's parameters and sizes the chain itself.
void net_start();
// The input block hand-off fills the packet of each send stream and calls
// its send routine when the packet is full; the routine sends the whole
// packet. A receiver reports its listening frequencies upstream.
void net_send_raw16();
void net_send_raw18();
void net_send_raw24();
void net_send_fft1();
void net_send_timf2();
void net_send_fft2();
void net_report_freqs();

// The slots of net_sockets: the six send sockets, the receive socket, the
// control channel's client, listen and accepted sockets.
inline constexpr int NET_SOCKET_SLOTS = 25;
enum net_socket_slot : int {
  NET_SLOT_RAW16 = 0, NET_SLOT_RAW18 = 1, NET_SLOT_RAW24 = 2, NET_SLOT_FFT1 = 3,
  NET_SLOT_FFT2 = 4, NET_SLOT_TIMF2 = 5, NET_SLOT_RECEIVE = 6, NET_SLOT_CLIENT = 7,
  NET_SLOT_LISTEN = 8, NET_SLOT_FIRST_RECEIVER = 9
};
inline constexpr int NET_RECEIVERS_MAX = 16;
inline constexpr int NET_FREQ_SLOTS = 32;
inline constexpr int NET_TCP_PORT = 49812;
// Written by the driver thread (net_start), thread 19 (accepted receivers)
// and net_close_all (any thread); every network thread reads them.
extern std::atomic<int> net_sockets[NET_SOCKET_SLOTS];
// Thread 19 writes the receiver count and the frequency list; the screen
// thread reads net_markers (after thread 19 waited for its last drawing).
extern std::atomic<int> net_receiver_count;
extern int net_freq_table[NET_FREQ_SLOTS];
extern int net_freq_time[NET_FREQ_SLOTS];
extern int net_markers[NET_FREQ_SLOTS];
// Sequence errors since start-up (receive threads 1 and 2).
extern int net_errors;
// Datagrams refused since start-up: of another length than a packet, from
// another host than the sender, with a frequency that is not a number, a
// direction other than +1 or -1, or a data offset outside the block
// (receive threads 1 and 2; the tests read it).
extern std::atomic<int> net_refused;
// Control-channel peers dropped for a protocol violation, and receivers
// refused beyond the sixteenth (thread 19).
extern std::atomic<int> net_peers_dropped;

// ---------------------------------------------------------------- "par_network"
// The settings record, in the order of the file's keys.
struct par_network_rec {
  int32_t send_group = 0, receive_group = 0, port = 50000, send_raw = 0, send_fft1 = 0,
          send_fft2 = 0, send_timf2 = 0, receive_raw = 0x10000, receive_fft1 = 0,
          ip1 = 2220222, ip2 = 0, ip3 = 0, ip4 = 0, check = 0;
};
inline constexpr int PAR_NETWORK_KEYS = 14;
inline constexpr int32_t PAR_NETWORK_IP1 = 2220222;
// The driver thread's copy (the set-up screen, net_enable, net_start).
extern par_network_rec netpar;
// 1 when "par_network" was read and is valid; else netpar holds the
// defaults and the result is 0.
int read_par_network();
bool par_network_valid(const par_network_rec &r);
// Writes netpar as "par_network" with the common trailer; 0 when it all
// reached the file.
int write_par_network();
// The set-up screen with `text` on its first line; returns when the user
// enters 0, which saves the file.
void net_setup_screen(const char *text);
// "239.255.0." and the group number.
void net_group_string(int group, char *text, int size);

// ---------------------------------------------------------------- packets
// The header of a packet as received.
struct net_header {
  double freq = 0.0;
  int32_t time_ms = 0;
  float param = 0.0f;
  int32_t offset = 0;
  uint16_t sequence = 0;
  int8_t descriptor = 0;
  int8_t direction = 0;
};
net_header net_read_header(const uint8_t *packet);
// The check of a datagram of `length` bytes before it is taken: a packet's
// length, a frequency that is a number, a direction of +1 or -1.
enum net_datagram_verdict : int {
  NET_DATAGRAM_TAKEN = 0, NET_DATAGRAM_LENGTH, NET_DATAGRAM_FREQ, NET_DATAGRAM_DIRECTION
};
int net_check_datagram(const uint8_t *data, int length);
// A data offset of a stream may steer writes only inside its block: 0 to
// block - 1, a whole number of units.
inline bool net_offset_fits(int32_t offset, int block, int unit) {
  return offset >= 0 && offset < block && unit > 0 && offset % unit == 0;
}
// The host the stream is taken from (the source of the first datagram;
// net_start writes it, the receive threads read it).
extern sockaddr_in net_sender_address;
// The destination of each send stream by stream number (net_start).
extern sockaddr_in net_send_sockaddr[NET_STREAM_COUNT];
// The send socket slot and the port offset of each stream.
int net_stream_slot(int stream);
int net_stream_port_offset(int stream);
// Opens the send socket of every stream in `mask` (false with an internal
// error on failure).
bool net_open_send_sockets(uint32_t mask, int group, int port);

// ---------------------------------------------------------------- control channel
// Message codes.
enum net_msg_code : int32_t {
  NETMSG_DROP_FREQ = 41567, NETMSG_FREQ = 41651, NETMSG_FREQ_LIST = 41652,
  NETMSG_FILTER_CORR = 41653, NETMSG_IQ_CORR = 41654, NETMSG_FFT1_INFO = 41655,
  NETMSG_MODE_INFO = 41656
};
inline constexpr int NET_MSG_BYTES = 8;
inline constexpr int NET_FREQ_LIST_MAX = 15;
// One message parsed from the front of what a receiver has sent.
struct net_message {
  int32_t code = 0, value = 0;
  int count = 0;                        // frequencies of a list
  int32_t freqs[NET_FREQ_LIST_MAX] = {};
};
// > 0: a whole message of that many bytes was taken; 0: more bytes are
// needed; -1: the peer broke the protocol (a list of 0 or more than 15).
int net_parse_message(const uint8_t *data, int length, net_message &m);
// The reply bytes to a message (at most NET_REPLY_MAX); 0 when it has none.
inline constexpr int NET_REPLY_MAX = 32;
int net_reply(int32_t code, uint8_t *out);
// The receiver handshake: mode, calibration; false when it failed (an
// internal error or a peer out of protocol, which is then shown).
bool net_receiver_handshake();
// Sends n bytes on the socket of `slot`, whole messages never interleaved;
// false when the socket failed.
bool net_send_all(int slot, const void *data, int n);
// Receives exactly n bytes from the client socket, waiting (keys stay
// live); false when the peer went away or the kill flag is set.
bool net_recv_exact(void *data, int n);
void net_drop_freq(int millihertz);
void net_merge_freqs();
// The wide graph's column of a listening frequency (millihertz), -1 when
// it is outside the graph or on one of this instance's own selected signals
// (whose marker is then drawn again); registered by the graph windows.
extern int (*net_marker_column)(int millihertz);
// True when the screen thread has drawn the last wide-spectrum job (the
// markers may change); registered by the graph windows.
extern bool (*net_spectrum_drawn)();

}  // namespace ombrix

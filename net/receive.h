// The receive side's step functions, shared by the receive threads, the
// tests and the fuzz targets: one packet of a raw stream into input blocks,
// one packet of the fft1 stream into the fft1 ring, and the datagram read.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace ombrix {

// What a packet did: taken in order, taken after a sequence error (lost
// packets filled with zeros, or a resynchronisation), or refused (its data
// offset lies outside the block or off the unit) and dropped.
enum net_rx_verdict : int { NET_RX_TAKEN = 0, NET_RX_SEQUENCE_ERROR = 1, NET_RX_REFUSED = 2 };

// A raw stream (NET_RAW16, NET_RAW18 or NET_RAW24) rebuilt into blocks of
// block_bytes (raw18: into the packed block of packed_bytes, which
// end_block expands). begin_block gives the next block to fill, end_block
// takes it when it is full; stop ends a packet early (a stop request).
struct net_raw_rx {
  int format = 0;
  uint8_t *packed = nullptr;
  int block_limit = 0;   // bytes of the block being filled (raw18: packed bytes)
  int gap_limit = 0;     // lost data bytes up to which a gap is filled with zeros
  uint8_t *block = nullptr;
  int block_pos = 0;
  uint16_t expected = 0;  // the sequence number of the last packet taken
  bool started = false;
  void *user = nullptr;
  uint8_t *(*begin_block)(void *user) = nullptr;
  void (*end_block)(void *user, uint8_t *block) = nullptr;
  bool (*stop)(void *user) = nullptr;
};
void net_raw_rx_init(net_raw_rx &r, int format, int block_bytes, uint8_t *packed,
                     int packed_bytes, int fft1_blockbytes);
int net_raw_rx_packet(net_raw_rx &r, const uint8_t *packet);

// The fft1 stream into a ring of ring_floats (a power of two) holding
// transforms of `block` floats; transform_done gets the new write position
// after each complete transform.
struct net_fft1_rx {
  float *ring = nullptr;
  int ring_mask = 0;
  int block = 0;
  int write_pos = 0;
  int transform_pos = 0;
  uint16_t expected = 0;
  bool started = false;
  void *user = nullptr;
  void (*transform_done)(void *user, int write_pos) = nullptr;
  bool (*stop)(void *user) = nullptr;
};
void net_fft1_rx_init(net_fft1_rx &r, float *ring, int ring_floats, int block, int write_pos);
int net_fft1_rx_packet(net_fft1_rx &r, const uint8_t *packet);

// Counts a sequence error; from the third on the wide graph shows it.
void net_error_count();
// Waits for the next datagram of the sender on the receive socket and
// checks it; false when thread `self` is asked to stop or the kill flag is
// set. The receiver follows the sender's frequency and direction.
bool net_read_packet(int self, uint8_t *packet);
bool net_same_host(const sockaddr_in &a, const sockaddr_in &b);

}  // namespace ombrix

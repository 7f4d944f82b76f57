// The input block hand-off that every input thread calls once per block,
// the little-endian fields of the files and packets, and the network
// packets of the send streams it fills.
#pragma once

#include <atomic>
#include <cstdint>
#include "params/params.h"

namespace ombrix {

// ---------------------------------------------------------------- little-endian fields
// The recording files and the network packets are little-endian whatever
// the host is.
inline void put_le16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_le64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t *p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t get_le64(const uint8_t *p) {
  return get_le32(p) | (uint64_t{get_le32(p + 4)} << 32);
}
void put_le_float(uint8_t *p, float v);
void put_le_double(uint8_t *p, double v);
float get_le_float(const uint8_t *p);
double get_le_double(const uint8_t *p);

// ---------------------------------------------------------------- the input block hand-off
// Every input thread calls rx_input_block once per block, after the block's
// ad_read_bytes bytes are in timf1 at `block` and timf1_write_pos has been
// moved past it: the unit step, the hand key, the time stamp, the network
// report, the raw recording, the network send streams, the A/D peaks and
// the release of semaphore 0 for every transform's worth of input.
void rx_input_block(uint8_t *block);
// The time of day (ms) rx_input_block stamped the last block with.
extern std::atomic<int> input_block_time;
// The time of day of a replayed block: start (seconds since 1970-01-01 UTC,
// or 0) plus the frames delivered at the rate, whole days removed, in ms.
int replay_time_of_day_ms(double start_seconds, double blocks, int block_frames, int ad_speed);
// The A/D peak monitor: per A/D channel the largest sample magnitude since
// the last reset, in 16-bit units (the upper half of 32-bit words).
inline constexpr int AD_CHANNELS_MAX = 4;
extern std::atomic<int32_t> ad_peak[AD_CHANNELS_MAX];
// Raises peak[c] for `frames` frames of `channels` interleaved samples.
void track_ad_peaks(const uint8_t *block, int frames, int channels, bool words32, int32_t *peak);
// The time of the last converter-unit step (now_seconds): written by the
// input thread after each step and by a tuning thread that starts a
// transfer.
extern std::atomic<double> unit_step_time;

// The network packet of every send stream: a 24-byte header (frequency,
// time of day, rate, offset, sequence, channels, direction) and 1392 data
// bytes. rx_input_block fills the packets; the network sends them.
inline constexpr int NET_PACKET_BYTES = 1416;
inline constexpr int NET_HEADER_BYTES = 24;
inline constexpr int NET_DATA_BYTES = 1392;
struct net_packet {
  uint8_t bytes[NET_PACKET_BYTES];
};
// Per stream: data bytes in the packet, the packet counter, the offset the
// next packet carries, and for fft1, timf2 and fft2 the stream's position
// in its source ring (bytes for fft1, values for timf2 and fft2).
struct net_send_state {
  int fill = 0;
  int sequence = 0;
  int next_offset = 0;
  int read_pos = 0;
};
extern net_packet net_raw16_packet, net_raw18_packet, net_raw24_packet, net_fft1_packet,
    net_timf2_packet, net_fft2_packet;
extern net_send_state net_send[NET_STREAM_COUNT];
// The time of day (ms) of the last report of the listening frequencies
// upstream (rx_input_block makes one when the blocks' time moved on by more
// than 1500 ms).
extern int net_last_report;
// Sets the rate to -1.0 and the channels to -1 in the three raw packets.
void reset_net_headers();
// Header fields.
void net_set_block_fields(net_packet &p, int time_ms, double freq, int direction);
void net_set_rate_channels(net_packet &p, float rate, int channels);
// The filling of each stream for one block (the send routine is called for
// every full packet). Raw streams: the block of `bytes` bytes (raw18: the
// packed block).
using net_send_fn = void (*)();
void net_fill_raw16(const uint8_t *block, int bytes, bool words32, net_packet &p,
                    net_send_state &s, net_send_fn send);
void net_fill_raw18(const uint8_t *packed, int bytes, net_packet &p, net_send_state &s,
                    net_send_fn send);
void net_fill_raw24(const uint8_t *block, int bytes, net_packet &p, net_send_state &s,
                    net_send_fn send);
// The fft1 stream from the copies of the transforms: `buf` of buf_bytes (a
// power of two) with the producer at write_pos.
void net_fill_fft1(const uint8_t *buf, int buf_bytes, int write_pos, int ad_read_bytes,
                   float interleave_ratio, bool words32, int fft1_blockbytes, net_packet &p,
                   net_send_state &s, net_send_fn send);

}  // namespace ombrix

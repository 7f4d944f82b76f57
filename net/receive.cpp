// Network input: the datagrams of the chosen sender read and checked, the
// raw streams rebuilt into the input blocks of timf1 (thread 1) and the
// fft1 stream into the fft1 ring (thread 2), with lost packets filled with
// zeros and every offset held inside the block it steers.
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "input/input.h"
#include "net/net.h"
#include "net/receive.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Atomic because threads 1 and 2 both raise it, at two levels: net_read_packet for a wrong host or
// a failed datagram check, and the thread loops for a data offset that does not fit the block.
std::atomic<int> net_refused{0};

// Reads bytes 0 to 23 at fixed little-endian positions and checks nothing itself, so the caller
// must hold at least that many bytes.
net_header net_read_header(const uint8_t *p) {
  net_header h;
  h.freq = get_le_double(p);
  h.time_ms = static_cast<int32_t>(get_le32(p + 8));
  h.param = get_le_float(p + 12);
  h.offset = static_cast<int32_t>(get_le32(p + 16));
  h.sequence = get_le16(p + 20);
  h.descriptor = static_cast<int8_t>(p[22]);
  h.direction = static_cast<int8_t>(p[23]);
  return h;
}

int net_check_datagram(const uint8_t *data, int length) {
  // The length comes first: the header may be read only once the datagram is known to be long
  // enough to hold it.
  if (length != NET_PACKET_BYTES) return NET_DATAGRAM_LENGTH;
  const net_header h = net_read_header(data);
  // Refuses infinities as well as NaN. net_read_packet copies this value into fg.freq, and a NaN
  // would compare unequal to it on every later packet.
  if (!std::isfinite(h.freq)) return NET_DATAGRAM_FREQ;
  if (h.direction != 1 && h.direction != -1) return NET_DATAGRAM_DIRECTION;
  return NET_DATAGRAM_TAKEN;
}

void net_error_count() {
  net_errors++;
  // The first two errors are counted without a message; the third shows as "Network error 1".
  if (net_errors > 2) {
    char t[40];
    std::snprintf(t, sizeof t, "Network error %d", net_errors - 2);
    wg_message(t, 2);
  }
}

// ---------------------------------------------------------------- the raw streams

namespace {

// One unit of the format at the block position: raw16 and raw18 two bytes
// (into the block, or into the packed block), raw24 a 4-byte sample of a
// zero byte and the packet's three.
void put_unit(net_raw_rx &r, const uint8_t *src) {
  // A block is claimed only when its first unit arrives, so none is taken ahead of data. block_pos
  // is kept, because the first packet may have set it to a place inside the block.
  if (r.block == nullptr) {
    r.block = r.begin_block(r.user);
    r.block_pos = r.block_pos < 0 ? 0 : r.block_pos;
  }
  if (r.format == NET_RAW24) {
    uint8_t *w = r.block + r.block_pos;
    // The packet's three bytes land in the upper three bytes of a little-endian 32-bit word, so
    // the sample is scaled by 256 and keeps its sign.
    w[0] = 0;
    w[1] = src[0];
    w[2] = src[1];
    w[3] = src[2];
  } else {
    // For raw18 the units gather in the packed buffer, while r.block is held untouched as the
    // destination that end_block unpacks into.
    uint8_t *w = (r.format == NET_RAW18 ? r.packed : r.block) + r.block_pos;
    w[0] = src[0];
    w[1] = src[1];
  }
  r.block_pos += r.format == NET_RAW24 ? 4 : 2;
  // block_pos moves in whole units, so block_limit must be a multiple of the unit; otherwise the
  // last unit would write past the end. The block is let go and the position reset before
  // end_block runs, so the next unit starts a fresh block.
  if (r.block_pos >= r.block_limit) {
    uint8_t *done = r.block;
    r.block = nullptr;
    r.block_pos = 0;
    r.end_block(r.user, done);
  }
}

// Packet bytes and block bytes differ for raw24: 3 bytes read become 4 written. Loops over a
// packet use packet_step, while offsets and positions in the block use block_unit.
int packet_step(const net_raw_rx &r) { return r.format == NET_RAW24 ? 3 : 2; }
int block_unit(const net_raw_rx &r) { return r.format == NET_RAW24 ? 4 : 2; }

void copy_packet(net_raw_rx &r, const uint8_t *packet) {
  const int step = packet_step(r);
  // Bytes at the end that do not make a whole unit are left out. The stop is asked after each
  // unit, so a request ends the copy in the middle of a packet, with the block left part filled.
  for (int pos = 0; pos + step <= NET_DATA_BYTES; pos += step) {
    put_unit(r, packet + NET_HEADER_BYTES + pos);
    if (r.stop != nullptr && r.stop(r.user)) return;
  }
}

}  // namespace

// Sets the sizes and the start state only. The caller sets user, begin_block, end_block and stop
// itself; stop may be null, the other two routines are called without a test.
void net_raw_rx_init(net_raw_rx &r, int format, int block_bytes, uint8_t *packed,
                     int packed_bytes, int fft1_blockbytes) {
  r.format = format;
  r.packed = packed;
  r.block_limit = format == NET_RAW18 ? packed_bytes : block_bytes;
  // The longest gap to fill covers the same time in both forms: 18 bits packed for each 32 gives 2
  // * 18 / 32 = 9 / 8. With 4096 block bytes the limits are 8192 and 4608.
  r.gap_limit = format == NET_RAW18 ? fft1_blockbytes * 9 / 8 : 2 * fft1_blockbytes;
  r.block = nullptr;
  r.block_pos = 0;
  r.started = false;
}

int net_raw_rx_packet(net_raw_rx &r, const uint8_t *packet) {
  const net_header h = net_read_header(packet);
  // A refused packet changes no state, not even the sequence number, so the next good packet will
  // normally show up as a sequence error.
  if (!net_offset_fits(h.offset, r.block_limit, block_unit(r))) return NET_RX_REFUSED;
  int result = NET_RX_TAKEN;
  if (!r.started) {
    r.started = true;
    // Reception may begin anywhere in the sender's block; the first block is then filled from this
    // offset on, and what lies before it is not written.
    r.block_pos = h.offset;
  } else {
    // r.expected holds the sequence number of the last packet taken, hence the + 1. The cast wraps
    // it at 16 bits: after 65535 comes 0.
    const uint16_t expected = static_cast<uint16_t>(r.expected + 1);
    if (h.sequence != expected || h.offset != r.block_pos) {
      result = NET_RX_SEQUENCE_ERROR;
      // Modulo 65536: with 10 expected and 13 received, 3 packets are lost. A late packet 9 gives
      // 65535, far more than a short gap, and a right number with a wrong offset gives 0.
      const int lost = static_cast<uint16_t>(h.sequence - expected);
      const int64_t lost_bytes = int64_t{lost} * NET_DATA_BYTES;
      if (lost_bytes > 0 && lost_bytes < r.gap_limit) {
        // The lost packets' data as zero units, so that the input stays
        // continuous in time.
        static const uint8_t zeros[4] = {0, 0, 0, 0};
        const int units = lost * (NET_DATA_BYTES / packet_step(r));
        for (int i = 0; i < units; i++) {
          put_unit(r, zeros);
          if (r.stop != nullptr && r.stop(r.user)) return result;
        }
      } else {
        // With nothing to fill, or a gap too long to fill, the position jumps to the sender's
        // offset. A block already begun stays in use, and the bytes skipped in it keep their old
        // contents.
        r.block_pos = h.offset;
      }
    }
  }
  r.expected = h.sequence;
  copy_packet(r, packet);
  return result;
}

// ---------------------------------------------------------------- the fft1 stream

namespace {

// Copies the float bytewise, as the packet gives no alignment. A full transform moves write_pos
// one block on, wrapped by the mask, before transform_done is told that new position: with a ring
// of 4096 and a block of 1024, 3072 becomes 0.
void put_float(net_fft1_rx &r, const uint8_t *src) {
  std::memcpy(r.ring + r.write_pos + r.transform_pos, src, 4);
  if (++r.transform_pos >= r.block) {
    r.transform_pos = 0;
    r.write_pos = (r.write_pos + r.block) & r.ring_mask;
    r.transform_done(r.user, r.write_pos);
  }
}

}  // namespace

// ring_floats must be a power of two for the mask to work, and write_pos a multiple of block, so
// that no transform runs over the end of the ring.
void net_fft1_rx_init(net_fft1_rx &r, float *ring, int ring_floats, int block, int write_pos) {
  r.ring = ring;
  r.ring_mask = ring_floats - 1;
  r.block = block;
  r.write_pos = write_pos & r.ring_mask;
  r.transform_pos = 0;
  r.started = false;
}

int net_fft1_rx_packet(net_fft1_rx &r, const uint8_t *packet) {
  const net_header h = net_read_header(packet);
  // The offset counts bytes within one transform of 4-byte floats, while transform_pos counts
  // floats; hence the factor 4 here and the divisions by 4 below.
  if (!net_offset_fits(h.offset, 4 * r.block, 4)) return NET_RX_REFUSED;
  int result = NET_RX_TAKEN;
  if (!r.started) {
    r.started = true;
    r.transform_pos = h.offset / 4;
  } else {
    const uint16_t expected = static_cast<uint16_t>(r.expected + 1);
    if (h.sequence != expected || h.offset / 4 != r.transform_pos) {
      result = NET_RX_SEQUENCE_ERROR;
      const int lost = static_cast<uint16_t>(h.sequence - expected);
      const int64_t lost_floats = int64_t{lost} * (NET_DATA_BYTES / 4);
      // Gaps shorter than two transforms are filled with zeros, and each transform completed that
      // way is reported like a received one. Anything longer moves to the sender's position
      // instead.
      if (lost_floats > 0 && lost_floats < 2 * int64_t{r.block}) {
        static const uint8_t zero[4] = {0, 0, 0, 0};
        for (int64_t i = 0; i < lost_floats; i++) {
          put_float(r, zero);
          if (r.stop != nullptr && r.stop(r.user)) return result;
        }
      } else {
        r.transform_pos = h.offset / 4;
      }
    }
  }
  r.expected = h.sequence;
  for (int pos = 0; pos + 4 <= NET_DATA_BYTES; pos += 4) {
    put_float(r, packet + NET_HEADER_BYTES + pos);
    if (r.stop != nullptr && r.stop(r.user)) break;
  }
  return result;
}

// ---------------------------------------------------------------- reading datagrams

bool net_same_host(const sockaddr_in &a, const sockaddr_in &b) {
  // Address and port are both compared as stored, in network byte order, so another program on the
  // sender's host does not match.
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool net_read_packet(int self, uint8_t *packet) {
  // The 8 spare bytes make an overlong datagram return more than NET_PACKET_BYTES; with an exact
  // buffer it would be cut to the right length and pass the check.
  uint8_t buffer[NET_PACKET_BYTES + 8];
  for (;;) {
    if (kill_all_flag || thread_request[self] != THRQ_RUN) return false;
    // Read anew on each turn, since another thread may close the socket and set the slot to -1.
    const int fd = net_sockets[NET_SLOT_RECEIVE];
    if (fd < 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // The 0.3 s limit bounds how long a stop request goes unseen on a silent network. The value is
    // set on each turn because select may change it.
    timeval tv{0, 300000};
    if (::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // MSG_DONTWAIT keeps the thread from hanging here if select reported a datagram that can no
    // longer be read; the loop then simply waits again.
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) continue;
    // Only the chosen sender's packets are taken.
    if (len < sizeof from || !net_same_host(from, net_sender_address)) {
      net_refused++;
      continue;
    }
    const int verdict = net_check_datagram(buffer, static_cast<int>(n));
    if (verdict != NET_DATAGRAM_TAKEN) {
      net_refused++;
      if (verdict == NET_DATAGRAM_LENGTH) {
        char t[80];
        std::snprintf(t, sizeof t, "NET RX ERROR. Received %d  Expected %d", static_cast<int>(n),
                      NET_PACKET_BYTES);
        screen_text(0, 10, t);
        screen_text(0, 11, "Incompatible Ombrix version?");
      }
      continue;
    }
    std::memcpy(packet, buffer, NET_PACKET_BYTES);
    // The receiver follows the sender's tuning.
    const net_header h = net_read_header(packet);
    // rx_direction is compared as well as fg.direction, so the two are brought back together if
    // they ever differ.
    if (h.freq != fg.freq || h.direction != fg.direction || h.direction != rx_direction) {
      rx_direction = h.direction;
      fg.direction = h.direction;
      fg.freq = h.freq;
    }
    return true;
  }
}

namespace {

// Waits for run_ready in 30 ms steps; false on the kill flag or a stop.
bool wait_run_ready(int self) {
  while (run_ready != 1) {
    if (kill_all_flag || thread_request[self] == THRQ_LEAVE) return false;
    sleep_us(30000);
  }
  return true;
}

void leave(int self) {
  // The exchange takes the descriptor out of the slot in one step, so no other thread can pick it
  // up from there while it is being closed.
  const int fd = net_sockets[NET_SLOT_RECEIVE].exchange(-1);
  if (fd >= 0) ::close(fd);
  thread_leave(self);
}

// The countdowns of a receive thread, counted down once per block (raw)
// or per packet and transform (fft1): the measured speed every `period`
// counts (the first time only the time is noted), the screen's wake-up
// every `sem_reset` counts.
struct countdowns {
  int period = 1, speed_count = 1, sem_count = 1, sem_reset = 1;
  double noted = 0.0;
  bool first_noted = false;
  void start(int p) {
    period = p < 1 ? 1 : p;
    // The first speed countdown is longer, to let the stream settle before the time is noted. With
    // a period of 50 the time is noted at count 125 and the first speed is due at 175; the screen
    // wakes at 50, then every 5.
    speed_count = static_cast<int>(2.5 * period);
    sem_count = period;
    sem_reset = static_cast<int>(0.1 * period) < 1 ? 1 : static_cast<int>(0.1 * period);
    first_noted = false;
  }
  // Seconds since the noted time when a new speed is due, else a negative.
  double step() {
    if (--sem_count <= 0) {
      sem_count = sem_reset;
      sem_post(SEM_SCREEN);
    }
    if (--speed_count > 0) return -1.0;
    speed_count = period;
    if (!first_noted) {
      first_noted = true;
      noted = now_seconds();
      return -1.0;
    }
    // The noted time is never moved, so each result spans everything since the first note and the
    // speed becomes a steadily longer average.
    return now_seconds() - noted;
  }
};
// Thread 1's countdowns and the blocks counted since its first note (thread
// 1 alone).
countdowns raw_counts;
double raw_blocks = 0.0;

uint8_t *raw_begin_block(void *) {
  const double s = raw_counts.step();
  if (s > 0.0) {
    // Adds the blocks of the period just ended, which keeps the count in step with the time since
    // the note: 100 blocks of 1000 frames in 2 s give 50000.
    raw_blocks += raw_counts.period;
    measured_ad_speed = static_cast<float>(ad_block_frames * raw_blocks / s);
  }
  const int pos = timf1_write_pos;
  // The write position moves on when the block is claimed, not when it is full. The block itself
  // is handed over later, by raw_end_block.
  timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
  return timf1 + pos;
}

void raw_end_block(void *, uint8_t *block) {
  if (raw18_block_bytes > 0 && (static_cast<uint32_t>(ui.network_flag) & 0x20000u) != 0)
    unpack_raw18_block(raw18_buf, ad_read_bytes / 4, block);
  rx_input_block(block);
}

// Any request other than to run counts, so a pause also breaks off a packet or a zero fill.
bool stop_asked(void *user) {
  const int self = *static_cast<int *>(user);
  return kill_all_flag != 0 || thread_request[self] != THRQ_RUN;
}

}  // namespace

void net_raw_input_thread() {
  static int self = THREAD_NET_RAW_INPUT;
  if (!wait_run_ready(self)) {
    leave(self);
    return;
  }
  // Written as a negated comparison so that a NaN rate is caught too.
  if (timf1 == nullptr || ad_read_bytes <= 0 || !(interrupt_rate > 0.0f)) {
    thread_protocol_only(self);
    return;
  }
  timf1_release_pos = timf1_write_pos.load();
  raw_counts.start(static_cast<int>(interrupt_rate));
  raw_blocks = 0.0;
  // ad_read_bytes / 4 samples of 18 bits each: 4096 bytes hold 1024 samples, which take 2304 bytes
  // packed.
  raw18_block_bytes = ad_read_bytes * 18 / 32;
  const uint32_t format = static_cast<uint32_t>(ui.network_flag) & 0xffff0000u;
  const int stream = (format & 0x10000u) != 0 ? NET_RAW16 : (format & 0x20000u) != 0 ? NET_RAW18 : NET_RAW24;
  net_packet &packet = stream == NET_RAW16 ? net_raw16_packet
                       : stream == NET_RAW18 ? net_raw18_packet
                                             : net_raw24_packet;
  if (stream == NET_RAW18 && raw18_buf == nullptr) {
    thread_protocol_only(self);
    return;
  }
  net_raw_rx r;
  net_raw_rx_init(r, stream, ad_read_bytes, raw18_buf, raw18_block_bytes, fft1_blockbytes);
  r.user = &self;
  r.begin_block = raw_begin_block;
  r.end_block = raw_end_block;
  r.stop = stop_asked;
  thread_reply[self] = THRR_RUNNING;
  while (thread_keep_running(self)) {
    // False may mean a stop, a pause or a closed socket; thread_keep_running decides whether the
    // loop goes on. The receiver state in r is kept meanwhile, so packets missed in a pause appear
    // as a gap.
    if (!net_read_packet(self, packet.bytes)) continue;
    const int verdict = net_raw_rx_packet(r, packet.bytes);
    if (verdict == NET_RX_REFUSED) net_refused++;
    if (verdict == NET_RX_SEQUENCE_ERROR) net_error_count();
  }
  leave(self);
}

namespace {

// Thread 2's countdowns and the packets it received (thread 2 alone).
countdowns fft1_counts;
double fft1_packets = 0.0;

// Once per pass (each new packet and each completed transform).
void fft1_countdowns() {
  const double s = fft1_counts.step();
  if (s > 0.0)
    measured_ad_speed =
        static_cast<float>(fft1_packets * (1.0 - interleave_ratio) * NET_DATA_BYTES / (8.0 * s));
}

void fft1_transform_done(void *, int write_pos) {
  fft1_write_pos = write_pos;
  // Position, index and count are updated before the semaphore is posted, so the thread it wakes
  // finds the new transform. The count of valid transforms stops at the mask.
  fft1_write_index = fft1_block > 0 ? write_pos / fft1_block : 0;
  if (fft1_valid_transforms != fft1_transform_mask) fft1_valid_transforms++;
  sem_post(SEM_INPUT);
  fft1_countdowns();
  const int t = ms_of_day();
  // Reports at most about every 1.5 s, timed by arriving transforms. The absolute value lets a
  // clock that falls back, as at midnight, trigger a report instead of blocking them.
  if (std::abs(t - net_last_report) > 1500) {
    net_last_report = t;
    net_report_freqs();
  }
}

}  // namespace

void net_fft1_input_thread() {
  static int self = THREAD_NET_FFT1_INPUT;
  if (!wait_run_ready(self)) {
    leave(self);
    return;
  }
  if (fft1_float == nullptr || fft1_block <= 0 || fft1_ring_mask <= 0) {
    thread_protocol_only(self);
    return;
  }
  // The expected packets per second, the inverse of the speed formula in fft1_countdowns; it sets
  // the length of the countdown.
  double p = 8.0 * ui.rx_ad_speed / ((1.0 - interleave_ratio) * NET_DATA_BYTES);
  if ((ui.rx_input_mode & 1) != 0) p *= 2.0;
  fft1_counts.start(static_cast<int>(p));
  fft1_packets = 0.0;
  net_fft1_rx r;
  net_fft1_rx_init(r, fft1_float, fft1_ring_mask + 1, fft1_block, fft1_write_pos);
  r.user = &self;
  r.transform_done = fft1_transform_done;
  r.stop = stop_asked;
  thread_reply[self] = THRR_RUNNING;
  while (thread_keep_running(self)) {
    if (!net_read_packet(self, net_fft1_packet.bytes)) continue;
    fft1_packets += 1.0;
    fft1_countdowns();
    const int verdict = net_fft1_rx_packet(r, net_fft1_packet.bytes);
    if (verdict == NET_RX_REFUSED) net_refused++;
    if (verdict == NET_RX_SEQUENCE_ERROR) net_error_count();
  }
  leave(self);
}

}  // namespace ombrix

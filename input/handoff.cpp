// The input block hand-off: what every input thread does after it has put a
// block into timf1. The unit step, the hand key, the time stamp, the
// listening-frequency report, the raw recording, the six network send
// streams, the A/D peaks and the release of semaphore 0 for the wideband
// thread, always in this order and always in the input thread.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> input_block_time{0};
std::atomic<int32_t> ad_peak[AD_CHANNELS_MAX];
std::atomic<double> unit_step_time{0.0};

net_packet net_raw16_packet, net_raw18_packet, net_raw24_packet, net_fft1_packet,
    net_timf2_packet, net_fft2_packet;
net_send_state net_send[NET_STREAM_COUNT];
int net_last_report = 0;

void put_le_float(uint8_t *p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put_le32(p, u);
}
void put_le_double(uint8_t *p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  put_le64(p, u);
}
float get_le_float(const uint8_t *p) {
  const uint32_t u = get_le32(p);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
double get_le_double(const uint8_t *p) {
  const uint64_t u = get_le64(p);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

int replay_time_of_day_ms(double start_seconds, double blocks, int block_frames, int ad_speed) {
  double s = start_seconds;
  if (ad_speed > 0) s += blocks * block_frames / ad_speed;
  if (!std::isfinite(s)) return 0;
  s -= 86400.0 * std::trunc(s / 86400.0);
  long long ms = static_cast<long long>(s * 1000.0) % 86400000LL;
  if (ms < 0) ms += 86400000LL;
  return static_cast<int>(ms);
}

void track_ad_peaks(const uint8_t *block, int frames, int channels, bool words32, int32_t *peak) {
  const int step = words32 ? 4 : 2;
  for (int f = 0; f < frames; f++) {
    for (int c = 0; c < channels; c++) {
      // The 16-bit sample, or the upper half of the 32-bit word.
      const uint8_t *w = block + (f * channels + c) * step + (words32 ? 2 : 0);
      const int32_t v = static_cast<int16_t>(get_le16(w));
      const int32_t m = v < 0 ? -v : v;
      if (m > peak[c]) peak[c] = m;
    }
  }
}

// ---------------------------------------------------------------- network packets

namespace {

constexpr int OFFSET_FREQ = 0, OFFSET_TIME = 8, OFFSET_RATE = 12, OFFSET_OFFSET = 16,
              OFFSET_SEQUENCE = 20, OFFSET_CHANNELS = 22, OFFSET_DIRECTION = 23;

// The packet is full: the counter advances, the header takes it and the
// offset of the packet's first value, and the packet goes out.
void send_full_packet(net_packet &p, net_send_state &s, net_send_fn send) {
  s.sequence++;
  put_le16(p.bytes + OFFSET_SEQUENCE, static_cast<uint16_t>(s.sequence & 0xffff));
  put_le32(p.bytes + OFFSET_OFFSET, static_cast<uint32_t>(s.next_offset));
  if (send != nullptr) send();
  s.fill = 0;
}

// Appends one value of n bytes; true when the packet is now full. The
// packet holds whole values of every stream, so a value never straddles.
bool append_value(net_packet &p, net_send_state &s, const uint8_t *v, int n) {
  if (s.fill < 0 || s.fill + n > NET_DATA_BYTES) s.fill = 0;
  std::memcpy(p.bytes + NET_HEADER_BYTES + s.fill, v, static_cast<size_t>(n));
  s.fill += n;
  return s.fill > NET_DATA_BYTES - 1;
}

// The raw streams: every `step` bytes of the block one value of n bytes
// taken at `skip`; the offset of the next packet counted in block bytes
// divided by `divisor`.
void fill_raw(const uint8_t *block, int bytes, int step, int skip, int n, int divisor,
              net_packet &p, net_send_state &s, net_send_fn send) {
  for (int pos = 0; pos + step <= bytes; pos += step) {
    if (!append_value(p, s, block + pos + skip, n)) continue;
    send_full_packet(p, s, send);
    const int next = pos + step;
    s.next_offset = next >= bytes ? 0 : next / divisor;
  }
}

}  // namespace

void net_set_block_fields(net_packet &p, int time_ms, double freq, int direction) {
  put_le_double(p.bytes + OFFSET_FREQ, freq);
  put_le32(p.bytes + OFFSET_TIME, static_cast<uint32_t>(time_ms));
  p.bytes[OFFSET_DIRECTION] = static_cast<uint8_t>(direction);
}

void net_set_rate_channels(net_packet &p, float rate, int channels) {
  put_le_float(p.bytes + OFFSET_RATE, rate);
  p.bytes[OFFSET_CHANNELS] = static_cast<uint8_t>(channels);
}

void reset_net_headers() {
  for (net_packet *p : {&net_raw16_packet, &net_raw18_packet, &net_raw24_packet})
    net_set_rate_channels(*p, -1.0f, -1);
}

void net_fill_raw16(const uint8_t *block, int bytes, bool words32, net_packet &p,
                    net_send_state &s, net_send_fn send) {
  // 32-bit words send their upper half; the offsets then count 16-bit units.
  if (words32)
    fill_raw(block, bytes, 4, 2, 2, 2, p, s, send);
  else
    fill_raw(block, bytes, 2, 0, 2, 1, p, s, send);
}

void net_fill_raw18(const uint8_t *packed, int bytes, net_packet &p, net_send_state &s,
                    net_send_fn send) {
  fill_raw(packed, bytes, 1, 0, 1, 1, p, s, send);
}

void net_fill_raw24(const uint8_t *block, int bytes, net_packet &p, net_send_state &s,
                    net_send_fn send) {
  fill_raw(block, bytes, 4, 1, 3, 1, p, s, send);
}

void net_fill_fft1(const uint8_t *buf, int buf_bytes, int write_pos, int ad_read_bytes,
                   float interleave_ratio, bool words32, int fft1_blockbytes, net_packet &p,
                   net_send_state &s, net_send_fn send) {
  if (buf == nullptr || buf_bytes < 4 || (buf_bytes & (buf_bytes - 1)) != 0 ||
      !(interleave_ratio < 1.0f) || fft1_blockbytes <= 0)
    return;
  const int mask = buf_bytes - 1;
  int n = static_cast<int>(ad_read_bytes / (1.0f - interleave_ratio));
  if (!words32) n *= 2;
  int avail = (write_pos - s.read_pos + buf_bytes) & mask;
  // A stream that fell so far behind that the first FFT writes the slots it
  // would read (less than two transforms of room left) goes on from the
  // newest transform instead, in a new packet whose offset tells the
  // receivers where.
  if (avail > buf_bytes - 2 * fft1_blockbytes) {
    s.read_pos = (write_pos - fft1_blockbytes + buf_bytes) & mask;
    s.fill = 0;
    s.next_offset = s.read_pos & (fft1_blockbytes - 1);
    avail = fft1_blockbytes;
  }
  // Half a block more when the copies pile up, half a block less when few wait.
  if (n + fft1_blockbytes < avail) n += ad_read_bytes / 2;
  if (avail < 1.5 * n) n -= ad_read_bytes / 2;
  n &= ~3;
  if (avail <= n) return;
  s.read_pos &= mask & ~3;
  // The values are taken out of the ring in one go before the packets go
  // out, so that the first FFT, which goes on writing ahead, never meets a
  // slot still being read.
  std::vector<uint8_t> values(static_cast<size_t>(n));
  const int first = std::min(n, buf_bytes - s.read_pos);
  std::memcpy(values.data(), buf + s.read_pos, static_cast<size_t>(first));
  std::memcpy(values.data() + first, buf, static_cast<size_t>(n - first));
  for (int i = 0; i < n; i += 4) {
    const bool full = append_value(p, s, values.data() + i, 4);
    s.read_pos = (s.read_pos + 4) & mask;
    if (full) {
      send_full_packet(p, s, send);
      s.next_offset = s.read_pos & (fft1_blockbytes - 1);
    }
  }
}

namespace {

// timf2: per point, of each of its values, the sum of the weak and the
// strong part, as floats or as 16-bit values.
void fill_timf2(bool words32, net_packet &p, net_send_state &s) {
  const int pf = point_floats;
  if (pf <= 0 || timf2_values <= 0 || timf2_mask != timf2_values - 1) return;
  const bool floats = timf2_float != 0;
  if ((floats ? static_cast<const void *>(timf2) : timf2_i16) == nullptr) return;
  net_set_rate_channels(p, timf1_sampling_speed, floats ? -ui.rx_rf_channels : ui.rx_rf_channels);
  // The packet position of a point's values follows the read position,
  // which moves in whole points; a position an earlier run with a larger
  // ring left behind is taken into this run's ring.
  s.read_pos &= timf2_mask;
  s.read_pos -= s.read_pos % (2 * pf);
  int avail = (timf2_blanked_pos - s.read_pos + timf2_values) & timf2_mask;
  if (avail > timf2_mask / 2) avail = 0;
  const int a2 = 2 * avail;
  int f;
  if (a2 <= ad_read_bytes)
    f = 0;
  else if (a2 > 4 * ad_read_bytes)
    f = static_cast<int>(1.25 * ad_read_bytes);
  else
    f = ad_read_bytes;
  if (!words32) f *= 2;
  const int point_bytes = floats ? 4 * pf : 2 * pf;
  // The amount by the backlog may pass the points waiting (a block's worth
  // while fewer wait): only the points the blanker has passed are taken.
  const int limit = std::min(floats ? 2 * f : f, avail / (2 * pf) * point_bytes);
  const int offset_end = floats ? ad_read_bytes / 2 : ad_read_bytes;
  uint8_t value[32];
  for (int appended = 0; appended < limit;) {
    for (int c = 0; c < pf; c++) {
      if (floats) {
        put_le_float(value + 4 * c, timf2[s.read_pos + c] + timf2[s.read_pos + c + pf]);
      } else {
        const int16_t sum = static_cast<int16_t>(timf2_i16[s.read_pos + c] +
                                                 timf2_i16[s.read_pos + c + pf]);
        put_le16(value + 2 * c, static_cast<uint16_t>(sum));
      }
    }
    s.read_pos = (s.read_pos + 2 * pf) & timf2_mask;
    appended += point_bytes;
    if (append_value(p, s, value, point_bytes)) {
      send_full_packet(p, s, input_hooks.net_send[NET_TIMF2]);
      const int next = floats ? appended / 2 : appended;
      s.next_offset = next >= offset_end ? 0 : next;
    }
  }
}

// fft2: the transforms as the second FFT stores them; the packets of even
// sequence carry the rate and the channel count, the odd ones the window
// power and the transform's log2 size.
void fill_fft2(bool words32, net_packet &p, net_send_state &s) {
  const int pf = point_floats;
  const int64_t ring_values = int64_t{pf} * fft2_size * fft2_ring_transforms;
  if (ring_values <= 0 || ring_values > (int64_t{1} << 30) ||
      (ring_values & (ring_values - 1)) != 0 || !(fft2_interleave_ratio < 1.0f))
    return;
  const int values = static_cast<int>(ring_values);
  const int impl = fft_version_implementation(FFT_STAGE_FFT2, ui.rx_rf_channels,
                                              genparm[SECOND_FFT_VERSION]);
  const bool sixteen = impl >= 0 && fft_implementations[impl].needs_mmx != 0;
  if ((sixteen ? static_cast<const void *>(fft2_ring_i16) : fft2_ring) == nullptr) return;
  const int D = static_cast<int>(ad_read_bytes * 1.1 / (1.0 - fft2_interleave_ratio));
  int n = words32 ? D / 2 : D;
  const int avail = (fft2_ring_pos - s.read_pos + values) & (values - 1);
  if (n + pf * fft2_size < avail) n += D / 2;
  if (avail < 1.5 * n) n -= D / 2;
  n &= ~3;
  if (avail <= n) return;
  const int rf = ui.rx_rf_channels;
  uint8_t value[4];
  for (int i = 0; i < n / 2; i++) {
    s.read_pos &= values - 1;
    bool full;
    if (sixteen) {
      put_le16(value, static_cast<uint16_t>(fft2_ring_i16[s.read_pos]));
      full = append_value(p, s, value, 2);
    } else {
      put_le_float(value, fft2_ring[s.read_pos]);
      full = append_value(p, s, value, 4);
    }
    s.read_pos = (s.read_pos + 1) & (values - 1);
    if (!full) continue;
    if (((s.sequence + 1) & 1) == 0)
      net_set_rate_channels(p, timf1_sampling_speed, sixteen ? rf : -rf);
    else
      net_set_rate_channels(p, static_cast<float>(genparm[SECOND_FFT_WINDOW]), fft2_n);
    send_full_packet(p, s, input_hooks.net_send[NET_FFT2]);
    s.next_offset = s.read_pos & (pf * fft2_size - 1);
  }
}

// The display's reset of the peaks is seen here through this copy.
int peak_display_copy = 0;

// Semaphore 0 for each transform's worth of new input beyond one whole
// transform, and at least once per 0.1 s of blocks.
void release_input() {
  const int write_pos = timf1_write_pos;
  if (timf1_blockbytes > 0 && timf1_bytes > 0) {
    for (int guard = timf1_bytes / timf1_blockbytes + 1;
         guard > 0 &&
         ((write_pos - timf1_release_pos + timf1_bytes) & timf1_mask) > timf1_release_margin;
         guard--) {
      timf1_release_pos = (timf1_release_pos + timf1_blockbytes) & timf1_mask;
      sem_post(SEM_INPUT);
      timf1_release_clock = 0.0f;
      ++input_block_count;
    }
  }
  timf1_release_clock += 10.0f;
  if (timf1_release_clock > interrupt_rate) {
    sem_post(SEM_INPUT);
    timf1_release_clock = 0.0f;
    ++input_block_count;
  }
}

}  // namespace

void rx_input_block(uint8_t *block) {
  // 1. One step of the converter-unit transfer, at most every 5 ms.
  if (unit_send_state != 0) {
    const double t = now_seconds();
    if (t - unit_step_time > 0.005) {
      unit_send_step();
      unit_step_time = t;
    }
  }
  read_parport_key();
  // 2. The time stamp: a replayed block carries the time it was recorded.
  const int t = file_state > 1 ? replay_time_of_day_ms(raw_file_start_time, replay_block_count,
                                                       ad_block_frames, ui.rx_ad_speed)
                               : ms_of_day();
  input_block_time = t;
  const uint32_t network = static_cast<uint32_t>(ui.network_flag);
  if (net_receiving(network) && std::abs(net_last_report - t) > 1500) {
    net_last_report = t;
    if (input_hooks.net_report_freqs != nullptr) input_hooks.net_report_freqs();
  }
  // 3. The raw recording.
  const bool words32 = words32_input();
  bool packed = false;
  if (file_state == 1) {
    if (words32) {
      pack_raw18(block);
      packed = true;
      write_raw_block(raw18_buf, raw18_block_bytes);
    } else {
      write_raw_block(block, ad_read_bytes);
    }
  }
  // 4. The network send streams.
  reset_net_headers();
  if ((network & 0x3f) != 0) {
    const double freq = fg.freq;
    const int direction = fg.direction;
    auto header = [&](net_packet &p) { net_set_block_fields(p, t, freq, direction); };
    if (net_sends(network, NET_RAW16)) {
      header(net_raw16_packet);
      net_fill_raw16(block, ad_read_bytes, words32, net_raw16_packet, net_send[NET_RAW16],
                     input_hooks.net_send[NET_RAW16]);
    }
    if (net_sends(network, NET_RAW18) && raw18_buf != nullptr) {
      if (!packed) pack_raw18(block);
      header(net_raw18_packet);
      net_fill_raw18(raw18_buf, raw18_block_bytes, net_raw18_packet, net_send[NET_RAW18],
                     input_hooks.net_send[NET_RAW18]);
    }
    if (net_sends(network, NET_RAW24)) {
      header(net_raw24_packet);
      net_fill_raw24(block, ad_read_bytes, net_raw24_packet, net_send[NET_RAW24], input_hooks.net_send[NET_RAW24]);
    }
    if (net_sends(network, NET_FFT1)) {
      header(net_fft1_packet);
      net_fill_fft1(net_fft1_buf, net_fft1_buf_mask + 1, net_fft1_pos, ad_read_bytes,
                    interleave_ratio, words32, fft1_blockbytes, net_fft1_packet,
                    net_send[NET_FFT1], input_hooks.net_send[NET_FFT1]);
    }
    if (second_fft_on()) {
      if (net_sends(network, NET_TIMF2)) {
        header(net_timf2_packet);
        fill_timf2(words32, net_timf2_packet, net_send[NET_TIMF2]);
      }
      if (net_sends(network, NET_FFT2)) {
        header(net_fft2_packet);
        fill_fft2(words32, net_fft2_packet, net_send[NET_FFT2]);
      }
    }
  }
  // 5. The A/D peaks while the amplitude-margin display is on.
  if (ad_level_monitor != 0) {
    int channels = ui.rx_ad_channels;
    if (channels > AD_CHANNELS_MAX) channels = AD_CHANNELS_MAX;
    if (channels < 0) channels = 0;
    int32_t peak[AD_CHANNELS_MAX];
    const int changes = display_change_count;
    for (int c = 0; c < channels; c++) peak[c] = changes != peak_display_copy ? 1 : ad_peak[c].load();
    peak_display_copy = changes;
    const int frame_bytes = channels * (words32 ? 4 : 2);
    if (frame_bytes > 0)
      track_ad_peaks(block, ad_read_bytes / frame_bytes, channels, words32, peak);
    for (int c = 0; c < channels; c++) ad_peak[c] = peak[c];
  }
  // 6. Wake the wideband thread.
  release_input();
}

}  // namespace ombrix

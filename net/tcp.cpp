// The TCP control channel between a sender and its receivers: the messages
// and their replies, the sender's server (thread 19) with its list of the
// receivers' listening frequencies and the wide graph's markers, and the
// receiver's side: the handshake that takes over the sender's sizes and
// calibration, and the reports of its listening frequencies.
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame/frame.h"
#include "input/input.h"
#include "modes/modes.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> net_sockets[NET_SOCKET_SLOTS];
std::atomic<int> net_receiver_count{0};
int net_errors = 0;
int net_freq_table[NET_FREQ_SLOTS];
int net_freq_time[NET_FREQ_SLOTS];
int net_markers[NET_FREQ_SLOTS];
std::atomic<int> net_peers_dropped{0};
int (*net_marker_column)(int millihertz) = nullptr;

namespace {
// No socket is open and no frequency is listed before start-up sets them
// (a test that never runs the start-up closes nothing that is not ours).
struct net_start_values {
  net_start_values() {
    for (auto &s : net_sockets) s = -1;
    for (int i = 0; i < NET_FREQ_SLOTS; i++) net_freq_table[i] = net_freq_time[i] = net_markers[i] = -1;
  }
} net_start_values_at_load;
}  // namespace
bool (*net_spectrum_drawn)() = nullptr;

namespace {

// One lock per socket slot: whole messages written to a socket from
// several threads never interleave.
std::mutex slot_locks[NET_SOCKET_SLOTS];

// Thread 19's receivers: the socket (also in net_sockets), the last
// reported frequency (read by the report routine of an instance that both
// receives and sends), the time of the report, and what arrived of the
// next message.
struct receiver_conn {
  int fd = -1;
  std::atomic<int> freq{-1};
  float time = 0.0f;
  uint8_t buf[NET_MSG_BYTES + 4 * NET_FREQ_LIST_MAX];
  int fill = 0;
};
receiver_conn receivers[NET_RECEIVERS_MAX];
double server_start = 0.0;

float server_time() { return static_cast<float>(now_seconds() - server_start); }

bool same_freq(int a, int b) { return std::abs(static_cast<int64_t>(a) - b) <= 9999; }

// The used part of the frequency list: up to the -1 that ends it.
int table_length() {
  int k = 0;
  while (k < NET_FREQ_SLOTS && net_freq_table[k] != -1) k++;
  return k;
}

// Puts a frequency into the list: over an entry within 9999 millihertz,
// else into the first free entry, else at the end. A full list takes no
// more.
void table_store(int f, float t) {
  if (f < 0) return;
  const int k = table_length();
  for (int i = 0; i < k; i++)
    if (net_freq_table[i] > 0 && same_freq(net_freq_table[i], f)) {
      net_freq_table[i] = f;
      net_freq_time[i] = static_cast<int>(t * 1000.0f);
      return;
    }
  int at = -1;
  for (int i = 0; i < k && at < 0; i++)
    if (net_freq_table[i] <= 0) at = i;
  if (at < 0) {
    if (k >= NET_FREQ_SLOTS) return;
    at = k;
    if (k + 1 < NET_FREQ_SLOTS) net_freq_table[k + 1] = -1;
  }
  net_freq_table[at] = f;
  net_freq_time[at] = static_cast<int>(t * 1000.0f);
}

void remove_entry(int i) {
  for (int j = i; j + 1 < NET_FREQ_SLOTS; j++) {
    net_freq_table[j] = net_freq_table[j + 1];
    net_freq_time[j] = net_freq_time[j + 1];
  }
  net_freq_table[NET_FREQ_SLOTS - 1] = -1;
}

void put_message(uint8_t *b, int32_t code, int32_t value) {
  put_le32(b, static_cast<uint32_t>(code));
  put_le32(b + 4, static_cast<uint32_t>(value));
}

bool send_message(int slot, int32_t code, int32_t value) {
  uint8_t b[NET_MSG_BYTES];
  put_message(b, code, value);
  return net_send_all(slot, b, NET_MSG_BYTES);
}

}  // namespace

// ---------------------------------------------------------------- messages

int net_parse_message(const uint8_t *data, int length, net_message &m) {
  if (length < NET_MSG_BYTES) return 0;
  m.code = static_cast<int32_t>(get_le32(data));
  m.value = static_cast<int32_t>(get_le32(data + 4));
  m.count = 0;
  if (m.code != NETMSG_FREQ_LIST) return NET_MSG_BYTES;
  if (m.value < 1 || m.value > NET_FREQ_LIST_MAX) return -1;
  const int total = NET_MSG_BYTES + 4 * m.value;
  if (length < total) return 0;
  m.count = m.value;
  for (int i = 0; i < m.count; i++)
    m.freqs[i] = static_cast<int32_t>(get_le32(data + NET_MSG_BYTES + 4 * i));
  return total;
}

int net_reply(int32_t code, uint8_t *out) {
  switch (code) {
    case NETMSG_FILTER_CORR:
    case NETMSG_IQ_CORR:
      // No correction is sent: the receiver uses the default filter
      // correction and no I/Q correction.
      out[0] = 0;
      return 1;
    case NETMSG_FFT1_INFO:
      put_le32(out, static_cast<uint32_t>(genparm[FIRST_FFT_WINDOW]));
      put_le32(out + 4, static_cast<uint32_t>(genparm[FIRST_FFT_BANDWIDTH]));
      put_le32(out + 8, static_cast<uint32_t>(genparm[FIRST_FFT_VERSION]));
      return 12;
    case NETMSG_MODE_INFO: {
      const int32_t v[8] = {ui.rx_ad_speed, ui.rx_ad_channels, ui.rx_rf_channels, ui.rx_input_mode,
                            ad_read_bytes,  fft1_size,         fft1_n,            genparm[FIRST_FFT_WINDOW]};
      for (int i = 0; i < 8; i++) put_le32(out + 4 * i, static_cast<uint32_t>(v[i]));
      return 32;
    }
    default: return 0;
  }
}

bool net_send_all(int slot, const void *data, int n) {
  std::lock_guard<std::mutex> lock(slot_locks[slot]);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  int left = n;
  while (left > 0) {
    if (kill_all_flag) return false;
    const int fd = net_sockets[slot];
    if (fd < 0) return false;
    yield_cpu();
    // At most 1500 bytes at a time, half the remainder below that, and
    // never less than one byte.
    int chunk = left >= 1500 ? 1500 : left / 2;
    if (chunk < 1) chunk = left;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 10000};
    if (::select(fd + 1, nullptr, &set, nullptr, &tv) <= 0) continue;
    const ssize_t sent = ::send(fd, p, static_cast<size_t>(chunk), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (sent <= 0) return false;
    p += sent;
    left -= static_cast<int>(sent);
  }
  return true;
}

bool net_recv_exact(void *data, int n) {
  uint8_t *p = static_cast<uint8_t *>(data);
  int got = 0, waits = 0;
  while (got < n) {
    if (kill_all_flag) return false;
    const int fd = net_sockets[NET_SLOT_CLIENT];
    if (fd < 0) return false;
    const ssize_t r = ::recv(fd, p + got, static_cast<size_t>(n - got), MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<int>(r);
      continue;
    }
    if (r == 0) {
      omberr(1273);
      return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      omberr(1274);
      return false;
    }
    if (waits % 6 == 0) {
      char t[40];
      std::snprintf(t, sizeof t, "WAITING FOR NETWORK %d   ", waits);
      screen_text(5, 8, t);
    }
    waits++;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 10000};
    ::select(fd + 1, &set, nullptr, nullptr, &tv);
    refresh_screen();
    poll_key();
    if (current_key != 0) normalise_key();
  }
  return true;
}

// ---------------------------------------------------------------- the list of frequencies

void net_drop_freq(int f) {
  const int k = table_length();
  for (int i = 0; i < k; i++)
    if (same_freq(net_freq_table[i], f)) {
      remove_entry(i);
      break;
    }
  if (network_input()) send_message(NET_SLOT_CLIENT, NETMSG_DROP_FREQ, f);
}

void net_merge_freqs() {
  const float t = server_time();
  for (int i = 0; i < net_receiver_count; i++)
    if (t - receivers[i].time > 3.0f) receivers[i].freq = -1;
  for (int i = 0; i < table_length();) {
    if (t - net_freq_time[i] * 0.001f > 3.0f)
      remove_entry(i);
    else
      i++;
  }
  for (int i = 0; i < net_receiver_count; i++)
    if (receivers[i].freq >= 0) table_store(receivers[i].freq, t);
  int wanted[NET_FREQ_SLOTS];
  int count = 0;
  const int k = table_length();
  for (int i = 0; i < k; i++) {
    if (net_freq_table[i] <= 0) continue;
    const int x = net_marker_column != nullptr ? net_marker_column(net_freq_table[i]) : -1;
    if (x >= 0) wanted[count++] = x;
  }
  // The screen thread draws the markers with the wide spectrum: the table
  // changes only after it has drawn the last state.
  while (net_spectrum_drawn != nullptr && !net_spectrum_drawn()) {
    if (kill_all_flag || thread_request[THREAD_NET_SERVER] != THRQ_RUN) return;
    sleep_us(10000);
  }
  for (int &m : net_markers) {
    bool keep = false;
    for (int i = 0; i < count && !keep; i++) keep = wanted[i] == m;
    if (!keep) shared_store(m, -1);
  }
  for (int i = 0; i < count; i++) {
    bool present = false;
    for (int m : net_markers) present = present || m == wanted[i];
    if (present) continue;
    for (int &m : net_markers)
      if (m < 0) {
        shared_store(m, wanted[i]);
        break;
      }
  }
  request_screen_job(JOB_WG_SPECTRUM);
  sem_post(SEM_SCREEN);
}

// ---------------------------------------------------------------- the sender's server

namespace {

void draw_receiver_box(int i, int colour) { fill_box(i * 5, 0, 3, 3, colour); }

// Receiver i went away or broke the protocol: its frequency leaves the
// list, later receivers move down, its box is erased.
void drop_receiver(int i) {
  if (receivers[i].freq >= 0) net_drop_freq(receivers[i].freq);
  const int fd = receivers[i].fd;
  {
    std::lock_guard<std::mutex> lock(slot_locks[NET_SLOT_FIRST_RECEIVER + i]);
    net_sockets[NET_SLOT_FIRST_RECEIVER + i] = -1;
  }
  for (int j = i; j + 1 < net_receiver_count; j++) {
    std::scoped_lock lock(slot_locks[NET_SLOT_FIRST_RECEIVER + j], slot_locks[NET_SLOT_FIRST_RECEIVER + j + 1]);
    receivers[j].fd = receivers[j + 1].fd;
    receivers[j].freq = receivers[j + 1].freq.load();
    receivers[j].time = receivers[j + 1].time;
    std::memcpy(receivers[j].buf, receivers[j + 1].buf, sizeof receivers[j].buf);
    receivers[j].fill = receivers[j + 1].fill;
    net_sockets[NET_SLOT_FIRST_RECEIVER + j] = receivers[j].fd;
    net_sockets[NET_SLOT_FIRST_RECEIVER + j + 1] = -1;
  }
  net_receiver_count--;
  receivers[net_receiver_count].fd = -1;
  receivers[net_receiver_count].freq = -1;
  receivers[net_receiver_count].fill = 0;
  draw_receiver_box(net_receiver_count, 0);
  if (fd >= 0) ::close(fd);
  net_merge_freqs();
}

void accept_receiver(int listen_fd) {
  const int fd = ::accept(listen_fd, nullptr, nullptr);
  if (fd < 0) return;
  if (net_receiver_count >= NET_RECEIVERS_MAX) {
    // A seventeenth receiver is refused; the others go on.
    net_peers_dropped++;
    ::close(fd);
    return;
  }
  const int i = net_receiver_count;
  receivers[i].fd = fd;
  receivers[i].freq = -1;
  receivers[i].time = server_time();
  receivers[i].fill = 0;
  net_sockets[NET_SLOT_FIRST_RECEIVER + i] = fd;
  draw_receiver_box(i, 10);
  net_receiver_count++;
}

// Acts on one message of receiver i; false when the receiver is to be
// dropped (its reply could not be sent).
bool act(int i, const net_message &m, int &passes) {
  switch (m.code) {
    case NETMSG_DROP_FREQ: net_drop_freq(m.value); return true;
    case NETMSG_FREQ: {
      const int old = receivers[i].freq;
      if (old >= 0 && old != m.value) net_drop_freq(old);
      receivers[i].freq = m.value < 0 ? -1 : m.value;
      receivers[i].time = server_time();
      net_merge_freqs();
      passes = 0;
      return true;
    }
    case NETMSG_FREQ_LIST: {
      const float t = server_time();
      for (int j = m.count - 1; j >= 0; j--) table_store(m.freqs[j], t);
      net_merge_freqs();
      passes = 0;
      return true;
    }
    default: {
      uint8_t reply[NET_REPLY_MAX];
      const int n = net_reply(m.code, reply);
      if (n > 0) return net_send_all(NET_SLOT_FIRST_RECEIVER + i, reply, n);
      if (dump_file != nullptr) {
        std::fputs("ILLEGAL NET MESSAGE", dump_file);
        std::fflush(dump_file);
      }
      return true;
    }
  }
}

// Takes what receiver i has sent; false when it went away or broke the
// protocol.
bool serve_receiver(int i, int &passes) {
  receiver_conn &c = receivers[i];
  const ssize_t n = ::recv(c.fd, c.buf + c.fill, sizeof c.buf - static_cast<size_t>(c.fill), MSG_DONTWAIT);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  c.fill += static_cast<int>(n);
  for (;;) {
    net_message m;
    const int used = net_parse_message(c.buf, c.fill, m);
    if (used == 0) return true;
    if (used < 0) {
      net_peers_dropped++;
      return false;
    }
    std::memmove(c.buf, c.buf + used, static_cast<size_t>(c.fill - used));
    c.fill -= used;
    if (!act(i, m, passes)) return false;
  }
}

}  // namespace

void net_server_thread() {
  constexpr int SELF = THREAD_NET_SERVER;
  server_start = now_seconds();
  net_receiver_count = 0;
  for (auto &c : receivers) {
    c.fd = -1;
    c.freq = -1;
    c.fill = 0;
  }
  thread_reply[SELF] = THRR_RUNNING;
  int passes = 0;
  while (thread_keep_running(SELF)) {
    if (++passes > 5) {
      net_merge_freqs();
      passes = 0;
    }
    const int listen_fd = net_sockets[NET_SLOT_LISTEN];
    fd_set set;
    FD_ZERO(&set);
    int top = -1;
    if (listen_fd >= 0) {
      FD_SET(listen_fd, &set);
      top = listen_fd;
    }
    for (int i = 0; i < net_receiver_count; i++) {
      FD_SET(receivers[i].fd, &set);
      if (receivers[i].fd > top) top = receivers[i].fd;
    }
    timeval tv{0, 300000};
    if (top < 0) {
      thread_sleep_us(SELF, 300000);
      continue;
    }
    if (::select(top + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    // The receivers first: those that went away free their slots for a
    // new one.
    for (int i = net_receiver_count - 1; i >= 0; i--) {
      if (!FD_ISSET(receivers[i].fd, &set)) continue;
      if (!serve_receiver(i, passes)) {
        drop_receiver(i);
        passes = 0;
      }
    }
    if (listen_fd >= 0 && FD_ISSET(listen_fd, &set)) accept_receiver(listen_fd);
  }
  // The receivers' sockets go with the run.
  while (net_receiver_count > 0) {
    const int i = net_receiver_count - 1;
    net_sockets[NET_SLOT_FIRST_RECEIVER + i] = -1;
    if (receivers[i].fd >= 0) ::close(receivers[i].fd);
    receivers[i].fd = -1;
    net_receiver_count--;
  }
  thread_leave(SELF);
}

// ---------------------------------------------------------------- the receiver's side

void net_report_freqs() {
  if (net_sockets[NET_SLOT_CLIENT] < 0) return;
  const float f = sel_freq[0];
  const int32_t own = f < 0.0f ? -1 : static_cast<int32_t>(1000.0 * f);
  if (!send_message(NET_SLOT_CLIENT, NETMSG_FREQ, own)) return;
  if (kill_all_flag) return;
  uint8_t b[NET_MSG_BYTES + 4 * NET_FREQ_LIST_MAX];
  int k = 0;
  for (int i = 0; i < NET_RECEIVERS_MAX && k < NET_FREQ_LIST_MAX; i++) {
    const int v = net_sockets[NET_SLOT_FIRST_RECEIVER + i] >= 0 ? receivers[i].freq.load() : -1;
    if (v >= 0) put_le32(b + NET_MSG_BYTES + 4 * k++, static_cast<uint32_t>(v));
  }
  if (k == 0) return;
  put_message(b, NETMSG_FREQ_LIST, k);
  net_send_all(NET_SLOT_CLIENT, b, NET_MSG_BYTES + 4 * k);
}

namespace {

// Says which of the sender's values cannot be used here; the run goes
// back to the main menu after a key.
bool refuse_sender_value(const char *name, int32_t value) {
  clear_screen();
  char t[120];
  std::snprintf(t, sizeof t, "The network sender's %s %d cannot be used.", name, value);
  set_text_colour(14);
  screen_text(5, 10, t);
  set_text_colour(7);
  screen_text(5, 12, "Press any key");
  await_key_normalised();
  run_status = 1;
  return false;
}

bool request(int32_t code, void *reply, int n) {
  if (!send_message(NET_SLOT_CLIENT, code, -1)) {
    omberr(1272);
    return false;
  }
  return net_recv_exact(reply, n);
}

// The sender's sizes, checked as the set-up and the sizing check their own.
bool take_mode_info(const int32_t v[8], bool fft1_format) {
  ui_record u = ui;
  u.rx_ad_speed = v[0];
  u.rx_ad_channels = v[1];
  u.rx_rf_channels = v[2];
  u.rx_input_mode = v[3];
  const struct {
    const char *name;
    int32_t ui_record::*key;
  } keys[] = {{"Rx ad speed", &ui_record::rx_ad_speed},
              {"Rx ad channels", &ui_record::rx_ad_channels},
              {"Rx rf channels", &ui_record::rx_rf_channels},
              {"Rx input mode", &ui_record::rx_input_mode}};
  for (const auto &k : keys) {
    int slot = 0;
    while (slot < UI_SIZE && UI_SLOTS[slot] != k.key) slot++;
    // A value the set-up would give; "not set up" is no value here.
    const int32_t x = u.*k.key;
    const bool unset = k.key == &ui_record::rx_input_mode ? x < 0 : x <= 0;
    if (slot >= UI_SIZE || ui_value_refused(u, slot) || unset) return refuse_sender_value(k.name, x);
  }
  const int frame_bytes = v[1] * ((v[3] & 1) != 0 ? 4 : 2);
  // A block of whole frames, that the 18-bit packing takes in groups of
  // four samples, at most the largest block the sizing gives.
  if (v[4] < 32 || v[4] > (1 << 18) || v[4] % frame_bytes != 0 || v[4] % 32 != 0)
    return refuse_sender_value("block size", v[4]);
  if (fft1_format) {
    if (v[6] < 7 || v[6] > 16) return refuse_sender_value("fft1 size 2^", v[6]);
    if (v[5] != (1 << v[6])) return refuse_sender_value("fft1 size", v[5]);
    if (v[7] < 0 || v[7] > 9) return refuse_sender_value("First FFT window", v[7]);
  }
  ui = u;
  ad_read_bytes = v[4];
  if (fft1_format) {
    fft1_size = v[5];
    fft1_n = v[6];
  }
  return true;
}

// n little-endian floats from the sender into a buffer of its own (freed by
// the caller); null on failure (internal error `memory_error` when there is
// no memory).
float *receive_floats(size_t n, int memory_error) {
  float *v = static_cast<float *>(std::malloc(4 * n));
  if (v == nullptr) {
    omberr(memory_error);
    return nullptr;
  }
  uint8_t *raw = reinterpret_cast<uint8_t *>(v);
  if (!net_recv_exact(raw, static_cast<int>(4 * n))) {
    std::free(v);
    return nullptr;
  }
  for (size_t i = 0; i < n; i++) v[i] = get_le_float(raw + 4 * i);
  return v;
}

bool take_filter_correction() {
  uint8_t flag = 0;
  if (!request(NETMSG_FILTER_CORR, &flag, 1)) return false;
  if (flag == 0) {
    default_filter_correction();
    return true;
  }
  if (flag != 1) return refuse_sender_value("filter correction flag", flag);
  uint8_t hb[12];
  if (!net_recv_exact(hb, 12)) return false;
  int32_t h[CAL_HEADER_WORDS] = {};
  h[0] = static_cast<int32_t>(get_le32(hb));
  h[1] = static_cast<int32_t>(get_le32(hb + 4));
  h[7] = static_cast<int32_t>(get_le32(hb + 8));
  if (h[0] < 2 || h[0] > FILTER_CAL_MAX_N || h[1] != (1 << h[0]))
    return refuse_sender_value("filter correction size", h[1]);
  if (h[7] != 0 && (h[7] < 2 || h[7] > (1 << FILTER_CAL_MAX_N) || (h[7] & (h[7] - 1)) != 0))
    return refuse_sender_value("filter correction records", h[7]);
  const int count = h[7] > 0 ? h[7] : h[1];
  float *buffer = receive_floats(static_cast<size_t>(point_floats + 1) * count, h[7] > 0 ? 1055 : 1293);
  if (buffer == nullptr) return false;
  float *desired = buffer + static_cast<size_t>(point_floats) * count;
  if (h[7] == 0)
    make_filter_correction_from_pulse(h[0], h[1], buffer, desired);
  else
    make_filter_correction(h[7], buffer, desired);
  std::free(buffer);
  return true;
}

bool take_iq_correction() {
  uint8_t flag = 0;
  if (!request(NETMSG_IQ_CORR, &flag, 1)) return false;
  if (flag == 0) return true;
  if (flag != 1) return refuse_sender_value("I/Q correction flag", flag);
  uint8_t sb[4];
  if (!net_recv_exact(sb, 4)) return false;
  const int32_t s = static_cast<int32_t>(get_le32(sb));
  if (!iq_segment_count_valid(s))
    return refuse_sender_value("I/Q segment count", s);
  float *segments = receive_floats(4 * static_cast<size_t>(point_floats) * s, 1049);
  if (segments == nullptr) return false;
  iq_segments = s;
  iq_segment_corr = segments;
  load_iq_correction_table();
  iq_segment_corr = nullptr;
  std::free(segments);
  return true;
}

}  // namespace

bool net_receiver_handshake() {
  screen_text(1, 5, "Connect sucessful !!");
  screen_text(1, 6, "Waiting for mode info");
  refresh_screen();
  uint8_t r[32];
  if (!request(NETMSG_MODE_INFO, r, 32)) return false;
  int32_t v[8];
  for (int i = 0; i < 8; i++) v[i] = static_cast<int32_t>(get_le32(r + 4 * i));
  const bool fft1_format = network_fft1_input();
  if (!take_mode_info(v, fft1_format)) return false;
  load_mode_parameters(0);
  if (kill_all_flag) return false;
  if (fft1_format) genparm[FIRST_FFT_WINDOW] = v[7];
  if (words32_input() && (static_cast<uint32_t>(ui.network_flag) & 0x10000u) != 0) {
    ui.rx_input_mode &= ~1;
    ad_read_bytes /= 2;
  }
  fg.direction = 0;
  rx_direction = 0;
  plan_dsp_sizes();
  if (kill_all_flag || run_status != 0) return false;
  allocate_fft1_fft2(1);
  if (kill_all_flag || run_status != 0) return false;
  clear_screen();
  screen_text(1, 6, "Waiting for calibration info");
  refresh_screen();
  fft1_corr_state = 0;
  if (!take_filter_correction()) return false;
  return take_iq_correction();
}

}  // namespace ombrix

// Two real instances in a private network namespace, each under a virtual
// display of its own, tried as a user would: the sender replays a generated
// recording with the raw16 stream on (key T, then key 1); the receiver takes
// it (key R, then a mode) and records its input with key S. The recording
// the receiver made holds the sender's samples byte for byte, also while a
// harness peer sends hostile datagrams beside the stream, some with the
// sender's own address. A standard capture tool reads the stream's
// datagrams with their header fields in place. The timf2 and fft2 streams,
// which no instance takes, are heard by the harness from a sender whose run
// has the second FFT: their headers, sequence numbers and offsets follow
// the fill rules, timf2 carries the sender's recording point for point, and
// every fft2 transform has its tone in the bin of the tone's frequency, as
// far above the noise as the recording's levels make it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "net/net.h"
#include "net/receive.h"
#include "tests/input/input_testing.h"
#include "tests/net/net_testing.h"
#include "tests/support/netns.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 80 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;
// 16384 I/Q frames of two 16-bit words a second: a recording of whole
// seconds is a whole number of blocks, so that its loop is seamless.
constexpr int RATE = 16384;
constexpr int BASE_PORT = 50000;

std::string par_network(int send_raw, int send_fft1, int receive_raw, int receive_fft1,
                        int send_timf2 = 0, int send_fft2 = 0) {
  const int32_t v[PAR_NETWORK_KEYS] = {0, 0, BASE_PORT, send_raw, send_fft1, send_fft2, send_timf2,
                                       receive_raw, receive_fft1, PAR_NETWORK_IP1, 0, 0, 0, 0};
  return test::par_network_lines(v);
}

// A UDP socket joined to the send group on a stream's port.
int group_listener(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  ip_mreq m{};
  inet_pton(AF_INET, "239.255.0.0", &m.imr_multiaddr);
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return -1;
  return fd;
}

// The next datagram within `seconds`, with its source.
bool next_datagram(int fd, std::vector<uint8_t> &d, sockaddr_in &from, double seconds) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  d.resize(2000);
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
  if (n < 0) return false;
  d.resize(static_cast<size_t>(n));
  return true;
}

// Datagrams to the group with any source port, built whole (raw socket):
// the harness speaks with the sender's own address.
struct spoofer {
  int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  ~spoofer() {
    if (fd >= 0) ::close(fd);
  }
  void send(uint16_t source_port, int port, const std::vector<uint8_t> &payload) const {
    std::vector<uint8_t> b(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto *ip = reinterpret_cast<iphdr *>(b.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 1;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(b.size()));
    inet_pton(AF_INET, "127.0.0.1", &ip->saddr);
    inet_pton(AF_INET, "239.255.0.0", &ip->daddr);
    auto *udp = reinterpret_cast<udphdr *>(b.data() + sizeof(iphdr));
    udp->source = source_port;
    udp->dest = htons(static_cast<uint16_t>(port));
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
    udp->check = 0;  // no checksum (IPv4 allows it)
    std::memcpy(b.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->daddr;
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
};

// The hostile datagrams, each made from a packet of the stream.
std::vector<std::vector<uint8_t>> hostile_datagrams(const std::vector<uint8_t> &good) {
  std::vector<std::vector<uint8_t>> v;
  auto with = [&](auto change) {
    std::vector<uint8_t> d = good;
    change(d);
    v.push_back(d);
  };
  with([](std::vector<uint8_t> &d) { d.resize(NET_PACKET_BYTES - 1); });
  with([](std::vector<uint8_t> &d) { d.resize(NET_PACKET_BYTES + 1, 0x55); });
  with([](std::vector<uint8_t> &d) { d.resize(100); });
  with([](std::vector<uint8_t> &d) { put_le_double(d.data(), std::numeric_limits<double>::quiet_NaN()); });
  with([](std::vector<uint8_t> &d) { put_le_double(d.data(), HUGE_VAL); });
  with([](std::vector<uint8_t> &d) { d[23] = 0; });
  with([](std::vector<uint8_t> &d) { d[23] = 5; });
  for (int32_t off : {-2, 1 << 30, std::numeric_limits<int32_t>::min(), 1})
    with([off](std::vector<uint8_t> &d) {
      put_le32(d.data() + 16, static_cast<uint32_t>(off));
      // The next sequence number: only the offset is wrong.
      put_le16(d.data() + 20, static_cast<uint16_t>(get_le16(d.data() + 20) + 1));
    });
  return v;
}

// The first index of `needle` in `hay`, npos when absent.
size_t find_bytes(const std::string &hay, const std::string &needle) { return hay.find(needle); }

struct instance {
  test::temp_dir dir;
  std::string recording_format = "raw16";
  // What the sender's recording holds, and its parameter file (Normal CW
  // with its defaults when empty).
  std::string signal = "--tone 1000:-20 --noise -50";
  int seconds = 3;  // of the recording
  std::string parameters;
  test::virtual_display display{1024, 768};
  test::real_program p;
  bool start() {
    p.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    p.stderr_path = dir.file("stderr.txt");
    return p.start(display, dir.path) && test::window_shows(display, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45");
  }
  bool shows(int row, const std::string &text, double seconds = 30.0) {
    return test::window_shows(display, WIDTH, HEIGHT, 1, row, text, seconds);
  }
  // The sender: a looped I/Q recording of `seconds` in Normal CW with its own
  // parameters, replayed with key 1 after key T switched sending on.
  ::testing::AssertionResult start_sending(const std::string &network) {
    std::string printed;
    if (test::make_recording("--format " + recording_format + " --rate " + std::to_string(RATE) +
                                 " --iq --seconds " + std::to_string(seconds) + " " + signal + " " + dir.file("rec.raw"),
                             &printed) != 0)
      return ::testing::AssertionFailure() << printed;
    test::write_file(dir.file("par_userint"), test::userint_file(test::default_ui()));
    test::write_file(dir.file("par_rec"), parameters.empty() ? test::recording_parameters(
                                                                   MODE_NORMAL_CW, true, true, false, RATE)
                                                             : parameters);
    test::write_file(dir.file("adfile"), "rec.raw par_rec\n");
    test::write_file(dir.file("par_network"), network);
    if (!start()) return ::testing::AssertionFailure() << "no main menu";
    if (!p.type(display, "t") || !shows(0, "NETSEND")) return ::testing::AssertionFailure() << "not sending";
    if (!p.type(display, "1")) return ::testing::AssertionFailure() << "key 1";
    return ::testing::AssertionSuccess();
  }
  // The receiver: Normal CW from the network (key R, then key B), the
  // menu's header naming the format.
  ::testing::AssertionResult start_receiving(const std::string &network, const std::string &header) {
    test::write_file(dir.file("par_userint"), test::userint_file(test::default_ui()));
    test::write_file(dir.file("par_cw"), test::mode_parameters(MODE_NORMAL_CW, RATE));
    test::write_file(dir.file("par_network"), network);
    if (::mkdir(dir.file("ombrix_data").c_str(), 0755) != 0) return ::testing::AssertionFailure() << "mkdir";
    if (!start()) return ::testing::AssertionFailure() << "no main menu";
    if (!p.type(display, "r") || !shows(0, header)) return ::testing::AssertionFailure() << "no " << header;
    if (!p.type(display, "b")) return ::testing::AssertionFailure() << "key b";
    return ::testing::AssertionSuccess();
  }
  // The run's wide graph shows its frequency scale (the mode file's
  // record "par_cw_wg" for the receiver, "par_rec_wg" for the sender).
  ::testing::AssertionResult run_shown(test::scale_fit &fit, const std::string &record = "par_cw_wg") {
    test::window_place w;
    if (test::scale_shown(display, WIDTH, HEIGHT, dir.file(record), 3, 60.0, w, fit))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << test::screen_dump() << test::read_file(p.stderr_path);
  }
};

// A raw stream between the instances: the sender's recording of 16-bit
// samples or of 32-bit words, the stream's send bit, the receive format,
// the menu's name of it and the port offset.
struct raw_case {
  const char *format;
  int send_raw, receive_raw;
  const char *header;
  int port_offset;
};

void raw_stream_between_instances(const raw_case &c) {
  // The sender: a looped I/Q recording in Normal CW, the stream sent.
  instance sender;
  sender.recording_format = c.format;
  const std::string recording = sender.dir.file("rec.raw");
  const int port = BASE_PORT + c.port_offset;
  // The stream as a standard capture tool sees it.
  const std::string capture = sender.dir.file("capture.pcap");
  const std::string tcpdump = "tcpdump -i lo -n -U -c 8 -w " + capture + " udp dst port " +
                              std::to_string(port) + " >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(tcpdump.c_str()), 0);
  ASSERT_TRUE(sender.start_sending(par_network(c.send_raw, 0, 0, 0)));
  // The harness hears the stream: the sender's address.
  const int listen = group_listener(port);
  ASSERT_GE(listen, 0);
  int buffer = 1 << 22;
  setsockopt(listen, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  std::vector<uint8_t> packet;
  sockaddr_in from{};
  ASSERT_TRUE(next_datagram(listen, packet, from, 30.0)) << "no datagram";
  EXPECT_EQ(packet.size(), static_cast<size_t>(NET_PACKET_BYTES));

  // The stream as the harness hears it, packet by packet, for the whole
  // test: the sender's input blocks as they went out.
  std::atomic<bool> hearing{true};
  std::string heard;
  int heard_gaps = 0;
  std::thread hear([&] {
    std::vector<uint8_t> d;
    sockaddr_in src{};
    int last = get_le16(packet.data() + 20);
    while (hearing) {
      if (!next_datagram(listen, d, src, 0.05)) continue;
      if (!net_same_host(src, from) ||
          net_check_datagram(d.data(), static_cast<int>(d.size())) != NET_DATAGRAM_TAKEN)
        continue;
      // The harness's own hostile copies carry old sequence numbers.
      const int sequence = get_le16(d.data() + 20);
      const int ahead = (sequence - last) & 0xffff;
      if (ahead == 0 || ahead > 1000) continue;
      if (ahead != 1) heard_gaps++;
      last = sequence;
      heard.append(reinterpret_cast<const char *>(d.data()) + NET_HEADER_BYTES, NET_DATA_BYTES);
    }
  });

  // The receiver: Normal CW from the network, raw16.
  instance receiver;
  ASSERT_TRUE(receiver.start_receiving(par_network(0, 0, c.receive_raw, 0), c.header));
  // The run is up when its wide graph shows a frequency scale.
  test::scale_fit fit;
  ASSERT_TRUE(receiver.run_shown(fit));
  ASSERT_TRUE(receiver.p.type(receiver.display, "s"));
  ASSERT_TRUE(receiver.shows(1, "Enter file name for raw data.", 10.0)) << test::screen_dump();

  // Hostile datagrams while the receiver records: from the sender's own
  // address and from a second sender.
  std::atomic<bool> hostile_on{true};
  std::thread hostile([&] {
    spoofer s;
    const int second = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "239.255.0.0", &to.sin_addr);
    const auto bad = hostile_datagrams(packet);
    while (hostile_on) {
      for (const auto &d : bad) s.send(from.sin_port, port, d);
      ::sendto(second, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(second);
  });
  ASSERT_TRUE(receiver.p.type_text(receiver.display, "got"));
  ASSERT_TRUE(receiver.p.type(receiver.display, "Return"));
  const std::string got = receiver.dir.file("ombrix_data/got.raw");
  // 1.5 s of samples.
  for (int i = 0; i < 3000 && test::file_size(got) < 3 * RATE * 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(receiver.p.type(receiver.display, "s"));
  hostile_on = false;
  hostile.join();
  long last = -1;
  for (int i = 0; i < 100 && test::file_size(got) != last; i++) {
    last = test::file_size(got);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(receiver.p.wait_exit(0.1)) << "the receiver ended: " << test::read_file(receiver.p.stderr_path);

  hearing = false;
  hear.join();
  EXPECT_EQ(heard_gaps, 0);
  const std::string taken = test::read_file(got);
  ASSERT_GT(taken.size(), static_cast<size_t>(RAW_HEADER_BYTES + 2 * RATE * 2))
      << (test::capture_into_frame_buffer(receiver.display, WIDTH, HEIGHT), test::screen_dump())
      << test::read_file(receiver.p.stderr_path);
  const std::string samples = taken.substr(RAW_HEADER_BYTES);
  // The receiver's samples are a stretch of the sender's stream, which
  // holds the recording: a second of it, as recorded, is among them.
  EXPECT_NE(find_bytes(heard, samples), std::string::npos)
      << "the receiver's " << samples.size() << " bytes are not the sender's";
  const std::string recorded = test::read_file(recording).substr(RAW_HEADER_BYTES);
  // The stream holds the recording (apart from the block each of its
  // loops begins with): of three stretches of it, not two straddle a loop.
  int in_recording = 0;
  for (size_t at : {size_t{0}, heard.size() / 3, 2 * heard.size() / 3})
    in_recording += find_bytes(recorded, heard.substr(at, 2048)) != std::string::npos;
  EXPECT_GE(in_recording, 2);

  // The capture: every datagram 1416 bytes with the header of the raw16
  // stream, its sequence numbers counting by one.
  FILE *dump = popen(("tcpdump -r " + capture + " -n -x 2>/dev/null").c_str(), "r");
  ASSERT_NE(dump, nullptr);
  std::vector<std::vector<uint8_t>> captured;
  char line[512];
  while (std::fgets(line, sizeof line, dump) != nullptr) {
    if (std::strstr(line, "UDP, length") != nullptr) {
      EXPECT_NE(std::strstr(line, "UDP, length 1416"), nullptr) << line;
      captured.emplace_back();
      continue;
    }
    const char *hex = std::strchr(line, ':');
    if (hex == nullptr || captured.empty()) continue;
    unsigned v;
    int used;
    for (const char *c = hex + 1; std::sscanf(c, " %4x%n", &v, &used) == 1; c += used) {
      captured.back().push_back(static_cast<uint8_t>(v >> 8));
      captured.back().push_back(static_cast<uint8_t>(v));
    }
  }
  pclose(dump);
  ASSERT_GE(captured.size(), 2u);
  int last_sequence = -1;
  for (const auto &c : captured) {
    ASSERT_GE(c.size(), 28u + NET_HEADER_BYTES);
    const uint8_t *h = c.data() + 28;  // behind the IP and UDP headers
    EXPECT_EQ(get_le_float(h + 12), -1.0f);
    EXPECT_EQ(static_cast<int8_t>(h[22]), -1);
    EXPECT_EQ(static_cast<int8_t>(h[23]), 1);
    const int32_t offset = static_cast<int32_t>(get_le32(h + 16));
    EXPECT_GE(offset, 0);
    EXPECT_EQ(offset % 2, 0);
    const int sequence = get_le16(h + 20);
    if (last_sequence >= 0) {
      EXPECT_EQ(sequence, (last_sequence + 1) & 0xffff);
    }
    last_sequence = sequence;
  }
  ::close(listen);
  ASSERT_TRUE(receiver.p.type(receiver.display, "x"));
  ASSERT_TRUE(sender.p.type(sender.display, "x"));
}

// One test per stream, each two real instances.
TEST(NetInstances, ReceiverRecordsTheSendersRaw16SamplesByteForByte) {
  // Two instances built with ThreadSanitizer do not keep real time.
  if (!test::real_time_holds)
    GTEST_SKIP() << "two instances under ThreadSanitizer do not keep real time";
  if (!test::in_network_namespace()) return test::run_in_network_namespace();
  raw_stream_between_instances({"raw16", 1, 0x10000, "NETWORK RX INPUT RAW16", 0});
}

// 32-bit words in their packed 18-bit form, as the receiver's raw recording
// keeps them too.
TEST(NetInstances, ReceiverRecordsTheSendersRaw18SamplesByteForByte) {
  // Two instances built with ThreadSanitizer do not keep real time.
  if (!test::real_time_holds)
    GTEST_SKIP() << "two instances under ThreadSanitizer do not keep real time";
  if (!test::in_network_namespace()) return test::run_in_network_namespace();
  raw_stream_between_instances({"raw32", 2, 0x20000, "NETWORK RX INPUT RAW18", 1});
}

// The fft1 stream: the receiver takes the sender's transforms as its input
// (key R with format FFT1) and runs on them: its wide graph has the
// sender's frequency scale, which needs the sender's transform size and
// rate; the datagrams carry the fft1 stream's header.
TEST(NetInstances, ReceiverRunsOnTheSendersFft1Transforms) {
  // Two instances built with ThreadSanitizer do not keep real time: the
  // receiver may wait out its time for the sender's first transforms.
  if (!test::real_time_holds)
    GTEST_SKIP() << "two instances under ThreadSanitizer do not keep real time";
  if (!test::in_network_namespace()) return test::run_in_network_namespace();
  instance sender;
  ASSERT_TRUE(sender.start_sending(par_network(0, 8, 0, 0)));
  const int listen = group_listener(BASE_PORT + 3);
  ASSERT_GE(listen, 0);
  std::vector<uint8_t> packet;
  sockaddr_in from{};
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(next_datagram(listen, packet, from, 30.0))
        << "no fft1 datagram: " << test::read_file(sender.p.stderr_path);
    ASSERT_EQ(net_check_datagram(packet.data(), static_cast<int>(packet.size())), NET_DATAGRAM_TAKEN);
    const net_header h = net_read_header(packet.data());
    EXPECT_EQ(h.param, 0.0f);
    EXPECT_EQ(h.descriptor, 0);
    EXPECT_EQ(h.offset % 4, 0);
  }
  ::close(listen);
  test::scale_fit sent_fit;
  ASSERT_TRUE(sender.run_shown(sent_fit, "par_rec_wg"));
  instance receiver;
  ASSERT_TRUE(receiver.start_receiving(par_network(0, 0, 0, 0x80000), "NETWORK RX INPUT FFT1"));
  test::scale_fit fit;
  ASSERT_TRUE(receiver.run_shown(fit)) << "the sender: " << test::read_file(sender.p.stderr_path);
  EXPECT_NEAR(fit.hz_per_pixel, sent_fit.hz_per_pixel, 1e-3 * std::abs(sent_fit.hz_per_pixel));
  EXPECT_NEAR(fit.a, sent_fit.a, std::abs(sent_fit.hz_per_pixel));
  EXPECT_FALSE(receiver.p.wait_exit(0.5)) << test::read_file(receiver.p.stderr_path);
  ASSERT_TRUE(receiver.p.type(receiver.display, "x"));
  ASSERT_TRUE(sender.p.type(sender.display, "x"));
}

// ---------------------------------------------------------------- the second-FFT streams

using cd = std::complex<double>;

// The I/Q samples of a raw16 recording of one RF channel.
std::vector<cd> recording_iq(const std::string &path) {
  const std::string b = test::read_file(path);
  std::vector<cd> x;
  for (size_t at = RAW_HEADER_BYTES; at + 4 <= b.size(); at += 4) {
    const auto *p = reinterpret_cast<const uint8_t *>(b.data() + at);
    x.emplace_back(static_cast<int16_t>(get_le16(p)), static_cast<int16_t>(get_le16(p + 2)));
  }
  return x;
}

// The normalised cross-correlation of `count` values of a with the looped
// signal b from `lag` on: 1 when a is b there up to one complex factor.
double correlation(const cd *a, size_t count, const std::vector<cd> &b, size_t lag) {
  cd s = 0;
  double ea = 0, eb = 0;
  for (size_t i = 0; i < count; i++) {
    const cd v = b[(lag + i) % b.size()];
    s += a[i] * std::conj(v);
    ea += std::norm(a[i]);
    eb += std::norm(v);
  }
  return ea > 0 && eb > 0 ? std::abs(s) / std::sqrt(ea * eb) : 0.0;
}

// The datagrams of every listener, in order of arrival, until `enough`
// holds or `seconds` have passed.
void hear(const std::vector<int> &fds, std::vector<std::vector<std::vector<uint8_t>>> &heard,
          const std::function<bool()> &enough, double seconds) {
  heard.resize(fds.size());
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  const double end = now_seconds() + seconds;
  while (!enough() && now_seconds() < end) {
    if (::poll(p.data(), p.size(), 50) <= 0) continue;
    for (size_t i = 0; i < p.size(); i++) {
      if ((p[i].revents & POLLIN) == 0) continue;
      std::vector<uint8_t> d(2000);
      const ssize_t n = ::recv(fds[i], d.data(), d.size(), 0);
      if (n < 0) continue;
      d.resize(static_cast<size_t>(n));
      heard[i].push_back(std::move(d));
    }
  }
}

// A weak tone in stronger noise (so that neither the selective limiter nor
// the noise blanker acts on it, and a stretch of the noise tells one place
// of the recording from every other), 1000 Hz above the tuned frequency.
constexpr double TONE_HZ = 1000.0;
constexpr const char *WEAK_TONE_IN_NOISE = "--tone 1000:-40 --noise -35";
// The chain settles within the first two seconds of the run: the automatic
// dumb blanker starts from a limit far below this noise and zeroes most of
// timf2's weak part until its limit has climbed above the noise (by up to
// 31 times per measuring period of 8 passes, about 0.3 s here): the
// content is checked from there on, up to the recording's first loop,
// where the replay hands on a block of zeros between its end and its start.
constexpr int SETTLED_POINTS = 2 * RATE;
constexpr int RECORDING_SECONDS = 5, RECORDING_POINTS = RECORDING_SECONDS * RATE;

// The recording's complex samples as timf2 holds them: the first FFT keeps
// its bins conjugated with zero frequency in the middle (bin N/2), so its
// backward transform gives conj(x(n)) (-1)^n, up to one complex factor.
std::vector<cd> as_timf2(const std::vector<cd> &x) {
  std::vector<cd> z(x.size());
  for (size_t n = 0; n < x.size(); n++) z[n] = std::conj(x[n]) * (n % 2 != 0 ? -1.0 : 1.0);
  return z;
}

// The tone's complex amplitude in the recording, and the power of the rest
// (the noise) per sample.
void tone_and_noise(const std::vector<cd> &x, double hz, cd &amplitude, double &noise) {
  cd s = 0;
  double total = 0;
  for (size_t n = 0; n < x.size(); n++) {
    s += x[n] * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(n) / RATE);
    total += std::norm(x[n]);
  }
  amplitude = s / static_cast<double>(x.size());
  noise = total / static_cast<double>(x.size()) - std::norm(amplitude);
}

// The datagrams of a stream: each 1416 bytes, taken by the packet check,
// with the sender's direction, from the stream's first packet on with the
// sequence numbers counting by one.
void check_datagrams(const std::vector<std::vector<uint8_t>> &packets) {
  ASSERT_FALSE(packets.empty());
  int last = 0;
  for (const auto &d : packets) {
    ASSERT_EQ(d.size(), static_cast<size_t>(NET_PACKET_BYTES));
    ASSERT_EQ(net_check_datagram(d.data(), static_cast<int>(d.size())), NET_DATAGRAM_TAKEN);
    const net_header h = net_read_header(d.data());
    ASSERT_EQ(h.sequence, (last + 1) & 0xffff) << "after " << last;
    EXPECT_EQ(h.direction, 1);
    last = h.sequence;
  }
}

// The values of the packets' data areas, one after the other: floats, or
// 16-bit integers.
std::vector<float> stream_values(const std::vector<std::vector<uint8_t>> &packets, bool floats) {
  std::vector<float> v;
  for (const auto &d : packets) {
    const uint8_t *q = d.data() + NET_HEADER_BYTES;
    if (floats)
      for (int i = 0; i < NET_DATA_BYTES; i += 4) v.push_back(get_le_float(q + i));
    else
      for (int i = 0; i < NET_DATA_BYTES; i += 2) v.push_back(static_cast<int16_t>(get_le16(q + i)));
  }
  return v;
}

// What the sender said over the control channel about its input.
struct sender_sizes {
  int speed = 0, rf_channels = 0, ad_read_bytes = 0, fft1_size = 0;
};

// The timf2 stream: the rate and the form in every header; offsets, in
// whole points, within the block and, from packet to packet, either one
// packet further in the same block or a place in a later one; the points
// are the recording as timf2 holds it, without a gap, a repeat or a shift.
void check_timf2(const std::vector<std::vector<uint8_t>> &packets, const sender_sizes &s,
                 bool floats, const std::vector<cd> &recording) {
  check_datagrams(packets);
  const int point_floats = 2 * s.rf_channels;
  // Float offsets count half the bytes.
  const int end = floats ? s.ad_read_bytes / 2 : s.ad_read_bytes;
  const int per_packet = floats ? NET_DATA_BYTES / 2 : NET_DATA_BYTES;
  int last = -1;
  for (const auto &d : packets) {
    const net_header h = net_read_header(d.data());
    ASSERT_EQ(h.param, static_cast<float>(s.speed));
    ASSERT_EQ(h.descriptor, floats ? -s.rf_channels : s.rf_channels);
    ASSERT_TRUE(net_offset_fits(h.offset, end, 2 * point_floats)) << h.offset;
    if (last >= 0) {
      ASSERT_TRUE(h.offset == last + per_packet || h.offset <= per_packet) << last << " then " << h.offset;
    }
    last = h.offset;
  }
  const std::vector<float> v = stream_values(packets, floats);
  std::vector<cd> t;
  for (size_t i = 0; i + 2 <= v.size(); i += 2) t.emplace_back(v[i], v[i + 1]);
  const std::vector<cd> z = as_timf2(recording);
  // Where the settled stream stands in the recording.
  constexpr size_t ANCHOR = 1024, CHUNK = 256;
  ASSERT_GE(t.size(), static_cast<size_t>(SETTLED_POINTS) + ANCHOR);
  double best = 0;
  size_t lag = 0;
  for (size_t l = 0; l < z.size(); l++) {
    const double r = correlation(t.data() + SETTLED_POINTS, ANCHOR, z, l);
    if (r > best) {
      best = r;
      lag = l;
    }
  }
  ASSERT_GT(best, 0.98);
  // The stream began with the run, a little before the recording's first
  // sample reached timf2.
  const size_t start = (lag + z.size() - SETTLED_POINTS) % z.size();
  ASSERT_GT(start, z.size() - 4096) << "the stream begins at " << start;
  // Every stretch up to the loop at the same place (a stretch elsewhere
  // correlates near 0). The dumb blanker zeroes the weak part of the points
  // above 5 times the noise level, some 4 % of the noise power on average
  // and up to twice that in a short stretch where the limiter left the
  // whole signal weak (its factors raised out of the way, as in the 16-bit
  // case).
  const size_t loop = 2 * z.size() - start;
  int chunks = 0;
  for (size_t j = SETTLED_POINTS; j + CHUNK + ANCHOR <= std::min(loop, t.size()); j += CHUNK, chunks++)
    ASSERT_GT(correlation(t.data() + j, CHUNK, z, (start + j) % z.size()), 0.9) << "point " << j;
  EXPECT_GE(chunks, RATE / static_cast<int>(CHUNK));
}

// The fft2 stream: the rate and form in the packets of even sequence, the
// window power and the transform's log2 size in the odd ones; offsets
// counting the values within a transform from packet to packet; in every
// transform the tone in the bin of its frequency, as high above the noise
// floor as the recording's levels and the window make it, and its phase
// turning by the same step from transform to transform.
void check_fft2(const std::vector<std::vector<uint8_t>> &packets, const sender_sizes &s, bool floats,
                int window_power, const std::vector<cd> &recording) {
  check_datagrams(packets);
  int fft2_n = -1;
  for (const auto &d : packets) {
    const net_header h = net_read_header(d.data());
    if (h.sequence % 2 == 0) {
      ASSERT_EQ(h.param, static_cast<float>(s.speed)) << h.sequence;
      ASSERT_EQ(h.descriptor, floats ? -s.rf_channels : s.rf_channels) << h.sequence;
    } else {
      ASSERT_EQ(h.param, static_cast<float>(window_power)) << h.sequence;
      if (fft2_n < 0) fft2_n = h.descriptor;
      ASSERT_EQ(h.descriptor, fft2_n) << h.sequence;
    }
  }
  const int N = 1 << fft2_n;
  ASSERT_GE(N, s.fft1_size);
  const int per_transform = 2 * s.rf_channels * N;
  const int per_packet = floats ? NET_DATA_BYTES / 4 : NET_DATA_BYTES / 2;
  int expected = 0;
  for (const auto &d : packets) {
    const net_header h = net_read_header(d.data());
    ASSERT_EQ(h.offset, expected) << "sequence " << h.sequence;
    expected = (h.offset + per_packet) % per_transform;
  }
  const std::vector<float> v = stream_values(packets, floats);
  // The tone's bin: zero frequency in the middle, as in the first FFT.
  const double tone_bin = N / 2 + TONE_HZ * N / RATE;
  // The tone over the noise of one bin, for the windowed transform of the
  // recording's levels.
  cd amplitude;
  double noise;
  tone_and_noise(recording, TONE_HZ, amplitude, noise);
  double sum_w = 0, sum_w2 = 0;
  for (int m = 0; m < N; m++) {
    const double w = std::pow(std::sin((m + 0.5) * std::numbers::pi / N), window_power);
    sum_w += w;
    sum_w2 += w * w;
  }
  const double expected_ratio = std::norm(amplitude) * sum_w * sum_w / (noise * sum_w2);
  // The transforms made from the settled stretch, before the loop: the
  // packets carry the replay's time of the block they went out with, the
  // settling time after the first one for the first transform taken, and
  // back at the recording's start from the loop on.
  auto sent_at = [&](size_t transform) {
    return net_read_header(packets[transform * per_transform / per_packet].data()).time_ms;
  };
  const size_t transforms = v.size() / per_transform;
  size_t first = 1;
  while (first < transforms && sent_at(first) - sent_at(0) < 1000.0 * SETTLED_POINTS / RATE) first++;
  size_t end = first;
  while (end < transforms && sent_at(end) >= sent_at(end - 1)) end++;
  ASSERT_GT(end, first + 8) << transforms << " transforms";
  double tone_power = 0, noise_power = 0;
  int noise_bins = 0;
  std::vector<double> phase;
  for (size_t tr = first; tr < end; tr++) {
    const float *x = v.data() + tr * per_transform;
    std::vector<double> pw(N);
    int peak = 0;
    for (int k = 0; k < N; k++) {
      pw[k] = std::norm(cd(x[2 * k], x[2 * k + 1]));
      if (pw[k] > pw[peak]) peak = k;
    }
    ASSERT_LE(std::abs(peak - tone_bin), 0.5) << "transform " << tr;
    const int k0 = static_cast<int>(std::lround(tone_bin));
    tone_power += pw[k0];
    phase.push_back(std::arg(cd(x[2 * k0], x[2 * k0 + 1])));
    for (int k = N / 32; k < N - N / 32; k++) {
      if (std::abs(k - k0) <= 16) continue;
      noise_power += pw[k];
      noise_bins++;
    }
  }
  const size_t made = phase.size();
  const double ratio = tone_power / static_cast<double>(made) / (noise_power / noise_bins);
  EXPECT_NEAR(10 * std::log10(ratio), 10 * std::log10(expected_ratio), 1.5)
      << ratio << " against " << expected_ratio;
  // A repeated or a missing transform would turn the phase by another step.
  const double step = std::remainder(phase[1] - phase[0], 2 * std::numbers::pi);
  EXPECT_GT(std::abs(step), 0.5) << "the tone's phase does not move";
  for (size_t i = 1; i < made; i++)
    ASSERT_LT(std::abs(std::remainder(phase[i] - phase[i - 1] - step, 2 * std::numbers::pi)), 0.4)
        << "transform " << first + i;
}

// A sender whose run has the second FFT sends timf2 and fft2 (and raw16,
// which opens the control channel); the harness hears both streams from
// their first packets on, as a standard peer, and asks the sender for its
// sizes. The mode's defaults choose the float form of timf2 and the fft2
// ring; `sixteen` the 16-bit form, with the MMX kernels of the second FFT
// and the backward transform and a tenth of the first FFT's amplitude,
// which keeps the tone below "Sellim maxlevel" (above it the 16-bit form
// scales the tone's bins down by the limiter's factor).
void second_fft_streams_of_a_sender(bool sixteen) {
  const bool floats = !sixteen;
  instance sender;
  sender.signal = WEAK_TONE_IN_NOISE;
  sender.seconds = RECORDING_SECONDS;
  std::string &parameters = sender.parameters;
  parameters = test::recording_parameters(MODE_NORMAL_CW, true, true, false, RATE);
  ASSERT_TRUE(test::set_record_field(parameters, genparm_keys[SECOND_FFT_ENABLE], "1"));
  if (sixteen) {
    ASSERT_TRUE(test::set_record_field(parameters, genparm_keys[SECOND_FFT_VERSION], "2"));
    ASSERT_TRUE(test::set_record_field(parameters, genparm_keys[FIRST_BCKFFT_VERSION], "1"));
    ASSERT_TRUE(test::set_record_field(parameters, genparm_keys[SELLIM_MAXLEVEL], "1000000"));
  }
  // The largest attenuation the 512-point first FFT of this rate permits.
  ASSERT_TRUE(test::set_record_field(parameters, genparm_keys[FIRST_BCKFFT_ATT_N], "4"));
  const int window_power = std::atoi(test::record_field(parameters, genparm_keys[SECOND_FFT_WINDOW]).c_str());
  const int timf2_fd = group_listener(BASE_PORT + NET_TIMF2), fft2_fd = group_listener(BASE_PORT + NET_FFT2);
  ASSERT_GE(timf2_fd, 0);
  ASSERT_GE(fft2_fd, 0);
  for (int fd : {timf2_fd, fft2_fd}) {
    int buffer = 1 << 23;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  ASSERT_TRUE(sender.start_sending(par_network(1, 0, 0, 0, 16, 32)));
  // The recording up to its loop, with a second to spare.
  std::vector<std::vector<std::vector<uint8_t>>> heard;
  const size_t timf2_packets = static_cast<size_t>(RECORDING_POINTS) * (floats ? 8 : 4) / NET_DATA_BYTES;
  hear({timf2_fd, fft2_fd}, heard,
       [&] { return heard[0].size() > timf2_packets && heard[1].size() > 2 * timf2_packets; }, 60.0);
  ::close(timf2_fd);
  ::close(fft2_fd);
  // The sender's sizes, as a receiver asks for them.
  sender_sizes s;
  {
    test::client control;
    ASSERT_GE(control.fd, 0);
    control.send_bytes(test::message(NETMSG_MODE_INFO, 0));
    const std::vector<uint8_t> info = control.receive(32);
    ASSERT_EQ(info.size(), 32u);
    s.speed = static_cast<int32_t>(get_le32(info.data()));
    s.rf_channels = static_cast<int32_t>(get_le32(info.data() + 8));
    s.ad_read_bytes = static_cast<int32_t>(get_le32(info.data() + 16));
    s.fft1_size = static_cast<int32_t>(get_le32(info.data() + 20));
  }
  ASSERT_EQ(s.speed, RATE);
  ASSERT_EQ(s.rf_channels, 1);
  EXPECT_FALSE(sender.p.wait_exit(0.1)) << test::read_file(sender.p.stderr_path);
  const std::vector<cd> recording = recording_iq(sender.dir.file("rec.raw"));
  ASSERT_EQ(recording.size(), static_cast<size_t>(RECORDING_POINTS));
  {
    SCOPED_TRACE("timf2");
    check_timf2(heard[0], s, floats, recording);
  }
  {
    SCOPED_TRACE("fft2");
    check_fft2(heard[1], s, floats, window_power, recording);
  }
  EXPECT_TRUE(test::end_normal_cw_run(sender.p, sender.display, WIDTH, HEIGHT));
}

// The timf2 and fft2 streams, which no instance of the program takes as its
// input: the harness is their receiver.
TEST(NetInstances, SecondFftStreamsCarryTheRecordingAsTimf2AndItsTransforms) {
  if (!test::in_network_namespace()) return test::run_in_network_namespace();
  second_fft_streams_of_a_sender(false);
}

TEST(NetInstances, SixteenBitSecondFftStreamsCarryTheRecordingAsTimf2AndItsTransforms) {
  if (!test::in_network_namespace()) return test::run_in_network_namespace();
  second_fft_streams_of_a_sender(true);
}

}  // namespace
}  // namespace ombrix

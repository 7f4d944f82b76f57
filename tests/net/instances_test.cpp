// Two real instances in a private network namespace, each under a virtual
// display of its own, tried as a user would: the sender replays a generated
// recording with the raw16 stream on (key T, then key 1); the receiver takes
// it (key R, then a mode) and records its input with key S. The recording
// the receiver made holds the sender's samples byte for byte, also while a
// harness peer sends hostile datagrams beside the stream, some with the
// sender's own address. A standard capture tool reads the stream's
// datagrams with their header fields in place.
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
#include <cstdio>
#include <cstring>
#include <limits>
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

std::string par_network(int send_raw, int send_fft1, int receive_raw, int receive_fft1) {
  const int32_t v[PAR_NETWORK_KEYS] = {0, 0, BASE_PORT, send_raw, send_fft1, 0, 0,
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
  // The sender: a looped I/Q recording of 3 s in Normal CW with its own
  // parameters, replayed with key 1 after key T switched sending on.
  ::testing::AssertionResult start_sending(const std::string &network) {
    std::string printed;
    if (test::make_recording("--format " + recording_format + " --rate " + std::to_string(RATE) +
                                 " --iq --seconds 3 --tone 1000:-20 --noise -50 " + dir.file("rec.raw"),
                             &printed) != 0)
      return ::testing::AssertionFailure() << printed;
    test::write_file(dir.file("par_userint"), test::userint_file(test::default_ui()));
    test::write_file(dir.file("par_rec"),
                     test::recording_parameters(MODE_NORMAL_CW, true, true, false, RATE));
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

}  // namespace
}  // namespace ombrix

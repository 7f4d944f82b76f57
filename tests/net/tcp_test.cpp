// The control channel's server (thread 19) against harness clients on the
// loopback of a private network namespace: the exact reply bytes of every
// message code, a message split into single bytes, a client that breaks the
// protocol dropped while the server goes on, a seventeenth receiver
// refused, and the list of listening frequencies the reports build.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "input/input.h"
#include "net/net.h"
#include "params/params.h"
#include "tests/net/net_testing.h"
#include "tests/support/netns.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

using test::in_network_namespace;
using test::run_in_network_namespace;
using test::client;
using test::message;

std::vector<uint8_t> words(const std::vector<int32_t> &v) {
  std::vector<uint8_t> b(4 * v.size());
  for (size_t i = 0; i < v.size(); i++) put_le32(b.data() + 4 * i, static_cast<uint32_t>(v[i]));
  return b;
}

// Thread 19 on a listen socket as the sender's start makes it.
struct server {
  std::thread t;
  server() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(NET_TCP_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 5), 0);
    net_sockets[NET_SLOT_LISTEN] = fd;
    for (int i = 0; i < NET_FREQ_SLOTS; i++) net_freq_table[i] = -1;
    // No screen thread draws here.
    net_spectrum_drawn = nullptr;
    thread_request[THREAD_NET_SERVER] = THRQ_RUN;
    t = std::thread(net_server_thread);
    while (thread_reply[THREAD_NET_SERVER] != THRR_RUNNING) sleep_us(1000);
  }
  void stop() {
    if (!t.joinable()) return;
    thread_request[THREAD_NET_SERVER] = THRQ_LEAVE;
    while (thread_reply[THREAD_NET_SERVER] != THRR_FINISHED) sleep_us(1000);
    thread_request[THREAD_NET_SERVER] = THRQ_NONE;
    t.join();
    net_close_all();
  }
  ~server() { stop(); }
};

void sender_state() {
  ui.rx_ad_speed = 48000;
  ui.rx_ad_channels = 2;
  ui.rx_rf_channels = 1;
  ui.rx_input_mode = 4;
  ui.network_flag = 1;
  ad_read_bytes = 4096;
  fft1_size = 8192;
  fft1_n = 13;
  genparm[FIRST_FFT_WINDOW] = 3;
  genparm[FIRST_FFT_BANDWIDTH] = 25;
  genparm[FIRST_FFT_VERSION] = 2;
}

TEST(NetControlChannel, RepliesSplitMessagesViolatorsAndTheSeventeenth) {
  if (!in_network_namespace()) return run_in_network_namespace();
  sender_state();
  server s;
  struct reply_case {
    int32_t code;
    std::vector<uint8_t> reply;
  } cases[] = {
      {NETMSG_FILTER_CORR, {0}},  // no correction sent: the receiver takes the default
      {NETMSG_IQ_CORR, {0}},
      {NETMSG_FFT1_INFO, words({3, 25, 2})},
      {NETMSG_MODE_INFO, words({48000, 2, 1, 4, 4096, 8192, 13, 3})},
  };
  {
    client c;
    ASSERT_GE(c.fd, 0);
    for (const auto &r : cases) {
      c.send_bytes(message(r.code, -1));
      EXPECT_EQ(c.receive(r.reply.size()), r.reply) << r.code;
    }
    // Messages without a reply give nothing back; the next reply follows.
    c.send_bytes(message(NETMSG_FREQ, 1234));
    c.send_bytes(message(99999, 1));  // an unknown code: logged, nothing sent
    c.send_bytes(message(NETMSG_IQ_CORR, -1));
    EXPECT_EQ(c.receive(2, 0.5), std::vector<uint8_t>{0});
    // The mode request one byte at a time, 20 ms apart.
    const std::vector<uint8_t> m = message(NETMSG_MODE_INFO, -1);
    for (uint8_t b : m) {
      c.send_bytes({b});
      sleep_us(20000);
    }
    EXPECT_EQ(c.receive(32), cases[3].reply);
    // A list whose frequencies come in two parts.
    const std::vector<uint8_t> list = message(NETMSG_FREQ_LIST, 2, {5000000, 7000000});
    c.send_bytes(std::vector<uint8_t>(list.begin(), list.begin() + 11));
    sleep_us(30000);
    c.send_bytes(std::vector<uint8_t>(list.begin() + 11, list.end()));
    c.send_bytes(message(NETMSG_FFT1_INFO, -1));
    EXPECT_EQ(c.receive(12), cases[2].reply);
  }
  // Lists of 0 and of 16 frequencies break the protocol: the client is
  // dropped and the next one is served.
  for (int32_t n : {0, 16, -5}) {
    const int dropped = net_peers_dropped;
    client bad;
    bad.send_bytes(message(NETMSG_FREQ_LIST, n));
    EXPECT_TRUE(bad.closed_by_server()) << n;
    EXPECT_EQ(net_peers_dropped, dropped + 1) << n;
    client good;
    good.send_bytes(message(NETMSG_IQ_CORR, -1));
    EXPECT_EQ(good.receive(1), std::vector<uint8_t>{0}) << n;
  }
  // Sixteen receivers are served, the seventeenth is refused.
  {
    std::vector<client> many(NET_RECEIVERS_MAX);
    for (auto &c : many) ASSERT_GE(c.fd, 0);
    for (auto &c : many) {
      c.send_bytes(message(NETMSG_IQ_CORR, -1));
      EXPECT_EQ(c.receive(1), std::vector<uint8_t>{0});
    }
    const int dropped = net_peers_dropped;
    client extra;
    EXPECT_TRUE(extra.closed_by_server());
    EXPECT_EQ(net_peers_dropped, dropped + 1);
    many[15].send_bytes(message(NETMSG_FFT1_INFO, -1));
    EXPECT_EQ(many[15].receive(12), cases[2].reply);
  }
  // Once they are all gone, a new receiver is served again.
  for (int i = 0; i < 5000 && net_receiver_count != 0; i++) sleep_us(1000);
  EXPECT_EQ(net_receiver_count, 0);
  client last;
  last.send_bytes(message(NETMSG_IQ_CORR, -1));
  EXPECT_EQ(last.receive(1), std::vector<uint8_t>{0});
}

// The reports of two receivers and a list build the sender's list: 1.2345
// Hz and 1.2400 Hz share one entry (within 9999 millihertz); a removal
// takes its entry out.
TEST(NetControlChannel, ReportsBuildTheListOfListeningFrequencies) {
  if (!in_network_namespace()) return run_in_network_namespace();
  sender_state();
  server s;
  client a, b;
  a.send_bytes(message(NETMSG_FREQ, 1234));
  b.send_bytes(message(NETMSG_FREQ, 1240));
  a.send_bytes(message(NETMSG_FREQ_LIST, 2, {9000000, 3000000}));
  b.send_bytes(message(NETMSG_DROP_FREQ, 3005000));
  // A reply after the reports: the server has acted on all of them.
  a.send_bytes(message(NETMSG_IQ_CORR, -1));
  b.send_bytes(message(NETMSG_IQ_CORR, -1));
  ASSERT_EQ(a.receive(1).size(), 1u);
  ASSERT_EQ(b.receive(1).size(), 1u);
  const int receivers = net_receiver_count;
  s.stop();
  EXPECT_EQ(receivers, 2);
  std::vector<int> table;
  for (int i = 0; i < NET_FREQ_SLOTS && net_freq_table[i] != -1; i++) table.push_back(net_freq_table[i]);
  std::sort(table.begin(), table.end());
  ASSERT_EQ(table.size(), 2u);
  EXPECT_NEAR(table[0], 1237, 3);
  EXPECT_EQ(table[1], 9000000);
}

}  // namespace
}  // namespace ombrix

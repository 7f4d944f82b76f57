// "par_network" written and read back byte for byte with the common
// trailer, its validity rules, and the set-up screen and the main menu's
// network keys in scripted sessions.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "net/net.h"
#include "params/params.h"
#include "tests/net/net_testing.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/program.h"
#include "tests/support/session.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"

namespace ombrix {
namespace {

using test::run_session;
using test::session;

std::string slurp(const char *path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string file_text(const int32_t (&v)[PAR_NETWORK_KEYS]) {
  return test::par_network_lines(v) + test::PARFILE_TRAILER;
}

TEST(ParNetwork, WrittenAndReadBackByteForByteWithTheTrailer) {
  test::temp_working_dir d;
  netpar = par_network_rec{};
  netpar.send_group = 7;
  netpar.receive_group = 15;
  netpar.port = 61230;
  netpar.send_raw = 5;
  netpar.send_fft1 = 8;
  netpar.send_fft2 = 32;
  netpar.send_timf2 = 16;
  netpar.receive_raw = 0;
  netpar.ip2 = -3;
  netpar.ip3 = 99;
  netpar.check = 12345;
  ASSERT_EQ(write_par_network(), 0);
  const std::string written = slurp("par_network");
  const int32_t v[PAR_NETWORK_KEYS] = {7, 15, 61230, 5, 8, 32, 16, 0, 0, 2220222, -3, 99, 0, 12345};
  EXPECT_EQ(written, file_text(v));
  netpar = par_network_rec{};
  ASSERT_EQ(read_par_network(), 1);
  EXPECT_EQ(netpar.port, 61230);
  EXPECT_EQ(netpar.send_raw, 5);
  EXPECT_EQ(netpar.ip3, 99);
  ASSERT_EQ(write_par_network(), 0);
  EXPECT_EQ(slurp("par_network"), written);
}

// Each file refused gives the defaults of the first ten slots and 0.
TEST(ParNetwork, InvalidFilesGiveTheDefaults) {
  struct file_case {
    const char *name;
    int32_t v[PAR_NETWORK_KEYS];
    bool valid;
  } cases[] = {
      {"defaults", {0, 0, 50000, 0, 0, 0, 0, 65536, 0, 2220222, 0, 0, 0, 0}, true},
      {"fft1 receive", {1, 2, 65000, 0, 0, 0, 0, 0, 0x80000, 2220222, 0, 0, 0, 0}, true},
      {"ip1 not the check value", {0, 0, 50000, 0, 0, 0, 0, 65536, 0, 2220223, 0, 0, 0, 0}, false},
      {"send group 16", {16, 0, 50000, 0, 0, 0, 0, 65536, 0, 2220222, 0, 0, 0, 0}, false},
      {"port below 50000", {0, 0, 49990, 0, 0, 0, 0, 65536, 0, 2220222, 0, 0, 0, 0}, false},
      {"both receive formats", {0, 0, 50000, 0, 0, 0, 0, 65536, 0x80000, 2220222, 0, 0, 0, 0}, false},
      {"raw send with raw receive", {0, 0, 50000, 1, 0, 0, 0, 65536, 0, 2220222, 0, 0, 0, 0}, false},
      {"fft1 send with fft1 receive", {0, 0, 50000, 0, 8, 0, 0, 0, 0x80000, 2220222, 0, 0, 0, 0}, false},
      {"receive_raw 0x30000", {0, 0, 50000, 0, 0, 0, 0, 0x30000, 0, 2220222, 0, 0, 0, 0}, false},
      {"send_fft2 16", {0, 0, 50000, 0, 0, 16, 0, 0, 0, 2220222, 0, 0, 0, 0}, false},
  };
  for (const auto &c : cases) {
    test::temp_working_dir d;
    std::FILE *f = std::fopen("par_network", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(file_text(c.v).c_str(), f);
    std::fclose(f);
    netpar = par_network_rec{};
    netpar.send_group = 9;  // anything the read must replace
    EXPECT_EQ(read_par_network(), c.valid ? 1 : 0) << c.name;
    const par_network_rec d0;
    EXPECT_EQ(netpar.send_group, c.valid ? c.v[0] : d0.send_group) << c.name;
    EXPECT_EQ(netpar.port, c.valid ? c.v[2] : d0.port) << c.name;
    EXPECT_EQ(netpar.receive_raw, c.valid ? c.v[7] : d0.receive_raw) << c.name;
  }
  test::temp_working_dir d;
  EXPECT_EQ(read_par_network(), 0);  // no file
}

// The set-up screen: the base port keeps a last digit 0; choosing receive
// format A clears the raw send bits; enabling raw send clears the receive
// formats; 0 saves the file and leaves with the network off.
TEST(NetSetupScreen, ChangesAreSettledAndSavedOnExit) {
  const std::string out = run_session([](session &s) {
    s.key('n');
    s.say(s.wait_row(3, "CURRENT NETWORK SETTINGS ARE:") ? "set-up" : "no set-up: " + s.row(3));
    s.keys("1\r");
    s.wait_row(25, "Base port (50000 to 65000) =>");
    s.keys("54327\r");
    s.say(s.wait_row(5, " 1:     Base port = 54320") ? "port 54320" : "port? " + s.row(5));
    s.keys("4\r");  // raw16 on: the receive format goes
    s.say(s.wait_row(8, " 4: Send raw data in 16 bit format ON  (port=54320)") ? "raw16 on" : s.row(8));
    s.say(s.wait_row(14, "10: RX input from network OFF") ? "receive off" : s.row(14));
    s.keys("10\r");
    s.wait_row(31, "Z=None");
    s.key('a');  // raw16 receive: the raw send goes
    s.say(s.wait_row(14, "10: RX input from network ON (Raw data, 16 bit)") ? "receive raw16" : s.row(14));
    s.say(s.wait_row(8, " 4: Send raw data in 16 bit format OFF") ? "raw16 off" : s.row(8));
    s.keys("7\r");  // fft1 send beside raw receive
    s.say(s.wait_row(11, " 7: Send FFT1 transforms ON  (port=54323)") ? "fft1 on" : s.row(11));
    s.keys("0\r");
    s.say(s.wait_text("ESC=Quit program") >= 0 ? "menu" : "no menu");
    const std::string f = slurp("par_network");
    s.say(test::record_field(f, "port") + " " + test::record_field(f, "send_raw") + " " +
          test::record_field(f, "send_fft1") + " " + test::record_field(f, "receive_raw"));
  });
  EXPECT_EQ(out,
            "set-up\nport 54320\nraw16 on\nreceive off\nreceive raw16\nraw16 off\nfft1 on\nmenu\n"
            "54320 0 8 65536\ndriver ended\n");
}

// R and T with the settings: R takes the receive format, T the send bits;
// pressed again each switches its own role off only. Without settings to
// send, T opens the set-up screen with its reason.
TEST(NetSetupScreen, MenuKeysSwitchTheRoles) {
  const std::string out = run_session([](session &s) {
    netpar = par_network_rec{};
    netpar.receive_raw = 0;
    netpar.receive_fft1 = 0;
    netpar.send_fft1 = 8;
    write_par_network();
    s.key('t');
    s.say(s.wait_row(0, "NETSEND") ? "sending" : "not sending");
    s.key('t');
    bool off = false;
    for (int i = 0; i < 500 && !off; i++) {
      off = s.row(0).find("NETSEND") == std::string::npos;
      if (!off) sleep_us(10000);
    }
    s.say(off ? "sending off" : "still sending");
    netpar = par_network_rec{};  // raw16 receive, nothing to send
    write_par_network();
    s.key('r');
    s.say(s.wait_text("NETWORK RX INPUT RAW16") >= 0 ? "receiving raw16" : "not receiving");
    s.key('t');
    s.say(s.wait_row(1, "You have to enable at least one mode to start network transmit.")
              ? "send set-up"
              : "no set-up: " + s.row(1));
    s.keys("0\r");
    s.wait_text("ESC=Quit program");
    // The set-up left the network off: neither role in the menu's header.
    const std::string header = s.row(0);
    s.say(header.find("NETSEND") == std::string::npos && header.find("NETWORK") == std::string::npos
              ? "network off"
              : header);
  });
  EXPECT_EQ(out, "sending\nsending off\nreceiving raw16\nsend set-up\nnetwork off\ndriver ended\n");
}

}  // namespace
}  // namespace ombrix

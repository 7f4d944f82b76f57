// The network settings: the file "par_network" with its checks, the set-up
// screen, the main menu's switches of the send and receive roles, and the
// start of the network at the beginning of a run (sockets, the wait for the
// sender, the control channel's handshake) and its close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "input/input.h"
#include "modes/modes.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Keeps the network settings in netpar, lets the user edit them, and turns them into open sockets
// when a run begins. The main menu goes through net_enable, which rereads the settings file and
// sets stream bits in ui.network_flag, or opens the set-up screen when there is nothing to enable.
// net_start reads the file again and acts on both: low bits of the flag start the sender, high
// bits the receiver. A receiver must hear a datagram before it can connect back, and must connect
// before the handshake can size the chain. Sockets are registered in net_sockets, which
// net_close_all empties.
par_network_rec netpar;
// Set by first_datagram from the source of the first accepted packet; connect_sender uses the host
// part and replaces the port.
sockaddr_in net_sender_address{};

namespace {

constexpr const char *PAR_NETWORK_FILE = "par_network";

// The fields of "par_network" in the order of the file.
void network_fields(par_network_rec &r, parfile_field f[PAR_NETWORK_KEYS]) {
  // The entries point into r, so r has to outlive f. Reading and writing share this table, which
  // keeps both on the same keys and order.
  f[0] = parfile_int("send group", &r.send_group);
  f[1] = parfile_int("receive group", &r.receive_group);
  f[2] = parfile_int("port", &r.port);
  f[3] = parfile_int("send_raw", &r.send_raw);
  f[4] = parfile_int("send_fft1", &r.send_fft1);
  f[5] = parfile_int("send_fft2", &r.send_fft2);
  f[6] = parfile_int("send_timf2", &r.send_timf2);
  f[7] = parfile_int("receive_raw", &r.receive_raw);
  f[8] = parfile_int("receive_fft1", &r.receive_fft1);
  f[9] = parfile_int("ip1", &r.ip1);
  f[10] = parfile_int("ip2", &r.ip2);
  f[11] = parfile_int("ip3", &r.ip3);
  f[12] = parfile_int("ip4", &r.ip4);
  f[13] = parfile_int("check", &r.check);
}

// The defaults: the first ten slots; ip2 to check keep what they hold.
void set_defaults(par_network_rec &r) {
  const par_network_rec d;
  r.send_group = d.send_group;
  r.receive_group = d.receive_group;
  r.port = d.port;
  r.send_raw = d.send_raw;
  r.send_fft1 = d.send_fft1;
  r.send_fft2 = d.send_fft2;
  r.send_timf2 = d.send_timf2;
  r.receive_raw = d.receive_raw;
  r.receive_fft1 = d.receive_fft1;
  r.ip1 = d.ip1;
}

// A set send_fft1 clears receive_fft1; a raw send clears both receive slots.
void settle(par_network_rec &r) {
  // Sending wins over receiving here. Receiving raw data while sending fft1 is left alone, since
  // par_network_valid accepts that pair.
  if (r.send_fft1 != 0) r.receive_fft1 = 0;
  if (r.send_raw != 0) {
    r.receive_raw = 0;
    r.receive_fft1 = 0;
  }
}

// Each setting already holds its own bits (raw 1, 2, 4, fft1 8, timf2 16, fft2 32), so the sum
// acts as an OR: raw16 with fft1 and fft2 gives 1 + 8 + 32 = 41. Bit n stands for stream n in
// net_open_send_sockets.
uint32_t send_mask(const par_network_rec &r) {
  return static_cast<uint32_t>(r.send_raw + r.send_fft1 + r.send_fft2 + r.send_timf2);
}

// Takes the sum of the two receive settings. A sum with two formats set matches no case and gives
// null, which start_receiver reports as error 1253.
const char *receive_name(int32_t format) {
  switch (format) {
    case 0x10000: return "RAW16";
    case 0x20000: return "RAW18";
    case 0x40000: return "RAW24";
    case 0x80000: return "FFT1";
    default: return nullptr;
  }
}

}  // namespace

// Checks each range first, then the combinations: one receive format at most, no raw sending
// together with receiving, and no fft1 in both directions. The highest port, 65000 plus stream
// offset 5, still fits in 16 bits.
bool par_network_valid(const par_network_rec &r) {
  const auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  return in(r.send_group, 0, 15) && in(r.receive_group, 0, 15) && in(r.port, 50000, 65000) &&
         in(r.send_raw, 0, 7) && (r.send_fft1 == 0 || r.send_fft1 == 8) &&
         (r.send_fft2 == 0 || r.send_fft2 == 32) && (r.send_timf2 == 0 || r.send_timf2 == 16) &&
         (r.receive_raw == 0 || r.receive_raw == 0x10000 || r.receive_raw == 0x20000 ||
          r.receive_raw == 0x40000) &&
         (r.receive_fft1 == 0 || r.receive_fft1 == 0x80000) && r.ip1 == PAR_NETWORK_IP1 &&
         !(r.receive_raw != 0 && r.receive_fft1 != 0) &&
         !(r.send_raw != 0 && (r.receive_raw != 0 || r.receive_fft1 != 0)) &&
         !(r.send_fft1 != 0 && r.receive_fft1 != 0);
}

int read_par_network() {
  // The file is read into a copy, so a file that fails half way or breaks a rule does not leave
  // part of its values in netpar.
  par_network_rec r = netpar;
  parfile_field f[PAR_NETWORK_KEYS];
  network_fields(r, f);
  const parfile_result res = read_parfile(PAR_NETWORK_FILE, "rb", f, PAR_NETWORK_KEYS);
  if (res.outcome == PARFILE_ACCEPTED && par_network_valid(r)) {
    netpar = r;
    return 1;
  }
  // The caller sees 0 and decides what follows: net_enable opens the set-up screen, net_start
  // reports error 1265.
  set_defaults(netpar);
  return 0;
}

int write_par_network() {
  std::FILE *file = std::fopen(PAR_NETWORK_FILE, "w");
  if (file == nullptr) {
    omberr(1029);
    return EOF;
  }
  parfile_field f[PAR_NETWORK_KEYS];
  network_fields(netpar, f);
  write_parfile_fields(file, f, PAR_NETWORK_KEYS);
  return write_parfile_trailer(file);
}

void net_group_string(int group, char *text, int size) {
  std::snprintf(text, static_cast<size_t>(size), "239.255.0.%d", group);
}

namespace {

// One line of the set-up screen: its label, then ON with the port in
// colour 14, or OFF.
void on_off_line(int row, const char *label, bool on, int port) {
  set_text_colour(7);
  screen_text(1, row, label);
  // The label starts in column 1, so the state goes directly after its last character.
  const int column = 1 + static_cast<int>(std::strlen(label));
  if (on) {
    char t[40];
    std::snprintf(t, sizeof t, "ON  (port=%d)", port);
    set_text_colour(14);
    screen_text(column, row, t);
    set_text_colour(7);
  } else {
    screen_text(column, row, "OFF");
  }
}

void draw_setup_screen(const char *text) {
  clear_screen();
  set_text_colour(7);
  screen_text(0, 1, text);
  screen_text(3, 3, "CURRENT NETWORK SETTINGS ARE:");
  char t[80], group[24];
  std::snprintf(t, sizeof t, "%2d:     Base port = %d  ", 1, netpar.port);
  screen_text(1, 5, t);
  net_group_string(netpar.send_group, group, sizeof group);
  std::snprintf(t, sizeof t, "%2d:    SEND address = %s  ", 2, group);
  screen_text(1, 6, t);
  net_group_string(netpar.receive_group, group, sizeof group);
  std::snprintf(t, sizeof t, "%2d: RECEIVE address = %s  ", 3, group);
  screen_text(1, 7, t);
  const int bits[3] = {16, 18, 24};
  for (int i = 0; i < 3; i++) {
    std::snprintf(t, sizeof t, "%2d: Send raw data in %d bit format ", 4 + i, bits[i]);
    // Bit i of send_raw belongs to bits[i], and i is also the port offset: with base port 50000
    // the 24 bit line shows port 50002. The lines below continue with offsets 3 to 5.
    on_off_line(8 + i, t, (netpar.send_raw & (1 << i)) != 0, netpar.port + i);
  }
  std::snprintf(t, sizeof t, "%2d: Send FFT%d transforms ", 7, 1);
  on_off_line(11, t, netpar.send_fft1 != 0, netpar.port + 3);
  std::snprintf(t, sizeof t, "%2d: Send timf2 (blanker output) ", 8);
  on_off_line(12, t, netpar.send_timf2 != 0, netpar.port + 4);
  std::snprintf(t, sizeof t, "%2d: Send FFT%d transforms ", 9, 2);
  on_off_line(13, t, netpar.send_fft2 != 0, netpar.port + 5);
  std::snprintf(t, sizeof t, "%2d: RX input from network ", 10);
  screen_text(1, 14, t);
  const int column = 1 + static_cast<int>(std::strlen(t));
  const int32_t format = netpar.receive_raw + netpar.receive_fft1;
  if (format == 0) {
    screen_text(column, 14, "OFF");
  } else {
    const char *what = nullptr;
    if (netpar.receive_fft1 != 0) what = "(FFT1 transforms)";
    else if (netpar.receive_raw == 0x10000) what = "(Raw data, 16 bit)";
    else if (netpar.receive_raw == 0x20000) what = "(Raw data, 18 bit)";
    else if (netpar.receive_raw == 0x40000) what = "(Raw data, 24 bit)";
    if (what == nullptr) {
      omberr(42962);
      return;
    }
    set_text_colour(14);
    screen_text(column, 14, "ON ");
    screen_text(column + 3, 14, what);
    set_text_colour(7);
  }
  screen_text(1, 15, "F1: Help");
  screen_text(1, 17, "On exit from this routine network will be OFF.");
  screen_text(1, 18, "The screen shows what will become enabled when send");
  screen_text(1, 19, "or receive is enabled (with R or T on the main menu)");
  screen_text(1, 20, "(Do not forget to save with W on the main menu)");
  screen_text(1, 22, "Enter a line number to change, 0 to exit =>");
  refresh_screen();
}

// Line 10: the receive format from a key.
void choose_receive_format() {
  screen_text(10, 25, "Set receive format.");
  screen_text(10, 27, "A=Raw 16 bit");
  screen_text(10, 28, "B=Raw 18 bit");
  screen_text(10, 29, "C=Raw 24 bit");
  screen_text(10, 30, "D=FFT1 transforms");
  screen_text(10, 31, "Z=None");
  refresh_screen();
  for (;;) {
    await_key_upper();
    // Leaving on the kill flag keeps the format as it was; keys outside the list just wait for
    // another key.
    if (kill_all_flag) return;
    const int k = current_key;
    if (k != 'A' && k != 'B' && k != 'C' && k != 'D' && k != 'Z') continue;
    // Both slots are cleared first, so that at most one format is set afterwards and Z needs no
    // branch of its own.
    netpar.receive_raw = 0;
    netpar.receive_fft1 = 0;
    if (k == 'A') netpar.receive_raw = 0x10000;
    if (k == 'B') netpar.receive_raw = 0x20000;
    if (k == 'C') netpar.receive_raw = 0x40000;
    if (k == 'D') netpar.receive_fft1 = 0x80000;
    // The conflicting send settings have to go here: the caller runs settle next, and a send_raw
    // still set would erase the format just chosen.
    if (netpar.receive_raw != 0) netpar.send_raw = 0;
    if (netpar.receive_fft1 != 0) {
      netpar.send_raw = 0;
      netpar.send_fft1 = 0;
    }
    return;
  }
}

}  // namespace

void net_setup_screen(const char *text) {
  for (;;) {
    draw_setup_screen(text);
    if (kill_all_flag) return;
    // Cleared so that an F1 left from before the edit is not taken as a request for help.
    current_key = 0;
    const int line = edit_int(44, 22, 2, 0, 10);
    if (kill_all_flag) return;
    if (current_key == KEY_F1) {
      help_message(315);
      continue;
    }
    switch (line) {
      case 0:
        // The file must hold the new settings before the user switches a role on, because
        // net_enable works from the file. All roles are off until then.
        write_par_network();
        ui.network_flag = 0;
        return;
      case 1:
        screen_text(10, 25, "Base port (50000 to 65000) =>");
        // Rounded down to a multiple of ten, so 50017 becomes 50010. The streams use offsets 0 to
        // 5, so two different bases set here cannot overlap.
        netpar.port = edit_int(40, 25, 5, 50000, 65000) / 10 * 10;
        break;
      case 2:
        screen_text(10, 25, "New SEND address (0 to 15) =>");
        netpar.send_group = edit_int(40, 25, 2, 0, 15);
        break;
      case 3:
        screen_text(10, 25, "New RECEIVE address (0 to 15) =>");
        netpar.receive_group = edit_int(43, 25, 2, 0, 15);
        break;
      case 4: netpar.send_raw ^= 1; break;
      case 5: netpar.send_raw ^= 2; break;
      case 6: netpar.send_raw ^= 4; break;
      case 7: netpar.send_fft1 ^= 8; break;
      case 8: netpar.send_timf2 ^= 16; break;
      case 9: netpar.send_fft2 ^= 32; break;
      case 10: choose_receive_format(); break;
      default: break;
    }
    if (kill_all_flag) return;
    // Restores the rules of par_network_valid after the change; switching raw sending on, for
    // example, turns receiving off.
    settle(netpar);
  }
}

// Switches a role: off if one of its bits is set, otherwise on with the streams chosen in the
// file. The mask -0x10000 means receiving; as an unsigned value it is 0xFFFF0000, so it clears any
// receive format and keeps the send bits. A mask of 0 opens the set-up screen.
void net_enable(int mask) {
  const uint32_t flag = static_cast<uint32_t>(ui.network_flag);
  const uint32_t m = static_cast<uint32_t>(mask);
  if (mask != 0 && (flag & m) != 0) {
    ui.network_flag = static_cast<int32_t>(flag & ~m);
    return;
  }
  // The read comes first in the condition so that it also happens for mask 0, and the screen then
  // shows what the file holds or the defaults.
  if (read_par_network() == 0 || mask == 0) {
    ui.network_flag = 0;
    net_setup_screen(" ");
    return;
  }
  uint32_t bits = 0;
  const char *text = nullptr;
  if (mask == -0x10000) {
    bits = (static_cast<uint32_t>(netpar.receive_raw) & 0x70000u) +
           (static_cast<uint32_t>(netpar.receive_fft1) & 0x80000u);
    text = "Select what format to use for input";
  } else {
    bits = (static_cast<uint32_t>(netpar.send_raw) & 7u) + (static_cast<uint32_t>(netpar.send_fft1) & 8u) +
           (static_cast<uint32_t>(netpar.send_fft2) & 0x20u) +
           (static_cast<uint32_t>(netpar.send_timf2) & 0x10u);
    text = "You have to enable at least one mode to start network transmit.";
  }
  if (bits != 0) {
    // The other role's bits stay, so an instance can receive and send at once.
    ui.network_flag = static_cast<int32_t>(flag | bits);
  } else {
    // With no stream chosen for this role, the other role is switched off too, and the screen
    // opens with the reason on top.
    ui.network_flag = 0;
    net_setup_screen(text);
  }
}

// ---------------------------------------------------------------- the start of a run

namespace {

// An internal error for a failed socket call; false to make the caller return.
bool failed(int number) {
  omberr(number);
  return false;
}

// The descriptor goes into its slot at once. The callers can then return on a later error without
// closing it, since net_close_all finds it there.
int open_socket(int slot, int type, int protocol) {
  const int fd = ::socket(AF_INET, type, protocol);
  if (fd < 0) return -1;
  net_sockets[slot] = fd;
  return fd;
}

// The sender's roles beyond the send sockets: with a stream a receiver can
// use, the control channel's listen socket.
bool start_sender(uint32_t flag) {
  const uint32_t mask = flag & 0x3fu;
  if (!net_open_send_sockets(mask, netpar.send_group, netpar.port)) return false;
  // With only timf2 (16) or fft2 (32) there is no control channel; raw and fft1 streams, bits 1 to
  // 8, go on to open one.
  if ((mask & 0xfu) == 0) return true;
  // The 18 bit and 24 bit streams need input in 32 bit words; 16 bit raw data has no such
  // condition.
  if (!words32_input() && (mask & 2u) != 0) return failed(1250);
  if (!words32_input() && (mask & 4u) != 0) return failed(1251);
  const int fd = open_socket(NET_SLOT_LISTEN, SOCK_STREAM, 0);
  if (fd < 0) return failed(1249);
  int size = 8192;
  // Buffer sizes are set before listen because TCP connections accepted later take them over from
  // the listening socket.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  int on = 1;
  // Lets a new run bind the port while connections of the previous run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The flag was set at the menu and the file was reread by net_start. If the file has changed
  // between, say from raw16 alone (1) to raw16 and raw18 (3), the run stops here.
  if (mask != send_mask(netpar)) return failed(1252);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(NET_TCP_PORT);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return failed(1275);
  if (::listen(fd, 5) != 0) return failed(1276);
  return true;
}

// Waits for the first datagram of the stream, from any host (the sender is
// the host it came from); false on a key (internal error 1269) or the kill
// flag.
bool first_datagram(int fd, const char *name, uint8_t *packet) {
  int refused = 0;
  for (;;) {
    if (kill_all_flag) return false;
    poll_key();
    if (current_key != 0) {
      // The key is used up here, so that it does not act again on whatever reads keys next.
      current_key = 0;
      return failed(1269);
    }
    fd_set set;
    // select overwrites the set and, on Linux, the timeout, so both are built anew on each pass. A
    // silent pass takes 30 ms here and 100 ms in the sleep below, which is how often keys are
    // polled.
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 30000};
    if (::select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
      // One byte more than a packet: a longer datagram then gives a length of NET_PACKET_BYTES + 1
      // instead of being cut to the right size.
      uint8_t buffer[NET_PACKET_BYTES + 1];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n < 0) continue;
      const int verdict = net_check_datagram(buffer, static_cast<int>(n));
      if (verdict != NET_DATAGRAM_TAKEN) {
        // The local count is for this wait's message; net_refused is the shared count.
        refused++;
        net_refused++;
        char t[80];
        std::snprintf(t, sizeof t, "NET RX ERROR %d    received %d expected %d", refused,
                      static_cast<int>(n), NET_PACKET_BYTES);
        screen_text(1, 4, t);
        refresh_screen();
        continue;
      }
      // The caller keeps this packet because its header carries the frequency and direction to
      // start with.
      std::memcpy(packet, buffer, NET_PACKET_BYTES);
      net_sender_address = from;
      // The address is in network byte order, so its bytes in memory are already in dotted order
      // on any host.
      const uint8_t *ip = reinterpret_cast<const uint8_t *>(&from.sin_addr.s_addr);
      char t[80];
      std::snprintf(t, sizeof t, "received %s data from   %d.%d.%d.%d", name, ip[0], ip[1], ip[2], ip[3]);
      screen_text(1, 4, t);
      refresh_screen();
      return true;
    }
    sleep_us(100000);
  }
}

// The control channel to the sender, tried every 100 ms until it connects.
bool connect_sender() {
  int attempts = 0;
  for (;;) {
    // A fresh socket for each attempt, since POSIX leaves a socket's state unspecified after a
    // failed connect.
    const int fd = open_socket(NET_SLOT_CLIENT, SOCK_STREAM, 0);
    if (fd < 0) return failed(1249);
    sockaddr_in a = net_sender_address;
    a.sin_port = htons(NET_TCP_PORT);
    const int r = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    sleep_us(100000);
    if (r == 0) return true;
    const int e = errno;
    // The slot is emptied before the close, so that it does not name a descriptor number the
    // system may already have given out again.
    net_sockets[NET_SLOT_CLIENT] = -1;
    ::close(fd);
    char t[80];
    std::snprintf(t, sizeof t, "Trying to connect %d,  errno=%d", attempts, e);
    screen_text(1, 5, t);
    refresh_screen();
    poll_key();
    if (current_key != 0) {
      current_key = 0;
      return failed(1269);
    }
    if (kill_all_flag) return false;
    attempts++;
  }
}

bool start_receiver(uint32_t format) {
  // Set before the handshake, which tests this flag for the raw 16 bit format when it adjusts the
  // input mode and block size.
  ui.network_flag = static_cast<int32_t>(static_cast<uint32_t>(ui.network_flag) | format);
  const int fd = open_socket(NET_SLOT_RECEIVE, SOCK_DGRAM, 0);
  if (fd < 0) return failed(1249);
  int size = 131072;
  // Datagrams that arrive while nobody reads wait in this buffer; those that do not fit are lost.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  size = 8192;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  // On Linux this lets several receivers on one host bind the same multicast port.
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failed(1266);
  const char *name = receive_name(static_cast<int32_t>(format));
  if (name == nullptr) return failed(1253);
  // The same offset as the sender's stream number: RAW18 with base port 50000 is heard on 50001.
  const int offset = format == 0x10000 ? 0 : format == 0x20000 ? 1 : format == 0x40000 ? 2 : 3;
  const int port = netpar.port + offset;
  char group[24], t[80];
  net_group_string(netpar.receive_group, group, sizeof group);
  std::snprintf(t, sizeof t, "Listening to network for %s RX input", name);
  screen_text(0, 1, t);
  std::snprintf(t, sizeof t, "Group %s,  port %d", group, port);
  screen_text(0, 2, t);
  refresh_screen();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Binding to any address selects by port only; the membership below makes the host accept the
  // group's datagrams, on an interface the system picks.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return failed(1267);
  ip_mreq m{};
  inet_pton(AF_INET, group, &m.imr_multiaddr);
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return failed(1268);

  uint8_t first[NET_PACKET_BYTES];
  // The order is fixed: the datagram tells who the sender is, the connection needs that address,
  // and the handshake needs the connection.
  if (!first_datagram(fd, name, first)) return false;
  if (!connect_sender()) return false;
  screen_text(1, 5, "                                        ");
  if (!net_receiver_handshake()) return false;
  // Applied after the handshake, which resets both directions to 0 and would wipe out the values
  // from the packet.
  const net_header h = net_read_header(first);
  fg.freq = h.freq;
  fg.direction = h.direction;
  rx_direction = h.direction;
  // Blanks rows 0 to 8, where the progress messages of this start were written.
  for (int r = 0; r <= 8; r++) screen_text(0, r, "                                                            ");
  rx_input_thread_no = format == 0x80000 ? THREAD_NET_FFT1_INPUT : THREAD_NET_RAW_INPUT;
  return true;
}

}  // namespace

// Opens the sender's sockets first, then the receiver's. A receiving instance leaves sizing and
// allocation to the handshake, which has the sender's sizes; otherwise they are done here from the
// instance's own settings.
void net_start() {
  clear_screen();
  if (read_par_network() == 0) {
    omberr(1265);
    return;
  }
  const uint32_t flag = static_cast<uint32_t>(ui.network_flag);
  if ((flag & 0x3fu) != 0 && !start_sender(flag)) return;
  const uint32_t format =
      static_cast<uint32_t>(netpar.receive_raw) + static_cast<uint32_t>(netpar.receive_fft1);
  // Receiving needs both a receive bit in the flag and a format in the file; the format used is
  // the file's.
  if ((flag >> 16) != 0 && format != 0) {
    start_receiver(format);
    return;  // the handshake sized the chain
  }
  if (kill_all_flag) return;
  plan_dsp_sizes();
  if (kill_all_flag || run_status != 0) return;
  allocate_fft1_fft2(1);
}

void net_close_all() {
  for (auto &s : net_sockets) {
    // The atomic exchange hands each descriptor to one caller only, so it is closed once even if
    // two threads come here, and a repeated call finds -1. The shutdown before the close ends the
    // connection for a thread still using it.
    const int fd = s.exchange(-1);
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
}

}  // namespace ombrix

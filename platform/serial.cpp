// Serial ports on termios: open, the kept settings, speed and frame, RTS,
// writes and close.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/port.h"

namespace ombrix {

// The settings travel as a block of bytes that holds a termios. plat_serial_get fills it from the
// port, the two state functions edit it in memory, and plat_serial_set applies it. A new speed or
// frame therefore has no effect on the port before that set.
static_assert(sizeof(termios) <= PLAT_SERIAL_STATE_BYTES, "the kept settings hold a termios");

int plat_serial_open(const char *path) {
  // O_NOCTTY keeps the port from becoming the process's controlling terminal.
  return ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

bool plat_serial_get(int fd, unsigned char *state) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  std::memcpy(state, &t, sizeof t);
  return true;
}

bool plat_serial_set(int fd, const unsigned char *state) {
  termios t{};
  std::memcpy(&t, state, sizeof t);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool plat_serial_state_speed(unsigned char *state, int baud) {
  speed_t s;
  switch (baud) {
    case 110: s = B110; break;
    case 300: s = B300; break;
    case 600: s = B600; break;
    case 1200: s = B1200; break;
    case 2400: s = B2400; break;
    case 4800: s = B4800; break;
    case 9600: s = B9600; break;
    case 19200: s = B19200; break;
    case 38400: s = B38400; break;
    case 57600: s = B57600; break;
    default: return false;
  }
  termios t{};
  std::memcpy(&t, state, sizeof t);
  if (::cfsetospeed(&t, s) != 0 || ::cfsetispeed(&t, s) != 0) return false;
  // Reached only when both speeds were accepted, so a failure leaves the caller's block unchanged.
  std::memcpy(state, &t, sizeof t);
  return true;
}

void plat_serial_state_frame(unsigned char *state, bool two_stop_bits) {
  termios t{};
  std::memcpy(&t, state, sizeof t);
  ::cfmakeraw(&t);  // 8 data bits, no parity, no translation
  // CSIZE masks several bits, so it is cleared before CS8 goes in.
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | (two_stop_bits ? CSTOPB : 0);
  std::memcpy(state, &t, sizeof t);
}

bool plat_serial_raise_rts(int fd) {
  int bits = TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIS, &bits) == 0) return true;
  // A descriptor without modem lines, such as a pseudo-terminal, counts as success.
  return errno == ENOTTY || errno == EINVAL;
}

// Discards unsent output rather than waiting for it.
void plat_serial_flush(int fd) { (void)::tcflush(fd, TCIOFLUSH); }

bool plat_serial_write(int fd, const void *bytes, int count) {
  const char *p = static_cast<const char *>(bytes);
  // After 4 of 10 bytes are taken, the next pass offers the remaining 6.
  while (count > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<int>(n);
  }
  return true;
}

void plat_serial_close(int fd) { ::close(fd); }

}  // namespace ombrix

// The serial port through a pseudo-terminal: the settings it is opened with,
// the bytes written as they are, the settings restored at the close, and
// the refused port numbers and speeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "frame/frame.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// A pseudo-terminal standing in for COM2.
struct pty_port {
  int master = -1, slave = -1;
  char name[128] = "";
  pty_port() {
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    serial_device_names[1] = name;
  }
  ~pty_port() {
    serial_device_names[1] = "/dev/ttyS1";
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // What arrived at the other end within a few seconds, up to `want` bytes.
  std::string read(size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char b[64];
      const ssize_t n = ::read(master, b, sizeof b);
      if (n <= 0) break;
      got.append(b, static_cast<size_t>(n));
    }
    return got;
  }
};

TEST(SerialPort, OpensRawAtTheSpeedWritesTheBytesAndRestoresAtClose) {
  struct frame_case {
    int baud;
    speed_t speed;
    int two_stop_bits;
  };
  for (const frame_case &c : {frame_case{9600, B9600, 1}, frame_case{110, B110, 0},
                              frame_case{57600, B57600, 0}}) {
    SCOPED_TRACE(c.baud);
    pty_port pty;
    ASSERT_GE(pty.master, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    internal_error_code = 0;
    serial_open(2, c.baud, c.two_stop_bits);
    ASSERT_GE(serial_handle, 0);
    EXPECT_EQ(internal_error_code.load(), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits != 0);
    // A second open while one is open changes nothing.
    const int handle = serial_handle;
    serial_open(1, 300, 0);
    EXPECT_EQ(serial_handle, handle);

    // The bytes go out as they are: no newline translation, every value.
    const std::string bytes("\x00Q\nR\r\xff", 6);
    EXPECT_EQ(serial_write(bytes.data(), static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(pty.read(bytes.size()), bytes);

    // The close restores the settings found, with the new speed in them.
    serial_close();
    EXPECT_EQ(serial_handle, -1);
    EXPECT_EQ(internal_error_code.load(), 0);
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_oflag, before.c_oflag);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(serial_write("x", 1), -1);  // closed
  }
}

TEST(SerialPort, CloseWithoutAnOpenPortDoesNothing) {
  internal_error_code = 0;
  serial_close();
  EXPECT_EQ(serial_handle, -1);
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST(SerialPort, RefusedPortNumbersSpeedsAndDevices) {
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(serial_open(0, 9600, 0), 1279, serial_handle == -1);
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(serial_open(5, 9600, 0), 1279, serial_handle == -1);
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(
      {
        pty_port pty;
        serial_open(2, 115200, 0);
      },
      1280, serial_handle == -1);
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(
      {
        serial_device_names[2] = "/nonexistent/ttyS2";
        serial_open(3, 9600, 0);
      },
      1244, serial_handle == -1);
}

}  // namespace
}  // namespace ombrix

// Xvfb and xdotool for the tests of the real program.
#include "tests/support/xscreen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "frame/frame.h"
#include "tests/support/child.h"

namespace ombrix::test {

virtual_display::virtual_display(int width, int height) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
  // Xvfb picks a free display itself and writes its number to the pipe. It
  // must not reset when its last client goes: the screen captures come and
  // go while the program starts, and SDL opens and closes a probe
  // connection before its own; a connection made while the server resets
  // fails, and SDL then falls back to an invisible window.
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_t p = fork();
  if (p == 0) {
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char *>(nullptr));
    _exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    return;
  }
  name = ":" + number;
  pid = p;
}

virtual_display::~virtual_display() { stop(); }

void virtual_display::stop() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

int run_on_display(const virtual_display &d, const std::string &command) {
  // No X client of a test may wait for ever (xdotool's --sync waits until the
  // window exists): after 30 s it is stopped and counts as failed.
  std::string cmd = "DISPLAY=" + d.name + " timeout 30 " + command;
  int r = std::system(cmd.c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

static uint32_t be32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

static int shift_of(uint32_t mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

bool capture_into_frame_buffer(const virtual_display &d, int width, int height) {
  temp_dir dir;
  std::string file = dir.file("screen.xwd");
  if (run_on_display(d, "xwd -root -silent -out " + file) != 0) return false;
  std::string data = read_file(file);
  const auto *p = reinterpret_cast<const unsigned char *>(data.data());
  if (data.size() < 100) return false;
  uint32_t header_size = be32(p), byte_order = be32(p + 28), bits_per_pixel = be32(p + 44),
           bytes_per_line = be32(p + 48), red_mask = be32(p + 56), green_mask = be32(p + 60),
           blue_mask = be32(p + 64), ncolors = be32(p + 76), win_w = be32(p + 80),
           win_h = be32(p + 84);
  if (bits_per_pixel != 24 && bits_per_pixel != 32) return false;
  const int pixel_bytes = static_cast<int>(bits_per_pixel / 8);
  size_t offset = header_size + static_cast<size_t>(ncolors) * 12;
  if (static_cast<int>(win_w) < width || static_cast<int>(win_h) < height) return false;
  if (data.size() < offset + static_cast<size_t>(bytes_per_line) * height) return false;
  if (static_cast<size_t>(width) * pixel_bytes > bytes_per_line) return false;
  // Palette colour of each RGB value; black is 0.
  std::map<uint32_t, int> index;
  for (int i = 255; i >= 0; --i)
    index[(uint32_t(palette[i][0]) << 16) | (uint32_t(palette[i][1]) << 8) | palette[i][2]] = i;
  int rs = shift_of(red_mask), gs = shift_of(green_mask), bs = shift_of(blue_mask);
  for (int y = 0; y < height && y <= screen_height; ++y) {
    const unsigned char *row = p + offset + static_cast<size_t>(y) * bytes_per_line;
    for (int x = 0; x < width && x < screen_width; ++x) {
      const unsigned char *q = row + pixel_bytes * x;
      uint32_t v = 0;
      for (int b = 0; b < pixel_bytes; ++b)
        v |= uint32_t(q[b]) << (8 * (byte_order == 0 ? b : pixel_bytes - 1 - b));
      uint32_t rgb = (((v & red_mask) >> rs) << 16) | (((v & green_mask) >> gs) << 8) |
                     ((v & blue_mask) >> bs);
      auto it = index.find(rgb);
      screen_pixels[static_cast<long>(screen_height - y) * screen_width + x] =
          static_cast<uint8_t>(it == index.end() ? 0 : it->second);
    }
  }
  return true;
}

}  // namespace ombrix::test

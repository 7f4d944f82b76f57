// Running test code in a child process.
#include "tests/support/child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "params/params.h"

namespace ombrix::test {

// Stays -1 in the parent, where child_say therefore does nothing.
static int say_fd = -1;

void child_say(const std::string &text) {
  if (say_fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may accept only part of the text, so the rest is sent in further writes.
    ssize_t n = ::write(say_fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The child's text travels through a pipe, its result through the exit status. The parent reads
// until end of file or timeout, then collects the child.
child_outcome run_in_child(const std::function<int()> &fn, double timeout_s) {
  child_outcome out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    say_fd = fds[1];
    int r = fn();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the parent, which is why
    // stdio is flushed by hand first.
    _exit(r & 0xff);
  }
  ::close(fds[1]);
  auto start = std::chrono::steady_clock::now();
  char buf[4096];
  // Read until the child closes its end, or the time is up.
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    // Waking every 100 ms lets the time limit be checked while the child is silent. Set and
    // timeout are rebuilt each pass because select changes them.
    timeval tv{0, 100000};
    int r = select(fds[0] + 1, &set, nullptr, nullptr, &tv);
    if (r > 0) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      // End of file comes only because the parent closed its own copy of the write end.
      if (n <= 0) break;
      out.output.append(buf, static_cast<size_t>(n));
    }
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (t > timeout_s) {
      kill(pid, SIGKILL);
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, the timeout's SIGKILL included, leaves exit_status at -1.
  if (WIFEXITED(status)) out.exit_status = WEXITSTATUS(status);
  return out;
}

temp_dir::temp_dir() {
  char templ[] = "/tmp/ombrix_test_XXXXXX";
  // mkdtemp writes the final name into the template, so this must be a modifiable array.
  char *p = mkdtemp(templ);
  path = p ? p : "/tmp";
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // The fallback /tmp is shared and must not be deleted. The error code keeps remove_all from
  // throwing in a destructor.
  if (path != "/tmp") std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string userint_file(int width_pct, int height_pct, int font_scale) {
  ui_record r{};
  r.vga_mode = 10;
  r.screen_width = width_pct;
  r.screen_height = height_pct;
  r.font_scale = font_scale;
  r.mouse_speed = 8;
  r.rx_input_mode = -1;
  r.tx_da_device_no = -1;
  r.check = UI_CHECK;
  return userint_file(r);
}

std::string userint_file(const ui_record &record) {
  // ui_slot works on a local copy, leaving the caller's record untouched.
  ui_record r = record;
  std::string s;
  char line[160];
  for (int i = 0; i < UI_SIZE; ++i) {
    std::snprintf(line, sizeof line, "%s [%d]\n", ui_keys[i], ui_slot(r, i));
    s += line;
  }
  return s;
}

ui_record default_ui() {
  ui_record u{};
  u.vga_mode = 12;
  u.screen_width = 80;
  u.screen_height = 80;
  u.font_scale = 1;
  u.mouse_speed = 8;
  u.max_dma_rate = 500;
  u.rx_input_mode = 0;
  u.rx_rf_channels = 1;
  u.rx_ad_channels = 1;
  u.rx_ad_speed = 96000;
  u.rx_ad_device_no = 0;
  u.rx_min_da_speed = 5000;
  u.rx_max_da_speed = 48000;
  u.rx_min_da_channels = 1;
  u.rx_max_da_channels = 2;
  u.rx_min_da_bytes = 1;
  u.rx_max_da_bytes = 2;
  u.tx_da_device_no = -1;
  u.check = UI_CHECK;
  return u;
}

ui_record iq_card_ui(int rate) {
  ui_record u = default_ui();
  u.screen_width = 90;
  u.rx_ad_device_no = 0;
  u.rx_ad_speed = rate;
  u.rx_ad_channels = 2;
  u.rx_rf_channels = 1;
  u.rx_input_mode = 4;  // I/Q, 16-bit samples
  u.rx_da_device_no = 0;
  return u;
}

}  // namespace ombrix::test

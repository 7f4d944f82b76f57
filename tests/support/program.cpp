// The real binary under a virtual X display, driven by xdotool, or on the
// console alone under SDL's dummy video driver.
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "input/input.h"
#include "params/params.h"
#include "tests/support/child.h"
#include "tests/support/audio.h"
#include "tests/support/support.h"

namespace ombrix::test {

bool real_program::start(const virtual_display &d, const std::string &dir,
                         const std::string &stdin_text) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    ::close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(98);
    setenv("DISPLAY", d.name.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    int console_fd = console_file.empty()
                         ? ::open("/dev/null", O_WRONLY)
                         : ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console_fd, 1);
    if (!stderr_path.empty()) {
      int err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err_fd >= 0) dup2(err_fd, 2);
    }
    execl(OMBRIX_BINARY, OMBRIX_BINARY, static_cast<char *>(nullptr));
    _exit(97);
  }
  ::close(fds[0]);
  if (!stdin_text.empty()) (void)!::write(fds[1], stdin_text.data(), stdin_text.size());
  ::close(fds[1]);
  return pid > 0;
}

console_program_run run_program_on_console(const std::string &dir, const std::string &input) {
  console_program_run r;
  int in[2], out[2];
  if (pipe(in) != 0) return r;
  if (pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return r;
  }
  // The input (a few answers) fits the pipe: written before the program
  // runs, so that a program that ends without reading it breaks nothing.
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(98);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    alarm(20);
    execl(OMBRIX_BINARY, OMBRIX_BINARY, static_cast<char *>(nullptr));
    _exit(97);
  }
  ::close(in[0]);
  ::close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.console.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  return r;
}

bool real_program::start_with_disk_audio(const virtual_display &d, const std::string &dir,
                                         const std::string &capture_file,
                                         const std::string &playback_file) {
  set_disk_audio_environment(capture_file, playback_file, 0);
  const bool started = start(d, dir);
  clear_disk_audio_environment();
  return started;
}

bool real_program::wait_exit(double seconds) {
  if (ended) return true;
  for (int i = 0; i < seconds * 100; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      ended = true;
      return true;
    }
    usleep(10000);
  }
  return false;
}

// xdotool's command that focuses the program's window (found by its title).
static std::string focus_window() {
  return std::string("xdotool search --sync --name ") + PROGRAM_VERSION + " windowfocus --sync ";
}

bool real_program::type(const virtual_display &d, const std::string &key_names) {
  const bool typed = run_on_display(d, focus_window() + "key " + key_names) == 0;
  // A key that ends the program closes its window while xdotool still works
  // on it: xdotool may then leave before the key's release reaches the
  // server. The display does not reset between programs, so the keys are
  // released once more, or the next program on it would find one held (a
  // release of a key that is up changes nothing).
  run_on_display(d, "xdotool keyup " + key_names);
  // When xdotool failed on the closed window, the key went through if the
  // program has ended.
  return typed || wait_exit(1.0);
}

bool real_program::type_text(const virtual_display &d, const std::string &text) {
  // "--" ends xdotool's options: a text may begin with a minus sign.
  return run_on_display(d, focus_window() + "type -- '" + text + "'") == 0;
}

bool real_program::click(const virtual_display &d, int x, int y) {
  return run_on_display(d, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                               " click 1") == 0;
}

real_program::~real_program() {
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

::testing::AssertionResult window_shows(const virtual_display &d, int width, int height,
                                        int font_scale, int row, const std::string &text,
                                        double seconds) {
  std::string seen = "(no capture)";
  for (int i = 0; i < seconds * 10; ++i) {
    test_frame(width, height, font_scale);
    if (capture_into_frame_buffer(d, width, height)) {
      seen = screen_row_text(row);
      if (seen.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    }
    usleep(100000);
  }
  return ::testing::AssertionFailure() << "row " << row << " reads \"" << seen << "\"";
}

::testing::AssertionResult end_normal_cw_run(real_program &p, const virtual_display &d, int width,
                                             int height) {
  if (!p.type(d, "x")) return ::testing::AssertionFailure() << "X not typed";
  if (auto r = window_shows(d, width, height, 1, 3, "B = Back to Normal CW", 20); !r) return r;
  if (!p.type(d, "x")) return ::testing::AssertionFailure() << "X not typed";
  if (auto r = window_shows(d, width, height, 1, 0, "Ombrix-02.45", 20); !r) return r;
  if (!p.type(d, "Escape")) return ::testing::AssertionFailure() << "ESC not typed";
  if (!p.wait_exit(20.0)) return ::testing::AssertionFailure() << "the program did not end";
  if (p.status != 0) return ::testing::AssertionFailure() << "exit code " << p.status;
  return ::testing::AssertionSuccess();
}

void usb_receiver_folder(const std::string &dir, bool configured, int device, int input_mode,
                         int32_t rate, const char *settings_file, const char *settings) {
  ui_record u = default_ui();
  u.screen_width = 90;
  if (configured) {
    u.rx_ad_device_no = device;
    u.rx_input_mode = input_mode;
    u.rx_rf_channels = 1;
    u.rx_ad_channels = 2;
    u.rx_ad_speed = rate;
    u.rx_ad_mode = 0;
    u.rx_da_device_no = 0;
    write_file(dir + "/" + settings_file, settings);
  }
  write_file(dir + "/par_userint", userint_file(u));
  write_file(dir + "/par_cw", mode_parameters(1, rate));
  write_file(dir + "/card.raw", std::string(65536, '\0'));
}

void sdriq_folder(const std::string &dir, bool configured) {
  usb_receiver_folder(dir, configured, SDRIQ_DEVICE, 36, 133333, "par_sdr14",
                      "M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [0]\nAtt [0]\nInp.sel [20]\nCheck [2150200]\n");
}

std::string mode_parameters(int mode, int32_t ad_speed) {
  std::string text;
  char line[160];
  for (int k = 0; k < GENPARM_SIZE; k++) {
    const int32_t v = k < GENPARM_RANGED ? genparm_defaults[mode][k]
                      : k == MODE_AD_SPEED ? ad_speed
                                           : GENPARM_CHECK_VALUE;
    std::snprintf(line, sizeof line, "%s [%d]\n", genparm_keys[k], v);
    text += line;
  }
  return text;
}

std::string recording_parameters(int mode, bool repeat, bool iq, bool invert, int32_t ad_speed) {
  return std::string(1, static_cast<char>('A' + mode)) + (repeat ? "1" : "0") + (iq ? "1" : "0") +
         (invert ? "1" : "0") + "\n" + mode_parameters(mode, ad_speed);
}

namespace {

// Where the value of a field begins and ends; false when the key is missing.
bool field_span(const std::string &file_text, const std::string &key, size_t &from, size_t &to) {
  size_t at = 0;
  while ((at = file_text.find(key + " [", at)) != std::string::npos) {
    if (at == 0 || file_text[at - 1] == '\n') {
      from = at + key.size() + 2;
      to = file_text.find(']', from);
      if (to != std::string::npos) return true;
    }
    at += key.size();
  }
  return false;
}

}  // namespace

std::string record_field(const std::string &file_text, const std::string &key) {
  size_t from, to;
  return field_span(file_text, key, from, to) ? file_text.substr(from, to - from) : "";
}

bool set_record_field(std::string &file_text, const std::string &key, const std::string &value) {
  size_t from, to;
  if (!field_span(file_text, key, from, to)) return false;
  file_text.replace(from, to - from, value);
  return true;
}

}  // namespace ombrix::test

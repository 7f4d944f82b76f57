// The real binary, started as a user would under a virtual X display, with
// keys typed by xdotool and its window read back as text, or on the console
// alone for the start-up paths that end there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/xscreen.h"

namespace ombrix::test {

struct real_program {
  pid_t pid = -1;
  int status = -1;  // the exit code once it ended, -1 before
  bool ended = false;
  // When set before the start: the file that gets the program's standard
  // error output.
  std::string stderr_path;
  // When set before start: the file that receives the console output
  // (standard output), which otherwise goes nowhere.
  std::string console_file;
  // Environment variables set for the program only (name, value), on top
  // of the test's own.
  std::vector<std::pair<std::string, std::string>> environment;
  // Starts the binary in `dir` on the display with `stdin_text` as its
  // standard input.
  bool start(const virtual_display &d, const std::string &dir, const std::string &stdin_text = "");
  // Starts it as start does, with SDL's disk audio driver for its sound
  // cards: capture reads capture_file, playback writes playback_file.
  bool start_with_disk_audio(const virtual_display &d, const std::string &dir,
                             const std::string &capture_file, const std::string &playback_file);
  // Waits up to `seconds` for the exit; true when it ended.
  bool wait_exit(double seconds);
  // Types keys (xdotool key names, blank-separated) into its window.
  bool type(const virtual_display &d, const std::string &key_names);
  // Types text into its window, character by character.
  bool type_text(const virtual_display &d, const std::string &text);
  // A left click at (x, y) of the display as xdotool's click makes it: the
  // press and the release at once, as a touchpad tap gives them.
  bool click(const virtual_display &d, int x, int y);
  ~real_program();
};

// The real binary started in `dir` under SDL's dummy video driver (a
// desktop of 1024 x 768, no display needed) with `input` on its standard
// input, for the start-up paths that end on the console: its exit code (-1
// when it did not end by itself within 20 s) and what it wrote there.
struct console_program_run {
  int exit_status = -1;
  std::string console;
};
console_program_run run_program_on_console(const std::string &dir, const std::string &input);

// Reads the window (at the top left of the display, width x height, font
// scale as in "par_userint") back until the row holds the text, at most
// `seconds`; the frame buffer then holds the last capture.
::testing::AssertionResult window_shows(const virtual_display &d, int width, int height,
                                        int font_scale, int row, const std::string &text,
                                        double seconds = 20.0);

// The end of a Normal CW run as a user gives it: X ends the run (the
// after-run menu shows), X again leaves that menu (the main menu shows),
// ESC ends the program, which must exit with code 0.
::testing::AssertionResult end_normal_cw_run(real_program &p, const virtual_display &d, int width,
                                             int height);

// The working folder `dir` of a run on a simulated USB receiver: the Normal
// CW parameters for its `rate`, an empty capture file "card.raw" and a
// "par_userint" using 90 % of the screen width; when `configured`, the
// receiver set up in it (its device code and input mode, output card 0)
// with its own settings file, else the default set-up.
void usb_receiver_folder(const std::string &dir, bool configured, int device, int input_mode,
                         int32_t rate, const char *settings_file, const char *settings);
// The same for the SDR-IQ at 133333 Hz with its "par_sdr14".
void sdriq_folder(const std::string &dir, bool configured);

// The genparm lines of mode `mode` (0 = A): its default parameters for
// input at ad_speed.
std::string mode_parameters(int mode, int32_t ad_speed);
// The per-recording parameter file of a replay in mode `mode`: the first
// line with the mode letter and the flags (repeat endlessly, I/Q, inverted
// frequency scale), then mode_parameters.
std::string recording_parameters(int mode, bool repeat, bool iq, bool invert, int32_t ad_speed);

// One field of a parameter or window-record file ("key [value]"); empty when
// the key is missing.
std::string record_field(const std::string &file_text, const std::string &key);
// Sets that field to `value`; false when the key is missing.
bool set_record_field(std::string &file_text, const std::string &key, const std::string &value);

}  // namespace ombrix::test

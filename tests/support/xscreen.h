// The real program under a virtual X display: start Xvfb, type keys with
// xdotool, and read the screen back as text.
#pragma once

#include <string>
#include <vector>

namespace ombrix::test {

// An Xvfb server on a free display number, stopped when the object goes.
struct virtual_display {
  explicit virtual_display(int width = 1024, int height = 768);
  ~virtual_display();
  bool ok() const { return pid > 0; }
  // Ends the server now, as a server that goes away under its clients.
  void stop();
  std::string name;  // ":N"
  int pid = -1;
};

// Runs a shell command with DISPLAY set; returns its exit status.
int run_on_display(const virtual_display &d, const std::string &command);

// Captures the root window and fills the frame buffer (screen_pixels) of
// width x height from its top-left corner, each pixel turned back into its
// palette index, so that the screen reader reads it. False on failure.
bool capture_into_frame_buffer(const virtual_display &d, int width, int height);

}  // namespace ombrix::test

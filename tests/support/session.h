// Scripted sessions with the driver thread on the real frame, for the tests
// of the main menu, the run driver and the user command thread.
//
// A session runs in a child process (its end sets the kill flag): a frame
// buffer of 800 x 600 pixels with font scale 1, semaphore 4 for the key
// ring, a working directory of its own holding a valid mode file for every
// mode (without the second FFT), and main_menu running in a thread of its own, as the driver thread.
// The script types keys through the key ring and reads the screen back.
// Every numbered thread body is replaced by a recording body that notes
// when the thread starts and when it is asked to leave, then follows the
// thread protocol; the user command thread's recording body runs the real
// user_command_thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "params/params.h"
#include "app/app.h"
#include "frame/frame.h"

namespace ombrix::test {

// What the recording bodies do besides following the protocol.
struct session_options {
  // The input thread of a run (0, 3, 4 or 20) advances input_block_count
  // every 2 ms for this long after it started, then stops delivering; -1
  // delivers for the whole run (live input), 0 never.
  int deliver_blocks_ms = -1;
  // When not 0, the user command thread's body sets run_status to this and
  // ends at once instead of reading keys (once; later runs read keys).
  int end_run_with_status = 0;
  // When set, the TX input thread's body runs the real tx_input_thread
  // (for the screens that start it themselves) between its records.
  bool real_tx_input = false;
};

// The recording bodies in thread_entries, with the options, and an empty
// record. Outside a session the caller puts the old entries back.
void record_threads(const session_options &options = {});
// The threads recorded since the last call, as "start 0 5 11 | stop 5 0":
// starts in the order the threads were created (their thread ids, which
// the system hands out in creation order), stops in the order they were
// asked to leave. Thread 11 ends by itself and is not among the stops.
std::string take_thread_orders();
// Waits until thread n has started `count` times since the last
// take_thread_orders; false after the time is up.
bool wait_started(int n, int count = 1, double seconds = 10.0);
// 1 when semaphore 6 existed when thread 7 last started, else 0; -1 when
// it never started.
int semaphore6_at_tx_start();
// When the input thread stopped delivering blocks (now_seconds), 0 before.
double delivery_stopped_at();

class session {
 public:
  // The ui of the session: real samples, one RF channel at 96 kHz, sound
  // card 0, output 5 to 48 kHz and 1 or 2 channels, nothing else set up.
  static ui_record default_ui();

  void key(int code);
  void keys(const std::string &codes);
  // Waits until the row holds the text (anywhere in it); false after the
  // time is up.
  bool wait_row(int row, const std::string &text, double seconds = 5.0);
  // Waits until some row holds the text; its row number, -1 after the time
  // is up.
  int wait_text(const std::string &text, double seconds = 5.0);
  std::string row(int r) const;
  // Waits until the screen holds the text and has stayed the same for 20
  // ms (the drawing is done); false after the time is up.
  bool wait_still_screen(const std::string &text, double seconds = 5.0);
  // Enter through the groups of the parameter editor until the run starts
  // (thread 11 has started `starts` times since the last take_thread_orders).
  bool leave_editor_until_run(int starts);
  // A line of the report the parent gets back.
  void say(const std::string &text);
};

// Runs the script in a session and returns the lines it said, followed by
// "driver ended" when main_menu returned at the end of the session.
std::string run_session(const std::function<void(session &)> &script,
                        const ui_record &start_ui = session::default_ui(),
                        const session_options &options = {});

}  // namespace ombrix::test

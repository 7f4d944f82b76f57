// Running test code in a child process, for code that sets the process-wide
// kill flag or ends the process.
#pragma once

#include <functional>
#include <string>

#include "params/params.h"

namespace ombrix::test {

struct child_outcome {
  int exit_status = -1;   // exit code of the child, -1 when it did not exit normally
  std::string output;     // what the child wrote through child_say
};

// Forks; the child runs fn and exits with its result (low 8 bits, as the
// system keeps them). Everything the child passes to child_say reaches
// output. Gives up (and kills the child) after timeout_s seconds.
child_outcome run_in_child(const std::function<int()> &fn, double timeout_s = 20.0);
// In the child: passes text to the parent.
void child_say(const std::string &text);

// A temporary directory, removed with its files when the object goes.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  std::string path;
  std::string file(const std::string &name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// A valid "par_userint" with the given screen percentages and font scale.
std::string userint_file(int width_pct, int height_pct, int font_scale);
// "par_userint" holding the record as it is (its check included).
std::string userint_file(const ui_record &r);

// The settings of a set-up station for tests: one sound card at 96 kHz,
// real input, one RF channel, 80 % of the screen, font scale 1.
ui_record default_ui();
// default_ui on 90 % of the screen's width with one I/Q sound card of 16-bit
// samples at `rate` (device 0) and the output card `output_device`.
ui_record iq_card_ui(int32_t rate, int32_t output_device = 0);

}  // namespace ombrix::test

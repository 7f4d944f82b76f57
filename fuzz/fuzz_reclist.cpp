// The recording lists (input/reclist.cpp): each input is the list file
// "adfile", from which take_recording_name takes the first line (keys 1
// and 2 of the main menu), and the lines 1 and 40 chosen from the numbered
// list that select_from_list shows (keys 3 and 4; the line is set before,
// as after a choice, so that no number is typed); parse_adfile_line splits
// each into the recording's name and its parameter file.
#include <cstddef>
#include <cstdint>

#include "frame/frame.h"
#include "fuzz/support.h"
#include "input/input.h"
#include "params/params.h"

using namespace ombrix;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::write_file("adfile", data, size);
  for (int line : {-1, 1, 40}) {
    fuzz::begin_input();
    recording_line = line;
    char name[80];
    take_recording_name(0, line < 0 ? 0 : 1, name);
    rec_parfile_name[0] = 0;
    fuzz::end_input();
  }
  return 0;
}

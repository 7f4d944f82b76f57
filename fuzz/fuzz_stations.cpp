// The moon tracking's files (eme/): each input is, in turn, each of the
// four station lists of "emedir/" alone, built into the station table
// (build_station_table, which also writes "ombrix_dxdata" and "own_info");
// the station table file itself, loaded as a run loads it and searched with
// the input's first bytes as a call pattern; and the own station's file,
// read as at start-up and again as key M reads it (a data-error screen
// gets its key).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "eme/eme.h"
#include "frame/frame.h"
#include "fuzz/support.h"

using namespace ombrix;

namespace {

const char *const lists[] = {"allcalls.dta", "eme.dta", "dir.skd", "CALL3.TXT"};

std::string list_path(const char *name) { return std::string(EME_DIRECTORY) + name; }

// A key for a screen that drops the keys pending before it waits (the 0
// ends the drop, the blank is the key).
void key_for_a_flushing_screen() {
  push_key(0);
  push_key(' ');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  mkdir(EME_DIRECTORY, 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  own_info = {1, 0, 59.5f, 18.25f};
  for (const char *name : lists) {
    for (const char *other : lists) std::remove(list_path(other).c_str());
    fuzz::write_file(list_path(name), data, size);
    fuzz::begin_input();
    build_station_table();
    fuzz::end_input();
  }
  for (const char *other : lists) std::remove(list_path(other).c_str());

  fuzz::write_file(DX_DATA_FILE, data, size);
  fuzz::begin_input();
  if (load_station_table()) {
    char pattern[13] = {};
    const int n = static_cast<int>(size < 12 ? size : 12);
    std::memcpy(pattern, data, static_cast<size_t>(n));
    int found[6];
    find_dx_matches(pattern, simplify_call_pattern(pattern, n), found, 6);
  }
  run_releases();
  fuzz::end_input();

  fuzz::write_file(OWN_INFO_FILE, data, size);
  fuzz::begin_input();
  own_info_state = 0;
  key_for_a_flushing_screen();
  read_own_info();
  key_for_a_flushing_screen();
  read_own_info();
  fuzz::end_input();
  return 0;
}

// WAV files read as recordings (input/wavfile.cpp): each input is the WAV
// file named on the first line of the list "adwav", opened by
// open_wav_recording as the replay opens it (read_wav_header walks its
// header and chunks up to the samples), and a run is sized on the input
// its header sets up. A refused file shows its message and waits for a
// key, which is queued before.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "fuzz/support.h"
#include "input/input.h"
#include "params/params.h"

using namespace ombrix;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  const char list[] = "fuzz.wav\n";
  fuzz::write_file("adwav", reinterpret_cast<const uint8_t *>(list), std::strlen(list));
  run_mode = 1;
  wav_input = 1;  // keys 2 and 4 of the main menu replay WAV files
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::begin_input();
  ui = fuzz::station_ui();
  fuzz::write_file("fuzz.wav", data, size);
  fuzz::push_keys("k");
  recording_select = 0;
  recording_line = -1;
  if (open_wav_recording(0) == 0) fuzz::size_run_on_recording();
  close_recording();
  file_state = 0;
  rec_parfile_name[0] = 0;
  fuzz::end_input();
  return 0;
}

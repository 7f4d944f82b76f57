// What moon tracking and the EME database register at start-up: the
// release of the station table with the run's memory, the EME window's
// routines and the moon position's screen job.
#include <cstdlib>

#include "eme/eme.h"
#include "frame/frame.h"

namespace ombrix {

namespace {
// After a run the station table is freed with the run's memory.
void release_station_table() {
  std::free(dx_table);
  dx_table = nullptr;
  dx_count = 0;
}
}  // namespace

void register_eme_routines() {
  add_run_release(release_station_table);
  register_eme_window();
}

}  // namespace ombrix

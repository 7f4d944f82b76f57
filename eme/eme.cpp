// The EME station table and the own station, the stand-ins of moon tracking
// and the EME database, which are not built yet, and what the subsystem
// registers at start-up.
#include "eme/eme.h"
#include "frame/frame.h"
#include "params/params.h"

namespace ombrix {

void *dx_table = nullptr;
int own_info_state = 0;

// Moon tracking is not built yet: no own-station data is read, so no run
// makes the EME window.
void read_own_info() { own_info_state = 0; }
void setup_eme_database() { show_not_built("Moon tracking and the EME database"); }
void init_eg_window() {}

namespace {
// After a run the station table is freed with the run's memory.
void release_station_table() { dx_table = free_and_null(dx_table); }
}  // namespace

void register_eme_routines() { add_run_release(release_station_table); }

}  // namespace ombrix

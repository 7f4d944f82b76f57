#include "eme/eme.h"

#include "control/control.h"

namespace ombrix {

void *dx_table = nullptr;
int own_info_state = 0;
int moon_tracking = 0;

// Moon tracking is not built yet: no own-station data is read, so no run
// makes the EME window.
void read_own_info() { own_info_state = 0; }
void setup_eme_database() { show_not_built("Moon tracking and the EME database"); }
void init_eg_window() {}

}  // namespace ombrix

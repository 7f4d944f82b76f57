// Moon tracking and the EME station database.
#pragma once

namespace ombrix {

// Puts the subsystem's routines into the tables of the frame: the release
// of the station table with the run's memory. Start-up calls it.
void register_eme_routines();

// The EME station table; null until built.
extern void *dx_table;

// The own station: 0 none or bad, 1 automatic start off, 2 loaded; read
// once when the driver starts.
extern int own_info_state;
void read_own_info();
void setup_eme_database();  // main-menu key M
void init_eg_window();      // the EME window of a receive run

}  // namespace ombrix

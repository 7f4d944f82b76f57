// The parameter records every subsystem reads, with their files and checks:
// the index of the folder.
//   parfile.h   parameter-file syntax and the common trailer
//   userint.h   ui and "par_userint", the first-run questions
//   genparm.h   the mode record genparm, its tables, the recording's parameter file
//   records.h   the window records and their files
//   run_state.h the run, the settings its keys change, the recording in use
#pragma once

#include "params/genparm.h"
#include "params/parfile.h"
#include "params/records.h"
#include "params/run_state.h"
#include "params/userint.h"

// Moon tracking and the EME station database.
#pragma once

namespace ombrix {

// The EME station table; null until built.
extern void *dx_table;

}  // namespace ombrix

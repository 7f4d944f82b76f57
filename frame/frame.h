// Platform frame: the services every thread uses. The index of the folder:
//   threads.h  the numbered threads and their protocol, the semaphores,
//              internal errors, time
//   hooks.h    the screen jobs' change counters, the platform hooks, the
//              run hooks
//   keys.h     the key ring, key reading and the line editors
//   mouse.h    the mouse thread, the window registry and the press routines
//   screen.h   the frame buffer, drawing, text and font, window geometry
//   memplan.h  memory plans with guard bytes
//   files.h    the diagnostic log, data-file names, the GIF screen dump,
//              help and error texts
//
// Everything here is process-wide state and plain routines. Values that two
// threads share are std::atomic; ring indexes use acquire/release, flags and
// counters relaxed order.
#pragma once

#include "frame/files.h"
#include "frame/hooks.h"
#include "frame/keys.h"
#include "frame/memplan.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/threads.h"

namespace ombrix {

// ---------------------------------------------------------------- versions
inline constexpr const char *PROGRAM_VERSION = "Ombrix-02.45";

}  // namespace ombrix

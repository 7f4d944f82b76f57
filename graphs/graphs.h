// Graph windows and screen updating: the screen thread, the wide graph, the
// baseband graph, and the windows of a run that are not built yet. The
// index of the folder:
//   screen_thread.h  the screen thread and the drawing routines of its jobs
//   wide_graph.h     the wide graph: layout, drawing, selection of signals
//   bg_graph.h       the baseband graph: window, drawing, controls, its
//                    set-up of the narrowband chain
//   windows.h        the window makers of a run, placement, the stand-ins
#pragma once

#include "graphs/bg_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "graphs/windows.h"

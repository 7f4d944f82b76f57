// Graph windows and screen updating: the screen thread, the wide graph, the
// baseband graph, the AFC graph, and the windows of a run that are not built yet. The
// index of the folder:
//   screen_thread.h  the screen thread and the drawing routines of its jobs
//   wide_graph.h     the wide graph: layout, drawing, selection of signals
//   bg_graph.h       the baseband graph: window, drawing, controls, its
//                    set-up of the narrowband chain
//   afc_graph.h      the AFC graph: window, "afc" plan, drawing, controls
//   hires_graph.h    the high-resolution graph: window, blanker controls,
//                    fft2 spectrum, timf2 oscilloscope
//   windows.h        the window makers of a run, placement, the stand-ins
#pragma once

#include "graphs/afc_graph.h"
#include "graphs/bg_graph.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "graphs/windows.h"

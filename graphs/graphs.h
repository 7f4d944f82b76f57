// Graph windows and screen updating: the screen thread, the wide graph, the
// high-resolution graph, the baseband graph, the AFC graph, the coherent,
// meter and polarisation graphs, the frequency-control window and the delay
// and margin displays. The index of the folder:
//   screen_thread.h  the screen thread and the drawing routines of its jobs
//   wide_graph.h     the wide graph: layout, drawing, selection of signals
//   bg_graph.h       the baseband graph: window, drawing, controls, its
//                    set-up of the narrowband chain
//   afc_graph.h      the AFC graph: window, "afc" plan, drawing, controls
//   cg_graph.h       the coherent graph with its oscilloscope, the meter graph
//   pol_graph.h      the polarisation graph and its set-up screen
//   fg_window.h      the frequency-control window and the frequency readout
//   delay_times.h    the delay-time and amplitude-margin displays
//   hires_graph.h    the high-resolution graph: window, blanker controls,
//                    fft2 spectrum, timf2 oscilloscope
//   windows.h        the window makers of a run, placement, the stand-ins
#pragma once

#include "graphs/afc_graph.h"
#include "graphs/bg_graph.h"
#include "graphs/cg_graph.h"
#include "graphs/delay_times.h"
#include "graphs/fg_window.h"
#include "graphs/hires_graph.h"
#include "graphs/pol_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "graphs/windows.h"

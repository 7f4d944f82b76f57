// The frequency-control window (window type 10, record fg): the front
// end's frequency and RF gain typed or stepped, the receive direction, the
// frequency readout of the baseband graph.
#pragma once

#include "frame/frame.h"

namespace ombrix {

// Boxes 0 to 3 the edges, 4 frequency up, 5 frequency down, 6 gain up,
// 7 gain down. Written by the window's maker (driver thread at the run's
// start, narrowband thread after a press), read by the narrowband thread.
inline constexpr int FG_BOXES = 8;
extern box fg_boxes[FG_BOXES];
// The window's window_table slot (driver thread).
extern int fg_slot;
// The window's minimum size from the font, then its place among the open
// windows at exactly that size.
void fg_sizes();
// Makes or remakes the window (remake 1 blanks the rectangle saved at the
// press first), counts screen job 20 and saves the record.
void make_fg_window(int remake);
void fg_show_gain();
// Presses (narrowband thread, through window_routine_table) and F1.
void fg_mouse_press();
void fg_mouse_continue();
void fg_help();
// The number fields' completions: the typed frequency (MHz) and gain (dB).
void fg_freq_entered();
void fg_gain_entered();
// Screen jobs 20 and 19 (screen thread).
void fg_draw();
void show_rx_frequency();
// The text fg_draw shows for a frequency in MHz: seven characters, the
// three lowest MHz digits, the point and three decimals.
void fg_freq_text(double mhz, char text[8]);
// Whether the window exists in this run: the front end is live (or a WAV
// recording is replayed) and no network input is open.
bool fg_window_exists();
// Puts the window's press, help and screen jobs into the tables (start-up).
void register_fg_routines();

}  // namespace ombrix

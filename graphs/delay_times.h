// The delay-time and amplitude-margin displays in the lower left corner of
// a run's screen (keys T and A) and TX TEST's "A/D margin" line.
#pragma once

namespace ombrix {

// Screen thread: the values, every 0.2 s (delays) and 0.3 s (margins and
// the TX TEST line) while their display is on.
void show_delay_times();
void show_amplitude_margins();
void show_ad_margin();
// The areas of the two displays filled with colour 0.
void clear_delay_area();
void clear_margin_area();
// A margin in dB below 16-bit full scale of a peak magnitude (a peak
// below 1 counts as 1).
float amplitude_margin(int peak);
// Puts the displays into the screen thread's table (start-up).
void register_delay_display();

}  // namespace ombrix

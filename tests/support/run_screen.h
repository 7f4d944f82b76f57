// A run of the real binary read back: a graph window's place from its
// window-record file, the least-squares line of its frequency scale, waits
// for what the captured display shows, and the files the run writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/program.h"
#include "tests/support/support.h"
#include "tests/support/xscreen.h"

namespace ombrix::test {

// The place of a graph window as its record file holds it (yborder -1 for
// a window without one).
struct window_place {
  int ytop = -1, ybottom = -1, xleft = -1, xright = -1, yborder = -1;
};
bool read_place(const std::string &file, window_place &w);

// The frequency of a column from the ticked labels of a scale: the least
// squares line through the labels at their centres.
struct scale_fit {
  int labels = 0;
  double a = 0.0, hz_per_pixel = 0.0;
  double at(double column) const { return a + hz_per_pixel * column; }
  double column_of(double hz) const { return (hz - a) / hz_per_pixel; }
};
scale_fit fit_scale(const std::vector<scale_label> &labels);

// Every row of the frame buffer, one line each.
std::string screen_dump();

// Captures the display (width x height from the top left) until `done`
// holds after a capture, at most `seconds`.
bool capture_until(const virtual_display &d, int width, int height,
                   const std::function<bool()> &done, double seconds);
// Captures until the window whose record file is named shows at least
// `labels` ticked labels on its top-edge frequency scale; the window's
// place and the scale's fit come back.
bool scale_shown(const virtual_display &d, int width, int height, const std::string &record_file,
                 int labels, double seconds, window_place &w, scale_fit &fit);

// The real binary started in folder `dir` with the output sound card on
// SDL's disk driver ("played.raw" in the folder), key 2 typed in the main
// menu (the first recording of "adwav"), and the run's wide graph (its
// record in the file named `wg_record`) shown with at least three labels of
// its frequency scale: its place and the scale's fit come back. The test
// frame is width x height with the font of scale 1.
::testing::AssertionResult replay_wav(const virtual_display &d, int width, int height,
                                      const temp_dir &dir, const std::string &wg_record,
                                      real_program &p, window_place &wg, scale_fit &wide);
// The same in the keyed WAV folder `dir` (see keyed_wav_folder), whose wide
// graph record is "par_keyed_wg".
::testing::AssertionResult replay_keyed_wav(const virtual_display &d, int width, int height,
                                            const temp_dir &dir, real_program &p,
                                            window_place &wg, scale_fit &wide);

// The size of a file, -1 when there is none.
long file_size(const std::string &path);
// The first 44 bytes of a file (a WAV header), shorter when the file is.
std::string file_head(const std::string &path);
// The little-endian number of `bytes` bytes at `at`.
uint32_t little_endian(const std::string &b, size_t at, int bytes);

}  // namespace ombrix::test

// Shared helpers of the tests. Everything is in namespace ombrix::test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame.h"

namespace ombrix::test {

// ---------------------------------------------------------------- screen
// A fresh frame buffer of width x height (all colour 0, dirty range empty),
// the palette converted to 8-bit red, green, blue, and the font of the given
// scale in colour 7.
void test_frame(int width, int height, int font_scale);

// The byte of pixel (x, y), y counted from the top; -1 outside the buffer.
int screen_pixel(int x, int y);

// The screen reader: reads text back from the frame buffer with the current
// font. A character cell (column c at x = c * text_width, row r at
// y = r * text_height + 1) is matched, glyph_width x glyph_height pixels with
// every non-zero byte foreground, against the glyphs 32 to 159 and then 0 to
// 31 of the glyph store. An all-background cell reads as ' ', a cell that
// matches no glyph as '?'. Codes 128 to 159 come back as those byte values.
// Cells outside the character grid read as nothing.
int screen_glyph(int column, int row);  // the code; ' ' blank, -1 no match or outside
// The same for a glyph box with its top left corner at pixel (x, y), and for
// `length` boxes from there, text_width apart (labels off the grid).
int screen_glyph_px(int x, int y);
std::string screen_read_px(int x, int y, int length);
std::string screen_text_at(int column, int row, int length);
std::string screen_row_text(int row);      // the whole row, trailing blanks trimmed
std::vector<std::string> screen_lines();   // rows 0 to screen_last_line, trimmed
// Whether the text comes to stand at (column, row), or the row comes to read
// exactly `text`, within `seconds`: a thread draws a row a character at a
// time, so a test reads what it waits for. A failure shows what stands there.
::testing::AssertionResult screen_shows(int column, int row, const std::string &text,
                                        double seconds = 10.0);
::testing::AssertionResult screen_row_is(int row, const std::string &text, double seconds = 10.0);
// The colour of the cell's foreground pixels; -1 when the cell is blank, -2
// when they have more than one colour.
int screen_cell_colour(int column, int row);

// The labels of a frequency scale drawn with its top at row y between the
// columns x1 and x2: each label's text, the column of its centre, and
// whether the three ticks stand below that centre. The ticks cross the
// (blank) bottom glyph row of the labels; the reader clears them from that
// row of the frame buffer before it reads.
struct scale_label {
  std::string text;
  double centre;
  bool ticked;
};
std::vector<scale_label> read_scale_labels(int x1, int x2, int y);
// The number written with its first glyph box at pixel (x, y): the glyphs
// there that are digits, points or minus signs; empty when there is none.
std::string number_at(int x, int y);

// Built with ThreadSanitizer every thread of the program runs several times
// slower: a chain that must keep real time (a sound card that never runs
// dry) is not held to it there; the other builds check it.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool real_time_holds = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool real_time_holds = false;
#else
inline constexpr bool real_time_holds = true;
#endif
#else
inline constexpr bool real_time_holds = true;
#endif

// ---------------------------------------------------------------- small windows (window_press.cpp)
// A press on box k of a window (its box table and press routine) and its
// release, as the thread serving the window runs them.
void click_window_box(const box *boxes, int k, void (*press)());
// The same at the pixel (x, y).
void click_window_at(int x, int y, void (*press)());
// Text typed into the open number field (of number_field_mode `mode`) and
// Enter, through the field and its completion routine as the user command
// thread and the window's thread run them.
void type_number_field(int mode, const std::string &text);
// A whole-window drag by edge box k (0 top, 1 bottom, 2 left, 3 right) of
// a window: the press in the middle of the box, the button held while the
// mouse stands at each step (dx, dy from the press point), and the
// release, as the thread serving the window runs them.
struct mouse_step {
  int dx, dy;
};
void drag_window_box(const box *boxes, int k, void (*press)(), const std::vector<mouse_step> &steps);
// Whether the frame buffer shows a window moved from `before` to `after`:
// every pixel of the old area outside the new one blank, the new frame in
// `frame_colour` (its corners and the middles of its sides), and the
// window_table slot holding the window's type at the new place.
::testing::AssertionResult shows_moved_window(const window_edges &before, const window_edges &after,
                                              int slot, int type, int frame_colour = 7);

// ---------------------------------------------------------------- real threads
// Polls `done` every millisecond until it holds (true) or `seconds` passed
// (false): for tests that watch another thread get somewhere.
inline bool wait_until(const std::function<bool()> &done, double seconds = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs a window's F1 routine (which shows its help topic and waits for a
// key) in a thread of its own until row 1 of the screen reads `title`,
// then answers with a key; false when that title never came.
inline bool help_shows(void (*routine)(), const std::string &title) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    routine();
    done = true;
  });
  const bool shown = wait_until([&] { return screen_row_text(1) == title; }, 10);
  wait_until([&] {
    push_key(' ');
    return wait_until([&] { return done.load(); }, 0.05);
  });
  t.join();
  return shown;
}

// The help topic a window's F1 routine shows (from the first row of its
// help screen: "[N]", or "Could not find info no N" for a topic the help
// file lacks), answering its wait for a key; -1 when it showed nothing.
inline int help_topic_of(void (*routine)()) {
  clear_screen();
  std::atomic<bool> done{false};
  std::thread t([&] {
    routine();
    done = true;
  });
  int topic = -1;
  // Rows are drawn one after another: once row 1 has begun, row 0 is whole.
  auto shown = [&] {
    if (screen_row_text(1).empty()) return false;
    const std::string r = screen_row_text(0);
    int end = 0;
    return (std::sscanf(r.c_str(), "[%d]%n", &topic, &end) == 1 && end > 0) ||
           std::sscanf(r.c_str(), "Could not find info no %d", &topic) == 1;
  };
  // A topic shown waits for the key; none returns at once.
  wait_until([&] { return shown() || done.load(); }, 10);
  if (!shown()) topic = -1;
  wait_until([&] {
    push_key(' ');
    return wait_until([&] { return done.load(); }, 0.05);
  });
  t.join();
  return topic;
}

// ---------------------------------------------------------------- baseband graph
// The run the baseband graph's tests make it in: an 800 x 600 screen with
// the font of scale 1 (8 x 10 pixel cells), Normal CW ("par_cw_bg" in the
// working directory) with a BFO and the mode's default parameters but no
// second FFT, AFC or Morse decoding, 20 s of baseband storage, a default
// output mode of 0, one RF channel, an output card of 1 to 2 channels and
// bytes; timf3 at 6000 Hz (2^18 floats, blocks of 2048), fft1 of 8192
// points with 4096 new at 96 kHz; the wide graph's bottom at 200 and the
// high-resolution graph's right edge at 98 (so the defaults put the window
// at 100..500 x 202..382); no window open, an empty bg record, no signal
// selected.
void baseband_graph_run();

}  // namespace ombrix::test

// Runs `statement` in a child process (death test) and expects it to report
// internal error `number` through omberr. `check`, evaluated in the child
// after the statement, must hold too (e.g. that nothing was drawn).
#define OMBRIX_EXPECT_INTERNAL_ERROR_IF(statement, number, check)                         \
  EXPECT_EXIT(                                                                             \
      {                                                                                    \
        statement;                                                                         \
        std::fprintf(stderr, "internal error %d check %d\n",                               \
                     ombrix::internal_error_code.load(), (check) ? 1 : 0);                 \
        std::fflush(stderr);                                                               \
        std::_Exit(0);                                                                     \
      },                                                                                   \
      ::testing::ExitedWithCode(0), "internal error " #number " check 1\n")
#define OMBRIX_EXPECT_INTERNAL_ERROR(statement, number) \
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(statement, number, true)

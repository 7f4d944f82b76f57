// Platform layer: the window, its view of the 8-bit frame buffer, and the
// events that become window messages. Built on SDL2; its "dummy" video
// driver runs the same code without a display.
#pragma once

#include <atomic>
#include <cstdint>

union SDL_Event;

namespace ombrix {

struct window_msg;

// Initialises the video system and reads the desktop size. False on failure.
bool plat_video_init(int &desktop_width, int &desktop_height);
// Creates and shows the window with the given outer size and title.
bool plat_create_window(int outer_width, int outer_height, const char *title);
void plat_destroy_window();
void plat_video_quit();

// Any thread: asks the main thread to repaint frame-buffer rows top to
// bottom - 1 (y counted from the top). Never waits for the main thread.
void plat_invalidate_rows(int top, int bottom);
// The rows asked for since the last paint, as one range; -1 when none.
// Tests read it to see what a refresh repaints.
extern std::atomic<int> plat_invalid_top, plat_invalid_bottom;
// Main thread: copies the rows asked for from the frame buffer through the
// palette to the window.
void plat_paint();

// Main thread: waits for the next event and turns it into window messages,
// at most max_msgs of them. Returns -1 when the message loop must end (quit
// posted), else the number of messages (possibly 0).
int plat_get_messages(window_msg *msgs, int max_msgs);
// Turns one SDL event into window messages (the key and mouse translation);
// returns the count. Pure: tests feed it events.
int plat_translate_event(const SDL_Event &ev, window_msg *msgs, int max_msgs);
// Ends the message loop (any thread).
void plat_post_quit();

}  // namespace ombrix

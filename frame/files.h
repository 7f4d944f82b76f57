// The diagnostic log, the serial port, data-file names, the GIF screen dump,
// and the help and error texts.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ombrix {

// ---------------------------------------------------------------- diagnostic log
// The diagnostic log: null while none is open; every writer tests it.
extern std::FILE *dump_file;
void debug_log_line(const char *text);
// Writes printf-style text to the diagnostic log when one is open, and
// flushes it.
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- serial port
// One of COM1 to COM4 (com 1 to 4, the device names of serial_device_names)
// opened for writing at 110 to 57600 baud, 8 data bits, no parity, one or
// two stop bits, RTS raised. Internal errors: 1279 com outside 1 to 4, 1244
// the device does not open, 1277 its settings cannot be read, 1280 another
// speed, 1278 the settings or RTS cannot be set; the port is closed again
// after each but 1244 and 1279. Nothing when a port is open already.
extern const char *serial_device_names[4];
extern int serial_handle;  // -1 while none is open
void serial_open(int com, int baud, int two_stop_bits);
// 0 when all bytes were written, -1 otherwise.
int serial_write(const void *bytes, int count);
// Restores the settings found at the open (1278 when that fails) and closes
// the port; nothing when none is open.
void serial_close();

// ---------------------------------------------------------------- data-file names
// Recordings, audio files and screen dumps go here unless their name holds a
// directory of its own.
inline constexpr const char *DATA_DIRECTORY = "ombrix_data/";
// Completes a file name the user typed: appends the extension (".raw",
// ".wav", ".gif") in the name's buffer unless the name already ends in it
// (case-sensitive), and writes the full path to out: the name as it is when
// it holds a '/', else the directory followed by the name. Returns 0, or -1
// (out empty) when the completed name or the path does not fit its buffer.
int make_data_path(char *name, size_t name_size, const char *extension, const char *directory,
                   char *out, size_t out_size);
// The screen for a file that cannot be created, at text rows row + 4 to
// row + 7; waits for a key.
void file_create_error(const char *path, int row);

// ---------------------------------------------------------------- GIF screen dump
// Key G: pauses the drawing thread, asks for a file name over the top left
// corner and saves the screen as a GIF87a file in the data directory (Enter
// at once skips); the screen is restored afterwards.
void save_screen_gif();
// Who draws the screen while the current mode runs, as the screen dump asks
// it: the numbered thread it pauses while it saves, and whether the screen
// is cleared afterwards instead of restored (a drawing that redraws it
// whole). Registered at start-up by the run control; without it the screen
// thread is paused and the screen restored.
struct screen_owner {
  int thread;
  bool clear_after;
};
extern screen_owner (*screen_owner_now)();
// The GIF writer. Each call returns 0, 2 for a failed file write or 3 for
// missing memory. gif_create writes the signature and the screen descriptor
// to the open file and makes a zeroed colour table for the colours;
// gif_compress_image writes the table, the image and its LZW data (a
// negative width or height means the whole screen); gif_close writes the
// trailer and closes the file.
using gif_pixel_source = int (*)(int x, int y);
int gif_create(std::FILE *file, int width, int height, int colours, int resolution);
void gif_set_color(int number, int red, int green, int blue);
int gif_compress_image(int left, int top, int width, int height, gif_pixel_source source);
int gif_close();
int gif_write_block(const void *data, int n);
int gif_write_byte(int b);
int gif_write_word(int w);

// ---------------------------------------------------------------- help and error texts
// Text files of the working directory: a version number in the first 6
// bytes, then entries "[number]text" up to the next '['.
inline constexpr const char *HELP_FILE = "help.omb";
inline constexpr const char *ERROR_FILE = "errors.omb";
inline constexpr int HELP_FILE_VERSION = 11;
inline constexpr int ERROR_FILE_VERSION = 22;
extern const char *help_file_path;  // the file show_info_text reads
// Writes entry n of help_file_path from text row `row` on (type 0: to the
// console and the diagnostic log; 1 and 2: the screen) and advances row by
// the lines written. A missing file, a wrong version or a missing entry is
// written in place of the text. Type 1 with wait 1 ends with "Press any key"
// and a key; type 2 with the exit hint.
void show_info_text(int &row, int n, int type, int version, int wait);
// Clears the screen and shows help topic `topic` (nothing when negative),
// then topic 1, the general key help; waits for a key; current_key := 0.
void help_message(int topic);
// F1 during a run: the help of the window under the mouse, or else the
// outlines of every window and button flash until a key.
void window_help();
extern int outline_phase;  // the edge drawn in colour 12: 0 top, 1 left, 2 bottom, 3 right
void draw_window_outlines(int x1, int y1, int x2, int y2);

}  // namespace ombrix

// The key ring filled by the window procedure, the key reading of every
// thread that takes keys, and the line editors and number fields.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- keys
// Key codes from 256 up.
enum key_code : int {
  KEY_UP = 256, KEY_DOWN = 257, KEY_RIGHT = 258, KEY_LEFT = 259, KEY_HOME = 260,
  KEY_INSERT = 261, KEY_DELETE = 262, KEY_END = 263, KEY_PAGE_UP = 264,
  KEY_PAGE_DOWN = 265, KEY_F1 = 267, KEY_F2 = 268, KEY_F3 = 269, KEY_F4 = 270,
  KEY_F5 = 271, KEY_F6 = 272, KEY_F7 = 273, KEY_F8 = 274, KEY_F9 = 275,
  KEY_F11 = 278, KEY_F12 = 279, KEY_SHIFT_F1 = 280, KEY_SHIFT_F2 = 281,
  KEY_SHIFT_F3 = 283, KEY_SHIFT_F4 = 284, KEY_SHIFT_F5 = 285, KEY_SHIFT_F6 = 286,
  KEY_SHIFT_F7 = 287, KEY_SHIFT_F8 = 288
};
inline constexpr int KEY_RING_SIZE = 64;
extern int key_ring[KEY_RING_SIZE];
extern std::atomic<int> key_ring_write, key_ring_read;
extern std::atomic<int> current_key;
void push_key(int code);
void await_key();
void await_key_refresh();
void poll_key();
void flush_keys();
void flush_and_await_key();
int to_upper(int c);
// 1 while the memory of a run is allocated (set by the wideband chain's
// plan, cleared when it is released): key G then saves the screen and is
// consumed; otherwise it saves the screen and stays the key 'G'.
extern std::atomic<int> run_memory_allocated;
void normalise_key();
void await_key_normalised();
void await_key_upper();

// ---------------------------------------------------------------- line editors
// Blocking editors at (column, row) of the character grid; they wait for
// keys with await_key_refresh and return at once when kill_all_flag is set.
// Erase keys: 8, 127 and Left.
// A file name of at most 79 characters (buffer of at least 80 bytes);
// returns its length at Enter, 0 on kill_all_flag.
int edit_file_name(int column, int row, char *buffer);
// Free text of characters 32 to 122, at most 78, with a '_' cursor.
int edit_text_line(int column, int row, char *buffer);
// Integer field of width 1 to 15 (else internal error 8 and min); returns the
// value typed at Enter (raised to min), min on F1 or when kill_all_flag is set.
int edit_int(int column, int row, int width, int minimum, int maximum);
float edit_float(int column, int row, int width, float minimum, float maximum);

// The number or text field of a running mode (one at a time). The owner sets
// number_field_mode (3 integer, 4 text, 5 float), number_field_len,
// number_field_x and number_field_y, then calls start_number_field; the user
// command thread hands each key to edit_number_field; Enter adds 128 to the
// mode, and the owner reads entered_int, entered_float or the first
// number_field_pos characters of number_field_text.
inline constexpr int NUMBER_FIELD_SIZE = 80;
extern std::atomic<int> number_field_mode;
extern char number_field_text[NUMBER_FIELD_SIZE];
extern int number_field_len, number_field_x, number_field_y;
// The characters typed so far (the user command thread publishes it after
// the text; the field's owner reads it after the mode's completion).
extern std::atomic<int> number_field_pos;
extern int entered_int;
extern float entered_float;
void start_number_field();
void edit_number_field();

}  // namespace ombrix

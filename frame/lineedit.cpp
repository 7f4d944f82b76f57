// Line editors on the character grid (file names, free text, integers and
// decimal numbers) for the driver thread, and the non-blocking number or
// text field that a graph window opens while a mode runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"

namespace ombrix {

std::atomic<int> number_field_mode{0};
char number_field_text[NUMBER_FIELD_SIZE];
int number_field_len = 0;
std::atomic<int> number_field_pos{0};
int number_field_x = 0;
int number_field_y = 0;
int entered_int = 0;
float entered_float = 0.0f;

namespace {

bool is_erase_key(int k) { return k == 8 || k == 127 || k == KEY_LEFT; }
bool is_digit(int k) { return k >= '0' && k <= '9'; }

bool file_name_character(int k) {
  return k == '.' || k == '/' || is_digit(k) || (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') ||
         k == '_' || k == '-' || k == '+' || k == ':' || k == '\\';
}

}  // namespace

int edit_file_name(int column, int row, char *buffer) {
  int len = 0;
  for (;;) {
    buffer[len] = 0;
    screen_text(column, row, buffer);
    await_key_refresh();
    if (kill_all_flag) return 0;
    const int k = current_key;
    if (k == '\n') return len;
    if (is_erase_key(k)) {
      if (len > 0) {
        buffer[len - 1] = ' ';
        screen_text(column, row, buffer);
        len--;
      }
    } else if (file_name_character(k) && len < 79) {
      buffer[len++] = static_cast<char>(k);
    }
  }
}

int edit_text_line(int column, int row, char *buffer) {
  int len = 0;
  char shown[82];
  for (;;) {
    // The text, the cursor, and a blank over the place the cursor left.
    std::memcpy(shown, buffer, static_cast<size_t>(len));
    shown[len] = '_';
    shown[len + 1] = ' ';
    shown[len + 2] = 0;
    buffer[len] = 0;
    screen_text(column, row, shown);
    await_key_refresh();
    if (kill_all_flag) return 0;
    const int k = current_key;
    if (k == '\n') return len;
    if (is_erase_key(k)) {
      if (len > 0) len--;
    } else if (k >= 32 && k <= 122 && len < 78) {
      buffer[len++] = static_cast<char>(k);
    }
  }
}

namespace {

// The number field of the blocking editors: the characters typed, then the
// cursor, blank-padded to the field's width.
struct number_entry {
  char text[72];
  int len;
  int width;
};

void show_entry(int column, int row, const number_entry &e, bool cursor) {
  char shown[96];
  int n = std::snprintf(shown, sizeof shown, "%s%s", e.text, cursor ? "_" : "");
  while (n < e.width && n < static_cast<int>(sizeof shown) - 1) shown[n++] = ' ';
  shown[n] = 0;
  screen_text(column, row, shown);
}

void set_entry_text(number_entry &e, const char *text) {
  std::snprintf(e.text, sizeof e.text, "%s", text);
  e.len = static_cast<int>(std::strlen(e.text));
}

// The shared editor of edit_int and edit_float. Returns false when it ends
// without a value (F1 or the kill flag).
template <class T>
bool edit_number(int column, int row, int width, T minimum, T maximum, bool is_float, T &value) {
  number_entry e{};
  e.width = width;
  show_entry(column, row, e, true);
  for (;;) {
    await_key_refresh();
    if (kill_all_flag) return false;
    const int k = current_key;
    if (k == KEY_F1) return false;
    if (k == '\n') {
      if (e.len == 0) continue;
      T v;
      if (is_float)
        v = static_cast<T>(std::strtod(e.text, nullptr));
      else
        v = static_cast<T>(std::strtoll(e.text, nullptr, 10));
      char shown[64];
      if (v < minimum) {
        v = minimum;
        if (is_float)
          std::snprintf(shown, sizeof shown, "%f ", static_cast<double>(minimum));
        else
          std::snprintf(shown, sizeof shown, "%d ", static_cast<int>(minimum));
        set_entry_text(e, shown);
      } else if (v > maximum) {
        // Only a lone '-' or '.' can read as a value above the maximum.
        v = maximum;
      }
      show_entry(column, row, e, false);
      value = v;
      return true;
    }
    if (is_erase_key(k)) {
      if (e.len > 0) e.text[--e.len] = 0;
      show_entry(column, row, e, true);
      continue;
    }
    if (e.len >= width) continue;
    if (k == '-') {
      // Shown together with the next digit.
      if (e.len == 0 && (is_float || minimum < 0)) e.text[e.len++] = '-';
      continue;
    }
    if (k == '.' && is_float) {
      if (std::strchr(e.text, '.') == nullptr) e.text[e.len++] = '.';
      continue;
    }
    if (!is_digit(k)) continue;
    e.text[e.len++] = static_cast<char>(k);
    e.text[e.len] = 0;
    bool above = is_float ? std::strtod(e.text, nullptr) > static_cast<double>(maximum)
                          : std::strtoll(e.text, nullptr, 10) > static_cast<long long>(maximum);
    if (above) {
      char shown[64];
      if (is_float)
        std::snprintf(shown, sizeof shown, "%f", static_cast<double>(maximum));
      else
        std::snprintf(shown, sizeof shown, "%d", static_cast<int>(maximum));
      set_entry_text(e, shown);
    }
    show_entry(column, row, e, true);
  }
}

}  // namespace

int edit_int(int column, int row, int width, int minimum, int maximum) {
  if (width < 1 || width > 15) {
    omberr(8);
    return minimum;
  }
  int value = minimum;
  if (!edit_number<int>(column, row, width, minimum, maximum, false, value)) return minimum;
  return value;
}

float edit_float(int column, int row, int width, float minimum, float maximum) {
  if (width < 1 || width > 15) {
    omberr(8);
    return minimum;
  }
  float value = minimum;
  if (!edit_number<float>(column, row, width, minimum, maximum, true, value)) return minimum;
  return value;
}

// ---------------------------------------------------------------- number field of a run

namespace {

// Set while the field is full: its last place holds a character, not the
// cursor, and number_field_pos stays on that place.
bool number_field_full = false;

int field_len() {
  int len = number_field_len;
  if (len < 1) len = 1;
  if (len > NUMBER_FIELD_SIZE - 3) len = NUMBER_FIELD_SIZE - 3;
  return len;
}

}  // namespace

void start_number_field() {
  pause_screen_thread();
  set_text_colour(15);
  const int len = field_len();
  number_field_text[0] = '_';
  std::memset(number_field_text + 1, ' ', static_cast<size_t>(len - 1));
  number_field_text[len] = 0;
  screen_text_px(number_field_x, number_field_y, number_field_text);
  number_field_pos = 0;
  number_field_full = false;
  set_text_colour(7);
  resume_thread(THREAD_SCREEN);
}

void edit_number_field() {
  const int mode = number_field_mode;
  if (mode != 3 && mode != 4 && mode != 5) return;
  const int k = current_key;
  const int len = field_len();
  int pos = number_field_pos;
  if (pos < 0 || pos > len - 1) pos = len - 1;
  const int typed = pos + (number_field_full ? 1 : 0);
  if (k == '\r' || k == '\n') {
    if (mode == 3 || mode == 5) {
      // Only a number completes a number field: Enter on an empty field (or
      // on a lone sign) must not hand out the value of an earlier field.
      int parsed_int = 0;
      float parsed_float = 0.0f;
      bool ok = typed > 0 && (mode == 3 ? std::sscanf(number_field_text, "%d", &parsed_int) == 1
                                      : std::sscanf(number_field_text, "%f", &parsed_float) == 1);
      current_key = 0;
      if (!ok) return;
      if (mode == 3)
        entered_int = parsed_int;
      else
        entered_float = parsed_float;
    } else {
      current_key = 0;
    }
    number_field_mode.store(mode | 128, std::memory_order_release);
    return;
  }
  pause_screen_thread();
  set_text_colour(15);
  bool redraw = true;
  int end;  // where the text is terminated
  if (is_erase_key(k)) {
    if (number_field_full) {
      // The character in the last place goes; the cursor takes its place.
      number_field_full = false;
      number_field_text[pos] = '_';
    } else if (pos > 0) {
      pos--;
      number_field_text[pos] = '_';
      number_field_text[pos + 1] = ' ';
    }
    end = pos + 2 <= len ? pos + 2 : len;
  } else {
    bool accept = is_digit(k);
    if (mode == 4) {
      // Key codes of 256 and up (arrows, function keys) are no characters.
      accept = k > 0 && k < 256;
    } else if (k == '-' && pos == 0) {
      accept = true;
    } else if (mode == 5 && (k == 'E' || k == '.')) {
      accept = std::memchr(number_field_text, k, static_cast<size_t>(typed)) == nullptr;
    } else if (mode == 5 && k == '-' && pos > 0 && number_field_text[pos - 1] == 'E') {
      accept = true;
    }
    if (!accept) {
      redraw = false;
      end = 0;
    } else {
      number_field_text[pos] = static_cast<char>(k);
      if (pos + 1 > len - 1) {
        number_field_full = true;  // no cursor
        end = len;
      } else {
        pos++;
        number_field_text[pos] = '_';
        end = pos + 1;
      }
    }
  }
  if (redraw) {
    number_field_text[end] = 0;
    screen_text_px(number_field_x, number_field_y, number_field_text);
  }
  number_field_pos = pos;
  set_text_colour(7);
  resume_thread(THREAD_SCREEN);
}

}  // namespace ombrix

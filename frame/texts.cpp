// Help texts and internal-error texts, read by number from "help.omb" and
// "errors.omb" in the working directory; F1 help over the graph windows;
// the internal-error screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"

namespace ombrix {

const char *help_file_path = HELP_FILE;
int outline_phase = 0;

namespace {

constexpr int INFO_LINE_MAX = 256;

// Writes one line of a text to its target and advances the row.
void info_line(int &row, int type, const char *line) {
  if (type == 0) {
    std::printf("\n%s", line);
    std::fflush(stdout);
    log_printf("\n%s", line);
  } else {
    screen_text(0, row, line);
  }
  row++;
}

// Reads the entry number between '[' and ']'; false at the end of the file.
bool read_entry_number(std::FILE *f, long &number) {
  char digits[256];
  int n = 0, c;
  while ((c = std::fgetc(f)) != EOF && c != ']')
    if (n < 255) digits[n++] = static_cast<char>(c);
  if (c == EOF) return false;
  digits[n] = 0;
  char *end;
  number = std::strtol(digits, &end, 10);
  if (end == digits) number = -1;  // no number: never a match
  return true;
}

// Finds entry n and writes it; false when the file ends first.
bool write_entry(std::FILE *f, int &row, int n, int type) {
  int c;
  for (;;) {
    while ((c = std::fgetc(f)) != EOF && c != '[') {
    }
    if (c == EOF) return false;
    long number;
    if (!read_entry_number(f, number)) return false;
    if (number == n) break;
  }
  char line[INFO_LINE_MAX + 1];
  int len = std::snprintf(line, sizeof line, "[%d]", n);
  for (;;) {
    c = std::fgetc(f);
    if (c == '\r') continue;  // a line end stored as CR LF counts as LF
    if (c == EOF || c == '[' || c == '\n') {
      line[len] = 0;
      info_line(row, type, line);
      if (c != '\n') return true;
      len = 0;
      continue;
    }
    line[len++] = static_cast<char>(c);
    if (len == INFO_LINE_MAX) {
      line[len] = 0;
      info_line(row, type, line);
      len = 0;
    }
  }
}

}  // namespace

void show_info_text(int &row, int n, int type, int version, int wait) {
  const char *path = help_file_path;
  char problem[320];
  problem[0] = 0;
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::snprintf(problem, sizeof problem, "Could not find %s", path);
  } else {
    char head[7] = {};
    if (std::fread(head, 1, 6, f) != 6) {
      std::snprintf(problem, sizeof problem, "File empty");
    } else if (std::atoi(head) != version) {
      std::snprintf(problem, sizeof problem, "Error %d. Wrong version number in %s", n, path);
    } else if (!write_entry(f, row, n, type)) {
      std::snprintf(problem, sizeof problem, "Could not find info no %d", n);
    }
    std::fclose(f);
  }
  if (problem[0] != 0) {
    info_line(row, type, problem);
    char no_info[320];
    std::snprintf(no_info, sizeof no_info, "Error[%d] No info available in %s .", n, path);
    info_line(row, type, no_info);
  }
  if (type == 2) {
    screen_text(15, row + 2, screen_kind == 1 ? "Exit with ctlC" : "Exit with mouse on box in title bar");
    if (screen_kind == 2) screen_text(15, row + 3, "or with ESC from keyboard.");
  } else if (type == 1 && wait == 1) {
    screen_text(15, row + 2, "Press any key");
    await_key_refresh();
    set_text_colour(7);
    current_key = 0;
  } else if (dump_file != nullptr) {
    log_printf("\n");
    file_sync_hook();
  }
}

void help_message(int topic) {
  if (topic < 0) return;
  help_file_path = HELP_FILE;
  int row = 0;
  set_text_colour(15);
  clear_screen();
  if (topic != 1) {
    show_info_text(row, topic, 1, HELP_FILE_VERSION, 0);
    row += 2;
  }
  set_text_colour(7);
  show_info_text(row, 1, 1, HELP_FILE_VERSION, 1);
  current_key = 0;
}

void show_internal_error(int type) {
  const int code = internal_error_code;
  if (code == 0) return;
  // Without a frame buffer the screen types fall back to the console.
  if (screen_pixels == nullptr || font_glyphs == nullptr) type = 0;
  char heading[40];
  std::snprintf(heading, sizeof heading, "INTERNAL ERROR: %d", code);
  if (type == 0) {
    std::printf("\n%s", heading);
    std::fflush(stdout);
    log_printf("\n%s", heading);
  } else {
    set_text_colour(15);
    clear_screen();
    screen_text(0, 2, heading);
  }
  help_file_path = ERROR_FILE;
  int row = 3;
  show_info_text(row, code, type, ERROR_FILE_VERSION, 1);
  if (type == 2) refresh_screen();
}

void draw_window_outlines(int x1, int y1, int x2, int y2) {
  if (x1 < 0 || x1 >= screen_width || x2 < 0 || x2 >= screen_width) return;
  hline(x1, y1, x2, outline_phase == 0 ? 12 : 10);
  hline(x1, y2, x2, outline_phase == 2 ? 12 : 10);
  draw_line(x1, y1, x1, y2, outline_phase == 1 ? 12 : 10);
  draw_line(x2, y1, x2, y2, outline_phase == 3 ? 12 : 10);
}

void window_help() {
  pause_thread(THREAD_SCREEN);
  const int64_t pixels = static_cast<int64_t>(screen_width) * screen_height;
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(pixels > 0 ? pixels : 1)));
  if (copy == nullptr) {
    omberr(1035);
    resume_thread(THREAD_SCREEN);
    return;
  }
  get_box(0, 0, screen_width, screen_height, copy);
  const int mx = mouse_x, my = mouse_y;
  const int count = window_count;
  for (int i = 0; i < count; i++) {
    const window_entry &w = window_table[i];
    if (mx < w.x1 || mx > w.x2 || my < w.y1 || my > w.y2) continue;
    if (w.type >= 0 && w.type < WINDOW_TYPES && window_routine_table[w.type].help != nullptr)
      window_routine_table[w.type].help();
  }
  if (kill_all_flag) {
    std::free(copy);
    return;
  }
  if (current_key != 0) {
    // No help was shown: flash the outlines of every window and button
    // until a key comes, so that the user sees where help is.
    outline_phase = 0;
    for (;;) {
      const int n = window_count;
      for (int i = 0; i < n; i++) {
        const window_entry &w = window_table[i];
        draw_window_outlines(w.x1, w.y1, w.x2, w.y2);
        if (w.type >= 0 && w.type < WINDOW_TYPES &&
            window_routine_table[w.type].outline_buttons != nullptr)
          window_routine_table[w.type].outline_buttons();
        if (kill_all_flag) break;
      }
      if (kill_all_flag) break;
      outline_phase = outline_phase >= 3 ? 0 : outline_phase + 1;
      refresh_screen();
      // The user command thread shows this: its flash waits in short
      // slices, so that a stop asked meanwhile ends it at once.
      thread_sleep_us(THREAD_USER_COMMAND, 800000);
      poll_key();
      normalise_key();
      if (kill_all_flag || current_key != 0 || thread_request[THREAD_USER_COMMAND] == THRQ_LEAVE)
        break;
    }
  }
  if (!kill_all_flag) put_box(0, 0, screen_width, screen_height, copy);
  std::free(copy);
  resume_thread(THREAD_SCREEN);
}

}  // namespace ombrix

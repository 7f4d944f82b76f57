// The recording lists "adfile" (raw recordings) and "adwav" (WAV files): one
// recording per line with an optional parameter file of its own; the first
// line is replayed, or the user chooses a line from a numbered list.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"

namespace ombrix {

int recording_select = 0;
int recording_line = -1;

namespace {

constexpr int LIST_ENTRIES_MAX = 256;
constexpr int LIST_WORD_MAX = 34;
constexpr int LIST_LINE_BYTES = 70;
constexpr int LIST_COLUMN_STEP = 41;

// Reads one character, with CR taken as a line end.
int list_char(std::FILE *f) {
  const int c = std::getc(f);
  return c == '\r' ? '\n' : c;
}

std::FILE *open_list(int wav) {
  std::FILE *f = std::fopen(wav ? "adwav" : "adfile", "rb");
  if (f == nullptr) f = std::fopen(wav ? "adwav.txt" : "adfile.txt", "rb");
  return f;
}

}  // namespace

void select_from_list(std::FILE *list) {
  clear_screen();
  screen_text(10, 0, "SELECT A NUMBER FROM THE LIST:");
  long starts[LIST_ENTRIES_MAX];
  int n = 0, column = 0, row = 2;
  bool listing = true;
  while (listing && n < LIST_ENTRIES_MAX) {
    const long start = std::ftell(list);
    if (start < 0) {
      omberr(1118);
      return;
    }
    char word[LIST_WORD_MAX + 1];
    int length = 0, c = list_char(list);
    // Empty lines and leading spaces are passed over.
    if (c == '\n' || c == ' ') continue;
    while (c != EOF && c != ' ' && c != '\n' && length < LIST_WORD_MAX) {
      word[length++] = static_cast<char>(c);
      if (length < LIST_WORD_MAX) c = list_char(list);
    }
    if (c == EOF) listing = false;
    if (length == 0) break;
    word[length] = 0;
    starts[n] = start;
    char entry[48];
    std::snprintf(entry, sizeof entry, "%2d:%s", n, word);
    screen_text(column, row, entry);
    n++;
    // The rest of the line.
    while (c != EOF && c != '\n') c = list_char(list);
    if (c == EOF) listing = false;
    if (++row > screen_last_line) {
      row = 2;
      column += LIST_COLUMN_STEP;
      if (column + LIST_COLUMN_STEP > screen_last_col) listing = false;
    }
  }
  if (recording_line == -1) {
    recording_line = edit_int(42, 0, 3, 0, n > 0 ? n - 1 : 0);
    if (kill_all_flag) return;
  }
  // A line that the list no longer has is looked for after its end, where
  // no name is found.
  long target = 0;
  if (recording_line >= 0 && recording_line < n) {
    target = starts[recording_line];
  } else if (std::fseek(list, 0, SEEK_END) == 0) {
    target = std::ftell(list);
  }
  if (target < 0 || std::fseek(list, target, SEEK_SET) != 0) {
    omberr(1119);
    return;
  }
  clear_screen();
}

int parse_adfile_line(char *buffer) {
  int i = 0;
  while (buffer[i] != 0 && buffer[i] != ' ' && buffer[i] != '\r' && buffer[i] != '\n') i++;
  if (buffer[i] != ' ') {
    buffer[i] = 0;
    rec_parfile_name[0] = 0;
    return 0;
  }
  buffer[i] = 0;
  const int name_length = i;
  int p = i + 1;
  while (buffer[p] == ' ') p++;
  int k = 0;
  bool same = true;  // every character so far equals the name's at that index
  while (buffer[p + k] != 0 && buffer[p + k] != ' ' && buffer[p + k] != '\r' &&
         buffer[p + k] != '\n') {
    if (k >= name_length || buffer[p + k] != buffer[k]) same = false;
    if (k < REC_PARFILE_NAME_SIZE) rec_parfile_name[k] = buffer[p + k];
    k++;
  }
  // A parameter file named like the recording (or like its beginning) would
  // be written over it.
  if (k > 0 && same) {
    rec_parfile_name[0] = 0;
    omberr(1120);
    return 1;
  }
  if (k >= REC_PARFILE_NAME_SIZE) {
    rec_parfile_name[0] = 0;
    omberr(1115);
    return 1;
  }
  rec_parfile_name[k] = 0;
  return 0;
}

int take_recording_name(int wav, int select, char *name) {
  clear_screen();
  std::FILE *list = open_list(wav);
  if (list == nullptr) {
    help_message(wav ? 313 : 314);
    return 1;
  }
  if (select != 0) {
    select_from_list(list);
    if (kill_all_flag || internal_error_code != 0) {
      std::fclose(list);
      return 1;
    }
  }
  std::memset(name, 0, 80);
  const size_t got = std::fread(name, 1, LIST_LINE_BYTES, list);
  std::fclose(list);
  name[got] = 0;
  return parse_adfile_line(name);
}

int open_adfile_recording(int choice) {
  if (choice != -1) {
    recording_select = choice;
    recording_line = -1;
  }
  if (wav_input) return open_wav_recording(recording_select);
  char name[80];
  if (take_recording_name(0, recording_select, name) != 0) return 1;
  return open_raw_recording(name);
}

}  // namespace ombrix

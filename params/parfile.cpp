// Parameter files: the common line formats, the trailer and the reader that
// every record's loader uses.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

namespace {

// Reads the number that follows the '[' at text[0] into the field. text is
// NUL-terminated. Blanks (line feeds included) and a sign may precede the
// number; whatever follows it is ignored. No number: the field is unchanged.
void parse_bracket_value(const char *text, const parfile_field &field) {
  const char *start = text + 1;
  char *end = nullptr;
  switch (field.kind) {
    case PARFILE_INT: {
      long v = std::strtol(start, &end, 10);
      if (end == start) return;
      // Out-of-range numbers are held at the nearest int value.
      if (v > INT32_MAX) v = INT32_MAX;
      if (v < INT32_MIN) v = INT32_MIN;
      *static_cast<int32_t *>(field.value) = static_cast<int32_t>(v);
      return;
    }
    case PARFILE_FLOAT: {
      float v = std::strtof(start, &end);
      if (end == start) return;
      *static_cast<float *>(field.value) = v;
      return;
    }
    case PARFILE_DOUBLE: {
      double v = std::strtod(start, &end);
      if (end == start) return;
      *static_cast<double *>(field.value) = v;
      return;
    }
    default:
      return;
  }
}

}  // namespace

parfile_result parse_parfile(const char *data, int length, const parfile_field *fields,
                             int count) {
  if (length >= PARFILE_BUFFER_SIZE - 1) return {PARFILE_TOO_LARGE, -1};
  if (length < 0) length = 0;
  // A zero-filled copy, so that the number scans stop at the data end.
  char text[PARFILE_BUFFER_SIZE] = {};
  if (length > 0) std::memcpy(text, data, static_cast<size_t>(length));
  int pos = 0;
  for (int k = 0; k < count; ++k) {
    while (pos < length && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    if (pos >= length) return {PARFILE_END_OF_DATA, k};
    const size_t key_len = std::strlen(fields[k].key);
    if (static_cast<size_t>(length - pos) < key_len ||
        std::memcmp(text + pos, fields[k].key, key_len) != 0)
      return {PARFILE_REFUSED_AT_KEY, k};
    pos += static_cast<int>(key_len);
    while (pos < length && text[pos] != '[') ++pos;
    if (pos >= length) return {PARFILE_REFUSED_AT_KEY, k};
    parse_bracket_value(text + pos, fields[k]);
    while (pos < length && text[pos] != '\n') ++pos;
  }
  return {PARFILE_ACCEPTED, -1};
}

parfile_result read_parfile(const char *path, const char *mode, const parfile_field *fields,
                            int count) {
  std::FILE *file = std::fopen(path, mode);
  if (file == nullptr) return {PARFILE_MISSING, -1};
  const bool text_mode = std::strchr(mode, 'b') == nullptr;
  char data[PARFILE_BUFFER_SIZE];
  int length = 0;
  while (length < PARFILE_BUFFER_SIZE - 1) {
    int c = std::getc(file);
    if (c == EOF) break;
    if (text_mode && c == '\r') {
      int next = std::getc(file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, file);
    }
    data[length++] = static_cast<char>(c);
  }
  std::fclose(file);
  return parse_parfile(data, length, fields, count);
}

void write_parfile_fields(std::FILE *file, const parfile_field *fields, int count) {
  for (int k = 0; k < count; ++k) {
    const parfile_field &f = fields[k];
    switch (f.kind) {
      case PARFILE_INT:
        std::fprintf(file, "%s [%d]\n", f.key, *static_cast<const int32_t *>(f.value));
        break;
      case PARFILE_FLOAT:
        std::fprintf(file, "%s [%.15f]\n", f.key,
                     static_cast<double>(*static_cast<const float *>(f.value)));
        break;
      case PARFILE_DOUBLE:
        std::fprintf(file, "%s [%.30f]\n", f.key, *static_cast<const double *>(f.value));
        break;
      default:
        break;
    }
  }
}

int write_parfile_trailer(std::FILE *file) {
  std::fputs("\nChange only between brackets.", file);
  std::fputs("\nIf file has errors, Ombrix will ignore file and prompt", file);
  std::fputs("\nfor a complete set of new parameters\n", file);
  std::fprintf(file, "\n%s", PROGRAM_VERSION);
  const bool write_failed = std::ferror(file) != 0;
  const int closed = std::fclose(file);
  return (write_failed || closed != 0) ? EOF : 0;
}

}  // namespace ombrix

// Parameter-file syntax: one "key [value]" line per record field in a fixed order, then the common trailer.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ombrix {

// A parameter file holds one line per record field, "key [value]", in the
// fixed order of the record's key table, followed by the common trailer.
// Readers describe the record as a table of fields; parse_parfile and
// read_parfile fill it and tell how far they got.
inline constexpr int PARFILE_BUFFER_SIZE = 4096;  // files of 4095 bytes or more are refused
enum parfile_kind : int { PARFILE_INT = 0, PARFILE_FLOAT = 1, PARFILE_DOUBLE = 2 };
struct parfile_field {
  const char *key;  // the key text, written and matched byte for byte
  int kind;         // parfile_kind
  void *value;      // int32_t *, float * or double * by kind
};
inline parfile_field parfile_int(const char *key, int32_t *v) { return {key, PARFILE_INT, v}; }
inline parfile_field parfile_float(const char *key, float *v) { return {key, PARFILE_FLOAT, v}; }
inline parfile_field parfile_double(const char *key, double *v) { return {key, PARFILE_DOUBLE, v}; }

enum parfile_outcome : int {
  PARFILE_ACCEPTED = 0,     // every key matched and every bracket found
  PARFILE_MISSING,          // the file cannot be opened
  PARFILE_TOO_LARGE,        // 4095 bytes or more
  PARFILE_END_OF_DATA,      // the data ended before key `key`
  PARFILE_REFUSED_AT_KEY    // key `key` did not match, or no bracket followed it
};
struct parfile_result {
  int outcome;  // parfile_outcome
  int key;      // index of the key for PARFILE_END_OF_DATA and PARFILE_REFUSED_AT_KEY, else -1
};
// Reads the fields from the first `length` bytes of `data` (never beyond).
// Fields before a refusal keep what was read; a bracket without a number
// leaves its field unchanged.
parfile_result parse_parfile(const char *data, int length, const parfile_field *fields,
                             int count);
// Reads the whole file and parses it. Mode "rb" hands carriage returns to the
// parser as they are; mode "r" reads "\r\n" as "\n", as a text-mode read of
// a file written on a CR LF system does.
parfile_result read_parfile(const char *path, const char *mode, const parfile_field *fields,
                            int count);
// Writes one line per field: "%s [%d]\n", "%s [%.15f]\n" or "%s [%.30f]\n".
void write_parfile_fields(std::FILE *file, const parfile_field *fields, int count);
// Writes the common trailer and closes the file. Returns 0 when everything
// written to the file reached it, EOF when a write or the close failed.
int write_parfile_trailer(std::FILE *file);

}  // namespace ombrix

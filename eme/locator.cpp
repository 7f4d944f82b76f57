// The own station's record and its file "own_info", and the position
// arithmetic of moon tracking: Maidenhead locators, great-circle distance
// and bearing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eme/eme.h"
#include "frame/frame.h"

namespace ombrix {

own_info_record own_info = {};
const char *const own_info_keys[4] = {"Auto init", "UTC correction", "Latitude (+ for N)",
                                      "Longitude (+ for E)"};
// The state is 0 without a usable record, 1 when the first read finds Auto init 0 and stops there,
// and 2 once a complete record is loaded. The moon lines are drawn only in state 2.
int own_info_state = 0;
// Shared buffer of the two conversions below: both work on its first six characters and leave the
// closing zero at place 6 to their caller.
char locator_text[8] = {};
float locator_lon = 0.0f, locator_lat = 0.0f;

namespace {

constexpr int OWN_INFO_MAX_BYTES = 4096;

void data_error_screen(const char *file) {
  own_info_state = 0;
  clear_screen();
  char text[160];
  std::snprintf(text, sizeof text, "Data error in file %s", file);
  screen_text(5, 5, text);
  screen_text(8, 8, "PRESS ANY KEY");
  flush_and_await_key();
}

// Whether a value read from the file lies in its key's range. The file is
// outside input: a value outside the range (or not a number) would make
// the locator's characters out of any alphabet, so it is refused like a
// malformed line.
bool value_in_range(int key, const own_info_record &r) {
  // The key numbers follow the order of own_info_keys, so a change of that order must be made here
  // and in both file routines too.
  switch (key) {
    case 0: return r.auto_init == 0 || r.auto_init == 1;
    case 1: return r.utc_correction >= -23 && r.utc_correction <= 23;
    case 2: return std::isfinite(r.latitude) && std::fabs(r.latitude) <= 90.0f;
    default: return std::isfinite(r.longitude) && std::fabs(r.longitude) <= 180.0f;
  }
}

}  // namespace

void read_own_info() {
  std::FILE *f = std::fopen(OWN_INFO_FILE, "rb");
  if (f == nullptr) {
    own_info_state = 0;
    return;
  }
  char *text = static_cast<char *>(std::malloc(OWN_INFO_MAX_BYTES + 1));
  if (text == nullptr) {
    std::fclose(f);
    omberr(1075);
    return;
  }
  const size_t n = std::fread(text, 1, OWN_INFO_MAX_BYTES, f);
  std::fclose(f);
  text[n] = 0;
  const int state_before = own_info_state;
  // The values are parsed into a copy, so a file that fails halfway leaves the fields of own_info
  // as they were, though the state still drops to 0.
  own_info_record r = own_info;
  // A file that fills the whole buffer may have been cut off, and a zero byte inside it would end
  // the string scans early; both are refused.
  bool ok = n < OWN_INFO_MAX_BYTES && std::strlen(text) == n;
  size_t at = 0;
  for (int key = 0; ok && key < 4; key++) {
    while (text[at] == '\n' || text[at] == ' ') at++;
    const size_t len = std::strlen(own_info_keys[key]);
    // The four keys must come in the fixed order of own_info_keys. Only the start of the line is
    // compared, and anything between the key and the '[' is skipped.
    if (std::strncmp(text + at, own_info_keys[key], len) != 0) {
      ok = false;
      break;
    }
    at += len;
    while (text[at] != 0 && text[at] != '[') at++;
    if (text[at] != '[') {
      ok = false;
      break;
    }
    at++;
    int parsed;
    switch (key) {
      case 0: parsed = std::sscanf(text + at, "%d", &r.auto_init); break;
      case 1: parsed = std::sscanf(text + at, "%d", &r.utc_correction); break;
      case 2: parsed = std::sscanf(text + at, "%f", &r.latitude); break;
      default: parsed = std::sscanf(text + at, "%f", &r.longitude); break;
    }
    if (parsed != 1 || !value_in_range(key, r)) {
      ok = false;
      break;
    }
    // On a first read, Auto init 0 ends the parse: only that field is stored, the other lines are
    // not checked, and no locator is made. A later read with a nonzero state goes through all four
    // keys.
    if (key == 0 && state_before == 0 && r.auto_init == 0) {
      own_info.auto_init = 0;
      own_info_state = 1;
      std::free(text);
      return;
    }
    while (text[at] != 0 && text[at] != '\n') at++;
  }
  std::free(text);
  if (!ok) {
    data_error_screen(OWN_INFO_FILE);
    return;
  }
  own_info = r;
  make_locator(own_info.longitude, own_info.latitude);
  locator_text[6] = 0;
  own_info_state = 2;
}

bool write_own_info() {
  std::FILE *f = std::fopen(OWN_INFO_FILE, "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%s [%d]\n", own_info_keys[0], own_info.auto_init);
  std::fprintf(f, "%s [%d]\n", own_info_keys[1], own_info.utc_correction);
  std::fprintf(f, "%s [%f]\n", own_info_keys[2], own_info.latitude);
  std::fprintf(f, "%s [%f]\n", own_info_keys[3], own_info.longitude);
  // The lines are buffered, so an error such as a full disk may first show when fclose writes them
  // out; its result is therefore part of the answer.
  return std::fclose(f) == 0;
}

// Longitude counts positive to the east. Example: 13.4, 52.5 gives x = 193.4 and y = 142.5; the
// fields are 9 and 14 (JO), the squares 6 and 2, and the remainders 1.4 and 0.5 give q and m, so
// the text becomes JO62qm.
void make_locator(float lon, float lat) {
  const float x = lon + 180.0f, y = lat + 90.0f;
  const int field_x = static_cast<int>(x * 0.05f);
  const float r = x - 20.0f * static_cast<float>(field_x);
  const int square_x = static_cast<int>(r * 0.5f);
  locator_text[0] = static_cast<char>('A' + field_x);
  locator_text[2] = static_cast<char>('0' + square_x);
  locator_text[4] = static_cast<char>((r - 2.0f * static_cast<float>(square_x)) * 12.0f + 97.0f);
  const int field_y = static_cast<int>(y * 0.1f);
  const float s = y - 10.0f * static_cast<float>(field_y);
  const int square_y = static_cast<int>(s);
  locator_text[1] = static_cast<char>('A' + field_y);
  locator_text[3] = static_cast<char>('0' + square_y);
  locator_text[5] = static_cast<char>((s - static_cast<float>(square_y)) * 24.0f + 97.0f);
}

// Repairs locator_text in place, then gives the centre of its subsquare, hence the added 0.5.
// JO62qm gives longitude 180 + 12 + 16.5 / 12 - 180 = 13.375 and latitude 140 + 2 + 12.5 / 24 - 90
// = 52.52.
void locator_to_position() {
  char *c = locator_text;
  auto upper = [](char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; };
  auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  c[0] = upper(c[0]);
  c[1] = upper(c[1]);
  c[4] = lower(c[4]);
  c[5] = lower(c[5]);
  bool changed = false;
  for (int i = 0; i < 2; i++) {
    if (c[i] < 'A') {
      c[i] = 'A';
      changed = true;
    } else if (c[i] > 'R') {
      c[i] = 'R';
      changed = true;
    }
  }
  // Once a field letter had to be clamped or a digit is missing, the finer characters mean nothing
  // and are replaced together.
  if (changed || !digit(c[2]) || !digit(c[3])) std::memcpy(c + 2, "44aa", 4);
  // A four-character entry gets a subsquare near the middle of its square: JO62 followed by blanks
  // becomes JO62ll.
  if (c[4] < 'a' || c[4] > 'x' || c[5] < 'a' || c[5] > 'x') c[4] = c[5] = 'l';
  locator_lon = 20.0f * static_cast<float>(c[0] - 'A') + 2.0f * static_cast<float>(c[2] - '0') +
                (static_cast<float>(c[4] - 'a') + 0.5f) * 0.083333336f - 180.0f;
  if (std::fabs(locator_lon) > 180.001f) locator_lon = 0.0f;
  locator_lat = 10.0f * static_cast<float>(c[1] - 'A') + static_cast<float>(c[3] - '0') +
                (static_cast<float>(c[5] - 'a') + 0.5f) * 0.041666668f - 90.0f;
  if (std::fabs(locator_lat) > 90.001f) locator_lat = 0.0f;
}

void distance_bearing(float &distance, float &bearing, float lat1, float lon1, float lat2,
                      float lon2) {
  constexpr double RAD = 0.017453292519943295;
  constexpr double PI = 3.141592653589793, TWO_PI = 6.283185307179586;
  const float c1 = static_cast<float>(std::cos(lat1 * RAD)), s1 = static_cast<float>(std::sin(lat1 * RAD));
  const float c2 = static_cast<float>(std::cos(lat2 * RAD)), s2 = static_cast<float>(std::sin(lat2 * RAD));
  float dl = static_cast<float>((lon1 - lon2) * RAD);
  float x = static_cast<float>(std::cos(dl) * c2 * c1 + s2 * s1);
  // Rounding can push the cosine just past 1, and the square root below would then give NaN.
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  const float d = static_cast<float>(std::atan2(std::sqrt(1.0 - double{x} * x), double{x}));
  distance = d * 6366.0f;
  // Below 5 km the bearing has no useful value, and the division by sin(d) further down would be
  // by nearly zero.
  if (distance < 5.0f) {
    distance = 0.0f;
    bearing = 0.0f;
    return;
  }
  // The longitude difference is brought within half a turn, because its sign alone decides between
  // east and west at the end.
  if (dl > PI) dl = static_cast<float>(dl - TWO_PI);
  if (dl < -PI) dl = static_cast<float>(dl + TWO_PI);
  float y = static_cast<float>((s2 - std::cos(d) * s1) / (std::sin(d) * c1));
  if (y > 1.0f) y = 1.0f;
  if (y < -1.0f) y = -1.0f;
  // The arc cosine gives 0 to pi, which cannot tell east from west. A positive dl means the second
  // station lies to the west, so the angle is then mirrored to a full turn less itself.
  bearing = static_cast<float>(std::atan2(std::sqrt(1.0 - double{y} * y), double{y}));
  if (dl == 0.0f)
    bearing = lat2 >= lat1 ? 6.2831855f : 3.1415927f;
  else if (dl > 0.0f)
    bearing = static_cast<float>(TWO_PI - bearing);
}

// Truncation keeps the sign: -1.25 turns become -0.25 turns, or about -1.571 radians.
double rev_to_radians(double x) { return (x - std::trunc(x)) * 6.283185307179586; }

}  // namespace ombrix

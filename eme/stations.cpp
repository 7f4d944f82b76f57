// The station database: key M's own-station editor, the station table built
// from the station lists of "emedir/" (merged by call, sorted, written as
// "ombrix_dxdata", conflicts in "location_errors.txt"), and its load for a
// run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eme/eme.h"
#include "frame/frame.h"

namespace ombrix {

// Merges up to four optional station lists into one sorted table file and reads that file back
// into memory. Each list reader passes a call and a position to add_station, which writes them at
// dx_table[dx_count] and lets merge_dx_station fold them into an earlier entry with the same call.
// setup_eme_database edits own_info on the screen, then build_station_table reads, sorts, writes
// and frees the table, so none stays in memory. load_station_table fills dx_table from the file
// and refuses when a table is already there. Longitudes in the table count west as positive, those
// in own_info east.
dx_station *dx_table = nullptr;
int dx_count = 0;

namespace {

// One less than the 12-byte call field, so a stored call keeps at least one trailing blank.
constexpr int CALL_MAX = 11;
constexpr int DIR_FIELD_MAX = 9;
constexpr int LOCATOR_MAX = 6;
constexpr int EME_DTA_RECORD = 277;
constexpr int DX_LINE_MAX = 79;
constexpr int HELP_EME_SETUP = 301;

// Opened by merge_dx_station at the first conflict and closed by build_station_table once the
// lists are read.
std::FILE *location_errors = nullptr;

bool line_end(int c) { return c == '\r' || c == '\n'; }

// The next line of a list: runs of line ends before it are skipped; false
// at the end of the file with nothing read.
bool next_line(std::FILE *f, std::string &line) {
  line.clear();
  int c = std::fgetc(f);
  while (line_end(c)) c = std::fgetc(f);
  if (c == EOF) return false;
  // Only one line-end character is consumed here; the '\n' of a "\r\n" pair is skipped by the next
  // call. A returned line holds at least one character, so readers may test line[0] directly.
  while (c != EOF && !line_end(c)) {
    line.push_back(static_cast<char>(c));
    c = std::fgetc(f);
  }
  return true;
}

// A position inside the globe, else missing: the lists are outside input,
// and a value far outside would reach the locator arithmetic.
void set_position(dx_station &s, float lon, float lat) {
  // One bad coordinate discards both: latitude 95 with longitude 10 stores two missing values. The
  // limits 180 and 90 themselves are accepted.
  const bool ok = std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= 180.0f &&
                  std::fabs(lat) <= 90.0f;
  s.lon = ok ? lon : DX_MISSING;
  s.lat = ok ? lat : DX_MISSING;
}

// The blank padding lets merge_dx_station and the sort compare all 12 bytes without knowing the
// call's length. Letter case is kept, so calls that differ only in case stay separate stations.
void copy_call(dx_station &s, const char *call, size_t length) {
  std::memset(s.call, ' ', sizeof s.call);
  std::memcpy(s.call, call, length < sizeof s.call ? length : sizeof s.call);
}

// Stores the station at dx_count, merges it and counts it; false after
// internal error 1123 (more than 9999 stations).
bool add_station(const char *call, size_t length, float lon, float lat) {
  dx_station &s = dx_table[dx_count];
  copy_call(s, call, length);
  set_position(s, lon, lat);
  // A merge takes 1 off dx_count and the increment below restores it, so a duplicate leaves the
  // count unchanged while a new call raises it by 1.
  merge_dx_station();
  dx_count++;
  // The test comes after the store, so index DX_BUILD_MAX can be written before the refusal and
  // the table needs room for DX_BUILD_MAX + 1 entries.
  if (dx_count > DX_BUILD_MAX) {
    omberr(1123);
    return false;
  }
  return true;
}

// "allcalls.dta": one call a line, no position.
bool read_allcalls(std::FILE *f) {
  const int first = std::fgetc(f);
  // An empty file, or one that starts with a line end, counts as an empty list and not as an
  // error.
  if (first == EOF || line_end(first)) return true;
  std::ungetc(first, f);
  std::string line;
  while (next_line(f, line)) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    // Trailing blanks count towards the length, and one line that is too long ends the whole
    // build.
    if (line.size() > CALL_MAX) {
      omberr(1122);
      return false;
    }
    if (!add_station(line.data(), line.size(), DX_MISSING, DX_MISSING)) return false;
  }
  return true;
}

// The first of the letters a or b (either case) in rec[from .. to], -1 when
// there is none.
int find_letter(const char *rec, int from, int to, char a, char b) {
  for (int i = from; i <= to; i++) {
    // Clearing bit 0x20 turns a lower-case letter into its capital: 'n' (0x6E) becomes 'N' (0x4E).
    const char c = static_cast<char>(rec[i] & ~0x20);
    if (c == a || c == b) return i;
  }
  return -1;
}

// "eme.dta": records of 277 bytes, the call at column 0, the latitude at
// column 166 with its N or S, then the longitude with its E or W.
bool read_eme_dta(std::FILE *f) {
  char rec[EME_DTA_RECORD + 1];
  // A shorter remainder at the end of the file is ignored. The extra byte of rec holds a zero so
  // that sscanf cannot run past the record.
  while (std::fread(rec, 1, EME_DTA_RECORD, f) == EME_DTA_RECORD) {
    rec[EME_DTA_RECORD] = 0;
    if (rec[0] == '\\') break;
    // The call ends at a blank, '(' or a code from 'a' to 127; control
    // codes end it too, so that no line end reaches the written table.
    size_t length = 0;
    while (length < CALL_MAX) {
      const unsigned char c = static_cast<unsigned char>(rec[length]);
      if (c <= ' ' || c == '(' || (c >= 97 && c <= 127)) break;
      length++;
    }
    float lat = DX_MISSING, lon = DX_MISSING;
    // The search starts one column after the latitude does, so ns - 166 is between 1 and 8 and the
    // copy below fits lat_text with its terminating zero.
    const int ns = find_letter(rec, 167, 174, 'N', 'S');
    if (ns >= 0) {
      const int ew = find_letter(rec, ns + 1, 180, 'E', 'W');
      float la, lo;
      char lat_text[16] = {};  // columns 166 up to the letter (174 at most)
      std::memcpy(lat_text, rec + 166, static_cast<size_t>(ns - 166));
      // The position is taken only when the second letter and both numbers are found; otherwise
      // the station is stored with its call alone.
      if (ew >= 0 && std::sscanf(lat_text, "%f", &la) == 1 &&
          std::sscanf(rec + ns + 1, "%f", &lo) == 1) {
        lat = (rec[ns] & ~0x20) == 'S' ? -la : la;
        // East becomes negative to match the table's sign: a longitude of 15 marked E is stored as
        // -15.
        lon = (rec[ew] & ~0x20) == 'E' ? -lo : lo;
      }
    }
    if (!add_station(rec, length, lon, lat)) return false;
  }
  return true;
}

// A coordinate field of "dir.skd": the number at its start, negated when the
// last of the two letters in the field is `negative`.
bool dir_coordinate(const std::string &field, char positive, char negative, float &value) {
  if (std::sscanf(field.c_str(), "%f", &value) != 1) return false;
  // The scan runs from the end, so the last matching letter decides: "33.9S" gives -33.9. With
  // neither letter present the number keeps its own sign.
  for (size_t i = field.size(); i-- > 0;) {
    const char c = static_cast<char>(field[i] & ~0x20);
    if (c == positive) break;
    if (c == negative) {
      value = -value;
      break;
    }
  }
  return true;
}

// "dir.skd": call, latitude, longitude, rest, separated by commas.
bool read_dir_skd(std::FILE *f) {
  std::string line;
  while (next_line(f, line)) {
    if (line[0] == ',') break;
    // For "CALL1,42.4N,71.1W,x" the commas are at 5, 11 and 17, which gives two fields of 5
    // characters and the position 42.4, 71.1. A comma that is not found makes the later ones npos
    // too.
    const size_t c1 = line.find(',');
    const size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    const size_t c3 = c2 == std::string::npos ? c2 : line.find(',', c2 + 1);
    // A field without a closing comma is measured to the end of the line. The limits are tested
    // before incomplete lines are skipped, so an overlong field is an error even in a line that
    // would not be stored.
    if ((c1 == std::string::npos ? line.size() : c1) > CALL_MAX ||
        (c1 != std::string::npos && (c2 == std::string::npos ? line.size() : c2) - c1 - 1 > DIR_FIELD_MAX) ||
        (c2 != std::string::npos && (c3 == std::string::npos ? line.size() : c3) - c2 - 1 > DIR_FIELD_MAX)) {
      omberr(1124);
      return false;
    }
    // A line without the comma after its longitude is not stored.
    if (c3 == std::string::npos) continue;
    float lat, lon;
    // If either field holds no number, both become 0, and the pair 0, 0 is then treated as no
    // position.
    if (!dir_coordinate(line.substr(c1 + 1, c2 - c1 - 1), 'N', 'S', lat) ||
        !dir_coordinate(line.substr(c2 + 1, c3 - c2 - 1), 'W', 'E', lon))
      lat = lon = 0.0f;
    if (lat == 0.0f && lon == 0.0f) lat = lon = DX_MISSING;
    if (!add_station(line.data(), c1, lon, lat)) return false;
  }
  return true;
}

// "CALL3.TXT": comment lines beginning with '/' at its start, then call,
// locator, rest, separated by commas, up to an empty call or ZZZZZZ.
bool read_call3(std::FILE *f) {
  std::string line;
  bool head = true;
  while (next_line(f, line)) {
    // Only the leading block of '/' lines is skipped; after the first other line, one that starts
    // with '/' is read as a station.
    if (head && line[0] == '/') continue;
    head = false;
    const size_t c1 = line.find(',');
    const size_t call_length = c1 == std::string::npos ? line.size() : c1;
    if (call_length == 0 || line.compare(0, call_length, "ZZZZZZ") == 0) break;
    if (call_length > CALL_MAX) {
      omberr(1230);
      return false;
    }
    if (c1 == std::string::npos) continue;  // no locator
    size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string::npos) c2 = line.size();
    if (c2 - c1 - 1 > LOCATOR_MAX) {
      omberr(1230);
      return false;
    }
    // A locator shorter than six characters is padded with blanks. locator_text is the same global
    // that the editor shows, so reading this list overwrites it.
    std::memset(locator_text, ' ', LOCATOR_MAX);
    std::memcpy(locator_text, line.data() + c1 + 1, c2 - c1 - 1);
    locator_text[LOCATOR_MAX] = 0;
    locator_to_position();
    // locator_lon counts east as positive, as the editor uses it, so the sign is changed for the
    // table.
    float lon = -locator_lon, lat = locator_lat;
    if (lat == 0.0f && lon == 0.0f) lat = lon = DX_MISSING;
    if (!add_station(line.data(), call_length, lon, lat)) return false;
  }
  return true;
}

bool read_list(const char *name, bool (*reader)(std::FILE *)) {
  const std::string path = std::string(EME_DIRECTORY) + name;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  // A list that cannot be opened is skipped, which makes each of the four optional.
  if (f == nullptr) return true;
  const bool ok = reader(f);
  std::fclose(f);
  // merge_dx_station returns nothing, so a reader's result does not tell of an error raised there;
  // the error code is tested as well.
  return ok && internal_error_code == 0;
}

// Exchange sort by call, the 12 bytes as signed characters.
bool sort_station_table() {
  // Pass i leaves the smallest remaining call at position i. The work grows with the square of the
  // count: 9999 stations take about 50 million comparisons.
  for (int i = 0; i + 1 < dx_count; i++) {
    for (int j = i + 1; j < dx_count; j++) {
      int order = 0;
      for (int k = 0; k < 12 && order == 0; k++)
        order = static_cast<signed char>(dx_table[i].call[k]) -
                static_cast<signed char>(dx_table[j].call[k]);
      // Merging should have left each call once, so two equal calls are an internal error.
      if (order == 0) {
        omberr(1129);
        return false;
      }
      if (order > 0) {
        const dx_station t = dx_table[i];
        dx_table[i] = dx_table[j];
        dx_table[j] = t;
      }
    }
  }
  return true;
}

bool write_station_table() {
  std::FILE *f = std::fopen(DX_DATA_FILE, "w");
  if (f == nullptr) {
    omberr(1128);
    return false;
  }
  std::fprintf(f, "%d\n", dx_count);
  for (int i = 0; i < dx_count; i++) {
    char call[13];
    std::memcpy(call, dx_table[i].call, 12);
    call[12] = 0;
    // load_station_table relies on this layout: the call in the first 12 columns, then latitude
    // before longitude. Two decimals keep positions to 0.01 degree, about 1 km.
    std::fprintf(f, "%s  %.2f %.2f\n", call, dx_table[i].lat, dx_table[i].lon);
  }
  std::fprintf(f, "%d\n", dx_count);
  std::fclose(f);
  return true;
}

// ---------------------------------------------------------------- the editor

void clear_own_info() {
  own_info = {};
  locator_text[0] = 0;
}

const char *const edit_names[5] = {"Auto init", "UTC correction", "Latitude (+ for N)",
                                   "Longitude (+ for E)", "Locator"};

void show_editor() {
  clear_screen();
  char text[120];
  std::snprintf(text, sizeof text, "Locator: %6s (%d to enter new)", locator_text, 4);
  screen_text(10, 0, text);
  // The correction is in whole hours. At 45000 seconds with a correction of 1 this gives 810
  // minutes, shown as 13.30.
  const int m = (utc_seconds() + 3600 * own_info.utc_correction) / 60;
  std::snprintf(text, sizeof text, "UTC time is %d.%02d (set correction if needed)",
                ((m / 60) % 24 + 24) % 24, (m % 60 + 60) % 60);
  screen_text(10, 1, text);
  const int integers[2] = {own_info.auto_init, own_info.utc_correction};
  const float reals[2] = {own_info.latitude, own_info.longitude};
  for (int i = 0; i < 4; i++) {
    if (i < 2)
      std::snprintf(text, sizeof text, "%d  %s  [%d]", i, own_info_keys[i], integers[i]);
    else
      std::snprintf(text, sizeof text, "%d  %s  [%f]", i, own_info_keys[i], static_cast<double>(reals[i - 2]));
    screen_text(0, 2 + i, text);
  }
  screen_text(8, 9, "Enter line number to change.");
  screen_text(8, 10, "(9 to save and exit)");
}

// Line n of the editor: a new value typed after its prompt.
void edit_line(int n) {
  char prompt[80];
  std::snprintf(prompt, sizeof prompt, "Enter new value for %s", edit_names[n]);
  screen_text(8, 12, prompt);
  char typed[96] = {};
  const int length = edit_text_line(10 + static_cast<int>(std::strlen(prompt)), 12, typed);
  // An empty entry keeps the old value, and so does text that does not parse as a number in cases
  // 0 to 3.
  if (length <= 0 || kill_all_flag) return;
  int i;
  float v;
  switch (n) {
    case 0:
      if (std::sscanf(typed, "%d", &i) == 1) own_info.auto_init = i != 0 ? 1 : 0;
      break;
    case 1:
      if (std::sscanf(typed, "%d", &i) == 1) own_info.utc_correction = std::abs(i) > 23 ? 0 : i;
      break;
    case 2:
      if (std::sscanf(typed, "%f", &v) == 1) {
        // A number out of range is replaced by 0, not by the previous value. The locator is then
        // recomputed so that it agrees with the coordinates.
        own_info.latitude = std::isfinite(v) && std::fabs(v) <= 90.0f ? v : 0.0f;
        make_locator(own_info.longitude, own_info.latitude);
        locator_text[6] = 0;
      }
      break;
    case 3:
      if (std::sscanf(typed, "%f", &v) == 1) {
        own_info.longitude = std::isfinite(v) && std::fabs(v) <= 180.0f ? v : 0.0f;
        make_locator(own_info.longitude, own_info.latitude);
        locator_text[6] = 0;
      }
      break;
    default:
      // Here the locator is the source: it is cut or padded to six characters and both coordinates
      // are overwritten from it.
      std::memset(locator_text, ' ', LOCATOR_MAX);
      std::memcpy(locator_text, typed, static_cast<size_t>(length < LOCATOR_MAX ? length : LOCATOR_MAX));
      locator_text[LOCATOR_MAX] = 0;
      locator_to_position();
      own_info.latitude = locator_lat;
      own_info.longitude = locator_lon;
      break;
  }
}

}  // namespace

// Expects the candidate at dx_table[dx_count], not yet counted. Calls below dx_count are unique
// because each addition passes through here, so the search can stop at the first match.
void merge_dx_station() {
  dx_station &n = dx_table[dx_count];
  for (int k = 0; k < dx_count; k++) {
    dx_station &e = dx_table[k];
    if (std::memcmp(e.call, n.call, sizeof e.call) != 0) continue;
    // Each side first fills its gaps from the other, so a missing coordinate never counts as a
    // conflict and does not distort the average below.
    if (e.lon == DX_MISSING) e.lon = n.lon;
    if (e.lat == DX_MISSING) e.lat = n.lat;
    if (n.lon == DX_MISSING) n.lon = e.lon;
    if (n.lat == DX_MISSING) n.lat = e.lat;
    // A cheap test that avoids the distance calculation for close positions: 0.1 degree is about
    // 11 km at most, far below the 200 km that is reported.
    if (std::fabs(e.lon - n.lon) > 0.1f || std::fabs(e.lat - n.lat) > 0.1f) {
      float distance, bearing;
      distance_bearing(distance, bearing, e.lat, e.lon, n.lat, n.lon);
      if (distance > 200.0f) {
        if (location_errors == nullptr) {
          location_errors = std::fopen(LOCATION_ERRORS_FILE, "w");
          if (location_errors == nullptr) {
            omberr(1133);
            return;
          }
        }
        char call[13];
        std::memcpy(call, e.call, 12);
        call[12] = 0;
        std::fprintf(location_errors, "%s %d km   lon %.2f lat %.2f          [lon %.2f lat %.2f]\n",
                     call, static_cast<int>(distance), e.lon, e.lat, n.lon, n.lat);
      }
    }
    // The average is taken even after a reported conflict. With repeated merges the newest value
    // weighs half: latitudes 10, 12 and 14 give 11, then 12.5.
    e.lon = 0.5f * (e.lon + n.lon);
    e.lat = 0.5f * (e.lat + n.lat);
    dx_count--;
    return;
  }
}

bool build_station_table() {
  dx_table = static_cast<dx_station *>(std::malloc(sizeof(dx_station) * DX_BUILD_ROOM));
  if (dx_table == nullptr) {
    omberr(1075);
    return false;
  }
  dx_count = 0;
  clear_screen();
  // The lists are read in this order and the first failure skips the rest.
  const bool ok = read_list("allcalls.dta", read_allcalls) && read_list("eme.dta", read_eme_dta) &&
                  read_list("dir.skd", read_dir_skd) && read_list("CALL3.TXT", read_call3);
  if (location_errors != nullptr) {
    std::fclose(location_errors);
    location_errors = nullptr;
  }
  bool done = ok && sort_station_table() && write_station_table();
  if (done && !write_own_info()) {
    omberr(1121);
    done = false;
  }
  // The table exists only during the build. dx_count keeps its value, so dx_table and not dx_count
  // tells whether a table is loaded.
  std::free(dx_table);
  dx_table = nullptr;
  return done;
}

void setup_eme_database() {
  clear_screen();
  if (own_info_state == 0) {
    clear_own_info();
  } else {
    read_own_info();
    if (kill_all_flag) return;
    if (own_info_state == 2) {
      for (;;) {
        clear_screen();
        screen_text(5, 5, "Press M to update, F1 for help.");
        screen_text(5, 6, "Any other key to use old data.");
        flush_and_await_key();
        if (kill_all_flag) return;
        const int key = to_upper(current_key);
        if (key == KEY_F1) {
          help_message(HELP_EME_SETUP);
          continue;
        }
        // Any key but M and F1 leaves without editing or rebuilding, so the existing table file
        // stays in use.
        if (key != 'M') return;
        break;
      }
    } else {
      clear_own_info();
    }
  }
  for (;;) {
    show_editor();
    flush_and_await_key();
    if (kill_all_flag) return;
    const int key = current_key;
    // Only 9 leads to the build, which also writes own_info; leaving through kill_all_flag drops
    // the edits.
    if (key == '9') break;
    if (key >= '0' && key <= '4') {
      edit_line(key - '0');
      if (kill_all_flag) return;
    }
  }
  build_station_table();
}

bool load_station_table() {
  if (dx_table != nullptr) {
    omberr(81975);
    return false;
  }
  std::FILE *f = std::fopen(DX_DATA_FILE, "rb");
  if (f == nullptr) {
    omberr(1130);
    return false;
  }
  std::string line;
  int count = -1;
  if (!next_line(f, line) || line.size() > DX_LINE_MAX || std::sscanf(line.c_str(), "%d", &count) != 1 ||
      count < 0 || count > DX_LOAD_MAX) {
    std::fclose(f);
    omberr(1131);
    return false;
  }
  // With a count of 0 one record is still allocated, because malloc(0) may return null, which
  // would be taken for lack of memory.
  dx_table = static_cast<dx_station *>(std::malloc(sizeof(dx_station) * (count > 0 ? count : 1)));
  if (dx_table == nullptr) {
    std::fclose(f);
    omberr(1132);
    return false;
  }
  for (int i = 0; i < count; i++) {
    float lat, lon;
    // The minimum of 12 characters must be tested before the text at offset 12 is parsed and the
    // call copied.
    if (!next_line(f, line) || line.size() > DX_LINE_MAX || line.size() < 12 ||
        std::sscanf(line.c_str() + 12, "%f %f", &lat, &lon) != 2) {
      std::fclose(f);
      std::free(dx_table);
      dx_table = nullptr;
      dx_count = 0;
      omberr(1131);
      return false;
    }
    std::memcpy(dx_table[i].call, line.data(), 12);
    // A position with one coordinate missing is of no use, so both are marked missing.
    if (lat == DX_MISSING || lon == DX_MISSING)
      dx_table[i].lat = dx_table[i].lon = DX_MISSING;
    else
      set_position(dx_table[i], lon, lat);
  }
  std::fclose(f);
  dx_count = count;
  return true;
}

}  // namespace ombrix

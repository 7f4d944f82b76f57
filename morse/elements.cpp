// The element array's operations (insert, remove, check, dump), the gap
// rule that turns distances into whole gap counts, and the Morse table with
// the test whether a joined code is a character.
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "morse/morse.h"

namespace ombrix {

namespace {

// The row for n elements has 1 << n entries. The index takes one bit per element, dot 0 and dash
// 1, with the first element in the highest bit: dot dash is binary 01, entry 1 of row2.
const uint8_t row1[2] = {0x45, 0x54};
const uint8_t row2[4] = {0x49, 0x41, 0x4E, 0x4D};
const uint8_t row3[8] = {0x53, 0x55, 0x52, 0x57, 0x44, 0x4B, 0x47, 0x4F};
const uint8_t row4[16] = {0x48, 0x56, 0x46, 0xC6, 0x4C, 0xC4, 0x50, 0x4A,
                          0x42, 0x58, 0x43, 0x59, 0x5A, 0x51, 0xF6, 0xF5};
const uint8_t row5[32] = {0x35, 0x34, 0xF7, 0x33, 0xF3, 0xF3, 0x21, 0x32, 0xF3, 0xF2, 0xC7,
                          0xF3, 0xF3, 0xC5, 0xF3, 0x31, 0x36, 0x3D, 0x2F, 0xF3, 0xF3, 0xF2,
                          0x28, 0xF3, 0x37, 0xF2, 0xF3, 0xF3, 0x38, 0xF3, 0x39, 0x30};
// Rows are indexed without a search, so the unused places need a filler too: the constructor fills
// the whole row first and then sets the used codes.
struct row6_table {
  uint8_t v[64];
  constexpr row6_table() : v{} {
    for (auto &x : v) x = 0xF3;
    v[5] = 0xC8;
    v[12] = 0x3F;
    v[18] = 0x22;
    v[21] = 0x2E;
    v[33] = 0x2D;
    v[42] = 0x3B;
    v[45] = 0x29;
    v[51] = 0x2C;
    v[56] = 0x3A;
  }
};
constexpr row6_table row6;

const char *kind_name(uint8_t type) {
  switch (type) {
    case CW_WORDSEP: return "WORDSEP";
    case CW_SPACE: return "SPACE";
    case CW_DOT: return "DOT";
    case CW_DASH: return "DASH";
    default: return "?";
  }
}

}  // namespace

// Indexed by the number of elements. There is no row for 0, and morse_entry refuses that length
// before it looks here.
const uint8_t *const morse_table[7] = {nullptr, row1, row2, row3, row4, row5, row6.v};

// Lengths outside 1 to 6 and codes outside the row give MORSE_NONE, so callers may pass a joined
// code untested.
uint8_t morse_entry(int code, int n) {
  if (n < 1 || n > 6 || code < 0 || code >= (1 << n)) return MORSE_NONE;
  return morse_table[n][code];
}

// The two sides have opposite bit orders: before holds its latest element in the lowest bit, after
// its first. With before 1 (length 1), a dot between and after binary 10 (length 2), the code
// grows 1, 2, 4, 9, which is entry 9 of the row for four elements.
bool morse_code_valid(int before, int before_len, int after, int after_len, morse_middle middle) {
  // Indexed by the enum value, so its order must match: no element, the two single ones, then two
  // dots.
  static const int middle_len[4] = {0, 1, 1, 2};
  const int n = before_len + middle_len[middle] + after_len;
  if (n > 6 || n < 1) return false;
  int code = before;
  switch (middle) {
    case MIDDLE_TWO_DOTS: code = before * 4; break;
    case MIDDLE_DASH: code = before * 2 + 1; break;
    case MIDDLE_DOT: code = before * 2; break;
    case MIDDLE_NONE: break;
  }
  for (int k = 0; k < after_len; k++) code = code * 2 + ((after >> k) & 1);
  const uint8_t e = morse_entry(code, n);
  return e != MORSE_NONE && e != MORSE_PREFIX;
}

// Length in dots with one dot of gap included, 3 + 1 for a dash and 1 + 1 for a dot. Half the sum
// of two neighbours is then their closest distance between middles. The 0 of an unknown type is
// reported by check_cw_array.
int cw_length_class(uint8_t type) {
  switch (type) {
    case CW_DASH: return 4;
    case CW_DOT: return 2;
    case CW_SPACE: return 2;
    case CW_WORDSEP: return 4;
    default: return 0;
  }
}

// The gap beyond the closest spacing, in dots. For a dash and a dot 50 points apart with a dot of
// 10 it is 5 - 3 = 2, the extra of a character gap. The class lengths are even, so the whole
// division loses nothing.
float cw_gap_value(float sep, float dot, int prev_l, int l) {
  return sep / dot - static_cast<float>((prev_l + l) / 2);
}

// Rounds to an even count, ties downwards: 2.9 and 3.0 give 2, 3.2 gives 4. Values that are not
// finite give 0, and the bounds of a million keep the conversion to int defined.
int cw_gap_count(float f, bool clamp) {
  if (clamp && f < 0.0f) f = 0.0f;
  if (!std::isfinite(f)) return 0;
  f = std::fmax(std::fmin(f, 1e6f), -1e6f);
  int k = static_cast<int>(f) & ~1;
  if (f - static_cast<float>(k) > 1.0f) k += 2;
  return k;
}

// The first element is measured from cw_base. A negative difference means the ring has wrapped:
// from 1000 to 20 in a ring of 1024 is 44.
float cw_separation(int i) {
  const float prev = i == 0 ? static_cast<float>(cw_base) : cw[i - 1].mid;
  float s = cw[i].mid - prev;
  if (s < 0.0f) s += static_cast<float>(cw_in.size);
  return s;
}

// Puts an element at index cw_ptr from the cw_fit values and mends the distance of the one that
// follows. False when there is no room, the index is out of range or the array check stops the
// program.
bool cw_insert_element(uint8_t type) {
  check_cw_array(4001, true);
  if (kill_all_flag) return false;
  // A full array takes nothing more: which element to drop is not decided.
  if (cw == nullptr || cw_count >= cw_in.capacity || cw_ptr < 0 || cw_ptr > cw_count) return false;
  const float prev_mid = cw_ptr == 0 ? static_cast<float>(cw_base) : cw[cw_ptr - 1].mid;
  const int prev_l = cw_ptr == 0 ? 0 : cw[cw_ptr - 1].l;
  float s = cw_fit_pos - prev_mid;
  if (s < 0.0f) s += static_cast<float>(cw_in.size);
  std::memmove(cw + cw_ptr + 1, cw + cw_ptr, sizeof(cw_element) * static_cast<size_t>(cw_count - cw_ptr));
  cw_element &e = cw[cw_ptr];
  e.mid = cw_fit_pos;
  e.type = type;
  e.coh[0] = cw_fit_coh[0];
  e.coh[1] = cw_fit_coh[1];
  // A pair of zeros asks for the raw value to be worked out from the ring, and the result is left
  // in cw_insert_raw. A caller must clear the pair before the next insert that is to work out its
  // own.
  if (cw_insert_raw[0] != 0.0f || cw_insert_raw[1] != 0.0f) {
    e.raw[0] = cw_insert_raw[0];
    e.raw[1] = cw_insert_raw[1];
  } else {
    const int p = static_cast<int>(cw_fit_pos + 0.5f) & cw_in.mask;
    const float zr = cw_in.raw ? cw_in.raw[2 * p] : 0.0f, zi = cw_in.raw ? cw_in.raw[2 * p + 1] : 0.0f;
    e.raw[0] = zr * e.coh[0] + zi * e.coh[1];
    e.raw[1] = zr * e.coh[1] - zi * e.coh[0];
    cw_insert_raw[0] = e.raw[0];
    cw_insert_raw[1] = e.raw[1];
  }
  e.l = cw_length_class(type);
  e.sep = s;
  e.tmp = -1.0f;
  const float f = cw_gap_value(s, cwbit_pts, prev_l, e.l);
  e.unk = static_cast<uint8_t>(cw_gap_count(f, false));
  float f_next = 0.0f;
  // cw_count is still the old count here, so this asks whether an element was moved up to cw_ptr +
  // 1. Its distance now starts at the new element; later ones are unaffected.
  if (cw_ptr < cw_count) {
    cw_element &n = cw[cw_ptr + 1];
    n.sep = n.mid - cw_fit_pos;
    if (n.sep < 0.0f) n.sep += static_cast<float>(cw_in.size);
    f_next = cw_gap_value(n.sep, cwbit_pts, e.l, n.l);
    n.unk = static_cast<uint8_t>(cw_gap_count(f_next, true));
  }
  log_printf("\ninsert[%f] type %s  len %d   sep[i] %.0f sep[i+1] %.0f",
             static_cast<double>(cw_fit_pos), kind_name(type), e.l, static_cast<double>(f),
             static_cast<double>(f_next));
  cw_count++;
  check_cw_array(40011, true);
  return kill_all_flag == 0;
}

// Renews the distance of the element that moves into the place, except at index 0. Its gap count
// is left to the caller, which is what renew_gap in the fitting code is for.
void cw_remove_element() {
  if (cw_ptr < 0 || cw_ptr >= cw_count) return;
  std::memmove(cw + cw_ptr, cw + cw_ptr + 1, sizeof(cw_element) * static_cast<size_t>(cw_count - cw_ptr - 1));
  cw_count--;
  if (cw_ptr != 0 && cw_ptr < cw_count) cw[cw_ptr].sep = cw_separation(cw_ptr);
}

// Keeps the rule that sep is the ring distance to the element before, within 1e-7 of the ring
// size: 0.1 points for a million. The first fault dumps the array, raises the error with the
// caller's number and ends the check, so callers look at kill_all_flag afterwards.
void check_cw_array(int call, bool check_separations) {
  if (cw == nullptr) return;
  const float size = static_cast<float>(cw_in.size);
  for (int i = 0; i < cw_count; i++) {
    const cw_element &e = cw[i];
    bool faulty = false;
    if (e.l == 0) {
      log_printf("\nLen is zero");
      faulty = true;
    } else if (check_separations && i > 0) {
      float t1 = e.mid - cw[i - 1].mid;
      // A forward step longer than the permitted span means that the elements are out of order
      // across the ring's end.
      if (t1 > static_cast<float>(cw_span_max)) {
        log_printf("\nt1>neg  %f", static_cast<double>(t1));
        faulty = true;
      } else {
        if (t1 < 0.0f) t1 += size;
        if (std::fabs(t1 - e.sep) > 1e-7f * size) {
          log_printf("\nt1!=sep  %f  %f", static_cast<double>(t1), static_cast<double>(e.sep));
          faulty = true;
        }
      }
    }
    if (!faulty) continue;
    log_printf("\nERROR[%d] i=%d", call, i);
    for (int k = 0; k < cw_count; k++)
      log_printf("\n%3d %10.3f  %8.3f   (re %f im %f)", k, static_cast<double>(cw[k].mid),
                 static_cast<double>(cw[k].sep), cw[k].coh[0] * 1e-9, cw[k].coh[1] * 1e-9);
    log_printf("\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    omberr(3001);
    return;
  }
}

void show_cw(const char *label) {
  if (dump_file == nullptr || cw == nullptr) return;
  log_printf("\n**** show_cw: (%s) *****", label);
  log_printf("\n           N    [mid]      sep   l  unk  tmp           coh             raw");
  // Indexed from CW_DASH, so the four element types must stay consecutive in this order, above the
  // character codes.
  static const char *names[4] = {"dash   ", "dot    ", "space  ", "wordsep"};
  for (int i = 0; i < cw_count; i++) {
    const cw_element &e = cw[i];
    char kind[16];
    if (e.type >= CW_DASH)
      std::snprintf(kind, sizeof kind, "%s", names[e.type - CW_DASH]);
    else
      std::snprintf(kind, sizeof kind, "{%3d} %c", e.type, e.type >= 32 && e.type < 127 ? e.type : '?');
    log_printf("\n%s %5d [%8.2f]%8.2f %2d %3d %.4f  (%7.1f,%7.1f)  (%7.1f,%7.1f)  ", kind, i,
               static_cast<double>(e.mid), static_cast<double>(e.sep), e.l, e.unk, e.tmp * 1e-11,
               e.coh[0] * 1e-6, e.coh[1] * 1e-6, e.raw[0] * 1e-6, e.raw[1] * 1e-6);
  }
  log_printf("\n");
}

}  // namespace ombrix

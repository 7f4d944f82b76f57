// The guesses that fill the gaps between marks: one or two dot slots of
// room decided from the wideband signal in the slots (region guesses), and
// the longer gaps between characters decided by the Morse table and a model
// fit of the signal's amplitude (character guesses).
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "morse/morse.h"

namespace ombrix {

namespace {

struct cplx {
  float re, im;
};
// The squared magnitude, without a square root, so the residuals built from it below compare
// energies, not amplitudes.
float norm2(cplx a) { return a.re * a.re + a.im * a.im; }
cplx minus(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }

bool is_mark(uint8_t t) { return t == CW_DASH || t == CW_DOT; }

// The amplitude expected between A and B, weight w towards B.
struct expectation {
  // Magnitudes and phases of the two marks. The phases must differ by at most pi, which
  // expect_between arranges, or the interpolation turns the long way round.
  float a0, a1, p0, p1;
  // Magnitude and phase are interpolated separately, so a phase turn between the marks does not
  // shrink the result: between (1,0) and (0,1), w = 0.5 gives (0.707,0.707) with magnitude 1,
  // where a plain average would have 0.707.
  cplx at(float w) const {
    const float a = (1.0f - w) * a0 + w * a1, p = (1.0f - w) * p0 + w * p1;
    return {a * std::cos(p), a * std::sin(p)};
  }
};
expectation expect_between(const cw_element &A, const cw_element &B) {
  expectation e{std::hypot(A.raw[0], A.raw[1]), std::hypot(B.raw[0], B.raw[1]),
                std::atan2(A.raw[1], A.raw[0]), std::atan2(B.raw[1], B.raw[0])};
  const float pi = 3.14159265f;
  // Phases are brought within half a turn of each other: p0 = -3.0 and p1 = 3.0 differ by 6.0, so
  // p0 becomes 3.28 and the halfway phase is 3.14 instead of 0.
  if (e.p1 - e.p0 > pi) e.p0 += 2.0f * pi;
  else if (e.p0 - e.p1 > pi) e.p1 += 2.0f * pi;
  return e;
}

// Inserts one element at cw_ptr at position pos with the given raw value;
// false when it could not be inserted.
bool insert_at(uint8_t type, float pos, cplx raw) {
  // The new element's values travel through globals, so they must be set before the insertion
  // call; the raw value is zeroed again afterwards so that it cannot leak into a later insertion.
  cw_fit_pos = cw_wrap_pos(pos);
  cw_fit_coh[0] = cw_fit_coh[1] = 0.0f;
  cw_insert_raw[0] = raw.re;
  cw_insert_raw[1] = raw.im;
  const bool ok = cw_insert_element(type);
  cw_insert_raw[0] = cw_insert_raw[1] = 0.0f;
  // Stepping past the new element keeps cw_ptr on the element that followed the gap. Several
  // insertions into one gap must therefore come in time order.
  if (ok) cw_ptr++;
  return ok;
}

struct planned {
  uint8_t type;
  float offset;  // dot lengths from m
  cplx raw;
};

}  // namespace

// Walks the neighbouring pairs and returns the number of dashes inserted, or 0 on an abort. With
// marks == 0 a pair must be two dashes; otherwise any two marks qualify.
int cw_region_guesses(int marks) {
  show_cw("**************short region guesses");
  cw_fit_coh[0] = cw_fit_coh[1] = 0.0f;
  int dashes = 0;
  const float c = cwbit_pts;
  for (cw_ptr = 1; cw_ptr < cw_count; cw_ptr++) {
    const cw_element A = cw[cw_ptr - 1], B = cw[cw_ptr];
    const bool kinds = marks == 0 ? (A.type == CW_DASH && B.type == CW_DASH)
                                  : (is_mark(A.type) && is_mark(B.type));
    if (!kinds) continue;
    const int u = cw_gap_count(cw_gap_value(B.sep, c, A.l, B.l), true);
    cw[cw_ptr].unk = static_cast<uint8_t>(u);
    float m = B.mid - B.sep / 2.0f;
    const float m0 = m;
    // Moves m from the midpoint of the two centres towards the middle of the free room. If B.l
    // exceeds A.l by 2, B reaches further into the gap and m goes half a dot length earlier.
    m -= static_cast<float>(B.l - A.l) * c / 4.0f;
    m = cw_wrap_pos(m);
    const expectation e = expect_between(A, B);
    // Nothing is inserted until the gap is decided. If n stays 0, the gap keeps its nonzero unk,
    // which is how cw_char_guess finds gaps later.
    planned plan[2];
    int n = 0;
    if (u == 2) {
      log_printf("\n\ncheck2 [%f to %f]  (%f,%f),(%f,%f)", static_cast<double>(A.mid),
                 static_cast<double>(B.mid), A.raw[0] * 1e-9, A.raw[1] * 1e-9, B.raw[0] * 1e-9,
                 B.raw[1] * 1e-9);
      log_printf("\n midpnt=%f", static_cast<double>(m0));
      log_printf(" new midpnt=%f", static_cast<double>(m));
      // The slot results arrive in shared arrays that the next investigation overwrites, so they
      // are copied out at once. Slot 1 is the candidate dot, slots 0 and 2 its surroundings.
      wb_investigate_region(m, 3);
      const cplx c0{wb_slot_re[0], wb_slot_im[0]}, c1{wb_slot_re[1], wb_slot_im[1]},
          c2{wb_slot_re[2], wb_slot_im[2]};
      // Both readings expect the outer slots to be empty, so their energy counts against both.
      // Only the middle term differs: its distance from the interpolated mark for a dot, its
      // distance from zero for a space.
      const float E = norm2(c0) + norm2(c2);
      const float dot = (norm2(minus(e.at(0.5f), c1)) + E) * 0.3333333f;
      const float space = (norm2(c1) + E) * 0.3333333f;
      const float side = wb_slot_power[0] + wb_slot_power[2];
      // Middle power over the mean of its sides, less 1: sides of 1 and 1 with a middle of 5 give
      // 4. Sides without power give 0, which leaves the choice to the residuals.
      const float powston = side > 0.0f ? 2.0f * wb_slot_power[1] / side - 1.0f : 0.0f;
      log_printf("\nPOWSTON %f  COHNOI %f %f", static_cast<double>(powston), dot * 1e-18, space * 1e-18);
      // The dot is tested first and wins where both conditions hold: powston 3.5, dot 1.2 and
      // space 1.0 pass either test and give a dot. Neither may hold, as with powston 5, dot 2 and
      // space 1, and then the gap stays open.
      if (powston > 10.0f || (powston > 3.0f && dot < 1.5f * space) || (powston > 0.4f && dot < 2.0f * space))
        plan[n++] = {CW_DOT, 0.0f, c1};
      else if ((powston < 4.0f && space < 2.0f * dot) || (powston < 1.0f && space < 1.5f * dot))
        plan[n++] = {CW_SPACE, 0.0f, {0.0f, 0.0f}};
    } else if (u == 4) {
      log_printf("\n\ncheck4 [%f to %f]  (%f,%f),(%f,%f)", static_cast<double>(A.mid),
                 static_cast<double>(B.mid), A.raw[0] * 1e-9, A.raw[1] * 1e-9, B.raw[0] * 1e-9,
                 B.raw[1] * 1e-9);
      // Five slots weigh five readings, indexed the same way in noi, ws and the switch: 0 a dash,
      // 1 two dots, 2 a dot then a space, 3 a space then a dot, 4 a word separator.
      wb_investigate_region(m, 5);
      cplx s[5];
      float P[5];
      for (int i = 0; i < 5; i++) s[i] = {wb_slot_re[i], wb_slot_im[i]}, P[i] = wb_slot_power[i];
      const cplx d{wb_dash_corr[0], wb_dash_corr[1]};
      const float Pd = wb_dash_power;
      const float E = norm2(s[0]) + norm2(s[4]);
      // The mean residual if all five slots are empty, which is reading 4. Readings 2 and 3 start
      // from it and exchange the term of their one dot.
      const float N4 = (E + norm2(s[1]) + norm2(s[2]) + norm2(s[3])) / 5.0f;
      float noi[5], ws[5];
      // A denominator of zero yields 0, so a reading cannot win merely because its surroundings
      // carry no power.
      auto ratio = [](float a, float b) { return b > 0.0f ? a / b : 0.0f; };
      // A dash fills three of the five slots, so its single residual counts three times and the
      // sum is still divided by 5, comparable with the other readings.
      noi[0] = (3.0f * norm2(minus(e.at(0.5f), d)) + E) / 5.0f;
      ws[0] = ratio(2.0f * Pd, P[0] + P[4]);
      // The weights are the dots' places between two dashes: with centres 8 dot lengths apart,
      // slots 1 and 3 lie 3 and 5 from A, and 3/8 = 0.375, 5/8 = 0.625.
      noi[1] = (E + norm2(s[2]) + norm2(minus(e.at(0.375f), s[1])) + norm2(minus(e.at(0.625f), s[3]))) / 5.0f;
      // The factors turn sums into a ratio of means: two marked slots against three empty ones is
      // (sum/2)/(sum/3), hence 1.5. One slot against four gives the 4 used for readings 2 and 3.
      ws[1] = ratio(1.5f * (P[1] + P[3]), P[0] + P[2] + P[4]);
      noi[2] = N4 + (norm2(minus(e.at(0.375f), s[1])) - norm2(s[1])) / 5.0f;
      ws[2] = ratio(4.0f * P[1], P[0] + P[2] + P[3] + P[4]);
      noi[3] = N4 + (norm2(minus(e.at(0.625f), s[3])) - norm2(s[3])) / 5.0f;
      ws[3] = ratio(4.0f * P[3], P[0] + P[1] + P[2] + P[4]);
      noi[4] = N4;
      // This one grows when the neighbouring marks are strong and the middle is weak: marks of
      // power 1 each, empty outer slots and Pd = 0.1 give 2.5 * 2 / 0.3, about 16.7.
      ws[4] = ratio(2.5f * (A.raw[0] * A.raw[0] + A.raw[1] * A.raw[1] + B.raw[0] * B.raw[0] +
                            B.raw[1] * B.raw[1] + P[0] + P[4]),
                    3.0f * Pd + P[0] + P[4]);
      // The best residual and the best power ratio are sought independently; on a tie the lower
      // index stays.
      int hmin = 0, hmax = 0;
      for (int h = 1; h < 5; h++) {
        if (noi[h] < noi[hmin]) hmin = h;
        if (ws[h] > ws[hmax]) hmax = h;
      }
      for (int h = 0; h < 5; h++)
        log_printf("\nguess %d WSTON %f   COHNOI %f  ", h, static_cast<double>(ws[h]), noi[h] * 1e-18);
      // The power winner goes on if it also has the smallest residual, or if its ratio is strong
      // enough to outweigh a somewhat larger one.
      const bool candidate = hmax == hmin || ws[hmax] > 10.0f ||
                             (ws[hmax] > 3.0f && noi[hmax] < 1.25f * noi[hmin]);
      if (candidate) {
        // The smallest residual among the other readings; -1 means none seen yet, which works
        // because residuals are not negative.
        float other = -1.0f;
        for (int h = 0; h < 5; h++)
          if (h != hmax && (other < 0.0f || noi[h] < other)) other = noi[h];
        const float W = ws[hmax], N = noi[hmax];
        // The second gate compares the winner with its best rival. With W = 2 and N = 1 it passes
        // if the rival's residual is above 0.5; with W at 0.4 or less nothing is inserted.
        if (W > 10.0f || (W > 3.0f && N < 1.5f * other) || (W > 0.4f && N < 2.0f * other)) {
          switch (hmax) {
            case 0: plan[n++] = {CW_DASH, 0.0f, d}; break;
            case 1:
              // Entries with offset -1 come before those with +1 because insert_at places each
              // element after the previous one.
              plan[n++] = {CW_DOT, -1.0f, s[1]};
              plan[n++] = {CW_DOT, 1.0f, s[3]};
              break;
            case 2:
              plan[n++] = {CW_DOT, -1.0f, s[1]};
              plan[n++] = {CW_SPACE, 1.0f, {0.0f, 0.0f}};
              break;
            case 3:
              plan[n++] = {CW_SPACE, -1.0f, {0.0f, 0.0f}};
              plan[n++] = {CW_DOT, 1.0f, s[3]};
              break;
            default: plan[n++] = {CW_WORDSEP, 0.0f, {0.0f, 0.0f}}; break;
          }
        }
      }
    } else if (u >= 6) {
      // Wider gaps are only logged here; their count stays in unk for cw_char_guess.
      log_printf("\n\ncheckx %d [%f to %f]  (%f,%f),(%f,%f)", u, static_cast<double>(A.mid),
                 static_cast<double>(B.mid), A.raw[0] * 1e-9, A.raw[1] * 1e-9, B.raw[0] * 1e-9,
                 B.raw[1] * 1e-9);
    }
    if (n == 0) continue;
    const int first = cw_ptr;
    for (int k = 0; k < n; k++) {
      if (!insert_at(plan[k].type, m + plan[k].offset * c, plan[k].raw)) break;
      if (plan[k].type == CW_DASH) dashes++;
    }
    if (kill_all_flag) return 0;
    // After the insertions cw_ptr is B's new index, so this range covers the new elements and B
    // itself, whose unk described the gap now filled.
    for (int k = first; k <= cw_ptr && k < cw_count; k++) cw[k].unk = 0;
    check_cw_array(3101, true);
    if (kill_all_flag) return 0;
  }
  check_cw_array(3102, true);
  show_cw("short reg exit ");
  log_printf(" ");
  return dashes;
}

// ================================================================ character guesses

namespace {

struct msig_record {
  float pos, re, im, power;
  // The role of the record in cw_msig_fit: positive is a mark's weight in the fit, 0 a slot
  // expected to be empty whose power counts as noise, negative a slot left out altogether.
  int W;
};
constexpr int MSIG_MAX = 100;
msig_record msig[MSIG_MAX];
// Shared by the fill functions and the fit; cw_char_guess resets it for each gap it examines.
int msig_count = 0;

void msig_add(float pos, float re, float im, int W) {
  // A full table drops the record silently. cw_char_guess notices this by comparing the count
  // after reserving the gap's slots.
  if (msig_count >= MSIG_MAX) return;
  msig[msig_count++] = {cw_wrap_pos(pos), re, im, re * re + im * im, W};
}

// Overwrites the shared slot results, so values from an earlier investigation must have been
// copied before this call.
msig_record measured(float pos) {
  wb_investigate_region(cw_wrap_pos(pos), 1);
  return {cw_wrap_pos(pos), wb_slot_re[0], wb_slot_im[0],
          wb_slot_re[0] * wb_slot_re[0] + wb_slot_im[0] * wb_slot_im[0], 0};
}
void msig_measured(float pos) {
  const msig_record r = measured(pos);
  msig_add(r.pos, r.re, r.im, 0);
}

bool is_separator(uint8_t t) { return t == CW_SPACE || t == CW_WORDSEP; }

}  // namespace

void cw_print_msig(int count) {
  for (int i = 0; i < std::min(count, msig_count); i++)
    log_printf("\nmsig[%d] [%.1f]=%f, (%f,%f) W=%d", i, static_cast<double>(msig[i].pos),
               static_cast<double>(msig[i].pos / cwbit_pts), msig[i].re * 1e-6, msig[i].im * 1e-6, msig[i].W);
}

// Adds records one dot length apart for an element and the empty slot after it: two for a dot or
// space, four for a dash or word separator. A dash at 100 with c = 10 gives 90, 100, 110 and 120.
void cw_msig_fill(int i) {
  const cw_element &e = cw[i];
  const float c = cwbit_pts;
  switch (e.type) {
    case CW_DOT:
      msig_add(e.mid, e.raw[0], e.raw[1], 1);
      msig_measured(e.mid + c);
      break;
    case CW_DASH:
      // The dash's energy is carried by its centre record with weight 3. The zero records beside
      // it add no noise but still count in the divisor of the residual.
      msig_add(e.mid - c, 0.0f, 0.0f, 0);
      msig_add(e.mid, e.raw[0], e.raw[1], 3);
      msig_add(e.mid + c, 0.0f, 0.0f, 0);
      msig_measured(e.mid + 2.0f * c);
      break;
    case CW_SPACE:
      msig_measured(e.mid);
      msig_measured(e.mid + c);
      break;
    case CW_WORDSEP:
      for (int k = -1; k <= 2; k++) msig_measured(e.mid + static_cast<float>(k) * c);
      break;
    default: omberr(874529); break;
  }
}

void cw_fill_low() {
  int k = cw_ptr, sum = 0;
  for (;;) {
    sum += cw[k].l;
    if (sum >= 10 || k < 1) break;
    k--;
    // unk belongs to the gap before an element, so element k is still on this side of that gap and
    // is included; the walk must not go beyond it.
    if (cw[k].unk != 0) break;
  }
  // Filled forwards, since cw_msig_fit takes the first and last weighted records as the ends of
  // the time span.
  for (int i = k; i <= cw_ptr; i++) cw_msig_fill(i);
}

void cw_fill_high() {
  show_cw("----- fill high guesses  -----");
  // cw_ptr must be the element directly after an open gap. Later elements are added up to the next
  // gap or until their lengths reach 10.
  if (cw[cw_ptr].unk == 0) {
    omberr(8835263);
    return;
  }
  cw_msig_fill(cw_ptr);
  int sum = 0;
  for (int i = cw_ptr + 1; i < cw_count && cw[i].unk == 0 && sum < 10; i++) {
    sum += cw[i].l;
    cw_msig_fill(i);
  }
}

// The fitted power and the residual of the cubic through the weighted
// records; false when the system cannot be solved.
bool cw_msig_fit(float &power, float &residual) {
  int first = -1, last = -1, K = 0;
  for (int i = 0; i < msig_count; i++)
    if (msig[i].W > 0) {
      if (first < 0) first = i;
      last = i;
      K++;
    }
  // The cubic has four complex coefficients, so fewer than four marks cannot determine it.
  if (K < 4) return false;
  const float size = static_cast<float>(cw_in.size);
  const float t0 = msig[first].pos;
  float T = msig[last].pos - t0;
  // Positions are circular. With size 1000, a first mark at 990 and a last at 30, T becomes 40 and
  // the centre 1010, which wraps to 10.
  if (T < 0.0f) T += size;
  float centre = t0 + T / 2.0f;
  if (centre >= size) centre -= size;
  // The scale divides the cubic column; its floor prevents a division by zero when the marks
  // coincide.
  const float s = std::sqrt(std::max(T / 2.0f, 1e-3f));
  // Signed distance from the centre by the shorter way round: with size 1000 and centre 10,
  // position 990 is -20, not 980.
  auto dt_of = [&](float pos) {
    float d = pos - centre;
    if (d > size / 2.0f) d -= size;
    if (d < -size / 2.0f) d += size;
    return d;
  };
  std::vector<float> matrix(static_cast<size_t>(K) * 4), rhs(2 * static_cast<size_t>(K));
  int row = 0;
  for (int i = 0; i < msig_count; i++) {
    if (msig[i].W <= 0) continue;
    const float W = static_cast<float>(msig[i].W), dt = dt_of(msig[i].pos);
    // The matrix is stored by columns, K entries each, while the right side interleaves real and
    // imaginary parts. Both are scaled by W, so an error counts with W squared in the solution.
    matrix[row] = W * s;
    matrix[K + row] = W * dt;
    matrix[2 * K + row] = W * dt * dt;
    matrix[3 * K + row] = W * dt * dt * dt / s;
    rhs[2 * row] = W * msig[i].re;
    rhs[2 * row + 1] = W * msig[i].im;
    row++;
  }
  // The solver takes its input from globals. The pointers refer to local vectors and are cleared
  // before any return so that they do not dangle.
  lsq_rows = K;
  lsq_terms = 4;
  lsq_matrix = matrix.data();
  lsq_rhs = rhs.data();
  const int fit = least_squares_fit_complex();
  lsq_matrix = lsq_rhs = nullptr;
  if (fit != 0) return false;
  auto model = [&](float dt, float out[2]) {
    // These terms must match the matrix columns, including the scale s, or the coefficients do not
    // apply.
    const float x[4] = {s, dt, dt * dt, dt * dt * dt / s};
    out[0] = out[1] = 0.0f;
    for (int k = 0; k < 4; k++) out[0] += lsq_solution[2 * k] * x[k], out[1] += lsq_solution[2 * k + 1] * x[k];
  };
  double fp = 0.0, fw = 0.0, R = 0.0;
  int all = 0;
  for (int i = 0; i < msig_count; i++) {
    if (msig[i].W < 0) continue;
    all++;
    if (msig[i].W == 0) {
      // Where no mark is assumed, everything measured is noise, so a reading that ignores a real
      // mark gets a larger residual.
      R += msig[i].power;
      continue;
    }
    const double W = msig[i].W;
    float f[2];
    model(dt_of(msig[i].pos), f);
    fp += W * (f[0] * f[0] + f[1] * f[1]);
    fw += W;
    const double dr = f[0] - msig[i].re, di = f[1] - msig[i].im;
    // The cubed weight makes a misfitting dash count 27 times as much as a dot with the same
    // error.
    R += W * W * W * (dr * dr + di * di);
  }
  power = static_cast<float>(std::sqrt(fp / fw));
  residual = static_cast<float>(std::sqrt(R / std::max(all, 1)));
  return std::isfinite(power) && std::isfinite(residual);
}

namespace {

struct guess_element {
  uint8_t type;
  int slot;
  cplx raw;
};

// The code of the marks of elements [a, b): dash 1, first most significant.
void code_of(int a, int b, int &n, int &bits) {
  n = bits = 0;
  for (int i = a; i < b; i++) {
    if (!is_mark(cw[i].type)) continue;
    // Dash, dot, dash becomes binary 101, so bits = 5 with n = 3. The length is needed too,
    // because leading dots add only zeros.
    bits = bits * 2 + (cw[i].type == CW_DASH ? 1 : 0);
    n++;
  }
}

// Mirrors the n bits, as morse_code_valid is given the character after the gap in reverse: 110
// becomes 011.
int reversed(int bits, int n) {
  int r = 0;
  for (int k = 0; k < n; k++) r |= ((bits >> (n - 1 - k)) & 1) << k;
  return r;
}

}  // namespace

// Tries the combinations of seven endings for the character before a gap and five beginnings for
// the one after it, scores each by the model fit and inserts the best. Returns the number of
// elements inserted.
int cw_char_guess() {
  log_printf("  char guesses");
  show_cw("  char guesses");
  log_printf("\nCHARGUESS cw_ptr=%d", cw_ptr);
  int inserted = 0;
  const float c = cwbit_pts;
  int at = 0;
  for (int guard = 0; guard < 4 * cw_in.capacity + 16 && at < cw_count; guard++) {
    // 2. The next separator.
    while (at < cw_count && !is_separator(cw[at].type)) at++;
    if (at >= cw_count) break;
    // 3. Over the elements without a gap to B.
    int start = at, B = at + 1;
    while (B < cw_count && cw[B].unk == 0) {
      // Moving start to the latest separator leaves just one character's marks between start and
      // B.
      if (is_separator(cw[B].type)) start = B;
      B++;
    }
    log_printf("\ncw_ptr %d   iptr %d", start, B);
    if (B >= cw_count - 1) break;
    int n_lo = 0, bits_lo = 0;
    code_of(start + 1, B, n_lo, bits_lo);
    const int g = cw[B].unk;
    log_printf("\ngap=%d iptr %d", g, B);
    // Set before the checks, so every later continue resumes at this gap's far side and the scan
    // advances.
    at = B;
    // The bounds on g also protect the arrays below: 15 slots fit in 16 entries, and g >= 5 keeps
    // g - 5 from going negative.
    if (n_lo == 0 || n_lo > 6 || g > 15 || g < 5 || morse_entry(bits_lo, n_lo) == MORSE_NONE ||
        is_separator(cw[B].type))
      continue;
    log_printf("\nbits %d  val %d  %c", bits_lo, morse_entry(bits_lo, n_lo), morse_entry(bits_lo, n_lo));
    // 7. Endings the character before the gap allows.
    bool low[7], high[5];
    std::fill(low, low + 7, true);
    std::fill(high, high + 5, true);
    auto none = [](int code, int n) { return morse_entry(code, n) == MORSE_NONE; };
    if (n_lo == 6) {
      // Endings 2, 3, 4 and 6 append one or two marks, and six marks are already the longest code
      // handled here.
      for (int r : {2, 3, 4, 6}) low[r] = false;
    } else if (n_lo == 5) {
      low[3] = low[6] = false;
      // Endings 0, 1 and 5 finish the character as it stands, which a mere prefix does not permit.
      if (morse_entry(bits_lo, 5) == MORSE_PREFIX) low[0] = low[1] = low[5] = false;
      if (none(bits_lo * 2, 6)) low[2] = false;
      if (none(bits_lo * 2 + 1, 6)) low[4] = false;
    } else if (n_lo == 4) {
      // Appending shifts the code left: from 0110 (6), a dot gives 12, a dash 13, two dots 24 and
      // a dot with a dash 25.
      if (none(bits_lo * 2, 5)) low[2] = false;
      if (none(bits_lo * 4, 6)) low[3] = false;
      if (none(bits_lo * 2 + 1, 5)) low[4] = false;
      if (none(bits_lo * 4 + 1, 6)) low[6] = false;
    }
    // 8. The character after the gap, up to its separator.
    int end = B + 1;
    while (end < cw_count && cw[end].unk == 0 && !is_separator(cw[end].type)) end++;
    // The character after the gap has to be closed by a separator; one cut off by another gap or
    // by the end cannot be checked against the table.
    if (end >= cw_count || !is_separator(cw[end].type)) continue;
    int n_hi = 0, bits_hi = 0;
    code_of(B, end, n_hi, bits_hi);
    if (n_hi > 6 || n_hi == 0) continue;
    if (n_hi == 6) {
      if (morse_entry(bits_hi, 6) == MORSE_NONE) continue;
      high[2] = high[3] = high[4] = false;
    } else if (n_hi == 5) {
      high[3] = false;
      if (none(bits_hi, 5)) high[0] = high[1] = false;
      if (none(bits_hi, 6)) high[2] = false;
      // Marks put in front do not shift the code: a leading dot changes just the length, a leading
      // dash also sets bit 5, adding 32.
      if (none(bits_hi + (1 << 5), 6)) high[4] = false;
    } else if (n_hi == 4) {
      if (none(bits_hi, 6)) high[3] = false;
    }
    for (int r = 0; r < 7; r++) log_printf("\nlguess_flag[%d]  %d", r, low[r] ? 1 : 0);
    for (int h = 0; h < 5; h++) log_printf("\nhguess_flag[%d]  %d", h, high[h] ? 1 : 0);
    // 9. The allowed pairs.
    const int rev = reversed(bits_hi, n_hi);
    bool allowed[7][5];
    for (int r = 0; r < 7; r++)
      for (int h = 0; h < 5; h++) allowed[r][h] = low[r] && high[h];
    // For pairs that leave no separator in the gap, both halves and the middle must form one valid
    // character.
    auto whole = [&](int before, int before_len, morse_middle m) {
      return morse_code_valid(before, before_len, rev, n_hi, m);
    };
    if (g == 8) {
      // Endings 5 and 6 mark slots 2 and 3, so they are kept with beginnings 1 and 3, which mark
      // slot 4 next to them.
      for (int r : {5, 6})
        for (int h : {0, 2, 4}) allowed[r][h] = false;
      allowed[3][3] = whole(bits_lo * 4, n_lo + 2, MIDDLE_TWO_DOTS);
      allowed[3][4] = whole(bits_lo * 4, n_lo + 2, MIDDLE_DASH);
      allowed[4][3] = whole(bits_lo * 2 + 1, n_lo + 1, MIDDLE_TWO_DOTS);
      allowed[4][4] = whole(bits_lo * 2 + 1, n_lo + 1, MIDDLE_DASH);
      allowed[6][3] = whole(bits_lo * 4 + 1, n_lo + 2, MIDDLE_DOT);
    } else if (g == 6) {
      bool keep[7][5] = {};
      // With six slots, the low side's slot 2 is also the high side's g - 4. The pairs kept agree
      // on what it holds, for example {1,1}, where both put a dot there.
      for (auto [r, h] : {std::pair{0, 0}, {0, 2}, {1, 1}, {1, 3}, {2, 0}, {2, 2}, {3, 1}, {4, 1}, {5, 4}})
        keep[r][h] = true;
      for (int r = 0; r < 7; r++)
        for (int h = 0; h < 5; h++)
          if (!keep[r][h]) allowed[r][h] = false;
      allowed[3][3] = whole(bits_lo * 4, n_lo + 2, MIDDLE_DOT);
      allowed[4][3] = whole(bits_lo * 2 + 1, n_lo + 1, MIDDLE_DOT);
      allowed[6][4] = whole(bits_lo * 2, n_lo + 1, MIDDLE_DASH);
    }
    for (int r = 0; r < 7; r++)
      for (int h = 0; h < 5; h++) log_printf("[%d][%d] %d   ", r, h, allowed[r][h] ? 1 : 0);
    // 6. The records: the character before, the gap's slots, the character after.
    msig_count = 0;
    cw_ptr = B - 1;
    cw_fill_low();
    if (msig_count == 0) continue;
    const int i0 = msig_count;
    const float low_end = msig[msig_count - 1].pos;
    // Reserves g entries with weight -1 so that the records after the gap follow directly at i0 +
    // g.
    for (int k = 0; k < g; k++) msig_add(0.0f, 0.0f, static_cast<float>(k), -1);
    if (msig_count != i0 + g) continue;
    cw_ptr = B;
    cw_fill_high();
    if (kill_all_flag) return inserted;
    if (msig_count <= i0 + g) continue;
    // The last slot lies one dot length before the first record of B. It is the empty slot in
    // front of B's mark, whatever B's type.
    msig[i0 + g - 1] = measured(msig[i0 + g].pos - c);
    float slot_pos[16];
    // Early slots are counted from the character before, late ones back from B, so a gap that is
    // not a whole number of dots has its error in the middle. For g = 8, slots 0 to 2 go forwards
    // and 3 to 6 backwards.
    for (int k = 0; k < g - 1; k++) {
      slot_pos[k] = k < (g - 1) / 2 ? low_end + static_cast<float>(k + 1) * c
                                    : msig[i0 + g - 1].pos - static_cast<float>(g - 1 - k) * c;
      slot_pos[k] = cw_wrap_pos(slot_pos[k]);
      msig[i0 + k] = {slot_pos[k], 0.0f, static_cast<float>(k), 0.0f, -1};
    }
    slot_pos[g - 1] = msig[i0 + g - 1].pos;
    for (int i = 0; i < msig_count; i++)
      log_printf("\n%d  %f  (%f,%f)  %d  %f", i, static_cast<double>(msig[i].pos), msig[i].re * 1e-6,
                 msig[i].im * 1e-6, msig[i].W,
                 static_cast<double>(i > 0 ? msig[i].pos - msig[i - 1].pos : 0.0f));
    // 10. The measurements.
    msig_record value[16];
    // Measured once per slot and reused, since up to 35 pairs are tried on the same signal.
    for (int k = 0; k <= g - 2; k++) value[k] = measured(slot_pos[k]);
    cplx dash_at[16] = {};
    for (int k : {1, 3, g - 3}) {
      wb_investigate_region(slot_pos[k], -5);
      dash_at[k] = {wb_dash_corr[0], wb_dash_corr[1]};
    }
    auto set_measured = [&](int k) { msig[i0 + k] = value[k]; };
    auto set_dot = [&](int k) {
      msig[i0 + k] = value[k];
      msig[i0 + k].W = 1;
    };
    auto set_empty = [&](int k) { msig[i0 + k] = {slot_pos[k], 0.0f, 0.0f, 0.0f, 0}; };
    // The same layout as a dash in cw_msig_fill: weight 3 at the centre and zero records beside
    // it.
    auto set_dash = [&](int k) {
      set_empty(k - 1);
      set_empty(k + 1);
      msig[i0 + k] = {slot_pos[k], dash_at[k].re, dash_at[k].im, norm2(dash_at[k]), 3};
    };
    // 11. The best pair by fitted power over residual.
    int best_r = -1, best_h = -1;
    float best = 0.0f;
    for (int r = 0; r < 7; r++)
      for (int h = 0; h < 5; h++) {
        if (!allowed[r][h]) continue;
        // Undoes what the previous pair wrote. In long gaps the middle slots keep weight -1 and
        // stay out of the fit: for g = 12 these are 4 to 6.
        for (int k = 0; k <= std::min(3, g - 2); k++) set_measured(k);
        switch (r) {
          case 1: set_dot(2); break;
          case 2: set_dot(0); break;
          case 3: set_dot(0), set_dot(2); break;
          case 4: set_dash(1); break;
          case 5: set_dot(2), set_dot(3); break;
          case 6: set_dot(0), set_dot(2), set_dot(3); break;
          default: break;
        }
        // For g up to 8 this range overlaps the low side's, so the high side has the last word:
        // with g = 6, slots 1 to 4 are written again.
        for (int k = std::max(0, g - 5); k <= g - 2; k++) set_measured(k);
        switch (h) {
          case 1: set_dot(g - 4); break;
          case 2: set_dot(g - 2); break;
          case 3: set_dot(g - 4), set_dot(g - 2); break;
          case 4: set_dash(g - 3); break;
          default: break;
        }
        float power = 0.0f, residual = 0.0f;
        // A system the records cannot determine gives no score.
        if (!cw_msig_fit(power, residual) || !(residual > 0.0f)) continue;
        const float score = power / residual;
        // Strictly greater, so the first of equal pairs is kept.
        if (score > best) best = score, best_r = r, best_h = h;
      }
    cw_print_msig(msig_count);
    if (best_r < 0) continue;
    // 12. The winner's elements in time order before B.
    guess_element add[8];
    int n = 0;
    auto dot = [&](int k) { add[n++] = {CW_DOT, k, {value[k].re, value[k].im}}; };
    auto plain = [&](uint8_t t, int k) { add[n++] = {t, k, {0.0f, 0.0f}}; };
    // Each element brings its trailing empty slot: a word separator centred on slot 1 covers slots
    // 0 to 3, as does a space at 0 with a dot at 2.
    switch (best_r) {
      case 0: plain(CW_WORDSEP, 1); break;
      case 1: plain(CW_SPACE, 0), dot(2); break;
      case 2: dot(0), plain(CW_SPACE, 2); break;
      case 3: dot(0), dot(2); break;
      case 4: add[n++] = {CW_DASH, 1, dash_at[1]}; break;
      case 5:
        plain(CW_SPACE, 0);
        if (g == 8) add[n++] = {CW_DOT, 3, dash_at[3]};
        break;
      case 6:
        dot(0);
        if (g == 8) add[n++] = {CW_DOT, 3, dash_at[3]};
        break;
      default: omberr(634293); return inserted;
    }
    // The high side fills what is left: slots 4 to 7 for g = 8, but just 4 and 5 for g = 6. There
    // a dot at g - 4 is slot 2, already added by the low side, hence the tests for 8.
    switch (best_h) {
      case 0:
        if (g == 8) plain(CW_WORDSEP, g - 3);
        else plain(CW_SPACE, g - 2);
        break;
      case 1:
        if (g == 8) dot(g - 4);
        plain(CW_SPACE, g - 2);
        break;
      case 2:
        if (g == 8) plain(CW_SPACE, g - 4);
        dot(g - 2);
        break;
      case 3:
        if (g == 8) dot(g - 4);
        dot(g - 2);
        break;
      case 4: add[n++] = {CW_DASH, g - 3, dash_at[g - 3]}; break;
      default: omberr(634294); return inserted;
    }
    // insert_at needs time order; equal slots keep the low side's element first.
    std::stable_sort(add, add + n, [](const guess_element &a, const guess_element &b) { return a.slot < b.slot; });
    cw_ptr = B;
    int done = 0;
    for (int k = 0; k < n; k++) {
      if (!insert_at(add[k].type, slot_pos[add[k].slot], add[k].raw)) break;
      done++;
    }
    if (kill_all_flag) return inserted;
    inserted += done;
    log_printf("\n\n!!!!!!!!!!!! mlg %d  mhg %d !!!!!!!!!!!!!", best_r, best_h);
    // cw_ptr is B's new index, so the search goes on behind it and this gap is not tried twice.
    at = cw_ptr + 1;
  }
  // Reached on a normal finish only; the early returns leave cw_state unchanged.
  cw_state = 99;
  show_cw("  char guesses finished ");
  return inserted;
}

}  // namespace ombrix

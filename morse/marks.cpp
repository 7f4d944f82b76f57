// Marks and spaces from the detector power (run lengths per baseband point),
// the dash template's correlation with the coherent baseband signal, and the
// scans that append a DASH for every mark that fits the template.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fft/fft.h"
#include "frame/frame.h"
#include "morse/morse.h"

namespace ombrix {

namespace {

// Masking replaces a modulo and also handles negative positions, provided the mask is a power of
// two less one: with 1023, -1 becomes 1023.
int wrap(int p) { return p & cw_in.mask; }
// Forward distance round the buffer. A point that lies behind appears very far ahead, from 10 to 5
// being 1019 with mask 1023, which the comparisons with cw_span_max rely on.
int ahead(int from, int to) { return (to - from) & cw_in.mask; }

}  // namespace

// Writes a signed count at each point, positive in marks and negative in spaces: two quiet points
// and three loud ones give -1, -2, 1, 2, 3. A run's last point thus holds its full length, which
// lets the scans jump over whole runs backwards.
int cw_run_lengths() {
  if (cw_in.runlength == nullptr || cw_in.power == nullptr || cw_in.threshold == nullptr) return 0;
  int16_t *run = cw_in.runlength;
  int n = ahead(cw_run_read, cw_in.detect_limit);
  if (n > cw_span_max) n = 0;  // the read position is ahead of the detector
  int p = cw_run_read;
  for (int k = 0; k < n; k++, p = wrap(p + 1)) {
    const int prev = run[wrap(p - 1)];
    if (cw_in.power[p] > cw_in.threshold[p])
      run[p] = static_cast<int16_t>(prev > 0 ? std::min(prev + 1, 32767) : 1);
    else
      run[p] = static_cast<int16_t>(prev < 0 ? std::max(prev - 1, -32767) : -1);
  }
  // Stays on the last point processed, which the next call evaluates again from its predecessor.
  if (n > 0) cw_run_read = wrap(p - 1);
  // Back to the last point of the newest space of at least 2.5 dot lengths,
  // never before the scan start.
  const int L = static_cast<int>(2.5f * cwbit_pts);
  for (int guard = 0; guard <= cw_in.size; guard++) {
    const int v = run[cw_run_read];
    if (v < 0 && -v >= L) break;
    if (v == 0 || cw_run_read == cw_scan_start) {
      cw_run_read = cw_scan_start;
      break;
    }
    const int back = wrap(cw_run_read - std::abs(v));
    // A jump that passes the scan start or makes no progress ends the search at the scan start.
    if (ahead(cw_scan_start, back) > cw_span_max || ahead(back, cw_run_read) != std::abs(v) ||
        ahead(cw_scan_start, back) >= ahead(cw_scan_start, cw_run_read)) {
      cw_run_read = cw_scan_start;
      break;
    }
    cw_run_read = back;
  }
  return run[cw_run_read];
}

namespace {

struct window_fit {
  float C[2];
  float P;
};

// Sums the template times the conjugate of the signal, so the phase of C has the opposite sign to
// the signal's. P collects the detector power over the same window.
window_fit correlate_at(int start) {
  const float *t = cw_in.dash_template, *x = cw_in.coherent, *pw = cw_in.power;
  window_fit f{{0.0f, 0.0f}, 0.0f};
  for (int i = 0; i < dash_template_len; i++) {
    const int q = wrap(start + i);
    const float tr = t[2 * i], ti = t[2 * i + 1], xr = x[2 * q], xi = x[2 * q + 1];
    f.C[0] += tr * xr + ti * xi;
    f.C[1] += ti * xr - tr * xi;
    f.P += pw[q];
  }
  return f;
}

// Dividing by signal power and template energy makes the value independent of signal strength if
// both inputs scale together; a window without power gives 0.
float amplitude(const window_fit &f) {
  const float d = f.P * dash_template_energy;
  return d > 0.0f ? std::sqrt((f.C[0] * f.C[0] + f.C[1] * f.C[1]) / d) : 0.0f;
}

}  // namespace

// Refines cw_fit_start in at most four passes and leaves position, amplitude and quality in the
// cw_fit globals. A quality of 0 means no usable fit.
void cw_correlate_dash() {
  const int Lt = dash_template_len;
  if (Lt < 3 || dash_template_energy <= 0.0f || cw_in.coherent == nullptr) {
    cw_fit_quality = 0.0f;
    return;
  }
  const int d = std::max(3, Lt / 12);
  struct iteration {
    window_fit centre;
    float pos, q, o;
    int step;
  } it[4];
  int starts[4];
  int prev_step = 0;
  for (int k = 0;; k++) {
    const int s = cw_fit_start;
    starts[k] = s;
    const window_fit a = correlate_at(wrap(s - d)), b = correlate_at(s), c = correlate_at(wrap(s + d));
    const float aa = amplitude(a), ab = amplitude(b), ac = amplitude(c);
    if (aa < 0.33f && ab < 0.33f && ac < 0.33f) {
      cw_fit_quality = 0.0f;
      return;
    }
    float q = 0.0f, o = 0.0f;
    parabolic_peak(q, o, aa, ab, ac);
    // The peak offset is in probe spacings, so it is limited to one spacing and converted to
    // points: 0.4 with d = 5 is 2 points.
    o = std::clamp(o, -1.0f, 1.0f) * static_cast<float>(d);
    it[k] = {b, cw_wrap_pos(static_cast<float>(s) + static_cast<float>(Lt) * 0.5f + o), q, o, 0};
    // Still moving on the fourth pass: the position is stored, but the zero quality makes
    // cw_scan_dashes reject it.
    if (k == 3) {
      cw_fit_pos = it[k].pos;
      cw_fit_quality = 0.0f;
      return;
    }
    // Rounded away from zero, so any nonzero offset moves at least one point.
    int step = o > 0.0f ? static_cast<int>(std::ceil(o)) : static_cast<int>(std::floor(o));
    bool stop = step == 0;
    if (!stop && k > 0) {
      // A change of direction is damped by the previous step: 4 followed by -2 gives -3.
      if ((step > 0) != (prev_step > 0)) step = (step - prev_step) / 2;
      // Halves the step while it would return to a start already tried, which prevents cycling
      // between two positions.
      for (int e = 0; e < k && step != 0; e++)
        for (int f = 0; f <= k; f++)
          if (starts[f] == wrap(s + step)) {
            step /= 2;
            break;
          }
      stop = step >= -1 && step <= 1;
    }
    it[k].step = step;
    if (stop) {
      int r = k;
      // If the last pass swung back with more than twice the earlier offset, the earlier pass is
      // the one reported.
      if (k > 0 && (step > 0) != (prev_step > 0) && step != 0 &&
          std::fabs(it[k].o) > 2.0f * std::fabs(it[k - 1].o))
        r = k - 1;
      const float E = dash_template_energy;
      cw_fit_coh[0] = it[r].centre.C[0] / E;
      cw_fit_coh[1] = it[r].centre.C[1] / E;
      cw_fit_pos = it[r].pos;
      cw_fit_quality = it[r].q;
      return;
    }
    prev_step = step;
    cw_fit_start = wrap(s + step);
  }
}

namespace {

void show_element_count(int colour) {
  if (screen_width < 514 + 8 * text_width || text_width <= 0) return;
  char text[16];
  std::snprintf(text, sizeof text, "%4d    ", cw_count);
  pause_screen_thread();
  set_text_colour(colour);
  screen_text_px(514, 0, text);
  set_text_colour(7);
  resume_thread(THREAD_SCREEN);
}

// Separations and gap counts of elements first .. end - 1 from their
// predecessors (no clamp).
void renew_gaps(int first, int end) {
  for (int i = first; i < end; i++) {
    cw[i].sep = cw_separation(i);
    // The first element has no predecessor, so a length of 0 stands in for it.
    const int pl = i == 0 ? 0 : cw[i - 1].l;
    cw[i].unk = static_cast<uint8_t>(cw_gap_count(cw_gap_value(cw[i].sep, cwbit_pts, pl, cw[i].l), false));
  }
}

}  // namespace

// Works backwards from a point inside a space, taking a space and the mark before it on each pass.
// With -30 at 200, the mark ends at 170; a value of 40 there puts the next space's end at 130.
void cw_scan_dashes(int from, int to, int colour) {
  if (cw_run_at(to) >= 0) {
    omberr(925727);
    return;
  }
  const int c0 = cw_count;
  const int Lt = dash_template_len;
  const int lo = static_cast<int>(0.4f * static_cast<float>(Lt));
  const int hi = static_cast<int>(1.5f * static_cast<float>(Lt));
  int remaining = ahead(from, to);
  while (remaining > 0) {
    const int space = -cw_run_at(to);
    if (space <= 0) break;
    const int e = wrap(to - space);
    if (ahead(cw_scan_start, e) > cw_span_max) break;
    const int m = cw_run_at(e);
    if (m <= 0) break;
    // A mark that begins before from is incomplete in this range and is left alone.
    if (space + m > remaining) break;
    if (m >= lo && m <= hi) {
      // Centres the template on the mark: for e = 170, m = 40 and Lt = 60 the window starts at
      // 120.
      cw_fit_start = wrap(e - (m + Lt) / 2);
      cw_correlate_dash();
      if (cw_fit_quality > 0.82f) {
        cw_ptr = cw_count;
        cw_insert_raw[0] = cw_insert_raw[1] = 0.0f;
        if (!cw_insert_element(CW_DASH)) break;
      }
    }
    to = wrap(e - m);
    remaining -= space + m;
  }
  show_element_count(colour);
  // The dashes were found newest first. Reversing restores time order, and the gaps must be
  // renewed because every predecessor has changed.
  std::reverse(cw + c0, cw + cw_count);
  renew_gaps(c0, cw_count);
}

void cw_scan_after_last() {
  if (cw_count == 0) return;
  int p = static_cast<int>(cw[cw_count - 1].mid) & cw_in.mask;
  int limit = ahead(p, cw_run_read);
  if (limit > cw_span_max) return;
  while (limit > 0 && cw_run_at(p + 1) > 0) p = wrap(p + 1), limit--;
  while (limit > 0 && cw_run_at(p + 1) < 0) p = wrap(p + 1), limit--;
  // Here p must be the last point of the space after the last element, with a new mark beginning
  // before the read position.
  if (limit <= 0 || cw_run_at(p) >= 0) return;
  if (ahead(p, cw_run_read) <= cw_span_max && cw_run_at(cw_run_read) < 0) {
    cw_scan_dashes(p, cw_run_read, 14);
    check_cw_array(5001, true);
  }
}

void cw_scan_before_first() {
  if (cw_count == 0) {
    omberr(876231);
    return;
  }
  const int first_mid = static_cast<int>(cw[0].mid) & cw_in.mask;
  int limit = ahead(cw_base, first_mid);
  int p = cw_base;
  // Advances p to the last point of the current run, with limit keeping it from passing the first
  // element's centre.
  auto skip = [&](bool mark) {
    while (limit > 0 && (cw_run_at(p + 1) > 0) == mark) p = wrap(p + 1), limit--;
  };
  // Past the run under cw_base, a mark and a space.
  skip(cw_run_at(p) > 0);
  skip(true);
  skip(false);
  if (limit <= 0 || cw_run_at(p) >= 0) return;
  const int start = p;
  // The run value at the centre counts the points since its mark began, so subtracting it lands
  // just before the mark: 500 with value 20 gives 480.
  int end = wrap(first_mid - std::max(1, std::abs(cw_run_at(first_mid))));
  if (cw_run_at(end) > 0) end = wrap(end - cw_run_at(end));
  if (cw_run_at(end) >= 0) return;
  const int last_mid = static_cast<int>(cw[cw_count - 1].mid) & cw_in.mask;
  if (ahead(start, end) >= ahead(start, first_mid)) return;
  if (ahead(start, end) + ahead(end, last_mid) > cw_span_max) return;
  const int c0 = cw_count;
  cw_scan_dashes(start, end, 14);
  // The new dashes lie before the old first element: they go to the front.
  const int added = cw_count - c0;
  if (added > 0) {
    std::rotate(cw, cw + c0, cw + cw_count);
    // One more than the added dashes, because the old first element now has a predecessor.
    renew_gaps(0, added + 1);
  }
  check_cw_array(5002, true);
}

}  // namespace ombrix

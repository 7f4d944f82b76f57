// The waveform check that confirms a keying-speed estimate with real
// dashes, the average of the dashes that renews the dash template and the
// dot length, the refit at the start of the element pass, and the dot
// length measured from the gaps of the elements.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "morse/morse.h"

namespace ombrix {

namespace {

int wrap(int p) { return p & cw_in.mask; }
float diff(float a, float b) {
  float d = a - b;
  if (d < 0.0f) d += static_cast<float>(cw_in.size);
  return d;
}

void reject() {
  cw_count = 0;
  cw_state = 4;
}

// Correlates the dash template at element i's place.
void correlate_element(int i) {
  // The fit works through the cw_fit globals: place and coherent value go in here, and callers
  // read the result from them, with cw_fit_quality, before the next fit overwrites it.
  cw_fit_start = wrap(static_cast<int>(cw[i].mid - static_cast<float>(dash_template_len / 2)));
  cw_fit_pos = cw[i].mid;
  cw_fit_coh[0] = cw[i].coh[0];
  cw_fit_coh[1] = cw[i].coh[1];
  cw_correlate_dash();
}

// Brings sep and unk in line after a move or a removal. An index outside the array is ignored, so
// callers may pass a neighbour without testing for the ends.
void renew_gap(int i, bool clamp) {
  if (i < 0 || i >= cw_count) return;
  cw[i].sep = cw_separation(i);
  const int pl = i == 0 ? 0 : cw[i - 1].l;
  cw[i].unk = static_cast<uint8_t>(cw_gap_count(cw_gap_value(cw[i].sep, cwbit_pts, pl, cw[i].l), clamp));
}

// Removes elements whose separation is below 3 dot lengths, with the
// element before each.
void remove_close_pairs() {
  int i = 1;
  while (i < cw_count) {
    // The middles of two dashes are at least 4 dots apart, 3 for the dash and 1 for the gap, so a
    // pair closer than 3 cannot both be dashes.
    if (cw[i].sep < 3.0f * cwbit_pts) {
      // The higher index goes first, which leaves the lower one valid. Then i steps back, because
      // the elements on both sides are now neighbours and have to be compared as well.
      cw_ptr = i;
      cw_remove_element();
      cw_ptr = i - 1;
      cw_remove_element();
      i = std::max(1, i - 1);
      renew_gap(i - 1, false);
      renew_gap(i, false);
    } else {
      i++;
    }
  }
}

// Lagrange interpolation of p (n values) at x through four neighbours.
float lagrange(const std::vector<float> &p, float x) {
  const int n = static_cast<int>(p.size());
  const int i = static_cast<int>(std::floor(x));
  const float t = x - static_cast<float>(i);
  // Places beyond either end repeat the end value, so x may lie slightly outside the profile; p
  // must not be empty.
  auto at = [&](int k) { return p[std::clamp(k, 0, n - 1)]; };
  const float a = at(i - 1), b = at(i), c = at(i + 1), d = at(i + 2);
  return -t * (t - 1.0f) * (t - 2.0f) / 6.0f * a + (t + 1.0f) * (t - 1.0f) * (t - 2.0f) / 2.0f * b -
         (t + 1.0f) * t * (t - 2.0f) / 2.0f * c + (t + 1.0f) * t * (t - 1.0f) / 6.0f * d;
}

}  // namespace

// Index from which the dashes lie densely, after the widest gap. With 20 dashes over 3000 points
// and the last 12 over 720, the mean spacings are 150 and 60; 150 exceeds 1.5 * 60, so the tail is
// chosen. Otherwise, or with 8 or fewer in the tail, it is 1.
int cw_dense_start() {
  if (cw_count < 2) return 1;
  int k = 1;
  for (int i = 2; i < cw_count; i++)
    if (cw[i].sep > cw[k].sep) k = i;
  const float last = cw[cw_count - 1].mid;
  if (cw_count - k > 8) {
    const float whole = diff(last, cw[0].mid) / static_cast<float>(cw_count);
    const float dense = diff(last, cw[k].mid) / static_cast<float>(cw_count - k);
    if (whole > 1.5f * dense) return k;
  }
  return 1;
}

// Adds up the waveforms around the dashes first to end - 1, takes a new dot length from the sum
// and makes the dash template. Failure is told by cw_state 4 alone, and cwbit_pts then keeps its
// old value.
void cw_average_dash(int first, int end) {
  const int M = cw_waveform_len;
  float *w = cw_in.work;
  if (M < 4 || M > cw_in.work_points || w == nullptr) {
    cw_state = 4;
    return;
  }
  std::fill(w, w + 2 * M, 0.0f);
  int used = 0;
  for (int i = std::max(first, 0); i < std::min(end, cw_count); i++) {
    if (cw[i].type != CW_DASH) continue;
    const float a = std::hypot(cw[i].coh[0], cw[i].coh[1]);
    if (!(a > 0.0f)) continue;
    // Turning by the unit phase of the element's coherent value lines the dashes up, so that they
    // add instead of cancelling. A dash with a zero value has no phase and is passed over.
    const float ur = cw[i].coh[0] / a, ui = cw[i].coh[1] / a;
    const float start = cw[i].mid - static_cast<float>(M / 2);
    for (int j = 0; j < M; j++) {
      float z[2];
      cw_ring_read(cw_in.coherent, cw_wrap_pos(start + static_cast<float>(j)), z);
      w[2 * j] += z[0] * ur - z[1] * ui;
      w[2 * j + 1] += z[0] * ui + z[1] * ur;
    }
    used++;
  }
  if (used == 0) {
    cw_state = 4;
    return;
  }
  // The symmetric profile and the half length of the dash period.
  std::vector<float> p(M / 2);
  // The middle lies between two points, so p[j] stands for the distance j + 0.5. The same half
  // point returns in v and in the final dot length.
  for (int j = 0; j < M / 2; j++) p[j] = w[2 * (M / 2 + j)] + w[2 * (M / 2 - 1 - j)];
  // Adds the profile at a distance r and at a third and two thirds of it. When r is 6 dots these
  // are 2, 4 and 6 dots from the middle; at 2 dots the key is up after any dash, so the sum dips
  // there.
  auto v = [&](int k) {
    const float s = (static_cast<float>(k) + 0.5f) * 0.33333334f;
    return p[std::clamp(k, 0, M / 2 - 1)] + 3.0f * lagrange(p, s - 0.5f) + 3.0f * lagrange(p, 2.0f * s - 0.5f);
  };
  // From 3 to 12 dots, so the new length lies between about half and twice the old one: a dot of
  // 50 searches k from 149 to 599 at most. The lower bound of 1 keeps kmin - 1 valid.
  const int k0 = std::max(1, static_cast<int>(3.0f * cwbit_pts - 0.25f));
  const int k1 = std::min(static_cast<int>(12.0f * cwbit_pts), M / 2);
  int kmin = -1;
  float vmin = 0.0f;
  for (int k = k0; k < k1; k++) {
    const float x = v(k);
    if (kmin >= 0 && x > 1.5f * vmin) break;
    if (kmin < 0 || x < vmin) kmin = k, vmin = x;
  }
  if (kmin < 0) {
    cw_state = 4;
    return;
  }
  float peak = 0.0f, o = 0.0f;
  // The values are negated because the fit looks for a peak. Its offset refines the place: kmin
  // 299 with an offset of 0.5 gives 300 / 6 = 50 points.
  parabolic_peak(peak, o, -v(kmin - 1), -v(kmin), -v(kmin + 1));
  if (cw_make_dash_template(0) != 1) {
    cw_state = 4;
    return;
  }
  const float dot = (static_cast<float>(kmin) + o + 0.5f) * 0.16666667f;
  if (!cw_dot_length_fits(dot)) {
    cw_state = 4;
    return;
  }
  cwbit_pts = dot;
  log_printf("\ncwbit_pts %f", static_cast<double>(cwbit_pts));
}

// Finds dashes, renews template and dot length from them and scans again with the better values.
// The result is cw_state, 5 or 4; a stop through kill_all_flag returns without deciding.
void cw_check_waveform() {
  if (cw == nullptr || cw_run_at(cw_run_read) >= 0) {
    reject();
    return;
  }
  cw_count = 0;
  cw_scan_dashes(cw_scan_start, cw_run_read, 12);
  check_cw_array(2001, true);
  if (kill_all_flag) return;
  if (cw_count <= 4) {
    reject();
    return;
  }
  renew_gap(0, false);
  cw_average_dash(cw_dense_start(), cw_count);
  if (cw_state == 4) {
    cw_count = 0;
    return;
  }
  // The second pass starts from the dot length the first one found. It may stop early when the
  // guesses insert nothing; the first pass goes on to the average in any case.
  for (int pass = 0; pass < 2; pass++) {
    cw_count = 0;
    cw_scan_dashes(cw_scan_start, cw_run_read, 12);
    check_cw_array(2002, true);
    if (kill_all_flag) return;
    if (cw_count < 5) {
      reject();
      return;
    }
    remove_close_pairs();
    check_cw_array(2003, true);
    cw_wb_dash_template();
    cw_dot_from_dash();
    debug_counter("WIDE OK");
    const int inserted = cw_region_guesses(0);
    show_cw("**************************************");
    check_cw_array(2004, true);
    if (kill_all_flag) return;
    if (pass == 1 && inserted == 0) break;
    log_printf("\n more dashes!!");
    // Looked up after the guesses, since inserted elements shift the indices.
    int dense = cw_dense_start();
    for (int i = dense; i < cw_count; i++) {
      log_printf("\ncw_ptr=%d", i);
      if (cw[i].type != CW_DASH || cw[i].coh[0] != 0.0f || cw[i].coh[1] != 0.0f) continue;
      correlate_element(i);
      cw[i].coh[0] = cw_fit_coh[0];
      cw[i].coh[1] = cw_fit_coh[1];
      cw[i].mid = cw_wrap_pos(cw_fit_pos);
      renew_gap(i, false);
      // A following dash that has no value yet renews its own gap when the loop reaches it.
      if (i + 1 < cw_count && (cw[i + 1].coh[0] != 0.0f || cw[i + 1].coh[1] != 0.0f))
        renew_gap(i + 1, false);
    }
    check_cw_array(2005, true);
    if (kill_all_flag) return;
    cw_average_dash(dense, cw_count);
    if (cw_state == 4) {
      log_printf("speed_error");
      cw_count = 0;
      return;
    }
    for (int i = 0; i < std::min(dense - 1, cw_count); i++) {
      if (cw[i].type != CW_DASH) continue;
      correlate_element(i);
      // Dashes before the dense part must fit the template made from it. The position stays as it
      // was, so the distances need no renewal here.
      if (cw_fit_quality >= 0.7f) {
        cw[i].coh[0] = cw_fit_coh[0];
        cw[i].coh[1] = cw_fit_coh[1];
      } else {
        cw_ptr = i;
        cw_remove_element();
        // The next element has moved into place i: its gap is renewed, i steps back to test it,
        // and the dense part begins one lower.
        renew_gap(i, false);
        i--;
        dense--;
      }
    }
    check_cw_array(2006, true);
    if (kill_all_flag) return;
  }
  if (cw_count <= 4) {
    reject();
    return;
  }
  cw_wb_dash_template();
  cw_dot_from_dash();
  const float ston = collect_wb_ston();
  // The calls above may have changed state or count, so both are tested again together with the
  // signal-to-noise limit.
  if (ston >= 8.0f && cw_state != 4 && cw_count > 4) {
    cw_state = 5;
    show_cw("WAVEFORM OK");
  } else {
    reject();
  }
}

// Refits the dashes with a template averaged over the whole array, and drops those whose quality
// is below 0.7. Here the middles move, so the gaps on both sides are renewed.
void cw_fade_check() {
  const int state = cw_state;
  cw_average_dash(0, cw_count);
  // The pass goes on whatever the average gave.
  cw_state = state;
  int kept = 0;
  for (int i = 0; i < cw_count; i++) {
    if (cw[i].type != CW_DASH) continue;
    correlate_element(i);
    if (cw_fit_quality >= 0.7f) {
      cw[i].coh[0] = cw_fit_coh[0];
      cw[i].coh[1] = cw_fit_coh[1];
      cw[i].mid = cw_wrap_pos(cw_fit_pos);
      renew_gap(i, false);
      renew_gap(i + 1, false);
      kept++;
    } else {
      cw_ptr = i;
      cw_remove_element();
      renew_gap(i, false);
      i--;
    }
  }
  // With fewer than 9 good dashes the wideband template and the dot length measured from it are
  // left alone.
  if (kept < 9) return;
  cw_wb_dash_template();
  cw_dot_from_dash();
  // A weak signal lets the pass go on: the signal-to-noise is only measured.
  collect_wb_ston();
  collect_wb_ston();
  cw_state = state;
}

// Least squares over runs of regular gaps: U is a run's length in dots, S in points, and the dot
// is the sum of U * S over the sum of U * U. Runs of 20 dots in 1000 points and 5 in 260 give
// 21300 / 425, about 50.1, so long runs count most.
void estimate_cwspeed() {
  double T1 = 0.0, T2 = 0.0, U = 0.0, S = 0.0;
  auto close_run = [&] {
    T1 += U * S;
    T2 += U * U;
    U = S = 0.0;
  };
  for (int i = 1; i < cw_count; i++) {
    float f = cw[i].sep / cwbit_pts - static_cast<float>(cw[i].l + cw[i - 1].l) * 0.5f;
    f = std::max(f, 0.0f);
    const int u = cw_gap_count(f, true);
    // A gap above 8, or half a dot or more off an even count, ends the run and is left out: 2.3
    // joins as 2, 2.7 does not.
    if (u > 8 || std::fabs(f - static_cast<float>(u)) >= 0.5f) {
      close_run();
      continue;
    }
    S += cw[i].sep;
    U += static_cast<float>(cw[i].l + cw[i - 1].l) * 0.5f + static_cast<float>(u);
  }
  close_run();
  log_printf("\ndecoded_cwspeed t1 %f t2 %f", T1, T2);
  // No element joined a run: the dot length stays.
  if (T2 > 0.0) {
    const float dot = static_cast<float>(T1 / T2);
    if (cw_dot_length_fits(dot)) cwbit_pts = dot;
  }
  if (cw_count == 0) return;
  // The gap counts depend on the dot length and are worked out again. The first is cut to a whole
  // number, not rounded to even: 300 points at 50 before a dash give 6 - 2 = 4.
  const int d = static_cast<int>(diff(cw[0].mid, static_cast<float>(cw_base)));
  cw[0].unk = static_cast<uint8_t>(static_cast<int>(static_cast<float>(d) / cwbit_pts - static_cast<float>(cw[0].l / 2)));
  for (int i = 1; i < cw_count; i++)
    cw[i].unk = static_cast<uint8_t>(cw_gap_count(cw_gap_value(cw[i].sep, cwbit_pts, cw[i - 1].l, cw[i].l), true));
}

}  // namespace ombrix

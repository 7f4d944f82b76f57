// The decoder's entry, one state-machine step per baseband block: the
// keying-speed estimates, their combination after four, the reset that keeps
// at most two minutes of baseband behind the newest point, the element pass,
// and the end mark.
#include <algorithm>
#include <cmath>

#include "frame/frame.h"
#include "morse/morse.h"

namespace ombrix {

namespace {

bool killed() { return kill_all_flag != 0; }

// A new estimate from the keying spectrum into slot k; false when the
// spectrum gives no usable dot length.
bool take_estimate(int k) {
  // Restarts the block count for the next estimate. Peak and weight are stored before the tests
  // below, so a refused estimate still takes part when four are combined.
  cw_block_count = 0;
  const float peak = cw_keying_peak(cw_in.keying_spectrum, cw_in.keying_size);
  cw_speed_peak[k] = peak;
  cw_speed_weight[k] = cw_in.keying_spectrum[0];
  if (!(peak > 0.0f)) return false;
  // Half the transform size over the place of the peak: 4200 points and a peak at 42 give a dot of
  // 50 points.
  const float dot = static_cast<float>(cw_in.transform_size) * 0.5f / peak;
  if (!cw_dot_length_fits(dot)) return false;
  cwbit_pts = dot;
  return true;
}

// The dash template of the estimate and the check of the waveform; false
// (state 4) when either refuses.
bool check_estimate() {
  cw_run_lengths();
  if (!cw_matched_waveform()) {
    cw_count = 0;
    cw_state = 4;
    return false;
  }
  cw_check_waveform();
  // cw_check_waveform answers through cw_state: 5 confirms the estimate, anything else is a
  // refusal here.
  return cw_state == 5;
}

void first_estimate() {
  if (cw_block_count < cw_estimate_blocks) return;
  // This estimate fills slot 0, so the next one, made in state 1, goes to slot 1.
  cw_speed_slots = 1;
  // A rejected estimate goes on with further ones, without a reset.
  if (!take_estimate(0) || !check_estimate()) cw_state = 1;
}

void further_estimate() {
  if (cw_block_count < cw_estimate_blocks) return;
  const int k = std::clamp(cw_speed_slots, 0, 3);
  if (take_estimate(k) && check_estimate()) return;
  if (killed()) return;
  // Replaces the 4 a failed check leaves, so that the next block goes on with estimates instead of
  // a reset.
  cw_state = 1;
  cw_speed_slots = k + 1;
  if (cw_speed_slots < 4) return;
  // Four pending estimates: drop weak early ones, else combine them.
  float T = 0.0f;
  for (float w : cw_speed_weight) T += w;
  // Leading estimates below a twelfth of the weight sum are dropped. With weights 1, 10, 12 and 13
  // the limit is 3: i stops at 1, slots 1 to 3 move down and the next estimate fills slot 3.
  int i = 0;
  while (i < 4 && cw_speed_weight[i] < T * 0.083333336f) i++;
  if (i >= 4) {
    cw_reset_decoder();
    return;
  }
  if (i > 0) {
    for (int j = i; j < 4; j++) {
      cw_speed_peak[j - i] = cw_speed_peak[j];
      cw_speed_weight[j - i] = cw_speed_weight[j];
    }
    cw_speed_slots = 4 - i;
    return;
  }
  float sw = 0.0f, sp = 0.0f;
  for (int j = 0; j < 4; j++) sw += cw_speed_weight[j], sp += cw_speed_weight[j] * cw_speed_peak[j];
  const float m = sw > 0.0f ? sp / sw : 0.0f;
  // A second mean leaves outliers out. With keying_size 200, equal weights and peaks 40, 42, 44
  // and 100, m is 56.5 and the tolerance 20: the 100 falls out and m2 is 42. The means differ by
  // 14.5, which is accepted.
  const float tolerance = static_cast<float>(cw_in.keying_size) * 0.1f;
  float sw2 = 0.0f, sp2 = 0.0f;
  for (int j = 0; j < 4; j++)
    if (std::fabs(cw_speed_peak[j] - m) < tolerance && cw_speed_peak[j] > 0.0f)
      sw2 += cw_speed_weight[j], sp2 += cw_speed_weight[j] * cw_speed_peak[j];
  if (!(sw2 > 0.0f)) {
    cw_reset_decoder();
    return;
  }
  const float m2 = sp2 / sw2;
  const float dot = static_cast<float>(cw_in.transform_size) * 0.5f / m2;
  if (std::fabs(m - m2) > tolerance || !cw_dot_length_fits(dot)) {
    cw_reset_decoder();
    return;
  }
  cwbit_pts = dot;
  if (!cw_matched_waveform()) {
    cw_reset_decoder();
    return;
  }
  cw_check_waveform();
  if (cw_state != 5) cw_reset_decoder();
}

// The element pass; every step is followed by the array check.
void guess_elements() {
  cw_scan_after_last();
  if (killed()) return;
  if (cw_count > 0) cw_scan_before_first();
  check_cw_array(1001, true);
  if (killed()) return;
  cw_fade_check();
  check_cw_array(1002, true);
  if (killed()) return;
  // A round in which neither the character guess nor the region guess adds anything ends the pass;
  // the limits of 100 bound it in any case.
  for (int round = 0; round < 100; round++) {
    for (int k = 0; k < 100 && cw_region_guesses(0) > 0; k++) {
      if (killed()) return;
      cw_wb_dash_template();
      cw_dot_from_dash();
      check_cw_array(1003, true);
    }
    if (killed()) return;
    const int chars = cw_char_guess();
    if (killed()) return;
    const int more = cw_region_guesses(0);
    check_cw_array(1004, true);
    if (killed()) return;
    if (chars + more == 0) break;
  }
  log_printf("\nA cwbit_pts %f", static_cast<double>(cwbit_pts));
  estimate_cwspeed();
  log_printf("\nB cwbit_pts %f", static_cast<double>(cwbit_pts));
  check_cw_array(1005, true);
  if (killed()) return;
  // estimate_cwspeed may have changed cwbit_pts, so both templates are made again before the last
  // guesses.
  cw_wb_dash_template();
  cw_wb_dot_template();
  cw_region_guesses(0);
  check_cw_array(1006, true);
  if (killed()) return;
  cw_display_select = 9;
  cw_region_guesses(1);
  check_cw_array(1007, true);
  if (killed()) return;
  cw_char_guess();
  check_cw_array(1008, true);
}

void end_mark() {
  if (screen_width > 0 && screen_height > 1) {
    pause_screen_thread();
    fill_box(screen_width / 2, 0, std::min(50, screen_width - screen_width / 2), screen_height - 1, 3);
    resume_thread(THREAD_SCREEN);
  }
  log_printf("\nno more!!");
  cw_state = 100;
}

}  // namespace

void cw_reset_decoder() {
  cw_state = 0;
  // Distance on the ring: with size 1024, write 10 and base 1000 it is 34. This needs a size that
  // is a power of two and a mask one below it.
  int d = (cw_in.write - cw_base + cw_in.size) & cw_in.mask;
  const int limit = std::min(cw_span_max, static_cast<int>(cw_in.sampling_speed * 120.0f));
  if (d > limit) {
    d = limit;
    cw_base = (cw_in.write - d) & cw_in.mask;
  }
  cw_count = 0;
  // Scan and run reading go back to the base together, so the baseband that is kept is gone
  // through again.
  cw_scan_start = cw_base;
  cw_run_read = cw_base;
  log_printf("\n\nERROR  error  fail!! ");
}

void cw_restart(int cleared) {
  if (cw_in.keying_spectrum != nullptr)
    std::fill(cw_in.keying_spectrum, cw_in.keying_spectrum + cw_in.keying_size, 0.0f);
  // Whole division: keying_size 64 gives 9, hence estimates after 3 blocks and a factor of about
  // 0.857, whose ninth power is 0.25. A size above 600 gives 0, and estimates then wait for no
  // blocks.
  const int per = cw_in.keying_size > 0 ? 600 / cw_in.keying_size : 0;
  cw_estimate_blocks = static_cast<int>(static_cast<float>(per) * 0.33333334f + 0.5f);
  keying_smooth = per > 0 ? std::pow(0.25f, 1.0f / static_cast<float>(per)) : 0.0f;
  cw_block_count = 0;
  cw_count = 0;
  cw_state = 0;
  cw_speed_slots = 0;
  cw_display_select = 0;
  if (cw_in.runlength != nullptr) {
    // The cap keeps the negated filter time within 16 bits. It marks the cleared points just
    // behind the write position, at most one whole ring of them.
    const int16_t v = static_cast<int16_t>(-std::min(32767, static_cast<int>(cw_in.filter_time)));
    const int n = std::clamp(cleared, 0, cw_in.size);
    for (int k = 1; k <= n; k++) cw_in.runlength[(cw_in.write - k) & cw_in.mask] = v;
  }
  cw_in.detect_limit = cw_in.write;
  cw_run_read = cw_scan_start = cw_base = cw_in.write;
}

void cw_decode() {
  if (cw == nullptr || cw_in.keying_spectrum == nullptr || cw_in.size == 0) return;
  // A state set by one step is acted on in the next call. States without a case do nothing, so the
  // 100 set by end_mark keeps the mark from being drawn again.
  switch (cw_state.load()) {
    case 0: first_estimate(); break;
    case 1: further_estimate(); break;
    case 4: cw_reset_decoder(); break;
    case 5:
      cw_run_lengths();
      guess_elements();
      break;
    case 99: end_mark(); break;
    default: break;
  }
}

}  // namespace ombrix

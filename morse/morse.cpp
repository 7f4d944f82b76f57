// The Morse decoder's shared records: the element array, the baseband view,
// the decoder's state and the ring helpers every step uses.
#include "morse/morse.h"

#include <cmath>

namespace ombrix {

cw_element *cw = nullptr;
int cw_span_max = 0;
std::atomic<int32_t> cw_block_count{0};
float keying_smooth = 0.0f;
cw_rings cw_in;

std::atomic<int> cw_state{100};
int cw_estimate_blocks = 1;
float cw_speed_peak[4] = {}, cw_speed_weight[4] = {};
int cw_speed_slots = 0;
float cwbit_pts = 0.0f;
int cw_base = 0, cw_scan_start = 0, cw_run_read = 0, cw_display_select = 0;
int cw_count = 0, cw_ptr = 0;
float cw_insert_raw[2] = {0.0f, 0.0f};
int cw_fit_start = 0;
float cw_fit_pos = 0.0f, cw_fit_coh[2] = {0.0f, 0.0f}, cw_fit_quality = 0.0f;

float cw_longest_dot(int N, int keying_size) {
  // The peak search starts at bin keying_size / 6 + 3 and the fitted peak
  // lies at most one bin below the bin found.
  const int lowest = keying_size / 6 + 3 - 1;
  if (N < 2 || lowest < 1) return 0.0f;
  return static_cast<float>(N) * 0.5f / static_cast<float>(lowest);
}

int cw_wideband_template_points(float dot_max) {
  // The dash window is 4 dot lengths + 4 points, the dot window 2 + 4.
  return static_cast<int>(4.0f * dot_max + 4.0f) + 2;
}

void cw_ring_read(const float *ring, float pos, float out[2]) {
  const float f = std::floor(pos);
  const float t = pos - f;
  const int i = static_cast<int>(f) & cw_in.mask, j = (i + 1) & cw_in.mask;
  out[0] = ring[2 * i] + t * (ring[2 * j] - ring[2 * i]);
  out[1] = ring[2 * i + 1] + t * (ring[2 * j + 1] - ring[2 * i + 1]);
}

float cw_wrap_pos(float pos) {
  const float s = static_cast<float>(cw_in.size);
  while (pos < 0.0f) pos += s;
  while (pos >= s) pos -= s;
  return pos;
}

}  // namespace ombrix

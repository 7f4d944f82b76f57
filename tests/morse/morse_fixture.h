// The decoder's arrays for tests of its steps: every array of the view on
// the heap at exactly its stated size (so that AddressSanitizer catches a
// write outside it), a ring of the given size and an element array of the
// given capacity.
#pragma once

#include <vector>

#include "fft/fft.h"
#include "morse/morse.h"

namespace ombrix::test {

struct morse_arrays {
  std::vector<float> power, threshold, coherent, wide, raw, keying, dash, wb_dash, wb_dot, transform,
      work, display_t, display_s, sincos, filter;
  std::vector<int16_t> runlength;
  std::vector<uint16_t> permute;
  std::vector<cw_element> elements;

  // ring: bb_size; N: transform size; wb_points: the wideband templates'
  // points; work_points: cw_work's.
  morse_arrays(int ring, int N, int keying_size, int dash_points, int wb_points, int work_points,
               int capacity, float dot_max)
      : power(ring), threshold(ring), coherent(2 * ring), wide(2 * ring), raw(2 * ring),
        keying(keying_size), dash(2 * dash_points), wb_dash(2 * wb_points), wb_dot(2 * wb_points),
        transform(2 * N), work(2 * work_points), display_t(2 * ring), display_s(2 * ring),
        sincos(N), filter(2 * N, 0.0f), runlength(ring), permute(N), elements(capacity) {
    int n = 0;
    while ((1 << n) < N) n++;
    init_fft_tables(0, n, N, sincos.data(), N, permute.data(), N);
    cw_rings v;
    v.size = ring;
    v.mask = ring - 1;
    v.transform_size = N;
    v.transform_n = n;
    v.sincos = sincos.data();
    v.permute = permute.data();
    v.filter = filter.data();
    v.filter_centre = N;
    v.filter_bins = 2 * N;
    v.filter_time = 4.0f;
    v.sampling_speed = 100.0f;
    v.power = power.data();
    v.threshold = threshold.data();
    v.coherent = coherent.data();
    v.wide = wide.data();
    v.raw = raw.data();
    v.runlength = runlength.data();
    v.keying_spectrum = keying.data();
    v.keying_size = keying_size;
    v.dash_template = dash.data();
    v.dash_capacity = dash_points;
    v.wb_dash_template = wb_dash.data();
    v.wb_dot_template = wb_dot.data();
    v.wb_capacity = wb_points;
    v.transform_work = transform.data();
    v.work = work.data();
    v.work_points = work_points;
    v.display_template = display_t.data();
    v.display_signal = display_s.data();
    v.capacity = capacity;
    v.dot_max = dot_max;
    cw_in = v;
    cw = elements.data();
    cw_span_max = ring * 7 / 8;
    cw_count = 0;
    cw_ptr = 0;
    cw_base = 0;
    cw_insert_raw[0] = cw_insert_raw[1] = 0.0f;
    cw_fit_coh[0] = cw_fit_coh[1] = 0.0f;
  }
  ~morse_arrays() {
    cw_in = cw_rings{};
    cw = nullptr;
    cw_count = 0;
  }
};

// Appends an element of the kind at position mid with its separation and
// gap count from the element before, as the insertion makes them.
inline void append(uint8_t type, float mid, float raw_re = 0.0f) {
  cw_ptr = cw_count;
  cw_fit_pos = mid;
  cw_insert_raw[0] = raw_re;
  cw_insert_raw[1] = 0.0f;
  cw_insert_element(type);
  cw_insert_raw[0] = cw_insert_raw[1] = 0.0f;
}

}  // namespace ombrix::test

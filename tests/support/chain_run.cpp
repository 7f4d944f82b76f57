// The whole receive run in the test's own thread.
#include "tests/support/chain_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "app/app.h"
#include "bench/bench_run.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix::test {

// Box-Muller: two uniform values give two independent Gaussian ones. The second is kept unscaled
// in `spare`, so the next call may ask for another rms.
double gauss_noise::next(double rms) {
  if (have) {
    have = false;
    return spare * rms;
  }
  auto uniform = [this] {
    // Xorshift steps; a state of 0 would stay 0 for good, so the seed must not be zero.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top 53 bits plus one half, over 2^53, are never 0, which keeps the logarithm finite.
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u = uniform(), v = uniform();
  const double r = std::sqrt(-2.0 * std::log(u));
  spare = r * std::sin(2 * M_PI * v);
  have = true;
  return r * std::cos(2 * M_PI * v) * rms;
}

void iq_tone::next(double f, int rate, double a, double &re, double &im) {
  // At f = rate / 2 the phase stands still; at f = 0 it turns back by pi per frame.
  phase += 2 * std::numbers::pi * (f - rate / 2.0) / rate;
  if (phase < -std::numbers::pi) phase += 2 * std::numbers::pi;
  re = a * std::cos(phase);
  im = a * std::sin(phase);
}

bool chain_run::start(int r, bool afc, int rf_channels, int second_fft, int spurs, bool morse) {
  rate = r;
  rf = rf_channels == 2 ? 2 : 1;
  if (!bench::set_up_run(rate, rf, 0, afc, 1, second_fft, morse, spurs, parameters)) return false;
  frame = 0;
  p = ad_read_bytes;
  nb = {};
  return true;
}

void chain_run::block() {
  int16_t *to = reinterpret_cast<int16_t *>(timf1 + timf1_write_pos);
  for (int k = 0; k < ad_block_frames; k++, frame++) {
    double v[4] = {0.0, 0.0, 0.0, 0.0};
    if (rf == 2 && source2) source2(frame, v);
    else if (rf == 1 && source) source(frame, v[0], v[1]);
    for (int c = 0; c < 2 * rf; c++)
      to[2 * rf * k + c] = static_cast<int16_t>(std::clamp(std::lround(v[c]), -32767l, 32767l));
  }
  timf1_write_pos = (timf1_write_pos + ad_read_bytes) & timf1_mask;
  int made = 0;
  // One input block may complete no transform or several, so this runs until fft1_step has too
  // little input.
  while (fft1_step(timf1_write_pos, p)) {
    wideband_spectra_step();
    if (second_fft_on()) second_fft_step();
    made++;
  }
  if (made == 0 && !nb.more) return;
  static constexpr nb_thread_waits no_waits = {nullptr, nullptr};
  for (int guard = 0; guard < 1000; guard++) {
    const int state = da_state;
    if (narrowband_pass(nb, no_waits) == nb_next::leave) return;
    // Ends when no work is left, or when output is pending and the last pass did not move its
    // state. The guard count bounds the loop.
    if (!nb.more || (da_state > 0 && da_state == state)) break;
  }
  // The output plays whatever was announced.
  if (da_state == 0) da_read_pos = da_posted.load();
}

void chain_run::run_until(double s) {
  while (seconds() < s && !bench::run_failed()) block();
}

bool chain_run::click(double f) {
  // Inverts the graph's scale: with the first pixel 10 at 0 Hz and 100 Hz per pixel, 1000 Hz is
  // column 20.
  const int column = wg_first_x + static_cast<int>(std::lround((f - wg_first_freq) / wg_hz_per_pixel));
  mouse_x = column;
  left_click_state = 2;
  wg_spectrum_click();
  narrowband_rebuild(nb);
  return !bench::run_failed() && sel_freq[0] >= 0.0f && memblock_baseband != nullptr;
}

void chain_run::stop() { bench::tear_down_run(); }

}  // namespace ombrix::test

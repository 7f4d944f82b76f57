// Spur removal: the carrier shape table, the fit of a carrier's phase,
// advance, drift and amplitude, the search spectrum and the capture of new
// spurs, and the tracking that subtracts every spur of the table from each
// new transform of the ring the AFC and spur code read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "wideband/sizing.h"

namespace ombrix {

// ================================================================ shared state
// All of it is the wideband thread's own (written and read there, inside the
// power stages and between transforms); the screen thread reads only
// spur_count and spur_loc (plan.h) for the spur marks.
extern int spur_index;           // the spur being processed
extern int spur_transform;       // the transform slot being processed
extern float spur_c1, spur_c2, spur_c3;   // polarisation in use (two RF channels)
extern float spur_dd0, spur_dd1, spur_dd2;  // corrections of the last spur_pll_update
extern float spur_threshold;     // detection level of the walk on spur_spectrum
// The two-channel profile records {P1, P2, Im, Re} of the seven spur bins.
extern float spur_profile2[7 * 4];
// The work list z of spur_avgnum complex values {re, im}, oldest first, that
// spur_pll_update fits (made for each plan by init_spur_shape).
extern float *spur_z;

// Where the graphs tell the capture which transform bin lies under a pixel
// column: for window types 1 (wide graph) and 2 (high-resolution graph), the
// bin of the AFC-source transform at column x, or -1. Registered by the
// graphs at start-up; a null entry makes the pointer over that window find
// nothing.
using spur_column_routine = int (*)(int x);
extern spur_column_routine spur_column_bin[3];

// ================================================================ helpers
// Mean slope of a[0 .. n-1]: (sum of the upper half - sum of the lower half)
// / (n/2)^2.
float phase_slope(const float *a, int n);
// Removes the 2 pi jumps of a[0 .. n-1] in place.
void phase_unwrap(float *a, int n);
// Centred moving average over an odd length derived from len, of n complex
// values; internal error 1105 (nothing written) for a length below 1 or
// above n.
void complex_boxcar(const float *src, float *dst, int len, int n);
// The frequency (in bins) of a carrier of phase advance a per transform
// whose integer number of cycles per transform is the one nearest to f_ref.
inline float spur_alias(float f_ref, float a) {
  const float q = new_points_fraction;
  const float g = a * -0.15915494309189535f;
  return (std::trunc(f_ref * q - g + 0.5f) + g) / q;
}
// The shape rule: for frequency f of a spur whose window starts at L, the
// shape index s (u + 8 x row), the parity sign p, and whether f lies inside
// (2 or 3 bins above L).
struct spur_shape_pick {
  int s;
  float p;
  bool inside;
};
inline spur_shape_pick spur_shape_of(float f, int L) {
  const float kf = std::trunc(f);
  const int k = static_cast<int>(kf);
  const int u = k - L - 2 <= 0 ? 1 : 0;
  const int r = std::clamp(static_cast<int>((f - kf) * 256.0f), 0, 255);
  return {u + 8 * r, ((L & 1) ^ u) == 1 ? -1.0f : 1.0f, k - L == 2 || k - L == 3};
}

// ================================================================ table and fit
void init_spur_shape();
void delete_spur(int n);
void swap_spurs(int a, int b);
void spur_pll_update();
int spur_noise_test(int e);
int verify_spur();

// ================================================================ search and capture
// The search sums of one new power row P (per bin P, or {P1, P2, Im, Re}
// with two RF channels) over the search range; every 3N + 2 rows they
// become spur_spectrum and spur_prepare runs.
void spur_search_sums(const float *P);
int spur_prepare();
void find_next_spur();
int store_spur(int L);
void spur_profile_normalise();
void spur_pol_from_cross();
int spur_frequency();
void spur_model();
// The wideband thread's turn between transforms: the automatic walk (wg
// "spur_inhibit" 0, "Enable AFC/SPUR/DECODE" 2), and keys E (add_changed)
// and C (clear_changed).
void spur_search_turn(bool add_changed, bool clear_changed);

// ================================================================ tracking and removal
void remove_spurs();
void spur_phase_step();
int spur_polarisation();
void spur_shift_bin(int dir);
int spur_pll_subtract();

}  // namespace ombrix

// The keying-speed estimate from the keying spectrum, the filtered dash
// waveform of a dot length, and the dash template made from it or from an
// average of real dashes, with the carrier phase it ends at.
#include <algorithm>
#include <cmath>

#include "fft/fft.h"
#include "frame/frame.h"
#include "morse/morse.h"

namespace ombrix {

int cw_waveform_len = 0;
int dash_template_len = 0;
std::atomic<float> cw_phase_marker{NAN};
float dash_template_energy = 0.0f;
float dash_edge[16] = {};

float cw_keying_peak(const float *S, int size) {
  const int half = size / 2;
  int c = size / 6 + 3;
  // A spectrum of fewer than ten bins leaves no bin to search.
  if (S == nullptr || c >= half || c + 1 >= size) return 0.0f;
  // Past the falling low-frequency part.
  float prev = S[c - 1] + S[c];
  while (c < half && c + 1 < size) {
    const float cur = S[c] + S[c + 1];
    if (!(cur < prev)) break;
    prev = cur;
    c++;
  }
  if (c >= half) return 0.0f;
  int p = c;
  for (int k = c + 1; k < half; k++)
    if (S[k] > S[p]) p = k;
  const float P = S[p];
  // A stronger line near twice the rate is the dot rate itself.
  const int lo = static_cast<int>(1.5f * static_cast<float>(p));
  const int hi = std::min(static_cast<int>(2.5f * static_cast<float>(p) + 1.0f), half);
  int p2 = -1;
  for (int k = lo; k < hi; k++)
    if (p2 < 0 || S[k] > S[p2]) p2 = k;
  if (p2 >= 0 && 2.0f * S[p2] > P) p = p2;
  if (p < size - 1 && p >= 1) {
    float peak = 0.0f, offset = 0.0f;
    parabolic_peak(peak, offset, std::sqrt(std::max(S[p - 1], 0.0f)), std::sqrt(std::max(S[p], 0.0f)),
                   std::sqrt(std::max(S[p + 1], 0.0f)));
    return static_cast<float>(p) + offset;
  }
  return static_cast<float>(p);
}

bool cw_dot_length_fits(float dot) {
  if (!std::isfinite(dot) || dot < 1.0f || dot > cw_in.dot_max) return false;
  const int len = (static_cast<int>(15.0f * dot) + 1) & ~1;
  return len <= cw_in.transform_size && len <= cw_in.work_points;
}

bool cw_matched_waveform() {
  if (!cw_dot_length_fits(cwbit_pts) || cw_in.transform_work == nullptr || cw_in.work == nullptr)
    return false;
  const int N = cw_in.transform_size;
  cw_waveform_len = (static_cast<int>(15.0f * cwbit_pts) + 1) & ~1;
  float *x = cw_in.transform_work;
  std::fill(x, x + 2 * N, 0.0f);
  const int h = static_cast<int>(3.0f * cwbit_pts) / 2;
  for (int i = N / 2 - h; i < N / 2 + h; i++) x[2 * i] = 1.0f;
  const float e = std::sqrt(std::max(0.0f, (3.0f * cwbit_pts - 2.0f * static_cast<float>(h)) * 0.5f));
  x[2 * (N / 2 - h - 1)] = e;
  x[2 * (N / 2 + h)] = e;
  dif_fft_pos(N, cw_in.transform_n, x, cw_in.sincos, cw_in.permute);
  int j = 1;
  for (; j < N / 2; j++) {
    const int bin = cw_in.filter_centre + j;
    const float f = bin < cw_in.filter_bins ? cw_in.filter[bin] : 0.0f;
    if (f == 0.0f) break;
    for (int b : {j, N - j}) {
      x[2 * b] *= f;
      x[2 * b + 1] *= f;
    }
  }
  for (; j <= N / 2; j++)
    for (int b : {j, N - j}) x[2 * b] = x[2 * b + 1] = 0.0f;
  dif_fft_neg(N, cw_in.transform_n, x, cw_in.sincos, cw_in.permute);
  const int M = cw_waveform_len, first = N / 2 - M / 2;
  for (int k = 0; k < M; k++) {
    cw_in.work[2 * k] = x[2 * (first + k)];
    cw_in.work[2 * k + 1] = 0.0f;
  }
  return cw_make_dash_template(1) == 1;
}

namespace {

float power_of(const float *p) { return p[0] * p[0] + p[1] * p[1]; }

// Twice the distance of left point i from the centre between M/2 - 1 and M/2.
int twice_distance(int M, int i) { return M - 1 - 2 * i; }

}  // namespace

int cw_make_dash_template(int mode) {
  const int M = cw_waveform_len;
  float *w = cw_in.work;
  if (w == nullptr || M < 4 || M > cw_in.work_points || cw_in.dash_template == nullptr) return 0;
  // 1. Conjugate-symmetric part into the left half, antisymmetric into the right.
  for (int k = 0; k < M / 2; k++) {
    float *L = w + 2 * k, *R = w + 2 * (M - 1 - k);
    const float lr = L[0], li = L[1], rr = R[0], ri = R[1];
    L[0] = lr + rr;
    L[1] = li - ri;
    R[0] = rr - lr;
    R[1] = li + ri;
  }
  // 2. The strong part from the centre outwards.
  const int c = M / 2 - 1;
  float peak = 0.0f, S = 0.0f, A_re = 0.0f, A_im = 0.0f;
  int i = c;
  for (; i >= 0; i--) {
    const float p = power_of(w + 2 * i);
    peak = std::max(peak, p);
    if (p < 0.25f * peak) break;
    S += p;
    const float *R = w + 2 * (M - 1 - i);
    A_re += R[0] * R[0];
    A_im += R[1] * R[1];
  }
  const int passed = c - i;
  // 3. One dash of about three dot lengths, nearly symmetric.
  const float width = 2.0f * static_cast<float>(passed);
  if (S == 0.0f || width < 2.25f * cwbit_pts || width > 3.75f * cwbit_pts || A_re / S > 0.05f ||
      A_im / S > 0.03f)
    return 0;
  // 4. The end of the edge.
  int e = c - passed + 1;
  while (e > 0) {
    const float p0 = power_of(w + 2 * e), p1 = power_of(w + 2 * (e - 1));
    if (p1 < p0 && p1 > 0.05f * peak && w[2 * (e - 1)] > 0.0f)
      e--;
    else
      break;
  }
  // 5. Scale and straighten the phase.
  const float scale = 1.0f / std::sqrt(peak);
  double slope_sum = 0.0, weight = 0.0;
  for (int k = e; k <= c; k++) {
    w[2 * k] *= scale;
    w[2 * k + 1] *= scale;
    const float p = power_of(w + 2 * k);
    slope_sum += p * std::atan2(w[2 * k + 1], w[2 * k]) / twice_distance(M, k);
    weight += p;
  }
  const float slope = weight > 0.0 ? static_cast<float>(slope_sum / weight) : 0.0f;
  auto straighten = [&](int k) { w[2 * k + 1] = w[2 * k] * std::tan(twice_distance(M, k) * slope); };
  float change = 0.0f, real_sum = 0.0f;
  for (int k = e; k <= c; k++) {
    const float old = w[2 * k + 1];
    straighten(k);
    change += (w[2 * k + 1] - old) * (w[2 * k + 1] - old);
    real_sum += w[2 * k] * w[2 * k];
  }
  if (change > 0.05f * real_sum) return 0;
  // 6. The carrier phase at the end of the strong part, for the coherent
  // graph's marker.
  cw_phase_marker = static_cast<float>(twice_distance(M, i) + 2) * slope;
  float edge[16];
  if (mode == 1) {
    // 7. The rest of the filtered edge, then its record.
    while (e > 0 && w[2 * (e - 1)] * scale > 0.01f) {
      e--;
      w[2 * e] *= scale;
      straighten(e);
    }
    int n = 0;
    if (w[2 * e] != 0.0f) edge[n++] = 0.0f;
    for (int k = e; n < 16; k++) edge[n++] = k <= c ? w[2 * k] : w[2 * c];
  } else {
    // 7. Rebuild the edge outside its half point with the recorded shape.
    int q = e;
    while (q < c && std::fabs(w[2 * (q + 1)] - 0.5f) < std::fabs(w[2 * q] - 0.5f)) q++;
    float v = w[2 * q];
    int j = 0;
    while (j < 16 && dash_edge[j] < v) j++;
    if (j >= 16) return 0;
    int k = q;
    for (;;) {
      if (j < 2) return 0;
      k--;
      if (k < 0) return 0;
      const float d1 = dash_edge[j] - dash_edge[j - 1];
      const float d2 = dash_edge[j] - 2.0f * dash_edge[j - 1] + dash_edge[j - 2];
      v -= d1 - 0.5f * d2;
      j--;
      if (!(v > 0.0f)) {
        w[2 * k] = 0.0f;
        w[2 * k + 1] = 0.0f;
        break;
      }
      w[2 * k] = v;
      straighten(k);
    }
    e = k + 1;
  }
  for (int k = 0; k < e; k++) w[2 * k] = w[2 * k + 1] = 0.0f;
  // 8. The right side mirrors the left.
  for (int k = 0; k <= c; k++) {
    w[2 * (M - 1 - k)] = w[2 * k];
    w[2 * (M - 1 - k) + 1] = -w[2 * k + 1];
  }
  // 9. Into the template with a zero point at each end.
  int first = 0;
  while (first < M && power_of(w + 2 * first) == 0.0f) first++;
  const int last = M - 1 - first;
  const int count = last - first + 1;
  if (count < 1 || count > cw_in.dash_capacity - 2) return 0;
  float energy = 0.0f, top = 0.0f;
  for (int k = first; k <= last; k++) {
    energy += power_of(w + 2 * k);
    top = std::max(top, power_of(w + 2 * k));
  }
  int strong = 0;
  for (int k = first; k <= last; k++)
    if (power_of(w + 2 * k) > top / 6.0f) strong++;
  const float dot = static_cast<float>(strong) * 0.33333334f;
  if (!cw_dot_length_fits(dot)) return 0;
  float *t = cw_in.dash_template;
  t[0] = t[1] = 0.0f;
  for (int k = first; k <= last; k++) {
    t[2 * (k - first + 1)] = w[2 * k];
    t[2 * (k - first + 1) + 1] = w[2 * k + 1];
  }
  t[2 * (count + 1)] = t[2 * (count + 1) + 1] = 0.0f;
  dash_template_len = count + 2;
  dash_template_energy = energy;
  cwbit_pts = dot;
  if (mode == 1) std::copy(edge, edge + 16, dash_edge);
  return 1;
}

}  // namespace ombrix

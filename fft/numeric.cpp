// Numeric helpers: the parabolic peak fit and the small least-squares solver
// (Householder QR with column pivoting) over the shared fit record.
#include <cmath>

#include "fft/fft.h"
#include "frame/frame.h"

namespace ombrix {

int lsq_rows = 0;
int lsq_terms = 0;
float *lsq_matrix = nullptr;
float *lsq_rhs = nullptr;
float lsq_solution[2 * LSQ_MAX_TERMS] = {};

void parabolic_peak(float &peak, float &position, float left, float centre, float right) {
  const float f = 2.0f * (left + right - 2.0f * centre);
  if (f < 0.0f) {
    const float d = left - right;
    float p = d / f;
    if (std::fabs(p) > 1.0f) p = p < 0.0f ? -1.0f : 1.0f;
    position = p;
    peak = centre - 0.5f * d * d / f;
    return;
  }
  if (left > right) {
    peak = left;
    position = -1.0f;
  } else {
    peak = right;
    position = 1.0f;
  }
}

namespace {

// Solves the record with a right-hand side of `parts` floats per row (1 real,
// 2 complex).
int least_squares(int parts) {
  const int n = lsq_terms;
  const int m = lsq_rows;
  if (n > LSQ_MAX_TERMS) {
    omberr(FFT_ERR_LSQ_TERMS);
    return -1;
  }
  if (n < 1 || m < n || lsq_matrix == nullptr || lsq_rhs == nullptr) return -1;
  float *a = lsq_matrix;
  float *rhs = lsq_rhs;
  auto el = [&](int i, int j) -> float & { return a[j * m + i]; };

  int record[LSQ_MAX_TERMS];
  float h[LSQ_MAX_TERMS];
  double alpha[LSQ_MAX_TERMS];
  int p = 0;
  for (int j = 0; j < n; j++) {
    record[j] = j;
    float sum = 0.0f;
    for (int i = 0; i < m; i++) sum += el(i, j) * el(i, j);
    h[j] = sum;
    if (h[j] > h[p]) p = j;
  }
  if (h[p] == 0.0f) return -1;
  const float largest = h[p];

  for (int k = 0; k < n; k++) {
    if (p > k) {
      const float t = h[k];
      h[k] = h[p];
      h[p] = t;
      for (int i = k; i < m; i++) {
        const float v = el(i, k);
        el(i, k) = el(i, p);
        el(i, p) = v;
      }
    }
    double sigma;
    if (k == 0) {
      sigma = std::sqrt(static_cast<double>(largest));
    } else {
      double sum = 0.0;
      for (int i = k; i < m; i++) sum += static_cast<double>(el(i, k)) * el(i, k);
      sigma = std::sqrt(sum);
    }
    // A zero pivot (linearly dependent columns leave nothing to reflect) or a
    // non-finite one (infinite or NaN elements) makes the system unsolvable.
    if (!(sigma > 0.0) || !std::isfinite(sigma)) return -1;
    const double s = el(k, k) < 0.0f ? -sigma : sigma;
    record[p] = record[k];
    record[k] = p;
    el(k, k) = static_cast<float>(el(k, k) + s);
    const double beta = 1.0 / (s * el(k, k));
    alpha[k] = -s;
    int next = k + 1;
    float next_h = 0.0f;
    for (int j = k + 1; j < n; j++) {
      double dot = 0.0;
      for (int i = k; i < m; i++) dot += static_cast<double>(el(i, k)) * el(i, j);
      const double y = beta * dot;
      for (int i = k; i < m; i++) el(i, j) = static_cast<float>(el(i, j) - y * el(i, k));
      h[j] -= el(k, j) * el(k, j);
      if (h[j] > next_h) {
        next_h = h[j];
        next = j;
      }
    }
    for (int c = 0; c < parts; c++) {
      double dot = 0.0;
      for (int i = k; i < m; i++) dot += static_cast<double>(el(i, k)) * rhs[parts * i + c];
      const double y = beta * dot;
      for (int i = k; i < m; i++) {
        rhs[parts * i + c] = static_cast<float>(rhs[parts * i + c] - y * el(i, k));
      }
    }
    p = next;
  }

  // Back substitution; the column exchanges are undone on the way. The
  // solution is formed aside and delivered only when every value is finite.
  float sol[2 * LSQ_MAX_TERMS] = {};
  for (int c = 0; c < parts; c++) {
    sol[parts * (n - 1) + c] = static_cast<float>(rhs[parts * (n - 1) + c] / alpha[n - 1]);
  }
  for (int k = n - 2; k >= 0; k--) {
    for (int c = 0; c < parts; c++) {
      double sum = rhs[parts * k + c];
      for (int j = k + 1; j < n; j++) sum -= static_cast<double>(el(k, j)) * sol[parts * j + c];
      const float v = static_cast<float>(sum / alpha[k]);
      sol[parts * k + c] = sol[parts * record[k] + c];
      sol[parts * record[k] + c] = v;
    }
  }
  for (int i = 0; i < parts * n; i++) {
    if (!std::isfinite(sol[i])) return -1;
  }
  for (int i = 0; i < parts * n; i++) lsq_solution[i] = sol[i];
  return 0;
}

}  // namespace

int least_squares_fit() { return least_squares(1); }

int least_squares_fit_complex() { return least_squares(2); }

}  // namespace ombrix

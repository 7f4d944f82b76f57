// Parabolic peak fit and the least-squares helpers.
#include <limits>

#include "fft_testing.h"

namespace ombrix {
namespace {

using namespace fft_testing;

TEST(ParabolicPeak, Cases) {
  struct row {
    float a, b, c, peak, position;
  };
  const row rows[] = {
      {1, 2, 1, 2.0f, 0.0f},
      {1, 2, 0, 2.0f + 1.0f / 12.0f, -1.0f / 6.0f},  // b - (a - c)^2 / (4 (a + c - 2b))
      {0, 1, 3, 3.0f, 1.0f},                          // no maximum: the larger end
      {3, 1, 0, 3.0f, -1.0f},
      {1, 1, 1, 1.0f, 1.0f},                          // equal ends give the right one
      {0, 1, 0.9f, 1.0f + 0.405f / 2.2f, 0.9f / 2.2f},
  };
  for (const row &r : rows) {
    float peak = -99, position = -99;
    parabolic_peak(peak, position, r.a, r.b, r.c);
    EXPECT_NEAR(peak, r.peak, 1e-5) << r.a << " " << r.b << " " << r.c;
    EXPECT_NEAR(position, r.position, 1e-6) << r.a << " " << r.b << " " << r.c;
  }
  // An offset beyond one sample is clamped to exactly -1 or +1; the peak
  // keeps the unclamped formula.
  float peak, position;
  parabolic_peak(peak, position, 10.0f, 5.5f, 0.0f);  // offset 10 / -2 = -5
  EXPECT_EQ(position, -1.0f);
  EXPECT_NEAR(peak, 30.5f, 1e-5);
  parabolic_peak(peak, position, 0.0f, 5.5f, 10.0f);
  EXPECT_EQ(position, 1.0f);
  EXPECT_NEAR(peak, 30.5f, 1e-5);
}

// The shared record set up from a row-major description.
class LeastSquares : public ::testing::Test {
 protected:
  void set(int m, int n, const std::vector<double> &rows_major, const std::vector<double> &rhs) {
    matrix.assign(m * n, 0.0f);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) matrix[j * m + i] = static_cast<float>(rows_major[i * n + j]);
    right.assign(rhs.begin(), rhs.end());
    lsq_rows = m;
    lsq_terms = n;
    lsq_matrix = matrix.data();
    lsq_rhs = right.data();
  }
  std::vector<float> matrix, right;
};

TEST_F(LeastSquares, SquareSystemIsSolvedExactly) {
  const std::vector<double> A = {3, 1, -1, 1, -1, 2, 2, 3, 1};
  const double x[3] = {1.5, 2.25, -0.75};
  std::vector<double> b(3, 0.0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) b[i] += A[i * 3 + j] * x[j];
  set(3, 3, A, b);
  ASSERT_EQ(least_squares_fit(), 0);
  for (int j = 0; j < 3; j++) EXPECT_NEAR(lsq_solution[j], x[j], 1e-5) << j;
}

TEST_F(LeastSquares, OverdeterminedFitIndependentOfColumnOrder) {
  // A polynomial of degree 4 fitted to 40 noisy points: the solution of the
  // normal equations, and the same coefficients whatever the column order.
  const int m = 40, n = 5;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<double> A(m * n), b(m);
  for (int i = 0; i < m; i++) {
    const double t = -1.0 + 2.0 * i / (m - 1);
    for (int j = 0; j < n; j++) A[i * n + j] = std::pow(t, j);
    b[i] = 0.5 - t + 2 * t * t + 0.3 * t * t * t * t + noise(rng);
  }
  // Reference by the normal equations in double (Gauss-Jordan).
  double N[n][n + 1] = {};
  for (int r = 0; r < n; r++) {
    for (int c = 0; c < n; c++)
      for (int i = 0; i < m; i++) N[r][c] += A[i * n + r] * A[i * n + c];
    for (int i = 0; i < m; i++) N[r][n] += A[i * n + r] * b[i];
  }
  for (int p = 0; p < n; p++)
    for (int r = 0; r < n; r++)
      if (r != p) {
        const double f = N[r][p] / N[p][p];
        for (int c = p; c <= n; c++) N[r][c] -= f * N[p][c];
      }
  double want[n];
  for (int j = 0; j < n; j++) want[j] = N[j][n] / N[j][j];

  const int orders[3][n] = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}};
  for (const auto &order : orders) {
    std::vector<double> Ap(m * n);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) Ap[i * n + j] = A[i * n + order[j]];
    set(m, n, Ap, b);
    ASSERT_EQ(least_squares_fit(), 0);
    for (int j = 0; j < n; j++) EXPECT_NEAR(lsq_solution[j], want[order[j]], 2e-4) << j;
  }
}

TEST_F(LeastSquares, ComplexRightHandSide) {
  // Two real right-hand sides carried along together: x = (1 - 2i, 0.5 + 3i).
  const int m = 6, n = 2;
  std::vector<double> A = {1, 0.5, 2, -1, 0, 3, -1, 1, 4, 0.25, 1, 1};
  const cd x[2] = {cd(1, -2), cd(0.5, 3)};
  std::vector<double> b(2 * m);
  for (int i = 0; i < m; i++) {
    cd v = A[i * n] * x[0] + A[i * n + 1] * x[1];
    b[2 * i] = v.real();
    b[2 * i + 1] = v.imag();
  }
  set(m, n, A, b);
  ASSERT_EQ(least_squares_fit_complex(), 0);
  for (int j = 0; j < n; j++) {
    EXPECT_NEAR(lsq_solution[2 * j], x[j].real(), 1e-5) << j;
    EXPECT_NEAR(lsq_solution[2 * j + 1], x[j].imag(), 1e-5) << j;
  }
}

TEST_F(LeastSquares, SingleTerm) {
  // The mean of the right-hand side for a column of ones.
  set(4, 1, {1, 1, 1, 1}, {1, 2, 3, 6});
  ASSERT_EQ(least_squares_fit(), 0);
  EXPECT_NEAR(lsq_solution[0], 3.0f, 1e-6);
  // A pivot exchange: the larger second column goes first.
  set(3, 2, {1, 10, 0, 20, 0, 30}, {1 + 20, 40, 60});
  ASSERT_EQ(least_squares_fit(), 0);
  EXPECT_NEAR(lsq_solution[0], 1.0f, 1e-5);
  EXPECT_NEAR(lsq_solution[1], 2.0f, 1e-5);
}

TEST_F(LeastSquares, UnsolvableRecords) {
  // Every column zero: -1, matrix and right-hand side untouched.
  set(4, 2, std::vector<double>(8, 0.0), {1, 2, 3, 4});
  lsq_solution[0] = 42.0f;
  EXPECT_EQ(least_squares_fit(), -1);
  EXPECT_EQ(lsq_solution[0], 42.0f);
  EXPECT_EQ(right, (std::vector<float>{1, 2, 3, 4}));
  for (float v : matrix) EXPECT_EQ(v, 0.0f);
  // Fewer rows than terms, and a column that depends on the others (here a
  // zero column): -1, no solution written.
  set(2, 3, {1, 2, 3, 4, 5, 6}, {1, 2});
  EXPECT_EQ(least_squares_fit(), -1);
  set(3, 2, {1, 0, 2, 0, 3, 0}, {1, 0, 2, 0, 3, 0});
  EXPECT_EQ(least_squares_fit_complex(), -1);
  EXPECT_EQ(lsq_solution[0], 42.0f);
  // Non-finite elements give a non-finite pivot, a non-finite right-hand side
  // a non-finite solution: -1 and no solution written.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  set(3, 2, {1, 2, inf, 1, 0, 1}, {1, 2, 3});
  EXPECT_EQ(least_squares_fit(), -1);
  set(3, 2, {1, 2, nan, 1, 0, 1}, {1, 2, 3});
  EXPECT_EQ(least_squares_fit(), -1);
  set(3, 2, {1, 2, 3, 1, 0, 1}, {1, nan, 3});
  EXPECT_EQ(least_squares_fit(), -1);
  set(3, 2, {1, 2, 3, 1, 0, 1}, {1, 0, inf, 0, 3, 0});
  EXPECT_EQ(least_squares_fit_complex(), -1);
  EXPECT_EQ(lsq_solution[0], 42.0f);
  // The same system with finite values is solved.
  set(3, 2, {1, 2, 3, 1, 0, 1}, {3, 4, 1});
  EXPECT_EQ(least_squares_fit(), 0);
  EXPECT_NEAR(lsq_solution[0], 1.0f, 1e-5);
  EXPECT_NEAR(lsq_solution[1], 1.0f, 1e-5);
  // More than ten terms: internal error 1051.
  std::vector<float> big(11 * 11, 1.0f), rhs(11, 1.0f);
  EXPECT_EQ(error_of([&] {
              lsq_rows = 11;
              lsq_terms = 11;
              lsq_matrix = big.data();
              lsq_rhs = rhs.data();
              if (least_squares_fit() != -1) _exit(3);
            },
                     [&] {
                       for (float v : big) if (v != 1.0f) return false;
                       return true;
                     }),
            1051);
}

}  // namespace
}  // namespace ombrix

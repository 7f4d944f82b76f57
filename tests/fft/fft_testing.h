// Helpers of the FFT engine tests: a double-precision DFT reference, test
// signals, and a runner for calls that report an internal error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"

namespace ombrix::fft_testing {

using cd = std::complex<double>;

// X[k] = sum over m of x[m] e^(sign 2 pi i k m / N) for each k of `bins`
// (all bins when empty), in double precision with exact angle reduction.
inline std::vector<cd> naive_dft(const std::vector<cd> &x, int sign, std::vector<int> bins = {}) {
  const int N = static_cast<int>(x.size());
  if (bins.empty()) {
    for (int k = 0; k < N; k++) bins.push_back(k);
  }
  std::vector<cd> root(N);
  for (int j = 0; j < N; j++) {
    const double a = 2.0 * std::numbers::pi * j / N;
    root[j] = cd(std::cos(a), sign * std::sin(a));
  }
  std::vector<cd> X(N, cd(0, 0));
  for (int k : bins) {
    cd sum(0, 0);
    int64_t idx = 0;
    for (int m = 0; m < N; m++) {
      sum += x[m] * root[idx];
      idx += k;
      if (idx >= N) idx -= N;
    }
    X[k] = sum;
  }
  return X;
}

// Bins worth checking: every bin for small sizes, otherwise the ends, the
// middle, the neighbours of `tone` and a random choice.
inline std::vector<int> bins_to_check(int N, int tone, std::mt19937 &rng) {
  std::vector<int> b;
  if (N <= 2048) {
    for (int k = 0; k < N; k++) b.push_back(k);
    return b;
  }
  for (int k : {0, 1, 2, N / 4, N / 2 - 1, N / 2, N / 2 + 1, 3 * N / 4, N - 2, N - 1}) b.push_back(k);
  for (int d = -2; d <= 2; d++) b.push_back(((tone + d) % N + N) % N);
  std::uniform_int_distribution<int> any(0, N - 1);
  for (int i = 0; i < 24; i++) b.push_back(any(rng));
  return b;
}

// Random complex values with parts uniform in -amp..amp.
inline std::vector<cd> random_signal(int N, double amp, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-amp, amp);
  std::vector<cd> x(N);
  for (auto &v : x) v = cd(u(rng), u(rng));
  return x;
}

// amp e^(2 pi i f m / N + phase), f possibly fractional.
inline std::vector<cd> tone_signal(int N, double f, double amp, double phase = 0.3) {
  std::vector<cd> x(N);
  for (int m = 0; m < N; m++) {
    const double a = 2.0 * std::numbers::pi * f * m / N + phase;
    x[m] = amp * cd(std::cos(a), std::sin(a));
  }
  return x;
}

// Largest |got[k] - want[k]| over the bins.
inline double max_error(const std::vector<cd> &got, const std::vector<cd> &want,
                        const std::vector<int> &bins) {
  double e = 0;
  for (int k : bins) e = std::max(e, std::abs(got[k] - want[k]));
  return e;
}

// The rms of a spectrum over all its bins: sqrt(sum |x|^2) of its input.
inline double spectrum_rms(const std::vector<cd> &x) {
  double sum = 0;
  for (const cd &v : x) sum += std::norm(v);
  return std::sqrt(sum);
}

// Rounding bound of an FFT of 2^n points in float (or double): the error's
// L2 norm grows with n eps times the spectrum's L2 norm, which is 2^(n/2)
// times spectrum_rms of the input; the largest bin error cannot exceed it.
inline double float_fft_tolerance(int n, double rms) {
  return 2e-7 * (n + 1) * std::ldexp(1.0, n / 2 + 1) * rms + 1e-6;
}
// The double twiddles come from an angle accumulated in extended precision,
// whose error grows with the table length.
inline double double_fft_tolerance(int n, double rms) {
  return (4e-16 + std::ldexp(1.0, n - 60)) * (n + 1) * std::ldexp(1.0, n / 2 + 1) * rms + 1e-14;
}

// The vector units of this processor, narrowest first (VECTOR_PORTABLE up to
// the one chosen at start-up).
inline std::vector<int> vector_units_here() {
  std::vector<int> units;
  for (int u = VECTOR_PORTABLE; u <= widest_vector_unit(cpu_vector_features()); u++) units.push_back(u);
  return units;
}
inline const char *vector_unit_name(int unit) {
  static const char *const names[] = {"portable", "SSE2", "AVX2", "AVX-512"};
  return unit >= 0 && unit <= VECTOR_AVX512 ? names[unit] : "?";
}
// While it lives the kernels run on `unit`, as on a processor whose feature
// test hides every wider one; then the unit of this processor again.
struct on_vector_unit {
  explicit on_vector_unit(int unit) { select_vector_unit(~((2 << unit) - 1)); }
  ~on_vector_unit() { select_vector_unit(0); }
  on_vector_unit(const on_vector_unit &) = delete;
  on_vector_unit &operator=(const on_vector_unit &) = delete;
};

// Runs `call` in a child process, where it may report internal errors
// (omberr sleeps, and the shutdown it starts would end this process), and
// returns the internal error number it reported, 0 for none. `check` runs in
// the child after the call; when it returns false the result is -1.
inline int error_of(const std::function<void()> &call, const std::function<bool()> &check = {}) {
  int fd[2];
  if (pipe(fd) != 0) return -2;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    internal_error_code = 0;
    call();
    int result = internal_error_code.load();
    if (check && !check()) result = -1;
    ssize_t w = write(fd[1], &result, sizeof result);
    _exit(w == sizeof result ? 0 : 1);
  }
  close(fd[1]);
  int result = -3;
  if (read(fd[0], &result, sizeof result) != sizeof result) result = -3;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

// A call that must be refused with an internal error, leaving its output as
// it was; expect_refused runs each in a child process.
struct refusal {
  const char *what;
  std::function<void()> call;
  int error;
};
template <size_t COUNT>
void expect_refused(const refusal (&rows)[COUNT], const std::function<bool()> &untouched) {
  for (const refusal &r : rows) EXPECT_EQ(error_of(r.call, untouched), r.error) << r.what;
}

}  // namespace ombrix::fft_testing

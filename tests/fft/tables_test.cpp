// Window, permutation and twiddle table builders against closed forms.
#include "fft_testing.h"

namespace ombrix {
namespace {

using namespace fft_testing;
// Kept in double so that the reference values carry more precision than the float and 16-bit
// tables compared with them.
constexpr double PI = std::numbers::pi;

// Moves bit b of k to position bits - 1 - b and drops the bits of k at or above position bits.
// Over 3 bits, 1 (001) becomes 4 (100) and 6 (110) becomes 3 (011). With bits = 0 the loop does
// not run and the result is 0.
unsigned reverse_bits(unsigned k, int bits) {
  unsigned r = 0;
  for (int b = 0; b < bits; b++) r |= ((k >> b) & 1u) << (bits - 1 - b);
  return r;
}

TEST(PermuteTable, SmallExamples) {
  uint16_t t[8];
  make_permute_table(0, 3, 8, t, 8);
  EXPECT_EQ(std::vector<uint16_t>(t, t + 8), (std::vector<uint16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  // Type 1 is the type 0 table with N/2 = 4 XORed into each entry: 0, 4, 2, 6 become 4, 0, 6, 2.
  // That swaps the two halves of the index range without leaving it.
  make_permute_table(1, 3, 8, t, 8);
  EXPECT_EQ(std::vector<uint16_t>(t, t + 8), (std::vector<uint16_t>{4, 0, 6, 2, 5, 1, 7, 3}));
  // Type 2 has 2N entries, so N = 4 gives the same eight values as type 0 with N = 8.
  make_permute_table(2, 2, 4, t, 8);
  EXPECT_EQ(std::vector<uint16_t>(t, t + 8), (std::vector<uint16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  // Type 2 for N = 8: 16 entries reversed over 4 bits.
  uint16_t t16[16];
  make_permute_table(2, 3, 8, t16, 16);
  EXPECT_EQ(std::vector<uint16_t>(t16, t16 + 16),
            (std::vector<uint16_t>{0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}));
  int32_t w16[16];
  make_permute_table_i32(2, 3, 8, w16, 16);
  for (int k = 0; k < 16; k++) EXPECT_EQ(w16[k], t16[k]) << k;
  // The smallest transform: with N = 1 and no bits to reverse, the table is the single entry 0.
  make_permute_table(0, 0, 1, t, 1);
  EXPECT_EQ(t[0], 0);
}

// Both widths against the closed form; the 32-bit tables also above 65536
// entries (2^18 and, for type 2, 2^19), where the second FFT needs them.
TEST(PermuteTable, ClosedFormAllTypesAndWidths) {
  // 15 and 16 sit on either side of the 16-bit limit. Type 2 with n = 15 and type 0 with n = 16
  // both have 65536 entries, the largest narrow table, while type 2 with n = 16 needs 131072 and
  // is checked in the 32-bit width alone.
  for (int n : {1, 5, 10, 15, 16, 17, 18}) {
    const int N = 1 << n;
    for (int type = 0; type <= 2; type++) {
      const int entries = type == 2 ? 2 * N : N;
      const int bits = type == 2 ? n + 1 : n;
      std::vector<int32_t> wide(entries);
      make_permute_table_i32(type, n, N, wide.data(), entries);
      std::vector<uint16_t> narrow(entries);
      // The limit counts entries, not the largest value: 65536 entries hold indices up to 65535,
      // which still fit a uint16_t. Above it the narrow builder raises 937, so the call has to be
      // skipped here.
      if (entries <= 65536) make_permute_table(type, n, N, narrow.data(), entries);
      for (int k = 0; k < entries; k++) {
        // XOR with N/2 flips the top bit of an n-bit index, so type 1 stays a permutation of 0 to
        // N - 1. Types 0 and 2 differ just in the number of bits reversed.
        unsigned want = reverse_bits(k, bits) ^ (type == 1 ? N / 2 : 0);
        ASSERT_EQ(static_cast<unsigned>(wide[k]), want) << n << " " << type << " " << k;
        if (entries <= 65536) {
          ASSERT_EQ(narrow[k], want);
        }
      }
    }
  }
}

TEST(PermuteTable, SixteenBitLimit) {
  // The fill is nonzero so that a cleared element can be told from one never written. The vector
  // holds 131072 elements because the refused calls below clear that many.
  std::vector<uint16_t> t(131072, 0x5555);
  EXPECT_EQ(error_of([&] { make_permute_table(0, 16, 65536, t.data(), 65536); }), 0);
  EXPECT_EQ(error_of([&] { make_permute_table(2, 15, 32768, t.data(), 65536); }), 0);
  // Refused tables are left cleared.
  auto cleared = [&] {
    for (int i = 0; i < 131072; i++)
      if (t[i] != 0) return false;
    return true;
  };
  EXPECT_EQ(error_of([&] { make_permute_table(0, 17, 131072, t.data(), 131072); }, cleared), 937);
  EXPECT_EQ(error_of([&] { make_permute_table(2, 16, 65536, t.data(), 131072); }, cleared), 937);
  // One entry above the limit: 65537 entries are cleared and refused with
  // 937, the limit coming before the test for a power of two.
  std::fill(t.begin(), t.end(), 0x5555);
  // The element just past the requested count must keep its fill, which proves that clearing stops
  // at 65537 entries and does not run to the end of the vector.
  auto cleared_65537 = [&] {
    for (int i = 0; i < 65537; i++)
      if (t[i] != 0) return false;
    return t[65537] == 0x5555;
  };
  EXPECT_EQ(error_of([&] { make_permute_table(0, 16, 65537, t.data(), 65537); }, cleared_65537), 937);
  EXPECT_EQ(error_of([&] { make_permute_table(1, 16, 65537, t.data(), 65537); }, cleared_65537), 937);
  // An array too small to clear is refused without writing.
  std::fill(t.begin(), t.end(), 0x5555);
  // The table needs 131072 entries but the caller offers 65536, so the array size is tested before
  // the 16-bit limit: the result is the argument error and not 937.
  EXPECT_EQ(error_of([&] { make_permute_table(0, 17, 131072, t.data(), 65536); },
                     [&] { return t[0] == 0x5555 && t[65535] == 0x5555; }),
            FFT_ERR_TABLE_ARGS);
}

// Every builder refuses, without writing, a type or size it cannot build and
// an array that is too small.
TEST(TableBuilders, RefuseBadArguments) {
  std::vector<float> f(64, 7.0f);
  std::vector<double> d(64, 7.0);
  std::vector<uint16_t> p(64, 7);
  std::vector<int32_t> p32(64, 7);
  std::vector<int16_t> s(64, 7);
  // Looks at all five arrays after each call, so a write of any other value into one of them shows
  // up whichever builder made it.
  auto untouched = [&] {
    for (float v : f) if (v != 7.0f) return false;
    for (double v : d) if (v != 7.0) return false;
    for (uint16_t v : p) if (v != 7) return false;
    for (int32_t v : p32) if (v != 7) return false;
    for (int16_t v : s) if (v != 7) return false;
    return true;
  };
  // The last argument is the element count the builder is told, often one less than needed. Where
  // the type, size or pointer is the bad argument, the count is ample, so the refusal cannot come
  // from a short array. The sine tables need N values for types 0 and 1 and 2N for type 2, the MMX
  // table 2N.
  const std::function<void()> calls[] = {
      [&] { make_window(1, 32, 2, f.data(), 31); },   // one short
      [&] { make_window(2, 32, 2, f.data(), 32); },   // type 2 needs N + 1
      [&] { make_window(3, 64, 2, f.data(), 32); },   // type 3 needs N/2 + 1
      [&] { make_window(7, 16, 2, f.data(), 64); },   // no such type
      [&] { make_window(4, 12, 2, f.data(), 64); },   // not a power of two
      [&] { make_window(4, 1, 2, f.data(), 64); },    // too small a transform
      [&] { make_window(4, 16, 2, nullptr, 64); },
      [&] { make_window_int16(3, 16, 2, s.data(), 35); },  // needs 4 x 9
      [&] { make_window_int16(1, 16, 2, s.data(), 64); },
      [&] { make_mmx_sincos(32, s.data(), 63); },
      [&] { make_permute_table(0, 5, 32, p.data(), 31); },
      [&] { make_permute_table(2, 5, 32, p.data(), 63); },  // type 2 needs 2N
      [&] { make_permute_table(0, 4, 32, p.data(), 64); },  // n does not match N
      [&] { make_permute_table(3, 5, 32, p.data(), 64); },
      [&] { make_permute_table_i32(0, 6, 64, p32.data(), 63); },
      [&] { make_sincos_table(0, 64, f.data(), 63); },
      [&] { make_sincos_table(2, 32, f.data(), 63); },
      [&] { make_sincos_table_d(1, 128, d.data(), 64); },
      [&] { make_sincos_table(3, 16, f.data(), 64); },
  };
  int i = 0;
  for (const auto &call : calls) {
    EXPECT_EQ(error_of(call, untouched), FFT_ERR_TABLE_ARGS) << "call " << i;
    i++;
  }
  // Exactly fitting arrays are accepted.
  EXPECT_EQ(error_of([&] { make_window(2, 32, 2, f.data(), 33); }), 0);
  // Type 3 stores N/2 + 1 = 9 values four times each, hence 36.
  EXPECT_EQ(error_of([&] { make_window_int16(3, 16, 2, s.data(), 36); }), 0);
  EXPECT_EQ(error_of([&] { make_sincos_table(2, 32, f.data(), 64); }), 0);
}

TEST(TableBuilders, SizesOfTables) {
  EXPECT_EQ(window_table_size(1, 64), 64);
  EXPECT_EQ(window_table_size(2, 64), 65);
  EXPECT_EQ(window_table_size(3, 64), 33);
  EXPECT_EQ(window_table_size(5, 64), 33);
  EXPECT_EQ(window_table_size(9, 64), 64);
  // An unknown type gives -1, which cannot be mistaken for the size of a real table.
  EXPECT_EQ(window_table_size(8, 64), -1);
  // Four copies of each of the 64/2 + 1 = 33 values.
  EXPECT_EQ(window_int16_table_size(3, 64), 132);
  EXPECT_EQ(mmx_sincos_table_size(64), 128);
  EXPECT_EQ(permute_table_size(2, 64), 128);
  EXPECT_EQ(sincos_table_size(1, 64), 64);
  EXPECT_EQ(sincos_table_size(2, 64), 128);
}

// Pairs are stored sine first, then cosine, at angles i pi / M. Types 0 and 1 have M = N/2 pairs
// and so cover half a turn in steps of 2 pi / N; type 2 has N pairs and covers the same half turn
// in steps half as large.
TEST(SincosTable, ClosedForm) {
  // Type 2 for N = 4: four entries at 0, 45, 90 and 135 degrees.
  float t4[8];
  make_sincos_table(2, 4, t4, 8);
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(t4[2 * i], std::sin(i * PI / 4), 1e-7);
    EXPECT_NEAR(t4[2 * i + 1], std::cos(i * PI / 4), 1e-7);
  }
  for (int n : {3, 12, 16}) {
    const int N = 1 << n;
    for (int type : {0, 1, 2}) {
      const int M = type == 2 ? N : N / 2;
      std::vector<float> f(2 * M);
      std::vector<double> d(2 * M);
      make_sincos_table(type, N, f.data(), 2 * M);
      make_sincos_table_d(type, N, d.data(), 2 * M);
      for (int i = 0; i < M; i++) {
        const double a = i * PI / M;
        // Extended-precision accumulation keeps the angle close to i pi / M.
        ASSERT_NEAR(f[2 * i], std::sin(a), 6e-8) << N << " " << i;
        ASSERT_NEAR(f[2 * i + 1], std::cos(a), 6e-8);
        // The allowed error grows with the index because the angle is accumulated: 1e-15 at i = 0,
        // 2e-15 at i = 64 and about 1e-12 at the end of the largest table.
        ASSERT_NEAR(d[2 * i], std::sin(a), 1e-15 * (1 + i / 64.0));
        ASSERT_NEAR(d[2 * i + 1], std::cos(a), 1e-15 * (1 + i / 64.0));
      }
    }
  }
}

// Each of the N/2 angles takes four values, cos, sin, -sin, cos, which makes 2N in all. Angle 0
// therefore reads 32767, 0, 0, 32767.
TEST(MmxSincos, ClosedForm) {
  const int N = 4096;
  std::vector<int16_t> t(2 * N);
  make_mmx_sincos(N, t.data(), 2 * N);
  EXPECT_EQ(t[0], 32767);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], 32767);
  for (int i = 0; i < N / 2; i++) {
    const double a = 2 * PI * i / N;
    // cos(0) gives trunc(32767.5) = 32767. The range is symmetric, without -32768, so that the
    // negated sine also fits an int16_t.
    const int c = std::clamp(static_cast<int>(std::trunc(std::cos(a) * 32767.5)), -32767, 32767);
    const int s = std::clamp(static_cast<int>(std::trunc(std::sin(a) * 32767.5)), -32767, 32767);
    // Truncation can land one unit either side when the product is within
    // rounding of an integer.
    ASSERT_NEAR(t[4 * i], c, 1) << i;
    ASSERT_NEAR(t[4 * i + 1], s, 1) << i;
    // Exact, unlike the two checks above: the third and fourth values must match the stored sine
    // and cosine, whichever way those were rounded.
    ASSERT_EQ(t[4 * i + 2], -t[4 * i + 1]);
    ASSERT_EQ(t[4 * i + 3], t[4 * i]);
  }
  EXPECT_EQ(t[4 * (N / 4) + 1], 32767);  // sin(pi/2) limited to 32767
  EXPECT_EQ(t[4 * (N / 4)], 0);
}

// Scale factor from the first size/2 + 1 values of a symmetric window. Each value passed counts
// twice, the last one included, and is rounded to float before squaring while the sum stays in
// double. For sin(j pi / 8), j = 0 to 4, the squares add up to 2.5, so the factor is 1 / sqrt(2 *
// 2.5 / 8), about 1.265.
double rms_normalisation(const std::vector<double> &half_values, int size) {
  double sum = 0;
  for (double v : half_values) sum += static_cast<double>(static_cast<float>(v)) * static_cast<float>(v);
  return 1.0 / std::sqrt(2.0 * sum / size);
}

TEST(Window, FoldedRadix2Example) {
  // Type 1, N = 8, P = 1: factor times 0, 1, .3827, .9239, .7071, .7071, .9239, .3827.
  float w[8];
  make_window(1, 8, 1, w, 8);
  std::vector<double> half;
  for (int j = 0; j <= 4; j++) half.push_back(std::sin(j * PI / 8));
  const double f = rms_normalisation(half, 8);
  // The order is W[0], W[4], W[1], W[5], W[2], W[6], W[3], W[7]: each sample is followed by the
  // one half a window later.
  const double want[8] = {0, 1, 0.38268343, 0.92387953, 0.70710678, 0.70710678, 0.92387953, 0.38268343};
  for (int i = 0; i < 8; i++) EXPECT_NEAR(w[i], f * want[i], 1e-6) << i;
  // N = 2 holds {W[0], W[1]} and writes nothing beyond its two values.
  float w2[3] = {5, 5, 5};
  make_window(1, 2, 2, w2, 2);
  EXPECT_NEAR(w2[0], 0.0, 1e-7);
  EXPECT_GT(w2[1], 0.0f);
  EXPECT_EQ(w2[2], 5.0f);
}

TEST(Window, ClosedForms) {
  for (int n : {3, 10}) {
    const int N = 1 << n;
    for (int P : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "N " << N << " P " << P);
      std::vector<float> w(2 * N + 2);
      // Type 1: pairs {W[m], W[m + N/2]}, W[t] = sin(t pi / N)^P, normalised.
      make_window(1, N, P, w.data(), N);
      std::vector<double> half;
      for (int j = 0; j <= N / 2; j++) half.push_back(std::pow(std::sin(j * PI / N), P));
      double f = rms_normalisation(half, N);
      for (int m = 0; m < N / 2; m++) {
        ASSERT_NEAR(w[2 * m], f * std::pow(std::sin(m * PI / N), P), 2e-6) << m;
        ASSERT_NEAR(w[2 * m + 1], f * std::pow(std::sin((m + N / 2) * PI / N), P), 2e-6) << m;
      }
      // Type 4: full window at half-sample offsets, symmetric, normalised.
      make_window(4, N, P, w.data(), N);
      // The vector is reused between types; values left from the previous one would enter the sum
      // and change the factor.
      half.clear();
      for (int j = 0; j <= N / 2; j++) half.push_back(std::pow(std::sin((j + 0.5) * PI / N), P));
      f = rms_normalisation(half, N);
      for (int t = 0; t < N; t++) {
        // Mirrors the second half onto the first: for N = 8, t = 4 maps to 3 and t = 7 to 0.
        int u = t < N / 2 ? t : N - 1 - t;
        ASSERT_NEAR(w[t], f * std::pow(std::sin((u + 0.5) * PI / N), P), 2e-6) << t;
      }
      // Type 2: N + 1 values of a 2N window.
      make_window(2, N, P, w.data(), N + 1);
      half.clear();
      for (int j = 0; j <= N; j++) half.push_back(std::pow(std::sin((j + 0.5) * PI / (2 * N)), P));
      // The size is 2N because the table holds the first half, plus one value, of a window twice
      // as long.
      f = rms_normalisation(half, 2 * N);
      for (int j = 0; j <= N; j++) ASSERT_NEAR(w[j], f * half[j], 2e-6) << j;
      // Type 3: inverse of the half window, value 0 exactly 1.
      make_window(3, N, P, w.data(), N / 2 + 1);
      EXPECT_EQ(w[0], 1.0f);
      for (int k = 1; k <= N / 2; k++) {
        // Starts at k = 1 since the sine is zero at k = 0. The tolerance is relative because the
        // inverse gets huge: for N = 1024 and P = 4 the value at k = 1 is about 1.1e10, far beyond
        // an absolute 2e-6 in float.
        double want = 1.0 / std::pow(std::sin(k * PI / N), P);
        ASSERT_NEAR(w[k], want, 2e-6 * want) << k;
      }
      // Type 9: 1/N times the window, not normalised.
      make_window(9, N, P, w.data(), N);
      for (int t = 0; t < N; t++) {
        ASSERT_NEAR(w[t], std::pow(std::sin((t + 0.5) * PI / N), P) / N, 2e-7 / N) << t;
      }
    }
  }
}

// Type 5 rises as a parabola from 0 at t = 0 to 1 at t = d = 24 and stays at 1 up to N/2; at t =
// 12 it is 1 - 0.5^2 = 0.75. The powers passed, 3 and 1, do not appear in the expected values.
TEST(Window, RampTypes) {
  const int N = 64;
  const int d = N / 2 - N / 8;  // 24
  std::vector<float> w(N);
  make_window(5, N, 3, w.data(), N / 2 + 1);
  for (int t = 0; t <= N / 2; t++) {
    double want = t <= d ? 1.0 - std::pow((d - t) / double(d), 2) : 1.0;
    ASSERT_NEAR(w[t], want, 1e-6) << t;
  }
  EXPECT_NEAR(w[0], 0.0, 1e-6);
  std::vector<float> inv(N);
  make_window(6, N, 1, inv.data(), N);
  for (int t = 0; t < N / 2; t++) {
    // Type 6 is the inverse square of the type 5 ramp, and the added 0.05 keeps it finite: 1 /
    // 0.05^2 = 400 where the ramp is 0, about 0.907 where it is 1. The reference uses the table w
    // built above, so w must still hold type 5 here.
    double want = 1.0 / std::pow(w[t] + 0.05, 2);
    ASSERT_NEAR(inv[t], want, 1e-5 * want) << t;
    ASSERT_EQ(inv[N - 1 - t], inv[t]);
  }
}

// A power of zero, and for the 16-bit builder also a negative one, returns without touching the
// array. The counts passed are large enough for each type, so a short array cannot be the reason.
TEST(Window, PowerZeroLeavesTable) {
  std::vector<float> f(64, 3.5f);
  std::vector<int16_t> s(64, 9);
  for (int type : {1, 2, 3, 4, 5, 6, 9}) make_window(type, 32, 0, f.data(), 64);
  make_window_int16(0, 32, 0, s.data(), 64);
  make_window_int16(3, 8, -1, s.data(), 64);
  for (float v : f) EXPECT_EQ(v, 3.5f);
  for (int16_t v : s) EXPECT_EQ(v, 9);
}

TEST(Window, SixteenBit) {
  const int N = 256;
  for (int P : {1, 2, 3}) {
    std::vector<int16_t> w0(N);
    make_window_int16(0, N, P, w0.data(), N);
    for (int i = 0; i < N; i++) {
      // The cap matters at the centre, where the sine is 1: trunc(32768.5) = 32768 would overflow
      // an int16_t and is held to 32767.
      double want = std::min(32767.0, std::trunc(std::pow(std::sin(i * PI / N), P) * 32768.5));
      ASSERT_NEAR(w0[i], want, 1) << i;
    }
    EXPECT_EQ(w0[0], 0);
    EXPECT_EQ(w0[N / 2], 32767);
    std::vector<int16_t> w3(4 * (N / 2 + 1));
    make_window_int16(3, N, P, w3.data(), static_cast<int>(w3.size()));
    // The inverse does not exist where the window is zero; all four copies are set to 0 there
    // instead of saturating.
    for (int l = 0; l < 4; l++) EXPECT_EQ(w3[l], 0);
    for (int i = 1; i <= N / 2; i++) {
      // The inverse is stored at half scale: a window value of 1 gives trunc(16384.25) = 16384,
      // and anything below one half reaches the cap.
      double want = std::min(32767.0, std::trunc(0.5 / std::pow(std::sin(i * PI / N), P) * 32768.5));
      for (int l = 0; l < 4; l++) ASSERT_NEAR(w3[4 * i + l], want, 1) << i;
    }
    EXPECT_EQ(w3[4 * (N / 2)], 16384);
    EXPECT_EQ(w3[4], 32767);  // saturates where the window is below one half
  }
}

TEST(InitTables, BuildsBothTables) {
  std::vector<float> sc(64);
  std::vector<uint16_t> perm(64);
  init_fft_tables(0, 6, 64, sc.data(), 64, perm.data(), 64);
  // Index 1 reversed over 6 bits is 32, so the permutation is that of type 0.
  EXPECT_EQ(perm[1], 32);
  EXPECT_NEAR(sc[2 * 8], std::sin(2 * PI * 8 / 64), 1e-7);
  std::vector<double> scd(64);
  init_fft_tables_d(1, 6, 64, scd.data(), 64, perm.data(), 64);
  // The same array is filled again. Type 0 had left 0 here, so 32 shows both that the table was
  // rebuilt and that the type reached the permutation.
  EXPECT_EQ(perm[0], 32);
  EXPECT_NEAR(scd[2 * 8 + 1], std::cos(2 * PI * 8 / 64), 1e-16);
}

}  // namespace
}  // namespace ombrix

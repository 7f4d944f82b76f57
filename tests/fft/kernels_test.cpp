// Portable, x87 and SSE kernels: the complete transforms against a
// double-precision DFT, the Part's small cases, the x87 and SSE forms against
// the portable passes, and refused sizes. Every implementation's transform as
// its stage runs it is checked in implementations_test.cpp.
#include <cstring>

#include "fft_runs.h"

namespace ombrix {
namespace {

using namespace fft_testing;

// ---------------------------------------------------------------- complete transforms
TEST(CompleteTransforms, AgainstNaiveDft) {
  // A fixed seed makes the signals and the chosen bins repeat from run to run, so a failure can be
  // reproduced.
  std::mt19937 rng(11);
  for (int n : {0, 1, 2, 3, 7, 10, 13, 16}) {
    const int N = 1 << n;
    float_tables t(0, n);
    // The table takes N doubles, that is N / 2 pairs. For N = 1 that would be less than one whole
    // pair, so the size is held at 2 or more.
    std::vector<double> scd(std::max(2, N));
    make_sincos_table_d(0, N, scd.data(), static_cast<int>(scd.size()));
    // Integer division puts the tone on a whole bin: N = 1024 gives 341, while N = 1 and N = 2
    // give bin 0.
    const int tone = N / 3;
    for (int kind = 0; kind < 2; kind++) {
      SCOPED_TRACE(testing::Message() << "N " << N << (kind ? " tone" : " random"));
      const std::vector<cd> x = kind ? tone_signal(N, tone, 1.0) : random_signal(N, 1.0, rng);
      const std::vector<cd> y = random_signal(N, 2.0, rng);
      // One bin list serves the references and every max_error call below, so a result is compared
      // only at bins the reference was asked for.
      const std::vector<int> bins = bins_to_check(N, tone, rng);
      const std::vector<cd> fwd = naive_dft(x, -1, bins);
      const std::vector<cd> inv = naive_dft(x, +1, bins);
      const double tol = float_fft_tolerance(n, spectrum_rms(x));

      // The transforms work in place, so each call starts from a fresh interleaved copy of the
      // signal.
      std::vector<float> d = interleave<float>({x});
      dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
      EXPECT_LE(max_error(channel(d.data(), N, 1, 0), fwd, bins), tol) << "dif_fft_neg";

      d = interleave<float>({x});
      dif_fft_pos(N, n, d.data(), t.sincos.data(), t.permute.data());
      EXPECT_LE(max_error(channel(d.data(), N, 1, 0), inv, bins), tol) << "dif_fft_pos";

      // Two channels put four floats in each point: real and imaginary part of x, then of y.
      // Because y is a different signal of twice the size, values that land in the wrong channel
      // show up as errors.
      d = interleave<float>({x, y});
      dif_fft_twin_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
      EXPECT_LE(max_error(channel(d.data(), N, 2, 0), fwd, bins), tol) << "twin channel 1";
      // The tolerance scales with the spectrum it is applied to, so channel 2 needs one computed
      // from y and cannot reuse tol.
      EXPECT_LE(max_error(channel(d.data(), N, 2, 1), naive_dft(y, -1, bins), bins),
                float_fft_tolerance(n, spectrum_rms(y)))
          << "twin channel 2";
      d = interleave<float>({x, y});
      dif_fft_twin_pos(N, n, d.data(), t.sincos.data(), t.permute.data());
      EXPECT_LE(max_error(channel(d.data(), N, 2, 0), inv, bins), tol) << "twin pos channel 1";
      EXPECT_LE(max_error(channel(d.data(), N, 2, 1), naive_dft(y, +1, bins), bins),
                float_fft_tolerance(n, spectrum_rms(y)))
          << "twin pos channel 2";

      const double tol_d = double_fft_tolerance(n, spectrum_rms(x));
      std::vector<double> dd = interleave<double>({x});
      dif_fft_neg_d(N, n, dd.data(), scd.data(), t.permute.data());
      EXPECT_LE(max_error(channel(dd.data(), N, 1, 0), fwd, bins), tol_d) << "dif_fft_neg_d";
      dd = interleave<double>({x});
      dif_fft_pos_d(N, n, dd.data(), scd.data(), t.permute.data());
      // Unlike dif_fft_pos, dif_fft_pos_d divides by N itself. The reference is therefore scaled
      // before the comparison, and the tolerance with it: at N = 8 a reference bin of 8 becomes 1
      // and the allowed error shrinks eightfold.
      std::vector<cd> inv_scaled = inv;
      for (auto &v : inv_scaled) v /= N;
      EXPECT_LE(max_error(channel(dd.data(), N, 1, 0), inv_scaled, bins), tol_d / N)
          << "dif_fft_pos_d";
    }
  }
}

// Checks the transforms against closed-form results, then runs forward and backward in sequence on
// the same buffer so that the input must come back, and ends with the one-point case.
TEST(CompleteTransforms, ImpulsesAndInverse) {
  const int n = 6, N = 64;
  float_tables t(0, n);
  std::vector<float> d(2 * N, 0.0f);
  d[0] = 1.0f;
  dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
  for (int k = 0; k < N; k++) {
    EXPECT_FLOAT_EQ(d[2 * k], 1.0f);
    EXPECT_NEAR(d[2 * k + 1], 0.0f, 1e-7);
  }
  std::fill(d.begin(), d.end(), 0.0f);
  // Index 2 is the real part of point 1. A unit impulse there gives exp(-2 pi i k / N), so k = 16
  // of 64 must give (0, -1). This fixes the sign of the exponent, which the impulse at point 0
  // cannot show.
  d[2] = 1.0f;
  dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
  for (int k = 0; k < N; k++) {
    EXPECT_NEAR(d[2 * k], std::cos(2 * std::numbers::pi * k / N), 2e-7);
    EXPECT_NEAR(d[2 * k + 1], -std::sin(2 * std::numbers::pi * k / N), 2e-7);
  }
  // dif_fft_pos divided by N inverts dif_fft_neg; the double pair inverts exactly.
  std::mt19937 rng(3);
  const std::vector<cd> x = random_signal(N, 1.0, rng);
  d = interleave<float>({x});
  dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
  dif_fft_pos(N, n, d.data(), t.sincos.data(), t.permute.data());
  // Even i is a real part and odd i an imaginary part, so i = 5 is compared with x[2].imag(). The
  // division by N = 64 is needed because neither float transform scales its output.
  for (int i = 0; i < 2 * N; i++) EXPECT_NEAR(d[i] / N, i % 2 ? x[i / 2].imag() : x[i / 2].real(), 1e-6);
  std::vector<double> scd(N);
  make_sincos_table_d(0, N, scd.data(), N);
  std::vector<double> dd = interleave<double>({x});
  dif_fft_neg_d(N, n, dd.data(), scd.data(), t.permute.data());
  dif_fft_pos_d(N, n, dd.data(), scd.data(), t.permute.data());
  // There is no division here, since dif_fft_pos_d has already applied 1 / N.
  for (int i = 0; i < 2 * N; i++) EXPECT_NEAR(dd[i], i % 2 ? x[i / 2].imag() : x[i / 2].real(), 1e-14);
  // N = 1 changes nothing.
  float one[2] = {0.25f, -3.0f};
  // A one-point transform has a single permutation entry, index 0. The results are compared
  // exactly because no arithmetic should touch the values.
  uint16_t p0 = 0;
  dif_fft_neg(1, 0, one, t.sincos.data(), &p0);
  dif_fft_pos(1, 0, one, t.sincos.data(), &p0);
  EXPECT_EQ(one[0], 0.25f);
  EXPECT_EQ(one[1], -3.0f);
}

// The swap has to move bit patterns rather than numbers. Loading and storing a signalling NaN
// through the x87 unit would set its quiet bit, and the final byte comparison would then fail.
TEST(SwapComplexHalves, TwiceRestoresEveryBit) {
  const int N = 16;
  std::vector<uint32_t> bits(2 * N);
  // The largest offset is 31 * 977 = 30287, which never reaches the quiet bit 0x00400000, so each
  // pattern stays a signalling NaN.
  for (int i = 0; i < 2 * N; i++) bits[i] = 0x7FA00000u + i * 977;  // includes NaN patterns
  std::vector<float> d(2 * N);
  std::memcpy(d.data(), bits.data(), 8 * N);
  swap_complex_halves(N, d.data());
  uint32_t first;
  std::memcpy(&first, d.data(), 4);
  // Point N / 2 = 8 starts at float 16, which is index N, so its real part must now come first.
  // Without this check a swap that did nothing would also pass the round trip.
  EXPECT_EQ(first, bits[N]);
  swap_complex_halves(N, d.data());
  // The bytes are compared because a NaN never equals itself as a float.
  EXPECT_EQ(std::memcmp(d.data(), bits.data(), 8 * N), 0);
}

// ---------------------------------------------------------------- real split radix
TEST(RealSplitRadix, ImpulseAtTimeZero) {
  // An impulse at time 0 gives real parts 1 and imaginary parts 0.
  float_tables t(2, 2);
  float v[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  // The exponent argument counts complex points: 8 real values make 4 of them, hence 2 and not 3.
  real_split_radix_fft(v, 8, 2, t.sincos.data());
  // Indices 0 to 4 hold the real parts of bins 0 to 4, and 5 to 7 the imaginary parts of the bins
  // between. Bins 0 and 4 of a real signal have no imaginary part, so they need no slot.
  for (int k = 0; k < 8; k++) EXPECT_NEAR(v[k], k <= 4 ? 1.0f : 0.0f, 1e-7) << k;
}

// The x87 passes equal the portable passes to float rounding; the twin kernel
// equals two single-channel runs.
TEST(X87Kernels, EqualPortablePasses) {
  std::mt19937 rng(9);
  for (int n : {3, 4, 9, 12, 16}) {
    const int N = 1 << n;
    std::vector<float> sc(N);
    make_sincos_table(1, N, sc.data(), N);
    const std::vector<cd> a = random_signal(N, 1000.0, rng), b = random_signal(N, 1000.0, rng);
    std::vector<float> ref_a = interleave<float>({a}), ref_b = interleave<float>({b});
    // These passes take no permutation table and leave their output unpermuted. The x87 results
    // can be compared point by point only because they keep the same order.
    radix2_dif_passes(N, n, ref_a.data(), sc.data());
    radix2_dif_passes(N, n, ref_b.data(), sc.data());
    std::vector<float> one = interleave<float>({a});
    radix2_dif_passes_asm(N, n, one.data(), sc.data());
    std::vector<float> twin = interleave<float>({a, b});
    twin_radix2_dif_passes_asm(N, n, twin.data(), sc.data());
    // One tolerance covers both channels, so it is taken from the larger spectrum.
    const double tol = float_fft_tolerance(n, std::max(spectrum_rms(a), spectrum_rms(b)));
    for (int p = 0; p < N; p++) {
      for (int k = 0; k < 2; k++) {
        ASSERT_NEAR(one[2 * p + k], ref_a[2 * p + k], tol) << n << " " << p;
        // Point p of the twin buffer starts at float 4p, with channel a first and b two floats
        // later. For p = 1, twin[4] and twin[5] match ref_a[2] and ref_a[3], while twin[6] and
        // twin[7] match ref_b[2] and ref_b[3].
        ASSERT_NEAR(twin[4 * p + k], ref_a[2 * p + k], tol) << n << " " << p;
        ASSERT_NEAR(twin[4 * p + 2 + k], ref_b[2 * p + k], tol) << n << " " << p;
      }
    }
  }
  // With n = 3 exactly one pass (span 2) runs.
  const int N = 8;
  std::vector<float> sc(N);
  make_sincos_table(1, N, sc.data(), N);
  std::vector<float> d(16), want(16);
  // The values are small integers from -3 to 1, so the sums are exact in float and only the
  // rotated differences can round.
  for (int i = 0; i < 16; i++) d[i] = want[i] = static_cast<float>(i * i % 7 - 3);
  // The expected pass is built by hand: groups of four points start at g = 0 and 4, and point g +
  // k pairs with g + k + 2.
  for (int g = 0; g < 8; g += 4) {
    for (int k = 0; k < 2; k++) {
      const cd a(want[2 * (g + k)], want[2 * (g + k) + 1]), b(want[2 * (g + k + 2)], want[2 * (g + k + 2) + 1]);
      // Each table pair stores the sine before the cosine, so for k = 1 the cosine is float 5 and
      // the sine float 4.
      const cd tw(sc[2 * (2 * k) + 1], sc[2 * (2 * k)]);  // cos + i sin of entry 2k
      const cd s = a + b, t = (a - b) * tw;
      want[2 * (g + k)] = float(s.real());
      want[2 * (g + k) + 1] = float(s.imag());
      want[2 * (g + k + 2)] = float(t.real());
      want[2 * (g + k + 2) + 1] = float(t.imag());
    }
  }
  radix2_dif_passes_asm(N, 3, d.data(), sc.data());
  for (int i = 0; i < 16; i++) EXPECT_NEAR(d[i], want[i], 1e-6) << i;
}

TEST(SseKernels, NativeEqualsPortableAndEdgeBlocks) {
  std::mt19937 rng(13);
  const int n = 10, N = 1 << n;
  const first_fft_run r(11, n, 3);
  std::vector<std::vector<cd>> x = {integer_signal(random_signal(N, 30000.0, rng)),
                                    integer_signal(random_signal(N, 30000.0, rng))};
  // Both settings of words32 are run with identical input, once natively and once in the portable
  // form, and the tolerance is taken from each channel's own signal.
  for (bool words32 : {false, true}) {
    const auto native = run_sse(r, x, words32, false);
    const auto port = run_sse(r, x, words32, true);
    for (int c = 0; c < 2; c++)
      for (int p = 0; p < N; p++)
        ASSERT_LE(std::abs(native[c][p] - port[c][p]), r.tolerance(x[c])) << p;
  }
  // A block of zeros gives zeros; frame 0 alone at {1, 0, 1, 0} gives
  // {1, 0, 1, 0} everywhere.
  const first_fft_run plain(11, n, 0);
  std::vector<std::vector<cd>> z(2, std::vector<cd>(N, cd(0, 0)));
  auto got = run_sse(plain, z, false, false);
  // Exact equality is fair here, since zeros cause no rounding and -0.0 compares equal to 0.0.
  for (int p = 0; p < N; p++) ASSERT_EQ(got[0][p] + got[1][p], cd(0, 0));
  z[0][0] = z[1][0] = cd(1, 0);
  got = run_sse(plain, z, false, false);
  for (int c = 0; c < 2; c++)
    for (int p = 0; p < N; p++) ASSERT_LT(std::abs(got[c][p] - cd(1, 0)), 1e-6) << p;
}

// With fft1_size 65536 each slot's frame comes from its own permutation entry:
// an arbitrary permutation gives the four-point combinations of exactly those
// frames.
TEST(SseKernels, InputStageReadsEachEntrysFrame) {
  // This is the largest size whose frame numbers, up to 65535, still fit the 16-bit permutation
  // entries.
  const int n = 16, N = 1 << n;
  std::mt19937 rng(17);
  std::vector<uint16_t> perm(N);
  for (int i = 0; i < N; i++) perm[i] = static_cast<uint16_t>(i);
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<int16_t> ring(4 * N);
  // A sum of four such values stays within 120000, below the 2^24 up to which float holds every
  // integer. The exact comparisons below depend on this limit.
  std::uniform_int_distribution<int> u(-30000, 30000);
  for (auto &v : ring) v = static_cast<int16_t>(u(rng));
  std::vector<float> slot(4 * N);
  // A frame is four 16-bit values, so the ring holds 4N of them and the mask is 4N - 1. With block
  // start 0, entry e reads from ring index 4 * perm[e].
  sse_fft1_input_16(N, n, ring.data(), 4 * N - 1, 0, perm.data(), slot.data());
  for (int i = 0; i < N; i += 4) {
    for (int c = 0; c < 4; c += 2) {
      cd v[4];
      for (int j = 0; j < 4; j++) v[j] = cd(ring[4 * perm[i + j] + c], ring[4 * perm[i + j] + c + 1]);
      // This is a forward four-point DFT whose inputs arrive in bit-reversed order: v[0] to v[3]
      // stand for times 0, 2, 1, 3. If only v[2] is 1, the outputs are 1, -i, -1, i.
      const cd want[4] = {v[0] + v[1] + v[2] + v[3], (v[0] - v[1]) - cd(0, 1) * (v[2] - v[3]),
                          (v[0] + v[1]) - (v[2] + v[3]), (v[0] - v[1]) + cd(0, 1) * (v[2] - v[3])};
      for (int j = 0; j < 4; j++) {
        ASSERT_EQ(slot[4 * (i + j) + c], want[j].real()) << i;
        ASSERT_EQ(slot[4 * (i + j) + c + 1], want[j].imag()) << i;
      }
    }
  }
}

// Kernels refuse sizes they cannot transform and leave the data as it was.
TEST(KernelSizes, RefusedWithoutTouchingData) {
  // The buffer is filled with one marker value, so a kernel that writes anything else before
  // refusing is noticed by untouched, which sees the buffer by reference.
  std::vector<float> d(1 << 18, 1.5f);
  std::vector<float> sc(1 << 17, 0.5f);
  std::vector<uint16_t> perm(1 << 17, 0);
  std::vector<int16_t> ring(1 << 12, 1);
  auto untouched = [&] {
    for (float v : d) if (v != 1.5f) return false;
    return true;
  };
  // Each row holds a label, a call and the expected error code: 939 for sizes, strides and channel
  // counts, 941 for the ring mask and block start. In most rows one argument breaks a rule: 4094
  // is not a power of two minus 1, and block start 6 falls inside a four-value frame.
  const refusal rows[] = {
      {"dif N/n mismatch", [&] { dif_fft_neg(8, 2, d.data(), sc.data(), perm.data()); }, 939},
      {"dif over 16-bit table", [&] { dif_fft_pos(1 << 17, 17, d.data(), sc.data(), perm.data()); }, 939},
      {"dif negative n", [&] { dif_fft_twin_neg(1, -1, d.data(), sc.data(), perm.data()); }, 939},
      {"real count 2", [&] { real_split_radix_fft(d.data(), 2, 0, sc.data()); }, 939},
      {"real count/n", [&] { real_split_radix_fft(d.data(), 64, 6, sc.data()); }, 939},
      {"real over 65536", [&] { real_split_radix_fft(d.data(), 1 << 17, 16, sc.data()); }, 939},
      {"radix2 mismatch", [&] { radix2_dif_passes(16, 5, d.data(), sc.data()); }, 939},
      {"asm n 2", [&] { radix2_dif_passes_asm(4, 2, d.data(), sc.data()); }, 939},
      {"twin asm n 1", [&] { twin_radix2_dif_passes_asm(2, 1, d.data(), sc.data()); }, 939},
      {"radix4 n 2", [&] { radix4_dit_passes(4, 2, d.data(), sc.data()); }, 939},
      {"twin radix4 n 2", [&] { twin_radix4_dit_passes(4, 2, d.data(), sc.data()); }, 939},
      {"sse passes n 4", [&] { sse_twin_radix4_passes(16, 4, d.data(), sc.data()); }, 939},
      {"fft2 pass n 2", [&] { fft2_radix4_pass(4, 2, d.data(), sc.data(), 1, 4); }, 939},
      {"fft2 pass span over N/4", [&] { fft2_radix4_pass(64, 6, d.data(), sc.data(), 1, 64); }, 939},
      {"fft2 pass span 2", [&] { fft2_radix4_pass(64, 6, d.data(), sc.data(), 2, 2); }, 939},
      {"fft2 pass three channels", [&] { fft2_radix4_pass(64, 6, d.data(), sc.data(), 3, 4); }, 939},
      {"fft2 last pass mismatch", [&] { fft2_radix4_last_pass(64, 5, d.data(), sc.data(), 1); }, 939},
      {"fft2 last pass channels", [&] { fft2_radix4_last_pass(64, 6, d.data(), sc.data(), 0); }, 939},
      {"back input n 1", [&] { back_radix4_input(2, 1, d.data(), 4, perm.data(), d.data() + 64); }, 939},
      {"back input point values", [&] { back_radix4_input(64, 6, d.data(), 6, perm.data(), d.data() + 1024); }, 939},
      {"sse passes too large", [&] { sse_twin_radix4_passes(1 << 27, 27, d.data(), sc.data()); }, 939},
      {"sse input n 4", [&] { sse_fft1_input_16(16, 4, ring.data(), 4095, 0, perm.data(), d.data()); }, 939},
      {"sse input over 16-bit table",
       [&] { sse_fft1_input_16(1 << 17, 17, ring.data(), 4095, 0, perm.data(), d.data()); }, 939},
      {"sse ring mask", [&] { sse_fft1_input_16(64, 6, ring.data(), 4094, 0, perm.data(), d.data()); }, 941},
      {"sse block start", [&] { sse_fft1_input_16(64, 6, ring.data(), 4095, 6, perm.data(), d.data()); }, 941},
  };
  expect_refused(rows, untouched);
  // The smallest accepted sizes work.
  EXPECT_EQ(error_of([&] { radix2_dif_passes(4, 2, d.data(), sc.data()); }, untouched), 0);
  // These calls may change the buffer, so they omit the untouched check and must come after the
  // refused rows. The sizes are one step above refused ones: n 2 for radix4_dit_passes and n 4 for
  // the SSE passes.
  EXPECT_EQ(error_of([&] { radix4_dit_passes(8, 3, d.data(), sc.data()); }), 0);
  EXPECT_EQ(error_of([&] { sse_twin_radix4_passes(32, 5, d.data(), sc.data()); }), 0);
}

}  // namespace
}  // namespace ombrix

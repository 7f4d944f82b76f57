// The implementation table, the version tables and the processor feature test.
#include <cstring>

#include "fft_testing.h"

namespace ombrix {
namespace {

// A modelled processor for cpuid_query.
struct fake_processor {
  bool has_cpuid = true;
  uint32_t max_function = 1;
  uint32_t edx = 0;
  uint32_t ecx = 0;       // function 1
  uint32_t ebx_7 = 0;     // function 7
};
fake_processor fake;
bool fake_cpuid(uint32_t leaf, cpuid_regs &out) {
  if (!fake.has_cpuid) return false;
  out = {};
  if (leaf == 0) out.eax = fake.max_function;
  if (leaf == 1) {
    out.edx = fake.edx;
    out.ecx = fake.ecx;
  }
  if (leaf == 7) out.ebx = fake.ebx_7;
  return true;
}

constexpr uint32_t MMX = 1u << 23, FXSR = 1u << 24, SSE = 1u << 25;

class ProcessorFeatures : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_query = cpuid_query;
    saved_mmx = mmx_present;
    saved_simd = simd_present;
    cpuid_query = fake_cpuid;
    fake = {};
  }
  void TearDown() override {
    cpuid_query = saved_query;
    mmx_present = saved_mmx;
    simd_present = saved_simd;
  }
  // Start-up's use of the test: features, then the two flags.
  int start_up(const fake_processor &p) {
    fake = p;
    int f = cpu_features();
    set_processor_flags(f);
    return f;
  }
  cpuid_function saved_query = nullptr;
  int saved_mmx = 0, saved_simd = 0;
};

TEST_F(ProcessorFeatures, FeatureWordFromCpuid) {
  struct row {
    fake_processor cpu;
    int features, mmx, simd;
  };
  const row rows[] = {
      {{false, 1, MMX | FXSR | SSE}, 0, 0, 0},     // ID flag cannot be toggled: no CPUID
      {{true, 0, MMX | FXSR | SSE}, 0, 0, 0},      // CPUID function 1 not supported
      {{true, 1, 0}, 0, 0, 0},                     // no MMX
      {{true, 1, MMX}, 1, 1, 0},                   // MMX only
      {{true, 1, MMX | FXSR}, 3, 1, 0},            // MMX without SSE
      {{true, 1, SSE}, 4, 0, 0},                   // SSE without MMX: no SIMD kernels
      {{true, 5, MMX | FXSR | SSE | 0xFC7FFFFFu}, 7, 1, 1},  // all present; other bits ignored
  };
  for (const row &r : rows) {
    EXPECT_EQ(start_up(r.cpu), r.features) << r.cpu.edx;
    EXPECT_EQ(mmx_present, r.mmx);
    EXPECT_EQ(simd_present, r.simd);
  }
}

TEST_F(ProcessorFeatures, ThisProcessor) {
  cpuid_query = cpuid_hardware;
  int f = cpu_features();
  EXPECT_EQ(f & ~7, 0);
#if defined(__x86_64__)
  // Every x86-64 processor has MMX, FXSR and SSE.
  EXPECT_EQ(f, 7);
#endif
}

// The vector unit: the widest whose narrower units are all there, from the
// CPUID bits; a feature mask that hides AVX2 leaves the SSE2 lanes, and the
// version tables do not depend on the unit.
constexpr uint32_t SSE2 = 1u << 26;
constexpr uint32_t FMA = 1u << 12, OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr uint32_t AVX2_7 = 1u << 5, AVX512_7 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);

TEST_F(ProcessorFeatures, VectorUnitFromCpuid) {
  const int P = 1 << VECTOR_PORTABLE, S = 1 << VECTOR_SSE2, A = 1 << VECTOR_AVX2, Z = 1 << VECTOR_AVX512;
  struct unit_row {
    int features, widest;
  };
  const unit_row widest[] = {{P, VECTOR_PORTABLE}, {P | S, VECTOR_SSE2}, {P | S | A, VECTOR_AVX2},
                             {P | S | Z, VECTOR_SSE2}, {P | A | Z, VECTOR_PORTABLE},
                             {P | S | A | Z, VECTOR_AVX512}};
  for (const unit_row &r : widest) EXPECT_EQ(widest_vector_unit(r.features), r.widest) << r.features;
#if defined(__x86_64__) || defined(__i386__)
  // The fake processors' register state is this machine's (XCR0), read only
  // where this machine can read it: on one with AVX2 the operating system
  // saves the AVX and AVX-512 state.
  cpuid_query = cpuid_hardware;
  const bool os_avx = (cpu_vector_features() & A) != 0;
  cpuid_query = fake_cpuid;
  struct cpu_row {
    fake_processor cpu;
    int features;  // with the operating system saving the AVX registers
  };
  const uint32_t base = MMX | FXSR | SSE | SSE2;
  const cpu_row rows[] = {
      {{false, 7, base, FMA | OSXSAVE | AVX, AVX2_7}, P},                  // no CPUID
      {{true, 1, base, FMA | OSXSAVE | AVX, AVX2_7}, P | S},               // no function 7
      {{true, 7, MMX | SSE, FMA | OSXSAVE | AVX, AVX2_7}, P | A},          // no SSE2: no unit above
      {{true, 7, base, OSXSAVE | AVX, AVX2_7 | AVX512_7}, P | S},          // no FMA
      {{true, 7, base, FMA | AVX, AVX2_7}, P | S},                         // registers not saved
      {{true, 7, base, FMA | OSXSAVE | AVX, 0}, P | S},                    // AVX without AVX2
      {{true, 7, base, FMA | OSXSAVE | AVX, AVX2_7 | (AVX512_7 & ~(1u << 30))}, P | S | A},  // no BW
  };
  for (const cpu_row &r : rows) {
    if (!os_avx) break;
    fake = r.cpu;
    EXPECT_EQ(cpu_vector_features(), r.features) << r.cpu.ecx << " " << r.cpu.ebx_7;
  }
  cpuid_query = cpuid_hardware;
#endif
  // This processor: hiding AVX2 selects the SSE2 lanes (AVX-512 needs it),
  // hiding nothing the widest unit again.
  const int here = widest_vector_unit(cpu_vector_features());
  const int highest = fft_highest_version(FFT_STAGE_FFT1, 3);
  select_vector_unit(A);
  EXPECT_EQ(fft_vector_unit, here >= VECTOR_SSE2 ? VECTOR_SSE2 : here);
  select_vector_unit(S);
  EXPECT_EQ(fft_vector_unit, VECTOR_PORTABLE);
  EXPECT_EQ(fft_highest_version(FFT_STAGE_FFT1, 3), highest);  // the tables do not move
  select_vector_unit(0);
  EXPECT_EQ(fft_vector_unit, here);
}

// Every entry of the three version tables, the columns outside them and the
// unknown rows: the implementation looked up, whether it is allowed, and the
// highest offered version of each row, for the feature words 0 (no MMX), 3
// (MMX and FXSR without SSE) and 7 (all present).
TEST_F(ProcessorFeatures, VersionTablesByFeatureMask) {
  const int masks[3] = {0, 3, 7};
  const int flags[3][2] = {{0, 0}, {1, 0}, {1, 1}};  // mmx_present, simd_present
  constexpr bool Y = true, N = false;
  struct entry {
    int stage, key, version, impl;
    bool allowed[3];
  };
  const int F1 = FFT_STAGE_FFT1, BK = FFT_STAGE_FFT1_BACK, F2 = FFT_STAGE_FFT2;
  const entry entries[] = {
      // Real input, one and two channels: only column 0, "Split radix DIT C".
      {F1, 0, 0, 2, {Y, Y, Y}}, {F1, 0, 1, -1, {N, N, N}}, {F1, 0, 7, -1, {N, N, N}},
      {F1, 1, 0, 2, {Y, Y, Y}}, {F1, 1, 1, -1, {N, N, N}}, {F1, 1, 5, -1, {N, N, N}},
      // I/Q, one channel.
      {F1, 2, 0, 7, {Y, Y, Y}}, {F1, 2, 1, 8, {Y, Y, Y}}, {F1, 2, 2, 6, {Y, Y, Y}},
      {F1, 2, 3, -1, {N, N, N}}, {F1, 2, 7, -1, {N, N, N}},
      // I/Q, two channels: "Twin Radix 4 DIT SIMD" needs MMX and SSE.
      {F1, 3, 0, 7, {Y, Y, Y}}, {F1, 3, 1, 8, {Y, Y, Y}}, {F1, 3, 2, 9, {Y, Y, Y}},
      {F1, 3, 3, 6, {Y, Y, Y}}, {F1, 3, 4, 10, {Y, Y, Y}}, {F1, 3, 5, 11, {N, N, Y}},
      {F1, 3, 6, -1, {N, N, N}}, {F1, 3, 7, -1, {N, N, N}},
      // Outside the row or the table.
      {F1, 3, 8, -1, {N, N, N}}, {F1, 3, -1, -1, {N, N, N}}, {F1, 4, 0, -1, {N, N, N}},
      {F1, -1, 0, -1, {N, N, N}},
      // Backward: the MMX kernels need MMX only.
      {BK, 1, 0, 10, {Y, Y, Y}}, {BK, 1, 1, 12, {N, Y, Y}}, {BK, 1, 2, -1, {N, N, N}},
      {BK, 1, 3, -1, {N, N, N}}, {BK, 1, 4, -1, {N, N, N}},
      {BK, 2, 0, 13, {Y, Y, Y}}, {BK, 2, 1, 14, {N, Y, Y}}, {BK, 2, 2, -1, {N, N, N}},
      {BK, 2, 3, -1, {N, N, N}}, {BK, 0, 0, -1, {N, N, N}}, {BK, 3, 0, -1, {N, N, N}},
      // Second FFT.
      {F2, 1, 0, 15, {Y, Y, Y}}, {F2, 1, 1, 6, {Y, Y, Y}}, {F2, 1, 2, 17, {N, Y, Y}},
      {F2, 1, 3, -1, {N, N, N}}, {F2, 1, 4, -1, {N, N, N}},
      {F2, 2, 0, 15, {Y, Y, Y}}, {F2, 2, 1, 16, {Y, Y, Y}}, {F2, 2, 2, 12, {N, Y, Y}},
      {F2, 2, 3, -1, {N, N, N}}, {F2, 2, -1, -1, {N, N, N}}, {F2, 0, 0, -1, {N, N, N}},
      {F2, 3, 0, -1, {N, N, N}},
      // No such stage.
      {3, 1, 0, -1, {N, N, N}}, {-1, 1, 0, -1, {N, N, N}},
  };
  struct limit {
    int stage, key;
    int highest[3];
  };
  const limit limits[] = {
      {F1, 0, {0, 0, 0}}, {F1, 1, {0, 0, 0}}, {F1, 2, {2, 2, 2}}, {F1, 3, {4, 4, 5}},
      {BK, 1, {0, 1, 1}}, {BK, 2, {0, 1, 1}}, {F2, 1, {1, 2, 2}}, {F2, 2, {1, 2, 2}},
      {F1, 4, {-1, -1, -1}}, {BK, 0, {-1, -1, -1}}, {F2, 3, {-1, -1, -1}}, {3, 1, {-1, -1, -1}},
  };
  for (int m = 0; m < 3; m++) {
    SCOPED_TRACE(testing::Message() << "feature mask " << masks[m]);
    set_processor_flags(masks[m]);
    EXPECT_EQ(mmx_present, flags[m][0]);
    EXPECT_EQ(simd_present, flags[m][1]);
    for (const entry &e : entries) {
      SCOPED_TRACE(testing::Message() << "stage " << e.stage << " row " << e.key << " version " << e.version);
      EXPECT_EQ(fft_version_implementation(e.stage, e.key, e.version), e.impl);
      EXPECT_EQ(fft_version_allowed(e.stage, e.key, e.version), e.allowed[m]);
    }
    for (const limit &l : limits) {
      EXPECT_EQ(fft_highest_version(l.stage, l.key), l.highest[m]) << "stage " << l.stage << " row " << l.key;
    }
  }
}

TEST(VersionTables, ImplementationRecords) {
  // Implementations 0, 1, 3, 4 and 5 stand in no version table.
  bool offered[FFT_IMPLEMENTATION_COUNT] = {};
  for (auto &row : fft1_versions)
    for (int v : row) if (v >= 0) offered[v] = true;
  for (auto &row : fft1_back_versions)
    for (int v : row) if (v >= 0) offered[v] = true;
  for (auto &row : fft2_versions)
    for (int v : row) if (v >= 0) offered[v] = true;
  for (int i = 0; i < FFT_IMPLEMENTATION_COUNT; i++) {
    bool never = (i == 0 || i == 1 || i == 3 || i == 4 || i == 5);
    EXPECT_EQ(offered[i], !never) << i;
  }
  // The records the stages read: layout, needs and names.
  EXPECT_STREQ(fft_implementations[2].name, "Split radix DIT C");
  EXPECT_EQ(fft_implementations[2].window_type, 2);
  EXPECT_EQ(fft_implementations[2].permute_type, 2);
  EXPECT_EQ(fft_implementations[2].reserved, 14);
  EXPECT_STREQ(fft_implementations[7].name, "Radix 2 DIF C");
  EXPECT_STREQ(fft_implementations[15].name, "Radix 2 DIF C");
  EXPECT_EQ(fft_implementations[7].window_type, 1);
  EXPECT_EQ(fft_implementations[7].permute_type, 1);
  EXPECT_EQ(fft_implementations[15].window_type, 4);
  EXPECT_EQ(fft_implementations[15].permute_type, 0);
  EXPECT_STREQ(fft_implementations[16].name, fft_implementations[10].name);
  EXPECT_STREQ(fft_implementations[11].name, "Twin Radix 4 DIT SIMD");
  EXPECT_STREQ(fft_implementations[17].name, "Radix 4 DIT MMX");
  for (int i = 0; i < FFT_IMPLEMENTATION_COUNT; i++) {
    const fft_implementation &f = fft_implementations[i];
    EXPECT_EQ(f.needs_mmx, (i == 12 || i == 14 || i == 17) ? 1 : 0) << i;
    EXPECT_EQ(f.needs_simd != 0, i == 11) << i;
    if (i != 2) {
      EXPECT_EQ(f.reserved, 15) << i;
    }
  }
}

}  // namespace
}  // namespace ombrix

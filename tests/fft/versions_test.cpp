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
};
fake_processor fake;
bool fake_cpuid(uint32_t leaf, cpuid_regs &out) {
  if (!fake.has_cpuid) return false;
  out = {};
  if (leaf == 0) out.eax = fake.max_function;
  if (leaf == 1) out.edx = fake.edx;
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

// Highest version per stage and row, and which columns are allowed, for the
// three processor cases of the version tables.
TEST_F(ProcessorFeatures, VersionLimitsByProcessor) {
  struct row {
    fake_processor cpu;
    int fft1_limit[4];
    int back_limit[2];
    int fft2_limit[2];
  };
  const row rows[] = {
      {{true, 1, 0}, {0, 0, 2, 4}, {0, 0}, {1, 1}},                     // no MMX
      {{true, 1, MMX | FXSR}, {0, 0, 2, 4}, {1, 1}, {2, 2}},            // MMX without SSE
      {{true, 1, MMX | FXSR | SSE}, {0, 0, 2, 5}, {1, 1}, {2, 2}},      // all present
  };
  for (const row &r : rows) {
    start_up(r.cpu);
    SCOPED_TRACE(r.cpu.edx);
    for (int mode = 0; mode < 4; mode++) {
      EXPECT_EQ(fft_highest_version(FFT_STAGE_FFT1, mode), r.fft1_limit[mode]) << mode;
    }
    for (int rf = 1; rf <= 2; rf++) {
      EXPECT_EQ(fft_highest_version(FFT_STAGE_FFT1_BACK, rf), r.back_limit[rf - 1]);
      EXPECT_EQ(fft_highest_version(FFT_STAGE_FFT2, rf), r.fft2_limit[rf - 1]);
    }
    // No column up to the limit needs a missing feature, and the limit is the
    // highest allowed column.
    for (int stage = 0; stage < 3; stage++) {
      for (int key = (stage == 0 ? 0 : 1); key <= (stage == 0 ? 3 : 2); key++) {
        int limit = fft_highest_version(stage, key);
        for (int v = 0; v <= limit; v++) EXPECT_TRUE(fft_version_allowed(stage, key, v)) << stage << key << v;
        for (int v = limit + 1; v < 8; v++) EXPECT_FALSE(fft_version_allowed(stage, key, v)) << stage << key << v;
      }
    }
  }
}

TEST_F(ProcessorFeatures, SimdImplementationNeedsBothFlags) {
  start_up({true, 1, MMX | FXSR});
  EXPECT_EQ(fft_version_implementation(FFT_STAGE_FFT1, 3, 5), 11);
  EXPECT_FALSE(fft_version_allowed(FFT_STAGE_FFT1, 3, 5));
  EXPECT_TRUE(fft_version_allowed(FFT_STAGE_FFT1, 3, 4));
  start_up({true, 1, MMX | FXSR | SSE});
  EXPECT_TRUE(fft_version_allowed(FFT_STAGE_FFT1, 3, 5));
  start_up({true, 1, 0});
  EXPECT_FALSE(fft_version_allowed(FFT_STAGE_FFT2, 1, 2));    // 17 "Radix 4 DIT MMX"
  EXPECT_FALSE(fft_version_allowed(FFT_STAGE_FFT1_BACK, 2, 1)); // 14 "Quad Radix 4 DIT MMX"
  EXPECT_TRUE(fft_version_allowed(FFT_STAGE_FFT2, 2, 1));      // 16 "Twin Radix 4 DIT C"
}

TEST(VersionTables, LookupAndBounds) {
  struct row {
    int stage, key, version, impl;
  };
  const row rows[] = {
      {FFT_STAGE_FFT1, 0, 0, 2},  {FFT_STAGE_FFT1, 1, 0, 2},   {FFT_STAGE_FFT1, 1, 1, -1},
      {FFT_STAGE_FFT1, 2, 0, 7},  {FFT_STAGE_FFT1, 2, 1, 8},   {FFT_STAGE_FFT1, 2, 2, 6},
      {FFT_STAGE_FFT1, 2, 3, -1}, {FFT_STAGE_FFT1, 3, 2, 9},   {FFT_STAGE_FFT1, 3, 4, 10},
      {FFT_STAGE_FFT1, 3, 5, 11}, {FFT_STAGE_FFT1, 3, 7, -1},  {FFT_STAGE_FFT1, 3, 8, -1},
      {FFT_STAGE_FFT1, 3, -1, -1}, {FFT_STAGE_FFT1, 4, 0, -1}, {FFT_STAGE_FFT1_BACK, 1, 0, 10},
      {FFT_STAGE_FFT1_BACK, 1, 1, 12}, {FFT_STAGE_FFT1_BACK, 2, 0, 13},
      {FFT_STAGE_FFT1_BACK, 2, 1, 14}, {FFT_STAGE_FFT1_BACK, 2, 2, -1},
      {FFT_STAGE_FFT1_BACK, 1, 4, -1}, {FFT_STAGE_FFT1_BACK, 0, 0, -1},
      {FFT_STAGE_FFT1_BACK, 3, 0, -1}, {FFT_STAGE_FFT2, 1, 0, 15}, {FFT_STAGE_FFT2, 1, 1, 6},
      {FFT_STAGE_FFT2, 1, 2, 17}, {FFT_STAGE_FFT2, 2, 1, 16},  {FFT_STAGE_FFT2, 2, 2, 12},
      {FFT_STAGE_FFT2, 2, 3, -1}, {FFT_STAGE_FFT2, 2, 4, -1},  {3, 1, 0, -1},
  };
  for (const row &r : rows) {
    EXPECT_EQ(fft_version_implementation(r.stage, r.key, r.version), r.impl)
        << r.stage << " " << r.key << " " << r.version;
  }
  EXPECT_EQ(fft_highest_version(FFT_STAGE_FFT2, 0), -1);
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

// Memory plans: layout of the block, the guards and their check, refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "tests/support/support.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

uint8_t *aligned(void *block) {
  return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
}

bool guard_ok(const uint8_t *g) {
  for (int i = 0; i < 64; i++)
    if (g[i] != i) return false;
  return true;
}

// Runs in a child: the console output and the number of the internal error
// reported go to stderr, where the death test reads them.
[[noreturn]] void exit_with_error_code() {
  std::fflush(stdout);
  std::fprintf(stderr, "internal error %d\n", internal_error_code.load());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(MemPlan, OneArrayOf100BytesLayout) {
  mem_plan_record table[2];
  float *a = nullptr;
  void *block = nullptr;
  mem_begin(table, 2);
  mem_declare(1, &a, 100, 0);
  ASSERT_EQ(memalloc_no, 1);
  EXPECT_EQ(table[0].size, 112);
  int64_t total = mem_allocate(&block, "one");
  EXPECT_EQ(total, 80 + 112 + 64);
  ASSERT_NE(block, nullptr);
  uint8_t *start = aligned(block);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(a), start + 64);
  EXPECT_TRUE(guard_ok(start));
  EXPECT_TRUE(guard_ok(start + 64 + 112));  // the final guard
  EXPECT_EQ(table[1].size, -1);
  EXPECT_STREQ(table[1].name, "one");
  mem_check(5, table, &block);
  EXPECT_EQ(internal_error_code, 0);
  block = free_and_null(block);
  EXPECT_EQ(block, nullptr);
}

TEST(MemPlan, ArraysAreAlignedWithLeadInsAndGuards) {
  struct decl { int id; int64_t size, lead_in; };
  const decl decls[] = {{3, 1, 0}, {4, 33, 7}, {5, 4096, 64}, {6, 0, 0}, {7, 17, 1}};
  constexpr int n = sizeof decls / sizeof decls[0];
  mem_plan_record table[n + 1];
  uint8_t *p[n] = {};
  void *block = nullptr;
  mem_begin(table, n + 1);
  for (int i = 0; i < n; i++) mem_declare(decls[i].id, &p[i], decls[i].size, decls[i].lead_in);
  int64_t expected = 80;
  for (const decl &d : decls) expected += (d.size + 15) / 16 * 16 + (d.lead_in + 15) / 16 * 16 + 64;
  ASSERT_EQ(mem_allocate(&block, "mixed"), expected);
  uint8_t *pos = aligned(block);
  for (int i = 0; i < n; i++) {
    int64_t size = (decls[i].size + 15) / 16 * 16, lead = (decls[i].lead_in + 15) / 16 * 16;
    EXPECT_TRUE(guard_ok(pos)) << i;
    EXPECT_EQ(p[i], pos + 64 + lead) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p[i]) % 16, 0u) << i;
    // The whole array and its lead-in are the caller's to write.
    std::memset(p[i] - lead, 0xA5, static_cast<size_t>(lead + size));
    pos += 64 + lead + size;
  }
  EXPECT_TRUE(guard_ok(pos));
  EXPECT_LE(pos + 64, static_cast<uint8_t *>(block) + expected);
  mem_check(99, table, &block);
  EXPECT_EQ(internal_error_code, 0);
  std::free(block);
}

TEST(MemPlan, AllocationLogsItsSizeWhenTheLogIsOpen) {
  std::FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  dump_file = log;
  mem_plan_record table[3];
  int *a = nullptr, *b = nullptr;
  void *block = nullptr;
  mem_begin(table, 3);
  mem_declare(1, &a, 1000000, 0);
  mem_declare(2, &b, 500000, 16);
  int64_t total = mem_allocate(&block, "fft3");
  dump_file = nullptr;
  ASSERT_GT(total, 0);
  char text[200] = {};
  std::rewind(log);
  size_t got = std::fread(text, 1, sizeof text - 1, log);
  std::fclose(log);
  char want[200];
  std::snprintf(want, sizeof want, "fft3: %3.1f Megabytes(2 arrays)\n", total * 0.000001);
  EXPECT_EQ(std::string(text, got), want);
  std::free(block);
}

TEST(MemPlan, AbsurdTotalsAreRefusedNotWrapped) {
  // Sizes whose sum wraps in 32 or even 64 bits must not become a small block.
  const int64_t sizes[][3] = {
      {INT64_C(1) << 62, INT64_C(1) << 62, INT64_C(1) << 62},
      {INT64_MAX, 16, 16},
      {INT64_C(0xFFFFFFF0), INT64_C(0xFFFFFFF0), INT64_C(1) << 47},
  };
  for (const auto &s : sizes) {
    mem_plan_record table[4];
    char *p[3] = {nullptr, nullptr, nullptr};
    void *block = nullptr;
    mem_begin(table, 4);
    for (int i = 0; i < 3; i++) mem_declare(i + 1, &p[i], s[i], 0);
    EXPECT_EQ(mem_allocate(&block, "huge"), 0);
    EXPECT_EQ(block, nullptr);
    for (char *q : p) EXPECT_EQ(q, nullptr);
  }
  EXPECT_EQ(internal_error_code, 0);  // out of memory is not an internal error
}

TEST(MemPlan, DeclarationsAfterAnInternalErrorAreIgnored) {
  mem_plan_record table[2];
  int *a = nullptr;
  void *block = nullptr;
  mem_begin(table, 2);
  internal_error_code = 77;
  mem_declare(1, &a, 64, 0);
  EXPECT_EQ(memalloc_no, 0);
  EXPECT_EQ(mem_allocate(&block, "late"), 0);
  internal_error_code = 0;
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(a, nullptr);
}

TEST(MemPlan, FreeAndNullOfNullDoesNothing) { EXPECT_EQ(free_and_null(nullptr), nullptr); }

// A damaged guard is reported with the array's id, the byte's index, the
// byte found and expected, and the call number; then internal error 1240.
struct damage_case {
  const char *what;
  int array;      // which array to write next to
  int offset;     // relative to the array's start (negative: before it)
  const char *report;
};

class MemPlanDamage : public ::testing::TestWithParam<damage_case> {};

TEST_P(MemPlanDamage, IsFoundByMemCheck) {
  const damage_case &c = GetParam();
  EXPECT_EXIT(
      {
        dup2(2, 1);
        mem_plan_record table[3];
        uint8_t *p[2] = {};
        void *block = nullptr;
        mem_begin(table, 3);
        mem_declare(11, &p[0], 100, 0);
        mem_declare(12, &p[1], 32, 0);
        if (mem_allocate(&block, "guarded") == 0) std::_Exit(2);
        p[c.array][c.offset] = 0xEE;
        mem_check(199, table, &block);
        exit_with_error_code();
      },
      ::testing::ExitedWithCode(0), std::string(c.report) + "internal error 1240\n");
}

INSTANTIATE_TEST_SUITE_P(
    MemPlanGuards, MemPlanDamage,
    ::testing::Values(
        damage_case{"byte before the first array", 0, -1,
                    "\nMEMORY ERROR mm=11\\[63\\]  data is238 \\(63\\)  Call no 199\nError in guarded\n"},
        // 100 bytes round up to 112: the byte after the padding is the next guard.
        damage_case{"byte past the first array", 0, 112,
                    "\nMEMORY ERROR mm=12\\[0\\]  data is238 \\(0\\)  Call no 199\nError in guarded\n"},
        damage_case{"byte past the last array (final guard)", 1, 32,
                    "\nMEMORY ERROR mm=0\\[0\\]  data is238 \\(0\\)  Call no 199\nError in guarded\n"}));

TEST(MemPlanErrors, NegativeSizeIsInternalError1125) {
  EXPECT_EXIT(
      {
        mem_plan_record table[2];
        int *a = nullptr;
        mem_begin(table, 2);
        mem_declare(1, &a, -16, 0);
        if (memalloc_no != 0) std::_Exit(3);
        exit_with_error_code();
      },
      ::testing::ExitedWithCode(0), "^internal error 1125\n$");
}

TEST(MemPlanErrors, TooManyArraysIsInternalError1136AtAllocation) {
  EXPECT_EXIT(
      {
        mem_plan_record table[2];  // room for one array and the end mark
        int *a = nullptr;
        int *b = nullptr;
        void *block = nullptr;
        mem_begin(table, 2);
        mem_declare(1, &a, 16, 0);
        mem_declare(2, &b, 16, 0);  // takes the end mark's slot
        if (internal_error_code != 0 || memalloc_no != 2) std::_Exit(3);
        if (mem_allocate(&block, "small") != 0 || block != nullptr) std::_Exit(4);
        exit_with_error_code();
      },
      ::testing::ExitedWithCode(0), "^internal error 1136\n$");
}

TEST(MemorySummary, LineInTheWideGraphWithEveryPlanCutToItsWidth) {
  test::test_frame(800, 600, 1);
  wg.ytop = 10;
  wg.yborder = 200;
  wg.xleft = 0;
  wg.xright = 799;
  fft1_memsize = 12345678;
  hires_memsize = 1000000;
  fft3_memsize = 250000;
  afc_memsize = 0;
  baseband_memsize = 2000000;
  show_memory_summary();
  auto read = [](int y, int length) {
    std::string t = test::screen_read_px(4 * text_width, y, length);
    return t.substr(0, t.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(read(200 - 2 * text_height, 94),
            "Ombrix-02.45 15.6 Mbytes. fft1,fft2=12.3  hires 1.0  fft3=0.2  afc=0.0  bas=2.0)");
  int colour = -1;  // the colour of the first drawn pixel of the line
  for (int x = 4 * text_width; x < 800 && colour < 0; x++)
    for (int y = 200 - 2 * text_height; y < 200 - text_height && colour < 0; y++)
      if (test::screen_pixel(x, y) > 0) colour = test::screen_pixel(x, y);
  EXPECT_EQ(colour, 15);
  // A narrow graph cuts the text to its width less six characters.
  test::test_frame(800, 600, 1);
  wg.xright = 20 * text_width;
  show_memory_summary();
  EXPECT_EQ(read(200 - 2 * text_height, 30), "Ombrix-02.45 1");
  // Too little room above the border: nothing.
  test::test_frame(800, 600, 1);
  wg.xright = 799;
  wg.yborder = wg.ytop + 3 * text_height;
  show_memory_summary();
  EXPECT_EQ(read(wg.yborder - 2 * text_height, 30), "");
}

}  // namespace
}  // namespace ombrix

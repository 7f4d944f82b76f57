// The element array and the Morse table: every character's elements in the
// table, the joined-code test, the gap rule, the consistency check, the
// insertion at the front and into a full array.
#include <gtest/gtest.h>

#include <string>

#include "tests/morse/morse_fixture.h"
#include "tests/morse/morse_run.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// The code of a dot-dash text: dash 1, first element most significant.
int bits_of(const std::string &code) {
  int b = 0;
  for (char c : code) b = 2 * b + (c == '-' ? 1 : 0);
  return b;
}

TEST(MorseTable, EveryLetterAndFigureStandsAtItsCode) {
  for (const auto &k : test::MORSE_CODES) {
    const std::string code = k[1];
    EXPECT_EQ(morse_entry(bits_of(code), static_cast<int>(code.size())), static_cast<uint8_t>(k[0][0]))
        << k[0] << " " << code;
  }
}

TEST(MorseTable, PunctuationPrefixesAndNonCodes) {
  struct row {
    const char *code;
    uint8_t entry;
  };
  const row rows[] = {
      {"..--..", '?'}, {".-.-.-", '.'}, {"--..--", ','}, {"-....-", '-'}, {"---...", ':'},
      {"-..-.", '/'},  {"-...-", '='},  {"-.--.", '('},  {"-.--.-", ')'}, {".-..-.", '"'},
      {".-..-", MORSE_PREFIX},  // only the start of the quotation mark
      {"--..-", MORSE_PREFIX},  // of the comma
      {"-.-.-", MORSE_PREFIX},  // of the semicolon
      {".-.--", MORSE_NONE},    {"------", MORSE_NONE}, {"......", MORSE_NONE},
  };
  for (const row &r : rows)
    EXPECT_EQ(morse_entry(bits_of(r.code), static_cast<int>(std::string(r.code).size())), r.entry) << r.code;
  EXPECT_EQ(morse_entry(0, 7), MORSE_NONE);
  EXPECT_EQ(morse_entry(0, 0), MORSE_NONE);
}

TEST(MorseTable, JoinedCodes) {
  struct row {
    const char *before, *after;  // after written in time order
    morse_middle middle;
    bool valid;
  };
  const row rows[] = {
      {".-", ".", MIDDLE_DOT, true},        // .-.. L
      {"---", "-", MIDDLE_DASH, true},      // ----- 0
      {"---", "-", MIDDLE_DOT, false},      // ---.-
      {"-", "-", MIDDLE_TWO_DOTS, true},    // -..- X
      {"..", "..", MIDDLE_NONE, true},      // .... H
      {".-", "", MIDDLE_NONE, true},        // A
      {"...", "...", MIDDLE_DOT, false},    // seven elements: never a character
      {".-..-", "", MIDDLE_NONE, false},    // only a start
  };
  for (const row &r : rows) {
    const std::string after = r.after;
    int reversed = 0;
    for (size_t k = 0; k < after.size(); k++) reversed |= (after[k] == '-' ? 1 : 0) << k;
    EXPECT_EQ(morse_code_valid(bits_of(r.before), static_cast<int>(std::string(r.before).size()), reversed,
                               static_cast<int>(after.size()), r.middle),
              r.valid)
        << r.before << " " << r.middle << " " << r.after;
  }
}

TEST(GapRule, WholeEvenCounts) {
  const std::pair<float, int> rows[] = {{0.9f, 0}, {1.5f, 2}, {3.0f, 2}, {3.2f, 4}, {6.9f, 6}, {5.0f, 4}};
  for (auto [f, n] : rows) EXPECT_EQ(cw_gap_count(f, false), n) << f;
  EXPECT_EQ(cw_gap_count(-3.2f, true), 0);
  EXPECT_EQ(cw_gap_count(-3.2f, false), -4);
  // The length classes are halved in integer arithmetic: a dot after a dash.
  EXPECT_FLOAT_EQ(cw_gap_value(50.0f, 10.0f, 4, 2), 2.0f);
}

class ElementArray : public ::testing::Test {
 protected:
  test::morse_arrays a{1024, 64, 32, 64, 64, 256, 8, 20.0f};
  void SetUp() override { cwbit_pts = 10.0f; }
};

TEST_F(ElementArray, InsertionAtTheFrontMeasuresFromTheBaseAndRenewsTheOldFirst) {
  cw_base = 100;
  test::append(CW_DASH, 300.0f, 1.0f);
  ASSERT_EQ(cw_count, 1);
  EXPECT_FLOAT_EQ(cw[0].sep, 200.0f);
  cw_ptr = 0;
  cw_fit_pos = 180.0f;
  cw_insert_raw[0] = 1.0f;
  ASSERT_TRUE(cw_insert_element(CW_DOT));
  ASSERT_EQ(cw_count, 2);
  EXPECT_EQ(cw[0].type, CW_DOT);
  EXPECT_FLOAT_EQ(cw[0].sep, 80.0f);
  EXPECT_EQ(cw[0].l, 2);
  EXPECT_EQ(cw[0].unk, cw_gap_count(8.0f - 1.0f, false));
  EXPECT_FLOAT_EQ(cw[1].sep, 120.0f);
  EXPECT_EQ(cw[1].unk, 8);  // 12 - (2 + 4) / 2 = 9, to the even count below
  EXPECT_EQ(internal_error_code, 0);
}

TEST_F(ElementArray, AFullArrayRefusesTheInsertion) {
  for (int i = 0; i < 8; i++) test::append(CW_DASH, 100.0f + 50.0f * static_cast<float>(i), 1.0f);
  ASSERT_EQ(cw_count, 8);
  cw_ptr = 8;
  cw_fit_pos = 600.0f;
  EXPECT_FALSE(cw_insert_element(CW_DASH));
  cw_ptr = 0;
  cw_fit_pos = 50.0f;
  EXPECT_FALSE(cw_insert_element(CW_DOT));
  EXPECT_EQ(cw_count, 8);
  EXPECT_FLOAT_EQ(cw[0].mid, 100.0f);
}

TEST_F(ElementArray, RemovalRenewsTheSeparationAcrossTheHole) {
  for (float m : {100.0f, 150.0f, 230.0f}) test::append(CW_DASH, m, 1.0f);
  cw_ptr = 1;
  cw_remove_element();
  ASSERT_EQ(cw_count, 2);
  EXPECT_FLOAT_EQ(cw[1].sep, 130.0f);
  check_cw_array(1, true);
  EXPECT_EQ(internal_error_code, 0);
}

TEST_F(ElementArray, ConsistencyCheck) {
  struct row {
    const char *what;
    int index;
    int l;
    bool jump;  // the element lies more than the span after the one before
    float sep_shift;
    bool faulty;
  };
  // Four dashes 50 points apart across the ring's end, then one change.
  const row rows[] = {
      {"consistent", 1, 4, false, 0.0f, false},
      {"length class 0", 2, 0, false, 0.0f, true},
      {"separation off", 2, 4, false, 1.0f, true},
      {"separation off within the tolerance", 2, 4, false, 1e-5f, false},
      {"jump beyond the span", 1, 4, true, 0.0f, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto fill = [&r] {
      cw_count = 0;
      for (int i = 0; i < 4; i++) test::append(CW_DASH, std::fmod(950.0f + 50.0f * i, 1024.0f), 1.0f);
      cw[r.index].l = r.l;
      cw[r.index].sep += r.sep_shift;
      // Element 1 at 1000 moved before element 0 at 950 by more than the span.
      if (r.jump) cw[0].mid = 1000.0f - static_cast<float>(cw_span_max) - 10.0f;
    };
    if (r.faulty) {
      OMBRIX_EXPECT_INTERNAL_ERROR({
        fill();
        check_cw_array(7, true);
      }, 3001);
    } else {
      fill();
      check_cw_array(7, true);
      EXPECT_EQ(internal_error_code, 0);
    }
  }
}

}  // namespace
}  // namespace ombrix

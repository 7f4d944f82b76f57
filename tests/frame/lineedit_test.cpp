// The line editors and the number field of a running mode, driven by key
// codes through the key ring; what they show is read back from the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// Fixture for both groups of editors. The key ring, `current_key` and the screen are globals, so
// each test starts from a new frame with no key pending.
class LineEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(640, 480, 1);
    flush_keys();
    current_key = 0;
  }
  static void keys(const char *text) {
    // Going through unsigned char keeps bytes from 0x80 up positive where plain char is signed.
    for (const char *p = text; *p; ++p) push_key(static_cast<unsigned char>(*p));
  }
  // Takes codes that do not fit a char, such as the arrows from 256 up. The codes are queued
  // before the editor runs, so a test may queue at most 63, and they must include one that ends
  // the editor, or it would wait for more.
  static void keys(const std::vector<int> &codes) {
    for (int c : codes) push_key(c);
  }
  // Types more keys than the ring holds: a second thread puts each key in
  // as soon as the ring has room, while the editor runs in this thread.
  static std::thread feed(std::vector<int> codes) {
    // The codes are captured by value because the thread outlives this call. The caller must join
    // the returned thread before it is destroyed, or the program terminates.
    return std::thread([codes] {
      for (int c : codes) {
        // The masked difference is the number of codes waiting, also after the write index has
        // wrapped. With a size of 64, write 2 and read 3 give -1 & 63 = 63, which is full. A code
        // pushed into a full ring would be lost.
        while (((key_ring_write - key_ring_read) & (KEY_RING_SIZE - 1)) == KEY_RING_SIZE - 1)
          sleep_us(1000);
        push_key(c);
      }
    });
  }
  static std::string at(int column, int row, int length) {
    return test::screen_text_at(column, row, length);
  }
};

// ---------------------------------------------------------------- edit_int

struct int_case {
  const char *name;
  std::vector<int> typed;
  int width, minimum, maximum;
  int value;
  const char *shown;  // the field afterwards, width characters and more
};

class EditInt : public LineEdit, public ::testing::WithParamInterface<int_case> {};

TEST_P(EditInt, TypesAndReturns) {
  const int_case &c = GetParam();
  keys(c.typed);
  EXPECT_EQ(edit_int(3, 5, c.width, c.minimum, c.maximum), c.value);
  EXPECT_EQ(at(3, 5, static_cast<int>(std::strlen(c.shown))), c.shown);
}

// In "erase keys", 8, 127 and 259 (left arrow) each remove one character: 12, 1, 13, 1, empty,
// then 8. An out-of-range number is replaced on screen by the limit, but F1 and a lone minus leave
// the field as typed, so there the value returned differs from what is shown.
INSTANTIATE_TEST_SUITE_P(
    EditIntKeys, EditInt,
    ::testing::Values(
        int_case{"plain", {'4', '2', '\n'}, 5, 0, 99999, 42, "42   "},
        int_case{"sixth digit ignored", {'1', '2', '3', '4', '5', '6', '\n'}, 5, 0, 99999, 12345,
                 "12345"},
        int_case{"above max shows max", {'9', '9', '\n'}, 5, 0, 50, 50, "50   "},
        int_case{"below min shows min", {'5', '\n'}, 5, 10, 99, 10, "10   "},
        int_case{"minus ignored at min 0", {'-', '7', '\n'}, 5, 0, 99, 7, "7    "},
        int_case{"minus accepted first", {'-', '3', '\n'}, 5, -5, 99, -3, "-3   "},
        int_case{"minus only first", {'2', '-', '1', '\n'}, 5, -5, 99, 21, "21   "},
        int_case{"erase keys", {'1', '2', 8, '3', 127, 259, '8', '\n'}, 5, 0, 999, 8, "8    "},
        int_case{"Enter on empty is ignored", {'\n', 'x', KEY_UP, '6', '\n'}, 4, 0, 99, 6, "6   "},
        int_case{"F1 returns min", {'7', KEY_F1}, 4, 3, 99, 3, "7_  "},
        int_case{"lone minus is clamped", {'-', '\n'}, 4, -9, -2, -2, "-   "}),
    [](const auto &info) {
      // googletest accepts only letters, digits and underscores in these names, and they must be
      // unique within the suite. "F1 returns min" becomes F1_returns_min.
      std::string n = info.param.name;
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(LineEditErrors, WidthOutsideOneToFifteenIsInternalError8) {
  // 0 and 16 lie just outside the allowed range. No key is queued, so the editor has to return its
  // minimum, 4, without waiting for input.
  for (int width : {0, 16}) {
    OMBRIX_EXPECT_INTERNAL_ERROR_IF(
        {
          test::test_frame(320, 200, 1);
          if (edit_int(0, 0, width, 4, 9) != 4) std::_Exit(3);
        },
        8, test::screen_row_text(0).empty());
  }
}

// EXPECT_EXIT runs the block in a child process, so the kill flag does not reach later tests. Each
// editor has an acceptable key waiting and must still return its minimum or a length of 0; a 1 in
// the first place would mean the key was used.
TEST(LineEditErrors, EscEndsEveryEditorWithItsNeutralValue) {
  // The ESC road sets the kill flag and pushes a 0 to wake the reader.
  EXPECT_EXIT(
      {
        test::test_frame(320, 200, 1);
        kill_all_flag = 1;
        char name[80];
        push_key('1');
        int a = edit_int(0, 0, 4, -3, 9);
        push_key('1');
        float b = edit_float(0, 0, 4, 1.5f, 9.0f);
        push_key('a');
        int c = edit_file_name(0, 0, name);
        push_key('a');
        int d = edit_text_line(0, 0, name);
        std::fprintf(stderr, "%d %.1f %d %d\n", a, b, c, d);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^-3 1.5 0 0\n$");
}

// ---------------------------------------------------------------- edit_float

TEST_F(LineEdit, EditFloatKeepsOneDecimalPointAndMinusFirst) {
  // The second point is dropped and the 5 still counts, giving -1.25. That is within the limits,
  // so the text stays as typed instead of being rewritten with six decimals.
  keys({'-', '1', '.', '2', '.', '5', '\n'});
  EXPECT_FLOAT_EQ(edit_float(2, 4, 8, -100.0f, 100.0f), -1.25f);
  EXPECT_EQ(at(2, 4, 8), "-1.25   ");
  // A minus is taken first whatever the minimum.
  keys({'-', '2', '\n'});
  EXPECT_FLOAT_EQ(edit_float(2, 5, 8, 0.5f, 100.0f), 0.5f);
  EXPECT_EQ(at(2, 5, 9), "0.500000 ");
}

TEST_F(LineEdit, EditFloatAboveMaxShowsMaxWithSixDecimals) {
  keys({'3', '7', '\n'});
  EXPECT_FLOAT_EQ(edit_float(0, 6, 8, 0.0f, 2.5f), 2.5f);
  EXPECT_EQ(at(0, 6, 8), "2.500000");
}

// ---------------------------------------------------------------- text editors

TEST_F(LineEdit, EditFileNameAcceptsOnlyFileNameCharacters) {
  char name[80];
  // The star and the space are refused, which leaves 18 of the 20 characters. F1 is ignored here,
  // whereas it ends `edit_int`.
  keys("C:\\d*ir/a b-c+_9.raw");
  keys({KEY_UP, KEY_F1, '\n'});
  EXPECT_EQ(edit_file_name(1, 7, name), 18);
  EXPECT_STREQ(name, "C:\\dir/ab-c+_9.raw");
  EXPECT_EQ(test::screen_row_text(7), " C:\\dir/ab-c+_9.raw");
}

TEST_F(LineEdit, EditFileNameEraseBlanksTheLastCharacter) {
  char name[80];
  keys({'a', 'b', 'c', 8, 127, 'x', '\n'});
  EXPECT_EQ(edit_file_name(0, 8, name), 2);
  EXPECT_STREQ(name, "ax");
  EXPECT_EQ(test::screen_row_text(8), "ax");
  keys({8, 8, 'q', '\n'});  // erasing an empty name does nothing
  EXPECT_EQ(edit_file_name(0, 9, name), 1);
  EXPECT_STREQ(name, "q");
}

TEST_F(LineEdit, EditFileNameStopsGrowingAt79) {
  char name[80];
  std::vector<int> codes;
  // With Enter this makes 86 codes, more than the ring holds, hence the feeder thread. Letters 80
  // to 85 are b to g, so the 'a' expected at index 78 also shows that surplus letters do not
  // overwrite the last place.
  for (int i = 0; i < 85; i++) codes.push_back('a' + i % 26);
  codes.push_back('\n');
  std::thread feeder = feed(codes);
  EXPECT_EQ(edit_file_name(0, 10, name), 79);
  feeder.join();
  EXPECT_EQ(std::strlen(name), 79u);
  EXPECT_EQ(name[78], 'a' + 78 % 26);
}

TEST_F(LineEdit, EditTextLineTakesPrintableCharactersOnly) {
  char text[80];
  // If both 'z' and '{' were taken, one erase would leave five characters, so the expected 4 means
  // at least one is refused. The cursor stays on the row after Enter, unlike in `edit_file_name`.
  keys({'H', 'i', ' ', '!', KEY_UP, KEY_DELETE, 200, 'z', '{', 8, '\n'});
  EXPECT_EQ(edit_text_line(0, 11, text), 4);
  EXPECT_STREQ(text, "Hi !");
  EXPECT_EQ(test::screen_row_text(11), "Hi !_");
  std::vector<int> codes(90, 'b');
  codes.push_back('\n');
  std::thread feeder = feed(codes);
  EXPECT_EQ(edit_text_line(0, 12, text), 78);
  feeder.join();
}

// ---------------------------------------------------------------- number field of a run

class NumberField : public LineEdit {
 protected:
  // Opens a field at text column `column` of text row 3.
  static void open(int mode, int len, int column) {
    // Mode, length and position have to be set before `start_number_field`, which draws the empty
    // field from them. The position is in pixels, so columns and rows are scaled by the text size.
    number_field_mode = mode;
    number_field_len = len;
    number_field_x = column * text_width;
    number_field_y = 3 * text_height + 1;
    start_number_field();
  }
  // Bypasses the ring: `edit_number_field` handles the one code in `current_key` per call and
  // returns, where the line editors keep reading until they are ended.
  static void type(std::initializer_list<int> codes) {
    for (int c : codes) {
      current_key = c;
      edit_number_field();
    }
  }
  // The mode is a global, so an open or completed field would otherwise carry over into the next
  // test.
  void TearDown() override { number_field_mode = 0; }
};

TEST_F(NumberField, StartsEmptyInColour15) {
  open(3, 5, 2);
  EXPECT_EQ(number_field_pos, 0);
  EXPECT_EQ(at(2, 3, 5), "_    ");
  EXPECT_EQ(test::screen_cell_colour(2, 3), 15);
}

TEST_F(NumberField, FloatAcceptsDigitEMinusDigitAndRefusesSecondPoint) {
  open(5, 10, 2);
  // The second point, the second E and the x are refused, leaving the six characters 1.5E-2, which
  // is 0.015.
  type({'1', '.', '5', '.', 'E', 'E', '-', '2', 'x'});
  EXPECT_EQ(number_field_pos, 6);
  EXPECT_EQ(std::string(number_field_text, 6), "1.5E-2");
  EXPECT_EQ(at(2, 3, 8), "1.5E-2_ ");
  type({'\n'});
  // Completion sets bit 128 and keeps the mode number in the low bits, here 133. The Enter is
  // consumed, so `current_key` is 0 afterwards.
  EXPECT_EQ(number_field_mode, 5 | 128);
  EXPECT_FLOAT_EQ(entered_float, 0.015f);
  EXPECT_EQ(current_key, 0);
}

TEST_F(NumberField, IntegerEnterOnEmptyFieldDoesNotComplete) {
  // A stale value makes it visible if a refused Enter were to complete the field. The lone minus
  // stays in the field, so the 7 typed next gives -7.
  entered_int = 1234;  // left from an earlier field
  open(3, 6, 0);
  type({'\n'});
  EXPECT_EQ(number_field_mode, 3);
  type({'-', '\n'});  // a lone sign is no number either
  EXPECT_EQ(number_field_mode, 3);
  type({'7', '\n'});
  EXPECT_EQ(number_field_mode, 3 | 128);
  EXPECT_EQ(entered_int, -7);
}

TEST_F(NumberField, TextFieldIgnoresKeyCodesFrom256) {
  open(4, 8, 0);
  // The star is refused although it is below 256, and the left arrow does not erase here as code
  // 259 does in `edit_int`.
  type({'J', 'O', KEY_UP, KEY_F1, '6', '*', KEY_LEFT, '?'});
  EXPECT_EQ(number_field_pos, 4);
  EXPECT_EQ(std::string(number_field_text, 4), "JO6?");
  EXPECT_EQ(at(0, 3, 6), "JO6?_ ");
  type({'\n'});
  EXPECT_EQ(number_field_mode, 4 | 128);
}

TEST_F(NumberField, FullFieldKeepsItsLastPlaceAndEraseRemovesOneCharacter) {
  // With three places the position stops at 2, the last index, so another digit replaces the
  // third. The first erase clears that place and leaves the position there; the second moves back
  // to 1, and the 5 then makes 15.
  open(3, 3, 0);
  type({'1', '2', '3'});
  EXPECT_EQ(number_field_pos, 2);
  EXPECT_EQ(at(0, 3, 3), "123");  // no cursor in a full field
  type({'4'});                    // overwrites the last place
  EXPECT_EQ(at(0, 3, 3), "124");
  type({8});
  EXPECT_EQ(at(0, 3, 3), "12_");
  type({8});
  EXPECT_EQ(at(0, 3, 3), "1_ ");
  type({'5', '\n'});
  EXPECT_EQ(entered_int, 15);
}

}  // namespace
}  // namespace ombrix

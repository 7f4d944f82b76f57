// Text output and the font: the glyph store at every font scale, text read
// back from the screen, cutting and refusals, colours and the debug counters.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

using test::screen_pixel;

constexpr int W = 640, H = 480;

bool untouched() {
  for (int i = 0; i < screen_size; ++i)
    if (screen_pixels[i] != 0) return false;
  return dirty_max.load() < dirty_min.load();
}

struct geometry { int scale, glyph_w, glyph_h, text_w, text_h, last_col, last_line, source_rows, factor; };
const geometry geometries[] = {
    {1, 8, 8, 8, 10, 79, 46, 8, 1},     {2, 8, 12, 8, 14, 79, 33, 12, 1},
    {3, 8, 13, 9, 15, 70, 30, 13, 1},   {4, 16, 16, 16, 20, 39, 22, 8, 2},
    {5, 16, 24, 16, 26, 39, 17, 12, 2}};

const uint8_t *source_glyph(int rows, int code) {
  return rows == 8 ? font_8x8[code] : rows == 12 ? font_8x12[code] : font_8x13[code];
}

TEST(ScreenText, GlyphStoreAndGeometryAtEveryScale) {
  for (const auto &g : geometries) {
    SCOPED_TRACE(g.scale);
    test::test_frame(W, H, g.scale);
    EXPECT_EQ(glyph_width, g.glyph_w);
    EXPECT_EQ(glyph_height, g.glyph_h);
    EXPECT_EQ(glyph_bytes, g.glyph_w * g.glyph_h);
    EXPECT_EQ(text_width, g.text_w);
    EXPECT_EQ(text_height, g.text_h);
    EXPECT_EQ(screen_last_col, g.last_col);
    EXPECT_EQ(screen_last_line, g.last_line);
    EXPECT_EQ(screen_last_x, W - 1);
    // Every source bit becomes a factor x factor block of colour 7.
    int wrong = 0;
    for (int code = 0; code < 256; ++code)
      for (int y = 0; y < glyph_height; ++y)
        for (int x = 0; x < glyph_width; ++x) {
          const bool set = code < 160 &&
                           (source_glyph(g.source_rows, code)[y / g.factor] >> (7 - x / g.factor) & 1);
          wrong += font_glyphs[code * glyph_bytes + y * glyph_width + x] != (set ? 7 : 0);
        }
    EXPECT_EQ(wrong, 0);
  }
  // Code 1, shown for the codes above 160: a face in the 8-row font, a solid
  // block in the 12-row font.
  int set8 = 0;
  for (int row = 0; row < 8; ++row) set8 += __builtin_popcount(font_8x8[1][row]);
  EXPECT_GT(set8, 10);
  EXPECT_LT(set8, 40);
  for (int row = 0; row < 12; ++row) EXPECT_EQ(font_8x12[1][row], 0xff);
}

TEST(ScreenText, EveryGlyphReadsBackAtEveryScale) {
  std::string all;
  for (int code = 32; code < 160; ++code) all.push_back(static_cast<char>(code));
  for (int code = 1; code < 32; ++code) all.push_back(static_cast<char>(code));
  for (const auto &g : geometries) {
    SCOPED_TRACE(g.scale);
    test::test_frame(W, H, g.scale);
    std::vector<std::string> want(screen_last_line + 1);
    const size_t per_row = static_cast<size_t>(screen_last_col);
    for (size_t start = 0, row = 0; start < all.size(); start += per_row, row += 2) {
      want[row] = all.substr(start, per_row);
      screen_text(0, static_cast<int>(row), want[row].c_str());
    }
    EXPECT_EQ(test::screen_lines(), want);
  }
}

TEST(ScreenText, TextIsCutAtTheLastColumnOrRefused) {
  for (int scale : {1, 3}) {
    SCOPED_TRACE(scale);
    test::test_frame(W, H, scale);
    screen_text(screen_last_col - 2, 0, "ABCDE");
    screen_text(3, 0, "xyz");  // an uncut text on the same row
    EXPECT_EQ(test::screen_row_text(0),
              "   xyz" + std::string(screen_last_col - 8, ' ') + "ABC");
    EXPECT_EQ(test::screen_glyph_px((screen_last_col - 2) * text_width, 1), 'A');
    screen_text(0, 2, std::string(600, 'w').c_str());  // longer than the cut buffer
    EXPECT_EQ(test::screen_row_text(2), std::string(screen_last_col + 1, 'w'));
    screen_text(0, screen_last_line, "last");
    EXPECT_EQ(test::screen_row_text(screen_last_line), "last");
  }
  test::test_frame(W, H, 1);
  screen_text(0, screen_last_line + 1, "below");
  screen_text(screen_last_col + 1, 0, "right");
  screen_text(-1, 0, "left");
  screen_text(0, -1, "above");
  screen_text_px(W - 4, 0, "A");  // no log open: refused without a report
  screen_text_px(0, H - 8, "A");  // the glyph would reach row screen_height
  EXPECT_TRUE(untouched());
  EXPECT_EQ(internal_error_code.load(), 0);
  screen_text_px(0, H - 9, "A");
  EXPECT_EQ(test::screen_glyph_px(0, H - 9), 'A');
}

TEST(ScreenText, HighCodesAndGlyphBoxBackground) {
  test::test_frame(W, H, 1);
  fill_box(0, 0, W, H, 2);
  screen_text(0, 1, "A\xc8\xa0" "B\xff");
  EXPECT_EQ(test::screen_glyph(0, 1), 'A');
  EXPECT_EQ(test::screen_glyph(1, 1), 1);  // code 200 shows glyph 1
  EXPECT_EQ(test::screen_glyph(2, 1), ' ');  // code 160 is blank: the box becomes colour 0
  EXPECT_EQ(test::screen_glyph(3, 1), 'B');
  EXPECT_EQ(test::screen_glyph(4, 1), 1);
  EXPECT_EQ(screen_pixel(16, 10), 2);  // the row above the glyph boxes
  EXPECT_EQ(screen_pixel(16, 19), 2);  // the line spacing below them
  EXPECT_EQ(screen_pixel(40, 11), 2);  // right of the text
}

TEST(ScreenText, ColourChangesOnlyLaterText) {
  test::test_frame(W, H, 1);
  screen_text(0, 0, "AB");
  set_text_colour(12);
  screen_text(0, 1, "CD");
  screen_text(0, 2, "EF");
  EXPECT_EQ(test::screen_cell_colour(0, 0), 7);
  EXPECT_EQ(test::screen_cell_colour(1, 0), 7);
  EXPECT_EQ(test::screen_cell_colour(0, 1), 12);
  EXPECT_EQ(test::screen_cell_colour(1, 2), 12);
  EXPECT_EQ(test::screen_row_text(1), "CD");
  // Text in colour 0 is invisible, and the font survives it.
  set_text_colour(0);
  screen_text(0, 3, "GH");
  EXPECT_EQ(test::screen_row_text(3), "");
  set_text_colour(256 + 14);  // the low byte counts
  screen_text(0, 4, "IJ");
  EXPECT_EQ(test::screen_row_text(4), "IJ");
  EXPECT_EQ(test::screen_cell_colour(1, 4), 14);
  set_text_colour(7);
  EXPECT_EQ(test::screen_cell_colour(0, 0), 7);
}

TEST(ScreenText, SpacingColumnsStayUntouchedAtScaleThree) {
  test::test_frame(W, H, 3);
  fill_box(0, 0, W, H, 5);
  screen_text(0, 1, "WMWM");  // glyph rows 16 to 28, cells 9 pixels wide
  int outside = 0, inside_wrong = 0;
  for (int y = 14; y <= 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const int p = screen_pixel(x, y);
      if (y >= 16 && y <= 28 && x < 36 && x % 9 != 8)
        inside_wrong += p != 0 && p != 7;
      else
        outside += p != 5;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(inside_wrong, 0);
  EXPECT_EQ(test::screen_text_at(0, 1, 5), "WMWM?");  // the fill right of the text is left
}

TEST(ScreenText, UnknownFontScalesGiveScaleFive) {
  test::test_frame(W, H, 5);
  const int bytes = 256 * glyph_bytes;
  const std::vector<uint8_t> five(font_glyphs, font_glyphs + bytes);
  for (int scale : {0, 9, -3}) {
    init_font(scale);
    EXPECT_EQ(glyph_width, 16);
    EXPECT_EQ(glyph_height, 24);
    EXPECT_EQ(text_height, 26);
    ASSERT_EQ(256 * glyph_bytes, bytes);
    EXPECT_EQ(std::vector<uint8_t>(font_glyphs, font_glyphs + bytes), five);
  }
}

TEST(ScreenText, TextRefreshesItsRows) {
  test::test_frame(W, H, 1);
  plat_invalid_top = -1;
  plat_invalid_bottom = -1;
  screen_text(4, 2, "abc");  // y 21 to 28
  refresh_screen();
  EXPECT_EQ(plat_invalid_top.load(), 21);
  EXPECT_EQ(plat_invalid_bottom.load(), 29);
}

TEST(ScreenText, DebugCountersWrapAtOneThousand) {
  test::test_frame(W, H, 1);
  debug_counter("n=");
  EXPECT_EQ(test::screen_text_at(25, 0, 5), "n=  0");
  for (int i = 1; i < 1000; ++i) debug_counter("n=");
  EXPECT_EQ(test::screen_text_at(25, 0, 5), "n=999");
  debug_counter("n=");
  EXPECT_EQ(test::screen_text_at(25, 0, 5), "n=  0");
  debug_counter_left("L");
  debug_counter_left("L");
  debug_counter_middle("M");
  EXPECT_EQ(test::screen_row_text(0), "     L  1      M  0      n=  0");
}

// With the diagnostic log open, refused text is logged and reported.
std::string read_log() {
  std::string text;
  std::rewind(dump_file);
  for (int c; (c = std::fgetc(dump_file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(ScreenText, RefusedTextIsLoggedAndReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::test_frame(W, H, 1);
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(
      {
        dump_file = std::tmpfile();
        screen_text_px(W - 12, 0, "ABC");  // "A" fits, "B" would pass the right edge
      },
      1258,
      test::screen_glyph_px(W - 12, 0) == 'A' && test::screen_glyph_px(W - 4, 0) == -1 &&
          read_log().find("\nScreen write error\n[ABC]   x=628   y=0   (640  480)") == 0);
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(
      {
        dump_file = std::tmpfile();
        screen_text_px(0, H - 8, "A");
      },
      1258, untouched());
}

}  // namespace
}  // namespace ombrix

// The screen reader and the frame-buffer fixture of the tests.

#include "tests/support/support.h"

namespace ombrix::test {

void test_frame(int width, int height, int font_scale) {
  make_frame_buffer(width, height);
  convert_palette();
  init_font(font_scale);
}

// Every read holds the screen lock, as the paint does, so that a program
// thread drawing meanwhile is never half seen.
using screen_guard = std::lock_guard<std::recursive_mutex>;

int screen_pixel(int x, int y) {
  // The lock is recursive, so the readers below can hold it over a whole glyph or screen and still
  // call this.
  screen_guard g(screen_lock);
  if (x < 0 || x >= screen_width || y < 0 || y > screen_height) return -1;
  // Rows are stored bottom up, and y runs from 0 to screen_height inclusive. On an 800 x 600 frame
  // y = 600 starts at index 0 and y = 0 at 480000.
  return screen_pixels[static_cast<int64_t>(screen_height - y) * screen_width + x];
}

namespace {

bool cell_in_grid(int column, int row) {
  return font_glyphs != nullptr && column >= 0 && column <= screen_last_col && row >= 0 &&
         row <= screen_last_line;
}

bool glyph_box_in_buffer(int x, int y) {
  // The sums are made in 64 bits so that a large x or y cannot overflow. The extra 1 allows for
  // the row at y = screen_height.
  return font_glyphs != nullptr && x >= 0 && y >= 0 &&
         static_cast<int64_t>(x) + glyph_width <= screen_width &&
         static_cast<int64_t>(y) + glyph_height <= static_cast<int64_t>(screen_height) + 1;
}

// Calls f(pixel) for every pixel of the glyph box at (x0, y0), row after row.
template <typename F>
void for_box_pixels(int x0, int y0, F f) {
  for (int y = 0; y < glyph_height; ++y)
    for (int x = 0; x < glyph_width; ++x) f(screen_pixel(x0 + x, y0 + y));
}

// The box must hold glyph_bytes entries in the glyph's own order, row after row. Only lit or unlit
// is compared, so text is recognised in whatever colour it is drawn.
bool glyph_matches(const std::vector<bool> &box, int code) {
  const uint8_t *glyph = font_glyphs + code * glyph_bytes;
  for (int i = 0; i < glyph_bytes; ++i)
    if ((glyph[i] != 0) != box[i]) return false;
  return true;
}

int cell_x(int column) { return column * text_width; }
// Text rows start one pixel down: with a text height of 16, row 2 starts at y = 33.
int cell_y(int row) { return row * text_height + 1; }

}  // namespace

int screen_glyph_px(int x, int y) {
  screen_guard g(screen_lock);
  if (!glyph_box_in_buffer(x, y)) return -1;
  std::vector<bool> box;
  box.reserve(glyph_bytes);
  bool any = false;
  for_box_pixels(x, y, [&](int p) {
    box.push_back(p != 0);
    any = any || p != 0;
  });
  // An empty box is a space without any search, so no other code with an empty glyph can be
  // returned for it.
  if (!any) return ' ';
  // Codes from 32 up are tried first, so a shape that a control code shares with a printable
  // character reads as the printable one.
  for (int code = 32; code < 160; ++code)
    if (glyph_matches(box, code)) return code;
  for (int code = 0; code < 32; ++code)
    if (glyph_matches(box, code)) return code;
  return -1;
}

std::string screen_read_px(int x, int y, int length) {
  screen_guard g(screen_lock);
  std::string text;
  // Reading stops at the first box that does not fit, so the text can be shorter than asked for. A
  // box that matches no glyph becomes '?', which keeps the later characters in their columns.
  for (int i = 0; i < length && glyph_box_in_buffer(x + i * text_width, y); ++i) {
    const int code = screen_glyph_px(x + i * text_width, y);
    text.push_back(code < 0 ? '?' : static_cast<char>(code));
  }
  return text;
}

int screen_glyph(int column, int row) {
  return cell_in_grid(column, row) ? screen_glyph_px(cell_x(column), cell_y(row)) : -1;
}

std::string screen_text_at(int column, int row, int length) {
  if (!cell_in_grid(column, row)) return "";
  // The length is cut at the last column: with 99 as the last column, 10 characters from column 95
  // become 5.
  const int last = column + length - 1 < screen_last_col ? column + length - 1 : screen_last_col;
  return screen_read_px(cell_x(column), cell_y(row), last - column + 1);
}

std::string screen_row_text(int row) {
  std::string text = screen_text_at(0, row, screen_last_col + 1);
  // In a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

namespace {

::testing::AssertionResult comes_to_read(const std::function<std::string()> &read,
                                         const std::string &text, double seconds,
                                         const char *where) {
  std::string seen = read();
  // Each try stores what it read, so a failure reports the last text seen and not the first.
  if (seen != text) wait_until([&] { return (seen = read()) == text; }, seconds);
  if (seen == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << where << " reads \"" << seen << "\", not \"" << text
                                       << "\"";
}

}  // namespace

::testing::AssertionResult screen_shows(int column, int row, const std::string &text,
                                        double seconds) {
  const std::string where = "row " + std::to_string(row) + " at column " + std::to_string(column);
  // Only as many characters as expected are read, so whatever follows them in the row does not
  // matter.
  return comes_to_read([&] { return screen_text_at(column, row, static_cast<int>(text.size())); },
                       text, seconds, where.c_str());
}

::testing::AssertionResult screen_row_is(int row, const std::string &text, double seconds) {
  const std::string where = "row " + std::to_string(row);
  return comes_to_read([&] { return screen_row_text(row); }, text, seconds, where.c_str());
}

std::vector<std::string> screen_lines() {
  // Held over all rows, so that the lines show one moment of the screen and can be compared as a
  // whole.
  screen_guard g(screen_lock);
  std::vector<std::string> lines;
  for (int row = 0; row <= screen_last_line; ++row) lines.push_back(screen_row_text(row));
  return lines;
}

int screen_cell_colour(int column, int row) {
  screen_guard g(screen_lock);
  if (!cell_in_grid(column, row)) return -1;
  int colour = -1;
  for_box_pixels(cell_x(column), cell_y(row), [&](int p) {
    // Unlit pixels do not count, and -2 for mixed colours is final. Example: 0, 15, 15 gives 15,
    // and a 14 after them gives -2; a cell with nothing lit stays at -1.
    if (p == 0 || colour == -2) return;
    colour = colour == -1 ? p : (colour == p ? colour : -2);
  });
  return colour;
}

}  // namespace ombrix::test

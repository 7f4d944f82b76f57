// Text output: the glyph store built from the source bitmaps at the chosen
// font scale (in colour 7, built once), the text colour of each thread,
// text on the character grid and at pixel positions, and the debug
// counters.

#include <cstdio>
#include <cstring>
#include <new>

#include "frame/frame.h"

namespace ombrix {

uint8_t *font_glyphs = nullptr;
int glyph_width = 0, glyph_height = 0, glyph_bytes = 0, char_spacing = 0, line_spacing = 0;
int text_width = 0, text_height = 0, screen_last_col = 0, screen_last_line = 0, screen_last_x = 0;

namespace {

// Which pixels of the glyph store are foreground: a glyph is drawn in the
// calling thread's colour from this shape, so that a text colour of 0 does
// not wipe out the font.
uint8_t *font_shape = nullptr;

int counter_left = 0, counter_middle = 0, counter_morse = 0;

struct font_choice {
  const uint8_t *rows;  // the source bitmap, source_rows bytes per glyph
  int source_rows, scale, char_spacing, line_spacing;
};

font_choice choose_font(int font_scale) {
  switch (font_scale) {
    case 1: return {&font_8x8[0][0], 8, 1, 0, 2};
    case 2: return {&font_8x12[0][0], 12, 1, 0, 2};
    case 3: return {&font_8x13[0][0], 13, 1, 1, 2};
    case 4: return {&font_8x8[0][0], 8, 2, 0, 4};
    default: return {&font_8x12[0][0], 12, 2, 0, 2};
  }
}

// Writes "label%3d" at column `column` of row 0, refreshes and advances the
// counter, which wraps from 999 to 0.
void show_debug_counter(int column, int &counter, const char *label) {
  char text[512];
  std::snprintf(text, sizeof text, "%s%3d", label ? label : "", counter);
  screen_text(column, 0, text);
  refresh_screen();
  ++counter;
  if (counter >= 1000) counter = 0;
}

}  // namespace

void init_font(int font_scale) {
  // Readers of the screen look at the glyph store under the same lock.
  std::lock_guard<std::recursive_mutex> g(screen_lock);
  delete[] font_glyphs;
  delete[] font_shape;
  font_glyphs = nullptr;
  font_shape = nullptr;
  const font_choice f = choose_font(font_scale);
  glyph_width = 8 * f.scale;
  glyph_height = f.source_rows * f.scale;
  glyph_bytes = glyph_width * glyph_height;
  char_spacing = f.char_spacing;
  line_spacing = f.line_spacing;
  font_glyphs = new (std::nothrow) uint8_t[256 * static_cast<size_t>(glyph_bytes)]();
  font_shape = new (std::nothrow) uint8_t[256 * static_cast<size_t>(glyph_bytes)]();
  if (!font_glyphs || !font_shape) {
    delete[] font_glyphs;
    delete[] font_shape;
    font_glyphs = nullptr;
    font_shape = nullptr;
    internal_error_code.store(1035);
    return;
  }
  for (int code = 0; code < 160; ++code) {
    const uint8_t *source = f.rows + code * f.source_rows;
    uint8_t *glyph = font_shape + code * glyph_bytes;
    for (int row = 0; row < glyph_height; ++row) {
      const uint8_t bits = source[row / f.scale];
      for (int col = 0; col < glyph_width; ++col)
        glyph[row * glyph_width + col] = (bits >> (7 - col / f.scale)) & 1;
    }
  }
  for (int i = 0; i < 256 * glyph_bytes; ++i) font_glyphs[i] = font_shape[i] ? 7 : 0;
  text_width = glyph_width + char_spacing;
  text_height = glyph_height + line_spacing;
  screen_last_line = (screen_height - 1) / text_height - 1;
  screen_last_x = screen_width - 1;
  screen_last_col = screen_width / text_width - 1;
}

void font_cell_size(int font_scale, int &width, int &height) {
  const font_choice f = choose_font(font_scale);
  width = 8 * f.scale + f.char_spacing;
  height = f.source_rows * f.scale + f.line_spacing;
}

// The colour of the calling thread's text: each thread that draws text has
// its own, so that two threads drawing at once never change each other's.
thread_local uint8_t text_colour = 7;

void set_text_colour(int colour) { text_colour = static_cast<uint8_t>(colour); }

namespace {

// One glyph at (x, y) in the calling thread's text colour on colour 0.
void put_glyph(int x, int y, int code) {
  uint8_t cell[40 * 40];
  const int n = glyph_bytes;
  if (n <= 0 || n > static_cast<int>(sizeof cell)) return;
  const uint8_t *shape = font_shape + code * n;
  for (int i = 0; i < n; ++i) cell[i] = shape[i] ? text_colour : 0;
  put_box(x, y, glyph_width, glyph_height, cell);
}

}  // namespace

void screen_text(int column, int row, const char *text) {
  if (!text || column < 0 || row < 0 || row > screen_last_line) return;
  const size_t length = std::strlen(text);
  const int x = column * text_width;  // column <= screen_last_col below: no overflow
  const int y = row * text_height + 1;
  if (static_cast<int64_t>(column) + static_cast<int64_t>(length) <= screen_last_col) {
    screen_text_px(x, y, text);
    return;
  }
  int count = screen_last_col - column + 1;
  if (count <= 0) return;
  if (count > 511) count = 511;
  if (static_cast<size_t>(count) > length) count = static_cast<int>(length);
  char cut[512];
  std::memcpy(cut, text, static_cast<size_t>(count));
  cut[count] = 0;
  screen_text_px(x, y, cut);
}

void screen_text_px(int x, int y, const char *text) {
  if (!text || !font_glyphs) return;
  bool refused = x < 0 || y < 0 || static_cast<int64_t>(y) + glyph_height >= screen_height;
  int64_t px = x;
  for (const char *p = text; !refused && *p; ++p) {
    int code = static_cast<unsigned char>(*p);
    if (code > 160) code = 1;
    if (px + text_width > screen_width) {
      refused = true;
      break;
    }
    put_glyph(static_cast<int>(px), y, code);
    px += text_width;
  }
  if (refused && dump_file) {
    log_printf("\nScreen write error");
    log_printf("\n[%s]   x=%d   y=%d   (%d  %d)", text, x, y, screen_width, screen_height);
    omberr(1258);
  }
}

void debug_counter_left(const char *label) { show_debug_counter(5, counter_left, label); }
void debug_counter_middle(const char *label) { show_debug_counter(15, counter_middle, label); }
void debug_counter(const char *label) { show_debug_counter(25, counter_morse, label); }

}  // namespace ombrix

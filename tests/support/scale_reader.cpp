// The reader of frequency-scale labels and numbers on the screen.
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace ombrix::test {

std::string number_at(int x, int y) {
  std::string text;
  // A glyph box outside the frame buffer reads as -1, which is no number character, so the loop
  // ends at the screen's edge too.
  for (int i = 0;; i++) {
    const int c = screen_glyph_px(x + i * text_width, y);
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::vector<scale_label> read_scale_labels(int x1, int x2, int y) {
  std::vector<scale_label> labels;
  if (x2 < x1) return labels;
  std::vector<int> tick_row(static_cast<size_t>(x2 - x1 + 1));
  for (int x = x1; x <= x2; x++) {
    tick_row[x - x1] = screen_pixel(x, y + text_height - 1);
    const bool tick = tick_row[x - x1] == 14 || tick_row[x - x1] == 15;
    // A tick pixel inside the glyph box would keep the digit from matching, so it is blanked after
    // its colour was saved. This changes the frame buffer: reading the same labels again needs a
    // fresh capture.
    if (tick && text_height - 1 < 2 + glyph_height) set_pixel(x, y + text_height - 1, 0);
  }
  for (int x = x1; x < x2; x++) {
    const int g = screen_glyph_px(x, y + 2);
    if (g < '0' || g > '9') continue;
    const std::string text = number_at(x, y + 2);
    scale_label label{text, x + text.size() * text_width / 2.0, true};
    for (int dx = -1; dx <= 1; dx++) {
      const int column = static_cast<int>(label.centre) + dx;
      if (column < x1 || column > x2 || tick_row[column - x1] != 15) label.ticked = false;
    }
    labels.push_back(label);
    // The loop's own step adds the missing one: three characters of width 8 move x by 23 + 1 = 24.
    x += static_cast<int>(text.size()) * text_width - 1;
  }
  return labels;
}

}  // namespace ombrix::test

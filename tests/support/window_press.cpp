// Presses on the boxes of a small window and typing into its number field,
// as the tests of the windows drive them.
#include "tests/support/support.h"

namespace ombrix::test {

namespace {
void press_at(int x, int y, void (*press)()) {
  mouse_x = x;
  mouse_y = y;
  left_click_state = 1;
  press();
}
void release() {
  left_click_state = 2;
  mouse_continue_step();
}
}  // namespace

void click_window_at(int x, int y, void (*press)()) {
  press_at(x, y, press);
  release();
}

void click_window_box(const box *boxes, int k, void (*press)()) {
  const box &b = boxes[k];
  press_at((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2, press);
  ASSERT_EQ(mouse_action.load(), k + 1);
  release();
}

void type_number_field(int mode, const std::string &text) {
  ASSERT_EQ(number_field_mode.load(), mode);
  for (char c : text + "\r") {
    current_key = c;
    edit_number_field();
  }
  ASSERT_NE(number_field_mode.load() & 128, 0);
  mouse_continue_step();
  EXPECT_EQ(number_field_mode.load(), 0);
  EXPECT_EQ(mouse_action.load(), 0);
}

}  // namespace ombrix::test

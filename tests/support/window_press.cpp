// Presses on the boxes of a small window, the drag of a whole window by an
// edge and its result on the screen, and typing into a number field, as
// the tests of the windows drive them.
#include "tests/support/support.h"

namespace ombrix::test {

namespace {
// Plays a user's mouse and keyboard by setting the shared input state and then calling the
// window's own routines directly on the calling thread. A press sets position and button before
// the press routine runs, and a release sets the button state to 2 before mouse_continue_step,
// because those routines read what was stored just before. Results are checked through
// mouse_action, number_field_mode, the frame buffer and window_table.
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
  // Boxes count from 0 but actions from 1, so box 2 must give action 3. A failed assertion returns
  // from this helper only, with the button still held.
  ASSERT_EQ(mouse_action.load(), k + 1);
  release();
}

void drag_window_box(const box *boxes, int k, void (*press)(), const std::vector<mouse_step> &steps) {
  const box b = boxes[k];
  const int x = (b.x1 + b.x2) / 2, y = (b.y1 + b.y2) / 2;
  mouse_x = x;
  mouse_y = y;
  // Clears any earlier action, so the check after the press proves that this press set it.
  mouse_action = 0;
  left_click_state = 1;
  press();
  ASSERT_EQ(mouse_action.load(), k + 1);
  for (const mouse_step &s : steps) {
    // Steps are offsets from the press point and do not add up: dx 5 then dx 10 ends at 10.
    mouse_x = x + s.dx;
    mouse_y = y + s.dy;
    mouse_continue_step();
  }
  left_click_state = 2;
  mouse_continue_step();
  EXPECT_EQ(mouse_action.load(), 0);
}

::testing::AssertionResult shows_moved_window(const window_edges &before, const window_edges &after,
                                              int slot, int type, int frame_colour) {
  // Edges are inclusive, so the new frame's own pixels are not counted as leftovers.
  auto inside = [](const window_edges &e, int x, int y) {
    return x >= e.xleft && x <= e.xright && y >= e.ytop && y <= e.ybottom;
  };
  int left = 0, first_x = 0, first_y = 0;
  // A pixel beyond the buffer reads as -1 and so counts as not blank; only the first offender's
  // position is kept.
  for (int y = before.ytop; y <= before.ybottom; y++)
    for (int x = before.xleft; x <= before.xright; x++)
      if (!inside(after, x, y) && screen_pixel(x, y) != 0 && left++ == 0) first_x = x, first_y = y;
  if (left != 0)
    return ::testing::AssertionFailure() << left << " pixels of the old area are not blank, the first at ("
                                         << first_x << ", " << first_y << ")";
  const int mx = (after.xleft + after.xright) / 2, my = (after.ytop + after.ybottom) / 2;
  const int frame[][2] = {{after.xleft, after.ytop}, {after.xright, after.ytop},
                          {after.xleft, after.ybottom}, {after.xright, after.ybottom},
                          {mx, after.ytop}, {mx, after.ybottom}, {after.xleft, my}, {after.xright, my}};
  for (const auto &f : frame)
    if (screen_pixel(f[0], f[1]) != frame_colour)
      return ::testing::AssertionFailure() << "the frame at (" << f[0] << ", " << f[1] << ") has colour "
                                           << screen_pixel(f[0], f[1]);
  // Checked before the table is indexed, so a bad slot gives a failure message.
  if (slot < 0 || slot >= WINDOW_TABLE_SIZE) return ::testing::AssertionFailure() << "no slot " << slot;
  const auto &t = window_table[slot];
  if (t.type != type || t.x1 != after.xleft || t.x2 != after.xright || t.y1 != after.ytop ||
      t.y2 != after.ybottom)
    return ::testing::AssertionFailure() << "window_table[" << slot << "] = {" << t.type << ", " << t.x1
                                         << ", " << t.x2 << ", " << t.y1 << ", " << t.y2 << "}";
  return ::testing::AssertionSuccess();
}

void type_number_field(int mode, const std::string &text) {
  ASSERT_EQ(number_field_mode.load(), mode);
  // The carriage return is Enter: "48" makes three calls, one key each.
  for (char c : text + "\r") {
    current_key = c;
    edit_number_field();
  }
  // Bit 128 must be set once Enter is handled; the step that follows must then bring both the
  // field mode and the mouse action back to 0.
  ASSERT_NE(number_field_mode.load() & 128, 0);
  mouse_continue_step();
  EXPECT_EQ(number_field_mode.load(), 0);
  EXPECT_EQ(mouse_action.load(), 0);
}

}  // namespace ombrix::test

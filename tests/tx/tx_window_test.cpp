// The TX window of a receive run, made and served in the process as the
// driver, the narrowband thread and the screen thread do: its place, the
// frequency typed and shown with every digit, the buttons, the processor
// file chosen by number (a refused one keeps the old), the drag and F1.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "params/params.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

class TxWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    run_mode = 3;
    rec_parfile_name[0] = 0;
    ui.tx_ad_device_no = ui.tx_da_device_no = 0;
    ui.tx_da_channels = 2;
    ui.tx_da_bytes = ui.tx_ad_bytes = 2;
    ui.tx_ad_speed = ui.tx_da_speed = 48000;
    ui.network_flag = 0;
    ui.parport = 0;
    file_state = 0;
    window_count = 0;
    wg_open = hg_open = bg_open = ag_open = cg_open = pg_open = eg_open = mg_open = fg_open = 0;
    number_field_mode = 0;
    mouse_action = 0;
    left_click_state = 0;
    tg = {};
    tg.ssbproc_no = 3;
    tx_passband_offset_hz = 0.0f;
  }
  void TearDown() override { run_mode = 0; }

  void click_box(int k) { test::click_window_box(tg_boxes, k, tg_mouse_press); }
  void type_field(int mode, const std::string &text) { test::type_number_field(mode, text); }
  // The texts of the two boxes as the screen job draws them.
  std::string shown(int k, int length) {
    tg_show_values();
    const box &b = tg_boxes[k];
    return test::screen_read_px(b.x1 + text_width / 2 - 1, b.y1 + 2, length);
  }
  void write_ssb_file(int number, int level) {
    const int32_t keep = tg.ssbproc_no;
    tg.ssbproc_no = number;
    default_ssb_params();
    txssb.level_db = level;
    save_tx_proc_params(0);
    tg.ssbproc_no = keep;
  }
  test::temp_working_dir wd;
};

TEST_F(TxWindow, WithoutARecordItSitsInTheLowerRightCornerAndClampsTheFileNumber) {
  for (const int32_t number : {20, -3, 9}) {
    std::remove((std::string(mode_parfile_names[3]) + "_tg").c_str());
    window_count = 0;
    tg = {};
    tg.ssbproc_no = number;
    init_tg_window();
    EXPECT_EQ(tg.xright, screen_width - text_width);
    EXPECT_EQ(tg.xright - tg.xleft, 16 * text_width);
    EXPECT_EQ(tg.ybottom, screen_height - 4 * text_height);
    EXPECT_EQ(tg.ybottom - tg.ytop, 4 * text_height);
    EXPECT_EQ(tg.ssbproc_no, number > 15 ? 15 : number < 0 ? 0 : number);
    ASSERT_EQ(window_count.load(), 1);
    EXPECT_EQ(window_table[0].type, WIN_TX);
  }
}

// The frequency typed into the frequency box comes back from the frame
// buffer with every digit before the point, and from the saved record.
TEST_F(TxWindow, TheTypedFrequencyIsShownWithEveryDigit) {
  init_tg_window();
  struct freq_case {
    const char *typed, *shown;
    double freq;
    float phase_hz;  // the frequency the phase step is made from
  };
  const freq_case cases[] = {
    {"1296.1", "1296.100000", 1296.1, 46000.0f},
    {"7.1234567", "  7.123457", 7.1234567, 46000.0f},
    {"10368.2", "10368.200000", 10368.2, 46000.0f},
    {"0.05", "  0.050000", 0.05, 46000.0f},
    {"0.01", "  0.010000", 0.01, 10000.0f},
  };
  for (const freq_case &c : cases) {
    SCOPED_TRACE(c.typed);
    click_box(7);
    type_field(5, c.typed);
    EXPECT_DOUBLE_EQ(tg.freq, c.freq);
    EXPECT_EQ(shown(7, static_cast<int>(std::string(c.shown).size())), c.shown);
    EXPECT_FLOAT_EQ(tx_phase_step.load(), c.phase_hz * 6.2831855f / 48000.0f);
    tg.freq = 0.0;
    ASSERT_EQ(read_window_record(WINREC_TG), 1);
    EXPECT_DOUBLE_EQ(tg.freq, c.freq);
  }
}

TEST_F(TxWindow, TheButtonsStepTheFrequency) {
  init_tg_window();
  tg.freq = 144.3;
  tg.fq_inc = 0.001;
  click_box(4);
  EXPECT_DOUBLE_EQ(tg.freq, 144.301);
  click_box(5);
  click_box(5);
  EXPECT_DOUBLE_EQ(tg.freq, 144.299);
  EXPECT_EQ(shown(7, 10), "144.299000");
  // With the network flag 2 the buttons do nothing.
  ui.network_flag = 2;
  click_box(4);
  EXPECT_DOUBLE_EQ(tg.freq, 144.299);
}

// A number whose file is read is taken, with the file's values; one whose
// file is missing or refused leaves the old number, on the screen and in
// the record, and the old file's values.
TEST_F(TxWindow, TheProcessorFileNumberChanges) {
  write_ssb_file(3, 3);
  write_ssb_file(5, 5);
  write_ssb_file(8, -1);  // refused: a level below 0
  ASSERT_EQ(read_tx_proc_params(), 1);
  init_tg_window();
  EXPECT_EQ(shown(6, 7), "Proc 03");
  struct number_case {
    const char *typed;
    int32_t number, level;
  };
  const number_case cases[] = {{"5", 5, 5}, {"8", 5, 5}, {"4", 5, 5}, {"3", 3, 3}, {"16", 3, 3}};
  for (const number_case &c : cases) {
    SCOPED_TRACE(c.typed);
    click_box(6);
    type_field(3, c.typed);
    EXPECT_EQ(tg.ssbproc_no, c.number);
    EXPECT_EQ(txssb.level_db, c.level);
    char text[8];
    std::snprintf(text, sizeof text, "Proc %02d", c.number);
    EXPECT_EQ(shown(6, 7), text);
    tg.ssbproc_no = -1;
    ASSERT_EQ(read_window_record(WINREC_TG), 1);
    EXPECT_EQ(tg.ssbproc_no, c.number);
  }
}

TEST_F(TxWindow, AnEdgeDragMovesTheWholeWindow) {
  init_tg_window();
  const window_edges before = edges_of(tg);
  const box top = tg_boxes[0];
  mouse_x = (top.x1 + top.x2) / 2;
  mouse_y = top.y1 + 1;
  left_click_state = 1;
  tg_mouse_press();
  ASSERT_EQ(mouse_action.load(), 1);
  mouse_continue_step();  // the first step only takes the position
  mouse_x = mouse_x - 100;
  mouse_y = mouse_y - 150;
  mouse_continue_step();
  left_click_state = 2;
  mouse_continue_step();
  EXPECT_EQ(mouse_action.load(), 0);
  EXPECT_EQ(tg.xleft, before.xleft - 100);
  EXPECT_EQ(tg.ytop, before.ytop - 150);
  EXPECT_EQ(tg.xright - tg.xleft, before.xright - before.xleft);
  EXPECT_EQ(tg.ybottom - tg.ytop, before.ybottom - before.ytop);
  EXPECT_EQ(window_table[0].x1, tg.xleft);
  EXPECT_EQ(window_table[0].y1, tg.ytop);
}

// Read back from the frame buffer: the old area blanked, the window drawn
// at its new place, its slot rewritten and its record saved.
TEST_F(TxWindow, AMovedWindowIsBlankedWhereItWasAndSavedWhereItWent) {
  init_tg_window();
  const window_edges before = edges_of(tg);
  test::drag_window_box(tg_boxes, 2, tg_mouse_press, {{0, 0}, {-50, -60}, {-120, -100}});
  const window_edges after = edges_of(tg);
  EXPECT_EQ(after.xleft - before.xleft, -120);
  EXPECT_EQ(after.ytop - before.ytop, -100);
  EXPECT_TRUE(test::shows_moved_window(before, after, 0, WIN_TX));
  tg = {};
  ASSERT_EQ(read_window_record(WINREC_TG), 1);
  EXPECT_EQ(edges_of(tg), after);
}

TEST_F(TxWindow, PressesReachItThroughTheWindowTable) {
  register_tx_routines();
  EXPECT_EQ(window_routine_table[WIN_TX].press, &tg_mouse_press);
  EXPECT_EQ(window_routine_table[WIN_TX].help, &tg_help);
  EXPECT_EQ(screen_routines.tg_show_values, &tg_show_values);
}

}  // namespace
}  // namespace ombrix

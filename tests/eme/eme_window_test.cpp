// The EME window on the real frame buffer: made small or large, its button,
// its edges dragged, the call and locator fields typed through the number
// field, the call search with its wildcards, the list of several matches,
// a station without a position, and its help. The screen is read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eme/eme.h"
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"

namespace ombrix {
namespace {

using test::read_file;
using test::screen_read_px;
using test::write_file;

// The colours of the text's pixels in `length` glyph boxes from (x, y): the
// one colour, 0 when blank, -1 when mixed.
int text_colour(int x, int y, int length) {
  int colour = 0;
  for (int i = 0; i < length * text_width; i++)
    for (int j = 0; j < glyph_height; j++) {
      const int p = test::screen_pixel(x + i, y + j);
      if (p <= 0) continue;
      if (colour != 0 && colour != p) return -1;
      colour = p;
    }
  return colour;
}

// The station table the window loads: the own station is in Stockholm.
constexpr const char *DX_DATA =
    "9\n"
    "A1AA          10.00 10.00\n"
    "A2AA          11.00 10.00\n"
    "A3AA          12.00 10.00\n"
    "A4AAAAA       13.00 10.00\n"
    "A5AAAAA       14.00 10.00\n"
    "A6AAAAA       15.00 10.00\n"
    "A7AA          16.00 10.00\n"
    "K1JT          40.48 75.04\n"
    "NOPOS         1000.00 1000.00\n"
    "9\n";

class EmeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    ASSERT_EQ(mkdir(EME_DIRECTORY, 0755), 0);
    write_file(DX_DATA_FILE, DX_DATA);
    write_file("help.omb", read_file(std::string(OMBRIX_SOURCE_DIR) + "/data/help.omb"));
    run_mode = 1;
    rec_parfile_name[0] = 0;
    own_info = {1, 0, 59.33f, 18.07f};
    own_info_state = 2;
    hg.ybottom = 300;
    fg.ytop = 400;
    window_count = 0;
    eg_open = 0;
    moon_tracking = 0;
    number_field_mode = 0;
    mouse_action = 0;
    left_click_state = 0;
    if (semaphores[SEM_KEY].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
  }
  void TearDown() override { run_releases(); }

  // A press on box k of the window and its release, and text typed into
  // the field it opens, as the narrowband thread serves them.
  void click_box(int k) { test::click_window_box(eg_boxes, k, eg_mouse_press); }
  void type_field(const std::string &text) { test::type_number_field(4, text); }
  void large_window() {
    init_eg_window();
    ASSERT_EQ(window_count.load(), 1);
    click_box(4);  // the minimise button: large
    ASSERT_EQ(eg.minim, 0);
    ASSERT_EQ(moon_tracking, 1);
  }
  void enter_call(const std::string &pattern) {
    click_box(6);
    type_field(pattern);
  }
  int tw() const { return text_width; }
  std::string call_field() { return screen_read_px(tw() / 2 + eg_boxes[6].x1, eg_boxes[6].y1 + 2, 12); }
  std::string locator_row() {
    const int y = eg_boxes[5].y1 + 2;
    return screen_read_px(tw() / 2 + eg.xleft, y, 3) + "|" + screen_read_px(tw() / 2 + eg_boxes[5].x1, y, 6) +
           "|" + screen_read_px(tw() / 2 + eg_boxes[5].x2, y, 6);
  }
  std::string match_line(int n) {
    return screen_read_px(tw() / 2 + eg.xleft, eg_boxes[6].y1 + 3 + n * text_height, 17);
  }
  std::string own_moon() { return screen_read_px(tw() / 2 + eg.xleft, eg.ytop + 2, 17); }
  std::string dx_moon() { return screen_read_px(tw() / 2 + eg.xleft, eg.ytop + text_height + 1, 17); }
  std::string tx_pol() {
    return screen_read_px(static_cast<int>(eg.xleft + 1.5 * tw()), text_height / 2 + eg_boxes[6].y2, 12);
  }
  test::temp_working_dir wd;
};

TEST_F(EmeWindow, SmallAtFirstThenLargeWithTheOwnMoonLineAfterItsButton) {
  init_eg_window();
  ASSERT_EQ(window_count.load(), 1);
  EXPECT_EQ(window_table[0].type, WIN_EME);
  EXPECT_EQ(eg.minim, 1);
  EXPECT_EQ(moon_tracking, 0);
  EXPECT_EQ(eg.xright - eg.xleft, 2 * tw() - 1);
  EXPECT_EQ(eg.ybottom - eg.ytop, static_cast<int>(1.5 * text_height - 1));
  EXPECT_EQ(eg_boxes[5].x1, -1);
  EXPECT_EQ(dx_count, 9);
  click_box(4);
  EXPECT_EQ(eg.minim, 0);
  EXPECT_EQ(moon_tracking, 1);
  EXPECT_EQ(eg.xright - eg.xleft, 18 * tw());
  EXPECT_EQ(eg.ybottom - eg.ytop, 6 * text_height + 3);
  EXPECT_EQ(window_table[0].x1, eg.xleft);
  EXPECT_EQ(window_table[0].y2, eg.ybottom);
  // The own station's moon line, as the computation gives it now.
  float az, el;
  ASSERT_EQ(std::sscanf(own_moon().c_str(), "az=%f el=%f", &az, &el), 2) << own_moon();
  const moon_place p = moon_at_station(moon_sky_at(utc_seconds(), 0), 18.07f, std::cos(59.33f * M_PI / 180),
                                       std::sin(59.33f * M_PI / 180), false);
  EXPECT_NEAR(az, p.az * 180 / M_PI, 0.2);
  EXPECT_NEAR(el, p.el * 180 / M_PI, 0.2);
  EXPECT_EQ(text_colour(tw() / 2 + eg.xleft, eg.ytop + 2, 17), 7);
  // The record keeps the large window for the next run.
  EXPECT_NE(read_file("par_cw_eg").find("minim [0]"), std::string::npos) << read_file("par_cw_eg");
  // With "Auto init" off the window stays small whatever the record says.
  run_releases();
  own_info_state = 1;
  window_count = 0;
  init_eg_window();
  EXPECT_EQ(eg.minim, 0);
  EXPECT_EQ(moon_tracking, 0);
  EXPECT_EQ(eg.xright - eg.xleft, 2 * tw() - 1);
  EXPECT_EQ(dx_table, nullptr) << "no table without the whole own record";
}

TEST_F(EmeWindow, ARunWithARecordingsOwnParameterFileMakesNoWindow) {
  std::strcpy(rec_parfile_name, "par_test_raw");
  init_eg_window();
  EXPECT_EQ(window_count.load(), 0);
  EXPECT_EQ(eg_open, 0);
  rec_parfile_name[0] = 0;
}

TEST_F(EmeWindow, ACallSelectsItsStationWithDistanceBearingAndBothMoonLines) {
  large_window();
  enter_call("K1JT");
  EXPECT_EQ(dx_selected, 1);
  EXPECT_EQ(call_field(), "K1JT        ");
  // K1JT stands at 40.48 N 75.04 W in the table: + East for the selection.
  EXPECT_NEAR(dx_lon, -75.04f, 0.05);
  EXPECT_NEAR(dx_lat, 40.48f, 0.05);
  float km, bearing;
  distance_bearing(km, bearing, 59.33f, 18.07f, dx_lat, dx_lon);
  char want[64];
  std::snprintf(want, sizeof want, "%-3d|FN20ll|%-6d", static_cast<int>(bearing * 57.29578f), static_cast<int>(km));
  EXPECT_EQ(locator_row(), want);
  EXPECT_NEAR(km, 6390, 30);
  EXPECT_EQ(text_colour(tw() / 2 + eg_boxes[6].x1, eg_boxes[6].y1 + 2, 12), 10);
  EXPECT_EQ(moon_update_time, 0.0) << "the next moon update follows at once";
  update_moon_position();
  float az, el;
  ASSERT_EQ(std::sscanf(dx_moon().c_str(), "az=%f el=%f", &az, &el), 2) << dx_moon();
  EXPECT_EQ(text_colour(tw() / 2 + eg.xleft, eg.ytop + text_height + 1, 17), 10);
  int pol = -1;
  ASSERT_EQ(std::sscanf(tx_pol().c_str(), "Tx pol %d", &pol), 1) << tx_pol();
  EXPECT_GE(pol, 0);
  EXPECT_LE(pol, 180);

  // A locator typed instead: the call field empties, the locator's centre
  // is the DX position.
  click_box(5);
  type_field("jo65ll");
  EXPECT_EQ(call_field(), "            ");
  EXPECT_EQ(std::string(dx_locator), "JO65ll");
  EXPECT_NEAR(dx_lon, 12.9583f, 1e-3);
  EXPECT_NEAR(dx_lat, 55.4792f, 1e-3);

  // Two characters deselect; so does "?*", which becomes "*".
  for (const char *few : {"K1", "?*J"}) {
    enter_call("K1JT");
    ASSERT_EQ(dx_selected, 1);
    enter_call(few);
    EXPECT_EQ(dx_selected, 0) << few;
    EXPECT_EQ(call_field(), "            ");
    update_moon_position();
    EXPECT_EQ(dx_moon(), std::string(17, ' ')) << "no moon line of a station no longer selected";
    EXPECT_EQ(tx_pol(), std::string(12, ' '));
  }
}

TEST_F(EmeWindow, AStationWithoutAPositionShowsItIsUnknownAndNoFigures) {
  large_window();
  enter_call("K1JT");
  update_moon_position();
  ASSERT_NE(dx_moon(), std::string(17, ' '));
  enter_call("NOPOS");
  EXPECT_EQ(call_field(), "NOPOS       ");
  EXPECT_EQ(match_line(1), "position unknown ");
  EXPECT_EQ(locator_row(), "   |      |      ");
  EXPECT_EQ(dx_selected, 0);
  update_moon_position();
  EXPECT_NE(own_moon().find("az="), std::string::npos) << "the own station's moon stays";
  EXPECT_EQ(dx_moon(), std::string(17, ' '));
  EXPECT_EQ(match_line(1), "position unknown ") << "no \"Tx pol\" written over it";
}

TEST_F(EmeWindow, SeveralMatchesAreListedAndHoldTheMoonLines) {
  large_window();
  enter_call("K1JT");
  update_moon_position();
  const std::string before = dx_moon();
  // Seven stations match: the first six in table order, as far as they fit
  // on two lines of 17 characters; the list is red when one did not fit.
  enter_call("A*A");
  EXPECT_EQ(dx_match_count, 6);
  EXPECT_EQ(call_field(), "            ");
  EXPECT_EQ(match_line(1), "A1AA A2AA A3AA   ");
  EXPECT_EQ(match_line(2), "A4AAAAA A5AAAAA  ");
  EXPECT_EQ(text_colour(tw() / 2 + eg.xleft, eg_boxes[6].y1 + 3 + text_height, 17), 13);
  EXPECT_EQ(dx_selected, 1) << "the earlier station stays selected";
  // Nothing is written over the list while it is shown.
  dx_lon += 40.0f;
  update_moon_position();
  EXPECT_EQ(dx_moon(), before);
  EXPECT_EQ(match_line(1), "A1AA A2AA A3AA   ");
  enter_call("A?AA");
  EXPECT_EQ(dx_match_count, 4);
  EXPECT_EQ(match_line(1), "A1AA A2AA A3AA   ");
  EXPECT_EQ(match_line(2), "A7AA             ");
  EXPECT_EQ(text_colour(tw() / 2 + eg.xleft, eg_boxes[6].y1 + 3 + text_height, 17), 7);
}

TEST_F(EmeWindow, CallPatternsWithWildcards) {
  ASSERT_TRUE(load_station_table());
  const struct {
    const char *pattern;
    std::vector<int> want;  // indexes into the table above
  } cases[] = {
      {"K1JT", {7}},        {"K1J", {}},            {"K1J?", {7}},       {"?1JT", {7}},
      {"*JT", {7}},         {"*J", {}},             {"K*T", {7}},        {"*1*T", {7}},
      {"K1*", {7}},         {"A4*", {3}},           {"A*AA", {0, 1, 2, 3, 4, 5, 6}},
      {"*AAA", {3, 4, 5}},  {"A?AAAAA", {3, 4, 5}}, {"*X*", {}},         {"**1?T", {7}},
      {"*1??T", {}},        {"A1AA?", {0}},  // '?' stands for a blank too
  };
  for (const auto &c : cases) {
    char p[13] = {};
    std::strncpy(p, c.pattern, 12);
    const int n = simplify_call_pattern(p, static_cast<int>(std::strlen(p)));
    int found[10];
    const int count = find_dx_matches(p, n, found, 10);
    EXPECT_EQ(std::vector<int>(found, found + count), c.want) << c.pattern;
  }
  const struct {
    const char *in, *out;
  } simplified[] = {{"?*", "*"}, {"A*?*B", "A*B"}, {"A??B", "A??B"}, {"*?", "*"}, {"K1JT", "K1JT"}};
  for (const auto &s : simplified) {
    char p[13] = {};
    std::strncpy(p, s.in, 12);
    EXPECT_EQ(std::string(p, simplify_call_pattern(p, static_cast<int>(std::strlen(p)))), s.out);
  }
}

TEST_F(EmeWindow, DraggingAnEdgeMovesTheWindowWithoutChangingItsSize) {
  large_window();
  for (int edge = 0; edge < 4; edge++) {
    const window_edges before = edges_of(eg);
    const box b = eg_boxes[edge];
    int x = edge == 2 ? eg.xleft : edge == 3 ? eg.xright : (eg.xleft + eg.xright) / 2;
    int y = edge == 0 ? eg.ytop : edge == 1 ? eg.ybottom : (eg.ytop + eg.ybottom) / 2;
    ASSERT_TRUE(inside(b, x, y));
    mouse_x = x;
    mouse_y = y;
    left_click_state = 1;
    eg_mouse_press();
    ASSERT_EQ(mouse_action.load(), edge + 1);
    // The button held while the mouse moves: the first step takes the
    // position, the next ones move the window.
    const int steps[][2] = {{1, 1}, {11, 6}, {21, 16}};
    for (const auto &s : steps) {
      mouse_x = x + s[0];
      mouse_y = y + s[1];
      mouse_continue_step();
      EXPECT_EQ(eg_dragging, 1);
    }
    left_click_state = 2;
    mouse_continue_step();
    EXPECT_EQ(eg_dragging, 0);
    EXPECT_EQ(mouse_action.load(), 0);
    EXPECT_EQ(eg.xleft - before.xleft, 20) << edge;
    EXPECT_EQ(eg.ytop - before.ytop, 15) << edge;
    EXPECT_EQ(eg.xright - eg.xleft, before.xright - before.xleft);
    EXPECT_EQ(eg.ybottom - eg.ytop, before.ybottom - before.ytop);
    EXPECT_EQ(window_table[eg_slot].x1, eg.xleft);
    EXPECT_EQ(window_table[eg_slot].y1, eg.ytop);
    EXPECT_NE(own_moon().find("az="), std::string::npos) << "the moon line is drawn at the new place";
  }
}

// Read back from the frame buffer: the old area blanked, the window drawn
// at its new place, its slot rewritten and its record saved.
TEST_F(EmeWindow, AMovedWindowIsBlankedWhereItWasAndSavedWhereItWent) {
  large_window();
  const window_edges before = edges_of(eg);
  test::drag_window_box(eg_boxes, 3, eg_mouse_press, {{0, 0}, {30, 20}, {60, 40}});
  EXPECT_EQ(eg_dragging, 0);
  const window_edges after = edges_of(eg);
  EXPECT_EQ(after.xleft - before.xleft, 60);
  EXPECT_EQ(after.ytop - before.ytop, 40);
  EXPECT_TRUE(test::shows_moved_window(before, after, eg_slot, WIN_EME));
  EXPECT_NE(own_moon().find("az="), std::string::npos) << "the moon line is drawn at the new place";
  eg = {};
  ASSERT_EQ(read_window_record(WINREC_EG), 1);
  EXPECT_EQ(edges_of(eg), after);
}

TEST_F(EmeWindow, F1OverTheTopEdgeShowsTheEdgeHelpAndElsewhereNone) {
  large_window();
  mouse_x = (eg.xleft + eg.xright) / 2;
  mouse_y = (eg.ytop + eg.ybottom) / 2;
  current_key = KEY_F1;
  eg_help();
  EXPECT_EQ(current_key.load(), KEY_F1) << "no help over the interior";
  mouse_y = eg.ytop + 1;
  EXPECT_TRUE(test::help_shows(eg_help, " WINDOW EDGES"))
      << test::screen_row_text(0) << "|" << test::screen_row_text(1);
}

}  // namespace
}  // namespace ombrix

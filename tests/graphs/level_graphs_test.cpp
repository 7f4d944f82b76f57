// The coherent graph, the meter graph and the polarisation graph on a whole
// run: their records (defaults, the checks of a read record, saved and read
// back), the phase plane and the oscilloscope of a tone, the meter's level
// against its scale, its buttons, its closing, the adaptive polarisation of
// a two-channel tone, and the polarisation picked with the mouse, drawn
// where the pointer was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>

#include "graphs/graphs.h"
#include "morse/morse.h"
#include "params/params.h"
#include "tests/support/chain_run.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;
constexpr double TONE = RATE / 2.0 - 3000.0;

struct LevelGraphs : ::testing::Test {
  test::temp_working_dir dir;
  test::chain_run run;
  test::iq_tone tone;
  double amplitude = 3000.0;
  double key_period = 0.0;  // seconds of one key-down plus key-up; 0 steady
  void TearDown() override { run.stop(); }
  // A tone at TONE, keyed on and off in halves of key_period when set.
  void tone_source() {
    run.source = [this](int64_t m, double &re, double &im) {
      const bool key_up =
          key_period > 0.0 && std::fmod(static_cast<double>(m) / RATE, key_period) >= key_period / 2;
      tone.next(TONE, RATE, key_up ? 0.0 : amplitude, re, im);
    };
  }
  bool start_on_tone() {
    if (!run.start(RATE, false)) return false;
    tone_source();
    run.run_until(1.0);
    const bool clicked = run.click(TONE);
    EXPECT_EQ(internal_error_code.load(), 0);
    EXPECT_EQ(run_status.load(), 0);
    return clicked;
  }
};

// A press at (x, y) served by the window's press routine, and its release
// (or a move while held), as the narrowband thread serves them.
void press(void (*routine)(), int x, int y) {
  mouse_x = x;
  mouse_y = y;
  mouse_action = 0;
  left_click_state = 1;
  routine();
}
void hold_at(int x, int y) {
  mouse_x = x;
  mouse_y = y;
  left_click_state = 1;
  if (mouse_action != 0 && mouse_continue.load() != nullptr) mouse_continue.load()();
}
void release() {
  left_click_state = 2;
  if (mouse_action != 0 && mouse_continue.load() != nullptr) mouse_continue.load()();
}
int mid_x(const box &b) { return (b.x1 + b.x2) / 2; }
int mid_y(const box &b) { return (b.y1 + b.y2) / 2; }
void click(void (*routine)(), const box &b) {
  press(routine, mid_x(b), mid_y(b));
  release();
}

// The window_table entry of a window type, -1 when none.
int table_slot(int type) {
  for (int k = 0; k < window_count; k++)
    if (window_table[k].type == type) return k;
  return -1;
}

// A whole-window drag by the left edge, 40 pixels left and 30 down in two
// steps, read back from the frame buffer: the old area blank, the frame at
// the new place, the window_table slot rewritten. A dot painted where
// neither place reaches, inside the rectangle that holds both, is left
// alone: only the window's own areas are blanked.
void drag_down_left_shows(const box *boxes, void (*press)(), const std::function<window_edges()> &edges,
                          int type) {
  const window_edges before = edges();
  const int dot_x = before.xright - 5, dot_y = before.ybottom + 5;
  for (int k = 0; k < window_count; k++) {
    const window_entry &w = window_table[k];
    ASSERT_FALSE(dot_x >= w.x1 && dot_x <= w.x2 && dot_y >= w.y1 && dot_y <= w.y2)
        << "the dot (" << dot_x << ", " << dot_y << ") is in window " << k << " of type " << w.type;
  }
  fill_box(dot_x, dot_y, 1, 1, 12);
  test::drag_window_box(boxes, 2, press, {{0, 0}, {-20, 10}, {-40, 30}});
  const window_edges after = edges();
  ASSERT_EQ(after.xleft, before.xleft - 40);
  ASSERT_EQ(after.ytop, before.ytop + 30);
  EXPECT_EQ(after.xright - after.xleft, before.xright - before.xleft);
  EXPECT_EQ(after.ybottom - after.ytop, before.ybottom - before.ytop);
  EXPECT_TRUE(test::shows_moved_window(before, after, table_slot(type), type));
  EXPECT_EQ(test::screen_pixel(dot_x, dot_y), 12) << "a pixel outside both places was blanked";
  EXPECT_EQ(internal_error_code.load(), 0);
}

// ---------------------------------------------------------------- records

template <class R>
R read_back(R &live, int row) {
  const R now = live;
  live = {};
  EXPECT_EQ(read_window_record(row), 1);
  const R r = live;
  live = now;
  return r;
}

TEST_F(LevelGraphs, TheCoherentGraphsRecordTakesItsDefaultsWhenItsSizeIsOff) {
  ASSERT_TRUE(run.start(RATE, false));
  EXPECT_EQ(cg.xright - cg.xleft, 3 * cg_picture_size + 2);
  EXPECT_EQ(cg.ybottom - cg.ytop, 5 * text_height + 4 + 3 * cg_picture_size + 2);
  EXPECT_EQ(cg.meter_graph_on, 1);
  EXPECT_EQ(cg.oscill_on, 0);
  EXPECT_EQ(read_back(cg, WINREC_CG).xleft, cg.xleft);
  EXPECT_EQ(window_table[cg_win_index].type, WIN_COHERENT);
  EXPECT_EQ(window_table[mg_win_index].type, WIN_METER);
  const cg_record made = cg;
  run.stop();
  struct row {
    const char *name;
    std::function<void(cg_record &)> change;
    std::function<bool(const cg_record &)> kept;
  } rows[] = {
      {"a moved window of the right size stays where it was put",
       [](cg_record &r) { r.xleft -= 40, r.xright -= 40, r.meter_graph_on = 0, r.oscill_on = 7; },
       [made](const cg_record &r) {
         return r.xleft == made.xleft - 40 && r.meter_graph_on == 0 && r.oscill_on == 1;
       }},
      {"another width takes the defaults", [](cg_record &r) { r.xleft -= 5, r.meter_graph_on = 0; },
       [made](const cg_record &r) { return r.xleft == made.xleft && r.meter_graph_on == 1; }},
      {"another height takes the defaults", [](cg_record &r) { r.ytop += 1, r.oscill_on = 1; },
       [made](const cg_record &r) { return r.ytop == made.ytop && r.oscill_on == 0; }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    cg = made;
    r.change(cg);
    save_window_record(WINREC_CG);
    ASSERT_TRUE(run.start(RATE, false));
    EXPECT_TRUE(r.kept(cg));
    run.stop();
    std::remove("par_cw_cg");
  }
}

TEST_F(LevelGraphs, TheMeterGraphsRecordIsCheckedOnReading) {
  ASSERT_TRUE(run.start(RATE, false));
  ASSERT_EQ(mg_open, 1);
  EXPECT_EQ(mg.check, MG_CHECK);
  int avg = static_cast<int>(std::lround(baseband_sampling_speed * 0.05));
  int pow2 = 1;
  while (pow2 < avg) pow2 *= 2;
  EXPECT_EQ(mg.avgnum, pow2);
  EXPECT_EQ(mg.tracks, 0);
  EXPECT_FLOAT_EQ(mg.ygain, 2.21f * text_height);
  EXPECT_EQ(std::memcmp(&mg, &static_cast<const mg_record &>(read_back(mg, WINREC_MG)), sizeof mg), 0);
  EXPECT_EQ(window_table[mg_win_index].type, WIN_METER);
  EXPECT_EQ(window_table[mg_win_index].x1, mg.xleft);
  const mg_record made = mg;
  run.stop();
  struct row {
    const char *name;
    std::function<void(mg_record &)> change;
    bool kept;
  } rows[] = {
      {"scale type 2 and tracks 2 are kept", [](mg_record &r) { r.scale_type = 2, r.tracks = 2; }, true},
      {"a calibration of 1000 dBm is kept", [](mg_record &r) { r.cal_dbm = 1000.0f; }, true},
      {"tracks 3 has no label: refused", [](mg_record &r) { r.tracks = 3; }, false},
      {"scale type 3 is refused", [](mg_record &r) { r.scale_type = 3; }, false},
      {"avgnum 0 is refused", [](mg_record &r) { r.avgnum = 0; }, false},
      {"a wrong check value is refused", [](mg_record &r) { r.check = 1290023; }, false},
      {"ygain 0.005 is refused", [](mg_record &r) { r.ygain = 0.005f; }, false},
      {"a calibration of 101 S-units dB is refused", [](mg_record &r) { r.cal_s_units = 101.0f; }, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mg = made;
    mg.yzero = -30.0f;  // differs from the default
    r.change(mg);
    const mg_record written = mg;
    save_window_record(WINREC_MG);
    ASSERT_TRUE(run.start(RATE, false));
    if (r.kept)
      EXPECT_EQ(std::memcmp(&mg, &written, sizeof mg), 0);
    else
      EXPECT_FLOAT_EQ(mg.yzero, -26.0f);
    run.stop();
    std::remove("par_cw_mg");
  }
}

TEST_F(LevelGraphs, ThePolarisationRecordIsCheckedAndAnAcceptedOneMadeExact) {
  ASSERT_TRUE(run.start(RATE, false));
  pg_record good;
  set_pg_defaults(good);
  EXPECT_EQ(good.check, PG_CHECK);
  EXPECT_EQ(good.avg, 8);
  EXPECT_EQ(good.xright - good.xleft, 7 * text_width);
  struct row {
    const char *name;
    std::function<void(pg_record &)> change;
    bool accepted;
  } rows[] = {
      {"the defaults", [](pg_record &) {}, true},
      {"c1 0.3, c2 0.3: length 1.09 is refused", [](pg_record &r) { r.c2 = 0.3f; }, false},
      {"length 1.01 is accepted and made exact", [](pg_record &r) { r.c1 = 0.8f, r.c2 = 0.6f, r.c3 = 0.1f; }, true},
      {"adapt 2 is refused", [](pg_record &r) { r.adapt = 2; }, false},
      {"avg 1000 is refused", [](pg_record &r) { r.avg = 1000; }, false},
      {"the set-up's reversed channel 2 (angle 210) is accepted", [](pg_record &r) { r.angle = 210.0f; }, true},
      {"a negative angle is refused", [](pg_record &r) { r.angle = -1.0f; }, false},
      {"a wrong check value is refused", [](pg_record &r) { r.check = 9990023; }, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    pg = good;
    r.change(pg);
    const pg_record written = pg;
    save_window_record(WINREC_PG);
    pg = {};
    run_status = 0;
    pg_open = 0;
    init_pol_graph();
    EXPECT_EQ(run_status.load(), r.accepted ? 0 : -4);
    EXPECT_EQ(pg_open, r.accepted ? 1 : 0);
    if (r.accepted) {
      const double len = std::sqrt(double{pg_live.c1} * pg_live.c1 + double{pg_live.c2} * pg_live.c2 +
                                   double{pg_live.c3} * pg_live.c3);
      EXPECT_NEAR(len, 1.0, 1e-6);
      EXPECT_NEAR(pg_live.c2 / pg_live.c1, written.c2 / written.c1, 1e-5);
      EXPECT_EQ(pg_live.angle, written.angle);
      // The ellipse of the accepted record is drawn (a coefficient vector
      // 2 % off length 1 once stopped the program here).
      pol_ellipse();
      EXPECT_EQ(internal_error_code.load(), 0);
    } else {
      EXPECT_EQ(pg.check, PG_CHECK);  // the defaults for the set-up screen
    }
    run_status = 0;
  }
}

// ---------------------------------------------------------------- coherent graph

TEST_F(LevelGraphs, ASteadyToneIsOnePointOfThePhasePlane) {
  ASSERT_TRUE(start_on_tone());
  run.run_until(4.0);
  ASSERT_NE(cg_cells, nullptr);
  const int a = cg_picture_size;
  // What one picture shows: the counts since the last one. Start one now.
  for (int k = 0; k < 40; k++) cg_picture();
  run.run_until(5.0);
  int best = 0;
  double total = 0.0;
  for (int k = 0; k < a * a; k++) {
    total += cg_cells[k];
    if (cg_cells[k] > cg_cells[best]) best = k;
  }
  ASSERT_GT(total, 100.0);
  double near = 0.0;
  for (int dr = -1; dr <= 1; dr++)
    for (int dc = -1; dc <= 1; dc++) {
      const int r = best / a + dr, c = best % a + dc;
      if (r >= 0 && r < a && c >= 0 && c < a) near += cg_cells[r * a + c];
    }
  EXPECT_GT(near / total, 0.95) << "a steady carrier stays in one place of the plane";
  // Not at the centre: the carrier has a level.
  EXPECT_GT(std::abs(best / a - a / 2) + std::abs(best % a - a / 2), 1);
  // The picture draws it: its cell's pixels take the brightest ramp colour.
  cg_picture();
  const int x = cg.xleft + 1 + 3 * (best % a), y = cg.ytop + 1 + 3 * (best / a);
  EXPECT_EQ(test::screen_pixel(x, y), waterfall_ramp[22]);
}

TEST_F(LevelGraphs, TheOscilloscopeShowsTheKeying) {
  key_period = 0.4;
  ASSERT_TRUE(start_on_tone());
  run.run_until(3.0);
  // "o" switches the oscilloscope on.
  click(cg_mouse_press, cg_boxes[4]);
  EXPECT_EQ(cg.oscill_on, 1);
  EXPECT_EQ(read_back(cg, WINREC_CG).oscill_on, 1);
  // The screen thread's job 7, once per block, for a few key periods.
  const int w = std::min(screen_width / 2, 512);
  int passes = 0;
  for (int guard = 0; guard < 4000 && passes < 200; guard++) {
    const int before = bb_write;
    run.block();
    if (bb_write != before) {
      screen_routines.cg_oscilloscope();
      passes++;
    }
  }
  ASSERT_GT(passes, 50);
  // The "Raw" amplitude trace (slot 0, colour 15) of the last w points:
  // near its base row while the key is up, well above it while down.
  const int slot_h = screen_height / 10;
  const int base = slot_h / 2;
  int up = 0, down = 0;
  for (int x = 0; x < w; x++) {
    int top = base;
    for (int y = base - slot_h / 2 + 4; y <= base; y++)
      if (test::screen_pixel(x, y) == 15) {
        top = y;
        break;
      }
    if (top >= base - 2) up++;
    else if (top < base - 6) down++;
  }
  EXPECT_GT(up, w / 5) << "key up";
  EXPECT_GT(down, w / 5) << "key down";
  // The status line names the points shown and the key step.
  const std::string status = test::screen_row_text(screen_last_line);
  EXPECT_NE(status.find(" to "), std::string::npos) << status;
  EXPECT_NE(status.find("inc=" + std::to_string(cg_scroll_step)), std::string::npos) << status;
  // "o" again takes it off the screen.
  click(cg_mouse_press, cg_boxes[4]);
  EXPECT_EQ(cg.oscill_on, 0);
  int left = 0;
  for (int x = 0; x < w; x++)
    for (int y = 0; y < base; y++) left += test::screen_pixel(x, y) == 15;
  EXPECT_LT(left, w / 10);
}

TEST_F(LevelGraphs, DraggingAnEdgeMovesTheWholeCoherentGraphAndEndsAtTheRelease) {
  ASSERT_TRUE(run.start(RATE, false));
  const cg_record before = cg;
  const box left = cg_boxes[2];
  press(cg_mouse_press, mid_x(left), mid_y(left));
  EXPECT_EQ(mouse_action.load(), 3);
  hold_at(mid_x(left), mid_y(left));
  hold_at(mid_x(left) - 30, mid_y(left));
  hold_at(mid_x(left) - 50, mid_y(left));
  release();
  EXPECT_EQ(internal_error_code.load(), 0);
  EXPECT_EQ(mouse_action.load(), 0);
  EXPECT_EQ(cg.xleft, before.xleft - 50);
  EXPECT_EQ(cg.ytop, before.ytop);
  EXPECT_EQ(cg.xright - cg.xleft, before.xright - before.xleft);
  EXPECT_EQ(cg.ybottom - cg.ytop, before.ybottom - before.ytop);
  EXPECT_EQ(window_table[cg_win_index].x1, cg.xleft);
  EXPECT_EQ(read_back(cg, WINREC_CG).xleft, cg.xleft);
}

TEST_F(LevelGraphs, AMovedCoherentGraphIsBlankedWhereItWasAndSavedWhereItWent) {
  ASSERT_TRUE(run.start(RATE, false));
  drag_down_left_shows(cg_boxes, cg_mouse_press, [] { return edges_of(cg); }, WIN_COHERENT);
  const cg_record saved = read_back(cg, WINREC_CG);
  EXPECT_EQ(edges_of(saved), edges_of(cg));
}

TEST_F(LevelGraphs, TheResetClearsThePictureAndTheDecodersPhaseIsDrawn) {
  ASSERT_TRUE(start_on_tone());
  run.run_until(2.0);
  const int centre_x = (cg.xleft + cg.xright) / 2;
  const int centre_y = (cg.xright - cg.xleft) / 2 + cg.ytop + 1;
  const int len = 3 * (cg_picture_size / 2) / 2;
  // A dash template's phase of 0 and of pi/2: the marker points left of the
  // centre and above it.
  struct row {
    float phase;
    int x, y;
  } rows[] = {{0.0f, centre_x - len + 1, centre_y}, {1.5707964f, centre_x, centre_y - len + 1}};
  for (const row &r : rows) {
    cw_phase_marker = r.phase;
    cg_picture();
    EXPECT_EQ(test::screen_pixel(r.x, r.y), 14) << r.phase;
  }
  // The reset: no marker, an empty picture, the meter's and the
  // oscilloscope's readers at the newest point, a running level average
  // from its start (the next picture's value is its first).
  cg_avg_count = 7;
  cg_avg_sum = 3.0f;
  cg_reset_buffers();
  EXPECT_TRUE(std::isnan(cw_phase_marker.load()));
  for (int k = 0; k < cg_picture_size * cg_picture_size; k++) ASSERT_EQ(cg_cells[k], 0.0f) << k;
  EXPECT_EQ(meter_read, bb_write.load());
  EXPECT_EQ(cg_scope_read.load(), bb_write.load());
  cg_picture();
  EXPECT_NE(test::screen_pixel(rows[0].x, rows[0].y), 14);
  EXPECT_EQ(cg_avg_count.load(), 1);
}

// ---------------------------------------------------------------- meter graph

// The level of the newest entries as the meter graph draws it: the row of
// its mean trace in the window's newest column, as a level of the scale.
float shown_level() {
  mg_scale();
  mg_traces();
  for (int x = mg.xright - 1; x > mg.xleft + 7 * text_width; x--)
    for (int y = mg.ytop + text_height + 3; y <= mg.ybottom - text_height - 5; y++)
      if (test::screen_pixel(x, y) == 14) {
        // The level whose scale row is y.
        float lo = -300.0f, hi = 300.0f;
        for (int k = 0; k < 60; k++) {
          const float mid = 0.5f * (lo + hi);
          if (mg_level_row(mg, mid) > y) lo = mid;
          else hi = mid;
        }
        return 0.5f * (lo + hi);
      }
  return NAN;
}

TEST_F(LevelGraphs, TheMeterReadsAToneAtItsLevelAfterCalibration) {
  ASSERT_TRUE(start_on_tone());
  ASSERT_NE(meter_avg, nullptr);
  // The dBm scale at 2 pixel rows per dB, the mean trace alone.
  mg.scale_type = 2;
  mg.ygain = 20.0f;
  mg.tracks = 2;
  make_mg_window(1);
  mg_scale();
  run.run_until(4.0);
  // The trace into the middle of the window, as the offset buttons would
  // bring it.
  const float x = meter_avg[(meter_write - 1) & meter_mask];
  mg.yzero = static_cast<float>(mg.ybottom - text_height - 5) - mg.ygain * x -
             static_cast<float>(mg.ytop + mg.ybottom) / 2;
  make_mg_window(1);
  // Calibration: the tone is said to be -73 dBm.
  const float first = shown_level();
  ASSERT_TRUE(std::isfinite(first));
  mg.cal_dbm += first + 73.0f;
  make_mg_window(1);
  EXPECT_NEAR(shown_level(), -73.0f, 0.5f);
  EXPECT_EQ(read_back(mg, WINREC_MG).cal_dbm, mg.cal_dbm);
  // 13 dB weaker.
  amplitude *= std::pow(10.0, -13.0 / 20.0);
  run.run_until(7.0);
  EXPECT_NEAR(shown_level(), -86.0f, 0.5f);
  EXPECT_EQ(internal_error_code.load(), 0);
}

// A drag of the left edge narrows the window: the strip it left is blank,
// the frame stands at the new edge, and the slot and the record follow.
TEST_F(LevelGraphs, AnEdgeDragResizesTheMeterGraph) {
  ASSERT_TRUE(run.start(RATE, false));
  const window_edges before = edges_of(mg);
  const box left = mg_boxes[2];
  test::drag_window_box(mg_boxes, 2, mg_mouse_press, {{20, 0}, {40, 0}});
  mg_scale();
  window_edges after = before;
  after.xleft = mid_x(left) + 40;
  EXPECT_EQ(edges_of(mg), after);
  EXPECT_TRUE(test::shows_moved_window(before, after, mg_win_index, WIN_METER));
  EXPECT_EQ(edges_of(read_back(mg, WINREC_MG)), after);
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(LevelGraphs, TheMetersButtonsChangeItsRecord) {
  ASSERT_TRUE(run.start(RATE, false));
  const mg_record before = mg;
  // "Tracks" cycles 0, 1, 2 and back, its label 2, P, M.
  const int tracks[] = {1, 2, 0, 1};
  for (int t : tracks) {
    click(mg_mouse_press, mg_boxes[12]);
    EXPECT_EQ(mg.tracks, t);
    EXPECT_EQ(read_back(mg, WINREC_MG).tracks, t);
    mg_scale();
    const box &b = mg_boxes[12];
    EXPECT_EQ(test::screen_read_px(b.x1 + 2, b.y1 + 1, 1), std::string(1, "2PM"[t]));
  }
  // The scale type cycles S, dB, dBm; in dB the calibration box is out of reach.
  click(mg_mouse_press, mg_boxes[11]);
  EXPECT_EQ(mg.scale_type, 1);
  EXPECT_LT(mg_boxes[10].x2, 0);
  click(mg_mouse_press, mg_boxes[11]);
  EXPECT_EQ(mg.scale_type, 2);
  EXPECT_GT(mg_boxes[10].x2, 0);
  click(mg_mouse_press, mg_boxes[4]);
  EXPECT_EQ(mg.avgnum, 2 * before.avgnum);
  click(mg_mouse_press, mg_boxes[5]);
  click(mg_mouse_press, mg_boxes[5]);
  EXPECT_EQ(mg.avgnum, before.avgnum / 2);
  // The gain buttons keep the reference level on its row.
  const int row = mg_level_row(mg, -20.0f);
  click(mg_mouse_press, mg_boxes[6]);
  EXPECT_FLOAT_EQ(mg.ygain, before.ygain * 1.3f);
  EXPECT_NE(mg_level_row(mg, -20.0f), row);
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(LevelGraphs, ClosingTheMeterWithSMakesItsAreaUnreachable) {
  ASSERT_TRUE(run.start(RATE, false));
  ASSERT_EQ(mg_open, 1);
  const box inside_meter = {mg.xleft + 20, mg.xleft + 20, mg.ytop + 40, mg.ytop + 40};
  auto owner_at = [](const box &b) {
    mouse_owner = -1;
    mouse_x = b.x1;
    mouse_y = b.y1;
    int found = -1;
    for (int i = 0; i < window_count; i++) {
      const window_entry &w = window_table[i];
      if (b.x1 >= w.x1 && b.x1 <= w.x2 && b.y1 >= w.y1 && b.y1 <= w.y2) found = w.type;
    }
    return found;
  };
  EXPECT_EQ(owner_at(inside_meter), WIN_METER);
  click(cg_mouse_press, cg_boxes[5]);
  EXPECT_EQ(cg.meter_graph_on, 0);
  EXPECT_EQ(mg_open, 0);
  EXPECT_EQ(owner_at(inside_meter), -1);
  for (const box &b : mg_boxes) EXPECT_FALSE(inside(b, inside_meter.x1, inside_meter.y1));
  EXPECT_EQ(read_back(cg, WINREC_CG).meter_graph_on, 0);
  // A press that reached the routine all the same does nothing.
  press(mg_mouse_press, inside_meter.x1, inside_meter.y1);
  release();
  EXPECT_EQ(mouse_action.load(), 0);
  // "s" again opens it where it was.
  click(cg_mouse_press, cg_boxes[5]);
  EXPECT_EQ(mg_open, 1);
  EXPECT_EQ(owner_at(inside_meter), WIN_METER);
}

// ---------------------------------------------------------------- polarisation graph

struct PolGraph : LevelGraphs {
  bool open_graph(pg_record r, int rf = 1) {
    if (!run.start(RATE, false, rf)) return false;
    pg = r;
    save_window_record(WINREC_PG);
    run_status = 0;
    init_pol_graph();
    return pg_open == 1 && run_status == 0;
  }
  static pg_record fixed_polarisation() {
    pg_record r;
    set_pg_defaults(r);
    r.adapt = 1;
    return r;
  }
};

TEST_F(PolGraph, TheAdaptivePolarisationSettlesOnATwoChannelTone) {
  // A tone polarised at 30 degrees (channel 2 in phase with channel 1);
  // later, 20 dB below it, a tone 4 Hz higher in the orthogonal
  // polarisation.
  constexpr double THETA = 30.0 * std::numbers::pi / 180.0, RATIO_DB = 20.0;
  pg_record r = fixed_polarisation();
  r.adapt = 0;
  r.avg = 4;
  ASSERT_TRUE(open_graph(r, 2));
  double ph1 = 0.0, ph2 = 0.0, weak = 0.0;
  run.source2 = [&](int64_t, double v[4]) {
    ph1 += 2 * std::numbers::pi * (TONE - RATE / 2.0) / RATE;
    ph2 += 2 * std::numbers::pi * (TONE + 4.0 - RATE / 2.0) / RATE;
    const double a = 3000.0, b = weak;
    const double c = std::cos(THETA), s = std::sin(THETA);
    v[0] = a * c * std::cos(ph1) - b * s * std::cos(ph2);
    v[1] = a * c * std::sin(ph1) - b * s * std::sin(ph2);
    v[2] = a * s * std::cos(ph1) + b * c * std::cos(ph2);
    v[3] = a * s * std::sin(ph1) + b * c * std::sin(ph2);
  };
  run.run_until(1.0);
  ASSERT_TRUE(run.click(TONE));
  run.run_until(10.0);
  ASSERT_EQ(internal_error_code.load(), 0);
  pol_ellipse();
  EXPECT_NEAR(pol_angle.load(), 30.0, 1.0);
  EXPECT_NEAR(pg_live.c1, std::cos(THETA), 0.02);
  EXPECT_NEAR(pg_live.c2, std::sin(THETA), 0.02);
  char shown[8];
  std::snprintf(shown, sizeof shown, "%3d", static_cast<int>(std::lround(pol_angle.load())));
  EXPECT_EQ(test::screen_read_px(pg_boxes[5].x1 + text_width / 2, pg_boxes[5].y2 + 1, 3), shown);
  // Held there ("Fixed"), the weak orthogonal tone joins: the selected
  // and the orthogonal polarisation over the newest points differ by the
  // generated ratio.
  click(mouse_on_pol_graph, pg_boxes[6]);
  ASSERT_EQ(pg_live.adapt, 1);
  weak = 3000.0 * std::pow(10.0, -RATIO_DB / 20.0);
  run.run_until(14.0);
  ASSERT_NE(bb_raw_orth, nullptr);
  double sel = 0.0, orth = 0.0;
  for (int k = 1; k <= 4096; k++) {
    const int u = (bb_write - k) & bb_mask;
    sel += double{bb_raw[2 * u]} * bb_raw[2 * u] + double{bb_raw[2 * u + 1]} * bb_raw[2 * u + 1];
    orth += double{bb_raw_orth[2 * u]} * bb_raw_orth[2 * u] +
            double{bb_raw_orth[2 * u + 1]} * bb_raw_orth[2 * u + 1];
  }
  ASSERT_GT(orth, 0.0);
  EXPECT_NEAR(10.0 * std::log10(sel / orth), RATIO_DB, 1.0);
}

TEST_F(PolGraph, AClickInTheCirclePicksThatPolarisation) {
  ASSERT_TRUE(open_graph(fixed_polarisation()));
  const box c = pg_boxes[4];
  const int cx = (c.x1 + c.x2) / 2, cy = (c.y1 + c.y2) / 2, r = (c.x2 - c.x1) / 2;
  struct row {
    const char *name;
    int dx, dy;
    float c1, c2;
    float angle;
  } rows[] = {
      {"the centre: channel 1 alone", 0, 0, 1.0f, 0.0f, 0.0f},
      {"straight up: channel 2 alone", 0, -r + 2, 0.0f, 1.0f, 90.0f},
      {"up right at 45 degrees", r / 2, -r / 2, 0.70710677f, 0.70710677f, 45.0f},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    press(mouse_on_pol_graph, cx + w.dx, cy + w.dy);
    EXPECT_EQ(mouse_action.load(), 5);
    release();
    EXPECT_EQ(mouse_action.load(), 0);
    EXPECT_NEAR(pg_live.c1, w.c1, 1e-4);
    EXPECT_NEAR(pg_live.c2, w.c2, 1e-4);
    EXPECT_NEAR(pg_live.c3, 0.0f, 1e-4);
    pol_ellipse();
    EXPECT_NEAR(pol_angle.load(), w.angle, 0.5f);
  }
}

TEST_F(PolGraph, TheMarkerOfAClickOnThePhaseBarIsUnderThePointer) {
  ASSERT_TRUE(open_graph(fixed_polarisation()));
  const box c = pg_boxes[4];
  const int cx = (c.x1 + c.x2) / 2, cy = (c.y1 + c.y2) / 2;
  // A polarisation with both channels, then phases from the bar.
  press(mouse_on_pol_graph, cx + 10, cy - 10);
  release();
  const box bar = pg_boxes[5];
  const int width = bar.x2 - bar.x1;
  const int offsets[] = {-width / 3, -7, 5, width / 4};
  for (int dx : offsets) {
    SCOPED_TRACE(dx);
    press(mouse_on_pol_graph, cx + dx, mid_y(bar));
    EXPECT_EQ(mouse_action.load(), 6);
    release();
    const float p = std::atan2(pg_live.c3, pg_live.c2);
    EXPECT_NEAR(p, dx * PG_PHASE_SPAN / width, 1e-4);
    EXPECT_NEAR(double{pg_live.c1} * pg_live.c1 + double{pg_live.c2} * pg_live.c2 +
                    double{pg_live.c3} * pg_live.c3, 1.0, 1e-4);
    pol_ellipse();
    // The marker's column in the drawn bar.
    int marker = -1;
    for (int x = bar.x1; x <= bar.x2; x++)
      if (test::screen_pixel(x, mid_y(bar)) == 15) marker = x;
    EXPECT_EQ(marker, cx + dx);
  }
  // The bar holds the phase at its limit.
  press(mouse_on_pol_graph, bar.x2 - 3, mid_y(bar));
  release();
  EXPECT_NEAR(std::atan2(pg_live.c3, pg_live.c2), PG_PHASE_LIMIT, 1e-4);
}

TEST_F(PolGraph, AdaptFixedAndTheAveragingBar) {
  pg_record r = fixed_polarisation();
  r.adapt = 0;
  ASSERT_TRUE(open_graph(r));
  EXPECT_EQ(test::screen_read_px(pg_boxes[6].x1 + text_width / 2 + 1,
                          pg_boxes[6].y1 + (text_width / 2 + 1) / 2, 5),
            "Adapt");
  const box avg = pg_boxes[7];
  press(mouse_on_pol_graph, avg.x1 + 5, mid_y(avg));
  release();
  EXPECT_EQ(pg_live.avg, avg.x1 + 5 - (pg_boxes[4].x1 + pg_boxes[4].x2) / 2);
  click(mouse_on_pol_graph, pg_boxes[6]);
  EXPECT_EQ(pg_live.adapt, 1);
  EXPECT_EQ(test::screen_read_px(pg_boxes[6].x1 + text_width / 2 + 1,
                          pg_boxes[6].y1 + (text_width / 2 + 1) / 2, 5),
            "Fixed");
  // A drag by an edge moves the window; its edges go to the record.
  const box top = pg_boxes[0];
  const pg_record before = pg_live;
  press(mouse_on_pol_graph, mid_x(top), mid_y(top));
  hold_at(mid_x(top), mid_y(top));
  hold_at(mid_x(top) + 12, mid_y(top));
  release();
  EXPECT_EQ(pg_live.xleft, before.xleft + 12);
  EXPECT_EQ(pg_live.xright - pg_live.xleft, before.xright - before.xleft);
  EXPECT_EQ(pg_live.ybottom - pg_live.ytop, before.ybottom - before.ytop);
  EXPECT_EQ(read_back(pg, WINREC_PG).xleft, before.xleft + 12);
  EXPECT_EQ(internal_error_code.load(), 0);
}

// ---------------------------------------------------------------- F1 help
// F1 over each box of the coherent, polarisation and meter graphs shows the
// box's topic, the last box that holds the pointer deciding; the window's
// own area outside every box its default topic (-1: none).
struct help_table {
  const box *boxes;
  int count;
  const int *topics;  // per box
  int fallback;       // the window's area outside every box
  int x1, x2, y1, y2;  // the window
};
void expect_help_topics(void (*routine)(), const help_table &t) {
  auto expected_at = [&](int x, int y) {
    int topic = t.fallback;
    for (int k = 0; k < t.count; k++)
      if (inside(t.boxes[k], x, y)) topic = t.topics[k];
    return topic;
  };
  for (int k = 0; k < t.count; k++) {
    if (t.boxes[k].x2 < 0) continue;  // out of reach
    SCOPED_TRACE(k);
    mouse_x = mid_x(t.boxes[k]);
    mouse_y = mid_y(t.boxes[k]);
    EXPECT_EQ(test::help_topic_of(routine), expected_at(mouse_x, mouse_y));
  }
  // A point of the window that no box holds.
  int x = -1, y = t.y1 + 4;
  for (; y < t.y2 - 4 && x < 0; y++)
    for (int c = t.x1 + 4; c < t.x2 - 4 && x < 0; c++) {
      bool free = true;
      for (int k = 0; k < t.count; k++) free = free && !inside(t.boxes[k], c, y);
      if (free) x = c;
    }
  ASSERT_GE(x, 0) << "no point outside the boxes";
  mouse_x = x;
  mouse_y = y - 1;
  EXPECT_EQ(test::help_topic_of(routine), t.fallback);
}

TEST_F(LevelGraphs, F1OverTheCoherentGraphAndTheMeterShowsEachBoxsTopic) {
  dir.add_help_file();
  ASSERT_TRUE(run.start(RATE, false));
  ASSERT_EQ(mg_open, 1);
  EXPECT_EQ(window_routine_table[WIN_COHERENT].help, cg_help);
  EXPECT_EQ(window_routine_table[WIN_METER].help, mg_help);
  const int cg_topics[CG_BOXES] = {101, 101, 101, 101, 69, 99};
  expect_help_topics(cg_help, {cg_boxes, CG_BOXES, cg_topics, 68, cg.xleft, cg.xright, cg.ytop, cg.ybottom});
  const int mg_topics[MG_BOXES] = {102, 102, 102, 102, 92, 93, 94, 95, 96, 97, 90, 91, 98};
  expect_help_topics(mg_help, {mg_boxes, MG_BOXES, mg_topics, 312, mg.xleft, mg.xright, mg.ytop, mg.ybottom});
}

TEST_F(PolGraph, F1ShowsEachBoxsTopicAndNothingElsewhere) {
  dir.add_help_file();
  ASSERT_TRUE(open_graph(fixed_polarisation()));
  EXPECT_EQ(window_routine_table[WIN_POL].help, pol_graph_help);
  const int topics[PG_BOXES] = {101, 101, 101, 101, 55, 56, 54, 57};
  expect_help_topics(pol_graph_help,
                     {pg_boxes, PG_BOXES, topics, -1, pg_live.xleft, pg_live.xright, pg_live.ytop, pg_live.ybottom});
}

TEST_F(PolGraph, AMovedGraphIsBlankedWhereItWasAndSavedWhereItWent) {
  // Below the baseband graph, clear of the other windows.
  pg_record r = fixed_polarisation();
  store_edges(r, {600, 700, 200, 260});
  ASSERT_TRUE(open_graph(r));
  drag_down_left_shows(pg_boxes, mouse_on_pol_graph, [] { return edges_of(pg_live); }, WIN_POL);
  EXPECT_EQ(edges_of(read_back(pg, WINREC_PG)), edges_of(pg_live));
}

}  // namespace
}  // namespace ombrix

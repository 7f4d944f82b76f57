// The wide graph on a planned run: the layout its maker derives from the
// record, the record file read back at the next run after a drag, drag
// limits and typed values that the record's own check still accepts, the
// buttons, and the averaging counts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::planned_run;
using test::run_settings;

// A fresh run of the mode: nothing in the window table, no waterfall.
void next_run() {
  free(waterfall);
  waterfall = nullptr;
  window_count = 0;
  wg_open = 0;
}

// The record fields that make the layout.
struct layout {
  int32_t ytop, ybottom, xleft, xright, yborder, xpp, ppx, first, xpoints;
  bool operator==(const layout &) const = default;
};
layout layout_of(const wg_record &r) {
  return {r.ytop, r.ybottom, r.xleft, r.xright, r.yborder, r.xpoints_per_pixel,
          r.pixels_per_xpoint, r.first_xpoint, r.xpoints};
}
std::ostream &operator<<(std::ostream &o, const layout &l) {
  return o << "{" << l.ytop << "," << l.ybottom << "," << l.xleft << "," << l.xright << ","
           << l.yborder << "," << l.xpp << "," << l.ppx << "," << l.first << "," << l.xpoints
           << "}";
}

// A press on box k's centre (or at a point), moves, then the release.
void press_at(int x, int y) {
  mouse_x = x;
  mouse_y = y;
  mouse_action = 0;
  left_click_state = 1;
  wg_mouse_press();
}
void press_box(int k) {
  const box b = wg_boxes[k];
  press_at((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
}
void move_to(int x, int y) {
  mouse_x = x;
  mouse_y = y;
  wg_mouse_continue();
}
void release() {
  left_click_state = 2;
  wg_mouse_continue();
}

class WideGraph : public ::testing::Test {
 protected:
  planned_run run{run_settings{}};
  void SetUp() override {
    wg = {};
    next_run();
    for (int c = 0; c < MIX1_MAX_CHANNELS; c++) sel_freq[c] = -1.0f;
  }
  void TearDown() override { next_run(); }
  // The record as the next run reads it, through a fresh init.
  layout next_run_layout() {
    next_run();
    wg = {};
    init_wide_graph();
    return layout_of(wg);
  }
};

// Without a record the defaults give a window that the maker lays out:
// the columns, the waterfall rows and its ring, the boxes, the window
// table entry and the screen jobs; the record file is written.
TEST_F(WideGraph, DefaultRecordGivesTheLayout) {
  const int restarts = narrowband_restart_count;
  const int c0 = screen_counts[JOB_WG_REMADE], c8 = screen_counts[JOB_WG_BUTTONS], c16 = screen_counts[JOB_WG_FREQ_SCALE];
  init_wide_graph();
  ASSERT_EQ(run_status, 0);
  EXPECT_EQ(wg.check, WG_CHECK);
  EXPECT_EQ(wg_first_x, wg.xleft + 4 * text_width);
  EXPECT_EQ(wf_width, wg_last_x - wg_first_x + 1);
  EXPECT_EQ(wg.xright, wg_last_x + 2 * text_width);
  EXPECT_LE(wg.xpoints_per_pixel * wg.pixels_per_xpoint, 1);
  EXPECT_LE(wg.first_xpoint + wg.xpoints, fft1_size);
  EXPECT_EQ(wf_height, wg.yborder - wg.ytop - text_height - 4);
  EXPECT_EQ(waterfall_size, wf_width * wf_height);
  ASSERT_NE(waterfall, nullptr);
  for (int i = 0; i < waterfall_size; i++) ASSERT_EQ(waterfall[i], WATERFALL_NO_DATA);
  for (int i = 0; i < wf_stamp_count; i++) ASSERT_EQ(wf_stamps[i].row, WF_STAMP_EMPTY);
  EXPECT_EQ(window_count, 1);
  const window_entry &e = window_table[0];
  EXPECT_EQ(e.type, WIN_WIDE);
  EXPECT_EQ(e.x1, wg.xleft);
  EXPECT_EQ(e.x2, wg.xright);
  EXPECT_EQ(e.y1, wg.ytop);
  EXPECT_EQ(e.y2, wg.ybottom);
  EXPECT_EQ(wg_boxes[4].y1, wg.yborder - 1);
  EXPECT_EQ(wg_boxes[14].y1, wg.yborder + 2);
  EXPECT_EQ(wg_open, 1);
  EXPECT_EQ(narrowband_restart_count, restarts + 1);
  EXPECT_EQ(screen_counts[JOB_WG_REMADE], c0 + 1);
  EXPECT_EQ(screen_counts[JOB_WG_BUTTONS], c8 + 1);
  EXPECT_EQ(screen_counts[JOB_WG_FREQ_SCALE], c16 + 1);
  EXPECT_EQ(spur_search_first, wf_first_bin);
  EXPECT_EQ(spur_search_pos, spur_search_end);
  EXPECT_EQ(spectrum_avg_slots, wg_spectrum_slots);
  EXPECT_EQ(wg.spek_avgnum, wg.avg1num * wg_spectrum_slots);
  std::FILE *f = std::fopen("par_cw_wg", "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The same record read back gives the same layout.
  const layout first = layout_of(wg);
  EXPECT_EQ(next_run_layout(), first);
}

// Each edge dragged, and released: the record saved after the drag is
// read back at the next run with the same layout.
TEST_F(WideGraph, DraggedLayoutIsReadBackAtTheNextRun) {
  struct drag {
    int box;
    int dx, dy;
  };
  const drag drags[] = {{2, 40, 0}, {3, -60, 0}, {1, 0, 30}, {4, 0, 12}, {0, 0, 8}};
  init_wide_graph();
  for (const drag &d : drags) {
    SCOPED_TRACE(d.box);
    const box b = wg_boxes[d.box];
    const int x = (b.x1 + b.x2) / 2, y = (b.y1 + b.y2) / 2;
    press_at(x, y);
    ASSERT_EQ(mouse_action, d.box + 1);
    const layout before = layout_of(wg);
    move_to(x + d.dx, y + d.dy);
    // The window follows the mouse, but is rebuilt only at the release.
    EXPECT_NE(layout_of(wg), before);
    release();
    EXPECT_EQ(mouse_action, 0);
    const layout dragged = layout_of(wg);
    EXPECT_EQ(next_run_layout(), dragged);
  }
}

// Drags pushed beyond every limit stop where the record's own check still
// accepts the layout at the next run (which would otherwise reset it to
// the defaults).
TEST_F(WideGraph, DragLimitsKeepTheRecordValid) {
  struct drag {
    int box;
    int to_x, to_y;  // -1: the press position
    int yborder;
  };
  // The top and bottom edges also with the border as close to the other
  // edge as it may be: the edge then stops 50 rows from the other.
  const drag drags[] = {{0, -1, 10000, 120}, {0, -1, 10000, 240}, {1, -1, 0, 120},
                        {1, -1, 0, 38},      {2, 10000, -1, 120}, {3, 0, -1, 120},
                        {4, -1, 10000, 120}, {4, -1, 0, 120}};
  for (const drag &d : drags) {
    SCOPED_TRACE(d.box * 1000 + d.yborder);
    next_run();
    wg = {};
    init_wide_graph();
    // Away from the defaults' corner, so that a reset would show.
    wg.xleft = 40;
    wg.ytop = 20;
    wg.ybottom = 260;
    wg.yborder = d.yborder;
    make_wide_graph(1);
    ASSERT_EQ(wg.yborder, d.yborder);
    const box b = wg_boxes[d.box];
    const int x = (b.x1 + b.x2) / 2, y = (b.y1 + b.y2) / 2;
    press_at(x, y);
    move_to(d.to_x < 0 ? x : d.to_x, d.to_y < 0 ? y : d.to_y);
    release();
    EXPECT_GE(wg.ybottom - wg.ytop, 50);
    EXPECT_GE(wg.xright - wg.xleft, 6 * text_width + 32);
    const layout dragged = layout_of(wg);
    EXPECT_EQ(next_run_layout(), dragged);
  }
}

// A window shrunk to a narrow graph keeps the width its check accepts; a
// zoom in from one bin per column with "pixels per xpoint" 1 leaves one
// zoom value in use.
TEST_F(WideGraph, NarrowGraphAndZoomKeepTheRecordValid) {
  init_wide_graph();
  wg.xleft = 100;
  wg.pixels_per_xpoint = 0;
  wg.xpoints_per_pixel = fft1_size / 8;
  make_wide_graph(1);
  EXPECT_EQ(wf_width, 8);
  EXPECT_EQ(wg.xleft, 100);
  const layout narrow = layout_of(wg);
  EXPECT_EQ(next_run_layout(), narrow);

  wg.xpoints_per_pixel = 1;
  wg.pixels_per_xpoint = 1;
  wg_zoom_in();
  EXPECT_LE(wg.xpoints_per_pixel * wg.pixels_per_xpoint, 1);
  EXPECT_EQ(wg.pixels_per_xpoint, 2);
}

// A record whose columns no layout can hold gets the default columns, and
// the layout keeps what the spectra and the waterfall rely on: one zoom
// value in use, at least one waterfall column, the bins of every column
// inside the transform. The first file is the input with which the fuzz
// target fuzz_graphrec found the fault: refused at its seventh key, it left
// "xpoints per pixel" 20000002 in the record, which the column check let
// through (its product with "pixels per xpoint" 0 is 0) and the layout
// multiplied by the column count, a signed overflow. The others are
// accepted records with zooms no layout holds: more bins per pixel than
// the transform has (a waterfall of no column before the mend), the
// overflow in an accepted record, and negative zoom values.
TEST_F(WideGraph, RecordColumnsNoLayoutCanHoldGiveTheDefaultColumns) {
  std::remove("par_cw_wg");
  next_run();
  wg = {};
  init_wide_graph();
  const wg_record d = wg;
  struct zoom {
    int32_t xpp, ppx;
  };
  std::vector<std::string> files = {std::string(
      "ytop [0]\nybottom [210]\nxleft [0]\nxright [799]\nyborder [120]\n"
      "xpoints per pixel [20000002]\nwat. db gain [1.5000\315\31700000000will ignore "
      "filb and prompt\nfor a complet parameters\n\nOmbrix-01.45")};
  for (const zoom z : {zoom{fft1_size + 1, 0}, zoom{6000000, 0}, zoom{-3, 2}, zoom{2, -5}}) {
    wg = d;
    wg.xpoints_per_pixel = z.xpp;
    wg.pixels_per_xpoint = z.ppx;
    wg.first_xpoint = 0;
    wg.xpoints = 4;
    ASSERT_EQ(save_window_record(WINREC_WG), 0);
    files.push_back(test::read_file("par_cw_wg"));
  }
  for (const std::string &file : files) {
    SCOPED_TRACE(file.substr(0, 120));
    test::write_file("par_cw_wg", file);
    next_run();
    wg = {};
    init_wide_graph();
    ASSERT_EQ(run_status, 0);
    EXPECT_EQ(wg.xleft, d.xleft);
    EXPECT_EQ(wg.xright, d.xright);
    EXPECT_EQ(wg.xpoints_per_pixel, d.xpoints_per_pixel);
    EXPECT_EQ(wg.pixels_per_xpoint, d.pixels_per_xpoint);
    EXPECT_EQ(wg.first_xpoint, d.first_xpoint);
    EXPECT_EQ(wg.xpoints, d.xpoints);
    EXPECT_GE(wf_width, 1);
    EXPECT_LE(int64_t{wg.xpoints_per_pixel} * wg.pixels_per_xpoint, 1);
    EXPECT_LE(int64_t{wg.first_xpoint} + wg.xpoints, fft1_size);
    if (wg.xpoints_per_pixel > 0) {
      EXPECT_LE(int64_t{wg.xpoints_per_pixel} * wf_width, fft1_size);
    }
  }
}

// Zoom out adds one bin per column, or doubles them with the second FFT,
// and does nothing on a graph narrower than 128 columns; zoom in goes back
// to one bin per column and then to several columns per bin.
TEST(WideGraphZoom, ZoomSteps) {
  struct row {
    int fft2, width, xpp, ppx;
    void (*zoom)();
    int want_xpp, want_ppx, want_xpoints;
  };
  const row rows[] = {
      {0, 200, 3, 0, wg_zoom_out, 4, 0, 800}, {1, 200, 3, 0, wg_zoom_out, 6, 0, 1200},
      {0, 100, 3, 0, wg_zoom_out, 3, 0, 7},   {0, 200, 0, 4, wg_zoom_out, 0, 2, 100},
      {0, 200, 0, 1, wg_zoom_out, 2, 0, 400}, {0, 200, 3, 0, wg_zoom_in, 2, 0, 400},
      {0, 200, 2, 0, wg_zoom_in, 0, 1, 200},  {0, 200, 0, 2, wg_zoom_in, 0, 4, 50},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(&r - rows);
    genparm[SECOND_FFT_ENABLE] = r.fft2;
    wf_width = r.width;
    wg.xpoints_per_pixel = r.xpp;
    wg.pixels_per_xpoint = r.ppx;
    wg.xpoints = 7;
    r.zoom();
    EXPECT_EQ(wg.xpoints_per_pixel, r.want_xpp);
    EXPECT_EQ(wg.pixels_per_xpoint, r.want_ppx);
    EXPECT_EQ(wg.xpoints, r.want_xpoints);
  }
  genparm[SECOND_FFT_ENABLE] = 0;
}

// The buttons act at the release, each on its record field, and the
// window is remade; a typed value below the accepted range is raised.
TEST_F(WideGraph, ButtonsAndTypedValues) {
  init_wide_graph();
  const float yrange = wg.yrange, yzero = wg.yzero;
  press_box(5);
  ASSERT_EQ(mouse_action, 6);
  wg_mouse_continue();  // held: nothing yet
  EXPECT_EQ(wg.yrange, yrange);
  release();
  EXPECT_FLOAT_EQ(wg.yrange, std::pow(yrange, 0.8f));
  press_box(8);
  release();
  EXPECT_FLOAT_EQ(wg.yzero, yzero * std::pow(wg.yrange, 0.18f));
  for (int expect : {2, 3, 4, 5, 1}) {
    wg.avg1num = expect == 1 ? 5 : expect - 1;
    press_box(13);
    release();
    EXPECT_EQ(wg.avg1num, expect);
    EXPECT_EQ(wg.spek_avgnum % wg.avg1num, 0);
  }
  entered_float = 0.0f;
  wg_wat_gain_entered();
  EXPECT_FLOAT_EQ(wg.wat_db_gain, 0.01f);
  entered_int = -7;
  wg_waterfall_avgnum_entered();
  EXPECT_GE(wg.waterfall_avgnum, 1);
  // A press outside every box goes to the signal selection, in TX TEST
  // to nothing.
  press_at(wg_first_x + 10, wg.yborder + 20);
  EXPECT_EQ(mouse_action, 1);
  EXPECT_EQ(mouse_continue.load(), wg_spectrum_click);
  run_mode = 7;
  press_at(wg_first_x + 10, wg.yborder + 20);
  EXPECT_EQ(mouse_continue.load(), end_action_on_release);
  run_mode = 1;
  mouse_action = 0;
  left_click_state = 0;
}

// The averaging counts: whole slots of "avg1num" transforms, fewer than
// the power-sum ring holds.
TEST(WideGraphCounts, AverageCountsAreWholeSlots) {
  struct row {
    int avg1, spek, wf, ring;
    int want_avg1, want_spek, want_slots, want_wf;
  };
  const row rows[] = {
      {1, 10, 7, 64, 1, 10, 10, 7},  {3, 10, 7, 64, 3, 9, 3, 6},   {3, 11, 8, 64, 3, 12, 4, 9},
      {0, 0, 0, 64, 1, 1, 1, 1},     {9, 20, 2, 64, 5, 20, 4, 5},  {2, 100, 4, 15, 2, 28, 14, 4},
      // The largest counts a record may hold (found with fuzz_graphrec: the
      // rounding to whole slots overflowed): as many slots as the ring
      // holds, and the most whole slots an int counts.
      {2, INT32_MAX, INT32_MAX, 64, 2, 126, 63, INT32_MAX - 1},
      {1, INT32_MAX, INT32_MAX, 0, 1, INT32_MAX, INT32_MAX, INT32_MAX},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(&r - rows);
    genparm[SECOND_FFT_ENABLE] = 0;
    max_fft1_sumsq = r.ring;
    wg.avg1num = r.avg1;
    wg.spek_avgnum = r.spek;
    wg.waterfall_avgnum = r.wf;
    wg_average_counts();
    EXPECT_EQ(wg.avg1num, r.want_avg1);
    EXPECT_EQ(wg.spek_avgnum, r.want_spek);
    EXPECT_EQ(wg_spectrum_slots, r.want_slots);
    EXPECT_EQ(wg.waterfall_avgnum, r.want_wf);
  }
  max_fft1_sumsq = 0;
}

// F1 over each box shows the title of its topic from the shipped help file,
// the second form where the box means something else with the second FFT.
TEST_F(WideGraph, F1OverEachBoxShowsItsTopic) {
  test::write_file("help.omb", test::read_file(std::string(OMBRIX_SOURCE_DIR) + "/data/help.omb"));
  init_wide_graph();
  // The spur button is drawn only with the automatic spur search; its place
  // is given here so that its topic can be asked for.
  const box keep_spur = wg_boxes[18];
  wg_boxes[18] = {wg_first_x + 50, wg_first_x + 50 + text_width, wg.ytop + 3 * text_height,
                  wg.ytop + 4 * text_height};
  struct help_case {
    int box;  // -1: inside the graph, on no box
    const char *title, *title_fft2;
  };
  const help_case cases[] = {
      {-1, " WIDE GRAPH", " WIDE GRAPH"},
      {0, " WINDOW EDGES", " WINDOW EDGES"},
      {4, " WINDOW EDGES", " WINDOW EDGES"},
      {5, " SPECTRUM GAIN UP", " SPECTRUM GAIN UP"},
      {6, " SPECTRUM GAIN DOWN", " SPECTRUM GAIN DOWN"},
      {7, " SPECTRUM ZERO DOWN", " SPECTRUM ZERO DOWN"},
      {8, " SPECTRUM ZERO UP", " SPECTRUM ZERO UP"},
      {9, " ZOOM OUT (RIGHT END KEPT)", " ZOOM OUT (RIGHT END KEPT)"},
      {10, " ZOOM IN (RIGHT END KEPT)", " ZOOM IN (RIGHT END KEPT)"},
      {11, " ZOOM IN (LEFT END KEPT)", " ZOOM IN (LEFT END KEPT)"},
      {12, " ZOOM OUT (LEFT END KEPT)", " ZOOM OUT (LEFT END KEPT)"},
      {13, " TRANSFORMS PER SUM", " TRANSFORMS PER SUM (SECOND FFT ON)"},
      {14, " SPECTRUM AVERAGING", " SPECTRUM AVERAGING (SECOND FFT ON)"},
      {15, " WATERFALL AVERAGING", " WATERFALL AVERAGING"},
      {16, " WATERFALL ZERO", " WATERFALL ZERO (SECOND FFT ON)"},
      {17, " WATERFALL GAIN", " WATERFALL GAIN (SECOND FFT ON)"},
      {18, " SPUR SEARCH", " SPUR SEARCH"},
  };
  const int keep_fft2 = genparm[SECOND_FFT_ENABLE];
  for (int fft2 : {0, 1}) {
    genparm[SECOND_FFT_ENABLE] = fft2;
    for (const help_case &c : cases) {
      const char *title = fft2 != 0 ? c.title_fft2 : c.title;
      SCOPED_TRACE(title);
      if (c.box < 0) {
        mouse_x = (wg_first_x + wg_last_x) / 3;
        mouse_y = (wg.ytop + wg.yborder) / 2;
      } else {
        const box &b = wg_boxes[c.box];
        mouse_x = (b.x1 + b.x2) / 2;
        mouse_y = (b.y1 + b.y2) / 2;
      }
      EXPECT_TRUE(test::help_shows(wg_help, title)) << test::screen_row_text(1);
    }
  }
  genparm[SECOND_FFT_ENABLE] = keep_fft2;
  wg_boxes[18] = keep_spur;
}

}  // namespace
}  // namespace ombrix

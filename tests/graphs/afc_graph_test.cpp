// The AFC graph on a whole run with the AFC on: its record (defaults, the
// fixes of a read record, the record saved and read back), its buttons,
// number boxes and level bars changing the record, and its frame, curves
// and bars drawn from the AFC's track while it follows a tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>

#include "graphs/graphs.h"
#include "params/params.h"
#include "tests/support/chain_run.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;
constexpr double TONE = RATE / 2.0 - 3000.0;

struct AfcGraph : ::testing::Test {
  test::temp_working_dir dir;
  test::chain_run run;
  test::iq_tone tone;
  test::gauss_noise noise;
  void TearDown() override { run.stop(); }
  bool start() { return run.start(RATE, true); }
  // A steady tone in noise.
  void tone_source(double amplitude) {
    run.source = [this, amplitude](int64_t, double &re, double &im) {
      tone.next(TONE, RATE, amplitude, re, im);
      re += noise.next(300.0);
      im += noise.next(300.0);
    };
  }
};

// A press on (x, y), and its release, served as the narrowband thread does.
void press(int x, int y) {
  mouse_x = x;
  mouse_y = y;
  mouse_action = 0;
  left_click_state = 1;
  afc_window_mouse_press();
}
void release() {
  left_click_state = 2;
  if (mouse_action != 0 && mouse_continue.load() != nullptr) mouse_continue.load()();
}
void click_box(int k) {
  const box b = ag_boxes[k];
  press((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
  release();
}

// The record as the next run reads it.
ag_record read_back() {
  const ag_record now = ag;
  ag = {};
  EXPECT_EQ(read_window_record(WINREC_AG), 1);
  const ag_record r = ag;
  ag = now;
  return r;
}

TEST_F(AfcGraph, ARunMakesTheWindowFromItsRecordWithTheFixesOfARead) {
  ASSERT_TRUE(start());
  EXPECT_EQ(ag.check, AG_CHECK);
  EXPECT_EQ(ag.mode, 2);
  EXPECT_EQ(ag.freq_range, static_cast<float>(genparm[AFC_LOCK_RANGE] / 5));
  bool listed = false;
  for (int k = 0; k < window_count; k++) listed |= window_table[k].type == WIN_AFC;
  EXPECT_TRUE(listed);
  EXPECT_NE(memblock_afc, nullptr);
  // The "AFC not available" stand-in is gone from the wide graph.
  for (const std::string &line : test::screen_lines())
    EXPECT_EQ(line.find("AFC is not available"), std::string::npos) << line;
  run.stop();

  struct row {
    const char *name;
    std::function<void(ag_record &)> change;
    std::function<bool(const ag_record &)> fixed;
  };
  const row rows[] = {
      {"mode 1 becomes 2", [](ag_record &r) { r.mode = 1; },
       [](const ag_record &r) { return r.mode == 2; }},
      {"mode 7 becomes 2", [](ag_record &r) { r.mode = 7; },
       [](const ag_record &r) { return r.mode == 2; }},
      {"freq range 0.004 is raised to 0.01", [](ag_record &r) { r.freq_range = 0.004f; },
       [](const ag_record &r) { return r.freq_range == 0.01f; }},
      {"avgnum 1000 becomes 5", [](ag_record &r) { r.avgnum = 1000; },
       [](const ag_record &r) { return r.avgnum == 5; }},
      {"only bit 0 of window stays", [](ag_record &r) { r.window = 2; },
       [](const ag_record &r) { return r.window == 0; }},
      // (the level bars bring each value to their pixel grid)
      {"a min S/N that is no number takes the default", [](ag_record &r) { r.min_sn = NAN; },
       [](const ag_record &r) { return std::fabs(r.min_sn - 1.5f) < 0.05f; }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(start());
    r.change(ag);
    save_window_record(WINREC_AG);
    run.stop();
    ASSERT_TRUE(start());
    EXPECT_TRUE(r.fixed(ag));
    run.stop();
  }
}

// A drag of the top edge down lowers it: the strip the window left is
// blank, the frame stands at the new edge, and the slot and the record
// follow.
TEST_F(AfcGraph, AnEdgeDragResizesTheWindow) {
  ASSERT_TRUE(start());
  const window_edges before = edges_of(ag);
  const box top = ag_boxes[0];
  test::drag_window_box(ag_boxes, 0, afc_window_mouse_press, {{0, 10}, {0, 20}});
  window_edges after = before;
  after.ytop = (top.y1 + top.y2) / 2 + 20;
  EXPECT_EQ(edges_of(ag), after);
  EXPECT_TRUE(test::shows_moved_window(before, after, ag_win_index, WIN_AFC));
  EXPECT_EQ(edges_of(read_back()), after);
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(AfcGraph, InSsbNoWindowIsMadeAndTheAfcIsOff) {
  ASSERT_TRUE(run.start(RATE, true));
  run.stop();
  run_mode = 3;
  ag.mode = 2;
  const int before = window_count;
  init_afc_window();
  EXPECT_EQ(ag.mode, 0);
  EXPECT_EQ(window_count, before);
}

TEST_F(AfcGraph, ItsControlsChangeTheRecordWhichIsSavedAndReadBack) {
  ASSERT_TRUE(start());
  const float range = ag.freq_range;
  click_box(4);
  EXPECT_FLOAT_EQ(ag.freq_range, range * 0.5f);
  EXPECT_FLOAT_EQ(read_back().freq_range, ag.freq_range);
  for (int k = 0; k < 30; k++) click_box(5);
  EXPECT_FLOAT_EQ(ag.freq_range, 5000.0f);
  for (int k = 0; k < 30; k++) click_box(4);
  EXPECT_FLOAT_EQ(ag.freq_range, 0.01f);
  // The mode button turns the AFC off and on again; the number boxes do
  // nothing while it is off.
  const int restarts = narrowband_restart_count;
  click_box(6);
  EXPECT_EQ(ag.mode, 0);
  EXPECT_EQ(read_back().mode, 0);
  EXPECT_GT(narrowband_restart_count, restarts);
  for (int k = 8; k <= 10; k++) {
    click_box(k);
    EXPECT_EQ(number_field_mode, 0) << k;
    EXPECT_EQ(mouse_action, 0) << k;
  }
  click_box(6);
  EXPECT_EQ(ag.mode, 2);
  // The window button.
  const int window = ag.window;
  click_box(7);
  EXPECT_EQ(ag.window, window ^ 1);
  EXPECT_EQ(read_back().window, ag.window);
  // A typed fit length: the field opens in mode 2, its completion limits it
  // and saves the record.
  click_box(9);
  EXPECT_EQ(number_field_mode, 3);
  entered_int = 9;
  number_field_done.load()();
  number_field_mode = 0;
  mouse_action = 0;
  EXPECT_EQ(ag.fit_points, 9);
  EXPECT_EQ(read_back().fit_points, 9);
  EXPECT_EQ(afc_delay, std::min(ag.delay, 9 / 2 + afc_half_avg));
  // The min S/N bar dragged to the bottom gives 1.1; the lock-range bar
  // dragged up widens the lock range.
  struct drag {
    int bar;
    int to_row;
    std::function<bool()> holds;
  };
  const drag drags[] = {
      {0, ag_bottom_row + 50, [] { return std::fabs(ag.min_sn - 1.1f) < 1e-6f; }},
      {1, ag_bar_top, [] {
         return std::fabs(ag.lock_range - (ag_bottom_row - ag_bar_top) * ag.freq_range * 0.5f /
                                             ag_bar_scale) < 1e-6f;
       }},
      {2, ag_bottom_row, [] { return ag.search_range < 0.1f; }},
  };
  for (const drag &d : drags) {
    SCOPED_TRACE(d.bar);
    const int x = ag.xleft + 2 + d.bar * (text_width + 2) + text_width / 2;
    press(x, (ag_bar_top + ag_bottom_row) / 2);
    ASSERT_NE(mouse_action, 0);
    mouse_y = d.to_row;
    mouse_continue.load()();
    release();
    EXPECT_EQ(mouse_action, 0);
    EXPECT_TRUE(d.holds());
    const ag_record r = read_back();
    EXPECT_FLOAT_EQ(r.min_sn, ag.min_sn);
    EXPECT_FLOAT_EQ(r.lock_range, ag.lock_range);
    EXPECT_FLOAT_EQ(r.search_range, ag.search_range);
  }
  EXPECT_EQ(afc_help_topic(ag.xleft + 2 + text_width / 2, (ag_bar_top + ag_bottom_row) / 2), 21);
  EXPECT_EQ(afc_help_topic((ag_boxes[9].x1 + ag_boxes[9].x2) / 2, ag_boxes[9].y1 + 1), 32);
}

TEST_F(AfcGraph, ItsCurvesAndBarsFollowTheTrack) {
  ASSERT_TRUE(start());
  tone_source(60.0);
  run.run_until(2.0);
  ASSERT_TRUE(run.click(TONE + 40.0));
  run.run_until(6.0);
  ASSERT_EQ(afc_locked, 1);
  // The screen thread's jobs: the frame, then the curves, which first
  // write the listening frequency into the baseband graph's box.
  ASSERT_GT(bg_freq_x2, bg_freq_x1);
  fill_box(bg_freq_x1 + 1, bg_freq_y + 1, bg_freq_x2 - bg_freq_x1 - 1, text_height + 1, 0);
  afc_frame();
  afc_curve();
  // The header shows the frequency of the track.
  const float f = afc_track[(afc_read_fft1 - 1) & afc_src_mask];
  EXPECT_NEAR(f, TONE, fft1_hz_per_bin);
  char header[32];
  std::snprintf(header, sizeof header, "%.4f kHz", f * 0.001);
  const std::string expected = header;
  EXPECT_EQ(test::screen_read_px(ag.xleft + 9 * text_width / 2, ag.ytop + 2,
                                 static_cast<int>(expected.size())),
            expected);
  // The listening frequency is the track's newest value, not the click's.
  // (kHz with four decimals and five blanks, centred in the box)
  char listening[32];
  std::snprintf(listening, sizeof listening, "%.4f     ", rx_band_edge * 100.0 + afc_newest_track * 0.001);
  const int cells = (bg_freq_x2 - bg_freq_x1) / text_width;
  const int length = std::min(cells, static_cast<int>(std::strlen(listening)));
  listening[length] = 0;
  const std::string box =
      test::screen_read_px(bg_freq_x1 + (cells - length) * text_width / 2, bg_freq_y + 2, length);
  EXPECT_NE(box.find(listening), std::string::npos) << "[" << box << "] " << listening;
  EXPECT_GT(std::abs(afc_newest_track - (TONE + 40.0f)), 20.0f);
  // Every column drawn has its AFC frequency (white) at the row of the
  // track ring's value, and the track stays near the tone.
  int white = 0;
  for (int col = 0; col < ag_graph_width; col++) {
    const int row = ag_curve_rows[4 * col + 2];
    if (row < 0) continue;
    EXPECT_EQ(test::screen_pixel(ag_graph_x + col, row), 15) << col;
    const float v = ag_low_freq + (ag_bottom_row - row) * ag_hz_per_pixel;
    EXPECT_NEAR(v, TONE, fft1_hz_per_bin + ag_hz_per_pixel) << col;
    white++;
  }
  EXPECT_GT(white, 50);
  // The three level bars stand from the bottom row up to their rows.
  const int colours[3] = {34, 35, 16};
  const int rows[3] = {ag_snr_row, ag_lock_row, ag_search_row};
  for (int k = 0; k < 3; k++) {
    const int x = ag.xleft + 2 + k * (text_width + 2) + text_width / 2;
    EXPECT_EQ(test::screen_pixel(x, rows[k] + 1), colours[k]) << k;
    EXPECT_EQ(test::screen_pixel(x, ag_bottom_row - 1), colours[k]) << k;
  }
  // More input: the curves go on from where they were drawn.
  const int drawn = ag_drawn;
  run.run_until(8.0);
  afc_curve();
  EXPECT_NE(ag_drawn.load(), drawn);
}

}  // namespace
}  // namespace ombrix

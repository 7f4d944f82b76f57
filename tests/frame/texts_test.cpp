// Help and error texts: the file format and its faults, help_message, the
// internal-error screen, the F1 help over the graph windows, and the text
// files shipped with the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "tests/support/child.h"
#include "tests/support/work_dir.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// Runs each test in a temporary working directory, where the text files it writes are found under
// their relative names. Tests queue keys before calling code that waits for one, since nobody is
// there to press them.
class Texts : public ::testing::Test {
 protected:
  test::temp_working_dir dir;
  void SetUp() override {
    test::test_frame(640, 480, 1);
    // A key left by an earlier test would end a wait too early or change the expected current_key.
    flush_keys();
    current_key = 0;
  }
  // The path is a global that outlives the fixture, so it is put back for the tests that follow.
  void TearDown() override { help_file_path = HELP_FILE; }
  static void write(const char *name, const std::string &content) {
    test::write_file(name, content);
  }
  static std::vector<std::string> rows(int first, int last) {
    std::vector<std::string> v;
    for (int r = first; r <= last; r++) v.push_back(test::screen_row_text(r));
    return v;
  }
  // Shows entry n of help.omb on the screen from row 0, without waiting.
  static int show(int n, int version = 11) {
    // The row is passed by reference and moves on as lines are written. Starting from 0, its final
    // value is the number of rows the entry took.
    help_file_path = HELP_FILE;
    int row = 0;
    show_info_text(row, n, 1, version, 0);
    return row;
  }
};

using lines = std::vector<std::string>;

TEST_F(Texts, EntryIsShownLineByLineUpToTheNextBracket) {
  // The file starts with a six-character version field, then come entries that begin with their
  // number in brackets. Entry 5 takes five rows: the number, two lines of text, the empty line,
  // and the empty remainder before "[6]". Entry 6 ends with the file and has no line break, so it
  // takes one.
  write("help.omb", "11    \n[4]\nfour\n[5]\nFirst line\r\n  second line\n\n[6]six");
  EXPECT_EQ(show(5), 5);
  EXPECT_EQ(rows(0, 4), (lines{"[5]", "First line", "  second line", "", ""}));
  EXPECT_EQ(show(6), 1);
  EXPECT_EQ(test::screen_row_text(0), "[6]six");
}

TEST_F(Texts, LongLinesArePiecesOf256Characters) {
  // With "[7]" the line has 300 characters: a piece of 256, a piece of 44, and the empty remainder
  // after the line break make three rows.
  write("help.omb", "11    [7]" + std::string(300 - 3, 'x') + "\n");
  EXPECT_EQ(show(7), 3);
  // The first line holds "[7]" and 253 more characters; the screen is 80
  // columns wide, so the pieces are told apart by the rows they take.
  test::test_frame(8 * 300, 480, 1);
  int row = 0;
  show_info_text(row, 7, 1, 11, 0);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(test::screen_row_text(0).size(), 256u);
  EXPECT_EQ(test::screen_row_text(1).size(), 44u);
  EXPECT_EQ(test::screen_row_text(2), "");
}

TEST_F(Texts, FaultsOfTheFileAreWrittenInPlaceOfTheText) {
  struct c { const char *content; int n; lines expect; };
  // A fault takes two rows, its cause and then a general line. "11" is shorter than the version
  // field and counts as an empty file. "[55]" must not match 5, and neither must "[5" without its
  // closing bracket.
  for (const c &t : {
           c{nullptr, 5, {"Could not find help.omb", "Error[5] No info available in help.omb ."}},
           c{"11", 5, {"File empty", "Error[5] No info available in help.omb ."}},
           c{"12    [5]x", 5,
             {"Error 5. Wrong version number in help.omb",
              "Error[5] No info available in help.omb ."}},
           c{"11    [4]four [x]y [55]z", 5,
             {"Could not find info no 5", "Error[5] No info available in help.omb ."}},
           c{"11    [5", 5,
             {"Could not find info no 5", "Error[5] No info available in help.omb ."}},
       }) {
    // Removes the file of the previous case, so that a null content really means no file.
    std::remove("help.omb");
    if (t.content != nullptr) write("help.omb", t.content);
    // Text leaves the screen to its right as it was, so a short message would otherwise end in the
    // remains of a longer one.
    clear_screen();
    EXPECT_EQ(show(t.n), 2);
    EXPECT_EQ(rows(0, 1), t.expect) << (t.content ? t.content : "(no file)");
  }
}

TEST_F(Texts, HelpMessageShowsTheTopicThenTheKeyHelpAndWaits) {
  write("help.omb", "11    [1]KEYS\nX ends\n[9]NINE\n");
  // Queued beforehand because help_message waits at its end. The key is used up there and not
  // handed on, which is why current_key is 0 afterwards.
  push_key('q');
  help_message(9);
  EXPECT_EQ(current_key, 0);
  // Each entry ends with the empty line before the next '[' or the end of
  // the file; two rows separate the topic from the key help.
  EXPECT_EQ(rows(0, 7), (lines{"[9]NINE", "", "", "", "[1]KEYS", "X ends", "", ""}));
  // The prompt comes two rows below the text: the key help starts at row 4 and takes three rows,
  // so the next free row is 7 and the prompt is on 9.
  EXPECT_EQ(test::screen_row_text(9), "               Press any key");
  EXPECT_EQ(test::screen_cell_colour(0, 0), 15);
  EXPECT_EQ(test::screen_cell_colour(0, 4), 7);
  // Topic 1 itself is shown once.
  push_key('q');
  help_message(1);
  EXPECT_EQ(rows(0, 4), (lines{"[1]KEYS", "X ends", "", "", ""}));
  EXPECT_EQ(test::screen_row_text(5), "               Press any key");
  // A negative topic does nothing, not even clearing the screen.
  help_message(-1);
  EXPECT_EQ(test::screen_row_text(0), "[1]KEYS");
}

TEST_F(Texts, InternalErrorScreenShowsNumberAndText) {
  // The error texts have the same format as the help file but carry version 22.
  write("errors.omb", "22    [1240]\nA memory guard was damaged.\n[1241]other");
  internal_error_code = 1240;
  push_key('k');
  show_internal_error(1);
  // Reset before the checks, as the error number is global and later tests expect 0.
  internal_error_code = 0;
  EXPECT_EQ(test::screen_row_text(2), "INTERNAL ERROR: 1240");
  EXPECT_EQ(test::screen_cell_colour(0, 2), 15);
  EXPECT_EQ(rows(3, 5), (lines{"[1240]", "A memory guard was damaged.", ""}));
  // The entry fills rows 3 to 5, so the next free row is 6 and the prompt follows two rows below
  // the text.
  EXPECT_EQ(test::screen_row_text(8), "               Press any key");
  EXPECT_EQ(current_key, 0);
}

TEST_F(Texts, InternalErrorScreenAfterThreadsFailToStopShowsTheExitHint) {
  write("errors.omb", "22    [77]stuck\n");
  internal_error_code = 77;
  // No key is queued here, so a wait would hang the test.
  show_internal_error(2);  // does not wait for a key
  internal_error_code = 0;
  EXPECT_EQ(rows(2, 4), (lines{"INTERNAL ERROR: 77", "[77]stuck", ""}));
  EXPECT_EQ(test::screen_row_text(7),
            std::string(15, ' ') + (screen_kind == 1 ? "Exit with ctlC" : "Exit with mouse on box in title bar"));
}

TEST_F(Texts, NoInternalErrorShowsNothing) {
  internal_error_code = 0;
  // Serves as a marker: it would be lost if the screen were cleared.
  fill_box(0, 0, 10, 10, 3);
  show_internal_error(1);
  EXPECT_EQ(test::screen_pixel(5, 5), 3);
}

// ---------------------------------------------------------------- F1 during a run

int help_calls = 0;
// The window routines below capture nothing, so they report through globals: this one holds the
// phase seen at each outline call.
std::vector<int> outline_phases;

class WindowHelp : public Texts {
 protected:
  void SetUp() override {
    Texts::SetUp();
    help_calls = 0;
    outline_phases.clear();
    window_count = 0;
    // The order is left, right, top, bottom: the window covers x 100 to 300 and y 50 to 150.
    register_window(WIN_METER, 100, 300, 50, 150);
    window_routine_table[WIN_METER] = {[] {
                                      help_calls++;
                                      current_key = 0;  // as help_message leaves it
                                    },
                                    [] {
                                      outline_phases.push_back(outline_phase);
                                      draw_window_outlines(110, 60, 120, 70);
                                    }};
    // Stripes in changing colours make the background uneven, so a restore that merely blanked the
    // outlines would be noticed.
    for (int y = 0; y < screen_height; y += 3) hline(0, y, screen_width - 1, y % 16);
  }
  void TearDown() override {
    // Removes the recording routines from the global table, so that later tests do not call them.
    window_routine_table[WIN_METER] = {};
    window_count = 0;
    Texts::TearDown();
  }
  static std::vector<uint8_t> frame() {
    std::vector<uint8_t> v;
    for (int y = 0; y < screen_height; y++)
      for (int x = 0; x < screen_width; x++) v.push_back(static_cast<uint8_t>(test::screen_pixel(x, y)));
    return v;
  }
};

TEST_F(WindowHelp, MouseOverAWindowCallsItsHelp) {
  // The point (300, 150) is the lower right corner of the window.
  mouse_x = 300;  // the edges count as inside
  mouse_y = 150;
  current_key = KEY_F1;
  window_help();
  EXPECT_EQ(help_calls, 1);
  EXPECT_TRUE(outline_phases.empty());
}

TEST_F(WindowHelp, MouseOverNoWindowFlashesOutlinesUntilAKeyAndRestoresTheScreen) {
  std::vector<uint8_t> before = frame();
  mouse_x = 400;
  mouse_y = 400;
  current_key = KEY_F1;
  push_key('z');  // taken after the first flash
  window_help();
  EXPECT_EQ(help_calls, 0);
  EXPECT_EQ(outline_phases, std::vector<int>{0});
  // The phase moves on after each flash.
  EXPECT_EQ(outline_phase, 1);  // the next flash highlights the left edges
  EXPECT_EQ(current_key, 'Z');  // normalised
  EXPECT_EQ(frame(), before);
}

TEST_F(WindowHelp, OutlinesHighlightTheEdgeOfThePhase) {
  for (int phase = 0; phase < 4; phase++) {
    outline_phase = phase;
    // Here the order is left, top, right, bottom, unlike register_window. The points checked are
    // the middles of the edges, since a corner belongs to two edges and could have either colour.
    draw_window_outlines(10, 20, 30, 40);
    EXPECT_EQ(test::screen_pixel(20, 20), phase == 0 ? 12 : 10) << phase;
    EXPECT_EQ(test::screen_pixel(10, 30), phase == 1 ? 12 : 10) << phase;
    EXPECT_EQ(test::screen_pixel(20, 40), phase == 2 ? 12 : 10) << phase;
    EXPECT_EQ(test::screen_pixel(30, 30), phase == 3 ? 12 : 10) << phase;
  }
  // A rectangle reaching past the screen's sides is not drawn.
  fill_box(0, 100, 50, 50, 0);
  // Both rectangles would cross (10, 100) with their upper edge, so that one pixel shows whether
  // either was drawn.
  draw_window_outlines(-1, 100, 20, 120);
  draw_window_outlines(5, 100, screen_width, 120);
  EXPECT_EQ(test::screen_pixel(10, 100), 0);
}

// ---------------------------------------------------------------- the shipped files

TEST(ShippedTexts, EveryTopicAndErrorNumberInUseHasItsText) {
  test::test_frame(640, 480, 1);
  struct file { const char *path; int version; std::vector<int> numbers; };
  std::vector<int> topics = {1, 101, 103, 104, 105, 106, 200, 304, 305, 311};
  // Adds topics 201 to 227.
  for (int line = 0; line < 27; line++) topics.push_back(201 + line);  // the mode parameters
  for (const file &f : {
           file{OMBRIX_SOURCE_DIR "/data/help.omb", 11, topics},
           file{OMBRIX_SOURCE_DIR "/data/errors.omb", 22,
                {8, 1033, 1035, 1074, 1081, 1082, 1125, 1136, 1164, 1213, 1240, 3641, 83456,
                 9871201}},
       }) {
    // The same reader serves both files; the path and the expected version select which one.
    help_file_path = f.path;
    for (int n : f.numbers) {
      clear_screen();
      int row = 0;
      show_info_text(row, n, 1, f.version, 0);
      EXPECT_EQ(test::screen_row_text(0), "[" + std::to_string(n) + "]") << f.path << " " << n;
      EXPECT_GE(row, 2) << f.path << " " << n;
      // A failed lookup also takes two rows, so the row count alone would not reveal it.
      for (int r = 0; r < row; r++)
        EXPECT_EQ(test::screen_row_text(r).find("No info available"), std::string::npos) << n;
    }
  }
  // This test has no fixture to restore the path for it.
  help_file_path = HELP_FILE;
}

}  // namespace
}  // namespace ombrix

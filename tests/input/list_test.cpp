// The recording lists: the line's two words, the numbered list as shown and
// the choice (typed while the list waits, as in the driver thread), the
// first line again after a choice, a rerun without asking, and a missing
// list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

TEST(ListLines, TheLinesTwoWordsAreTheRecordingAndItsParameterFile) {
  struct row {
    const char *line, *name, *parfile;
  };
  const row table[] = {
      {"rec1.raw\n", "rec1.raw", ""},
      {"rec1.raw", "rec1.raw", ""},
      {"rec1.raw par_rec1\r\n", "rec1.raw", "par_rec1"},
      {"rec1.raw    par_rec1 and more\n", "rec1.raw", "par_rec1"},
      {"/data/a b\rnext line\n", "/data/a", "b"},
      {"rec1.raw 012345678901234567890123456789012345678\n", "rec1.raw",
       "012345678901234567890123456789012345678"},  // 39 characters
      {"", "", ""},
  };
  for (const row &r : table) {
    char buffer[80] = {};
    std::snprintf(buffer, sizeof buffer, "%s", r.line);
    rec_parfile_name[0] = 'x';
    rec_parfile_name[1] = 0;
    EXPECT_EQ(parse_adfile_line(buffer), 0) << r.line;
    EXPECT_STREQ(buffer, r.name);
    EXPECT_STREQ(rec_parfile_name, r.parfile);
  }
}

TEST(ListLines, AParameterFileNamedLikeTheRecordingOrTooLongIsAnInternalError) {
  char same[80] = "rec1.raw rec1\n";
  OMBRIX_EXPECT_INTERNAL_ERROR(parse_adfile_line(same), 1120);
  char whole[80] = "rec1.raw rec1.raw\n";
  OMBRIX_EXPECT_INTERNAL_ERROR(parse_adfile_line(whole), 1120);
  char longer[80] = "rec1.raw 0123456789012345678901234567890123456789\n";  // 40
  OMBRIX_EXPECT_INTERNAL_ERROR(parse_adfile_line(longer), 1115);
}

class Lists : public test::input_fixture {
 protected:
  // take_recording_name with a choice, in a thread of its own as in the
  // driver thread: the list is read from the screen while the editor
  // waits, then the keys are typed.
  std::string choose(int wav, const std::string &typed,
                     const std::function<void()> &look = [] {}) {
    std::atomic<bool> done{false};
    std::string name;
    std::thread t([&] {
      char buffer[80];
      name = take_recording_name(wav, 2, buffer) == 0 ? buffer : "(refused)";
      done = true;
    });
    for (int i = 0; i < 2000 && !done; i++) {
      if (test::screen_row_text(0).find("SELECT A NUMBER FROM THE LIST:") != std::string::npos &&
          test::screen_glyph(42, 0) != ' ')
        break;  // the editor's field is drawn: the list is complete
      sleep_us(1000);
    }
    look();
    keys(typed);
    t.join();
    return name;
  }
  void SetUp() override {
    input_fixture::SetUp();
    recording_line = -1;
  }
};

TEST_F(Lists, TheNumberedListSkipsEmptyLinesAndLeadingBlanks) {
  test::write_file("adfile", "\n  first.raw par_first\r\n\r\nsecond.raw\n   \nthird.raw par_3\n");
  std::string shown;
  EXPECT_EQ(choose(0, "2\n", [&] { shown = screen(); }), "third.raw");
  EXPECT_STREQ(rec_parfile_name, "par_3");
  EXPECT_NE(shown.find(" 0:first.raw\n 1:second.raw\n 2:third.raw\n\n"), std::string::npos) << shown;
  recording_line = -1;
  EXPECT_EQ(choose(0, "0\n"), "first.raw");
  EXPECT_STREQ(rec_parfile_name, "par_first");
}

TEST_F(Lists, AtMost256EntriesAndOnlyAsManyColumnsAsTheScreenHolds) {
  std::string lines;
  for (int i = 0; i < 300; i++) lines += "rec" + std::to_string(i) + ".raw\n";
  test::write_file("adfile", lines);
  struct screen_size {
    int width, height, columns;  // the columns of entries that fit, 41 text columns apart
  };
  const screen_size sizes[] = {{1800, 1000, 5}, {800, 600, 2}};
  for (const screen_size &s : sizes) {
    SCOPED_TRACE(s.width);
    test::test_frame(s.width, s.height, 1);
    recording_line = -1;
    const int per_column = screen_last_line - 1;  // rows 2 to the last
    const int entries = std::min(256, s.columns * per_column);
    // Entry k stands at text column 41 x (k / per_column), row 2 + k % per_column.
    auto cell = [&](int k) { return test::screen_text_at(41 * (k / per_column), 2 + k % per_column, 14); };
    std::string last, hundred, all;
    EXPECT_EQ(choose(0, "100\n",
                     [&] {
                       last = cell(entries - 1);
                       hundred = cell(100);
                       all = screen();
                     }),
              entries > 100 ? "rec100.raw" : "rec" + std::to_string(entries - 1) + ".raw");
    char text[40];
    std::snprintf(text, sizeof text, "%2d:rec%d.raw", entries - 1, entries - 1);
    EXPECT_EQ(last.substr(0, std::strlen(text)), text);
    EXPECT_EQ(all.find(":rec" + std::to_string(entries) + ".raw"), std::string::npos);
    if (entries > 100) {
      EXPECT_EQ(hundred, "100:rec100.raw");
    }
  }
}

// A valid raw recording of the rate.
void raw_at(const std::string &name, int speed) {
  test::write_file(name, test::raw_header_bytes(0, 1, 1, 0, 1, 1, speed, 0) + std::string(64, '\0'));
}

TEST_F(Lists, KeyOneAfterAChoiceTakesTheFirstLineAndARerunDoesNotAsk) {
  raw_at("a.raw", 8000);
  raw_at("b.raw", 16000);
  test::write_file("adfile", "a.raw\nb.raw\n");
  std::thread t([] { open_adfile_recording(2); });
  for (int i = 0; i < 2000 && test::screen_glyph(42, 0) == ' '; i++) sleep_us(1000);
  keys("1\n");
  t.join();
  EXPECT_EQ(ui.rx_ad_speed, 16000);
  EXPECT_EQ(recording_line, 1);
  // The rerun of the same recording takes the chosen line without a question
  // (a question would take the 0 typed here).
  keys("0\n");
  ASSERT_EQ(open_adfile_recording(-1), 0);
  EXPECT_EQ(ui.rx_ad_speed, 16000);
  flush_keys();
  ASSERT_EQ(open_adfile_recording(0), 0);
  EXPECT_EQ(ui.rx_ad_speed, 8000);
  EXPECT_EQ(recording_line, -1);
}

TEST_F(Lists, AMissingListShowsItsHelpText) {
  test::write_file(HELP_FILE, test::read_file(std::string(OMBRIX_SOURCE_DIR) + "/data/help.omb"));
  keys("x");
  wav_input = 0;
  EXPECT_EQ(open_adfile_recording(0), 1);
  EXPECT_TRUE(screen_has("NO LIST OF RAW FILES")) << screen();
  keys("x");
  wav_input = 1;
  EXPECT_EQ(open_adfile_recording(0), 1);
  EXPECT_TRUE(screen_has("NO LIST OF WAV FILES")) << screen();
  // The list may also be called "adwav.txt".
  raw_at("a.raw", 8000);
  test::write_file("adfile.txt", "a.raw\n");
  wav_input = 0;
  EXPECT_EQ(open_adfile_recording(0), 0);
}

}  // namespace
}  // namespace ombrix

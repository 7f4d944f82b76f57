// The README's "Try it without a radio" on the real binary, from a fresh
// working folder as run.sh makes it, in the README's order: its commands
// (read from the README itself), the first-run answers, its keys, and
// xdotool's plain click for the mouse. Every step reaches the screen the
// README names; the output sound card is SDL's disk driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "params/params.h"
#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// The first-run answers give 90 % x 80 % of the virtual display, font
// scale 1.
constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
const std::string FIRST_RUN_ANSWERS = "S\n1\nN\n0\n90\n80\n";

// The commands of the README's section, in order, a line ending in "\"
// joined with the next.
std::vector<std::string> readme_commands() {
  const std::string text = test::read_file(OMBRIX_SOURCE_DIR "/README.md");
  const size_t from = text.find("## Try it without a radio");
  const size_t to = text.find("\n## ", from + 1);
  std::vector<std::string> commands;
  std::string joined;
  size_t at = from;
  while (at < to) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos || end > to) end = to;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 4, "    ") != 0) continue;
    joined += line.substr(line.find_first_not_of(' '));
    if (!joined.empty() && joined.back() == '\\') {
      joined.back() = ' ';
      continue;
    }
    commands.push_back(joined);
    joined.clear();
  }
  return commands;
}

// A README command in the working folder: "run/" is that folder, the
// generator the one of the source tree.
int run_readme_command(const std::string &command, const std::string &dir, std::string &output) {
  std::string c = command;
  for (size_t p; (p = c.find("run/")) != std::string::npos;) c.erase(p, 4);
  const std::string tool = "tools/make_recording.py";
  if (c.compare(0, tool.size(), tool) == 0)
    c = std::string("python3 ") + OMBRIX_SOURCE_DIR + "/" + c;
  std::FILE *p = popen(("cd '" + dir + "' && " + c + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  return pclose(p);
}

// The user at the window: keys, clicks, and the screen read back.
struct user {
  test::virtual_display &d;
  test::real_program &p;

  // Captures until a row holds the text; its row, -1 after `seconds`.
  int row_of(const std::string &text, double seconds = 30.0) {
    int row = -1;
    test::capture_until(
        d, WIDTH, HEIGHT,
        [&] {
          const std::vector<std::string> lines = test::screen_lines();
          for (size_t r = 0; r < lines.size(); r++)
            if (lines[r].find(text) != std::string::npos) row = static_cast<int>(r);
          return row >= 0;
        },
        seconds);
    return row;
  }
  ::testing::AssertionResult shows(const std::string &text, double seconds = 30.0) {
    if (row_of(text, seconds) >= 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" on\n" << test::screen_dump();
  }
  // A plain click in the middle of a text row.
  bool click_row(int row) {
    return p.click(d, 3 * text_width, row * text_height + 1 + text_height / 2);
  }
  // Clicks CONTINUE once on each parameter screen until `done` holds. A
  // screen that stays after its click fails: the click was lost.
  ::testing::AssertionResult continue_until(const std::function<bool()> &done) {
    std::string clicked;  // the first line of the group last clicked
    auto clicked_at = std::chrono::steady_clock::now();
    int groups = 0;
    std::string failure;
    const bool ok = test::capture_until(
        d, WIDTH, HEIGHT,
        [&] {
          if (done()) return true;
          const std::vector<std::string> lines = test::screen_lines();
          for (size_t r = 4; r < lines.size(); r++) {
            if (lines[r] != " CONTINUE") continue;
            const std::string group = lines[3];
            if (group != clicked) {
              if (!click_row(static_cast<int>(r))) failure = "xdotool failed";
              clicked = group;
              clicked_at = std::chrono::steady_clock::now();
              groups++;
            } else if (std::chrono::steady_clock::now() - clicked_at > std::chrono::seconds(15)) {
              failure = "the click on CONTINUE below \"" + group + "\" was not taken";
            }
            break;
          }
          return !failure.empty();
        },
        120);
    if (ok && failure.empty() && groups > 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << (failure.empty() ? "the parameter screens did not end" : failure) << " after "
           << groups << " groups\n"
           << test::screen_dump();
  }
  bool key(const std::string &names) { return p.type(d, names); }
  bool text(const std::string &t) { return p.type_text(d, t); }
  // The screen holds `screen`, then the user types `text` (when any) and
  // the keys (xdotool key names).
  struct step {
    const char *screen;
    const char *keys;
    const char *text = nullptr;
  };
  ::testing::AssertionResult walk(std::initializer_list<step> steps) {
    for (const step &s : steps) {
      if (::testing::AssertionResult r = shows(s.screen); !r) return r;
      if ((s.text != nullptr && !text(s.text)) || !key(s.keys))
        return ::testing::AssertionFailure() << "xdotool failed at \"" << s.screen << "\"";
    }
    return ::testing::AssertionSuccess();
  }
};

TEST(Readme, TryItWithoutARadioFromAFreshWorkingFolder) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  const std::vector<std::string> commands = readme_commands();
  ASSERT_EQ(commands.size(), 4u) << "the README's commands changed: this test follows them";

  // The working folder as run.sh leaves it before the first start.
  test::temp_dir dir;
  ASSERT_EQ(std::system(("mkdir -p '" + dir.file("ombrix_data") + "' && cp " OMBRIX_SOURCE_DIR
                         "/data/*.omb '" + dir.path + "'")
                            .c_str()),
            0);
  // The sound card: SDL's disk driver, recording from a file of silence and
  // playing into a file.
  test::write_file(dir.file("card.raw"), std::string(48000 * 4 * 4, '\0'));
  test::real_program p;
  test::set_disk_audio_environment(dir.file("card.raw"), dir.file("played.raw"), 0);
  const bool started = p.start(d, dir.path, FIRST_RUN_ANSWERS);
  test::clear_disk_audio_environment();
  ASSERT_TRUE(started);
  test::test_frame(WIDTH, HEIGHT, 1);
  user u{d, p};
  // "Start it": the first-run answers on the console, then the window.
  ASSERT_TRUE(u.shows("ESC=Quit program"));
  ASSERT_TRUE(u.shows("Ombrix-02.45"));

  // A raw recording, listed in "adfile".
  std::string printed;
  ASSERT_EQ(run_readme_command(commands[0], dir.path, printed), 0)
      << commands[0] << "\n" << printed;
  int raw_max = 0;
  ASSERT_EQ(std::sscanf(printed.c_str(), "frames %*d channel 0 max %d", &raw_max), 1) << printed;
  ASSERT_EQ(run_readme_command(commands[1], dir.path, printed), 0) << commands[1];
  EXPECT_EQ(test::read_file(dir.file("adfile")), "test.raw par_test_raw\n");

  // Key 1: the mode, the repeat, the parameter screens, the A/D input test
  // with the samples' extremes; X and X back to the main menu.
  ASSERT_TRUE(u.walk({{"ESC=Quit program", "1"},
                      {"Select Rx mode", "i"},
                      {"Repeat recording endlessly (Y/N)?", "y"},
                      {"par_test file missing", "space"}}));
  ASSERT_TRUE(u.continue_until(
      [] { return test::screen_row_text(0).find("TEST OF A/D INPUT") != std::string::npos; }));
  const int ad_row = u.row_of("AD max = ");
  ASSERT_GE(ad_row, 0) << test::screen_dump();
  const int shown_max = std::atoi(test::screen_text_at(10, ad_row, 6).c_str());
  EXPECT_GT(shown_max, 0) << test::screen_row_text(ad_row);
  EXPECT_LE(shown_max, raw_max) << test::screen_row_text(ad_row);
  ASSERT_TRUE(u.key("x"));
  ASSERT_TRUE(u.walk({{"B = Back to SOUNDCARD TEST MODE", "x"}}));
  ASSERT_TRUE(u.shows("ESC=Quit program"));
  EXPECT_EQ(test::read_file(dir.file("par_test_raw")).substr(0, 3), "I1\n");

  // Key U: the input card's sampling speed, bits and radio interface, the
  // output device and the DMA rate; W saves them in "par_userint".
  ASSERT_TRUE(u.key("u"));
  ASSERT_TRUE(u.shows("Available soundcards."));
  ASSERT_TRUE(u.walk({{"Sampling speed (Hz):", "Return", "48000"},
                      {"No of bits (16/24):", "Return", "16"},
                      {"Select radio interface:", "2"},
                      {"selected for Rx audio output.", "Return", "100"},
                      {"(Do not forget to save with W on the main menu)", "space"},
                      {"PARAMETERS NOT SAVED Press W to save", "w"}}));
  ASSERT_TRUE(u.shows("User interface setup saved"));
  const std::string userint = test::read_file(dir.file("par_userint"));
  EXPECT_EQ(test::record_field(userint, "Max DMA rate"), "100");
  EXPECT_EQ(test::record_field(userint, "Rx ad speed"), "48000");
  EXPECT_EQ(test::record_field(userint, "Rx input mode"), "4");

  // A WAV recording of Morse in noise, listed in "adwav".
  ASSERT_EQ(run_readme_command(commands[2], dir.path, printed), 0)
      << commands[2] << "\n" << printed;
  ASSERT_EQ(run_readme_command(commands[3], dir.path, printed), 0) << commands[3];
  EXPECT_EQ(test::read_file(dir.file("adwav")), "cw.wav par_cw_wav\n");

  // Key 2: mode B, repeat, I/Q, not inverted; the parameter screens; the
  // run with the wide spectrum and waterfall.
  ASSERT_TRUE(u.key("2"));
  ASSERT_TRUE(u.walk({{"Select Rx mode", "b"},
                      {"Repeat recording endlessly (Y/N)?", "y"},
                      {"Stereo recording. Interpret as I/Q data (Y/N) ?", "y"},
                      {"Invert frequency scale (Y/N) ?", "n"},
                      {"par_cw file missing", "space"}}));
  const std::string wg_file = dir.file("par_cw_wav_wg"), bg_file = dir.file("par_cw_wav_bg");
  ASSERT_TRUE(u.continue_until([&] { return test::file_size(wg_file) > 0; }));
  EXPECT_EQ(test::read_file(dir.file("par_cw_wav")).substr(0, 5), "B110\n");
  test::window_place wg;
  test::scale_fit wide;
  ASSERT_TRUE(test::scale_shown(d, WIDTH, HEIGHT, wg_file, 3, 30, wg, wide)) << test::screen_dump();
  // The keyed carrier stands at 21000 on the frequency scale.
  const double carrier = 21000.0;
  const int column = static_cast<int>(std::lround(wide.column_of(carrier)));
  ASSERT_GT(column, wg.xleft + 2) << wide.a << " + " << wide.hz_per_pixel << " Hz/pixel";
  ASSERT_LT(column, wg.xright - 2) << wide.a << " + " << wide.hz_per_pixel << " Hz/pixel";

  // A click in the waterfall on it: the baseband graph shows the signal,
  // centred on the clicked frequency, and the sound card plays it.
  const long played_before = test::file_size(dir.file("played.raw"));
  ASSERT_TRUE(p.click(d, column, (wg.ytop + text_height + 6 + wg.yborder) / 2));
  test::window_place bg;
  test::scale_fit base;
  ASSERT_TRUE(test::scale_shown(d, WIDTH, HEIGHT, bg_file, 2, 30, bg, base)) << test::screen_dump();
  const double middle = (bg.xleft + 4 * text_width + bg.xright - 2 * text_width) / 2.0;
  EXPECT_NEAR(base.at(middle), carrier, 25.0);
  // The BFO offset: "BFO freq" of the graph's file, and the red marker line
  // in the spectrum (below the baseband waterfall) at that offset from the
  // middle.
  const std::string bfo = test::record_field(test::read_file(bg_file), "BFO freq");
  EXPECT_EQ(std::atof(bfo.c_str()), 475.0) << bfo;
  const int marker = static_cast<int>(std::lround(base.column_of(base.at(middle) + 475.0)));
  auto red_near_marker = [&] {
    for (int x = marker - 3; x <= marker + 3; x++)
      for (int y = bg.yborder; y < bg.ybottom; y++)
        if (test::screen_pixel(x, y) == 12) return true;
    return false;
  };
  EXPECT_TRUE(test::capture_until(d, WIDTH, HEIGHT, red_near_marker, 20))
      << "no red line near column " << marker;
  // The tone reaches the playback file: samples far above the silence.
  const std::string sound = dir.file("played.raw");
  auto tone_played = [&] {
    const std::string bytes = test::read_file(sound);
    if (static_cast<long>(bytes.size()) <= played_before + 4) return false;
    const std::vector<int16_t> s = test::samples16(bytes.substr(played_before & ~1L));
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak > 1000;
  };
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return tone_played();
      },
      30));

  // Key W: a name and ENTER write the audio into "ombrix_data/"; W again
  // closes the file, whose header then gives the length of its data.
  ASSERT_TRUE(u.key("w"));
  ASSERT_TRUE(u.walk({{"Enter name for audio output file", "Return", "readme_cw"}}));
  const std::string audio = dir.file(std::string(DATA_DIRECTORY) + "readme_cw.wav");
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return test::file_size(audio) > 44 + 2 * 8000 * 2;
      },
      30))
      << test::file_size(audio);
  ASSERT_TRUE(u.key("w"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string h = test::file_head(audio);
        return h.size() == 44 && h.compare(0, 4, "RIFF") == 0 &&
               static_cast<long>(test::little_endian(h, 40, 4)) == test::file_size(audio) - 44;
      },
      10));

  // X ends the run, X again leaves the after-run menu; ESC ends the program.
  ASSERT_TRUE(u.key("x"));
  ASSERT_TRUE(u.walk({{"B = Back to Normal CW", "x"}, {"ESC=Quit program", "Escape"}}));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix

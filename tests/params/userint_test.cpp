// "par_userint": reading and checking at start-up, the console dialogue
// through a real pipe on standard input, saving, and the saved copy of ui.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/params.h"
#include "frame/frame.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/child.h"
#include "tests/support/program.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

const std::string &TRAILER = test::PARFILE_TRAILER;

const std::string DIALOGUE =
    "\nUse W to create a new par_userint file after setup."
    "\n\nPress S for setup routines"
    "\nAny other key to exit."
    "\nThen press enter\n\n=>";

// What the console shows before the dialogue when a value is refused: the
// key and its value as the file holds them.
std::string refusal(const std::string &line) {
  return "\nIllegal paramerer value in setup file par_userint\nRefused: " + line;
}

// The key lines of a complete "par_userint", as the system writes them.
const std::string VALID_LINES =
    "vga mode [12]\n"
    "Screen width (%) [90]\n"
    "Screen height (%) [85]\n"
    "font scale [2]\n"
    "mouse speed [8]\n"
    "Max DMA rate [500]\n"
    "Process priority [1]\n"
    "Native ALSA [0]\n"
    "Rx input mode [6]\n"
    "Rx rf channels [1]\n"
    "Rx ad channels [2]\n"
    "Rx ad speed [96000]\n"
    "Rx ad device no [3]\n"
    "Rx ad mode [0]\n"
    "Rx da device no [1]\n"
    "Rx min da speed [8000]\n"
    "Rx max da speed [48000]\n"
    "Rx max da channels [2]\n"
    "Rx max da bytes [2]\n"
    "Rx min da channels [1]\n"
    "Rx min da bytes [1]\n"
    "parport [888]\n"
    "parport read pin [10]\n"
    "network flag [65537]\n"
    "Tx ad speed [48000]\n"
    "Tx da speed [44100]\n"
    "Tx ad device no [2]\n"
    "Tx da device no [-1]\n"
    "Tx da channels [2]\n"
    "Tx ad channels [1]\n"
    "Tx da bytes [2]\n"
    "Tx ad bytes [4]\n"
    "Tx enable [1]\n"
    "Tx pilot tone dB [-20]\n"
    "Tx pilot microsec. [500]\n"
    "check [2220245]\n";

// The record of VALID_LINES.
ui_record valid_record() {
  return {12, 90, 85, 2, 8, 500, 1, 0, 6, 1, 2, 96000, 3, 0, 1, 8000, 48000, 2,
          2, 1, 1, 888, 10, 65537, 48000, 44100, 2, -1, 2, 1, 2, 4, 1, -20, 500, 2220245};
}

std::string replace(std::string s, const std::string &from, const std::string &to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// What a child run of the console code gives back.
struct console_run {
  int exit_status = -1;   // -1: killed (time-out) or crashed
  int result = -1;        // the routine's return value
  ui_record ui{};
  int ui_not_saved = -1;
  int internal_error = -1;
  std::string console;    // everything written to standard output
};

struct result_block {
  int result;
  ui_record ui;
  int ui_not_saved;
  int internal_error;
};

// Runs fn in a child process whose standard input is a pipe holding `input`
// (then end of input) and whose standard output is captured.
console_run run_console(const std::string &input, const std::function<int()> &fn) {
  test::child_outcome out = test::run_in_child([&]() -> int {
    int in[2];
    if (pipe(in) != 0) return 90;
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
      return 91;
    ::close(in[1]);
    dup2(in[0], 0);
    ::close(in[0]);
    std::clearerr(stdin);
    std::FILE *capture = std::tmpfile();
    if (capture == nullptr) return 92;
    std::fflush(stdout);
    dup2(fileno(capture), 1);
    result_block b{};
    b.result = fn();
    b.ui = ui;
    b.ui_not_saved = ui_not_saved;
    b.internal_error = internal_error_code.load();
    std::fflush(stdout);
    std::string text;
    std::rewind(capture);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, capture)) > 0) text.append(buf, n);
    test::child_say(std::string(reinterpret_cast<const char *>(&b), sizeof b) + text);
    return 0;
  });
  console_run r;
  r.exit_status = out.exit_status;
  if (out.output.size() >= sizeof(result_block)) {
    result_block b;
    std::memcpy(&b, out.output.data(), sizeof b);
    r.result = b.result;
    r.ui = b.ui;
    r.ui_not_saved = b.ui_not_saved;
    r.internal_error = b.internal_error;
    r.console = out.output.substr(sizeof b);
  }
  return r;
}

void expect_same_record(ui_record got, ui_record want) {
  for (int k = 0; k < UI_SIZE; ++k) EXPECT_EQ(ui_slot(got, k), ui_slot(want, k)) << ui_keys[k];
}

// Each test runs in a fresh working directory, where "par_userint" lives.
class Userint : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home = here;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home.c_str()), 0); }
  test::temp_dir dir;
  std::string home;
};

// A valid file read with a marker in "Max DMA rate" beforehand, so that a
// bracket left empty shows that the field kept its value.
int read_with_marker() {
  ui = ui_record{};
  ui.max_dma_rate = 77;
  ui_not_saved = 1;
  return read_par_userint();
}

// The console line of a file refused at a key.
std::string refused_at(const std::string &key) {
  return "\nSetup file par_userint refused at key \"" + key +
         "\" (each line must read \"key [value]\", in the order of the keys).";
}

struct file_case {
  const char *name;
  bool present;
  std::string file;
  int result;
  std::string console;  // the whole console output
  ui_record expect;     // checked when the file was accepted
};

TEST_F(Userint, ReadTable) {
  const ui_record good = valid_record();
  const std::string valid = VALID_LINES + TRAILER;
  const std::string padding_base = valid;
  ui_record fraction = good;
  fraction.rx_ad_speed = 48000;
  ui_record empty_bracket = good;
  empty_bracket.max_dma_rate = 77;
  const file_case cases[] = {
      {"valid", true, valid, UI_READ_OK, "", good},
      {"valid without trailer", true, VALID_LINES, UI_READ_OK, "", good},
      {"4094 bytes", true, padding_base + std::string(4094 - padding_base.size(), '.'),
       UI_READ_OK, "", good},
      {"4095 bytes", true, padding_base + std::string(4095 - padding_base.size(), '.'),
       UI_READ_DECLINED, "\nSetup file par_userint refused: it holds 4095 bytes or more." + DIALOGUE,
       {}},
      {"missing file", false, "", UI_READ_DECLINED,
       "\nSetup file par_userint missing." + DIALOGUE, {}},
      {"missing key", true, replace(valid, "Tx enable [1]\n", ""), UI_READ_DECLINED,
       refused_at("Tx enable") + DIALOGUE, {}},
      {"misspelled key", true, replace(valid, "Rx ad speed", "Rx AD speed"), UI_READ_DECLINED,
       refused_at("Rx ad speed") + DIALOGUE, {}},
      {"bracket missing on the last line, nothing after", true,
       replace(VALID_LINES, "check [2220245]\n", "check 2220245"), UI_READ_DECLINED,
       refused_at("check") + DIALOGUE, {}},
      {"the file ends before the last key", true, replace(VALID_LINES, "check [2220245]\n", ""),
       UI_READ_DECLINED, refused_at("check") + DIALOGUE, {}},
      {"font scale 6", true, replace(valid, "font scale [2]", "font scale [6]"),
       UI_READ_DECLINED, refusal("font scale [6]") + DIALOGUE, {}},
      {"font scale 0", true, replace(valid, "font scale [2]", "font scale [0]"),
       UI_READ_DECLINED, refusal("font scale [0]") + DIALOGUE, {}},
      {"font scale 6 and a wrong check value: the font scale is named", true,
       replace(replace(valid, "font scale [2]", "font scale [6]"), "check [2220245]", "check [1]"),
       UI_READ_DECLINED, refusal("font scale [6]") + DIALOGUE, {}},
      {"a wrong check value goes before the other values", true,
       replace(replace(valid, "Rx ad speed [96000]", "Rx ad speed [-5]"), "check [2220245]",
               "check [1]"),
       UI_READ_DECLINED, "\nWrong version for setup file par_userint" + DIALOGUE, {}},
      {"wrong check value", true, replace(valid, "check [2220245]", "check [2220244]"),
       UI_READ_DECLINED, "\nWrong version for setup file par_userint" + DIALOGUE, {}},
      {"indented and blank-line-preceded keys", true,
       replace(replace(valid, "font scale", "\n\n    font scale"), "parport [", "\n  parport ["),
       UI_READ_OK, "", good},
      {"fraction in an int field", true,
       replace(valid, "Rx ad speed [96000]", "Rx ad speed [48000.7]"), UI_READ_OK, "", fraction},
      {"empty bracket leaves the field", true,
       replace(valid, "Max DMA rate [500]", "Max DMA rate []"), UI_READ_OK, "", empty_bracket},
      {"a negative Rx ad speed is refused", true,
       replace(valid, "Rx ad speed [96000]", "Rx ad speed [-5]"), UI_READ_DECLINED,
       refusal("Rx ad speed [-5]") + DIALOGUE, {}},
      {"CR LF line ends", true, replace_all(valid, "\n", "\r\n"),
       UI_READ_OK, "", good},
      {"empty line added to a CR LF file", true,
       replace(valid, "mouse speed [8]\n", "mouse speed [8]\r\n\r\n"), UI_READ_DECLINED,
       refused_at("Max DMA rate") + DIALOGUE, {}},
  };
  for (const file_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("par_userint");
    if (c.present) test::write_file("par_userint", c.file);
    console_run r = run_console("x\n", read_with_marker);
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.console, c.console);
    if (c.result == UI_READ_OK) {
      expect_same_record(r.ui, c.expect);
      EXPECT_EQ(r.ui_not_saved, 0);
    }
  }
}

// Every value against the range the first-run questions and the set-up
// screens give its key, with the value of a fresh first-run file (0, or -1
// where no device is chosen yet) accepted beside it: each value just inside
// is read and used, each just outside refuses the file, names the key with
// its value, and the dialogue follows. The other keys keep VALID_LINES.
TEST_F(Userint, EveryValueIsCheckedAgainstTheRangeOfItsKey) {
  struct range_case {
    const char *key;
    std::vector<int64_t> inside, outside;
  };
  const range_case cases[] = {
      {"vga mode", {10, 11, 12}, {9, 13}},
      {"Screen width (%)", {25, 100}, {24, 101, 1, 3000000}},
      {"Screen height (%)", {25, 100}, {24, 101, 1}},
      {"font scale", {1, 5}, {0, 6}},
      {"mouse speed", {8}, {7, 9}},
      {"Max DMA rate", {0, 10, 999}, {-1, 9, 1000}},
      {"Process priority", {0, 1}, {-1, 2}},
      {"Native ALSA", {0, 1}, {-1, 2}},
      {"Rx input mode", {-1, 0, 36, 37, 63}, {-2, 64}},
      {"Rx rf channels", {0, 1, 2}, {-1, 3}},
      {"Rx ad channels", {0, 1, 4}, {-1, 5}},
      {"Rx ad speed", {0, 1, 4069, 8333333, 10000000}, {-1, 10000001}},
      // One card 0 to 255; two as 256 + first + 256 x second, two different
      // ones; the USB receivers 10000 to 10002; -1 after a set-up that found
      // no card.
      {"Rx ad device no", {-1, 0, 255, 256 + 1, 256 + 255 + 256 * 254, 10000, 10002},
       {-2, 256, 256 + 7 + 256 * 7, 256 + 255 + 256 * 255, 256 + 256 * 256}},
      {"Rx ad mode", {0}, {-1, 1}},
      {"Rx da device no", {-1, 0, 255}, {-2, 256}},
      {"Rx min da speed", {0, 5000, 48000}, {4999, 48001, 96001}},
      {"Rx max da speed", {0, 8000, 96000}, {96001}},
      {"Rx max da channels", {0, 1, 2}, {-1, 3}},
      {"Rx max da bytes", {0, 1, 2}, {-1, 3}},
      {"Rx min da channels", {0, 1, 2}, {-1, 3}},
      {"Rx min da bytes", {0, 1, 2}, {-1, 3}},
      {"parport", {0, 1, 9999999}, {-1, 10000000}},
      // With a port (888 here) the pin must be set.
      {"parport read pin", {10, 11, 13, 15}, {9, 12, 14, 16, 0}},
      // The receive format in the high 16 bits, the send streams in the low.
      {"network flag", {0, 1, 63, 65536, 131072, 262144, 524288, 524288 + 63},
       {64, 32768, 65536 * 3, 65536 * 16, -1}},
      {"Tx ad speed", {0, 5000, 999999}, {4999, 1000000}},
      {"Tx da speed", {0, 5000, 999999}, {4999, 1000000}},
      {"Tx ad device no", {-1, 0, 255}, {-2, 256}},
      {"Tx da device no", {-1, 0, 255}, {-2, 256}},
      {"Tx da channels", {0, 1, 2}, {-1, 3}},
      {"Tx ad channels", {0, 1, 2}, {-1, 3}},
      {"Tx da bytes", {0, 2, 4}, {1, 3, 5}},
      {"Tx ad bytes", {0, 2, 4}, {1, 3, 5}},
      {"Tx enable", {0, 1}, {-1, 2}},
      {"Tx pilot tone dB", {-100, 100}, {-101, 101}},
      {"Tx pilot microsec.", {0, 220000}, {-1, 220001}},
  };
  const std::string valid = VALID_LINES + TRAILER;
  bool covered[UI_SIZE] = {};
  for (const range_case &c : cases) {
    const std::string key = c.key;
    int slot = -1;
    for (int k = 0; k < UI_SIZE; ++k)
      if (key == ui_keys[k]) slot = k;
    ASSERT_GE(slot, 0) << key;
    covered[slot] = true;
    ui_record good = valid_record();
    const std::string old_line = key + " [" + std::to_string(ui_slot(good, slot)) + "]";
    auto line = [&key](int64_t v) { return key + " [" + std::to_string(v) + "]"; };
    for (bool inside : {true, false}) {
      for (int64_t v : inside ? c.inside : c.outside) {
        SCOPED_TRACE(line(v));
        test::write_file("par_userint", replace(valid, old_line, line(v)));
        console_run r = run_console("x\n", read_with_marker);
        ASSERT_EQ(r.exit_status, 0);
        if (inside) {
          EXPECT_EQ(r.result, UI_READ_OK);
          EXPECT_EQ(r.console, "");
          ui_record want = valid_record();
          ui_slot(want, slot) = static_cast<int32_t>(v);
          expect_same_record(r.ui, want);
        } else {
          EXPECT_EQ(r.result, UI_READ_DECLINED);
          EXPECT_EQ(r.console, refusal(line(v)) + DIALOGUE);
          // The program on the same file offers the set-up; declined, it
          // ends with exit code 0, not an internal error.
          const test::console_program_run p = test::run_program_on_console(".", "");
          EXPECT_EQ(p.exit_status, 0);
          EXPECT_EQ(p.console, refusal(line(v)) + DIALOGUE);
        }
      }
    }
  }
  // Every key but the check value, which has its own message.
  for (int k = 0; k < UI_SIZE - 1; ++k) EXPECT_TRUE(covered[k]) << ui_keys[k];
}

// Keys that hold each other's limits: the pin of a port, and the lowest
// output rate, channel count and sample size against the highest.
TEST_F(Userint, KeysThatLimitEachOtherAreCheckedTogether) {
  const std::string valid = VALID_LINES + TRAILER;
  struct pair_case {
    const char *name;
    std::string file;
    std::string refused;  // the line named, empty when the file is accepted
  };
  const pair_case cases[] = {
      {"no port and no pin", replace(replace(valid, "parport [888]", "parport [0]"),
                                     "parport read pin [10]", "parport read pin [0]"),
       ""},
      {"no port, a pin left from before", replace(valid, "parport [888]", "parport [0]"), ""},
      {"a port without its pin", replace(valid, "parport read pin [10]", "parport read pin [0]"),
       "parport read pin [0]"},
      {"the highest output rate below the lowest",
       replace(valid, "Rx max da speed [48000]", "Rx max da speed [7999]"),
       "Rx min da speed [8000]"},
      {"the highest output rate not set up yet",
       replace(valid, "Rx max da speed [48000]", "Rx max da speed [0]"), ""},
      {"the most output channels down to the fewest",
       replace(valid, "Rx max da channels [2]", "Rx max da channels [1]"), ""},
      {"fewest output channels above the most",
       replace(replace(valid, "Rx max da channels [2]", "Rx max da channels [1]"),
               "Rx min da channels [1]", "Rx min da channels [2]"),
       "Rx min da channels [2]"},
      {"smallest sample size above the largest",
       replace(replace(valid, "Rx max da bytes [2]", "Rx max da bytes [1]"),
               "Rx min da bytes [1]", "Rx min da bytes [2]"),
       "Rx min da bytes [2]"},
  };
  for (const pair_case &c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file("par_userint", c.file);
    console_run r = run_console("x\n", read_with_marker);
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.result, c.refused.empty() ? UI_READ_OK : UI_READ_DECLINED);
    EXPECT_EQ(r.console, c.refused.empty() ? "" : refusal(c.refused) + DIALOGUE);
  }
}

// What the first-run questions give, saved with W and read at the next
// start, is accepted: the values no set-up screen has filled yet (0, and
// -1 for the input mode and the TX output device) included.
TEST_F(Userint, AFirstRunFileSavedAsItIsIsReadBack) {
  for (const char *answers : {"s\n1\nn\n0\n25\n25\n", "s\n5\ny\n888\n15\n100\n100\n"}) {
    SCOPED_TRACE(answers);
    std::remove("par_userint");
    console_run first = run_console(answers, [] {
      if (read_par_userint() != UI_READ_OK) return 1;
      return save_par_userint();
    });
    ASSERT_EQ(first.exit_status, 0);
    ASSERT_EQ(first.result, 0);
    console_run next = run_console("", [] {
      ui = ui_record{};
      return read_par_userint();
    });
    EXPECT_EQ(next.result, UI_READ_OK);
    EXPECT_EQ(next.console, "");
    ui_record want = first.ui;
    want.check = UI_CHECK;
    expect_same_record(next.ui, want);
  }
}

TEST_F(Userint, SavedFileHasExactBytesAndReadsBack) {
  ui = valid_record();
  ui.check = 0;  // the save sets it
  ASSERT_EQ(save_par_userint(), 0);
  EXPECT_EQ(ui.check, UI_CHECK);
  const std::string bytes = test::read_file("par_userint");
  EXPECT_EQ(bytes, VALID_LINES + TRAILER);
  ASSERT_GE(bytes.size(), TRAILER.size());
  EXPECT_EQ(bytes.substr(bytes.size() - TRAILER.size()), TRAILER);

  console_run r = run_console("", [] {
    ui = ui_record{};
    return read_par_userint();
  });
  EXPECT_EQ(r.result, UI_READ_OK);
  EXPECT_EQ(r.console, "");
  expect_same_record(r.ui, valid_record());
}

TEST_F(Userint, SaveThatCannotCreateTheFileIsInternalError1029) {
  ASSERT_EQ(mkdir("par_userint", 0700), 0);  // a directory cannot be opened for writing
  console_run r = run_console("", [] { return save_par_userint(); });
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.internal_error, 1029);
}

// The first-run dialogue, answered through standard input. The questions as
// the console shows them:
const std::string Q_FONT = "\nEnter font scale (1 to 5), then press Enter: ";
const std::string Q_PRIORITY = "\nSet high process priority? (Y/N), then press Enter: ";
const std::string Q_PORT = "\nParport address (lpt1=888, none=0):\n=>";
const std::string Q_PIN = "\nParport read pin (ACK=10):\n=>";
const std::string Q_WIDTH = "\nPercentage of screen width to use:\n=>";
const std::string Q_HEIGHT = "\nPercentage of screen height to use:\n=>";
const std::string CLOSING =
    "\n\nOmbrix will now open another window.\n Minimize this   window and click on the new "
    "window to continue.";

// `base` with the fields the questions set.
ui_record with_answers(ui_record base, int vga_mode, int font_scale, int priority, int parport,
                       int pin, int width, int height) {
  base.vga_mode = vga_mode;
  base.font_scale = font_scale;
  base.process_priority = priority;
  base.parport = parport;
  base.parport_read_pin = pin;
  base.screen_width = width;
  base.screen_height = height;
  base.mouse_speed = 8;
  return base;
}

// Starts from a record full of other values, so that the dialogue must clear it.
int dialogue_from_stale_record() {
  for (int k = 0; k < UI_SIZE; ++k) ui_slot(ui, k) = 5555;
  ui_not_saved = 0;
  return read_par_userint();
}

TEST_F(Userint, DialogueWithoutPortFillsUi) {
  // Lower-case s starts the set-up; 9 and q are refused; port 0 skips the
  // pin; width 20 is refused, then 50 is taken.
  console_run r = run_console("s\n9\n3\nq\ny\n0\n20\n50\n60\n", dialogue_from_stale_record);
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.result, UI_READ_OK);
  EXPECT_EQ(r.console, "\nSetup file par_userint missing." + DIALOGUE + Q_FONT + Q_FONT +
                           Q_PRIORITY + Q_PRIORITY + Q_PORT + Q_WIDTH + Q_WIDTH + Q_HEIGHT +
                           CLOSING);
  ui_record want = with_answers(ui_record{}, 10, 3, 1, 0, 0, 50, 60);
  want.rx_input_mode = -1;
  want.tx_da_device_no = -1;
  // What a replay needs before the sound-card set-up: the first output
  // device with the limits the set-up gives a device of unknown formats,
  // and a buffer rate.
  want.rx_da_device_no = 0;
  want.rx_max_da_channels = 2;
  want.rx_min_da_channels = 1;
  want.rx_max_da_bytes = 2;
  want.rx_min_da_bytes = 1;
  want.rx_min_da_speed = 5000;
  want.rx_max_da_speed = 96000;
  want.max_dma_rate = FIRST_RUN_MAX_DMA_RATE;
  expect_same_record(r.ui, want);
  EXPECT_EQ(r.ui_not_saved, 1);
}

TEST_F(Userint, DialogueWithPortAsksPinUntilValid) {
  // Upper-case S; x refused; priority N; -5 refused as address; a long line
  // uses its first 7 characters and does not spill into the next question;
  // pins 14, 9, 16 and 12 (no echo bit for it) are refused, 13 is taken
  // with the note that the hand key is then not read; the height line
  // "25abcdefghijk" reads 25.
  const std::string input =
      "S\nx\n5\nn\n-5\n888     and more words than seven\n14\n9\n16\n12\n13\n100\n"
      "25abcdefghijk\n";
  console_run r = run_console(input, dialogue_from_stale_record);
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.result, UI_READ_OK);
  EXPECT_EQ(r.console, "\nSetup file par_userint missing." + DIALOGUE + Q_FONT + Q_FONT +
                           Q_PRIORITY + Q_PORT + Q_PORT + Q_PIN + Q_PIN + Q_PIN + Q_PIN +
                           Q_PIN +
                           "\nPin 13 is also the hand key input: the hand key will not be read." +
                           Q_WIDTH + Q_HEIGHT + CLOSING);
  EXPECT_EQ(r.ui.font_scale, 5);
  EXPECT_EQ(r.ui.process_priority, 0);
  EXPECT_EQ(r.ui.parport, 888);
  EXPECT_EQ(r.ui.parport_read_pin, 13);
  EXPECT_EQ(r.ui.screen_width, 100);
  EXPECT_EQ(r.ui.screen_height, 25);
  EXPECT_EQ(r.ui.rx_input_mode, -1);
  EXPECT_EQ(r.ui.tx_da_device_no, -1);
  EXPECT_EQ(r.ui.check, 0);
  EXPECT_EQ(r.ui_not_saved, 1);
}

TEST_F(Userint, DecliningOrEndOfInputEndsTheDialogue) {
  struct decline_case {
    const char *name;
    std::string input;
    std::string console_after_prompt;
  };
  const decline_case cases[] = {
      {"another key", "q\n", ""},
      {"an empty line", "\n", ""},
      {"end of input at the first prompt", "", ""},
      {"end of input during the questions", "s\n3\ny\n", Q_FONT + Q_PRIORITY + Q_PORT},
      {"end of input while a question is refused", "s\n0\n0\n", Q_FONT + Q_FONT + Q_FONT},
  };
  for (const decline_case &c : cases) {
    SCOPED_TRACE(c.name);
    console_run r = run_console(c.input, read_par_userint);
    ASSERT_EQ(r.exit_status, 0) << "the child did not finish";
    EXPECT_EQ(r.result, UI_READ_DECLINED);
    EXPECT_EQ(r.console, "\nSetup file par_userint missing." + DIALOGUE + c.console_after_prompt);
  }
}

// The program itself: without "par_userint", declining the set-up ends the
// process with exit code 0 before any window exists.
TEST_F(Userint, ProgramEndsWithExitCodeZeroWhenTheUserDeclines) {
  for (const char *input : {"n\n", ""}) {
    SCOPED_TRACE(input);
    const test::console_program_run r = test::run_program_on_console(".", input);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console.substr(0, std::strlen("\nSetup file par_userint missing.")),
              "\nSetup file par_userint missing.");
    EXPECT_NE(r.console.find(DIALOGUE), std::string::npos);
  }
}

// The graphics form, answered with keys from the key ring: refused keys ask
// again, the number fields hold their ranges (a width of 20 becomes 25), pin
// 14 is asked again, a port of 0 skips the pin, and the fields that are not
// asked keep their values.
TEST(UiGraphicsQuestions, KeysAndNumberFieldsFillUi) {
  if (semaphores[4].load() == nullptr) sem_create(SEM_KEY);
  struct graphics_case {
    const char *name;
    int width;
    std::string keys;
    ui_record expect;  // over valid_record()
  };
  const graphics_case cases[] = {
      {"1024 pixels wide, with a port", 1024, "7x4qn888\n14\n11\n20\n80\n ",
       with_answers(valid_record(), 12, 4, 0, 888, 11, 25, 80)},
      {"800 pixels wide, no port", 800, "1Y0\n100\n50\nk",
       with_answers(valid_record(), 11, 1, 1, 0, 0, 100, 50)},
  };
  for (const graphics_case &c : cases) {
    SCOPED_TRACE(c.name);
    // In a child, so that a question too many (waiting for a key that never
    // comes) ends in the time-out instead of hanging the run.
    console_run r = run_console("", [&c] {
      test::test_frame(c.width, 600, 1);
      ui = valid_record();
      ui.mouse_speed = 0;
      for (char k : c.keys) push_key(static_cast<unsigned char>(k));
      const int result = ui_screen_questions(1);
      const bool all_keys_taken = key_ring_read.load() == key_ring_write.load();
      return result * 10 + (all_keys_taken ? 0 : 1);
    });
    ASSERT_EQ(r.exit_status, 0) << "the child did not finish";
    EXPECT_EQ(r.result, 0) << "tens: the result, units: 1 when keys were left over";
    expect_same_record(r.ui, c.expect);
  }
}

TEST(UiCopies, SaveAndRestore) {
  ui = valid_record();
  save_ui();
  ui.font_scale = 4;
  ui.rx_input_mode = 9;
  restore_ui();
  expect_same_record(ui, valid_record());
  expect_same_record(ui_saved, valid_record());
}

TEST(UiSetupStubs, StoreTheirArgumentAsCurrentKey) {
  ui_setup_kind1_stub(1);
  EXPECT_EQ(current_key.load(), 1);
  ui_setup_kind4_stub(77);
  EXPECT_EQ(current_key.load(), 77);
}

}  // namespace
}  // namespace ombrix

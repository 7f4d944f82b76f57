// Mode parameters and the parameter screens: fixture files against the
// loaded genparm or the refusal text shown, the bytes written, the
// per-recording file, and the screens driven by the mouse and the key ring
// while the loader runs in a thread of its own, as in the driver thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "params/params.h"
#include "modes/modes.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "wideband/wideband.h"
#include "tests/support/parfile_texts.h"
#include "tests/input/input_testing.h"
#include "tests/support/child.h"
#include "tests/support/work_dir.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

using values = std::vector<int32_t>;

// The genparm lines of a mode file, as the system writes them.
std::string genparm_lines(const values &v) {
  std::string s;
  char line[160];
  for (int i = 0; i < GENPARM_SIZE; i++) {
    std::snprintf(line, sizeof line, "%s [%d]\n", genparm_keys[i], v[i]);
    s += line;
  }
  return s;
}
std::string mode_file_text(const values &v) { return genparm_lines(v) + test::PARFILE_TRAILER; }

// The defaults of a mode as a complete, valid record for 96 kHz input.
values defaults(int mode) {
  values v(genparm_defaults[mode], genparm_defaults[mode] + GENPARM_RANGED);
  v.push_back(96000);
  v.push_back(GENPARM_CHECK_VALUE);
  return v;
}
values current() { return values(genparm, genparm + GENPARM_SIZE); }

std::string replace(std::string s, const std::string &from, const std::string &to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A routine of the driver thread running in a thread of its own, watched
// through the screen.
class driver_run {
 public:
  template <class F>
  explicit driver_run(F f) : thread_([this, f] {
      f();
      done_ = true;
    }) {}
  ~driver_run() {
    if (thread_.joinable()) finish();
  }
  // Waits until the text stands at the start of the row (after leading
  // blanks), or the routine ended.
  bool wait_for(int row, const std::string &text) {
    for (int i = 0; i < 5000; i++) {
      std::string r = test::screen_row_text(row);
      size_t start = r.find_first_not_of(' ');
      if (start != std::string::npos && r.compare(start, text.size(), text) == 0) return true;
      if (done_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool done() const { return done_; }
  void finish() {
    for (int i = 0; i < 5000 && !done_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(done_) << "the routine still waits";
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ModeParameters : public ::testing::Test {
 protected:
  test::temp_working_dir dir;
  void SetUp() override {
    test::test_frame(800, 600, 1);
    if (semaphores[4].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
    ui = {};
    ui.rx_input_mode = 0;  // real samples, one channel
    ui.rx_rf_channels = 1;
    ui.rx_ad_channels = 1;
    ui.rx_ad_speed = 96000;
    ui.rx_min_da_speed = 5000;
    ui.rx_max_da_speed = 48000;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.max_dma_rate = 500;
    screen_kind = 2;  // a window of our own, as the program runs
    mmx_present = 1;
    simd_present = 1;
    file_state = 0;
    wav_input = 0;
    wav_iq = wav_invert = replay_loop = 0;
    rec_parfile_name[0] = 0;
    run_mode = 1;  // Normal CW: par_cw
    run_status = 0;
    mouse_left_down = 0;
  }
  void TearDown() override {
    rec_parfile_name[0] = 0;
    file_state = 0;
    wav_input = 0;
  }
  // Loads the mode parameters. A refusal shows its reason and waits; the
  // reason is returned, and the keys after it leave the parameter screens
  // at once (X), so that the defaults are written.
  std::string load_and_refusal() {
    driver_run run([] { load_mode_parameters(0); });
    std::string reason;
    if (run.wait_for(16, "Press any key")) {
      reason = test::screen_row_text(13);
      reason.erase(0, reason.find_first_not_of(' '));
      push_key('k');
      EXPECT_TRUE(run.wait_for(1, mode_names[run_mode]));
      push_key('X');
    }
    run.finish();
    return reason;
  }
  // Moves the mouse onto the text row, waits until the screen's loop has
  // latched the position, and clicks.
  static void click_row(int row) {
    const int y = row * text_height + text_height / 2;
    mouse_raw_x = 2 * text_width + (mouse_raw_x == 2 * text_width ? 1 : 0);
    mouse_raw_y = y;
    for (int i = 0; i < 2000 && mouse_y != y; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mouse_left_down = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mouse_left_down = 0;
  }
};

TEST_F(ModeParameters, WrittenFileHasTheLineFormatsAndReadsBack) {
  values v = defaults(1);
  v[AFC_LOCK_RANGE] = 321;
  v[DA_OUTPUT_SPEED] = 11025;
  std::copy(v.begin(), v.end(), genparm);
  ASSERT_EQ(write_mode_parameters(), 0);
  EXPECT_STREQ(genparm_path, "par_cw");
  EXPECT_EQ(test::read_file("par_cw"), mode_file_text(v));
  std::fill(genparm, genparm + GENPARM_SIZE, 0);
  EXPECT_EQ(load_and_refusal(), "");
  EXPECT_EQ(current(), v);
}

struct refusal_case {
  const char *what;
  int mode;
  std::string (*file)();  // null: no file
  const char *reason;
};

std::string valid_cw() { return mode_file_text(defaults(1)); }

class ModeFileRefusals : public ModeParameters,
                         public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ModeFileRefusals, ShowTheReasonAndReplaceTheFileWithTheDefaults) {
  const refusal_case &c = GetParam();
  run_mode = c.mode;
  if (c.file != nullptr) test::write_file(mode_parfile_names[c.mode], c.file());
  EXPECT_EQ(load_and_refusal(), c.reason);
  // The screens were left at once: the mode's defaults went to the file.
  values d = defaults(c.mode);
  EXPECT_EQ(current(), d);
  EXPECT_EQ(test::read_file(mode_parfile_names[c.mode]), mode_file_text(d));
}

INSTANTIATE_TEST_SUITE_P(
    ModeFileFixtures, ModeFileRefusals,
    ::testing::Values(
        refusal_case{"missing", 1, nullptr, "par_cw file missing"},
        refusal_case{"too large", 1,
                     [] { return valid_cw() + std::string(4095, ' '); },
                     "Excessive file size Data error in file par_cw"},
        refusal_case{"premature end", 1,
                     [] { return valid_cw().substr(0, valid_cw().find("Sellim maxlevel")); },
                     "Premature end of file Data error in file par_cw"},
        refusal_case{"misspelled key", 1,
                     [] { return replace(valid_cw(), "Sellim maxlevel", "Sellim maxlevl"); },
                     "Error: Sellim maxlevel   Data error in file par_cw"},
        refusal_case{"bracket missing on the last key", 1,
                     [] { return genparm_lines(defaults(1)).substr(0, valid_cw().find("Check")) + "Check 221"; },
                     "Error: Check   Data error in file par_cw"},
        refusal_case{"wrong check value", 1,
                     [] { return replace(valid_cw(), "Check [221]", "Check [220]"); },
                     "GENPARM version changed"},
        refusal_case{"sampling speed of another input", 1,
                     [] { return replace(valid_cw(), "A/D speed [96000]", "A/D speed [48000]"); },
                     "Input sampling speed changed 96000  (old=48000)"},
        refusal_case{"out of the static range", 1,
                     [] { return replace(valid_cw(), "AFC lock range Hz [150]", "AFC lock range Hz [801]"); },
                     "Illegal value for AFC lock range Hz: 801 (1 to 800)"},
        refusal_case{"output speed beyond the output device", 1,
                     [] { return replace(valid_cw(), "Output sampling speed (Hz) [8000]",
                                         "Output sampling speed (Hz) [96000]"); },
                     "Output sampling speed out of range 96000  (5000 to 48000)"},
        refusal_case{"first FFT version the input has not", 1,
                     [] { return replace(valid_cw(), "First forward FFT version [0]",
                                         "First forward FFT version [1]"); },
                     "FFT1 version incompatible with A/D mode"},
        refusal_case{"Morse decoding in SSB", 3,
                     [] { return replace(mode_file_text(defaults(3)), "Enable Morse decoding [0]",
                                         "Enable Morse decoding [1]"); },
                     "Mode not compatible with morse decode"}),
    [](const auto &info) {
      std::string n = info.param.what;
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(ModeParameters, MorseDecodingIsClearedSilentlyWithoutAfc) {
  values v = defaults(1);  // AFC off in Normal CW
  v[CW_DECODE_ENABLE] = 1;
  test::write_file("par_cw", mode_file_text(v));
  EXPECT_EQ(load_and_refusal(), "");
  EXPECT_EQ(genparm[CW_DECODE_ENABLE], 0);
}

TEST_F(ModeParameters, MmxImplementationIsRefusedWithoutMmx) {
  run_mode = 0;  // second FFT on
  values v = defaults(0);
  v[SECOND_FFT_VERSION] = 2;  // an MMX kernel for one channel
  test::write_file("par_wcw", mode_file_text(v));
  mmx_present = 0;
  EXPECT_EQ(load_and_refusal(), "Parameters say use MMX - not supported by computer!");
  mmx_present = 1;
  test::write_file("par_wcw", mode_file_text(v));
  EXPECT_EQ(load_and_refusal(), "");
  EXPECT_EQ(genparm[SECOND_FFT_VERSION], 2);
}

// ---------------------------------------------------------------- per-recording files

TEST_F(ModeParameters, PerRecordingFileSetsModeAndReplay) {
  std::strcpy(rec_parfile_name, "rec1");
  file_state = 2;
  struct c { const char *first; int mode, loop; };
  for (c t : {c{"D1", 3, 1}, c{"d0", 3, 0}, c{"A1 any comment", 0, 1}}) {
    values v = defaults(t.mode);
    v[OUTPUT_DELAY_MARGIN] = 1234;
    test::write_file("rec1", std::string(t.first) + "\n" + mode_file_text(v));
    run_mode = 1;
    EXPECT_EQ(load_and_refusal(), "") << t.first;
    EXPECT_EQ(run_mode, t.mode) << t.first;
    EXPECT_EQ(replay_loop, t.loop) << t.first;
    EXPECT_STREQ(genparm_path, "rec1");
    EXPECT_EQ(current(), v) << t.first;
  }
}

// The file named on the list line is refused and left as it is, also when
// it is the mode's own file and the mode's parameters in it are refused in
// turn: the screens follow, and their result is used but not written.
TEST_F(ModeParameters, AFileThatIsNoRecordingParameterFileIsNeverOverwritten) {
  values old_speed = defaults(1);
  old_speed[MODE_AD_SPEED] = 48000;
  struct c {
    const char *name, *named_text;  // the file on the list line and its bytes
    std::string cw_file;            // par_cw, when it is another file
    const char *reason;             // the refusal of the mode's parameters, "" none
  };
  const std::string old_cw = mode_file_text(old_speed);
  const c cases[] = {
      {"notes.txt", "K1 these are my notes, not parameters\n", valid_cw(), ""},
      {"par_cw", old_cw.c_str(), "", "Input sampling speed changed 96000  (old=48000)"},
  };
  for (const c &t : cases) {
    SCOPED_TRACE(t.name);
    std::strcpy(rec_parfile_name, t.name);
    test::write_file(t.name, t.named_text);
    if (!t.cw_file.empty()) test::write_file("par_cw", t.cw_file);
    driver_run run([] { load_mode_parameters(0); });
    char refusal[120];
    std::snprintf(refusal, sizeof refusal, "File %s is not a parameter file for a recording.", t.name);
    ASSERT_TRUE(run.wait_for(8, refusal));
    EXPECT_TRUE(run.wait_for(10, "The file is left unchanged; the mode's own parameters are used."));
    push_key('k');
    if (t.reason[0] != 0) {
      ASSERT_TRUE(run.wait_for(13, t.reason));
      push_key('k');
      ASSERT_TRUE(run.wait_for(1, mode_names[run_mode]));
      push_key('X');
      char kept[120];
      std::snprintf(kept, sizeof kept, "File %s is left unchanged.", t.name);
      ASSERT_TRUE(run.wait_for(8, kept));
      EXPECT_TRUE(run.wait_for(10, "These parameters are used for this run only; they are not saved."));
      push_key('k');
    }
    run.finish();
    EXPECT_EQ(test::read_file(t.name), t.named_text);
    EXPECT_STREQ(genparm_path, "par_cw");
    EXPECT_EQ(current(), defaults(1));
    EXPECT_EQ(rec_parfile_name[0], 0);  // the window records follow the mode file
  }
}

TEST_F(ModeParameters, MissingPerRecordingFileIsWrittenAfterTheModeFile) {
  std::strcpy(rec_parfile_name, "rec2");
  replay_loop = 1;
  test::write_file("par_cw", valid_cw());
  EXPECT_EQ(load_and_refusal(), "");
  EXPECT_EQ(test::read_file("rec2"), "B1\n" + valid_cw());
}

TEST_F(ModeParameters, WavFirstLineSetsChannelsInputModeAndDirection) {
  std::strcpy(rec_parfile_name, "rec3");
  file_state = 2;
  wav_input = 1;
  struct c { const char *first; int ad_channels, rf, mode_bits, direction; };
  for (c t : {c{"A111", 2, 1, 4, -1}, c{"A10", 2, 2, 2, 1},
              c{"A10", 1, 1, 0, 1},  // mono: one RF channel, no two-channel bit
              c{"A100", 2, 2, 2, 1}}) {
    ui.rx_ad_channels = t.ad_channels;
    ui.rx_rf_channels = 1;
    ui.rx_input_mode = 0;
    fg.direction = 0;
    test::write_file("rec3", std::string(t.first) + "\n" + mode_file_text(defaults(0)));
    EXPECT_EQ(load_and_refusal(), "") << t.first;
    EXPECT_EQ(ui.rx_rf_channels, t.rf) << t.first;
    EXPECT_EQ(ui.rx_input_mode & 6, t.mode_bits) << t.first;
    EXPECT_EQ(rx_direction, t.direction) << t.first;
    EXPECT_EQ(fg.direction, t.direction) << t.first;
  }
}

// ---------------------------------------------------------------- parameter screens

TEST_F(ModeParameters, ScreensTakeAValueWithinItsLimitsAndWriteTheModeFile) {
  std::copy(genparm_defaults[1], genparm_defaults[1] + GENPARM_RANGED, genparm);
  genparm[MODE_AD_SPEED] = 96000;
  driver_run run([] { load_mode_parameters(1); });
  // Normal CW: lines 0 to 5, then 14, then 20 to 26 (second FFT and AFC off).
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  // The title, and beside it the first FFT's size for these parameters.
  EXPECT_TRUE(test::screen_row_is(1, "     Normal CW: Rx channels=1   fft1 size=1024 (Bw=112.598152Hz)"));
  EXPECT_TRUE(test::screen_row_is(9, " CONTINUE"));
  click_row(3);
  ASSERT_TRUE(run.wait_for(17, "First FFT bandwidth (Hz) (0 to 800)"));
  EXPECT_TRUE(test::screen_row_is(14, " Old value = 100"));
  for (int c : {'9', '0', '0', '\n'}) push_key(c);  // above the limit: 800
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [800]"));
  click_row(5);  // "First forward FFT version": real input offers 0 only
  ASSERT_TRUE(run.wait_for(17, "First forward FFT version (0 to 0)"));
  for (int c : {'3', '\n'}) push_key(c);
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [800]"));
  EXPECT_TRUE(test::screen_row_is(5, " First forward FFT version [0]"));
  click_row(11);  // below CONTINUE: nothing
  click_row(9);   // CONTINUE
  ASSERT_TRUE(run.wait_for(3, "Enable AFC/SPUR/DECODE (2=auto spur) [0]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "First mixer bandwidth reduction in powers of 2 [4]"));
  push_key('\n');
  run.finish();
  values v = defaults(1);
  v[FIRST_FFT_BANDWIDTH] = 800;
  EXPECT_EQ(current(), v);
  EXPECT_EQ(test::read_file("par_cw"), mode_file_text(v));
}

// A click whose press and release come together, as xdotool's click and a
// touchpad tap give them, between two looks of the screen at the button.
TEST_F(ModeParameters, AClickReleasedBetweenTwoLooksIsTaken) {
  std::copy(genparm_defaults[1], genparm_defaults[1] + GENPARM_RANGED, genparm);
  genparm[MODE_AD_SPEED] = 96000;
  driver_run run([] { load_mode_parameters(1); });
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  const int y = 9 * text_height + text_height / 2;  // CONTINUE
  mouse_raw_x = 2 * text_width;
  mouse_raw_y = y;
  for (int i = 0; i < 2000 && mouse_y != y; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  mouse_button_event(false, true);
  mouse_button_event(false, false);
  ASSERT_TRUE(run.wait_for(3, "Enable AFC/SPUR/DECODE (2=auto spur) [0]"));
  push_key('X');
  run.finish();
}

TEST_F(ModeParameters, ScreenLimitsFollowTheProcessor) {
  run_mode = 0;
  std::copy(genparm_defaults[0], genparm_defaults[0] + GENPARM_RANGED, genparm);
  genparm[MODE_AD_SPEED] = 96000;
  mmx_present = 0;
  driver_run run([] { load_mode_parameters(1); });
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "First backward FFT version [0]"));
  click_row(8);  // "Second forward FFT version": its MMX version 2 is not offered
  ASSERT_TRUE(run.wait_for(19, "Second forward FFT version (0 to 1)"));
  for (int c : {'2', '\n'}) push_key(c);
  ASSERT_TRUE(run.wait_for(8, "Second forward FFT version [1]"));
  push_key('X');
  run.finish();
  EXPECT_EQ(genparm[SECOND_FFT_VERSION], 1);
}

TEST_F(ModeParameters, F1OnALineShowsItsHelpTopic) {
  test::write_file("help.omb", test::read_file(OMBRIX_SOURCE_DIR "/data/help.omb"));
  run_mode = 0;
  std::copy(genparm_defaults[0], genparm_defaults[0] + GENPARM_RANGED, genparm);
  genparm[MODE_AD_SPEED] = 96000;
  driver_run run([] { load_mode_parameters(1); });
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "First backward FFT version [0]"));
  mouse_raw_y = 5 * text_height + 2;  // the third line of the group from line 6
  for (int i = 0; i < 5000 && mouse_y != mouse_raw_y; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  push_key(KEY_F1);
  ASSERT_TRUE(run.wait_for(0, "[209]"));
  push_key('k');  // leaves the help
  ASSERT_TRUE(run.wait_for(3, "First backward FFT version [0]"));
  push_key('X');
  run.finish();
}

TEST_F(ModeParameters, ProblemScreenOfAFailedSetUpComesFirst) {
  std::copy(genparm_defaults[2], genparm_defaults[2] + GENPARM_RANGED, genparm);
  genparm[MODE_AD_SPEED] = 96000;
  genparm[MAX_NO_OF_SPURS] = 40;
  run_mode = 2;
  run_status = -2;
  driver_run run([] { load_mode_parameters(1); });
  ASSERT_TRUE(run.wait_for(7, "fft2 storage time too short for spur removal"));
  EXPECT_TRUE(test::screen_row_is(8, "       Spur removal disabled"));
  EXPECT_TRUE(test::screen_row_is(17, "          Press ESC to quit, any other key to continue"));
  push_key('k');
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  push_key('X');
  run.finish();
  EXPECT_EQ(genparm[MAX_NO_OF_SPURS], 0);
  EXPECT_EQ(run_status, 0);
}

// ---------------------------------------------------------------- limits from the FFT sizes

// The sizes the parameters in genparm give for the input of ui.
dsp_sizes sizes_for(const values &v) {
  std::copy(v.begin(), v.end(), genparm);
  dsp_sizes s;
  EXPECT_EQ(compute_dsp_sizes(dsp_size_inputs_now(), s), DSP_SIZES_OK);
  return s;
}

TEST_F(ModeParameters, AttenuationAboveWhatTheSizesAllowIsRefusedWithItsStaticRange) {
  run_mode = 0;  // second FFT on
  values v = defaults(0);
  const dsp_sizes s = sizes_for(v);
  v[FIRST_BCKFFT_ATT_N] = ((s.fft1_n - 4) & ~1) + 2;
  test::write_file("par_wcw", mode_file_text(v));
  EXPECT_EQ(load_and_refusal(), "Illegal value for First backward FFT att. N: " +
                                    std::to_string(v[FIRST_BCKFFT_ATT_N]) + " (2 to 99)");
  v = defaults(0);
  v[SECOND_FFT_ATT_N] = s.fft2_n - 1;
  test::write_file("par_wcw", mode_file_text(v));
  EXPECT_EQ(load_and_refusal(), "Illegal value for Second forward FFT att. N: " +
                                    std::to_string(v[SECOND_FFT_ATT_N]) + " (2 to 16)");
  v[SECOND_FFT_ATT_N] = s.fft2_n - 2;  // at the limit: accepted
  test::write_file("par_wcw", mode_file_text(v));
  EXPECT_EQ(load_and_refusal(), "");
}

TEST_F(ModeParameters, ScreenLimitsFollowTheFftSizes) {
  run_mode = 2;  // Meteor scatter CW: second FFT and AFC on
  values v = defaults(2);
  v[FIRST_BCKFFT_ATT_N] = 99;  // lowered to the limit when the group is drawn
  const dsp_sizes s = sizes_for(v);
  const int fft1_limit = (s.fft1_n - 4) & ~1;
  genparm[MODE_AD_SPEED] = 96000;
  driver_run run([] { load_mode_parameters(1); });
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "First backward FFT version [0]"));
  char text[120];
  std::snprintf(text, sizeof text, "fft2 size=%d (Bw=%fHz)", s.fft2_size, s.fft2_bin_bandwidth);
  EXPECT_NE(test::screen_row_text(1).find(text), std::string::npos) << test::screen_row_text(1);
  EXPECT_TRUE(test::screen_row_is(5, " First backward FFT att. N [" + std::to_string(fft1_limit) + "]"));
  // A value typed above a limit is taken as the limit.
  auto type_99 = [] {
    for (int ch : {'9', '9', '\n'}) push_key(ch);
  };
  struct c { int row; std::string key; int limit; };
  const c cases[] = {
      {5, "First backward FFT att. N", fft1_limit},
      {9, "Second forward FFT att. N", s.fft2_n - 2},
  };
  for (const c &k : cases) {
    click_row(k.row);
    ASSERT_TRUE(run.wait_for(19, k.key + " (2 to " + std::to_string(k.limit) + ")"));
    type_99();
    EXPECT_TRUE(run.wait_for(k.row, k.key + " [" + std::to_string(k.limit) + "]"))
        << test::screen_row_text(k.row);
  }
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "Enable AFC/SPUR/DECODE (2=auto spur) [1]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "AFC lock range Hz [150]"));
  click_row(6);  // "Max no of spurs to cancel"
  const int spurs = 2 * s.fft2_size / 7;
  ASSERT_TRUE(run.wait_for(16, "Max no of spurs to cancel (0 to " + std::to_string(spurs) + ")"));
  for (int ch : {'9', '9', '9', '9', '9', '9', '\n'}) push_key(ch);
  ASSERT_TRUE(run.wait_for(3, "AFC lock range Hz [150]"));
  EXPECT_TRUE(test::screen_row_is(6, " Max no of spurs to cancel [" + std::to_string(spurs) + "]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "First mixer bandwidth reduction in powers of 2 [4]"));
  click_row(3);
  ASSERT_TRUE(run.wait_for(18, "First mixer bandwidth reduction in powers of 2 (1 to " +
                                   std::to_string(s.fft2_n - 3) + ")"));
  type_99();
  ASSERT_TRUE(run.wait_for(3, "First mixer bandwidth reduction in powers of 2 [" +
                                  std::to_string(s.fft2_n - 3) + "]"));
  push_key('X');
  run.finish();
  EXPECT_EQ(genparm[FIRST_BCKFFT_ATT_N], fft1_limit);
  EXPECT_EQ(genparm[SECOND_FFT_ATT_N], s.fft2_n - 2);
}

TEST_F(ModeParameters, OutOfMemoryNoticeSetsMinimumStorageTimesAndStartsAgain) {
  // A fast input whose stored transforms would pass what a ring can hold.
  ui.rx_ad_speed = 4000000;
  ui.rx_max_da_speed = 48000;
  values v = defaults(1);
  v[FIRST_FFT_STORAGE_TIME] = 60;
  std::copy(v.begin(), v.end(), genparm);
  driver_run run([] { load_mode_parameters(1); });
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(5, "Out of memory !!!"));
  push_key('k');
  // The storage times now fit: the first group again, then the next one.
  ASSERT_TRUE(run.wait_for(3, "First FFT bandwidth (Hz) [100]"));
  EXPECT_TRUE(test::screen_row_is(6, " First FFT storage time (s) [0]"));
  push_key('\n');
  ASSERT_TRUE(run.wait_for(3, "Enable AFC/SPUR/DECODE (2=auto spur) [0]"));
  push_key('X');
  run.finish();
  EXPECT_EQ(genparm[FIRST_FFT_STORAGE_TIME], 0);
  EXPECT_EQ(genparm[BASEBAND_STORAGE_TIME], 5);
  EXPECT_EQ(run_status, 0);
  EXPECT_EQ(memblock_fft1_fft2, nullptr);
}

// ---------------------------------------------------------------- a recording replayed to its end

// A mono WAV file of 1000 samples at 96 kHz.
void write_short_wav(const char *name) {
  std::string data;
  for (int i = 0; i < 1000; i++) data += test::le16(i);
  const std::string fmt = test::le16(1) + test::le16(1) + test::le32(96000) + test::le32(192000) +
                          test::le16(2) + test::le16(16);
  const std::string body = "WAVEfmt " + test::le32(16) + fmt + "data" + test::le32(2000) + data;
  test::write_file(name, "RIFF" + test::le32(static_cast<int64_t>(body.size())) + body);
}

TEST_F(ModeParameters, RecordingAtItsEndIsOpenedAgainForTheNextRun) {
  write_short_wav("in.wav");
  test::write_file("adwav", "in.wav\n");
  wav_input = 1;
  ASSERT_EQ(open_adfile_recording(0), 0);
  close_recording();
  file_state = 4;  // the replay reached the end
  test::write_file("par_cw", valid_cw());
  EXPECT_EQ(load_and_refusal(), "");
  EXPECT_EQ(file_state, 2);
  EXPECT_EQ(ui.rx_ad_speed, 96000);
  close_recording();
  file_state = 0;
}

// The list line names the refused file again when the recording is opened
// for the next run: it stays out of use, without a second refusal, and the
// window records still follow the mode file.
TEST_F(ModeParameters, ARefusedFileStaysOutOfUseWhenTheRecordingIsReplayedAgain) {
  write_short_wav("in.wav");
  const std::string notes = "K1 these are my notes, not parameters\n";
  test::write_file("notes.txt", notes);
  test::write_file("adwav", "in.wav notes.txt\n");
  test::write_file("par_cw", valid_cw());
  wav_input = 1;
  ASSERT_EQ(open_adfile_recording(0), 0);
  ASSERT_STREQ(rec_parfile_name, "notes.txt");
  {
    driver_run run([] { load_mode_parameters(0); });
    ASSERT_TRUE(run.wait_for(8, "File notes.txt is not a parameter file for a recording."));
    push_key('k');
    // The replay settings: Normal CW, once.
    ASSERT_TRUE(run.wait_for(13, "Select Rx mode"));
    push_key('B');
    ASSERT_TRUE(run.wait_for(5, "Repeat recording endlessly (Y/N)?"));
    push_key('N');
    run.finish();
  }
  EXPECT_EQ(rec_parfile_name[0], 0);
  close_recording();
  file_state = 4;  // the replay reached the end
  clear_screen();
  EXPECT_EQ(load_and_refusal(), "");
  EXPECT_EQ(file_state, 2);
  EXPECT_EQ(rec_parfile_name[0], 0);
  EXPECT_STREQ(genparm_path, "par_cw");
  EXPECT_EQ(current(), defaults(1));
  EXPECT_EQ(test::read_file("notes.txt"), notes);
  close_recording();
  file_state = 0;
}

TEST_F(ModeParameters, RecordingThatCannotBeOpenedAgainIsInternalError3641) {
  test::child_outcome out = test::run_in_child([] {
    test::write_file("par_cw", valid_cw());
    test::write_file("adwav", "gone.wav\n");  // the recording was removed
    wav_input = 1;
    file_state = 4;
    push_key('k');  // takes the screen that says the file cannot be opened
    load_mode_parameters(0);
    return internal_error_code == 3641 ? 0 : 1;
  });
  EXPECT_EQ(out.exit_status, 0) << out.output;
}

}  // namespace
}  // namespace ombrix

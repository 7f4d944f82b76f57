// The speech processor's and the CW keying's files written and read back,
// the files the check refuses (which must leave the live records as they
// were), and the SSB sizes with the combinations the chain cannot run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "params/params.h"
#include "tests/support/work_dir.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

// Checks the parameter files by a round trip through the real writer and reader, and then by
// edited copies of the expected text. The global run_mode picks which kind of file is used and
// tg.ssbproc_no picks its number, so each test sets them before it calls the reader or writer. The
// live records are global too; tests load them with known values first, so that what a read
// changed, or left alone, can be told afterwards. The size tests at the end pass their inputs as
// arguments and need no files.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line reads the file.
void spit(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Changes the first match only. Text that isn't found fails the test, so a case can't go on with
// an unedited file after the expected lines change.
std::string replace(std::string s, const std::string &from, const std::string &to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The baseline with which the reader accepts a good file. The refusal test calls it again before
// each spoiled setting, so that just one value is bad at a time.
void usable_tx_sound() {
  ui.tx_ad_device_no = 0;
  ui.tx_da_device_no = 0;
  ui.tx_da_channels = 2;
  ui.tx_ad_channels = 1;
  ui.tx_da_bytes = 2;
  ui.tx_ad_bytes = 2;
  ui.tx_ad_speed = 48000;
  ui.tx_da_speed = 48000;
}

// The lines stand in the order of the values in ssb_proc_values: v[0] is the lowest frequency,
// v[12] the check.
constexpr const char *SSB_LINES =
    "Lowest freq [300]\nHighest freq [2700]\nSlope [-4]\nBass [12]\nTreble [-3]\n"
    "Mic gain [40]\nMic out gain [60]\nMic AGC time [150]\nMic F threshold [20]\n"
    "Mic T threshold [7]\nRF1 gain [-20]\nLevel dB [3]\nCheck [5300125]\n";
constexpr const char *CW_LINES =
    "Rise time [5000]\nLevel dB [6]\nHand key [1]\nTone key [0]\nASCII input [0]\nCheck [77]\n";

struct procfile_fixture : ::testing::Test {
  // The tests open their files by bare name and count on this directory being the current one.
  test::temp_working_dir dir;
  void SetUp() override {
    usable_tx_sound();
    tg.ssbproc_no = 7;
  }
  // run_mode outlives the test, so it goes back to 0 for the next one.
  void TearDown() override { run_mode = 0; }
};

// The records written, read back into cleared records and written again:
// the lines as the file syntax has them, and the second file equal to the
// first byte for byte.
TEST_F(procfile_fixture, FilesAreWrittenAndReadBackByteForByte) {
  run_mode = 3;
  // The last value, the check, is 0 here although the file must show 5300125.
  ssb_proc_values s{{300, 2700, -4, 12, -3, 40, 60, 150, 20, 7, -20, 3, 0}};
  take_ssb_proc(s);
  save_tx_proc_params(0);
  const std::string ssb = slurp("par_ssbproc07");
  ASSERT_EQ(ssb.substr(0, std::string(SSB_LINES).size()), SSB_LINES);
  EXPECT_NE(ssb.find("Change only between brackets."), std::string::npos);
  // With the record cleared, matching values below can only have come from the file.
  take_ssb_proc(ssb_proc_values{});
  ASSERT_EQ(read_tx_proc_params(), 1);
  s.v[12] = SSB_PROC_CHECK;  // the writer stores the check value
  for (int i = 0; i < SSB_PROC_KEYS; i++) EXPECT_EQ(ssb_proc_now().v[i], s.v[i]) << i;
  // Without the removal, a second save that wrote nothing would go unnoticed, as the first file
  // would be compared with itself.
  std::remove("par_ssbproc07");
  save_tx_proc_params(0);
  EXPECT_EQ(slurp("par_ssbproc07"), ssb);

  // These four modes share one CW file name.
  for (const int mode : {0, 1, 2, 6}) {
    run_mode = mode;
    take_cw_proc(cw_proc_values{{5000, 6, 1, 0, 0, 77}});
    save_tx_proc_params(0);
    const std::string cw = slurp("par_cwproc07");
    ASSERT_EQ(cw.substr(0, std::string(CW_LINES).size()), CW_LINES) << mode;
    take_cw_proc(cw_proc_values{});
    ASSERT_EQ(read_tx_proc_params(), 1) << mode;
    EXPECT_EQ(txcw.rise_time, 5000);
    EXPECT_EQ(txcw.check, 77);  // written and read unchanged
    std::remove("par_cwproc07");
    save_tx_proc_params(0);
    EXPECT_EQ(slurp("par_cwproc07"), cw) << mode;
  }
}

TEST(procfile_names, ModeAndNumberNameTheFile) {
  struct name_case {
    int mode, number;
    const char *name;  // null: no file
  };
  const name_case cases[] = {
    {3, 7, "par_ssbproc07"}, {3, 15, "par_ssbproc15"}, {0, 7, "par_cwproc07"},
    {1, 0, "par_cwproc00"},  {2, 3, "par_cwproc03"},   {6, 7, "par_cwproc07"},
    {4, 7, nullptr},         {5, 7, nullptr},          {7, 7, nullptr},
  };
  for (const name_case &c : cases) {
    run_mode = c.mode;
    tg.ssbproc_no = c.number;
    char name[32];
    // The name is compared only where one is expected; for modes 4, 5 and 7 the result alone
    // counts.
    EXPECT_EQ(tx_proc_file_name(name, sizeof name), c.name != nullptr) << c.mode;
    if (c.name != nullptr) EXPECT_STREQ(name, c.name);
  }
  run_mode = 0;
}

// Each file the check refuses, and the edges it takes. A refused file
// leaves every live field as it was, even those read before the refusal.
TEST_F(procfile_fixture, RefusedFilesLeaveTheLiveRecordsAlone) {
  const std::string ssb = std::string(SSB_LINES) + "\nChange only between brackets.\n";
  const std::string cw = std::string(CW_LINES) + "\nChange only between brackets.\n";
  struct refusal {
    const char *what;
    int mode;
    std::string text;  // empty: no file
    int expected;
  };
  const refusal cases[] = {
    {"SSB file as written", 3, ssb, 1},
    {"CW file as written", 1, cw, 1},
    {"wrong check", 3, replace(ssb, "Check [5300125]", "Check [5300124]"), 0},
    {"SSB level below 0", 3, replace(ssb, "Level dB [3]", "Level dB [-1]"), 0},
    {"SSB level 0", 3, replace(ssb, "Level dB [3]", "Level dB [0]"), 1},
    {"CW level below 0", 0, replace(cw, "Level dB [6]", "Level dB [-6]"), 0},
    {"lowest above highest", 3,
     replace(replace(ssb, "Lowest freq [300]", "Lowest freq [3000]"), "Highest freq [2700]",
             "Highest freq [1000]"),
     0},
    {"lowest equal to highest", 3,
     replace(replace(ssb, "Lowest freq [300]", "Lowest freq [2000]"), "Highest freq [2700]",
             "Highest freq [2000]"),
     0},
    {"lowest below its range", 3, replace(ssb, "Lowest freq [300]", "Lowest freq [49]"), 0},
    {"highest above its range", 3, replace(ssb, "Highest freq [2700]", "Highest freq [8001]"),
     0},
    {"mic gain above its range", 3, replace(ssb, "Mic gain [40]", "Mic gain [121]"), 0},
    {"RF1 gain at its lowest", 3, replace(ssb, "RF1 gain [-20]", "RF1 gain [-50]"), 1},
    {"rise time 999", 2, replace(cw, "Rise time [5000]", "Rise time [999]"), 0},
    {"rise time 100000", 6, replace(cw, "Rise time [5000]", "Rise time [100000]"), 1},
    {"keys out of order", 3, replace(ssb, "Slope [-4]\nBass [12]", "Bass [12]\nSlope [-4]"), 0},
    {"a key missing", 3, replace(ssb, "Treble [-3]\n", ""), 0},
    {"no file", 3, "", 0},
    {"4095 bytes", 3, ssb + std::string(4095 - ssb.size(), ' '), 0},
    {"a mode without a file", 4, ssb, 0},
  };
  // Apart from the check, each value differs from the one in the SSB text (200 against 300, 2600
  // against 2700), so a field copied before the refusal would show.
  const ssb_proc_values live_ssb{{200, 2600, 6, -8, 0, 10, 50, 100, 15, 5, 10, 1, SSB_PROC_CHECK}};
  const cw_proc_values live_cw{{2000, 1, 0, 1, 0, 0}};
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    run_mode = c.mode;
    // Reloaded for every case, since an accepted file before it has replaced the live values.
    take_ssb_proc(live_ssb);
    take_cw_proc(live_cw);
    std::remove("par_ssbproc07");
    std::remove("par_cwproc07");
    if (!c.text.empty()) {
      // Both files get the same text and the mode decides which is read. Mode 4 thus gives 0 even
      // with both files present.
      spit("par_ssbproc07", c.text);
      spit("par_cwproc07", c.text);
    }
    EXPECT_EQ(read_tx_proc_params(), c.expected);
    if (c.expected == 0) {
      for (int i = 0; i < SSB_PROC_KEYS; i++) EXPECT_EQ(ssb_proc_now().v[i], live_ssb.v[i]) << i;
      for (int i = 0; i < CW_PROC_KEYS; i++) EXPECT_EQ(cw_proc_now().v[i], live_cw.v[i]) << i;
    }
  }
  // Unusable TX sound settings refuse a good file.
  run_mode = 3;
  spit("par_ssbproc07", ssb);
  // The plus turns each lambda into a plain function pointer; the list needs one common type.
  for (auto spoil : {+[] { ui.tx_da_channels = 3; }, +[] { ui.tx_ad_bytes = 3; },
                     +[] { ui.tx_da_device_no = 65; }, +[] { ui.tx_ad_device_no = -1; }}) {
    usable_tx_sound();
    spoil();
    EXPECT_EQ(read_tx_proc_params(), 0);
  }
}

TEST(ssb_sizes, BlockFramesAreARateHundredthRaisedToAPowerOfTwo) {
  // 48000 gives 480, raised to 512; 44100 gives 441, also 512. 100 gives 1, already a power of
  // two, and a rate of 0 still gives 1.
  const int cases[][2] = {{48000, 512}, {8000, 128}, {44100, 512}, {96000, 1024}, {100, 1}, {0, 1}};
  for (const auto &c : cases) EXPECT_EQ(tx_block_frames(c[0]), c[1]) << c[0];
}

// The combinations the SSB chain cannot run are refused with a reason; the
// legal neighbours pass.
TEST(ssb_sizes, CombinationsTheChainCannotRunAreRefused) {
  struct sizes_case {
    const char *what;
    int ad, da, channels, lowest, highest;
    bool usable;
  };
  const sizes_case cases[] = {
    {"microphone 48 kHz, output 24 kHz, up to 8000 Hz", 48000, 24000, 2, 200, 8000, false},
    {"the same up to 2600 Hz", 48000, 24000, 2, 200, 2600, true},
    {"output 96 kHz up to 8000 Hz", 48000, 96000, 2, 200, 8000, true},
    {"output 48 kHz", 48000, 48000, 2, 200, 2600, true},
    {"a passband of two bins", 48000, 48000, 2, 2900, 3000, false},
    {"one real output channel", 8000, 48000, 1, 300, 2700, true},
  };
  for (const sizes_case &c : cases) {
    SCOPED_TRACE(c.what);
    const ssb_tx_sizes s = size_ssb_tx(c.ad, c.da, c.channels, c.lowest, c.highest);
    // A null reason means the sizes are usable.
    EXPECT_EQ(ssb_tx_sizes_refusal(s) == nullptr, c.usable);
    if (c.usable) {
      EXPECT_GE(s.passband_end, 1);
      EXPECT_GE(s.out_size, s.clip_size);
    }
  }
  // The sizes of the first case, as the chain would take them.
  const ssb_tx_sizes s = size_ssb_tx(48000, 24000, 2, 200, 8000);
  EXPECT_EQ(s.block, 512);
  // A bin is 48000 / 1024 = 46.875 Hz wide: 200 Hz is 4.27 bins, cut to 4, and 8000 Hz is 170.67,
  // cut to 170.
  EXPECT_EQ(s.lo_bin, 4);
  EXPECT_EQ(s.hi_bin, 170);
  EXPECT_EQ(s.base_size, 512);
  EXPECT_EQ(s.passband_end, 82);
  EXPECT_EQ(s.clip_size, 1024);
  // 512 is less than the clip size of 1024, so this case breaks the rule out_size >= clip_size
  // that the usable cases are held to above.
  EXPECT_EQ(s.out_size, 512);
}

}  // namespace
}  // namespace ombrix

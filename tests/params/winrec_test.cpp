// Window-record files: names, the bytes written, reading back every record
// shape, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/child.h"
#include "tests/support/work_dir.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// Runs each test in a directory of its own, where the window files go.
class WindowRecords : public ::testing::Test {
 protected:
  // As a member, it is constructed before SetUp and destroyed after TearDown, so both run inside
  // the directory.
  test::temp_working_dir dir;
  void SetUp() override {
    // While this name is empty, run_mode picks the file prefix: 1 gives par_cw, and 3 gives
    // par_ssb.
    rec_parfile_name[0] = 0;
    run_mode = 1;  // Normal CW: par_cw
  }
  // The name is process-wide, so a "rec1" left behind would rename the files of tests outside this
  // fixture.
  void TearDown() override { rec_parfile_name[0] = 0; }
};

// Fills a record with values that differ field by field.
template <class R>
void fill(R &r, int seed) {
  // The whole object is cleared bytewise, padding included, because the round-trip test compares
  // records with memcmp.
  auto *ints = reinterpret_cast<unsigned char *>(&r);
  for (size_t i = 0; i < sizeof r; i++) ints[i] = 0;
  // For the seeds 1 to 10 used here the four edges all differ, so swapped edges show up: seed 2
  // gives 2, 102, -2 and 6. The negative xleft also exercises the sign.
  r.ytop = seed;
  r.ybottom = seed + 100;
  r.xleft = -seed;
  r.xright = seed * 3;
}

// Fills the ten global records, keeps copies, saves all, clears the globals, reads all back and
// compares them with the copies.
TEST_F(WindowRecords, EveryRecordShapeReadsBackAsWritten) {
  // 2.5, 150.25 and -3.125 are exact in binary, but 0.1f is not, so it comes back equal only if
  // enough decimals are written.
  fill(ag, 1), ag.mode = 2, ag.avgnum = 7, ag.window = 3, ag.fit_points = 9, ag.delay = -4,
      ag.check = AG_CHECK, ag.min_sn = 2.5f, ag.search_range = 150.25f, ag.lock_range = -3.125f,
      ag.freq_range = 0.1f;
  fill(wg, 2), wg.yborder = 77, wg.xpoints_per_pixel = 2, wg.pixels_per_xpoint = 1,
      wg.first_xpoint = 12345, wg.xpoints = 4096, wg.avg1num = 5, wg.spek_avgnum = 10,
      wg.waterfall_avgnum = 15, wg.spur_inhibit = 1, wg.check = WG_CHECK, wg.yzero = -120.5f,
      wg.yrange = 60, wg.wat_db_zero = 33.3f, wg.wat_db_gain = 1.75f;
  fill(bg, 3), bg.yborder = 5, bg.mouse_wheel_step = -30, bg.check = BG_CHECK, bg.oscill_on = 1,
      bg.filter_flat = 250.5f, bg.filter_curved = 80, bg.bfo_freq = -700.125f,
      bg.oscill_gain = 0.001f;
  fill(hg, 4), hg.mode_dumb = 1, hg.mode_clever = 2, hg.limit_dumb = 1000000,
      hg.check = HG_CHECK, hg.factor_dumb = 5, hg.factor_clever = 10,
      hg.timf2_display_gain_st = 0.5f;
  fill(pg, 5), pg.adapt = 1, pg.avg = 20, pg.check = PG_CHECK, pg.angle = 45.5f, pg.c1 = 0.70710677f,
      pg.c2 = -0.5f, pg.c3 = 0.25f;
  fill(cg, 6), cg.meter_graph_on = 1, cg.oscill_on = 0;
  fill(eg, 7), eg.minim = 1;
  // These doubles carry 15 or more significant digits, beyond what a float holds, so a conversion
  // through float on the way would be noticed.
  fill(fg, 8), fg.yborder = 30, fg.direction = -1, fg.gain = 12, fg.gain_inc = 6,
      fg.fq_inc = 0.000123456789012345, fg.freq = 14.123456789012345;
  fill(mg, 9), mg.scale_type = 2, mg.avgnum = 4, mg.tracks = 3, mg.check = MG_CHECK,
      mg.ygain = 1.5f, mg.yzero = -10, mg.cal_dbm = -73.25f, mg.cal_s_units = 9;
  fill(tg, 10), tg.ssbproc_no = 17, tg.direction = 1, tg.freq = 144.300123456789,
      tg.fq_inc = 0.0001, tg.band_fq = 144.0;
  // The copies are taken before saving, so a save that altered its record would fail the
  // comparison too.
  const ag_record ag0 = ag;
  const wg_record wg0 = wg;
  const bg_record bg0 = bg;
  const hg_record hg0 = hg;
  const pg_record pg0 = pg;
  const cg_record cg0 = cg;
  const eg_record eg0 = eg;
  const fg_record fg0 = fg;
  const mg_record mg0 = mg;
  const tg_record tg0 = tg;
  // All rows are written before one is read, so two rows sharing a file name would spoil each
  // other and be caught. ASSERT ends the test at the first failed save.
  for (int row = 0; row < WINREC_ROWS; row++) ASSERT_EQ(save_window_record(row), 0) << row;
  // Without this clearing, a read that stored nothing would still pass the comparisons below.
  ag = {}, wg = {}, bg = {}, hg = {}, pg = {}, cg = {}, eg = {}, fg = {}, mg = {}, tg = {};
  for (int row = 0; row < WINREC_ROWS; row++) EXPECT_EQ(read_window_record(row), 1) << row;
  // A bytewise comparison covers every field without listing them, and is stricter than == on
  // floats: it tells -0 from 0.
  auto same = [](const auto &a, const auto &b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  EXPECT_TRUE(same(ag, ag0));
  EXPECT_TRUE(same(wg, wg0));
  EXPECT_TRUE(same(bg, bg0));
  EXPECT_TRUE(same(hg, hg0));
  EXPECT_TRUE(same(pg, pg0));
  EXPECT_TRUE(same(cg, cg0));
  EXPECT_TRUE(same(eg, eg0));
  EXPECT_TRUE(same(mg, mg0));
  // The doubles come back without loss.
  EXPECT_EQ(fg.freq, fg0.freq);
  EXPECT_EQ(fg.fq_inc, fg0.fq_inc);
  EXPECT_EQ(tg.freq, tg0.freq);
  EXPECT_EQ(tg.fq_inc, tg0.fq_inc);
  // The field checks above name the double that differs; this one covers the remaining fields.
  EXPECT_TRUE(same(fg, fg0));
  EXPECT_TRUE(same(tg, tg0));
  for (const char *tag : {"ag", "wg", "bg", "hg", "pg", "cg", "eg", "fg", "mg", "tg"})
    EXPECT_EQ(access((std::string("par_cw_") + tag).c_str(), F_OK), 0) << tag;
}

// Compares saved files with literal text, which the round trip cannot do: a format changed in both
// writer and reader would still pass there.
TEST_F(WindowRecords, FilesHoldTheLineFormatsAndTheTrailer) {
  fg = {};
  // The order is ytop, ybottom, xleft, xright, as the expected text shows: 60 lands in ybottom and
  // 20 in xleft.
  store_edges(fg, {10, 60, 20, 300});
  fg.yborder = 40, fg.direction = 1, fg.gain = -3, fg.gain_inc = 5, fg.fq_inc = 0.5,
  fg.freq = 7.05;
  ASSERT_EQ(save_window_record(WINREC_FG), 0);
  char fq_inc[64], freq[64];
  // 7.05 has no exact binary form, so its 30 decimals are produced by the same format instead of
  // typed in. One digit, the point, 30 decimals and the terminator need 33 of the 64 bytes.
  std::snprintf(fq_inc, sizeof fq_inc, "%.30f", 0.5);
  std::snprintf(freq, sizeof freq, "%.30f", 7.05);
  // The whole file is compared, so key order, spelling and line ends all count. The key is "fq
  // inc" with a space, unlike the field's name.
  EXPECT_EQ(test::read_file("par_cw_fg"),
            std::string("ytop [10]\nybottom [60]\nxleft [20]\nxright [300]\nyborder [40]\n"
                        "direction [1]\ngain [-3]\ngain_inc [5]\n") +
                "fq inc [" + fq_inc + "]\nfreq [" + freq + "]\n" + test::PARFILE_TRAILER);
  cg = {};
  store_edges(cg, {1, 2, 3, 4});
  cg.meter_graph_on = 1;
  ASSERT_EQ(save_window_record(WINREC_CG), 0);
  EXPECT_EQ(test::read_file("par_cw_cg"),
            "ytop [1]\nybottom [2]\nxleft [3]\nxright [4]\nMeter graph on [1]\nOscill on [0]\n" +
                test::PARFILE_TRAILER);
  pg = {};
  pg.angle = 0.1f;
  ASSERT_EQ(save_window_record(WINREC_PG), 0);
  char angle[64];
  // The float is widened to double before printing, so 15 decimals show its real value,
  // 0.100000001490116, and not 0.1.
  std::snprintf(angle, sizeof angle, "angle [%.15f]\n", static_cast<double>(0.1f));
  EXPECT_NE(test::read_file("par_cw_pg").find(angle), std::string::npos);
}

// A non-empty rec_parfile_name replaces the mode's prefix for saving and reading alike; the file
// under the mode's own name must not appear.
TEST_F(WindowRecords, PerRecordingParameterFileNamesTheFiles) {
  std::strcpy(rec_parfile_name, "rec1");
  wg = {};
  ASSERT_EQ(save_window_record(WINREC_WG), 0);
  EXPECT_EQ(access("rec1_wg", F_OK), 0);
  EXPECT_NE(access("par_cw_wg", F_OK), 0);
  EXPECT_EQ(read_window_record(WINREC_WG), 1);
  // With the name empty again the prefix follows run_mode, so the existing rec1_wg must no longer
  // be found.
  rec_parfile_name[0] = 0;
  run_mode = 3;
  EXPECT_EQ(read_window_record(WINREC_WG), 0);  // par_ssb_wg does not exist
}

TEST_F(WindowRecords, MissingOrRefusedFilesReadAsZero) {
  run_mode = 3;
  EXPECT_EQ(read_window_record(WINREC_BG), 0);  // par_ssb_bg is missing: no message, 0
  ag = {};
  ag.check = AG_CHECK;
  ASSERT_EQ(save_window_record(WINREC_AG), 0);
  std::string text = test::read_file("par_ssb_ag");
  // Changing one letter turns "delay [" into "Delay [" at the same length; this single wrong key
  // makes the reader refuse the file.
  size_t at = text.find("delay [");
  // This must stop the test, since npos would index far outside the string.
  ASSERT_NE(at, std::string::npos);
  text[at] = 'D';
  test::write_file("par_ssb_ag", text);
  EXPECT_EQ(read_window_record(WINREC_AG), 0);
}

TEST_F(WindowRecords, AWrongCheckValueReachesTheCallerToFallBackOnItsDefaults) {
  mg = {};
  mg.check = 1234;  // not MG_CHECK
  ASSERT_EQ(save_window_record(WINREC_MG), 0);
  // The global gets the right value before the read, so the last check passes only if the read
  // really stored the file's 1234 over it.
  mg.check = MG_CHECK;
  // The file reads completely; the window compares the check value and,
  // finding it wrong, takes its defaults.
  EXPECT_EQ(read_window_record(WINREC_MG), 1);
  EXPECT_NE(mg.check, MG_CHECK);
}

TEST_F(WindowRecords, AFileThatCannotBeCreatedIsInternalError1164) {
  // Opening a directory for writing fails even for root, whom file permissions would not stop.
  ASSERT_EQ(mkdir("par_cw_eg", 0755), 0);  // a directory in the file's place
  OMBRIX_EXPECT_INTERNAL_ERROR(EXPECT_EQ(save_window_record(WINREC_EG), 1), 1164);
}

}  // namespace
}  // namespace ombrix

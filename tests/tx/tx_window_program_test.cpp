// The TX window in an SSB run of the real binary under Xvfb, with "Tx
// enable" set and the receiver's sound card on SDL's disk driver: presses
// reach it through the narrowband thread, the frequency typed comes back
// from the screen with every digit, and the processor file number changes
// to one whose file is read and stays when the file chosen is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "params/params.h"
#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int RATE = 96000;
constexpr int MODE_SSB = 3;

std::string ssb_file(int level) {
  return "Lowest freq [200]\nHighest freq [2600]\nSlope [6]\nBass [-8]\nTreble [0]\n"
         "Mic gain [40]\nMic out gain [60]\nMic AGC time [100]\nMic F threshold [15]\n"
         "Mic T threshold [5]\nRF1 gain [10]\nLevel dB [" +
         std::to_string(level) + "]\nCheck [5300125]\n";
}

TEST(TxWindowProgram, TheFrequencyAndTheFileNumberAreTypedIntoTheWindowOfARun) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  test::write_file(dir.file("card.raw"), std::string(size_t{RATE} * 4 * 60, '\0'));
  ui_record u = test::iq_card_ui(RATE);
  u.tx_enable = 1;
  u.tx_ad_device_no = u.tx_da_device_no = 0;
  u.tx_ad_speed = u.tx_da_speed = 48000;
  u.tx_ad_channels = 1;
  u.tx_da_channels = 2;
  u.tx_ad_bytes = u.tx_da_bytes = 2;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  const std::string mode_file = mode_parfile_names[MODE_SSB];
  test::write_file(dir.file(mode_file), test::mode_parameters(MODE_SSB, RATE));
  test::write_file(dir.file("par_ssbproc00"), ssb_file(0));
  test::write_file(dir.file("par_ssbproc04"), ssb_file(4));
  test::write_file(dir.file("par_ssbproc05"), ssb_file(-1));  // refused: a level below 0

  test::real_program p;
  test::set_disk_audio_environment(dir.file("card.raw"), dir.file("played.raw"), 0);
  const bool started = p.start(d, dir.path);
  test::clear_disk_audio_environment();
  ASSERT_TRUE(started);
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, PROGRAM_VERSION));
  ASSERT_TRUE(p.type(d, "d"));
  const std::string tg_file = dir.file(mode_file + "_tg");
  test::window_place w;
  ASSERT_TRUE(test::wait_until([&] { return test::read_place(tg_file, w); }, 30));
  test::test_frame(WIDTH, HEIGHT, 1);
  const int tw = text_width, th = text_height;
  // The boxes as the window lays them out.
  const int down_x2 = w.xleft + tw + tw / 2 + 2;
  const int freq_x1 = static_cast<int>(0.5 * tw + down_x2 - 2), freq_y1 = w.ybottom - th - 3;
  const int proc_x1 = w.xleft + 2, proc_y1 = static_cast<int>(w.ybottom - (th + 2) * 2.5);
  auto freq_shown = [&](int n) { return test::screen_read_px(freq_x1 + tw / 2 - 1, freq_y1 + 2, n); };
  auto proc_shown = [&] { return test::screen_read_px(proc_x1 + tw / 2 - 1, proc_y1 + 2, 7); };
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return proc_shown() == "Proc 00"; }, 30))
      << test::screen_dump();

  // The frequency box: a click opens the field, 1296.1 and Enter.
  ASSERT_TRUE(p.click(d, freq_x1 + 6 * tw, freq_y1 + th / 2));
  ASSERT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT, [&] { return test::screen_read_px(freq_x1 + 3, w.ybottom - 2 - th + 1, 1) == "_"; },
      30))
      << test::screen_dump();
  ASSERT_TRUE(p.type_text(d, "1296.1"));
  ASSERT_TRUE(p.type(d, "Return"));
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return freq_shown(11) == "1296.100000"; }, 30))
      << test::screen_dump();
  EXPECT_TRUE(test::wait_until([&] {
    return std::fabs(std::atof(test::record_field(test::read_file(tg_file), "freq").c_str()) - 1296.1) < 1e-9;
  }));

  // The processor-number box: 4 is read; 5 is refused and 4 stays.
  for (const auto &[typed, shown] : std::vector<std::pair<std::string, std::string>>{
           {"4", "Proc 04"}, {"5", "Proc 04"}}) {
    ASSERT_TRUE(p.click(d, proc_x1 + 2 * tw, proc_y1 + th / 2));
    ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] {
      return test::screen_read_px(proc_x1 + 5 * tw + 3, proc_y1 + 2, 1) == "_";
    }, 30)) << test::screen_dump();
    ASSERT_TRUE(p.type_text(d, typed));
    ASSERT_TRUE(p.type(d, "Return"));
    ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] {
      return proc_shown() == shown && test::screen_read_px(proc_x1 + 5 * tw + 3, proc_y1 + 2, 1) != "_";
    }, 30)) << typed << "\n" << test::screen_dump();
  }
  EXPECT_TRUE(test::wait_until(
      [&] { return test::record_field(test::read_file(tg_file), "ssbproc no") == "4"; }));

  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, PROGRAM_VERSION, 20));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix

// Moon tracking on the real binary, as a new user meets it: key M of the
// main menu with typed answers writes the own station and builds the
// station table from station lists in "emedir/"; at the next start a
// replay shows the EME window, whose button enlarges it; a call typed into
// its call field selects the station, and the moon data appear and follow
// the program's clock, which libfaketime sets to a chosen moment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "eme/eme.h"
#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;
constexpr const char *FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr double DEG = 57.29577951308232;

// The program's clock starts at this moment (2024-03-15 20:00:00 UTC) at
// each start. The sanitizers' runtimes must come first among the program's
// libraries, so that under them the program keeps the true clock.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool FAKE_CLOCK = false;
#else
constexpr bool FAKE_CLOCK = true;
#endif
const int64_t FAKE_START = utc_seconds_from(2024, 3, 15, 20, 0, 0);

struct user {
  const test::virtual_display &d;
  test::real_program &p;
  ::testing::AssertionResult shows(const std::string &text, double seconds = 30) {
    if (test::capture_until(d, WIDTH, HEIGHT, [&] { return row_of(text) >= 0; }, seconds))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n" << test::screen_dump();
  }
  static int row_of(const std::string &text) {
    const std::vector<std::string> lines = test::screen_lines();
    for (size_t r = 0; r < lines.size(); r++)
      if (lines[r].find(text) != std::string::npos) return static_cast<int>(r);
    return -1;
  }
  // The screen holds `screen`; the user types `text` (when any), then keys.
  ::testing::AssertionResult answer(const std::string &screen, const std::string &keys,
                                    const std::string &text = "") {
    if (::testing::AssertionResult r = shows(screen); !r) return r;
    if ((!text.empty() && !p.type_text(d, text)) || !p.type(d, keys))
      return ::testing::AssertionFailure() << "xdotool failed at \"" << screen << "\"";
    return ::testing::AssertionSuccess();
  }
};

bool start(test::real_program &p, const test::virtual_display &d, const test::temp_dir &dir) {
  p.environment = {{"SDL_AUDIODRIVER", "dummy"}};
  if (FAKE_CLOCK)
    p.environment.insert(p.environment.end(), {{"LD_PRELOAD", FAKETIME_LIBRARY},
                                               {"FAKETIME", "@2024-03-15 20:00:00"},
                                               {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
  return p.start(d, dir.path);
}

// The moon's place at the own station for the program's clock, within the
// seconds since it started: the clock time whose place the line shows.
bool shown_at_some_time(double az, double el, double lon, double lat, int64_t from, int64_t to,
                        int64_t &at) {
  for (int64_t t = from; t <= to; t++) {
    const moon_place m = moon_at_station(moon_sky_at(t, 0), static_cast<float>(lon),
                                         static_cast<float>(std::cos(lat / DEG)),
                                         static_cast<float>(std::sin(lat / DEG)), false);
    if (std::fabs(m.az * DEG - az) <= 0.051 && std::fabs(m.el * DEG - el) <= 0.051) {
      at = t;
      return true;
    }
  }
  return false;
}

TEST(MoonProgram, KeyMBuildsTheStationTableAndARunTracksTheMoonForACallTyped) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  if (FAKE_CLOCK && access(FAKETIME_LIBRARY, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed";
  // The program's clock at its start: the faked moment, or now.
  const int64_t clock_start = FAKE_CLOCK ? FAKE_START : static_cast<int64_t>(std::time(nullptr));
  test::temp_dir dir;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  test::write_file(dir.file("par_cw"), test::mode_parameters(MODE_NORMAL_CW, 48000));
  std::string printed;
  ASSERT_EQ(test::make_recording("--rate 48000 --iq --seconds 4 --tone 1500:-30 --noise -70 " +
                                     dir.file("moon.raw"),
                                 &printed),
            0)
      << printed;
  // No parameter file of the recording's own: the run uses the mode file,
  // and the EME window is part of it.
  test::write_file(dir.file("adfile"), "moon.raw\n");
  ASSERT_EQ(mkdir(dir.file("emedir").c_str(), 0755), 0);
  test::write_file(dir.file("emedir/allcalls.dta"), "K1JT\nW5UN\nOH2PO\n");
  test::write_file(dir.file("emedir/CALL3.TXT"), "/ calls and locators\nK1JT,FN20,\nOH2PO,KP20ll,\nZZZZZZ,,\n");
  test::write_file(dir.file("emedir/dir.skd"), "W5UN,33.0N,96.0W,x\n");

  // The own station stands where the moon passes its zenith 75 s after the
  // clock starts, so that its azimuth turns fast while the test reads it.
  const moon_sky sky = moon_sky_at(clock_start + 75, 0);
  const double own_lat = std::asin(sky.sin_dec) * DEG;
  double own_lon = std::remainder(-sky.k * DEG, 360.0);
  char lat_text[32], lon_text[32];
  std::snprintf(lat_text, sizeof lat_text, "%.4f", own_lat);
  std::snprintf(lon_text, sizeof lon_text, "%.4f", own_lon);
  own_lon = std::atof(lon_text);

  // The first start: key M, the own station typed line by line, 9 saves.
  {
    test::real_program p;
    ASSERT_TRUE(start(p, d, dir));
    test::test_frame(WIDTH, HEIGHT, 1);
    user me{d, p};
    ASSERT_TRUE(me.answer("M=Init moon tracking and EME database", "m"));
    if (FAKE_CLOCK) ASSERT_TRUE(me.shows("UTC time is 20.0"));
    ASSERT_TRUE(me.answer("Enter line number to change.", "2"));
    ASSERT_TRUE(me.answer("Enter new value for Latitude (+ for N)", "Return", lat_text));
    ASSERT_TRUE(me.answer("Enter line number to change.", "3"));
    ASSERT_TRUE(me.answer("Enter new value for Longitude (+ for E)", "Return", lon_text));
    ASSERT_TRUE(me.answer("Enter line number to change.", "0"));
    ASSERT_TRUE(me.answer("Enter new value for Auto init", "Return", "1"));
    ASSERT_TRUE(me.shows("0  Auto init  [1]"));
    ASSERT_TRUE(me.answer("Enter line number to change.", "9"));
    ASSERT_TRUE(me.answer("ESC=Quit program", "Escape"));
    EXPECT_TRUE(p.wait_exit(20.0));
    EXPECT_EQ(p.status, 0);
  }
  const std::string own = test::read_file(dir.file("emedir/own_info"));
  EXPECT_EQ(own.substr(0, 14), "Auto init [1]\n") << own;
  EXPECT_NEAR(std::atof(test::record_field(own, "Latitude (+ for N)").c_str()), std::atof(lat_text), 1e-4) << own;
  EXPECT_NEAR(std::atof(test::record_field(own, "Longitude (+ for E)").c_str()), own_lon, 1e-4) << own;
  const std::string table = test::read_file(dir.file("emedir/ombrix_dxdata"));
  EXPECT_EQ(table,
            "3\n"
            "K1JT          40.48 75.04\n"
            "OH2PO         60.48 -24.96\n"
            "W5UN          33.00 96.00\n"
            "3\n");

  // The second start: a replay shows the EME window, small at first.
  test::real_program p;
  ASSERT_TRUE(start(p, d, dir));
  user me{d, p};
  ASSERT_TRUE(me.answer("ESC=Quit program", "1"));
  ASSERT_TRUE(me.answer("Select Rx mode", "b"));
  ASSERT_TRUE(me.answer("Repeat recording endlessly (Y/N)?", "y"));
  const std::string eg_file = dir.file("par_cw_eg");
  test::window_place w;
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return test::read_place(eg_file, w); }, 60))
      << test::screen_dump();
  const int tw = text_width, th = text_height;
  EXPECT_EQ(w.xright - w.xleft, 2 * tw - 1);
  // Its button makes it large.
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] {
    return test::screen_read_px(w.xleft + tw - 1 - tw / 2 + 1, w.ybottom - th / 2 - 1 - th / 2 + 1, 1) == "X";
  }, 30)) << test::screen_dump();
  ASSERT_TRUE(p.click(d, w.xleft + tw - 1, w.ybottom - th / 2 - 1));
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] {
    return test::read_place(eg_file, w) && w.xright - w.xleft == 18 * tw;
  }, 30)) << test::screen_dump();
  const int x_text = tw / 2 + w.xleft;
  auto own_line = [&] { return test::screen_read_px(x_text, w.ytop + 2, 17); };
  auto dx_line = [&] { return test::screen_read_px(x_text, w.ytop + th + 1, 17); };
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return own_line().rfind("az=", 0) == 0; }, 30))
      << test::screen_dump();

  // The call field: a click opens it, K1JT and Enter select the station.
  const int box5_x1 = static_cast<int>(3.5 * tw + w.xleft + tw - 1);
  const int box5_y1 = w.ytop + 2 * th;
  const int box6_x1 = box5_x1 - 2 * tw, box6_y1 = box5_y1 + th + 2;
  ASSERT_TRUE(p.click(d, box6_x1 + 3 * tw, box6_y1 + th / 2));
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] {
    return test::screen_read_px(tw / 2 + box6_x1, box6_y1 + 2, 1) == "_";
  }, 30)) << test::screen_dump();
  ASSERT_TRUE(p.type_text(d, "K1JT"));
  ASSERT_TRUE(p.type(d, "Return"));
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] {
    return test::screen_read_px(tw / 2 + box5_x1, box5_y1 + 2, 6) == "FN20ll" &&
           dx_line().rfind("az=", 0) == 0;
  }, 30)) << test::screen_dump();
  EXPECT_EQ(test::screen_read_px(tw / 2 + box6_x1, box6_y1 + 2, 12), "K1JT        ");
  float km, bearing;
  distance_bearing(km, bearing, static_cast<float>(std::atof(lat_text)), static_cast<float>(own_lon),
                   40.479167f, -75.041667f);
  char distance[16];
  std::snprintf(distance, sizeof distance, "%-6d", static_cast<int>(km));
  EXPECT_EQ(test::screen_read_px(tw / 2 + box5_x1 + static_cast<int>(6.5 * tw), box5_y1 + 2, 6), distance);

  // The moon lines follow the program's clock: the own station's line
  // shows the place of a moment since the clock started, and moves on.
  const std::string first = own_line();
  float az = 0, el = 0;
  ASSERT_EQ(std::sscanf(first.c_str(), "az=%f el=%f", &az, &el), 2) << first;
  EXPECT_GT(el, 85.0f);
  int64_t at = 0;
  EXPECT_TRUE(shown_at_some_time(az, el, own_lon, std::atof(lat_text), clock_start, clock_start + 600, at))
      << first;
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] {
    const std::string now = own_line();
    return now != first && now.rfind("az=", 0) == 0;
  }, 30)) << first;
  float az2 = 0, el2 = 0;
  ASSERT_EQ(std::sscanf(own_line().c_str(), "az=%f el=%f", &az2, &el2), 2);
  int64_t later = 0;
  EXPECT_TRUE(shown_at_some_time(az2, el2, own_lon, std::atof(lat_text), at, clock_start + 600, later))
      << own_line();
  EXPECT_GT(later, at);
  int pol = -1;
  EXPECT_EQ(std::sscanf(test::screen_read_px(static_cast<int>(w.xleft + 1.5 * tw), box6_y1 + th + th / 2, 12).c_str(),
                        "Tx pol %d", &pol),
            1)
      << test::screen_dump();
  EXPECT_GE(pol, 0);
  EXPECT_LE(pol, 180);

  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(me.answer("B = Back to Normal CW", "x"));
  ASSERT_TRUE(me.answer("ESC=Quit program", "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix

// The own station's file and the locator arithmetic: locators to positions
// and back (corners, centres, clamps), great-circle distance and bearing
// against an independent double-precision formula, and "own_info" read in
// its two stages and refused when malformed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "eme/eme.h"
#include "frame/frame.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"

namespace ombrix {
namespace {

// Takes exactly six characters by count, so it works even when the seventh holds no terminator, as
// in the first test below.
std::string locator() { return std::string(locator_text, 6); }

// Zero filling first means "jo65" reaches the conversion with two zero bytes where "jo65  " has
// blanks. The conversion rewrites locator_text in place and sets locator_lon and locator_lat,
// which callers read afterwards.
std::string set_and_convert(const char *text) {
  std::memset(locator_text, 0, sizeof locator_text);
  std::memcpy(locator_text, text, std::strlen(text) < 6 ? std::strlen(text) : 6);
  locator_to_position();
  return locator();
}

TEST(Locator, PositionsGiveTheirLocatorAndLocatorsTheCentreOfTheirSubsquare) {
  // For 18.07 E 59.33 N, longitude + 180 = 198.07 gives field 9 (J), square 9 and subsquare 0 (a);
  // latitude + 90 = 149.33 gives 14 (O), 9 and 7 (h), hence JO99ah. The pair at -0.01 checks that
  // values just below zero fall into the lower field.
  const struct {
    float lon, lat;
    const char *want;
  } positions[] = {
      {0.0f, 0.0f, "JJ00aa"},        {-180.0f, -90.0f, "AA00aa"},  {179.99f, 89.99f, "RR99xx"},
      {18.07f, 59.33f, "JO99ah"},    {-71.06f, 42.36f, "FN42li"},  {151.21f, -33.87f, "QF56od"},
      {-0.01f, -0.01f, "II99xx"},    {13.4f, 52.52f, "JO62qm"},
  };
  for (const auto &p : positions) {
    // The filler is no valid subsquare letter, so a position left unwritten shows up, as does a
    // write past the sixth.
    std::memset(locator_text, 'z', sizeof locator_text);
    make_locator(p.lon, p.lat);
    EXPECT_EQ(locator(), p.want) << p.lon << " " << p.lat;
    EXPECT_EQ(locator_text[6], 'z') << "the character after the locator is not touched";
    // Back to the centre of that subsquare: within half a subsquare of the
    // position (1/24 degree of longitude, 1/48 of latitude).
    locator_text[6] = 0;
    locator_to_position();
    EXPECT_EQ(locator(), p.want);
    EXPECT_LE(std::fabs(locator_lon - p.lon), 1.0 / 24 + 1e-4) << p.want;
    EXPECT_LE(std::fabs(locator_lat - p.lat), 1.0 / 48 + 1e-4) << p.want;
  }
}

TEST(Locator, TypedLocatorsAreNormalisedAndClamped) {
  // One bad character resets its whole pair and the finer ones: "FNx0aa" gets digits 44, and
  // "a!12cd" loses both 12 and cd. For "jo65" the middle ll gives 12 + 11/12 + 1/24 = 12.9583
  // degrees east.
  const struct {
    const char *typed, *normal;
    double lon, lat;
  } cases[] = {
      {"JJ00aa", "JJ00aa", 0.041667, 0.020833},
      {"jo65  ", "JO65ll", 12.958333, 55.479167},   // no subsquare: its middle
      {"jo65", "JO65ll", 12.958333, 55.479167},
      {"SA00aa", "RA44aa", 168.041667, -85.979167},  // a field letter beyond R
      {"a!12cd", "AA44aa", -171.958333, -85.979167}, // below A
      {"FNx0aa", "FN44aa", -71.958333, 44.020833},   // not a digit
      {"FN42ZY", "FN42ll", -71.041667, 42.479167},   // subsquare beyond x
      {"RR99xx", "RR99xx", 179.958333, 89.979167},
  };
  for (const auto &c : cases) {
    // This call has to come first, since it sets the longitude and latitude compared next.
    EXPECT_EQ(set_and_convert(c.typed), c.normal) << c.typed;
    EXPECT_NEAR(locator_lon, c.lon, 1e-4) << c.typed;
    EXPECT_NEAR(locator_lat, c.lat, 1e-4) << c.typed;
  }
}

// The great circle of a sphere of 6366 km in double precision: the
// haversine distance and the initial course.
void great_circle(double lat1, double lon1, double lat2, double lon2, double &km, double &deg) {
  const double r = M_PI / 180.0;
  const double p1 = lat1 * r, p2 = lat2 * r, dl = (lon2 - lon1) * r;
  const double h = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
  km = 2 * 6366.0 * std::asin(std::sqrt(h));
  deg = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) / r;
  // Moves the course from atan2's range into 0 < deg <= 360, so due north is 360 here too.
  if (deg <= 0.0) deg += 360.0;
}

TEST(Locator, DistanceAndBearingFollowTheGreatCircle) {
  const struct {
    const char *name;
    float lat1, lon1, lat2, lon2;  // + North, + East
  } pairs[] = {
      {"Stockholm to Boston", 59.33f, 18.07f, 42.36f, -71.06f},
      {"Boston to Stockholm", 42.36f, -71.06f, 59.33f, 18.07f},
      {"Sydney to Tokyo", -33.87f, 151.21f, 35.69f, 139.69f},
      {"Honolulu to Quito", 21.31f, -157.86f, -0.18f, -78.47f},
      {"across the date line", 10.0f, 179.0f, 12.0f, -179.0f},
      {"back across it", 12.0f, -179.0f, 10.0f, 179.0f},
      {"Cape Town to Tromso", -33.92f, 18.42f, 69.65f, 18.96f},
      {"nearly antipodal", 40.0f, 10.0f, -39.0f, -169.0f},
  };
  for (const auto &p : pairs) {
    float km, bearing;
    distance_bearing(km, bearing, p.lat1, p.lon1, p.lat2, p.lon2);
    double want_km, want_deg;
    great_circle(p.lat1, p.lon1, p.lat2, p.lon2, want_km, want_deg);
    // The tolerance grows with distance: at 5000 km it is 1 km plus the fixed 0.5 km.
    EXPECT_NEAR(km, want_km, want_km * 2e-4 + 0.5) << p.name;
    EXPECT_GE(bearing, 0.0f) << p.name;
    // The upper bound is included because due north is reported as a full turn.
    EXPECT_LE(bearing, 6.2831855f) << p.name;
    const double deg = bearing * 180.0 / M_PI;
    // The remainder folds the difference into -180 to 180, so 359.99 against 0.01 counts as 0.02
    // degrees apart.
    EXPECT_NEAR(std::remainder(deg - want_deg, 360.0), 0.0, 0.05) << p.name << " " << deg;
  }
  float km, bearing;
  distance_bearing(km, bearing, 50.0f, 10.0f, 60.0f, 10.0f);  // due north
  EXPECT_FLOAT_EQ(bearing, 6.2831855f);
  // The EME window test expects degrees cut off by this same cast, so a product just under 360
  // would read 359.
  EXPECT_EQ(static_cast<int>(bearing * 57.29578f), 360);
  distance_bearing(km, bearing, 60.0f, 10.0f, 50.0f, 10.0f);  // due south
  EXPECT_FLOAT_EQ(bearing, 3.1415927f);
  // Points this close give exactly zero for both results, unlike due north, whose bearing is a
  // full turn.
  distance_bearing(km, bearing, 50.0f, 10.0f, 50.02f, 10.03f);  // 3 km
  EXPECT_EQ(km, 0.0f);
  EXPECT_EQ(bearing, 0.0f);
}

// The fraction keeps the sign of its argument: -1.25 becomes minus a quarter turn, not plus three
// quarters.
TEST(Locator, RevolutionsBecomeRadiansOfTheirFraction) {
  EXPECT_DOUBLE_EQ(rev_to_radians(1.25), 0.25 * 2 * M_PI);
  EXPECT_DOUBLE_EQ(rev_to_radians(-1.25), -0.25 * 2 * M_PI);
  EXPECT_DOUBLE_EQ(rev_to_radians(3.0), 0.0);
}

// ---------------------------------------------------------------- own_info

class OwnInfo : public ::testing::Test {
 protected:
  // Leftover keys are flushed because one could answer the data-error screen before the test has
  // seen it.
  void SetUp() override {
    test::test_frame(800, 600, 1);
    if (semaphores[SEM_KEY].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
    mkdir(EME_DIRECTORY, 0755);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads it. Earlier content is replaced.
  void write(const std::string &text) { std::ofstream(OWN_INFO_FILE, std::ios::binary) << text; }
  // read_own_info while a key answers its data-error screen, if it shows one.
  bool read_answering_errors() {
    // Clears the error text of a previous round, which would otherwise be taken for this one's.
    clear_screen();
    std::atomic<bool> done{false};
    // The reader runs in its own thread because the error screen holds it until a key comes, and
    // this thread must supply that key.
    std::thread t([&] {
      read_own_info();
      done = true;
    });
    // The screen is drawn a row at a time: both rows are waited for.
    auto error_screen = [] {
      return test::screen_row_text(5) == "     Data error in file emedir/own_info" &&
             test::screen_row_text(8) == "        PRESS ANY KEY";
    };
    EXPECT_TRUE(test::wait_until([&] { return done || error_screen(); }));
    // Noted before any key is pushed, while the reader is still held at the screen.
    const bool shown = error_screen();
    if (!done) {
      // The key is repeated until the reader returns, so one that arrives too early does no harm.
      test::wait_until([&] {
        push_key(' ');
        return test::wait_until([&] { return done.load(); }, 0.05);
      });
    }
    // The thread refers to the local flag, so it must end before this function returns; joining
    // also makes its results visible to the caller.
    t.join();
    return shown;
  }
  test::temp_working_dir wd;
};

// The round trip compares this byte for byte, so spacing and the six decimals matter. Both
// coordinates are exact in a float and print back unchanged.
constexpr const char *GOOD_FILE =
    "Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [59.500000]\nLongitude (+ for E) [18.250000]\n";

TEST_F(OwnInfo, AWholeRecordIsLoadedWithItsLocatorAndWrittenBackTheSame) {
  write(GOOD_FILE);
  own_info_state = 0;
  EXPECT_FALSE(read_answering_errors());
  EXPECT_EQ(own_info_state, 2);
  EXPECT_EQ(own_info.auto_init, 1);
  EXPECT_EQ(own_info.utc_correction, -2);
  EXPECT_FLOAT_EQ(own_info.latitude, 59.5f);
  EXPECT_FLOAT_EQ(own_info.longitude, 18.25f);
  EXPECT_STREQ(locator_text, "JO99dm");
  ASSERT_TRUE(write_own_info());
  std::ifstream in(OWN_INFO_FILE, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), GOOD_FILE);
}

TEST_F(OwnInfo, AutoInitZeroStopsAtStartUpAndTheSetUpReadsTheRest) {
  write("Auto init [0]\nUTC correction [3]\nLatitude (+ for N) [10.5]\nLongitude (+ for E) [-20.25]\n");
  // Cleared so that a zero correction below proves the key was not read.
  own_info = {};
  own_info_state = 0;
  read_own_info();
  EXPECT_EQ(own_info_state, 1);
  EXPECT_EQ(own_info.utc_correction, 0) << "nothing after the first key is read at start-up";
  // State 1 left by the first call makes this one read on, although Auto init is still 0.
  read_own_info();  // as the set-up screen reads it
  EXPECT_EQ(own_info_state, 2);
  EXPECT_EQ(own_info.utc_correction, 3);
  EXPECT_FLOAT_EQ(own_info.longitude, -20.25f);
}

TEST_F(OwnInfo, AMissingFileIsSilentAndAMalformedOneShowsTheDataErrorScreen) {
  // Starts from 2 so that the drop to 0 is seen. The direct call has no key to answer a screen, so
  // it must return by itself.
  own_info_state = 2;
  read_own_info();
  EXPECT_EQ(own_info_state, 0);
  // The last three hold numbers that are out of range or not finite, so parsing alone is not
  // enough to accept a file.
  const char *const bad[] = {
      "Auto init [1]\nUTC correction [0]\nLatitude [59.3]\nLongitude (+ for E) [18.0]\n",  // a key renamed
      "Auto init [1]\nUTC correction [0]\nLatitude (+ for N) [59.3]\n",                   // cut short
      "Auto init [1]\nUTC correction [0]\nLatitude (+ for N) [x]\nLongitude (+ for E) [18.0]\n",
      "Auto init [1]\nUTC correction [0]\nLatitude (+ for N) [1e30]\nLongitude (+ for E) [18.0]\n",
      "Auto init [1]\nUTC correction [0]\nLatitude (+ for N) [59]\nLongitude (+ for E) [nan]\n",
      "Auto init [1]\nUTC correction [99]\nLatitude (+ for N) [59]\nLongitude (+ for E) [18]\n",
  };
  for (const char *text : bad) {
    write(text);
    own_info_state = 0;
    EXPECT_TRUE(read_answering_errors()) << text;
    EXPECT_EQ(own_info_state, 0) << text;
  }
  // The record itself is good and only blanks follow it, so the size alone causes the refusal.
  write(std::string(GOOD_FILE) + std::string(4096, ' '));  // 4096 bytes or more
  own_info_state = 0;
  EXPECT_TRUE(read_answering_errors());
  EXPECT_EQ(own_info_state, 0);
}

}  // namespace
}  // namespace ombrix

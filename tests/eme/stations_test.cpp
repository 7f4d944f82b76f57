// The station table built from small station lists of each format in
// "emedir/": calls and positions read (the 277-byte records included),
// one call of several lists merged, conflicts written to
// "location_errors.txt", the table sorted and written, and that file read
// back by a reader of the test's own; the load of a run and its refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eme/eme.h"
#include "frame/frame.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"

namespace ombrix {
namespace {

using test::read_file;
using test::write_file;

// A record of "eme.dta": the call at column 0, `coordinates` from column
// 166, blanks elsewhere and a line end in the last two bytes.
std::string eme_record(const std::string &call, const std::string &coordinates) {
  std::string r(277, ' ');
  r.replace(0, call.size(), call);
  r.replace(166, coordinates.size(), coordinates);
  r[275] = '\r';
  r[276] = '\n';
  return r;
}

struct written_station {
  std::string line;  // the line as written
  float lat = 0, lon = 0;
};
struct written_table {
  int first_count = -1, last_count = -1;
  std::vector<std::string> calls;  // 12 characters each
  std::map<std::string, written_station> by_call;  // the call without blanks
};

// The reader of the test: "%d" line, lines of a 12-character call, two
// blanks and two numbers, "%d" line.
written_table read_written_table() {
  written_table t;
  std::istringstream in(read_file(DX_DATA_FILE));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  if (lines.size() < 2) return t;
  t.first_count = std::stoi(lines.front());
  t.last_count = std::stoi(lines.back());
  for (size_t i = 1; i + 1 < lines.size(); i++) {
    const std::string &l = lines[i];
    written_station s;
    s.line = l;
    EXPECT_EQ(l.compare(12, 2, "  "), 0) << l;
    std::istringstream n(l.substr(14));
    n >> s.lat >> s.lon;
    std::string call = l.substr(0, 12);
    t.calls.push_back(call);
    t.by_call[call.substr(0, call.find(' '))] = s;
  }
  return t;
}

class StationTable : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    ASSERT_EQ(mkdir(EME_DIRECTORY, 0755), 0);
    own_info = {1, 0, 59.5f, 18.25f};
  }
  void list(const char *name, const std::string &text) { write_file(std::string(EME_DIRECTORY) + name, text); }
  test::temp_working_dir wd;
};

TEST_F(StationTable, ListsOfEveryFormatAreMergedSortedWrittenAndReadBack) {
  list("allcalls.dta", "K1JT\nW5UN\r\n\r\nOH2PO\nDL7APV\n");
  list("eme.dta", eme_record("G3SEK", "52.50N  1.20W") + eme_record("VK7MO(P)", "42.88S147.32E") +
                      eme_record("ZS6AXT", "26.10S 28.05E") + eme_record("NOPOS", "no letters here") +
                      eme_record("lower", "10.00N 10.00W") + "\\" + std::string(276, ' '));
  list("dir.skd",
       "DL7APV,52.4N,13.3E,Berlin\n"   // the same call as allcalls.dta, now with a position
       "W5UN,33.0N,96.0W,x\n"
       "ZERO,0,0,x\n"                  // both 0: no position
       "K1,41.0N,74.0W,x\r\n"         // a call that begins a longer one
       ",,,\n"
       "AFTER,1N,1W,x\n");             // after the end of the list
  list("CALL3.TXT",
       "/ a comment\n/another\n"
       "K1JT,FN20,x\n"
       "W5UN,EM15,\n"                  // about 300 km from the dir.skd position
       "OH2PO,KP20ll,\n"
       "G3SEK,IO92,\n"                 // near the eme.dta position: no conflict
       "ZZZZZZ,AA00,\n"
       "LATE,JO65,\n");
  ASSERT_TRUE(build_station_table());
  EXPECT_EQ(dx_table, nullptr) << "the build frees its table";
  const written_table t = read_written_table();
  EXPECT_EQ(t.first_count, static_cast<int>(t.calls.size()));
  EXPECT_EQ(t.last_count, t.first_count);
  const std::vector<std::string> want = {"            ", "DL7APV      ", "G3SEK       ", "K1          ",
                                         "K1JT        ", "NOPOS       ", "OH2PO       ", "VK7MO       ",
                                         "W5UN        ", "ZERO        ", "ZS6AXT      "};
  EXPECT_EQ(t.calls, want);
  auto at = [&](const char *call, float lat, float lon) {
    const auto it = t.by_call.find(call);
    ASSERT_NE(it, t.by_call.end()) << call;
    EXPECT_NEAR(it->second.lat, lat, 0.006) << it->second.line;
    EXPECT_NEAR(it->second.lon, lon, 0.006) << it->second.line;
  };
  at("DL7APV", 52.4f, -13.3f);        // East negative in the table
  at("VK7MO", -42.88f, -147.32f);     // the call ends at '('
  at("ZS6AXT", -26.1f, -28.05f);
  at("NOPOS", 1000.0f, 1000.0f);      // no N/S letter
  at("ZERO", 1000.0f, 1000.0f);
  at("K1", 41.0f, 74.0f);
  at("K1JT", 40.479167f, 75.041667f); // FN20 centre, West positive
  at("OH2PO", 60.479167f, -24.958333f);
  // The same call in two lists: the mean of both positions.
  at("W5UN", (33.0f + 35.479167f) / 2, (96.0f + 97.041667f) / 2);
  at("G3SEK", (52.5f + 52.479167f) / 2, (1.2f + 1.041667f) / 2);
  EXPECT_EQ(t.by_call.count("AFTER"), 0u);
  EXPECT_EQ(t.by_call.count("LATE"), 0u);
  EXPECT_EQ(t.by_call.count("ZZZZZZ"), 0u);
  // A record whose call begins with a lower-case letter gives a call of
  // blanks, which sorts first.
  at("", 10.0f, 10.0f);
  // One conflict: W5UN's two positions lie over 200 km apart.
  const std::string errors = read_file(LOCATION_ERRORS_FILE);
  float d_lon, d_lat, n_lon, n_lat;
  int km;
  char call[16];
  ASSERT_EQ(std::sscanf(errors.c_str(), "%15s %d km   lon %f lat %f          [lon %f lat %f]", call, &km,
                        &d_lon, &d_lat, &n_lon, &n_lat),
            6)
      << errors;
  EXPECT_STREQ(call, "W5UN");
  EXPECT_NEAR(km, 290, 15);
  EXPECT_NEAR(d_lat, 33.0f, 0.006);
  EXPECT_NEAR(n_lat, 35.479167f, 0.006);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  // The own station is written with the table.
  EXPECT_NE(read_file(OWN_INFO_FILE).find("Latitude (+ for N) [59.500000]\n"), std::string::npos);

  // The run's load reads the same stations back.
  ASSERT_TRUE(load_station_table());
  ASSERT_EQ(dx_count, t.first_count);
  EXPECT_EQ(std::string(dx_table[4].call, 12), "K1JT        ");
  EXPECT_NEAR(dx_table[4].lon, 75.04f, 0.006);
  EXPECT_EQ(dx_table[5].lat, DX_MISSING);
  run_releases();
  EXPECT_EQ(dx_table, nullptr);
}

TEST_F(StationTable, EdgeCasesOfTheListsEachAlone) {
  const struct {
    const char *file, *text, *want;  // want: the written lines after the count
  } cases[] = {
      {"allcalls.dta", "\nK1JT\n", ""},  // a file that begins with a line end gives no calls
      {"dir.skd", "G4ABC,52.5N,1.2W,x\nG4ABD,52.5n,1.2e,x\nCUT,10N,10W", "G4ABC         52.50 1.20\nG4ABD         52.50 -1.20\n"},
      {"dir.skd", "S1,33.5S,70.6W,x\n", "S1            -33.50 70.60\n"},
      {"CALL3.TXT", "AB1CD,jo65,\nZZZZZZ,,\n", "AB1CD         55.48 -12.96\n"},
      {"CALL3.TXT", ",FN20,\nAB1CD,FN20,\n", ""},
  };
  for (const auto &c : cases) {
    for (const char *name : {"allcalls.dta", "eme.dta", "dir.skd", "CALL3.TXT"}) std::remove((std::string(EME_DIRECTORY) + name).c_str());
    list(c.file, c.text);
    ASSERT_TRUE(build_station_table()) << c.text;
    const std::string written = read_file(DX_DATA_FILE);
    const size_t first = written.find('\n') + 1;
    const size_t last = written.rfind('\n', written.size() - 2) + 1;
    EXPECT_EQ(written.substr(first, last - first), c.want) << c.file << ": " << c.text;
  }
  // Two lists 150 km apart: the mean, and no conflict written.
  list("dir.skd", "PA3CSG,52.0N,5.0E,x\n");
  list("CALL3.TXT", "PA3CSG,JO31ll,\n");  // 51.48 N 6.96 E: about 150 km
  std::remove(LOCATION_ERRORS_FILE);
  ASSERT_TRUE(build_station_table());
  EXPECT_EQ(test::file_size(LOCATION_ERRORS_FILE), -1) << read_file(LOCATION_ERRORS_FILE);
  EXPECT_NE(read_file(DX_DATA_FILE).find("PA3CSG        51.74 -5.98\n"), std::string::npos)
      << read_file(DX_DATA_FILE);
}

TEST_F(StationTable, ListsBeyondTheirLimitsAreInternalErrors) {
  std::string many;
  for (int i = 0; i < 10000; i++) many += "C" + std::to_string(i) + "\n";
  list("allcalls.dta", many);
  OMBRIX_EXPECT_INTERNAL_ERROR(build_station_table(), 1123);
  list("allcalls.dta", "ABCDEFGHIJKL\n");
  OMBRIX_EXPECT_INTERNAL_ERROR(build_station_table(), 1122);
  std::remove((std::string(EME_DIRECTORY) + "allcalls.dta").c_str());
  list("dir.skd", "K1JT,41.12345678N,74.0W,x\n");
  OMBRIX_EXPECT_INTERNAL_ERROR(build_station_table(), 1124);
  std::remove((std::string(EME_DIRECTORY) + "dir.skd").c_str());
  list("CALL3.TXT", "K1JT,FN20abc,\n");
  OMBRIX_EXPECT_INTERNAL_ERROR(build_station_table(), 1230);
}

TEST_F(StationTable, AMalformedTableFileStopsTheRunsLoad) {
  OMBRIX_EXPECT_INTERNAL_ERROR(load_station_table(), 1130);
  const std::string bad[] = {
      "",
      "10001\n",
      "-1\n",
      "2\nK1JT          40.48 79.04\n",            // a record missing
      "1\nK1JT\n",                                // short
      "1\nK1JT          forty west\n",
      "1\nK1JT          40.48 79.04" + std::string(60, ' ') + "\n",  // longer than 79
  };
  for (const std::string &text : bad) {
    write_file(DX_DATA_FILE, text);
    OMBRIX_EXPECT_INTERNAL_ERROR(load_station_table(), 1131);
  }
  // A position outside the globe is loaded as a missing one.
  write_file(DX_DATA_FILE, "1\nK1JT          400.00 79.04\n1\n");
  ASSERT_TRUE(load_station_table());
  EXPECT_EQ(dx_table[0].lat, DX_MISSING);
  EXPECT_EQ(dx_table[0].lon, DX_MISSING);
  OMBRIX_EXPECT_INTERNAL_ERROR(load_station_table(), 81975);
  run_releases();
}

}  // namespace
}  // namespace ombrix

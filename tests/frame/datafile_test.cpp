// Completion of user-named data files and the file-creation error screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/frame.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// One row of the table below: name goes in, and completed and path are what the name buffer and
// the output must hold after the call.
struct path_case {
  const char *name;
  const char *extension;
  const char *completed;  // the name buffer afterwards
  const char *path;
};

class DataPath : public ::testing::TestWithParam<path_case> {};

TEST_P(DataPath, CompletesNameAndPath) {
  const path_case &c = GetParam();
  char name[80] = {};
  // The extension is added in place, so the name is copied into a writable buffer with room to
  // spare.
  std::strcpy(name, c.name);
  char out[120];
  ASSERT_EQ(make_data_path(name, sizeof name, c.extension, DATA_DIRECTORY, out, sizeof out), 0);
  EXPECT_STREQ(name, c.completed);
  EXPECT_STREQ(out, c.path);
}

// The rows fix three rules. The extension is matched by case, so BAND.RAW gains a second one, and
// a name that is nothing but the extension still gets it. A slash anywhere in the name keeps the
// data directory out of the path; a colon does not.
INSTANTIATE_TEST_SUITE_P(
    DataPathNames, DataPath,
    ::testing::Values(
        path_case{"test", ".raw", "test.raw", "ombrix_data/test.raw"},
        path_case{"band.raw", ".raw", "band.raw", "ombrix_data/band.raw"},
        path_case{"BAND.RAW", ".raw", "BAND.RAW.raw", "ombrix_data/BAND.RAW.raw"},
        path_case{".gif", ".gif", ".gif.gif", "ombrix_data/.gif.gif"},
        path_case{"/tmp/x", ".wav", "/tmp/x.wav", "/tmp/x.wav"},
        path_case{"sub/dump.gif", ".gif", "sub/dump.gif", "sub/dump.gif"},
        path_case{"C:dump", ".gif", "C:dump.gif", "ombrix_data/C:dump.gif"}));

TEST(DataPathLimits, ExtensionNeverOverrunsTheNameBuffer) {
  // A name that fills its buffer cannot take the extension.
  char name[12];
  std::memset(name, 'a', sizeof name);
  name[8] = 0;  // 8 characters: 8 + 4 + 1 > 12
  char out[64] = "unchanged";
  // The refusal must leave the name as it was and empty the output, which is why out starts with
  // other text.
  EXPECT_EQ(make_data_path(name, sizeof name, ".raw", DATA_DIRECTORY, out, sizeof out), -1);
  EXPECT_STREQ(name, "aaaaaaaa");
  EXPECT_STREQ(out, "");
  name[7] = 0;  // 7 characters fit exactly
  EXPECT_EQ(make_data_path(name, sizeof name, ".raw", DATA_DIRECTORY, out, sizeof out), 0);
  EXPECT_STREQ(out, "ombrix_data/aaaaaaa.raw");
}

TEST(DataPathLimits, UnterminatedNameOrShortOutputIsRefused) {
  char name[8];
  std::memset(name, 'b', sizeof name);
  char out[64];
  // No terminator lies within the 8 bytes, so the search for the end of the name has to stop at
  // the given size.
  EXPECT_EQ(make_data_path(name, sizeof name, ".raw", DATA_DIRECTORY, out, sizeof out), -1);
  char name2[80] = "long_enough_name";
  char small[20];
  // The name has ample room here; the path does not: 12 characters of directory and slash, 16 of
  // name and 4 of extension make 32, against 20 bytes.
  EXPECT_EQ(make_data_path(name2, sizeof name2, ".raw", DATA_DIRECTORY, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
}

TEST(FileCreateError, ShowsPathAndWaitsForAKey) {
  test::test_frame(640, 480, 1);
  flush_keys();
  // Both keys are queued before the call, because nothing else could answer its wait. Without the
  // 0 the flush would also drop the q.
  push_key(0);  // the flush before the wait stops at a pending 0
  push_key('q');
  file_create_error("ombrix_data/none.gif", 2);
  EXPECT_EQ(current_key, 'q');
  EXPECT_EQ(test::screen_row_text(6), "Could not create file!!");
  EXPECT_EQ(test::screen_row_text(7), "ombrix_data/none.gif");
  EXPECT_EQ(test::screen_row_text(8), "Make sure directory exists !!");
  EXPECT_EQ(test::screen_row_text(9), "Press any key");
}

}  // namespace
}  // namespace ombrix

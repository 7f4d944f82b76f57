// The replay on the real binary: short recordings made by the generator of
// tools/, repeated endlessly in Normal CW, keep real time across their loops
// with little CPU, and a stop asked at the moment of a wrap ends every
// thread within the shutdown's wait; an empty recording is refused on a
// screen of its own. The program is watched from outside: the read offset
// of its descriptor of the recording and its CPU time, both from /proc.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/input/input_testing.h"
#include "tests/support/program.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;
constexpr int RATE = 8000;                    // I/Q frames per second
constexpr int BYTES_PER_SECOND = RATE * 4;    // two 16-bit words a frame
constexpr int HEADER_BYTES = RAW_HEADER_BYTES;  // no calibration copy

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The read offset of the program's descriptor of the file at `path`, -1
// while it has none open.
int64_t read_offset(pid_t pid, const std::string &path) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(fd_dir.c_str());
  if (d == nullptr) return -1;
  int64_t offset = -1;
  while (dirent *e = readdir(d)) {
    char target[PATH_MAX];
    const std::string link = fd_dir + "/" + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
    const std::string info = "/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name;
    std::FILE *f = std::fopen(info.c_str(), "r");
    if (f == nullptr) continue;
    long long pos = -1;
    if (std::fscanf(f, "pos: %lld", &pos) == 1) offset = pos;
    std::fclose(f);
    break;
  }
  closedir(d);
  return offset;
}

// The CPU time (user and system, every thread) the process has used.
double cpu_seconds(pid_t pid) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1.0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1.0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The files of a replay in `dir`: "par_userint" of the test station at 90 %
// of the width, the recording's own parameters (Normal CW, repeated
// endlessly, I/Q) and the list file ("adfile" or "adwav") naming it.
void write_replay_files(const test::temp_dir &dir, const std::string &recording,
                        const std::string &list) {
  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  test::write_file(dir.file("par_rec"),
                   test::recording_parameters(MODE_NORMAL_CW, true, true, false, RATE));
  test::write_file(dir.file(list), recording + " par_rec\n");
}

// The program replaying a looped recording of `seconds` in Normal CW, with
// its diagnostic log.
struct looped_replay {
  test::temp_dir dir;
  test::real_program p;
  std::string recording, log;
  int64_t last_offset = -1;
  int wraps = 0;
  double last_wrap = 0.0;

  ::testing::AssertionResult start(const test::virtual_display &d, double seconds) {
    recording = dir.file("loop.raw");
    log = dir.file("log.txt");
    char args[160];
    std::snprintf(args, sizeof args, "--rate %d --iq --seconds %g --tone 1000:-20 --noise -60 ",
                  RATE, seconds);
    std::string printed;
    if (test::make_recording(args + recording, &printed) != 0)
      return ::testing::AssertionFailure() << "the generator failed: " << printed;
    write_replay_files(dir, "loop.raw", "adfile");
    p.environment = {{"SDL_AUDIODRIVER", "dummy"}, {"OMBRIX_LOG", log}};
    if (!p.start(d, dir.path)) return ::testing::AssertionFailure() << "not started";
    if (!test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"))
      return ::testing::AssertionFailure() << "no main menu";
    if (!p.type(d, "1")) return ::testing::AssertionFailure() << "key 1 not typed";
    return ::testing::AssertionSuccess();
  }
  // Polls the read offset every 2 ms until the replay has wrapped `count`
  // times since the run began (at most `seconds`); each sample goes to
  // `sample` (offset, time). True when it got there.
  bool until_wrap(int count, double seconds,
                  const std::function<void(int64_t, double)> &sample = nullptr) {
    const double end = now() + seconds;
    while (wraps < count) {
      if (now() > end) return false;
      const int64_t offset = read_offset(p.pid, recording);
      const double t = now();
      if (offset >= 0) {
        if (last_offset >= 0 && offset < last_offset) {
          wraps++;
          last_wrap = t;
        }
        last_offset = offset;
        if (sample) sample(offset, t);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // ESC right now: the program ends with exit code 0, and every thread
  // stopped within the shutdown's wait.
  void expect_clean_stop(const test::virtual_display &d) {
    ASSERT_TRUE(p.type(d, "Escape"));
    EXPECT_TRUE(p.wait_exit(10.0));
    EXPECT_EQ(p.status, 0);
    const std::string text = test::read_file(log);
    EXPECT_EQ(text.find("THREAD(S) FAIL TO STOP"), std::string::npos) << text;
  }
};

// Ten loops of a looped recording, measured from a wrap well after the
// run's first second (which goes out at once, to fill the chain): they take
// the recording's time within a few percent (the last, short block of each
// pass is handed over whole), no pass runs ahead of real time within
// itself, and the program uses well under one processor meanwhile. Then a
// stop at the moment of a wrap.
void expect_ten_loops_in_real_time(double seconds) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  looped_replay r;
  ASSERT_TRUE(r.start(d, seconds));
  const int first = static_cast<int>(std::ceil(1.0 / seconds)) + 1;
  ASSERT_TRUE(r.until_wrap(first, 60.0)) << "no loop seen";
  const double t0 = r.last_wrap, cpu0 = cpu_seconds(r.p.pid);
  // How far the recording read stands ahead of the time since the last
  // wrap; the descriptor's offset runs up to one read buffer (4096 bytes,
  // an eighth of a second here) ahead of the samples taken.
  double lead = 0.0;
  ASSERT_TRUE(r.until_wrap(first + 10, 30 * seconds, [&](int64_t offset, double t) {
    const double ahead =
        static_cast<double>(offset - HEADER_BYTES) / BYTES_PER_SECOND - (t - r.last_wrap);
    if (ahead > lead) lead = ahead;
  }));
  const double elapsed = r.last_wrap - t0, cpu = cpu_seconds(r.p.pid) - cpu0;
  EXPECT_GT(elapsed, 10 * seconds * 0.97);
  EXPECT_LT(elapsed, 10 * seconds * 1.06);
  EXPECT_LT(lead, 0.5);
  EXPECT_LT(cpu / elapsed, 0.5) << cpu << " s of CPU in " << elapsed << " s";
  r.expect_clean_stop(d);
}

TEST(LoopedReplay, ARecordingOfTwoSecondsKeepsRealTimeOverTenLoopsWithLittleCpu) {
  expect_ten_loops_in_real_time(2.0);
}

TEST(LoopedReplay, ARecordingOfHalfASecondKeepsRealTimeOverTenLoopsWithLittleCpu) {
  expect_ten_loops_in_real_time(0.5);
}

// A stop (ESC) asked at the moment of a wrap, at several wraps of each
// recording, one program each: every thread stops within the shutdown's
// wait, and the program ends with exit code 0.
void expect_clean_stops_at_wraps(double seconds, std::initializer_list<int> wraps) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  for (int wrap : wraps) {
    SCOPED_TRACE("at wrap " + std::to_string(wrap));
    looped_replay r;
    ASSERT_TRUE(r.start(d, seconds));
    ASSERT_TRUE(r.until_wrap(wrap, 60.0)) << "no loop seen";
    r.expect_clean_stop(d);
  }
}

TEST(LoopedReplay, AStopAtAWrapOfTwoSecondsEndsEveryThreadWithinTheWait) {
  expect_clean_stops_at_wraps(2.0, {1, 2, 1});
}

TEST(LoopedReplay, AStopAtAWrapOfHalfASecondEndsEveryThreadWithinTheWait) {
  expect_clean_stops_at_wraps(0.5, {2, 3, 4});
}

// A recording with less than one block of samples (none at all, three
// bytes, a WAV file without samples) is refused before the run: its screen
// says why, a key leads back to the main menu, and ESC then ends the
// program with exit code 0.
TEST(ReplayRefusal, ARecordingShorterThanABlockShowsItsScreenAndTheMainMenuFollows) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  struct short_case {
    const char *name, *file, *format, *key;
    std::string extra;  // bytes after what the generator wrote
  };
  const short_case cases[] = {
      {"an empty raw recording", "empty.raw", "raw16", "1", ""},
      {"a raw recording of three bytes", "three.raw", "raw16", "1", "abc"},
      {"a WAV file without samples", "empty.wav", "wav16", "2", ""},
  };
  for (const short_case &c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    const std::string path = dir.file(c.file);
    ASSERT_EQ(test::make_recording(std::string("--format ") + c.format +
                                   " --rate 8000 --iq --seconds 0 " + path),
              0);
    if (!c.extra.empty()) test::write_file(path, test::read_file(path) + c.extra);
    write_replay_files(dir, c.file, std::string(c.key) == "1" ? "adfile" : "adwav");
    test::real_program p;
    p.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    ASSERT_TRUE(p.start(d, dir.path));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
    ASSERT_TRUE(p.type(d, c.key));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 10, "Recording too short to replay"));
    EXPECT_EQ(test::screen_row_text(12), "     It holds less than one block of samples.");
    EXPECT_EQ(test::screen_row_text(14), "             Press any key");
    ASSERT_TRUE(p.type(d, "space"));
    EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "A=Weak signal CW"));
    ASSERT_TRUE(p.type(d, "Escape"));
    EXPECT_TRUE(p.wait_exit(10.0));
    EXPECT_EQ(p.status, 0);
  }
}

}  // namespace
}  // namespace ombrix

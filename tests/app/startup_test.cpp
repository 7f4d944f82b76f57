// The program as a whole: start-up, the first screen, ESC, internal errors
// and the first-run dialogue, in a child process under SDL's dummy video
// driver and as the real binary under a virtual X display.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "params/params.h"
#include "app/app.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "tests/input/input_testing.h"
#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/support.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/xscreen.h"

namespace ombrix {
namespace {

using test::child_say;
using test::run_in_child;

bool wait_for_screen_text(int row, const std::string &text, double seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    {
      std::lock_guard<std::recursive_mutex> g(screen_lock);
      if (screen_pixels != nullptr && font_glyphs != nullptr &&
          test::screen_row_text(row).find(text) != std::string::npos)
        return true;
    }
    sleep_us(10000);
  }
  return false;
}

void push_sdl_key(SDL_Keycode sym) {
  SDL_Event ev{};
  ev.type = SDL_KEYDOWN;
  ev.key.keysym.sym = sym;
  SDL_PushEvent(&ev);
  ev.type = SDL_KEYUP;
  SDL_PushEvent(&ev);
}

// Runs win_main in a child under the dummy video driver, in a directory with
// a valid "par_userint"; `script` runs in a thread of the child meanwhile.
test::child_outcome run_program(const std::function<void()> &script, int font_scale = 1) {
  test::temp_dir dir;
  test::write_file(dir.file("par_userint"), test::userint_file(80, 80, font_scale));
  std::string path = dir.path;
  return run_in_child([path, script] {
    if (chdir(path.c_str()) != 0) return 99;
    // A fresh process as start-up finds it: no semaphore made yet.
    for (auto &s : semaphores) s = nullptr;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::thread(script).detach();
    int code = win_main();
    child_say("exit " + std::to_string(code) + " at " + std::to_string(now_seconds()));
    return code;
  });
}

double seconds_after(const std::string &out, const std::string &key) {
  size_t p = out.find(key);
  return p == std::string::npos ? -1.0 : std::stod(out.substr(p + key.size()));
}

TEST(Startup, FirstScreenAndEscEndTheProcessWithCode0) {
  auto r = run_program([] {
    if (!wait_for_screen_text(0, "Ombrix-02.45", 10)) child_say("no first screen ");
    // The first screen is the main menu: its modes and its way out.
    if (!wait_for_screen_text(23, "ESC=Quit program", 10)) child_say("no ESC line ");
    if (!wait_for_screen_text(2, "A=Weak signal CW", 10)) child_say("no modes ");
    // The window is 80 % of the dummy desktop (1024 x 768), width a multiple of 4.
    child_say("size " + std::to_string(screen_width) + "x" + std::to_string(screen_height) + " ");
    child_say("esc " + std::to_string(now_seconds()) + " ");
    push_sdl_key(SDLK_ESCAPE);
  });
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(r.output.find("no first screen"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("no ESC line"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("no modes"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("size 816x614 "), std::string::npos) << r.output;
  double esc = seconds_after(r.output, "esc "), end = seconds_after(r.output, " at ");
  ASSERT_GT(esc, 0.0) << r.output;
  EXPECT_LT(end - esc, 1.5) << r.output;
}

TEST(Startup, InternalErrorShowsItsNumberAndEndsWithItOnAKey) {
  auto r = run_program([] {
    // The whole main menu first: a menu still being drawn on a loaded
    // machine would write over the error screen's rows.
    if (!wait_for_screen_text(0, "Ombrix-02.45", 10)) child_say("no first screen ");
    if (!wait_for_screen_text(23, "ESC=Quit program", 10)) child_say("no ESC line ");
    omberr(4242);
    omberr(4343);  // later reports are ignored once the shut-down runs
    if (wait_for_screen_text(2, "INTERNAL ERROR: 4242", 5)) child_say("shown ");
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    SDL_strlcpy(ev.text.text, "a", sizeof ev.text.text);
    SDL_PushEvent(&ev);
  });
  EXPECT_NE(r.output.find("shown "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit 4242 "), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_status, 4242 & 0xff);  // the system keeps the low 8 bits
}

TEST(Startup, ReportsBeforeTheShutdownThreadRunsAreKeptAndActedOn) {
  auto r = run_in_child([] {
    omberr(1215);  // no shutdown semaphore yet: nothing to release
    omberr(1216);  // the kill flag is not set yet: the later report counts
    child_say(std::to_string(internal_error_code.load()) + " ");
    shutdown_semaphore = new counting_sem();
    std::thread(shutdown_thread).detach();
    for (int i = 0; i < 200 && !kill_all_flag; ++i) sleep_us(5000);
    omberr(1240);  // after the stop began: ignored
    child_say(std::to_string(kill_all_flag.load()) + " " + std::to_string(internal_error_code.load()));
    return 0;
  });
  EXPECT_EQ(r.output, "1216 1 1216");
}

TEST(Startup, DebugLineWithNoLogOpenWritesNothingAndReportsNothing) {
  auto r = run_in_child([] {
    dump_file = nullptr;
    debug_log_line("spur debug");
    child_say(std::to_string(internal_error_code.load()));
    return 0;
  });
  EXPECT_EQ(r.output, "0");
}

TEST(Startup, WheelWithTheMiddleButtonChangesTheBasebandStep) {
  test::temp_dir dir;
  std::string path = dir.path;
  auto r = run_in_child([path] {
    if (chdir(path.c_str()) != 0) return 1;
    auto wheel = [](int delta) {
      window_msg m;
      m.kind = MSG_MOUSEWHEEL;
      m.wheel = delta;
      window_proc(m);
      return std::to_string(bg.mouse_wheel_step) + " ";
    };
    window_msg middle;
    middle.kind = MSG_MBUTTONDOWN;
    window_proc(middle);
    std::string s;
    genparm[AFC_ENABLE] = 0;
    bg.mouse_wheel_step = 0;
    s += wheel(-120);              // back: one step up
    s += wheel(120) + wheel(120);  // forward: down, but not below 0 without AFC
    genparm[AFC_ENABLE] = 1;
    s += wheel(120);               // with AFC it may go negative
    bg.mouse_wheel_step = 30;
    s += wheel(-120);              // at most 30
    bg.mouse_wheel_step = -30;
    s += wheel(120);               // at least -30
    s += std::to_string(screen_counts[JOB_BG_WHEEL_STEP].load());
    child_say(s);
    return 0;
  });
  EXPECT_EQ(r.output, "1 0 0 -1 30 -30 6");
}

TEST(Startup, WindowCloseEndsTheMessageLoop) {
  auto r = run_program([] {
    wait_for_screen_text(0, "Ombrix-02.45", 10);
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&ev);
  });
  EXPECT_EQ(r.exit_status, 0) << r.output;
}

using test::real_program;
using test::window_shows;

// The window paints the same pixels with SDL's framebuffer acceleration off
// (the program's choice) and on (asked for by the environment).
TEST(RealBinary, StartsShowsItsFirstScreenAndEndsOnEsc) {
  for (const char *acceleration : {static_cast<const char *>(nullptr), "1"}) {
    SCOPED_TRACE(acceleration ? "SDL_FRAMEBUFFER_ACCELERATION=1" : "no SDL_FRAMEBUFFER_ACCELERATION");
    test::virtual_display d(1024, 768);
    if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
    if (acceleration) setenv("SDL_FRAMEBUFFER_ACCELERATION", acceleration, 1);
    test::temp_dir dir;
    test::write_file(dir.file("par_userint"), test::userint_file(50, 50, 2));
    real_program p;
    ASSERT_TRUE(p.start(d, dir.path, ""));
    unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
    // The main menu is complete once its last line is on the screen.
    ASSERT_TRUE(window_shows(d, 512, 384, 2, 23, "ESC=Quit program"));
    EXPECT_NE(test::screen_row_text(0).find("Ombrix-02.45"), std::string::npos);
    EXPECT_EQ(test::screen_row_text(2).substr(0, 16), "A=Weak signal CW");
    ASSERT_TRUE(p.type(d, "Escape"));
    EXPECT_TRUE(p.wait_exit(3.0));
    EXPECT_EQ(p.status, 0);
  }
}

// A parallel port that cannot be opened (no port at that address here) is
// named on the console with the reason, and the program runs on without it.
TEST(RealBinary, AParallelPortThatDoesNotOpenIsNamedOnTheConsoleAndTheProgramRuns) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  ui_record u = test::default_ui();
  u.parport = 12345;
  u.parport_read_pin = 10;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  real_program p;
  p.console_file = dir.file("console.txt");
  ASSERT_TRUE(p.start(d, dir.path, ""));
  ASSERT_TRUE(window_shows(d, 1024 * 90 / 100 / 4 * 4, 768 * 80 / 100, 1, 23, "ESC=Quit program"));
  EXPECT_NE(test::read_file(p.console_file)
                .find("Parallel port 12345 not opened: No parallel port at address 12345"),
            std::string::npos)
      << test::read_file(p.console_file);
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(3.0));
  EXPECT_EQ(p.status, 0);
}

TEST(RealBinary, FirstRunDialogueThroughStandardInput) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;  // no "par_userint": the console dialogue runs
  real_program p;
  // S, font scale 1, no high priority, no parallel port, 60 % by 50 %.
  ASSERT_TRUE(p.start(d, dir.path, "s\n1\nN\n0\n60\n50\n"));
  ASSERT_TRUE(window_shows(d, 612, 384, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(3.0));
  EXPECT_EQ(p.status, 0);
  // The answers are not saved until key W of the main menu.
  EXPECT_EQ(access(dir.file("par_userint").c_str(), F_OK), -1);
}

// The X server goes away under a run that plays audio: the program ends as
// it does when its window is closed, with every thread stopped (no thread
// left that fails to stop, no abort) and exit code 0, and every parameter
// file as it was.
TEST(RealBinary, AnXServerThatGoesAwayEndsTheProgramAsALostWindow) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  ASSERT_TRUE(test::keyed_wav_folder(
      dir, "--format wav16 --rate 48000 --iq --seconds 10 --cw=-3000:-30:20:PARIS --noise -70"));

  test::real_program p;
  p.stderr_path = dir.file("stderr.txt");
  setenv("OMBRIX_LOG", dir.file("ombrix.log").c_str(), 1);
  test::set_disk_audio_environment(dir.file("no_capture.raw"), dir.file("played.raw"), 0);
  const bool started = p.start(d, dir.path);
  test::clear_disk_audio_environment();
  unsetenv("OMBRIX_LOG");
  ASSERT_TRUE(started);
  constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45", 20));
  ASSERT_TRUE(p.type(d, "2"));
  // The run is on once its window records are written and the output plays.
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return test::file_size(dir.file("par_keyed_bg")) > 0 && test::file_size(dir.file("played.raw")) > 48000;
      },
      30));
  std::map<std::string, std::string> files;
  for (const char *name : {"par_userint", "par_keyed", "par_keyed_wg", "par_keyed_bg"})
    files[name] = test::read_file(dir.file(name));

  d.stop();
  ASSERT_TRUE(p.wait_exit(20.0)) << "still running without its display";
  EXPECT_EQ(p.status, 0);
  const std::string errors = test::read_file(dir.file("stderr.txt"));
  EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
  EXPECT_EQ(test::read_file(dir.file("ombrix.log")).find("FAIL TO STOP"), std::string::npos);
  for (const auto &[name, bytes] : files) {
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(test::read_file(dir.file(name)), bytes) << name;
  }
}

// The screen share must leave room for every screen of the program: the
// baseband graph's 36 text columns (its right edge inside the screen) and
// the A/D input test's rows above its trace band, in the text cells of each
// font scale (8 x 10, 8 x 14, 9 x 15, 16 x 20, 16 x 26 pixels). The real
// binary replays and runs the A/D test at these smallest sizes.
TEST(Startup, TheScreenShareMustHoldEveryScreenOfTheProgram) {
  struct smallest {
    int font_scale, width, height;
  };
  const smallest cases[] = {
      {1, 289, 155}, {2, 289, 217}, {3, 325, 232}, {4, 577, 310}, {5, 577, 403}};
  for (const smallest &c : cases) {
    SCOPED_TRACE("font scale " + std::to_string(c.font_scale));
    EXPECT_EQ(screen_share_refused(c.width, c.height, c.font_scale), -1);
    EXPECT_EQ(screen_share_refused(c.width - 1, c.height, c.font_scale), UI_SLOT_SCREEN_WIDTH);
    EXPECT_EQ(screen_share_refused(c.width, c.height - 1, c.font_scale), UI_SLOT_SCREEN_HEIGHT);
    EXPECT_EQ(screen_share_refused(1, 1, c.font_scale), UI_SLOT_SCREEN_WIDTH);
  }
}

// The refusal as the console shows it, followed by the set-up's offer.
std::string refusal(const std::string &line) {
  return "\nIllegal paramerer value in setup file par_userint\nRefused: " + line +
         "\nUse W to create a new par_userint file after setup.\n\nPress S for setup routines";
}

// A screen share too small for the font scale is refused once the desktop
// is known (the dummy driver's 1024 x 768 here): the console names the key
// and its value and offers the set-up; declined, the program ends with exit
// code 0, not with an internal error at its first screen.
TEST(RealBinary, AScreenShareTooSmallForTheFontIsRefusedIntoTheSetup) {
  struct share_case {
    int width, height, font_scale;
    std::string refused;
  };
  const share_case cases[] = {
      {28, 80, 1, "Screen width (%) [28]"},   // 284 pixels, 289 needed
      {56, 80, 4, "Screen width (%) [56]"},   // 572 pixels, 577 needed
      {80, 40, 4, "Screen height (%) [40]"},  // 307 rows, 310 needed
      {80, 52, 5, "Screen height (%) [52]"},  // 399 rows, 403 needed
  };
  for (const share_case &c : cases) {
    SCOPED_TRACE(c.refused);
    test::temp_dir dir;
    test::write_file(dir.file("par_userint"), test::userint_file(c.width, c.height, c.font_scale));
    const test::console_program_run r = test::run_program_on_console(dir.path, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.console.find(refusal(c.refused)), std::string::npos) << r.console;
  }
}

// The real binary on a "par_userint" it refuses, answered: the set-up gives
// a screen on which the main menu comes up, and ESC ends the program with
// exit code 0. A share that the answers leave too small is refused again.
TEST(RealBinary, ARefusedSetupFileLeadsToTheSetupAndARunningProgram) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  // S, font scale 1, no high priority, no parallel port, 60 % by 50 %.
  const std::string setup = "s\n1\nN\n0\n60\n50\n";
  struct refused_case {
    int width, height, font_scale;
    std::string answers;
    std::vector<std::string> refusals;  // the lines named, in order
  };
  const refused_case cases[] = {
      // 3000000 x 1024 overflowed the screen computation.
      {3000000, 80, 1, setup, {"Screen width (%) [3000000]"}},
      // 1 % (and 10 % with font scale 5) stopped the first replay with
      // internal error 1214.
      {80, 10, 5, setup, {"Screen height (%) [10]"}},
      // Half the height is too low for font scale 5, also when the set-up
      // answers it again.
      {80, 50, 5, "s\n5\nN\n0\n80\n50\n" + setup,
       {"Screen height (%) [50]", "Screen height (%) [50]"}},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.refusals.front());
    test::temp_dir dir;
    test::write_file(dir.file("par_userint"), test::userint_file(c.width, c.height, c.font_scale));
    real_program p;
    p.console_file = dir.file("console.txt");
    ASSERT_TRUE(p.start(d, dir.path, c.answers));
    ASSERT_TRUE(window_shows(d, 612, 384, 1, 23, "ESC=Quit program"))
        << test::read_file(dir.file("console.txt"));
    ASSERT_TRUE(p.type(d, "Escape"));
    EXPECT_TRUE(p.wait_exit(5.0));
    EXPECT_EQ(p.status, 0);
    const std::string console = test::read_file(dir.file("console.txt"));
    size_t at = 0;
    for (const std::string &line : c.refusals) {
      at = console.find(refusal(line), at);
      ASSERT_NE(at, std::string::npos) << console;
      at += refusal(line).size();
    }
    EXPECT_EQ(console.find("Illegal paramerer value", at), std::string::npos) << console;
  }
}

TEST(RealBinary, DecliningTheFirstRunSetupEndsWithCode0) {
  test::temp_dir dir;
  real_program p;
  p.pid = fork();
  if (p.pid == 0) {
    int fds[2];
    if (pipe(fds) != 0) _exit(96);
    (void)!::write(fds[1], "q\n", 2);
    ::close(fds[1]);
    dup2(fds[0], 0);
    if (chdir(dir.path.c_str()) != 0) _exit(98);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    execl(OMBRIX_BINARY, OMBRIX_BINARY, static_cast<char *>(nullptr));
    _exit(97);
  }
  EXPECT_TRUE(p.wait_exit(5.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix

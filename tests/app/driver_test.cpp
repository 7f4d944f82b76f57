// The run driver in scripted sessions: the threads of each mode family in
// their start and stop orders, the two stages of TX TEST, the after-run
// menu, the handling of run_status, the input watchdog, and the TX threads
// with their semaphore.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "params/params.h"
#include "app/app.h"
#include "frame/frame.h"
#include "tests/support/session.h"
#include "tests/support/support.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

using test::run_session;
using test::session;

// Starts the mode with its key, ends the run with X when the user command
// thread runs, and reports the thread orders once the after-run menu shows.
void run_and_end(session &s, int mode_key) {
  s.key(mode_key);
  if (!test::wait_started(THREAD_USER_COMMAND)) s.say("thread 11 never started");
  s.key('x');
  s.say(s.wait_still_screen("P = Change parameters") ? "after-run menu" : "no after-run menu");
  s.say(test::take_thread_orders());
}

TEST(RunDriver, ThreadsStartAndStopInTheOrderOfEachModeFamily) {
  struct family {
    int key;
    int32_t device;
    const char *orders;
  } families[] = {
      // Receive: input, 5, 11, 10, 9, 6; stops 5, input, 6, 10, 9.
      {'a', 0, "start 0 5 11 10 9 6 | stop 5 0 6 10 9"},
      {'d', 10000, "start 4 5 11 10 9 6 | stop 5 4 6 10 9"},  // SDR-14
      {'e', 10001, "start 4 5 11 10 9 6 | stop 5 4 6 10 9"},  // SDR-IQ
      {'g', 10002, "start 20 5 11 10 9 6 | stop 5 20 6 10 9"},  // Perseus
      // SOUNDCARD TEST MODE: input, 11, 14.
      {'i', 0, "start 0 11 14 | stop 0 14"},
  };
  for (const auto &f : families) {
    ui_record u = session::default_ui();
    u.rx_ad_device_no = f.device;
    const std::string out = run_session([&f](session &s) { run_and_end(s, f.key); }, u);
    EXPECT_EQ(out, std::string("after-run menu\n") + f.orders + "\ndriver ended\n")
        << static_cast<char>(f.key);
  }
}

// TX TEST: X after the first stage gives the after-run menu; F4 gives the
// second stage; X in the second stage starts the first stage again.
TEST(RunDriver, TxTestRunsItsTwoStagesAndStartsAgainAfterTheSecond) {
  const std::string out = run_session([](session &s) {
    s.key('h');
    test::wait_started(THREAD_TX_TEST);
    s.key('a');  // not a key of this stage
    s.key(KEY_F4);
    s.say(test::wait_started(THREAD_TX_SCOPE) ? "second stage" : "no second stage");
    s.key('x');
    s.say(test::wait_started(THREAD_TX_TEST, 2) ? "first stage again" : "no first stage");
    s.key('x');
    s.say(s.wait_row(3, "B = Back to TX TEST without change") ? "after-run menu" : "no menu");
    s.say(test::take_thread_orders());
  });
  EXPECT_EQ(out,
            "second stage\nfirst stage again\nafter-run menu\n"
            "start 0 11 12 9 6 0 11 13 9 0 11 12 9 6 | stop 0 9 12 6 13 0 9 0 9 12 6\n"
            "driver ended\n");
}

TEST(RunDriver, AnalogTuneNeedsTwoIqChannelsAt96kHzAndACalibration) {
  ui_record u = session::default_ui();
  std::string out = run_session(
      [](session &s) {
        s.key('j');
        s.say(s.wait_row(10, "Incorrect soundcard settings") ? "refused" : "?");
        s.wait_row(12, "32 bit.");  // drawn after row 10
        s.say(s.row(12));
        s.key(' ');
        s.say(s.wait_row(23, "ESC=Quit program") ? "main menu" : "no main menu");
      },
      u);
  EXPECT_EQ(out,
            "refused\n     Set Two Rx channels I/Q data, 96 kHz and 32 bit.\nmain menu\n"
            "driver ended\n");
  u.rx_input_mode = 6;
  u.rx_rf_channels = 2;
  u.rx_ad_channels = 4;
  out = run_session(
      [](session &s) {
        s.key('j');
        s.say(s.wait_row(10, "Calibrate the RXW7 (Read z_CALIBRATE.txt)") ? "no calibration"
                                                                          : "?");
        s.key(' ');
        s.say(s.wait_row(4, "P = Change parameters") ? "after-run menu" : "no after-run menu");
        s.say(test::take_thread_orders());
      },
      u);
  EXPECT_EQ(out, "no calibration\nafter-run menu\nstart | stop\ndriver ended\n");
}

TEST(RunDriver, AfterRunMenuShowsTheModeAndItsParameters) {
  const std::string out = run_session([](session &s) {
    run_and_end(s, 'b');
    for (int r = 0; r <= 10; r++) s.say(s.row(r));
    s.say(s.row(36));
  });
  EXPECT_EQ(out,
            "after-run menu\nstart 0 5 11 10 9 6 | stop 5 0 6 10 9\n"
            "\n"
            "                         Ombrix-02.45\n"
            "\n"
            "            B = Back to Normal CW without change\n"
            "            P = Change parameters\n"
            "            C = Calibrate\n"
            "\n"
            "\n"
            "  Current parameters (file: par_cw)\n"
            "  First FFT bandwidth (Hz) [100]\n"
            "  First FFT window (power of sin) [3]\n"
            "  A/D speed [96000]\n"
            "driver ended\n");
}

TEST(RunDriver, AfterRunMenuChoices) {
  ui_record two_channels = session::default_ui();
  two_channels.rx_rf_channels = 2;
  two_channels.rx_ad_channels = 2;
  two_channels.rx_input_mode = 2;
  struct choice {
    const char *name;
    ui_record u;
    std::function<void(session &)> act;
    std::string said;
  } choices[] = {
      {"B runs the mode again", session::default_ui(),
       [](session &s) {
         s.key('b');
         s.say(test::wait_started(THREAD_USER_COMMAND) ? "run" : "no run");
         s.key('x');
         s.say(s.wait_row(4, "P = Change parameters") ? "after-run menu" : "?");
       },
       "run\nafter-run menu\n"},
      {"P opens the parameter editor first", session::default_ui(),
       [](session &s) {
         test::take_thread_orders();
         s.key('p');
         s.say(s.wait_row(1, "Weak signal CW: Rx channels=1") ? "editor" : "no editor");
         s.say(s.leave_editor_until_run(1) ? "run" : "no run");
         s.key('x');
         s.say(s.wait_row(4, "P = Change parameters") ? "after-run menu" : "?");
       },
       "editor\nrun\nafter-run menu\n"},
      {"C opens the calibration menu and comes back", session::default_ui(),
       [](session &s) {
         s.key('c');
         s.say(s.wait_row(9, "A=> Calibrate frequency response") ? "calibration" : "?");
         s.key('x');
         s.say(s.wait_row(4, "P = Change parameters") ? "after-run menu" : "?");
       },
       "calibration\nafter-run menu\n"},
      {"X returns to the main menu", session::default_ui(),
       [](session &s) {
         s.key('x');
         s.say(s.wait_row(23, "ESC=Quit program") ? "main menu" : "?");
       },
       "main menu\n"},
  };
  for (const auto &c : choices) {
    const std::string out = run_session(
        [&c](session &s) {
          s.key('a');
          test::wait_started(THREAD_USER_COMMAND);
          s.key('x');
          if (!s.wait_row(4, "P = Change parameters")) s.say("no after-run menu");
          c.act(s);
        },
        c.u);
    EXPECT_EQ(out, c.said + "driver ended\n") << c.name;
  }
}

// A two-channel run without a polarisation record asks for the start
// polarisation first; S saves it and the run starts again, and key D of the
// after-run menu shows the saved values, which the file holds.
TEST(RunDriver, TwoChannelRunAsksForThePolarisationAndDKeepsIt) {
  ui_record two_channels = session::default_ui();
  two_channels.rx_rf_channels = 2;
  two_channels.rx_ad_channels = 2;
  two_channels.rx_input_mode = 2;
  const std::string out = run_session(
      [](session &s) {
        s.key('a');
        s.say(s.wait_row(5, "INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO") ? "pol set-up" : "?");
        s.wait_row(8, "A => Angle for channel 1 (0=Hor, 90=vert)  0");  // drawn after row 5
        s.say(s.row(8));
        s.key('a');
        s.say(s.wait_row(16, "Angle:") ? "angle asked" : "?");
        for (const char *k = "30\r"; *k != 0; k++) s.key(*k);
        s.say(s.wait_row(8, "A => Angle for channel 1 (0=Hor, 90=vert)  30") ? "angle 30" : "?");
        s.key('b');
        s.key('c');
        s.key('d');
        s.say(s.wait_row(11, "D => Toggle start polarisation             V") ? "V" : "?");
        for (int r = 9; r <= 10; r++) s.say(s.row(r));
        s.key('s');
        s.say(test::wait_started(THREAD_USER_COMMAND) ? "run" : "no run");
        s.key('x');
        s.say(s.wait_row(4, "P = Change parameters") ? "after-run menu" : "?");
        s.key('d');
        s.say(s.wait_row(9, "B => Toggle sign for channel 2             -") ? "kept" : "?");
        s.wait_row(11, "D => Toggle start polarisation             V");  // the last row drawn
        for (int r = 8; r <= 11; r++) s.say(s.row(r));
        s.key('s');
        s.say(s.wait_row(4, "P = Change parameters") ? "after-run menu" : "?");
        // The record as its file holds it.
        std::FILE *f = std::fopen("par_wcw_pg", "r");
        s.say(f != nullptr ? "file" : "no file");
        if (f != nullptr) {
          char line[128];
          while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::strncmp(line, "angle", 5) == 0 || std::strncmp(line, "adapt", 5) == 0 ||
                std::strncmp(line, "c1", 2) == 0 || std::strncmp(line, "c2", 2) == 0 ||
                std::strncmp(line, "check", 5) == 0)
              s.say(std::string(line, std::strcspn(line, "\n")));
          std::fclose(f);
        }
      },
      two_channels);
  EXPECT_EQ(out,
            "pol set-up\n"
            "     A => Angle for channel 1 (0=Hor, 90=vert)  0\n"
            "angle asked\nangle 30\nV\n"
            "     B => Toggle sign for channel 2             -\n"
            "     C => Toggle mode                           Man\n"
            "run\nafter-run menu\nkept\n"
            "     A => Angle for channel 1 (0=Hor, 90=vert)  30\n"
            "     B => Toggle sign for channel 2             -\n"
            "     C => Toggle mode                           Man\n"
            "     D => Toggle start polarisation             V\n"
            "after-run menu\nfile\n"
            "adapt [1]\ncheck [9990024]\nangle [210.000000000000000]\nc1 [-0.500000059604645]\n"
            "c2 [0.866025388240814]\n"
            "driver ended\n");
}

// The result of a run as the user command thread leaves it.
TEST(RunDriver, RunStatusDecidesWhatFollowsTheRun) {
  struct status_case {
    int status;
    std::function<void(session &)> follow;
    std::string said;
  } cases[] = {
      {2,
       [](session &s) {
         s.say(s.wait_row(5, "Out of memory. Try less demanding parameters") ? "out of memory"
                                                                           : "?");
         s.wait_row(8, "Press any key");  // drawn after row 5
         s.say(s.row(8));
         s.key(' ');
         s.say(s.wait_row(1, "Weak signal CW: Rx channels=1") ? "editor" : "no editor");
         s.say(s.leave_editor_until_run(2) ? "run again" : "no run");
       },
       "out of memory\n     Press any key\neditor\nrun again\n"},
      {-3,
       [](session &s) {
         s.say(s.wait_row(17, "Press ESC to quit, any other key to continue") ? "problem" : "?");
         s.key(' ');
         s.say(s.wait_row(1, "Weak signal CW: Rx channels=1") ? "editor" : "no editor");
         s.say(s.leave_editor_until_run(2) ? "run again" : "no run");
       },
       "problem\neditor\nrun again\n"},
      {-4,
       [](session &s) {
         s.say(s.wait_row(5, "INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO") ? "pol set-up"
                                                                                 : "?");
         s.key('s');
         s.say(test::wait_started(THREAD_USER_COMMAND, 2) ? "run again" : "no run");
       },
       "pol set-up\nrun again\n"},
      {-6,
       [](session &s) {
         s.say(test::wait_started(THREAD_USER_COMMAND, 2) ? "run again" : "no run");
       },
       "run again\n"},
      {1,
       [](session &s) {
         s.say(s.wait_row(23, "ESC=Quit program") ? "main menu" : "?");
       },
       "main menu\n"},
  };
  for (const auto &c : cases) {
    test::session_options o;
    o.end_run_with_status = c.status;
    const std::string out = run_session(
        [&c](session &s) {
          s.key('a');
          c.follow(s);
        },
        session::default_ui(), o);
    EXPECT_EQ(out, c.said + "driver ended\n") << c.status;
  }
}

// A set-up value that no parameter screen changes ("Max DMA rate" 0, as a
// "par_userint" saved after the first-run questions of an earlier version
// holds it): the run says which value it is and goes back to the main
// menu, where key U sets it, also when the parameter screens come first
// (their memory test cannot be made then and they are left). No thread
// starts.
TEST(RunDriver, AnUnusableSetUpValueIsNamedAndTheMainMenuFollows) {
  struct dma_case {
    const char *name;
    bool mode_file;  // false: the parameter screens come first
  } cases[] = {{"mode file valid", true}, {"mode file missing", false}};
  for (const dma_case &c : cases) {
    ui_record u = session::default_ui();
    u.max_dma_rate = 0;
    const std::string out = run_session(
        [&c](session &s) {
          if (!c.mode_file) std::remove("par_cw");
          s.key('b');
          if (!c.mode_file) {
            s.say(s.wait_row(13, "par_cw file missing") ? "reason" : "no reason");
            s.key(' ');
            s.say(s.wait_row(3, "First FFT bandwidth (Hz)") ? "screens" : "no screens");
            s.key('\n');
          }
          s.say(s.wait_row(5, "The input settings cannot be used for a run.") ? "refused" : "?");
          // The second row is drawn after the first: wait for its end.
          s.wait_row(6, "sets it.");
          s.say(s.row(6));
          s.key(' ');
          s.say(s.wait_still_screen("U=A/D and D/A set up for RX") ? "main menu" : "no main menu");
          s.say(test::take_thread_orders());
        },
        u);
    const std::string screens = c.mode_file ? "" : "reason\nscreens\n";
    EXPECT_EQ(out, screens +
                       "refused\n     Max DMA rate [0] cannot be used; key U of the main menu "
                       "sets it.\nmain menu\nstart | stop\ndriver ended\n")
        << c.name;
  }
}

TEST(RunDriver, InternalErrorsOfTheRunSetUp) {
  struct setup_case {
    int key;
    int32_t network_flag;
    int error;
  } cases[] = {
      {'h', 0x10000, 1158},  // TX TEST with network input
      {'h', 0x0001, 1158},   // or with a network stream sent
      {'b', 0x0010, 1281},   // timf2 sent without the second FFT (mode B has none)
      {'b', 0x0020, 1281},   // fft2 likewise
      {'a', 0x10000, 1265},  // network input without a valid "par_network"
  };
  for (const auto &c : cases) {
    ui_record u = session::default_ui();
    u.network_flag = c.network_flag;
    const std::string out = run_session(
        [&c](session &s) {
          s.key(c.key);
          for (int i = 0; i < 2000 && internal_error_code == 0; i++) sleep_us(1000);
          s.say(std::to_string(internal_error_code.load()));
          s.say(test::take_thread_orders());
        },
        u);
    EXPECT_EQ(out, std::to_string(c.error) + "\nstart | stop\ndriver ended\n") << c.error;
  }
}

// A run of mode A whose input delivers blocks for deliver_ms; `during`
// watches it before X ends it; then the after-run menu and the internal
// error number are reported.
std::string watched_run(int deliver_ms, const std::function<void(session &)> &during) {
  test::session_options o;
  o.deliver_blocks_ms = deliver_ms;
  return run_session(
      [&during](session &s) {
        // A fast block rate keeps the waits at about 50 ms, unless the
        // chain sizes itself.
        interrupt_rate = 100000.0f;
        s.key('a');
        test::wait_started(THREAD_USER_COMMAND);
        during(s);
        s.key('x');
        s.say(s.wait_row(4, "P = Change parameters", 20.0) ? "after-run menu" : "?");
        s.say(std::to_string(internal_error_code.load()));
      },
      session::default_ui(), o);
}

// The input stops after it ran: "No input %d" on the bottom row after 30
// waits of 2000000 / interrupt_rate + 50000 microseconds; still stalled
// when the run ends, internal error 1284.
TEST(RunDriver, WatchdogShowsNoInputAfterThirtyWaitsAndReportsAStallAtTheEnd) {
  const std::string out = watched_run(300, [](session &s) {
    while (test::delivery_stopped_at() == 0.0) sleep_us(1000);
    const double stopped = test::delivery_stopped_at();
    const double wait = watchdog_wait_us(interrupt_rate) * 1e-6;
    double shown = 0.0;
    for (int i = 0; i < 20000 && shown == 0.0; i++) {
      if (s.row(screen_last_line).rfind("No input ", 0) == 0) shown = now_seconds();
      sleep_us(1000);
    }
    const double waits = (shown - stopped) / wait;
    if (shown == 0.0)
      s.say("never shown");
    else if (waits < 29.0)
      s.say("too early: " + std::to_string(waits));
    else if (waits > 31.0 + 2.0 / wait)
      s.say("too late: " + std::to_string(waits));
    else
      s.say("after 30 waits");
    const std::string line = s.row(screen_last_line);
    s.say(std::atoi(line.c_str() + 9) >= 1 ? "with the pass count" : line);
    s.say(std::to_string(internal_error_code.load()));
  });
  EXPECT_EQ(out, "after 30 waits\nwith the pass count\n0\nafter-run menu\n1284\ndriver ended\n");
}

TEST(RunDriver, InputThatNeverDeliveredShowsNoLineAndNoError) {
  const std::string out = watched_run(0, [](session &s) {
    sleep_us(2000000);  // more than 30 waits
    s.say("[" + s.row(screen_last_line) + "]");
  });
  EXPECT_EQ(out, "[]\nafter-run menu\n0\ndriver ended\n");
}

TEST(RunDriver, WatchdogWaitFollowsTheBlockRate) {
  EXPECT_EQ(watchdog_wait_us(100.0f), 70000);
  EXPECT_EQ(watchdog_wait_us(44.1f), 95351);  // 45351.47 + 50000, truncated
  EXPECT_EQ(watchdog_wait_us(100000.0f), 50020);
  // Below one block per second, or not sized: as one block per second.
  EXPECT_EQ(watchdog_wait_us(0.0f), 2050000);
  EXPECT_EQ(watchdog_wait_us(-5.0f), 2050000);
  EXPECT_EQ(watchdog_wait_us(0.001f), 2050000);
}

// The TX side of a receive run: semaphore 6 exists before thread 7 runs,
// the threads stop 8 then 7, the "txmem" block is freed and semaphore 6 is
// closed afterwards.
TEST(RunDriver, TxThreadsStartAfterSemaphore6AndStopInReverse) {
  thread_body saved[THREAD_MAX];
  for (int n = 0; n < THREAD_MAX; n++) saved[n] = thread_entries[n];
  ASSERT_EQ(semaphores[6].load(), nullptr);
  test::record_threads();
  txmem_block = std::malloc(64);
  start_tx_threads();
  // Both bodies have begun (the system may run the second one first).
  ASSERT_TRUE(test::wait_started(THREAD_TX_INPUT));
  ASSERT_TRUE(test::wait_started(THREAD_TX_PROCESS));
  EXPECT_EQ(test::semaphore6_at_tx_start(), 1);
  stop_tx_threads();
  EXPECT_EQ(test::take_thread_orders(), "start 7 8 | stop 8 7");
  EXPECT_EQ(semaphores[6].load(), nullptr);
  EXPECT_EQ(txmem_block, nullptr);
  EXPECT_EQ(thread_request[THREAD_TX_INPUT].load(), 0);
  EXPECT_EQ(thread_request[THREAD_TX_PROCESS].load(), 0);
  for (int n = 0; n < THREAD_MAX; n++) thread_entries[n] = saved[n];
}

}  // namespace
}  // namespace ombrix

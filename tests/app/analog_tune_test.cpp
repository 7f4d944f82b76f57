// ANALOG HARDWARE TUNE in scripted sessions: with its calibration files the
// run starts the input thread, thread 18 and the user command thread in
// that order, and X stops the input thread and thread 18.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "frame/frame.h"
#include "params/params.h"
#include "tests/support/session.h"
#include "tests/support/support.h"
#include "tests/support/tune_files.h"

namespace ombrix {
namespace {

TEST(AnalogTune, StartsInputThread18And11AndXStopsEveryThread) {
  ui_record u = test::session::default_ui();
  u.rx_input_mode = 6;
  u.rx_rf_channels = 2;
  u.rx_ad_channels = 4;
  const std::string out = test::run_session(
      [](test::session &s) {
        test::write_tune_calibration("", 6);
        s.key('j');
        s.say(test::wait_started(THREAD_USER_COMMAND) ? "running" : "thread 11 never started");
        s.key('x');
        s.say(s.wait_still_screen("P = Change parameters") ? "after-run menu" : "no after-run menu");
        s.say(test::take_thread_orders());
        for (int n = 0; n < THREAD_MAX; n++)
          if (thread_reply[n] != THRR_NONE && thread_reply[n] != THRR_FINISHED)
            s.say("thread " + std::to_string(n) + " still has reply " +
                  std::to_string(thread_reply[n].load()));
      },
      u);
  EXPECT_EQ(out, "running\nafter-run menu\nstart 0 18 11 | stop 0 18\ndriver ended\n");
}

}  // namespace
}  // namespace ombrix

// Thread 19 in the run driver: a run that sends a stream starts it after
// the screen thread and stops it after the narrowband thread, before the
// wideband thread; key X ends it with the run. A receive run without a
// sender to hear waits, and a key ends the wait with internal error 1269.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.h"
#include "net/net.h"
#include "params/params.h"
#include "tests/support/netns.h"
#include "tests/support/session.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

using test::run_session;
using test::session;

TEST(NetRunDriver, SendingRunStartsAndStopsThread19InItsPlace) {
  if (!test::in_network_namespace()) return test::run_in_network_namespace();
  ui_record u = session::default_ui();
  const std::string out = run_session(
      [](session &s) {
        netpar = par_network_rec{};
        netpar.receive_raw = 0;
        netpar.send_raw = 1;
        write_par_network();
        s.key('t');
        s.say(s.wait_row(0, "NETSEND") ? "sending" : "not sending");
        s.key('a');
        s.say(test::wait_started(THREAD_NET_SERVER) ? "thread 19" : "no thread 19");
        s.say(net_sockets[NET_SLOT_LISTEN] >= 0 && net_sockets[NET_SLOT_RAW16] >= 0 ? "sockets open"
                                                                                 : "no sockets");
        test::wait_started(THREAD_USER_COMMAND);
        s.key('x');
        s.say(s.wait_still_screen("P = Change parameters") ? "after-run menu" : "no after-run menu");
        s.say(test::take_thread_orders());
        s.key('x');
        s.say(s.wait_text("ESC=Quit program") >= 0 ? "menu" : "no menu");
        s.say(net_sockets[NET_SLOT_LISTEN] < 0 && net_sockets[NET_SLOT_RAW16] < 0 ? "sockets closed"
                                                                                : "sockets open");
      },
      u);
  EXPECT_EQ(out,
            "sending\nthread 19\nsockets open\nafter-run menu\n"
            "start 0 5 11 10 9 6 19 | stop 5 0 6 10 19 9\nmenu\nsockets closed\ndriver ended\n");
}

TEST(NetRunDriver, AKeyEndsTheWaitForTheSender) {
  if (!test::in_network_namespace()) return test::run_in_network_namespace();
  ui_record u = session::default_ui();
  const std::string out = run_session(
      [](session &s) {
        netpar = par_network_rec{};  // raw16 receive
        write_par_network();
        s.key('r');
        s.key('a');
        s.say(s.wait_row(1, "Listening to network for RAW16 RX input") ? "listening" : "?" + s.row(1));
        s.say(s.wait_row(2, "Group 239.255.0.0,  port 50000") ? "group" : "?" + s.row(2));
        s.key(' ');
        for (int i = 0; i < 3000 && internal_error_code == 0; i++) sleep_us(1000);
        s.say(std::to_string(internal_error_code.load()));
        s.say(test::take_thread_orders());
      },
      u);
  EXPECT_EQ(out, "listening\ngroup\n1269\nstart | stop\ndriver ended\n");
}

}  // namespace
}  // namespace ombrix

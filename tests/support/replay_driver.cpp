// The run driver of a replay in a test's child process: its preparation and
// the stand-in narrowband and output threads.
#include "tests/support/replay_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "frame/frame.h"
#include "params/params.h"
#include "tests/support/child.h"
#include "tests/support/support.h"
#include "wideband/wideband.h"

namespace ombrix::test {
namespace {

void taking_narrowband_body() {
  const int n = THREAD_NARROWBAND_DSP;
  thread_reply[n] = THRR_RUNNING;
  while (thread_keep_running(n)) {
    // The request to leave is looked at only between waits, so the thread ends only once a post of
    // the semaphore has woken it.
    sem_wait(SEM_TRANSFORMS);
    // One store takes everything ready at this moment, so it does not matter how many transforms
    // were made since the last wake-up.
    fft1_back_pos = fft1_ready_pos.load();
  }
  thread_leave(n);
}

void silent_output_body() { thread_protocol_only(THREAD_RX_OUTPUT); }

}  // namespace

bool prepare_replay_driver(const std::string &path) {
  if (chdir(path.c_str()) != 0) return false;
  mkdir(DATA_DIRECTORY, 0755);
  test_frame(800, 600, 1);
  screen_kind = 2;
  // The slots are emptied before the key semaphore is made; the other way round, the new one would
  // be lost.
  for (auto &sem : semaphores) sem = nullptr;
  sem_create(SEM_KEY);
  kill_all_flag = 0;
  internal_error_code = 0;
  for (int n = 0; n < THREAD_MAX; n++) thread_request[n] = thread_reply[n] = 0;
  // Both entries must be in place before main_menu starts a run.
  thread_entries[THREAD_NARROWBAND_DSP] = taking_narrowband_body;
  thread_entries[THREAD_RX_OUTPUT] = silent_output_body;
  ui = default_ui();
  return true;
}

}  // namespace ombrix::test

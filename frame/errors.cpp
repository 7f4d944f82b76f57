// Internal error reports and the shutdown thread.
#include "frame/frame.h"

namespace ombrix {

std::atomic<int> internal_error_code{0};
std::atomic<int> kill_all_flag{0};

void omberr(int number) {
  if (kill_all_flag) return;  // already stopping: later reports are ignored
  log_printf("\nomberr(%d)", number);
  internal_error_code = number;
  // Before the shutdown thread exists there is no semaphore to release: the
  // number is kept and the shutdown thread acts on it as soon as it runs.
  if (counting_sem *s = shutdown_semaphore.load()) s->post();
  sleep_us(100000);
}

void shutdown_thread() {
  counting_sem *s = shutdown_semaphore.load();
  // A report made before this thread started is acted on at once.
  if (internal_error_code == 0 && s != nullptr) s->wait();
  stop_all_threads();
  flush_keys();
  show_internal_error(1);
}

}  // namespace ombrix

// Counting semaphores addressed by number, and the class behind them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "frame/frame.h"

namespace ombrix {

struct counting_sem::impl {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  int max_count = SEM_MAX_COUNT;
};

counting_sem::counting_sem(int max_count) : p_(new impl) { p_->max_count = max_count; }
counting_sem::~counting_sem() { delete p_; }

void counting_sem::post() {
  {
    std::lock_guard<std::mutex> lock(p_->m);
    if (p_->count >= p_->max_count) return;  // a unit beyond the maximum is lost
    ++p_->count;
  }
  p_->cv.notify_one();
}

void counting_sem::wait() {
  std::unique_lock<std::mutex> lock(p_->m);
  p_->cv.wait(lock, [this] { return p_->count > 0; });
  --p_->count;
}

bool counting_sem::wait_ms(int milliseconds) {
  std::unique_lock<std::mutex> lock(p_->m);
  if (!p_->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return p_->count > 0; }))
    return false;
  --p_->count;
  return true;
}

bool counting_sem::try_wait() {
  std::lock_guard<std::mutex> lock(p_->m);
  if (p_->count == 0) return false;
  --p_->count;
  return true;
}

int counting_sem::count() const {
  std::lock_guard<std::mutex> lock(p_->m);
  return p_->count;
}

std::atomic<counting_sem *> semaphores[SEMAPHORE_COUNT];
std::atomic<counting_sem *> shutdown_semaphore{nullptr};

// A unit may be posted from any thread (the mouse thread, a device's
// callback) while the driver closes the run's semaphores: posts hold this
// lock shared, a close holds it alone, so no post reaches a semaphore being
// deleted. Waits do not hold it; the threads that wait on a semaphore are
// stopped before it is closed.
static std::shared_mutex close_lock;

void sem_create(int n) {
  if (n < 0 || n >= SEMAPHORE_COUNT) { omberr(729532); return; }
  if (semaphores[n].load() != nullptr) { omberr(83456); return; }
  semaphores[n] = new counting_sem(SEM_MAX_COUNT);
}

void sem_close(int n) {
  if (n < 0 || n >= SEMAPHORE_COUNT) { omberr(672319); return; }
  counting_sem *s = nullptr;
  {
    std::unique_lock<std::shared_mutex> g(close_lock);
    s = semaphores[n].exchange(nullptr);
  }
  if (s == nullptr) { omberr(672319); return; }
  delete s;
}

void sem_post(int n) {
  if (n < 0 || n >= SEMAPHORE_COUNT) return;
  std::shared_lock<std::shared_mutex> g(close_lock);
  if (counting_sem *s = semaphores[n].load()) s->post();
}

void sem_wait(int n) {
  if (n < 0 || n >= SEMAPHORE_COUNT) return;
  if (counting_sem *s = semaphores[n].load()) s->wait();
}

void create_run_semaphores() {
  for (int n = 0; n < 4; ++n) sem_create(n);
}

void close_run_semaphores() {
  for (int n = 0; n < 4; ++n) sem_close(n);
}

}  // namespace ombrix

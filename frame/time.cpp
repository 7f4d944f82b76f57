// Clock, time of day, CPU time and sleeps.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "frame/frame.h"

namespace ombrix {

// Elapsed time comes from the steady clock; time of day and UTC seconds come from the system
// clock, which can jump when it is set. Those two split their reading into calendar fields and
// pass them to a pure _from function for the arithmetic.
std::atomic<double> last_now_seconds{0.0};

// The clock base is taken when the first call is made (start-up makes it);
// the value then grows steadily from a small positive number.
static std::chrono::steady_clock::time_point clock_base() {
  // The 1 ms margin keeps the first reading positive even if the caller samples the clock just
  // before this base is set.
  static const std::chrono::steady_clock::time_point base =
      std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  return base;
}

double now_seconds() {
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_base()).count();
  last_now_seconds.store(t, std::memory_order_relaxed);
  return t;
}

int ms_of_day_from(int hour, int minute, int second, int millisecond) {
  return hour * 3600000 + minute * 60000 + second * 1000 + millisecond;
}

int ms_of_day() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  return ms_of_day_from(local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<int>(ts.tv_nsec / 1000000));
}

int utc_seconds_from(int year, int month, int day, int hour, int minute, int second) {
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  long long days = day - 1;
  for (int m = 1; m < month; ++m) days += month_days[m - 1];
  // 365 * 1970 is 719050, so 1 January 1970 gives day 0.
  days += 365LL * year - 719050;
  // floor((Y - 1969) / 4)
  long long q = year - 1969;
  // Leap days of earlier years: 2024 gives 55 / 4 = 13. Division truncates toward zero, so
  // negative values are rounded down by hand: 1968 gives -1.
  days += (q >= 0) ? q / 4 : -((-q + 3) / 4);
  if (year % 4 == 0 && month >= 3) days += 1;
  long long secs = days * 86400LL + hour * 3600LL + minute * 60LL + second;
  return static_cast<int>(secs);
}

int utc_seconds() {
  time_t secs = time(nullptr);
  tm utc{};
  gmtime_r(&secs, &utc);
  return utc_seconds_from(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                          utc.tm_min, utc.tm_sec);
}

void process_cpu_time(double &cpu, double &elapsed) {
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    cpu = 0.0;
    elapsed = 0.0;
    return;
  }
  cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  // Processor-seconds available: 10 s on 4 processors gives 40, so cpu / elapsed is the share of
  // the total capacity.
  elapsed = now_seconds() * cpu_count;
}

double cpu_load_start_time() { return 0.0; }

void sleep_us(int microseconds) {
  // Rounds down: 1999 sleeps 1 ms, and anything under 1000 only yields.
  int ms = microseconds / 1000;
  if (ms <= 0) {
    yield_cpu();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void yield_cpu() { std::this_thread::yield(); }

}  // namespace ombrix

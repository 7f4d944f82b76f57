// The re-run of a test inside a private network namespace.
#include "tests/support/netns.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace ombrix::test {

namespace {
// Only the presence of this variable counts, not its value: it makes the inner run execute the
// test body instead of starting yet another run.
constexpr const char *MARK = "OMBRIX_IN_NETNS";

std::string self_path() {
  char path[4096];
  // readlink writes no terminating zero, so one byte stays free for it.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = 0;
  return path;
}

// The output of a shell command and its exit status.
int run(const std::string &command, std::string &output) {
  output.clear();
  std::FILE *p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
  const int status = ::pclose(p);
  // A command ended by a signal gives -1, as a failed popen does, so only 0 means success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

bool in_network_namespace() { return std::getenv(MARK) != nullptr; }

void run_in_network_namespace() {
  std::string out;
  // Tries a harmless command first, so that a refused namespace skips the test instead of failing
  // it.
  if (run("unshare -n true", out) != 0) GTEST_SKIP() << "no private network namespace here (unshare -n: " << out << ")";
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  // The && chain starts the test only once loopback and the multicast route are up.
  const std::string command =
      "unshare -n sh -c 'ip link set lo up multicast on && "
      "ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && exec env " + std::string(MARK) + "=1 \"" +
      self_path() + "\" --gtest_filter=" + filter + "'";
  const int status = run(command, out);
  EXPECT_EQ(status, 0) << "in the namespace:\n" << out;
  // Exit status 0 is not enough: a test that skips itself inside also gives 0, but counts as "0
  // tests" passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace ombrix::test

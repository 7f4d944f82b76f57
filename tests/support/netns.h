// Tests that need a network of their own: the test runs again in a private
// network namespace (unshare -n) with the loopback interface up and the
// multicast groups routed over it, so that nothing leaves the namespace and
// no port clashes with another program on the machine.
#pragma once

#include <string>

namespace ombrix::test {

// True inside the namespace run.
bool in_network_namespace();
// Outside the namespace: runs the current test again inside one and reports
// its failures here; skips the test with a message when the system does not
// permit a private network namespace. Use as the first line of a test body:
//   if (!in_network_namespace()) return run_in_network_namespace();
void run_in_network_namespace();

}  // namespace ombrix::test

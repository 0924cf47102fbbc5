// Puts the calling test process into a network namespace of its own whose loopback carries
// multicast (239.255.255.250 among it), so WS-Discovery runs on real sockets without reaching any
// other network. Child processes started afterwards share it. Call before any thread starts.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <string>

namespace dravon::test {

// True when the namespace is ready.
inline bool EnterLoopbackMulticastNetns() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  return std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") == 0;
}

}  // namespace dravon::test

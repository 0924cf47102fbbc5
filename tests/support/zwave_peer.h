// The independent Z-Wave peer for integration tests: its controller and node emulator served on a
// free loopback port and bridged by socat to a pseudo-terminal, which a controller opens as its
// serial device. Both processes stop when the object goes away.
#pragma once

#include <string>

#include "process.h"

namespace dravon::test {

// The peer's network shared by the tests: node 2 a binary switch, 3 a dimmer, 4 a sensor with
// meter, 5 a sleeping door sensor, with real devices' classes and manufacturer data.
std::string zwave_peer_network();

class ZWavePeerLink {
 public:
  // Starts the peer with `network` (empty: its standard one), its output in `output`, and waits up
  // to a minute for it; then the bridge, with the pseudo-terminal at `link` (and, when
  // `hostTraffic` is given, every byte the host wrote to it copied there). False when either did
  // not come up.
  bool start(const std::string& link, const std::string& output, const std::string& network = "",
             const std::string& hostTraffic = "");

 private:
  Process peer_, bridge_;
};

}  // namespace dravon::test
